// The logs feature's rules by table: the answer file names and save targets, the copy state of a
// flashed button and the log archive's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/core/copy_flash.h"
#include "app/logs/rules.h"
#include "app_env.h"

namespace logs_test {

namespace {

using namespace vestral_desktop::app;

TEST(LogsRules, AnswerNamesComeFromTheFirstLineWithText) {
  const std::pair<std::string, std::string> cases[] = {
      {"# Hello: world\nbody", "Hello world.md"},
      {"\n\n> **Note**\n", "Note.md"},
      {"1. Intro", "1. Intro.md"},
      {"___", "回答.md"},
      {"", "回答.md"},
      {" \n\t\n", "回答.md"},
      {"---\n\nReal title", "Real title.md"},
      {"## **Quarterly report: Q3/Q4**", "Quarterly report Q3Q4.md"},
      {"line\r\nnext", "line.md"},
      {std::string(39, 'a') + " bcd", std::string(39, 'a') + ".md"},
      {std::string(50, 'x'), std::string(40, 'x') + ".md"},
      {"标题：中文回答很长", "标题：中文回答很长.md"},
      {"a\x01"
       "b",
       "ab.md"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(logs::answer_md_name(text), name) << text;
}

TEST(LogsRules, SaveTargetAddsMdUnlessTakenOrTyped) {
  const auto dir = app_test::home() / "md-target";
  std::filesystem::create_directories(dir);
  EXPECT_EQ(logs::answer_md_target(dir / "notes"), dir / "notes.md");
  EXPECT_EQ(logs::answer_md_target(dir / "notes.txt"), dir / "notes.txt");
  std::ofstream(dir / "notes.md") << "x";
  EXPECT_EQ(logs::answer_md_target(dir / "notes"), dir / "notes");
}

TEST(LogsRules, CopyStateIsOnlyForTheFlashedKeyByteForByte) {
  const struct {
    std::optional<CopyFlash> flash;
    const char* id;
    CopyState want;
  } cases[] = {
      {std::nullopt, "a", CopyState::None},
      {CopyFlash{"a", true}, "a", CopyState::Copied},
      {CopyFlash{"a", true}, "b", CopyState::None},
      {CopyFlash{"api-chat", true}, "api-chat2", CopyState::None},
      {CopyFlash{"a", false}, "a", CopyState::Failed},
  };
  for (const auto& c : cases)
    EXPECT_EQ(copy_state_of(c.flash, c.id), c.want)
        << "flash " << (c.flash ? c.flash->id : "none") << ", button " << c.id;
  EXPECT_EQ(logs::log_archive_name(1700000000123), "orvalis-logs-1700000000123.zip");
}

}  // namespace

}  // namespace logs_test
