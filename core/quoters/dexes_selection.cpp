/*
 * Builds the optional label selection of a request and the optional program-id selection of the
 * market loader. Each returns an error for a conflicting pair of options, and no selection at all
 * when nothing is set.
 */
#include "core/quoters/dexes_selection.h"

namespace kestrom::core {

const LabelSet& auto_excluded_labels() {
  // A function-local static, so the set is built on the first call and every later call returns
  // the same object.
  static const LabelSet labels = {"Perps", "Lifinity V1", "Lifinity V2", "Symmetry", "Obric V2",
                                  "SolFi", "ZeroFi",      "Woofi",       "GoonFi"};
  return labels;
}

Result<std::optional<DexesSelection<std::string>>> dex_selection_for_request(
    const std::optional<LabelSet>& dexes, const std::optional<LabelSet>& exclude_dexes,
    bool auto_exclude) {
  using Selection = DexesSelection<std::string>;
  if (dexes) {
    if (exclude_dexes) return fail("Cannot set dexes and exclude dexes at the same time");
    if (auto_exclude) return fail("Cannot set dexes and auto exclude dexes at the same time");
    return Selection::include(*dexes);
  }
  if (exclude_dexes) {
    LabelSet labels = *exclude_dexes;
    // The union collapses duplicates: an exclude set of {"Raydium"} with auto exclusion gives ten
    // labels.
    if (auto_exclude) labels.insert(auto_excluded_labels().begin(), auto_excluded_labels().end());
    return Selection::exclude(std::move(labels));
  }
  if (auto_exclude) return Selection::exclude(auto_excluded_labels());
  // None of the three options set gives no selection rather than an empty one.
  return std::nullopt;
}

Result<std::optional<DexesSelection<solana::Pubkey>>> build_dexes_selection(
    const std::optional<ProgramIdSet>& include_program_ids,
    const std::optional<ProgramIdSet>& exclude_program_ids) {
  using Selection = DexesSelection<solana::Pubkey>;
  // Setting both is refused with the same message the request path uses.
  if (include_program_ids && exclude_program_ids) {
    return fail("Cannot set dexes and exclude dexes at the same time");
  }
  if (include_program_ids) return Selection::include(*include_program_ids);
  if (exclude_program_ids) return Selection::exclude(*exclude_program_ids);
  return std::nullopt;
}

}  // namespace kestrom::core
