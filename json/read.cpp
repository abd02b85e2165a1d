/*
 * Implements the single-value conversions and ObjectReader. read picks the object or array form
 * and, for an in-memory source, strips the position from any error at the end. read_object visits
 * members in document order for text, or sorted by key with only the last of equal keys for a
 * value. It matches each member to a declared field, refuses a second match of one field, and then
 * checks for missing required fields. read_array matches elements to fields by index. Errors from
 * field functions are placed by place and wrapped with the member key or element index that forms
 * the path.
 */
#include "json/read.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestrom::json {

// Gives false when either error lacks ErrorInfo or a known position, which makes read_text report
// the parse error. Otherwise it compares positions, and a tie counts as coming first.
bool comes_first(const Error& a, const Error& b) {
  const ErrorInfo* x = error_info(a);
  const ErrorInfo* y = error_info(b);
  return x != nullptr && y != nullptr && x->position.known() && y->position.known() &&
         x->position <= y->position;
}

// These are the checks of as_integer<std::uint64_t> with "usize" in the messages: a double is the
// wrong type, and an integer that is not u64 (a negative one) is the wrong value.
Result<std::uint64_t> as_usize(const Value& v) {
  if (!v.is_number() || v.number().is_double()) return fail(invalid_type(v, "usize"));
  if (!v.number().is_u64()) return fail(invalid_value(v, "usize"));
  return v.number().u64();
}

Result<std::size_t> as_unit_variant(const Value& v, std::span<const std::string_view> names,
                                    bool empty_object_unit) {
  // The index of a name, or the unknown-variant error placed at `place`.
  const auto index_of = [&](const std::string& name, Position place) -> Result<std::size_t> {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return fail(at(unknown_variant(name, names), place));
    return static_cast<std::size_t>(it - names.begin());
  };
  // A bare name is placed after its closing quote, so "gridSearch" fails at column 12.
  if (v.is_string()) return index_of(v.string(), v.position_after());
  if (!v.is_object()) return fail(invalid_type(v, "string or map"));
  if (v.members().size() != 1) return fail(invalid_value(v, "map with a single key"));
  const Member& m = v.members().front();
  // In the one-key form, an unknown name is placed after the key, so {"x": null} reports column 4.
  const std::size_t index = KESTROM_TRY(index_of(m.key, m.after_key));
  const bool unit =
      m.value.is_null() || (empty_object_unit && m.value.is_object() && m.value.members().empty());
  if (!unit) return fail(invalid_type(m.value, "unit"));
  return index;
}

Result<double> as_f64(const Value& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  // Every number kind converts; integers beyond 2^53 may round in the conversion to double.
  return v.number().to_double();
}

Result<bool> as_bool(const Value& v) {
  if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
  return v.boolean();
}

Result<std::string_view> as_str(const Value& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return std::string_view(v.string());
}

// Fields keep call order, which is both the element order of the array form and the order in which
// missing fields are reported.
ObjectReader& ObjectReader::add(std::string_view key, Presence presence, ReadField read) {
  fields_.push_back(Field{std::string(key), presence, std::move(read)});
  return *this;
}

ObjectReader& ObjectReader::required(std::string_view key, ReadField read) {
  return add(key, Presence::required, std::move(read));
}

ObjectReader& ObjectReader::optional(std::string_view key, ReadField read) {
  return add(key, Presence::optional, std::move(read));
}

ObjectReader& ObjectReader::defaulted(std::string_view key, ReadField read) {
  return add(key, Presence::defaulted, std::move(read));
}

// A later call replaces the earlier handler. Without a handler, unmatched members are skipped.
ObjectReader& ObjectReader::other(ReadOther read) {
  other_ = std::move(read);
  return *this;
}

ObjectReader& ObjectReader::objects_only() {
  arrays_ = false;
  return *this;
}

namespace {

// An error raised while reading `v`: placed after it when reading text, without a
// place when reading an in-memory value.
Error place(Error error, const Value& v, Source source) {
  return source == Source::text ? at(std::move(error), v.position_after())
                                : without_position(std::move(error));
}

}  // namespace

