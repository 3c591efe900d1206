// The company file: semicolon-separated UTF-8 text, a header row, then one row per registered
// organisation (csv_reader.h has the rules of records and fields). The header names the
// columns; eleven of them are read (by name, in any case, with surrounding blanks and a
// leading byte-order mark ignored; of two columns with one name the later counts), every other
// column is ignored, and a missing column or a row too short to reach it leaves the record's
// fields empty. Every field of a data row loses its NUL bytes before it is read (fields.h).
//
// The parser never writes anything and never rejects a row for its content: only an empty
// input (no header) and a failing source are errors. It holds one row at a time.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/byte_source.h"
#include "common/error.h"
#include "importer/bolagsverket/csv_reader.h"
#include "importer/bolagsverket/record.h"

namespace dv::importer::bolagsverket {

// The columns read, in the order the record's fields are filled.
enum class Column : std::size_t {
  kOrganisationsidentitet,
  kNamnskyddslopnummer,
  kRegistreringsland,
  kOrganisationsnamn,
  kOrganisationsform,
  kAvregistreringsdatum,
  kAvregistreringsorsak,
  kPagandeAvvecklingOmstrukturering,
  kRegistreringsdatum,
  kVerksamhetsbeskrivning,
  kPostadress,
};
inline constexpr std::size_t kColumnCount = 11;

// The header name of each column, lower case.
inline constexpr std::array<std::string_view, kColumnCount> kColumnNames{
    "organisationsidentitet",
    "namnskyddslopnummer",
    "registreringsland",
    "organisationsnamn",
    "organisationsform",
    "avregistreringsdatum",
    "avregistreringsorsak",
    "pagandeavvecklingselleromstruktureringsforfarande",
    "registreringsdatum",
    "verksamhetsbeskrivning",
    "postadress",
};

// The registration country of a row that has none: the register is Swedish.
inline constexpr std::string_view kDefaultRegistreringsland = "SE";

class Parser {
 public:
  // Reads nothing yet.
  explicit Parser(common::ByteSource& source) : csv_(source) { position_.fill(kMissing); }

  // Reads the header row; called once, before Next. Fails with "reading header: <cause>",
  // also for an input without any row.
  Status ParseHeader();

  // The next data row as a new record; nullopt at the end of the input. A failing source
  // gives "reading record: <cause>", and so does every later call.
  Result<std::optional<CompanyRecord>> Next();

  // The reading cut in two, for a reader that hands the rows to other threads: the next data
  // row's fields (views valid until the next call), false at the end; failures as for Next.
  Result<bool> NextFields(std::vector<std::string_view>& fields);
  // The record of a data row's fields from NextFields. Calls may run side by side once the
  // header is read (scratch is the caller's).
  CompanyRecord Build(const std::vector<std::string_view>& fields, std::string& scratch) const;

  // Where the header put a column (counted from 0); nullopt when it has none.
  std::optional<std::size_t> Position(Column c) const;

 private:
  static constexpr std::size_t kMissing = static_cast<std::size_t>(-1);

  // A column's field of a row without its NUL bytes (made in scratch when it had some);
  // empty when the row has none.
  std::string_view Field(const std::vector<std::string_view>& fields, Column c,
                         std::string& scratch) const;

  CsvReader csv_;
  std::array<std::size_t, kColumnCount> position_{};
  std::vector<std::string_view> fields_;
  std::string without_nul_;
};

// A parser over the source, as the importer builds one.
inline Parser NewParser(common::ByteSource& source) { return Parser(source); }

// A header name as it is looked up: a leading byte-order mark and surrounding white space
// removed, lower-cased.
std::string HeaderKey(std::string_view name);

}  // namespace dv::importer::bolagsverket
