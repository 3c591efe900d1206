/*
 * Finds API values longer than their target column takes and formats them as a readable summary.
 * For each record type a table of limited columns is built once, by matching the record's field
 * list with the entity's declared fields. The Validate functions run records through that table
 * and collect violations, which the Format functions group by column and the Print functions send
 * to the log. Both record types share the same templates and differ only in table and titles.
 */
#include "importer/scbimp/field_check.h"

#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include "common/text.h"
#include "entity/schema/entities.h"
#include "scbapi/fields.h"

namespace dv::importer::scbimp {

namespace {

namespace schema = entity::schema;

// The record fields that fill a limited text column of the entity, with the declared limit.
template <typename Record>
std::vector<CheckedColumn<Record>> BuildTable(std::span<const schema::Field> entity_fields) {
  std::vector<CheckedColumn<Record>> out;
  for (const auto& f : scbapi::FieldsOf<Record>()) {
    // A record field without a column is not stored under one, so it has no limit to check.
    if (f.column.empty()) continue;
    const schema::Field* declared = nullptr;
    for (const auto& e : entity_fields) {
      if (e.name == f.column) declared = &e;
    }
    // A field naming a column the entity lacks is a fault of the program, caught by the tests.
    if (declared == nullptr) throw std::logic_error("no column " + std::string(f.column));
    // Other kinds and a limit of 0 are left out; a 0 taken as a limit would flag every text that
    // is not empty.
    if (declared->kind != schema::Kind::kString || declared->limit == 0) continue;
    out.push_back({f.column, f.member, declared->limit});
  }
  return out;
}

template <typename Record>
void CheckRecord(const Record& r, std::span<const CheckedColumn<Record>> table,
                 std::vector<FieldViolation>& out) {
  for (const auto& c : table) {
    const std::string& v = r.*c.member;
    // A value exactly at the limit passes: with a limit of 10, ten bytes are fine and eleven are
    // flagged. A letter such as "Å" takes two bytes in UTF-8.
    if (v.size() > c.max_len) {
      out.push_back({r.NaturalKey(), std::string(c.column), v, c.max_len, v.size()});
    }
  }
}

template <typename Record>
std::vector<FieldViolation> CheckBatch(const std::vector<Record>& records,
                                       std::span<const CheckedColumn<Record>> table) {
  std::vector<FieldViolation> out;
  for (const Record& r : records) CheckRecord(r, table, out);
  return out;
}

constexpr std::size_t kShownBytes = 50;
constexpr std::size_t kShownPerColumn = 3;

std::string Summary(const std::vector<FieldViolation>& violations, std::string_view title,
                    std::string_view closing) {
  if (violations.empty()) return "";
  // Columns in the order of their first violation.
  std::vector<std::string> order;
  // The groups point into violations, which must stay unchanged while the text is built. The map
  // sorts by name, so order keeps the sequence of first appearance separately.
  std::map<std::string, std::vector<const FieldViolation*>> groups;
  for (const auto& v : violations) {
    auto& g = groups[v.field_name];
    // An empty group means the column was not met before, so this test must come before the push.
    if (g.empty()) order.push_back(v.field_name);
    g.push_back(&v);
  }
  std::string out = fmt::format("\n{}\n", title);
  out += fmt::format("Found {} field length violations in {} fields:\n\n", violations.size(),
                     groups.size());
  for (const auto& column : order) {
    const auto& g = groups[column];
    // The first violation's limit stands for the group, as the limit belongs to the column and not
    // to the value.
    out += fmt::format("  {} (max={}): {} violations\n", column, g.front()->max_len, g.size());
    // With five violations in a column, three are listed and the line after them says "... and 2
    // more".
    for (std::size_t i = 0; i < g.size() && i < kShownPerColumn; ++i) {
      const FieldViolation& v = *g[i];
      std::string shown(v.value);
      // The cut comes before the escaping, so an escape sequence is never split, though the
      // printed text may then exceed 50 bytes. The len shown is still that of the whole value.
      if (shown.size() > kShownBytes) {
        shown = std::string(common::Utf8Prefix(shown, kShownBytes)) + "...";
      }
      // The values come from the API and are printed on a terminal.
      out += fmt::format("    - {}: '{}' (len={})\n", common::EscapeControls(v.key),
                         common::EscapeControls(shown), v.actual_len);
    }
    if (g.size() > kShownPerColumn) {
      out += fmt::format("    ... and {} more\n", g.size() - kShownPerColumn);
    }
  }
  out += fmt::format("\n{}\n\n", closing);
  return out;
}

}  // namespace

std::span<const CheckedColumn<scbapi::ForetagResponse>> ForetagMaxLengths() {
  // Built on the first call and kept for the life of the process, so the returned span stays
  // valid. Initialisation of a local static is thread-safe.
  static const auto kTable = BuildTable<scbapi::ForetagResponse>(schema::ScbForetagAPI::Fields());
  return kTable;
}

std::span<const CheckedColumn<scbapi::ArbetstalleResponse>> ArbetstalleMaxLengths() {
  static const auto kTable =
      BuildTable<scbapi::ArbetstalleResponse>(schema::ScbArbetsstalle::Fields());
  return kTable;
}

std::vector<FieldViolation> ValidateForetagRecord(const scbapi::ForetagResponse& r) {
  std::vector<FieldViolation> out;
  CheckRecord(r, ForetagMaxLengths(), out);
  return out;
}

std::vector<ArbetstalleFieldViolation> ValidateArbetstalleRecord(
    const scbapi::ArbetstalleResponse& r) {
  std::vector<FieldViolation> out;
  CheckRecord(r, ArbetstalleMaxLengths(), out);
  return out;
}

std::vector<FieldViolation> ValidateBatch(const std::vector<scbapi::ForetagResponse>& records) {
  return CheckBatch(records, ForetagMaxLengths());
}

std::vector<ArbetstalleFieldViolation> ValidateArbetsstalleBatch(
    const std::vector<scbapi::ArbetstalleResponse>& records) {
  return CheckBatch(records, ArbetstalleMaxLengths());
}

std::string FormatViolationSummary(const std::vector<FieldViolation>& violations) {
  return Summary(violations, "=== DDL VALIDATION ERRORS ===", std::string(30, '='));
}

std::string FormatArbetstalleViolationSummary(
    const std::vector<ArbetstalleFieldViolation>& violations) {
  return Summary(violations, "=== ARBETSSTALLE DDL VALIDATION ERRORS ===", std::string(42, '='));
}

void PrintViolationSummary(const std::vector<FieldViolation>& violations,
                           const common::log::Logger& log) {
  // The summary is passed as an argument and not as the format string, so braces inside a value
  // are printed as they are.
  if (!violations.empty()) log.Warn("{}", FormatViolationSummary(violations));
}

void PrintArbetstalleViolationSummary(const std::vector<ArbetstalleFieldViolation>& violations,
                                      const common::log::Logger& log) {
  if (!violations.empty()) log.Warn("{}", FormatArbetstalleViolationSummary(violations));
}

}  // namespace dv::importer::scbimp
