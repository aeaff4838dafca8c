// One window walked through the engine's replies as they vary: the client's start-up reads run
// again under each rule of the double's reply editor (a key left out, a value at its end, long
// texts, long lists), and each view the sweep names is looked at in both languages: no busy text
// ("Loading…", "Saving…") outlives the replies, the controls a view always shows stay shown and
// usable, and everything fits at the smallest and a large window.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/settings/ops.h"
#include "fit_probe.h"
#include "free_port.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "sweep.h"
#include "texts/i18n.h"
#include "ui/fit_text.h"
#include "window_driver.h"

namespace views_test {

// What a view shows as text now, the one-line fitted texts included: (id, text).
inline std::vector<std::pair<std::string, QString>> visible_texts(const QWidget* window) {
  std::vector<std::pair<std::string, QString>> out;
  for (const QWidget* x : window->findChildren<QWidget*>()) {
    if (!x->isVisible()) continue;
    QString text;
    if (auto* l = qobject_cast<const QLabel*>(x)) {
      text = l->text();
    } else if (auto* b = qobject_cast<const QAbstractButton*>(x)) {
      text = b->text();
    } else if (auto* f = dynamic_cast<const vestral_desktop::fit_text::FitText*>(x)) {
      text = f->text();
    } else {
      continue;
    }
    if (!text.isEmpty()) out.emplace_back(fit_probe::name_of(x), text);
  }
  return out;
}

// The texts that say a reply or a write is still awaited.
inline constexpr const char* BUSY_KEYS[] = {"cap.bar.loading",
                                            "account.loading",
                                            "account.detail_loading",
                                            "settings.memory_guard.saving",
                                            "settings.dl_source.saving",
                                            "settings.experimental.probing",
                                            "settings.update.working",
                                            "tray.connecting",
                                            "login.device.preparing",
                                            "settings.logs.exporting",
                                            "settings.models_dir.migrating"};

// One view of the window the sweep looks at: how to open it and the controls it always shows.
struct SweptView {
  std::string name;
  std::function<void(vestral_desktop::app::Desktop&)> open;
  std::vector<QString> always;  // element ids shown and enabled in every state
};

struct ReplySweep : WindowTest {
  explicit ReplySweep(std::string gallery = {}) : WindowTest(std::move(gallery)) {}

  // The start-up reads a sweep repeats (the start of the engine and the update check left out).
  std::set<std::string_view> reads = {"refresh_engine",
                                      "refresh_auth",
                                      "refresh_catalog",
                                      "ft_refresh_models",
                                      "imported_refresh_models",
                                      "refresh_idle_toggle",
                                      "refresh_copy_input_toggle",
                                      "refresh_experimental",
                                      "refresh_memory_guard",
                                      "refresh_default_device",
                                      "refresh_residency",
                                      "refresh_download_source",
                                      "refresh_models_dir",
                                      "refresh_locations",
                                      "refresh_api_key",
                                      "refresh_engine_defaults"};
  std::vector<SweptView> views;

  void SetUp() override {
    // No engine server starts from a sweep: a start would outlive the test.
    ::serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    // A fresh profile, whatever the tests before left in it, on the suite's own port.
    write_profile("");
    show_window(1280, 860);
    flush();
  }
  void TearDown() override {
    write_profile("");
    ::serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    d.get<vestral_desktop::app::SettingsOps>().set_language("zh");
    flush();
  }

  // The engine's config.toml holding `lines` and the port the suite's server listens on.
  static void write_profile(const std::string& lines) {
    const auto file = test_port::engine_config(std::getenv("HOME"));
    std::filesystem::create_directories(file.parent_path());
    // Read before the file is opened: opening it empties it, and a first read of an empty file
    // would take the default port, which a user's engine or another run may hold.
    const uint16_t port = ::serve::port();
    std::ofstream(file, std::ios::trunc) << "serve_port = " << port << "\n" << lines;
  }

  // Runs the start-up reads again and lets their answers land.
  void reread() {
    for (const auto& row : vestral_desktop::app::startup_rows())
      if (row.run && reads.contains(row.name)) row.run(d);
    for (int i = 0; i < 3; ++i) flush();
  }

