#include "json/parse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/utf8.h"
#include "json/error.h"

namespace kestrom::json {
namespace {

enum class Fault {
  eof_value,
  eof_list,
  eof_object,
  eof_string,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_ident,
  expected_value,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character,
  key_must_be_a_string,
  lone_leading_surrogate,
  trailing_comma,
  trailing_characters,
  unexpected_end_of_hex_escape,
  recursion_limit,
};

const char* fault_text(Fault fault) {
  switch (fault) {
    case Fault::eof_value:
      return "EOF while parsing a value";
    case Fault::eof_list:
      return "EOF while parsing a list";
    case Fault::eof_object:
      return "EOF while parsing an object";
    case Fault::eof_string:
      return "EOF while parsing a string";
    case Fault::expected_colon:
      return "expected `:`";
    case Fault::expected_list_comma_or_end:
      return "expected `,` or `]`";
    case Fault::expected_object_comma_or_end:
      return "expected `,` or `}`";
    case Fault::expected_ident:
      return "expected ident";
    case Fault::expected_value:
      return "expected value";
    case Fault::invalid_escape:
      return "invalid escape";
    case Fault::invalid_number:
      return "invalid number";
    case Fault::number_out_of_range:
      return "number out of range";
    case Fault::invalid_unicode_code_point:
      return "invalid unicode code point";
    case Fault::control_character:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Fault::key_must_be_a_string:
      return "key must be a string";
    case Fault::lone_leading_surrogate:
      return "lone leading surrogate in hex escape";
    case Fault::trailing_comma:
      return "trailing comma";
    case Fault::trailing_characters:
      return "trailing characters";
    case Fault::unexpected_end_of_hex_escape:
      return "unexpected end of hex escape";
    case Fault::recursion_limit:
      return "recursion limit exceeded";
  }
  return "";
}

bool is_eof_fault(Fault fault) {
  return fault == Fault::eof_value || fault == Fault::eof_list || fault == Fault::eof_object ||
         fault == Fault::eof_string;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// A failed parse; the error is built once, at the top.
struct Failure {
  Fault fault;
  std::size_t index;  // the place is just before this byte offset
};

class Parser {
 public:
  Parser(std::string_view text, Trailing trailing) : text_(text), trailing_(trailing) {}

  Partial run() {
    Partial result;
    if (!parse_value(result.value, 0) || !finish()) {
      const Fault fault = failure_.fault;
      result.error = make_error(is_eof_fault(fault) ? Category::eof : Category::syntax,
                                fault_text(fault), position(failure_.index));
    }
    return result;
  }

 private:
  bool at_end() const { return index_ >= text_.size(); }
  char peek() const { return text_[index_]; }

  // serde_json's two places: after the bytes consumed so far (`error`), or after the
  // byte about to be read (`peek_error`).
  bool error(Fault fault) {
    failure_ = Failure{fault, index_};
    return false;
  }
  bool peek_error(Fault fault) {
    failure_ = Failure{fault, std::min(text_.size(), index_ + 1)};
    return false;
  }

  // Line and column of a byte offset. Offsets are asked for in increasing order, so
  // the newlines are counted once.
  Position position(std::size_t index) {
    if (index < scanned_) {
      line_ = 1;
      line_start_ = 0;
      scanned_ = 0;
    }
    const char* base = text_.data();
    const char* p = base + scanned_;
    const char* end = base + index;
    while (p < end) {
      const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
      if (nl == nullptr) break;
      p = static_cast<const char*>(nl) + 1;
      ++line_;
      line_start_ = static_cast<std::size_t>(p - base);
    }
    scanned_ = index;
    return Position{line_, index - line_start_};
  }

  void skip_whitespace() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++index_;
    }
  }

  bool parse_value(Value& out, std::size_t depth) {
    skip_whitespace();
    if (at_end()) return peek_error(Fault::eof_value);
    const Position before = position(index_);
    bool ok;
    switch (peek()) {
      case 'n':
        ++index_;
        ok = parse_ident("ull");
        break;
      case 't':
        ++index_;
        ok = parse_ident("rue");
        if (ok) out = Value(true);
        break;
      case 'f':
        ++index_;
        ok = parse_ident("alse");
        if (ok) out = Value(false);
        break;
      case '-':
        ++index_;
        ok = parse_number(out, false);
        break;
      case '"': {
        ++index_;
        std::string s;
        ok = parse_string(s);
        if (ok) out = Value(std::move(s));
        break;
      }
      case '[':
        if (depth + 1 >= kRecursionLimit) return peek_error(Fault::recursion_limit);
        ++index_;
        ok = parse_array(out, depth + 1);
        break;
      case '{':
        if (depth + 1 >= kRecursionLimit) return peek_error(Fault::recursion_limit);
        ++index_;
        ok = parse_object(out, depth + 1);
        break;
      default:
        if (!is_digit(peek())) return peek_error(Fault::expected_value);
        ok = parse_number(out, true);
    }
    if (!ok) {
      // An array or object keeps what it read; its end is unknown.
      if (out.is_array() || out.is_object()) out.set_positions(before, Position{});
      return false;
    }
    out.set_positions(before, position(index_));
    return true;
  }

