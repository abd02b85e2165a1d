/*
 * Checks Pubkey against fixed cases and against reference vectors loaded by name. It covers parse
 * failures in both message styles, construction from bytes and literals, the well-known ids, the
 * curve test, program-address search and creation, seed limits and create_with_seed. Vector lines
 * are indexed as text fields, so each test fixes its own column layout, and seeds_of reads a count
 * field followed by that many hex seeds. Several tests also require minimum vector counts and a
 * mix of outcomes, so a truncated vector file fails instead of passing with nothing checked.
 */
#include "solana/pubkey.h"

#include <gtest/gtest.h>

#include "solana/hash.h"
#include "solana/program_ids.h"
#include "solana/test_vectors.h"

namespace kestrom::solana {
namespace {

using testing::hex_bytes;
using testing::load_vectors;

// Constants are decoded at compile time.
static_assert(SYSTEM_PROGRAM_ID == Pubkey());
// Pins two bytes of a decoded constant while compiling, so a wrong base58 decode breaks the build.
static_assert(TOKEN_PROGRAM_ID.bytes()[0] == 0x06 && TOKEN_PROGRAM_ID.bytes()[31] == 0xa9);
// '0' is outside the base58 alphabet, so 43 of them are rejected at compile time.
static_assert(!Pubkey::decode_base58("0000000000000000000000000000000000000000000").has_value());

// The spans borrow from seeds, which must outlive the returned vector.
std::vector<std::span<const std::uint8_t>> spans(
    const std::vector<std::vector<std::uint8_t>>& seeds) {
  return {seeds.begin(), seeds.end()};
}

// Field first holds the seed count and the next count fields hold hex seeds; e.g. first = 3 with
// fields "2", "ab", "cd" gives two one-byte seeds.
std::vector<std::vector<std::uint8_t>> seeds_of(const testing::VectorLine& v, std::size_t first) {
  const std::size_t count = std::stoul(v[first]);
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::size_t i = 0; i < count; ++i) seeds.push_back(hex_bytes(v[first + 1 + i]));
  return seeds;
}

TEST(Pubkey, ParsesTextByTheSizeAndAlphabetRules) {
  const std::string valid = "whirLbMiicVdio4qvUfM5KAg6Ct8VwpYzGff3uctyCc";
  const std::string too_long_valid(45, '2');
  // Each case names its size-or-alphabet outcome, and both parsers must report it in their own
  // wording.
  const struct {
    std::string text;
    bool wrong_size;  // otherwise invalid
  } failures[] = {
      {"", true},
      {too_long_valid, true},
      {std::string(44, '1') + "0", true},  // length is checked before the alphabet
      {"2222222222222222222222222222222222222222222", true},  // 31 bytes
      {std::string(31, '1'), true},
      {std::string(33, '1'), false},  // 33 zero bytes
      {std::string(44, 'z'), false},  // a value above 2^256
      {"0" + valid.substr(1), false},
      {valid.substr(0, 42) + "O", false},
      {"I" + valid.substr(1), false},
      {valid.substr(0, 20) + "l" + valid.substr(21), false},
      {" " + valid.substr(1), false},
  };
  for (const auto& f : failures) {
    const auto library = Pubkey::from_base58(f.text);
    const auto json = Pubkey::parse(f.text);
    ASSERT_FALSE(library.has_value()) << f.text;
    ASSERT_FALSE(json.has_value()) << f.text;
    EXPECT_EQ(library.error().message(),
              f.wrong_size ? "String is the wrong size" : "Invalid Base58 string")
        << f.text;
    EXPECT_EQ(json.error().message(),
              f.wrong_size ? "Parse error: WrongSize" : "Parse error: Invalid")
        << f.text;
  }

  const auto key = Pubkey::from_base58(valid);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->to_base58(), valid);
  EXPECT_EQ(*Pubkey::parse(valid), *key);
  EXPECT_EQ(*Pubkey::parse(std::string(32, '1')), Pubkey());
  EXPECT_EQ(Pubkey().to_base58(), std::string(32, '1'));
  EXPECT_EQ(fmt::format("{}", *key), valid);
}

TEST(Pubkey, FromBytesNeedsExactly32) {
  std::vector<std::uint8_t> bytes(33, 5);
  EXPECT_FALSE(Pubkey::from_bytes(std::span(bytes).first(31)).has_value());
  EXPECT_FALSE(Pubkey::from_bytes(bytes).has_value());
  const auto key = Pubkey::from_bytes(std::span(bytes).first(32));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->bytes()[31], 5);
}

