// The logs feature: its rules by table (the answer file names and save targets, the copy state of
// a flashed button, the log archive's name), and against the engine double the log export with
// its failures, paths passed as their bytes, and copy flashes that keep their own time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app/core/copy_flash.h"
#include "app/logs/ops.h"
#include "app/logs/rules.h"
#include "app_env.h"
#include "settings_fixture.h"

namespace logs_test {

namespace {

using namespace vestral_desktop::app;

TEST(LogsRules, AnswerNamesComeFromTheFirstLineWithText) {
  // Markdown signs and characters unfit for a file name are dropped, not replaced: Q3/Q4 becomes
  // Q3Q4. A line of signs alone has no text, so --- is skipped, and a text without any usable line
  // gets the fallback 回答.md. The limit is 40 characters before .md. With 39 a, a space and bcd the
  // cut falls right after the space, which is trimmed, leaving 39. The literal with \x01 is split
  // because the b would otherwise be read as part of the hex escape.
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
  // This check has to come before notes.md is created below, as the answer depends on what is on
  // disk.
  EXPECT_EQ(logs::answer_md_target(dir / "notes"), dir / "notes.md");
  EXPECT_EQ(logs::answer_md_target(dir / "notes.txt"), dir / "notes.txt");
  // Now the name with .md is taken, so the target stays as typed instead of pointing at a file the
  // user did not name.
  std::ofstream(dir / "notes.md") << "x";
  EXPECT_EQ(logs::answer_md_target(dir / "notes"), dir / "notes");
}

// Flash and button are matched by the whole id. A button whose id merely begins with the flashed
// one, such as api-chat2 after api-chat, stays plain. A failed copy marks its own button as
// Failed.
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

namespace logs_ops_test {

namespace {

using namespace vestral_desktop;
using namespace settings_fixture;

TEST_F(SettingsOpsTest, LogExportWritesTheArchiveAndReportsFailures) {
  auto& logs = d->get<app::LogsOps>();
  // The archive goes to the configured export folder, so this points it into the test's home.
  write_config("export_dir = \"" + app_test::home().string() + "\"\n");
  logs.export_logs();
  logs.export_logs();  // busy: ignored
  ASSERT_TRUE(app_test::wait_until([&] { return logs.state().log_export_result.has_value(); }));
  // The result is either Exported or ExportFailed. The null check must stop the test here, because
  // the next lines read the path through this pointer.
  const auto* done = std::get_if<app::Exported>(&*logs.state().log_export_result);
  ASSERT_NE(done, nullptr);
  EXPECT_TRUE(fs::is_regular_file(done->path));
  EXPECT_TRUE(done->path.filename().string().starts_with("orvalis-logs-"));
  const auto calls = app_test::double_calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.starts_with("log export "); }),
            1);

  // The double now refuses the log commands, so the export and the later reveal both fail with the
  // same text.
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "log");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: zip failed");
  StderrCapture err;
  logs.export_logs();
  // Checked without waiting, so the clearing has to happen inside the call itself. If the old
  // outcome stayed, the wait below would end at once on the first export's result.
  EXPECT_FALSE(logs.state().log_export_result) << "a new export clears the old outcome";
  ASSERT_TRUE(app_test::wait_until([&] { return logs.state().log_export_result.has_value(); }));
  EXPECT_EQ(std::get<app::ExportFailed>(*logs.state().log_export_result).message, "zip failed");
  logs.reveal_export("/tmp/x.zip");
  app_test::settle();
  // A failed reveal is looked for on the error stream, which is why the capture starts before the
  // calls and the test settles first.
  EXPECT_NE(err.text().find("[log-reveal] 在文件管理器中显示导出文件失败：zip failed\n"),
            std::string::npos);
}

TEST_F(SettingsOpsTest, PathsReachTheEngineAsTheirBytes) {
  // A folder name that is not UTF-8 still names the folder: a lossy copy would miss it.
  const fs::path odd = app_test::home() / std::string("r\xff\xfe.zip");
  // Calls the engine functions directly, without LogsOps. The check on disk matters: success alone
  // would not show that the file landed under the exact bytes.
  ASSERT_TRUE(serve::engine::log_export(odd).has_value());
  EXPECT_TRUE(fs::is_regular_file(odd));
  EXPECT_TRUE(serve::engine::log_reveal(odd).has_value());
}

TEST_F(SettingsOpsTest, CopyFlashesKeepTheirOwnTime) {
  auto& logs = d->get<app::LogsOps>();
  // Long enough for the second copy to begin while the first flash still shows. With the 250 ms
  // pause, the first timer is due at about 400 ms and the second at about 650 ms.
  logs.flash_for = std::chrono::milliseconds(400);
  logs.do_copy("a", "");
  app_test::settle();
  EXPECT_FALSE(logs.state().copied) << "an empty text copies nothing";
  // A count of timers that have run out. It is taken before the first real copy, so a rise means
  // that copy's timer has fired, even if it changed nothing visible.
  const uint64_t ended = logs.flash_ends();
  logs.do_copy("a", "first");
  ASSERT_TRUE(app_test::wait_until([&] { return logs.state().copied.has_value(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "first");
  EXPECT_EQ(logs.copy_state("a"), app::CopyState::Copied);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  logs.do_copy("b", "second");
  ASSERT_TRUE(app_test::wait_until([&] { return logs.copy_state("b") == app::CopyState::Copied; }));
  // There is one flash for all buttons, so copying b ends the mark on a before its time is up.
  EXPECT_EQ(logs.copy_state("a"), app::CopyState::None);
  // The first copy's timer fires in between and leaves the second flash alone.
  ASSERT_TRUE(app_test::wait_until([&] { return logs.flash_ends() > ended; }));
  EXPECT_EQ(logs.copy_state("b"), app::CopyState::Copied);
  ASSERT_TRUE(app_test::wait_until([&] { return !logs.state().copied; }));

  // The version copy reports through its own field, apart from the flash of the other buttons.
  logs.copy_version();
  ASSERT_TRUE(app_test::wait_until([&] { return logs.state().version_copied.has_value(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "v0.6.2");
  EXPECT_EQ(logs.state().version_copied, true);
}

}  // namespace

}  // namespace logs_ops_test
