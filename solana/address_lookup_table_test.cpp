/*
 * Round-trips tables with and without an authority and with 0, 1 and 3 addresses, checking fixed
 * byte offsets in the encoding. It checks the exact error text for each kind of malformed input,
 * and that is_active turns only on the largest deactivation slot.
 */
#include "solana/address_lookup_table.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrom::solana {
namespace {

// Distinct, repeatable keys taken from seed text, so expected tables can be rebuilt in each test.
Pubkey key(int i) {
  return Pubkey::from_seed_text("alt address " + std::to_string(i));
}

// Every table built here has deactivation slot 12345, so it is inactive, which the round-trip test
// checks.
AddressLookupTable table(std::size_t count, std::optional<Pubkey> authority) {
  AddressLookupTable t;
  t.meta.deactivation_slot = 12345;
  t.meta.last_extended_slot = 777;
  t.meta.last_extended_slot_start_index = 3;
  t.meta.authority = authority;
  for (std::size_t i = 0; i < count; ++i) t.addresses.push_back(key(static_cast<int>(i)));
  return t;
}

TEST(AddressLookupTable, ReadsMetadataAndAddressesFromByte56) {
  for (const auto& authority : {std::optional<Pubkey>{}, std::optional<Pubkey>{key(99)}}) {
    for (std::size_t count : {0u, 1u, 3u}) {
      const AddressLookupTable t = table(count, authority);
      const auto bytes = t.serialize();
      ASSERT_EQ(bytes.size(), 56 + 32 * count);
      // The layout: tag, deactivation slot at 4, last extended slot at 12, the index at 20,
      // the authority's option byte at 21 and its key from 22.
      EXPECT_EQ(bytes[0], 1);
      // Only the low byte is compared, and the fields are little-endian, so it is the first byte:
      // 12345 is 0x3039, giving 0x39, and 777 is 0x309, giving 0x09.
      EXPECT_EQ(bytes[4], 12345 & 0xff);
      EXPECT_EQ(bytes[12], 777 & 0xff);
      EXPECT_EQ(bytes[20], 3);
      EXPECT_EQ(bytes[21], authority ? 1 : 0);
      const auto read = AddressLookupTable::deserialize(bytes);
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->meta, t.meta);
      EXPECT_EQ(read->addresses, t.addresses);
      EXPECT_FALSE(read->is_active());
    }
  }
}

TEST(AddressLookupTable, RejectsBadData) {
  // An authority and two addresses give 56 + 64 = 120 bytes; each bad case below is an edited copy
  // of these.
  const auto good = table(2, key(7)).serialize();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    const char* error;
  };
  // Copies the good bytes, so one case's edit never leaks into another.
  auto with = [&](auto edit) {
    auto d = good;
    edit(d);
    return d;
  };
  // For example, "padding cut off" keeps 55 bytes: the authority ends at 54, so only one of the
  // two padding bytes is left and the metadata read fails.
  const std::vector<Case> cases = {
      {"one byte past a whole address", with([](auto& d) { d.push_back(0); }),
       "invalid account data for instruction"},
      {"31 bytes of an address", with([](auto& d) { d.pop_back(); }),
       "invalid account data for instruction"},
      {"whole metadata without an authority, shorter than 56 bytes",
       [&] {
         // A table without an authority and without addresses has metadata ending at byte 24, so
         // cutting it to 40 keeps that metadata whole.
         auto d = table(0, std::nullopt).serialize();
         d.resize(40);
         return d;
       }(),
       "invalid account data for instruction"},
      {"padding cut off", with([](auto& d) { d.resize(55); }), "invalid instruction data"},
      {"metadata cut short", with([](auto& d) { d.resize(30); }), "invalid instruction data"},
      {"uninitialised", with([](auto& d) { d[0] = 0; }),
       "instruction requires an initialized account"},
      {"unknown state", with([](auto& d) { d[0] = 2; }), "invalid instruction data"},
      {"bad option byte", with([](auto& d) { d[21] = 2; }), "invalid instruction data"},
      {"empty", {}, "invalid instruction data"},
  };
  for (const auto& c : cases) {
    const auto read = AddressLookupTable::deserialize(c.data);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message(), c.error) << c.name;
  }
}

TEST(AddressLookupTable, ActiveOnlyWithTheLargestDeactivationSlot) {
  AddressLookupTable t = table(1, std::nullopt);
  t.meta.deactivation_slot = UINT64_MAX;
  EXPECT_TRUE(AddressLookupTable::deserialize(t.serialize())->is_active());
  // One below the largest u64 already counts as deactivated.
  t.meta.deactivation_slot = UINT64_MAX - 1;
  EXPECT_FALSE(AddressLookupTable::deserialize(t.serialize())->is_active());
}

}  // namespace
}  // namespace kestrom::solana
