/*
 * Implements the token graph over a concurrent map from each mint to an immutable neighbour-map
 * snapshot. Readers copy the shared handle out through map_.read and then work on the snapshot.
 * insert_amms and remove_amms take the writer mutex and build private copies of every touched
 * mint's map, copying each mint at most once per batch. They apply all pool changes to those
 * copies and only then publish or erase each mint, so a reader sees either the old map of a mint
 * or all of the batch's changes to it. The free functions wrap these methods or derive mint pairs
 * and mint sets from pools.
 */
#include "core/route/token_route_segments.h"

#include <algorithm>
#include <unordered_set>

namespace kestrom::core {

TokenRouteSegments::Neighbours TokenRouteSegments::neighbours(const Pubkey& mint) const {
  Neighbours out;
  // Copies the handle inside the callback so the snapshot outlives the shard lock; out stays null
  // when the mint has no entry.
  map_.read(mint, [&](const Neighbours& n) { out = n; });
  return out;
}

std::size_t TokenRouteSegments::neighbour_count(const Pubkey& mint) const {
  std::size_t count = 0;
  map_.read(mint, [&](const Neighbours& n) { count = n->size(); });
  return count;
}

std::optional<TokenRouteSegments::PoolKeys> TokenRouteSegments::pool_keys(const Pubkey& a,
                                                                          const Pubkey& b) const {
  std::optional<PoolKeys> out;
  map_.read(a, [&](const Neighbours& n) {
    // Copies the pool list while the lock is held; an absent mint and an absent pair both leave
    // out empty.
    if (auto it = n->find(b); it != n->end()) out = it->second;
  });
  return out;
}

bool TokenRouteSegments::has_neighbour(const Pubkey& a, const Pubkey& b) const {
  bool found = false;
  map_.read(a, [&](const Neighbours& n) { found = n->contains(b); });
  return found;
}

std::vector<Pubkey> TokenRouteSegments::mints() const {
  std::vector<Pubkey> out;
  map_.for_each([&](const Pubkey& mint, const Neighbours&) { out.push_back(mint); });
  return out;
}

void TokenRouteSegments::publish(const Pubkey& mint, Neighbours map) {
  // Swap under the shard lock, release the old snapshot after it: freeing a large map must not
  // hold up readers.
  map_.upsert(mint, [&](Neighbours& slot) { slot.swap(map); });
}

void TokenRouteSegments::insert_amms(std::span<const amm::SharedAmm> amms, bool dedup) {
  std::lock_guard lock(writer_);
  // Private copies of the neighbour maps this batch edits, published once it is done.
  std::unordered_map<Pubkey, std::shared_ptr<NeighbourMap>> edited;
  auto edit = [&](const Pubkey& mint) -> NeighbourMap& {
    // try_emplace reports whether this batch has touched the mint yet; only the first touch copies
    // the published map (or starts an empty one), and later pairs of the same batch edit that same
    // copy.
    auto [it, fresh] = edited.try_emplace(mint);
    if (fresh) {
      const Neighbours current = neighbours(mint);
      it->second =
          current ? std::make_shared<NeighbourMap>(*current) : std::make_shared<NeighbourMap>();
    }
    return *it->second;
  };

  for (const auto& pool : amms) {
    const Pubkey key = pool->key();
    const std::vector<Pubkey> mints = pool->get_reserve_mints();
    for (const auto& [a, b] : key_permutations(mints)) {
      // operator[] creates an empty list for a new pair, so a fresh pair and a known one take the
      // same path.
      PoolKeys& list = edit(a)[b];
      if (dedup) {
        // Only the first match is erased, so a key already listed twice keeps one older copy: [P1,
        // P2, P1] becomes [P2, P1, P1].
        if (auto it = std::find(list.begin(), list.end(), key); it != list.end()) list.erase(it);
      }
      list.push_back(key);
    }
  }
  // Publishing waits until every pool is applied, so a mint shared by several pools of the batch
  // changes once.
  for (auto& [mint, map] : edited) publish(mint, std::move(map));
}

void TokenRouteSegments::remove_amms(std::span<const amm::SharedAmm> amms) {
  std::lock_guard lock(writer_);
  std::unordered_map<Pubkey, std::shared_ptr<NeighbourMap>> edited;
  // Unlike the insert edit, a mint without a published map yields null, so removal never creates
  // an entry.
  auto edit = [&](const Pubkey& mint) -> NeighbourMap* {
    if (auto it = edited.find(mint); it != edited.end()) return it->second.get();
    const Neighbours current = neighbours(mint);
    if (!current) return nullptr;
    auto copy = std::make_shared<NeighbourMap>(*current);
    NeighbourMap* raw = copy.get();
    edited.emplace(mint, std::move(copy));
    return raw;
  };

  for (const auto& pool : amms) {
    const Pubkey key = pool->key();
    const std::vector<Pubkey> mints = pool->get_reserve_mints();
    for (const auto& [a, b] : key_permutations(mints)) {
      NeighbourMap* map = edit(a);
      // A mint with no entry has nothing to remove, as with the pool X of mints {X, A} in the
      // tests.
      if (!map) continue;
      auto it = map->find(b);
      if (it == map->end()) continue;
      // std::erase drops every occurrence, so a pool listed twice by a non-dedup insert goes in
      // one call.
      std::erase(it->second, key);
      // Emptied pairs are dropped before publishing, so no published snapshot holds an empty list.
      if (it->second.empty()) map->erase(it);
    }
  }
  for (auto& [mint, map] : edited) {
    // A mint whose every pair was emptied is erased instead of published; holding the writer mutex
    // keeps any insert from landing between the copy and this erase.
    if (map->empty()) {
      map_.erase(mint);
    } else {
      publish(mint, std::move(map));
    }
  }
}

std::vector<MintPair> key_permutations(std::span<const Pubkey> mints) {
  std::vector<MintPair> pairs;
  // Zero or one mint gives no pairs; the guard also keeps size() - 1 from wrapping when the size
  // is 0.
  if (mints.size() < 2) return pairs;
  // n mints give n(n-1) ordered pairs, e.g. 3 give 6; duplicates are not merged, so {A, A} gives
  // (A, A) twice.
  pairs.reserve(mints.size() * (mints.size() - 1));
  for (std::size_t i = 0; i < mints.size(); ++i) {
    for (std::size_t j = 0; j < mints.size(); ++j) {
      if (i != j) pairs.emplace_back(mints[i], mints[j]);
    }
  }
  return pairs;
}

void insert_amms_into_token_route_segments(TokenRouteSegments& segments,
                                           std::span<const amm::SharedAmm> amms, bool dedup) {
  segments.insert_amms(amms, dedup);
}

void remove_amms_from_token_route_segments(TokenRouteSegments& segments,
                                           std::span<const amm::SharedAmm> amms) {
  segments.remove_amms(amms);
}

std::vector<MintPair> amm_mint_pairs(const amm::Amm& pool, bool respect_one_way) {
  const std::vector<Pubkey> mints = pool.get_reserve_mints();
  if (respect_one_way && pool.is_one_way()) {
    // A one-way pool has exactly two reserve mints; anything shorter has no direction to give.
    if (mints.size() < 2) return {};
    // The stored order of the reserve mints sets the direction; mints past the second are not
    // listed.
    return {MintPair(mints[0], mints[1])};
  }
  return key_permutations(mints);
}

std::vector<Pubkey> collect_reserve_mints(std::span<const amm::SharedAmm> amms) {
  std::unordered_set<Pubkey> seen;
  for (const auto& pool : amms) {
    for (const auto& mint : pool->get_reserve_mints()) seen.insert(mint);
  }
  return {seen.begin(), seen.end()};
}

}  // namespace kestrom::core
