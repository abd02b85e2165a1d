/*
 * Reads the OpenBook V2 market record out of a private copy of its 840-byte body. Each accessor
 * builds a fixed-extent view of the stored array and reads one little-endian value or public key
 * at a constant offset, so nothing is decoded ahead of time or cached. Optional keys go through
 * one helper that turns an unset slot into nullopt. Side books and event heaps are only copied
 * whole here; their contents are interpreted elsewhere.
 */
#include "pools/openbook_v2/accounts.h"

#include <algorithm>

namespace kestrom::pools::openbook_v2 {
namespace {

using Body = std::span<const std::uint8_t, OpenBookMarket::BODY_SIZE>;

// A key equal to a default-constructed Pubkey is reported as no key, so callers of the optional
// accessors never see a placeholder key.
std::optional<solana::Pubkey> optional_key(const solana::Pubkey& key) {
  if (key == solana::Pubkey()) return std::nullopt;
  return key;
}

}  // namespace

// The bytes are copied, so the returned market stays valid after the caller's buffer is gone.
OpenBookMarket OpenBookMarket::from_body(std::span<const std::uint8_t, BODY_SIZE> body) {
  OpenBookMarket m;
  std::copy(body.begin(), body.end(), m.body.begin());
  return m;
}

solana::Pubkey OpenBookMarket::market_authority() const {
  // Body(body) views the owned array as a span of exactly BODY_SIZE bytes, the type that the
  // offset readers take.
  return read_pubkey<8>(Body(body));
}
std::optional<solana::Pubkey> OpenBookMarket::open_orders_admin() const {
  return optional_key(read_pubkey<80>(Body(body)));
}
solana::Pubkey OpenBookMarket::bids() const {
  return read_pubkey<192>(Body(body));
}
solana::Pubkey OpenBookMarket::asks() const {
  return read_pubkey<224>(Body(body));
}
solana::Pubkey OpenBookMarket::event_heap() const {
  return read_pubkey<256>(Body(body));
}
std::optional<solana::Pubkey> OpenBookMarket::oracle_a() const {
  return optional_key(read_pubkey<288>(Body(body)));
}
std::optional<solana::Pubkey> OpenBookMarket::oracle_b() const {
  return optional_key(read_pubkey<320>(Body(body)));
}
double OpenBookMarket::conf_filter() const {
  return read_le<double, 352>(Body(body));
}
std::int64_t OpenBookMarket::max_staleness_slots() const {
  return read_le<std::int64_t, 360>(Body(body));
}
std::int64_t OpenBookMarket::quote_lot_size() const {
  return read_le<std::int64_t, 440>(Body(body));
}
std::int64_t OpenBookMarket::base_lot_size() const {
  return read_le<std::int64_t, 448>(Body(body));
}
std::int64_t OpenBookMarket::maker_fee() const {
  return read_le<std::int64_t, 472>(Body(body));
}
std::int64_t OpenBookMarket::taker_fee() const {
  return read_le<std::int64_t, 480>(Body(body));
}
solana::Pubkey OpenBookMarket::base_mint() const {
  return read_pubkey<568>(Body(body));
}
solana::Pubkey OpenBookMarket::quote_mint() const {
  return read_pubkey<600>(Body(body));
}
solana::Pubkey OpenBookMarket::market_base_vault() const {
  return read_pubkey<632>(Body(body));
}
solana::Pubkey OpenBookMarket::market_quote_vault() const {
  return read_pubkey<672>(Body(body));
}

// The vector is already sized to BODY_SIZE (832 + 1,024 × 88 = 90,944 bytes) on construction, so
// the copy fills it exactly and the large body lives on the heap.
SideBook SideBook::from_body(std::span<const std::uint8_t, BODY_SIZE> body) {
  SideBook s;
  std::copy(body.begin(), body.end(), s.body.begin());
  return s;
}

// Same whole-body copy as SideBook, into a vector pre-sized to 91,280 bytes.
MarketEvents MarketEvents::from_body(std::span<const std::uint8_t, BODY_SIZE> body) {
  MarketEvents e;
  std::copy(body.begin(), body.end(), e.body.begin());
  return e;
}

}  // namespace kestrom::pools::openbook_v2
