#pragma once
// The liquid-staking token list: each token's mint, token program, names, logo and decimals, and
// the stake pool that issues it. Read from TOML text, or from the edition compiled into the
// program.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::sanctum_lst_list {

using solana::Pubkey;

// The accounts of a pool of the SPL stake-pool family.
struct SplPoolAccounts {
  Pubkey pool;
  Pubkey validator_list;
  std::optional<Pubkey> vote_account;

  friend bool operator==(const SplPoolAccounts&, const SplPoolAccounts&) = default;
};

// The program of an S pool (the Infinity pool's token).
struct SPoolAccounts {
  Pubkey program_id;

  friend bool operator==(const SPoolAccounts&, const SPoolAccounts&) = default;
};

// The stake pool that issues a token. `ReservePool` marks SOL itself.
struct PoolInfo {
  enum class Kind : std::uint8_t {
    Lido = 0,
    Marinade = 1,
    ReservePool = 2,
    SanctumSpl = 3,
    Spl = 4,
    SPool = 5,
    SanctumSplMulti = 6,
  };
  Kind kind = Kind::Lido;
  std::variant<std::monostate, SplPoolAccounts, SPoolAccounts> accounts;

  // SanctumSpl, Spl and SanctumSplMulti.
  bool is_spl_family() const;
  const SplPoolAccounts* spl() const { return std::get_if<SplPoolAccounts>(&accounts); }
  const SPoolAccounts* s_pool() const { return std::get_if<SPoolAccounts>(&accounts); }

  friend bool operator==(const PoolInfo&, const PoolInfo&) = default;
};

// The kind's name as the list writes it ("SanctumSplMulti").
std::string_view to_string(PoolInfo::Kind kind);

struct SanctumLst {
  Pubkey mint;
  Pubkey token_program;
  std::string name;
  std::string symbol;
  std::string logo_uri;  // may be empty
  std::uint8_t decimals = 0;
  PoolInfo pool;

  friend bool operator==(const SanctumLst&, const SanctumLst&) = default;
};

struct SanctumLstList {
  std::vector<SanctumLst> sanctum_lst_list;  // document order

  friend bool operator==(const SanctumLstList&, const SanctumLstList&) = default;
};

// Reads a list from TOML text. Fails whole at the first fault, with the TOML reader's syntax
// message or one of the list's own: "missing field `<key>`", "unknown variant `<kind>`, expected
// one of ...", "String is the wrong size", "Invalid Base58 string", "invalid type: <found>,
// expected <what>", "invalid value: integer `<n>`, expected u8"; a fault in a value or table
// names its line and column. Keys the list does not name are ignored at every level.
Result<SanctumLstList> deserialize_sanctum_lst_list(std::string_view text);

// The edition compiled into the program, parsed on first use and shared by every caller. A
// failure is the build's fault (a test catches it), never the caller's to fix.
const Result<SanctumLstList>& embedded_sanctum_lst_list();

// The compiled-in text itself.
std::string_view embedded_sanctum_lst_list_text();

}  // namespace kestrom::pools::sanctum_lst_list