TEST(Pubkey, WellKnownIdsRoundTrip) {
  const std::pair<Pubkey, std::string_view> ids[] = {
      {TOKEN_PROGRAM_ID, "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA"},
      {TOKEN_2022_PROGRAM_ID, "TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb"},
      {ASSOCIATED_TOKEN_PROGRAM_ID, "ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL"},
      {SYSVAR_CLOCK_ID, "SysvarC1ock11111111111111111111111111111111"},
      {WSOL_MINT, "So11111111111111111111111111111111111111112"},
  };
  for (const auto& [key, text] : ids) EXPECT_EQ(key.to_base58(), text);
}

TEST(PubkeyDeathTest, UncheckedParseAbortsOnABadLiteral) {
  const std::string bad = "not a key";
  // EXPECT_DEATH runs the call in a child process and matches the abort text on stderr.
  EXPECT_DEATH(Pubkey::from_str_unchecked(bad), "invalid public key literal");
}

TEST(Pubkey, FromSeedTextIsTheSha256OfTheText) {
  const auto digest = sha256(seed_bytes("pool"));
  EXPECT_EQ(Pubkey::from_seed_text("pool").bytes(), digest);
}

// p = 2^255 - 19, little-endian.
bool y_at_or_above_p(const std::vector<std::uint8_t>& b) {
  // Compares y, the low 255 bits, with p from the top byte down: byte 31 without its sign bit
  // against 0x7f, then bytes 30 to 1 against 0xff, and the first differing byte decides. If all of
  // them match, y >= p exactly when byte 0 >= 0xed, so p itself returns true.
  for (int i = 31; i >= 1; --i) {
    const std::uint8_t y = i == 31 ? (b[i] & 0x7f) : b[i];
    const std::uint8_t p = i == 31 ? 0x7f : 0xff;
    if (y != p) return y > p;
  }
  return b[0] >= 0xed;
}

TEST(Pubkey, CurvePointTestMatchesReference) {
  const auto vectors = load_vectors("curve");
  ASSERT_GE(vectors.size(), 400u);
  int on = 0, off = 0, library_stricter = 0;
  for (const auto& v : vectors) {
    const auto bytes = hex_bytes(v[0]);
    const Pubkey key = *Pubkey::from_bytes(bytes);
    // v[0] is the hex key, v[1] the library's verdict and v[2] the chain rule, with "1" meaning on
    // the curve.
    const bool chain_rule = v[2] == "1";
    EXPECT_EQ(key.is_on_curve(), chain_rule) << v[0];
    (chain_rule ? on : off)++;
    // The JavaScript library refuses y >= p and x = 0 with the sign bit set; the
    // chain's decoder takes y mod p and ignores the sign. Only those inputs differ.
    if (v[1] != v[2]) {
      ++library_stricter;
      const bool sign = (bytes[31] & 0x80) != 0;
      std::vector<std::uint8_t> y = bytes;
      y[31] &= 0x7f;
      // y = 1 and y = p - 1 are the values where x is 0, since x^2 = (y^2 - 1)/(d y^2 + 1) and y^2
      // = 1; with the sign bit set they are the x = 0 cases the library refuses.
      const bool y_is_one = y == hex_bytes("01" + std::string(62, '0'));
      const bool y_is_p_minus_1 = y == hex_bytes("ec" + std::string(60, 'f') + "7f");
      EXPECT_TRUE(y_at_or_above_p(bytes) || (sign && (y_is_one || y_is_p_minus_1))) << v[0];
      // Only the library may be the stricter side: every disagreement must be a library rejection.
      EXPECT_EQ(v[1], "0") << v[0];
    }
  }
  // Both outcomes must be well represented and at least one disagreement must occur, so the
  // vectors reach the y mod p and sign-bit paths.
  EXPECT_GT(on, 150);
  EXPECT_GT(off, 150);
  EXPECT_GT(library_stricter, 0);
}

