#pragma once
// The JSON form of a keyed account: `pubkey`, the account in the JSON-RPC's account form with
// its keys (`lamports`, `data`, `owner`, `executable`, `rentEpoch`, `space`) at the same level,
// and optional `params`.

#include <string_view>
#include <vector>

#include "amm-interface/keyed_account.h"
#include "base/error.h"
#include "json/value.h"
#include "json/write.h"

namespace kestrom::amm {

// Reads a keyed account from a parsed JSON object (read as text: a repeated key fails). `pubkey`
// stays text; the other keys are read as the account form once the object has been read, keys
// it does not name being ignored. `data` is a base58 string, a [text, encoding] pair or a parsed
// object ("data did not match any variant of untagged enum UiAccountData" otherwise).
Result<KeyedUiAccount> read_keyed_ui_account(const json::Value& v);

// A JSON array of keyed accounts (a keyed-account file); the first element that fails fails the
// whole list, with its position in the text.
Result<std::vector<KeyedUiAccount>> read_keyed_ui_accounts(std::string_view text);

// Writes the form the reader reads back: `pubkey`, the account keys, then `params` (null when
// absent).
void write_keyed_ui_account(json::Writer& out, const KeyedUiAccount& account);

}  // namespace kestrom::amm
