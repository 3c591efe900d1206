// A diagnostic of the API importers: checks a batch of API records against the longest text
// each target column takes, before anything is stored, and prints a summary grouped by column.
// It only reports; no record is dropped, cut or changed. The importers run it on every batch
// when verbose.
//
// The limits are the declared limits of the entities (ScbForetagAPI, ScbArbetsstalle) for the
// text columns that a record field fills, so the check flags exactly the values the data-access
// layer would refuse. Lengths are counted in bytes of the UTF-8 text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log.h"
#include "scbapi/records.h"

namespace dv::importer::scbimp {

// One value longer than its column takes.
struct FieldViolation {
  std::string key;         // the record's natural key: PeOrgNr of a company, CFARNr of a workplace
  std::string field_name;  // the column
  std::string value;       // the whole value as found
  std::size_t max_len = 0;
  std::size_t actual_len = 0;
};
using ArbetstalleFieldViolation = FieldViolation;

// A checked column: the record field it is filled from and its limit, in check order.
template <typename Record>
struct CheckedColumn {
  std::string_view column;
  std::string Record::*member;
  std::size_t max_len;
};

std::span<const CheckedColumn<scbapi::ForetagResponse>> ForetagMaxLengths();
std::span<const CheckedColumn<scbapi::ArbetstalleResponse>> ArbetstalleMaxLengths();

// The violations of one record in check order; empty when there are none.
std::vector<FieldViolation> ValidateForetagRecord(const scbapi::ForetagResponse& r);
std::vector<ArbetstalleFieldViolation> ValidateArbetstalleRecord(
    const scbapi::ArbetstalleResponse& r);

// Record after record, each record's in check order.
std::vector<FieldViolation> ValidateBatch(const std::vector<scbapi::ForetagResponse>& records);
std::vector<ArbetstalleFieldViolation> ValidateArbetsstalleBatch(
    const std::vector<scbapi::ArbetstalleResponse>& records);

// The summary text; empty for no violations. Columns appear in the order of their first
// violation; values are shown with control characters escaped and, beyond 50 bytes, cut to
// at most 50 bytes (never inside a character) followed by "...".
std::string FormatViolationSummary(const std::vector<FieldViolation>& violations);
std::string FormatArbetstalleViolationSummary(
    const std::vector<ArbetstalleFieldViolation>& violations);

// The summary written through the log, also when quiet (nothing for no violations).
void PrintViolationSummary(const std::vector<FieldViolation>& violations,
                           const common::log::Logger& log);
void PrintArbetstalleViolationSummary(const std::vector<ArbetstalleFieldViolation>& violations,
                                      const common::log::Logger& log);

}  // namespace dv::importer::scbimp
