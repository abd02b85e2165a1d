#pragma once
// The router's token graph: for every mint, the mints it can be swapped into in one step and,
// per such pair, the pools that hold both. Built once at start-up, edited in place while quotes
// read it.
//
// Concurrency. Every mint's neighbour map is an immutable snapshot behind a shared handle:
// a reader takes the handle under its shard's read lock and then walks the map without any
// lock, so a search never blocks an edit and never sees a half-edited map. Writers are
// serialised by one mutex; each edit copies the neighbour maps it touches, changes the copies
// and publishes them. Because writers never overlap, dropping a mint whose last pool was removed
// cannot lose a pool that another writer adds under the same mint at the same moment.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "amm-interface/amm.h"
#include "base/concurrent_map.h"
#include "solana/pubkey.h"

namespace kestrom::core {

using solana::Pubkey;

using MintPair = std::pair<Pubkey, Pubkey>;

class TokenRouteSegments {
 public:
  // Pool keys of one ordered mint pair, in the order they were appended.
  using PoolKeys = std::vector<Pubkey>;
  // A mint's neighbours: neighbour mint -> pools holding both.
  using NeighbourMap = std::unordered_map<Pubkey, PoolKeys>;
  using Neighbours = std::shared_ptr<const NeighbourMap>;

  // The neighbour map of `mint`, or null when the mint has no entry. The snapshot stays valid
  // (and unchanged) for as long as the handle is held.
  Neighbours neighbours(const Pubkey& mint) const;
  // The number of distinct neighbour mints; 0 for a mint without an entry.
  std::size_t neighbour_count(const Pubkey& mint) const;
  // A copy of the pool keys of the ordered pair (a, b), or none.
  std::optional<PoolKeys> pool_keys(const Pubkey& a, const Pubkey& b) const;
  // Whether `b` is a neighbour of `a`.
  bool has_neighbour(const Pubkey& a, const Pubkey& b) const;
  // Every mint with an entry, in no particular order.
  std::vector<Pubkey> mints() const;
  std::size_t mint_count() const { return map_.size(); }

  // See insert_amms_into_token_route_segments and remove_amms_from_token_route_segments.
  void insert_amms(std::span<const amm::SharedAmm> amms, bool dedup);
  void remove_amms(std::span<const amm::SharedAmm> amms);

 private:
  void publish(const Pubkey& mint, Neighbours map);

  ConcurrentMap<Pubkey, Neighbours> map_;
  std::mutex writer_;
};

// Every ordered pair (mints[i], mints[j]) with i != j, ordered by i, then j.
std::vector<MintPair> key_permutations(std::span<const Pubkey> mints);

// Enters each pool under every ordered pair of its reserve mints. With `dedup`, a key already
// listed for a pair is taken out before it is appended again (it moves to the end); without it,
// a pool given twice is listed twice.
void insert_amms_into_token_route_segments(TokenRouteSegments& segments,
                                           std::span<const amm::SharedAmm> amms, bool dedup);

// Takes every occurrence of each pool's key out of its pairs, dropping pairs and mints left
// empty. Removing a pool that was never added changes nothing.
void remove_amms_from_token_route_segments(TokenRouteSegments& segments,
                                           std::span<const amm::SharedAmm> amms);

// The directions in which a pool is listed: only (mint 0, mint 1) for a one-way pool when
// `respect_one_way` is set, every ordered pair of its reserve mints otherwise.
std::vector<MintPair> amm_mint_pairs(const amm::Amm& pool, bool respect_one_way);

// The distinct reserve mints of all pools, in no particular order.
std::vector<Pubkey> collect_reserve_mints(std::span<const amm::SharedAmm> amms);

}  // namespace kestrom::core
