#pragma once
// The memory a request's parts take, as the server's request budget counts them: not their bytes
// on the wire but what storing them costs, so that many small fields or a buffer grown for a long
// head cost what they take.

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace kestrom::api {

// The heap block of a string of `capacity`: none while it fits in the string itself, else the
// capacity, its terminator and the allocator's rounding.
inline std::size_t heap_block(std::size_t capacity) {
  constexpr std::size_t in_place = std::string().capacity();
  return capacity > in_place ? capacity + 16 : 0;
}

// The capacity a body's buffer of `capacity` grows to so as to hold `wanted` bytes: at least
// double, so that growing costs linear time, and at most `most`, what the body may come to.
inline std::size_t grown_capacity(std::size_t capacity, std::size_t wanted, std::size_t most) {
  return wanted <= capacity ? capacity : std::min(most, std::max(wanted, 2 * capacity));
}

// Gives `s` room for `capacity` characters exactly (at least its size): std::string's own reserve
// may double the capacity instead, which a body's memory cannot afford.
inline void reserve_exactly(std::string& s, std::size_t capacity) {
  if (capacity <= s.capacity()) return;
  std::string grown;
  grown.reserve(capacity);
  grown.append(s);
  s.swap(grown);
}

// Frees what `value` holds (a string, a request, an answer) and leaves it empty. Assigning an empty
// value would not: a string keeps its buffer when assigned a shorter one.
template <class T>
void free_memory(T& value) {
  T freed = std::move(value);
  value = T();
}

// What an HTTP/1.1 request's header field takes as parsed, beside its name and value: the parser
// keeps each field in a block of its own, with the field's text (": " and CRLF included), its list
// and tree links, and the allocator's rounding. A test holds this to what the parser allocates.
inline constexpr std::size_t PARSED_FIELD_MEMORY = 96;

// A stored header field beside its name's and value's heap blocks: the name-value pair in its
// list, with room for the list's growth (it at most doubles).
inline constexpr std::size_t STORED_FIELD_MEMORY = 2 * sizeof(std::pair<std::string, std::string>);

// A header field as stored in a request: the pair and its strings' heap blocks.
inline std::size_t stored_field_memory(std::size_t name, std::size_t value) {
  return STORED_FIELD_MEMORY + heap_block(name) + heap_block(value);
}

}  // namespace kestrom::api
