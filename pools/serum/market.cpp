/*
 * Reads accounts of an order-book program from raw bytes. account_body checks the fixed head and
 * tail padding and that the body is whole 8-byte words; strip_account_padding,
 * serum_market_from_bytes_mut and serum_event_queue_load all start from it. Faults become Errors
 * with an OrderBookError detail, named either by an order-book code or by a program error kind.
 * Loading an event queue borrows its SerumAccountView by setting data_held, and the returned
 * SerumEventQueue keeps that borrow until destroyed, so a second load of the same view fails while
 * the first queue lives.
 */
#include "pools/serum/market.h"

#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace kestrom::pools::serum {
namespace {

// Entry i names bit i of an account flag word; bits at or past 11 have no name and are left out of
// formatted text.
constexpr std::array<std::string_view, 11> kAccountFlagNames = {
    "Initialized", "Market", "OpenOrders",   "RequestQueue",          "EventQueue", "Bids", "Asks",
    "Disabled",    "Closed", "Permissioned", "CrankAuthorityRequired"};

constexpr std::array<std::string_view, 5> kEventFlagNames = {"Fill", "Out", "Bid", "Maker",
                                                             "ReleaseFunds"};

// Entry i is the name of code i: order_book_error looks names up by the code's numeric value, so
// this order must follow OrderBookErrorCode's numbering.
constexpr std::array<std::string_view, 64> kErrorCodeNames = {
    "InvalidMarketFlags",
    "InvalidAskFlags",
    "InvalidBidFlags",
    "InvalidQueueLength",
    "OwnerAccountNotProvided",
    "ConsumeEventsQueueFailure",
    "WrongCoinVault",
    "WrongPcVault",
    "WrongCoinMint",
    "WrongPcMint",
    "CoinVaultProgramId",
    "PcVaultProgramId",
    "CoinMintProgramId",
    "PcMintProgramId",
    "WrongCoinMintSize",
    "WrongPcMintSize",
    "WrongCoinVaultSize",
    "WrongPcVaultSize",
    "UninitializedVault",
    "UninitializedMint",
    "CoinMintUninitialized",
    "PcMintUninitialized",
    "WrongMint",
    "WrongVaultOwner",
    "VaultHasDelegate",
    "AlreadyInitialized",
    "WrongAccountDataAlignment",
    "WrongAccountDataPaddingLength",
    "WrongAccountHeadPadding",
    "WrongAccountTailPadding",
    "RequestQueueEmpty",
    "EventQueueTooSmall",
    "SlabTooSmall",
    "BadVaultSignerNonce",
    "InsufficientFunds",
    "SplAccountProgramId",
    "SplAccountLen",
    "WrongFeeDiscountAccountOwner",
    "WrongFeeDiscountMint",
    "CoinPayerProgramId",
    "PcPayerProgramId",
    "ClientIdNotFound",
    "TooManyOpenOrders",
    "FakeErrorSoWeDontChangeNumbers",
    "BorrowError",
    "WrongOrdersAccount",
    "WrongBidsAccount",
    "WrongAsksAccount",
    "WrongRequestQueueAccount",
    "WrongEventQueueAccount",
    "RequestQueueFull",
    "EventQueueFull",
    "MarketIsDisabled",
    "WrongSigner",
    "TransferFailed",
    "ClientOrderIdIsZero",
    "WrongRentSysvarAccount",
    "RentNotProvided",
    "OrdersNotRentExempt",
    "OrderNotFound",
    "OrderNotYours",
    "WouldSelfTrade",
    "InvalidOpenOrdersAuthority",
    "OrderMaxTimestampExceeded",
};

template <std::size_t N>
std::string join_flag_names(std::uint64_t flags, const std::array<std::string_view, N>& names) {
  std::string out;
  // Bits are named from lowest to highest: flags 5 (bits 0 and 2) with the account names gives
  // "Initialized | OpenOrders", and 0 gives an empty string.
  for (std::size_t bit = 0; bit < N; ++bit) {
    if ((flags & (std::uint64_t{1} << bit)) == 0) continue;
    if (!out.empty()) out += " | ";
    out += names[bit];
  }
  return out;
}

std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t v;
  // memcpy reads at any alignment, in the host's byte order.
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::unexpected<Error> custom(std::uint32_t code) {
  return std::unexpected(order_book_program_error(ProgramErrorKind::Custom, code));
}

// The body bytes between head and tail, with the framing checks of strip_account_padding.
Result<std::span<const std::uint8_t>> account_body(std::span<const std::uint8_t> data) {
  // Checks run in order: length, head, tail, word size, so a buffer too short for both paddings is
  // refused before memcmp could read outside it.
  if (data.size() < ACCOUNT_FRAMING_LEN) return custom(ERR_DATA_TOO_SHORT);
  const std::size_t head = ACCOUNT_HEAD_PADDING.size();
  const std::size_t tail = ACCOUNT_TAIL_PADDING.size();
  if (std::memcmp(data.data(), ACCOUNT_HEAD_PADDING.data(), head) != 0)
    return custom(ERR_WRONG_HEAD_PADDING);
  if (std::memcmp(data.data() + data.size() - tail, ACCOUNT_TAIL_PADDING.data(), tail) != 0)
    return custom(ERR_WRONG_TAIL_PADDING);
  // The body starts after the head padding, and its length is the data size less
  // ACCOUNT_FRAMING_LEN.
  const auto body = data.subspan(head, data.size() - ACCOUNT_FRAMING_LEN);
  if (body.size() % 8 != 0) return custom(ERR_BODY_NOT_WORDS);
  return body;
}

}  // namespace

