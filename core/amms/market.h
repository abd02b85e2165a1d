#pragma once
// A market record of the market source: the pool account's address, its owner program and the
// market's optional parameters, kept as JSON for the pool kinds that read them; and the readers
// of the JSON market lists (the remote market cache's answer and market files).

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "solana/pubkey.h"

namespace kestrom::core {

struct Market {
  solana::Pubkey pubkey;
  solana::Pubkey owner;
  std::optional<json::Value> params;

  friend bool operator==(const Market&, const Market&) = default;
};

// One record: an object (`pubkey`, `owner`, optional `params`; other keys skipped, a repeated
// key fails) or an array [pubkey, owner, params]; anything else fails expecting "struct Market".
// Keys are base58 text ("Parse error: WrongSize" / "Parse error: Invalid").
Result<Market> read_market(const json::Value& value);

// A JSON array of records; the first element that fails fails the whole list. Errors carry the
// position in the text (" at line L column C").
Result<std::vector<Market>> read_markets(std::string_view text);
// The same from a file; open and read errors name the file.
Result<std::vector<Market>> read_markets_file(const std::filesystem::path& path);

// The whole content of a file.
Result<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace kestrom::core
