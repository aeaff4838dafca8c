// The engine's measured figures: the memory medians the catalog shows and a model's average speed.
#include "fuzz.h"
#include "serve/catalog_calls.h"
#include "serve/download_jobs.h"

FUZZ_TARGET(log_stats) {
  (void)serve::finetune::parse_memory_medians(bytes);
  (void)serve::jobs::parse_avg_speed(bytes, "qwen3-4b");
}
