/*
 * Reads market records from a JSON value, JSON text or a file. read_market maps one value onto a
 * Market through the JSON object reader. read_markets parses the text and reads each array element
 * in turn. read_markets_file loads the file whole and then hands its text to read_markets.
 */
#include "core/amms/market.h"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "json/read.h"

namespace kestrom::core {

namespace {

// The returned reader holds a reference to out, so it must run while the target Market is alive,
// as it does inside read_market. A non-string value fails before any key parsing.
json::ObjectReader::ReadField read_key(solana::Pubkey& out) {
  return [&out](const json::Value& v) -> Result<void> {
    out = KESTROM_TRY(solana::Pubkey::parse(KESTROM_TRY(json::as_str(v))));
    return {};
  };
}

}  // namespace

Result<Market> read_market(const json::Value& value) {
  Market market;
  KESTROM_TRY(json::ObjectReader("struct Market")
                  .required("pubkey", read_key(market.pubkey))
                  .required("owner", read_key(market.owner))
                  .optional("params",
                            [&](const json::Value& v) -> Result<void> {
                              market.params = v;
                              return {};
                            })
                  .read(value));
  return market;
}

Result<std::vector<Market>> read_markets(std::string_view text) {
  return json::read_text(text, [](const json::Value& list) -> Result<std::vector<Market>> {
    std::vector<Market> markets;
    // Capacity is reserved only for arrays; for_each_element reports the type error for any other
    // value.
    if (list.is_array()) markets.reserve(list.elements().size());
    KESTROM_TRY(json::for_each_element(list, [&](const json::Value& element) -> Result<void> {
      markets.push_back(KESTROM_TRY(read_market(element)));
      return {};
    }));
    return markets;
  });
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes unchanged. Only bad() counts as a read failure, since reaching the
  // end of the file is the normal stop.
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(fmt::format("Could not open {}", path.string()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(fmt::format("Could not read {}", path.string()));
  return text;
}

Result<std::vector<Market>> read_markets_file(const std::filesystem::path& path) {
  return read_markets(KESTROM_TRY(read_text_file(path)));
}

}  // namespace kestrom::core
