/*
 * Adapts token-swap pools owned by one of two programs to the aggregator's AMM interface.
 * Construction decodes the pool account and takes the label from the owner program. Each update
 * reloads both mints' transfer-fee configurations and both reserve balances into optionals, and
 * quote and swap building refuse to run until those are filled. A quote takes the input mint's
 * transfer fee off before the curve and the output mint's fee off after it, reading the epoch from
 * a shared atomic at that moment. Swap building derives the pool's authority and takes each side's
 * token program from the stored mints.
 */
#include "core/amms/spl_token_swap_v2_amm.h"

#include <limits>
#include <unordered_map>

#include "core/amms/spl_token_swap_amm.h"
#include "program-interfaces/dex_program_ids.h"
#include "program-interfaces/dex_swap_account_metas.h"
#include "solana/token.h"

namespace kestrom::core {
namespace {

namespace ts = pools::token_swap;
namespace pi = program_interfaces;
using solana::Pubkey;

constexpr std::string_view MISSING_MINTS = "Missing mints";
// Returned when the curve's output or fee does not fit in 64 bits, before either is narrowed.
constexpr std::string_view OUT_OF_RANGE = "out of range integral type conversion attempted";

// Built on the first call and reused after that. An owner program missing from this table makes
// from_keyed_account fail, and the label views returned point into this table.
const std::unordered_map<Pubkey, std::string_view>& labels() {
  static const std::unordered_map<Pubkey, std::string_view> table = {
      {pi::FLUXBEAM_PROGRAM_ID, "FluxBeam"},
      {pi::DEXLAB_PROGRAM_ID, "DexLab"},
  };
  return table;
}

// The reserve's token account when it is present, owned by a token program, decodable and not
// frozen.
std::optional<std::uint64_t> usable_reserve(const amm::AccountMap& accounts, const Pubkey& key) {
  // An absent key gives nullopt instead of an error, so update carries on and only clears the
  // reserves.
  const auto account = accounts.find(key);
  if (account == accounts.end()) return std::nullopt;
  const auto token_account =
      unpack_token_account_checked(account->second.data, account->second.owner);
  // A frozen reserve counts as unusable in the same way as a missing or undecodable one.
  if (!token_account || token_account->is_frozen()) return std::nullopt;
  return token_account->amount;
}

// `amount` less the mint's transfer fee for this epoch, 0 when the fee is larger; the amount
// itself for a mint without a transfer-fee configuration.
Result<std::uint64_t> after_transfer_fee(const MintWithProgram& mint, std::uint64_t epoch,
                                         std::uint64_t amount) {
  // Errors from the fee lookup pass through unchanged. For example, an amount of 1,000 with a fee
  // of 30 gives 970, and with a fee of 1,000 or more it gives 0.
  const std::uint64_t fee = KESTROM_TRY(mint_transfer_fee(mint, epoch, amount));
  return amount > fee ? amount - fee : 0;
}

}  // namespace

Result<amm::AmmPtr> SplTokenSwapV2Amm::from_keyed_account(const amm::KeyedAccount& keyed_account,
                                                          const amm::AmmContext& context) {
  // The pool is decoded before the owner is checked, so undecodable bytes fail with the decoder's
  // error even under an unknown owner.
  auto state = KESTROM_TRY(decode_token_swap_pool(keyed_account.account.data));
  const auto label = labels().find(keyed_account.account.owner);
  if (label == labels().end()) return fail("Label not found");
  // The epoch handle is a shared pointer to an atomic. The built AMM, its clones and the context
  // all see any epoch stored into it later.
  return amm::AmmPtr(new SplTokenSwapV2Amm(keyed_account.key, keyed_account.account.owner,
                                           label->second, std::move(state),
                                           context.clock_ref.epoch));
}

std::vector<Pubkey> SplTokenSwapV2Amm::get_reserve_mints() const {
  return {state_.mint_a, state_.mint_b};
}

std::vector<Pubkey> SplTokenSwapV2Amm::get_accounts_to_update() const {
  // These are the reserve token accounts and the mints that update looks up by key.
  return {state_.reserve_a, state_.mint_a, state_.reserve_b, state_.mint_b};
}

Result<void> SplTokenSwapV2Amm::update(const amm::AccountMap& accounts) {
  // This is reassigned on every update, so whatever the call returns replaces the previous pair.
  mints_ = get_transfer_fee_configs(accounts, state_.mint_a, state_.mint_b);
  const auto a = usable_reserve(accounts, state_.reserve_a);
  const auto b = usable_reserve(accounts, state_.reserve_b);
  // Both reserves must be usable. If one is not, the pair is dropped, so a quote never combines a
  // fresh balance with a stale one.
  if (a && b) {
    reserves_ = std::pair{*a, *b};
  } else {
    reserves_.reset();
  }
  return {};
}

Result<amm::Quote> SplTokenSwapV2Amm::quote(const amm::QuoteParams& params) const {
  if (!mints_) return fail(std::string(MISSING_MINTS));
  if (!reserves_) return fail("Missing reserves or reserves frozen");
  // Any input mint other than mint A is treated as the B-to-A direction.
  const bool a_to_b = params.input_mint == state_.mint_a;
  const MintWithProgram& input_mint = a_to_b ? mints_->first : mints_->second;
  const MintWithProgram& output_mint = a_to_b ? mints_->second : mints_->first;
  // The epoch is read now rather than at update, so the transfer fee follows the current epoch
  // without a new update.
  const std::uint64_t epoch = epoch_->load();

  // The curve sees only what arrives after the input transfer fee. For example, a request of 1,000
  // with a fee of 10 quotes on 990.
  const std::uint64_t net_in = KESTROM_TRY(after_transfer_fee(input_mint, epoch, params.amount));
  // Reserves are passed as (source, destination) according to the direction.
  const auto q = KESTROM_TRY(
      ts::token_swap_quote(state_.swap_curve, net_in, a_to_b ? reserves_->first : reserves_->second,
                           a_to_b ? ts::SwapDirection::AToB : ts::SwapDirection::BToA,
                           a_to_b ? reserves_->second : reserves_->first, state_.fees));
  if (q.out_amount > std::numeric_limits<std::uint64_t>::max())
    return fail(std::string(OUT_OF_RANGE));
  // The output transfer fee comes off the curve's result, so out is what the receiver is left
  // with.
  const std::uint64_t out =
      KESTROM_TRY(after_transfer_fee(output_mint, epoch, static_cast<std::uint64_t>(q.out_amount)));
  if (q.fee_amount > std::numeric_limits<std::uint64_t>::max())
    return fail(std::string(OUT_OF_RANGE));
  // in_amount is the requested amount before the transfer fee. The fee fields are the curve's own
  // fee, which is reported in the input mint.
  return amm::Quote{.in_amount = params.amount,
                    .out_amount = out,
                    .fee_amount = static_cast<std::uint64_t>(q.fee_amount),
                    .fee_mint = params.input_mint,
                    .fee_pct = q.fee_pct};
}

Result<amm::SwapAndAccountMetas> SplTokenSwapV2Amm::get_swap_and_account_metas(
    const amm::SwapParams& params) const {
  if (!mints_) return fail(std::string(MISSING_MINTS));
  // This uses the same direction rule as quote: anything but mint A counts as B-to-A.
  const bool a_to_b = params.source_mint == state_.mint_a;
  const auto [source_reserve, destination_reserve] =
      token_swap_reserves_for(state_, params.source_mint);
  // The token programs come from mints_, so a swap can be built only after an update that loaded
  // both mints.
  const pi::TokenSwapV2Accounts accounts{
      .swap = key_,
      .swap_authority = token_swap_authority(program_id_, key_),
      .token_transfer_authority = params.token_transfer_authority,
      .source_token_account = params.source_token_account,
      .source_reserve = source_reserve,
      .destination_reserve = destination_reserve,
      .destination_token_account = params.destination_token_account,
      .pool_mint = state_.lp_mint,
      .pool_fee_account = state_.fee_account,
      .source_mint = params.source_mint,
      .destination_mint = params.destination_mint,
      .source_token_program = a_to_b ? mints_->first.program_id : mints_->second.program_id,
      .destination_token_program = a_to_b ? mints_->second.program_id : mints_->first.program_id,
      .pool_token_program = state_.token_program,
  };
  return amm::SwapAndAccountMetas{aggregator::make_swap<30>(),
                                  pi::dex_swap_account_metas(program_id_, accounts)};
}

}  // namespace kestrom::core
