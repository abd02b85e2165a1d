/*
 * Builds the framework's numbered errors and checks account discriminators. Each constructor fills
 * an AnchorError and turns it into an Error through to_error. to_error takes the text from display
 * and attaches a copy of the detail, so anchor_error can later recover the number, name and
 * origin. The three account errors carry fixed names and messages, while program errors take
 * theirs from the caller. check_account_discriminator runs before any body byte is decoded and
 * returns 3001 or 3002.
 */
#include "program-interfaces/anchor_account.h"

#include <algorithm>
#include <memory>

namespace kestrom::program_interfaces {
namespace {

// Shared by the constructors that may name an account; the source line stays empty here, so these
// errors never take the "thrown in" form.
Error make_error(std::uint32_t number, std::string_view name, std::string_view message,
                 std::optional<std::string> origin) {
  AnchorError detail;
  detail.number = number;
  detail.name = name;
  detail.message = message;
  detail.origin = std::move(origin);
  return detail.to_error();
}

}  // namespace

Error program_error(std::uint32_t number, std::string_view name, std::string_view message) {
  return make_error(number, name, message, std::nullopt);
}

Error program_error_at(std::uint32_t number, std::string_view name, std::string_view message,
                       std::string_view file, std::uint32_t line) {
  AnchorError detail;
  detail.number = number;
  detail.name = name;
  detail.message = message;
  detail.source = AnchorError::SourceLine{std::string(file), line};
  return detail.to_error();
}

std::string AnchorError::display() const {
  // origin is tested first, so a detail holding both an origin and a source line shows only the
  // account: origin "PoolState" gives "AnchorError caused by account: PoolState."
  const std::string head =
      origin   ? fmt::format("AnchorError caused by account: {}.", *origin)
      : source ? fmt::format("AnchorError thrown in {}:{}.", source->file, source->line)
               : std::string("AnchorError occurred.");
  return fmt::format("{} Error Code: {}. Error Number: {}. Error Message: {}.", head, name, number,
                     message);
}

Error AnchorError::to_error() const {
  // make_shared copies *this, so changing this AnchorError afterwards alters neither the Error's
  // message nor the detail it carries.
  return Error(display(), std::make_shared<const AnchorError>(*this));
}

Error account_discriminator_not_found() {
  return make_error(ACCOUNT_DISCRIMINATOR_NOT_FOUND, "AccountDiscriminatorNotFound",
                    "No discriminator was found on the account", std::nullopt);
}

Error account_discriminator_mismatch(std::string_view account_name) {
  return make_error(ACCOUNT_DISCRIMINATOR_MISMATCH, "AccountDiscriminatorMismatch",
                    "Account discriminator did not match what was expected",
                    std::string(account_name));
}

Error account_did_not_deserialize(Error cause) {
  // The decoder's error is kept as a cause rather than folded into the message, so the displayed
  // text stays the fixed 3003 form.
  Error error = make_error(ACCOUNT_DID_NOT_DESERIALIZE, "AccountDidNotDeserialize",
                           "Failed to deserialize the account", std::nullopt);
  error.with_cause(std::move(cause));
  return error;
}

Result<void> check_account_discriminator(std::span<const std::uint8_t> data,
                                         const solana::Discriminator& discriminator,
                                         std::string_view account_name) {
  // Data exactly as long as the discriminator passes this check; only shorter data yields 3001.
  if (data.size() < discriminator.size()) return fail(account_discriminator_not_found());
  // Compares just the first discriminator.size() bytes of data; the size check above keeps this
  // read inside the span, and later bytes are not looked at.
  if (!std::equal(discriminator.begin(), discriminator.end(), data.begin()))
    return fail(account_discriminator_mismatch(account_name));
  return {};
}

}  // namespace kestrom::program_interfaces
