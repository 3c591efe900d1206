// How `arsredovisning parse` stores reports: the per-file upserts and the fast path's batch
// writes. Both follow one rule for a report stored before: it keeps its organisation number,
// fiscal year, source file and created_at, and the key figures the new parse no longer finds;
// an auditor's report also keeps its audit firm (never written) and opinion type.
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "cli/arsredovisning_parse.h"
#include "common/text.h"
#include "database/client.h"
#include "database/copy.h"
#include "database/pinned.h"
#include "entity/bvarsredovisningfile_ops.h"
#include "entity/bvarsredovisningparsed_ops.h"
#include "entity/schema/json_codec.h"

namespace dv::cli {

namespace {

namespace parsed_where = entity::bvarsredovisningparsed;
namespace file_where = entity::bvarsredovisningfile;

// Writes parsed reports to PostgreSQL in two ways that share the column lists, the conflict
// clauses and the order of bound values. The per-file functions build one row, store it, and then
// mark the source file as parsed. The batch functions pass a BatchKind to one template, which
// filters and collapses the records, copies them into a temporary table and upserts from there,
// falling back to one transaction per record when the batch fails. Batch counts are returned to
// the caller, and the shared state is locked just for log lines.
constexpr std::string_view kModelUsed = "xbrl-parser";
constexpr double kConfidence = 1.0;
// PostgreSQL's SQLSTATE for a unique violation; StoreParseResult takes it as the sign that the
// report is already stored.
constexpr std::string_view kUniqueViolation = "23505";

// The order is binding: Values(RevisionRow), the placeholders $1 to $9 in StoreRevision and the
// COPY columns all follow it. A new column has to be added in each of them and in kRevisionKind.
constexpr std::string_view kRevisionColumns =
    "org_nr, fiscal_year, report_uuid, source_file, title, auditor_name, audit_date, "
    "opinion_text, metadata";
// Columns not named here, such as fiscal_year, source_file and created_at, keep their stored
// values. The audit date has no COALESCE, so a new parse without a valid date clears the stored
// one.
constexpr std::string_view kRevisionConflict =
    " ON CONFLICT (report_uuid) DO UPDATE SET org_nr = EXCLUDED.org_nr, title = EXCLUDED.title, "
    "auditor_name = EXCLUDED.auditor_name, audit_date = EXCLUDED.audit_date, "
    "opinion_text = EXCLUDED.opinion_text, metadata = EXCLUDED.metadata, updated_at = NOW()";

// Fourteen names in the order of Values(ParsedRow); COPY matches values to columns by position, so
// a swap between two BIGINT figures would go unnoticed.
constexpr std::string_view kParsedColumns =
    "org_nr, fiscal_year, report_uuid, source_file, amendment_seq, revenue, profit_before_tax, "
    "profit_after_tax, total_assets, equity, employee_count, financials, confidence_score, "
    "model_used";
// The figures a new parse lacks keep their stored values, as on the per-file path.
constexpr std::string_view kParsedConflict =
    " ON CONFLICT (report_uuid) DO UPDATE SET "
    "revenue = COALESCE(EXCLUDED.revenue, t.revenue), "
    "profit_before_tax = COALESCE(EXCLUDED.profit_before_tax, t.profit_before_tax), "
    "profit_after_tax = COALESCE(EXCLUDED.profit_after_tax, t.profit_after_tax), "
    "total_assets = COALESCE(EXCLUDED.total_assets, t.total_assets), "
    "equity = COALESCE(EXCLUDED.equity, t.equity), "
    "employee_count = COALESCE(EXCLUDED.employee_count, t.employee_count), "
    "financials = EXCLUDED.financials, confidence_score = EXCLUDED.confidence_score, "
    "model_used = EXCLUDED.model_used, updated_at = NOW()";

// Called after the report itself is stored. The result is dropped, so a failed update does not
// turn a stored report into a failed one.
void MarkFileParsed(const Context& ctx, database::Client& client, const std::string& path) {
  (void)client.bv_arsredovisning_file.Update()
      .Where(file_where::StoragePath(path))
      .SetParseStatus(file_where::ParseStatus(file_where::kParseStatusParsed))
      .SetParsedAt(entity::schema::Now())
      .Save(ctx);
}

// The byte-length checks of one record; empty when it fits.
std::string LengthViolations(const std::vector<std::tuple<std::string_view, std::size_t,
                                                          std::size_t>>& checks) {
  std::string out;
  for (const auto& [name, len, max] : checks) {
    // A length equal to the limit fits. A 13-byte organisation number gives "org_nr=13 chars (max
    // 12)"; several violations are joined with commas.
    if (len <= max) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{}={} chars (max {})", name, len, max);
  }
  return out;
}

// What keeps a record out of the database: a text over its column's width (in bytes), or no
// organisation number or report id.
template <typename Row>
std::string Problems(const Row& r) {
  // The limits repeat the VARCHAR widths of the temporary tables, where one oversized value would
  // fail the COPY and with it the whole batch. VARCHAR counts characters and this counts bytes, so
  // the check is never looser than the column. Title and auditor's name are absent because
  // MakeRevisionRow has already cut them to size.
  std::string out = LengthViolations({{"org_nr", r.org_nr.size(), 12},
                                      {"fiscal_year", r.fiscal_year.size(), 10},
                                      {"report_uuid", r.report_uuid.size(), 40},
                                      {"source_file", r.source_file.size(), 500}});
  if (r.org_nr.empty()) out += out.empty() ? "org_nr empty" : ", org_nr empty";
  if (r.report_uuid.empty()) out += out.empty() ? "report_uuid empty" : ", report_uuid empty";
  return out;
}

// Must follow kParsedColumns position by position. The literal 0 is amendment_seq, which the
// conflict clause does not touch, so a stored sequence number stays.
database::Params Values(const ParsedRow& r) {
  return {r.org_nr,     r.fiscal_year,       r.report_uuid,      r.source_file,
          0,            r.revenue,           r.profit_before_tax, r.profit_after_tax,
          r.total_assets, r.equity,          r.employee_count,   r.financials,
          kConfidence,  kModelUsed};
}

// Serves both the single INSERT of StoreRevision and the batch COPY, so its order must match
// kRevisionColumns.
database::Params Values(const RevisionRow& r) {
  return {r.org_nr,       r.fiscal_year, r.report_uuid,  r.source_file, r.title,
          r.auditor_name, r.audit_date,  r.opinion_text, r.metadata};
}

// What a batch kind needs: its temporary table, the upsert from it and its log lines.
struct BatchKind {
  // Differs between the kinds, so the two writer threads' table names differ even when made in the
  // same nanosecond.
  std::string_view temp_prefix;
  // Definitions for CREATE TEMP TABLE; every name in columns must appear here.
  std::string_view temp_columns;
  // Used twice, as the COPY column list and as the INSERT column list.
  std::string_view columns;
  std::string_view target;
  // Must match columns in number and order, since INSERT ... SELECT pairs them by position.
  std::string_view select;  // the columns as selected from the temporary table
  std::string_view conflict;
  // First word of the log line for a record refused before any database work.
  std::string_view validation_kind;
  // First word of the log line for a batch whose transaction failed.
  std::string_view batch_kind;
};

constexpr BatchKind kParsedKind{
    "temp_parsed_",
    "org_nr VARCHAR(12), fiscal_year VARCHAR(10), report_uuid VARCHAR(40), "
    "source_file VARCHAR(500), amendment_seq INTEGER, revenue BIGINT, profit_before_tax BIGINT, "
    "profit_after_tax BIGINT, total_assets BIGINT, equity BIGINT, employee_count INTEGER, "
    "financials JSONB, confidence_score FLOAT, model_used VARCHAR(50)",
    kParsedColumns,
    "bolagsverket.arsredovisning_parsed",
    "org_nr, fiscal_year, report_uuid, source_file, amendment_seq, revenue, profit_before_tax, "
    "profit_after_tax, total_assets, equity, employee_count, financials::jsonb, "
    "confidence_score, model_used",
    kParsedConflict,
    "VALIDATION_ERROR",
    "BATCH_ERROR"};

constexpr BatchKind kRevisionKind{
    "temp_revisions_",
    "org_nr VARCHAR(12), fiscal_year VARCHAR(10), report_uuid VARCHAR(40), "
    "source_file VARCHAR(500), title VARCHAR(200), auditor_name VARCHAR(200), "
    "audit_date TIMESTAMPTZ, opinion_text TEXT, metadata JSONB",
    kRevisionColumns,
    "bolagsverket.arsredovisning_revisions",
    "org_nr, fiscal_year, report_uuid, source_file, title, auditor_name, audit_date, "
    "opinion_text, metadata::jsonb",
    kRevisionConflict,
    "REVISION_VALIDATION_ERROR",
    "REVISION_BATCH_ERROR"};

// Cuts at commas and trims, so "org_nr, title" gives "org_nr" and "title" without the leading
// space. It knows no quoting or parentheses and suits plain name lists only.
std::vector<std::string> SplitColumns(std::string_view columns) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= columns.size()) {
    const std::size_t comma = columns.find(',', start);
    std::string_view c = columns.substr(start, comma == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : comma - start);
    out.emplace_back(common::TrimSpace(c));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// One transaction: temporary table, COPY, upsert, commit.
template <typename Row>
Status WriteRows(const Context& ctx, database::PinnedSession& session, const BatchKind& kind,
                 const std::vector<const Row*>& rows) {
  // The clock reading gives each call its own table name, including the one-record retries that
  // follow a failed batch.
  const std::string temp = fmt::format(
      "{}{}", kind.temp_prefix,
      std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  DV_ASSIGN_WRAP(auto tx, session.Begin(ctx), "beginning transaction");
  // Created inside the transaction because ON COMMIT DROP ties the table's life to it; outside one
  // it would vanish as soon as the statement ended.
  DV_TRY_WRAP(tx.Exec(ctx, fmt::format("CREATE TEMP TABLE {} ({}) ON COMMIT DROP",
                                       database::QuoteIdent(temp), kind.temp_columns)),
              "creating temp table");
  DV_ASSIGN_WRAP(auto copy, tx.CopyFrom(ctx, {"", temp}, SplitColumns(kind.columns)),
                 "preparing COPY");
  for (const Row* r : rows) DV_TRY_WRAP(copy.Row(Values(*r)), "inserting row");
  // The COPY has to be ended before the next statement, as the connection takes no other command
  // while it runs.
  DV_TRY_WRAP(copy.Finish(), "flushing COPY");
  // The alias t is what the COALESCE terms of kParsedConflict refer to. created_at is set for new
  // rows only, as neither conflict clause updates it.
  DV_TRY_WRAP(tx.Exec(ctx, fmt::format("INSERT INTO {} AS t ({}, created_at, updated_at) "
                                       "SELECT {}, NOW(), NOW() FROM {}{}",
                                       kind.target, kind.columns, kind.select,
                                       database::QuoteIdent(temp), kind.conflict)),
              "upserting from temp table");
  return tx.Commit();
}

std::string ValidationLine(const BatchKind& kind, const ParsedRow& r, const std::string& why) {
  // why goes in unescaped because Problems builds it from fixed words and numbers; the values that
  // come from the document are quoted or escaped.
  return fmt::format("{} file={} org_nr={} fiscal_year={} error={}\n", kind.validation_kind,
                     LogField(r.source_file), common::Quote(r.org_nr),
                     common::Quote(r.fiscal_year), why);
}
std::string ValidationLine(const BatchKind& kind, const RevisionRow& r, const std::string& why) {
  return fmt::format("{} file={} org_nr={} error={}\n", kind.validation_kind,
                     LogField(r.source_file), common::Quote(r.org_nr), why);
}

// Works in three steps: refuse bad records and collapse duplicates, write the rest together, and
// on failure write them one by one. Every input record ends up in exactly one of the two counts,
// so stored plus failed equals rows.size().
template <typename Row>
BatchOutcome WriteBatch(const Context& ctx, database::PinnedSession& session,
                        const BatchKind& kind, const std::vector<Row>& rows, ParseState& state) {
  BatchOutcome out;
  // Later records of one report id replace earlier ones: the upsert cannot touch a row twice.
  std::map<std::string, std::size_t> last;
  // How many input records an entry answers for; 0 marks one that was refused or replaced by a
  // later one.
  std::vector<int> weight(rows.size(), 0);
  // Holds pointers into rows, which must stay unchanged until the writes are done.
  std::vector<const Row*> valid;
  std::vector<int> valid_weight;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (const std::string why = Problems(rows[i]); !why.empty()) {
      std::lock_guard lk(state.mu);
      state.Log(ValidationLine(kind, rows[i], why));
      ++out.failed;
      continue;
    }
    // If records 0, 2 and 5 share an id, record 2 takes weight 2 and record 0 drops to 0, then
    // record 5 takes weight 3 and record 2 drops to 0. Only record 5 is written, and it counts as
    // three.
    const auto [it, fresh] = last.try_emplace(rows[i].report_uuid, i);
    if (!fresh) {
      weight[i] = weight[it->second] + 1;
      weight[it->second] = 0;
      it->second = i;
    } else {
      weight[i] = 1;
    }
  }
  // A second pass is needed because a record's weight is final only after the whole batch has been
  // seen; it also keeps the batch order.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (weight[i] > 0) {
      valid.push_back(&rows[i]);
      valid_weight.push_back(weight[i]);
    }
  }
  if (valid.empty()) return out;
  Status st = WriteRows(ctx, session, kind, valid);
  if (st.ok()) {
    for (int w : valid_weight) out.stored += w;
    return out;
  }
  {
    std::lock_guard lk(state.mu);
    // The count is of records sent to the database, after collapsing, so it can be lower than what
    // is added to the failures.
    state.Log(fmt::format("{} count={} error={}\n", kind.batch_kind, valid.size(),
                          LogField(st.error().Message())));
  }
  // Once the run's time is up no single write can succeed either.
  const bool over = ctx.Done();
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // Each retry is a transaction of its own, so a bad record no longer takes the others with it.
    // When the time is up, the batch's error stands for every record and the database is not
    // called.
    Status one = over ? st : WriteRows(ctx, session, kind, std::vector<const Row*>{valid[i]});
    if (one.ok()) {
      out.stored += valid_weight[i];
      continue;
    }
    // Records replaced by this one fail with it, since their values were never tried.
    out.failed += valid_weight[i];
    // After a timeout the batch line is the only one logged, instead of the same error for each
    // record.
    if (!over) {
      std::lock_guard lk(state.mu);
      state.Log(fmt::format("DB_ERROR file={} org={} error={}\n", LogField(valid[i]->source_file),
                            LogField(valid[i]->org_nr), LogField(one.error().Message())));
    }
  }
  return out;
}

