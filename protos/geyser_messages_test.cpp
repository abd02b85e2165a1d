// Wire bytes of the geyser messages: the subscription request as the server reads it, and
// updates of kinds this client declares only as stubs or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "protos/geyser.pb.h"

namespace {

std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(GeyserRequestBytes, FilterMapsAndPing) {
  geyser::SubscribeRequest request;
  (*request.mutable_accounts())["c"].add_account("k");
  (*request.mutable_slots())["s"];
  // accounts: entry (tag 10) {key "c" (10), value (18) {account "k" (18)}};
  // slots: entry (tag 18) {key "s" (10), value (18) {}}.
  EXPECT_EQ(request.SerializeAsString(),
            bytes({10, 8, 10, 1, 'c', 18, 3, 18, 1, 'k', 18, 5, 10, 1, 's', 18, 0}));

  geyser::SubscribeRequest ping;
  ping.mutable_ping()->set_id(1);
  EXPECT_EQ(ping.SerializeAsString(), bytes({74, 2, 8, 1}));
}

TEST(GeyserUpdateBytes, StubsUndeclaredMembersAndOpenEnums) {
  geyser::SubscribeUpdate update;
  // A transaction (field 4) with a payload the stub does not declare.
  ASSERT_TRUE(update.ParseFromString(bytes({34, 4, 10, 2, 'a', 'b'})));
  EXPECT_EQ(update.update_oneof_case(), geyser::SubscribeUpdate::kTransaction);

  // A newer server's member 12 leaves the oneof unset.
  ASSERT_TRUE(update.ParseFromString(bytes({98, 2, 8, 1})));
  EXPECT_EQ(update.update_oneof_case(), geyser::SubscribeUpdate::UPDATE_ONEOF_NOT_SET);

  // A slot status beyond the declared ones keeps its number; write_version (7) is read.
  ASSERT_TRUE(update.ParseFromString(bytes({26, 4, 8, 100, 24, 7})));
  ASSERT_EQ(update.update_oneof_case(), geyser::SubscribeUpdate::kSlot);
  EXPECT_EQ(update.slot().slot(), 100u);
  EXPECT_EQ(static_cast<int>(update.slot().status()), 7);

  ASSERT_TRUE(update.ParseFromString(bytes({18, 4, 10, 2, 56, 9})));
  EXPECT_EQ(update.account().account().write_version(), 9u);
}

}  // namespace
