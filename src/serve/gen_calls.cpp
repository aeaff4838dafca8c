#include "serve/gen_calls.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "common/log.h"
#include "data/json_read.h"
#include "serve/endpoint.h"
#include "serve/http_get.h"

namespace serve_gen {

namespace jf = data::json_read;
using nlohmann::json;
namespace outcome = gen_outcome::outcome;

namespace {

constexpr std::string_view GENERIC_FAILURE = "cap.gen.err_failed";

std::vector<std::string> auth_headers() { return {"Authorization: " + serve::auth_header()}; }

std::expected<serve::http::Reply, std::string> send(const std::string& method,
                                                    const std::string& path,
                                                    const std::string& body = {}) {
  return serve::http::request(method, serve::endpoint_base() + path, auth_headers(), body, {});
}

bool is_error(long status) { return status < 200 || status >= 300; }

i18n::Message generic_failure() { return i18n::Message::tr(std::string(GENERIC_FAILURE)); }

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string job_path(std::string_view id) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out = "/v1/jobs/";
  for (const char c : id) {
    const auto b = static_cast<unsigned char>(c);
    // Dots are encoded too: a bare ".." would be folded away as a parent step.
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += HEX[b >> 4];
      out += HEX[b & 0xF];
    }
  }
  return out;
}

i18n::Message shown_message(std::string_view code, const std::optional<std::string>& message) {
  if (!message || code == "video_failed" || code == "music_failed") return generic_failure();
  return i18n::Message::verbatim(*message);
}

std::variant<Done, Outcome> done_of(const json* result, image_events::PathList saved) {
  if (saved.empty()) return outcome::Failed{generic_failure()};
  Done done;
  done.path = std::string(saved.front());
  done.paths = std::move(saved);
  if (result && result->is_object()) {
    done.label = jf::str_or(*result, "label");
    done.attribution = jf::str(*result, "attribution");
    if (const json* s = jf::member(*result, "seconds"); s && s->is_number())
      done.seconds = s->get<double>();
  }
  return done;
}

Outcome failed_of(const json* error) {
  if (!error || !error->is_object()) return outcome::Failed{generic_failure()};
  const std::string code = jf::str_or(*error, "code");
  const json* detail = jf::member(*error, "detail");
  if (detail && !detail->is_object()) detail = nullptr;
  if (code == "content_blocked") {
    return outcome::Blocked{detail ? jf::str(*detail, "stage").value_or("output") : "output",
                            detail ? jf::str(*detail, "action") : std::nullopt,
                            detail ? jf::str(*detail, "reason") : std::nullopt};
  }
  if (ends_with(code, "_cooldown") && detail)
    if (const auto wait = jf::count(*detail, "retry_after_s")) return outcome::Cooldown{*wait};
  return outcome::Failed{shown_message(code, jf::str(*error, "message"))};
}

namespace {

// The strings of a JSON list; other elements are skipped.
image_events::PathList strings_of(const json* list) {
  image_events::PathList out;
  if (!list || !list->is_array()) return out;
  // The array itself rather than the document's iterators, which ask the value's type each step.
  const auto& items = list->get_ref<const json::array_t&>();
  size_t bytes = 0;
  for (const json& e : items)
    if (e.is_string()) bytes += e.get_ref<const std::string&>().size();
  out.reserve(items.size(), bytes);
  for (const json& e : items)
    if (e.is_string()) out.push_back(e.get_ref<const std::string&>());
  return out;
}

}  // namespace

std::optional<JobSnap> snap_of(const json& record) {
  const auto id = jf::str(record, "id");
  const auto status = jf::str(record, "status");
  if (!id || !status) return std::nullopt;
  JobSnap snap;
  snap.id = *id;
  snap.view.stage = jf::str(record, "stage");
  snap.view.slow = jf::flag_or(record, "slow", false);
  snap.view.step = image_events::step_of(record);

  const auto saved = record.find("saved");
  snap.has_saved = saved != record.end() && !saved->is_null();
  if (*status == "completed") {
    snap.terminal = done_of(jf::member(record, "result"),
                            strings_of(saved != record.end() ? &*saved : nullptr));
  } else if (*status == "failed") {
    snap.terminal = failed_of(jf::member(record, "error"));
  } else if (*status == "cancelled") {
    snap.terminal = Outcome{outcome::Stopped{}};
  }
  snap.kind = jf::str_or(record, "kind");
  snap.created_at = jf::count(record, "created_at").value_or(0);
  return snap;
}

std::expected<std::string, SubmitError> submit(const std::string& path,
                                               const nlohmann::ordered_json& body) {
  const auto reply = send("POST", path, body.dump());
  if (!reply)
    return std::unexpected(SubmitError{std::nullopt, serve::status::request_failed_msg()});
  if (is_error(reply->status)) {
    serve::ErrorBody err = serve::error_body(static_cast<uint16_t>(reply->status), reply->body);
    const std::string code = err.code.value_or("");
    i18n::Message message = code == "video_failed" || code == "music_failed"
                                ? generic_failure()
                                : std::move(err.message);
    return std::unexpected(SubmitError{std::move(err.code), std::move(message)});
  }
  const auto doc = jf::parse(reply->body);
  if (!doc) return std::unexpected(SubmitError{std::nullopt, serve::status::request_failed_msg()});
  if (auto id = jf::str(*doc, "id")) return *id;
  return std::unexpected(SubmitError{std::nullopt, generic_failure()});
}

std::expected<std::optional<JobSnap>, i18n::Message> get(const std::string& id) {
  const auto reply = send("GET", job_path(id));
  if (!reply) return std::unexpected(i18n::Message::verbatim(reply.error()));
  if (reply->status == 404) return std::optional<JobSnap>{};
  if (is_error(reply->status))
    return std::unexpected(
        serve::error_body(static_cast<uint16_t>(reply->status), reply->body).message);
  return parse_job_reply(reply->body);
}

std::expected<std::optional<JobSnap>, i18n::Message> parse_job_reply(std::string_view body) {
  // The bounded reader: a number no double holds spoils only its member, never the whole reply.
  auto record = jf::parse(body);
  if (!record) return std::unexpected(i18n::Message::tr("serve.err.bad_response"));
  try {
    return snap_of(*record);
  } catch (const json::exception&) {
    return std::unexpected(i18n::Message::tr("serve.err.bad_response"));
  }
}

void cancel(const std::string& id) {
  const auto reply = send("DELETE", job_path(id));
  if (reply && !is_error(reply->status)) return;
  const std::string error =
      reply ? serve::error_body(static_cast<uint16_t>(reply->status), reply->body).message.to_text()
            : reply.error();
  kelvarn_common::log::logger("serve_gen")->warn("取消生成作业没发出去 id={} error={}", id, error);
}

void cancel_if_unfinished(const std::string& id) {
  const auto snap = get(id);
  if (snap && *snap && !(*snap)->terminal) cancel(id);
}

std::optional<JobSnap> latest(std::string_view kind) {
  if (!serve::status::health_within(std::chrono::milliseconds(800))) return std::nullopt;
  const auto reply = send("GET", "/v1/jobs?limit=50");
  if (!reply || is_error(reply->status)) return std::nullopt;
  auto doc = jf::parse(reply->body);
  if (!doc) return std::nullopt;
  const auto data = doc->find("data");
  if (data == doc->end() || !data->is_array()) return std::nullopt;
  for (auto& record : *data) {
    auto snap = snap_of(record);
    if (snap && snap->kind == kind && snap->has_saved) return snap;
  }
  return std::nullopt;
}

}  // namespace serve_gen
