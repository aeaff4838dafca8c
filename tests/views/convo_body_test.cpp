// The conversation body offscreen, driven by element id: the per-pane ids, the empty state, the
// waiting bubble and the busy input row, the cut-off note with Continue, the citation list with
// its toggle, the history list's rows and more row, a streaming answer that re-renders only the
// last message; and a gallery of the chat, vision and science pages in both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QThreadPool>
#include <filesystem>

#include "app/convo/ops.h"
#include "app/desktop.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/text_input.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "views/convo/body.h"
#include "views/frame.h"

namespace {

using namespace vestral_desktop;
using nav::Pane;

struct ConvoBody : ::testing::Test {
  app::Desktop d{config::Loaded{config::DesktopPrefs{}, config::Source::Absent}, false};
  views::MainWindow w{d};

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    i18n::EN = true;
    d.get<app::SettingsOps>().set_language("en");
    w.resize(1280, 900);
    w.show();
    flush();
  }
  void TearDown() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    i18n::EN = was_en;
  }
  bool was_en = i18n::EN.load();
  void flush() {
    for (int i = 0; i < 3; ++i) {
      QThreadPool::globalInstance()->waitForDone(2000);
      QCoreApplication::processEvents();
    }
    d.render();
    QCoreApplication::processEvents();
  }
  QWidget* find(const QString& id) {
    for (QWidget* x : w.findChildren<QWidget*>(id))
      if (x->isVisible()) return x;
    return nullptr;
  }
  bool shown(const QString& id) { return find(id) != nullptr; }
  QString text_of(const QString& id) {
    QWidget* x = find(id);
    if (auto* l = dynamic_cast<QLabel*>(x)) return l->text();
    if (auto* b = dynamic_cast<QAbstractButton*>(x)) return b->text();
    return QStringLiteral("<missing %1>").arg(id);
  }
  void click(const QString& id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id.toStdString();
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  app::ConvoOps& ops() { return d.get<app::ConvoOps>(); }
  app::ConvoPane& pane(Pane p) { return app_test::edit(ops()).convos[size_t(p)]; }
  void show_pane(Pane p) {
    auto& sel = app_test::edit(d.get<app::SelectionOps>());
    switch (p) {
      case Pane::Chat:
        d.navigate(nav::Page::Chat);
        break;
      case Pane::Vision:
        sel.vision_tab = 1;
        d.navigate(nav::Page::Ocr);
        break;
      case Pane::Science:
        d.get<app::SelectionOps>().set_research_tab("science");
        d.navigate(nav::Page::Research);
        break;
    }
    flush();
  }
  void save(const std::string& name, bool light, bool en) {
    const auto out = std::filesystem::path(ORVALIS_TEST_OUTPUT_DIR) / "convo";
    std::filesystem::create_directories(out);
    const std::string file = name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png";
    EXPECT_TRUE(w.grab().save(QString::fromStdString((out / file).string())));
  }
  void fill_answer(Pane p) {
    auto& s = pane(p);
    s.messages = {{true, "What do the notes say?"},
                  {false,
                   "<think>\nLooking at both notes.</think>\n\nAlpha holds **one** [1] and "
                   "beta holds two [2]."}};
    s.cites[1] = {{{1, "/docs/a/alpha.md", "alpha text"}, {2, "/docs/b/report.pdf", "beta text"}},
                  2,
                  std::nullopt};
    s.compressed = {1};
    vestral_desktop::timings::Timings t;
    t.tok_per_s = 42;
    t.decode_tok_per_s = 45;
    s.readout = t;
  }
};

}  // namespace

TEST_F(ConvoBody, ids_follow_the_active_pane) {
  struct Case {
    Pane pane;
    const char* empty;
  };
  const Case cases[] = {{Pane::Chat, "On-device chat — say something to start."},
                        {Pane::Vision, "Add an image to start, or drag one in."},
                        {Pane::Science, "On-device chat — say something to start."}};
  for (const auto& c : cases) {
    show_pane(c.pane);
    const auto& ids = views::convo::ids_of(c.pane);
    for (const char* id :
         {ids.convo_id, ids.scroll_id, ids.send_id, ids.new_id, ids.clear_id, ids.history_id})
      EXPECT_TRUE(shown(id)) << id;
    EXPECT_FALSE(shown(ids.stop_id));
    EXPECT_TRUE(shown(QString::fromStdString(std::string(ops().input_id(c.pane)))));
    EXPECT_EQ(text_of(ids.history_id), "History (0)");
    EXPECT_EQ(text_of(ids.send_id), "Send");
    bool found = false;
    for (auto* l : w.findChildren<QLabel*>())
      found = found || (l->isVisible() && l->text() == QString::fromUtf8(c.empty));
    EXPECT_TRUE(found) << c.empty;
  }
}

