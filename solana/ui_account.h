#pragma once
// Accounts in the JSON-RPC's form: lamports, the data as encoded text, the owner in base58,
// the executable flag, the rent epoch and the data size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "solana/account.h"
#include "solana/zstd.h"

namespace kestrom::solana {

// Account data as the JSON-RPC writes it: a bare base58 string (legacy form), or a
// [text, encoding] pair, or a parsed object (which cannot be turned back into bytes).
struct UiAccountData {
  enum class Form { LegacyBinary, Binary, JsonParsed };
  Form form = Form::LegacyBinary;
  std::string text;      // the encoded data, for LegacyBinary and Binary
  std::string encoding;  // "binary", "base58", "base64", "base64+zstd" or "jsonParsed"
};

// The JSON-RPC's account object.
struct UiAccount {
  std::uint64_t lamports = 0;
  UiAccountData data;
  std::string owner;
  bool executable = false;
  std::uint64_t rent_epoch = 0;
  std::optional<std::uint64_t> space;
};

// The data bytes: base58, base64, or base64 with zstd decompressed to at most `max_data` bytes.
Result<std::vector<std::uint8_t>> decode_ui_account_data(
    const UiAccountData& data, std::size_t max_data = MAX_PERMITTED_DATA_LENGTH);

// The account with its data decoded and its owner parsed.
Result<Account> decode_ui_account(const UiAccount& account,
                                  std::size_t max_data = MAX_PERMITTED_DATA_LENGTH);

}  // namespace kestrom::solana
