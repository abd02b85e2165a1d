#pragma once
// HTTP/2 with prior knowledge (h2c): a connection that opens with the client preface is served
// by an nghttp2 session over the same route table. Asio types stay in the source files.

#include <string_view>

namespace kestrom::api {

inline constexpr std::string_view H2_CLIENT_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace kestrom::api
