// The pages the engine's own state feeds (the engine page, the capability grid, every settings
// tab, the account and integrations pages) walked through the engine's replies with each key
// left out in turn and each number at its ends: nothing stays "Loading…" once a reply came, the
// controls these pages always show stay shown and usable, and everything fits.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "app/cuda/ops.h"
#include "app/engine/ops.h"
#include "app/experimental/ops.h"
#include "app/residents/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"
#include "common/os.h"
#include "looks_probe.h"
#include "nav/page.h"
#include "reply_sweep.h"
#include "serve/endpoint.h"
#include "serve/status.h"
#include "state_access.h"
#include "ui/cards.h"
#include "ui/theme.h"

namespace engine_page_sweep_test {

using namespace vestral_desktop;
namespace fs = std::filesystem;

fs::path home() { return fs::path(std::getenv("HOME")); }

void settings_tab(app::Desktop& d, nav::SettingsTab tab) {
  d.navigate(nav::Page::Settings);
  d.get<app::SettingsOps>().set_settings_tab(tab);
}

struct EngineReplies : views_test::ReplySweep {
  void SetUp() override {
    ReplySweep::SetUp();
    views = {
        {"engine page",
         [](app::Desktop& desk) { desk.navigate(nav::Page::Engine); },
         {"engine-start"}},
        {"capability grid",
         [](app::Desktop& desk) { desk.navigate(nav::Page::Capabilities); },
         {"cap-card-general", "cap-card-translate"}},
        {"general tab",
         [](app::Desktop& desk) { settings_tab(desk, nav::SettingsTab::General); },
         {"settings-tab-general", "settings-tab-engine", "settings-tab-storage",
          "settings-tab-about", "sw-autostart"}},
        {"engine tab",
         [](app::Desktop& desk) { settings_tab(desk, nav::SettingsTab::Engine); },
         {"sw-idle", "off", "relaxed", "balanced", "strict"}},
        {"storage tab",
         [](app::Desktop& desk) { settings_tab(desk, nav::SettingsTab::Storage); },
         {"auto", "modelscope,huggingface", "huggingface,modelscope", "sw-copy-input"}},
        {"about tab",
         [](app::Desktop& desk) { settings_tab(desk, nav::SettingsTab::About); },
         {"about-version", "open-logs-dir", "export-logs"}},
        {"account page", [](app::Desktop& desk) { desk.navigate(nav::Page::Account); }, {}},
        {"integrations page",
         [](app::Desktop& desk) { desk.navigate(nav::Page::Integrations); },
         {"ak-reveal", "connect-apis-toggle"}},
    };
  }
};

// Only the views named keep their place in the sweep (the others do not read this reply).
void keep_views(std::vector<views_test::SweptView>& views, const std::set<std::string>& names) {
  std::erase_if(views, [&](const views_test::SweptView& v) { return !names.contains(v.name); });
}

// A fresh profile: its config.toml names nothing, so the settings reply holds only what the
// engine always prints. The engine takes its defaults for the rest.
TEST_F(EngineReplies, settings_reply_with_each_key_left_out_and_at_its_ends) {
  sweep_replies("config show --json", home() / "sweep-config-show.log");
}

// The settings reply of a profile that names every value the pages show.
TEST_F(EngineReplies, settings_reply_of_a_filled_profile_with_each_key_left_out) {
  write_profile(
      "memory_guard = \"strict\"\nartifacts_copy_input = true\ndownload_source = "
      "\"modelscope\"\ndefault_device = \"cuda:0\"\nidle_unload_minutes = 15\nresidency = "
      "\"keep-one\"\napi_key = \"ok-0123456789abcdef0123456789abcdef\"\n");
  sweep_replies("config show --json", home() / "sweep-config-filled.log");
}

TEST_F(EngineReplies, status_abilities_backends_and_sign_in_replies_with_each_key_left_out) {
  keep_views(views, {"engine page", "capability grid", "engine tab", "account page"});
  for (const char* command :
       {"serve status --json", "--json abilities", "--json backends list", "auth status"}) {
    SCOPED_TRACE(command);
    sweep_replies(command, home() / "sweep-engine-reads.log");
  }
}

// The catalog feeds the figures and the grid: its keys are many, so only those two are looked at.
TEST_F(EngineReplies, catalog_reply_with_each_key_left_out) {
  keep_views(views, {"engine page", "capability grid"});
  sweep_replies("list --json", home() / "sweep-catalog.log");
}

// A read that fails is an answer too: the figures and the grid end their wait on it.
TEST_F(EngineReplies, each_read_of_the_figures_failing_in_turn) {
  keep_views(views, {"engine page", "capability grid"});
  for (const char* command : {"--json abilities", "list --json"}) {
    ::serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", command);
    ::serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: unknown command");
    reread();
    check_views(std::string(command) + " failing");
  }
  ::serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
}

// Every text the engine gives these pages (paths, the download source, the account's address,
// model names and families, device names) long, in each script in turn, and a release whose
// version is long.
TEST_F(EngineReplies, long_outside_texts_in_both_scripts) {
  for (const char* script : {"zh", "en", "mixed"}) {
    SCOPED_TRACE(script);
    const std::string name = sweep::long_text(std::string(script) != "en");
    sweep::Edit edit(long_texts({"config show --json", "auth status", "serve status --json",
                                 "list --json", "--json backends list", "--json abilities"},
                                script, home() / "sweep-long.log"));
    reread();
    app_test::edit(d.get<app::UpdateOps>()).offered =
        app::OfferedRelease{"1.2.3-" + name, "https://example.com/x.AppImage", "00"};
    check_views(std::string("long texts in ") + script);
  }
  app_test::edit(d.get<app::UpdateOps>()).offered.reset();
}

// The machine's host and processor names as long as a user's can be, in each script: the
// models page's machine line shortens to its row.
TEST_F(EngineReplies, long_host_and_processor_names) {
  views = {{"models page", [](app::Desktop& desk) { desk.navigate(nav::Page::Models); }, {}}};
  reread();
  for (const bool zh : {true, false}) {
    const std::string name = sweep::long_text(zh);
    os::set_hardware_for_tests([name] { return os::Hardware{name, name + " · 16G · 2.0T"}; });
    d.get<app::EngineOps>().refresh_hardware();
    flush();
    check_views(zh ? "long Chinese host name" : "long English host name");
    const auto texts = views_test::visible_texts(&w);
    EXPECT_TRUE(std::ranges::any_of(texts, [&](const auto& t) {
      return t.first == "models-machine" &&
             t.second.toStdString() == name + " · " + name + " · 16G · 2.0T";
    })) << "the machine line shows the host and its facts";
  }
  os::set_hardware_for_tests({});
}

// The lists these pages show (the engine's abilities, its backends and devices, the residents of
// the status) empty, of one record and of 100,000, once each.
TEST_F(EngineReplies, lists_of_none_one_and_a_hundred_thousand) {
  keep_views(views, {"engine page", "capability grid", "engine tab"});
  const std::vector<std::string> commands = {"--json abilities", "--json backends list",
                                             "serve status --json", "config show --json"};
  std::vector<std::string> lists;
  {
    sweep::ReplyLog log(home() / "sweep-lists.log");
    reread();
    for (const std::string& command : commands)
      for (const std::string& p : log.paths(command))
        if (is_at(log.replies(command), p, [](const nlohmann::json& x) { return x.is_array(); }))
          lists.push_back(command + "|" + p);
  }
  ASSERT_FALSE(lists.empty());
  for (const char* n : {"0", "1", "100000"}) {
    std::string rules;
    for (const std::string& list : lists) rules += list + "|repeat:" + n + "\n";
    sweep::Edit edit(rules);
    reread();
    check_views(std::string("lists of ") + n);
  }
}

// The engine's description of the machine, asked again from the engine tab's experimental block
// through the window: each key of its reply left out, each figure at its ends and the chip's
// name long in each script. The block's line ends its probing text once the reply came.
TEST_F(EngineReplies, host_probe_reply_with_each_key_left_out_and_at_its_ends) {
  keep_views(views, {"engine tab"});
  views[0].always.push_back("exp-reprobe");
  write_profile("experimental = true\n");
  reread();
  settings_tab(d, nav::SettingsTab::Engine);
  flush();
  const auto& experimental = d.get<app::ExperimentalOps>().state();
  ASSERT_TRUE(experimental.enabled) << "the profile turns the experimental mode on";
  const auto reprobe = [&](const std::string& where) {
    settings_tab(d, nav::SettingsTab::Engine);
    flush();
    QWidget* button = drive.find("exp-reprobe");
    ASSERT_NE(button, nullptr) << where;
    w.content()->ensureWidgetVisible(button);
    flush();
    drive.click_seen("exp-reprobe");
    QDeadlineTimer deadline(30'000);
    while (experimental.busy && !deadline.hasExpired()) flush();
    EXPECT_FALSE(experimental.busy) << where << ": the probe never ended";
    check_views(where);
  };
  std::vector<std::string> paths;
  std::vector<std::string> numbers;
  {
    sweep::ReplyLog log(home() / "sweep-host.log");
    reprobe("host probe as answered");
    paths = log.paths("host probe");
    for (const std::string& p : paths)
      if (is_number_at(log.replies("host probe"), p)) numbers.push_back(p);
  }
  ASSERT_FALSE(paths.empty()) << "the click asked the engine nothing";
  EXPECT_TRUE(experimental.host.has_value());
  for (const std::string& p : paths) {
    sweep::Edit edit("host probe|" + p + "|drop");
    reprobe("host probe without " + p);
  }
  for (const std::string& p : numbers)
    for (const char* end : {"0", "-1", "1e21", "\"text\""}) {
      sweep::Edit edit("host probe|" + p + "|=" + end);
      reprobe("host probe with " + p + " = " + end);
    }
  for (const char* script : {"zh", "en", "mixed"}) {
    sweep::Edit edit(std::string("host probe|/chip|long:") + script);
    reprobe(std::string("a long chip name in ") + script);
  }
}

// The backend download of the engine page's CUDA card, started through the window: each figure
// of its progress lines at its ends, and a failure whose words are long in each script. The card
// ends its "Downloading…" once the job ended, says why a failure failed, and fits.
TEST_F(EngineReplies, backend_download_figures_at_their_ends_and_long_failures) {
  keep_views(views, {"engine page"});
  const auto& cuda = d.get<app::CudaOps>().state();
  const auto download = [&](const std::string& where) {
    reread();
    d.navigate(nav::Page::Engine);
    flush();
    ASSERT_TRUE(cuda.offer.has_value()) << where << ": the engine recommends no backend";
    drive.click_seen("cuda-dl");
    QDeadlineTimer deadline(30'000);
    while (cuda.downloading && !deadline.hasExpired()) flush();
    EXPECT_FALSE(cuda.downloading) << where << ": the download never ended";
    check_views(where);
  };
  for (const char* figure : {"/done", "/total", "/bytes_per_sec"})
    for (const char* end : {"0", "-1", "1e21", "\"text\""}) {
      sweep::Edit edit(std::string("backends download|") + figure + "|=" + end);
      download(std::string("backend download with ") + figure + " = " + end);
    }
  ::serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_ERROR", "network");
  for (const char* script : {"zh", "en", "mixed"}) {
    sweep::Edit edit(std::string("backends download|/error/message|long:") + script);
    download(std::string("a long backend failure in ") + script);
    EXPECT_TRUE(cuda.error.has_value()) << script << ": the failure is not told";
    EXPECT_TRUE(drive.shown("cuda-dl")) << script << ": no retry after the failure";
  }
  ::serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_ERROR", std::nullopt);
}

// The engine's server up for one test and stopped however the test ends, its status reply
// holding `residents` on this test's port.
struct RunningServer {
  explicit RunningServer(const nlohmann::json& residents) {
    const nlohmann::json status = {{"running", true},
                                   {"port", ::serve::port()},
                                   {"loaded", nullptr},
                                   {"memory_kind", "vram"},
                                   {"residents", residents}};
    ::serve::engine::set_env_var("ORVALIS_DOUBLE_STATUS_JSON", status.dump());
    ::serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    ::serve::try_start_serve();
    up = QTest::qWaitFor(
        [] { return ::serve::status::health_within(std::chrono::milliseconds(200)); }, 30'000);
  }
  ~RunningServer() {
    ::serve::status::stop();
    ::serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    ::serve::engine::set_env_var("ORVALIS_DOUBLE_STATUS_JSON", std::nullopt);
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  bool up = false;
};

nlohmann::json resident(const std::string& id, const std::string& model, const char* state,
                        bool pinned) {
  return {{"id", id},     {"model", model}, {"state", state},   {"bytes", 3'000'000'000ull},
          {"idle_s", 42}, {"in_flight", 1}, {"pinned", pinned}, {"vram_bytes", 2'000'000'000ull}};
}

// The residents card with the server up: each key of the status reply left out and each figure
// at its ends, the texts long in each script, and lists of none, one and many residents. The
// stop button stays, the card's buttons take clicks through the window.
TEST_F(EngineReplies, residents_of_a_running_server) {
  keep_views(views, {"engine page"});
  views[0].always = {"engine-stop"};
  // The server a sweep starts listens on the suite's own port, never on the one a user's engine
  // or another run holds.
  ASSERT_NE(::serve::port(), ::serve::PortSource{}.port);
  RunningServer server(
      nlohmann::json::array({resident("chatter-3b", "Chatter 3B", "ready", false),
                             resident("pinned-7b", "Pinned 7B", "loading", true)}));
  ASSERT_TRUE(server.up);
  reread();
  d.navigate(nav::Page::Engine);
  flush();
  ASSERT_TRUE(drive.shown("engine-residents"));
  sweep_replies("serve status --json", home() / "sweep-residents.log");
  // The outside texts: the ids and the model names (the states are the engine's own words).
  const auto unload_button = [&]() -> QWidget* {
    for (QWidget* x : w.findChildren<QWidget*>())
      if (x->isVisible() && x->objectName().startsWith("engine-res-unload-chatter-3b")) return x;
    return nullptr;
  };
  for (const char* script : {"zh", "en", "mixed"}) {
    std::string rules;
    for (const char* path : {"/residents/*/id", "/residents/*/model"})
      rules += std::string("serve status --json|") + path + "|long:" + script + "\n";
    sweep::Edit edit(rules);
    reread();
    QWidget* unload = unload_button();
    EXPECT_TRUE(unload && unload->objectName().size() > 100) << "a long id's row in " << script;
    check_views(std::string("residents long in ") + script);
  }
  const struct {
    const char* n;
    bool card;
  } lists[] = {{"0", false}, {"1", true}, {"50", true}};
  for (const auto& list : lists) {
    sweep::Edit edit(std::string("serve status --json|/residents|repeat:") + list.n);
    reread();
    EXPECT_EQ(drive.shown("engine-residents"), list.card) << list.n << " residents";
    check_views(std::string("residents: ") + list.n);
  }
  // The card's buttons, scrolled to as a user scrolls and clicked where the window shows them.
  reread();
  const auto click_in_sight = [&](const QString& id) {
    QWidget* x = drive.find(id);
    ASSERT_NE(x, nullptr) << id.toStdString();
    w.content()->ensureWidgetVisible(x);
    flush();
    drive.click_seen(id);
  };
  click_in_sight("engine-res-unload-chatter-3b");
  const app::ResidentsState& residents = d.get<app::ResidentsOps>().state();
  EXPECT_TRUE(residents.unloading || !residents.unload_note.empty())
      << "the row's unload took the click";
  QDeadlineTimer deadline(30'000);
  while (residents.unloading && !deadline.hasExpired()) flush();
  click_in_sight("engine-res-all");
  EXPECT_TRUE(residents.unloading || !residents.unload_note.empty())
      << "the unload of all took the click";
}

// Every view of the sweep once in the dark theme, with the server up (its residents and the
// backend offer shown) and the experimental block on: each control answers the pointer, a
// disabled one does not, keyboard focus draws its ring, and everything fits.
TEST_F(EngineReplies, every_view_in_the_dark_theme) {
  write_profile("experimental = true\n");
  RunningServer server(
      nlohmann::json::array({resident("chatter-3b", "Chatter 3B", "ready", false),
                             resident("pinned-7b", "Pinned 7B", "loading", true)}));
  ASSERT_TRUE(server.up);
  reread();
  auto& settings = d.get<app::SettingsOps>();
  settings.set_theme("dark");
  for (const bool en : {false, true}) {
    settings.set_language(en ? "en" : "zh");
    for (const views_test::SweptView& v : views) {
      v.open(d);
      flush();
      if (v.name == "engine page") {
        EXPECT_TRUE(drive.shown("engine-residents"));
        EXPECT_FALSE(vestral_desktop::theme::LIGHT) << "the window is not dark";
      }
      looks_probe::check_looks(&w, v.name + " dark" + (en ? " (en)" : " (zh)"));
    }
  }
  settings.set_theme("light");
}

// The engine's port read ending in an exception from the first read on (a disk that fails while
// config.toml is read), set before the window's first read.
struct FailingPortRead {
  FailingPortRead() {
    serve::set_port_reader_for_tests([]() -> serve::PortSource {
      throw fs::filesystem_error("cannot read", home() / ".orvalis/profiles/default/config.toml",
                                 std::make_error_code(std::errc::io_error));
    });
  }
  ~FailingPortRead() { serve::set_port_reader_for_tests({}); }
};
struct PortReadFailing : FailingPortRead, views_test::WindowTest {};

// A port read that failed is an answer: the figure ends its wait on the port the engine then
// takes (the one of an unreadable configuration), and the engine tab says why.
TEST_F(PortReadFailing, the_service_port_figure_ends_its_wait) {
  ::serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
  show_window(1280, 860);
  d.get<app::SettingsOps>().set_language("en");
  d.navigate(nav::Page::Engine);
  d.get<app::EngineOps>().refresh();
  QDeadlineTimer deadline(60'000);
  do flush();
  while (d.get<app::EngineOps>().state().refresh_inflight > 0 && !deadline.hasExpired());
  auto* card = dynamic_cast<ui::StatCard*>(find("engine-stat-port"));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->value()->text().toStdString(), std::to_string(serve::PortSource{}.port));
  EXPECT_FALSE(d.get<app::EngineOps>().state().config_unreadable.value_or("").empty())
      << "the failed read leaves no word of why";
  serve::set_port_reader_for_tests({});
  ::serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  d.get<app::SettingsOps>().set_language("zh");
}

}  // namespace engine_page_sweep_test
