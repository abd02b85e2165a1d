/*
 * Reads and writes the RPC's account object as JSON. read_data tries the data's forms in a fixed
 * order: bare string, then parsed object, then [text, encoding] pair. It reports one generic error
 * when none fits, and read_ui_account reads the other keys around it. The writer emits the same
 * keys in the same shapes so its output reads back, turning a stored parsed object's text into
 * JSON again.
 */
#include "solana/ui_account_json.h"

#include <array>
#include <string>
#include <string_view>

#include "json/error.h"
#include "json/parse.h"
#include "json/read.h"

namespace kestrom::solana {
namespace {

// The encoding names a pair may carry. as_unit_variant returns an index into this array, which
// maps back to the stored name.
constexpr std::array<std::string_view, 5> kEncodings = {"binary", "base58", "base64", "jsonParsed",
                                                        "base64+zstd"};

Result<UiAccountData> read_data(const json::Value& v) {
  UiAccountData data;
  if (v.is_string()) {
    data.form = UiAccountData::Form::LegacyBinary;
    data.text = v.string();
    return data;
  }
  // A parsed account: {program, parsed, space}; kept as its JSON text.
  if (v.is_object()) {
    // A match needs the read to succeed and all three keys to be accepted: `parsed` takes any
    // value, `program` must be a string and `space` a u64.
    bool program = false, parsed = false, space = false;
    const Result<void> read = json::ObjectReader("struct ParsedAccount")
                                  .required("program",
                                            [&](const json::Value& x) -> Result<void> {
                                              KESTROM_TRY(json::as_str(x));
                                              program = true;
                                              return {};
                                            })
                                  .required("parsed",
                                            [&](const json::Value&) -> Result<void> {
                                              parsed = true;
                                              return {};
                                            })
                                  .required("space",
                                            [&](const json::Value& x) -> Result<void> {
                                              KESTROM_TRY(json::as_u64(x));
                                              space = true;
                                              return {};
                                            })
                                  .read(v);
    // An object that fails here gets no error of its own: it falls through the array check to the
    // generic error below.
    if (read && program && parsed && space) {
      data.form = UiAccountData::Form::JsonParsed;
      // The whole object, program and space included, is kept as text.
      data.text = json::to_string(v);
      data.encoding = "jsonParsed";
      return data;
    }
  }
  // Needs exactly two elements with a string first; an encoding outside kEncodings also ends at
  // the error below.
  if (v.is_array() && v.elements().size() == 2 && v.elements()[0].is_string()) {
    if (const auto encoding = json::as_unit_variant(v.elements()[1], kEncodings)) {
      data.form = UiAccountData::Form::Binary;
      data.text = v.elements()[0].string();
      data.encoding = std::string(kEncodings[*encoding]);
      return data;
    }
  }
  return fail(json::make_error(json::Category::data,
                               "data did not match any variant of untagged enum UiAccountData"));
}

}  // namespace

Result<UiAccount> read_ui_account(const json::Value& value) {
  UiAccount account;
  // Makes a handler that stores a u64 into `target` by reference, so it is used only while
  // `account` lives, within this call.
  auto u64_into = [](std::uint64_t& target) {
    return [&target](const json::Value& x) -> Result<void> {
      target = KESTROM_TRY(json::as_u64(x));
      return {};
    };
  };
  KESTROM_TRY(json::ObjectReader("struct UiAccount")
                  .objects_only()
                  .required("lamports", u64_into(account.lamports))
                  .required("data",
                            [&](const json::Value& x) -> Result<void> {
                              account.data = KESTROM_TRY(read_data(x));
                              return {};
                            })
                  .required("owner",
                            [&](const json::Value& x) -> Result<void> {
                              account.owner = std::string(KESTROM_TRY(json::as_str(x)));
                              return {};
                            })
                  .required("executable",
                            [&](const json::Value& x) -> Result<void> {
                              account.executable = KESTROM_TRY(json::as_bool(x));
                              return {};
                            })
                  .required("rentEpoch", u64_into(account.rent_epoch))
                  .optional("space",
                            [&](const json::Value& x) -> Result<void> {
                              account.space = KESTROM_TRY(json::as_u64(x));
                              return {};
                            })
                  .read(value));
  return account;
}

// Keys come out in the order lamports, data, owner, executable, rentEpoch, space, each data form
// in the shape read_data accepts.
void write_ui_account_members(json::Writer& out, const UiAccount& account) {
  out.member("lamports", account.lamports);
  out.key("data");
  switch (account.data.form) {
    case UiAccountData::Form::LegacyBinary:
      out.value(account.data.text);
      break;
    case UiAccountData::Form::Binary:
      out.begin_array().value(account.data.text).value(account.data.encoding).end_array();
      break;
    case UiAccountData::Form::JsonParsed: {
      // The text is the compact form of a value read earlier.
      const Result<json::Value> parsed = json::parse(account.data.text);
      if (parsed) {
        out.value(*parsed);
      } else {
        out.null();
      }
      break;
    }
  }
  out.member("owner", account.owner).member("executable", account.executable);
  // `space` is always written, as null when unknown.
  out.member("rentEpoch", account.rent_epoch).key("space");
  if (account.space) {
    out.value(*account.space);
  } else {
    out.null();
  }
}

void write_ui_account(json::Writer& out, const UiAccount& account) {
  out.begin_object();
  write_ui_account_members(out, account);
  out.end_object();
}

}  // namespace kestrom::solana
