/*
 * Builds a message's account keys from instructions. compile gathers each program and account key
 * with its signer, writable and invoked flags, sorts by key and merges duplicates.
 * try_extract_table_lookups, relying on that sorted order, moves keys found in a lookup table into
 * a lookup entry. try_into_message_components places the payer first and groups the rest for the
 * header. try_compile_instructions rewrites each instruction's keys as u8 indices into the static
 * keys, then the loaded writable and read-only keys, and fails if an index would not fit.
 */
#include "solana/compiled_keys.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>

#include <fmt/format.h>

namespace kestrom::solana {
namespace {

// 256 keys, so indices 0 to 255 all fit in a u8.
constexpr std::size_t MAX_INDEXED_KEYS = std::size_t{std::numeric_limits<std::uint8_t>::max()} + 1;

Result<std::uint8_t> try_into_u8(std::size_t n) {
  if (n > std::numeric_limits<std::uint8_t>::max())
    return std::unexpected(account_index_overflow_error());
  return static_cast<std::uint8_t>(n);
}

// The first eight bytes as a big-endian number: ordered as the keys' bytes are.
std::uint64_t sort_prefix(const Pubkey& key) {
  // memcpy avoids an unaligned read; on a little-endian host the swap makes the key's first byte
  // the most significant.
  std::uint64_t v;
  std::memcpy(&v, key.data(), sizeof v);
  return __builtin_bswap64(v);
}

}  // namespace

Error account_index_overflow_error() {
  return Error("account index overflowed during compilation");
}
Error address_table_lookup_index_overflow_error() {
  return Error("address lookup table index overflowed during compilation");
}
Error unknown_instruction_key_error(const Pubkey& key) {
  return Error(
      fmt::format("encountered unknown account key `{}` during instruction compilation", key));
}

CompiledKeys CompiledKeys::compile(std::span<const Instruction> instructions,
                                   const std::optional<Pubkey>& payer) {
  CompiledKeys out;
  out.payer_ = payer;
  // One program key per instruction plus its metas, plus the payer: enough for every push before
  // merging.
  std::size_t count = payer ? 1 : 0;
  for (const Instruction& ix : instructions) count += 1 + ix.accounts.size();
  out.keys_.reserve(count);
  for (const Instruction& ix : instructions) {
    out.keys_.push_back({.key = ix.program_id, .is_invoked = true});
    for (const AccountMeta& meta : ix.accounts) {
      out.keys_.push_back(
          {.key = meta.pubkey, .is_signer = meta.is_signer, .is_writable = meta.is_writable});
    }
  }
  // The payer is a writable signer; merging ORs these flags into any other entry for the same key.
  if (payer) out.keys_.push_back({.key = *payer, .is_signer = true, .is_writable = true});

  // Sort, then merge the flags of equal keys into the first of them.
  std::sort(out.keys_.begin(), out.keys_.end(),
            [](const KeyMeta& a, const KeyMeta& b) { return a.key < b.key; });
  // Equal keys are adjacent after sorting; a key seen once as a read-only signer and once as a
  // writable non-signer ends up a writable signer.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.keys_.size(); ++i) {
    if (kept > 0 && out.keys_[kept - 1].key == out.keys_[i].key) {
      KeyMeta& into = out.keys_[kept - 1];
      into.is_signer |= out.keys_[i].is_signer;
      into.is_writable |= out.keys_[i].is_writable;
      into.is_invoked |= out.keys_[i].is_invoked;
    } else {
      out.keys_[kept++] = out.keys_[i];
    }
  }
  out.keys_.resize(kept);
  return out;
}

Result<std::optional<std::pair<MessageAddressTableLookup, LoadedAddresses>>>
CompiledKeys::try_extract_table_lookups(const AddressLookupTableAccount& table) {
  // The first table index of every movable key: one pass over the table, each address looked up
  // among the sorted message keys by its first eight bytes (an integer compare), then in full.
  constexpr std::size_t NOT_FOUND = std::numeric_limits<std::size_t>::max();
  std::vector<std::uint64_t> prefixes;
  prefixes.reserve(keys_.size());
  for (const KeyMeta& m : keys_) prefixes.push_back(sort_prefix(m.key));
  // Stays NOT_FOUND for keys that are absent from the table or may not be moved.
  std::vector<std::size_t> first_index(keys_.size(), NOT_FOUND);
  bool any = false;
  for (std::size_t i = 0; i < table.addresses.size(); ++i) {
    const Pubkey& address = table.addresses[i];
    const std::uint64_t prefix = sort_prefix(address);
    // lower_bound finds the first key with this prefix; keys sharing a prefix are then compared in
    // full.
    auto k = static_cast<std::size_t>(std::lower_bound(prefixes.begin(), prefixes.end(), prefix) -
                                      prefixes.begin());
    for (; k < keys_.size() && prefixes[k] == prefix; ++k) {
      if (keys_[k].key != address) continue;
      // Signers and invoked keys are never moved; if the table lists an address twice, its first
      // index is kept.
      if (!keys_[k].is_signer && !keys_[k].is_invoked && first_index[k] == NOT_FOUND) {
        first_index[k] = i;
        any = true;
      }
      // Keys are unique after compile's merge, so no later key can match.
      break;
    }
  }
  // Nothing matched: keys_ is left as it was.
  if (!any) return std::nullopt;

  MessageAddressTableLookup lookup;
  lookup.account_key = table.key;
  LoadedAddresses loaded;
  // Writable keys first, then read-only, each in key order, so indexes and loaded addresses match
  // position for position.
  for (const bool writable : {true, false}) {
    for (std::size_t k = 0; k < keys_.size(); ++k) {
      if (first_index[k] == NOT_FOUND || keys_[k].is_writable != writable) continue;
      // Returning here leaves keys_ untouched, since removal comes after this loop.
      if (first_index[k] >= MAX_INDEXED_KEYS)
        return std::unexpected(address_table_lookup_index_overflow_error());
      const auto index = static_cast<std::uint8_t>(first_index[k]);
      (writable ? lookup.writable_indexes : lookup.readonly_indexes).push_back(index);
      (writable ? loaded.writable : loaded.readonly).push_back(keys_[k].key);
    }
  }
  // Drops the moved keys while keeping the rest sorted, so another table can be tried next.
  std::size_t kept = 0;
  for (std::size_t k = 0; k < keys_.size(); ++k) {
    if (first_index[k] == NOT_FOUND) keys_[kept++] = keys_[k];
  }
  keys_.resize(kept);
  return std::pair{std::move(lookup), std::move(loaded)};
}

