// The conversation body offscreen, driven by element id: the per-pane ids, the empty state, the
// waiting bubble and the busy input row, the cut-off note with Continue, the citation list with
// its toggle, the history list's rows and more row, a streaming answer that re-renders only the
// last message; and a gallery of the chat, vision and science pages in both themes and languages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QThreadPool>
#include <QWheelEvent>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/convo/markdown.h"
#include "app/convo/ops.h"
#include "app/convo/rules.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/core/text_input.h"
#include "app/logs/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "looks_probe.h"
#include "scroll_sweep.h"
#include "serve/runners.h"
#include "state_access.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/access.h"
#include "ui/fit_text.h"
#include "ui/markdown_doc.h"
#include "ui/markdown_look.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "views/convo/body.h"
#include "views/frame.h"
#include "views/markdown_view.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using nav::Pane;

struct ConvoBody : views_test::WindowTest {
  ConvoBody() : WindowTest("convo") {}

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    i18n::EN = true;
    d.get<app::SettingsOps>().set_language("en");
    show_window(1280, 900);
    flush();
  }
  void TearDown() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    i18n::EN = was_en;
  }
  bool was_en = i18n::EN.load();
  void flush() {
    for (int i = 0; i < 3; ++i) {
      views_test::wait_pools(2000);
      QCoreApplication::processEvents();
    }
    d.render();
    QCoreApplication::processEvents();
    views_test::settle_layouts();
    // Answers are read and laid out on pool threads: wait until each shows its text.
    EXPECT_TRUE(QTest::qWaitFor([&] {
      views_test::settle_layouts();
      for (QFrame* f : w.findChildren<QFrame*>())
        if (auto* v = dynamic_cast<views::MarkdownView*>(f); v && !v->settled()) return false;
      return true;
    })) << "an answer is still being laid out";
  }
  views::MarkdownView* answer_view(const QString& id) {
    return dynamic_cast<views::MarkdownView*>(find(id));
  }
  QStringList think_lines(const std::string& key) {
    QStringList out;
    QWidget* lines = find(QString::fromStdString("think-lines-" + key));
    if (!lines) return out;
    for (auto* l : lines->findChildren<QLabel*>())
      if (l->isVisibleTo(lines)) out << l->text();
    return out;
  }
  QString text_of(const QString& id) {
    QWidget* x = find(id);
    if (auto* v = dynamic_cast<views::MarkdownView*>(x))
      return QString::fromStdString(v->markdown());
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
  // One notch of the mouse wheel over the transcript, as the reader turns it.
  static void turn_wheel(QScrollArea* scroll) {
    QWidget* port = scroll->viewport();
    const QPointF at(port->width() / 2.0, port->height() / 2.0);
    QWheelEvent wheel(at, port->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(port, &wheel);
  }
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
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "convo";
    std::filesystem::create_directories(out);
    const std::string file = name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png";
    EXPECT_TRUE(w.grab().save(QString::fromStdString((out / file).string())));
    looks_probe::check_looks(&w, file);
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
  EXPECT_EQ(think_lines("chat-think-1"), QStringList{"Looking at both notes."});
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
  QWidget* panel = find("convo-history-panel");
  EXPECT_EQ(panel->width(), 300);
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
  app_test::edit(d.get<app::LogsOps>()).copied = app::CopyFlash{"chat-export-12-md", false};
  flush();
  EXPECT_EQ(text_of("chat-export-12-md"), "Export failed");
  EXPECT_EQ(find("chat-hist-export-12")->toolTip(), "Export as Markdown");
  app_test::edit(d.get<app::LogsOps>()).copied = app::CopyFlash{"chat-hist-export-12", false};
  flush();
  EXPECT_EQ(text_of("chat-export-12-md"), "Export Markdown");
  EXPECT_EQ(find("chat-hist-export-12")->toolTip(), "Export failed");
}

// Turns the history could not keep are told once, above the list, with the reason.
TEST_F(ConvoBody, history_list_tells_why_new_chats_are_not_saved) {
  show_pane(Pane::Chat);
  auto& st = app_test::edit(ops());
  st.history_open[0] = true;
  st.convos[0].sessions = {{12, "chat", std::string("Kept"), 1, 1, 2}};
  st.convos[0].sessions_total = 1;
  flush();
  EXPECT_FALSE(shown("chat-hist-unsaved"));
  using history::SaveTrouble;
  const struct {
    history::Trouble trouble;
    const char* text;
  } cases[] = {
      {{SaveTrouble::Damaged, "database disk image is malformed"},
       "The history store is damaged: new chats are not being saved."},
      {{SaveTrouble::Locked, "database is locked"},
       "Another program is holding the history store: new chats will be saved once it lets go."},
      {{SaveTrouble::DiskFull, "No space left on device"},
       "The disk is full (No space left on device): new chats are not saved yet and will be once "
       "there is room."},
      {{SaveTrouble::ReadOnly, "Read-only file system"},
       "The history folder or disk is read-only (Read-only file system): new chats are not saved "
       "yet and will be once it can be written."},
      {{SaveTrouble::TooManyFiles, "Too many open files"},
       "Too many files are open (Too many open files): new chats are not saved yet and will be "
       "once files are free."},
      {{SaveTrouble::IoError, "Input/output error"},
       "The history disk reports a read or write error (Input/output error): new chats are not "
       "saved yet and will be once it works again."},
      {{SaveTrouble::Failed, "out of memory"},
       "The history store cannot be written (out of memory): new chats are not saved yet and "
       "will be once it can be."},
  };
  for (const auto& c : cases) {
    app_test::edit(ops()).unsaved = c.trouble;
    flush();
    ASSERT_TRUE(shown("chat-hist-unsaved"));
    EXPECT_EQ(text_of("chat-hist-unsaved"), c.text);
    EXPECT_TRUE(shown("chat-hist-12")) << "the stored sessions stay listed below it";
  }
  app_test::edit(ops()).unsaved.reset();
  flush();
  EXPECT_FALSE(shown("chat-hist-unsaved"));
  EXPECT_TRUE(shown("chat-hist-12"));
}

// A store the list could only read (a read-only folder, a full disk) says why before any turn
// fails, lists its sessions read-only and offers no deletion; once it can be written again the
// rows can be deleted and the notes go.
TEST_F(ConvoBody, a_store_that_cannot_be_written_is_listed_read_only_with_its_reason) {
  show_pane(Pane::Chat);
  auto& st = app_test::edit(ops());
  st.history_open[0] = true;
  st.convos[0].sessions = {{12, "chat", std::string("Kept"), 1, 1, 2}};
  st.convos[0].sessions_total = 1;
  st.store_trouble = history::Trouble{history::SaveTrouble::ReadOnly, "Read-only file system"};
  st.store_read_only = true;
  flush();
  ASSERT_TRUE(shown("chat-hist-unsaved"));
  EXPECT_EQ(text_of("chat-hist-unsaved"),
            "The history folder or disk is read-only (Read-only file system): new chats are not "
            "saved yet and will be once it can be written.");
  ASSERT_TRUE(shown("chat-hist-read-only"));
  EXPECT_EQ(text_of("chat-hist-read-only"),
            "Saved chats are shown read-only: they can be opened, not deleted.");
  EXPECT_TRUE(shown("chat-hist-12"));
  EXPECT_TRUE(shown("chat-hist-export-12"));
  EXPECT_FALSE(shown("chat-hist-del-12"));

  auto& again = app_test::edit(ops());
  again.store_trouble.reset();
  again.store_read_only = false;
  flush();
  EXPECT_FALSE(shown("chat-hist-unsaved"));
  EXPECT_FALSE(shown("chat-hist-read-only"));
  EXPECT_TRUE(shown("chat-hist-del-12"));
}

TEST_F(ConvoBody, streaming_renders_only_the_growing_answer) {
  show_pane(Pane::Chat);
  auto& s = pane(Pane::Chat);
  for (int i = 0; i < 40; ++i) s.messages.push_back({i % 2 == 0, "message " + std::to_string(i)});
  s.messages.push_back({false, ""});
  s.pending = true;
  flush();
  auto* first = find("chat-umsg-30");
  ASSERT_NE(first, nullptr);
  const QString before = static_cast<QLabel*>(first)->text();
  const std::uint64_t renders = views::convo::row_renders();
  for (int t = 0; t < 30; ++t) {
    QTest::qWait(20);  // more than a frame apart: each token is drawn on its own
    pane(Pane::Chat).messages.back().text += " tok";
    flush();
  }
  EXPECT_EQ(static_cast<QLabel*>(find("chat-umsg-30"))->text(), before);
  EXPECT_EQ(find("chat-umsg-30"), first) << "earlier rows are kept, not rebuilt";
  EXPECT_EQ(views::convo::row_renders() - renders, 30u) << "one row drawn per token";
}

TEST_F(ConvoBody, tokens_within_one_frame_are_drawn_together) {
  show_pane(Pane::Chat);
  auto& s = pane(Pane::Chat);
  s.messages = {{true, "Count"}, {false, "zero"}};
  s.pending = true;
  flush();
  QTest::qWait(20);
  const std::uint64_t renders = views::convo::row_renders();
  QElapsedTimer burst;
  burst.start();
  for (int t = 1; t <= 20; ++t) {
    pane(Pane::Chat).messages.back().text += " " + std::to_string(t);
    d.render();
  }
  const std::uint64_t drawn = views::convo::row_renders() - renders;
  if (burst.elapsed() < 16) {
    EXPECT_EQ(drawn, 1u) << "the first token draws, the rest wait";
  }
  EXPECT_LE(drawn, 20u);
  // The frame after shows everything that came, without another token.
  EXPECT_TRUE(QTest::qWaitFor([&] { return text_of("chat-amsg-1").endsWith("19 20"); }))
      << text_of("chat-amsg-1").toStdString();
  pane(Pane::Chat).pending = false;
  flush();
  EXPECT_TRUE(text_of("chat-amsg-1").endsWith("19 20"));
}

// Where a reader clicks the link whose address starts with `href`, in the view's coordinates.
std::optional<QPoint> link_spot(const views::MarkdownView* v, const QString& href) {
  for (const QTextDocument* doc : v->documents())
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (!f.charFormat().isAnchor() || !f.charFormat().anchorHref().startsWith(href)) continue;
        const int at = f.position() - b.position() + f.length() / 2;
        const QTextLine line = b.layout()->lineForTextPosition(at);
        const QPointF spot = v->origin_of(doc) + b.layout()->position() +
                             QPointF(line.cursorToX(at), line.y() + line.height() / 2);
        return spot.toPoint();
      }
  return std::nullopt;
}

