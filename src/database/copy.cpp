#include "database/copy.h"

#include <fmt/format.h>

#include "common/text.h"
#include "database/session.h"

namespace dv::database {

void append_copy_text(std::string& out, std::string_view value) {
  std::size_t plain = 0;  // start of the run of characters copied as they are
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char* esc = nullptr;
    switch (value[i]) {
      case '\\':
        esc = "\\\\";
        break;
      case '\t':
        esc = "\\t";
        break;
      case '\n':
        esc = "\\n";
        break;
      case '\r':
        esc = "\\r";
        break;
      default:
        continue;
    }
    out.append(value.data() + plain, i - plain);
    out.append(esc, 2);
    plain = i + 1;
  }
  out.append(value.data() + plain, value.size() - plain);
}

namespace {

void append_bytea(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\\\x";  // "\x" with its backslash escaped for the text format
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

}  // namespace

CopyWriter::CopyWriter(Context ctx, detail::Lease lease, TableName table, std::size_t columns)
    : ctx_(std::move(ctx)), lease_(std::move(lease)), table_(std::move(table)), open_(true) {
  columns_.resize(columns);
  buf_.reserve(kChunkBytes + 4096);
}

CopyWriter::CopyWriter(CopyWriter&& o) noexcept
    : ctx_(o.ctx_),
      lease_(std::move(o.lease_)),
      table_(std::move(o.table_)),
      columns_(std::move(o.columns_)),
      buf_(std::move(o.buf_)),
      rows_(o.rows_),
      open_(o.open_) {
  o.open_ = false;
}

CopyWriter& CopyWriter::operator=(CopyWriter&& o) noexcept {
  if (this != &o) {
    if (open_) (void)abort();
    ctx_ = o.ctx_;
    lease_ = std::move(o.lease_);
    table_ = std::move(o.table_);
    columns_ = std::move(o.columns_);
    buf_ = std::move(o.buf_);
    rows_ = o.rows_;
    open_ = o.open_;
    o.open_ = false;
  }
  return *this;
}

CopyWriter::~CopyWriter() {
  if (open_) (void)abort("COPY abandoned");
}

Result<CopyWriter> CopyWriter::start(const Context& ctx, detail::Lease lease,
                                     const TableName& table, std::vector<std::string> columns) {
  if (columns.empty()) return make_error("COPY needs at least one column");
  std::string sql = "COPY " + table.quoted() + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += quote_ident(columns[i]);
  }
  sql += ") FROM STDIN";
  auto st = lease.session().copy_start(ctx, sql);
  if (!st.ok()) return std::move(st).error().wrap(fmt::format("COPY into {}", table.display()));
  CopyWriter w(ctx, std::move(lease), table, columns.size());
  w.columns_ = std::move(columns);
  return w;
}

Error CopyWriter::fail(Error e) {
  // The COPY cannot go on: end it (nothing is stored) and hand the connection back.
  if (open_) (void)abort("COPY failed");
  return e.wrap(fmt::format("COPY into {}", table_.display()));
}

Status CopyWriter::row(const Param* values, std::size_t n) {
  if (!open_) return make_error("COPY is not open");
  if (ctx_.done()) return fail(ctx_.err().error());
  const auto row_no = rows_ + 1;
  if (n != columns_.size()) {
    return errorf(ErrorKind::Validation, "COPY into {}: row {} has {} values, want {}",
                  table_.display(), row_no, n, columns_.size());
  }
  const auto mark = buf_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i) buf_.push_back('\t');
    const Param& p = values[i];
    if (p.is_null()) {
      buf_ += "\\N";
    } else if (p.binary()) {
      append_bytea(buf_, p.text());
    } else {
      const std::string& t = p.text();
      const char* why = nullptr;
      if (t.find('\0') != std::string::npos) {
        why = "contains a NUL byte";
      } else if (!common::valid_utf8(t)) {
        why = "is not valid UTF-8";
      }
      if (why) {
        buf_.resize(mark);  // nothing of a refused row is sent
        return errorf(ErrorKind::Validation, "COPY into {}: row {}, column {}: value {}",
                      table_.display(), row_no, columns_[i], why)
            .with_field(columns_[i]);
      }
      append_copy_text(buf_, t);
    }
  }
  buf_.push_back('\n');
  ++rows_;
  if (buf_.size() >= kChunkBytes) return send_buffer();
  return {};
}

Status CopyWriter::send_buffer() {
  if (buf_.empty()) return {};
  auto st = lease_.session().copy_put(ctx_, buf_);
  buf_.clear();
  if (!st.ok()) return fail(std::move(st).error());
  return {};
}

Result<std::int64_t> CopyWriter::finish() {
  if (!open_) return make_error("COPY is not open");
  if (ctx_.done()) return fail(ctx_.err().error());
  DV_TRY(send_buffer());
  auto r = lease_.session().copy_end(ctx_, nullptr);
  open_ = false;
  lease_.release();
  if (!r.ok()) return std::move(r).error().wrap(fmt::format("COPY into {}", table_.display()));
  return Rows(std::move(r).value()).affected();
}

Status CopyWriter::abort(std::string_view reason) {
  if (!open_) return {};
  open_ = false;
  buf_.clear();
  const std::string why(reason);
  (void)lease_.session().copy_end(detail::cleanup_context(), why.c_str());
  Status st;
  // The server answers an aborted COPY with an error: that is the expected outcome. Anything
  // that leaves the connection unusable is reported.
  if (lease_.session().broken()) st = make_error("aborting COPY: connection lost");
  lease_.release();
  return st;
}

}  // namespace dv::database
