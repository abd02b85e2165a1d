// Vectors from the exchange's own TypeScript client (testdata/gen): markets and ManualOracle
// accounts encoded with its account coder, and fixed-price book sides of random tree shapes listed
// in the order of its book iterator, expired orders included.
#include <gtest/gtest.h>

#include <string>

#include "pools/common/vectors_testing.h"
#include "pools/openbook_v2/accounts.h"
#include "pools/openbook_v2/book.h"
#include "pools/openbook_v2/oracle.h"
#include "program-interfaces/dex_program_ids.h"

namespace kestrom::pools::openbook_v2 {
namespace {

// A single file holds all three kinds of line, and load_vector_lines picks them out by their
// leading tag.
const auto VECTORS = pools::testing::source_root() / "pools/openbook_v2/testdata/sdk_vectors.txt";

// Gives "-" for an absent key, the form the vector lines use for an unset optional key.
std::string text(const std::optional<solana::Pubkey>& key) {
  return key ? key->to_base58() : "-";
}

// Field 0 holds the encoded account in hex. Fields 1 to 19 hold the values the client encoded, in
// the order compared below.
TEST(OpenBookSdkVectors, MarketsDecodeAsTheClientEncodesThem) {
  std::size_t compared = 0;
  for (const auto& f : pools::testing::load_vector_lines(VECTORS, "market")) {
    ASSERT_EQ(f.size(), 20u);
    const auto data = pools::testing::from_hex(f[0]);
    const auto m = deserialize_account_data<OpenBookMarket>(data);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->base_decimals(), std::stoul(f[1]));
    EXPECT_EQ(m->quote_decimals(), std::stoul(f[2]));
    EXPECT_EQ(m->market_authority().to_base58(), f[3]);
    EXPECT_EQ(text(m->open_orders_admin()), f[4]);
    EXPECT_EQ(m->bids().to_base58(), f[5]);
    EXPECT_EQ(m->asks().to_base58(), f[6]);
    EXPECT_EQ(m->event_heap().to_base58(), f[7]);
    EXPECT_EQ(text(m->oracle_a()), f[8]);
    EXPECT_EQ(text(m->oracle_b()), f[9]);
    // conf_filter is compared with exact equality, so the decoded value must match the one parsed
    // from the text bit for bit.
    EXPECT_EQ(m->conf_filter(), std::stod(f[10]));
    EXPECT_EQ(m->max_staleness_slots(), std::stoll(f[11]));
    EXPECT_EQ(m->quote_lot_size(), std::stoll(f[12]));
    EXPECT_EQ(m->base_lot_size(), std::stoll(f[13]));
    EXPECT_EQ(m->maker_fee(), std::stoll(f[14]));
    EXPECT_EQ(m->taker_fee(), std::stoll(f[15]));
    EXPECT_EQ(m->base_mint().to_base58(), f[16]);
    EXPECT_EQ(m->quote_mint().to_base58(), f[17]);
    EXPECT_EQ(m->market_base_vault().to_base58(), f[18]);
    EXPECT_EQ(m->market_quote_vault().to_base58(), f[19]);
    ++compared;
  }
  // Fixing the count means a vector file that loses lines, or a tag that matches nothing, fails
  // the test instead of passing with nothing compared.
  EXPECT_EQ(compared, 60u);
}

TEST(OpenBookSdkVectors, ManualOraclesReadAsTheClientEncodesThem) {
  std::size_t compared = 0;
  for (const auto& f : pools::testing::load_vector_lines(VECTORS, "oracle")) {
    ASSERT_EQ(f.size(), 4u);
    const auto data = pools::testing::from_hex(f[0]);
    // The OpenBook program as owner is what makes these bytes read as a ManualOracle; the key is
    // left at its default.
    const auto r =
        read_oracle_reading({solana::Pubkey(), program_interfaces::OPENBOOK_V2_PROGRAM_ID, data});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->price, std::stod(f[1]));
    const auto slot = std::stoull(f[2]);
    EXPECT_EQ(r->last_update_slot, slot == 0 ? UINT64_MAX : slot);  // 0: never stale
    EXPECT_EQ(r->deviation, std::stod(f[3]));
    ++compared;
  }
  EXPECT_EQ(compared, 30u);
}

// Fields: 0 is the side ("0" for bids), 1 is the time passed to the iterator, 3 is the book in
// hex, and 4 is the expected orders as price:id:quantity:invalid joined by commas, or "-" for an
// empty book. Field 2 is not used here.
TEST(OpenBookSdkVectors, BooksIterateInTheClientsOrder) {
  std::size_t books = 0, orders = 0;
  for (const auto& f : pools::testing::load_vector_lines(VECTORS, "book")) {
    ASSERT_EQ(f.size(), 5u);
    const bool bids = f[0] == "0";
    const std::uint64_t now = std::stoull(f[1]);
    auto data = pools::testing::from_hex(f[3]);
    // The hex is padded with zeros up to the discriminator plus the full body, so deserialization
    // sees a whole account.
    data.resize(8 + SideBook::BODY_SIZE);
    const auto book = deserialize_account_data<SideBook>(data);
    ASSERT_TRUE(book);
    std::vector<std::string> expected;
    if (f[4] != "-") {
      // Splits on commas; the text after the last comma, or the whole field when there is no
      // comma, is pushed after the loop.
      std::size_t start = 0;
      for (std::size_t comma; (comma = f[4].find(',', start)) != std::string::npos;
           start = comma + 1)
        expected.push_back(f[4].substr(start, comma - start));
      expected.push_back(f[4].substr(start));
    }
    auto it = SideBookIterator::create(*book, now, std::nullopt);
    ASSERT_TRUE(it) << it.error().message();
    std::vector<std::string> got;
    for (;;) {
      const auto item = it->next();
      ASSERT_TRUE(item) << item.error().message();
      if (!*item) break;
      // Only the low 64 bits of the leaf key are compared. On bids they are complemented first, so
      // both sides are checked against the same column of the vectors.
      const auto low = static_cast<std::uint64_t>((*item)->leaf.key);
      got.push_back(std::to_string((*item)->price_lots) + ":" + std::to_string(bids ? ~low : low) +
                    ":" + std::to_string((*item)->leaf.quantity) + ":" +
                    ((*item)->state == OrderState::Invalid ? "1" : "0"));
    }
    EXPECT_EQ(got, expected) << "book " << books;
    orders += expected.size();
    ++books;
  }
  // Fixed totals catch a vector file that has lost books or orders.
  EXPECT_EQ(books, 120u);
  EXPECT_EQ(orders, 703u);
}

}  // namespace
}  // namespace kestrom::pools::openbook_v2
