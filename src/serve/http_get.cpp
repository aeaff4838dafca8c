#include "serve/http_get.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "serve/curl_lazy.h"
#include "serve/listener_owner.h"
#include "serve/loopback_get.h"

namespace serve::http {

namespace {

size_t append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// What every request here shares: the address, plain HTTP only, no proxy, no signals, and the
// reply's body collected into `reply`.
// False when the request must not be sent (the listener is not this user's).
[[nodiscard]] bool to_loopback(CURL* curl, const std::string& url, Reply& reply) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // loopback only; never through a proxy
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  return listener::guard(curl, url);
}

}  // namespace

std::optional<Reply> get(const std::string& url, std::chrono::milliseconds limit,
                         const std::vector<std::string>& headers) {
  return loopback_get(url, limit, headers);
}

std::expected<Reply, std::string> request(const std::string& method, const std::string& url,
                                          const std::vector<std::string>& headers,
                                          const std::string& body, const RequestLimits& limits) {
  if (auto ok = curl_lazy::open(); !ok) return std::unexpected(std::move(ok.error()));
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string(curl_easy_strerror(CURLE_FAILED_INIT)));
  Reply reply;
  if (!to_loopback(curl.get(), url, reply))
    return std::unexpected(std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<int64_t>(1, limits.connect.count())));
  // A read that stalls: less than one byte a second for the whole read limit.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(std::max<int64_t>(1, limits.read.count() / 1000)));
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  if (method == "POST") {
    list = curl_slist_append(list, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(
      list, curl_slist_free_all);
  if (list) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  if (const CURLcode rc = curl_easy_perform(curl.get()); rc != CURLE_OK)
    return std::unexpected(std::string(curl_easy_strerror(rc)));
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace serve::http