Result<std::pair<MessageHeader, std::vector<Pubkey>>> CompiledKeys::try_into_message_components()
    const {
  std::vector<Pubkey> keys;
  keys.reserve(keys_.size());
  // The payer always comes first; it is skipped in every group below.
  if (payer_) keys.push_back(*payer_);
  std::size_t group_size[4] = {};
  // Group 0: writable signers, 1: read-only signers, 2: writable non-signers, 3: read-only.
  for (int group = 0; group < 4; ++group) {
    const bool signer = group < 2;
    const bool writable = group % 2 == 0;
    for (const KeyMeta& m : keys_) {
      if (payer_ && m.key == *payer_) continue;
      if (m.is_signer != signer || m.is_writable != writable) continue;
      keys.push_back(m.key);
      ++group_size[group];
    }
  }
  // For example a payer, one writable signer and one read-only signer give 3 required signatures
  // and 1 read-only signed account.
  const std::size_t signers = (payer_ ? 1 : 0) + group_size[0] + group_size[1];
  // A count above 255 fails with the account index overflow error.
  MessageHeader header{
      .num_required_signatures = KESTROM_TRY(try_into_u8(signers)),
      .num_readonly_signed_accounts = KESTROM_TRY(try_into_u8(group_size[1])),
      .num_readonly_unsigned_accounts = KESTROM_TRY(try_into_u8(group_size[3])),
  };
  return std::pair{header, std::move(keys)};
}

Result<std::vector<CompiledInstruction>> try_compile_instructions(
    std::span<const Instruction> instructions, std::span<const Pubkey> static_keys,
    const LoadedAddresses& loaded) {
  const std::size_t total = static_keys.size() + loaded.writable.size() + loaded.readonly.size();
  // Up to 256 keys pass, since the highest index is then 255.
  if (total > MAX_INDEXED_KEYS) return std::unexpected(account_index_overflow_error());
  // Key -> index; a key listed twice takes its later index, as the platform's map does.
  std::vector<std::pair<Pubkey, std::uint8_t>> index;
  index.reserve(total);
  auto add = [&](std::span<const Pubkey> keys) {
    // Indices are assigned before sorting, so each entry keeps its place in static, then writable,
    // then read-only order.
    for (const Pubkey& key : keys) index.emplace_back(key, static_cast<std::uint8_t>(index.size()));
  };
  add(static_keys);
  add(loaded.writable);
  add(loaded.readonly);
  // A stable sort keeps equal keys in insertion order, so the last of a run holds the later index.
  std::stable_sort(index.begin(), index.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto position = [&](const Pubkey& key) -> Result<std::uint8_t> {
    // upper_bound then prev lands on the last equal entry; a key at positions 2 and 5 gives 5.
    const auto it = std::upper_bound(index.begin(), index.end(), key,
                                     [](const Pubkey& k, const auto& e) { return k < e.first; });
    if (it == index.begin() || std::prev(it)->first != key)
      return std::unexpected(unknown_instruction_key_error(key));
    return std::prev(it)->second;
  };

  std::vector<CompiledInstruction> out;
  out.reserve(instructions.size());
  for (const Instruction& ix : instructions) {
    CompiledInstruction compiled;
    compiled.program_id_index = KESTROM_TRY(position(ix.program_id));
    compiled.accounts.reserve(ix.accounts.size());
    for (const AccountMeta& meta : ix.accounts)
      compiled.accounts.push_back(KESTROM_TRY(position(meta.pubkey)));
    // Instruction data is copied unchanged.
    compiled.data = ix.data;
    out.push_back(std::move(compiled));
  }
  return out;
}

}  // namespace kestrom::solana
