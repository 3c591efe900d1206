// The options of one ordering term: ascending or descending, and where NULLs go.
#pragma once

#include <cstdint>

namespace dv::entity::sql {

enum class OrderTermOption : std::uint8_t { kNone, kAsc, kDesc, kNullsFirst, kNullsLast };
inline OrderTermOption OrderAsc() { return OrderTermOption::kAsc; }
inline OrderTermOption OrderDesc() { return OrderTermOption::kDesc; }
inline OrderTermOption OrderNullsFirst() { return OrderTermOption::kNullsFirst; }
inline OrderTermOption OrderNullsLast() { return OrderTermOption::kNullsLast; }

}  // namespace dv::entity::sql
