// The chat knowledge-base views offscreen, by element id: the picker only with the engine's
// support (or a running generation), its chip and options, the summary switch, the generation
// control's texts, the citation block's cards, and the digest panel's blocks with the 200-row cap;
// and a gallery of the picker, a message with citations, a running generation and the panel in
// both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QThreadPool>
#include <filesystem>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/kb/ops.h"
#include "app/settings/ops.h"
#include "key_focus.h"
#include "looks_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "support/text.h"
#include "texts/i18n.h"
#include "ui/access.h"
#include "ui/paint.h"
#include "ui/text_blocks.h"
#include "ui/theme.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using app::kb::KbPick;
using data::kb::KbEntry;

KbEntry entry(int64_t id, const char* folder, const char* status) {
  return KbEntry{folder, status, "", id, 0, false};
}

struct ChatKbView : views_test::WindowTest {
  ChatKbView() : WindowTest("chat-kb") {}
  bool was_en = i18n::EN.load();

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    i18n::EN = true;
    d.get<app::SettingsOps>().set_language("en");
    show_window(1280, 900);
    d.navigate(nav::Page::Chat);
    flush();
    data::CatalogModel chat;
    chat.id = "double-chat";
    chat.category = "chat";
    chat.slots = {"chat-main"};
    app_test::edit(d.get<app::CatalogOps>()).models = {chat};
    app_test::edit(d.get<app::CatalogOps>()).installed_ids = {"double-chat"};
    auto& s = st();
    s.chat_kb_support = true;
    s.kbs = {entry(1, "/home/u/Notes", "ready"), entry(2, "/home/u/Papers/", "indexing"),
             entry(3, "/home/u/Recipes", "ready")};
    s.kbs_applied = ++s.kbs_requested;  // as a list that answered
    flush();
  }
  void TearDown() override {
    d.get<app::KbOps>().tear_down_all();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    i18n::EN = was_en;
  }
  app::KbState& st() { return app_test::edit(d.get<app::KbOps>()); }
  QString text_of(const QString& id) {
    QWidget* x = find(id);
    if (auto* l = dynamic_cast<QLabel*>(x)) return l->text();
    if (auto* b = dynamic_cast<QAbstractButton*>(x)) return b->text();
    return QStringLiteral("<missing %1>").arg(id);
  }
  app::kb::DigestList list_of(size_t n) {
    app::kb::DigestList l{"double-chat", {}};
    const char* states[] = {"ok", "failed", "missing", "not_text"};
    for (size_t i = 0; i < n; ++i)
      l.items.push_back({states[i % 4], "/home/u/Notes/doc-" + std::to_string(i) + ".md",
                         i % 4 == 0 ? std::optional<std::string>("A short digest of the document.")
                                    : std::nullopt});
    return l;
  }
};

TEST_F(ChatKbView, picker_only_with_support_or_a_running_generation) {
  EXPECT_TRUE(shown("chat-kb-pick"));
  EXPECT_EQ(text_of("chat-kb-pick").trimmed(), "None");
  // Its caret is painted, in both themes, on the idle and the active pick.
  for (const char* theme : {"dark", "light"})
    for (bool active : {false, true}) {
      SCOPED_TRACE(std::string(theme) + (active ? " active" : " idle"));
      d.get<app::SettingsOps>().set_theme(theme);
      st().kb_pick = active ? KbPick::one(3) : std::optional<KbPick>();
      flush();
      EXPECT_FALSE(text_of("chat-kb-pick").contains(QChar(0x25BE)));
      EXPECT_TRUE(views_test::shows_caret(find("chat-kb-pick"), false));
    }
  st().kb_pick = {};
  st().chat_kb_support = false;
  flush();
  EXPECT_FALSE(shown("chat-kb-pick"));
  EXPECT_FALSE(shown("chat-kb-gen-stop"));
  st().kb_gen = app::KbGenRun{"double-chat", 0, 1, 0, 0};
  flush();
  EXPECT_FALSE(shown("chat-kb-pick"));
  EXPECT_TRUE(shown("chat-kb-gen-stop")) << "a running generation can still be stopped";
  EXPECT_EQ(text_of("chat-kb-gen-stop"), "Stop");
}

