// The parameters dialog's choices walked with the keys once open: Tab and Shift-Tab go round the
// open list's options and its trigger, never to the rows the list floats over; a click on each
// row goes through the window.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "app/model_params/ops.h"
#include "app/settings/ops.h"
#include "reach_probe.h"
#include "serve/config_calls.h"
#include "serve/download_jobs.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "ui/access.h"
#include "window_driver.h"

namespace params_choice_keys_test {

namespace {

using namespace vestral_desktop;

struct ParamsChoiceKeys : views_test::WindowTest {
  bool was_en = i18n::EN;
  void SetUp() override {
    std::filesystem::remove(std::filesystem::path(std::getenv("HOME")) / ".orvalis" /
                            "double-model-params.json");
    show_window(800, 500);
    QApplication::setActiveWindow(&w);
  }
  void TearDown() override {
    d.get<app::ModelParamsOps>().close();
    std::filesystem::remove(std::filesystem::path(std::getenv("HOME")) / ".orvalis" /
                            "double-model-params.json");
    i18n::EN = was_en;
    flush();
  }
  const app::ParamsPanel* panel() {
    const auto& p = d.get<app::ModelParamsOps>().state().panel;
    return p ? &*p : nullptr;
  }
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) {
      app::work_pool().waitForDone(20);
      flush();
    }
    return done();
  }
  QWidget* key(Qt::Key k, Qt::KeyboardModifiers mods = {}) {
    QWidget* at = QApplication::focusWidget();
    QTest::keyClick(at ? at : static_cast<QWidget*>(&w), k, mods);
    flush();
    return QApplication::focusWidget();
  }
};

// GPU names as long as machines report them: a stored GPU no longer present and an integrated one
// with a long description. Each label shows whole or cut in its middle, so its start and its mark
// stay in sight; the whole label is the tooltip.
TEST_F(ParamsChoiceKeys, LongDeviceNamesKeepTheirMark) {
  const std::string gone = "NVIDIA GeForce RTX 4090 Laptop GPU with a very long name 24GB";
  ASSERT_TRUE(serve::engine::model_param_set("chatter-3b", "device", "gpu:" + gone));
  for (const QSize size : {QSize(800, 500), QSize(2560, 1440)}) {
    w.resize(size);
    for (const bool en : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width()) + (en ? " en" : " zh"));
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      d.get<app::ModelParamsOps>().open("chatter-3b", "Chatter", "chat");
      ASSERT_TRUE(wait_for([&] {
        return panel() && panel()->show == app::ShowState::Loaded && !panel()->busy &&
               d.get<app::EngineOps>().state().gpus_loaded;
      }));
      {
        auto& engine = app_test::edit(d.get<app::EngineOps>());
        serve::jobs::GpuDevice igpu;
        igpu.name = "igpu0";
        igpu.description = "Intel(R) Iris(R) Xe Graphics 第十三代 with a long marketing name";
        igpu.integrated = true;
        engine.gpus = {igpu};
      }
      flush();
      const QString absent = QString::fromUtf8(i18n::tr("models.params.device_absent"));
      const QString integrated = QString::fromUtf8(i18n::tr("models.params.device_integrated"));
      // Shown whole, or cut with an ellipsis keeping `mark` at its end; the tooltip holds all.
      const auto keeps = [&](const char* id, const QString& mark, int reserved) {
        auto* b = qobject_cast<QAbstractButton*>(find(id));
        ASSERT_NE(b, nullptr) << id;
        ASSERT_TRUE(b->isVisibleTo(&w)) << id;
        const QString t = b->text();
        // The name's start and the mark's start both show.
        const QString tip = ui::access::tip_text(b->toolTip());
        EXPECT_TRUE(t.contains(tip.left(3)))
            << id << " shows \"" << t.toStdString() << "\" for \"" << tip.toStdString() << "\"";
        EXPECT_TRUE(t.contains(mark.left(3))) << id << " shows \"" << t.toStdString() << "\"";
        EXPECT_TRUE(t.contains(QStringLiteral("…")))
            << id << " shows \"" << t.toStdString() << "\"";
        EXPECT_LE(b->fontMetrics().horizontalAdvance(t), b->width() - reserved)
            << id << " shows \"" << t.toStdString()
            << "\" cut without an ellipsis: " << b->fontMetrics().horizontalAdvance(t) << " px in "
            << b->width() << " px";
        EXPECT_TRUE(tip.endsWith(mark) && (tip.startsWith(QString::fromStdString(gone)) ||
                                           tip.startsWith(QStringLiteral("Intel(R) Iris(R) Xe"))))
            << id << " tooltip \"" << tip.toStdString() << "\"";
      };
      // The trigger keeps room for its arrow.
      keeps("device", absent, 2 * 9 + 16);
      drive.click_seen("device");
      ASSERT_TRUE(shown("params-options-device"));
      keeps(("dev-missing-" + gone).c_str(), absent, 2 * 12);
      keeps("dev-igpu0", integrated, 2 * 12);
      drive.click_seen("device");
      d.get<app::ModelParamsOps>().close();
      flush();
    }
  }
}

