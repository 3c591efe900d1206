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

}  // namespace dv::common::http