// The text of documents drawn as the answer view draws them, on white.
QImage paint_text(QSize size, const std::vector<ui::markdown_look::Placed>& docs) {
  QImage img(size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  QPainter p(&img);
  ui::markdown_look::paint_under(p, docs);
  for (const auto& [doc, at] : docs) {
    p.save();
    p.translate(at);
    doc->documentLayout()->draw(&p, QAbstractTextDocumentLayout::PaintContext());
    p.restore();
  }
  return img;
}

// A streaming answer is laid out piece by piece: a token makes again only the piece it lands in,
// the finished pieces keep their documents, ending the stream makes nothing again, and the pieces
// draw exactly as the whole answer read at once would.
TEST_F(ConvoBody, streaming_answer_keeps_its_finished_pieces_and_draws_as_the_whole) {
  show_pane(Pane::Chat);
  const std::vector<std::string> fixtures = {
      "## Totals\n\nThe first report puts the cost at **12 %** above plan [1], the second at 9 % "
      "[2].\n\n- staffing\n- materials\n\n1. one\n2. two\n\n> quoted\n\n```\ntotal = a + b\n```"
      "\n\nBoth agree on `the cause`.",
      "Intro.\n\n- a\n  - b\n    - c\n- d\n\n1. x\n2. y\n   1. inner\n\nEnd *here*.",
      "Text.\n\n```python\ndef f():\n\n    return 1\n```\n\n~~~\nmore\n~~~\n\nAfter.",
      "Before.\n\n| a | b |\n|---|---|\n| 1 | **2** |\n| `x` | y |\n\nAfter.\n\nLast.",
      "> one\n>\n> two\n\n> > nested\n> > twice\n\nPlain.\n\n> last",
  };
  for (const std::string& answer : fixtures) {
    auto& s = pane(Pane::Chat);
    s.messages = {{true, "Compare"}, {false, ""}};
    s.cites[1] = {{{1, "/docs/a.md", "a"}, {2, "/docs/b.md", "b"}}, 2, std::nullopt};
    s.pending = true;
    flush();
    for (size_t at = 0; at < answer.size();) {
      at = std::min(answer.size(), at + 9);
      QTest::qWait(17);  // a frame apart: each part is drawn
      pane(Pane::Chat).messages.back().text = answer.substr(0, at);
      flush();
    }
    auto* view = answer_view("chat-amsg-1");
    ASSERT_NE(view, nullptr);
    const auto docs = view->documents();
    ASSERT_GE(docs.size(), 2u) << answer;

    // One more token: only the last piece is made again.
    const std::uint64_t made = view->pieces_made();
    QTest::qWait(17);
    pane(Pane::Chat).messages.back().text += " Yes";
    flush();
    auto after = view->documents();
    ASSERT_EQ(after.size(), docs.size()) << answer;
    for (size_t i = 0; i + 1 < docs.size(); ++i) EXPECT_EQ(after[i], docs[i]) << i << answer;
    EXPECT_EQ(view->pieces_made(), made + 1) << answer;
    EXPECT_TRUE(after.back()->toPlainText().endsWith("Yes")) << answer;

    // Ended, the answer keeps every piece it has.
    pane(Pane::Chat).pending = false;
    flush();
    EXPECT_EQ(view->documents(), after) << answer;
    EXPECT_EQ(view->pieces_made(), made + 1) << answer;

    // Drawn as the whole answer is, read as one document at the same width.
    std::vector<ui::markdown_look::Placed> pieces;
    for (const QTextDocument* doc : after)
      pieces.push_back(ui::markdown_look::Placed{doc, view->origin_of(doc)});
    const std::unique_ptr<QTextDocument> whole =
        ui::markdown_doc::build(QString::fromStdString(view->markdown()),
                                {view->font(), true, after[0]->textWidth()}, nullptr);
    EXPECT_TRUE(paint_text(view->size(), pieces) ==
                paint_text(view->size(), {{whole.get(), view->origin_of(after[0])}}))
        << "the pieces draw otherwise than the whole: " << answer;
    pane(Pane::Chat).cites.clear();
  }

  // A long bullet list is cut between its items: its parts stand with no gap between them, draw
  // as the whole list does and copy as it does, and a token makes again only its last part.
  std::string list = "Everything:\n\n";
  for (int i = 1; i <= 80; ++i)
    list += "- item " + std::to_string(i) + ": **bold**, *an aside* and `code()` too\n";
  {
    pane(Pane::Chat).messages = {{true, "List"}, {false, list}};
    pane(Pane::Chat).pending = true;
    flush();
    auto* view = answer_view("chat-amsg-1");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->settled(); }));
    const auto docs = view->documents();
    ASSERT_GE(docs.size(), 3u);
    std::vector<ui::markdown_look::Placed> pieces;
    for (const QTextDocument* doc : docs)
      pieces.push_back(ui::markdown_look::Placed{doc, view->origin_of(doc)});
    const std::unique_ptr<QTextDocument> whole = ui::markdown_doc::build(
        QString::fromStdString(list), {view->font(), true, docs[0]->textWidth()}, nullptr);
    EXPECT_EQ(pieces.back().origin.y() + docs.back()->size().height(),
              view->origin_of(docs[0]).y() + whole->size().height());
    EXPECT_TRUE(paint_text(view->size(), pieces) ==
                paint_text(view->size(), {{whole.get(), view->origin_of(docs[0])}}))
        << "the list's parts draw otherwise than the whole list";

    // Selected from the first item to the last, it copies as the whole list does.
    const QTextLine first = docs[1]->begin().layout()->lineAt(0);
    const QPoint from = (view->origin_of(docs[1]) + docs[1]->begin().layout()->position() +
                         QPointF(first.x() + 1, first.y() + first.height() / 2))
                            .toPoint();
    const QPoint to(view->width() - 4, view->height() - 6);
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    const QString copied = view->selected_text();
    EXPECT_TRUE(copied.startsWith("item 1:")) << copied.left(40).toStdString();
    EXPECT_TRUE(copied.contains("too\nitem 2:")) << "items a line apart";
    EXPECT_FALSE(copied.contains("\n\n")) << "no empty line where the list was cut";

    const std::uint64_t made = view->pieces_made();
    QTest::qWait(17);
    pane(Pane::Chat).messages.back().text += "- one more";
    flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->settled(); }));
    const auto grown = view->documents();
    ASSERT_EQ(grown.size(), docs.size());
    for (size_t i = 0; i + 1 < docs.size(); ++i) EXPECT_EQ(grown[i], docs[i]) << i;
    EXPECT_EQ(view->pieces_made(), made + 1);
    pane(Pane::Chat).pending = false;
    flush();
  }

  // A paragraph longer than the bounds let one block be is cut into parts: a token at its end
  // makes again only its last part.
  std::string paragraph;
  for (int i = 0; i < 1500; ++i) paragraph += "word" + std::to_string(i) + " ";
  pane(Pane::Chat).messages = {{true, "Go on"}, {false, paragraph}};
  pane(Pane::Chat).pending = true;
  flush();
  auto* view = answer_view("chat-amsg-1");
  ASSERT_NE(view, nullptr);
  const auto parts = view->documents();
  ASSERT_GE(parts.size(), 4u);
  const std::uint64_t made = view->pieces_made();
  QTest::qWait(17);
  pane(Pane::Chat).messages.back().text += "and more";
  flush();
  const auto grown = view->documents();
  ASSERT_EQ(grown.size(), parts.size());
  for (size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(grown[i], parts[i]) << i;
  EXPECT_EQ(view->pieces_made(), made + 1);
  EXPECT_TRUE(grown.back()->toPlainText().endsWith("and more"));
}

