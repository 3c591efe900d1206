/*
 * Reads the header, checking only its column count, then turns the later rows into records; the
 * first read error or repeated organisation number discards everything gathered so far.
 */
#include "importer/brf/seed_file.h"

#include <unordered_map>

#include <fmt/format.h>

#include "importer/brf/seed_csv.h"

namespace dv::importer::brf {

Result<SeedFile> ParseSeedFile(std::string text) {
  SeedCsv csv(std::move(text));
  std::vector<std::string> fields;
  auto header = csv.Read(fields);
  if (!header.ok()) return std::move(header).error().Wrap("read CSV header");
  if (!*header) return MakeError("read CSV header: EOF", ErrorKind::kValidation);
  if (fields.size() < kMinSeedColumns) {
    return Errorf(ErrorKind::kValidation, "expected at least {} columns, got {}",
                  kMinSeedColumns, fields.size());
  }
  SeedFile out;
  std::unordered_map<std::string, std::int64_t> first_line;  // org_nr12 -> record number
  // The header was record 1, so data starts at 2; skipped rows advance the count too.
  for (std::int64_t line = 2;; ++line) {
    auto more = csv.Read(fields);
    if (!more.ok()) return std::move(more).error().Wrap(fmt::format("read CSV line {}", line));
    if (!*more) break;
    auto record = ParseRecord(fields);
    if (!record) {
      ++out.skipped;
      continue;
    }
    // One statement cannot upsert the same registry row twice; say which number repeats.
    const auto [it, fresh] = first_line.emplace(record->org_nr12, line);
    if (!fresh) {
      return Errorf(ErrorKind::kValidation,
                    "read CSV line {}: duplicate organisation number {} (first on line {})",
                    line, record->org_nr10, it->second);
    }
    // Moved last, because the duplicate check above still reads the record.
    out.records.push_back(std::move(*record));
  }
  return out;
}

}  // namespace dv::importer::brf
