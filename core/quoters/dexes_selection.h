#pragma once
// Which pools a request may use, by label, and which markets the loader takes, by program id:
// an include set (only its keys are allowed; an empty set allows nothing) or an exclude set
// (its keys are refused; an empty set refuses nothing).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::core {

// Hashes texts and text views alike, so that label sets are searched without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// Pool labels, compared byte for byte.
using LabelSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
using ProgramIdSet = std::unordered_set<solana::Pubkey>;

template <class Key>
class DexesSelection {
 public:
  using Set =
      std::conditional_t<std::is_same_v<Key, std::string>, LabelSet, std::unordered_set<Key>>;
  enum class Kind : std::uint8_t { Include, Exclude };

  static DexesSelection include(Set keys) { return DexesSelection(Kind::Include, std::move(keys)); }
  static DexesSelection exclude(Set keys) { return DexesSelection(Kind::Exclude, std::move(keys)); }

  Kind kind() const { return kind_; }
  const Set& keys() const { return keys_; }

  // True when an include set lacks the key or an exclude set holds it.
  template <class K>
  bool excludes(const K& key) const {
    const bool listed = keys_.find(key) != keys_.end();
    return kind_ == Kind::Include ? !listed : listed;
  }

  bool operator==(const DexesSelection&) const = default;

 private:
  DexesSelection(Kind kind, Set keys) : kind_(kind), keys_(std::move(keys)) {}

  Kind kind_;
  Set keys_;
};

// The nine labels behind `autoExcludeDexes`, built once.
const LabelSet& auto_excluded_labels();

// The label selection of a request from its `dexes`, `excludeDexes` and `autoExcludeDexes`.
Result<std::optional<DexesSelection<std::string>>> dex_selection_for_request(
    const std::optional<LabelSet>& dexes, const std::optional<LabelSet>& exclude_dexes,
    bool auto_exclude);

// The program-id selection of the market loader from the start-up options.
Result<std::optional<DexesSelection<solana::Pubkey>>> build_dexes_selection(
    const std::optional<ProgramIdSet>& include_program_ids,
    const std::optional<ProgramIdSet>& exclude_program_ids);

inline bool is_label_excluded(const DexesSelection<std::string>& selection,
                              std::string_view label) {
  return selection.excludes(label);
}

inline bool is_program_excluded(const DexesSelection<solana::Pubkey>& selection,
                                const solana::Pubkey& program_id) {
  return selection.excludes(program_id);
}

}  // namespace kestrom::core
