#include "serve/http_stream.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "serve/curl_lazy.h"
#include "serve/listener_owner.h"

namespace serve::http {

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* curl = nullptr;
  const std::function<bool(std::string_view)>* on_data = nullptr;
  std::string error_body;
  bool stopped = false;
  // The idle limit: the last moment anything moved (body sent, head or body received).
  std::chrono::milliseconds idle{0};
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
};

// Called by curl at least once a second: ends the transfer once nothing has moved for the
// idle limit. curl's own low-speed check averages over several seconds, so a quick upload
// would hide a silent server for a while.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto& t = *static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (down != t.last_down || up != t.last_up) {
    t.last_down = down;
    t.last_up = up;
    t.last_activity = now;
  }
  return now - t.last_activity > t.idle ? 1 : 0;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->last_activity = Clock::now();
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400) {
    t.error_body.append(data, n);
    return n;
  }
  if (!(*t.on_data)(std::string_view(data, n))) {
    t.stopped = true;
    return 0;  // ends the transfer with a write error
  }
  return n;
}

}  // namespace

StreamOutcome post_streamed(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& body, const StreamLimits& limits,
                            const std::function<bool(std::string_view)>& on_data) {
  StreamOutcome out;
  if (auto ok = curl_lazy::open(); !ok) {
    out.client_error = std::move(ok.error());
    return out;
  }
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
  if (!curl) return out;

  curl_slist* list = curl_slist_append(nullptr, "Content-Type: application/json");
  // Without this curl would wait for a "100 Continue" before sending a larger body.
  list = curl_slist_append(list, "Expect:");
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(
      list, curl_slist_free_all);
  Transfer t;
  t.curl = curl.get();
  t.on_data = &on_data;
  t.idle = limits.idle;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // The read limit is per wait, not for the whole reply: no data for the idle time ends the
  // transfer, however long it has run before.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");  // loopback only; never through a proxy
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (!listener::guard(c, url)) return out;

  const CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  if (out.status == 0) return out;  // never got a head
  if (out.status >= 400) {
    // A broken error reply still counts as an error reply; its body is read as far as it came.
    out.kind = StreamOutcome::Kind::ErrorStatus;
    out.error_body = std::move(t.error_body);
    return out;
  }
  out.kind = StreamOutcome::Kind::Streamed;
  out.body_complete = rc == CURLE_OK && !t.stopped;
  return out;
}

}  // namespace serve::http
