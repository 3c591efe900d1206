#include "sync/lanes.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "common/cores.h"
#include "sync/firsts.h"

namespace dv::sync {
namespace {

// Enough to keep a few server processes busy with index upkeep, few enough to leave the
// database room for other work.
constexpr std::size_t kLanes = 8;

void AddCounts(Stats& to, const Stats& s) {
  to.inserted += s.inserted;
  to.updated += s.updated;
  to.unchanged += s.unchanged;
  to.errors += s.errors;
}

}  // namespace

Status Lanes::Open(const Context& ctx, std::size_t n) {
  n = std::max<std::size_t>(n, 1);
  for (std::size_t l = 0; l < n; ++l) {
    sessions_.push_back(std::make_unique<database::PinnedSession>(pool_));
  }
  // The first lane's connection holds the run's lock, so it is pinned in either mode. Fast
  // mode pins every lane, side by side: a new connection takes a while to start (the server
  // loads the spatial extension into each), and one after the other that adds up.
  std::vector<Status> pinned(n);
  auto pin = [&](std::size_t l) {
    pinned[l] = fast_ ? sessions_[l]->Pin(ctx, table_.Desc().fast.settings)
                      : sessions_[l]->Pin(ctx);
  };
  {
    std::vector<std::jthread> pinning;  // joined on every way out
    if (fast_) {
      for (std::size_t l = 1; l < n; ++l) pinning.emplace_back(pin, l);
    }
    pin(0);
  }
  for (std::size_t l = 0; l < n; ++l) {
    DV_TRY(pinned[l]);
    writers_.push_back(std::make_unique<TableWriter>(table_, *sessions_[l], set_, fast_));
    lanes_.push_back({sessions_[l].get(), writers_.back().get()});
  }
  return {};
}

void Lanes::Close() {
  for (auto& s : sessions_) s->Release();
}

std::size_t LaneCount(std::size_t n, std::size_t batch_size) {
  const std::size_t batches = batch_size == 0 ? 1 : (n + batch_size - 1) / batch_size;
  return std::clamp<std::size_t>(batches, 1, kLanes);
}

std::size_t CoreLanes() { return std::min(common::UsableCores(), kLanes); }

Result<Stats> BatchRunner::ProcessBatch(const Context& ctx, Lane& lane,
                                        const std::vector<std::size_t>& at, bool new_keys) {
  Stats out;
  auto [first, again] = SplitRepeats(set_, at);
  if (!first.empty()) {
    Classified c;
    // The records known in memory are sorted there; only the others are looked up.
    std::vector<std::size_t> ask;
    if (known_ != nullptr) {
      ask.reserve(first.size());
      for (std::size_t i : first) {
        const auto found = known_->Find(set_.Key(i), set_.Hash(i));
        if (!found) {
          ask.push_back(i);
        } else if (found->same) {
          ++c.unchanged;
        } else {
          c.changed.emplace_back(i, found->id);
        }
      }
    }
    const std::vector<std::size_t>& fetch_at = known_ != nullptr ? ask : first;
    if (!fetch_at.empty()) {
      DV_ASSIGN_WRAP(const ExistingMap existing,
                     new_keys ? Result<ExistingMap>(ExistingMap{}) : fetch_(ctx, lane, fetch_at),
                     "fetching existing records");
      Classified looked = Classify(set_, fetch_at, existing, deleted_);
      if (c.changed.empty() && c.unchanged == 0) {
        c = std::move(looked);
      } else {
        c.unchanged += looked.unchanged;
        c.fresh = std::move(looked.fresh);
        c.revive = std::move(looked.revive);
        c.adopt = std::move(looked.adopt);
        // Written in source order, as without the memory.
        c.changed.insert(c.changed.end(), looked.changed.begin(), looked.changed.end());
        std::sort(c.changed.begin(), c.changed.end());
      }
    }
    if (known_ != nullptr && !dry_) {
      for (const auto& [i, id] : c.changed) known_->Forget(set_.Key(i));
    }
    const bool writes = !c.fresh.empty() || !c.revive.empty() || !c.changed.empty();
    if (writes && !dry_ && before_write_) before_write_(lane);
    out.unchanged = c.unchanged;
    // The records written: built (by a set that builds them only for those) for the batch.
    std::vector<std::size_t> written;
    if (!dry_) {
      written = c.fresh;
      for (const auto* rows : {&c.revive, &c.changed, &c.adopt}) {
        for (const auto& [i, id] : *rows) written.push_back(i);
      }
    }
    if (!written.empty()) DV_TRY_WRAP(set_.Load(ctx, written), "reading the records to write");
    struct Unload {
      const RecordSet& set;
      const std::vector<std::size_t>& at;
      ~Unload() {
        if (!at.empty()) set.Unload(at);
      }
    } unload{set_, written};
    const auto revived = static_cast<std::int64_t>(c.revive.size());
    const bool revive_updates = lane.writer->Table().Desc().revive_as_update;
    if (!c.fresh.empty() || !c.revive.empty()) {
      if (!dry_) DV_TRY_WRAP(lane.writer->Insert(ctx, c), "bulk insert");
      out.inserted = static_cast<std::int64_t>(c.fresh.size()) + (revive_updates ? 0 : revived);
      out.updated = revive_updates ? revived : 0;
    }
    if (!c.changed.empty()) {
      if (!dry_) DV_TRY_WRAP(lane.writer->Update(ctx, c), "bulk update");
      out.updated += static_cast<std::int64_t>(c.changed.size());
    }
  }
  if (!again.empty()) {
    DV_ASSIGN(const Stats more, ProcessBatch(ctx, lane, again, false));
    AddCounts(out, more);
  }
  return out;
}

Status BatchRunner::Run(const Context& ctx, std::size_t batch_size, const Progress& progress,
                        Stats& stats) {
  const std::size_t n = set_.size();
  // The batches hold each key's first occurrence in the file; the later ones wait.
  std::vector<std::vector<std::size_t>> batches;
  std::vector<std::size_t> ends, later;
  {
    std::vector<char> first;
    MarkFirsts(n, [this](std::size_t i) -> const std::string& { return set_.Key(i); }, first);
    for (std::size_t start = 0; start < n; start += batch_size) {
      const std::size_t end = std::min(start + batch_size, n);
      std::vector<std::size_t> firsts;
      firsts.reserve(end - start);
      for (std::size_t i = start; i < end; ++i) {
        (first[i] != kLaterKey ? firsts : later).push_back(i);
      }
      batches.push_back(std::move(firsts));
      ends.push_back(end);
    }
  }

  std::mutex mu;
  std::vector<std::optional<Result<Stats>>> results(batches.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::size_t reported = 0;  // batches before this one have been reported, in order
  auto work = [&](Lane& lane) {
    for (;;) {
      const std::size_t b = next.fetch_add(1);
      if (b >= batches.size() || failed.load()) return;
      // Each batch holds the first occurrences of its keys in the records.
      auto r = ProcessBatch(ctx, lane, batches[b], nothing_stored_);
      std::lock_guard lk(mu);
      if (!r.ok()) failed.store(true);
      results[b] = std::move(r);
      while (reported < results.size() && results[reported] && results[reported]->ok()) {
        if (progress) progress(ends[reported]);
        ++reported;
      }
    }
  };
  {
    std::vector<std::jthread> workers;  // joined on every way out
    for (std::size_t l = 1; l < lanes_.size(); ++l) workers.emplace_back(work, std::ref(lanes_[l]));
    work(lanes_.front());
  }
  std::optional<Error> err;
  for (auto& r : results) {
    if (!r) continue;
    if (r->ok()) {
      AddCounts(stats, **r);
    } else if (!err) {
      err = std::move(*r).error();
    }
  }
  if (err) return err->Wrap("processing batch");

  // The later occurrences of repeated keys, in file order, batch by batch.
  for (std::size_t start = 0; start < later.size(); start += batch_size) {
    const std::vector<std::size_t> at(
        later.begin() + static_cast<std::ptrdiff_t>(start),
        later.begin() + static_cast<std::ptrdiff_t>(std::min(start + batch_size, later.size())));
    auto r = ProcessBatch(ctx, lanes_.front(), at, false);
    if (!r.ok()) return std::move(r).error().Wrap("processing batch");
    AddCounts(stats, *r);
  }
  return {};
}

}  // namespace dv::sync
