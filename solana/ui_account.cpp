/*
 * Turns an account in the JSON-RPC's form into an Account. The data text is decoded by its form
 * and encoding, the base58 owner is parsed, and lamports, the executable flag and rent epoch are
 * copied over.
 */
#include "solana/ui_account.h"

#include <utility>

#include "solana/base58.h"
#include "solana/base64.h"

namespace kestrom::solana {

Result<std::vector<std::uint8_t>> decode_ui_account_data(const UiAccountData& data,
                                                         std::size_t max_data) {
  using Form = UiAccountData::Form;
  switch (data.form) {
    case Form::LegacyBinary:
      return base58_decode(data.text);
    case Form::Binary:
      if (data.encoding == "base58") return base58_decode(data.text);
      if (data.encoding == "base64") return base64_decode(data.text);
      if (data.encoding == "base64+zstd") {
        auto compressed = KESTROM_TRY(base64_decode(data.text));
        // The decompressed size is bounded by `max_data`.
        return zstd_decompress(compressed, max_data);
      }
      // Any other encoding, including "binary" or "jsonParsed" given as a pair, fails and names
      // the encoding.
      return failf("Cannot decode account data with encoding {}", data.encoding);
    case Form::JsonParsed:
      break;
  }
  return fail("Cannot decode parsed account data");
}

Result<Account> decode_ui_account(const UiAccount& ui, std::size_t max_data) {
  Account account;
  // Data is decoded first, so bad data is reported before a bad owner.
  account.data = KESTROM_TRY(decode_ui_account_data(ui.data, max_data));
  account.owner = KESTROM_TRY(Pubkey::from_base58(ui.owner));
  account.lamports = ui.lamports;
  account.executable = ui.executable;
  account.rent_epoch = ui.rent_epoch;
  return account;
}

}  // namespace kestrom::solana
