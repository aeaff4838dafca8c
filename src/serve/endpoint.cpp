/*
 * Maps a failed reply to an error code and a message for the user, and checks whether the engine
 * answers on the loopback address. Both health checks end in health_within_at; health_within only
 * supplies the base URL built from the configured port. request_failed_msg runs that check again
 * to choose its wording, so it can itself block for up to its limit.
 */
#include "serve/endpoint.h"

#include "data/json_read.h"
#include "serve/http_get.h"
#include "support/text.h"

namespace serve {

namespace jf = data::json_read;

std::string endpoint_base() { return "http://127.0.0.1:" + std::to_string(port()); }

ErrorBody error_body(uint16_t status, std::string body) {
  // Decided on the status alone: the body of a 401 is not even parsed.
  if (status == 401) return {"unauthorized", i18n::Message::tr("serve.err.unauthorized")};

  ErrorBody out;
  std::optional<std::string> message;
  if (const auto doc = jf::parse(body)) {
    if (const auto* err = jf::member(*doc, "error")) {
      out.code = jf::str(*err, "code");
      message = jf::nonempty_str(*err, "message");
    }
  }
  // A 503 whose body is not JSON leaves the code empty and shows the status text with "503".
  out.message = message
                    ? i18n::Message::verbatim(std::move(*message))
                    : i18n::Message::trf("serve.err.status", {{"code", std::to_string(status)}});
  // The engine's own wording for this one is too technical; the client explains it instead.
  if (out.code == "metal_compiler_unavailable")
    out.message = i18n::Message::tr("cli_err.metal_unavailable");
  return out;
}

namespace status {

bool health_within_at(const std::string& base, std::chrono::milliseconds limit) {
  const auto reply = http::get(base + "/health", limit);
  // A status below 400 is not enough: another program may hold the port, so the service name must
  // match too.
  if (!reply || reply->status >= 400) return false;
  const auto doc = jf::parse(reply->body);
  if (!doc) return false;
  const auto service = jf::str(*doc, "service");
  return service && service->find("orvalis") != std::string::npos;
}

bool health_within(std::chrono::milliseconds limit) {
  return health_within_at(endpoint_base(), limit);
}

i18n::Message request_failed_msg() {
  using namespace std::chrono_literals;
  return health_within(3s) ? i18n::Message::tr("serve.err.slow")
                           : i18n::Message::tr("serve.err.unreachable");
}

}  // namespace status
}  // namespace serve
