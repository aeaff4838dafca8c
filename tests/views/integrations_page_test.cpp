// The integrations page in the window, offscreen: the key masked and revealed, the endpoints it
// lists, the addresses on the configured port while the status stalls, and a PNG of each state in
// both themes and languages.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/bench/ops.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/cuda/ops.h"
#include "app/defaults/ops.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/integrations/ops.h"
#include "app/logs/ops.h"
#include "app/settings/ops.h"
#include "double_log.h"
#include "fit_probe.h"
#include "free_port.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "state_access.h"
#include "support/private_temp.h"
#include "sweep.h"
#include "test_paths.h"
#include "tools_window.h"
#include "ui/fit_text.h"
#include "ui/theme.h"
#include "views/cuda/cuda_card.h"
#include "views/frame.h"
#include "window_driver.h"

namespace integrations_page_test {

namespace {

using namespace vestral_desktop;
using views_test::Tools;

TEST_F(Tools, IntegrationsPageMasksRevealsAndListsEndpoints) {
  d.navigate(nav::Page::Integrations);
  flush();
  ASSERT_TRUE(shown("page-integrations"));
  app_test::edit(d.get<app::SettingsOps>()).api_key_state.key = "sk-0123456789abcdef";
  flush();
  auto* key = find<fit_text::FitText>("apikey-text");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->text(), QString::fromUtf8("sk-0••••••••cdef"));
  EXPECT_TRUE(shown("ak-restore"));
  EXPECT_FALSE(shown("ak-generate"));
  EXPECT_FALSE(shown("api-chat"));
  click("connect-apis-toggle");
  EXPECT_TRUE(shown("api-chat"));
  EXPECT_FALSE(find("api-image"));
  EXPECT_FALSE(find("api-music"));
  {
    // The longest endpoint label is wider than its column: it is shown whole on two lines.
    d.get<app::SettingsOps>().set_language("en");
    flush();
    auto* label = find<QLabel>("api-chat-label");
    ASSERT_NE(label, nullptr);
    EXPECT_GT(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_GE(label->height(), 2 * label->fontMetrics().lineSpacing());
  }
  gallery(&w, "integrations-masked");
  click("ak-reveal");
  EXPECT_EQ(key->text(), "sk-0123456789abcdef");
  gallery(&w, "integrations-revealed");

  std::vector<std::string> opened;
  app::set_browser_for_tests([&](const std::string& url) { opened.push_back(url); });
  EXPECT_EQ(find("connect-api-docs")->font().pixelSize(), 14) << "the docs link is 0.875 rem";
  click("connect-api-docs");
  app::set_browser_for_tests({});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(app::is_web_address(opened[0])) << opened[0];

  app_test::edit(d.get<app::EngineOps>()).port = 12345;
  flush();
  click("ep-openai");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://localhost:12345/v1");
  click("ep-anthropic");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "http://localhost:12345");
  EXPECT_EQ(find<QAbstractButton>("ep-anthropic")->text(), "Copied");
  EXPECT_EQ(find<QAbstractButton>("ep-openai")->text(), "Copy") << "only the last copy flashes";
  click("ep-apikey");
  ASSERT_TRUE(d.get<app::LogsOps>().state().copied);
  EXPECT_EQ(d.get<app::LogsOps>().state().copied->id, "ep-apikey");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "sk-0123456789abcdef");
  EXPECT_EQ(find<QAbstractButton>("ep-apikey")->text(), "Copied");
  EXPECT_EQ(find<QAbstractButton>("api-chat")->text(), "Copy");

  app_test::edit(d.get<app::SettingsOps>()).api_key_state.busy = true;
  flush();
  EXPECT_FALSE(shown("ak-restore"));
  EXPECT_TRUE(shown("ak-working"));
  app_test::edit(d.get<app::SettingsOps>()).api_key_state.busy = false;
  app_test::edit(d.get<app::SettingsOps>()).api_key_state.message = "connect.apikey.restart_failed";
  flush();
  EXPECT_TRUE(shown("apikey-msg-dismiss"));
  click("apikey-msg-dismiss");
  EXPECT_FALSE(d.get<app::SettingsOps>().state().api_key_state.message);
}

