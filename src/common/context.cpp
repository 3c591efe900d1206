/*
 * Implements cancellable contexts as shared states that end once, through Finish. Cancel
 * functions, a timer thread, a signal thread and a parent's callback all lead there; it records
 * the reason, wakes sleepers and runs the registered callbacks. Children hang on their parent as
 * such callbacks, so an end travels down the tree. Timers, signal entries and cancel functions
 * hold weak pointers and do not keep a context alive. Callbacks run with the state's and the
 * services' locks released, so they may use contexts themselves.
 */
#include "common/context.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace dv::common {

Error CanceledError() { return Error("context canceled", ErrorKind::kCanceled); }
Error DeadlineError() { return Error("context deadline exceeded", ErrorKind::kDeadlineExceeded); }

namespace detail {

// The mutex guards the callbacks and the running marks; done is atomic so that Done() can poll
// without locking. The deadline is read without the lock, so it must be set before the context is
// handed out.
struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> done{false};
  ErrorKind reason = ErrorKind::kCanceled;
  std::optional<Context::Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 1;
  // While callbacks run, the thread running them; a registration ended elsewhere waits.
  bool running = false;
  std::thread::id runner;
  // Takes the child's callback off the parent when the child's state is destroyed.
  DoneRegistration parent_reg;

  void Finish(ErrorKind why) {
    std::map<std::uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard lk(mu);
      // The first end wins: cancelling a context that already timed out keeps the deadline as its
      // reason.
      if (done.load()) return;
      // Written before done and not changed afterwards, so whoever sees done set finds the final
      // reason.
      reason = why;
      done.store(true);
      // Moved out so that they run without the lock; a callback may then register or reset on this
      // same state without deadlock.
      cbs.swap(callbacks);
      running = true;
      runner = std::this_thread::get_id();
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) {
      if (fn) fn();
    }
    {
      std::lock_guard lk(mu);
      running = false;
    }
    // The first notification woke sleepers before the callbacks ran; this one releases a Reset()
    // waiting for them to finish.
    cv.notify_all();
  }
};

}  // namespace detail

using detail::ContextState;

