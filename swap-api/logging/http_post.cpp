/*
 * Sends one blocking POST through a libcurl easy handle that is made and freed on each call. It
 * sets the headers, body and timeout, throws the answer's body away, and can poll an abort flag
 * from curl's progress callback. The result is empty on a 2xx status, else the text of what
 * failed.
 */
#include "swap-api/logging/http_post.h"

#include <curl/curl.h>

#include <fmt/format.h>

namespace kestrom::api {

std::optional<std::string> post_body(const std::string& url,
                                     const std::vector<std::string>& headers, std::string_view body,
                                     std::chrono::milliseconds timeout,
                                     const std::atomic<bool>* cut) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return "curl_easy_init failed";
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, since it runs on the sinks' own threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  // An explicit size sends a binary body such as snappy data whole, zero bytes included. Curl
  // reads the body in place, so it must stay alive until the perform call returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
  if (cut != nullptr) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cut);
    curl_easy_setopt(
        curl, CURLOPT_XFERINFOFUNCTION,
        +[](void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
          // A nonzero return aborts the transfer, and curl_easy_perform then fails with
          // CURLE_ABORTED_BY_CALLBACK.
          return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
        });
  }
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // The status stays 0 when no answer arrived, but then the code is already an error and is
  // reported first.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return std::string(curl_easy_strerror(code));
  // 204 counts as success; 404 gives "status 404".
  if (status < 200 || status >= 300) return fmt::format("status {}", status);
  return std::nullopt;
}

}  // namespace kestrom::api