  // Only arrays and objects are worth keeping after a fault inside them.
  static bool partly_read(const Value& v) { return v.is_array() || v.is_object(); }

  bool parse_ident(std::string_view rest) {
    for (const char expected : rest) {
      if (at_end()) return error(Fault::eof_value);
      const char c = text_[index_++];
      if (c != expected) return error(Fault::expected_ident);
    }
    return true;
  }

  enum class Step { entry, end, failed };

  // Before each entry of an array or object: the closing bracket, or (after the first
  // entry) a comma followed by another entry.
  Step next_entry(bool first, char close, Fault eof, Fault expected_separator) {
    skip_whitespace();
    if (at_end()) {
      peek_error(eof);
      return Step::failed;
    }
    if (peek() == close) {
      ++index_;
      return Step::end;
    }
    if (first) return Step::entry;
    if (peek() != ',') {
      peek_error(expected_separator);
      return Step::failed;
    }
    ++index_;
    skip_whitespace();
    if (at_end()) {
      peek_error(Fault::eof_value);
      return Step::failed;
    }
    if (peek() == close) {
      peek_error(Fault::trailing_comma);
      return Step::failed;
    }
    return Step::entry;
  }

  bool parse_array(Value& out, std::size_t depth) {
    out = Value::array();
    Value::Array& elements = out.elements();
    for (bool first = true;; first = false) {
      const Step step = next_entry(first, ']', Fault::eof_list, Fault::expected_list_comma_or_end);
      if (step != Step::entry) return step == Step::end;
      if (!parse_value(elements.emplace_back(), depth)) {
        if (!partly_read(elements.back())) elements.pop_back();
        return false;
      }
    }
  }

  bool parse_object(Value& out, std::size_t depth) {
    out = Value::object();
    Value::Object& members = out.members();
    for (bool first = true;; first = false) {
      const Step step =
          next_entry(first, '}', Fault::eof_object, Fault::expected_object_comma_or_end);
      if (step != Step::entry) return step == Step::end;
      if (peek() != '"') return peek_error(Fault::key_must_be_a_string);
      ++index_;
      Member member;
      if (!parse_string(member.key)) return false;
      skip_whitespace();
      member.after_key = position(index_);
      if (at_end()) return peek_error(Fault::eof_object);
      if (peek() != ':') return peek_error(Fault::expected_colon);
      ++index_;
      const bool ok = parse_value(member.value, depth);
      if (ok || partly_read(member.value)) members.push_back(std::move(member));
      if (!ok) return false;
    }
  }

  // After the opening quote; consumes the closing quote.
  bool parse_string(std::string& out) {
    for (;;) {
      // Copy the run of plain bytes in one go.
      std::size_t run = index_;
      while (run < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++run;
      }
      out.append(text_.substr(index_, run - index_));
      index_ = run;
      if (at_end()) return error(Fault::eof_string);
      const char c = text_[index_++];
      if (c == '"') break;
      if (c != '\\') return error(Fault::control_character);
      if (!parse_escape(out)) return false;
    }
    if (!valid_utf8(out)) return error(Fault::invalid_unicode_code_point);
    return true;
  }

  bool parse_escape(std::string& out) {
    static constexpr std::string_view kLetters = "\"\\/bfnrt";
    static constexpr std::string_view kMeanings = "\"\\/\b\f\n\r\t";
    if (at_end()) return error(Fault::eof_string);
    const char c = text_[index_++];
    if (c == 'u') return parse_unicode_escape(out);
    const std::size_t i = kLetters.find(c);
    if (i == std::string_view::npos) return error(Fault::invalid_escape);
    out.push_back(kMeanings[i]);
    return true;
  }

