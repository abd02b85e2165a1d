/*
 * Checks message compilation and wire decoding against reference vectors and against hand-made
 * cases. message_vectors turns each "msg" line of the reference file into compile inputs plus the
 * message and transaction bytes the reference library produced. compile builds our message from
 * those inputs, and decode_message reads the reference bytes. Key order may differ within a header
 * group, so the two are compared through key_groups and as_sets, and through resolve and
 * decode_instructions, which map instruction indexes back to keys. OrderCase pins the exact
 * ordering, and the later tests cover index overflow and refused transaction bytes.
 */
#include "solana/versioned_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "solana/compiled_keys.h"
#include "solana/legacy_message.h"
#include "solana/test_vectors.h"
#include "solana/v0_message.h"
#include "solana/versioned_transaction.h"

namespace kestrom::solana {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::hex_bytes;
using testing::load_vectors;

Pubkey key_of(const std::string& text) {
  return *Pubkey::from_base58(text);
}

// A key whose bytes are all `fill`: keys of a hand-made case sort by their fill byte.
Pubkey key(std::uint8_t fill) {
  Pubkey::Bytes b;
  b.fill(fill);
  return Pubkey(b);
}

// A blockhash whose bytes are all 0xbb, taken from the bytes of a filled key.
const Hash BLOCKHASH = Hash(key(0xbb).bytes());

// One "msg" line of the reference file: the inputs and what the reference library made of them.
struct MessageVector {
  bool legacy = false;
  Pubkey payer;
  Hash blockhash;
  std::vector<AddressLookupTableAccount> tables;
  std::vector<Instruction> instructions;
  Bytes message;
  Bytes transaction;
};

// Reads the tokens of a line strictly in order through `at`: the kind, the payer, the blockhash, a
// table count with each table's key, address count and addresses, an instruction count with each
// program, meta count, metas and hex data, then the message hex and the transaction hex.
std::vector<MessageVector> message_vectors() {
  std::vector<MessageVector> out;
  for (const auto& v : load_vectors("msg")) {
    MessageVector m;
    std::size_t at = 0;
    // Any kind other than "legacy" is read as a version-0 case.
    m.legacy = v[at++] == "legacy";
    m.payer = key_of(v[at++]);
    m.blockhash = *Hash::from_base58(v[at++]);
    const std::size_t tables = std::stoul(v[at++]);
    for (std::size_t t = 0; t < tables; ++t) {
      AddressLookupTableAccount table{.key = key_of(v[at++]), .addresses = {}};
      const std::size_t n = std::stoul(v[at++]);
      for (std::size_t i = 0; i < n; ++i) table.addresses.push_back(key_of(v[at++]));
      m.tables.push_back(std::move(table));
    }
    const std::size_t instructions = std::stoul(v[at++]);
    for (std::size_t i = 0; i < instructions; ++i) {
      Instruction ix{.program_id = key_of(v[at++]), .accounts = {}, .data = {}};
      const std::size_t metas = std::stoul(v[at++]);
      for (std::size_t k = 0; k < metas; ++k) {
        const std::string& text = v[at++];
        const auto colon = text.find(':');
        // A meta is written as key, colon, then two flag characters. The first becomes the meta's
        // second field when it is 's', and the second becomes its third field when it is 'w'. Any
        // other character gives false.
        ix.accounts.push_back(
            {key_of(text.substr(0, colon)), text[colon + 1] == 's', text[colon + 2] == 'w'});
      }
      ix.data = hex_bytes(v[at++]);
      m.instructions.push_back(std::move(ix));
    }
    m.message = hex_bytes(v[at++]);
    m.transaction = hex_bytes(v[at++]);
    out.push_back(std::move(m));
  }
  return out;
}

// The static keys split by the header: writable signers, read-only signers, writable
// non-signers, read-only non-signers.
std::vector<std::vector<Pubkey>> key_groups(const VersionedMessage& m) {
  const auto keys = m.static_account_keys();
  const MessageHeader& h = m.header();
  const std::size_t signers = h.num_required_signatures;
  const std::size_t ro_signers = h.num_readonly_signed_accounts;
  const std::size_t ro_unsigned = h.num_readonly_unsigned_accounts;
  // Group edges come straight from the header. For header {3,1,2} over six keys the bounds are
  // {0,2,3,4,6}, giving writable signers [0,2), the read-only signer [2,3), the writable
  // non-signer [3,4) and the read-only non-signers [4,6).
  const std::size_t bounds[5] = {0, signers - ro_signers, signers, keys.size() - ro_unsigned,
                                 keys.size()};
  std::vector<std::vector<Pubkey>> groups;
  for (int g = 0; g < 4; ++g)
    groups.emplace_back(keys.begin() + bounds[g], keys.begin() + bounds[g + 1]);
  return groups;
}

// Turns each group into a set, so two messages that order keys differently within a group still
// compare equal.
std::vector<std::set<Pubkey>> as_sets(const std::vector<std::vector<Pubkey>>& groups) {
  std::vector<std::set<Pubkey>> out;
  for (const auto& g : groups) out.emplace_back(g.begin(), g.end());
  return out;
}

// Table address -> (writable keys, read-only keys) it loads.
using LookupSets = std::map<Pubkey, std::pair<std::set<Pubkey>, std::set<Pubkey>>>;

struct Resolved {
  LookupSets lookups;
  std::vector<Pubkey> all_keys;  // static, loaded writable, loaded read-only
};

// Builds the index space a version-0 instruction refers to: static keys, then the writable keys of
// every lookup in lookup order, then the read-only keys. Writable and read-only keys are gathered
// separately and appended afterwards for that reason. A legacy message has no lookups, so its
// all_keys is just its static keys.
Resolved resolve(const VersionedMessage& m, const std::vector<AddressLookupTableAccount>& tables) {
  Resolved r;
  r.all_keys.assign(m.static_account_keys().begin(), m.static_account_keys().end());
  std::vector<Pubkey> writable, readonly;
  for (const auto& lookup : m.address_table_lookups()) {
    const auto table = std::find_if(tables.begin(), tables.end(),
                                    [&](const auto& t) { return t.key == lookup.account_key; });
    EXPECT_NE(table, tables.end());
    if (table == tables.end()) continue;
    // Keyed by table address with sets inside, so the comparison ignores both the order of lookups
    // and the order of indexes within them.
    auto& [w, ro] = r.lookups[lookup.account_key];
    for (auto i : lookup.writable_indexes) {
      // at() throws on an index past the table's end rather than reading beyond it.
      w.insert(table->addresses.at(i));
      writable.push_back(table->addresses.at(i));
    }
    for (auto i : lookup.readonly_indexes) {
      ro.insert(table->addresses.at(i));
      readonly.push_back(table->addresses.at(i));
    }
  }
  r.all_keys.insert(r.all_keys.end(), writable.begin(), writable.end());
  r.all_keys.insert(r.all_keys.end(), readonly.begin(), readonly.end());
  return r;
}

struct DecodedInstruction {
  Pubkey program;
  std::vector<Pubkey> accounts;
  Bytes data;
  friend bool operator==(const DecodedInstruction&, const DecodedInstruction&) = default;
};

// Maps every index through all_keys, so messages with different key orders compare by the keys
// each instruction names. The instruction order and each account list's order must still match.
std::vector<DecodedInstruction> decode_instructions(const VersionedMessage& m,
                                                    const std::vector<Pubkey>& all_keys) {
  std::vector<DecodedInstruction> out;
  for (const auto& ix : m.instructions()) {
    DecodedInstruction d{
        .program = all_keys.at(ix.program_id_index), .accounts = {}, .data = ix.data};
    for (auto i : ix.accounts) d.accounts.push_back(all_keys.at(i));
    out.push_back(std::move(d));
  }
  return out;
}

// A legacy case ignores the vector's tables. A version-0 case compiles against them.
Result<VersionedMessage> compile(const MessageVector& v) {
  if (v.legacy)
    return VersionedMessage(KESTROM_TRY(Message::try_new(v.instructions, v.payer, v.blockhash)));
  return VersionedMessage(
      KESTROM_TRY(v0::Message::try_compile(v.payer, v.instructions, v.tables, v.blockhash)));
}

// Unlike deserialize alone, which stops after the message, this fails unless the whole buffer was
// consumed.
Result<VersionedMessage> decode_message(const Bytes& bytes) {
  BorshReader in(bytes);
  auto m = KESTROM_TRY(VersionedMessage::deserialize(in));
  if (!in.at_end()) return fail("bytes left");
  return m;
}

TEST(MessageVectors, EveryReferenceMessageDecodesAndEncodesBack) {
  const auto vectors = message_vectors();
  ASSERT_EQ(vectors.size(), 120u);
  std::size_t lookups = 0;
  for (const auto& v : vectors) {
    const auto message = decode_message(v.message);
    ASSERT_TRUE(message.has_value()) << message.error().message();
    EXPECT_EQ(message->is_legacy(), v.legacy);
    EXPECT_EQ(message->serialize(), v.message);
    lookups += message->address_table_lookups().size();

    const auto tx = VersionedTransaction::deserialize(v.transaction);
    ASSERT_TRUE(tx.has_value()) << tx.error().message();
    EXPECT_EQ(tx->signatures.size(), message->header().num_required_signatures);
    // Equal to unsigned_of means each reference transaction carries only default, all-zero
    // signatures, one per required signer.
    EXPECT_EQ(*tx, VersionedTransaction::unsigned_of(*message));
    EXPECT_EQ(tx->serialize(), v.transaction);
  }
  // Keeps the version-0 cases from passing without any lookup actually being exercised.
  EXPECT_GT(lookups, 40u);  // the version-0 cases do use their tables
}

TEST(MessageVectors, CompilingTheSameInputsGivesTheSameMessage) {
  for (const auto& v : message_vectors()) {
    const auto reference = decode_message(v.message);
    ASSERT_TRUE(reference.has_value());
    const auto ours = compile(v);
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    SCOPED_TRACE(::testing::Message()
                 << (v.legacy ? "legacy" : "v0") << " payer " << v.payer.to_base58());

    // The header counts must match exactly even though key order within groups may not.
    EXPECT_EQ(ours->header(), reference->header());
    EXPECT_EQ(ours->recent_blockhash(), v.blockhash);
    EXPECT_EQ(ours->static_account_keys().front(), v.payer);
    const auto groups = key_groups(*ours);
    EXPECT_EQ(as_sets(groups), as_sets(key_groups(*reference)));
    // Our own order: the payer, then each group in ascending key bytes.
    EXPECT_TRUE(std::is_sorted(groups[0].begin() + 1, groups[0].end()));
    for (int g = 1; g < 4; ++g) EXPECT_TRUE(std::is_sorted(groups[g].begin(), groups[g].end()));

    const Resolved mine = resolve(*ours, v.tables);
    const Resolved theirs = resolve(*reference, v.tables);
    EXPECT_EQ(mine.lookups, theirs.lookups);
    EXPECT_EQ(decode_instructions(*ours, mine.all_keys),
              decode_instructions(*reference, theirs.all_keys));
    // Sizes still match where the bytes differ, since the same keys, indexes and lookups only sit
    // in another order.
    EXPECT_EQ(ours->serialize()->size(), v.message.size());
    EXPECT_EQ(VersionedTransaction::unsigned_of(*ours).serialize()->size(), v.transaction.size());
  }
}

// Payer Z; signers S1 (writable) and S2; writable A; read-only B and the program P.
struct OrderCase {
  // Fill bytes order the keys b 0x10 < s2 0x20 < a 0x30 < s1 0x40 < p 0x50 < z 0x90. The payer z
  // sorts last by bytes, so any place it takes first comes from being the payer. s1 appears both
  // as a read-only signer and as writable, and must merge into one writable signer.
  Pubkey a = key(0x30), b = key(0x10), s1 = key(0x40), s2 = key(0x20), p = key(0x50), z = key(0x90);
  std::vector<Instruction> instructions() const {
    return {Instruction{.program_id = p,
                        .accounts = {AccountMeta::writable(a), AccountMeta::readonly(s2, true),
                                     AccountMeta::readonly(b), AccountMeta::readonly(s1, true),
                                     AccountMeta::writable(s1)},
                        .data = {7}}};
  }
};

TEST(MessageCompile, LegacyOrdersKeysByGroupThenKeyBytes) {
  const OrderCase c;
  const auto m = Message::try_new(c.instructions(), c.z, BLOCKHASH);
  ASSERT_TRUE(m.has_value());
  // Traced: the writable signers are z and s1, the read-only signer is s2, the writable non-signer
  // is a, and the read-only non-signers are b and p. That gives 3 signatures, 1 read-only signed
  // and 2 read-only unsigned, and instruction accounts a, s2, b, s1, s1 become indexes 3, 2, 4, 1,
  // 1.
  EXPECT_EQ(m->header, (MessageHeader{3, 1, 2}));
  EXPECT_THAT(m->account_keys, ::testing::ElementsAre(c.z, c.s1, c.s2, c.a, c.b, c.p));
  EXPECT_EQ(m->instructions,
            (std::vector<CompiledInstruction>{
                {.program_id_index = 5, .accounts = {3, 2, 4, 1, 1}, .data = {7}}}));
  // Without a payer nothing comes first.
  const auto no_payer = Message::try_new(c.instructions(), std::nullopt, BLOCKHASH);
  EXPECT_THAT(no_payer->account_keys, ::testing::ElementsAre(c.s1, c.s2, c.a, c.b, c.p));
  EXPECT_EQ(no_payer->header, (MessageHeader{2, 1, 2}));
}

TEST(MessageCompile, VersionZeroMovesOnlyUnsignedUninvokedKeysToTheFirstTableHoldingThem) {
  const OrderCase c;
  // The first table holds B, A, the payer, a signer and the program: only A and B move. The
  // second also holds A (already taken) and an unrelated key, so it supplies nothing.
  const AddressLookupTableAccount first{.key = key(0xe1),
                                        .addresses = {c.b, c.z, c.s2, c.p, c.a, c.a}};
  const AddressLookupTableAccount second{.key = key(0xe2), .addresses = {c.a, key(0x77)}};
  const auto m =
      v0::Message::try_compile(c.z, c.instructions(), std::vector{first, second}, BLOCKHASH);
  ASSERT_TRUE(m.has_value());
  // Only p stays read-only and unsigned among the static keys z, s1, s2 and p, so the last count
  // falls from 2 to 1.
  EXPECT_EQ(m->header, (MessageHeader{3, 1, 1}));
  EXPECT_THAT(m->account_keys, ::testing::ElementsAre(c.z, c.s1, c.s2, c.p));
  // The second table supplies no key and so gets no lookup entry.
  ASSERT_EQ(m->address_table_lookups.size(), 1u);
  // A is taken at its first position, index 4, not the duplicate at 5.
  EXPECT_EQ(m->address_table_lookups[0],
            (MessageAddressTableLookup{
                .account_key = first.key, .writable_indexes = {4}, .readonly_indexes = {0}}));
  // A is index 4 (loaded writable), B index 5 (loaded read-only).
  EXPECT_EQ(m->instructions[0].accounts, (std::vector<std::uint8_t>{4, 2, 5, 1, 1}));
  EXPECT_EQ(m->instructions[0].program_id_index, 3);

  // Several writable and read-only keys load in ascending key order within each list.
  const Pubkey c2 = key(0x05), d2 = key(0x06);
  std::vector<Instruction> more = c.instructions();
  more[0].accounts.push_back(AccountMeta::writable(d2));
  more[0].accounts.push_back(AccountMeta::readonly(c2));
  const AddressLookupTableAccount table{.key = key(0xe3), .addresses = {d2, c.a, c.b, c2}};
  const auto m2 = v0::Message::try_compile(c.z, more, std::vector{table}, BLOCKHASH);
  ASSERT_TRUE(m2.has_value());
  EXPECT_EQ(m2->address_table_lookups[0].writable_indexes,
            (std::vector<std::uint8_t>{0, 1}));  // D2 < A
  EXPECT_EQ(m2->address_table_lookups[0].readonly_indexes,
            (std::vector<std::uint8_t>{3, 2}));  // C2 < B
}

// `count` distinct read-only accounts for one instruction.
Instruction wide_instruction(std::size_t count) {
  // Each account key has first byte 1 followed by i as two big-endian bytes, so keys are distinct
  // for i below 65,536 and ascend with i. None equals the payer key(0xff) or the program
  // key(0xfe).
  Instruction ix{.program_id = key(0xfe), .accounts = {}, .data = {}};
  for (std::size_t i = 0; i < count; ++i) {
    Pubkey::Bytes b{};
    b[0] = 1;
    b[1] = static_cast<std::uint8_t>(i >> 8);
    b[2] = static_cast<std::uint8_t>(i);
    ix.accounts.push_back(AccountMeta::readonly(Pubkey(b)));
  }
  return ix;
}

TEST(MessageCompile, KeyAndTableIndexOverflowsAreErrors) {
  const Pubkey payer = key(0xff);
  // Payer + program + 254 accounts = 256 keys fit; one more does not, legacy or version 0.
  EXPECT_TRUE(Message::try_new(std::vector{wide_instruction(254)}, payer, BLOCKHASH).has_value());
  const auto legacy = Message::try_new(std::vector{wide_instruction(255)}, payer, BLOCKHASH);
  ASSERT_FALSE(legacy.has_value());
  EXPECT_EQ(legacy.error().message(), "account index overflowed during compilation");
  const auto v0 =
      v0::Message::try_compile(payer, std::vector{wide_instruction(255)}, {}, BLOCKHASH);
  ASSERT_FALSE(v0.has_value());
  EXPECT_EQ(v0.error().message(), "account index overflowed during compilation");

  // A key first found past index 255 of a table cannot be referenced through it.
  const Instruction ix = wide_instruction(10);
  AddressLookupTableAccount table{.key = key(0xe0), .addresses = {}};
  // The first nine accounts sit at table positions 0..8, and padding fills the table to 256
  // entries. The tenth account is in no table and stays static, so compilation succeeds.
  for (std::size_t i = 0; i < 9; ++i) table.addresses.push_back(ix.accounts[i].pubkey);
  table.addresses.resize(256, key(0x77));
  EXPECT_TRUE(
      v0::Message::try_compile(payer, std::vector{ix}, std::vector{table}, BLOCKHASH).has_value());
  // Now the tenth key's only table position is 256, and compilation fails rather than keeping that
  // key static.
  table.addresses.push_back(ix.accounts[9].pubkey);
  const auto late = v0::Message::try_compile(payer, std::vector{ix}, std::vector{table}, BLOCKHASH);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().message(), "address lookup table index overflowed during compilation");
  // Keys loaded from tables count toward the 256 indices too.
  const Instruction many = wide_instruction(300);
  AddressLookupTableAccount full{.key = key(0xe1), .addresses = {}};
  for (std::size_t i = 0; i < 256; ++i) full.addresses.push_back(many.accounts[i].pubkey);
  EXPECT_EQ(v0::Message::try_compile(payer, std::vector{many}, std::vector{full}, BLOCKHASH)
                .error()
                .message(),
            "account index overflowed during compilation");