// The figures found (a figure not found is left out, so a stored one stays), the financials
// and the parser's mark, on a create or an update of a parsed row.
template <typename Builder>
void SetParsedFigures(Builder& b, const ParsedRow& row, const entity::schema::JSONMap& financials) {
  // Only sets fields; the caller still has to run the create or the update. Leaving out absent
  // figures does here what COALESCE does in kParsedConflict, while the financials are replaced
  // whole.
  b.SetNillableRevenue(row.revenue)
      .SetNillableProfitBeforeTax(row.profit_before_tax)
      .SetNillableProfitAfterTax(row.profit_after_tax)
      .SetNillableTotalAssets(row.total_assets)
      .SetNillableEquity(row.equity)
      .SetNillableEmployeeCount(row.employee_count)
      .SetFinancials(financials)
      .SetConfidenceScore(kConfidence)
      .SetModelUsed(std::string(kModelUsed));
}

}  // namespace

// Tries a plain insert first and turns to an update only when that hits a unique violation; any
// other error is returned and the file stays unmarked.
Status StoreParseResult(const Context& ctx, database::Client& client, const std::string& path,
                        const arsredovisning::ParseResult& r) {
  const ParsedRow row = MakeParsedRow(path, r);
  // The row's JSON text is read back into a map for the entity builders; if that fails, nothing
  // has been written yet.
  DV_ASSIGN(const auto financials, entity::schema::ParseJSONMap(row.financials));
  auto create = client.bv_arsredovisning_parsed.Create();
  create.SetOrgNr(row.org_nr)
      .SetFiscalYear(row.fiscal_year)
      .SetReportUUID(row.report_uuid)
      .SetSourceFile(row.source_file)
      .SetAmendmentSeq(0);
  SetParsedFigures(create, row, financials);
  if (Status st = create.Exec(ctx); !st.ok()) {
    if (st.error().Code() != kUniqueViolation) return st.error().Wrap("creating parsed record");
    // Stored before under this report id: the figures found replace the stored ones.
    auto update = client.bv_arsredovisning_parsed.Update();
    // Limits the update to this one report; the organisation number, fiscal year and source file
    // are not set, so they stay as stored.
    update.Where(parsed_where::ReportUUID(row.report_uuid));
    SetParsedFigures(update, row, financials);
    DV_TRY_WRAP(update.Save(ctx), "updating parsed record");
  }
  MarkFileParsed(ctx, client, path);
  return {};
}

