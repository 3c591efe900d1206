#include "importer/dns/parse_ahead.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace dv::importer::dns {
namespace {

using ::dv::dns::czds::ParsedRecord;
using ::dv::dns::czds::ParseOutcome;

// What a record's entry holds before its texts: its length, the identity's two hashes, the
// serial, TTL and priority and a byte of flags.
constexpr std::size_t kHeader = 4 + 8 + 8 + 4 + 4 + 2 + 1;
constexpr std::uint8_t kClassIn = 1;        // the class is "IN" and not written
constexpr std::uint8_t kAddressIsData = 2;  // the address is the data's text (A, AAAA)
constexpr std::uint8_t kTargetIsData = 4;   // the target is the data's text (NS, CNAME, PTR)

std::size_t VarintSize(std::size_t n) {
  std::size_t size = 1;
  for (; n >= 0x80; n >>= 7) ++size;
  return size;
}

char* PutVarint(char* at, std::size_t n) {
  for (; n >= 0x80; n >>= 7) *at++ = static_cast<char>((n & 0x7f) | 0x80);
  *at++ = static_cast<char>(n);
  return at;
}

const char* GetVarint(const char* at, std::size_t& n) {
  n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    n |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return at;
  }
}

template <typename T>
char* Put(char* at, T value) {
  std::memcpy(at, &value, sizeof value);
  return at + sizeof value;
}

template <typename T>
const char* Get(const char* at, T& value) {
  std::memcpy(&value, at, sizeof value);
  return at + sizeof value;
}

char* PutText(char* at, std::string_view s) {
  at = PutVarint(at, s.size());
  std::memcpy(at, s.data(), s.size());
  return at + s.size();
}

const char* GetText(const char* at, std::string& out) {
  std::size_t n = 0;
  at = GetVarint(at, n);
  out.assign(at, n);
  return at + n;
}

// The record being read, handed over as it is.
class LiveRecord final : public AheadRecord {
 public:
  explicit LiveRecord(const ParsedRecord& p) : p_(p) {}
  const ParsedRecord& Parsed() override { return p_; }

 private:
  const ParsedRecord& p_;
};

// A kept record, its texts unpacked into `out` when asked for.
class KeptRecord final : public AheadRecord {
 public:
  KeptRecord(const char* texts, std::uint8_t flags, ParsedRecord& out)
      : texts_(texts), flags_(flags), out_(out) {}
  const ParsedRecord& Parsed() override {
    if (done_) return out_;
    done_ = true;
    const char* at = GetText(texts_, out_.name);
    if (flags_ & kClassIn) {
      out_.rr_class.assign("IN");
    } else {
      at = GetText(at, out_.rr_class);
    }
    at = GetText(at, out_.rr_type);
    at = GetText(at, out_.rdata);
    if (flags_ & kAddressIsData) {
      out_.address.assign(out_.rdata);
    } else {
      at = GetText(at, out_.address);
    }
    if (flags_ & kTargetIsData) {
      out_.target.assign(out_.rdata);
    } else {
      at = GetText(at, out_.target);
    }
    GetText(at, out_.txt);
    return out_;
  }

 private:
  const char* texts_;
  std::uint8_t flags_;
  ParsedRecord& out_;
  bool done_ = false;
};

