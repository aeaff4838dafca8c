// The engine's generation job records (video, music): one record as a job's page reads it, and
// the job list read at start-up, with the result, failure and the message shown.
#include "data/json_read.h"
#include "fuzz.h"
#include "serve/gen_calls.h"

FUZZ_TARGET(media_job) {
  // The whole reply of one job's record, as the job's poll reads it.
  if (const auto read = serve_gen::parse_job_reply(bytes); !read) (void)read.error().to_text();
  auto doc = data::json_read::parse(bytes);
  if (!doc) return;
  if (const auto snap = serve_gen::snap_of(*doc); snap && snap->terminal)
    if (const auto* outcome = std::get_if<serve_gen::Outcome>(&*snap->terminal))
      if (const auto* failed = std::get_if<gen_outcome::outcome::Failed>(outcome))
        (void)failed->message.to_text();
  if (const auto data = doc->find("data"); data != doc->end() && data->is_array())
    for (const auto& listed : *data) (void)serve_gen::snap_of(listed);
}