TEST_F(ConvoBody, busy_pane_shows_the_waiting_bubble_and_stop) {
  show_pane(Pane::Chat);
  auto& s = pane(Pane::Chat);
  s.messages = {{true, "Hi"}};
  s.pending = true;
  flush();
  EXPECT_TRUE(shown("chat-umsg-0"));
  EXPECT_EQ(text_of("chat-amsg-1"), "Thinking…");
  EXPECT_TRUE(shown("btn-convo-stop"));
  EXPECT_FALSE(shown("btn-send"));
  click("btn-convo-stop");
  EXPECT_FALSE(ops().pane(Pane::Chat).pending);
  EXPECT_TRUE(shown("btn-send"));
  EXPECT_FALSE(shown("chat-amsg-1"));
}

TEST_F(ConvoBody, cut_off_answer_offers_continue) {
  show_pane(Pane::Science);
  auto& s = pane(Pane::Science);
  s.messages = {{true, "Story?"}, {false, "Once upon"}};
  s.truncated = true;
  flush();
  ASSERT_TRUE(shown("science-btn-continue"));
  EXPECT_EQ(text_of("science-btn-continue"), "Continue");
  pane(Pane::Science).messages.back().text = "<think>\nall reasoning";
  flush();
  bool budget = false;
  for (auto* l : w.findChildren<QLabel*>())
    budget = budget || (l->isVisible() && l->text().startsWith("⚠ Thinking used up"));
  EXPECT_TRUE(budget);
}

TEST_F(ConvoBody, citation_list_toggles_and_names_its_files) {
  show_pane(Pane::Chat);
  fill_answer(Pane::Chat);
  flush();
  EXPECT_EQ(text_of("chat-kb-cites-1"), "Used 2 passages ▾");
  EXPECT_FALSE(shown("chat-kb-hit-1-2"));
  click("chat-kb-cites-1");
  EXPECT_EQ(text_of("chat-kb-cites-1"), "Used 2 passages ▴");
  EXPECT_EQ(text_of("chat-kb-hit-1-2"), "[2] report.pdf");
  EXPECT_EQ(text_of("chat-kb-open-1-2"), "Open file");
  // The reasoning block opens from its header.
  EXPECT_FALSE(shown("think-body-chat-think-1"));
  click("think-hdr-chat-think-1");
  EXPECT_TRUE(shown("think-body-chat-think-1"));
  EXPECT_EQ(text_of("think-body-chat-think-1"), "Looking at both notes.");
}

TEST_F(ConvoBody, history_list_rows_and_more) {
  show_pane(Pane::Chat);
  auto& st = app_test::edit(ops());
  st.history_open[0] = true;
  auto& s = st.convos[0];
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  s.sessions = {{12, "code", "A long title that goes past twenty-four", now, now - 300'000, 4},
                {9, "chat", std::nullopt, now, now, 2}};
  s.sessions_total = 80;
  s.session_id = 12;
  flush();
  ASSERT_TRUE(shown("convo-history-panel"));
  EXPECT_TRUE(shown("chat-hist-12"));
  EXPECT_TRUE(shown("chat-hist-export-12"));
  EXPECT_TRUE(shown("chat-hist-del-9"));
  EXPECT_EQ(text_of("chat-hist-more"), "Show 50 older");
  EXPECT_EQ(text_of("convo-history"), "History (80)");
  EXPECT_TRUE(shown("chat-export-12-md"));
  EXPECT_TRUE(shown("chat-export-12-jsonl"));
  bool meta = false;
  for (auto* l : w.findChildren<QLabel*>())
    meta = meta || (l->isVisible() && l->text() == "5 min ago · 4 msgs");
  EXPECT_TRUE(meta);
  app_test::edit(ops()).export_failed = "chat-export-12-md";
  flush();
  EXPECT_EQ(text_of("chat-export-12-md"), "Export failed");
}

TEST_F(ConvoBody, streaming_renders_only_the_growing_answer) {
  show_pane(Pane::Chat);
  auto& s = pane(Pane::Chat);
  for (int i = 0; i < 40; ++i) s.messages.push_back({i % 2 == 0, "message " + std::to_string(i)});
  s.messages.push_back({false, ""});
  s.pending = true;
  flush();
  auto* first = find("chat-umsg-0");
  ASSERT_NE(first, nullptr);
  const QString before = static_cast<QLabel*>(first)->text();
  for (int t = 0; t < 30; ++t) {
    pane(Pane::Chat).messages.back().text += " tok";
    flush();
  }
  EXPECT_EQ(static_cast<QLabel*>(find("chat-umsg-0"))->text(), before);
  EXPECT_EQ(find("chat-umsg-0"), first) << "earlier rows are kept, not rebuilt";
}

TEST_F(ConvoBody, gallery) {
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      for (Pane p : {Pane::Chat, Pane::Vision, Pane::Science}) {
        auto& s = pane(p);
        s = app::ConvoPane::make(s.kind, s.prefix);
        app_test::edit(ops()).history_open = {};
        show_pane(p);
        const std::string name(s.prefix);
        save(name + "-empty", light, en);
        fill_answer(p);
        ops().toggle_chat_kb_cites(1);
        flush();
        save(name + "-citations", light, en);
        auto& busy = pane(p);
        busy.messages.push_back({true, "And the third note?"});
        busy.messages.push_back({false, "The third note is still stre"});
        busy.pending = true;
        flush();
        save(name + "-streaming", light, en);
        busy.pending = false;
        busy.session_id = 3;
        busy.sessions = {{3, "chat", "What do the notes say?", 0, 0, 4}};
        busy.sessions_total = 1;
        app_test::edit(ops()).history_open[size_t(p)] = true;
        flush();
        save(name + "-history", light, en);
        app_test::edit(ops()).history_open[size_t(p)] = false;
      }
    }
}