// Records kept in file order, packed one after another in blocks of bytes: the header above,
// then each text as a varint length and its bytes. The class is left out when it is "IN", as
// are an address or a target that repeats the data's text.
class HeldRecords {
 public:
  void Add(const RecordIdentity& id, std::uint32_t serial, const ParsedRecord& p) {
    std::uint8_t flags = 0;
    if (p.rr_class == "IN") flags |= kClassIn;
    if (!p.address.empty() && p.address == p.rdata) flags |= kAddressIsData;
    if (!p.target.empty() && p.target == p.rdata) flags |= kTargetIsData;
    // The texts in the order KeptRecord reads them back.
    std::array<std::string_view, 7> texts;
    std::size_t n = 0;
    texts[n++] = p.name;
    if (!(flags & kClassIn)) texts[n++] = p.rr_class;
    texts[n++] = p.rr_type;
    texts[n++] = p.rdata;
    if (!(flags & kAddressIsData)) texts[n++] = p.address;
    if (!(flags & kTargetIsData)) texts[n++] = p.target;
    texts[n++] = p.txt;
    std::size_t size = kHeader;
    for (std::size_t i = 0; i < n; ++i) size += VarintSize(texts[i].size()) + texts[i].size();
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < size) {
      const std::size_t capacity = std::max(kBlock, size);
      blocks_.push_back({std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});
      bytes_ += capacity;
    }
    Block& b = blocks_.back();
    char* at = b.data.get() + b.used;
    at = Put(at, static_cast<std::uint32_t>(size));
    at = Put(at, id.nk_hash);
    at = Put(at, id.content_prefix);
    at = Put(at, serial);
    at = Put(at, p.ttl);
    at = Put(at, p.priority);
    at = Put(at, flags);
    for (std::size_t i = 0; i < n; ++i) at = PutText(at, texts[i]);
    b.used += size;
  }

  // The bytes of the blocks holding records.
  std::size_t Bytes() const { return bytes_; }

  // Hands each kept record to fn(id, serial, AheadRecord&) in order, letting each block go
  // once it is handed over; stops at fn's first error. ahead(nk_hash) is told of each record
  // kLead records before fn gets it.
  template <typename Fn, typename Ahead>
  Status Drain(Fn&& fn, Ahead&& ahead) {
    constexpr int kLead = 8;
    std::size_t lead_block = 0;
    const char* lead = blocks_.empty() ? nullptr : blocks_[0].data.get();
    auto tell_next = [&] {
      while (lead_block < blocks_.size() &&
             lead == blocks_[lead_block].data.get() + blocks_[lead_block].used) {
        ++lead_block;
        lead = lead_block < blocks_.size() ? blocks_[lead_block].data.get() : nullptr;
      }
      if (lead == nullptr) return;
      std::uint32_t size = 0;
      std::uint64_t nk = 0;
      Get(Get(lead, size), nk);
      ahead(nk);
      lead += size;
    };
    for (int i = 0; i < kLead; ++i) tell_next();
    ParsedRecord scratch;
    for (Block& b : blocks_) {
      for (const char* at = b.data.get(); at != b.data.get() + b.used;) {
        tell_next();
        std::uint32_t size = 0;
        RecordIdentity id;
        std::uint32_t serial = 0;
        std::uint8_t flags = 0;
        const char* p = Get(at, size);
        const char* next = at + size;
        p = Get(p, id.nk_hash);
        p = Get(p, id.content_prefix);
        p = Get(p, serial);
        p = Get(p, scratch.ttl);
        p = Get(p, scratch.priority);
        p = Get(p, flags);
        KeptRecord record(p, flags, scratch);
        DV_TRY(fn(id, serial, record));
        at = next;
      }
      bytes_ -= b.size;
      b = Block{};
    }
    blocks_.clear();
    return {};
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::size_t bytes_ = 0;
};

}  // namespace

struct ParseAhead::State {
  State(const Context& c, std::string p, std::string z, std::int64_t id, std::size_t max)
      : ctx(c), path(std::move(p)), zone(std::move(z)), zone_id(id), max_held(max), end(zone) {}

  enum class Mode { kHolding, kConsuming, kDropped };

  const Context& ctx;
  const std::string path;
  const std::string zone;
  const std::int64_t zone_id;
  const std::size_t max_held;

  // The reading thread's own until Consume returns.
  ZoneEnd end;
  HashSet64 domains;
  HeldRecords held;
  std::atomic<std::size_t> peak_held{0};  // read by PeakHeldBytes while reading
  bool consuming = false;
  bool handler_failed = false;
  ParseOutcome outcome;
  // Once the diff takes the records, each is handed over when the next one is read (or the
  // reading ends): what the handler looks up for it is fetched meanwhile.
  ParsedRecord pending;
  RecordIdentity pending_id;
  std::uint32_t pending_serial = 0;
  bool has_pending = false;