std::string format_account_flags(std::uint64_t flags) {
  return join_flag_names(flags, kAccountFlagNames);
}

std::string format_event_flags(std::uint8_t flags) {
  return join_flag_names(flags, kEventFlagNames);
}

std::string_view order_book_error_code_name(std::uint32_t code) {
  // Codes 0 to 63 come from the table, so 31 gives "EventQueueTooSmall"; Unknown has its own name
  // and every other value reads as "AssertionError".
  if (code < kErrorCodeNames.size()) return kErrorCodeNames[code];
  if (code == static_cast<std::uint32_t>(OrderBookErrorCode::Unknown)) return "Unknown";
  return "AssertionError";
}

Error order_book_error(OrderBookErrorCode code) {
  auto detail = std::make_shared<OrderBookError>();
  detail->is_code = true;
  detail->code = code;
  // The message is just the code's name, such as "WrongEventQueueAccount"; the detail keeps the
  // code itself.
  return Error(std::string(order_book_error_code_name(static_cast<std::uint32_t>(code))),
               std::move(detail));
}

Error order_book_program_error(ProgramErrorKind kind, std::uint32_t custom_code) {
  auto detail = std::make_shared<OrderBookError>();
  detail->program_error = kind;
  detail->custom_code = custom_code;
  std::string message;
  switch (kind) {
    case ProgramErrorKind::Custom:
      // Custom codes print in hex with a 0x prefix: 16 gives "Custom program error: 0x10".
      message = fmt::format("Custom program error: {:#x}", custom_code);
      break;
    case ProgramErrorKind::InvalidAccountData:
      message = "An account's data contents was invalid";
      break;
    case ProgramErrorKind::AccountBorrowFailed:
      message = "Failed to borrow a reference to account data, already borrowed";
      break;
  }
  return Error(std::move(message), std::move(detail));
}

Result<std::vector<std::uint64_t>> strip_account_padding(std::span<const std::uint8_t> data) {
  const auto body = KESTROM_TRY(account_body(data));
  // Each 8 body bytes become one word in host order, so a 24-byte body gives three words; an empty
  // body skips the copy.
  std::vector<std::uint64_t> words(body.size() / 8);
  if (!words.empty()) std::memcpy(words.data(), body.data(), body.size());
  return words;
}

Pubkey SerumMarketState::event_queue() const {
  Pubkey::Bytes bytes;
  // The key is bytes.size() bytes read from word EVENT_QUEUE_WORD onward, so it spans consecutive
  // words of the market.
  std::memcpy(bytes.data(), &words[EVENT_QUEUE_WORD], bytes.size());
  return Pubkey(bytes);
}

Result<SerumMarketState> serum_market_from_bytes_mut([[maybe_unused]] const Pubkey& key,
                                                     std::span<const std::uint8_t> data,
                                                     [[maybe_unused]] const Pubkey& owner) {
  const auto body = KESTROM_TRY(account_body(data));
  // Another body size is not a market account of this program.
  if (body.size() != SerumMarketState::LEN)
    return std::unexpected(order_book_program_error(ProgramErrorKind::InvalidAccountData));
  SerumMarketState market;
  std::memcpy(market.words.data(), body.data(), SerumMarketState::LEN);
  constexpr std::uint64_t kMarketFlags = static_cast<std::uint64_t>(AccountFlag::Initialized) |
                                         static_cast<std::uint64_t>(AccountFlag::Market);
  // The flag word must equal Initialized | Market exactly, so a market with any further flag set,
  // such as Disabled, is refused as well.
  if (market.account_flags() != kMarketFlags)
    return std::unexpected(order_book_error(OrderBookErrorCode::InvalidMarketFlags));
  return market;
}

