#pragma once
// The JSON form of the RPC's account object: {"lamports", "data", "owner", "executable",
// "rentEpoch", "space"}, as node answers, market files and swap requests carry it.

#include "base/error.h"
#include "json/value.h"
#include "json/write.h"
#include "solana/ui_account.h"

namespace kestrom::solana {

// Reads an account object. `data` is a base58 string, a [text, encoding] pair or a parsed object
// ("data did not match any variant of untagged enum UiAccountData" otherwise); a parsed object is
// kept as its compact JSON text. Keys it does not name are ignored; a null `space` is absent.
Result<UiAccount> read_ui_account(const json::Value& value);

// Writes the account's keys into an object the caller has opened, in the form the reader reads
// back ("space" null when unknown).
void write_ui_account_members(json::Writer& writer, const UiAccount& account);

// Writes the account as an object of its own.
void write_ui_account(json::Writer& writer, const UiAccount& account);

}  // namespace kestrom::solana