// A link in an answer: a citation jumps to its entry, a web address opens in the browser, and
// any other address (a file, another program's scheme) opens nothing.
TEST_F(ConvoBody, answer_links_jump_to_citations_and_open_only_web_addresses) {
  show_pane(Pane::Chat);
  std::vector<std::string> opened;
  app::set_browser_for_tests([&](const std::string& url) { opened.push_back(url); });
  auto& s = pane(Pane::Chat);
  s.messages = {{true, "Links?"},
                {false,
                 "See [2] and [the site](https://example.invalid/a).\n\n"
                 "Not [this file](file:///etc/passwd) nor [this](ssh://host)."}};
  s.cites[1] = {{{1, "/docs/a.md", "a"}, {2, "/docs/b.md", "b"}}, 2, std::nullopt};
  flush();
  auto* view = answer_view("chat-amsg-1");
  ASSERT_NE(view, nullptr);
  const auto click_link = [&](const QString& href) {
    const auto spot = link_spot(view, href);
    ASSERT_TRUE(spot) << href.toStdString();
    QTest::mouseMove(view, *spot);
    EXPECT_EQ(view->cursor().shape(), Qt::PointingHandCursor) << href.toStdString();
    QTest::mouseClick(view, Qt::LeftButton, {}, *spot);
    flush();
  };
  click_link("https://");
  click_link("file:");
  click_link("ssh:");
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.invalid/a"});
  click_link(QStringLiteral("kvcite:%1/1/2").arg(ops().pane(Pane::Chat).epoch));
  EXPECT_EQ(ops().pane(Pane::Chat).cite_jump.highlight, (app::CiteRef{1, 2}));
  app::set_browser_for_tests({});

  // Dragging across the answer selects its text, across its pieces; Ctrl+C copies it.
  view = answer_view("chat-amsg-1");
  ASSERT_NE(view, nullptr);
  ASSERT_GE(view->documents().size(), 2u);
  const QPoint from = (view->origin_of(view->documents().front()) + QPointF(1, 4)).toPoint();
  const QPoint to(view->width() - 4, view->height() - 6);
  QTest::mousePress(view, Qt::LeftButton, {}, from);
  QTest::mouseMove(view, to);
  QTest::mouseRelease(view, Qt::LeftButton, {}, to);
  EXPECT_TRUE(view->selected_text().startsWith("See")) << view->selected_text().toStdString();
  EXPECT_TRUE(view->selected_text().contains("nor")) << view->selected_text().toStdString();
  QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), view->selected_text());
}

// An answer of any size or shape: the window goes on answering while it is read, and what the
// answer asks of the layout is bounded (nesting, spans) without losing its text.
TEST_F(ConvoBody, pathological_answers_show_bounded_with_their_text) {
  show_pane(Pane::Chat);
  std::string deep, spans;
  for (int i = 0; i < 20000; ++i) deep += "> ";
  deep += "bottom";
  for (int i = 0; i < 2000; ++i) spans += "*a" + std::to_string(i) + "* ";
  for (const std::string& answer : {deep, spans}) {
    pane(Pane::Chat).messages = {{true, "Go"}, {false, answer}};
    flush();
    auto* view = answer_view("chat-amsg-1");
    ASSERT_NE(view, nullptr);
    QString shown;
    int deepest = 0, formats = 0;
    for (const QTextDocument* doc : view->documents()) {
      shown += doc->toPlainText();
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        deepest = std::max(deepest, b.blockFormat().intProperty(QTextFormat::BlockQuoteLevel));
        for (auto it = b.begin(); !it.atEnd(); ++it)
          formats += it.fragment().charFormat().fontItalic();
      }
    }
    EXPECT_LE(deepest, app::convo::md::Bounds{}.depth);
    EXPECT_LE(formats, app::convo::md::Bounds{}.spans);
    if (answer == deep) {
      EXPECT_TRUE(shown.contains("bottom"));
    } else {
      EXPECT_TRUE(shown.contains("a0")) << "the first span";
      EXPECT_TRUE(shown.contains("a1999")) << "and the last, as plain text";
    }
  }
}

// An image written in an answer reads nothing: not a picture the machine has, not a FIFO (whose
// open never returns without a writer), on any road that draws an answer, nor in a question that
// quotes one; it shows as its alternative text. The FIFO is watched from a second thread: should
// anything open it, the watcher opens its other end, which lets the reader go on, and says so.
TEST_F(ConvoBody, answer_images_read_no_file_and_show_their_text) {
  show_pane(Pane::Chat);
  const auto dir = std::filesystem::path(test_paths::OUTPUT_DIR) / "convo-images";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string picture = (dir / "picture.png").string();
  const std::string fifo = (dir / "pipe.png").string();
  QImage red(8, 8, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(picture)));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, picture.c_str(), IN_OPEN | IN_ACCESS), 0);
  std::atomic<bool> stop = false, fifo_opened = false;
  std::thread watcher([&] {
    while (!stop) {
      // Opens only while something has the FIFO open for reading.
      if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) {
        fifo_opened = true;
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  struct Case {
    const char* name;
    std::string markdown;
    QStringList shown;
  };
  const std::vector<Case> cases = {
      {"images by path",
       "See ![a red square](" + picture + ") and ![the pipe](" + fifo + ").",
       {"a red square", "the pipe"}},
      {"a file address, a linked image, one in a table",
       "![by address](file://" + picture + ")\n\n[![linked](" + fifo +
           ")](https://example.com)\n\n| a |\n|---|\n| ![in a cell](" + picture + ") |",
       {"by address", "linked", "in a cell"}},
      {"written as HTML",
       "Here <img src=\"" + fifo + "\" alt=\"html alt\"> and <img src=\"" + picture + "\">.",
       {"Here"}},
  };
  const auto check = [&](const char* name, const views::MarkdownView* view,
                         const QStringList& want) {
    ASSERT_NE(view, nullptr) << name;
    QString shown;
    for (const QTextDocument* doc : view->documents()) {
      shown += doc->toPlainText();
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
          EXPECT_FALSE(it.fragment().charFormat().isImageFormat()) << name;
    }
    for (const QString& text : want)
      EXPECT_TRUE(shown.contains(text)) << name << ": " << shown.toStdString();
    EXPECT_FALSE(shown.contains(QChar::ObjectReplacementCharacter)) << name;
  };
  for (const Case& c : cases) {
    // Live, then as a conversation read back from history shows it.
    for (const bool streaming : {true, false}) {
      // The question quotes the answer, as a question pasted from one would.
      pane(Pane::Chat).messages = {{true, "About " + c.markdown}, {false, c.markdown}};
      pane(Pane::Chat).pending = streaming;
      flush();
      (void)w.grab();
      check(c.name, answer_view("chat-amsg-1"), c.shown);
    }
    pane(Pane::Chat).pending = false;
  }
  // A table an OCR reader let through, read as rich text.
  views::MarkdownView table;
  table.set_html("<table><tr><td><img src=\"" + picture + "\" alt=\"cell\"></td><td><img src=\"" +
                 fifo + "\" alt=\"pipe\"></td></tr></table>");
  table.resize(400, 200);
  table.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return table.settled(); }));
  (void)table.grab();
  check("rich text", &table, {"cell", "pipe"});
  stop = true;
  watcher.join();
  EXPECT_FALSE(fifo_opened) << "something opened the FIFO named by an answer";
  alignas(inotify_event) char buf[4096];
  EXPECT_LT(::read(watch, buf, sizeof buf), 0) << "something opened or read the picture";
  ::close(watch);
}

// A long text is laid out a slice at a time on the window's thread. Between two slices the
// window's timers (an animation, the polls) get their turn: however many posted calls the thread
// runs, the layout goes on only once the timers have run, and then it ends.
TEST(MarkdownViewSlices, the_window_timers_run_between_two_layout_slices) {
  views::MarkdownView view;
  view.resize(900, 400);
  view.show();
  view.set_markdown("a line");
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.settled(); }));
  std::string code = "```cpp\n";
  for (int i = 0; code.size() < 1024 * 1024; ++i)
    code += "  int value_" + std::to_string(i) + " = compute(" + std::to_string(i) + ");\n";
  code += "```\n";
  view.set_markdown(code);
  for (int round = 0; round < 200; ++round) {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
  }
  EXPECT_FALSE(view.settled()) << "posted calls alone laid the whole text out";
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.settled(); }, 60000));
  EXPECT_GT(view.documents().size(), 100u);
}

// A long table or code block streams in as pieces that are read and laid out on their own, and
// shows as the whole would: one header row, columns that line up from piece to piece, one run of
// code, every line once.
TEST_F(ConvoBody, long_tables_and_code_blocks_show_in_pieces_as_one_block) {
  show_pane(Pane::Chat);
  std::string table = "| n | text |\n|---|---|\n", code = "```\n";
  for (int i = 0; i < 300; ++i) {
    table += "| " + std::to_string(i) + " | row " + std::to_string(i) + " of the table |\n";
    code += "line " + std::to_string(i) + " of the code\n";
  }
  code += "```\n";
  for (const std::string& answer : {table, code}) {
    pane(Pane::Chat).messages = {{true, "Show"}, {false, answer}};
    flush();
    auto* view = answer_view("chat-amsg-1");
    ASSERT_NE(view, nullptr);
    const auto docs = view->documents();
    EXPECT_GT(docs.size(), 2u) << "cut into pieces";
    QString shown;
    std::vector<qreal> columns;
    int headers = 0;
    for (const QTextDocument* doc : docs) {
      shown += doc->toPlainText() + "\n";
      for (QTextFrame* f : doc->rootFrame()->childFrames())
        if (auto* t = qobject_cast<QTextTable*>(f)) {
          headers += t->format().headerRowCount();
          const auto widths = t->format().columnWidthConstraints();
          std::vector<qreal> these;
          for (const QTextLength& width : widths) these.push_back(width.rawValue());
          if (columns.empty()) columns = these;
          EXPECT_EQ(these, columns) << "the columns line up";
          EXPECT_EQ(int(these.size()), 2);
        }
    }
    for (int i = 0; i < 300; ++i) {
      const QString row = answer == table ? QStringLiteral("row %1 of the table").arg(i)
                                          : QStringLiteral("line %1 of the code").arg(i);
      EXPECT_EQ(shown.count(row + (answer == table ? "" : "\n")), 1) << row.toStdString();
    }
    if (answer == table) {
      EXPECT_EQ(headers, 1) << "one header row";
      EXPECT_EQ(shown.count("text"), 1) << "the header shows once";
    } else {
      EXPECT_FALSE(shown.contains("```"));
    }
  }
}

