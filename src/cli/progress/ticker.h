// The drawing thread of a live display: calls `draw` every `interval` until Stop, and once
// more on the way out, so that the last frame shows the final state. With a context it also
// stops as soon as the context ends (an interrupt ends the display at once).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/context.h"
#include "common/duration.h"

namespace dv::cli::progress {

class Ticker {
 public:
  Ticker(common::Duration interval, std::function<void()> draw,
         std::optional<Context> ctx = std::nullopt);
  ~Ticker() { Stop(); }
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

  // Ends the thread after its last frame; returns when that frame is out.
  void Stop();

 private:
  void Run();

  common::Duration interval_;
  std::function<void()> draw_;
  std::optional<Context> ctx_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace dv::cli::progress
