// The window fixture of the tool pages (the speed test dialog, the CUDA card, the integrations
// page): the window at 1280 x 800 back in the light look and Chinese after each test, controls
// found by id whether shown or not, the engine double's log, a wait on a condition, and the
// four-look gallery of one widget.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/settings/ops.h"
#include "double_log.h"
#include "test_paths.h"
#include "window_driver.h"

namespace views_test {

struct Tools : WindowTest {
  void SetUp() override {
    show_window(1280, 800);
    flush();
  }
  void TearDown() override {
    d.get<vestral_desktop::app::SettingsOps>().set_theme("light");
    d.get<vestral_desktop::app::SettingsOps>().set_language("zh");
    flush();
  }
  template <typename T = QWidget>
  T* find(const char* id) {
    return w.findChild<T*>(QString::fromLatin1(id));
  }
  bool shown(const char* id) {
    QWidget* x = find(id);
    return x && x->isVisible();
  }
  void click(const char* id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  static std::vector<std::string> calls() { return views_test::double_calls(); }
  static bool called(const std::string& argv) { return views_test::double_called(argv); }
  bool wait(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
      flush();
      QTest::qWait(20);
    }
    flush();  // the state may have changed in the last wait: let the views catch up
    return done();
  }
  // Saves `widget` in all four looks under `name`.
  void gallery(QWidget* widget, const std::string& name) {
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "pages";
    std::filesystem::create_directories(out);
    for (bool light : {true, false})
      for (bool en : {false, true}) {
        d.get<vestral_desktop::app::SettingsOps>().set_theme(light ? "light" : "dark");
        d.get<vestral_desktop::app::SettingsOps>().set_language(en ? "en" : "zh");
        flush();
        const auto file =
            out / (name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png");
        EXPECT_TRUE(widget->grab().save(QString::fromStdString(file.string())));
      }
    d.get<vestral_desktop::app::SettingsOps>().set_language("en");
    flush();
  }
};

}  // namespace views_test
