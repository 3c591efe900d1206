// Duplicate-call suppression by key: while a call for a key is in flight, further calls for
// the same key wait for it and receive its outcome instead of doing the work again. Calls for
// different keys run side by side. Nothing is remembered once a call has ended: the next call
// for the key does the work anew.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.h"

namespace dv::common::singleflight {

template <typename T>
class Group {
 public:
  // Runs fn for key, or waits for the call already running for it. *shared (when given) tells
  // whether the outcome came from another caller's run.
  Result<T> Do(const std::string& key, const std::function<Result<T>()>& fn,
               bool* shared = nullptr) {
    std::shared_future<Result<T>> waiting;
    std::promise<Result<T>> mine;
    {
      std::lock_guard lk(mu_);
      if (auto it = calls_.find(key); it != calls_.end()) {
        waiting = it->second;
      } else {
        calls_.emplace(key, mine.get_future().share());
      }
    }
    if (waiting.valid()) {
      if (shared) *shared = true;
      return waiting.get();
    }
    if (shared) *shared = false;
    Result<T> out = Run(fn);
    {
      // Forget the call before publishing, so a caller arriving later starts afresh.
      std::lock_guard lk(mu_);
      calls_.erase(key);
    }
    mine.set_value(out);
    return out;
  }

 private:
  static Result<T> Run(const std::function<Result<T>()>& fn) {
    // Waiting callers must always be released, so an exception becomes an error here.
    try {
      return fn();
    } catch (const std::exception& e) {
      return MakeError(e.what());
    } catch (...) {
      return MakeError("unknown failure in shared call");
    }
  }

  std::mutex mu_;
  std::map<std::string, std::shared_future<Result<T>>> calls_;
};

}  // namespace dv::common::singleflight
