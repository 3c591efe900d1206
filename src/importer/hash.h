// The content hash by which importers decide whether a stored record changed, and the text
// forms that enter it. The 64-character result is stored in `content_hash`: its exact form is
// a stored format and must never change.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/text.h"

namespace dv::importer {

// SHA-256 over the fields with one zero byte between consecutive fields (none before the
// first or after the last), as 64 lower-case hexadecimal digits.
std::string HashFields(const std::vector<std::string>& fields);
std::string HashFields(std::initializer_list<std::string_view> fields);

// HashFields over fields given one at a time, without a list of them: joined in a buffer of
// the thread's, reused, so a thread hashes with one FieldHasher at a time.
class FieldHasher {
 public:
  FieldHasher();
  FieldHasher(const FieldHasher&) = delete;
  FieldHasher& operator=(const FieldHasher&) = delete;
  void Add(std::string_view field);
  // The 64 hexadecimal digits; the hasher is then done.
  std::string Finish();

 private:
  bool first_ = true;
};

// SHA-256 over the fields with one zero byte after every field, the last one included, as 64
// lower-case hexadecimal digits: the form of the statistics office's API records.
std::string HashTerminatedFields(const std::vector<std::string_view>& fields);

// SHA-256 over the pieces one after the other, with nothing between them, as 64 lower-case
// hexadecimal digits. Each thread reuses one digest context.
std::string HashConcat(std::initializer_list<std::string_view> pieces);

// HashConcat's digest as its 32 bytes, without forming the text: for a caller that needs only
// some of its bits, or its text in a buffer of its own.
void HashConcatDigest(std::initializer_list<std::string_view> pieces, unsigned char (&out)[32]);
// The 64 lower-case hexadecimal digits of a digest, as HashConcat writes them, into out.
void HexDigest(const unsigned char (&digest)[32], char (&out)[64]);

// "J" for true, "N" for false.
std::string_view BoolToString(bool b);

// Reads the statistics office's eight-digit dates (YYYYMMDD) as midnight UTC. Text of any
// other length gives no date and no error; an 8-byte text that is no valid date, or a date
// outside the system clock's range (about 1678 to 2262), is an error.
Result<std::optional<common::TimePoint>> ParseSCBDate(std::string_view s);

}  // namespace dv::importer
