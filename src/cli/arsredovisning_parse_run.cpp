// The threads of `arsredovisning parse`: the per-file run (workers that parse and store each
// file) and the fast run (workers that parse, and two writers that store annual reports and
// auditor's reports in batches on connections of their own).
#include <fmt/format.h>

#include <thread>
#include <type_traits>

#include "arsredovisning/parser.h"
#include "cli/arsredovisning_parse.h"
#include "cli/progress/ticker.h"
#include "common/queue/bounded_queue.h"
#include "database/client.h"
#include "database/pinned.h"

namespace dv::cli {

namespace {

// The details of a report without an organisation number.
std::string NoOrgDetails(const arsredovisning::ParseResult& r) {
  if (r.parse_errors.empty()) return "no org number found";
  std::string out;
  for (const std::string& e : r.parse_errors) {
    if (!out.empty()) out += "; ";
    out += e;
  }
  return LogField(out);
}

// Parses one file; on failure counts it and logs the reason, and returns none. The fast path's
// line of a report without organisation number also names the document's title.
std::optional<arsredovisning::ParseResult> ParseOrCount(const arsredovisning::XBRLParser& parser,
                                                        const std::string& path, ParseState& state,
                                                        bool title_in_log) {
  auto result = parser.ParseFile(path);
  if (!result.ok()) {
    std::lock_guard lk(state.mu);
    ++state.failed;
    ++state.completed;
    state.Log(fmt::format("PARSE_ERROR file={} error={}\n", LogField(path),
                          LogField(result.error().Message())));
    return std::nullopt;
  }
  if (result->org_nr.empty()) {
    std::lock_guard lk(state.mu);
    ++state.failed;
    ++state.completed;
    state.Log(title_in_log ? fmt::format("NO_ORG_NR file={} title={} details={}\n", LogField(path),
                                         common::Quote(result->document_title),
                                         NoOrgDetails(*result))
                           : fmt::format("NO_ORG_NR file={} details={}\n", LogField(path),
                                         NoOrgDetails(*result)));
    return std::nullopt;
  }
  return std::move(result).value();
}

void PerFileWorker(const Context& ctx, database::Client& client,
                   const arsredovisning::XBRLParser& parser,
                   common::BoundedQueue<std::string>& paths, ParseState& state) {
  while (auto path = paths.Receive()) {
    auto result = ParseOrCount(parser, *path, state, false);
    if (!result) continue;
    const bool audit = result->IsAuditorReport();
    const Status st = audit ? StoreRevision(ctx, client, *path, *result)
                            : StoreParseResult(ctx, client, *path, *result);
    std::lock_guard lk(state.mu);
    ++state.completed;
    if (!st.ok()) {
      ++state.failed;
      state.Log(fmt::format("DB_ERROR file={} org={} error={}\n", LogField(*path),
                            LogField(result->org_nr), LogField(st.error().Message())));
    } else if (audit) {
      ++state.revisions;
    } else {
      ++state.parsed;
    }
  }
}

template <typename Row>
void Writer(const Context& ctx, database::Pool& pool, common::BoundedQueue<Row>& queue,
            ParseState& state) {
  constexpr bool kRevisions = std::is_same_v<Row, RevisionRow>;
  database::PinnedSession session(pool);
  // A connection that cannot be pinned leaves the writer on the pool: each batch then takes
  // whichever connection is free, which is just as correct.
  (void)session.Pin(ctx);
  std::vector<Row> batch;
  batch.reserve(kParseBatchSize);
  auto flush = [&] {
    if (batch.empty()) return;
    BatchOutcome out;
    if constexpr (kRevisions) {
      out = WriteRevisionBatch(ctx, session, std::move(batch), state);
    } else {
      out = WriteParseBatch(ctx, session, std::move(batch), state);
    }
    batch.clear();
    batch.reserve(kParseBatchSize);
    std::lock_guard lk(state.mu);
    (kRevisions ? state.revisions : state.parsed) += out.stored;
    state.failed += out.failed;
  };
  while (auto row = queue.Receive()) {
    batch.push_back(std::move(*row));
    if (batch.size() >= kParseBatchSize) flush();
  }
  flush();
}

}  // namespace

void RunPerFileParse(const Context& ctx, database::Client& client,
                     const arsredovisning::XBRLParser& parser,
                     const std::vector<std::string>& files, int workers, ParseState& state) {
  common::BoundedQueue<std::string> paths(files.size());
  auto ticker = StartParseProgress(state);
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&] { PerFileWorker(ctx, client, parser, paths, state); });
  }
  // The queue has room for every path: filling it never waits.
  for (const std::string& f : files) (void)paths.Send(Context(), f);
  paths.Close();
  for (auto& t : threads) t.join();
  ticker->Stop();
  PrintParseSummary(state);
}

void RunFastParse(const Context& ctx, database::Client& client,
                  const arsredovisning::XBRLParser& parser, const std::vector<std::string>& files,
                  int workers, ParseState& state) {
  common::BoundedQueue<std::string> paths(static_cast<std::size_t>(workers) * 2);
  common::BoundedQueue<ParsedRow> parsed(kParseBatchSize);
  common::BoundedQueue<RevisionRow> revisions(kParseBatchSize);
  auto ticker = StartParseProgress(state);
  std::thread parsed_writer([&] { Writer(ctx, client.DB(), parsed, state); });
  std::thread revision_writer([&] { Writer(ctx, client.DB(), revisions, state); });
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      while (auto path = paths.Receive()) {
        auto result = ParseOrCount(parser, *path, state, true);
        if (!result) continue;
        // The writers count what they store; a worker counts the file as handled.
        if (result->IsAuditorReport()) {
          (void)revisions.Send(Context(), MakeRevisionRow(*path, *result));
        } else {
          (void)parsed.Send(Context(), MakeParsedRow(*path, *result));
        }
        std::lock_guard lk(state.mu);
        ++state.completed;
      }
    });
  }
  for (const std::string& f : files) (void)paths.Send(Context(), f);
  paths.Close();
  for (auto& t : threads) t.join();
  parsed.Close();
  revisions.Close();
  parsed_writer.join();
  revision_writer.join();
  ticker->Stop();
  PrintParseSummary(state);
}

}  // namespace dv::cli
