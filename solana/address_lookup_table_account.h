#pragma once
// An address lookup table as a message compiler sees it: the table's own address and the
// addresses it holds, in table order (an index into this list is what a message stores).

#include <vector>

#include "solana/pubkey.h"

namespace kestrom::solana {

struct AddressLookupTableAccount {
  Pubkey key;
  std::vector<Pubkey> addresses;

  friend bool operator==(const AddressLookupTableAccount&,
                         const AddressLookupTableAccount&) = default;
};

}  // namespace kestrom::solana
