#pragma once
// URLs of RPC nodes often carry an API key in their path or query (or a password in their user
// part). Logs and error texts show them through this form only.

#include <string>
#include <string_view>

namespace kestrom::solana::rpc {

// Scheme, host and port, with anything after them replaced by "...":
// "https://rpc.example.com/v2/KEY?x=1" gives "https://rpc.example.com/...", and
// "http://user:pw@127.0.0.1:8899" gives "http://127.0.0.1:8899/...". A text without "://"
// gives "...".
std::string redacted_url(std::string_view url);

}  // namespace kestrom::solana::rpc