// An answer's Markdown gets the chat look: code in the monospace face on a tinted block, inline
// code on a tint, tables with one hairline border and a bold header row, links in the accent
// colour, quotes in the muted ink beside a bar; the view keeps the Markdown (and its citation
// links) as it was. A theme switch lays it out again in the new colours.
TEST_F(ConvoBody, answers_markdown_has_the_chat_look) {
  show_pane(Pane::Chat);
  const std::string md =
      "Intro with `inline` and [a link](https://example.invalid).\n\n"
      "```\nint main() {}\n```\n\n"
      "| Name | Size |\n|---|---|\n| a | 1 |\n\n"
      "> quoted words\n>\n> and more of them\n\n"
      "- first\n  - nested one\n  - nested two\n- second\n\n"
      "1. one\n   1. inner\n2. two\n";
  pane(Pane::Chat).messages = {{true, "Show me"}, {false, md}};
  flush();
  for (bool light : {true, false}) {
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    flush();
    auto* answer = answer_view("chat-amsg-1");
    ASSERT_NE(answer, nullptr);
    EXPECT_NE(answer->markdown().find("```"), std::string::npos) << "the view keeps the Markdown";
    const QString mono = theme::mono_family();
    bool code_mono = false, inline_tint = false, link_accent = false, quote_muted = false;
    QTextTable* table = nullptr;
    QTextBlock intro, code, quote;
    std::vector<QTextBlock> blocks;
    for (const QTextDocument* doc : answer->documents())
      for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) blocks.push_back(b);
    for (const QTextBlock& b : blocks) {
      if (b.text().startsWith("Intro")) intro = b;
      if (b.text().contains("int main")) code = b;
      if (b.text().contains("quoted")) quote = b;
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        const QTextCharFormat cf = f.charFormat();
        if (f.text().contains("int main"))
          code_mono = cf.fontFamilies().toStringList().value(0) == mono;
        if (f.text() == "inline")
          inline_tint = cf.background().style() != Qt::NoBrush &&
                        cf.fontFamilies().toStringList().value(0) == mono;
        if (f.text() == "a link") link_accent = cf.foreground().color() == theme::PRIMARY.pick();
        if (f.text().contains("quoted"))
          quote_muted = cf.foreground().color() == theme::MUTED_INK.pick();
      }
      if (!table) table = qobject_cast<QTextTable*>(QTextCursor(b).currentTable());
    }
    ASSERT_NE(table, nullptr);
    for (int c = 0; c < table->columns(); ++c)
      EXPECT_FALSE(table->cellAt(0, c).firstCursorPosition().block().text().isEmpty())
          << "header cell " << c << " starts with its text";
    EXPECT_TRUE(code_mono);
    EXPECT_TRUE(inline_tint);
    EXPECT_TRUE(link_accent) << "the link follows the theme, light " << light;
    EXPECT_TRUE(quote_muted) << "the quote follows the theme, light " << light;
    EXPECT_TRUE(table->format().borderCollapse());
    EXPECT_EQ(table->format().border(), 1);
    EXPECT_EQ(table->format().cellSpacing(), 0);
    EXPECT_EQ(table->cellAt(0, 0).firstCursorPosition().charFormat().fontWeight(), QFont::Bold);

    // Painted: the code block's tint left of its text, the quote's bar left of the quote.
    ASSERT_TRUE(intro.isValid() && code.isValid() && quote.isValid());
    const QImage img = answer->grab().toImage();
    const auto rect = [&](const QTextBlock& b) {
      return b.document()->documentLayout()->blockBoundingRect(b).translated(
          answer->origin_of(b.document()));
    };
    const auto mid_y = [&](const QTextBlock& b) { return int(rect(b).center().y()); };
    const QPointF origin = answer->origin_of(intro.document());
    const int tint_x = int(origin.x()) + 4;
    const int bar_x = int(origin.x() + quote.blockFormat().leftMargin()) - 12;
    // The answer's ground: right of the short intro line.
    const QColor ground = img.pixelColor(img.width() - 3, mid_y(intro));
    EXPECT_NE(img.pixelColor(tint_x, mid_y(code)), ground) << "code tint, light " << light;
    EXPECT_NE(img.pixelColor(bar_x, mid_y(quote)), ground) << "quote bar, light " << light;
    // One bar through the gap between the quote's paragraphs.
    const QTextBlock more = quote.next();
    ASSERT_TRUE(more.isValid() && more.text().contains("more"));
    const int gap_y = int((rect(quote).bottom() + rect(more).top()) / 2);
    EXPECT_NE(img.pixelColor(bar_x, gap_y), ground) << "bar in the gap, light " << light;

    // Blocks keep a gap between them; the code tint's rim stays clear of the line above.
    EXPECT_GE(rect(code).top() - rect(intro).bottom(), ui::markdown_look::BLOCK_GAP);
    EXPECT_GE(rect(more).top() - rect(quote).bottom(), ui::markdown_look::BLOCK_GAP);
    const int mid_x = int(origin.x() + intro.document()->textWidth() / 2);
    EXPECT_EQ(img.pixelColor(mid_x, int(rect(intro).bottom()) - 1), ground)
        << "no tint on the line above the code, light " << light;
    EXPECT_NE(img.pixelColor(mid_x, mid_y(code)), ground) << "the tint spans the block";
    // A list and the lists nested in it are one block; two lists side by side are apart.
    QTextBlock first, nested, second, one;
    for (const QTextBlock& b : blocks) {
      if (b.text() == "first") first = b;
      if (b.text() == "nested one") nested = b;
      if (b.text() == "second") second = b;
      if (b.text() == "one") one = b;
    }
    ASSERT_TRUE(first.isValid() && nested.isValid() && second.isValid() && one.isValid());
    EXPECT_EQ(rect(nested).top(), rect(first).bottom());
    EXPECT_GE(rect(one).top() - rect(second).bottom(), ui::markdown_look::BLOCK_GAP);

    // The table stands apart from the code block above it: ground between the tint and its
    // top border.
    const QTextBlock cell = table->cellAt(0, 0).firstCursorPosition().block();
    const int table_top = int(rect(cell).top()) - 8;  // above the cell's padding and border
    bool ground_between = false;
    for (int y = int(rect(code).bottom()) + 1; y < table_top; ++y)
      ground_between |= img.pixelColor(mid_x, y) == ground;
    EXPECT_TRUE(ground_between) << "the table touches the code block, light " << light;
    // The quote's bar is one even stroke from its first paragraph to its last.
    const QColor bar_ink = img.pixelColor(bar_x, mid_y(quote));
    for (int y = int(rect(quote).top()) + 2; y < int(rect(more).bottom()) - 2; ++y)
      ASSERT_EQ(img.pixelColor(bar_x, y), bar_ink) << "the bar breaks at y " << y;
    // A bullet stands clear of its item's text: ground right before the text, ink further left.
    const QTextLine line = first.layout()->lineAt(0);
    const int text_x = int(rect(first).left() + line.x());
    const int line_y = int(rect(first).top() + line.y() + line.height() / 2);
    const auto ink_in = [&](int from, int to) {
      for (int x = from; x < to; ++x)
        for (int y = line_y - 4; y <= line_y + 4; ++y)
          if (img.pixelColor(x, y) != ground) return true;
      return false;
    };
    EXPECT_FALSE(ink_in(text_x - 6, text_x)) << "the bullet touches its text, light " << light;
    EXPECT_TRUE(ink_in(text_x - 20, text_x - 6)) << "no bullet, light " << light;
    save("convo-markdown", light, true);
  }
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