Status StoreRevision(const Context& ctx, database::Client& client, const std::string& path,
                     const arsredovisning::ParseResult& r) {
  const RevisionRow row = MakeRevisionRow(path, r);
  // Built once, on the first call, and then shared by the worker threads; C++ makes the
  // initialisation of a local static thread-safe. Insert and update are one statement here, so no
  // error code has to be examined.
  static const database::Statement kInsert(fmt::format(
      "INSERT INTO bolagsverket.arsredovisning_revisions AS t ({}, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9::jsonb, NOW(), NOW()){}",
      kRevisionColumns, kRevisionConflict));
  DV_TRY_WRAP(client.DB().Exec(ctx, kInsert, Values(row)), "storing revision");
  MarkFileParsed(ctx, client, path);
  return {};
}

BatchOutcome WriteParseBatch(const Context& ctx, database::PinnedSession& session,
                             std::vector<ParsedRow> rows, ParseState& state) {
  // The row type selects the matching Values and ValidationLine overloads, so it has to go with
  // the right BatchKind.
  return WriteBatch(ctx, session, kParsedKind, rows, state);
}

BatchOutcome WriteRevisionBatch(const Context& ctx, database::PinnedSession& session,
                                std::vector<RevisionRow> rows, ParseState& state) {
  return WriteBatch(ctx, session, kRevisionKind, rows, state);
}

}  // namespace dv::cli