DoneRegistration& DoneRegistration::operator=(DoneRegistration&& o) noexcept {
  if (this != &o) {
    // Ends the registration held so far before taking over the other; zeroing the source's id
    // keeps its destructor from ending ours.
    Reset();
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void DoneRegistration::Reset() {
  if (id_ == 0) return;
  if (auto s = state_.lock()) {
    std::unique_lock lk(s->mu);
    s->callbacks.erase(id_);
    // A callback of ours may be running on another thread right now: wait it out, so that
    // whatever it captured stays valid until it returns.
    if (s->running && s->runner != std::this_thread::get_id()) {
      s->cv.wait(lk, [&] { return !s->running; });
    }
  }
  id_ = 0;
  state_.reset();
}

namespace {

// One thread that ends contexts whose deadline has passed.
class TimerService {
 public:
  static TimerService& Instance() {
    static TimerService t;
    return t;
  }
  void Add(Context::Clock::time_point at, std::weak_ptr<ContextState> s) {
    {
      std::lock_guard lk(mu_);
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
      timers_.emplace(at, std::move(s));
    }
    // The new timer may be earlier than the one the thread is waiting for, so it must look again.
    cv_.notify_all();
  }
  ~TimerService() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    std::unique_lock lk(mu_);
    while (!stop_) {
      if (timers_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = timers_.begin()->first;
      if (Context::Clock::now() < first) {
        // May wake early because of a new timer or a stop, so the loop starts over and reads the
        // earliest entry afresh.
        cv_.wait_until(lk, first);
        continue;
      }
      std::vector<std::weak_ptr<ContextState>> due;
      const auto now = Context::Clock::now();
      while (!timers_.empty() && timers_.begin()->first <= now) {
        due.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
      }
      // Finish runs callbacks, and one of them may start a timeout, which needs this lock in Add.
      lk.unlock();
      for (auto& w : due) {
        if (auto s = w.lock()) s->Finish(ErrorKind::kDeadlineExceeded);
      }
      due.clear();  // may destroy states: outside our lock
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<ContextState>> timers_;
  std::thread thread_;
  bool stop_ = false;
};

// Catches SIGINT and SIGTERM while at least one signal context lives and cancels them all.
class SignalHub {
 public:
  static SignalHub& Instance() {
    static SignalHub h;
    return h;
  }

  std::uint64_t Add(std::weak_ptr<ContextState> s) {
    std::lock_guard lk(mu_);
    if (pipe_[0] < 0) {
      if (pipe2(pipe_, O_CLOEXEC) != 0) pipe_[0] = pipe_[1] = -1;
      // The signal handler writes to this end and must not block if the pipe is full.
      if (pipe_[1] >= 0) fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
      write_fd.store(pipe_[1]);
      thread_ = std::thread([this] { Run(); });
    }
    // Only the first entry installs the handlers; a second installation would save our own handler
    // as the previous action, and Restore would put that back.
    if (entries_.empty()) Install();
    const auto id = next_++;
    entries_.emplace(id, std::move(s));
    return id;
  }

  void Remove(std::uint64_t id) {
    std::lock_guard lk(mu_);
    entries_.erase(id);
    if (entries_.empty()) Restore();
  }

  ~SignalHub() {
    if (thread_.joinable()) {
      // Signal numbers are nonzero, so a zero byte can serve as the order to quit.
      const char quit = 0;
      [[maybe_unused]] auto n = write(pipe_[1], &quit, 1);
      thread_.join();
    }
  }

 private:
  // Runs in signal context, where locking or allocating is not allowed, so it only passes the
  // signal number to the thread through the pipe.
  static void Handler(int signo) {
    const int fd = write_fd.load();
    if (fd >= 0) {
      const char b = static_cast<char>(signo);
      [[maybe_unused]] auto n = write(fd, &b, 1);
    }
  }

  void Install() {
    struct sigaction sa {};
    sa.sa_handler = &SignalHub::Handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, &old_int_);
    sigaction(SIGTERM, &sa, &old_term_);
  }
  void Restore() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }

  void Run() {
    for (;;) {
      char b = 0;
      const auto n = read(pipe_[0], &b, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || b == 0) return;
      std::vector<std::weak_ptr<ContextState>> targets;
      {
        // Copies the entries, then ends them unlocked, since their callbacks may start or stop a
        // signal scope, which takes this lock.
        std::lock_guard lk(mu_);
        for (auto& [id, w] : entries_) targets.push_back(w);
      }
      for (auto& w : targets) {
        if (auto s = w.lock()) s->Finish(ErrorKind::kCanceled);
      }
    }
  }

  std::mutex mu_;
  std::map<std::uint64_t, std::weak_ptr<ContextState>> entries_;
  std::uint64_t next_ = 1;
  int pipe_[2] = {-1, -1};
  // Static because the handler is a plain function without an object.
  static inline std::atomic<int> write_fd{-1};
  std::thread thread_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

}  // namespace

Context::Context() : s_(std::make_shared<ContextState>()) {}

Context Context::MakeChild() const {
  auto child = std::make_shared<ContextState>();
  child->deadline = s_->deadline;
  // A strong pointer in the callback would keep an abandoned child alive until its parent ends.
  std::weak_ptr<ContextState> weak = child;
  auto parent = s_;
  // Register before checking: if the parent is already done the callback runs at once.
  child->parent_reg = Context(parent).OnDone([weak, parent = std::weak_ptr(parent)] {
    auto c = weak.lock();
    auto p = parent.lock();
    // The child takes over the parent's reason, so a parent's timeout shows as a deadline in the
    // child too.
    if (c) c->Finish(p ? p->reason : ErrorKind::kCanceled);
  });
  return Context(std::move(child));
}

std::pair<Context, CancelFunc> Context::WithCancel() const {
  Context c = MakeChild();
  std::weak_ptr<ContextState> weak = c.s_;
  return {c, [weak] {
            if (auto s = weak.lock()) s->Finish(ErrorKind::kCanceled);
          }};
}

Context Context::WithTimeout(Duration d) const { return WithTimeoutCancel(d).first; }

std::pair<Context, CancelFunc> Context::WithTimeoutCancel(Duration d) const {
  auto [c, cancel] = WithCancel();
  const auto at = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  // Only an earlier deadline counts: with 5 s left on the parent, asking for 10 s keeps the
  // inherited deadline and starts no timer.
  if (!c.s_->deadline || at < *c.s_->deadline) {
    c.s_->deadline = at;
    // A zero or negative duration ends the child before it is returned.
    if (d <= Duration::zero()) {
      c.s_->Finish(ErrorKind::kDeadlineExceeded);
    } else {
      TimerService::Instance().Add(at, c.s_);
    }
  }
  return {c, cancel};
}

SignalScope Context::WithSignals() const {
  Context c = MakeChild();
  const auto id = SignalHub::Instance().Add(c.s_);
  return SignalScope(std::move(c), id);
}

void SignalScope::Stop() {
  // Zero marks a stopped or moved-from scope, so each id is removed once.
  if (id_ == 0) return;
  SignalHub::Instance().Remove(id_);
  id_ = 0;
}

bool Context::Done() const noexcept { return s_->done.load(); }

Status Context::Err() const {
  if (!s_->done.load()) return {};
  std::lock_guard lk(s_->mu);
  return s_->reason == ErrorKind::kDeadlineExceeded ? DeadlineError() : CanceledError();
}

std::optional<Context::Clock::time_point> Context::Deadline() const { return s_->deadline; }

std::optional<Duration> Context::Remaining() const {
  if (!s_->deadline) return std::nullopt;
  auto left = *s_->deadline - Clock::now();
  if (left < Clock::duration::zero()) left = Clock::duration::zero();
  return std::chrono::duration_cast<Duration>(left);
}

Status Context::SleepFor(Duration d) const {
  {
    // The inner block releases the mutex before Err(), which locks it again. The predicate absorbs
    // spurious wake-ups.
    std::unique_lock lk(s_->mu);
    s_->cv.wait_for(lk, d, [&] { return s_->done.load(); });
  }
  return Err();
}

void Context::Wait() const {
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->done.load(); });
}

DoneRegistration Context::OnDone(std::function<void()> fn) const {
  {
    // Checking and registering under one lock, the one Finish takes, means fn is either collected
    // there or called below, not lost in between.
    std::lock_guard lk(s_->mu);
    if (!s_->done.load()) {
      const auto id = s_->next_id++;
      s_->callbacks.emplace(id, std::move(fn));
      return DoneRegistration(s_, id);
    }
  }
  if (fn) fn();
  return {};
}

void Context::Cancel() const { s_->Finish(ErrorKind::kCanceled); }

}  // namespace dv::common