TEST_F(ConvoBody, long_conversation_has_rows_only_for_its_newest_messages) {
  show_pane(Pane::Chat);
  auto& s = pane(Pane::Chat);
  for (int i = 0; i < 200; ++i) s.messages.push_back({i % 2 == 0, "message " + std::to_string(i)});
  flush();
  EXPECT_TRUE(shown("chat-amsg-199"));
  EXPECT_TRUE(shown("chat-umsg-184"));
  EXPECT_EQ(find("chat-amsg-183"), nullptr);
  EXPECT_EQ(find("chat-umsg-0"), nullptr);
  // Scrolling near the top brings the earlier messages in, a batch at a time.
  auto* scroll = static_cast<QScrollArea*>(find("chat-scroll"));
  ASSERT_NE(scroll, nullptr);
  for (int k = 0; k < 20 && !find("chat-umsg-0"); ++k) {
    turn_wheel(scroll);
    scroll->verticalScrollBar()->setValue(0);
    flush();
  }
  EXPECT_TRUE(shown("chat-umsg-0"));
  EXPECT_TRUE(shown("chat-amsg-199"));
  // A new conversation starts from its newest messages again; a citation jump to an earlier
  // answer brings that answer in.
  ops().new_convo();
  flush();
  auto& t = pane(Pane::Chat);
  for (int i = 0; i < 200; ++i) t.messages.push_back({i % 2 == 0, "message " + std::to_string(i)});
  t.cites[11] = {{{1, "/docs/a.md", "a text"}}, 1, std::nullopt};
  flush();
  EXPECT_EQ(find("chat-amsg-11"), nullptr);
  ops().jump_to_cite(t.epoch, 11, 1);
  for (int k = 0; k < 8; ++k) flush();
  EXPECT_TRUE(shown("chat-amsg-11"));
  EXPECT_TRUE(shown("chat-kb-card-11-1"));
}

TEST_F(ConvoBody, answers_link_citations_and_copy_or_save_the_export_text) {
  show_pane(Pane::Chat);
  fill_answer(Pane::Chat);
  flush();
  const std::uint64_t epoch = ops().pane(Pane::Chat).epoch;
  auto* answer = answer_view("chat-amsg-1");
  ASSERT_NE(answer, nullptr);
  const QString display = QString::fromStdString(answer->markdown());
  EXPECT_TRUE(display.contains(QStringLiteral("(kvcite:%1/1/2)").arg(epoch)))
      << display.toStdString();
  // The reasoning never reaches the answer box.
  EXPECT_FALSE(display.contains("Looking at"));
  EXPECT_EQ(text_of("chat-msg-copy-1"), "Copy");
  EXPECT_EQ(text_of("chat-msg-md-1"), "Save as Markdown");
  EXPECT_FALSE(shown("chat-msg-md-0")) << "user messages have no save button";
  click("chat-msg-copy-1");
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "Alpha holds **one** [1] and beta holds two [2].\n\n---\n\nReferences\n\n"
            "- [1] alpha.md\n- [2] report.pdf\n");
  EXPECT_EQ(text_of("chat-msg-copy-1"), "Copied");
  EXPECT_EQ(text_of("chat-msg-copy-0"), "Copy");

  // A clicked citation link opens the list and marks the entry.
  const auto spot = link_spot(answer, QStringLiteral("kvcite:%1/1/2").arg(epoch));
  ASSERT_TRUE(spot);
  QTest::mouseClick(answer, Qt::LeftButton, {}, *spot);
  flush();
  const auto& after = ops().pane(Pane::Chat);
  EXPECT_TRUE(after.cites_open.contains(1));
  EXPECT_EQ(after.cite_jump.highlight, (app::CiteRef{1, 2}));

  // A failed save shows on its own button only.
  auto& s = pane(Pane::Chat);
  s.messages.push_back({true, "More?"});
  s.messages.push_back({false, "Yes."});
  app_test::edit(d.get<app::LogsOps>()).copied = app::CopyFlash{"chat-msg-md-3", false};
  flush();
  EXPECT_EQ(text_of("chat-msg-md-3"), "Save failed");
  EXPECT_EQ(text_of("chat-msg-md-1"), "Save as Markdown");
  EXPECT_EQ(text_of("chat-msg-copy-3"), "Copy");

  // The reasoning has its own copy button once open.
  EXPECT_FALSE(shown("chat-think-copy-1"));
  click("think-hdr-chat-think-1");
  click("chat-think-copy-1");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "Looking at both notes.");
}

TEST_F(ConvoBody, context_menu_copies_with_its_own_key) {
  show_pane(Pane::Chat);
  fill_answer(Pane::Chat);
  flush();
  QWidget* bubble = find("chat-umsg-0");
  ASSERT_NE(bubble, nullptr);
  Q_EMIT bubble->customContextMenuRequested(QPoint(4, 4));
  QMenu* menu = nullptr;
  for (QMenu* m : bubble->findChildren<QMenu*>("ctx-menu")) menu = m;
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), "Copy");
  menu->actions()[0]->trigger();
  menu->close();
  flush();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "What do the notes say?");
  EXPECT_EQ(d.get<app::LogsOps>().copy_state("ctx-copy"), app::CopyState::Copied);
  EXPECT_EQ(text_of("chat-msg-copy-0"), "Copy");
  // On an answer the menu copies the export text, with the reference list.
  QWidget* answer = find("chat-amsg-1");
  Q_EMIT answer->customContextMenuRequested(QPoint(4, 4));
  for (QMenu* m : answer->findChildren<QMenu*>("ctx-menu")) menu = m;
  menu->actions()[0]->trigger();
  menu->close();
  flush();
  EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith("- [2] report.pdf\n"));
}

TEST_F(ConvoBody, user_bubbles_take_their_estimated_width) {
  show_pane(Pane::Chat);
  std::string cjk;
  for (int i = 0; i < 40; ++i) cjk += "\u4E2D";
  pane(Pane::Chat).messages = {
      {true, "hi"}, {false, "ok"}, {true, std::string(32, 'a')}, {false, "ok"}, {true, cjk}};
  flush();
  const int row = find("chat-umsg-0")->parentWidget()->parentWidget()->width();
  EXPECT_LT(find("chat-umsg-0")->parentWidget()->width(), 120);
  EXPECT_EQ(find("chat-umsg-2")->parentWidget()->width(), 326);
  EXPECT_EQ(find("chat-umsg-4")->parentWidget()->width(), int(row * 0.75));
}

// In both themes the asker's bubble is the deep blue gradient with white text on it.
TEST_F(ConvoBody, user_bubbles_are_white_on_the_blue_gradient) {
  show_pane(Pane::Chat);
  pane(Pane::Chat).messages = {{true, "What do the notes say?"}, {false, "ok"}};
  flush();
  for (bool light : {true, false}) {
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    flush();
    QWidget* bubble = find("chat-umsg-0");
    ASSERT_NE(bubble, nullptr);
    const QImage img = bubble->grab().toImage();
    // Inside the left padding, clear of the rounded corners: between #3a5c9c and #1a3466.
    const QColor fill = img.pixelColor(6, img.height() / 2);
    EXPECT_GT(fill.blue(), fill.red() + 60) << fill.name().toStdString();
    EXPECT_LT(fill.red(), 0x3a + 8) << fill.name().toStdString();
    EXPECT_GT(fill.red(), 0x1a - 8) << fill.name().toStdString();
    int white = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (QColor c = img.pixelColor(x, y); c.red() > 230 && c.green() > 230 && c.blue() > 230)
          ++white;
    EXPECT_GT(white, 20) << "the text is white";
  }
}

TEST_F(ConvoBody, each_page_showing_a_pane_shows_its_input_box) {
  const struct {
    Pane pane;
    const char* input;
  } visits[] = {{Pane::Chat, "input-chat"},       {Pane::Vision, "input-vision"},
                {Pane::Science, "input-science"}, {Pane::Chat, "input-chat"},
                {Pane::Vision, "input-vision"},   {Pane::Chat, "input-chat"}};
  for (const auto& v : visits) {
    show_pane(v.pane);
    QWidget* in = d.input(v.input);
    ASSERT_NE(in, nullptr);
    EXPECT_TRUE(in->isVisible()) << v.input << " after the pages before it";
    EXPECT_GT(in->width(), 200) << v.input << " takes the row's free width";
  }
}

