/*
 * Checks SHA-256 and both discriminator kinds against reference vectors from the shared test data,
 * and checks that several threads hashing at once get the same digest as one thread.
 */
#include "solana/hash.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "solana/test_vectors.h"

namespace kestrom::solana {
namespace {

using testing::hex_bytes;
using testing::load_vectors;

std::vector<std::uint8_t> as_vector(const auto& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(Sha256, MatchesReferenceDigests) {
  const auto vectors = load_vectors("sha256");
  ASSERT_GE(vectors.size(), 5u);
  for (const auto& v : vectors) {
    const auto input = hex_bytes(v[0]);
    EXPECT_EQ(as_vector(sha256(input)), hex_bytes(v[1])) << v[0];
    // Split at every third byte: the parts hash as one buffer.
    std::vector<std::span<const std::uint8_t>> parts;
    // A 7-byte input gives parts of 3, 3 and 1 bytes; an empty input gives no parts at all.
    for (std::size_t i = 0; i < input.size(); i += 3) {
      parts.push_back(std::span(input).subspan(i, std::min<std::size_t>(3, input.size() - i)));
    }
    // A leading empty span checks that zero-length parts add nothing to the digest.
    parts.insert(parts.begin(), std::span<const std::uint8_t>());
    EXPECT_EQ(as_vector(sha256_parts(parts)), hex_bytes(v[1])) << v[0];
  }
}

TEST(Sha256, ThreadsHashIndependently) {
  const auto expected = sha256(std::vector<std::uint8_t>(1000, 7));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches = 0;
  for (int t = 0; t < 4; ++t) {
    // Four threads each hash 200 times, so every thread's context is reused many times while the
    // other threads run.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        if (sha256(std::vector<std::uint8_t>(1000, 7)) != expected) ++mismatches;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
}

TEST(Discriminator, MatchesReference) {
  const auto vectors = load_vectors("disc");
  ASSERT_GE(vectors.size(), 2u);
  for (const auto& v : vectors) {
    const std::string_view preimage = v[0];
    // Each preimage is split at its first colon; the prefix selects the function and the rest is
    // passed to it as the name.
    const auto colon = preimage.find(':');
    ASSERT_NE(colon, std::string_view::npos);
    const auto prefix = preimage.substr(0, colon);
    const auto name = preimage.substr(colon + 1);
    ASSERT_TRUE(prefix == "account" || prefix == "global") << preimage;
    const Discriminator got =
        prefix == "account" ? account_discriminator(name) : instruction_discriminator(name);
    EXPECT_EQ(as_vector(got), hex_bytes(v[1])) << preimage;
  }
}

}  // namespace
}  // namespace kestrom::solana
