// Wire bytes of the service messages: what the requests encode to, and how replies decode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protos/orvane.pb.h"
#include "protos/qwex.pb.h"

namespace {

// Each int is cast to char, so values 128 to 255 land as the same raw byte, for example 0xff gives
// '\xff'.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Renders bytes as lowercase hex pairs split by spaces, so a failed comparison prints readable
// bytes; "\x32\x00" gives "32 00", and empty input gives an empty string.
std::string hex(const std::string& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Calling mutable_routing_updated_after creates the timestamp even when both values are zero, so
// since(0, 0) encodes as an empty field 6 (0x32 0x00) rather than nothing.
orvane::GetMarketsRequest since(std::int64_t seconds, std::int32_t nanos) {
  orvane::GetMarketsRequest request;
  request.mutable_routing_updated_after()->set_seconds(seconds);
  request.mutable_routing_updated_after()->set_nanos(nanos);
  return request;
}

// A tag byte is field number * 8 + wire type. 0x32 is field 6 length-delimited; inside it 0x08
// holds seconds and 0x10 nanos as varints. Zero scalars and empty strings are left out, and -1
// seconds takes ten varint bytes, so its length is 0x0b.
TEST(RequestBytes, EncodeAsTheServicesExpect) {
  qwex::GetSlippageRequest both;
  both.set_input_mint("ab");
  both.set_output_mint("c");
  qwex::GetSlippageRequest second_only;
  second_only.set_output_mint("c");

  const struct {
    const char* name;
    std::string encoded;
    std::string expected;
  } cases[] = {
      {"markets, no since-time", orvane::GetMarketsRequest().SerializeAsString(), ""},
      {"markets since the epoch", since(0, 0).SerializeAsString(), bytes({0x32, 0x00})},
      {"markets since 5 s 7 ns", since(5, 7).SerializeAsString(),
       bytes({0x32, 0x04, 0x08, 0x05, 0x10, 0x07})},
      {"markets since 0 s 7 ns", since(0, 7).SerializeAsString(), bytes({0x32, 0x02, 0x10, 0x07})},
      {"markets since -1 s", since(-1, 0).SerializeAsString(),
       bytes({0x32, 0x0b, 0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {"subscribe", orvane::SubscribeUpdatesRequest().SerializeAsString(), ""},
      {"slippage, both keys", both.SerializeAsString(),
       bytes({0x0a, 0x02, 'a', 'b', 0x12, 0x01, 'c'})},
      {"slippage, first key empty", second_only.SerializeAsString(), bytes({0x12, 0x01, 'c'})},
      {"slippage, no keys", qwex::GetSlippageRequest().SerializeAsString(), ""},
      {"pool info", qwex::GetPoolInfoRequest().SerializeAsString(), ""},
  };
  // Comparing hex forms makes a failure print byte pairs, and the streamed name shows which case
  // it was.
  for (const auto& c : cases) EXPECT_EQ(hex(c.encoded), hex(c.expected)) << c.name;
}

// A market with every field set encodes in field order; decoding gives the fields back.
TEST(MarketBytes, RoundTripWithEveryField) {
  // Fields 1 to 6 are length-delimited (tags 0x0a to 0x32), and routing_group is field 7 as a
  // varint (0x38).
  const std::string wire = bytes({0x0a, 0x01, 0xaa,                    // address
                                  0x12, 0x01, 0xbb,                    // owner
                                  0x1a, 0x02, '{',  '}',               // params
                                  0x22, 0x01, 0xcc,                    // lookup table
                                  0x2a, 0x01, 'x',                     // account
                                  0x32, 0x04, 0x08, 0x05, 0x10, 0x07,  // routing_updated_at
                                  0x38, 0x02});                        // routing_group
  orvane::Market market;
  market.set_address("\xaa");
  market.set_owner("\xbb");
  market.set_params("{}");
  market.set_address_lookup_table("\xcc");
  market.set_account("x");
  market.mutable_routing_updated_at()->set_seconds(5);
  market.mutable_routing_updated_at()->set_nanos(7);
  market.set_routing_group(2);
  // Serialization writes fields in field-number order, so a byte-for-byte match checks the order
  // as well as the values.
  EXPECT_EQ(hex(market.SerializeAsString()), hex(wire));

  orvane::Market decoded;
  ASSERT_TRUE(decoded.ParseFromString(wire));
  // Serializing the decoded message again gives the same bytes, so decoding lost or reordered
  // nothing.
  EXPECT_EQ(decoded.SerializeAsString(), wire);
  // These fields track presence, so has_ reports what the wire held, not whether the value is
  // non-empty.
  EXPECT_TRUE(decoded.has_params());
  EXPECT_TRUE(decoded.has_address_lookup_table());
  EXPECT_EQ(decoded.routing_updated_at().seconds(), 5);
  EXPECT_EQ(decoded.routing_group(), 2);

  // Without the optional fields nothing of them is present, and an empty message is empty.
  orvane::Market bare;
  // Only the address (field 1) is on the wire here.
  ASSERT_TRUE(bare.ParseFromString(bytes({0x0a, 0x01, 0xaa})));
  EXPECT_FALSE(bare.has_params());
  EXPECT_FALSE(bare.has_address_lookup_table());
  EXPECT_FALSE(bare.has_routing_updated_at());
  EXPECT_EQ(orvane::Market().SerializeAsString(), "");
}

// Field 9 with each wire type in turn: 0x48 varint (0x96 0x01 is 150), 0x49 eight fixed bytes,
// 0x4a length-delimited, 0x4b a group closed by end-group 0x4c, and 0x4d four fixed bytes.
TEST(MarketBytes, UnknownFieldsAreSkippedByWireType) {
  const struct {
    const char* name;
    std::string field9;
  } cases[] = {
      {"varint", bytes({0x48, 0x96, 0x01})},
      {"fixed64", bytes({0x49, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"length-delimited", bytes({0x4a, 0x02, 0xff, 0xfe})},
      {"group", bytes({0x4b, 0x08, 0x01, 0x4c})},
      {"fixed32", bytes({0x4d, 1, 2, 3, 4})},
  };
  for (const auto& c : cases) {
    orvane::Market market;
    // routing_group 3 comes after the unknown field, so reading it proves the parser skipped
    // exactly that field's bytes.
    ASSERT_TRUE(market.ParseFromString(c.field9 + bytes({0x38, 0x03}))) << c.name;
    EXPECT_EQ(market.routing_group(), 3) << c.name;
  }
  // Such a key cannot be skipped, because its length is unknown, so parsing has to fail.
  for (int key : {0x4e, 0x4f}) {  // wire types 6 and 7 do not exist
    orvane::Market market;
    EXPECT_FALSE(market.ParseFromString(bytes({key, 0x00}))) << key;
  }
}

TEST(MarketBytes, ScalarAndMessageFieldRules) {
  // ParseFromString clears the message before reading, so each call below starts from an empty
  // Market.
  orvane::Market market;
  // A negative group arrives as a ten-byte varint and keeps its sign.
  ASSERT_TRUE(market.ParseFromString(
      bytes({0x38, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})));
  // The bytes encode 2^64 - 1, and keeping the low 32 bits of an int32 gives -1.
  EXPECT_EQ(market.routing_group(), -1);
  // A varint wider than 32 bits keeps its low 32 bits; a later value replaces an earlier one.
  ASSERT_TRUE(market.ParseFromString(bytes({0x38, 0x01, 0x38, 0x83, 0x80, 0x80, 0x80, 0x10})));
  // 0x83 0x80 0x80 0x80 0x10 decodes to 3 + 16 * 2^28 = 2^32 + 3, whose low 32 bits are 3; it also
  // replaces the earlier 1.
  EXPECT_EQ(market.routing_group(), 3);
  // Nanoseconds without seconds read as 0 s; a second occurrence of the timestamp merges.
  ASSERT_TRUE(market.ParseFromString(bytes({0x32, 0x02, 0x10, 0x07})));
  // Seconds absent from the wire read as the default 0.
  EXPECT_EQ(market.routing_updated_at().seconds(), 0);
  EXPECT_EQ(market.routing_updated_at().nanos(), 7);
  ASSERT_TRUE(market.ParseFromString(bytes({0x32, 0x02, 0x08, 0x05, 0x32, 0x02, 0x10, 0x07})));
  // The first occurrence gives 5 s, and the second adds 7 ns without clearing the seconds.
  EXPECT_EQ(market.routing_updated_at().seconds(), 5);
  EXPECT_EQ(market.routing_updated_at().nanos(), 7);

  // Malformed input fails: text that is not UTF-8, a length past the end, a cut varint.
  EXPECT_FALSE(market.ParseFromString(bytes({0x1a, 0x01, 0xff})));
  // The length says 5 bytes, but only one follows.
  EXPECT_FALSE(market.ParseFromString(bytes({0x0a, 0x05, 0x01})));
  // 0x80 has its continuation bit set, but no byte follows it.
  EXPECT_FALSE(market.ParseFromString(bytes({0x38, 0x80})));
}

TEST(SubscribeUpdateBytes, OneofCases) {
  // The update's field 1 wraps a message whose own field 1 is the Market, so the address sits two
  // levels down.
  const std::string market_a = bytes({0x0a, 0x05, 0x0a, 0x03, 0x0a, 0x01, 0xaa});  // address
  const std::string market_b = bytes({0x0a, 0x04, 0x0a, 0x02, 0x38, 0x02});        // group 2
  const std::string ping = bytes({0x12, 0x00});

  orvane::SubscribeUpdate update;
  // Two occurrences of the same oneof member merge, so the address from the first and the group
  // from the second both stay.
  ASSERT_TRUE(update.ParseFromString(market_a + market_b));
  ASSERT_EQ(update.update_oneof_case(), orvane::SubscribeUpdate::kMarket);
  EXPECT_EQ(update.market().market().address(), "\xaa");
  EXPECT_EQ(update.market().market().routing_group(), 2);

  // A later member of another case replaces the earlier one, so the market read first is gone.
  ASSERT_TRUE(update.ParseFromString(market_a + ping));
  EXPECT_EQ(update.update_oneof_case(), orvane::SubscribeUpdate::kPing);

  // A ping with fields of its own still reads as a ping.
  ASSERT_TRUE(update.ParseFromString(bytes({0x12, 0x02, 0x08, 0x01})));
  EXPECT_EQ(update.update_oneof_case(), orvane::SubscribeUpdate::kPing);

  // Empty input is a valid message with no member set.
  ASSERT_TRUE(update.ParseFromString(""));
  EXPECT_EQ(update.update_oneof_case(), orvane::SubscribeUpdate::UPDATE_ONEOF_NOT_SET);

  // An empty wrapper still selects the market case, but the Market inside it is absent.
  ASSERT_TRUE(update.ParseFromString(bytes({0x0a, 0x00})));
  ASSERT_EQ(update.update_oneof_case(), orvane::SubscribeUpdate::kMarket);
  EXPECT_FALSE(update.market().has_market());
}

TEST(SlippageReplyBytes, Decode) {
  qwex::GetSlippageResponse reply;
  // Both logging_info messages hold map entries with key "k", valued "old" and then "", so the map
  // ends up with one entry.
  ASSERT_TRUE(reply.ParseFromString(
      bytes({0x08, 0x2a,       // slippage_bps 42
             0x12, 0x01, 'm',  // swap_category
             0x1a, 0x0a,       // logging_info
             0x0a, 0x08, 0x0a, 0x01, 'k',  0x12, 0x03,
             'o',  'l',  'd',  0x1a, 0x07,  // a second logging_info merges into it
             0x0a, 0x05, 0x0a, 0x01, 'k',  0x12, 0x00})));
  // slippage_bps tracks presence, so has_ is true here.
  ASSERT_TRUE(reply.has_slippage_bps());
  EXPECT_EQ(reply.slippage_bps(), 42u);
  EXPECT_EQ(reply.swap_category(), "m");
  ASSERT_EQ(reply.logging_info().info().size(), 1u);
  // For a repeated map key the later entry wins, so "old" is replaced by the empty value.
  EXPECT_EQ(reply.logging_info().info().at("k"), "");

  qwex::GetPoolInfoResponse pools;
  // Each 0x0a adds one pool. The first has pool_address 'p' and field 2 true; the second has only
  // field 4 (tag 0x20), value 7.
  ASSERT_TRUE(pools.ParseFromString(bytes({0x0a, 0x05, 0x0a, 0x01, 'p', 0x10, 0x02,  // true
                                           0x0a, 0x02, 0x20, 0x07})));
  // Repeated occurrences append elements, unlike the singular message fields above, which merge.
  ASSERT_EQ(pools.pool_infos_size(), 2);
  EXPECT_EQ(pools.pool_infos(0).pool_address(), "p");
  EXPECT_TRUE(pools.pool_infos(0).is_most_reliable_pool_for_base_mint());
  // Each pool's optional fields are present only where its own bytes set them.
  EXPECT_FALSE(pools.pool_infos(0).has_p50_slippage_bps());
  EXPECT_TRUE(pools.pool_infos(1).has_p50_slippage_bps());
  EXPECT_EQ(pools.pool_infos(1).p50_slippage_bps(), 7u);
  EXPECT_FALSE(pools.pool_infos(1).has_is_most_reliable_pool_for_base_mint());
}

}  // namespace