// An answer's column in both themes: the reasoning header's faint arrow beside its bold muted
// label, the reasoning body's 2 px accent rule on the left, 4 px between header, body, its copy
// row, the answer and the actions, 12 px down to the citations and the note after it, and a
// "Copied" button in the accent.
TEST_F(ConvoBody, answer_column_has_its_sizes_and_colours) {
  show_pane(Pane::Chat);
  fill_answer(Pane::Chat);
  flush();
  click("think-hdr-chat-think-1");
  app_test::edit(d.get<app::LogsOps>()).copied = app::CopyFlash{"chat-msg-copy-1", true};
  flush();
  const auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
  };
  const auto shows = [&](QWidget* x, QColor c) {
    const QImage img = x->grab().toImage();
    for (int y = 0; y < img.height(); ++y)
      for (int i = 0; i < img.width(); ++i)
        if (near(img.pixelColor(i, y), c)) return true;
    return false;
  };
  const auto label_with = [&](QWidget* in, const QString& text) -> QLabel* {
    for (auto* l : in->findChildren<QLabel*>())
      if (l->isVisible() && l->text() == text) return l;
    return nullptr;
  };
  for (bool light : {true, false}) {
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    flush();
    const std::string where = light ? "light" : "dark";
    const auto pick = [&](const char* l, const char* k) { return QColor(light ? l : k); };
    QWidget* header = find("think-hdr-chat-think-1");
    ASSERT_NE(header, nullptr);
    QLabel* arrow = label_with(header, QStringLiteral("\u25BE"));
    QLabel* label = label_with(header, QStringLiteral("Reasoning"));
    ASSERT_TRUE(arrow && label) << "the open arrow and the label, each a text of its own";
    EXPECT_TRUE(shows(arrow, pick("#8a857c", "#7a746b"))) << where << ": the arrow is faint";
    EXPECT_TRUE(shows(label, pick("#5f5b53", "#a29d94"))) << where << ": the label is muted";
    EXPECT_EQ(label->font().weight(), QFont::Bold) << where;
    EXPECT_EQ(label->font().pixelSize(), 12);
    EXPECT_EQ(label->x() - (arrow->x() + arrow->width()), 4) << where;
    QWidget* body = find("think-body-chat-think-1");
    ASSERT_NE(body, nullptr);
    const QImage rule = body->grab().toImage();
    for (int x : {0, 1})
      EXPECT_TRUE(near(rule.pixelColor(x, rule.height() / 2), pick("#5b7bb0", "#8fa8d0")))
          << where << ": the reasoning's left rule, column " << x;
    EXPECT_FALSE(near(rule.pixelColor(2, rule.height() / 2), pick("#5b7bb0", "#8fa8d0")))
        << where << ": the rule is 2 px wide";
    EXPECT_TRUE(shows(find("chat-msg-copy-1"), pick("#22417e", "#4569b8")))
        << where << ": \"Copied\" in the accent";
  }
  QWidget* row = find("chat-amsg-1")->parentWidget();
  const auto top = [&](const char* id) { return find(id)->mapTo(row, QPoint(0, 0)).y(); };
  const auto bottom = [&](const char* id) { return top(id) + find(id)->height(); };
  const char* column[] = {"think-hdr-chat-think-1", "think-body-chat-think-1", "chat-think-copy-1",
                          "chat-amsg-1", "chat-msg-copy-1"};
  for (size_t i = 1; i < std::size(column); ++i)
    EXPECT_EQ(top(column[i]) - bottom(column[i - 1]), 4) << column[i - 1] << " to " << column[i];
  EXPECT_EQ(top("chat-kb-cites-1") - bottom("chat-msg-copy-1"), 12) << "down to the citations";
  auto* body = static_cast<QScrollArea*>(find("think-body-chat-think-1"));
  EXPECT_EQ(body->verticalScrollBar()->maximum(), 0) << "its one line shows whole";
  EXPECT_EQ(body->viewport()->height(), body->widget()->heightForWidth(body->viewport()->width()))
      << "with no room to spare";
  pane(Pane::Chat).messages[1].text = "<think>" + std::string(40, 'x') + "\n" + [] {
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += "line\n";
    return lines;
  }() + "</think>answer";
  flush();
  EXPECT_EQ(body->height(), 220) << "forty lines: as tall as it may be";
  EXPECT_GT(body->verticalScrollBar()->maximum(), 0) << "and it scrolls";
  d.get<app::SettingsOps>().set_theme("light");
  flush();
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
        const auto& ids = views::convo::ids_of(p);
        EXPECT_TRUE(shown(ids.send_id) && !shown(QString::fromStdString(name + "-umsg-0")))
            << name << ": empty";
        save(name + "-empty", light, en);
        fill_answer(p);
        ops().toggle_chat_kb_cites(1);
        ops().toggle_thinking(name + "-think-1");
        flush();
        // Only the chat pane asks knowledge bases; every pane shows the answer.
        EXPECT_TRUE(shown(QString::fromStdString(name + "-amsg-1")) &&
                    (p != Pane::Chat || shown("chat-kb-hit-1-1")))
            << name << ": the answer and its citations";
        save(name + "-citations", light, en);
        auto& busy = pane(p);
        busy.messages.push_back({true, "And the third note?"});
        busy.messages.push_back({false, "The third note is still stre"});
        busy.pending = true;
        flush();
        EXPECT_TRUE(shown(ids.stop_id)) << name << ": streaming";
        save(name + "-streaming", light, en);
        busy.pending = false;
        busy.session_id = 3;
        busy.sessions = {{3, "chat", "What do the notes say?", 0, 0, 4}};
        busy.sessions_total = 1;
        app_test::edit(ops()).history_open[size_t(p)] = true;
        flush();
        EXPECT_TRUE(shown(ids.panel_id)) << name << ": history";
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
  const auto dir = std::filesystem::path(test_paths::OUTPUT_DIR) / "convo";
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
  EXPECT_EQ(ui::access::tip_text(find("vision-att0")->toolTip()), "portrait.png");
  EXPECT_EQ(ui::access::tip_text(find("vision-att1")->toolTip()),
            "Video · clip-with-a-very-long-name.mp4");
  EXPECT_EQ(ui::access::tip_text(find("vision-att2")->toolTip()), "Image not saved · gone.png");
  ASSERT_TRUE(shown("vision-msg-img-0-0"));
  EXPECT_EQ(find("vision-msg-img-0-0")->size(), QSize(96, 96));
  EXPECT_EQ(ui::access::tip_text(find("vision-msg-img-0-1")->toolTip()),
            "Video not saved · old.mov");
  // The sent media sit to the right of the transcript.
  EXPECT_GT(find("vision-msg-img-0-1")->mapTo(&w, QPoint(0, 0)).x(), 1280 / 2);
  save("vision-attachments", true, true);

  s.note = i18n::Message::verbatim("old note");
  click("vision-att-del0");
  const auto& after = ops().pane(Pane::Vision);
  ASSERT_EQ(after.attachments.size(), 2u);
  EXPECT_FALSE(after.note);
  EXPECT_EQ(ui::access::tip_text(find("vision-att0")->toolTip()),
            "Video · clip-with-a-very-long-name.mp4");
  EXPECT_TRUE(shown("vision-att1"));
  EXPECT_FALSE(shown("vision-att2"));
}

TEST_F(ConvoBody, attachment_gallery_with_a_skip_note) {
  const auto dir = std::filesystem::path(test_paths::OUTPUT_DIR) / "convo";
  std::filesystem::create_directories(dir);
  const auto png = dir / "landscape-input.png";
  QImage wide(160, 90, QImage::Format_RGB32);
  wide.fill(Qt::darkYellow);
  ASSERT_TRUE(wide.save(QString::fromStdString(png.string())));
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      show_pane(Pane::Vision);
      auto& s = pane(Pane::Vision);
      s = app::ConvoPane::make(s.kind, s.prefix);
      s.attachments = {medium("landscape.png", false, true, png), medium("gone.png", false, false)};
      s.note = i18n::Message::tr("cap.vision.video_mac_only");
      s.messages = {{true, "What is in these?"}, {false, "A field at dusk [1]."}};
      s.msg_media[0] = {medium("landscape.png", false, true, png)};
      flush();
      ASSERT_TRUE(shown("vision-att1"));
      save("vision-skip-note", light, en);
    }
}

