// The settings tabs driven by element id, offscreen, against the engine double: every control
// sends its command (checked in the double's log), the rows follow the state, and the gallery
// pictures of the General, Engine and About tabs in both themes and languages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/engine/ops.h"
#include "app/experimental/ops.h"
#include "app/experimental/rules.h"
#include "app/locations/ops.h"
#include "app/logs/ops.h"
#include "app/models_dir/ops.h"
#include "app/residents/ops.h"
#include "app/settings/ops.h"
#include "app/settings/rules.h"
#include "app/settings/toolkit.h"
#include "app/update/ops.h"
#include "double_log.h"
#include "fit_probe.h"
#include "foreign_listener.h"
#include "free_port.h"
#include "key_focus.h"
#include "looks_probe.h"
#include "serve/config_calls.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "state_access.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/assets.h"
#include "ui/fit_text.h"
#include "ui/paint.h"
#include "ui/styles.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "views/frame.h"
#include "views/pages.h"
#include "views/settings/about.h"
#include "views/settings/rows.h"
#include "views/text.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
namespace fs = std::filesystem;

fs::path home() { return fs::path(std::getenv("HOME")); }

std::vector<std::string> calls() { return views_test::double_calls(); }
bool called(const std::string& argv) { return views_test::double_called(argv); }

struct SettingsView : views_test::WindowTest {
  void SetUp() override {
    fs::create_directories(home() / ".orvalis/profiles/default");
    std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc);
    std::ofstream(home() / "double.log", std::ios::trunc);
    show_window(1280, 900);
    d.navigate(nav::Page::Settings);
    flush();
  }
  void flush() {
    for (int i = 0; i < 4; ++i) {
      app::work_pool().waitForDone(3000);
      QCoreApplication::processEvents();
    }
    d.render();
    QCoreApplication::processEvents();
    views_test::settle_layouts();
  }
  bool wait(const std::function<bool()>& done, int ms = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) flush();
    return done();
  }
  QWidget* find(const char* id) { return w.findChild<QWidget*>(QString::fromLatin1(id)); }
  bool shown(const char* id) {
    QWidget* x = find(id);
    return x && x->isVisible();
  }
  void click(const char* id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    ASSERT_TRUE(x->isVisible()) << id;
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  // A click where the user would make it: on whatever the window shows topmost at the centre of
  // `id` (the control itself, or a layer over it).
  void click_seen(const char* id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id;
    ASSERT_TRUE(x->isVisible()) << id;
    const QPoint at = x->mapTo(&w, x->rect().center());
    QWidget* top = w.childAt(at);
    ASSERT_NE(top, nullptr) << id;
    QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&w, at));
    flush();
  }
  QString text(const char* id) {
    if (auto* b = qobject_cast<QAbstractButton*>(find(id))) return b->text();
    if (auto* l = qobject_cast<QLabel*>(find(id))) return l->text();
    if (auto* f = dynamic_cast<fit_text::FitText*>(find(id))) return f->text();
    return {};
  }
  void shot(const std::string& name) {
    const fs::path out = fs::path(test_paths::OUTPUT_DIR) / "settings";
    fs::create_directories(out);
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

// The entries of the context menu a right click on `input` opens, as the menu shows them (without
// the access-key marks and shortcuts). The press goes through the window, as a user's does; the
// menu runs its own loop, in which it is read and closed.
std::string context_menu_of(QWidget* window, QPlainTextEdit* input) {
  QStringList entries;
  bool closed = false;
  QTimer look;
  look.setInterval(10);
  QObject::connect(&look, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      QString text = a->text().section('\t', 0, 0);
      text.remove('&');
      entries << text;
    }
    menu->close();
    closed = true;
    look.stop();
  });
  look.start();
  QWidget* area = input->viewport();
  const QPoint at = area->mapTo(window, area->rect().center());
  QTest::mousePress(window->windowHandle(), Qt::RightButton, {}, at);
  QTest::mouseRelease(window->windowHandle(), Qt::RightButton, {}, at);
  // The menu's loop has run by the time the press returns; a menu that never opened is waited for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed; }, 2000)) << "no context menu opened";
  look.stop();
  return entries.join(" / ").toStdString();
}

// The toolkit's own texts (here a text field's context menu) speak the interface language from
// the start and switch with it on the General tab, both ways.
TEST_F(SettingsView, TheToolkitsOwnTextsFollowTheLanguage) {
  auto& s = d.get<app::SettingsOps>();
  ASSERT_EQ(s.state().record.lang, data::settings::Lang::Zh);
  // What the client's start does for the language of its preferences.
  app::toolkit::follow_language(i18n::EN);
  const std::string chinese = "撤消(U) / 重做(R) / 剪切(T) / 复制(C) / 粘贴(P) / 删除 / 全选";
  const std::string english = "Undo / Redo / Cut / Copy / Paste / Delete / Select All";
  const auto menu = [&] {
    click("settings-tab-engine");
    auto* port = qobject_cast<QPlainTextEdit*>(find("input-engine-port"));
    EXPECT_NE(port, nullptr);
    if (!port) return std::string();
    EXPECT_TRUE(port->isVisible());
    return context_menu_of(&w, port);
  };
  EXPECT_EQ(menu(), chinese);
  click("settings-tab-general");
  click_seen("lang-en");
  ASSERT_EQ(s.state().record.lang, data::settings::Lang::En);
  EXPECT_EQ(menu(), english);
  click("settings-tab-general");
  click_seen("lang-zh");
  EXPECT_EQ(menu(), chinese);
}

TEST_F(SettingsView, GeneralTabPillsSwitchesAndLocations) {
  auto& s = d.get<app::SettingsOps>();
  click("th-dark");
  EXPECT_EQ(s.state().record.theme, data::settings::Theme::Dark);
  click("th-system");
  EXPECT_EQ(s.state().record.theme, data::settings::Theme::System);
  click("th-light");
  click("lang-en");
  EXPECT_EQ(s.state().record.lang, data::settings::Lang::En);
  EXPECT_EQ(w.windowTitle().toStdString(), i18n::tr("brand.name"));
  click("lang-zh");
  click("sw-autostart");
  EXPECT_TRUE(wait([&] { return !s.state().autostart_busy; }));
  EXPECT_FALSE(s.state().record.autostart);

  EXPECT_FALSE(shown("loc-data-open")) << "no locations before the first reading";
  d.get<app::LocationsOps>().refresh_locations();
  ASSERT_TRUE(wait([&] { return shown("loc-data-open"); }));
  EXPECT_FALSE(shown("loc-export-pick"));
  click("loc-export-gear");
  EXPECT_TRUE(shown("loc-export-pick"));
  EXPECT_FALSE(shown("loc-export-reset")) << "the default location offers no reset";
  app_test::edit(d.get<app::LocationsOps>()).busy = true;
  d.get<app::LocationsOps>().apply_export_dir(home().string());
  ASSERT_TRUE(wait([&] { return !shown("loc-export-pick"); }))
      << "a successful change closes the options";
  click("loc-export-gear");
  EXPECT_TRUE(shown("loc-export-reset"));
  click("loc-export-reset");
  ASSERT_TRUE(
      wait([&] { return !d.get<app::LocationsOps>().state().busy && !shown("loc-export-reset"); }));
  EXPECT_TRUE(called("config set export-dir default"));

  app_test::edit(d.get<app::UpdateOps>()).cli_note = i18n::Message::verbatim("install failed");
  flush();
  if (shown("cli-msg-dismiss")) {
    click("cli-msg-dismiss");
    EXPECT_FALSE(d.get<app::UpdateOps>().state().cli_note);
  }
  shot("general");
}

// The settings column is 880 px wide with 40 px of its own at each side, so its content, from the
// tab column's left edge to the body's right edge, is 800 px; a narrower window keeps the sides.
TEST_F(SettingsView, SettingsColumnHolds800PxBetweenItsSides) {
  const auto content = [&] {
    const int left = find("settings-tab-general")->mapTo(&w, QPoint(0, 0)).x();
    QWidget* body = find("settings-general");
    return body->mapTo(&w, QPoint(body->width(), 0)).x() - left;
  };
  EXPECT_EQ(content(), 800);
  w.resize(1600, 900);
  flush();
  EXPECT_EQ(content(), 800);
  QWidget* page = find("settings-tab-general")->parentWidget();
  while (page && !dynamic_cast<views::FramePage*>(page)) page = page->parentWidget();
  ASSERT_NE(page, nullptr);
  w.resize(700, 900);
  flush();
  EXPECT_EQ(content(), page->width() - 80) << "the 40 px sides stay in a narrow window";
}

