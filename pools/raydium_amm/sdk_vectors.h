#pragma once
// The Raydium AMM v4 exact-in quotes of Raydium's SDK in testdata/vectors.txt (written by
// testdata/gen/gen.js). Header-only; used by tests only.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kestrom::pools::raydium_amm::testing {

struct SdkVector {
  std::uint64_t fee_numerator = 0, fee_denominator = 0;
  std::uint64_t source_reserve = 0, destination_reserve = 0, amount = 0;
  std::uint64_t sdk_fee = 0, sdk_out = 0;
  // The fee the program charges and the SDK's output at that fee; they differ from the two
  // above only where the program rounds a fee below one half of a unit to 0.
  std::uint64_t program_fee = 0, program_out = 0;
  std::string line;
};

// The vectors, or none when the file cannot be read or a line is malformed.
inline std::vector<SdkVector> load_sdk_vectors(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<SdkVector> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string kind;
    SdkVector v;
    words >> kind >> v.fee_numerator >> v.fee_denominator >> v.source_reserve >>
        v.destination_reserve >> v.amount >> v.sdk_fee >> v.sdk_out >> v.program_fee >>
        v.program_out;
    if (!words || kind != "exact_in") return {};
    v.line = line;
    out.push_back(v);
  }
  return out;
}

// The file, found from the test data directory of the test's module (a directory below the
// source root).
inline std::filesystem::path sdk_vectors_file() {
  return std::filesystem::path(KESTROM_SOURCE_DIR) / "pools" / "raydium_amm" / "testdata" /
         "vectors.txt";
}

}  // namespace kestrom::pools::raydium_amm::testing
