// Lists the pages read from the engine say "none" only after a good empty answer: before the
// first answer they show that they are loading, and a failed read shows its reason. Driven by the
// engine double's stall and fail switches: the tuned models of the fine-tuning page and the
// knowledge-base options of the chat picker.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "app/catalog/ops.h"
#include "app/finetune/ops.h"
#include "app/kb/ops.h"
#include "double_log.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

using views_test::own_children;

struct UnansweredLists : views_test::WindowTest {
  UnansweredLists() : WindowTest("unanswered-lists") {}
  bool was_en = i18n::EN.load();
  std::filesystem::path fixtures = std::filesystem::path(getenv("HOME")) / "unanswered-fixtures";

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    i18n::EN = true;
    d.get<app::SettingsOps>().set_language("en");
    std::filesystem::create_directories(fixtures);
    show_window(1280, 900);
    drive.flush();
  }
  void TearDown() override {
    for (const char* v :
         {"ORVALIS_DOUBLE_STALL", "ORVALIS_DOUBLE_STDERR", "ORVALIS_DOUBLE_FIXTURES"})
      serve::engine::set_env_var(v, std::nullopt);
    for (const pid_t pid : own_children("orvalis")) ::kill(pid, SIGKILL);
    d.get<app::KbOps>().tear_down_all();
    drive.flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    i18n::EN = was_en;
  }
  // Lets the event loop run (no waiting on the pools, where a stalled read sits) until `done`.
  bool wait(const std::function<bool()>& done, int ms = 10000) {
    for (int i = 0; i * 20 < ms; ++i) {
      if (done()) return true;
      QCoreApplication::processEvents();
      d.render();
      QCoreApplication::processEvents();
      views_test::settle_layouts();
      QTest::qWait(20);
    }
    return done();
  }
  // Stalls the reads whose arguments hold `args` and waits until one is running.
  void stall(const std::string& args, const std::function<void()>& read) {
    serve::engine::set_env_var("ORVALIS_DOUBLE_STALL", args);
    read();
    ASSERT_TRUE(wait([&] { return !own_children(args).empty(); })) << args << " never started";
  }
  // Ends the stalled reads: the engine ended without an answer.
  void end_stalled(const std::string& args) {
    serve::engine::set_env_var("ORVALIS_DOUBLE_STALL", std::nullopt);
    for (const pid_t pid : own_children(args)) ::kill(pid, SIGKILL);
  }
};

TEST_F(UnansweredLists, tuned_models_load_then_fail_with_their_reason_and_none_only_when_read) {
  stall("finetune models", [&] { d.navigate(nav::Page::Finetune); });
  ASSERT_TRUE(wait([&] { return drive.shown("ft-models-loading"); }));
  EXPECT_EQ(drive.text("ft-models-loading"), "Loading…");
  EXPECT_FALSE(drive.shown("ft-no-models-card")) << "no answer yet is not an empty list";
  EXPECT_FALSE(drive.shown("ft-models-failed"));

  // The stalled read ends without an answer: a failure, still not "no tuned models".
  end_stalled("finetune models");
  ASSERT_TRUE(wait([&] { return drive.shown("ft-models-failed"); }));
  EXPECT_TRUE(drive.text("ft-models-failed").startsWith("Fine-tune operation failed"));
  EXPECT_FALSE(drive.shown("ft-no-models-card"));
  EXPECT_FALSE(drive.shown("ft-models-loading"));

  // A good empty answer is the only one that says there are none.
  { std::ofstream(fixtures / "ft-models.json") << R"({"models": []})"; }
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", fixtures.string());
  d.get<app::FinetuneOps>().ft_refresh_models();
  ASSERT_TRUE(wait([&] { return drive.shown("ft-no-models-card"); }));
  EXPECT_FALSE(drive.shown("ft-models-failed"));
  EXPECT_FALSE(drive.shown("ft-models-loading"));

  // A later read that fails says so with the engine's reason instead of repeating "none".
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "finetune models");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: the cloud is unreachable");
  d.get<app::FinetuneOps>().ft_refresh_models();
  ASSERT_TRUE(wait([&] { return drive.shown("ft-models-failed"); }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
  EXPECT_TRUE(drive.text("ft-models-failed").contains("the cloud is unreachable"))
      << drive.text("ft-models-failed").toStdString();
  EXPECT_FALSE(drive.shown("ft-no-models-card"));
}

TEST_F(UnansweredLists, kb_picker_loads_until_the_list_answers_and_shows_a_failed_read) {
  d.navigate(nav::Page::Chat);
  drive.flush();
  data::CatalogModel chat;
  chat.id = "double-chat";
  chat.category = "chat";
  chat.slots = {"chat-main"};
  app_test::edit(d.get<app::CatalogOps>()).models = {chat};
  app_test::edit(d.get<app::CatalogOps>()).installed_ids = {"double-chat"};
  auto& kb = app_test::edit(d.get<app::KbOps>());
  kb.kbs_applied = 0;  // as before any list answered
  kb.chat_kb_support = true;
  kb.kb_picker_open = true;
  stall("kb list", [&] { d.get<app::KbOps>().refresh_kbs(); });
  ASSERT_TRUE(wait([&] { return drive.shown("chat-kb-pick"); }));
  ASSERT_TRUE(wait([&] { return drive.shown("chat-kb-loading"); }));
  EXPECT_EQ(drive.text("chat-kb-loading"), "Loading…");
  EXPECT_FALSE(drive.shown("chat-kb-empty")) << "no answer yet is not an empty list";
  EXPECT_FALSE(drive.shown("chat-kb-off"));

  // The read fails: its reason instead of "no knowledge base yet".
  end_stalled("kb list");
  ASSERT_TRUE(wait([&] { return drive.shown("chat-kb-failed"); }));
  EXPECT_FALSE(drive.text("chat-kb-failed").isEmpty());
  EXPECT_FALSE(drive.shown("chat-kb-empty"));
  EXPECT_FALSE(drive.shown("chat-kb-loading"));
  drive.click("chat-kb-failed");
  EXPECT_TRUE(drive.shown("chat-kb-failed")) << "the state line chooses nothing";

  // A good empty answer offers the way to add one.
  { std::ofstream(fixtures / "kb-list.json") << R"({"kbs": []})"; }
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", fixtures.string());
  d.get<app::KbOps>().refresh_kbs();
  ASSERT_TRUE(wait([&] { return drive.shown("chat-kb-empty"); }));
  EXPECT_FALSE(drive.shown("chat-kb-failed"));
  EXPECT_FALSE(drive.shown("chat-kb-loading"));
}

}  // namespace