namespace {

app::VisionImage medium(std::string name, bool video, bool loaded,
                        std::optional<std::filesystem::path> path = std::nullopt) {
  app::VisionImage m;
  m.name = std::move(name);
  m.sha256 = std::string(64, 'a');
  m.is_video = video;
  m.bytes = 4;
  if (loaded) m.data_url = std::make_shared<const std::string>("data:image/png;base64,AAAA");
  m.path = std::move(path);
  return m;
}

}  // namespace

TEST_F(ConvoBody, attachments_show_thumbnails_badges_and_the_pick_button) {
  const auto dir = std::filesystem::path(ORVALIS_TEST_OUTPUT_DIR) / "convo";
  std::filesystem::create_directories(dir);
  const auto png = dir / "portrait-input.png";
  QImage tall(40, 120, QImage::Format_RGB32);
  tall.fill(Qt::darkCyan);
  ASSERT_TRUE(tall.save(QString::fromStdString(png.string())));

  show_pane(Pane::Chat);
  EXPECT_FALSE(shown("vision-pick"));
  show_pane(Pane::Vision);
  EXPECT_EQ(text_of("vision-pick"), "Add image");
  EXPECT_FALSE(shown("vision-att0"));

  auto& s = pane(Pane::Vision);
  s.attachments = {medium("portrait.png", false, true, png),
                   medium("clip-with-a-very-long-name.mp4", true, true),
                   medium("gone.png", false, false)};
  s.messages = {{true, "What is in these?"}};
  s.msg_media[0] = {medium("portrait.png", false, true, png), medium("old.mov", true, false)};
  flush();
  for (int i = 0; i < 3; ++i) {
    QWidget* t = find(QStringLiteral("vision-att%1").arg(i));
    ASSERT_NE(t, nullptr) << i;
    EXPECT_EQ(t->size(), QSize(56, 56));
    EXPECT_TRUE(shown(QStringLiteral("vision-att-del%1").arg(i)));
  }
  EXPECT_EQ(find("vision-att0")->toolTip(), "portrait.png");
  EXPECT_EQ(find("vision-att1")->toolTip(), "Video · clip-with-a-very-long-name.mp4");
  EXPECT_EQ(find("vision-att2")->toolTip(), "Image not saved · gone.png");
  ASSERT_TRUE(shown("vision-msg-img-0-0"));
  EXPECT_EQ(find("vision-msg-img-0-0")->size(), QSize(96, 96));
  EXPECT_EQ(find("vision-msg-img-0-1")->toolTip(), "Video not saved · old.mov");
  // The sent media sit to the right of the transcript.
  EXPECT_GT(find("vision-msg-img-0-1")->mapTo(&w, QPoint(0, 0)).x(), 1280 / 2);
  save("vision-attachments", true, true);

  s.note = i18n::Message::verbatim("old note");
  click("vision-att-del0");
  const auto& after = ops().pane(Pane::Vision);
  ASSERT_EQ(after.attachments.size(), 2u);
  EXPECT_FALSE(after.note);
  EXPECT_EQ(find("vision-att0")->toolTip(), "Video · clip-with-a-very-long-name.mp4");
  EXPECT_TRUE(shown("vision-att1"));
  EXPECT_FALSE(shown("vision-att2"));
}
