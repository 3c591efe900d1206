// The description of one table family that the sync engine keeps in step with a source: its
// main table, change log and archive (from the entity declarations), how a row is identified,
// how far a source's soft deletion reaches, who the change rows name as their author, what
// becomes of a row the source no longer holds and of a key that returns after soft deletion,
// how fast mode loads, and how write failures read. A register describes each of its tables
// once (a constant of its importer) and hands it to the engine; nothing in the engine knows a
// register.
//
//   const sync::TableSql& Zones() {
//     static const sync::TableSql kTable(sync::TableDesc{
//         .main = &entity::dnszone::kDescriptor,
//         .changelog = &entity::dnszonechangelog::kDescriptor,
//         .archive = &entity::dnszonearchive::kDescriptor,
//         .key_columns = {"name"},
//         .scope_column = "tld",
//         .changed_by = "dns_sync",
//         .archive_rule = sync::Archive::kCopy,
//         .keep = {"name"}});
//     return kTable;
//   }
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/pinned.h"
#include "entity/schema/descriptor.h"

namespace dv::sync {

// What is done with a row the source no longer holds, besides setting its deleted_at.
enum class Archive {
  kNone,      // soft-deleted only
  kCopy,      // copied to the family's archive table first, in the same transaction
  kFunction,  // handed, key by key, to a database function that archives and soft-deletes it
};

// What a lookup makes of a key whose stored row is soft-deleted.
enum class Deleted {
  kRevive,   // the row is brought back: updated with the record's values, active again
  kInsert,   // the row is not seen: the record is inserted as a new row
  kCompare,  // compared like an active row (updated in place when changed); stays soft-deleted
};

// An index that fast mode drops before the load and re-creates after it.
struct Index {
  std::string_view name;    // schema-less; dropped as <schema>.<name> of the main table
  std::string_view create;  // the statement that re-creates it
  // An index of another table (the change log's): the main table's closing ANALYZE need not
  // wait for it, and runs while it is made.
  bool other_table = false;
  // Takes long to make beside the table's other indexes (a spatial one): made before them,
  // so that the table's closing ANALYZE does not wait for it to start last.
  bool long_build = false;
};

// Fast mode: what changes when the caller asks for a bulk load.
struct FastMode {
  bool copy = true;          // new rows by COPY
  bool copy_changes = true;  // with copy: the copied rows get their INSERT change rows
  // With copy_changes: the new rows' ids are drawn from the table's id sequence first, so that
  // the rows go by COPY straight into the table and their change rows by a second COPY; off:
  // the rows go through a staging table, moved by one statement that writes the change rows.
  bool copy_ids = false;
  // Made on every lane's pinned connection and reset before it goes back to the pool.
  std::vector<database::SessionSetting> settings{};
  std::vector<Index> indexes{};
  bool analyze = false;  // ANALYZE the table once the load is done
  // The indexes are dropped only when the first batch that writes arrives, and only then
  // re-created (and the table analysed): a run that finds nothing to write leaves them alone.
  bool drop_on_write = false;
  // Above zero: the indexes are re-created and the table analysed under a time limit of
  // their own, so that they are put back also after the run was cancelled or ran out of time.
  std::chrono::seconds restore_limit{0};
  // Above zero (and without drop_on_write): an index is dropped only for a load that is large
  // beside the table it indexes, when the records the run is expected to write (those whose
  // key the stored rows in memory lack or whose hash differs; every record without them) are
  // at least this share of the rows that table holds (the planner's estimate). Re-creating an
  // index costs the whole table, keeping it costs each row written: a small load into a large
  // table keeps it. The table is analysed at the end all the same.
  double drop_share = 0;
  // The dropped indexes are made again side by side, a few at a time, each on a lane's
  // connection; the notes of each index (index_changing, then index_failed) come in order
  // once all are made. Off: one after the other, each told before it is made.
  bool restore_side_by_side = false;
};

// How the table's write failures read: the step put before the database's error. The
// defaults are the engine's; a table may name its records differently.
struct Messages {
  // Before the key of a record whose insert failed ("inserting record <key>: ...").
  std::string_view insert_failure = "inserting record";
  // Whether the row-by-row steps say which step failed (preparing, the change row); when
  // off, only the insert names its record and every other failure is the cause alone.
  bool step_messages = true;
  // The steps of a COPY of new rows; an empty text leaves the failure as it is.
  std::string_view copy_begin = "begin transaction";
  std::string_view copy_start = "prepare COPY";
  std::string_view copy_row = "COPY exec for";  // followed by the key
  std::string_view copy_end = "COPY flush";
};

struct TableDesc {
  const entity::schema::Entity* main = nullptr;
  const entity::schema::Entity* changelog = nullptr;
  const entity::schema::Entity* archive = nullptr;  // where Archive::kCopy copies to
  // The columns a record's values fill, in the order it gives them (see tablesql.h); empty:
  // every declared field of the main table before content_hash.
  std::span<const std::string_view> columns{};
  // The columns that identify a row, and its natural key as SQL over a row named {t}; empty
  // key_sql: the first key column. A change row names the row by this key.
  std::vector<std::string_view> key_columns{};
  std::string key_sql{};
  // The soft deletion of a run covers the active rows with one value of this column (the
  // run's scope); empty: the whole table.
  std::string_view scope_column{};
  // The author of every change row (changed_by).
  std::string_view changed_by{};
  // The column of the main table and change log that names the source of a write.
  std::string_view source_column = "source_file";
  Archive archive_rule = Archive::kNone;
  // Archive::kFunction: called as SELECT <function>($1 key, $2 reason, $3 source) per row, its
  // boolean answer saying whether it soft-deleted the row.
  std::string_view archive_function{};
  std::string_view archive_reason = "DELETED_FROM_SOURCE";
  // Archive::kFunction: all calls of one soft deletion in one transaction, so that a failing
  // call leaves none of them done; off: each call (or chunk of calls) is a statement of its own.
  bool archive_calls_in_tx = false;
  // The soft deletion is written in transactions of at most this many rows; 0: one. With
  // Archive::kFunction (not archive_calls_in_tx): the function is called for this many rows
  // per statement; 0: one statement per row.
  std::size_t delete_chunk = 0;
  Deleted deleted = Deleted::kRevive;
  // Deleted::kRevive: a revived row's change row says UPDATE (the row was there all along) and
  // the row counts as updated; off: INSERT and inserted.
  bool revive_as_update = false;
  // Columns an in-place update leaves as they are; a revival sets all but the first of them
  // (the natural key) anew.
  std::vector<std::string_view> keep{};
  // Columns an in-place update sets only when the record gives a value: a record's NULL
  // leaves what is stored (a source that lost a date it once gave keeps the stored one).
  std::vector<std::string_view> keep_when_null{};
  // Whether an UPDATE change row records the row's content hash before and after, as
  // old_values and new_values {"content_hash":"<hash>"}.
  bool hash_values = false;
  FastMode fast{};
  Messages messages{};
  // Archive::kFunction: the function's first arguments as SQL over the row named {t}, read
  // from the row by its id (SELECT <function>(<args>, $2 reason, $3 source) FROM <table> {t}
  // WHERE id = $1); empty: the row's natural key alone, as $1.
  std::string archive_args{};
};

}  // namespace dv::sync
