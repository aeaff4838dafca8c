// A plain lookup must not allocate: it runs for every text on every draw, on any thread.
// Counting goes through a replaced global operator new for this test program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "texts/engine_errors.h"
#include "texts/i18n.h"

namespace {
std::atomic<long> ALLOCATIONS{0};
}  // namespace

[[gnu::noinline]] void* operator new(std::size_t size) {
  ALLOCATIONS.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(NoAlloc, lookups_allocate_nothing) {
  (void)i18n::entry("warm.up");  // the tables are built on first use
  const std::string_view keys[] = {"brand.name", "host.tip_update",
                                   "kb.chunks",  "no.such.key",
                                   "",           "cap.vision.skip.video_needs_model"};
  const long before = ALLOCATIONS.load();
  std::size_t sink = 0;
  for (int lang = 0; lang < 2; ++lang) {
    i18n::EN.store(lang == 1);
    for (const std::string_view key : keys) {
      sink += i18n::tr(key).size() + i18n::entry(key).zh.size();
      sink += i18n::cap::entry(key).has_value() ? 1 : 0;
    }
    sink += vestral_desktop::cli_errors::error_key("model_damaged")->size();
  }
  i18n::EN.store(false);
  EXPECT_EQ(ALLOCATIONS.load() - before, 0);
  EXPECT_GT(sink, 0u);
}

TEST(NoAlloc, the_counter_sees_allocations) {
  const long before = ALLOCATIONS.load();
  const std::string filled =
      i18n::trf("kb.chunks", {{"n", "a value long enough to need the heap"}});
  EXPECT_GT(ALLOCATIONS.load() - before, 0);
  EXPECT_FALSE(filled.empty());
}

}  // namespace
