// The one way library code talks to the terminal. A component holds a Logger, which the
// command that builds it configures (verbose or quiet, with the component's tag); the
// program's entry point names the outputs (standard output and standard error). Before that,
// and in tests that capture nothing, every line is dropped.
//
//   log::Logger log(verbose, "lantmateriet-address");
//   log("Read {} addresses from GeoPackage\n", n);    // "[lantmateriet-address] Read ..."
//   log.Warn("Warning: failed to remove ZIP file {}\n", path);  // also when quiet
//   log::Problem("warning: failed to close database: {}\n", err);  // on the error output
//
// Texts are written as given (a line ends with the "\n" its text carries, so a step may also
// write part of a line) and flushed at once; one text is written whole, never interleaved
// with another thread's.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace dv::common::log {

// Sets where texts go (either may be nullptr: dropped); returns the outputs set before.
std::pair<std::ostream*, std::ostream*> SetOutputs(std::ostream* out, std::ostream* err);
std::ostream* Out();
std::ostream* Err();

// Writes a text whole to the standard output, or to the error output.
void Write(std::string_view text);
void WriteErr(std::string_view text);

class Logger {
 public:
  // Quiet, untagged: only warnings are written.
  Logger() = default;
  explicit Logger(bool verbose, std::string tag = {})
      : verbose_(verbose), tag_(std::move(tag)) {}

  bool Verbose() const { return verbose_; }
  const std::string& Tag() const { return tag_; }

  // A step: "[tag] " (with a tag) and the text, only when verbose.
  template <typename... Args>
  void operator()(fmt::format_string<Args...> f, Args&&... args) const {
    if (verbose_) Emit(fmt::format(f, std::forward<Args>(args)...));
  }
  // A warning, written also when quiet.
  template <typename... Args>
  void Warn(fmt::format_string<Args...> f, Args&&... args) const {
    Emit(fmt::format(f, std::forward<Args>(args)...));
  }

 private:
  void Emit(std::string_view text) const;

  bool verbose_ = false;
  std::string tag_;
};

// Something that went wrong without failing the command (a resource that could not be given
// back), on the error output.
template <typename... Args>
void Problem(fmt::format_string<Args...> f, Args&&... args) {
  WriteErr(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace dv::common::log
