/*
 * Tests the TOML list reader. entry() builds one `[[sanctum_lst_list]]` entry from default fields
 * that a test may replace or drop, followed by its own pool sub-table, and tests concatenate
 * entries into whole documents. One test reads a good document covering ignored keys, each account
 * shape and inline tables; one walks a table of bad documents, each of which must fail with an
 * expected message start; one checks the compiled-in edition's counts and known rows.
 */
#include "pools/sanctum_lst_list/sanctum_lst_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace kestrom::pools::sanctum_lst_list {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = PoolInfo::Kind;

// Valid base58 keys that the tests reuse across roles, so kMint also serves as a vote account and
// kPool as an S pool's program_id; the reader does not check what a key belongs to.
const std::string kMint = "bSo13r4TkiE4KumL71LsHTPpL2euBYLFx6h9HP3piy1";
const std::string kPool = "stk9ApL5HeVAwPLr3TLhDXdZS8ptVu7zp6ov8HFDuMi";
const std::string kList = "1istpXjy8BM7Vd5vPfA485frrV7SRJhgq5vs3sskWmc";
const std::string kToken = "TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA";

// One entry with a field replaced (or dropped when `value` is empty) and pool lines of its own.
std::string entry(const std::map<std::string, std::string>& changes = {},
                  std::string pool = "program = \"Spl\"\npool = \"" + kPool +
                                     "\"\nvalidator_list = \"" + kList + "\"\n") {
  // Kept in a std::map, so fields are written in key order, decimals first and token_program last,
  // whatever order a test gives.
  std::map<std::string, std::string> fields = {{"mint", "\"" + kMint + "\""},
                                               {"token_program", "\"" + kToken + "\""},
                                               {"name", "\"BlazeStake Staked SOL\""},
                                               {"symbol", "\"bSOL\""},
                                               {"logo_uri", "\"https://example.invalid/b.png\""},
                                               {"decimals", "9"}};
  // A change replaces a default or adds a new key such as unknown_key; an empty value makes the
  // loop below omit the key, producing a missing field.
  for (const auto& [k, v] : changes) fields[k] = v;
  std::string out = "[[sanctum_lst_list]]\n";
  for (const auto& [k, v] : fields)
    if (!v.empty()) out += k + " = " + v + "\n";
  // The `[sanctum_lst_list.pool]` header attaches to the array element just opened, so when
  // entries are concatenated each pool belongs to its own entry.
  out += "[sanctum_lst_list.pool]\n" + pool;
  return out;
}

TEST(SanctumLstList, ReadsEntriesInDocumentOrder) {
  // Covers unknown keys at the top level, in an entry and in a pool; a Lido pool carrying a `pool`
  // key; an empty logo_uri; an S pool; and an SPL-family pool with a vote account.
  const std::string text =
      "top_level_extra = 1\n" +
      entry({{"unknown_key", "[1, 2]"}}, "program = \"Spl\"\npool = \"" + kPool +
                                             "\"\nvalidator_list = \"" + kList +
                                             "\"\nextra = true\n") +
      entry({{"logo_uri", "\"\""}}, "program = \"Lido\"\npool = \"" + kPool + "\"\n") +
      entry({}, "program = \"SPool\"\nprogram_id = \"" + kPool + "\"\n") +
      entry({}, "program = \"SanctumSpl\"\npool = \"" + kPool + "\"\nvalidator_list = \"" + kList +
                    "\"\nvote_account = \"" + kMint + "\"\n");
  const auto list = deserialize_sanctum_lst_list(text);
  ASSERT_TRUE(list) << list.error().message();
  const auto& e = list->sanctum_lst_list;
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].mint, *Pubkey::from_base58(kMint));
  EXPECT_EQ(e[0].token_program, *Pubkey::from_base58(kToken));
  EXPECT_EQ(e[0].name, "BlazeStake Staked SOL");
  EXPECT_EQ(e[0].decimals, 9);
  EXPECT_EQ(e[0].pool.kind, Kind::Spl);
  EXPECT_EQ(*e[0].pool.spl(), (SplPoolAccounts{*Pubkey::from_base58(kPool),
                                               *Pubkey::from_base58(kList), std::nullopt}));
  EXPECT_EQ(e[1].pool.kind, Kind::Lido);  // its `pool` key is ignored
  EXPECT_FALSE(e[1].pool.spl());
  EXPECT_EQ(e[1].logo_uri, "");
  EXPECT_EQ(e[2].pool.s_pool()->program_id, *Pubkey::from_base58(kPool));
  EXPECT_EQ(e[3].pool.spl()->vote_account, *Pubkey::from_base58(kMint));
  EXPECT_EQ(e[3].mint, e[0].mint);  // a mint given twice stays twice

  // An empty array is a valid list with no entries.
  EXPECT_TRUE(deserialize_sanctum_lst_list("sanctum_lst_list = []")->sanctum_lst_list.empty());
  // Inline forms read the same.
  const auto inline_form = deserialize_sanctum_lst_list(
      "sanctum_lst_list = [{mint = \"" + kMint + "\", token_program = \"" + kToken +
      "\", name = \"n\", symbol = \"s\", logo_uri = \"\", decimals = 255, pool = {program = "
      "\"Marinade\"}}]");
  ASSERT_TRUE(inline_form) << inline_form.error().message();
  // 255 is the largest u8, the upper edge of read_u8's range.
  EXPECT_EQ(inline_form->sanctum_lst_list[0].decimals, 255);
}