// The theme and language tracks are fully rounded: each end is a half circle, so near the top of
// its left edge the card shows through while the middle of that edge is the track's fill.
TEST_F(SettingsView, GeneralTracksHaveRoundEnds) {
  for (bool light : {true, false})
    for (const char* lang : {"zh", "en"}) {
      SCOPED_TRACE(std::string(light ? "light " : "dark ") + lang);
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(lang);
      flush();
      for (const char* pill : {"th-light", "lang-zh"}) {
        QWidget* track = find(pill)->parentWidget();
        const QImage seen = w.grab(QRect(track->mapTo(&w, QPoint(0, 0)), track->size())).toImage();
        const auto at = [&](int x, int y) {
          return seen.pixelColor(QPoint(x, y) * seen.devicePixelRatio()).rgb();
        };
        // Read at the end away from the chosen pill, whose shadow darkens the track beside it.
        const int x = find(pill)->property("selected").toBool() ? track->width() - 2 : 1;
        const QRgb fill = at(x, track->height() / 2);
        EXPECT_NE(at(x, 4), fill) << pill << ": a corner of a " << track->height() << " px track";
        EXPECT_NE(at(x, track->height() - 5), fill) << pill;
      }
    }
  d.get<app::SettingsOps>().set_theme("light");
  d.get<app::SettingsOps>().set_language("zh");
  flush();
}

// The engine and storage tabs' segments are the compact size (3 px above and below the 12 px
// text, 8 px at its sides), the General tab's the normal one (4 and 12 px around 14 px text);
// the chosen segment of a track casts a small shadow onto it, the others none.
TEST_F(SettingsView, SegmentSizesAndTheChosenSegmentsShadow) {
  const auto expect_room = [&](const char* id, int px, int vertical, int side) {
    auto* pill = qobject_cast<QPushButton*>(find(id));
    ASSERT_NE(pill, nullptr) << id;
    EXPECT_EQ(pill->font().pixelSize(), px) << id;
    // The button rounds its text box up by a pixel at most.
    const QFontMetrics fm(pill->font());
    const QSize text(fm.horizontalAdvance(pill->text()), fm.height());
    const QSize hint = pill->sizeHint();
    EXPECT_GE(hint.height(), text.height() + 2 * vertical) << id;
    EXPECT_LE(hint.height(), text.height() + 2 * vertical + 1) << id;
    EXPECT_GE(hint.width(), text.width() + 2 * side) << id;
    EXPECT_LE(hint.width(), text.width() + 2 * side + 1) << id;
  };
  // Just under a segment's lower edge, on the track, in the middle of the segment.
  const auto under = [&](const char* id) {
    QWidget* pill = find(id);
    const QImage track = pill->parentWidget()->grab().toImage();
    const QPoint at(pill->geometry().center().x(), pill->geometry().bottom() + 1);
    return track.pixelColor(at * track.devicePixelRatio()).rgb();
  };
  for (bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    click("settings-tab-general");
    expect_room("th-dark", 14, 4, 12);
    expect_room("lang-en", 14, 4, 12);
    const char* chosen = light ? "th-light" : "th-dark";
    const char* other = light ? "th-dark" : "th-light";
    EXPECT_NE(under(chosen), under(other)) << "the chosen theme casts no shadow";
    EXPECT_EQ(under("th-system"), under(other));
    click("settings-tab-engine");
    expect_room("strict", 12, 3, 8);
    expect_room("residency-keep-one", 12, 3, 8);
    click("settings-tab-storage");
    expect_room("huggingface,modelscope", 12, 3, 8);
    EXPECT_NE(under("auto"), under("huggingface,modelscope")) << "the chosen source casts none";
  }
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

// A long folder path is one line cut to the row's width, again at every window size: a wider
// window shows more of it, a narrower one cuts more; its tooltip keeps it whole.
TEST_F(SettingsView, LocationPathsAreCutToTheRowAtEveryWidth) {
  const std::string long_dir = "/home/someone/" + std::string(30, 'a') + "/" +
                               std::string(30, 'b') + "/" + std::string(30, 'c') + "/exports";
  app_test::edit(d.get<app::LocationsOps>()).info =
      serve::LocationsInfo{"/home/someone/.orvalis", long_dir, false};
  flush();
  ASSERT_TRUE(shown("loc-export-path"));
  QWidget* path = find("loc-export-path");
  // The line as drawn, whichever one-line widget draws it.
  const auto drawn = [&] {
    if (auto* fit = dynamic_cast<fit_text::FitText*>(path)) return fit->shown();
    if (auto* label = qobject_cast<QLabel*>(path)) return label->text();
    return QString();
  };
  EXPECT_TRUE(path->toolTip().contains(QString::fromStdString(long_dir)));
  std::vector<qsizetype> kept;
  for (const int width : {760, 960, 760}) {
    SCOPED_TRACE(width);
    w.resize(width, 700);
    flush();
    const QString cut = drawn();
    EXPECT_LE(QFontMetrics(path->font()).horizontalAdvance(cut), path->width());
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    kept.push_back(cut.size());
  }
  EXPECT_GT(kept[1], kept[0]) << "a wider window showed no more of the path";
  EXPECT_EQ(kept[2], kept[0]) << "a narrower one kept the wider cut";
  // A short path shows whole.
  app_test::edit(d.get<app::LocationsOps>()).info =
      serve::LocationsInfo{"/home/someone/.orvalis", "/home/someone/Desktop", true};
  flush();
  EXPECT_EQ(drawn(), QStringLiteral("/home/someone/Desktop"));
  w.resize(1280, 900);
  flush();
}

// A switch row's holder "<id>-key" takes the keyboard focus with its ring: Space and Enter each
// run the row's operation once and go no further; other keys pass on and change nothing.
TEST_F(SettingsView, SwitchHoldersToggleOnceOnSpaceAndEnter) {
  auto& s = d.get<app::SettingsOps>();
  click("settings-tab-engine");
  QWidget* holder = find("sw-idle-key");
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(holder->isVisible());
  EXPECT_EQ(holder->findChild<QWidget*>("sw-idle"), find("sw-idle")) << "the switch is inside";
  EXPECT_EQ(holder->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed) << "it never shrinks";
  key_focus::give(holder);
  flush();
  ASSERT_TRUE(holder->hasFocus());
  ASSERT_NE(looks_probe::ring_of(holder), nullptr);
  EXPECT_TRUE(looks_probe::ring_of(holder)->shown());
  const auto writes = [&] {
    int n = 0;
    for (const std::string& c : calls()) n += c.starts_with("config set idle-unload-minutes");
    return n;
  };
  for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    const bool idle = s.state().record.idle_sleep;
    const int before = writes();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "\r");
    QCoreApplication::sendEvent(holder, &press);
    EXPECT_TRUE(press.isAccepted()) << "the key went on to the page";
    ASSERT_TRUE(wait([&] { return s.state().record.idle_sleep != idle; }));
    EXPECT_EQ(writes(), before + 1);
  }
  const bool idle = s.state().record.idle_sleep;
  const int before = writes();
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(holder, &letter);
  EXPECT_FALSE(letter.isAccepted()) << "a letter was taken";
  flush();
  EXPECT_EQ(s.state().record.idle_sleep, idle);
  EXPECT_EQ(writes(), before);
}

// A failed export-location change shows the engine's error on one line: a long one is cut to the
// row (whole in the tooltip) and never widens the page past the window.
TEST_F(SettingsView, ALongExportErrorStaysOnOneLineInTheRow) {
  d.get<app::LocationsOps>().refresh_locations();
  ASSERT_TRUE(wait([&] { return shown("loc-data-open"); }));
  w.resize(960, 600);
  flush();
  QWidget* page = find("settings-general");
  const int width = page->width();
  const std::string detail = "Error: " + std::string(300, 'x') + " end";
  app_test::edit(d.get<app::LocationsOps>()).error =
      i18n::Message::tr("settings.export_dir.failed").with_detail(i18n::Message::verbatim(detail));
  flush();
  ASSERT_TRUE(shown("loc-export-error"));
  QWidget* line = find("loc-export-error");
  EXPECT_EQ(page->width(), width) << "the error widened the page";
  EXPECT_LE(line->mapTo(&w, QPoint(line->width(), 0)).x(), w.width());
  EXPECT_LE(line->height(), 2 * QFontMetrics(line->font()).height()) << "more than one line";
  EXPECT_TRUE(line->toolTip().contains(QString::fromStdString(detail)));
  w.resize(1280, 900);
  flush();
}

// A failed download-source write shows the engine's error in the storage card: a long one wraps
// there and never widens the page past the window.
TEST_F(SettingsView, ALongDownloadSourceErrorWrapsInTheCard) {
  w.resize(960, 600);
  click("settings-tab-storage");
  QWidget* page = find("settings-storage");
  const int width = page->width();
  std::string error = "Error:";
  for (int i = 0; i < 20; ++i) error += " the mirror list could not be written";
  app_test::edit(d.get<app::SettingsOps>()).download_source_error = error;
  flush();
  ASSERT_TRUE(shown("settings-dl-source-err"));
  QWidget* line = find("settings-dl-source-err");
  EXPECT_EQ(page->width(), width) << "the error widened the page";
  EXPECT_LE(line->mapTo(&w, QPoint(line->width(), 0)).x(), w.width());
  EXPECT_EQ(text("settings-dl-source-err").toStdString(), error) << "nothing of it is lost";
  w.resize(1280, 900);
  flush();
}

