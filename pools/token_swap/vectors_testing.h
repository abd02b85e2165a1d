#pragma once
// Test helper: the reference lines of testdata/vectors.txt beside this header (made by the
// exchanges' own SDKs; testdata/gen/gen.js gives the line formats).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pools/common/vectors_testing.h"

namespace kestrom::pools::token_swap::testing {

// The fields after the kind word of every line of that kind, in file order.
inline std::vector<std::vector<std::string>> load_vectors(std::string_view kind) {
  return pools::testing::load_vector_lines(
      pools::testing::source_root() / "pools" / "token_swap" / "testdata" / "vectors.txt", kind);
}

}  // namespace kestrom::pools::token_swap::testing
