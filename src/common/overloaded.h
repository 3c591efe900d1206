// A visitor made of lambdas, one per alternative of a std::variant:
//   std::visit(Overloaded{[](int i) {...}, [](const std::string& s) {...}}, v);
#pragma once

namespace dv::common {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace dv::common
