// A window of the company file's records as the sync engine writes them: each with its natural
// key and content hash, worked out once when it joins, and its column values made only when it
// is written. The engine's writers keep referring to one window for the whole run; the importer
// swaps the next records in between windows.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/pool.h"
#include "importer/bolagsverket/record.h"
#include "sync/records.h"
#include "sync/run.h"

namespace dv::importer::bolagsverket {

struct WindowEntry {
  CompanyRecord record;
  std::string key;   // NaturalKey()
  std::string hash;  // ContentHash()
};

// An entry for a record, its key and hash worked out.
WindowEntry MakeEntry(CompanyRecord r);

class CompanyWindow final : public sync::RecordSet {
 public:
  explicit CompanyWindow(std::string source_file) : source_file_(std::move(source_file)) {}

  // Puts entries in place of the window's records; the old ones are handed back in entries.
  void Swap(std::vector<WindowEntry>& entries) { entries_.swap(entries); }
  const CompanyRecord& Record(std::size_t i) const { return entries_[i].record; }

  std::size_t size() const override { return entries_.size(); }
  const std::string& Key(std::size_t i) const override { return entries_[i].key; }
  // Change rows name the company by its organisation number alone.
  const std::string& ChangeKey(std::size_t i) const override { return entries_[i].record.org_nr; }
  const std::string& Hash(std::size_t i) const override { return entries_[i].hash; }
  database::Params Values(std::size_t i) const override;
  database::Param CopyGeometry(std::size_t) const override { return std::nullopt; }

 private:
  std::string source_file_;
  std::vector<WindowEntry> entries_;
};

// The stored rows of the records at the given positions of the window: every row of their
// organisation numbers, active and soft-deleted, by natural key (of several rows of a key the
// active one, among equals the latest).
sync::FetchRows FetchCompanies(const CompanyWindow& window);

}  // namespace dv::importer::bolagsverket