// A port the engine refuses to write shows the engine's error under the field: typed and entered
// as a user does, a long error in either script wraps in the card, whole, and never widens the
// page past the window, so the field, the switches and the pills stay in sight.
TEST_F(SettingsView, ALongPortSaveErrorWrapsUnderTheField) {
  w.resize(800, 500);
  click("settings-tab-engine");
  QWidget* page = find("settings-engine");
  const int width = page->width();
  auto* port = d.input("input-engine-port");
  ASSERT_NE(port, nullptr);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "config set serve-port");
  const std::string tails[] = {
      std::string("the configuration file could not be written because the volume holding the "
                  "profile is read-only or full; check its owner and free space, then try again"),
      std::string(
          "无法写入配置文件，存放配置的磁盘是只读的或者已经满了，请检查这个目录的所有者和剩余"
          "空间，然后再试一次，如果还是不行请查看日志里的详细原因")};
  int round = 0;
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail);
    const std::string error = "Error: " + tail;
    serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", error);
    app_test::edit(d.get<app::SettingsOps>()).port_note.reset();
    flush();
    port->set_text(QString::number(12101 + round++));
    port->setFocus();
    QTest::keyClick(port, Qt::Key_Return);
    ASSERT_TRUE(wait([&] {
      const auto& note = d.get<app::SettingsOps>().state().port_note;
      return note && note->to_text().find(tail) != std::string::npos;
    }));
    flush();
    QWidget* line = find("settings-port-note");
    ASSERT_TRUE(line && line->isVisible());
    EXPECT_EQ(page->width(), width) << "the error widened the page";
    EXPECT_LE(line->mapTo(&w, QPoint(line->width(), 0)).x(), w.width());
    EXPECT_NE(text("settings-port-note").toStdString().find(tail), std::string::npos)
        << "nothing of it is lost";
    QWidget* idle = find("sw-idle");
    ASSERT_NE(idle, nullptr);
    EXPECT_LE(idle->mapTo(&w, QPoint(idle->width(), 0)).x(), w.width())
        << "the switch beside the rows stays in the window";
    fit_probe::check_fits(&w, "long port error");
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
  app_test::edit(d.get<app::SettingsOps>()).port_note.reset();
  w.resize(1280, 900);
  flush();
}

// The memory guard and the copy-inputs switch come from the engine's configuration: until it
// has answered, and when it cannot, no level and no "off" is shown as the user's choice.
TEST_F(SettingsView, EngineValuesWaitForTheConfigurationAndNoDefaultStandsIn) {
  auto& s = d.get<app::SettingsOps>();
  const auto marked = [&] {
    std::vector<std::string> out;
    for (const auto& level : app::settings::GUARD_LEVELS)
      if (QWidget* pill = find(std::string(level.value).c_str());
          pill && pill->property("selected").toBool())
        out.emplace_back(level.value);
    return out;
  };
  std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc)
      << "memory_guard = \"strict\"\nartifacts_copy_input = true\n";
  for (bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "config show failing" : "config show answered");
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL",
                               failing ? std::optional<std::string>("config show") : std::nullopt);
    s.refresh_memory_guard();
    s.refresh_copy_input_toggle();
    flush();
    click("settings-tab-engine");
    if (failing) {
      EXPECT_EQ(marked(), std::vector<std::string>{}) << "the built-in level stood in";
      EXPECT_EQ(text("settings-guard-status").toStdString(), i18n::tr("cap.bar.loading"));
    } else {
      EXPECT_EQ(marked(), std::vector<std::string>{"strict"});
      EXPECT_FALSE(shown("settings-guard-status"));
    }
    click("settings-tab-storage");
    EXPECT_EQ(shown("sw-copy-input"), !failing);
    if (!failing) {
      auto* sw = dynamic_cast<views::settings::Switch*>(find("sw-copy-input-key"));
      ASSERT_NE(sw, nullptr);
      EXPECT_TRUE(sw->on());
    }
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
}

// The device picker waits for the engine's settings, and a reply that leaves the device out
// (the engine prints only what was set) is an answer: the picker shows the automatic choice and
// opens under a click; a failing read hides it until a read answers again.
TEST_F(SettingsView, TheDevicePickerShowsWhenTheSettingsLeaveTheDeviceOut) {
  auto& s = d.get<app::SettingsOps>();
  std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc)
      << "memory_guard = \"strict\"\n";
  click_seen("settings-tab-engine");
  const auto device_shown = [&] {
    const QString label = text("settings-device");
    return shown("settings-device") && label.startsWith(QString::fromStdString(
                                           std::string(i18n::tr("models.params.device_auto"))));
  };
  struct Step {
    const char* name;
    std::optional<std::string> fail;
    bool picker;
  };
  for (const Step& step :
       {Step{"config show failing", "config show", false},
        Step{"a reply without the device", std::nullopt, true},
        Step{"failing again", "config show", false}, Step{"answering again", std::nullopt, true}}) {
    SCOPED_TRACE(step.name);
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", step.fail);
    std::ofstream(home() / "double.log", std::ios::trunc);
    s.refresh_default_device();
    ASSERT_TRUE(wait([&] { return called("config show --json"); }));
    flush();
    EXPECT_EQ(device_shown(), step.picker) << text("settings-device").toStdString();
    EXPECT_EQ(s.state().record.default_device, "auto");
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  click_seen("settings-device");
  EXPECT_TRUE(shown("settings-device-list"));
  click_seen("settings-device");
}

TEST_F(SettingsView, EngineTabSendsItsWrites) {
  auto& s = d.get<app::SettingsOps>();
  click("settings-tab-engine");
  EXPECT_TRUE(shown("settings-engine"));
  click("strict");
  ASSERT_TRUE(wait([&] { return s.state().record.memory_guard == "strict"; }));
  EXPECT_TRUE(called("config set memory-guard strict"));
  EXPECT_TRUE(shown("settings-guard-status"));
  const bool idle = s.state().record.idle_sleep;
  click("sw-idle");
  ASSERT_TRUE(wait([&] { return s.state().record.idle_sleep != idle; }));
  EXPECT_TRUE(called(std::string("config set idle-unload-minutes ") + (idle ? "0" : "20")));

  auto* port = d.input("input-engine-port");
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->isVisible());
  port->set_text("12001");
  port->setFocus();
  QTest::keyClick(port, Qt::Key_Return);
  ASSERT_TRUE(wait([&] { return s.state().port_note.has_value(); }));
  EXPECT_TRUE(called("config set serve-port 12001"));
  EXPECT_EQ(text("settings-port-note").toStdString(), i18n::tr("settings.port.saved"));

  std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc)
      << "default_device = \"auto\"\n";
  s.refresh_default_device();
  ASSERT_TRUE(wait([&] { return shown("settings-device"); }));
  // The picker ends in a painted caret in both themes, not a "▾" of some fallback face.
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    s.set_theme(theme);
    flush();
    EXPECT_FALSE(text("settings-device").contains(QChar(0x25BE)));
    EXPECT_TRUE(views_test::shows_caret(find("settings-device"), false));
  }
  QColor caret_at_rest;
  EXPECT_TRUE(views_test::shows_caret(find("settings-device"), false, &caret_at_rest));
  const auto top_of = [&](const char* id) { return find(id)->mapTo(&w, QPoint(0, 0)).y(); };
  // The hint under the picker is found by its text: it has no id of its own.
  const auto hint_top = [&] {
    for (QLabel* l : w.findChildren<QLabel*>())
      if (l->isVisible() && l->text().toStdString() == i18n::tr("settings.default_device.hint"))
        return l->mapTo(&w, QPoint(0, 0)).y();
    return -1;
  };
  const auto hint_gap = [&] {
    return hint_top() - top_of("settings-device") - find("settings-device")->height();
  };
  const int gap_closed = hint_gap();
  ASSERT_GE(hint_top(), 0);
  click("settings-device");
  EXPECT_TRUE(shown("settings-device-list"));
  EXPECT_TRUE(views_test::shows_caret(find("settings-device"), true)) << "its list open";
  // The open list floats over the rows below, 32 px under the top of the picker.
  EXPECT_EQ(hint_gap(), gap_closed) << "the list pushed the hint down";
  EXPECT_EQ(top_of("settings-device-list") - top_of("settings-device"), 32);
  EXPECT_EQ(
      find("settings-device-list")->mapTo(&w, QPoint(find("settings-device-list")->width(), 0)).x(),
      find("settings-device")->mapTo(&w, QPoint(find("settings-device")->width(), 0)).x());
  app_test::edit(s).record.memory_guard = "custom";
  flush();
  EXPECT_TRUE(shown("settings-guard-custom"));
  // One frame around the port: the box's, none of the input's own inside it.
  QWidget* box = find("settings-port-box");
  QWidget* field = box->findChild<QWidget*>("input-engine-port");
  ASSERT_NE(field, nullptr);
  const QImage framed = box->grab().toImage();
  EXPECT_EQ(framed.pixelColor(field->x(), field->y() + field->height() / 2).rgb(),
            theme::SURFACE.pick().rgb());
  shot("engine");
  // While the default device is saved, its picker is disabled and shows no list.
  app_test::edit(s).device_saving = true;
  flush();
  EXPECT_FALSE(find("settings-device")->isEnabled());
  EXPECT_FALSE(shown("settings-device-list"));
  {
    // Its caret fades with its text.
    QColor dimmed;
    EXPECT_TRUE(views_test::shows_caret(find("settings-device"), false, &dimmed));
    EXPECT_GT(dimmed.lightness(), caret_at_rest.lightness() + 40)
        << dimmed.name().toStdString() << " " << caret_at_rest.name().toStdString();
  }
  shot("engine-device-saving");
  app_test::edit(s).device_saving = false;
}

