#pragma once
// Errors of JSON reading in the words of serde/serde_json: syntax errors of the
// parser, and the data errors that record readers raise ("missing field `x`",
// "invalid type: integer `5`, expected a string", ...). An error found while reading
// text carries the place as " at line L column C"; the typed detail keeps the bare
// text, the category and the place apart for callers that need them.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace kestrom::json {

// serde_json's classification: malformed text, text that ended early, or well-formed
// text that does not fit the record being read.
enum class Category : std::uint8_t { syntax, eof, data };

struct ErrorInfo final : ErrorDetail {
  Category category = Category::data;
  std::string text;   // the message without its position
  Position position;  // unknown when the error carries no position
  // Where in the document the failing value stands, from the outermost record inwards:
  // keys joined by ".", array positions as "[i]" ("quoteResponse.routePlan[0].percent");
  // empty for a fault of the document itself. Not part of the message.
  std::string path;
};

// The JSON detail of an error, or null for errors made elsewhere.
const ErrorInfo* error_info(const Error& error);

// An error with this text; with a known position the message ends in
// " at line L column C".
Error make_error(Category category, std::string text, Position position = {});

// Gives an error its position unless it already has one, the way serde_json places
// errors raised by a reader: the innermost place wins. An error made elsewhere (such
// as a key's parse error) becomes a data error with its message as the text (its
// causes are kept, its own detail is not).
Error at(Error error, Position position);

// The same error without its position (for records read from an in-memory value).
Error without_position(Error error);

// The error of a value read under a member key or at an array position: the segment is put in
// front of the error's path (an error made elsewhere becomes a data error first).
Error in_member(Error error, std::string_view key);
Error in_element(Error error, std::size_t index);

// The error's path ("" when it has none), and its message preceded by "<path>: " when it has one.
std::string_view error_path(const Error& error);
std::string message_with_path(const Error& error);

// How serde names a value found where something else was expected: "null",
// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"abc\"",
// "sequence", "map".
std::string unexpected(const Value& value);
std::string unexpected_string(std::string_view text);
// A text in Rust's debug form: quoted, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);
std::string unexpected_float(double value);

// Data errors without a position.
Error invalid_type(std::string_view found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view variant, std::initializer_list<std::string_view> expected);
Error unknown_field(std::string_view field, std::span<const std::string_view> expected);
Error unknown_field(std::string_view field, std::initializer_list<std::string_view> expected);

// The same errors about a value, placed where serde_json reports them when reading
// text: after a scalar, and just before the opening bracket of an array or object.
Error invalid_type(const Value& found, std::string_view expected);
Error invalid_value(const Value& found, std::string_view expected);

// serde's list of expected names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
// (at least one name).
std::string one_of(std::span<const std::string_view> names);

}  // namespace kestrom::json
