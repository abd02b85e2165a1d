#pragma once
// The JSON form of the RPC's account object: {"lamports", "data": [text, encoding] (or a bare
// base58 text, or a parsed object), "owner", "executable", "rentEpoch", "space"}.

#include "base/error.h"
#include "json/value.h"
#include "json/write.h"
#include "solana/ui_account.h"

namespace kestrom::solana::rpc {

Result<UiAccount> read_ui_account(const json::Value& value);
// Writes every field, "space" only when known.
void write_ui_account(json::Writer& writer, const UiAccount& account);

}  // namespace kestrom::solana::rpc