// The picker stands under the chat input, and Tab reaches it after the input and Send, in the
// order they read.
TEST_F(ChatKbView, the_picker_stands_under_the_input_and_tab_reaches_it_after_send) {
  QWidget* input = find("input-chat");
  QWidget* send = find("btn-send");
  QWidget* pick = find("chat-kb-pick");
  ASSERT_TRUE(input && send && pick);
  const int input_bottom = input->mapTo(&w, QPoint(0, input->height())).y();
  EXPECT_GE(pick->mapTo(&w, QPoint(0, 0)).y(), input_bottom) << "the picker above the input";
  // Forward from Send, the next stops lead to the picker before anything above the input.
  send->setFocus(Qt::OtherFocusReason);
  bool reached = false;
  for (int i = 0; i < 6 && !reached; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    reached = now == pick;
    if (!reached) {
      EXPECT_GE(now->mapTo(&w, QPoint(0, 0)).y(), input_bottom - input->height())
          << now->objectName().toStdString() << " comes between Send and the picker";
    }
  }
  EXPECT_TRUE(reached) << "Tab from Send does not reach the picker";
}

TEST_F(ChatKbView, options_choose_and_close_the_list) {
  click("chat-kb-pick");
  EXPECT_TRUE(shown("chat-kb-off"));
  EXPECT_TRUE(shown("chat-kb-all"));
  EXPECT_TRUE(shown("chat-kb-1"));
  EXPECT_FALSE(shown("chat-kb-2")) << "only ready knowledge bases are offered";
  EXPECT_EQ(text_of("chat-kb-3"), "Recipes");
  EXPECT_FALSE(shown("chat-kb-digest")) << "no active choice";
  click("chat-kb-3");
  const auto& s = d.get<app::KbOps>().state();
  EXPECT_EQ(s.kb_pick, KbPick::one(3));
  EXPECT_FALSE(s.kb_picker_open);
  EXPECT_EQ(text_of("chat-kb-pick").trimmed(), "Recipes");
  EXPECT_EQ(text_of("chat-kb-digest"), "Whole-library summary");
  click("chat-kb-digest");
  EXPECT_EQ(text_of("chat-kb-digest"), "✓ Whole-library summary");
  EXPECT_EQ(text_of("chat-kb-gen"), "Generate summaries");
  EXPECT_EQ(text_of("chat-kb-view-toggle"), "View summaries");
  click("chat-kb-pick");
  click("chat-kb-off");
  EXPECT_FALSE(s.kb_pick);
  EXPECT_FALSE(s.kb_digest) << "off also ends summary mode";

  // A pick whose knowledge base is not ready shows as off.
  st().kb_pick = KbPick::one(2);
  st().kb_picker_open = true;
  flush();
  EXPECT_EQ(text_of("chat-kb-pick").trimmed(), "None");
  EXPECT_FALSE(shown("chat-kb-gen"));

  // No ready knowledge base: the one option leads to the search page.
  st().kbs = {entry(2, "/home/u/Papers", "indexing")};
  flush();
  EXPECT_FALSE(shown("chat-kb-off"));
  click("chat-kb-empty");
  EXPECT_EQ(d.page(), nav::Page::Embed);
  EXPECT_FALSE(s.kb_picker_open);
}

