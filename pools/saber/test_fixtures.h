#pragma once
// The byte image of a Saber pool account for tests, written at the account offsets of the
// layout. Header-only; used by tests only.

#include <cstdint>
#include <cstring>
#include <vector>

#include "pools/saber/swap.h"

namespace kestrom::pools::saber::testing {

// The 395-byte pool account; the admin fields the adapter does not read hold filler bytes.
inline std::vector<std::uint8_t> swap_info_data(const SaberSwapInfo& s) {
  std::vector<std::uint8_t> d(SWAP_INFO_LEN, 0);
  const auto put = [&](std::size_t at, const auto& v) { std::memcpy(&d[at], &v, sizeof v); };
  const auto put_key = [&](std::size_t at, const Pubkey& k) {
    std::memcpy(&d[at], k.data(), Pubkey::kBytes);
  };
  d[0] = s.initialized ? 1 : 0;
  d[1] = s.paused ? 1 : 0;
  d[2] = s.nonce;
  put(3, s.amp_initial);
  put(11, s.amp_target);
  put(19, s.ramp_start);
  put(27, s.ramp_stop);
  std::memset(&d[35], 0x5a, 8 + 32 + 32);
  put_key(107, s.reserve_a);
  put_key(139, s.reserve_b);
  put_key(171, s.lp_mint);
  put_key(203, s.mint_a);
  put_key(235, s.mint_b);
  put_key(267, s.admin_fee_account_a);
  put_key(299, s.admin_fee_account_b);
  const auto& f = s.fees;
  std::size_t at = 331;
  for (std::uint64_t w :
       {f.admin_trade_fee_numerator, f.admin_trade_fee_denominator, f.admin_withdraw_fee_numerator,
        f.admin_withdraw_fee_denominator, f.trade_fee_numerator, f.trade_fee_denominator,
        f.withdraw_fee_numerator, f.withdraw_fee_denominator}) {
    put(at, w);
    at += 8;
  }
  return d;
}

}  // namespace kestrom::pools::saber::testing
