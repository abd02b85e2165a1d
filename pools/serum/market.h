#pragma once
// Accounts of the Serum order-book v1 program as pools that keep liquidity on such a market read
// them: the account framing ("serum" + body of u64 words + "padding"), the market state, the
// event queue with its events, and the program's error values.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "solana/pubkey.h"

namespace kestrom::pools::serum {

using solana::Pubkey;

// The order-book program that Raydium AMM v4 pools place their orders on.
inline constexpr Pubkey SERUM_PROGRAM_ID =
    Pubkey::from_str_unchecked("srmqPvymJeFKQ4zGQed1GFppgkRHL9kaELCbyksJtPX");

inline constexpr std::string_view ACCOUNT_HEAD_PADDING = "serum";
inline constexpr std::string_view ACCOUNT_TAIL_PADDING = "padding";
inline constexpr std::size_t ACCOUNT_FRAMING_LEN =
    ACCOUNT_HEAD_PADDING.size() + ACCOUNT_TAIL_PADDING.size();

// Bits of the first body word of every order-book account.
enum class AccountFlag : std::uint64_t {
  Initialized = 1,
  Market = 2,
  OpenOrders = 4,
  RequestQueue = 8,
  EventQueue = 16,
  Bids = 32,
  Asks = 64,
  Disabled = 128,
  Closed = 256,
  Permissioned = 512,
  CrankAuthorityRequired = 1024,
};
// Flag words at or above this value carry bits no flag names.
inline constexpr std::uint64_t ACCOUNT_FLAG_LIMIT = 2048;

// Bits of an event's flags byte.
enum class EventFlag : std::uint8_t {
  Fill = 1,
  Out = 2,
  Bid = 4,
  Maker = 8,
  ReleaseFunds = 16,
};
inline constexpr std::uint8_t EVENT_FLAG_LIMIT = 32;

// The names of the set bits joined by " | " ("Initialized | Market").
std::string format_account_flags(std::uint64_t flags);
std::string format_event_flags(std::uint8_t flags);

// The program's own error codes.
enum class OrderBookErrorCode : std::uint32_t {
  InvalidMarketFlags = 0,
  InvalidAskFlags = 1,
  InvalidBidFlags = 2,
  InvalidQueueLength = 3,
  OwnerAccountNotProvided = 4,
  ConsumeEventsQueueFailure = 5,
  WrongCoinVault = 6,
  WrongPcVault = 7,
  WrongCoinMint = 8,
  WrongPcMint = 9,
  CoinVaultProgramId = 10,
  PcVaultProgramId = 11,
  CoinMintProgramId = 12,
  PcMintProgramId = 13,
  WrongCoinMintSize = 14,
  WrongPcMintSize = 15,
  WrongCoinVaultSize = 16,
  WrongPcVaultSize = 17,
  UninitializedVault = 18,
  UninitializedMint = 19,
  CoinMintUninitialized = 20,
  PcMintUninitialized = 21,
  WrongMint = 22,
  WrongVaultOwner = 23,
  VaultHasDelegate = 24,
  AlreadyInitialized = 25,
  WrongAccountDataAlignment = 26,
  WrongAccountDataPaddingLength = 27,
  WrongAccountHeadPadding = 28,
  WrongAccountTailPadding = 29,
  RequestQueueEmpty = 30,
  EventQueueTooSmall = 31,
  SlabTooSmall = 32,
  BadVaultSignerNonce = 33,
  InsufficientFunds = 34,
  SplAccountProgramId = 35,
  SplAccountLen = 36,
  WrongFeeDiscountAccountOwner = 37,
  WrongFeeDiscountMint = 38,
  CoinPayerProgramId = 39,
  PcPayerProgramId = 40,
  ClientIdNotFound = 41,
  TooManyOpenOrders = 42,
  FakeErrorSoWeDontChangeNumbers = 43,
  BorrowError = 44,
  WrongOrdersAccount = 45,
  WrongBidsAccount = 46,
  WrongAsksAccount = 47,
  WrongRequestQueueAccount = 48,
  WrongEventQueueAccount = 49,
  RequestQueueFull = 50,
  EventQueueFull = 51,
  MarketIsDisabled = 52,
  WrongSigner = 53,
  TransferFailed = 54,
  ClientOrderIdIsZero = 55,
  WrongRentSysvarAccount = 56,
  RentNotProvided = 57,
  OrdersNotRentExempt = 58,
  OrderNotFound = 59,
  OrderNotYours = 60,
  WouldSelfTrade = 61,
  InvalidOpenOrdersAuthority = 62,
  OrderMaxTimestampExceeded = 63,
  Unknown = 1000,
};

// The name of a code; values the list does not hold are "AssertionError".
std::string_view order_book_error_code_name(std::uint32_t code);

// The chain's generic program errors that the order-book checks report.
enum class ProgramErrorKind : std::uint8_t { Custom, InvalidAccountData, AccountBorrowFailed };

// Custom program error codes of the framing and queue checks.
inline constexpr std::uint32_t ERR_DATA_TOO_SHORT = 0x1000170;
inline constexpr std::uint32_t ERR_WRONG_HEAD_PADDING = 0x1000172;
inline constexpr std::uint32_t ERR_WRONG_TAIL_PADDING = 0x1000173;
inline constexpr std::uint32_t ERR_BODY_NOT_WORDS = 0x1000174;
inline constexpr std::uint32_t ERR_WRONG_EVENT_QUEUE_FLAGS = 0x10001e6;

// The typed detail of every error of this module: a program error or one of the program's codes.
// The message is the code's name, or the chain's text of the program error
// ("Custom program error: 0x1000170").
struct OrderBookError final : ErrorDetail {
  bool is_code = false;
  OrderBookErrorCode code = OrderBookErrorCode::Unknown;  // when is_code
  ProgramErrorKind program_error = ProgramErrorKind::Custom;
  std::uint32_t custom_code = 0;  // when program_error is Custom

