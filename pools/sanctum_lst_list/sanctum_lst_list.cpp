/*
 * Turns TOML text into a SanctumLstList. deserialize_sanctum_lst_list parses the text with toml++,
 * takes the root `sanctum_lst_list` array and hands each element to read_entry, which reads fields
 * through read_pubkey, read_string, read_u8 and read_pool. Each reader returns a Result, and
 * KESTROM_TRY ends the whole read at the first fault, whose message at() tags with the place of
 * the value or table concerned. Values are visited in the order the text gives them, and missing
 * fields are checked only afterwards, in a fixed order.
 */
#include "pools/sanctum_lst_list/sanctum_lst_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/ranges.h>
#include <toml++/toml.h>

namespace kestrom::pools::sanctum_lst_list {
namespace {

// Position here is the numeric value of PoolInfo::Kind: read_pool turns an index into a Kind and
// to_string indexes by Kind, so the order must follow the enum's numbering.
constexpr std::array<std::string_view, 7> kKindNames = {
    "Lido", "Marinade", "ReservePool", "SanctumSpl", "Spl", "SPool", "SanctumSplMulti"};

// A fault, with the position of the value or table it is about where the reader knows one.
Error at(std::string message, const toml::source_region& where) {
  if (where.begin.line > 0)
    message += fmt::format(" at line {} column {}", where.begin.line, where.begin.column);
  return Error(std::move(message));
}

std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}

// What a value is, in the reader's words: integer `5`, floating point `9.0`, string "abc", ...
std::string found(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::floating_point: {
      const double v = node.as_floating_point()->get();
      // Whole numbers below 1e16 print with one decimal, so 9.0 reads `9.0` rather than `9`; other
      // values, such as 0.5, use the default format.
      if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e16)
        return fmt::format("floating point `{:.1f}`", v);
      return fmt::format("floating point `{}`", v);
    }
    case toml::node_type::string:
      return fmt::format("string \"{}\"", node.as_string()->get());
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    default:
      return "datetime";
  }
}

// For example, an integer 5 where an array is wanted gives "invalid type: integer `5`, expected a
// sequence", followed by its place.
Error invalid_type(const toml::node& node, std::string_view expected) {
  return at(fmt::format("invalid type: {}, expected {}", found(node), expected), node.source());
}

// The table's entries in document order (the reader keeps them sorted by key).
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(
    const toml::table& table) {
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  for (auto&& [key, node] : table) entries.emplace_back(key.str(), &node);
  auto position = [&](const std::pair<std::string_view, const toml::node*>& e) {
    const auto& begin = e.second->source().begin;
    return std::pair(begin.line, begin.column);
  };
  // toml++ iterates a table in key order; sorting by (line, column) restores the text's order, so
  // the first bad value in the text is the one reported, and stable_sort keeps key order among
  // equal positions.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& a, const auto& b) { return position(a) < position(b); });
  return entries;
}

Result<std::string> read_string(const toml::node& node) {
  // Only a TOML string passes; an integer, boolean, array or table is a type fault, so `name =
  // true` fails.
  if (const auto* s = node.as_string()) return s->get();
  return std::unexpected(invalid_type(node, "a string"));
}

Result<Pubkey> read_pubkey(const toml::node& node) {
  const std::string text = KESTROM_TRY(read_string(node));
  auto key = Pubkey::from_base58(text);
  // A string that does not decode to a key keeps the decoder's own message, with this value's
  // place appended.
  if (!key) return std::unexpected(at(key.error().message(), node.source()));
  return *key;
}

Result<std::uint8_t> read_u8(const toml::node& node) {
  const auto* n = node.as_integer();
  if (!n) return std::unexpected(invalid_type(node, "u8"));
  const std::int64_t v = n->get();
  // The range is checked on the signed 64-bit value: -1 and 256 fail, 0 and 255 pass; a float such
  // as 9.0 has already failed as a type fault.
  if (v < 0 || v > 255)
    return std::unexpected(
        at(fmt::format("invalid value: integer `{}`, expected u8", v), node.source()));
  return static_cast<std::uint8_t>(v);
}

