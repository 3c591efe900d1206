/*
 * Streams rows into a table through COPY FROM STDIN on one leased connection. Start sends the
 * statement, Row checks and escapes values into buf_, SendBuffer passes full chunks to the
 * session, and Finish or Abort ends the COPY and releases the lease. open_ ties these together:
 * while it is true the writer owes the server an end of the COPY, and once it is false Row and
 * Finish refuse and Abort does nothing.
 */
#include "database/copy.h"

#include <fmt/format.h>

#include "common/text.h"
#include "database/session.h"

namespace dv::database {

// Copies unescaped stretches in one go. For a, tab, b it appends "a", then the two characters of
// the escape, then "b" after the loop. Scanning bytes is enough for UTF-8, whose multi-byte
// characters contain no ASCII bytes.
void AppendCopyText(std::string& out, std::string_view value) {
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

void AppendBytea(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\\\x";  // "\x" with its backslash escaped for the text format
  for (char c : bytes) {
    // A plain char may be signed, and a byte such as 0xff would then give a negative index after
    // the shift. As unsigned it gives 15 and 15, written "ff".
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
}

}  // namespace

CopyWriter::CopyWriter(Context ctx, detail::Lease lease, TableName table, std::size_t columns)
    : ctx_(std::move(ctx)), lease_(std::move(lease)), table_(std::move(table)), open_(true) {
  // Only the count matters at this point; Start puts the real names in afterwards.
  columns_.resize(columns);
  // The size is checked after a row has been added, so the buffer runs past the chunk size by part
  // of a row. The extra 4096 bytes absorb that for short rows.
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
  // Otherwise the destructor of the moved-from writer would try to abort the COPY that now belongs
  // to this one.
  o.open_ = false;
}

CopyWriter& CopyWriter::operator=(CopyWriter&& o) noexcept {
  if (this != &o) {
    // The COPY this writer still has open must end on its own connection before that lease is
    // replaced.
    if (open_) (void)Abort();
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
  if (open_) (void)Abort("COPY abandoned");
}

Result<CopyWriter> CopyWriter::Start(const Context& ctx, detail::Lease lease,
                                     const TableName& table, std::vector<std::string> columns) {
  if (columns.empty()) return MakeError("COPY needs at least one column");
  std::string sql = "COPY " + table.Quoted() + " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += QuoteIdent(columns[i]);
  }
  sql += ") FROM STDIN";
  auto st = lease.Session().CopyStart(ctx, sql);
  if (!st.ok()) return std::move(st).error().Wrap(fmt::format("COPY into {}", table.Display()));
  // Built only once the COPY has started, because the constructor sets open_ and the destructor
  // would otherwise abort a COPY that never began.
  CopyWriter w(ctx, std::move(lease), table, columns.size());
  w.columns_ = std::move(columns);
  return w;
}

Error CopyWriter::Fail(Error e) {
  // The COPY cannot go on: end it (nothing is stored) and hand the connection back.
  if (open_) (void)Abort("COPY failed");
  return e.Wrap(fmt::format("COPY into {}", table_.Display()));
}

// A refused row leaves the writer open, so the caller may go on with the next one, which gets the
// same row number because rows_ has not moved. A finished context or a failed send ends the whole
// COPY through Fail.
Status CopyWriter::Row(const Param* values, std::size_t n) {
  if (!open_) return MakeError("COPY is not open");
  if (ctx_.Done()) return Fail(ctx_.Err().error());
  const auto row_no = rows_ + 1;
  if (n != columns_.size()) {
    return Errorf(ErrorKind::kValidation, "COPY into {}: row {} has {} values, want {}",
                  table_.Display(), row_no, n, columns_.size());
  }
  // If the buffer holds 100 bytes and the second value is refused after the first added 5, it is
  // cut back to 100, keeping the earlier rows.
  const auto mark = buf_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i) buf_.push_back('\t');
    const Param& p = values[i];
    if (p.IsNull()) {
      // The bare marker for NULL. A text value spelled the same way gets its backslash doubled, so
      // the two stay distinct.
      buf_ += "\\N";
    } else if (p.Binary()) {
      // Hex digits are plain ASCII, so binary values need neither the NUL nor the UTF-8 check.
      AppendBytea(buf_, p.Text());
    } else {
      const std::string& t = p.Text();
      const char* why = nullptr;
      if (t.find('\0') != std::string::npos) {
        why = "contains a NUL byte";
      } else if (!common::ValidUtf8(t)) {
        why = "is not valid UTF-8";
      }
      if (why) {
        buf_.resize(mark);  // nothing of a refused row is sent
        return Errorf(ErrorKind::kValidation, "COPY into {}: row {}, column {}: value {}",
                      table_.Display(), row_no, columns_[i], why)
            .WithField(columns_[i]);
      }
      AppendCopyText(buf_, t);
    }
  }
  buf_.push_back('\n');
  ++rows_;
  // Checked after the line end, so each chunk holds whole rows.
  if (buf_.size() >= kChunkBytes) return SendBuffer();
  return {};
}

Status CopyWriter::SendBuffer() {
  if (buf_.empty()) return {};
  auto st = lease_.Session().CopyPut(ctx_, buf_);
  buf_.clear();
  if (!st.ok()) return Fail(std::move(st).error());
  return {};
}

Result<std::int64_t> CopyWriter::Finish() {
  if (!open_) return MakeError("COPY is not open");
  if (ctx_.Done()) return Fail(ctx_.Err().error());
  DV_TRY(SendBuffer());
  auto r = lease_.Session().CopyEnd(ctx_, nullptr);
  // Cleared whatever the server answered: the COPY has been ended, and the destructor must not end
  // it again.
  open_ = false;
  lease_.Release();
  if (!r.ok()) return std::move(r).error().Wrap(fmt::format("COPY into {}", table_.Display()));
  // Qualified because the member function Rows hides the type of that name here.
  return database::Rows(std::move(r).value()).Affected();
}

// Uses a cleanup context instead of ctx_, which may already be done when Fail calls this. The
// reason is copied into a string because a string_view need not end in a NUL.
Status CopyWriter::Abort(std::string_view reason) {
  if (!open_) return {};
  open_ = false;
  buf_.clear();
  const std::string why(reason);
  (void)lease_.Session().CopyEnd(detail::CleanupContext(), why.c_str());
  Status st;
  // The server answers an aborted COPY with an error: that is the expected outcome. Anything
  // that leaves the connection unusable is reported.
  if (lease_.Session().Broken()) st = MakeError("aborting COPY: connection lost");
  // Comes after the Broken check, which still needs the leased session.
  lease_.Release();
  return st;
}

}  // namespace dv::database