TEST_F(ParamsChoiceKeys, TabStaysInAnOpenChoice) {
  for (const QSize size : {QSize(800, 500), QSize(2560, 1440)}) {
    w.resize(size);
    flush();
    for (const bool en : {false, true}) {
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      d.get<app::ModelParamsOps>().open("chatter-3b", "Chatter", "chat");
      ASSERT_TRUE(wait_for(
          [&] { return panel() && panel()->show == app::ShowState::Loaded && !panel()->busy; }));
      for (const char* choice : {"thinking", "device"}) {
        SCOPED_TRACE(std::string(choice) + " at " + std::to_string(size.width()) +
                     (en ? " en" : " zh"));
        drive.click_seen(choice);
        ASSERT_TRUE(shown(QString("params-options-") + choice));
        QWidget* list = find(QString("params-options-") + choice);
        QWidget* trigger = find(choice);
        for (const bool forward : {true, false}) {
          std::vector<QWidget*> seen;
          for (int i = 0; i < 20; ++i) {
            QWidget* now = key(forward ? Qt::Key_Tab : Qt::Key_Backtab,
                               forward ? Qt::NoModifier : Qt::ShiftModifier);
            ASSERT_TRUE(shown(QString("params-options-") + choice)) << "the keys closed it";
            ASSERT_NE(now, nullptr);
            if (std::find(seen.begin(), seen.end(), now) != seen.end()) break;
            seen.push_back(now);
            EXPECT_TRUE(now == trigger || list->isAncestorOf(now))
                << (forward ? "Tab" : "Shift-Tab") << " goes to " << reach_probe::id_of(now)
                << " under the open list";
          }
          // The trigger and every option, each once.
          EXPECT_EQ(seen.size(), list->findChildren<QAbstractButton*>().size() + 1);
        }
        // Escape folds the list, leaves the dialog open and gives the focus back to the
        // trigger.
        key(Qt::Key_Escape);
        EXPECT_FALSE(shown(QString("params-options-") + choice));
        ASSERT_TRUE(panel());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), choice) << "after Escape";
        // Space on another option picks it; once the engine has answered, the keys go on from
        // the trigger.
        key(Qt::Key_Space);
        ASSERT_TRUE(shown(QString("params-options-") + choice)) << "Space opens the list";
        list = find(QString("params-options-") + choice);
        QWidget* other = nullptr;
        for (int i = 0; i < 20 && !other; ++i) {
          QWidget* now = key(Qt::Key_Tab);
          if (now && list->isAncestorOf(now) &&
              !qobject_cast<QAbstractButton*>(now)->text().startsWith(QStringLiteral("✓")))
            other = now;
        }
        ASSERT_NE(other, nullptr);
        const std::string picked = other->objectName().toStdString();
        key(Qt::Key_Space);
        EXPECT_FALSE(shown(QString("params-options-") + choice));
        ASSERT_TRUE(wait_for([&] { return panel() && !panel()->busy; }));
        flush();
        ASSERT_NE(QApplication::focusWidget(), nullptr) << "after picking " << picked;
        EXPECT_EQ(QApplication::focusWidget()->objectName(), choice) << "after picking " << picked;
        // Back to the default for the next round.
        d.get<app::ModelParamsOps>().set_one(choice, std::nullopt);
        ASSERT_TRUE(wait_for([&] { return panel() && !panel()->busy; }));
      }
    }
  }
}

}  // namespace

}  // namespace params_choice_keys_test