// The addresses name the server port set in config.toml as soon as the file is read, while the
// engine's status still does not answer.
TEST_F(Tools, IntegrationsAddressesUseTheConfiguredPortWhileStatusStalls) {
  const uint16_t port = test_port::configure_own_port(std::getenv("HOME"));
  serve::forget_port_for_tests();
  serve::engine::set_env_var("ORVALIS_DOUBLE_STALL", "serve status");
  d.navigate(nav::Page::Integrations);
  d.get<app::EngineOps>().refresh();
  // No waiting for the pools here: the status read does not end.
  const auto pump = [&] {
    QCoreApplication::processEvents();
    d.render();
    QCoreApplication::processEvents();
    views_test::settle_layouts();
  };
  const std::string want = "http://localhost:" + std::to_string(port) + "/v1";
  const auto address = [&] {
    auto* a = find<fit_text::FitText>("ep-openai-address");
    return a ? a->text().toStdString() : std::string();
  };
  // Until the address names the port or the status read gives up (its time limit).
  const auto answered = [&] { return d.get<app::EngineOps>().state().status.has_value(); };
  for (int i = 0; i < 1500 && address() != want && !answered(); ++i) {
    pump();
    QTest::qWait(20);
  }
  EXPECT_FALSE(answered()) << "the address waited for the status";
  EXPECT_EQ(address(), want);
  QWidget* copy = find("ep-openai");
  ASSERT_NE(copy, nullptr);
  QTest::mouseClick(copy, Qt::LeftButton, {}, copy->rect().center());
  for (int i = 0; i < 100 && QGuiApplication::clipboard()->text().toStdString() != want; ++i) {
    pump();
    QTest::qWait(20);
  }
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), want);

  serve::engine::set_env_var("ORVALIS_DOUBLE_STALL", std::nullopt);
  for (const pid_t pid : views_test::own_children("serve status")) ::kill(pid, SIGKILL);
  flush();
}

// The page as the engine and the user leave it at its fullest, in both languages: the engine
// names the image helper among its components, the configured key is as long as a usable key can
// be and shown in full, the restart failed, and the endpoint list is open. Every row keeps its
// pill in the window at the smallest size and a large one, and a press through the window on the
// last row, scrolled to, copies its full address.
TEST_F(Tools, IntegrationsPageAtItsFullestFitsAndCopiesThroughTheWindow) {
  sweep::Edit edit(R"(abilities|/components|=["llm","asr","sd-helper"])");
  d.get<app::DefaultsOps>().refresh();
  d.navigate(nav::Page::Integrations);
  flush();
  const std::string key = "sk-" + std::string(400, 'k') + "-end";
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    d.get<app::SettingsOps>().set_language(lang);
    auto& keys = app_test::edit(d.get<app::SettingsOps>()).api_key_state;
    keys.key = key;
    keys.message = "connect.apikey.restart_failed";
    auto& page = app_test::edit(d.get<app::IntegrationsOps>());
    page.revealed = true;
    page.apis_open = true;
    flush();
    ASSERT_TRUE(shown("api-image")) << "the image row comes with the helper";
    EXPECT_FALSE(find("api-video"));
    EXPECT_FALSE(find("api-music"));
    fit_probe::check_sizes(&w, std::string("integrations, ") + lang);
    w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
    fit_probe::settle();
    w.content()->ensureWidgetVisible(find("api-image"));
    fit_probe::settle();
    drive.click_seen("api-image");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "http://localhost:" +
                  std::to_string(d.get<app::EngineOps>().state().port
                                     ? d.get<app::EngineOps>().state().port
                                     : 11520) +
                  "/v1/images/generations");
    w.content()->ensureWidgetVisible(find("ep-apikey"));
    fit_probe::settle();
    drive.click_seen("ep-apikey");
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), key) << "the key in full";
    w.resize(1280, 860);
  }
}

}  // namespace

}  // namespace integrations_page_test