  // The error of `error`, or null when it came from elsewhere.
  static const OrderBookError* of(const Error& error) { return error.detail<OrderBookError>(); }
};

Error order_book_error(OrderBookErrorCode code);
Error order_book_program_error(ProgramErrorKind kind, std::uint32_t custom_code = 0);

// The body between head and tail, checked in this order: fewer than 12 bytes, head, tail,
// a body that is not whole words. The words are copied out.
Result<std::vector<std::uint64_t>> strip_account_padding(std::span<const std::uint8_t> data);

// The market account's body: 47 words, with the flags first and the event-queue key in words
// 31 to 34. The words this system does not interpret are kept as they are.
struct SerumMarketState {
  static constexpr std::size_t WORDS = 47;
  static constexpr std::size_t LEN = WORDS * 8;
  static constexpr std::size_t EVENT_QUEUE_WORD = 31;

  std::array<std::uint64_t, WORDS> words{};

  std::uint64_t account_flags() const { return words[0]; }
  Pubkey event_queue() const;
};

// Decodes a market account of 388 bytes whose flags are exactly Initialized | Market. The key
// and the owner belong to the account but are not checked; the data are copied, never changed.
Result<SerumMarketState> serum_market_from_bytes_mut(const Pubkey& key,
                                                     std::span<const std::uint8_t> data,
                                                     const Pubkey& owner);

// An account as the order-book program sees it. Its data may be held for writing by one user
// at a time (a loaded event queue holds them until it is destroyed).
struct SerumAccountView {
  Pubkey key;
  std::uint64_t lamports = 0;
  std::span<const std::uint8_t> data;
  Pubkey owner;
  std::uint64_t rent_epoch = 0;
  bool is_signer = false;
  bool is_writable = true;
  bool executable = false;
  bool data_held = false;
};

// Wraps an account; checks nothing.
SerumAccountView serum_account_view(const Pubkey& key, std::uint64_t lamports,
                                    std::span<const std::uint8_t> data, const Pubkey& owner);

struct SerumEventQueueHeader {
  std::uint64_t account_flags = 0;
  std::uint64_t head = 0;
  std::uint64_t count = 0;
  std::uint64_t seq_num = 0;
};

struct SerumEvent {
  static constexpr std::size_t LEN = 88;

  std::uint8_t event_flags = 0;
  std::uint8_t fee_tier = 0;
  std::uint64_t released_amount = 0;
  std::uint64_t paid_amount = 0;
  Pubkey owner;

  static SerumEvent decode(std::span<const std::uint8_t, LEN> bytes);
};

// A loaded event queue: the header and the ring of event slots. It holds the view's data for
// writing while it lives; destroying it releases them.
class SerumEventQueue {
 public:
  static constexpr std::size_t HEADER_LEN = 32;

  SerumEventQueue(SerumAccountView& view, const SerumEventQueueHeader& header,
                  std::span<const std::uint8_t> slots);
  SerumEventQueue(SerumEventQueue&& other) noexcept;
  SerumEventQueue& operator=(SerumEventQueue&&) = delete;
  SerumEventQueue(const SerumEventQueue&) = delete;
  SerumEventQueue& operator=(const SerumEventQueue&) = delete;
  ~SerumEventQueue();

  const SerumEventQueueHeader& header() const { return header_; }
  // Whole 88-byte slots after the header; a shorter rest is ignored.
  std::size_t capacity() const { return slots_.size() / SerumEvent::LEN; }
  // The event in slot `index` (below capacity()).
  SerumEvent event(std::size_t index) const;

 private:
  SerumAccountView* view_;
  SerumEventQueueHeader header_;
  std::span<const std::uint8_t> slots_;
};

// Loads the market's event queue from its account view: the key must be the market's event
// queue, the data free and framed, the body hold a header whose flags are exactly
// Initialized | EventQueue.
Result<SerumEventQueue> serum_event_queue_load(const SerumMarketState& market,
                                               SerumAccountView& view);

}  // namespace kestrom::pools::serum
