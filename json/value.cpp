/*
 * Implements numbers and values: an integer and a double's bit pattern share one 64-bit field, so
 * every read or comparison checks the kind first. Object lookups scan members in document order,
 * and keep_last_of_repeated_keys rebuilds objects and arrays recursively so that each object keeps
 * one member per key.
 */
#include "json/value.h"

#include <bit>
#include <string_view>
#include <unordered_map>

namespace kestrom::json {

Number Number::from_double(double v, bool integer_text) {
  Number n(Kind::floating, std::bit_cast<std::uint64_t>(v));
  n.integer_text_ = integer_text;
  return n;
}

double Number::f64() const {
  return std::bit_cast<double>(bits_);
}

double Number::to_double() const {
  switch (kind_) {
    case Kind::unsigned_integer:
      return static_cast<double>(u64());
    case Kind::negative_integer:
      return static_cast<double>(i64());
    case Kind::floating:
      break;
  }
  return f64();
}

bool operator==(const Number& a, const Number& b) {
  if (a.kind_ != b.kind_) return false;
  // Floating values compare as doubles, not as bits, so 0.0 equals -0.0 although their bit
  // patterns differ; the integer kinds can compare raw bits because the kinds already match.
  if (a.kind_ == Number::Kind::floating) return a.f64() == b.f64();
  return a.bits_ == b.bits_;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& m : members()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

std::size_t Value::count(std::string_view key) const {
  if (!is_object()) return 0;
  std::size_t n = 0;
  for (const Member& m : members()) n += m.key == key ? 1 : 0;
  return n;
}

Value& Value::push_back(Value element) {
  Array& a = elements();
  a.push_back(std::move(element));
  return a.back();
}

Value& Value::insert(std::string key, Value value) {
  Object& o = members();
  o.push_back(Member{std::move(key), std::move(value), Position{}});
  return o.back().value;
}

void keep_last_of_repeated_keys(Value& value) {
  if (value.is_array()) {
    for (Value& element : value.elements()) keep_last_of_repeated_keys(element);
    return;
  }
  if (!value.is_object()) return;
  Value::Object& members = value.members();
  Value::Object kept;
  kept.reserve(members.size());  // no reallocation: the index below views the kept keys
  // The string_views point into the keys of kept, not of members, whose keys are moved out as the
  // loop goes.
  std::unordered_map<std::string_view, std::size_t> index;
  for (Member& m : members) {
    // Children are normalised first, so a value that moves into an earlier slot is already free of
    // repeats.
    keep_last_of_repeated_keys(m.value);
    if (const auto it = index.find(m.key); it != index.end()) {
      // A repeat replaces only the value at the first member's slot, keeping that member's key and
      // after_key; {a:1,b:2,a:3} becomes {a:3,b:2}.
      kept[it->second].value = std::move(m.value);
      continue;
    }
    kept.push_back(std::move(m));
    index.emplace(kept.back().key, kept.size() - 1);
  }
  members = std::move(kept);
}

bool operator==(const Value& a, const Value& b) {
  return a.data_ == b.data_;
}

}  // namespace kestrom::json
