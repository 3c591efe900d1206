#include "importer/scb/table.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "entity/scbforetag/scbforetag.h"
#include "entity/scbforetagarchive/scbforetagarchive.h"
#include "entity/scbforetagchangelog/scbforetagchangelog.h"
#include "importer/scb/indexes.h"

namespace dv::importer::scb {
namespace {

namespace foretag = entity::scbforetag;

// The data columns: those the file fills, in field order.
const std::array<std::string_view, foretag::kSourceColumns.size()>& Columns() {
  static const auto kColumns = [] {
    std::array<std::string_view, foretag::kSourceColumns.size()> out{};
    for (std::size_t c = 0; c < out.size(); ++c) {
      out[c] = foretag::kDescriptor.fields[static_cast<std::size_t>(foretag::kSourceColumns[c].field)]
                   .name;
    }
    return out;
  }();
  return kColumns;
}

// The fast mode's indexes, from the table definition (their statements outlive every
// description that views them).
const std::vector<sync::Index>& Indexes() {
  static const std::vector<SecondaryIndex> kIndexes = SecondaryIndexes();
  static const std::vector<sync::Index> kViews = [] {
    std::vector<sync::Index> out;
    for (const auto& i : kIndexes) out.push_back({.name = i.name, .create = i.create});
    return out;
  }();
  return kViews;
}

sync::TableDesc Desc(std::size_t batch_size) {
  return sync::TableDesc{
      .main = &foretag::kDescriptor,
      .changelog = &entity::scbforetagchangelog::kDescriptor,
      .archive = &entity::scbforetagarchive::kDescriptor,
      .columns = Columns(),
      .key_columns = {"pe_org_nr"},
      .changed_by = kChangedBy,
      .archive_rule = sync::Archive::kFunction,
      .archive_function = "scb.archive_foretag_soft_delete",
      .delete_chunk = batch_size,
      .deleted = sync::Deleted::kRevive,
      .keep = {"pe_org_nr"},
      .keep_when_null = {"reg_datum"},
      .hash_values = true,
      .fast = {.copy = true,
               .copy_changes = false,
               .settings = database::BulkLoadSettings(),
               .indexes = Indexes(),
               .analyze = true,
               // A delivery with nothing new or changed leaves the indexes alone.
               .drop_on_write = true}};
}

}  // namespace

const sync::TableSql& ForetagTable(std::size_t batch_size) {
  // One description per batch size a process uses (in practice one), made once.
  static std::mutex mu;
  static std::map<std::size_t, std::unique_ptr<sync::TableSql>> tables;
  batch_size = std::max<std::size_t>(batch_size, 1);
  std::lock_guard lk(mu);
  auto& t = tables[batch_size];
  if (!t) t = std::make_unique<sync::TableSql>(Desc(batch_size));
  return *t;
}

}  // namespace dv::importer::scb
