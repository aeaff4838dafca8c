// The cloud fine-tuning replies (recipes, tuned models, a data check, a job's state) and the
// tuned model download's log, polled from disk for its percentage.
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
  // A log that is not valid UTF-8 shows no percentage.
  const auto pct = dessaro_core::text::valid_utf8(bytes) ? ft::download_pct(bytes) : std::nullopt;
  fuzz::with_file(bytes, ".log", [&](const std::string& path) {
    fuzz::expect(serve::finetune::read_ft_download_pct(path) == pct,
                 "the download log reads as its text");
  });
}
