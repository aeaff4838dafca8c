// The translation page offscreen, driven by element id: the fixed direction pill or the language
// controls, the picker's browse and search modes with its rows and chips, the output's states,
// the example and stop buttons; and a gallery of the page and the picker in both themes and
// languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextDocument>
#include <QThreadPool>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/settings/ops.h"
#include "app/translate/ops.h"
#include "fit_probe.h"
#include "looks_probe.h"
#include "scroll_sweep.h"
#include "serve/runners.h"
#include "state_access.h"
#include "sweep.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "texts/timings.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using app::TranslateOps;
using app::TranslatePicker;

data::kb::TranslationMeta langs() {
  data::kb::TranslationMeta m;
  m.langs = {
      {"zh", "中文", "Chinese", "zhongwen", "Z"}, {"en", "英语", "English", "yingyu", "Y"},
      {"fr", "法语", "French", "fayu", "F"},      {"de", "德语", "German", "deyu", "D"},
      {"ja", "日语", "Japanese", "riyu", "R"},    {"es", "西班牙语", "Spanish", "xibanyayu", "X"}};
  m.common = {"en", "ja", "fr"};
  return m;
}

struct TranslatePage : views_test::WindowTest {
  TranslatePage() : WindowTest("translate") {}
  TranslateOps& ops = d.get<TranslateOps>();

  void SetUp() override {
    i18n::EN = true;
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 900);
    model(true);
    d.navigate(nav::Page::Translate);
    flush();
  }
  void TearDown() override {
    app_test::edit(ops).running = false;
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }
  void model(bool with_list, std::optional<data::kb::TranslationMeta> meta = std::nullopt) {
    data::CatalogModel m;
    m.id = "tr-7b";
    m.category = "translate";
    if (with_list) m.translation = meta ? *meta : langs();
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    c.models = {m};
    c.installed_ids = {"tr-7b"};
  }
  QString output() { return static_cast<QPlainTextEdit*>(find("translate-output"))->toPlainText(); }
  QString label(const QString& id) { return static_cast<QLabel*>(find(id))->text(); }
  void save(const std::string& name, bool light, bool en) {
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "translate";
    std::filesystem::create_directories(out);
    const std::string file = name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png";
    EXPECT_TRUE(w.grab().save(QString::fromStdString((out / file).string())));
    looks_probe::check_looks(&w, file);
  }
};

}  // namespace

TEST_F(TranslatePage, without_a_language_list_the_fixed_pill_shows_whatever_the_pair) {
  model(false);
  app_test::edit(ops).target = "ja";
  flush();
  EXPECT_TRUE(shown("translate-dir"));
  EXPECT_EQ(label("translate-dir"), QStringLiteral("ZH → EN"));
  EXPECT_FALSE(shown("translate-src-lang"));
  model(true);
  flush();
  EXPECT_FALSE(shown("translate-dir"));
  EXPECT_TRUE(shown("translate-src-lang"));
  EXPECT_TRUE(label("translate-src-lang-name") == QStringLiteral("Detect language"));
  EXPECT_TRUE(label("translate-tgt-lang-name") == QStringLiteral("Japanese"));
  // Each box ends in a painted caret, not a "▾" of some fallback face.
  for (const char* id : {"translate-src-lang", "translate-tgt-lang"}) {
    SCOPED_TRACE(id);
    for (QLabel* l : find(id)->findChildren<QLabel*>())
      EXPECT_FALSE(l->text().contains(QChar(0x25BE)));
    EXPECT_TRUE(views_test::shows_caret(find(id)));
  }
}

