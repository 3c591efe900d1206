// A window of the company file's records as the sync engine writes them: each with its natural
// key and content hash, worked out once when it joins, and the row's fields as read; the
// record itself is built again from them only when it is written, as most rows of a delivery
// are unchanged. The engine's writers keep referring to one window for the whole run; the
// importer swaps the next records in between windows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/bolagsverket/parser.h"
#include "importer/bolagsverket/record.h"
#include "sync/records.h"
#include "sync/run.h"

namespace dv::importer::bolagsverket {

struct WindowEntry {
  std::string org_nr;  // the record's organisation number
  std::string key;     // NaturalKey()
  std::string hash;    // ContentHash()
  std::string fields;  // the row's fields as read (see MakeEntry)
};

// An entry for the record built from a row's fields: its key and hash worked out, the fields
// kept in one text (each as its length and its bytes) to build the record again.
WindowEntry MakeEntry(const CompanyRecord& r, const std::vector<std::string_view>& fields);

class CompanyWindow final : public sync::RecordSet {
 public:
  // parser (its header read) builds the records again; it must outlive the window.
  CompanyWindow(std::string source_file, const Parser& parser)
      : source_file_(std::move(source_file)), parser_(&parser) {}

  // Puts entries in place of the window's records; the old ones are handed back in entries.
  void Swap(std::vector<WindowEntry>& entries) { entries_.swap(entries); }
  const std::string& OrgNr(std::size_t i) const { return entries_[i].org_nr; }
  // The record of position i, built again from its row's fields (the one that was hashed).
  CompanyRecord Record(std::size_t i) const;

  std::size_t size() const override { return entries_.size(); }
  const std::string& Key(std::size_t i) const override { return entries_[i].key; }
  // Change rows name the company by its organisation number alone.
  const std::string& ChangeKey(std::size_t i) const override { return entries_[i].org_nr; }
  const std::string& Hash(std::size_t i) const override { return entries_[i].hash; }
  database::Params Values(std::size_t i) const override;
  database::Param CopyGeometry(std::size_t) const override { return std::nullopt; }

 private:
  std::string source_file_;
  const Parser* parser_;
  std::vector<WindowEntry> entries_;
};

// The stored rows of the records at the given positions of the window: every row of their
// organisation numbers, active and soft-deleted, by natural key (of several rows of a key the
// active one, among equals the latest).
sync::FetchRows FetchCompanies(const CompanyWindow& window);

}  // namespace dv::importer::bolagsverket
