/*
 * Turns values into compact JSON text. For floats, shortest_digits reads fmt's shortest round-trip
 * text and reduces it to bare digits plus a decimal point position; format_float and
 * format_float_plain then lay out those digits in their own notations. Writer appends tokens to a
 * string the caller owns. Its need_comma_ flag is set after each finished value and consumed by
 * separate, and key leaves it cleared, so the value that follows a key takes no comma.
 */
#include "json/write.h"

#include <cmath>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

namespace kestrom::json {

namespace {

// The shortest decimal digits that read back as a finite `v`: |v| = 0.DIGITS × 10^point, with
// no leading or trailing zero in DIGITS (empty for zero).
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  // May be negative or larger than the digit count; it counts digits to the left of the decimal
  // point.
  long point = 0;
};

ShortestDigits shortest_digits(double v) {
  // fmt gives the shortest round-trip digits; only their layout is read here.
  const std::string shortest = fmt::format("{}", v);
  std::string_view s = shortest;
  ShortestDigits out;
  if (s.front() == '-') {
    out.negative = true;
    s.remove_prefix(1);
  }
  long exponent = 0;
  // strtol takes the exponent's sign and any leading zeros, so "e-07" gives -7.
  if (const auto e = s.find('e'); e != std::string_view::npos) {
    exponent = std::strtol(std::string(s.substr(e + 1)).c_str(), nullptr, 10);
    s = s.substr(0, e);
  }
  long point = static_cast<long>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.') {
      point = static_cast<long>(i);
    } else {
      out.digits.push_back(s[i]);
    }
  }
  // Leading zeros move the point left: "0.001" gives digits "0001" and point 1, lead 3, so point
  // becomes -2 with digits "1", that is 0.1 × 10^-2.
  std::size_t lead = 0;
  while (lead < out.digits.size() && out.digits[lead] == '0') ++lead;
  // Only ±0 is all zeros: digits end empty and point stays 0, while negative still records -0.
  if (lead == out.digits.size()) {
    out.digits.clear();
    return out;
  }
  out.digits.erase(0, lead);
  while (out.digits.back() == '0') out.digits.pop_back();
  // For text such as "1.5e-07": digits "15", point 1, exponent -7, so point is -6 and |v| is 0.15
  // × 10^-6.
  out.point = point - static_cast<long>(lead) + exponent;
  return out;
}

}  // namespace

std::string format_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";

  const ShortestDigits d = shortest_digits(v);
  std::string out = d.negative ? "-" : "";
  if (d.digits.empty()) return out + "0.0";
  const std::string& digits = d.digits;
  const long length = static_cast<long>(digits.size());
  const long kk = d.point;  // 10^(kk-1) <= |v| < 10^kk
  const long k = kk - length;

  // Integers below 10^16 print every digit plus ".0": 2000 has digits "2", kk 4, k 3, giving
  // "2000.0".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string format_float_plain(double v) {
  if (!std::isfinite(v)) return format_float(v);
  const ShortestDigits d = shortest_digits(v);
  std::string out = d.negative ? "-" : "";
  if (d.digits.empty()) return out + "0";
  const auto length = static_cast<long>(d.digits.size());
  // A point at or past the last digit means an integer, padded with zeros and written without a
  // fraction.
  if (d.point >= length) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.point - length), '0');
  } else if (d.point > 0) {
    out += d.digits.substr(0, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out += d.digits.substr(static_cast<std::size_t>(d.point));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.point), '0');
    out += d.digits;
  }
  return out;
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Other bytes, including those of multi-byte UTF-8 sequences, pass through unchanged and are
    // copied in runs.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  // Copies the tail after the last escaped byte, or the whole text when none needed escaping.
  out.append(text.substr(run));
  out.push_back('"');
}

void Writer::separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = false;
}

// Leaves need_comma_ false, so the first element or key inside the bracket gets no comma.
Writer& Writer::open(char bracket) {
  separate();
  out_.push_back(bracket);
  return *this;
}

// A closing bracket never takes a comma; setting the flag makes the finished container count as a
// value for whatever follows.
Writer& Writer::close(char bracket) {
  out_.push_back(bracket);
  need_comma_ = true;
  return *this;
}

// need_comma_ stays false after the colon, so the member's value follows without a comma.
Writer& Writer::key(std::string_view key) {
  separate();
  write_string(out_, key);
  out_.push_back(':');
  return *this;
}

Writer& Writer::literal(std::string_view text) {
  separate();
  out_ += text;
  need_comma_ = true;
  return *this;
}

Writer& Writer::null() {
  return literal("null");
}

Writer& Writer::value(std::string_view text) {
  separate();
  write_string(out_, text);
  need_comma_ = true;
  return *this;
}

Writer& Writer::value(double v) {
  // format_float gives "NaN" and "inf" for non-finite input, which JSON lacks, so these become
  // null.
  return std::isfinite(v) ? literal(format_float(v)) : literal("null");
}

Writer& Writer::signed_integer(std::int64_t v) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  need_comma_ = true;
  return *this;
}

Writer& Writer::unsigned_integer(std::uint64_t v) {
  separate();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  need_comma_ = true;
  return *this;
}

Writer& Writer::value(const Number& n) {
  switch (n.kind()) {
    case Number::Kind::unsigned_integer:
      return unsigned_integer(n.u64());
    case Number::Kind::negative_integer:
      return signed_integer(n.i64());
    case Number::Kind::floating:
      break;
  }
  return value(n.f64());
}

Writer& Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::null:
      return null();
    case Value::Kind::boolean:
      return value(v.boolean());
    case Value::Kind::number:
      return value(v.number());
    case Value::Kind::string:
      return value(std::string_view(v.string()));
    case Value::Kind::array:
      begin_array();
      // Each element recurses through value, so nested containers are written through the same
      // comma logic.
      for (const Value& e : v.elements()) value(e);
      return end_array();
    case Value::Kind::object:
      begin_object();
      for (const Member& m : v.members()) {
        key(m.key);
        value(m.value);
      }
      return end_object();
  }
  return *this;
}

std::string to_string(const Value& value) {
  std::string out;
  // A fresh Writer has no pending comma, so the top-level value starts without one.
  Writer(out).value(value);
  return out;
}

}  // namespace kestrom::json
