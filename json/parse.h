#pragma once
// Strict JSON parsing (RFC 8259) into a Value, with serde_json's error texts and
// places: "expected `,` or `]` at line 1 column 4", "EOF while parsing a value at
// line 1 column 0", ... Every parsed value records where it stands in the text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace kestrom::json {

// Arrays and objects nest at most this deep less one; the container that reaches
// the limit fails with "recursion limit exceeded".
inline constexpr std::size_t kRecursionLimit = 128;

// Parses one JSON text: a single value with optional whitespace around it. The text
// must be UTF-8; strings are checked and \u escapes decoded (surrogate pairs joined).
// Errors carry an ErrorInfo (category syntax or eof) and the position suffix.
Result<Value> parse(std::string_view text);

// What a malformed text holds before its fault: the values completed by then, and
// the arrays and objects still open there with what they hold so far (their end
// position unknown). Readers use it to tell whether the record's own faults come
// earlier in the text than the syntax fault.
// What may follow the value: only white space, or anything (not looked at).
enum class Trailing : std::uint8_t { refuse, ignore };

struct Partial {
  Value value;                 // null when the text failed before any container opened
  std::optional<Error> error;  // the syntax error; none when the text is well-formed
};
Partial parse_partial(std::string_view text, Trailing trailing = Trailing::refuse);

}  // namespace kestrom::json