TEST(ConvoSplitThink, reasoning_and_answer_are_taken_apart) {
  struct Case {
    std::string text, think, answer;
  };
  const std::vector<Case> cases = {
      {"<think>x</think>y", "x", "y"},
      {"y<think>x", "x", "y"},
      {"<think></think>y", "", "y"},
      {"</think> y", "", "</think> y"},
      {"<think>a</think>1<think>b</think>2", "a\nb", "12"},
      {"<think>\n only \n</think>\n\n  answer  \n", "only", "answer"},
      {"<think>x", "x", ""},
      // Cut off while thinking: the client's warning line is the answer, not more thinking.
      {"<think>\nThinking it over.\n\n\u26A0 Response interrupted", "Thinking it over.",
       "\u26A0 Response interrupted"},
      {"<think>step\n\u26A0 one\n\u26A0 Response interrupted", "step\n\u26A0 one",
       "\u26A0 Response interrupted"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const auto s = views::convo::split_think(c.text);
    EXPECT_EQ(s.think, c.think) << c.text;
    EXPECT_EQ(s.has_think, !c.think.empty()) << c.text;
    EXPECT_EQ(s.answer, c.answer) << c.text;
  }
}

// While the history panel is open the click-away layer lies over the page: the History button
// still closes the panel, and a click on a row both closes it and opens that conversation.
TEST_F(ConvoBody, history_button_and_rows_are_reached_through_the_click_away_layer) {
  show_pane(Pane::Chat);
  auto& st = app_test::edit(ops());
  st.history_open[0] = true;
  st.convos[0].sessions = {{12, "chat", "Old", 1, 1, 4}};
  st.convos[0].sessions_total = 1;
  flush();
  // Clicks land where a user's would: on whatever is on top at that spot of the window.
  drive.click_seen("convo-history");
  EXPECT_FALSE(ops().state().history_open[0]) << "the History button closes the panel";
  app_test::edit(ops()).history_open[0] = true;
  flush();
  const auto epoch = ops().state().convos[0].epoch;
  drive.click_seen("chat-hist-12");
  EXPECT_FALSE(ops().state().history_open[0]);
  EXPECT_GT(ops().state().convos[0].epoch, epoch) << "the row's conversation is being opened";
}

// Many attachments, or many media of one message, wrap onto further lines instead of widening
// the page past the window.
TEST_F(ConvoBody, many_attachments_wrap_within_the_window) {
  show_pane(Pane::Vision);
  w.resize(900, 700);
  auto& s = pane(Pane::Vision);
  for (int i = 0; i < 24; ++i) s.attachments.push_back(medium("a.png", false, false));
  s.messages = {{true, "What is in these?"}};
  for (int i = 0; i < 16; ++i) s.msg_media[0].push_back(medium("b.png", false, false));
  flush();
  EXPECT_EQ(w.width(), 900);
  for (const QString& id :
       {QStringLiteral("vision-att23"), QStringLiteral("vision-msg-img-0-15")}) {
    QWidget* last = find(id);
    ASSERT_NE(last, nullptr) << id.toStdString();
    const QRect r(last->mapTo(&w, QPoint(0, 0)), last->size());
    EXPECT_LE(r.right(), w.width()) << id.toStdString() << " lies past the window's edge";
    EXPECT_GT(r.top(), find(id.startsWith("vision-att") ? QStringLiteral("vision-att0")
                                                        : QStringLiteral("vision-msg-img-0-0"))
                           ->mapTo(&w, QPoint(0, 0))
                           .y())
        << id.toStdString() << " is not on a further line";
  }
}

// Pressing the left button on a message's text (to select it) stops keeping to the end, as a
// press on the transcript's ground does; a right press does not.
TEST_F(ConvoBody, a_left_press_on_a_message_stops_following) {
  show_pane(Pane::Chat);
  auto& s = pane(Pane::Chat);
  for (int i = 0; i < 30; ++i)
    s.messages.push_back({i % 2 == 0, "message number " + std::to_string(i)});
  flush();
  for (const QString& id : {QStringLiteral("chat-amsg-29"), QStringLiteral("chat-umsg-28")}) {
    for (Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
      app::convo::follow(pane(Pane::Chat));
      d.render();
      QWidget* msg = find(id);
      ASSERT_NE(msg, nullptr) << id.toStdString();
      QWidget* at = msg->childAt(msg->rect().center());
      QTest::mousePress(at ? at : msg, button, {}, QPoint(4, 4));
      QTest::mouseRelease(at ? at : msg, button, {}, QPoint(4, 4));
      const auto* scroll = views::convo::transcript_scroll(find("chat-convo"), Pane::Chat);
      ASSERT_NE(scroll, nullptr);
      EXPECT_EQ(scroll->follow_tail, button == Qt::RightButton)
          << id.toStdString() << " button " << int(button);
    }
  }
}

// A page left earlier keeps its conversation body, which goes on drawing the pane in view while
// hidden: the end of its own transcript never pulls the one in view back to its end after the
// reader scrolled up in it.
TEST_F(ConvoBody, a_hidden_pages_transcript_leaves_the_one_in_view_where_the_reader_put_it) {
  show_pane(Pane::Chat);
  for (int i = 0; i < 30; ++i)
    pane(Pane::Chat).messages.push_back({i % 2 == 0, "message number " + std::to_string(i)});
  flush();
  show_pane(Pane::Vision);
  show_pane(Pane::Chat);
  auto* scroll = static_cast<QScrollArea*>(find("chat-scroll"));
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // The reader turns the wheel once the transcript has come to rest at its end.
  const auto* follow = views::convo::transcript_scroll(find("chat-convo"), Pane::Chat);
  ASSERT_NE(follow, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QCoreApplication::processEvents();
    return follow->tail_frames == 0 && bar->value() == bar->maximum();
  }));
  QCoreApplication::processEvents();
  turn_wheel(scroll);
  bar->setValue(bar->maximum() / 2);
  for (int i = 0; i < 3; ++i) {
    pane(Pane::Chat).messages.back().text += " and more";
    flush();
    EXPECT_LT(bar->value(), bar->maximum() / 2 + 100) << "frame " << i << ": pulled to the end";
  }
}

// The messages fade out under the toolbar: a 16 px strip over the transcript's top edge, in the
// page's ground colour at its top, that leaves the scroll bar's column free and lets clicks
// through.
TEST_F(ConvoBody, transcript_fades_out_at_its_top_edge) {
  show_pane(Pane::Chat);
  for (const bool light : {true, false}) {
    d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
    flush();
    auto* scroll = static_cast<QScrollArea*>(find("chat-scroll"));
    ASSERT_NE(scroll, nullptr);
    QWidget* fade = find("convo-top-fade");
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->parentWidget(), scroll);
    EXPECT_EQ(fade->geometry(), QRect(0, 0, scroll->width() - 16, 16));
    EXPECT_TRUE(fade->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage img = fade->grab().toImage();
    EXPECT_EQ(img.pixelColor(4, 0).rgb(),
              light ? QColor(0xff, 0xff, 0xff).rgb() : QColor(0x20, 0x1f, 0x25).rgb())
        << "light " << light;
  }
  d.get<app::SettingsOps>().set_theme("light");
  flush();
}

// A title of 24 wide characters is cut to the row's width with "…": the row's export and delete
// controls stay inside the list, where they can be clicked. A title that fits shows whole, over
// its faint meta line, in a row as tall as the two lines; a session of kind "code" wears the Code
// pill, a chat session none.
TEST_F(ConvoBody, history_row_controls_stay_inside_the_list_for_a_long_title) {
  show_pane(Pane::Chat);
  auto& st = app_test::edit(ops());
  st.history_open[0] = true;
  std::string wide;
  for (int i = 0; i < 30; ++i) wide += "\xE6\xB5\x8B";  // 测
  st.convos[0].sessions = {{7, "code", wide, 1, 1, 2}, {8, "chat", "Short one", 1, 1, 2}};
  st.convos[0].sessions_total = 2;
  flush();
  auto* panel = static_cast<QScrollArea*>(find("convo-history-panel"));
  ASSERT_NE(panel, nullptr);
  QWidget* view = panel->viewport();
  for (const QString& id : {QStringLiteral("chat-hist-export-7"), QStringLiteral("chat-hist-del-7"),
                            QStringLiteral("chat-hist-7")}) {
    QWidget* c = find(id);
    ASSERT_NE(c, nullptr) << id.toStdString();
    const QRect r(c->mapTo(view, QPoint(0, 0)), c->size());
    EXPECT_LE(r.right(), view->width()) << id.toStdString() << " reaches past the list";
  }
  // The kit's widgets carry no meta-object of their own: a cast tells them apart.
  const auto title_in = [&](const char* row_id) -> fit_text::FitText* {
    for (QWidget* x : find(row_id)->findChildren<QWidget*>())
      if (auto* t = dynamic_cast<fit_text::FitText*>(x); t && t->isVisible()) return t;
    return nullptr;
  };
  const auto pill_shown = [&](const char* row_id) {
    for (QWidget* x : find(row_id)->findChildren<QWidget*>())
      if (dynamic_cast<ui::Pill*>(x) && x->isVisible()) return true;
    return false;
  };
  fit_text::FitText* cut = title_in("chat-hist-7");
  ASSERT_NE(cut, nullptr) << "the title is a one-line cut";
  const QString full = QString::fromStdString(wide);
  EXPECT_EQ(cut->text(), full.left(24)) << "its first 24 characters";
  EXPECT_TRUE(cut->shown().endsWith(QChar(0x2026))) << cut->shown().toStdString();
  EXPECT_TRUE(full.startsWith(cut->shown().chopped(1))) << "cut further to the width";
  ASSERT_NE(title_in("chat-hist-8"), nullptr);
  // The row is as tall as its two lines: the title keeps its line, the faint meta line sits
  // under it.
  fit_text::FitText* title = title_in("chat-hist-8");
  QLabel* meta = nullptr;
  for (auto* l : find("chat-hist-8")->findChildren<QLabel*>())
    if (l->isVisible() && l->text().endsWith("2 msgs")) meta = l;
  ASSERT_NE(meta, nullptr);
  EXPECT_GE(title->height(), title->sizeHint().height());
  EXPECT_GE(meta->y(), title->y() + title->height()) << "the meta line overlaps the title";
  EXPECT_GE(meta->height(), meta->sizeHint().height());
  bool faint = false;
  const QImage meta_pixels = meta->grab().toImage();
  for (int y = 0; y < meta_pixels.height(); ++y)
    for (int x = 0; x < meta_pixels.width(); ++x)
      faint = faint || meta_pixels.pixelColor(x, y) == QColor("#8a857c");
  EXPECT_TRUE(faint) << "the meta line is in the faint text colour";
  EXPECT_TRUE(pill_shown("chat-hist-7"));
  EXPECT_FALSE(pill_shown("chat-hist-8"));
}

// A copy's "Copied" goes back to "Copy" when its moment is over, with nothing else changing.
TEST_F(ConvoBody, copied_returns_to_copy_when_the_flash_ends) {
  show_pane(Pane::Chat);
  auto& logs = d.get<app::LogsOps>();
  logs.flash_for = std::chrono::milliseconds(50);
  pane(Pane::Chat).messages = {{true, "Hi"}, {false, "Hello there."}};
  flush();
  const auto ends = logs.flash_ends();
  click("chat-msg-copy-1");
  EXPECT_EQ(text_of("chat-msg-copy-1"), "Copied");
  ASSERT_TRUE(QTest::qWaitFor([&] { return logs.flash_ends() > ends; }));
  flush();
  EXPECT_EQ(text_of("chat-msg-copy-1"), "Copy");
  logs.flash_for = std::chrono::milliseconds(1400);
}

