// A response body streamed into a file that appears under its name only when complete (an
// AtomicFile in the target directory), for downloads of any size.
//
// A subclass judges the head (Accept) and may follow each chunk once it is written (Received).
// The sink tells its own failures, which Client::Do returns unchanged, from those of the
// transfer, so callers can word each one with the step that failed (Explain).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/fsutil/atomic_file.h"
#include "common/http/client.h"

namespace dv::common::http {

class FileSink : public ResponseHandler {
 public:
  FileSink(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}

  // Writes under the visible temporary name `temp_name` (see AtomicFile::CreateNamed) instead of
  // a hidden one of its own.
  void UseTempName(std::string temp_name, std::chrono::seconds stale_after) {
    temp_name_ = std::move(temp_name);
    stale_after_ = stale_after;
  }

  Status OnResponse(const Response& resp) final;
  Status OnBody(std::string_view chunk) final;

  // The failure of a Do that used this sink, as callers report it: the sink's own unchanged,
  // one before the file was created under `step`, one in the middle of the body under
  // "writing file".
  Error Explain(Error err, std::string_view step) const;

  // Sends the request into this sink and finishes the file: a failed exchange as Explain words
  // it under `step`; a body of another length than ExpectedLength() (when above 0) fails as
  // "incomplete download: got N bytes, expected M"; then `check` of the complete temporary
  // file (its failure under `check_step`) and the rename into place ("renaming file"). Returns
  // the bytes written. Nothing is left under the name on any failure.
  using FileCheck = std::function<Status(const std::string& temp_path)>;
  Result<std::int64_t> Download(Client& client, const Context& ctx, const Request& req,
                                std::string_view step, const FileCheck& check,
                                std::string_view check_step);

  // The length the body must have (0: any), as Accept judged it.
  std::int64_t ExpectedLength() const { return expected_; }

  bool HeadSeen() const { return head_seen_; }
  // The file being written; empty until a head was accepted. Discarded unless committed.
  std::optional<fsutil::AtomicFile>& File() { return file_; }

 protected:
  // Judges the head before any file is created; an error ends the transfer.
  virtual Status Accept(const Response& resp) = 0;
  // Follows a chunk once it is written; an error ends the transfer.
  virtual Status Received(std::string_view) { return {}; }

  // Set by Accept: the length the body must have (0: any).
  std::int64_t expected_ = 0;

 private:
  Status Own(Status st);

  std::string dir_;
  std::string name_;
  std::string temp_name_;
  std::chrono::seconds stale_after_{0};
  bool head_seen_ = false;
  bool own_error_ = false;
  std::optional<fsutil::AtomicFile> file_;
};

}  // namespace dv::common::http