TEST_F(ChatKbView, generation_control_texts) {
  st().kb_pick = KbPick::all();
  st().kb_gen = app::KbGenRun{"double-chat", 0, 1, 0, 0};
  flush();
  EXPECT_FALSE(shown("chat-kb-view-toggle")) << "hidden while a generation runs";
  EXPECT_FALSE(shown("chat-kb-gen"));
  st().kb_gen = app::KbGenRun{"double-chat", 1, 3, 3, 10};
  flush();
  bool found = false;
  for (auto* l : find("chat-kb-picker")->findChildren<QLabel*>())
    found = found || (l->isVisible() && l->text() == "Generating summaries: 3/10 (library 2/3)");
  EXPECT_TRUE(found);
}

TEST_F(ChatKbView, citation_cards_and_the_dropped_line) {
  auto& pane = app_test::edit(d.get<app::ConvoOps>()).convos[0];
  pane.messages = {{true, "Q?"}, {false, "Answer [1] and [2]."}};
  pane.cites[1] = {{{1, "/docs/a/alpha.md", "alpha   text\nhere"}, {2, "/docs/b/", "beta"}}, 2, {}};
  flush();
  EXPECT_EQ(text_of("chat-kb-cites-1"), "Used 2 passages ▾");
  EXPECT_FALSE(shown("chat-kb-hit-1-1"));
  click("chat-kb-cites-1");
  EXPECT_EQ(text_of("chat-kb-hit-1-1"), "[1] alpha.md");
  EXPECT_EQ(text_of("chat-kb-hit-1-2"), "[2] b");
  EXPECT_TRUE(shown("chat-kb-open-1-2"));
  EXPECT_EQ(text_of("chat-kb-snippet-1-1"), "alpha text here") << "white space folded";
  bool dropped = false;
  for (auto* l : find("chat-convo")->findChildren<QLabel*>())
    dropped =
        dropped || (l->isVisible() && l->text() == "2 more passages didn't fit and weren't used");
  EXPECT_TRUE(dropped);
}

// Every control of the picker and of a citation card shows the kit's ring under keyboard focus,
// and nothing else: no box of the platform's style inside it, and no ring pixel on the label's
// own letters (a text at its box's edge is ringed from outside).
TEST_F(ChatKbView, each_control_shows_the_kits_ring_and_only_that_beside_its_letters) {
  st().kb_pick = KbPick::one(1);
  st().kb_picker_open = true;
  auto& pane = app_test::edit(d.get<app::ConvoOps>()).convos[0];
  pane.messages = {{true, "Q?"}, {false, "Answer [1]."}};
  pane.cites[1] = {{{1, "/docs/a/alpha.md", "alpha text"}}, 0, {}};
  pane.cites_open.insert(1);
  flush();
  // A style draws its focus only in the window that has the keys.
  QApplication::setActiveWindow(&w);
  for (const char* id :
       {"chat-kb-pick", "chat-kb-digest", "chat-kb-gen", "chat-kb-view-toggle", "chat-kb-off",
        "chat-kb-all", "chat-kb-1", "chat-kb-cites-1", "chat-kb-hit-1-1", "chat-kb-open-1-1"}) {
    SCOPED_TRACE(id);
    auto* b = qobject_cast<QAbstractButton*>(find(QString::fromLatin1(id)));
    ASSERT_NE(b, nullptr);
    ui::FocusRing* ring = looks_probe::ring_of(b);
    ASSERT_NE(ring, nullptr) << "no kit ring";
    // The control and the room around it where a ring outside it lies.
    const QRect area = QRect(b->mapTo(&w, QPoint()), b->size()).adjusted(-4, -4, 4, 4);
    const auto shot = [&] { return w.grab(area).toImage(); };
    b->clearFocus();
    QApplication::processEvents();
    const QImage rest = shot();
    const QString label = b->text();
    b->setText(QString());
    const QImage blank = shot();
    b->setText(label);
    key_focus::tab_back_to(b);
    QApplication::processEvents();
    ASSERT_TRUE(b->hasFocus());
    ASSERT_TRUE(ring->isVisible());
    const QImage ringed = shot();
    ring->hide();
    EXPECT_TRUE(shot() == rest) << "focus draws something besides the kit's ring";
    int on_letters = 0, ring_pixels = 0;
    for (int y = 0; y < rest.height(); ++y)
      for (int x = 0; x < rest.width(); ++x) {
        if (ringed.pixel(x, y) == rest.pixel(x, y)) continue;
        ++ring_pixels;
        if (rest.pixel(x, y) != blank.pixel(x, y)) ++on_letters;
      }
    EXPECT_GT(ring_pixels, 0);
    EXPECT_EQ(on_letters, 0) << "the ring lies on the label's letters";
    b->clearFocus();
  }
}

