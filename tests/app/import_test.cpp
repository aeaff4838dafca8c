// The import feature's rules: the sizes it shows and the move total that counts each path once.
#include <gtest/gtest.h>

#include <vector>

#include "app/import/rules.h"
#include "app/models/rules.h"
#include "serve/import_calls.h"

namespace import_test {

namespace {

using namespace vestral_desktop;

TEST(ImportRules, sizes_and_the_move_total_count_each_path_once) {
  using vestral_desktop::app::models::human_size;
  EXPECT_EQ(human_size(999), "1KB");
  EXPECT_EQ(human_size(1'500'000), "1MB");
  EXPECT_EQ(human_size(2'500'000'000), "2.5GB");
  std::vector<serve::finetune::ImportCandidate> list(2);
  list[0].ggufPath = list[1].ggufPath = "/m/a.gguf";
  list[0].sizeBytes = list[1].sizeBytes = 100;
  EXPECT_EQ(vestral_desktop::app::import::move_total(list, {"/m/a.gguf"}), 100u);
}

}  // namespace

}  // namespace import_test
