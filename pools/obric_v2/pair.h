#pragma once
// The Obric V2 trading pair (`SSTradingPair`) and the prices one update gives it: from two price
// accounts (the maker's `PriceFeed` format or Pyth's version-2 price accounts, told apart by
// owner), from a reference pool's balances, from the pair itself, or from a raw price account.
// Prices are rescaled to 8 decimals, then to the two mints' decimal gap.

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "solana/borsh.h"
#include "solana/hash.h"
#include "solana/pubkey.h"
#include "solana/token.h"

namespace kestrom::pools::obric_v2 {

using solana::Pubkey;
using solana::u128;

enum class OracleMode : std::uint8_t {
  TwoPriceAccounts = 0,
  ReferencePool = 1,
  FixedPrices = 2,
  RawPriceAccount = 3,
};

struct SSTradingPair {
  static constexpr solana::Discriminator DISCRIMINATOR = {0x3b, 0xde, 0x0f, 0xec,
                                                          0x62, 0x66, 0x5a, 0xe0};
  static constexpr std::size_t LEN = 666;

  Pubkey price_account_x;  // modes 0, 1, 3
  Pubkey price_account_y;  // mode 0
  Pubkey vault_x;
  Pubkey vault_y;
  Pubkey reference_account;  // mode 1
  Pubkey reference_vault_a;  // mode 1
  Pubkey mint_x;
  Pubkey mint_y;
  u128 concentration = 0;      // the curve constant K
  std::uint64_t target_x = 0;  // the X balance at which the curve sits at the oracle price
  std::uint64_t price_x = 0;
  std::uint64_t price_y = 0;
  std::uint64_t fee_ppm = 0;
  // Mode 2: the unix time of the price; modes 1 and 3: the byte offset of the price record.
  std::uint64_t oracle_ref_x = 0;
  std::uint64_t oracle_ref_y = 0;
  std::uint8_t max_age_x = 0;  // seconds
  std::uint8_t max_age_y = 0;
  std::uint8_t oracle_decimals = 0;  // mode 0
  OracleMode oracle_mode = OracleMode::TwoPriceAccounts;
  std::uint8_t decimals_x = 0;
  std::uint8_t decimals_y = 0;
  Pubkey reference_vault_b;                // mode 1
  std::uint32_t reference_multiplier = 0;  // mode 1
  bool rebalance_only = false;
  std::array<std::uint8_t, 4> deviation_steps{};
  std::array<std::uint8_t, 4> surcharge_steps{};

  friend bool operator==(const SSTradingPair&, const SSTradingPair&) = default;
};

// Framework errors 3001, 3002 (naming "SSTradingPair") and 3003 (a short body, a bool byte other
// than 0 or 1, an oracle mode above 3).
Result<SSTradingPair> decode_ss_trading_pair(std::span<const std::uint8_t> data);

// A price with 8 decimals and its unix publish time.
struct OraclePrice {
  std::uint64_t price = 0;
  std::int64_t time = 0;

  friend bool operator==(const OraclePrice&, const OraclePrice&) = default;
};

// One whole price account: a `PriceFeed` when the price-feed oracle program owns it (an exponent
// of -8 or lower is required), else a Pyth version-2 price account (its aggregate price while
// trading, else its previous one). Refused: PythError; a negative price: NegativePrice.
Result<OraclePrice> read_oracle_price(std::span<const std::uint8_t> data, const Pubkey& owner);

struct OraclePrices {
  std::uint64_t price_x = 0;
  std::uint64_t price_y = 0;
  std::int64_t time_x = 0;
  std::int64_t time_y = 0;

  friend bool operator==(const OraclePrices&, const OraclePrices&) = default;
};

struct PriceAccountView {
  std::span<const std::uint8_t> data;
  Pubkey owner;
};

// The accounts the pair's mode reads; the others are left empty.
struct OracleAccounts {
  PriceAccountView price_x;                         // modes 0, 1 and 3
  PriceAccountView price_y;                         // mode 0
  std::span<const std::uint8_t> reference_account;  // mode 1
  std::span<const std::uint8_t> reference_vault_a;  // mode 1
  std::span<const std::uint8_t> reference_vault_b;  // mode 1
};

// The raw prices and times of the pair's mode; mode 2 gives the pair's own prices and times. A
// price record (modes 1 and 3) whose 8 bytes do not lie inside the price account's data is
// refused with InvalidPriceAccount.
Result<OraclePrices> read_oracle_prices(const SSTradingPair& pair, const OracleAccounts& accounts);

// Stores the raw prices into the pair, the one of the mint with fewer decimals multiplied up to
// the other's decimals (NumOverflowing beyond 64 bits). `price_x` is stored first.
Result<void> scale_prices(SSTradingPair& pair, std::uint64_t x, std::uint64_t y);

// An SPL Token account of exactly 165 bytes (else InvalidAccountData), initialised (else
// UninitializedAccount). Frozen accounts count.
Result<solana::TokenAccount> unpack_token_account_165(std::span<const std::uint8_t> data);

}  // namespace kestrom::pools::obric_v2
