#include "json/parse.h"
#include "json/parse_memory.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

template <class Out>
void append_utf8(Out& out, std::uint32_t cp) {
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

// A string read without being kept: only its decoded length.
struct StringLength {
  std::size_t size = 0;
  void push_back(char) { ++size; }
  void append(std::string_view s) { size += s.size(); }
};

// The heap block std::string keeps for `length` bytes appended to an empty string (or reserved
// in it): none up to its 15 bytes of its own, else at least twice those.
std::size_t string_memory(std::size_t length) {
  if (length <= 15) return 0;
  return heap_block_size(std::max<std::size_t>(length, 30) + 1);
}

// The number of entries of each non-empty array and object of a text, in the order their first
// entries are read. The scan before the build writes them; the build reads them back to size
// each container once. The first ones are kept in place, the rest in blocks taken as needed.
class EntryCounts {
 public:
  static constexpr std::size_t kInline = 256;
  static constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();

  struct Block {
    static constexpr std::size_t kSlots = (4096 - sizeof(void*)) / sizeof(std::uint32_t);
    Block* next = nullptr;
    std::uint32_t slots[kSlots];
  };

  // The heap the counts of `n` containers take.
  static std::size_t memory(std::size_t n) {
    if (n <= kInline) return 0;
    const std::size_t blocks = (n - kInline + Block::kSlots - 1) / Block::kSlots;
    return blocks * heap_block_size(sizeof(Block));
  }

  EntryCounts() = default;
  EntryCounts(const EntryCounts&) = delete;
  EntryCounts& operator=(const EntryCounts&) = delete;
  ~EntryCounts() {
    while (first_ != nullptr) delete std::exchange(first_, first_->next);
  }

  // A new count of 0, in order.
  std::uint32_t* add() {
    const std::size_t i = size_++;
    if (i < kInline) {
      inline_[i] = 0;
      return &inline_[i];
    }
    const std::size_t slot = (i - kInline) % Block::kSlots;
    if (slot == 0) {
      Block* block = new Block;
      (last_ != nullptr ? last_->next : first_) = block;
      last_ = block;
    }
    last_->slots[slot] = 0;
    return &last_->slots[slot];
  }

  // The next count, in the order they were added; unknown past the last one.
  std::uint32_t next() {
    const std::size_t i = read_++;
    if (i >= size_) return kUnknown;
    if (i < kInline) return inline_[i];
    const std::size_t slot = (i - kInline) % Block::kSlots;
    if (slot == 0) reading_ = reading_ == nullptr ? first_ : reading_->next;
    return reading_->slots[slot];
  }

 private:
  std::uint32_t inline_[kInline];
  std::size_t size_ = 0;
  std::size_t read_ = 0;
  Block* first_ = nullptr;
  Block* last_ = nullptr;
  Block* reading_ = nullptr;
};

// What the parser does with the text: build the value, or only read it through to count the
// entries of its arrays and objects (for the build to size them), or to add up the heap the
// build takes.
enum class Pass : std::uint8_t { build, count, measure };

// The heap std::string takes for a string built at its size.
std::size_t exact_string_memory(std::size_t length) {
  return length <= 15 ? 0 : heap_block_size(length + 1);
}

// The heap the error of a failed parse takes: the fault's text, the shared detail and the
// message with its place (a line and a column of at most as many digits as the text's size).
std::size_t error_memory(Fault fault, std::size_t text_size) {
  std::size_t digits = 1;
  for (std::size_t n = text_size + 1; n >= 10; n /= 10) ++digits;
  const std::size_t text = std::strlen(fault_text(fault));
  const std::size_t message = text + std::strlen(" at line  column ") + 2 * digits;
  return exact_string_memory(text) + heap_block_size(2 * sizeof(void*) + sizeof(ErrorInfo)) +
         exact_string_memory(message);
}

// Eight bytes of text.
std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// A failed parse; the error is built once, at the top.
struct Failure {
  Fault fault;
  std::size_t index;  // the place is just before this byte offset
};

template <Pass kPass>
class Parser {
  static constexpr bool kBuild = kPass == Pass::build;

 public:
  // `counts`: written by the count pass, read by the build (null: the build sizes nothing).
  Parser(std::string_view text, Trailing trailing, EntryCounts* counts = nullptr)
      : text_(text), trailing_(trailing), counts_(counts) {}

  // The build pass.
  Partial run() {
    Partial result;
    if (!parse_value(result.value, 0) || !finish()) {
      const Fault fault = failure_.fault;
      result.error = make_error(is_eof_fault(fault) ? Category::eof : Category::syntax,
                                fault_text(fault), position(failure_.index));
    }
    return result;
  }

  // The scans: reads the text through, building nothing; false when it is malformed.
  bool scan() { return parse_value(unused_, 0) && finish(); }

  // After a measuring scan: the heap the build takes, the entry counts' own included; and
  // whether some count was beyond what the counts hold (the build then sizes that container as
  // it grows, which this does not describe).
  std::size_t memory() const { return memory_ + EntryCounts::memory(containers_); }
  bool unknown_count() const { return unknown_count_; }
  Fault fault() const { return failure_.fault; }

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
      // Between two values there are mostly a few bytes: a loop costs less than a call there.
      const char* nl = p;
      if (end - p < 32) {
        while (nl < end && *nl != '\n') ++nl;
        if (nl == end) break;
      } else {
        nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (nl == nullptr) break;
      }
      p = nl + 1;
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

  // In the scans `out` is never written.
  bool parse_value(Value& out, std::size_t depth) {
    skip_whitespace();
    if (at_end()) return peek_error(Fault::eof_value);
    Position before;
    if constexpr (kBuild) before = position(index_);
    bool ok;
    switch (peek()) {
      case 'n':
        ++index_;
        ok = parse_ident("ull");
        break;
      case 't':
        ++index_;
        ok = parse_ident("rue");
        if constexpr (kBuild) {
          if (ok) out = Value(true);
        }
        break;
      case 'f':
        ++index_;
        ok = parse_ident("alse");
        if constexpr (kBuild) {
          if (ok) out = Value(false);
        }
        break;
      case '-':
        ++index_;
        ok = parse_number(out, false);
        break;
      case '"': {
        ++index_;
        if constexpr (kBuild) {
          std::string s;
          ok = parse_string(s);
          if (ok) out = Value(std::move(s));
        } else {
          ok = scan_string();
        }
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
    if constexpr (kBuild) {
      if (!ok) {
        // An array or object keeps what it read; its end is unknown.
        if (out.is_array() || out.is_object()) out.set_positions(before, Position{});
        return false;
      }
      out.set_positions(before, position(index_));
    }
    return ok;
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

  // The entries of one array or object as the scans see them: every entry begun, the one that
  // fails included, since the build makes room for it before reading it. The count pass writes
  // the number; the measuring pass adds the container's block when it is left.
  class Entries {
   public:
    Entries(Parser& parser, std::size_t entry_size) : parser_(parser), entry_size_(entry_size) {}
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;
    ~Entries() {
      if constexpr (kPass == Pass::measure) {
        if (n_ == 0) return;
        if (n_ >= EntryCounts::kUnknown) parser_.unknown_count_ = true;
        parser_.memory_ += heap_block_size(n_ * entry_size_);
      }
    }

    void add() {
      if (n_++ == 0) {
        if constexpr (kPass == Pass::count) count_ = parser_.counts_->add();
        if constexpr (kPass == Pass::measure) ++parser_.containers_;
      }
      if constexpr (kPass == Pass::count) {
        if (*count_ != EntryCounts::kUnknown) ++*count_;
      }
    }

   private:
    Parser& parser_;
    std::size_t entry_size_;
    std::size_t n_ = 0;
    std::uint32_t* count_ = nullptr;
  };

  // At the first entry of an array or object: room for all of them, as the count pass found.
  template <class Entry>
  void reserve(std::vector<Entry>& entries) {
    if (counts_ == nullptr) return;
    const std::uint32_t n = counts_->next();
    if (n != EntryCounts::kUnknown) entries.reserve(n);
  }

  bool parse_array(Value& out, std::size_t depth) {
    if constexpr (kBuild) {
      out = Value::array();
      Value::Array& elements = out.elements();
      for (bool first = true;; first = false) {
        const Step step =
            next_entry(first, ']', Fault::eof_list, Fault::expected_list_comma_or_end);
        if (step != Step::entry) return step == Step::end;
        if (first) reserve(elements);
        if (!parse_value(elements.emplace_back(), depth)) {
          if (!partly_read(elements.back())) elements.pop_back();
          return false;
        }
      }
    } else {
      Entries entries(*this, sizeof(Value));
      for (bool first = true;; first = false) {
        const Step step =
            next_entry(first, ']', Fault::eof_list, Fault::expected_list_comma_or_end);
        if (step != Step::entry) return step == Step::end;
        entries.add();
        if (!parse_value(unused_, depth)) return false;
      }
    }
  }

  bool parse_object(Value& out, std::size_t depth) {
    if constexpr (kBuild) {
      out = Value::object();
      Value::Object& members = out.members();
      for (bool first = true;; first = false) {
        const Step step =
            next_entry(first, '}', Fault::eof_object, Fault::expected_object_comma_or_end);
        if (step != Step::entry) return step == Step::end;
        if (first) reserve(members);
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
    } else {
      Entries entries(*this, sizeof(Member));
      for (bool first = true;; first = false) {
        const Step step =
            next_entry(first, '}', Fault::eof_object, Fault::expected_object_comma_or_end);
        if (step != Step::entry) return step == Step::end;
        entries.add();
        if (peek() != '"') return peek_error(Fault::key_must_be_a_string);
        ++index_;
        if (!scan_string()) return false;
        skip_whitespace();
        if (at_end()) return peek_error(Fault::eof_object);
        if (peek() != ':') return peek_error(Fault::expected_colon);
        ++index_;
        if (!parse_value(unused_, depth)) return false;
      }
    }
  }

  // From `i` to the first quote, backslash or control character of a string (or the end of
  // the text), eight bytes at a time where it can. `high` is set when a byte on the way is
  // not ASCII.
  std::size_t run_end(std::size_t i, bool& high) const {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighBits = 0x8080808080808080;
    const char* const base = text_.data();
    std::uint64_t seen = 0;
    for (; text_.size() - i >= 8; i += 8) {
      const std::uint64_t x = load8(base + i);
      const std::uint64_t quote = x ^ (kOnes * '"');
      const std::uint64_t backslash = x ^ (kOnes * '\\');
      // A byte's high bit is set in `special` when it is a quote, a backslash or below 0x20
      // (bytes above a true hit may be flagged too, which does not matter: only "any" counts).
      const std::uint64_t special = ((quote - kOnes) & ~quote) |
                                    ((backslash - kOnes) & ~backslash) | ((x - kOnes * 0x20) & ~x);
      if ((special & kHighBits) != 0) break;
      seen |= x;
    }
    for (; i < text_.size(); ++i) {
      const auto c = static_cast<unsigned char>(base[i]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      seen |= c;
    }
    if ((seen & kHighBits) != 0) high = true;
    return i;
  }

  // The length parse_string gives the string whose text starts at `i` (after its quote), found
  // without decoding it: exact for a well-formed string, and never less than what parse_string
  // has appended when it meets a fault.
  std::size_t decoded_length(std::size_t i) const {
    const std::size_t size = text_.size();
    std::size_t length = 0;
    while (i < size) {
      const char c = text_[i];
      if (c == '"') break;
      if (c != '\\') {
        ++length;
        ++i;
        continue;
      }
      if (size - i < 2) break;
      if (text_[i + 1] != 'u') {
        ++length;
        i += 2;
        continue;
      }
      std::uint32_t first;
      if (!hex4_at(i + 2, first)) {
        // A fault: the parse stops here. The hex digits read as plain bytes.
        i += 2;
        continue;
      }
      i += 6;
      if (first >= 0xd800 && first <= 0xdbff) {
        std::uint32_t second;
        if (size - i >= 6 && text_[i] == '\\' && text_[i + 1] == 'u' && hex4_at(i + 2, second) &&
            second >= 0xdc00 && second <= 0xdfff) {
          length += 4;
          i += 6;
        }
        // Otherwise a fault: the parse stops at it.
        continue;
      }
      length += first < 0x80 ? 1 : first < 0x800 ? 2 : 3;
    }
    return length;
  }

  bool hex4_at(std::size_t i, std::uint32_t& value) const {
    if (text_.size() - i < 4) return false;
    value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = hex_value(text_[i + k]);
      if (digit < 0) return false;
      value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  // After the opening quote; consumes the closing quote. A string with escapes gets its room
  // at once, so that it is never moved while it is read.
  bool parse_string(std::string& out) {
    bool high = false;
    std::size_t run = run_end(index_, high);
    if (run < text_.size() && text_[run] == '\\') out.reserve(decoded_length(index_));
    for (;;) {
      // Copy the run of plain bytes in one go.
      out.append(text_.substr(index_, run - index_));
      index_ = run;
      if (at_end()) return error(Fault::eof_string);
      const char c = text_[index_++];
      if (c == '"') break;
      if (c != '\\') return error(Fault::control_character);
      if (!parse_escape(out)) return false;
      run = run_end(index_, high);
    }
    // Escapes give valid UTF-8 by themselves: only the plain bytes can break it.
    if (high && !valid_utf8(out)) return error(Fault::invalid_unicode_code_point);
    return true;
  }

  // parse_string without keeping the string. The plain runs are checked one by one: with the
  // escapes' bytes (valid UTF-8 of their own) between them they make valid UTF-8 exactly when
  // each run does. The measuring pass adds the string's block, or for a string that fails, the
  // most parse_string may have taken for it.
  bool scan_string() {
    const std::size_t start = index_;
    StringLength length;
    bool valid = true;
    bool ok = true;
    for (;;) {
      bool high = false;
      const std::size_t run = run_end(index_, high);
      const std::string_view plain = text_.substr(index_, run - index_);
      if (high && valid) valid = valid_utf8(plain);
      length.append(plain);
      index_ = run;
      if (at_end()) {
        ok = error(Fault::eof_string);
        break;
      }
      const char c = text_[index_++];
      if (c == '"') break;
      if (c != '\\') {
        ok = error(Fault::control_character);
        break;
      }
      if (!parse_escape(length)) {
        ok = false;
        break;
      }
    }
    if (ok && !valid) ok = error(Fault::invalid_unicode_code_point);
    if constexpr (kPass == Pass::measure) {
      memory_ += string_memory(ok ? length.size : decoded_length(start));
    }
    return ok;
  }

  template <class Out>
  bool parse_escape(Out& out) {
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

  template <class Out>
  bool parse_unicode_escape(Out& out) {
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
        if constexpr (kBuild) out = Value(Number::from_double(positive ? 0.0 : -0.0));
        return true;
      }
    }
    const std::string_view digits = text_.substr(start, index_ - start);
    if constexpr (!kBuild) {
      // An integer of this many digits is never out of range, as an integer or as a double.
      if (integer && digits.size() <= 20) return true;
    }
    if (integer) {
      std::uint64_t magnitude = 0;
      const char* first = digits.data() + (positive ? 0 : 1);
      const auto [ptr, ec] = std::from_chars(first, digits.data() + digits.size(), magnitude);
      if (ec == std::errc()) {
        if (positive) {
          if constexpr (kBuild) out = Value(Number::from_u64(magnitude));
          return true;
        }
        constexpr auto kMinMagnitude = std::uint64_t{1} << 63;
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          if constexpr (kBuild) {
            out = Value(Number::from_i64(static_cast<std::int64_t>(0 - magnitude)));
          }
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
    if constexpr (kBuild) out = Value(Number::from_double(value, integer));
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
  EntryCounts* counts_;
  std::size_t index_ = 0;
  Failure failure_{Fault::eof_value, 0};

  std::size_t scanned_ = 0;
  std::uint64_t line_ = 1;
  std::size_t line_start_ = 0;

  // The scans': a value never written, and what the measuring pass adds up.
  Value unused_;
  std::size_t memory_ = 0;
  std::size_t containers_ = 0;
  bool unknown_count_ = false;
};

// Two passes: the first counts the entries of every array and object, so that the second
// builds each one at its final size (no copies while it grows, and no room beyond its entries).
Partial parse_text(std::string_view text, Trailing trailing) {
  EntryCounts counts;
  Parser<Pass::count>(text, trailing, &counts).scan();
  return Parser<Pass::build>(text, trailing, &counts).run();
}

}  // namespace

Partial parse_partial(std::string_view text, Trailing trailing) {
  return parse_text(text, trailing);
}

Result<Value> parse(std::string_view text) {
  Partial partial = parse_text(text, Trailing::refuse);
  if (partial.error) return fail(*std::move(partial.error));
  return std::move(partial.value);
}

std::size_t parse_memory(std::string_view text, Trailing trailing) {
  Parser<Pass::measure> parser(text, trailing);
  const bool ok = parser.scan();
  if (parser.unknown_count()) return std::numeric_limits<std::size_t>::max();
  return parser.memory() + (ok ? 0 : error_memory(parser.fault(), text.size()));
}

}  // namespace kestrom::json
