/*
 * Converts the RPC account object between JSON and UiAccount. read_ui_account walks the object
 * with an ObjectReader that requires five fields and takes an optional space, passing the data
 * field to read_data. read_data picks one of three forms from the JSON type. write_ui_account
 * emits the same keys and chooses the data shape from the stored form. Parsed (object) data keeps
 * only its form and the encoding name, so it is written back as an empty object.
 */
#include "solana/rpc/ui_account_json.h"

#include <string>

#include "json/error.h"
#include "json/read.h"

namespace kestrom::solana::rpc {

namespace {

// Picks the form by JSON type. A string is the legacy bare text. An object is parsed data, and its
// contents are dropped. An array must be exactly [text, encoding], and both elements must be
// strings. Any other type fails with an invalid-type error naming "account data".
Result<UiAccountData> read_data(const json::Value& v) {
  UiAccountData data;
  if (v.is_string()) {
    data.form = UiAccountData::Form::LegacyBinary;
    data.text = v.string();
    return data;
  }
  if (v.is_object()) {
    data.form = UiAccountData::Form::JsonParsed;
    data.encoding = "jsonParsed";
    return data;
  }
  if (!v.is_array()) return fail(json::invalid_type(v, "account data"));
  const json::Value::Array& pair = v.elements();
  // An array of one or three elements fails here with an invalid-length error before either
  // element is read.
  if (pair.size() != 2) return fail(json::invalid_length(pair.size(), "an array of 2 elements"));
  data.form = UiAccountData::Form::Binary;
  data.text = std::string(KESTROM_TRY(json::as_str(pair[0])));
  data.encoding = std::string(KESTROM_TRY(json::as_str(pair[1])));
  return data;
}

}  // namespace

Result<UiAccount> read_ui_account(const json::Value& value) {
  UiAccount account;
  // objects_only restricts the input to a JSON object. Each callback converts one member and
  // stores it in account, and KESTROM_TRY passes on the first error the reader reports.
  KESTROM_TRY(json::ObjectReader("struct UiAccount")
                  .objects_only()
                  .required("lamports",
                            [&](const json::Value& v) -> Result<void> {
                              account.lamports = KESTROM_TRY(json::as_u64(v));
                              return {};
                            })
                  .required("data",
                            [&](const json::Value& v) -> Result<void> {
                              account.data = KESTROM_TRY(read_data(v));
                              return {};
                            })
                  .required("owner",
                            [&](const json::Value& v) -> Result<void> {
                              account.owner = std::string(KESTROM_TRY(json::as_str(v)));
                              return {};
                            })
                  .required("executable",
                            [&](const json::Value& v) -> Result<void> {
                              account.executable = KESTROM_TRY(json::as_bool(v));
                              return {};
                            })
                  .required("rentEpoch",
                            [&](const json::Value& v) -> Result<void> {
                              account.rent_epoch = KESTROM_TRY(json::as_u64(v));
                              return {};
                            })
                  .optional("space",
                            [&](const json::Value& v) -> Result<void> {
                              // space stays empty when the key is absent; write_ui_account relies
                              // on that to leave the key out.
                              account.space = KESTROM_TRY(json::as_u64(v));
                              return {};
                            })
                  .read(value));
  return account;
}

void write_ui_account(json::Writer& writer, const UiAccount& account) {
  writer.begin_object().member("lamports", account.lamports).key("data");
  // Mirrors read_data, so LegacyBinary and Binary data written here read back to the same form and
  // text. JsonParsed writes {} because its contents were never kept.
  switch (account.data.form) {
    case UiAccountData::Form::LegacyBinary:
      writer.value(account.data.text);
      break;
    case UiAccountData::Form::Binary:
      writer.begin_array().value(account.data.text).value(account.data.encoding).end_array();
      break;
    case UiAccountData::Form::JsonParsed:
      writer.begin_object().end_object();
      break;
  }
  writer.member("owner", account.owner)
      .member("executable", account.executable)
      .member("rentEpoch", account.rent_epoch);
  if (account.space) writer.member("space", *account.space);
  writer.end_object();
}

}  // namespace kestrom::solana::rpc