// A reader high up in a long answer clicks its citation marker through the window: the list
// opens under the answer, far below, and the transcript brings the cited card into view,
// highlighted, although the transcript has not yet grown by the opened list when the click lands.
TEST_F(ConvoBody, a_citation_clicked_high_in_a_long_answer_brings_its_card_into_view) {
  show_pane(Pane::Chat);
  auto& s = pane(Pane::Chat);
  std::string text = "See [2] first.\n\n";
  for (int i = 0; i < 60; ++i)
    text += "Paragraph " + std::to_string(i) + " of a long answer, 答案的第 " + std::to_string(i) +
            " 段。\n\n";
  s.messages = {{true, "What do the notes say?"}, {false, text}};
  s.cites[1] = {
      {{1, "/docs/a.md", "a"}, {2, "/docs/b.md", "b"}, {3, "/docs/c.md", "c"}}, 0, std::nullopt};
  flush();
  auto* scroll = static_cast<QScrollArea*>(find("chat-scroll"));
  ASSERT_NE(scroll, nullptr);
  // The reader wheels up to the answer's first line, where the marker is.
  for (int k = 0; k < 60 && scroll->verticalScrollBar()->value() > 0; ++k) {
    turn_wheel(scroll);
    flush();
  }
  ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);
  EXPECT_FALSE(shown("chat-kb-card-1-2"));
  auto* view = answer_view("chat-amsg-1");
  ASSERT_NE(view, nullptr);
  const auto spot = link_spot(view, QStringLiteral("kvcite:"));
  ASSERT_TRUE(spot);
  const QPoint at = view->mapTo(&w, *spot);
  QWidget* top = w.childAt(at);
  ASSERT_NE(top, nullptr);
  const auto jumps = ops().pane(Pane::Chat).cite_jump.generation;
  QTest::mouseMove(top, top->mapFrom(&w, at));
  QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&w, at));
  // The jump follows the click once the click has been handled.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    flush();
    return ops().pane(Pane::Chat).cite_jump.generation != jumps;
  }));
  EXPECT_EQ(ops().pane(Pane::Chat).cite_jump.target, (app::CiteRef{1, 2}));
  const auto in_view = [&] {
    flush();
    QWidget* card = find("chat-kb-card-1-2");
    if (!card) return false;
    const QRect seen = card->visibleRegion().boundingRect();
    return seen.height() == card->height();
  };
  EXPECT_TRUE(QTest::qWaitFor(in_view, 5000))
      << "scrolled to " << scroll->verticalScrollBar()->value() << " of "
      << scroll->verticalScrollBar()->maximum();
}

// A reader at the end of an answer that is still streaming takes hold of the transcript's scroll
// bar, through the window: a press on its groove or a turn of the wheel over it. The words that
// arrive next leave the transcript where the reader put it.
TEST_F(ConvoBody, the_scroll_bar_taken_while_an_answer_streams_lets_go_of_the_end) {
  show_pane(Pane::Chat);
  auto* scroll = static_cast<QScrollArea*>(find("chat-scroll"));
  ASSERT_NE(scroll, nullptr);
  QScrollBar* bar = scroll->verticalScrollBar();
  const auto* follow = views::convo::transcript_scroll(find("chat-convo"), Pane::Chat);
  ASSERT_NE(follow, nullptr);
  enum class Hand { PressGroove, WheelOverBar };
  for (const Hand hand : {Hand::PressGroove, Hand::WheelOverBar}) {
    auto& s = pane(Pane::Chat);
    s.messages.clear();
    // Fewer messages than the transcript makes rows for at first: no estimated place of earlier
    // ones above them, so the view's place is exact.
    for (int i = 0; i < 14; ++i)
      s.messages.push_back(
          {i % 2 == 0, "message number " + std::to_string(i) +
                           "\n\nwith a second paragraph\n\nand a third one\n\nand a fourth\n\n"
                           "and a fifth\n\nand a sixth, so the handle is short"});
    s.pending = true;
    app::convo::follow(s);
    flush();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] {
      QCoreApplication::processEvents();
      return follow->tail_frames == 0 && bar->value() == bar->maximum();
    })) << "hand "
        << int(hand) << ": " << follow->tail_frames << " " << bar->value() << "/" << bar->maximum();
    // The last frame's scroll to the end has run before the reader's hand arrives.
    QCoreApplication::processEvents();
    // A third of the way down the groove, well above the short handle that sits at its end.
    ASSERT_LT(bar->pageStep() * 3, bar->maximum()) << "the handle is too long to miss";
    const QPoint at = bar->mapTo(&w, QPoint(bar->width() / 2, bar->height() / 3));
    QWidget* top = w.childAt(at);
    ASSERT_NE(top, nullptr);
    const QPoint local = top->mapFrom(&w, at);
    if (hand == Hand::PressGroove) {
      QTest::mousePress(top, Qt::LeftButton, {}, local);
      QTest::mouseRelease(top, Qt::LeftButton, {}, local);
    } else {
      QWheelEvent wheel(local, top->mapToGlobal(QPointF(local)), QPoint(), QPoint(0, 360),
                        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(top, &wheel);
    }
    const int put = bar->value();
    ASSERT_LT(put, bar->maximum() - 2) << "hand " << int(hand) << ": the bar did not move";
    for (int i = 0; i < 3; ++i) {
      pane(Pane::Chat).messages.back().text += " and more words arrive here";
      flush();
      EXPECT_EQ(bar->value(), put)
          << "hand " << int(hand) << ", frame " << i << ": pulled back to the end";
    }
    pane(Pane::Chat).pending = false;
  }
}

// A list of hundreds of saved chats in a low window and a tall one: the list stays within the
// page, so the reader who scrolls it to its end with the wheel sees its last row and the more row,
// and a click there loads the older ones.
TEST_F(ConvoBody, a_long_history_list_reaches_its_more_row_in_a_low_window) {
  for (const QSize size : {QSize(800, 500), QSize(1280, 900)}) {
    const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
    show_window(size.width(), size.height());
    show_pane(Pane::Chat);
    drive.click_seen("convo-history");
    auto& st = app_test::edit(ops());
    ASSERT_TRUE(st.history_open[0]) << at;
    st.convos[0].sessions.clear();
    for (int i = 0; i < 50; ++i)
      st.convos[0].sessions.push_back({1000 + i, "chat", "Session " + std::to_string(i), 1, 1, 2});
    st.convos[0].sessions_total = 300;
    flush();
    auto* panel = static_cast<QScrollArea*>(find("convo-history-panel"));
    ASSERT_NE(panel, nullptr);
    QScrollBar* bar = panel->verticalScrollBar();
    EXPECT_TRUE(scroll_sweep::wheel_to(&w, panel, true)) << at;
    flush();
    ASSERT_EQ(bar->value(), bar->maximum()) << at;
    for (const QString& id : {QStringLiteral("chat-hist-1049"), QStringLiteral("chat-hist-more")}) {
      QWidget* x = find(id);
      ASSERT_NE(x, nullptr) << at << " " << id.toStdString();
      const QRect r(x->mapTo(&w, QPoint(0, 0)), x->size());
      EXPECT_TRUE(w.rect().contains(r)) << at << " " << id.toStdString() << " lies past the window";
      EXPECT_EQ(x->visibleRegion().boundingRect(), x->rect())
          << at << " " << id.toStdString() << " is cut off";
    }
    drive.click_seen("chat-hist-more");
    EXPECT_EQ(ops().pane(Pane::Chat).page_limit, 100u) << at;
    EXPECT_TRUE(ops().state().history_open[0]) << at;
    ops().toggle_convo_history();
    flush();
  }
}

// An open reasoning block of an answer that is still streaming keeps to its end as its lines
// arrive; a turn of the wheel over it, at its place in the window, leaves it where the reader put
// it while more lines come, and scrolled back to its end it follows again.
TEST_F(ConvoBody, open_reasoning_follows_its_lines_until_the_reader_scrolls_it) {
  show_pane(Pane::Chat);
  auto& s = pane(Pane::Chat);
  s.messages = {{true, "q"}, {false, "<think>\nline 0"}};
  s.pending = true;
  flush();
  drive.click_seen("think-hdr-chat-think-1");
  auto* body = static_cast<QScrollArea*>(find("think-body-chat-think-1"));
  ASSERT_NE(body, nullptr);
  QScrollBar* bar = body->verticalScrollBar();
  int lines = 1;
  const auto stream = [&](int more) {
    for (int k = 0; k < more; ++k, ++lines)
      pane(Pane::Chat).messages.back().text +=
          "\nline " + std::to_string(lines) + " of the reasoning, 推理的一行";
    const auto want = lines;
    EXPECT_TRUE(QTest::qWaitFor([&] {
      flush();
      return think_lines("chat-think-1").size() == want;
    })) << think_lines("chat-think-1").size()
        << " of " << want << " lines shown";
    QCoreApplication::processEvents();
  };
  stream(40);
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "the open reasoning left its end";
  scroll_sweep::wheel_at(&w, scroll_sweep::over(body), false, 2);
  const int put = bar->value();
  ASSERT_LT(put, bar->maximum() - 2);
  stream(5);
  EXPECT_EQ(bar->value(), put) << "pulled back to the end";
  bar->setValue(bar->maximum());
  stream(1);
  stream(5);
  EXPECT_EQ(bar->value(), bar->maximum()) << "back at its end, it no longer follows";
  pane(Pane::Chat).pending = false;
}
