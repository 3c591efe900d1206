/*
 * Moves data between database rows, untyped entity records and generic field values, for any
 * entity described by a RecordType. FieldRefOf is the centre: it turns a record pointer and a
 * field index into a typed member pointer, and the functions that load, print, read and write
 * fields each visit that variant. AssignRow fills a record from a row and puts columns the entity
 * does not declare into the record's select values, where SelectedColumn finds them again. The
 * schema and the record's real member types must agree, because the casts from void* are not
 * checked.
 */
#include "entity/record.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/core.h>

#include "common/overloaded.h"
#include "common/text.h"
#include "entity/errors.h"
#include "entity/schema/json_codec.h"
#include "entity/sql/scan.h"

namespace dv::entity {
namespace {

using common::Overloaded;

// Puts the column name in front of the cause, so a parse failure in a wide row can be traced to
// its column.
Error ColumnError(std::string_view column, const Error& cause) {
  return cause.Wrap(fmt::format("scanning column {}", column));
}

// Fills one declared field from a non-NULL column text.
Status AssignField(const schema::Field& f, FieldRef ref, std::string_view text) {
  // Empty text is not valid JSON, so it is treated as no value and the member keeps what it had,
  // instead of failing the whole row.
  const auto json = [&](auto* out) -> Status {
    if (text.empty()) return {};
    auto st = schema::FromJSON(text, *out);
    if (!st.ok()) return st.error().Wrap(fmt::format("unmarshal field {}", f.name));
    return {};
  };
  return std::visit(Overloaded{
                        [](std::monostate) -> Status { return {}; },
                        [&](std::string* m) -> Status {
                          *m = std::string(text);
                          return {};
                        },
                        [&](schema::EnumValue* m) -> Status {
                          m->Assign(std::string(text));
                          return {};
                        },
                        [&](std::int64_t* m) -> Status {
                          DV_ASSIGN(*m, sql::ParseInt(text));
                          return {};
                        },
                        [&](std::optional<std::int64_t>* m) -> Status {
                          // Assigning a parsed number also marks the optional as set. NULL does
                          // not get this far, because AssignRow skips it, so an unset optional
                          // means NULL and a stored 0 stays distinct from it.
                          DV_ASSIGN(*m, sql::ParseInt(text));
                          return {};
                        },
                        [&](double* m) -> Status {
                          DV_ASSIGN(*m, sql::ParseFloat(text));
                          return {};
                        },
                        [&](std::optional<double>* m) -> Status {
                          DV_ASSIGN(*m, sql::ParseFloat(text));
                          return {};
                        },
                        [&](bool* m) -> Status {
                          DV_ASSIGN(*m, sql::ParseBool(text));
                          return {};
                        },
                        [&](std::optional<bool>* m) -> Status {
                          DV_ASSIGN(*m, sql::ParseBool(text));
                          return {};
                        },
                        [&](common::Timestamp* m) -> Status {
                          DV_ASSIGN(*m, sql::ParseTime(text));
                          return {};
                        },
                        [&](std::optional<common::Timestamp>* m) -> Status {
                          DV_ASSIGN(*m, sql::ParseTime(text));
                          return {};
                        },
                        [&](std::vector<std::string>* m) -> Status { return json(m); },
                        [&](std::vector<schema::OrgName>* m) -> Status { return json(m); },
                        [&](std::vector<schema::AvvOmstr>* m) -> Status { return json(m); },
                        [&](std::vector<schema::SNIKod>* m) -> Status { return json(m); },
                        [&](schema::JSONMap* m) -> Status {
                          // Follows the same rule as the lists: empty text leaves the map
                          // unchanged.
                          if (text.empty()) return {};
                          auto st = schema::FromJSON(text, *m);
                          if (!st.ok())
                            return st.error().Wrap(fmt::format("unmarshal field {}", f.name));
                          return {};
                        },
                    },
                    ref);
}

}  // namespace

// The cast must name the exact member type, so nillability matters as much as kind: a nillable
// kInt field is a std::optional<std::int64_t>, a required one a plain std::int64_t. Strings,
// enums, lists and maps have one form either way, so a nillable string cannot be told from an
// empty one here. i must be a valid index into the entity's fields.
FieldRef FieldRefOf(const RecordType& t, void* rec, std::size_t i) {
  const schema::Field& f = t.entity->fields[i];
  void* m = t.member(rec, i);
  const bool nil = f.Nillable();
  switch (KindOf(f)) {
    case ValueKind::kString:
      return static_cast<std::string*>(m);
    case ValueKind::kEnum:
      return static_cast<schema::EnumValue*>(m);
    // Both integer kinds are stored as 64-bit members; ReadField looks at the kind again to tell
    // them apart.
    case ValueKind::kInt:
    case ValueKind::kInt64:
      if (nil) return static_cast<std::optional<std::int64_t>*>(m);
      return static_cast<std::int64_t*>(m);
    case ValueKind::kFloat64:
      if (nil) return static_cast<std::optional<double>*>(m);
      return static_cast<double*>(m);
    case ValueKind::kBool:
      if (nil) return static_cast<std::optional<bool>*>(m);
      return static_cast<bool*>(m);
    case ValueKind::kTime:
      if (nil) return static_cast<std::optional<common::Timestamp>*>(m);
      return static_cast<common::Timestamp*>(m);
    case ValueKind::kStrings:
      return static_cast<std::vector<std::string>*>(m);
    case ValueKind::kOrgNames:
      return static_cast<std::vector<schema::OrgName>*>(m);
    case ValueKind::kAvvOmstrs:
      return static_cast<std::vector<schema::AvvOmstr>*>(m);
    case ValueKind::kSNIKoder:
      return static_cast<std::vector<schema::SNIKod>*>(m);
    case ValueKind::kJSONMap:
      return static_cast<schema::JSONMap*>(m);
  }
  // A kind outside the cases gives the empty alternative, which loading and writing ignore and
  // ReadField turns into the field's zero value.
  return {};
}

// Columns are matched by name, not by position, so the statement may select them in any order or
// leave some out. A name is tried as id, then as a declared field, then as a foreign key, and what
// remains is kept as an extra selected value. The first failing column ends the row with an error,
// leaving the earlier columns already assigned.
Status AssignRow(const RecordType& t, void* rec, const sql::Row& row) {
  const schema::Entity& e = *t.entity;
  for (int col = 0; col < row.Columns(); ++col) {
    const std::string_view name = row.ColumnName(col);
    if (name == "id") {
      // A NULL id is stored as 0, unlike other NULL columns, which leave their member untouched.
      std::int64_t id = 0;
      if (!row.IsNull(col)) {
        auto v = sql::ParseInt(row.Text(col));
        if (!v.ok()) return ColumnError(name, v.error());
        id = *v;
      }
      *t.id(rec) = id;
      continue;
    }
    if (const int i = e.FieldIndex(name); i >= 0) {
      // The member keeps its present value on NULL, so the record should arrive newly made; a
      // reused one would still show the earlier row's value.
      if (row.IsNull(col)) continue;
      auto st = AssignField(e.fields[static_cast<std::size_t>(i)],
                             FieldRefOf(t, rec, static_cast<std::size_t>(i)), row.Text(col));
      if (!st.ok()) return ColumnError(name, st.error());
      continue;
    }
    // The break statements leave only the inner loop, so this flag carries the match out. Without
    // it a foreign key would also be stored among the extra values, even when it is NULL.
    bool foreign = false;
    for (std::size_t k = 0; k < e.foreign_keys.size(); ++k) {
      if (e.foreign_keys[k] != name) continue;
      foreign = true;
      if (row.IsNull(col)) break;
      auto v = sql::ParseInt(row.Text(col));
      if (!v.ok()) return ColumnError(name, v.error());
      *t.foreign_key(rec, k) = *v;
      break;
    }
    if (foreign) continue;
    // Typically an aggregate or an aliased expression. The holder is created on the first such
    // column, so records from plain queries carry none. If two columns share a name, the later one
    // wins. A NULL is stored as an empty value, which keeps it distinct from a column that was not
    // selected.
    auto v = ReadSelected(row, col);
    if (!v.ok()) return ColumnError(name, v.error());
    auto& values = *t.select_values(rec);
    if (!values) values = std::make_shared<SelectValues>();
    values->values.insert_or_assign(std::string(name), std::move(*v));
  }
  return {};
}

namespace {

std::string FloatText(double v) {
  // NaN and infinities are handled first because their text has no exponent for the code below to
  // find.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "+Inf";
  char buf[64];
  // The shortest digits that read back to the same number; the exponent decides the form.
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, sci.ptr);
  const auto e = s.find('e');
  // Exponents from -4 to 5 are printed in fixed form, the rest in scientific form. 123456.5 has
  // exponent 5 and stays 123456.5, 1234567 has exponent 6 and becomes 1.234567e+06, and 0.00001
  // becomes 1e-05. The test must come before the fixed conversion: it keeps that text short,
  // whereas 1e300 written out would need 301 characters and not fit the buffer.
  const int exp = std::atoi(s.c_str() + e + 1);
  if (exp < -4 || exp >= 6) return s;
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

template <typename T>
std::string JsonListText(const std::vector<T>& v) {
  return schema::ToJSON(v);
}

// The value's text, or nullopt for a nillable field without value.
std::optional<std::string> FieldText(FieldRef ref) {
  return std::visit(
      Overloaded{
          [](std::monostate) -> std::optional<std::string> { return std::string(); },
          [](std::string* m) -> std::optional<std::string> { return *m; },
          [](schema::EnumValue* m) -> std::optional<std::string> { return m->String(); },
          [](std::int64_t* m) -> std::optional<std::string> { return std::to_string(*m); },
          [](std::optional<std::int64_t>* m) -> std::optional<std::string> {
            if (!*m) return std::nullopt;
            return std::to_string(**m);
          },
          [](double* m) -> std::optional<std::string> { return FloatText(*m); },
          [](std::optional<double>* m) -> std::optional<std::string> {
            if (!*m) return std::nullopt;
            return FloatText(**m);
          },
          [](bool* m) -> std::optional<std::string> { return *m ? "true" : "false"; },
          [](std::optional<bool>* m) -> std::optional<std::string> {
            if (!*m) return std::nullopt;
            return **m ? "true" : "false";
          },
          [](common::Timestamp* m) -> std::optional<std::string> {
            return common::FormatAnsic(*m);
          },
          [](std::optional<common::Timestamp>* m) -> std::optional<std::string> {
            if (!*m) return std::nullopt;
            return common::FormatAnsic(**m);
          },
          [](std::vector<std::string>* m) -> std::optional<std::string> {
            // Elements are joined by spaces without quotes, so {a, b} gives [a b] and an empty
            // list gives []. An element containing a space cannot be told from two, so the text is
            // for reading, not for parsing back.
            std::string out = "[";
            for (std::size_t i = 0; i < m->size(); ++i) {
              if (i > 0) out += ' ';
              out += (*m)[i];
            }
            out += ']';
            return out;
          },
          [](std::vector<schema::OrgName>* m) -> std::optional<std::string> {
            return JsonListText(*m);
          },
          [](std::vector<schema::AvvOmstr>* m) -> std::optional<std::string> {
            return JsonListText(*m);
          },
          [](std::vector<schema::SNIKod>* m) -> std::optional<std::string> {
            return JsonListText(*m);
          },
          [](schema::JSONMap* m) -> std::optional<std::string> { return m->Text(); },
      },
      ref);
}

}  // namespace

std::string RecordString(const RecordType& t, void* rec) {
  const schema::Entity& e = *t.entity;
  std::string out(e.name);
  out += "(id=";
  out += std::to_string(*t.id(rec));
  out += ", ";
  for (std::size_t i = 0; i < e.fields.size(); ++i) {
    // The separator is written before it is known whether the field has a value, so an unset one
    // leaves an empty place. With id 7, a=1, b unset and c=3, the text after the entity name is
    // (id=7, a=1, , c=3).
    if (i > 0) out += ", ";
    auto text = FieldText(FieldRefOf(t, rec, i));
    if (!text) continue;
    out += e.fields[i].name;
    out += '=';
    out += *text;
  }
  out += ')';
  return out;
}

// Returns nullopt only for an unset optional member; a string, enum, list or map gives a value
// even when empty. The field must be looked up by a valid index.
std::optional<FieldValue> ReadField(const RecordType& t, void* rec, std::size_t i) {
  const schema::Entity& e = *t.entity;
  const schema::Field& f = e.fields[i];
  const ValueKind kind = KindOf(f);
  // The member type is the same for both integer kinds, so the kind from the schema decides which
  // value is built.
  const auto integer = [kind](std::int64_t v) {
    return kind == ValueKind::kInt ? FieldValue::Int(v) : FieldValue::Int64(v);
  };
  return std::visit(
      Overloaded{
          [&](std::monostate) -> std::optional<FieldValue> { return FieldValue::Zero(e, f); },
          [](std::string* m) -> std::optional<FieldValue> { return FieldValue::String(*m); },
          [&](schema::EnumValue* m) -> std::optional<FieldValue> {
            return FieldValue::Enum(e.package, f.enum_type, m->String());
          },
          [&](std::int64_t* m) -> std::optional<FieldValue> { return integer(*m); },
          [&](std::optional<std::int64_t>* m) -> std::optional<FieldValue> {
            if (!*m) return std::nullopt;
            return integer(**m);
          },
          [](double* m) -> std::optional<FieldValue> { return FieldValue::Float64(*m); },
          [](std::optional<double>* m) -> std::optional<FieldValue> {
            if (!*m) return std::nullopt;
            return FieldValue::Float64(**m);
          },
          [](bool* m) -> std::optional<FieldValue> { return FieldValue::Bool(*m); },
          [](std::optional<bool>* m) -> std::optional<FieldValue> {
            if (!*m) return std::nullopt;
            return FieldValue::Bool(**m);
          },
          [](common::Timestamp* m) -> std::optional<FieldValue> { return FieldValue::Time(*m); },
          [](std::optional<common::Timestamp>* m) -> std::optional<FieldValue> {
            if (!*m) return std::nullopt;
            return FieldValue::Time(**m);
          },
          [](std::vector<std::string>* m) -> std::optional<FieldValue> {
            return FieldValue::Strings(*m);
          },
          [](std::vector<schema::OrgName>* m) -> std::optional<FieldValue> {
            return FieldValue::OrgNames(*m);
          },
          [](std::vector<schema::AvvOmstr>* m) -> std::optional<FieldValue> {
            return FieldValue::AvvOmstrs(*m);
          },
          [](std::vector<schema::SNIKod>* m) -> std::optional<FieldValue> {
            return FieldValue::SNIKoder(*m);
          },
          [](schema::JSONMap* m) -> std::optional<FieldValue> { return FieldValue::Map(*m); },
      },
      FieldRefOf(t, rec, i));
}

// The value must be of the field's own kind, since the member type alone selects which accessor is
// called. An optional member ends up set whatever is written, so this cannot put a field back to
// no value.
void WriteField(const RecordType& t, void* rec, std::size_t i, const FieldValue& v) {
  std::visit(Overloaded{
                 [](std::monostate) {},
                 [&](std::string* m) { *m = v.Text(); },
                 [&](schema::EnumValue* m) { m->Assign(v.Text()); },
                 [&](std::int64_t* m) { *m = v.Integer(); },
                 [&](std::optional<std::int64_t>* m) { *m = v.Integer(); },
                 [&](double* m) { *m = v.Real(); },
                 [&](std::optional<double>* m) { *m = v.Real(); },
                 [&](bool* m) { *m = v.Boolean(); },
                 [&](std::optional<bool>* m) { *m = v.Boolean(); },
                 [&](common::Timestamp* m) { *m = v.Time(); },
                 [&](std::optional<common::Timestamp>* m) { *m = v.Time(); },
                 [&](std::vector<std::string>* m) { *m = v.Strings(); },
                 [&](std::vector<schema::OrgName>* m) { *m = v.OrgNames(); },
                 [&](std::vector<schema::AvvOmstr>* m) { *m = v.AvvOmstrs(); },
                 [&](std::vector<schema::SNIKod>* m) { *m = v.SniKoder(); },
                 [&](schema::JSONMap* m) { *m = v.Map(); },
             },
             FieldRefOf(t, rec, i));
}

// id is tested by itself because it is not looked up among the declared fields. Foreign keys are
// accepted too, although they are not declared fields either. QueryBuilder::Prepare rejects a
// selected name that fails here before the statement is built.
bool ValidColumn(const schema::Entity& e, std::string_view column) {
  if (column == "id" || e.FieldIndex(column) >= 0) return true;
  for (std::string_view fk : e.foreign_keys) {
    if (fk == column) return true;
  }
  return false;
}

Error InvalidFieldError(std::string_view column) {
  return ValidationError(
      column, Error(fmt::format("{}invalid field {} for query", kPrefix, common::Quote(column))));
}

Result<SelectedValue> ReadSelected(const sql::Row& row, int col) {
  // NULL becomes an empty value rather than an error, and must be caught before parsing, whatever
  // the column's type.
  if (row.IsNull(col)) return SelectedValue{};
  const std::string_view text = row.Text(col);
  // With no schema field to consult, the type reported for the column picks the parser. A type
  // without a case of its own is kept as text, so nothing is lost but the caller has to interpret
  // it.
  switch (row.Type(col)) {
    case sql::ColumnType::kBool: {
      DV_ASSIGN(bool v, sql::ParseBool(text));
      return SelectedValue{v};
    }
    case sql::ColumnType::kInt: {
      DV_ASSIGN(std::int64_t v, sql::ParseInt(text));
      return SelectedValue{v};
    }
    case sql::ColumnType::kFloat: {
      DV_ASSIGN(double v, sql::ParseFloat(text));
      return SelectedValue{v};
    }
    case sql::ColumnType::kTime: {
      DV_ASSIGN(common::Timestamp v, sql::ParseTime(text));
      return SelectedValue{v};
    }
    default:
      return SelectedValue{std::string(text)};
  }
}

// A null holder means the row brought no extra columns. A column that was read as NULL is found
// and returned as an empty value, while an absent name is an error. Declared fields, foreign keys
// and id are not found here, because AssignRow stores them in the record itself.
Result<SelectedValue> SelectedColumn(const std::shared_ptr<SelectValues>& values,
                                     std::string_view column) {
  if (values) {
    auto it = values->values.find(column);
    if (it != values->values.end()) return it->second;
  }
  return Errorf("{} value was not selected", column);
}

}  // namespace dv::entity