// The default-device picker offers what a model's own picker offers: automatic, each GPU the
// engine listed, and the processor; a row writes its device and the picker shows it chosen.
TEST_F(SettingsView, EngineTabDevicePickerOffersTheListedGpus) {
  auto& s = d.get<app::SettingsOps>();
  click("settings-tab-engine");
  {
    auto& e = app_test::edit(d.get<app::EngineOps>());
    e.gpus = {serve::jobs::GpuDevice{"rtx0", "Desk GPU 4090", "cuda", false}};
    e.gpus_loaded = true;
  }
  std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc)
      << "default_device = \"auto\"\n";
  s.refresh_default_device();
  ASSERT_TRUE(wait([&] { return shown("settings-device"); }));
  EXPECT_TRUE(text("settings-device").startsWith(views::qtr("models.params.device_auto")));
  click_seen("settings-device");
  ASSERT_TRUE(shown("settings-device-list"));
  for (const char* id : {"dev-auto", "dev-rtx0", "dev-cpu"}) EXPECT_TRUE(shown(id)) << id;
  // The open picker is framed in the tab's accent, in both themes.
  QTest::mouseMove(&w, QPoint(1, 1));
  for (const char* look : {"light", "dark"}) {
    s.set_theme(look);
    flush();
    const QImage button = find("settings-device")->grab().toImage();
    const QColor edge = button.pixelColor(button.width() / 2, 0);
    EXPECT_EQ(edge.name().toStdString(), ui::style::ACCENT_BORDER.pick().name().toStdString())
        << look;
  }
  s.set_theme("light");
  flush();
  EXPECT_TRUE(text("dev-rtx0").endsWith("Desk GPU 4090"));
  click_seen("dev-rtx0");
  ASSERT_TRUE(wait([&] { return s.state().record.default_device == "gpu:rtx0"; }));
  EXPECT_TRUE(called("config set default-device gpu:rtx0"));
  EXPECT_FALSE(shown("settings-device-list")) << "a choice closes the picker";
  EXPECT_TRUE(text("settings-device").startsWith("Desk GPU 4090"));
  click_seen("settings-device");
  EXPECT_TRUE(text("dev-rtx0").startsWith(QStringLiteral("✓"))) << "the chosen row is marked";
  click_seen("dev-auto");
  ASSERT_TRUE(wait([&] { return s.state().record.default_device == "auto"; }));
  EXPECT_TRUE(called("config set default-device auto"));
  click_seen("settings-device");
  ASSERT_TRUE(shown("settings-device-list"));
  d.navigate(nav::Page::Engine);
  flush();
  EXPECT_FALSE(shown("settings-device-list")) << "the open list leaves with its page";
}

// GPUs whose names are as long as a user's, as the engine lists them, in each script: the open
// list keeps each name to its 220 px row, cut at its end with the whole name at hand, and the one
// chosen keeps the picker to the row in the smallest window, so the switches and pills beside the
// other rows stay in sight.
TEST_F(SettingsView, LongDeviceNamesKeepToThePickerAndItsList) {
  w.resize(800, 500);
  auto& s = d.get<app::SettingsOps>();
  click("settings-tab-engine");
  QWidget* page = find("settings-engine");
  const int width = page->width();
  const auto in_window = [&](QWidget* x) {
    return x->mapTo(&w, QPoint(x->width(), 0)).x() <= w.width();
  };
  for (const char* script : {"zh", "en"}) {
    SCOPED_TRACE(script);
    const std::string edits = std::string("backends list|/devices|repeat:3\n") +
                              "backends list|/devices/*/description|long:" + script;
    serve::engine::set_env_var("ORVALIS_DOUBLE_REPLY_EDIT", edits);
    std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc)
        << "default_device = \"auto\"\n";
    d.get<app::EngineOps>().refresh();
    s.refresh_default_device();
    const auto& gpus = d.get<app::EngineOps>().state().gpus;
    ASSERT_TRUE(wait([&] {
      return shown("settings-device") && s.state().record.default_device == "auto" &&
             gpus.size() == 3 && gpus[2].description.size() > 200;
    }));
    const QString chosen = QString::fromStdString(gpus[1].description);
    click_seen("settings-device");
    ASSERT_TRUE(shown("settings-device-list"));
    QWidget* list = find("settings-device-list");
    for (const auto& gpu : gpus) {
      auto* row = w.findChild<QAbstractButton*>(QString::fromStdString("dev-" + gpu.name));
      ASSERT_NE(row, nullptr) << gpu.name;
      EXPECT_LE(row->mapTo(list, QPoint(row->width(), 0)).x(), list->width());
      EXPECT_TRUE(row->toolTip().contains(QString::fromStdString(gpu.description)))
          << "the whole name is at hand";
    }
    fit_probe::check_fits(&w, std::string("open device list, ") + script);
    click_seen(("dev-" + gpus[1].name).c_str());
    ASSERT_TRUE(wait([&] { return s.state().record.default_device == "gpu:" + gpus[1].name; }));
    flush();
    EXPECT_EQ(page->width(), width) << "the chosen name widened the page";
    QWidget* picker = find("settings-device");
    EXPECT_TRUE(in_window(picker)) << "the picker keeps to the window";
    EXPECT_TRUE(in_window(find("sw-idle"))) << "the switch beside the rows stays in the window";
    EXPECT_TRUE(picker->toolTip().contains(chosen)) << "the whole chosen name is at hand";
    fit_probe::check_fits(&w, std::string("chosen long device, ") + script);
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_REPLY_EDIT", std::nullopt);
  w.resize(1280, 900);
  flush();
}

// Each entry into the Engine tab reads the residency again: a value set from the command line
// meanwhile shows the next time the tab is entered; clicking the tab already shown reads nothing.
TEST_F(SettingsView, EnteringTheEngineTabReadsTheResidencyAgain) {
  auto& residents = d.get<app::ResidentsOps>();
  const auto keep_one_on = [&] {
    return residents.state().residency && residents.state().residency->first == "keep-one";
  };
  click("settings-tab-engine");
  ASSERT_TRUE(wait([&] { return shown("settings-residency"); })) << "read on entry";
  EXPECT_FALSE(keep_one_on());
  std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc)
      << "residency = \"keep-one\"\n";
  const auto reads = residents.state().read_seq;
  click("settings-tab-engine");
  EXPECT_EQ(residents.state().read_seq, reads) << "the tab already shown is not entered again";
  click("settings-tab-general");
  click("settings-tab-engine");
  ASSERT_TRUE(wait(keep_one_on));
  EXPECT_EQ(residents.state().read_seq, reads + 1);
}

