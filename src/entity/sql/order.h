// The options of one ordering term: ascending or descending, and where NULLs go.
#pragma once

#include <cstdint>

namespace dv::entity::sql {

enum class OrderTermOption : std::uint8_t { None, Asc, Desc, NullsFirst, NullsLast };
inline OrderTermOption OrderAsc() { return OrderTermOption::Asc; }
inline OrderTermOption OrderDesc() { return OrderTermOption::Desc; }
inline OrderTermOption OrderNullsFirst() { return OrderTermOption::NullsFirst; }
inline OrderTermOption OrderNullsLast() { return OrderTermOption::NullsLast; }

}  // namespace dv::entity::sql
