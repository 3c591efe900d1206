// Where a select or group-by scan puts the rows it reads: a list that the caller owns, filled
// one element per row in the order the database returns them. Plain values (texts, integers,
// numbers, booleans) come from the only column of each row; records of an entity take the
// columns by name, as the query's records do (columns that are none of the entity's own become
// its selected values); result rows keep every column with its name.
//
// A scan runs inside the query's interceptors, which see the list as a Value and may hand back
// another list of the same kind in its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"
#include "entity/config.h"
#include "entity/record.h"
#include "entity/sql/driver.h"
#include "entity/value.h"

namespace dv::entity {

class ScanTarget {
 public:
  virtual ~ScanTarget() = default;
  // Appends one row.
  virtual Status Add(const sql::Row& row) = 0;
  // The list as the interceptor chain hands it along.
  virtual Value Held() = 0;
  // Takes over a list that the chain returned in place of this one, when it is of this
  // target's kind; any other value is ignored.
  virtual void Take(const Value& v) = 0;
};

// Plain values. Without a column name each row must have exactly one column; with one, that
// column is read. A NULL is refused: a plain value cannot hold it.
class ValuesTarget : public ScanTarget {
 public:
  explicit ValuesTarget(std::vector<std::string>& out, std::string column = "");
  explicit ValuesTarget(std::vector<std::int64_t>& out, std::string column = "");
  explicit ValuesTarget(std::vector<double>& out, std::string column = "");
  explicit ValuesTarget(std::vector<bool>& out, std::string column = "");

  Status Add(const sql::Row& row) override;
  Value Held() override;
  void Take(const Value& v) override;

 private:
  using Out = std::variant<std::vector<std::string>*, std::vector<std::int64_t>*,
                           std::vector<double>*, std::vector<bool>*>;
  std::string_view Elem() const;

  Out out_;
  std::string column_;
};

// Records of one entity, carrying the configuration they were read with.
class RecordsTarget : public ScanTarget {
 public:
  RecordsTarget(const RecordType& type, ConfigPtr config);

  Status Add(const sql::Row& row) override;
  Value Held() override;
  void Take(const Value& v) override;

  // The records read, each pointing to a typed record of the entity.
  std::vector<std::shared_ptr<void>>& Records() noexcept { return *records_; }

 private:
  const RecordType* type_;
  ConfigPtr config_;
  std::shared_ptr<std::vector<std::shared_ptr<void>>> records_;
};

// One row of a result with every column: its name and value, in the order selected.
struct ResultRow {
  std::vector<std::pair<std::string, SelectedValue>> columns;

  // The value of a column: "<column> value was not selected" when the row has none of that
  // name.
  Result<SelectedValue> Get(std::string_view column) const;
  friend bool operator==(const ResultRow&, const ResultRow&) = default;
};

class RowsTarget : public ScanTarget {
 public:
  explicit RowsTarget(std::vector<ResultRow>& out) : out_(&out) {}

  Status Add(const sql::Row& row) override;
  Value Held() override;
  void Take(const Value& v) override;

 private:
  std::vector<ResultRow>* out_;
};

}  // namespace dv::entity
