#pragma once
// Test helper: the reference values in testdata/vectors.txt, made by Solana's own
// JavaScript library (see testdata/gen/gen.js for the line formats).

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kestrom::solana::testing {

struct VectorLine {
  std::vector<std::string> fields;  // after the kind

  const std::string& operator[](std::size_t i) const { return fields.at(i); }
};

// `dir` defaults to the test data of the module whose test includes this; other modules' tests
// pass the Solana layer's, KESTROM_SOURCE_DIR "/solana/testdata".
inline std::vector<VectorLine> load_vectors(std::string_view kind,
                                            std::string_view dir = KESTROM_TESTDATA_DIR) {
  std::ifstream in(std::string(dir) + "/vectors.txt");
  if (!in) throw std::runtime_error("cannot open testdata/vectors.txt");
  std::vector<VectorLine> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string head;
    words >> head;
    if (head != kind) continue;
    VectorLine v;
    for (std::string w; words >> w;) v.fields.push_back(w == "-" ? std::string() : w);
    out.push_back(std::move(v));
  }
  return out;
}

inline std::vector<std::uint8_t> hex_bytes(std::string_view hex) {
  if (hex.size() % 2 != 0) throw std::runtime_error("odd hex length");
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("bad hex digit");
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(hex[i]) * 16 + nibble(hex[i + 1])));
  }
  return out;
}

// Checks a text codec against the reference lines "<kind> <bytes> <text>": the
// bytes encode to the text and the text decodes to the bytes.
template <class Encode, class Decode>
void expect_codec_matches_reference(std::string_view kind, std::size_t min_lines, Encode encode,
                                    Decode decode) {
  const auto vectors = load_vectors(kind);
  ASSERT_GE(vectors.size(), min_lines) << kind;
  for (const auto& v : vectors) {
    const auto bytes = hex_bytes(v[0]);
    EXPECT_EQ(encode(bytes), v[1]) << kind << " " << v[0];
    const auto decoded = decode(v[1]);
    ASSERT_TRUE(decoded.has_value()) << kind << " " << v[1] << ": " << decoded.error().message();
    EXPECT_EQ(*decoded, bytes) << kind << " " << v[1];
  }
}

}  // namespace kestrom::solana::testing
