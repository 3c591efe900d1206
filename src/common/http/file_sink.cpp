/*
 * Turns the callbacks of Client::Do into writes to a temporary file, then checks and renames it.
 * Download drives the exchange: OnResponse creates file_ once Accept agrees, OnBody fills it, and
 * Commit runs last, so an earlier failure never reaches the rename. The own_error_ flag, set on
 * the way, decides how Explain words a failure.
 */
#include "common/http/file_sink.h"

namespace dv::common::http {

Status FileSink::Own(Status st) {
  if (!st.ok()) own_error_ = true;
  return st;
}

Status FileSink::OnResponse(const Response& resp) {
  head_seen_ = true;
  DV_TRY(Own(Accept(resp)));
  auto f = temp_name_.empty()
               ? fsutil::AtomicFile::Create(dir_, name_)
               : fsutil::AtomicFile::CreateNamed(dir_, name_, temp_name_, stale_after_);
  if (!f.ok()) return Own(std::move(f).error().Wrap("creating file"));
  file_.emplace(std::move(f).value());
  return {};
}

Status FileSink::OnBody(std::string_view chunk) {
  // file_ is set by now, because an error from OnResponse ends the transfer before any chunk.
  if (auto st = file_->Write(chunk); !st.ok()) {
    return Own(std::move(st).error().Wrap("writing file"));
  }
  return Own(Received(chunk));
}

Error FileSink::Explain(Error err, std::string_view step) const {
  if (own_error_) return err;
  if (!file_) return err.Wrap(step);
  return err.Wrap("writing file");
}

Result<std::int64_t> FileSink::Download(Client& client, const Context& ctx, const Request& req,
                                        std::string_view step, const FileCheck& check,
                                        std::string_view check_step) {
  auto done = client.Do(ctx, req, *this);
  if (!done.ok()) return Explain(std::move(done).error(), step);
  // A body that ends early is a transfer broken off: kUnavailable, as a transport failure.
  if (!file_) return MakeError("empty response", ErrorKind::kUnavailable).Wrap(step);
  const std::int64_t written = file_->Written();
  // Runs before the check, so a short file is reported as retryable: 600 bytes written with
  // expected_ at 1000 gives kUnavailable.
  if (expected_ > 0 && written != expected_) {
    return Errorf(ErrorKind::kUnavailable, "incomplete download: got {} bytes, expected {}",
                  written, expected_);
  }
  if (check) DV_TRY_WRAP(check(file_->TempPath()), check_step);
  DV_TRY_WRAP(file_->Commit(), "renaming file");
  return written;
}

}  // namespace dv::common::http
