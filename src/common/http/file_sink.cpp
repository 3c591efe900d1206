#include "common/http/file_sink.h"

namespace dv::common::http {

Status FileSink::own(Status st) {
  if (!st.ok()) own_error_ = true;
  return st;
}

Status FileSink::OnResponse(const Response& resp) {
  head_seen_ = true;
  DV_TRY(own(Accept(resp)));
  auto f = temp_name_.empty()
               ? fsutil::AtomicFile::Create(dir_, name_)
               : fsutil::AtomicFile::CreateNamed(dir_, name_, temp_name_, stale_after_);
  if (!f.ok()) return own(std::move(f).error().wrap("creating file"));
  file_.emplace(std::move(f).value());
  return {};
}

Status FileSink::OnBody(std::string_view chunk) {
  if (auto st = file_->Write(chunk); !st.ok()) {
    return own(std::move(st).error().wrap("writing file"));
  }
  return own(Received(chunk));
}

Error FileSink::Explain(Error err, std::string_view step) const {
  if (own_error_) return err;
  if (!file_) return err.wrap(step);
  return err.wrap("writing file");
}

Result<std::int64_t> FileSink::Download(Client& client, const Context& ctx, const Request& req,
                                        std::string_view step, const FileCheck& check,
                                        std::string_view check_step) {
  auto done = client.Do(ctx, req, *this);
  if (!done.ok()) return Explain(std::move(done).error(), step);
  if (!file_) return make_error("empty response").wrap(step);
  const std::int64_t written = file_->written();
  if (expected_ > 0 && written != expected_) {
    return errorf("incomplete download: got {} bytes, expected {}", written, expected_);
  }
  if (check) DV_TRY_WRAP(check(file_->temp_path()), check_step);
  DV_TRY_WRAP(file_->Commit(), "renaming file");
  return written;
}

}  // namespace dv::common::http