TEST_F(TranslatePage, the_picker_browses_searches_and_chooses) {
  click("translate-tgt-lang");
  ASSERT_TRUE(shown("lang-picker-tgt"));
  EXPECT_FALSE(shown("lang-auto")) << "the target popup has no automatic row";
  EXPECT_TRUE(shown("lang-common-ja"));
  EXPECT_TRUE(shown("lang-fr"));
  const QWidget* list = find("lang-picker-list");
  ASSERT_NE(list, nullptr);
  EXPECT_LE(list->height(), 240) << "the full list is capped";
  d.input("input-lang-search")->set_text("ger");
  flush();
  EXPECT_TRUE(shown("lang-de"));
  EXPECT_FALSE(shown("lang-fr"));
  // One hit: the list shrinks to its row, no blank band under it.
  EXPECT_LE(list->height(), find("lang-de")->height() + 8);
  EXPECT_FALSE(shown("lang-common-ja")) << "no chips in search mode";
  d.input("input-lang-search")->set_text("zzz");
  flush();
  EXPECT_FALSE(shown("lang-de"));
  // A click inside the panel, on its padding, leaves it open.
  QTest::mouseClick(find("lang-picker-tgt"), Qt::LeftButton, {}, QPoint(3, 3));
  flush();
  EXPECT_EQ(ops.state().picker, TranslatePicker::Target);
  d.input("input-lang-search")->set_text("   ");  // white space keeps browse mode
  flush();
  EXPECT_TRUE(shown("lang-common-ja"));
  click("lang-common-ja");
  EXPECT_EQ(ops.state().target, "ja");
  EXPECT_FALSE(shown("lang-picker-tgt"));

  click("translate-src-lang");
  ASSERT_TRUE(shown("lang-picker-src"));
  ASSERT_TRUE(shown("lang-auto"));
  click("lang-fr");
  EXPECT_EQ(ops.state().source, "fr");
  click("translate-swap");
  EXPECT_EQ(ops.state().target, "fr");
  EXPECT_EQ(ops.state().source, "ja");
}

// Ten common languages wrap to further lines of the panel, each chip as wide as its name, in
// both interface languages; a catalog that lists a common code twice keeps one chip per code,
// each named after the language it picks.
TEST_F(TranslatePage, common_chips_wrap_and_name_what_they_pick) {
  data::kb::TranslationMeta m = langs();
  for (const char* code : {"it", "pt", "ru", "ko", "ar", "hi", "nl"})
    m.langs.push_back({code, std::string("语言") + code, std::string("Language ") + code,
                       std::string("yuyan") + code, "Y"});
  m.common = {"en", "en", "ja", "fr", "es", "it", "pt", "ru", "ko", "ar", "hi"};
  model(true, m);
  for (const bool en : {true, false}) {
    SCOPED_TRACE(en);
    i18n::EN = en;
    ops.open_picker(TranslatePicker::None);
    flush();
    click("translate-tgt-lang");
    QWidget* panel = find("lang-picker-tgt");
    ASSERT_NE(panel, nullptr);
    std::set<int> lines;
    std::vector<QRect> seen;
    for (const char* code : {"en", "ja", "fr", "es", "it", "pt", "ru", "ko", "ar", "hi"}) {
      auto* chip = qobject_cast<QPushButton*>(find(QStringLiteral("lang-common-") + code));
      ASSERT_NE(chip, nullptr) << code;
      const QRect r(chip->mapTo(panel, QPoint(0, 0)), chip->size());
      EXPECT_TRUE(panel->rect().contains(r)) << code << " lies inside the panel";
      EXPECT_GE(chip->width(), chip->fontMetrics().horizontalAdvance(chip->text()) + 16) << code;
      for (const QRect& other : seen) EXPECT_FALSE(other.intersects(r)) << code;
      seen.push_back(r);
      lines.insert(r.y());
    }
    EXPECT_GT(lines.size(), 1u) << "the chips wrap";
    EXPECT_EQ(w.findChildren<QWidget*>(QStringLiteral("lang-common-en")).size(), 1);
    EXPECT_EQ(qobject_cast<QPushButton*>(find("lang-common-ja"))->text(),
              en ? QStringLiteral("Japanese") : QStringLiteral("日语"));
    drive.click_seen("lang-common-ja");
    EXPECT_EQ(ops.state().target, "ja");
  }
  i18n::EN = true;
}

