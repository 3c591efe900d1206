#include "common/http/file_sink.h"

namespace dv::common::http {

Status FileSink::Own(Status st) {
  if (!st.ok()) own_error_ = true;
  return st;
}

Status FileSink::OnResponse(const Response& resp) {
  head_seen_ = true;
  DV_TRY(Own(Accept(resp)));
  auto f = fsutil::AtomicFile::Create(dir_, name_);
  if (!f.ok()) return Own(std::move(f).error().Wrap("creating file"));
  file_.emplace(std::move(f).value());
  return {};
}

Status FileSink::OnBody(std::string_view chunk) {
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

}  // namespace dv::common::http