TEST(SanctumLstList, FaultsAreNamedAndFailTheWholeList) {
  const std::string spl_pool = "program = \"Spl\"\npool = \"" + kPool + "\"\n";
  // Each text must fail with a message starting with `message`; an empty prefix matches anything,
  // so those cases check only that the text fails.
  struct Case {
    std::string text;
    std::string message;  // the start of the error's text
  };
  // The cases follow the read order: root, list type, element type, missing fields in their fixed
  // order (no logo_uri and no mint reports mint), pool tag, pool accounts, value ranges and types,
  // key decoding, a fault in the second of two entries, and TOML syntax faults such as a repeated
  // key or an unclosed array.
  const Case cases[] = {
      {"other = 1", "missing field `sanctum_lst_list`"},
      {"sanctum_lst_list = 5", "invalid type: integer `5`, expected a sequence"},
      {"sanctum_lst_list = [5]", "invalid type: integer `5`, expected struct SanctumLst"},
      {entry({{"logo_uri", ""}}), "missing field `logo_uri`"},
      {entry({{"logo_uri", ""}, {"mint", ""}}), "missing field `mint`"},
      {entry({}, "pool = \"" + kPool + "\"\n"), "missing field `program`"},
      {entry({}, "program = \"spl\"\n"),
       "unknown variant `spl`, expected one of `Lido`, `Marinade`, `ReservePool`, `SanctumSpl`, "
       "`Spl`, `SPool`, `SanctumSplMulti`"},
      {entry({}, "program = 4\n"), "invalid type: integer `4`, expected variant identifier"},
      {entry({}, spl_pool), "missing field `validator_list`"},
      {entry({}, "program = \"SPool\"\n"), "missing field `program_id`"},
      {entry({{"decimals", "256"}}), "invalid value: integer `256`, expected u8"},
      {entry({{"decimals", "-1"}}), "invalid value: integer `-1`, expected u8"},
      {entry({{"decimals", "9.0"}}), "invalid type: floating point `9.0`, expected u8"},
      {entry({{"name", "true"}}), "invalid type: boolean `true`, expected a string"},
      {entry({{"mint", "\"" + kMint + "11\""}}), "String is the wrong size"},  // 45 characters
      {entry({{"mint", "\"11111\""}}), "String is the wrong size"},
      {entry({{"mint", "\"" + kMint.substr(0, 43) + "0\""}}), "Invalid Base58 string"},
      {entry({{"mint", "12345"}}), "invalid type: integer `12345`, expected a string"},
      {entry() + entry({{"symbol", ""}}), "missing field `symbol`"},  // the last entry
      {"[[sanctum_lst_list]]\nmint = \"a\"\nmint = \"b\"\n", ""},     // a key given twice
      {"sanctum_lst_list = [", ""},
  };
  for (const auto& c : cases) {
    const auto r = deserialize_sanctum_lst_list(c.text);
    // ASSERT stops at the first text that succeeds, since reading the error of a success is
    // invalid.
    ASSERT_FALSE(r) << c.text;
    EXPECT_THAT(r.error().message(), StartsWith(c.message)) << c.text;
  }
  // Value faults name their place.
  EXPECT_THAT(deserialize_sanctum_lst_list(entry({{"decimals", "256"}})).error().message(),
              HasSubstr(" at line "));
}