  // The only known key is the program key(0xfe), so the instruction's single account key is
  // unknown.
  const auto unknown =
      try_compile_instructions(std::vector{wide_instruction(1)}, std::vector{key(0xfe)}, {});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_THAT(unknown.error().message(),
              ::testing::StartsWith("encountered unknown account key `"));
}

TEST(VersionedTransactionDecode, RefusesTruncatedTrailingAndUnknownVersions) {
  const auto vectors = message_vectors();
  const MessageVector& v = *std::find_if(vectors.begin(), vectors.end(),
                                         [](const auto& m) { return !m.tables.empty(); });
  // Every proper prefix fails (never reads past the data), and so does one byte more.
  for (std::size_t n = 0; n < v.transaction.size(); ++n) {
    EXPECT_FALSE(VersionedTransaction::deserialize(std::span(v.transaction).first(n)).has_value())
        << n;
  }
  Bytes longer = v.transaction;
  longer.push_back(0);
  // One zero byte after a complete transaction reports a count of 1.
  EXPECT_EQ(VersionedTransaction::deserialize(longer).error().message(),
            "1 bytes left after the transaction");

  // The version byte follows the one signature of this transaction.
  Bytes versioned = {0x01};
  versioned.resize(65, 0);
  versioned.push_back(0x81);
  EXPECT_EQ(VersionedTransaction::deserialize(versioned).error().message(),
            "invalid value: integer `1`, expected a valid transaction message version");
  // 0xff carries the low seven bits 127, the first byte of off-chain messages.
  versioned.back() = 0xff;
  EXPECT_EQ(VersionedTransaction::deserialize(versioned).error().message(),
            "off-chain messages are not accepted");

  // A count of 65,535 signatures over a few bytes fails on the data.
  const Bytes huge = {0xff, 0xff, 0x03, 0x00, 0x00};
  EXPECT_FALSE(VersionedTransaction::deserialize(huge).has_value());
}

}  // namespace
}  // namespace kestrom::solana