  // Looks at every view in both languages; `where` names the state in failures.
  void check_views(const std::string& where) {
    auto& settings = d.get<vestral_desktop::app::SettingsOps>();
    for (const bool en : {false, true}) {
      settings.set_language(en ? "en" : "zh");
      for (const SweptView& v : views) {
        v.open(d);
        flush();
        const std::string at = where + ", " + v.name + (en ? " (en)" : " (zh)");
        check_view(v, at);
      }
    }
  }

  void check_view(const SweptView& v, const std::string& at) {
    std::set<QString> busy;
    for (const char* key : BUSY_KEYS)
      busy.insert(QString::fromStdString(std::string(::i18n::tr(key))));
    for (const auto& [id, text] : visible_texts(&w))
      EXPECT_FALSE(busy.contains(text.trimmed()))
          << at << ": " << id << " still reads \"" << text.toStdString() << "\"";
    for (const QString& id : v.always) {
      QWidget* x = drive.find(id);
      EXPECT_NE(x, nullptr) << at << ": " << id.toStdString() << " is not shown";
      if (x) {
        EXPECT_TRUE(x->isEnabled()) << at << ": " << id.toStdString() << " is disabled";
      }
    }
    fit_probe::check_sizes(&w, at);
  }

  // Every key of the replies of `command` left out in turn, then each number at its ends.
  void sweep_replies(const std::string& command, const std::filesystem::path& log_file) {
    std::vector<std::string> paths;
    std::vector<std::string> numbers;
    {
      sweep::ReplyLog log(log_file);
      reread();
      paths = log.paths(command);
      for (const std::string& p : paths)
        if (is_number_at(log.replies(command), p)) numbers.push_back(p);
    }
    ASSERT_FALSE(paths.empty()) << "no reply of " << command << " was read";
    check_views(command + " as answered");
    for (const std::string& p : paths) {
      sweep::Edit edit(command + "|" + p + "|drop");
      reread();
      check_views(command + " without " + p);
    }
    for (const std::string& p : numbers)
      for (const char* end : {"0", "-1", "1e21", "\"text\""}) {
        sweep::Edit edit(command + "|" + p + "|=" + end);
        reread();
        check_views(command + " with " + p + " = " + end);
      }
  }

  // Rules that make every text of the replies of `commands` long in `script` ("zh", "en",
  // "mixed"), read from the replies logged now.
  std::string long_texts(const std::vector<std::string>& commands, const std::string& script,
                         const std::filesystem::path& log_file) {
    std::string rules;
    sweep::ReplyLog log(log_file);
    reread();
    for (const std::string& command : commands)
      for (const std::string& p : log.paths(command))
        if (is_at(log.replies(command), p, [](const nlohmann::json& x) { return x.is_string(); }))
          rules += command + "|" + p + "|long:" + script + "\n";
    return rules;
  }

  static bool is_number_at(const std::vector<nlohmann::json>& replies, const std::string& path) {
    return is_at(replies, path, [](const nlohmann::json& x) { return x.is_number(); });
  }

  // Whether the member at `path` ("/a/*/b") is of the kind `is` takes in one of the replies.
  static bool is_at(const std::vector<nlohmann::json>& replies, const std::string& path,
                    const std::function<bool(const nlohmann::json&)>& is) {
    std::function<bool(const nlohmann::json&, std::string_view)> walk =
        [&](const nlohmann::json& node, std::string_view rest) -> bool {
      if (rest.empty()) return is(node);
      rest.remove_prefix(1);
      const size_t slash = rest.find('/');
      const std::string key(rest.substr(0, slash));
      const std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash);
      if (key == "*" && node.is_array()) {
        for (const auto& child : node)
          if (walk(child, tail)) return true;
        return false;
      }
      return node.is_object() && node.contains(key) && walk(node[key], tail);
    };
    for (const auto& r : replies)
      if (walk(r, path)) return true;
    return false;
  }
};

}  // namespace views_test
