#pragma once
// Byte fixtures of Raydium AMM v4 pools and the order-book accounts they read, laid out field by
// field as on chain. Header-only; used by tests only.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "pools/raydium_amm/order_book.h"
#include "pools/raydium_amm/pool_state.h"
#include "pools/serum/market.h"
#include "solana/pubkey.h"

namespace kestrom::pools::raydium_amm::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_u64(Bytes& data, std::size_t offset, std::uint64_t value) {
  std::memcpy(data.data() + offset, &value, sizeof value);
}

inline void put_key(Bytes& data, std::size_t offset, const Pubkey& key) {
  std::memcpy(data.data() + offset, key.data(), Pubkey::kBytes);
}

inline void put_text(Bytes& data, std::size_t offset, std::string_view text) {
  std::memcpy(data.data() + offset, text.data(), text.size());
}

inline Pubkey key(std::string_view name) {
  return Pubkey::from_seed_text(name);
}

// An account of `body_len` body bytes between "serum" and "padding".
inline Bytes framed(std::size_t body_len) {
  Bytes data(serum::ACCOUNT_FRAMING_LEN + body_len, 0);
  put_text(data, 0, serum::ACCOUNT_HEAD_PADDING);
  put_text(data, data.size() - serum::ACCOUNT_TAIL_PADDING.size(), serum::ACCOUNT_TAIL_PADDING);
  return data;
}

inline Bytes pool_account(const RaydiumPoolState& s) {
  Bytes data(RAYDIUM_POOL_STATE_LEN, 0);
  put_u64(data, 0, s.status);
  put_u64(data, 176, s.swap_fee_numerator);
  put_u64(data, 184, s.swap_fee_denominator);
  put_u64(data, 192, s.coin_withheld);
  put_u64(data, 200, s.pc_withheld);
  put_key(data, 336, s.coin_vault);
  put_key(data, 368, s.pc_vault);
  put_key(data, 400, s.coin_mint);
  put_key(data, 432, s.pc_mint);
  put_key(data, 464, s.lp_mint);
  put_key(data, 496, s.open_orders);
  put_key(data, 528, s.market);
  put_key(data, 560, s.market_program);
  // Fields the pool state does not keep, so that decoding must skip them.
  for (std::size_t offset : {8, 16, 168, 208, 256, 592, 744}) put_u64(data, offset, ~0ull);
  return data;
}

// An SPL Token account; state 1 initialised, 2 frozen, 0 uninitialised.
inline Bytes token_account(const Pubkey& mint, std::uint64_t amount, std::uint8_t state = 1) {
  Bytes data(165, 0);
  put_key(data, 0, mint);
  put_key(data, 32, key("vault owner"));
  put_u64(data, 64, amount);
  data[108] = state;
  return data;
}

inline Bytes market_account(const Pubkey& event_queue, std::uint64_t flags = 3) {
  Bytes data = framed(serum::SerumMarketState::LEN);
  put_u64(data, 5, flags);
  put_key(data, 5 + 8 * serum::SerumMarketState::EVENT_QUEUE_WORD, event_queue);
  for (std::size_t word : {1, 30, 35, 46})
    put_u64(data, 5 + 8 * word, 0x0101010101010101ull * word);
  return data;
}

inline Bytes open_orders_account(std::uint64_t coin_total, std::uint64_t pc_total) {
  Bytes data = framed(OPEN_ORDERS_BODY_LEN);
  put_u64(data, 5 + 80, coin_total);
  put_u64(data, 5 + 96, pc_total);
  // The free amounts beside the totals must not be read in their place.
  put_u64(data, 5 + 72, 111);
  put_u64(data, 5 + 88, 222);
  return data;
}

struct Event {
  std::uint8_t flags = 0;
  std::uint8_t fee_tier = 0;
  std::uint64_t released = 0;
  std::uint64_t paid = 0;
  Pubkey owner;
};

// An event queue with `slots` event slots and `extra` bytes after the last slot; `events` fill
// the slots from `head` on, wrapping around the ring.
inline Bytes event_queue_account(std::size_t slots, std::uint64_t head,
                                 const std::vector<Event>& events, std::size_t extra = 0,
                                 std::uint64_t flags = 17) {
  Bytes data = framed(32 + slots * serum::SerumEvent::LEN + extra);
  put_u64(data, 5, flags);
  put_u64(data, 13, head);
  put_u64(data, 21, events.size());
  put_u64(data, 29, 99);
  for (std::size_t i = 0; i < events.size() && slots > 0; ++i) {
    const std::size_t at = 5 + 32 + ((head + i) % slots) * serum::SerumEvent::LEN;
    data[at] = events[i].flags;
    data[at + 1] = 7;  // owner slot, not read
    data[at + 2] = events[i].fee_tier;
    put_u64(data, at + 8, events[i].released);
    put_u64(data, at + 16, events[i].paid);
    put_u64(data, at + 24, 0xdeadbeef);  // native quantities, not read
    put_key(data, at + 48, events[i].owner);
  }
  return data;
}

}  // namespace kestrom::pools::raydium_amm::testing
