// The cloud fine-tuning replies (recipes, tuned models, a data check, a job's state) and the
// tuned model download's log, polled from disk for its percentage: read whole, and followed a few
// bytes a tick as the download's poll does (grown by repetition to the sizes a long download
// writes).
#include "data/finetune.h"
#include "fuzz.h"
#include "serve/finetune_calls.h"
#include "support/text.h"

FUZZ_TARGET(finetune_reply) {
  namespace ft = data::finetune;
  (void)ft::parse_recipes(bytes);
  (void)ft::parse_models(bytes);
  (void)ft::parse_validation(bytes);
  const auto job = ft::parse_job(bytes);
  (void)ft::is_safe_id(job.id);
  if (const auto reply = serve::finetune::as_json_reply(std::string(bytes)))
    fuzz::expect(*reply == bytes, "a reply that reads is passed on as it came");
  // A log that is not valid UTF-8 shows no percentage.
  const auto pct = dessaro_core::text::valid_utf8(bytes) ? ft::download_pct(bytes) : std::nullopt;
  fuzz::with_file(bytes, ".log", [&](const std::string& path) {
    fuzz::expect(serve::finetune::read_ft_download_pct(path) == pct,
                 "the download log reads as its text");
  });
  const std::string log = fuzz::amplified(bytes);
  const auto whole_pct = dessaro_core::text::valid_utf8(log) ? ft::download_pct(log) : std::nullopt;
  fuzz::with_file(log, ".log", [&](const std::string& path) {
    serve::finetune::DownloadWatch watch(path, 1 + log.size() % 4093);
    for (int tick = 0; tick < 3; ++tick) watch.read(false);
    watch.read(true);
    fuzz::expect(!whole_pct || watch.pct == whole_pct,
                 "the followed log shows its newest percentage");
  });
}
