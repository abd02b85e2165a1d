#include "solana/rpc/redacted_url.h"

namespace kestrom::solana::rpc {

std::string redacted_url(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "...";
  const std::string_view scheme = url.substr(0, scheme_end);
  std::string_view rest = url.substr(scheme_end + 3);
  // Cutting at the first '/', '?' or '#' before looking for '@' keeps an '@' in the path or query
  // from being taken as the end of a user part.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The user part ends at the last '@' of the authority.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest = rest.substr(at + 1);
  }
  std::string out;
  out.reserve(scheme.size() + rest.size() + 7);
  out.append(scheme).append("://").append(rest).append("/...");
  return out;
}

}  // namespace kestrom::solana::rpc
