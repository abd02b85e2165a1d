/*
 * Builds, parses and derives 32-byte keys. Base58 text always goes through decode_base58, and only
 * the error wording differs between from_base58 and parse. create_program_address hashes seeds,
 * program id and marker once and rejects a result on the ed25519 curve. try_find_program_address
 * repeats that hash with a trailing bump byte counting down until an off-curve address appears,
 * and find_program_address turns its failure into an abort. create_with_seed hashes base, seed and
 * owner with no curve check.
 */
#include "solana/pubkey.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "solana/curve25519.h"
#include "solana/hash.h"

namespace kestrom::solana {

namespace {

constexpr std::size_t kMaxSeeds = 16;
constexpr std::size_t kMaxSeedLen = 32;
constexpr std::string_view kPdaMarker = "ProgramDerivedAddress";

constexpr const char* kSeedTooLong = "Length of the seed is too long for address generation";

// A view of the text's characters as bytes, with no copy: the text must outlive the span.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Checks the count before the lengths; the limit is a parameter because a bump search reserves one
// slot, so it passes 15 while a plain derivation passes 16.
bool seeds_fit(std::span<const std::span<const std::uint8_t>> seeds, std::size_t max_seeds) {
  if (seeds.size() > max_seeds) return false;
  for (const auto& seed : seeds) {
    if (seed.size() > kMaxSeedLen) return false;
  }
  return true;
}

// SHA-256 of seeds || program id || marker; the seeds are already checked.
Pubkey program_address_candidate(std::span<const std::span<const std::uint8_t>> seeds,
                                 const Pubkey& program_id) {
  // Room for up to 16 seeds plus the program id and the marker; callers check the count first, so
  // the copy stays inside the array.
  std::array<std::span<const std::uint8_t>, kMaxSeeds + 2> parts;
  std::copy(seeds.begin(), seeds.end(), parts.begin());
  parts[seeds.size()] = program_id.as_span();
  parts[seeds.size() + 1] = text_bytes(kPdaMarker);
  return Pubkey(sha256_parts(std::span(parts.data(), seeds.size() + 2)));
}

}  // namespace

void Pubkey::invalid_literal(std::string_view text) {
  std::fprintf(stderr, "fatal: invalid public key literal \"%.*s\"\n",
               static_cast<int>(text.size()), text.data());
  std::abort();
}

Result<Pubkey> Pubkey::from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kBytes) return failf("A public key has 32 bytes, not {}", bytes.size());
  Bytes out;
  std::memcpy(out.data(), bytes.data(), kBytes);
  return Pubkey(out);
}

Result<Pubkey> Pubkey::from_base58(std::string_view text) {
  const auto key = decode_base58(text);
  if (key) return *key;
  return fail(key.error() == ParseError::WrongSize ? "String is the wrong size"
                                                   : "Invalid Base58 string");
}

Error Pubkey::parse_error(ParseError error) {
  return Error(error == ParseError::WrongSize ? "Parse error: WrongSize" : "Parse error: Invalid");
}

Result<Pubkey> Pubkey::parse(std::string_view text) {
  const auto key = decode_base58(text);
  if (key) return *key;
  return fail(parse_error(key.error()));
}

Pubkey Pubkey::from_seed_text(std::string_view text) {
  return Pubkey(sha256(text_bytes(text)));
}

std::string Pubkey::to_base58() const {
  std::string out;
  // Reserves the longest base58 form of 32 bytes, 44 characters, so one allocation serves.
  out.reserve(kMaxBase58Len);
  base58_encode_append(bytes_, out);
  return out;
}

void Pubkey::append_base58(std::string& out) const {
  base58_encode_append(bytes_, out);
}

bool Pubkey::is_on_curve() const {
  return bytes_are_curve_point(bytes_);
}

Result<Pubkey> Pubkey::create_program_address(std::span<const std::span<const std::uint8_t>> seeds,
                                              const Pubkey& program_id) {
  if (!seeds_fit(seeds, kMaxSeeds)) return fail(kSeedTooLong);
  const Pubkey address = program_address_candidate(seeds, program_id);
  if (address.is_on_curve()) return fail("Provided seeds do not result in a valid address");
  return address;
}

Result<std::pair<Pubkey, std::uint8_t>> Pubkey::try_find_program_address(
    std::span<const std::span<const std::uint8_t>> seeds, const Pubkey& program_id) {
  // The bump is one more seed.
  if (!seeds_fit(seeds, kMaxSeeds - 1)) return fail(kSeedTooLong);
  // Sized for 15 seeds plus the bump; the check above keeps seeds.size() at most 15.
  std::array<std::span<const std::uint8_t>, kMaxSeeds> with_bump;
  std::copy(seeds.begin(), seeds.end(), with_bump.begin());
  std::uint8_t bump = 255;
  // The span points at bump itself, so each decrement in the loop changes the last seed without
  // rebuilding the list: 255 first, then 254 if that address lies on the curve, and so on.
  with_bump[seeds.size()] = std::span(&bump, 1);
  const auto all = std::span(with_bump.data(), seeds.size() + 1);
  // Bump 0 is never tried, as in Solana's own search.
  for (; bump > 0; --bump) {
    const Pubkey address = program_address_candidate(all, program_id);
    if (!address.is_on_curve()) return std::pair{address, bump};
  }
  return fail("Unable to find a viable program address bump seed");
}

Result<Pubkey> Pubkey::create_with_seed(const Pubkey& base, std::string_view seed,
                                        const Pubkey& owner) {
  if (seed.size() > kMaxSeedLen) return fail(kSeedTooLong);
  // kPdaMarker is 21 bytes, so this compares the last 21 of the owner's 32 bytes with the marker
  // text.
  const auto owner_tail = owner.as_span().last(kPdaMarker.size());
  if (std::equal(owner_tail.begin(), owner_tail.end(), kPdaMarker.begin())) {
    return fail("Provided owner is not allowed");
  }
  // No curve check here: unlike a program address, this result may lie on the curve.
  const std::span<const std::uint8_t> parts[] = {base.as_span(), text_bytes(seed), owner.as_span()};
  return Pubkey(sha256_parts(parts));
}

std::pair<Pubkey, std::uint8_t> Pubkey::find_program_address(
    std::span<const std::span<const std::uint8_t>> seeds, const Pubkey& program_id) {
  auto found = try_find_program_address(seeds, program_id);
  if (!found) {
    std::fprintf(stderr, "fatal: find_program_address: %s\n", found.error().message().c_str());
    std::abort();
  }
  return *found;
}

}  // namespace kestrom::solana
