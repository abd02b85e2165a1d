#pragma once
// Test helper: reference lines of a vector file made by an exchange's own SDK. Each line starts
// with a kind word; the rest are space-separated fields. Header-only; used by tests only.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrom::pools::testing {

// The repository's root, as CMake gives it to test binaries. __FILE__ is no guide: a compiler
// cache may make it relative.
#ifdef KESTROM_SOURCE_DIR
inline std::filesystem::path source_root() {
  return std::filesystem::path(KESTROM_SOURCE_DIR);
}
#endif

// The fields after the kind word of every line of that kind, in file order.
inline std::vector<std::vector<std::string>> load_vector_lines(const std::filesystem::path& path,
                                                               std::string_view kind) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::vector<std::vector<std::string>> out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string head;
    words >> head;
    if (head != kind) continue;
    std::vector<std::string> fields;
    for (std::string w; words >> w;) fields.push_back(w);
    out.push_back(std::move(fields));
  }
  return out;
}

// Bytes from a text of hexadecimal digit pairs.
inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return out;
}

}  // namespace kestrom::pools::testing
