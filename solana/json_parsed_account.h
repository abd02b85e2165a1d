#pragma once
// Accounts in the RPC's "jsonParsed" encoding. Accounts of the SPL Token and Token-2022 programs
// (token accounts, mints with their extensions, multisigs) become {"program", "parsed", "space"}
// as Solana's account decoder writes them; every other account keeps its bytes, in base64.
//
// A token account's amounts need its mint's decimals. Like the RPC, which looks the mint up, the
// caller passes them; without them the account stays base64. Mints whose amounts are shown
// through a time-dependent scale (interest-bearing, scaled UI amount) give no decimals here, so
// their token accounts stay base64 too.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "solana/account.h"
#include "solana/ui_account.h"

namespace kestrom::solana {

// What a token account's amounts need of its mint.
struct SplTokenAdditionalData {
  std::uint8_t decimals = 0;
  bool operator==(const SplTokenAdditionalData&) const = default;
};

// The mint of a token account of either token program; none for any other account.
std::optional<Pubkey> token_account_mint(const Account& account);

// The mint's decimals from its account; none for an account that is not a mint of a token
// program, or a mint with an interest-bearing or scaled UI amount configuration.
std::optional<SplTokenAdditionalData> token_additional_data_from_mint(const Account& mint);

// The parsed value, {"type", "info"}, of a token program account's data as compact JSON; none
// when the data is neither an initialised token account (which also needs `additional`), nor an
// initialised mint, nor a multisig.
std::optional<std::string> parse_token_json(std::span<const std::uint8_t> data,
                                            std::optional<SplTokenAdditionalData> additional);

// The account as the RPC answers it with the "jsonParsed" encoding: parsed data for the token
// programs' accounts that parse_token_json reads, ["<base64>", "base64"] otherwise; `space` is
// the data length.
UiAccount encode_json_parsed(const Account& account,
                             std::optional<SplTokenAdditionalData> additional);

// A number as Rust's `f64` Display writes it: the shortest round-trip digits, never an exponent,
// no fraction for whole values ("1", "0.5", "0.0000001"), "NaN", "inf" and "-inf".
std::string rust_display_f64(double value);

}  // namespace kestrom::solana
