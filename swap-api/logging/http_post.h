#pragma once
// One POST of the log sinks' pushes, on libcurl.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrom::api {

// POSTs `body` to `url` (http or https only) with `headers` ("Name: value" lines), the answer
// ignored. Nothing on a 2xx status, else what went wrong: curl's error text or "status N",
// never the address. `cut`, when given, ends a transfer under way once it holds true.
std::optional<std::string> post_body(const std::string& url,
                                     const std::vector<std::string>& headers, std::string_view body,
                                     std::chrono::milliseconds timeout,
                                     const std::atomic<bool>* cut = nullptr);

}  // namespace kestrom::api