  std::mutex mutex;
  std::condition_variable decided_cv;
  Mode mode = Mode::kHolding;  // under mutex
  Handler handler;             // set under mutex before mode becomes kConsuming
  Prefetch prefetch;           // likewise; may be empty
  // mode has left kHolding: read without the lock for each record while keeping.
  std::atomic<bool> decided{false};

  std::thread thread;

  static const Error& Dropped() {
    static const Error kDropped = MakeError("zone read-ahead dropped");
    return kDropped;
  }

  // Waits until the diff takes the records or nobody will; hands the kept ones over first.
  Status BeginHandingOver() {
    {
      std::unique_lock lock(mutex);
      decided_cv.wait(lock, [&] { return mode != Mode::kHolding; });
      if (mode == Mode::kDropped) return Dropped();
    }
    consuming = true;
    return held.Drain(
        [&](const RecordIdentity& id, std::uint32_t serial, AheadRecord& r) {
          Status st = handler(id, serial, r);
          handler_failed = !st.ok();
          return st;
        },
        [&](std::uint64_t nk) {
          if (prefetch) prefetch(nk);
        });
  }

  Status HandPending() {
    if (!has_pending) return {};
    has_pending = false;
    LiveRecord record(pending);
    Status st = handler(pending_id, pending_serial, record);
    handler_failed = !st.ok();
    return st;
  }

  void Read() {
    auto on_record = [&](const ParsedRecord& p) -> Status {
      end.See(p);
      const RecordIdentity id = IdentityOf(zone_id, zone, p);
      if (id.has_domain) domains.Insert(id.domain_hash);
      const std::uint32_t serial = end.FirstSerial();
      if (!consuming) {
        if (!decided.load(std::memory_order_acquire) && held.Bytes() < max_held) {
          const std::size_t before = held.Bytes();
          held.Add(id, serial, p);
          if (held.Bytes() != before) peak_held.store(held.Bytes(), std::memory_order_relaxed);
          return {};
        }
        DV_TRY(BeginHandingOver());
      }
      if (prefetch) prefetch(id.nk_hash);
      DV_TRY(HandPending());
      pending = p;
      pending_id = id;
      pending_serial = serial;
      has_pending = true;
      return {};
    };
    outcome = ::dv::dns::czds::ParseZoneFileWithOptions(ctx, path, zone, on_record, false);
    if (consuming) {
      // The last record read, unless the handler failed or the run was stopped.
      if (!handler_failed && (outcome.status.ok() || !ctx.Done())) {
        if (Status st = HandPending(); !st.ok()) outcome.status = st.error().Wrap("handler error");
      }
      return;
    }
    // The reading ended (the file read, or stopped by an error) before the diff was ready:
    // the records kept so far still go to it, before how the reading ended.
    if (Status st = BeginHandingOver(); !st.ok() && mode != Mode::kDropped) {
      outcome.status = st.error().Wrap("handler error");
    }
  }
};

ParseAhead::ParseAhead(const Context& ctx, std::string path, std::string zone,
                       std::int64_t zone_id, std::size_t max_held)
    : state_(std::make_unique<State>(ctx, std::move(path), std::move(zone), zone_id, max_held)) {
  state_->thread = std::thread([s = state_.get()] { s->Read(); });
}

ParseAhead::~ParseAhead() {
  if (!state_->thread.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->mode == State::Mode::kHolding) state_->mode = State::Mode::kDropped;
    state_->decided.store(true, std::memory_order_release);
  }
  state_->decided_cv.notify_all();
  state_->thread.join();
}

::dv::dns::czds::ParseOutcome ParseAhead::Consume(Handler handler, Prefetch prefetch) {
  {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
    state_->prefetch = std::move(prefetch);
    state_->mode = State::Mode::kConsuming;
    state_->decided.store(true, std::memory_order_release);
  }
  state_->decided_cv.notify_all();
  state_->thread.join();
  return std::move(state_->outcome);
}

const ZoneEnd& ParseAhead::End() const { return state_->end; }
HashSet64& ParseAhead::Domains() { return state_->domains; }
std::size_t ParseAhead::PeakHeldBytes() const {
  return state_->peak_held.load(std::memory_order_relaxed);
}

}  // namespace dv::importer::dns
