/*
 * Writes text to two process-wide streams, which are null, and so drop it, until SetOutputs
 * installs them. The pointers are atomic, and one mutex covers both streams so that concurrent
 * writes do not mix. Logger::Emit adds its tag and goes through Write.
 */
#include "common/log/log.h"

#include <atomic>
#include <mutex>
#include <ostream>

namespace dv::common::log {
namespace {

std::atomic<std::ostream*> g_out{nullptr};
std::atomic<std::ostream*> g_err{nullptr};

std::mutex& WriteMutex() {
  static std::mutex mu;
  return mu;
}

void WriteTo(std::ostream* to, std::string_view text) {
  if (to == nullptr) return;
  std::lock_guard lock(WriteMutex());
  to->write(text.data(), static_cast<std::streamsize>(text.size()));
  to->flush();
}

}  // namespace

std::pair<std::ostream*, std::ostream*> SetOutputs(std::ostream* out, std::ostream* err) {
  return {g_out.exchange(out), g_err.exchange(err)};
}

std::ostream* Out() { return g_out.load(); }
std::ostream* Err() { return g_err.load(); }

void Write(std::string_view text) { WriteTo(g_out.load(), text); }
void WriteErr(std::string_view text) { WriteTo(g_err.load(), text); }

void Logger::Emit(std::string_view text) const {
  if (tag_.empty()) {
    Write(text);
    return;
  }
  // Tag and text are joined first so that both go out under a single lock.
  std::string line;
  line.reserve(tag_.size() + 3 + text.size());
  line += '[';
  line += tag_;
  line += "] ";
  line += text;
  Write(line);
}

}  // namespace dv::common::log