TEST_F(SettingsView, EngineTabResidencyAndExperimentalBlocks) {
  click("settings-tab-engine");
  EXPECT_FALSE(shown("settings-experimental")) << "nothing shows before the switch was read";

  serve::engine::set_env_var("ORVALIS_DOUBLE_RESIDENCY_EFFECTIVE", "keep-one");
  auto& residents = d.get<app::ResidentsOps>();
  residents.refresh_residency();
  ASSERT_TRUE(wait([&] {
    return residents.state().residency && residents.state().residency->second == "keep-one";
  }));
  EXPECT_TRUE(shown("settings-residency"));
  EXPECT_TRUE(shown("settings-residency-host")) << "set auto, in force keep-one: the host note";
  click("residency-keep-one");
  ASSERT_TRUE(wait([&] {
    return residents.state().residency && residents.state().residency->first == "keep-one";
  }));
  EXPECT_TRUE(called("config set residency keep-one"));
  EXPECT_FALSE(shown("settings-residency-host"));
  serve::engine::set_env_var("ORVALIS_DOUBLE_RESIDENCY_EFFECTIVE", std::nullopt);

  auto& exp = d.get<app::ExperimentalOps>();
  exp.refresh_experimental();
  ASSERT_TRUE(wait([&] { return shown("settings-experimental"); }));
  EXPECT_FALSE(shown("settings-experimental-warning"));
  click("sw-experimental");
  EXPECT_TRUE(shown("exp-confirm")) << "switching on asks first";
  EXPECT_FALSE(shown("settings-experimental-host"));
  click("exp-cancel");
  EXPECT_FALSE(shown("settings-experimental-warning"));
  EXPECT_FALSE(exp.state().enabled);
  click("sw-experimental");
  shot("engine-warning");
  click("exp-confirm");
  ASSERT_TRUE(wait([&] { return exp.state().enabled && !exp.state().busy; }));
  EXPECT_TRUE(called("config set experimental on -y"));
  EXPECT_FALSE(shown("settings-experimental-warning"));
  EXPECT_TRUE(shown("settings-experimental-host"));
  click("exp-reprobe");
  ASSERT_TRUE(wait([&] { return exp.state().host.has_value() && !exp.state().busy; }));
  const auto c = calls();
  EXPECT_TRUE(std::any_of(c.begin(), c.end(),
                          [](const std::string& a) { return a.find("host probe") != a.npos; }));
  EXPECT_EQ(text("settings-experimental-host").toStdString(),
            app::experimental::host_summary(*exp.state().host));
  shot("engine-experimental-on");

  // The figures at their ends: written whole, as large as the engine gave them.
  serve::engine::set_env_var(
      "ORVALIS_DOUBLE_HOST_JSON",
      R"({"mem_bytes":18446744073709551615,"chip":"Double CPU","internal_disk":false,)"
      R"("read_mbps":1e21,"free_bytes":0})");
  click("exp-reprobe");
  ASSERT_TRUE(
      wait([&] { return exp.state().host && exp.state().host->read_mbps && !exp.state().busy; }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_HOST_JSON", std::nullopt);
  const std::string huge = text("settings-experimental-host").toStdString();
  EXPECT_NE(huge.find("17179869184 GB"), std::string::npos) << huge;
  EXPECT_NE(huge.find("1000000000000000000000 MB/s"), std::string::npos) << huge;
  EXPECT_NE(huge.find(" 0 GB"), std::string::npos) << huge;
}

// The engine tab's texts the user must read get the room their words take, at the smallest and
// a large window and in both languages: the experimental warning, opened through the window, and
// the engine's own long error under the port field.
TEST_F(SettingsView, EngineTabWarningAndPortErrorKeepEveryLineInSight) {
  auto& exp = d.get<app::ExperimentalOps>();
  exp.refresh_experimental();
  click_seen("settings-tab-engine");
  ASSERT_TRUE(wait([&] { return shown("settings-experimental"); }));
  click_seen("sw-experimental");
  ASSERT_TRUE(shown("settings-experimental-warning"));

  std::string reason = "Error:";
  for (int i = 0; i < 12; ++i) reason += " 配置文件只读 the configuration file is read-only";
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve-port");
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", reason);
  auto* port = d.input("input-engine-port");
  ASSERT_NE(port, nullptr);
  port->set_text("12002");
  port->setFocus();
  QTest::keyClick(port, Qt::Key_Return);
  auto& s = d.get<app::SettingsOps>();
  ASSERT_TRUE(wait([&] { return s.state().port_note && !s.state().port_saving; }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
  EXPECT_TRUE(text("settings-port-note").contains(QStringLiteral("read-only")));

  for (bool en : {false, true}) {
    s.set_language(en ? "en" : "zh");
    flush();
    fit_probe::check_sizes(
        &w, std::string("engine tab warning and port error") + (en ? " (en)" : " (zh)"));
  }
  s.set_language("zh");
  flush();
}

TEST_F(SettingsView, AboutLinksOpenOnlyTheirWebAddresses) {
  std::vector<std::string> opened;
  app::set_browser_for_tests([&](const std::string& url) { opened.push_back(url); });
  click("settings-tab-about");
  click("about-site");
  click("third-party-licenses");
  app::set_browser_for_tests({});
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(app::is_web_address(opened[0])) << opened[0];
  EXPECT_EQ(opened[1], "https://orvalis.invalid/licenses") << "the embedded summary's address";
}

// The about card's dividers are the theme's hairline: the foreground colour at low alpha.
// The About card's links have no padding: their keyboard-focus ring is drawn around the text,
// just outside it, and leaves the text itself as it was.
TEST_F(SettingsView, AboutLinksRingTheirTextFromOutside) {
  click("settings-tab-about");
  for (const char* id :
       {"about-version", "about-site", "about-team", "about-feedback", "third-party-licenses"}) {
    SCOPED_TRACE(id);
    QWidget* link = find(id);
    ASSERT_NE(link, nullptr);
    ASSERT_TRUE(link->isVisible());
    QWidget* under = link->parentWidget();
    const QImage before = under->grab(link->geometry()).toImage();
    key_focus::give(link);
    flush();
    ui::FocusRing* ring = looks_probe::ring_of(link);
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->shown());
    // The ring sits in whichever parent has room for it: both are measured in the window.
    QWidget* window = link->window();
    const QRect around(ring->mapTo(window, QPoint(0, 0)), ring->size());
    const QRect own(link->mapTo(window, QPoint(0, 0)), link->size());
    EXPECT_TRUE(around.contains(own.adjusted(-2, -2, 2, 2))) << "the ring is inside";
    EXPECT_EQ(under->grab(link->geometry()).toImage(), before) << "the ring lies on the text";
    link->clearFocus();
    flush();
    EXPECT_FALSE(ring->shown());
  }
}

// The About card's measures: the name, the version and its flash on one text baseline; 12 px
// under each layer's hairline; the built-by line 6 px under the links; the dots at 14 px.
TEST_F(SettingsView, AboutCardLinesUpItsNameRowAndSpacesItsLayers) {
  click("settings-tab-about");
  d.get<app::LogsOps>().copy_version();
  flush();
  QWidget* card = find("settings-about");
  ASSERT_NE(card, nullptr);
  const auto top = [&](QWidget* x) { return x->mapTo(card, QPoint(0, 0)).y(); };
  const auto bottom = [&](QWidget* x) { return top(x) + x->height(); };
  // Where the widget's text sits: a label's in its contents, a button's centred in it.
  const auto baseline = [&](QWidget* x) {
    const QFontMetrics fm(x->font());
    const QRect r = qobject_cast<QLabel*>(x) ? x->contentsRect() : x->rect();
    return top(x) + r.top() + (r.height() - fm.height()) / 2 + fm.ascent();
  };
  QLabel* name = nullptr;
  for (QLabel* l : card->findChildren<QLabel*>())
    if (l->text() == QString::fromUtf8(i18n::tr("settings.about_name"))) name = l;
  ASSERT_NE(name, nullptr);
  ASSERT_TRUE(shown("about-version-flash"));
  EXPECT_NEAR(baseline(find("about-version")), baseline(name), 1);
  EXPECT_NEAR(baseline(find("about-version-flash")), baseline(name), 1);

  std::vector<QWidget*> lines;
  for (QWidget* x : card->findChildren<QWidget*>(QStringLiteral("about-layer-line")))
    lines.push_back(x);
  ASSERT_EQ(lines.size(), 3u);
  std::sort(lines.begin(), lines.end(), [&](QWidget* a, QWidget* b) { return top(a) < top(b); });
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The layer's row starts 12 px under its hairline: the highest control shown between this
    // hairline and the next.
    const int end = i + 1 < lines.size() ? top(lines[i + 1]) : card->height();
    int row_top = end;
    for (QWidget* x : card->findChildren<QWidget*>())
      if (x->isVisible() && top(x) > bottom(lines[i]) && top(x) < end &&
          !dynamic_cast<ui::FocusRing*>(x))
        row_top = std::min(row_top, top(x));
    EXPECT_EQ(row_top - bottom(lines[i]), 12);
  }
  QLabel* built_by = nullptr;
  for (QLabel* l : card->findChildren<QLabel*>())
    if (l->text() == QString::fromUtf8(i18n::tr("settings.built_by"))) built_by = l;
  ASSERT_NE(built_by, nullptr);
  int links_end = 0;
  for (const char* id : {"about-site", "about-team", "about-feedback", "third-party-licenses"})
    links_end = std::max(links_end, bottom(find(id)));
  EXPECT_EQ(top(built_by) - links_end, 6);
  for (QLabel* l : card->findChildren<QLabel*>())
    if (l->text() == QStringLiteral("·") && top(l) > top(lines[2])) {
      EXPECT_EQ(l->font().pixelSize(), 14);
    }

  // The tagline at 12.5 px and the built-by line at 11.5 px: each drawn wider than its text at
  // the whole pixel under its size and narrower than at the one above.
  QLabel* tagline = nullptr;
  for (QLabel* l : card->findChildren<QLabel*>())
    if (l->text() == QString::fromUtf8(i18n::tr("settings.about_tagline"))) tagline = l;
  ASSERT_NE(tagline, nullptr);
  // How wide the ink of an image's text runs: the columns holding a pixel unlike the first one.
  const auto ink_width = [](const QImage& img) {
    const QRgb bg = img.pixel(0, 0);
    int left = img.width(), right = -1;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (img.pixel(x, y) != bg) left = std::min(left, x), right = std::max(right, x);
    return right < left ? 0 : right - left + 1;
  };
  const auto drawn_at = [&](const QString& text, qreal px) {
    QImage img(600, 40, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(theme::ui_font(px));
    p.setPen(Qt::black);
    p.drawText(QPoint(4, 30), text);
    p.end();
    return ink_width(img);
  };
  const struct {
    QLabel* label;
    qreal px;
  } sized[] = {{tagline, 12.5}, {built_by, 11.5}};
  for (const auto& c : sized) {
    SCOPED_TRACE(c.px);
    QImage shot = c.label->grab().toImage();
    shot.setDevicePixelRatio(1);
    const int drawn = ink_width(shot);
    EXPECT_GT(drawn, drawn_at(c.label->text(), c.px - 0.5));
    EXPECT_LT(drawn, drawn_at(c.label->text(), c.px + 0.5));
  }
}

TEST_F(SettingsView, AboutDividersAreHairlinesInBothThemes) {
  click("settings-tab-about");
  for (const auto& [theme, want] : {std::pair{"light", QColor(0, 0, 0, 0x1a)},
                                    std::pair{"dark", QColor(255, 255, 255, 0x1f)}}) {
    d.get<app::SettingsOps>().set_theme(theme);
    flush();
    const auto lines = w.findChildren<QWidget*>(QStringLiteral("about-layer-line"));
    ASSERT_FALSE(lines.empty());
    for (QWidget* line : lines) {
      ASSERT_TRUE(line->isVisible());
      EXPECT_EQ(line->height(), 1);
      // As drawn in the window: the hairline over the card just above it.
      const QPoint at = line->mapTo(&w, QPoint(line->width() / 2, 0));
      const QImage shot = w.grab(QRect(at - QPoint(0, 3), QSize(1, 4))).toImage();
      const QColor under = shot.pixelColor(0, 0);
      const QColor got = shot.pixelColor(0, 3);
      const double a = want.alphaF();
      const auto mix = [&](int u, int t) {
        return static_cast<int>(std::lround(t * a + u * (1 - a)));
      };
      const QColor expected(mix(under.red(), want.red()), mix(under.green(), want.green()),
                            mix(under.blue(), want.blue()));
      // Blending rounds each channel by a step or two.
      EXPECT_LE(std::abs(got.red() - expected.red()) + std::abs(got.green() - expected.green()) +
                    std::abs(got.blue() - expected.blue()),
                6)
          << theme << " " << got.name().toStdString() << " over " << under.name().toStdString();
    }
  }
  d.get<app::SettingsOps>().set_theme("light");
}

// The terminal-command row of a copy that cannot install the command says how this install's tool
// is reached: the Debian package's own command, or nothing outside a package.
TEST_F(SettingsView, TheTerminalCommandRowSaysHowThisInstallReachesTheTool) {
  click("settings-tab-general");
  auto& up = d.get<app::UpdateOps>();
  const std::pair<app::UpdateWay, const char*> cases[] = {
      {app::UpdateWay::PackageManager, "settings.cli.via_package"},
      {app::UpdateWay::NoServer, "settings.cli.unavailable"},
      {app::UpdateWay::NotAppImage, "settings.cli.unavailable"},
  };
  for (const auto& [way, key] : cases) {
    app_test::edit(up).way = way;
    flush();
    ASSERT_TRUE(wait([&] { return shown("cli-status"); })) << key << ": once its state was read";
    EXPECT_EQ(text("cli-status").toStdString(), i18n::tr(key)) << key;
    EXPECT_FALSE(shown("install-cli")) << key;
  }
}

// An export's outcome says all of itself at the smallest window, in both scripts: a long
// archive path or engine error breaks inside its words and keeps to the row, each line whole.
TEST_F(SettingsView, ALongExportOutcomeShowsWholeInTheLogsRow) {
  w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
  click_seen("settings-tab-about");
  const std::string zh = "导出文件夹里有一个非常非常长的中文文件夹名字用来检查换行是否正确";
  const std::string en = "an-export-folder-whose-name-runs-on-and-on-without-a-single-space";
  const std::vector<app::ExportOutcome> outcomes{
      app::Exported{home() / (zh + zh) / (en + en) / "orvalis-logs-1767225600123.zip"},
      app::ExportFailed{"Error: " + en + en + " " + zh + zh}};
  for (bool en_lang : {false, true}) {
    d.get<app::SettingsOps>().set_language(en_lang ? "en" : "zh");
    for (const auto& outcome : outcomes) {
      app_test::edit(d.get<app::LogsOps>()).log_export_result = outcome;
      flush();
      views_test::settle_layouts();
      ASSERT_TRUE(shown("dismiss-export-log"));
      QWidget* row = find("dismiss-export-log")->parentWidget();
      QLabel* message = nullptr;
      for (QLabel* l : row->findChildren<QLabel*>())
        if (l->isVisible() && !l->text().isEmpty()) message = l;
      ASSERT_NE(message, nullptr);
      SCOPED_TRACE(message->text().toStdString());
      const QFontMetrics fm(message->font());
      const QString whole = message->text();
      EXPECT_LE(message->mapTo(&w, QPoint(message->width(), 0)).x(),
                row->mapTo(&w, QPoint(row->width(), 0)).x());
      const QRect drawn = fm.boundingRect(QRect(0, 0, message->width(), 100000),
                                          message->alignment() | Qt::TextWordWrap, whole);
      EXPECT_LE(drawn.width(), message->width() + 1) << "a word runs past the row";
      EXPECT_LE(drawn.height(), message->height() + 1) << "lines are cut off below";
    }
  }
  d.get<app::SettingsOps>().set_language("zh");
}

TEST_F(SettingsView, AboutTabVersionLogsAndEveryUpdateState) {
  click("settings-tab-about");
  click("about-version");
  ASSERT_TRUE(wait([&] { return shown("about-version-flash"); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "v0.6.2");
  EXPECT_EQ(text("about-version"), "v0.6.2");

  std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc)
      << "export_dir = \"" << home().string() << "\"\n";
  click("export-logs");
  ASSERT_TRUE(wait([&] { return shown("reveal-export-log"); }));
  click("reveal-export-log");
  click("open-logs-dir");
  flush();
  const auto c = calls();
  EXPECT_TRUE(std::any_of(c.begin(), c.end(), [](const std::string& a) {
    return a.starts_with("log reveal ") && a.find("orvalis-logs-") != std::string::npos;
  }));
  EXPECT_TRUE(called("log open"));
  click("dismiss-export-log");
  EXPECT_FALSE(shown("reveal-export-log"));
  // A failed export says what failed after the warning sign, and is dismissed the same way.
  app_test::edit(d.get<app::LogsOps>()).log_export_result = app::ExportFailed{"zip failed"};
  flush();
  ASSERT_TRUE(shown("dismiss-export-log"));
  EXPECT_FALSE(shown("reveal-export-log"));
  QStringList notes;
  for (const QLabel* l : find("dismiss-export-log")->parentWidget()->findChildren<QLabel*>())
    if (l->isVisible() && !l->text().isEmpty()) notes << l->text();
  EXPECT_TRUE(notes.contains(QString::fromUtf8("\u26A0 zip failed")))
      << notes.join('|').toStdString();
  click("dismiss-export-log");
  EXPECT_FALSE(shown("dismiss-export-log"));

  auto& up = d.get<app::UpdateOps>();
  struct State {
    const char* name;
    app::UpdateState s;
    const char* button;
  } states[] = {
      {"idle", {}, "update-check"},
      {"working", {.busy = true}, nullptr},
      {"offered", {.offered = app::OfferedRelease{"0.7.0", "u", "s"}}, "update-download"},
      {"downloaded",
       {.downloaded = app::DownloadedPackage{"/p", "s"},
        .status = i18n::Message::tr("update.ready")},
       "update-install"},
      {"installed", {.installed = "0.7.0"}, "update-restart-settings"},
      {"failed", {.status = i18n::Message::tr("update.err.network")}, "update-check"},
      {"install-by-hand",
       {.installer_image = "/nowhere/Orvalis.AppImage",
        .status = i18n::Message::tr("update.err.install_noperm")},
       "update-open-dmg"},
      {"no-server", {.way = app::UpdateWay::NoServer}, nullptr},
      {"package-manager", {.way = app::UpdateWay::PackageManager}, nullptr},
  };
  for (const State& st : states) {
    SCOPED_TRACE(st.name);
    app_test::edit(up) = st.s;
    flush();
    if (st.button) {
      EXPECT_TRUE(shown(st.button));
    }
    if (st.s.way != app::UpdateWay::SelfUpdate) {
      // How this copy is updated, and nothing to click.
      EXPECT_EQ(text("update-status").toStdString(),
                i18n::tr(st.s.way == app::UpdateWay::NoServer ? "update.no_server"
                                                              : "update.via_package_manager"));
      for (const char* id :
           {"update-check", "update-download", "update-install", "update-restart-settings"})
        EXPECT_FALSE(shown(id)) << id;
    }
    EXPECT_EQ(shown("update-restart"), st.s.installed.has_value()) << "the title-bar pill";
    // The status, the longest text of the row, wraps rather than losing its end.
    for (const char* lang : {"en", "zh"}) {
      d.get<app::SettingsOps>().set_language(lang);
      flush();
      auto* status = qobject_cast<QLabel*>(find("update-status"));
      if (!status || !status->isVisible()) continue;
      const QRect room = status->contentsRect();
      const QRect need = status->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000),
                                                            Qt::TextWordWrap, status->text());
      EXPECT_LE(need.width(), room.width()) << lang;
      EXPECT_LE(need.height(), room.height()) << lang;
    }
    shot(std::string("about-") + st.name);
  }
  // The package's folder cannot be shown: the row says where to find it.
  app_test::edit(up) = app::UpdateState{.installer_image = "/nowhere/Orvalis.AppImage"};
  flush();
  EXPECT_EQ(text("update-open-dmg").toStdString(), i18n::tr("settings.update.open_dmg"));
  click("update-open-dmg");
  EXPECT_EQ(text("update-status").toStdString(),
            i18n::trf("update.err.open_dmg", {{"path", "/nowhere/Orvalis.AppImage"}}));
  app_test::edit(up) = app::UpdateState{.installed = "0.7.0"};
  flush();
  click("update-restart-dismiss");
  EXPECT_FALSE(up.state().installed);
  EXPECT_TRUE(shown("update-check"));
}

// Without a home directory there is no data folder to save the package in: the row says so in
// both languages, each part of the sentence once, and the download can be tried again.
TEST_F(SettingsView, ADownloadWithoutAHomeSaysOnceThatTheDataFolderIsMissing) {
  auto& settings = d.get<app::SettingsOps>();
  settings.set_language("zh");
  click("settings-tab-about");
  auto& up = d.get<app::UpdateOps>();
  app_test::edit(up) = app::UpdateState{
      .way = app::UpdateWay::SelfUpdate,
      .offered = app::OfferedRelease{"0.9.0", "http://127.0.0.1:1/orvalis-desktop-0.9.0.AppImage",
                                     std::string(64, 'a')}};
  flush();
  ASSERT_TRUE(shown("update-download"));
  {
    // The home comes back whatever the checks below find: every later test needs it.
    struct Unset {
      std::string home = std::getenv("HOME");
      const char* profile_env = std::getenv("USERPROFILE");
      std::optional<std::string> profile =
          profile_env ? std::optional<std::string>(profile_env) : std::nullopt;
      Unset() {
        ::unsetenv("HOME");
        ::unsetenv("USERPROFILE");
      }
      ~Unset() {
        ::setenv("HOME", home.c_str(), 1);
        if (profile) ::setenv("USERPROFILE", profile->c_str(), 1);
      }
    } no_home;
    click("update-download");
    ASSERT_TRUE(wait([&] { return !up.state().busy; }));
  }
  EXPECT_FALSE(up.state().downloaded);
  EXPECT_TRUE(shown("update-download")) << "the download can be tried again";
  views_test::expect_rewords_on_switch(
      settings, [&] { flush(); }, [&] { return text("update-status").toStdString(); },
      "保存安装包失败：找不到数据目录：找不到家目录",
      "Failed to save the installer: 找不到数据目录：找不到家目录");
}

// Status lines set in one language read in the other after a switch: the export location's and
// the models folder's results, the update result and the port note are kept as messages and
// worded when shown; the engine's own words stay as they came.
TEST_F(SettingsView, StatusLinesFollowTheLanguageSwitch) {
  struct Case {
    const char* tab;
    const char* line;
    std::function<void()> set;
    const char* zh;
    const char* en;
  } cases[] = {
      {"settings-tab-general", "loc-export-error",
       [&] {
         d.get<app::LocationsOps>().refresh_locations();
         ASSERT_TRUE(wait([&] { return d.get<app::LocationsOps>().state().info.has_value(); }));
         app_test::edit(d.get<app::LocationsOps>()).error =
             i18n::Message::tr("settings.export_dir.failed")
                 .with_detail(i18n::Message::verbatim("Error: refused"));
       },
       "导出位置没改成：Error: refused", "Couldn't change the export location：Error: refused"},
      {"settings-tab-about", "update-status",
       [&] {
         app_test::edit(d.get<app::UpdateOps>()) = app::UpdateState{
             .way = app::UpdateWay::SelfUpdate, .status = i18n::Message::tr("update.err.network")};
       },
       "检查更新失败：连不上更新服务器", "Update check failed: can't reach the update server"},
      {"settings-tab-engine", "settings-port-note",
       [&] {
         app_test::edit(d.get<app::SettingsOps>()).port_note =
             i18n::Message::tr("settings.port.saved");
       },
       "已保存，重启引擎与桌面后生效。",
       "Saved — restart the engine and desktop app to take effect."},
      {"settings-tab-storage", "md-line",
       [&] {
         app_test::edit(d.get<app::ModelsDirOps>()).msg =
             i18n::Message::tr("settings.models_dir.migrate_failed");
       },
       "迁移失败", "Migration failed"},
      {"settings-tab-storage", "md-line",
       [&] {
         app_test::edit(d.get<app::ModelsDirOps>()).msg =
             i18n::Message::tr("settings.models_dir.failed")
                 .with_detail(i18n::Message::tr("serve.err.unreachable_plain"));
       },
       "设置失败：连不上本机引擎", "Failed to set：Can't reach the on-device engine"},
      {"settings-tab-general", "cli-msg",
       [&] {
         app_test::edit(d.get<app::UpdateOps>()).cli_note =
             i18n::Message::tr("settings.cli.internal_error");
       },
       "安装命令行工具时发生内部错误，请重试",
       "Something went wrong installing the command-line tool; please try again"},
  };
  auto& settings = d.get<app::SettingsOps>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    settings.set_language("zh");
    click(c.tab);
    c.set();
    flush();
    ASSERT_TRUE(shown(c.line));
    views_test::expect_rewords_on_switch(
        settings, [&] { flush(); }, [&] { return text(c.line).toStdString(); }, c.zh, c.en);
  }
}

// The models folder block sits on the storage tab of the running window: its source line, the
// gear that opens the panel, and a pending move's confirmation, pictured in both looks.
// The export location (General) and the models folder (Storage) open their choices behind the
// same gear: one 20 × 20 button whose gear fills it, in the muted colour of each theme.
TEST_F(SettingsView, BothLocationGearsAreTheSameFullSizeGear) {
  d.get<app::LocationsOps>().refresh_locations();
  ASSERT_TRUE(wait([&] { return shown("loc-export-gear"); }));
  const auto ink_width = [&](const char* id) {
    const QImage seen = find(id)->grab().toImage();
    const QColor ground = seen.pixelColor(0, 0);
    int left = seen.width(), right = -1;
    for (int y = 0; y < seen.height(); ++y)
      for (int x = 0; x < seen.width(); ++x)
        if (seen.pixelColor(x, y) != ground) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
    return (right - left + 1) / seen.devicePixelRatio();
  };
  for (const char* look : {"light", "dark"}) {
    d.get<app::SettingsOps>().set_theme(look);
    for (const auto& [tab, id] : {std::pair{"settings-tab-general", "loc-export-gear"},
                                  std::pair{"settings-tab-storage", "md-gear"}}) {
      SCOPED_TRACE(std::string(look) + " " + id);
      click(tab);
      QWidget* gear = find(id);
      ASSERT_NE(dynamic_cast<ui::GearButton*>(gear), nullptr);
      EXPECT_EQ(gear->size(), QSize(20, 20));
      assets::Icon* icon = nullptr;  // no meta-object of its own, so no findChild
      for (QObject* child : gear->children())
        if (auto* found = dynamic_cast<assets::Icon*>(child)) icon = found;
      ASSERT_NE(icon, nullptr);
      EXPECT_EQ(icon->geometry(), gear->rect()) << "the gear fills its button";
      EXPECT_EQ(icon->color(), theme::MUTED_INK.pick());
      EXPECT_GE(ink_width(id), 16) << "the drawn gear spans most of its 20 px";
    }
  }
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

TEST_F(SettingsView, StorageTabCarriesTheModelsFolderBlock) {
  click("settings-tab-storage");
  ASSERT_TRUE(shown("md-open"));
  // Top to bottom: the download source, the models folder, then the copy-input switch.
  const auto top = [&](const char* id) { return find(id)->mapTo(&w, QPoint(0, 0)).y(); };
  EXPECT_LT(top("settings-dl-source-note"), top("models-dir-block"));
  EXPECT_LT(top("models-dir-block"), top("sw-copy-input"));
  // The tab's title stands above its card, as on the other tabs.
  QWidget* sec = find("settings-sec-storage");
  ASSERT_NE(sec, nullptr);
  const auto labels = sec->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(labels.size(), 1);
  QWidget* card = find("settings-dl-source-track")->parentWidget();
  EXPECT_FALSE(card->isAncestorOf(labels.front()));
  EXPECT_LE(labels.front()->mapTo(&w, QPoint(0, labels.front()->height())).y(),
            card->mapTo(&w, QPoint(0, 0)).y());
  auto& md = app_test::edit(d.get<app::ModelsDirOps>());
  md.models_dir = "/data/models";
  md.source = "config";
  click("md-gear");
  EXPECT_TRUE(shown("md-choose"));
  EXPECT_TRUE(shown("md-reset"));
  app_test::edit(d.get<app::ModelsDirOps>()).migrate.pending =
      app::MigratePlan{"/mnt/big", 3, 12.345, false, true};
  flush();
  EXPECT_TRUE(shown("md-migrate-go"));
  EXPECT_TRUE(shown("md-migrate-no"));
  for (QWidget* p = find("md-open"); p; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) {
      area->ensureWidgetVisible(find("md-migrate-go"));
      break;
    }
  shot("storage-models-dir-confirming");
}

// The engine tab says why the configured values could not be read: the port then is 11520.
TEST_F(SettingsView, EngineTabSaysWhyTheConfigurationCouldNotBeRead) {
  i18n::EN = true;
  std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc)
      << "serve_port = [broken";
  serve::forget_port_for_tests();
  click("settings-tab-engine");
  d.get<app::EngineOps>().refresh();
  ASSERT_TRUE(wait([&] { return shown("settings-config-note"); }));
  const std::string note = text("settings-config-note").toStdString();
  EXPECT_NE(note.find("could not be read, so port 11520 is used"), std::string::npos) << note;
  EXPECT_NE(note.find("config.toml"), std::string::npos) << note;
  shot("engine-config-unreadable");
  std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc);
  serve::forget_port_for_tests();
  i18n::EN = false;
}

