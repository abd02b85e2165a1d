/*
 * Builds the errors of JSON reading, each carrying an ErrorInfo detail that keeps the category,
 * the bare text, the position and the member path apart, while the message itself adds " at line L
 * column C" when the position is known. Nothing edits a detail in place: placing an error,
 * dropping its position or prefixing a path segment each goes through rebuild, which makes a fresh
 * error and copies over the original's causes. The remaining functions compose serde-style texts
 * (unexpected, debug_quoted, one_of) into data errors, and the Value overloads place those errors
 * at the value they describe.
 */
#include "json/error.h"

#include <memory>

#include <fmt/format.h>

#include "json/write.h"

namespace kestrom::json {
namespace {

std::string with_position(const std::string& text, Position position) {
  if (!position.known()) return text;
  return fmt::format("{} at line {} column {}", text, position.line, position.column);
}

Error make_error(Category category, std::string text, Position position, std::string path) {
  auto info = std::make_shared<ErrorInfo>();
  info->category = category;
  info->position = position;
  info->path = std::move(path);
  // The message is built before `text` is moved into the detail, since the move leaves `text`
  // unusable.
  std::string message = with_position(text, position);
  info->text = std::move(text);
  return Error(std::move(message), std::move(info));
}

Error rebuild(const Error& original, Category category, std::string text, Position position,
              std::string path) {
  Error error = make_error(category, std::move(text), position, std::move(path));
  // Only the causes carry over; the original's own detail is replaced by the new one.
  for (const Error& cause : original.causes()) error.with_cause(cause);
  return error;
}

// Puts `segment` in front of the error's path; a key segment is joined with a ".", an array
// position ("[i]") stands directly before what follows it.
Error with_segment(const Error& error, const std::string& segment) {
  const ErrorInfo* info = error_info(error);
  // An error without JSON detail becomes a data error whose text is its message, with no position
  // and the segment alone as its path.
  if (info == nullptr) return rebuild(error, Category::data, error.message(), {}, segment);
  // For example, segment "quoteResponse" before "routePlan[0]" gives "quoteResponse.routePlan[0]",
  // segment "routePlan" before "[0].percent" gives "routePlan[0].percent", and segment "[2]"
  // before "x" gives "[2].x".
  std::string path = segment;
  if (!info->path.empty()) {
    if (info->path.front() != '[') path += '.';
    path += info->path;
  }
  return rebuild(error, info->category, info->text, info->position, std::move(path));
}

// Where serde_json places an error about a whole value: a scalar has been read in
// full, an array or object is refused before its opening bracket.
Position fault_position(const Value& v) {
  return v.is_array() || v.is_object() ? v.position_before() : v.position_after();
}

// Appends `c` the way Rust's debug form of a string writes it.
void append_debug_char(std::string& out, char32_t c) {
  switch (c) {
    case U'"':
      out += "\\\"";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

}  // namespace

const ErrorInfo* error_info(const Error& error) {
  return error.detail<ErrorInfo>();
}

Error make_error(Category category, std::string text, Position position) {
  return make_error(category, std::move(text), position, {});
}

Error at(Error error, Position position) {
  // An unknown position leaves any error untouched, including errors made elsewhere.
  if (!position.known()) return error;
  const ErrorInfo* info = error_info(error);
  if (info == nullptr) return rebuild(error, Category::data, error.message(), position, {});
  // An error that already has a position keeps it, so the innermost place wins when readers nest.
  if (info->position.known()) return error;
  return rebuild(error, info->category, info->text, position, info->path);
}

Error without_position(Error error) {
  const ErrorInfo* info = error_info(error);
  // With no JSON detail or no position there is nothing to strip, and the same error is returned.
  if (info == nullptr || !info->position.known()) return error;
  return rebuild(error, info->category, info->text, Position{}, info->path);
}

Error in_member(Error error, std::string_view key) {
  return with_segment(error, std::string(key));
}

Error in_element(Error error, std::size_t index) {
  return with_segment(error, fmt::format("[{}]", index));
}

std::string_view error_path(const Error& error) {
  const ErrorInfo* info = error_info(error);
  return info == nullptr ? std::string_view() : std::string_view(info->path);
}

std::string message_with_path(const Error& error) {
  const std::string_view path = error_path(error);
  if (path.empty()) return error.message();
  return fmt::format("{}: {}", path, error.message());
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // C1 control characters are the only multi-byte characters escaped here.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (b == 0xc2 && next >= 0x80 && next <= 0x9f) {
      append_debug_char(out, next);
      i += 2;
      continue;
    }
    const std::size_t before = out.size();
    if (b < 0x80) append_debug_char(out, b);
    // A byte that was not escaped, meaning printable ASCII or any byte of another multi-byte
    // character, is copied unchanged, so valid UTF-8 passes through byte by byte.
    if (out.size() == before) out.push_back(text[i]);
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string unexpected_string(std::string_view text) {
  return "string " + debug_quoted(text);
}

std::string unexpected_float(double value) {
  return fmt::format("floating point `{}`", format_float(value));
}

std::string unexpected(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return fmt::format("boolean `{}`", value.boolean());
    case Value::Kind::number: {
      const Number& n = value.number();
      switch (n.kind()) {
        case Number::Kind::unsigned_integer:
          return fmt::format("integer `{}`", n.u64());
        case Number::Kind::negative_integer:
          return fmt::format("integer `{}`", n.i64());
        case Number::Kind::floating:
          break;
      }
      // A floating number leaves the inner switch and is named with the shared float formatting.
      return unexpected_float(n.f64());
    }
    case Value::Kind::string:
      return unexpected_string(value.string());
    case Value::Kind::array:
      return "sequence";
    case Value::Kind::object:
      break;
  }
  // Objects are named "map", as are any kinds the switch does not list.
  return "map";
}

Error invalid_type(std::string_view found, std::string_view expected) {
  return make_error(Category::data, fmt::format("invalid type: {}, expected {}", found, expected));
}

Error invalid_value(std::string_view found, std::string_view expected) {
  return make_error(Category::data, fmt::format("invalid value: {}, expected {}", found, expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return make_error(Category::data,
                    fmt::format("invalid length {}, expected {}", length, expected));
}

Error missing_field(std::string_view field) {
  return make_error(Category::data, fmt::format("missing field `{}`", field));
}

Error duplicate_field(std::string_view field) {
  return make_error(Category::data, fmt::format("duplicate field `{}`", field));
}

std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // Three or more names are joined by commas, e.g. "one of `a`, `b`, `c`".
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

namespace {

// "unknown variant `x`, expected `a` or `b`" and its kin for fields.
Error unknown_name(std::string_view what, std::string_view name,
                   std::span<const std::string_view> expected) {
  // With no names to offer, the message reads, for example, "unknown field `x`, there are no
  // fields".
  if (expected.empty()) {
    return make_error(Category::data,
                      fmt::format("unknown {} `{}`, there are no {}s", what, name, what));
  }
  return make_error(Category::data,
                    fmt::format("unknown {} `{}`, expected {}", what, name, one_of(expected)));
}

}  // namespace

Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  return unknown_name("variant", variant, expected);
}

Error unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected) {
  // The span views the initializer list's array, which lives until the end of the full expression
  // and so outlasts the call.
  return unknown_name("variant", variant, {expected.begin(), expected.size()});
}

Error unknown_field(std::string_view field, std::span<const std::string_view> expected) {
  return unknown_name("field", field, expected);
}

Error unknown_field(std::string_view field, std::initializer_list<std::string_view> expected) {
  return unknown_name("field", field, {expected.begin(), expected.size()});
}

Error invalid_type(const Value& found, std::string_view expected) {
  // A type error about an array or object is placed before its opening bracket, and one about a
  // scalar after the scalar.
  return at(invalid_type(unexpected(found), expected), fault_position(found));
}

Error invalid_value(const Value& found, std::string_view expected) {
  // A value error is always placed after the value, even for an array or object.
  return at(invalid_value(unexpected(found), expected), found.position_after());
}

}  // namespace kestrom::json