// Back from a search the list is as tall as the full list again, on the same side and after a
// switch to the other side; a click on the other box while a picker is open switches sides; the
// search box's clear control empties it and brings browsing back.
TEST_F(TranslatePage, the_picker_switches_sides_and_returns_from_a_search) {
  drive.click_seen("translate-tgt-lang");
  ASSERT_TRUE(shown("lang-picker-tgt"));
  const QWidget* list = find("lang-picker-list");
  ASSERT_NE(list, nullptr);
  const int browsing = list->height();
  EXPECT_GT(browsing, 3 * find("lang-fr")->height()) << "six languages and their letters";
  EXPECT_FALSE(shown("lang-search-clear")) << "nothing to clear yet";

  d.input("input-lang-search")->set_text("ger");
  flush();
  EXPECT_LT(list->height(), browsing);
  drive.click_seen("lang-search-clear");
  EXPECT_TRUE(d.input("input-lang-search")->text().isEmpty());
  EXPECT_TRUE(shown("lang-common-ja"));
  EXPECT_EQ(list->height(), browsing);
  EXPECT_TRUE(shown("lang-es")) << "the last row of the list is back in the list";

  d.input("input-lang-search")->set_text("zzz");
  flush();
  drive.click_seen("translate-src-lang");
  EXPECT_EQ(ops.state().picker, TranslatePicker::Source) << "the other box switches sides";
  ASSERT_TRUE(shown("lang-picker-src"));
  list = find("lang-picker-list");
  EXPECT_GE(list->height(), browsing);
  EXPECT_TRUE(shown("lang-auto"));
  drive.click_seen("lang-en");
  EXPECT_EQ(ops.state().source, "en");

  drive.click_seen("translate-src-lang");
  drive.click_seen("translate-src-lang");
  EXPECT_EQ(ops.state().picker, TranslatePicker::None) << "the same box closes its picker";
}

TEST_F(TranslatePage, output_states_notes_and_buttons) {
  EXPECT_EQ(output(), QStringLiteral("Translation appears here"));
  EXPECT_TRUE(shown("btn-translate"));
  auto& s = app_test::edit(ops);
  s.running = true;
  s.truncated = true;
  flush();
  EXPECT_EQ(output(), QStringLiteral("Translating…"));
  EXPECT_TRUE(shown("btn-translate-stop"));
  EXPECT_FALSE(shown("btn-translate"));
  EXPECT_FALSE(shown("translate-truncated")) << "never while running";
  d.input("input-translate-source")->set_text("before");
  click("translate-fill-example");
  EXPECT_EQ(d.input("input-translate-source")->text(), QStringLiteral("before"));
  app_test::edit(ops).output.set_text("Bon");
  flush();
  app_test::edit(ops).output.set_text("Bonjour");
  flush();
  EXPECT_EQ(output(), QStringLiteral("Bonjour"));
  click("btn-translate-stop");
  EXPECT_FALSE(ops.state().running);
  EXPECT_EQ(output(), QStringLiteral("Bonjour"));
  EXPECT_TRUE(shown("translate-truncated"));
  EXPECT_TRUE(shown("btn-translate"));
}

TEST_F(TranslatePage, the_output_grows_in_place_and_its_error_line_follows_the_language) {
  auto& s = app_test::edit(ops);
  s.running = true;
  s.output.clear();
  s.output.apply(serve::chat::Token{"Bon"});
  flush();
  auto* box = static_cast<QPlainTextEdit*>(find("translate-output"));
  int replaced = 0;
  QObject::connect(box->document(), &QTextDocument::contentsChange, box,
                   [&](int from, int removed, int) { replaced += from == 0 || removed > 0; });
  app_test::edit(ops).output.apply(serve::chat::Token{"jour"});
  flush();
  EXPECT_EQ(output(), QStringLiteral("Bonjour"));
  EXPECT_EQ(replaced, 0) << "the output was laid out again for a piece";
  app_test::edit(ops).output.apply(serve::chat::Error{i18n::Message::tr("serve.err.slow")});
  app_test::edit(ops).running = false;
  flush();
  for (const bool en : {false, true}) {
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
    EXPECT_EQ(output().toStdString(), "Bonjour\n\u26A0 " + std::string(i18n::tr("serve.err.slow")))
        << (en ? "English" : "Chinese");
  }
}

