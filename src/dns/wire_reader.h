// A cursor over wire-format record data that never reads past its end: a read that does not
// fit marks the reader failed and returns zero or empty, so a formatter reads its fields in
// order and checks ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dns/text_codec.h"

namespace dv::dns {

class WireReader {
 public:
  explicit WireReader(std::string_view data) : data_(data) {}

  bool ok() const { return ok_; }
  // All data read and nothing failed.
  bool Done() const { return ok_ && pos_ == data_.size(); }
  std::size_t Remaining() const { return ok_ ? data_.size() - pos_ : 0; }

  std::uint8_t U8() {
    if (!Need(1)) return 0;
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  std::uint16_t U16() {
    if (!Need(2)) return 0;
    const auto v = static_cast<std::uint16_t>((Byte(0) << 8) | Byte(1));
    pos_ += 2;
    return v;
  }
  std::uint32_t U32() {
    if (!Need(4)) return 0;
    const std::uint32_t v =
        (static_cast<std::uint32_t>(Byte(0)) << 24) | (Byte(1) << 16) | (Byte(2) << 8) | Byte(3);
    pos_ += 4;
    return v;
  }
  std::string_view Bytes(std::size_t n) {
    if (!Need(n)) return {};
    const std::string_view v = data_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  // Everything not read yet.
  std::string_view Rest() { return Bytes(Remaining()); }
  // A length byte and that many bytes.
  std::string_view CharString() { return Bytes(U8()); }
  // An uncompressed name; its wire bytes, for AppendNameText.
  std::string_view Name() {
    if (!ok_) return {};
    const std::size_t len = WireNameLength(data_.substr(pos_));
    if (len == 0) {
      ok_ = false;
      return {};
    }
    return Bytes(len);
  }
  // Marks the data malformed.
  void Fail() { ok_ = false; }

 private:
  bool Need(std::size_t n) {
    if (ok_ && data_.size() - pos_ >= n) return true;
    ok_ = false;
    return false;
  }
  unsigned Byte(std::size_t i) const { return static_cast<unsigned char>(data_[pos_ + i]); }

  std::string_view data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace dv::dns
