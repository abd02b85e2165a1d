#pragma once
// The JSON document model: values keep their members in document order (duplicates
// included), numbers keep the kind they were read as, and every value parsed from
// text remembers where it stood, so that readers can report faults with a position.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrom::json {

// A place in the text: 1-based line, and the number of bytes of that line before the
// place. A line of 0 means the place is unknown (values built in memory).
struct Position {
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  bool known() const { return line != 0; }
  friend bool operator==(const Position&, const Position&) = default;
  friend auto operator<=>(const Position&, const Position&) = default;
};

// A JSON number as the text gave it: a non-negative integer that fits in 64 bits, a
// negative integer that fits in 64 bits, or anything else as a double (fractions,
// exponents, larger integers and "-0").
class Number {
 public:
  enum class Kind : std::uint8_t { unsigned_integer, negative_integer, floating };

  constexpr Number() = default;
  static constexpr Number from_u64(std::uint64_t v) { return Number(Kind::unsigned_integer, v); }
  // Non-negative values are unsigned integers, as the text would give them.
  static constexpr Number from_i64(std::int64_t v) {
    return v >= 0 ? from_u64(static_cast<std::uint64_t>(v))
                  : Number(Kind::negative_integer, static_cast<std::uint64_t>(v));
  }
  // `integer_text` is false when the text had a fraction or an exponent.
  static Number from_double(double v, bool integer_text = false);

  Kind kind() const { return kind_; }
  bool is_u64() const { return kind_ == Kind::unsigned_integer; }
  bool is_i64() const { return kind_ == Kind::negative_integer; }
  bool is_double() const { return kind_ == Kind::floating; }
  // True when the text had neither a fraction nor an exponent.
  bool integer_text() const { return integer_text_; }

  // The value of each kind; only valid for that kind.
  std::uint64_t u64() const { return bits_; }
  std::int64_t i64() const { return static_cast<std::int64_t>(bits_); }
  double f64() const;
  // Any kind as a double (integers rounded to the nearest double).
  double to_double() const;

  // Same kind and same value (0.0 equals -0.0).
  friend bool operator==(const Number& a, const Number& b);

 private:
  constexpr Number(Kind kind, std::uint64_t bits) : kind_(kind), integer_text_(true), bits_(bits) {}

  Kind kind_ = Kind::unsigned_integer;
  bool integer_text_ = true;
  std::uint64_t bits_ = 0;  // the integer, or the double's bit pattern
};

struct Member;

class Value {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;
  explicit Value(bool b) : data_(b) {}
  explicit Value(Number n) : data_(n) {}
  explicit Value(std::string s) : data_(std::move(s)) {}
  explicit Value(std::string_view s) : data_(std::string(s)) {}
  explicit Value(const char* s) : data_(std::string(s)) {}
  explicit Value(Array a) : data_(std::move(a)) {}
  explicit Value(Object o);
  static Value array() { return Value(Array{}); }
  static Value object();

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_number() const { return kind() == Kind::number; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_object() const { return kind() == Kind::object; }

  // Contents of each kind; calling one on another kind is a programming error.
  bool boolean() const { return std::get<bool>(data_); }
  const Number& number() const { return std::get<Number>(data_); }
  const std::string& string() const { return std::get<std::string>(data_); }
  const Array& elements() const { return std::get<Array>(data_); }
  Array& elements() { return std::get<Array>(data_); }
  const Object& members() const;
  Object& members();

  // The first member with this key, or null when there is none or this is no object.
  const Value* find(std::string_view key) const;
  // How many members carry this key (0 when this is no object).
  std::size_t count(std::string_view key) const;

  // Appends an element to an array / a member to an object (duplicates are kept).
  Value& push_back(Value element);
  Value& insert(std::string key, Value value);

  // Just before the value's first byte, and just after its last byte.
  Position position_before() const { return before_; }
  Position position_after() const { return after_; }
  void set_positions(Position before, Position after) {
    before_ = before;
    after_ = after;
  }

  // Structural equality: same kinds, same contents, members in the same order;
  // positions play no part.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
  Position before_;
  Position after_;
};

struct Member {
  std::string key;
  Value value;
  // After the key's closing quote and the whitespace that follows it.
  Position after_key;

  friend bool operator==(const Member& a, const Member& b) {
    return a.key == b.key && a.value == b.value;
  }
};

// Gives every object, here and in the values it holds, one member per key: the last value of a
// repeated key takes the place of its first member, as a map built from the text keeps it.
void keep_last_of_repeated_keys(Value& value);

inline Value::Value(Object o) : data_(std::move(o)) {}
inline Value Value::object() {
  return Value(Object{});
}
inline const Value::Object& Value::members() const {
  return std::get<Object>(data_);
}
inline Value::Object& Value::members() {
  return std::get<Object>(data_);
}

}  // namespace kestrom::json
