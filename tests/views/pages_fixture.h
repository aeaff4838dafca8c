// The window fixture of the account and fine-tuning pages: the window at 1280 x 860 with the
// browser caught, controls found by id whether shown or not, the two features' states, checks of
// a gradient, a surface and a frame, and the four-look gallery of the window.
#pragma once

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "app/account/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/finetune/ops.h"
#include "app/settings/ops.h"
#include "looks_probe.h"
#include "state_access.h"
#include "support/text.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/styles.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "views/frame.h"
#include "window_driver.h"

namespace views_test {

namespace pages_fixture {

using namespace vestral_desktop;
using app::FtStep;

struct Pages : WindowTest {
  std::vector<std::string> opened;

  void SetUp() override {
    app::set_browser_for_tests([this](const std::string& url) { opened.push_back(url); });
    show_window(1280, 860);
    flush();
  }
  void TearDown() override { app::set_browser_for_tests({}); }
  void flush() {
    for (int i = 0; i < 3; ++i) {
      app::work_pool().waitForDone(2000);
      QCoreApplication::processEvents();
    }
    d.render();
    QCoreApplication::processEvents();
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
  app::AccountState& account() { return app_test::edit(d.get<app::AccountOps>()); }
  // A call-to-action button wears the aqua gradient: it runs at a slant, lighter at the top
  // left than at the bottom right, where a flat fill would be one colour. (On a wide button the
  // slant runs mostly across, so the two points stand at opposite ends.)
  void expect_gradient(const char* id) {
    QWidget* b = find(id);
    ASSERT_NE(b, nullptr) << id;
    const QImage img = b->grab().toImage();
    const QColor top = img.pixelColor(12, img.height() / 4);
    const QColor bottom = img.pixelColor(img.width() - 12, img.height() * 3 / 4);
    EXPECT_GT(top.lightness(), bottom.lightness() + 10)
        << id << " " << top.name().toStdString() << " over " << bottom.name().toStdString();
  }
  // A raised card: the surface fill inside, holding `part`.
  void expect_surface(const char* id, const char* part) {
    QWidget* card = find(id);
    ASSERT_NE(card, nullptr) << id;
    EXPECT_TRUE(card->isAncestorOf(find(part))) << id << " holds " << part;
    const QColor inside = card->grab().toImage().pixelColor(card->width() / 2, 6);
    EXPECT_EQ(inside, theme::SURFACE.pick()) << id;
  }
  // A panel on the surface with a 1 px border in `border`, in both looks.
  void expect_frame(const char* id, theme::Pair border) {
    for (const char* look : {"dark", "light"}) {
      d.get<app::SettingsOps>().set_theme(look);
      flush();
      QWidget* panel = find(id);
      ASSERT_NE(panel, nullptr) << id;
      const QImage img = panel->grab().toImage();
      EXPECT_EQ(img.pixelColor(panel->width() / 2, 0), border.pick()) << id << " " << look;
      EXPECT_EQ(img.pixelColor(panel->width() / 2, 4), theme::SURFACE.pick()) << id << " " << look;
    }
  }
  app::FinetuneState& ft() { return app_test::edit(d.get<app::FinetuneOps>()); }
  void snap(const std::string& name) {
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "pages";
    std::filesystem::create_directories(out);
    for (bool light : {true, false})
      for (bool en : {false, true}) {
        d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
        d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
        flush();
        const auto file =
            out / (name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png");
        EXPECT_TRUE(w.grab().save(QString::fromStdString(file.string()))) << file;
        looks_probe::check_looks(&w, file.stem().string());
      }
    d.get<app::SettingsOps>().set_theme("light");
    d.get<app::SettingsOps>().set_language("zh");
    flush();
  }
};

}  // namespace pages_fixture

using pages_fixture::Pages;

}  // namespace views_test
