#include "solana/zstd.h"

#include <zstd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrom::solana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One frame with the content size in its header.
Bytes compress(const Bytes& data, int level = 3) {
  Bytes out(ZSTD_compressBound(data.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

// One streamed frame whose header does not declare its size, as a streaming encoder writes it;
// optionally with a content checksum.
Bytes compress_unsized(const Bytes& data, bool checksum = false) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 0);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  Bytes out(ZSTD_compressBound(data.size()) + 64);
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  const std::size_t left = ZSTD_compressStream2(ctx, &o, &in, ZSTD_e_end);
  EXPECT_EQ(left, 0u);
  ZSTD_freeCCtx(ctx);
  out.resize(o.pos);
  return out;
}

Bytes sample(std::size_t n) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7));
  return data;
}

TEST(Zstd, RoundTripsSizedUnsizedAndConcatenatedFrames) {
  const Bytes data = sample(300'000);  // larger than one output chunk
  EXPECT_EQ(zstd_decompress(compress(data)).value(), data);
  EXPECT_EQ(zstd_decompress(compress_unsized(data)).value(), data);

  // Account data of zero bytes is still one frame.
  EXPECT_TRUE(zstd_decompress(compress({})).value().empty());

  Bytes two = compress(Bytes{1, 2, 3});
  const Bytes second = compress_unsized(Bytes{4, 5});
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(zstd_decompress(two).value(), (Bytes{1, 2, 3, 4, 5}));
}

TEST(Zstd, OutputBeyondTheCapIsRefused) {
  const Bytes big(11 * 1024 * 1024, 0x5a);  // compresses to a few hundred bytes
  // Declared in the header: refused before decoding.
  auto sized = zstd_decompress(compress(big));
  ASSERT_FALSE(sized);
  EXPECT_EQ(sized.error().message(), "Decompressed data exceeds 10485760 bytes");
  // Not declared: refused while decoding, once the output passes the cap.
  auto unsized = zstd_decompress(compress_unsized(big));
  ASSERT_FALSE(unsized);
  EXPECT_EQ(unsized.error().message(), "Decompressed data exceeds 10485760 bytes");

  // The cap is inclusive and counts across frames.
  const Bytes data = sample(1000);
  EXPECT_TRUE(zstd_decompress(compress_unsized(data), 1000));
  EXPECT_FALSE(zstd_decompress(compress_unsized(data), 999));
  Bytes two = compress_unsized(data);
  const Bytes again = compress_unsized(data);
  two.insert(two.end(), again.begin(), again.end());
  EXPECT_TRUE(zstd_decompress(two, 2000));
  EXPECT_FALSE(zstd_decompress(two, 1999));
}

TEST(Zstd, EmptyCorruptAndTruncatedInputFail) {
  const Bytes frame = compress(sample(5000));
  // Without a checksum a flipped payload byte may decode to other data; with one it cannot.
  Bytes corrupt = compress_unsized(sample(5000), true);
  corrupt[corrupt.size() / 2] ^= 0xff;
  Bytes bad_block_type = compress(Bytes{1, 2, 3});
  bad_block_type[6] |= 0x06;  // block type 3 is reserved
  const Bytes truncated(frame.begin(), frame.end() - 5);
  Bytes trailing = compress(Bytes{1});
  trailing.push_back(0x00);
  // A frame that declares a 128 MiB window and no size: refused rather than allocated.
  const Bytes huge_window{0x28, 0xb5, 0x2f, 0xfd, 0x00, 0x88, 0x01, 0x00, 0x00};

  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"not zstd", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"corrupt", corrupt},
      {"reserved block type", bad_block_type},
      {"truncated", truncated},
      {"trailing garbage", trailing},
      {"huge window", huge_window},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    auto r = zstd_decompress(input);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message(), StartsWith("Invalid zstd data"));
  }
}

}  // namespace
}  // namespace kestrom::solana