TEST_F(TranslatePage, gallery) {
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      // Through the other language first: a language already stored is not applied again.
      d.get<app::SettingsOps>().set_language(en ? "zh" : "en");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      auto& s = app_test::edit(ops);
      s = app::TranslateState{};
      d.input("input-translate-source")->set_text({});
      flush();
      save("empty", light, en);
      d.input("input-translate-source")
          ->set_text(en ? "The weather is lovely today." : "今天天气很好，我们下午去公园散步吧。");
      app_test::edit(ops).running = true;
      flush();
      save("running", light, en);
      auto& done = app_test::edit(ops);
      done.running = false;
      done.output.set_text(en ? "今天天气很好。" : "The weather is lovely today.");
      done.truncated = true;
      done.timings = timings::Timings::parse(
          nlohmann::json{{"timings", {{"tok_per_s", 31.5}, {"ttft_ms", 80}, {"elapsed_ms", 400}}}});
      done.notice = i18n::trf("cap.translate.lang_fallback",
                              {{"from", en ? "Korean" : "韩语"}, {"to", en ? "English" : "英语"}});
      flush();
      save("output-truncated", light, en);
      auto& failed = app_test::edit(ops);
      failed.truncated = false;
      failed.timings.reset();
      failed.notice.reset();
      failed.output.set_text("⚠ " + std::string(i18n::tr("serve.err.slow")));
      flush();
      save("error", light, en);
      ops.toggle_picker(true);
      flush();
      save("picker-target", light, en);
      if (light) {
        // The chosen language's row draws its name in the accent blue, the others in ink.
        QWidget* rows = find(QStringLiteral("lang-picker-rows"));
        ASSERT_NE(rows, nullptr);
        int accent_rows = 0;
        for (QAbstractButton* row : rows->findChildren<QAbstractButton*>()) {
          if (!row->isVisible()) continue;
          // As the window shows it: the row alone draws on no ground.
          QWidget* top = row->window();
          const QImage img = top->grab(QRect(row->mapTo(top, QPoint(0, 0)), row->size())).toImage();
          QColor darkest = Qt::white;
          for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
              if (img.pixelColor(x, y).lightness() < darkest.lightness())
                darkest = img.pixelColor(x, y);
          if (darkest.blue() - darkest.red() > 40) ++accent_rows;
        }
        EXPECT_EQ(accent_rows, 1);
      }
      ops.toggle_picker(false);
      d.input("input-lang-search")->set_text(en ? "an" : "语");
      flush();
      save("picker-source-search", light, en);
      ops.open_picker(TranslatePicker::None);
    }
  i18n::EN = true;
}

// The source input is the whole column under its label, so a click low in the column types
// there; the fallback notice sits between the language controls and the example button while
// the bar has room, and on a line under the bar in the smallest window, never pushing the page
// wider than the window.
TEST_F(TranslatePage, input_fills_its_column_and_the_notice_keeps_inside_the_window) {
  QWidget* in = find("input-translate-source");
  ASSERT_NE(in, nullptr);
  const QWidget* column = in->parentWidget();
  EXPECT_GE(in->geometry().bottom(), column->height() - 24)
      << "the input reaches the column's foot";
  const QPoint low = in->mapTo(&w, QPoint(in->width() / 2, in->height() - 10));
  QTest::mouseClick(w.childAt(low), Qt::LeftButton, {}, w.childAt(low)->mapFrom(&w, low));
  EXPECT_TRUE(in->hasFocus());

  app_test::edit(ops).notice = "This model doesn't support Klingon; switched to English";
  flush();
  const auto x_of = [&](const char* id) {
    QWidget* x = find(id);
    return x ? x->mapTo(&w, QPoint(0, 0)) : QPoint(-1, -1);
  };
  const QPoint notice = x_of("translate-notice");
  const QPoint example = x_of("translate-fill-example");
  EXPECT_LT(notice.x(), example.x()) << "wide window: in the bar, before the example button";
  EXPECT_NEAR(notice.y(), example.y(), 20);

  w.resize(960, 600);
  flush();
  auto* content = w.findChild<QScrollArea*>("content");
  ASSERT_NE(content, nullptr);
  EXPECT_LE(content->widget()->width(), content->viewport()->width())
      << "the page is no wider than the window";
  QWidget* label = find("translate-notice");
  ASSERT_NE(label, nullptr);
  EXPECT_GT(x_of("translate-notice").y(), x_of("translate-fill-example").y() + 20)
      << "narrow window: on its own line under the bar";
  EXPECT_LE(label->mapTo(&w, QPoint(label->width(), 0)).x(), w.width());
  EXPECT_LT(label->height(), 40) << "one line, not a sliver of wrapped words";
}

