#pragma once
// Compact JSON output as serde_json writes it: no whitespace, strings escaped with
// \" \\ \n \r \t \b \f and \u00XX for other control characters (everything else
// raw), integers exactly, doubles in their shortest round-trip form ("0.5", "1.0",
// "1e21"), and null for NaN and the infinities.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kestrom::json {

// The shortest decimal text that reads back as `v`, laid out as serde_json writes
// it: "3.0", "0.001", "1e16", "1.5e-7", "-1.7976931348623157e308". Non-finite
// values give "NaN", "inf" and "-inf" (which JSON output never contains).
std::string format_float(double v);

// The same shortest digits in plain notation, never an exponent, and without a fraction when
// there is none: "1", "2000", "0.0000001", "-1.5", "-0". Non-finite values as above.
std::string format_float_plain(double v);

// Appends `text` as a JSON string, quotes included.
void write_string(std::string& out, std::string_view text);

// Writes values one by one into a string; commas and colons are placed as needed.
// The caller keeps the structure sound (a key before each object member's value).
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object() { return open('{'); }
  Writer& end_object() { return close('}'); }
  Writer& begin_array() { return open('['); }
  Writer& end_array() { return close(']'); }
  Writer& key(std::string_view key);

  Writer& null();
  Writer& value(std::string_view text);
  Writer& value(const char* text) { return value(std::string_view(text)); }
  Writer& value(const std::string& text) { return value(std::string_view(text)); }
  Writer& value(double v);
  Writer& value(const Number& n);
  Writer& value(const Value& v);
  template <std::integral T>
  Writer& value(T v) {
    if constexpr (std::same_as<T, bool>) {
      return literal(v ? "true" : "false");
    } else if constexpr (std::is_signed_v<T>) {
      return signed_integer(v);
    } else {
      return unsigned_integer(v);
    }
  }

  // A string value whose text `fill(out)` appends and which needs no escaping (base58, digits,
  // base64): written in place, without an intermediate string.
  template <class F>
  Writer& string_with(F&& fill) {
    separate();
    out_.push_back('"');
    fill(out_);
    out_.push_back('"');
    need_comma_ = true;
    return *this;
  }
  // A value given as its finished JSON text (such as a number too wide for value()).
  Writer& raw_value(std::string_view json_text) { return literal(json_text); }

  // A member: key(k) followed by value(v).
  template <class T>
  Writer& member(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }

 private:
  void separate();
  Writer& open(char bracket);
  Writer& close(char bracket);
  Writer& literal(std::string_view text);
  Writer& signed_integer(std::int64_t v);
  Writer& unsigned_integer(std::uint64_t v);

  std::string& out_;
  bool need_comma_ = false;
};

// The compact text of a value.
std::string to_string(const Value& value);

}  // namespace kestrom::json