// A server of another user on the configured port gets no request at all, and the engine tab
// says who holds the port.
TEST_F(SettingsView, AnotherUsersServerOnThePortGetsNothingAndTheEngineTabSaysSo) {
  if (::geteuid() != 0) GTEST_SKIP() << "a listener of another user needs root to set up";
  i18n::EN = true;
  const uint16_t port = test_port::configure_own_port(home());
  serve::forget_port_for_tests();
  test_listener::ForeignListener foreign(port);
  ASSERT_TRUE(foreign.started());
  click("settings-tab-engine");
  d.get<app::EngineOps>().refresh();
  const std::string want = "Port " + std::to_string(port) +
                           " is held by another user's program: the client sends it "
                           "nothing.";
  ASSERT_TRUE(wait([&] { return shown("settings-config-note"); }));
  EXPECT_EQ(text("settings-config-note").toStdString(), want);
  EXPECT_FALSE(d.get<app::EngineOps>().state().running);
  EXPECT_EQ(foreign.received(), 0) << "a request reached the other user's server";
  std::ofstream(home() / ".orvalis/profiles/default/config.toml", std::ios::trunc);
  serve::forget_port_for_tests();
  i18n::EN = false;
}

// What the General tab says about desktop.toml as the user left it, at start and after a change
// of theme (which the page saves).
TEST(SettingsPrefsNote, TheGeneralTabSaysWhatBecameOfThePreferencesFile) {
  const fs::path dir = home() / ".orvalis/profiles/default";
  const fs::path file = dir / "desktop.toml";
  struct Case {
    std::string name;
    std::function<bool()> leave;  // false: this case cannot be set up here
    std::string at_start;         // the text key the note begins with at start ("" none)
    std::string after_change;     // and after the change
  };
  const auto set_immutable = [&](bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  };
  const Case cases[] = {
      {"a file that reads",
       [&] {
         std::ofstream(file) << "theme = \"light\"\n";
         return true;
       },
       "", ""},
      {"a folder in its place", [&] { return fs::create_directories(file); },
       "settings.prefs.unreadable", "settings.prefs.unreadable"},
      {"no valid TOML",
       [&] {
         std::ofstream(file) << "theme = [\n";
         return true;
       },
       "settings.prefs.reset", "settings.prefs.kept"},
      {"an immutable file",
       [&] {
         std::ofstream(file) << "theme = \"light\"\n";
         return set_immutable(true);
       },
       "", "settings.prefs.not_saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    if (!c.leave()) {
      std::cerr << "skipped: " << c.name << "\n";
      continue;
    }
    app::Desktop d{config::load_at_start(), false};
    views::MainWindow w{d};
    w.resize(1280, 900);
    w.show();
    d.navigate(nav::Page::Settings);
    const auto flush = [&] {
      for (int i = 0; i < 4; ++i) {
        app::work_pool().waitForDone(3000);
        QCoreApplication::processEvents();
      }
      d.render();
      QCoreApplication::processEvents();
    };
    const auto note = [&] {
      auto* l = w.findChild<QLabel*>("settings-prefs-note");
      return l && l->isVisible() ? l->text().toStdString() : std::string();
    };
    // The note shows the text of `key` (in the language of the moment), or nothing for "".
    const auto says = [&](const std::string& key) {
      const std::string words = key.empty() ? std::string() : std::string(i18n::tr(key));
      return note().substr(0, words.size()) == words && note().empty() == words.empty();
    };
    flush();
    EXPECT_TRUE(says(c.at_start)) << note();
    d.get<app::SettingsOps>().set_theme("dark");
    for (int i = 0; i < 20 && !says(c.after_change); ++i) flush();
    EXPECT_TRUE(says(c.after_change)) << note();
    d.get<app::SettingsOps>().set_theme("light");
    flush();
    set_immutable(false);
  }
  std::error_code ec;
  fs::remove_all(dir / "desktop.toml", ec);
}

