// The shape of a record's field list as the generated record headers state it
// (entity/<package>/record.h, from a declaration with `record = true`): for each data field its
// declaration, the record member that holds it, its place in the content hash and how it
// enters it, and the source file's column it is read from. The sync engine binds and hashes a
// record from this list (sync/record.h); a register's reader fills the record from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "entity/schema/descriptor.h"

namespace dv::entity::schema {

// How a value enters the content hash: by its kind (texts as they are, integers in decimal,
// floats with six decimals, flags "J"/"N", times as RFC 3339 to the second), or a float as
// the shortest decimal that reads back as the same number.
enum class HashText : std::uint8_t { kByKind, kShortest };

// How a source file's column is read: by the field's kind, or a time as a day (midnight UTC).
enum class SourceForm : std::uint8_t { kByKind, kDate };

// The member of R holding a field's value: exactly one pointer is set, by the field's kind and
// whether it is optional (an optional number may be absent).
template <typename R>
struct Member {
  std::string R::*text = nullptr;
  std::optional<std::int64_t> R::*opt_int = nullptr;
  std::int64_t R::*integer = nullptr;
  std::optional<double> R::*opt_real = nullptr;
  double R::*real = nullptr;
  bool R::*flag = nullptr;
  Time R::*time = nullptr;
};

template <typename R>
struct RecordField {
  const Field* field = nullptr;  // the declaration: column name, kind, flags
  Member<R> member{};
  int hash = 0;  // position in the content hash, from 1; 0: not hashed
  HashText hash_text = HashText::kByKind;
  std::string_view source_column{};  // the source file's column; empty: not read from it
  SourceForm source_form = SourceForm::kByKind;
};

}  // namespace dv::entity::schema