// A click outside the open picker closes it and, on a button, still does what the button does
// (the layer that catches it passes it on); inside the panel the picker stays open, and on the
// other box it switches sides.
TEST_F(TranslatePage, a_click_outside_the_picker_closes_it_and_still_reaches_the_button) {
  click("translate-tgt-lang");
  ASSERT_EQ(ops.state().picker, TranslatePicker::Target);
  drive.click_seen("input-lang-search");
  EXPECT_EQ(ops.state().picker, TranslatePicker::Target) << "a click in the panel keeps it";
  drive.click_seen("translate-output");
  EXPECT_EQ(ops.state().picker, TranslatePicker::None);

  click("translate-tgt-lang");
  const QString before = d.input("input-translate-source")->text();
  drive.click_seen("translate-fill-example");
  EXPECT_EQ(ops.state().picker, TranslatePicker::None);
  EXPECT_NE(d.input("input-translate-source")->text(), before) << "the example was filled";

  click("translate-tgt-lang");
  drive.click_seen("translate-src-lang");
  EXPECT_EQ(ops.state().picker, TranslatePicker::Source) << "the other box switches sides";
}

// Language names as long as a catalog may give them, in both scripts, chosen on both sides: the
// boxes, both pickers opened through the window and a search for the long name, at the smallest
// and the largest window in both languages, each state fitting the window.
TEST_F(TranslatePage, long_language_names_in_both_scripts_fit_the_boxes_and_the_pickers) {
  auto meta = langs();
  const std::string zh = sweep::long_text(true), en = sweep::long_text(false);
  meta.langs.push_back({"xx", zh, en, "changmingzi", "C"});
  meta.langs.push_back({"yy", "长名" + zh, "Long " + en, "changming", "C"});
  meta.common = {"xx", "yy", "en"};
  model(true, meta);
  app_test::edit(ops).target = "xx";
  app_test::edit(ops).source = "yy";
  const auto press = [&](const char* id) {
    QWidget* x = find(id);
    for (QWidget* p = x; x && x->visibleRegion().isEmpty() && p; p = p->parentWidget())
      if (auto* area = qobject_cast<QAbstractScrollArea*>(p)) {
        // The wheel may stop short of the end over the open panel: what counts is the click.
        (void)scroll_sweep::wheel_to(&w, area, true);
        flush();
        break;
      }
    drive.click_seen(id);
  };
  for (const auto& [width, height] : {std::pair{800, 500}, std::pair{2560, 1440}}) {
    for (bool in_en : {false, true}) {
      const std::string at =
          std::to_string(width) + "x" + std::to_string(height) + (in_en ? " en" : " zh");
      SCOPED_TRACE(at);
      d.get<app::SettingsOps>().set_language(in_en ? "en" : "zh");
      w.resize(width, height);
      flush();
      EXPECT_EQ(ops.state().target, "xx");
      fit_probe::check_sizes(&w, at + " boxes");
      for (const char* box : {"translate-src-lang", "translate-tgt-lang"}) {
        press(box);
        ASSERT_NE(ops.state().picker, TranslatePicker::None) << box;
        fit_probe::check_sizes(&w, at + " " + box + " open");
        d.input("input-lang-search")->set_text(QString::fromStdString(in_en ? "long" : "长名"));
        flush();
        EXPECT_TRUE(shown("lang-yy")) << box;
        fit_probe::check_sizes(&w, at + " " + box + " search");
        press(box);
        EXPECT_EQ(ops.state().picker, TranslatePicker::None) << box;
      }
    }
  }
}