TEST(LicenceSummary, TheAddressIsTheTopLevelUrlText) {
  using views::settings::licenses_url_from;
  EXPECT_EQ(licenses_url_from(R"({"url": "https://x/l"})"), "https://x/l");
  EXPECT_EQ(licenses_url_from(R"({"url": 3})"), "");
  EXPECT_EQ(licenses_url_from("{"), "");
  EXPECT_EQ(licenses_url_from(R"({"totals": {}})"), "");
}

}  // namespace
namespace {

// Tab, as the user presses it, from the engine tab's button through the Engine tab: the memory
// guard's segments keep their label inside the focus ring, and the idle switch shows a ring that
// stands apart from it whether it is on or off.
TEST_F(SettingsView, TabShowsTheFocusOnTheEngineTabsSegmentsAndSwitch) {
  click("settings-tab-engine");
  w.activateWindow();
  QApplication::setActiveWindow(&w);
  auto tab_to = [&](const char* id) {
    key_focus::give(find("settings-tab-engine"));
    for (int i = 0; i < 40 && QApplication::focusWidget() != find(id); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      flush();
    }
    return QApplication::focusWidget() == find(id);
  };
  // What the window shows of `x` and a few pixels around it.
  auto seen = [&](QWidget* x) {
    return w.grab(QRect(x->mapTo(&w, QPoint(0, 0)), x->size()).adjusted(-4, -4, 4, 4)).toImage();
  };
  for (bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    flush();
    for (const char* id : {"off", "relaxed", "balanced", "strict"}) {
      SCOPED_TRACE(id);
      QWidget* pill = find(id);
      ASSERT_NE(pill, nullptr);
      pill->clearFocus();
      flush();
      // Clear of the 2 px ring along the edges and round the corners.
      const QRect inside = QRect(QPoint(4, 4), pill->size()).adjusted(6, 3, -6, -3);
      const QImage rest = seen(pill).copy(inside);
      ASSERT_TRUE(tab_to(id));
      ASSERT_NE(looks_probe::ring_of(pill), nullptr);
      EXPECT_TRUE(looks_probe::ring_of(pill)->shown());
      EXPECT_EQ(seen(pill).copy(inside), rest) << "the ring covers the label";
    }
    auto& s = d.get<app::SettingsOps>();
    for (bool on : {false, true}) {
      SCOPED_TRACE(on ? "on" : "off");
      if (s.state().record.idle_sleep != on) {
        s.toggle_idle_sleep();
        ASSERT_TRUE(wait([&] { return s.state().record.idle_sleep == on; }));
      }
      QWidget* holder = find("sw-idle-key");
      holder->clearFocus();
      flush();
      const QImage rest = seen(holder);
      ASSERT_TRUE(tab_to("sw-idle-key"));
      ASSERT_NE(looks_probe::ring_of(holder), nullptr);
      EXPECT_TRUE(looks_probe::ring_of(holder)->shown());
      // A ring all round the switch's 36 × 20 px changes far more than a few corner pixels.
      const QImage focused = seen(holder);
      int changed = 0;
      for (int y = 0; y < rest.height(); ++y)
        for (int x = 0; x < rest.width(); ++x) changed += focused.pixel(x, y) != rest.pixel(x, y);
      EXPECT_GE(changed, 2 * (36 + 20)) << "the ring does not show on the switch";
    }
    if (light) shot("engine-focus");
  }
}

}  // namespace