Result<PoolInfo> read_pool(const toml::node& node) {
  const auto* table = node.as_table();
  if (!table) return std::unexpected(invalid_type(node, "internally tagged enum PoolInfo"));
  // The tag first, whatever the other keys hold.
  const toml::node* program = table->get("program");
  if (!program) return std::unexpected(at(missing_field("program"), table->source()));
  const auto* program_text = program->as_string();
  if (!program_text) return std::unexpected(invalid_type(*program, "variant identifier"));
  // The match is exact and case-sensitive: `spl` is unknown while `Spl` is accepted.
  const auto named = std::find(kKindNames.begin(), kKindNames.end(), program_text->get());
  if (named == kKindNames.end()) {
    std::vector<std::string> quoted;
    for (auto name : kKindNames) quoted.push_back(fmt::format("`{}`", name));
    return std::unexpected(at(fmt::format("unknown variant `{}`, expected one of {}",
                                          program_text->get(), fmt::join(quoted, ", ")),
                              program->source()));
  }
  PoolInfo info;
  // The offset into kKindNames becomes the Kind; `Spl` at index 4 gives Kind::Spl.
  info.kind = static_cast<PoolInfo::Kind>(named - kKindNames.begin());

  // SPL-family kinds require pool and validator_list and take an optional vote_account; the three
  // remaining non-S kinds keep accounts as std::monostate and ignore every other key, so a `pool`
  // key on them still reads.
  if (info.is_spl_family()) {
    std::optional<Pubkey> pool, validator_list, vote_account;
    for (const auto& [key, value] : in_document_order(*table)) {
      if (key == "pool") pool = KESTROM_TRY(read_pubkey(*value));
      if (key == "validator_list") validator_list = KESTROM_TRY(read_pubkey(*value));
      if (key == "vote_account") vote_account = KESTROM_TRY(read_pubkey(*value));
    }
    // Required accounts are checked after the scan, so a malformed vote_account is reported before
    // a missing validator_list.
    if (!pool) return std::unexpected(at(missing_field("pool"), table->source()));
    if (!validator_list)
      return std::unexpected(at(missing_field("validator_list"), table->source()));
    info.accounts = SplPoolAccounts{*pool, *validator_list, vote_account};
  } else if (info.kind == PoolInfo::Kind::SPool) {
    const toml::node* program_id = table->get("program_id");
    if (!program_id) return std::unexpected(at(missing_field("program_id"), table->source()));
    info.accounts = SPoolAccounts{KESTROM_TRY(read_pubkey(*program_id))};
  }
  return info;
}

Result<SanctumLst> read_entry(const toml::node& node) {
  const auto* table = node.as_table();
  if (!table) return std::unexpected(invalid_type(node, "struct SanctumLst"));
  std::optional<Pubkey> mint, token_program;
  std::optional<std::string> name, symbol, logo_uri;
  std::optional<std::uint8_t> decimals;
  std::optional<PoolInfo> pool;
  // A bad value fails as soon as it is met in text order, before any missing field is considered;
  // keys not listed here are skipped.
  for (const auto& [key, value] : in_document_order(*table)) {
    if (key == "mint") mint = KESTROM_TRY(read_pubkey(*value));
    if (key == "token_program") token_program = KESTROM_TRY(read_pubkey(*value));
    if (key == "name") name = KESTROM_TRY(read_string(*value));
    if (key == "symbol") symbol = KESTROM_TRY(read_string(*value));
    if (key == "logo_uri") logo_uri = KESTROM_TRY(read_string(*value));
    if (key == "decimals") decimals = KESTROM_TRY(read_u8(*value));
    if (key == "pool") pool = KESTROM_TRY(read_pool(*value));
  }
  const auto missing = [&](std::string_view key) {
    return std::unexpected(at(missing_field(key), table->source()));
  };
  // Missing fields are reported in this order whatever the text's order: an entry lacking both
  // mint and logo_uri reports mint.
  if (!mint) return missing("mint");
  if (!token_program) return missing("token_program");
  if (!name) return missing("name");
  if (!symbol) return missing("symbol");
  if (!logo_uri) return missing("logo_uri");
  if (!decimals) return missing("decimals");
  if (!pool) return missing("pool");
  return SanctumLst{
      *mint,     *token_program,  std::move(*name), std::move(*symbol), std::move(*logo_uri),
      *decimals, std::move(*pool)};
}

}  // namespace

bool PoolInfo::is_spl_family() const {
  return kind == Kind::SanctumSpl || kind == Kind::Spl || kind == Kind::SanctumSplMulti;
}

std::string_view to_string(PoolInfo::Kind kind) {
  // std::array::at throws std::out_of_range for a Kind outside 0 to 6 rather than reading past the
  // table.
  return kKindNames.at(static_cast<std::size_t>(kind));
}

Result<SanctumLstList> deserialize_sanctum_lst_list(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(at(std::string(e.description()), e.source()));
  }
  const toml::node* list = root.get("sanctum_lst_list");
  if (!list) return fail(missing_field("sanctum_lst_list"));
  const auto* array = list->as_array();
  if (!array) return std::unexpected(invalid_type(*list, "a sequence"));
  SanctumLstList out;
  // The first entry that fails ends the loop, so no partial list is returned.
  for (const toml::node& element : *array)
    out.sanctum_lst_list.push_back(KESTROM_TRY(read_entry(element)));
  return out;
}

const Result<SanctumLstList>& embedded_sanctum_lst_list() {
  // A function-local static is initialised once, thread-safely by the language's rules, and a
  // failed Result is cached like a successful one, so every caller gets the same object.
  static const Result<SanctumLstList> list =
      deserialize_sanctum_lst_list(embedded_sanctum_lst_list_text());
  return list;
}

}  // namespace kestrom::pools::sanctum_lst_list
