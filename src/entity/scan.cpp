/*
 * Turns result rows into elements of a list, as plain values, typed records or whole rows. Each
 * Add appends one element when the row converts, and otherwise returns an error with the list
 * unchanged. Held wraps the list in a Value for the interceptors, and Take later accepts a list
 * back only if its kind matches the target's.
 */
#include "entity/scan.h"

#include <fmt/core.h>

#include "common/overloaded.h"
#include "entity/sql/scan.h"

namespace dv::entity {
namespace {

using common::Overloaded;

// A shared pointer to a list the caller owns: the chain may hold it, never frees it.
template <class T>
std::shared_ptr<void> Borrowed(std::vector<T>* list) {
  // The empty deleter leaves ownership with the caller, so the list must outlive each Value made
  // from it.
  return std::shared_ptr<void>(list, [](void*) {});
}

}  // namespace

ValuesTarget::ValuesTarget(std::vector<std::string>& out, std::string column)
    : out_(&out), column_(std::move(column)) {}
ValuesTarget::ValuesTarget(std::vector<std::int64_t>& out, std::string column)
    : out_(&out), column_(std::move(column)) {}
ValuesTarget::ValuesTarget(std::vector<double>& out, std::string column)
    : out_(&out), column_(std::move(column)) {}
ValuesTarget::ValuesTarget(std::vector<bool>& out, std::string column)
    : out_(&out), column_(std::move(column)) {}

std::string_view ValuesTarget::Elem() const {
  // The order must follow the alternatives of Out, since the variant's index picks the name: a
  // list of doubles is index 2, "float64". Held and Take both use this name as the list's kind.
  static constexpr std::string_view kNames[] = {"string", "int", "float64", "bool"};
  return kNames[out_.index()];
}

Status ValuesTarget::Add(const sql::Row& row) {
  int col = 0;
  if (column_.empty()) {
    if (row.Columns() != 1) {
      return Errorf("scan: rows of {} columns cannot fill []{}, which takes one column",
                    row.Columns(), Elem());
    }
  } else {
    while (col < row.Columns() && row.ColumnName(col) != column_) ++col;
    // The search stops at the first match, so a repeated name reads its leftmost column; with
    // three columns and no match, col ends at 3.
    if (col == row.Columns()) return Errorf("scan: the rows have no column {}", column_);
  }
  const std::string_view name = row.ColumnName(col);
  if (row.IsNull(col))
    return Errorf("scan: NULL in column {}, which []{} cannot hold", name, Elem());
  const std::string_view text = row.Text(col);
  // Appends only after a successful parse; a failure is wrapped with the column's name.
  auto typed = [&](auto parsed, auto* list) -> Status {
    if (!parsed.ok()) return parsed.error().Wrap(fmt::format("scanning column {}", name));
    list->push_back(*parsed);
    return {};
  };
  return std::visit(
      Overloaded{
          [&](std::vector<std::string>* list) -> Status {
            list->emplace_back(text);
            return {};
          },
          [&](std::vector<std::int64_t>* list) { return typed(sql::ParseInt(text), list); },
          [&](std::vector<double>* list) { return typed(sql::ParseFloat(text), list); },
          [&](std::vector<bool>* list) { return typed(sql::ParseBool(text), list); },
      },
      out_);
}

Value ValuesTarget::Held() {
  return std::visit([this](auto* list) { return Value::List(Elem(), Borrowed(list)); }, out_);
}

void ValuesTarget::Take(const Value& v) {
  if (!v.IsList(Elem())) return;
  std::visit(
      [&v](auto* list) {
        using List = std::remove_pointer_t<decltype(list)>;
        auto& given = v.List<typename List::value_type>();
        // The chain may return the very list that Held lent out, which then needs no copy.
        if (&given != list) *list = given;
      },
      out_);
}

RecordsTarget::RecordsTarget(const RecordType& type, ConfigPtr config)
    : type_(&type),
      config_(std::move(config)),
      records_(std::make_shared<std::vector<std::shared_ptr<void>>>()) {}

Status RecordsTarget::Add(const sql::Row& row) {
  auto rec = type_->make();
  *type_->config(rec.get()) = config_;
  DV_TRY(AssignRow(*type_, rec.get(), row));
  // Reached only once AssignRow has succeeded, so a half-filled record is never listed.
  records_->push_back(std::move(rec));
  return {};
}

Value RecordsTarget::Held() { return Value::Records(*type_->entity, *records_); }

void RecordsTarget::Take(const Value& v) {
  if (v.Is(Value::Tag::kRecords, type_->entity)) *records_ = v.Records();
}

Result<SelectedValue> ResultRow::Get(std::string_view column) const {
  // With duplicate column names the leftmost value is returned.
  for (const auto& [name, value] : columns) {
    if (name == column) return value;
  }
  return Errorf("{} value was not selected", column);
}

Status RowsTarget::Add(const sql::Row& row) {
  // The row is built aside: if its third column fails, the first two are dropped with it.
  ResultRow out;
  out.columns.reserve(static_cast<std::size_t>(row.Columns()));
  for (int col = 0; col < row.Columns(); ++col) {
    auto v = ReadSelected(row, col);
    if (!v.ok()) return v.error().Wrap(fmt::format("scanning column {}", row.ColumnName(col)));
    out.columns.emplace_back(std::string(row.ColumnName(col)), std::move(*v));
  }
  out_->push_back(std::move(out));
  return {};
}

Value RowsTarget::Held() { return Value::List("Row", Borrowed(out_)); }

void RowsTarget::Take(const Value& v) {
  // The kind must be the same text that Held gives, or returned lists would be ignored.
  if (!v.IsList("Row")) return;
  auto& given = v.List<ResultRow>();
  if (&given != out_) *out_ = given;
}

}  // namespace dv::entity
