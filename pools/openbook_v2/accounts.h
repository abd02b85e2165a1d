#pragma once
// OpenBook V2 accounts: the market record, the two book sides (one node pool holding a fixed-price
// and an oracle-pegged order tree) and the event heap. Each is kept as a copy of its body; the
// fields are read from it where they are needed.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pools/common/discriminated_account.h"
#include "solana/pubkey.h"

namespace kestrom::pools::openbook_v2 {

struct OpenBookMarket {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0xdb, 0xbe, 0xd5, 0x37, 0x00, 0xe3, 0xc6, 0x9a};
  static constexpr std::size_t BODY_SIZE = 840;

  std::array<std::uint8_t, BODY_SIZE> body{};

  static OpenBookMarket from_body(std::span<const std::uint8_t, BODY_SIZE> body);

  std::uint8_t base_decimals() const { return body[1]; }
  std::uint8_t quote_decimals() const { return body[2]; }
  solana::Pubkey market_authority() const;
  std::optional<solana::Pubkey> open_orders_admin() const;
  solana::Pubkey bids() const;
  solana::Pubkey asks() const;
  solana::Pubkey event_heap() const;
  std::optional<solana::Pubkey> oracle_a() const;
  std::optional<solana::Pubkey> oracle_b() const;
  double conf_filter() const;
  std::int64_t max_staleness_slots() const;
  std::int64_t quote_lot_size() const;
  std::int64_t base_lot_size() const;
  std::int64_t maker_fee() const;  // millionths; zero or below: a rebate to makers
  std::int64_t taker_fee() const;  // millionths
  solana::Pubkey base_mint() const;
  solana::Pubkey quote_mint() const;
  solana::Pubkey market_base_vault() const;
  solana::Pubkey market_quote_vault() const;
};

inline constexpr std::size_t MAX_ORDERTREE_NODES = 1024;
inline constexpr std::size_t NODE_SIZE = 88;
inline constexpr std::size_t NODES_OFFSET = 832;  // body offset of the node pool
inline constexpr std::uint8_t INNER_NODE_TAG = 1;
inline constexpr std::uint8_t LEAF_NODE_TAG = 2;

enum class OrderTreeKind : std::uint8_t { Bids = 0, Asks = 1 };

// One side of the book. A zero side (as before the first update) has no orders.
struct SideBook {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x48, 0x2c, 0xe1, 0x8d, 0xb2, 0x82, 0x61, 0x39};
  static constexpr std::size_t BODY_SIZE = NODES_OFFSET + MAX_ORDERTREE_NODES * NODE_SIZE;

  std::vector<std::uint8_t> body = std::vector<std::uint8_t>(BODY_SIZE);

  static SideBook from_body(std::span<const std::uint8_t, BODY_SIZE> body);
};

// The event heap: held and passed on, never interpreted.
struct MarketEvents {
  static constexpr std::optional<solana::Discriminator> DISCRIMINATOR =
      solana::Discriminator{0x77, 0x3b, 0x3d, 0x13, 0xa5, 0x54, 0x39, 0xaf};
  static constexpr std::size_t BODY_SIZE = 91280;

  std::vector<std::uint8_t> body = std::vector<std::uint8_t>(BODY_SIZE);

  static MarketEvents from_body(std::span<const std::uint8_t, BODY_SIZE> body);
};

}  // namespace kestrom::pools::openbook_v2
