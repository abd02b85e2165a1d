#pragma once
// A hash map sharded over reader-writer locks: many readers at once, writers lock one shard.
// Values are returned by copy, so a reader never holds a reference into a shard it has
// unlocked; store shared handles where copies would be expensive.

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrom {

template <class K, class V, class Hash = std::hash<K>, std::size_t kShards = 32>
class ConcurrentMap {
 public:
  std::optional<V> get(const K& key) const {
    const auto& s = shard(key);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return std::nullopt;
    return it->second;
  }

  bool contains(const K& key) const {
    const auto& s = shard(key);
    std::shared_lock lock(s.mutex);
    return s.map.contains(key);
  }

  // Inserts or replaces; returns true when the key was new.
  bool insert(const K& key, V value) {
    auto& s = shard(key);
    std::unique_lock lock(s.mutex);
    auto [it, inserted] = s.map.insert_or_assign(key, std::move(value));
    return inserted;
  }

  bool erase(const K& key) {
    auto& s = shard(key);
    std::unique_lock lock(s.mutex);
    return s.map.erase(key) > 0;
  }

  // Erases the entry of `key` when `pred(const V&)` holds for it, under one hold of the shard's
  // lock; true when erased.
  template <class P>
  bool erase_if(const K& key, P&& pred) {
    auto& s = shard(key);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end() || !pred(std::as_const(it->second))) return false;
    s.map.erase(it);
    return true;
  }

  // Runs `fn(V&)` on the entry of `key` (created with `V{}` when absent) under the shard's lock.
  template <class F>
  decltype(auto) upsert(const K& key, F&& fn) {
    auto& s = shard(key);
    std::unique_lock lock(s.mutex);
    return fn(s.map[key]);
  }

  // Runs `fn(V&)` on the entry of `key` under the shard's write lock; false (and no call) when
  // the key is absent.
  template <class F>
  bool modify(const K& key, F&& fn) {
    auto& s = shard(key);
    std::unique_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return false;
    fn(it->second);
    return true;
  }

  // Runs `fn(const V&)` on the entry of `key` under the shard's read lock; false when absent.
  template <class F>
  bool read(const K& key, F&& fn) const {
    const auto& s = shard(key);
    std::shared_lock lock(s.mutex);
    auto it = s.map.find(key);
    if (it == s.map.end()) return false;
    fn(it->second);
    return true;
  }

  // Visits every entry, one shard at a time under its read lock.
  template <class F>
  void for_each(F&& fn) const {
    for (const auto& s : shards_) {
      std::shared_lock lock(s.mutex);
      for (const auto& [k, v] : s.map) fn(k, v);
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& s : shards_) {
      std::shared_lock lock(s.mutex);
      n += s.map.size();
    }
    return n;
  }

  std::vector<std::pair<K, V>> snapshot() const {
    std::vector<std::pair<K, V>> out;
    for_each([&](const K& k, const V& v) { out.emplace_back(k, v); });
    return out;
  }

  void clear() {
    for (auto& s : shards_) {
      std::unique_lock lock(s.mutex);
      s.map.clear();
    }
  }

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<K, V, Hash> map;
  };

  Shard& shard(const K& key) { return shards_[index(key)]; }
  const Shard& shard(const K& key) const { return shards_[index(key)]; }
  static std::size_t index(const K& key) {
    // Mix the hash so that keys whose low bits agree still spread over the shards.
    std::size_t h = Hash{}(key);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h % kShards;
  }

  std::array<Shard, kShards> shards_;
};

}  // namespace kestrom
