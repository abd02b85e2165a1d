#pragma once
// Test helper: the reference lines of testdata/vectors.txt beside this header (made by the
// exchanges' own SDKs; testdata/gen/gen.js gives the line formats).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrom::pools::token_swap::testing {

// The fields after the kind word of every line of that kind, in file order.
inline std::vector<std::vector<std::string>> load_vectors(std::string_view kind) {
  const auto path =
      std::filesystem::path(KESTROM_SOURCE_DIR) / "pools/token_swap/testdata" / "vectors.txt";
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

}  // namespace kestrom::pools::token_swap::testing