SerumAccountView serum_account_view(const Pubkey& key, std::uint64_t lamports,
                                    std::span<const std::uint8_t> data, const Pubkey& owner) {
  // The view refers to data through a span, so the bytes must outlive it and any event queue
  // loaded from it.
  SerumAccountView view;
  view.key = key;
  view.lamports = lamports;
  view.data = data;
  view.owner = owner;
  return view;
}

SerumEvent SerumEvent::decode(std::span<const std::uint8_t, LEN> bytes) {
  SerumEvent event;
  // Only these offsets are read: flags at byte 0, fee tier at byte 2, the two amounts at 8 and 16
  // and the owner key at 48; the bytes between are skipped.
  event.event_flags = bytes[0];
  event.fee_tier = bytes[2];
  event.released_amount = load_u64(bytes.data() + 8);
  event.paid_amount = load_u64(bytes.data() + 16);
  Pubkey::Bytes owner;
  std::memcpy(owner.data(), bytes.data() + 48, owner.size());
  event.owner = Pubkey(owner);
  return event;
}

SerumEventQueue::SerumEventQueue(SerumAccountView& view, const SerumEventQueueHeader& header,
                                 std::span<const std::uint8_t> slots)
    : view_(&view), header_(header), slots_(slots) {}

SerumEventQueue::SerumEventQueue(SerumEventQueue&& other) noexcept
    : view_(other.view_), header_(other.header_), slots_(other.slots_) {
  // Clearing the moved-from pointer leaves exactly one queue to release the view's borrow.
  other.view_ = nullptr;
}

SerumEventQueue::~SerumEventQueue() {
  // Releases the borrow taken by serum_event_queue_load.
  if (view_ != nullptr) view_->data_held = false;
}

SerumEvent SerumEventQueue::event(std::size_t index) const {
  // index counts slots from the start of the ring, not from header.head: index 2 reads bytes 2 ×
  // LEN up to 3 × LEN of the slots.
  return SerumEvent::decode(slots_.subspan(index * SerumEvent::LEN).first<SerumEvent::LEN>());
}

Result<SerumEventQueue> serum_event_queue_load(const SerumMarketState& market,
                                               SerumAccountView& view) {
  // The key is compared before the borrow is taken, so a wrong account leaves data_held untouched.
  if (view.key != market.event_queue())
    return std::unexpected(order_book_error(OrderBookErrorCode::WrongEventQueueAccount));
  if (view.data_held)
    return std::unexpected(order_book_program_error(ProgramErrorKind::AccountBorrowFailed));
  view.data_held = true;
  // Every failure from here on goes through release, which clears data_held again; only a
  // successful load leaves it set, handing it to the returned queue.
  auto release = [&view](Error error) {
    view.data_held = false;
    return std::unexpected(std::move(error));
  };

  auto body = account_body(view.data);
  if (!body) return release(std::move(body).error());
  // A body without room for the header cannot be an event queue.
  if (body->size() < SerumEventQueue::HEADER_LEN)
    return release(order_book_error(OrderBookErrorCode::EventQueueTooSmall));
  SerumEventQueueHeader header;
  // The header is four host-order words at offsets 0, 8, 16 and 24; the slots begin after
  // HEADER_LEN bytes.
  header.account_flags = load_u64(body->data());
  header.head = load_u64(body->data() + 8);
  header.count = load_u64(body->data() + 16);
  header.seq_num = load_u64(body->data() + 24);
  constexpr std::uint64_t kQueueFlags = static_cast<std::uint64_t>(AccountFlag::Initialized) |
                                        static_cast<std::uint64_t>(AccountFlag::EventQueue);
  // Flag words with unnamed bits fail like any other wrong flag set.
  if (header.account_flags >= ACCOUNT_FLAG_LIMIT || header.account_flags != kQueueFlags)
    return release(order_book_program_error(ProgramErrorKind::Custom, ERR_WRONG_EVENT_QUEUE_FLAGS));
  // The queue keeps a pointer to view, so the view must outlive it.
  return SerumEventQueue(view, header, body->subspan(SerumEventQueue::HEADER_LEN));
}

}  // namespace kestrom::pools::serum
