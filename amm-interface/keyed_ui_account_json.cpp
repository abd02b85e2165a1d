/*
 * Reads and writes the JSON form of keyed accounts. Reading takes "pubkey" and "params" directly
 * and collects every other member into a held object, which is then read as the account itself. A
 * list reader applies this to each element of a JSON array text. Writing emits pubkey, then the
 * account's members, then params or null.
 */
#include "amm-interface/keyed_ui_account_json.h"

#include "json/error.h"
#include "json/read.h"
#include "solana/ui_account_json.h"

namespace kestrom::amm {

Result<KeyedUiAccount> read_keyed_ui_account(const json::Value& v) {
  KeyedUiAccount keyed;
  // Starts as an empty object, so read_ui_account is handed an object even when no other members
  // were present.
  json::Value held = json::Value::object();
  KESTROM_TRY(json::ObjectReader("struct KeyedUiAccount")
                  .required("pubkey",
                            [&](const json::Value& x) -> Result<void> {
                              keyed.pubkey = std::string(KESTROM_TRY(json::as_str(x)));
                              return {};
                            })
                  .optional("params",
                            [&](const json::Value& x) -> Result<void> {
                              keyed.params = x;
                              return {};
                            })
                  .other([&](const json::Member& m) -> Result<void> {
                    held.members().push_back(m);
                    return {};
                  })
                  .objects_only()
                  .read(v));
  // The account's own faults are found once the whole object has been read.
  Result<UiAccount> account = solana::read_ui_account(held);
  // Account errors are given the position just after the whole keyed object.
  if (!account) return fail(json::at(std::move(account).error(), v.position_after()));
  keyed.account = *std::move(account);
  return keyed;
}

Result<std::vector<KeyedUiAccount>> read_keyed_ui_accounts(std::string_view text) {
  return json::read_text(text, [](const json::Value& list) -> Result<std::vector<KeyedUiAccount>> {
    std::vector<KeyedUiAccount> accounts;
    KESTROM_TRY(json::for_each_element(list, [&](const json::Value& element) -> Result<void> {
      // The first failing element ends the read, and the vector built so far is dropped with the
      // failure.
      accounts.push_back(KESTROM_TRY(read_keyed_ui_account(element)));
      return {};
    }));
    return accounts;
  });
}

void write_keyed_ui_account(json::Writer& out, const KeyedUiAccount& keyed) {
  out.begin_object().member("pubkey", keyed.pubkey);
  solana::write_ui_account_members(out, keyed.account);
  out.key("params");
  if (keyed.params) {
    out.value(*keyed.params);
  } else {
    out.null();
  }
  out.end_object();
}

}  // namespace kestrom::amm