  // Four hex digits after "\u".
  bool parse_hex4(std::uint32_t& value) {
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      return error(Fault::eof_string);
    }
    value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[index_++]);
      if (digit < 0) return error(Fault::invalid_escape);
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool parse_unicode_escape(std::string& out) {
    std::uint32_t first;
    if (!parse_hex4(first)) return false;
    if (first >= 0xdc00 && first <= 0xdfff) return error(Fault::lone_leading_surrogate);
    if (first < 0xd800 || first > 0xdbff) {
      append_utf8(out, first);
      return true;
    }
    // A leading surrogate must be followed by "\u" and a trailing surrogate.
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) return error(Fault::eof_string);
      if (text_[index_++] != expected) return error(Fault::unexpected_end_of_hex_escape);
    }
    std::uint32_t second;
    if (!parse_hex4(second)) return false;
    if (second < 0xdc00 || second > 0xdfff) return error(Fault::lone_leading_surrogate);
    append_utf8(out, 0x10000 + ((first - 0xd800) << 10 | (second - 0xdc00)));
    return true;
  }

  // After an optional minus sign. Integers that fit stay integers; "-0", fractions,
  // exponents and larger integers become doubles, as serde_json reads them.
  bool parse_number(Value& out, bool positive) {
    const std::size_t start = positive ? index_ : index_ - 1;
    if (at_end()) return error(Fault::eof_value);
    const char lead = text_[index_++];
    if (!is_digit(lead)) return error(Fault::invalid_number);
    bool nonzero = lead != '0';
    if (lead == '0') {
      if (!at_end() && is_digit(peek())) return peek_error(Fault::invalid_number);
    } else {
      while (!at_end() && is_digit(peek())) ++index_;
    }
    bool integer = true;
    if (!at_end() && peek() == '.') {
      integer = false;
      ++index_;
      const std::size_t digits = index_;
      while (!at_end() && is_digit(peek())) {
        nonzero = nonzero || peek() != '0';
        ++index_;
      }
      if (index_ == digits) {
        return peek_error(at_end() ? Fault::eof_value : Fault::invalid_number);
      }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      ++index_;
      bool positive_exponent = true;
      if (!at_end() && (peek() == '+' || peek() == '-')) positive_exponent = text_[index_++] == '+';
      if (at_end()) return error(Fault::eof_value);
      if (!is_digit(text_[index_++])) return error(Fault::invalid_number);
      // An exponent beyond 32 bits: infinite unless the digits are all zero or the
      // exponent is negative, which give zero.
      std::int64_t exponent = text_[index_ - 1] - '0';
      bool overflow = false;
      while (!at_end() && is_digit(peek())) {
        exponent = exponent * 10 + (text_[index_++] - '0');
        if (exponent > std::numeric_limits<std::int32_t>::max()) {
          if (nonzero && positive_exponent) return error(Fault::number_out_of_range);
          overflow = true;
          while (!at_end() && is_digit(peek())) ++index_;
        }
      }
      if (overflow) {
        out = Value(Number::from_double(positive ? 0.0 : -0.0));
        return true;
      }
    }
    const std::string_view digits = text_.substr(start, index_ - start);
    if (integer) {
      std::uint64_t magnitude = 0;
      const char* first = digits.data() + (positive ? 0 : 1);
      const auto [ptr, ec] = std::from_chars(first, digits.data() + digits.size(), magnitude);
      if (ec == std::errc()) {
        if (positive) {
          out = Value(Number::from_u64(magnitude));
          return true;
        }
        constexpr auto kMinMagnitude = std::uint64_t{1} << 63;
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          out = Value(Number::from_i64(static_cast<std::int64_t>(0 - magnitude)));
          return true;
        }
      }
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
      // Too small gives zero; too large is refused.
      if (nonzero && decimal_magnitude(digits) > 0) return error(Fault::number_out_of_range);
      value = positive ? 0.0 : -0.0;
    } else if (ec != std::errc()) {
      return error(Fault::invalid_number);
    }
    out = Value(Number::from_double(value, integer));
    return true;
  }

  // Roughly log10 of a nonzero number's size: positive for large numbers, negative
  // for small ones. Only its sign is used.
  static std::int64_t decimal_magnitude(std::string_view number) {
    std::int64_t exponent = 0;
    if (const auto e = number.find_first_of("eE"); e != std::string_view::npos) {
      std::string_view ex = number.substr(e + 1);
      const bool negative = ex.front() == '-';
      if (ex.front() == '+' || ex.front() == '-') ex.remove_prefix(1);
      std::from_chars(ex.data(), ex.data() + ex.size(), exponent);
      if (negative) exponent = -exponent;
      number = number.substr(0, e);
    }
    if (number.front() == '-') number.remove_prefix(1);
    const std::size_t point = std::min(number.find('.'), number.size());
    const std::size_t first = number.find_first_of("123456789");
    const auto position = static_cast<std::int64_t>(point) - static_cast<std::int64_t>(first);
    return exponent + (first < point ? position : position + 1);
  }

  bool finish() {
    if (trailing_ == Trailing::ignore) return true;
    skip_whitespace();
    if (!at_end()) return peek_error(Fault::trailing_characters);
    return true;
  }

  std::string_view text_;
  Trailing trailing_;
  std::size_t index_ = 0;
  Failure failure_{Fault::eof_value, 0};

  std::size_t scanned_ = 0;
  std::uint64_t line_ = 1;
  std::size_t line_start_ = 0;
};

}  // namespace

Partial parse_partial(std::string_view text, Trailing trailing) {
  return Parser(text, trailing).run();
}

Result<Value> parse(std::string_view text) {
  Partial partial = Parser(text, Trailing::refuse).run();
  if (partial.error) return fail(*std::move(partial.error));
  return std::move(partial.value);
}

}  // namespace kestrom::json
