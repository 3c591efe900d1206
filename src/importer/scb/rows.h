// The records of one window of a bulk file as the sync engine writes them into scb.foretag,
// kept compact: each record keeps its key, its content hash and its texts in one string, and
// its values are made only when it is written.
//
// Values, in the column order of ForetagTable() (see table.h):
//   pe_org_nr                the key
//   namn                     Namn, or Foretagsnamn when Namn is empty
//   foretagsnamn .. postort  the column's text
//   reklamsparr              true unless Reklamsparrtyp is empty or exactly "0"
//   reg_datum                RegDatKtid read as YYYYMMDD (midnight UTC), else NULL
//   content_hash, source_file
// An empty text goes as NULL, as the data-access layer reads an absent text back as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "importer/scb/record.h"
#include "sync/records.h"

namespace dv::importer::scb {

class ForetagRows : public sync::RecordSet {
 public:
  explicit ForetagRows(std::string source) : source_(std::move(source)) {}

  // What is kept of a record.
  struct Row {
    std::string key;
    std::string hash;
    std::string texts;  // the 17 texts in kSourceColumns order, joined by tabs
  };
  // The row of a record, its content hash worked out (may run on any thread).
  static Row MakeRow(const ForetagRecord& r);

  // Keeps the record with its content hash. Its texts hold no tab (the reader splits at
  // tabs).
  void Add(const ForetagRecord& r) { Add(MakeRow(r)); }
  void Add(Row row) { rows_.push_back(std::move(row)); }
  void Reserve(std::size_t n) { rows_.reserve(n); }
  // Takes the records of other in place of its own, which other receives.
  void Swap(ForetagRows& other) { rows_.swap(other.rows_); }

  std::size_t size() const override { return rows_.size(); }
  const std::string& Key(std::size_t i) const override { return rows_[i].key; }
  const std::string& Hash(std::size_t i) const override { return rows_[i].hash; }
  database::Params Values(std::size_t i) const override;
  database::Param CopyGeometry(std::size_t) const override { return std::nullopt; }

 private:
  std::vector<Row> rows_;
  std::string source_;
};

}  // namespace dv::importer::scb