// The edition compiled in: Sanctum's npm package sanctum-lst-list 0.2.15.
TEST(SanctumLstList, EmbeddedEdition) {
  const auto& list = embedded_sanctum_lst_list();
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(&list, &embedded_sanctum_lst_list());  // parsed once, shared
  const auto& e = list->sanctum_lst_list;
  // 62 entries in the compiled-in text; the kind counts below add up to it: 11 + 37 + 10 + 4 × 1.
  ASSERT_EQ(e.size(), 62u);

  std::map<Kind, int> kinds;
  std::set<Pubkey> mints;
  int with_vote = 0;
  for (const auto& lst : e) {
    ++kinds[lst.pool.kind];
    mints.insert(lst.mint);
    // spl() is null for kinds outside the SPL family, so the && guards the dereference; only
    // entries with a vote_account count.
    with_vote += lst.pool.spl() && lst.pool.spl()->vote_account ? 1 : 0;
    EXPECT_EQ(lst.decimals, 9);
    EXPECT_EQ(lst.token_program.to_base58(), kToken);
  }
  EXPECT_EQ(kinds, (std::map<Kind, int>{{Kind::SanctumSplMulti, 11},
                                        {Kind::SanctumSpl, 37},
                                        {Kind::Spl, 10},
                                        {Kind::ReservePool, 1},
                                        {Kind::SPool, 1},
                                        {Kind::Lido, 1},
                                        {Kind::Marinade, 1}}));
  // As many distinct mints as entries, so this edition repeats no mint, though the reader itself
  // allows repeats.
  EXPECT_EQ(mints.size(), 62u);
  EXPECT_EQ(with_vote, 42);

  // The last four entries, and one telling row.
  const auto& sol = e[58];
  // e[58] is the ReservePool entry and e[59] the S pool; names and mints are checked as they stand
  // in the compiled-in text.
  EXPECT_EQ(sol.name, "SOL");
  EXPECT_EQ(sol.pool.kind, Kind::ReservePool);
  EXPECT_EQ(sol.mint.to_base58(), "So11111111111111111111111111111111111111112");
  EXPECT_EQ(e[59].symbol, "INF");
  EXPECT_EQ(e[59].mint.to_base58(), "5oVNBeEEQvYi1cX3ir8Dx5n1P7pdxydbGF2X4TxVusJm");
  EXPECT_EQ(e[59].pool.s_pool()->program_id.to_base58(),
            "5ocnV1qiCgaQR8Jb8xWnVbApfaygJ8tNoZfgPwsgx9kx");
  EXPECT_EQ(e[60].name, "Lido Staked SOL");
  EXPECT_EQ(e[60].mint.to_base58(), "7dHbWXmci3dT8UFYWYZweBLXgycu7Y3iL6trKn1Y7ARj");
  EXPECT_EQ(e[61].name, "Marinade staked SOL");
  EXPECT_EQ(e[61].mint.to_base58(), "mSoLzYCxHdYgdzU16g5QSh3i5K3z3KZK7ytfqcJm7So");

  const auto bsol =
      std::find_if(e.begin(), e.end(), [](const auto& l) { return l.symbol == "bSOL"; });
  ASSERT_NE(bsol, e.end());
  EXPECT_EQ(bsol->name, "BlazeStake Staked SOL");
  // bSOL's mint and accounts equal the test's own constants, so the constants above match a real
  // row of the list.
  EXPECT_EQ(bsol->mint.to_base58(), kMint);
  EXPECT_EQ(*bsol->pool.spl(), (SplPoolAccounts{*Pubkey::from_base58(kPool),
                                                *Pubkey::from_base58(kList), std::nullopt}));
  EXPECT_EQ(bsol->pool.kind, Kind::Spl);
}

}  // namespace
}  // namespace kestrom::pools::sanctum_lst_list
