// The engine server's generation jobs (video and music run there; image rounds are local tool
// jobs): submitting a job to a feature path, reading one job, cancelling it, finding the newest
// job of a kind, and turning the engine's job record into the generation pages' progress view,
// result and outcome. The remote job runner (app/gen/remote_job.h) drives these; every stop's
// reaper calls `cancel`. Every request uses a client of its own (connect 5 s, read 60 s). All
// block: call them from background tasks.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "serve/gen_outcome.h"
#include "serve/image_events.h"
#include "texts/message.h"

namespace serve_gen {

using gen_outcome::Outcome;
using image_events::Done;
using image_events::ImageView;

// One engine job as the client understands it.
struct JobSnap {
  ImageView view;  // stage, slow and step from the record; everything else empty
  std::string id;
  std::string kind;  // "video", "music"; empty when the record has none
  // Present once the engine reports the job completed, failed or cancelled.
  std::optional<std::variant<Done, Outcome>> terminal;
  uint64_t created_at = 0;  // seconds since the Unix epoch; 0 when the record has none
  bool has_saved = false;   // the record has a `saved` member that is not null
  bool operator==(const JobSnap&) const = default;
};

struct SubmitError {
  std::optional<std::string> code;
  i18n::Message message;
  bool operator==(const SubmitError&) const = default;
};

// POSTs `body` to `path` ("/v1/videos", "/v1/music"); the engine's job id.
std::expected<std::string, SubmitError> submit(const std::string& path,
                                               const nlohmann::ordered_json& body);
// GET "/v1/jobs/{id}": none when the engine does not know the job (404) or its record is unusable.
std::expected<std::optional<JobSnap>, i18n::Message> get(const std::string& id);
// DELETE "/v1/jobs/{id}"; the reply is ignored and a failure only logged.
void cancel(const std::string& id);
// Cancels only a job the engine still runs; a failed read or a finished job is left alone.
void cancel_if_unfinished(const std::string& id);
// The newest of the last 50 jobs of `kind` with a `saved` member that is not null; none when the
// engine is not up (800 ms health probe) or anything fails.
std::optional<JobSnap> latest(std::string_view kind);

// "/v1/jobs/" and the id percent-encoded, so no id can change which path is asked for.
std::string job_path(std::string_view id);

// The body of a job's record as get() reads it: none when the record is unusable, an error when
// the body is no JSON document.
std::expected<std::optional<JobSnap>, i18n::Message> parse_job_reply(std::string_view body);

// The job a record describes; none when it has no id or status. A finished job's file list may
// run to thousands of paths: they are copied into one buffer.
std::optional<JobSnap> snap_of(const nlohmann::json& record);
// A completed job's result; an empty saved list is a failure whatever the result says.
std::variant<Done, Outcome> done_of(const nlohmann::json* result, image_events::PathList saved);
Outcome failed_of(const nlohmann::json* error);
// The engine's message, or the generic failure text when there is none or the code is exactly
// "video_failed" or "music_failed" (the engine's catch-all codes, whose message is for the log).
i18n::Message shown_message(std::string_view code, const std::optional<std::string>& message);

}  // namespace serve_gen
