// Inside the reader: running one statement under a context and converting the columns of a
// row by the kinds the layer tables use. Only the reader's own files include this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/context.h"
#include "common/error.h"
#include "lantmateriet/gpkg/records.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dv::lantmateriet::gpkg {

// One row of a running statement. Each conversion names the column by its 0-based index and
// its name, which the conversion error repeats.
class Row {
 public:
  explicit Row(sqlite3_stmt* st) : st_(st) {}

  // An integer; NULL, or a value that is no integer, fails.
  Result<std::int64_t> Identifier(int col, std::string_view name) const;
  // The text; NULL gives "", an integer its decimal digits, a blob its bytes.
  std::string Text(int col) const;
  // The same text into out, whose buffer is reused.
  void TextInto(int col, std::string& out) const;
  // Absent for NULL; else an integer, or a text of decimal digits with an optional sign.
  Result<OptInt> OptionalInteger(int col, std::string_view name) const;
  // Absent for NULL; else a number, or a text holding a finite decimal number.
  Result<OptReal> OptionalReal(int col, std::string_view name) const;
  // True for an integer other than 0; false for 0 or NULL.
  Result<bool> Flag(int col, std::string_view name) const;
  // RFC 3339 text; the zero time for NULL, "" or anything that does not parse.
  common::Timestamp Timestamp(int col) const;
  // "YYYY-MM-DD" as midnight UTC; the zero time otherwise.
  common::Timestamp Date(int col) const;
  // The raw bytes (a text's bytes too); empty for NULL. Valid until the next step.
  Bytes Blob(int col) const;

 private:
  // `type` is the storage class read before any conversion (reading a blob as text may
  // change what SQLite reports afterwards).
  Error ConversionError(int col, std::string_view name, int type, std::string_view want) const;
  sqlite3_stmt* st_;
};

// Opens the file read-only and hardened as Reader::Open does (without the GeoPackage check):
// for further handles on a file the reader has already opened.
Result<sqlite3*> OpenReadOnly(const std::string& path);

// Prepares sql on db and calls on_row for every row, stopping at the first error. Cancelling
// ctx interrupts the statement; the result is then the context's error. A statement that
// cannot be prepared or stepped gives SQLite's message unchanged. The statement is finished
// on every way out.
Status ForEachRow(sqlite3* db, const Context& ctx, const std::string& sql,
                  const std::function<Status(const Row&)>& on_row);

}  // namespace dv::lantmateriet::gpkg
