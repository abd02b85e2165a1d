/*
 * Provides the oracle program id that price accounts' owners are compared against, built once from
 * a fixed seed text.
 */
#include "pools/obric_v2/deployment.h"

namespace kestrom::pools::obric_v2 {

const solana::Pubkey& price_feed_oracle_program_id() {
  static const solana::Pubkey id =
      solana::Pubkey::from_seed_text("kestrom-placeholder:obric-price-feed-oracle-program");
  return id;
}

}  // namespace kestrom::pools::obric_v2