TEST(Pubkey, FindsProgramAddressesOfReference) {
  const auto vectors = load_vectors("pda");
  ASSERT_GE(vectors.size(), 150u);
  int below_255 = 0;
  for (const auto& v : vectors) {
    // Fields: program, expected address, expected bump, then the seed count and the seeds.
    const Pubkey program = *Pubkey::from_base58(v[0]);
    const auto seeds = seeds_of(v, 3);
    const auto bump = static_cast<std::uint8_t>(std::stoi(v[2]));
    // A bump under 250 means the search passed at least six on-curve candidates, 255 down to 250,
    // before finding one.
    below_255 += bump < 250;
    const auto found = Pubkey::try_find_program_address(spans(seeds), program);
    ASSERT_TRUE(found.has_value()) << v[1];
    EXPECT_EQ(found->first.to_base58(), v[1]);
    EXPECT_EQ(found->second, bump) << v[1];
    EXPECT_EQ(Pubkey::find_program_address(spans(seeds), program), *found);

    // Appending the found bump as one more seed must recreate the same address in a single hash.
    auto with_bump = seeds;
    with_bump.push_back({bump});
    const auto created = Pubkey::create_program_address(spans(with_bump), program);
    ASSERT_TRUE(created.has_value()) << v[1];
    EXPECT_EQ(created->to_base58(), v[1]);
  }
  EXPECT_GT(below_255, 5);
}

TEST(Pubkey, CreateProgramAddressRefusesOnCurveResults) {
  const auto vectors = load_vectors("cpa_on_curve");
  ASSERT_GE(vectors.size(), 100u);
  for (const auto& v : vectors) {
    // Each line here is a program and seeds whose single hash lands on the curve.
    const auto created =
        Pubkey::create_program_address(spans(seeds_of(v, 1)), *Pubkey::from_base58(v[0]));
    ASSERT_FALSE(created.has_value()) << v[0];
    EXPECT_EQ(created.error().message(), "Provided seeds do not result in a valid address");
  }
}

TEST(Pubkey, ProgramAddressSeedLimits) {
  const Pubkey program = TOKEN_PROGRAM_ID;
  const std::string too_long = "Length of the seed is too long for address generation";
  const std::vector<std::uint8_t> seed32(32, 1), seed33(33, 1);
  std::vector<std::span<const std::uint8_t>> seeds(16, seed32);

  // 16 seeds of 32 bytes are the most an address takes...
  const auto sixteen = Pubkey::create_program_address(seeds, program);
  // Sixteen full seeds may still fail by landing on the curve, so only the length message is ruled
  // out.
  if (!sixteen) {
    EXPECT_NE(sixteen.error().message(), too_long);
  }
  // ...so a search, which adds the bump, takes 15.
  ASSERT_FALSE(Pubkey::try_find_program_address(seeds, program).has_value());
  EXPECT_EQ(Pubkey::try_find_program_address(seeds, program).error().message(), too_long);
  seeds.pop_back();
  EXPECT_TRUE(Pubkey::try_find_program_address(seeds, program).has_value());

  // Grows the list from 15 to 17 seeds, one over the limit for a plain derivation.
  seeds.resize(17, seed32);
  EXPECT_EQ(Pubkey::create_program_address(seeds, program).error().message(), too_long);
  // A single 33-byte seed fails on length even with far fewer than 16 seeds.
  EXPECT_EQ(Pubkey::create_program_address({seed_bytes("pool"), seed33}, program).error().message(),
            too_long);
  const std::vector<std::span<const std::uint8_t>> one_long = {seed33};
  EXPECT_EQ(Pubkey::try_find_program_address(one_long, program).error().message(), too_long);
}

TEST(Pubkey, CreatesAddressesWithSeedOfReference) {
  const auto vectors = load_vectors("with_seed");
  ASSERT_GE(vectors.size(), 10u);
  for (const auto& v : vectors) {
    const auto address =
        Pubkey::create_with_seed(*Pubkey::from_base58(v[0]), v[1], *Pubkey::from_base58(v[2]));
    ASSERT_TRUE(address.has_value()) << v[3];
    EXPECT_EQ(address->to_base58(), v[3]);
  }
}

TEST(Pubkey, CreateWithSeedRefusesLongSeedsAndDerivedAddressOwners) {
  const Pubkey base = Pubkey::from_seed_text("base");
  EXPECT_EQ(
      Pubkey::create_with_seed(base, std::string(33, 'x'), TOKEN_PROGRAM_ID).error().message(),
      "Length of the seed is too long for address generation");
  // An owner whose last 21 bytes spell the marker is refused; flipping one bit of its last byte
  // makes it acceptable.
  Pubkey::Bytes owner{};
  const std::string_view marker = "ProgramDerivedAddress";
  std::copy(marker.begin(), marker.end(), owner.end() - marker.size());
  EXPECT_EQ(Pubkey::create_with_seed(base, "seed", Pubkey(owner)).error().message(),
            "Provided owner is not allowed");
  owner[31] ^= 1;
  EXPECT_TRUE(Pubkey::create_with_seed(base, "seed", Pubkey(owner)).has_value());
}

}  // namespace
}  // namespace kestrom::solana