TEST_F(ChatKbView, digest_panel_caps_rows_and_tells_the_rest) {
  st().kb_pick = KbPick::all();
  st().kb_view = app::kb::DigestLoading{1};
  flush();
  EXPECT_FALSE(shown("chat-kb-view"));
  EXPECT_EQ(text_of("chat-kb-view-toggle"), "Hide summaries");
  app::kb::DigestReady r{1, "double-chat", {}};
  r.lists.emplace_back(1, list_of(205));
  r.lists.emplace_back(3, std::unexpected(i18n::Message::verbatim("engine says no")));
  st().kb_view = std::move(r);
  flush();
  ASSERT_TRUE(shown("chat-kb-view"));
  EXPECT_EQ(text_of("chat-kb-view-more-1"),
            "5 more not shown. See all with: orvalis kb digest 1 --list --model double-chat");
  auto* docs = dynamic_cast<ui::TextBlocks*>(find("chat-kb-view-docs-1"));
  ASSERT_NE(docs, nullptr);
  EXPECT_EQ(docs->size(), 200u);
  EXPECT_EQ(docs->texts(0), (QStringList{QString::fromUtf8("\u2068/home/u/Notes/doc-0.md\u2069"),
                                         "A short digest of the document."}));
  EXPECT_EQ(docs->texts(1).value(1),
            "The model couldn't write a summary; Generate summaries will retry it.");
  EXPECT_EQ(docs->texts(199),
            (QStringList{QString::fromUtf8("\u2068/home/u/Notes/doc-199.md\u2069"),
                         "Not a text file, so it isn't indexed."}));
  EXPECT_FALSE(shown("chat-kb-view-close")) << "targets remain: the chip closes it";
  EXPECT_EQ(find("chat-kb-view")->height(), 360) << "long lists scroll inside 360 px";
  st().kb_pick.reset();
  flush();
  EXPECT_TRUE(shown("chat-kb-view-close"));
}

