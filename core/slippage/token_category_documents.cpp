/*
 * Reads the category and slippage JSON documents into their record types and joins them into
 * TokenCategories. Each reader fills one record through json::ObjectReader, with a callback for
 * each required field. json::read_text runs a reader over the whole text, and the two parse
 * functions put the document's name in front of its error. build_token_categories then matches
 * slippage entries to categories by name, and default_token_categories runs the same path over the
 * compiled-in texts.
 */
#include "core/slippage/token_category_documents.h"

#include <unordered_map>
#include <utility>

#include "json/read.h"

namespace kestrom::core {
namespace {

// Each element must be a string that Pubkey::parse accepts. The first failure ends the read with
// that error, and duplicates are kept in order.
Result<std::vector<solana::Pubkey>> read_mints(const json::Value& v) {
  std::vector<solana::Pubkey> mints;
  KESTROM_TRY(json::for_each_element(v, [&](const json::Value& element) -> Result<void> {
    mints.push_back(KESTROM_TRY(solana::Pubkey::parse(KESTROM_TRY(json::as_str(element)))));
    return {};
  }));
  return mints;
}

Result<std::string> read_string(const json::Value& v) {
  return std::string(KESTROM_TRY(json::as_str(v)));
}

// The struct name given to ObjectReader appears in its error messages, such as one for an array
// form of the wrong length. The tests read records both as objects and as arrays in field order,
// and unknown object keys are skipped.
Result<RemoteTokenCategory> read_category(const json::Value& v) {
  RemoteTokenCategory category;
  KESTROM_TRY(json::ObjectReader("struct RemoteTokenCategory")
                  .required("name",
                            [&](const json::Value& x) -> Result<void> {
                              category.name = KESTROM_TRY(read_string(x));
                              return {};
                            })
                  .required("mints",
                            [&](const json::Value& x) -> Result<void> {
                              category.mints = KESTROM_TRY(read_mints(x));
                              return {};
                            })
                  .read(v));
  return category;
}

// Categories are kept in document order, and the first bad category ends the whole read.
Result<RemoteTokenCategories> read_categories(const json::Value& v) {
  RemoteTokenCategories out;
  KESTROM_TRY(json::ObjectReader("struct RemoteTokenCategories")
                  .required("categories",
                            [&](const json::Value& x) -> Result<void> {
                              return json::for_each_element(
                                  x, [&](const json::Value& element) -> Result<void> {
                                    out.categories.push_back(KESTROM_TRY(read_category(element)));
                                    return {};
                                  });
                            })
                  .required("excluded_from_intermediate_hop_mints",
                            [&](const json::Value& x) -> Result<void> {
                              // Read and checked like the category mints, though the built
                              // TokenCategories does not carry it.
                              out.excluded_from_intermediate_hop_mints = KESTROM_TRY(read_mints(x));
                              return {};
                            })
                  .read(v));
  return out;
}

// Each bound must fit std::uint16_t, so negatives, 70000 and non-integers fail. A minimum above
// the maximum is kept as written.
Result<Range> read_range(const json::Value& v) {
  Range range;
  KESTROM_TRY(json::ObjectReader("struct Range")
                  .required("min",
                            [&](const json::Value& x) -> Result<void> {
                              range.min = KESTROM_TRY(json::as_integer<std::uint16_t>(x));
                              return {};
                            })
                  .required("max",
                            [&](const json::Value& x) -> Result<void> {
                              range.max = KESTROM_TRY(json::as_integer<std::uint16_t>(x));
                              return {};
                            })
                  .read(v));
  return range;
}

Result<SlippageConfig> read_slippage_config(const json::Value& v) {
  SlippageConfig out;
  KESTROM_TRY(json::ObjectReader("struct SlippageConfig")
                  .required("slippage_base_tolerance",
                            [&](const json::Value& x) -> Result<void> {
                              return json::for_each_element(
                                  x, [&](const json::Value& element) -> Result<void> {
                                    // An entry is appended only after both its fields have been
                                    // read, so out never holds a half-filled entry.
                                    CategorySlippageConfig entry;
                                    KESTROM_TRY(
                                        json::ObjectReader("struct CategorySlippageConfig")
                                            .required("name",
                                                      [&](const json::Value& y) -> Result<void> {
                                                        entry.name = KESTROM_TRY(read_string(y));
                                                        return {};
                                                      })
                                            .required("range",
                                                      [&](const json::Value& y) -> Result<void> {
                                                        entry.range = KESTROM_TRY(read_range(y));
                                                        return {};
                                                      })
                                            .read(element));
                                    out.slippage_base_tolerance.push_back(std::move(entry));
                                    return {};
                                  });
                            })
                  .read(v));
  return out;
}

}  // namespace

Result<RemoteTokenCategories> parse_remote_token_categories(std::string_view text) {
  // read_text applies the reader and also rejects anything but whitespace after the value,
  // reporting the line and column.
  auto read = json::read_text(text, read_categories);
  if (!read) return fail("Token categories deserialization error " + read.error().message());
  return std::move(*read);
}

Result<SlippageConfig> parse_slippage_config(std::string_view text) {
  auto read = json::read_text(text, read_slippage_config);
  if (!read) return fail("Slippage config deserialization error " + read.error().message());
  return std::move(*read);
}

TokenCategories build_token_categories(RemoteTokenCategories categories, SlippageConfig slippage) {
  std::unordered_map<std::string, Range> ranges;
  for (CategorySlippageConfig& entry : slippage.slippage_base_tolerance) {
    // Taking the slippage config by value lets the names move into the map. insert_or_assign makes
    // the later of two same-named entries win: stable 5..80 then stable 7..90 leaves 7..90.
    ranges.insert_or_assign(std::move(entry.name), entry.range);
  }
  // Fields other than categories keep their defaults.
  TokenCategories out;
  out.categories.reserve(categories.categories.size());
  for (RemoteTokenCategory& category : categories.categories) {
    // Names are matched exactly. A category with no entry gets DEFAULT_SLIPPAGE_RANGE, and entries
    // naming no category are never looked up.
    const auto range = ranges.find(category.name);
    out.categories.push_back(
        TokenCategory{std::move(category.name), std::move(category.mints),
                      range != ranges.end() ? range->second : DEFAULT_SLIPPAGE_RANGE});
  }
  return out;
}

Result<TokenCategories> default_token_categories() {
  // The category text is parsed first, so when both texts are faulty the category document's error
  // is the one reported.
  RemoteTokenCategories categories =
      KESTROM_TRY(parse_remote_token_categories(embedded_token_categories_text()));
  SlippageConfig slippage = KESTROM_TRY(parse_slippage_config(embedded_slippage_config_text()));
  return build_token_categories(std::move(categories), std::move(slippage));
}

}  // namespace kestrom::core
