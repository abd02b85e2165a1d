#pragma once
// Errors of the on-chain account framework (numbered errors with a name, a message and an
// optional origin) and the discriminator-checked read of its accounts: 8 bytes of
// discriminator, then a Borsh body.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "solana/borsh.h"
#include "solana/hash.h"

namespace kestrom::program_interfaces {

// A structured framework error. Callers tell the errors apart by `number`; the Error built
// from it reads like the framework's own display form.
struct AnchorError final : ErrorDetail {
  std::uint32_t number = 0;
  std::string name;
  std::string message;
  // The account the error concerns, when it names one.
  std::optional<std::string> origin;
  // The program source line that raised it, when the program records one.
  struct SourceLine {
    std::string file;
    std::uint32_t line = 0;
    friend bool operator==(const SourceLine&, const SourceLine&) = default;
  };
  std::optional<SourceLine> source;

  // "AnchorError caused by account: <origin>. Error Code: <name>. Error Number: <number>.
  // Error Message: <message>.", "AnchorError thrown in <file>:<line>. ..." with a source line,
  // "AnchorError occurred. ..." with neither.
  std::string display() const;
  Error to_error() const;
};

inline constexpr std::uint32_t ACCOUNT_DISCRIMINATOR_NOT_FOUND = 3001;
inline constexpr std::uint32_t ACCOUNT_DISCRIMINATOR_MISMATCH = 3002;
inline constexpr std::uint32_t ACCOUNT_DID_NOT_DESERIALIZE = 3003;

// A program's own numbered error (6000 and up), in the framework's display form.
Error program_error(std::uint32_t number, std::string_view name, std::string_view message);
// The same, raised at `file`:`line` of the program's source.
Error program_error_at(std::uint32_t number, std::string_view name, std::string_view message,
                       std::string_view file, std::uint32_t line);

// 3001: fewer than 8 bytes of data.
Error account_discriminator_not_found();
// 3002: the first 8 bytes are another type's; names the expected account type.
Error account_discriminator_mismatch(std::string_view account_name);
// 3003: the body does not decode; `cause` is the decoder's own error.
Error account_did_not_deserialize(Error cause);

// The AnchorError behind an error, if it is one.
inline const AnchorError* anchor_error(const Error& error) {
  return error.detail<AnchorError>();
}

// Fails with 3001 or 3002 unless `data` starts with `discriminator`.
Result<void> check_account_discriminator(std::span<const std::uint8_t> data,
                                         const solana::Discriminator& discriminator,
                                         std::string_view account_name);

// Checks the discriminator, then decodes the body with `decode_body(reader)`, the reader
// standing at byte 8 (offsets in its errors count from the start of the account). Any
// failure of the body becomes 3003. Bytes after the record are ignored.
template <class F>
auto read_anchor_account(std::span<const std::uint8_t> data,
                         const solana::Discriminator& discriminator, std::string_view account_name,
                         F&& decode_body) -> std::invoke_result_t<F&, solana::BorshReader&> {
  if (auto checked = check_account_discriminator(data, discriminator, account_name); !checked)
    return std::unexpected(std::move(checked).error());
  solana::BorshReader reader(data);
  (void)reader.skip(solana::Discriminator{}.size());
  auto record = decode_body(reader);
  if (!record) return std::unexpected(account_did_not_deserialize(std::move(record).error()));
  return record;
}

}  // namespace kestrom::program_interfaces
