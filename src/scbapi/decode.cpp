#include "scbapi/decode.h"

#include <limits>
#include <optional>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/jsonutil/error_text.h"
#include "common/text.h"
#include "scbapi/fields.h"

namespace dv::scbapi {

namespace {

using Json = nlohmann::json;

// Reads events into `out` and records the first reason to refuse the text.
class SaxBase {
 public:
  bool binary(Json::binary_t&) { return Fail("binary value"); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (!error) error = make_error(common::jsonutil::ParseErrorText(ex.what()));
    return false;
  }

  std::optional<Error> error;

 protected:
  bool Fail(std::string text) {
    if (!error) error = make_error(std::move(text), ErrorKind::Validation);
    return false;
  }
};

class CountSax : public SaxBase {
 public:
  bool null() { return true; }  // count stays 0
  bool boolean(bool) { return Fail("count is a boolean, not an integer"); }
  bool number_integer(Json::number_integer_t v) {
    count = v;
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t v) {
    if (v > static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return Fail(fmt::format("count {} is out of range", v));
    }
    count = static_cast<std::int64_t>(v);
    return true;
  }
  bool number_float(Json::number_float_t, const std::string& text) {
    return Fail(fmt::format("count {} is not an integer", common::escape_controls(text)));
  }
  bool string(std::string&) { return Fail("count is a string, not an integer"); }
  bool start_object(std::size_t) { return Fail("count is an object, not an integer"); }
  bool end_object() { return false; }
  bool start_array(std::size_t) { return Fail("count is an array, not an integer"); }
  bool end_array() { return false; }
  bool key(std::string&) { return false; }

  std::int64_t count = 0;
};

// The fields of a record by JSON key.
template <typename R>
const std::unordered_map<std::string_view, std::string R::*>& MembersByKey() {
  static const auto* map = [] {
    auto* m = new std::unordered_map<std::string_view, std::string R::*>();
    for (const auto& f : FieldsOf<R>()) m->emplace(f.key, f.member);
    return m;
  }();
  return *map;
}

template <typename R>
class RecordsSax : public SaxBase {
 public:
  explicit RecordsSax(std::vector<R>& out) : out_(out) {}

  bool null() {
    if (depth_ == 0) return true;  // the whole body: no records
    if (depth_ == 1) {
      out_.emplace_back();
      return true;
    }
    return SetValue("");
  }
  bool boolean(bool) { return Wrong("a boolean"); }
  bool number_integer(Json::number_integer_t) { return Wrong("a number"); }
  bool number_unsigned(Json::number_unsigned_t) { return Wrong("a number"); }
  bool number_float(Json::number_float_t, const std::string&) { return Wrong("a number"); }
  bool string(std::string& v) {
    if (depth_ < 2) return Wrong("a string");
    return SetValue(std::move(v));
  }
  bool start_object(std::size_t) {
    if (depth_ != 1) return Wrong("an object");
    depth_ = 2;
    out_.emplace_back();
    return true;
  }
  bool end_object() {
    depth_ = 1;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ != 0) return Wrong("an array");
    depth_ = 1;
    return true;
  }
  bool end_array() {
    depth_ = 0;
    return true;
  }
  bool key(std::string& k) {
    key_ = std::move(k);
    return true;
  }

 private:
  bool SetValue(std::string v) {
    const auto& by_key = MembersByKey<R>();
    if (auto it = by_key.find(key_); it != by_key.end()) out_.back().*(it->second) = std::move(v);
    return true;
  }
  bool Wrong(std::string_view what) {
    switch (depth_) {
      case 0:
        return Fail(fmt::format("response is {}, not an array of objects", what));
      case 1:
        return Fail(fmt::format("element {} is {}, not an object", out_.size(), what));
      default:
        return Fail(fmt::format("value of {} is {}, not a string", common::quote(key_), what));
    }
  }

  std::vector<R>& out_;
  int depth_ = 0;  // 0: top, 1: in the array, 2: in an element
  std::string key_;
};

template <typename Sax>
Status Parse(std::string_view body, Sax& sax) {
  const bool ok =
      Json::sax_parse(body.begin(), body.end(), &sax, nlohmann::detail::input_format_t::json, true);
  if (sax.error) return *sax.error;
  if (!ok) return make_error("invalid JSON", ErrorKind::Validation);
  return {};
}

template <typename R>
Status DecodeRecords(std::string_view body, std::vector<R>& records) {
  std::vector<R> out;
  RecordsSax<R> sax(out);
  DV_TRY(Parse(body, sax));
  records = std::move(out);
  return {};
}

}  // namespace

Status DecodeJSON(std::string_view body, std::int64_t& count) {
  CountSax sax;
  DV_TRY(Parse(body, sax));
  count = sax.count;
  return {};
}

Status DecodeJSON(std::string_view body, std::vector<ForetagResponse>& records) {
  return DecodeRecords(body, records);
}

Status DecodeJSON(std::string_view body, std::vector<ArbetstalleResponse>& records) {
  return DecodeRecords(body, records);
}

}  // namespace dv::scbapi
