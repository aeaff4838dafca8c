/*
 * Checks how engine error codes become messages. error_key turns a code into an optional text key,
 * and i18n::entry turns that key into its Chinese and English texts. A code outside the mapping
 * has to give an empty optional, and two messages are pinned word for word.
 */
#include "texts/engine_errors.h"

#include <gtest/gtest.h>

#include "texts/i18n.h"

namespace {

using vestral_desktop::cli_errors::error_key;

// A key is not simply the code with a prefix: model_migrating gives cli_err.migrating, and
// model_damaged shares the key of model_incomplete.
TEST(ErrorKey, known_codes_map_to_their_keys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mic_lost", "cli_err.mic_lost"},
      {"mic_denied", "cli_err.mic_denied"},
      {"mic_unavailable", "cli_err.mic_unavailable"},
      {"duplex_busy", "cli_err.duplex_busy"},
      {"memory_busy", "cli_err.memory_busy"},
      {"memory_too_small", "cli_err.memory_too_small"},
      {"generation_busy", "cli_err.generation_busy"},
      {"control_token", "cli_err.control_token"},
      {"model_damaged", "cli_err.model_incomplete"},
      {"model_incomplete", "cli_err.model_incomplete"},
      {"model_migrating", "cli_err.migrating"},
      {"model_not_downloaded", "cli_err.not_downloaded"},
      {"invalid_sequence", "cli_err.invalid_sequence"},
      {"tts_text_too_long", "cli_err.tts_text_too_long"},
      {"tts_nothing_to_read", "cli_err.tts_nothing_to_read"},
      {"output_unwritable", "cli_err.output_unwritable"},
      {"gpu_numerically_broken", "cli_err.gpu_broken"},
      {"engine_upgrade_required", "cli_err.engine_upgrade_required"},
      {"metal_compiler_unavailable", "cli_err.metal_unavailable"},
  };
  for (const auto& [code, key] : cases) {
    const auto got = error_key(code);
    ASSERT_TRUE(got.has_value()) << code;
    EXPECT_EQ(*got, key) << code;
    // Every key the mapping hands out resolves to a real text in both languages.
    const i18n::Pair p = i18n::entry(*got);
    // entry returns an unknown key as its own text, so a text equal to the key would mean that no
    // table holds it.
    EXPECT_NE(p.zh, *got) << key;
    EXPECT_NE(p.en, *got) << key;
  }
}

// Codes match exactly, with no trimming or case folding, and the mapped keys are not codes
// themselves. The last case has length 9 to take in the NUL after the eight letters.
TEST(ErrorKey, anything_else_gives_nothing) {
  const std::string_view codes[] = {
      "",
      "MIC_LOST",
      "Mic_lost",
      " mic_lost",
      "mic_lost ",
      "mic_lost\n",
      "cli_err.mic_lost",
      "metal_unavailable",
      "gpu_broken",
      "migrating",
      "model",
      "mic",
      std::string_view("mic_lost\0", 9),
  };
  for (const std::string_view code : codes) EXPECT_FALSE(error_key(code).has_value()) << code;
}

TEST(ErrorKey, texts_of_the_keys) {
  EXPECT_EQ(i18n::entry("cli_err.engine_upgrade_required").en,
            "Update Orvalis to use this: Settings › About › Check for updates");
  EXPECT_EQ(i18n::entry("cli_err.model_incomplete").zh,
            "模型文件不完整或已损坏，在模型库里重新下载这个模型。");
}

}  // namespace