// A knowledge base's folder name and its documents' paths come from the disk and may carry
// direction controls ("report\u202Etxt.exe" reads "reportexe.txt"): the panel shows them isolated.
TEST_F(ChatKbView, digest_panel_shows_folder_names_and_paths_isolated) {
  const std::string hostile = "report\u202Etxt.exe";
  st().kbs = {entry(1, ("/home/u/" + hostile).c_str(), "ready")};
  st().kb_pick = KbPick::all();
  app::kb::DigestReady r{1, "double-chat", {}};
  app::kb::DigestList list{"double-chat", {}};
  list.items.push_back({"ok", "/home/u/" + hostile + "/a.md", std::string("digest")});
  r.lists.emplace_back(1, list);
  st().kb_view = std::move(r);
  flush();
  ASSERT_TRUE(shown("chat-kb-view"));
  QString title;
  for (auto* l : find("chat-kb-view-1")->findChildren<QLabel*>())
    if (l->text().contains("report")) title = l->text();
  auto* docs = dynamic_cast<ui::TextBlocks*>(find("chat-kb-view-docs-1"));
  ASSERT_NE(docs, nullptr);
  const struct {
    const char* place;
    QString text;
    std::string want;
  } cases[] = {
      {"folder name", title, dessaro_core::text::isolate(hostile)},
      {"document path", docs->texts(0).value(0),
       dessaro_core::text::isolate("/home/u/" + hostile + "/a.md")},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(c.text.contains(QString::fromStdString(c.want)))
        << c.place << ": " << c.text.toStdString();
}

// The panel is as tall as a short list, not a fixed 360 px box with blank space under it; it
// grows to the cap as the lists grow.
TEST_F(ChatKbView, digest_panel_fits_a_short_list) {
  st().kb_pick = KbPick::all();
  app::kb::DigestReady r{1, "double-chat", {}};
  r.lists.emplace_back(1, list_of(1));
  st().kb_view = std::move(r);
  flush();
  QWidget* panel = find("chat-kb-view");
  ASSERT_NE(panel, nullptr);
  auto* area = qobject_cast<QScrollArea*>(panel);
  ASSERT_NE(area, nullptr);
  EXPECT_LT(panel->height(), 200);
  EXPECT_GE(area->viewport()->height(), area->widget()->height())
      << "the whole list shows without scrolling";
  app::kb::DigestReady more{2, "double-chat", {}};
  more.lists.emplace_back(1, list_of(40));
  st().kb_view = std::move(more);
  flush();
  EXPECT_EQ(panel->height(), 360);
}

// The panel is drawn on the surface colour, its lists too: nothing paints the window's grey
// behind them. Sampled in the room under the last line, inside the panel's padding.
TEST_F(ChatKbView, digest_panel_is_drawn_on_the_surface_colour) {
  st().kb_pick = KbPick::all();
  app::kb::DigestReady r{1, "double-chat", {}};
  r.lists.emplace_back(1, list_of(2));
  st().kb_view = std::move(r);
  for (bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    flush();
    QWidget* panel = find("chat-kb-view");
    ASSERT_NE(panel, nullptr);
    const QImage picture = panel->grab().toImage();
    const QPoint at(24, panel->height() - 6);
    EXPECT_EQ(picture.pixelColor(at).name().toStdString(), light ? "#ffffff" : "#201f25");
  }
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

// A digest is the model's text: a line break in it breaks the line on screen, and the words on
// each side of it are not run together.
TEST_F(ChatKbView, digest_panel_keeps_the_line_breaks_of_a_digest) {
  st().kb_pick = KbPick::all();
  uint64_t seq = 0;
  auto height_of = [&](const std::string& digest) {
    app::kb::DigestReady r{++seq, "double-chat", {}};
    r.lists.emplace_back(
        1, app::kb::DigestList{"double-chat", {{"ok", "/home/u/Notes/a.md", digest}}});
    st().kb_view = std::move(r);
    flush();
    auto* docs = dynamic_cast<ui::TextBlocks*>(find("chat-kb-view-docs-1"));
    EXPECT_NE(docs, nullptr);
    if (!docs) return 0;
    EXPECT_EQ(docs->texts(0).value(1), QString::fromStdString(digest));
    return docs->heightForWidth(500);
  };
  const int one_line = height_of("Digest of a: line two");
  const int line = QFontMetrics(theme::ui_font(12)).height();
  for (const char* digest : {"Digest of a:\nline two", "Digest of a:\r\nline two"}) {
    SCOPED_TRACE(digest);
    const int broken = height_of(digest);
    EXPECT_GE(broken, one_line + line - 2) << "the second line shows under the first";
    EXPECT_LE(broken, one_line + line + 4);
  }
}

TEST_F(ChatKbView, gallery) {
  auto pane = [&]() -> app::ConvoPane& { return app_test::edit(d.get<app::ConvoOps>()).convos[0]; };
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      st().kbs = {entry(1, "/home/u/Notes", "ready"), entry(3, "/home/u/Recipes", "ready")};
      st().kb_pick.reset();
      st().kb_gen.reset();
      st().kb_view.reset();
      st().kb_picker_open = true;
      flush();
      EXPECT_TRUE(shown("chat-kb-1") && shown("chat-kb-3")) << "the ready bases are offered";
      save("picker-open", light, en);
      st().kbs = {entry(2, "/home/u/Papers", "indexing")};
      flush();
      EXPECT_TRUE(shown("chat-kb-empty")) << "none ready: the way to the search page";
      save("picker-open-none-ready", light, en);
      st().kbs = {entry(1, "/home/u/Notes", "ready"), entry(3, "/home/u/Recipes", "ready")};
      st().kb_picker_open = false;
      st().kb_pick = KbPick::all();
      st().kb_digest = true;
      st().kb_gen = app::KbGenRun{"double-chat", 1, 2, 3, 10};
      pane().messages = {{true, "What do my notes say about bread?"},
                         {false, "Bread needs time [1], and a warm place [2]."}};
      pane().cites[1] = {{{1, "/home/u/Recipes/bread.md", "Let the dough rest for an hour."},
                          {2, "/home/u/Notes/kitchen.txt", "The oven corner stays warm."}},
                         1,
                         {}};
      pane().cites_open = {1};
      flush();
      EXPECT_TRUE(shown("chat-kb-hit-1-1") && shown("chat-kb-gen-stop"))
          << "the open citations while a generation runs";
      save("citations-generating", light, en);
      st().kb_gen.reset();
      st().kb_gen_note = i18n::Message::tr("chat.kb.gen_done");
      app::kb::DigestReady r{1, "double-chat", {}};
      r.lists.emplace_back(1, list_of(6));
      r.lists[0].second->items[4].digest = "A digest on two lines:\nthe second one.";
      r.lists.emplace_back(3, std::unexpected(i18n::Message::verbatim("Error reading the list")));
      st().kb_view = std::move(r);
      w.resize(1280, 1300);  // room for the panel's 360 px under the transcript
      flush();
      EXPECT_TRUE(shown("chat-kb-view")) << "the summaries panel";
      save("digest-panel", light, en);
      w.resize(1280, 900);
      st().kb_view.reset();
      st().kb_gen_note.reset();
      pane().messages.clear();
      pane().cites.clear();
      pane().cites_open.clear();
    }
}

}  // namespace

