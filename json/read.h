#pragma once
// Building blocks of record readers: conversions of single values with serde's
// error texts, and ObjectReader, which reads a record from a JSON object (or from
// an array of its values) the way a derived serde deserializer does.

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/error.h"
#include "json/parse.h"
#include "json/value.h"

namespace kestrom::json {

// serde's name of an integer type in its messages ("u8", "i32", ...).
template <std::integral T>
constexpr std::string_view integer_type_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// A JSON integer within T's range. A float, string, boolean, null, array or object
// fails with the wrong-type message ("invalid type: floating point `1.5`, expected
// i32"); an integer out of range with the wrong-value message ("invalid value:
// integer `4294967296`, expected i32").
template <std::integral T>
requires(!std::same_as<T, bool>) Result<T> as_integer(const Value& v) {
  constexpr std::string_view name = integer_type_name<T>();
  if (!v.is_number() || v.number().is_double()) return fail(invalid_type(v, name));
  const Number& n = v.number();
  if (n.is_u64()) {
    if (n.u64() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return fail(invalid_value(v, name));
    }
    return static_cast<T>(n.u64());
  }
  if constexpr (std::is_signed_v<T>) {
    if (n.i64() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
      return static_cast<T>(n.i64());
    }
  }
  return fail(invalid_value(v, name));
}

inline Result<std::uint64_t> as_u64(const Value& v) {
  return as_integer<std::uint64_t>(v);
}
inline Result<std::int64_t> as_i64(const Value& v) {
  return as_integer<std::int64_t>(v);
}
inline Result<std::int32_t> as_i32(const Value& v) {
  return as_integer<std::int32_t>(v);
}

// An unsigned integer of the platform's size type: as_u64 with "usize" in its messages.
Result<std::uint64_t> as_usize(const Value& v);

// Any JSON number; expected text "f64".
Result<double> as_f64(const Value& v);
// true or false; expected text "a boolean".
Result<bool> as_bool(const Value& v);
// A string (a view into `v`); expected text "a string".
Result<std::string_view> as_str(const Value& v);

// A unit variant of an enum, as serde reads one from a JSON value: the name as a string, or an
// object whose only member has the name as key and null as value (with `empty_object_unit`, an
// empty object is taken for null too). Gives the name's index in `names`. A name not listed
// fails with "unknown variant `x`, expected ...", another member value with "invalid type: ...,
// expected unit", an object of another size with "invalid value: map, expected map with a
// single key", and any other value with "invalid type: ..., expected string or map".
Result<std::size_t> as_unit_variant(const Value& v, std::span<const std::string_view> names,
                                    bool empty_object_unit = false);

// Reads every element of an array in order with `read`; the first failure ends the reading and
// carries the element's position ("[i]") in its path. A value that is no array fails with
// "invalid type: ..., expected a sequence".
template <class F>
Result<void> for_each_element(const Value& v, F&& read) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  const Value::Array& elements = v.elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    Result<void> r = read(elements[i]);
    if (!r) return fail(in_element(at(std::move(r).error(), elements[i].position_after()), i));
  }
  return {};
}

// Where the value being read came from, which decides what serde reports:
// - text: errors carry positions, members are visited in document order, a repeated
//   key fails, extra array elements fail with "trailing characters";
// - value: an in-memory map as serde_json's Value holds it: no positions, members
//   in ascending key order with the last of repeated keys winning, extra array
//   elements fail with "invalid length N, expected fewer elements in array".
enum class Source : std::uint8_t { text, value };

// Reads one record. Fields are declared in the record's order (which is the order of
// the array form and of the missing-field checks), each with a function that reads
// its value:
//
//   std::optional<std::string> table;
//   std::int32_t group = 0;
//   Result<void> r = json::ObjectReader("struct Params")
//       .optional("addressLookupTableAddress", [&](const json::Value& v) -> Result<void> {
//         table = std::string(KESTROM_TRY(json::as_str(v)));
//         return {};
//       })
//       .required("routingGroup", [&](const json::Value& v) -> Result<void> {
//         group = KESTROM_TRY(json::as_i32(v));
//         return {};
//       })
//       .read(params, json::Source::value);
//
// An error from a field function that has no position yet is placed just after the
// field's value (serde's rule for errors of a value that was read).
class ObjectReader {
 public:
  using ReadField = std::function<Result<void>(const Value&)>;
  using ReadOther = std::function<Result<void>(const Member&)>;

  // `expecting`: the record's text in type errors, such as "struct Market".
  explicit ObjectReader(std::string expecting) : expecting_(std::move(expecting)) {}

  // The key must be present; its function sees every value, null included.
  ObjectReader& required(std::string_view key, ReadField read);
  // The key may be absent; null means absent too and the function is not called.
  // In the array form the element must still be there.
  ObjectReader& optional(std::string_view key, ReadField read);
  // The key may be absent and the array form may end before it (the field keeps its
  // default); a null value is handed to the function.
  ObjectReader& defaulted(std::string_view key, ReadField read);
  // Members whose key the record does not name go here instead of being skipped.
  ObjectReader& other(ReadOther read);
  // Refuse the array form (records read as maps only).
  ObjectReader& objects_only();

  // Reads `v`: an object, or (unless refused) an array of the values in field order.
  // Anything else fails with "invalid type: <found>, expected <expecting>".
  Result<void> read(const Value& v, Source source = Source::text) const;

 private:
  enum class Presence : std::uint8_t { required, optional, defaulted };
  struct Field {
    std::string key;
    Presence presence;
    ReadField read;
  };

  ObjectReader& add(std::string_view key, Presence presence, ReadField read);
  Result<void> read_field(const Field& field, const Value& v) const;
  Result<void> read_object(const Value& v, Source source) const;
  Result<void> read_array(const Value& v, Source source) const;

  std::string expecting_;
  std::vector<Field> fields_;
  ReadOther other_;
  bool arrays_ = true;
};

// True when `a` lies at or before `b` in the text (both must carry a position).
bool comes_first(const Error& a, const Error& b);

// Parses `text` and reads the value with `read` (a reader reading with Source::text),
// reporting the first fault in the text, as a reader that reads while it parses
// would: a value that does not fit the record before a syntax fault later in the
// text is reported rather than the syntax fault.
// With Trailing::ignore only the leading value is read and the rest of the text is not looked at.
template <class F>
auto read_text(std::string_view text, F&& read, Trailing trailing = Trailing::refuse)
    -> decltype(read(std::declval<const Value&>())) {
  Partial partial = parse_partial(text, trailing);
  auto result = read(static_cast<const Value&>(partial.value));
  if (!partial.error) return result;
  if (!result && comes_first(result.error(), *partial.error)) return result;
  return std::unexpected(*std::move(partial.error));
}

}  // namespace kestrom::json