// Only optional fields take null for absence. Required and defaulted fields hand null to their
// function, so a null for a defaulted i32 fails as the wrong type.
Result<void> ObjectReader::read_field(const Field& field, const Value& v) const {
  if (field.presence == Presence::optional && v.is_null()) return {};
  return field.read(v);
}

Result<void> ObjectReader::read(const Value& v, Source source) const {
  Result<void> result;
  if (v.is_object()) {
    result = read_object(v, source);
  } else if (v.is_array() && arrays_) {
    result = read_array(v, source);
  } else {
    result = fail(invalid_type(v, expecting_));
  }
  // Stripping here also covers errors that read_object and read_array place with at whatever the
  // source, such as missing field and invalid length.
  if (!result && source == Source::value) return fail(without_position(std::move(result).error()));
  return result;
}

Result<void> ObjectReader::read_object(const Value& v, Source source) const {
  const Value::Object& members = v.members();
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const Member& m : members) order.push_back(&m);
  // stable_sort keeps equal keys in document order. unique, run from the back, then keeps the last
  // of each run and packs the kept pointers at the back, so everything before last.base() is
  // dropped. For example, b1, a, b3 sorts to a, b1, b3 and ends as a, b3.
  if (source == Source::value) {
    // A map keyed by text: ascending byte order, the last of equal keys kept.
    std::stable_sort(order.begin(), order.end(),
                     [](const Member* a, const Member* b) { return a->key < b->key; });
    auto last = std::unique(order.rbegin(), order.rend(),
                            [](const Member* a, const Member* b) { return a->key == b->key; });
    order.erase(order.begin(), last.base());
  }

  // seen is indexed like fields_, so a field matched twice fails after the second key. For a value
  // source the repeats were already removed.
  std::vector<bool> seen(fields_.size(), false);
  for (const Member* m : order) {
    const auto field = std::find_if(fields_.begin(), fields_.end(),
                                    [&](const Field& f) { return f.key == m->key; });
    if (field == fields_.end()) {
      if (other_) {
        // A failure in the handler is placed and given the key for the path, the same as a field's
        // failure.
        if (auto r = other_(*m); !r) {
          return fail(in_member(place(std::move(r).error(), m->value, source), m->key));
        }
      }
      continue;
    }
    const auto i = static_cast<std::size_t>(field - fields_.begin());
    if (seen[i]) return fail(at(duplicate_field(field->key), m->after_key));
    seen[i] = true;
    if (auto r = read_field(*field, m->value); !r) {
      return fail(in_member(place(std::move(r).error(), m->value, source), m->key));
    }
  }
  // Missing fields are checked only after every member read without failure, so a bad value is
  // reported before an absent key. They are reported in declaration order at the object's end,
  // column 2 for "{}".
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!seen[i] && fields_[i].presence == Presence::required) {
      return fail(at(missing_field(fields_[i].key), v.position_after()));
    }
  }
  return {};
}

// A short array fails at the first absent field that is not defaulted, and the length reported is
// that field's index. With fields a, b (defaulted) and c, the array [1] reports invalid length 2.
Result<void> ObjectReader::read_array(const Value& v, Source source) const {
  const Value::Array& elements = v.elements();
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i < elements.size()) {
      if (auto r = read_field(fields_[i], elements[i]); !r) {
        return fail(in_element(place(std::move(r).error(), elements[i], source), i));
      }
    } else if (fields_[i].presence != Presence::defaulted) {
      const std::string expected = fmt::format("{} with {} element{}", expecting_, fields_.size(),
                                               fields_.size() == 1 ? "" : "s");
      return fail(at(invalid_length(i, expected), v.position_after()));
    }
  }
  // For a value source, extra elements are an invalid length naming the full count. For text, the
  // fault is trailing characters one column past where the first extra element begins, so [null,
  // 3, 4] gives column 11; an unknown start gives no place.
  if (elements.size() > fields_.size()) {
    if (source == Source::value) {
      return fail(invalid_length(elements.size(), "fewer elements in array"));
    }
    // Reading text stops after the record's last value and finds more.
    const Position extra = elements[fields_.size()].position_before();
    return fail(make_error(Category::syntax, "trailing characters",
                           extra.known() ? Position{extra.line, extra.column + 1} : Position{}));
  }
  return {};
}

}  // namespace kestrom::json