// Folder names are the user's: at the smallest window many ready knowledge bases with long names
// wrap onto further lines and a running generation wraps below the choice, all inside the
// input's width; a name too long for a pill is cut and shown whole in its tooltip.
TEST_F(ChatKbView, many_long_names_wrap_inside_the_smallest_window) {
  w.resize(960, 600);
  st().kbs.clear();
  for (int i = 1; i <= 12; ++i)
    st().kbs.push_back(entry(
        i, ("/home/u/A rather long folder name of the team number " + std::to_string(i)).c_str(),
        "ready"));
  st().kb_pick = KbPick::one(5);
  st().kb_picker_open = true;
  st().kb_gen = app::KbGenRun{"double-chat", 1, 12, 123, 4567};
  flush();
  QWidget* picker = find("chat-kb-picker");
  ASSERT_NE(picker, nullptr);
  for (const QString& id : {QStringLiteral("chat-kb-12"), QStringLiteral("chat-kb-gen-stop"),
                            QStringLiteral("chat-kb-pick")}) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id.toStdString();
    EXPECT_LE(x->mapTo(&w, QPoint(x->width(), 0)).x(), w.width()) << id.toStdString();
  }
  auto* pill = qobject_cast<QAbstractButton*>(find("chat-kb-12"));
  EXPECT_TRUE(pill->text().endsWith(QChar(0x2026))) << pill->text().toStdString();
  EXPECT_EQ(ui::access::tip_text(pill->toolTip()),
            "A rather long folder name of the team number 12");
  EXPECT_TRUE(text_of("chat-kb-pick").trimmed().endsWith(QChar(0x2026)));
  EXPECT_EQ(text_of("chat-kb-off"), "None") << "short labels are not cut";
}
