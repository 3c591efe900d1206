// Bulk loading with COPY FROM STDIN in the text format.
//
//   DV_ASSIGN(auto w, conn.copy_from(ctx, {"lantmateriet", "addresses"}, {"id", "name"}));
//   for (...) DV_TRY(w.row({id, name}));     // NULL as std::nullopt
//   DV_ASSIGN(auto stored, w.finish());      // rows the server stored
//
// Rows are escaped for the text format (backslash, tab, newline, carriage return; NULL as
// \N), checked first (the right number of values, valid UTF-8, no NUL byte: a bad row is
// refused with an error naming the row and column, and nothing of it is sent) and streamed in
// chunks, so memory stays bounded however many rows go through. Nothing is visible to other
// sessions before finish() (and the enclosing transaction, if any) succeeds. A writer dropped
// without finish() aborts the COPY, so none of its rows are stored. The connection is held by
// the writer until finish() or abort().
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "database/param.h"
#include "database/pool.h"

namespace dv::database {

// Appends one value escaped for the COPY text format.
void AppendCopyText(std::string& out, std::string_view value);

class CopyWriter {
 public:
  CopyWriter(CopyWriter&& o) noexcept;
  CopyWriter& operator=(CopyWriter&& o) noexcept;
  ~CopyWriter();

  // One row, one value per column in order.
  Status Row(std::initializer_list<Param> values) { return Row(values.begin(), values.size()); }
  Status Row(const Params& values) { return Row(values.data(), values.size()); }
  // Sends what is left, ends the COPY and returns the number of rows the server stored.
  Result<std::int64_t> Finish();
  // Ends the COPY without storing anything.
  Status Abort(std::string_view reason = "COPY aborted");

  // Rows accepted so far.
  std::int64_t Rows() const { return rows_; }
  bool Open() const { return open_; }

  // Data is sent once this much has been gathered.
  static constexpr std::size_t kChunkBytes = 256 * 1024;

 private:
  friend class Executor;
  CopyWriter(Context ctx, detail::Lease lease, TableName table, std::size_t columns);
  static Result<CopyWriter> Start(const Context& ctx, detail::Lease lease, const TableName& table,
                                  std::vector<std::string> columns);
  Status Row(const Param* values, std::size_t n);
  Status SendBuffer();
  Error Fail(Error e);

  Context ctx_;
  detail::Lease lease_;
  TableName table_;
  std::vector<std::string> columns_;
  std::string buf_;
  std::int64_t rows_ = 0;
  bool open_ = false;
};

}  // namespace dv::database
