// The speech-synthesis and live voice tabs offscreen, driven by element id: "tts-go" runs the
// job against the double and shows the parts, then the result with Play and Save; "duplex-start"
// and "duplex-end" take a conversation from Loading to Live to Idle; and a gallery of both tabs
// idle, running, with a result and with an error, in both themes and languages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/defaults/ops.h"
#include "app/duplex/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/tts/ops.h"
#include "double_log.h"
#include "fit_probe.h"
#include "scroll_sweep.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

struct VoicePages : views_test::WindowTest {
  VoicePages() : WindowTest("voice", 0, 0) {}

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "250");
    auto& table = app_test::edit(d.get<app::DefaultsOps>()).table;
    for (const char* key : {"tts", "duplex"}) {
      data::engine_defaults::SlotPick pick;
      pick.run_id = std::string(key) + "-m";
      pick.model_installed = true;
      if (std::string(key) == "tts")
        pick.speech_languages = {{"zh", "中文", "Chinese"}, {"en", "英文", "English"}};
      table.slots[key] = pick;
      table.ability_slots[key] = key;
    }
    table.loaded = true;
    std::vector<data::CatalogModel> models;
    for (const char* key : {"tts", "duplex"}) {
      data::CatalogModel m;
      m.id = std::string(key) + "-m";
      m.category = key;
      models.push_back(m);
    }
    auto& catalog = app_test::edit(d.get<app::CatalogOps>());
    catalog.installed_ids = {"tts-m", "duplex-m"};
    catalog.models = models;
    show_window(1280, 900);
    flush();
  }
  void TearDown() override {
    d.get<app::TtsOps>().clear();
    d.get<app::DuplexOps>().shutdown();
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
  }
  bool wait(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(10);
    }
    flush();
    return done();
  }
  QString text_of(const QString& id) {
    QWidget* x = find(id);
    if (auto* t = qobject_cast<QPlainTextEdit*>(x)) return t->toPlainText();
    auto* l = qobject_cast<QLabel*>(x);
    return l ? l->text() : QString();
  }
  void open_tab(uint8_t voice_sub) {
    app_test::edit(d.get<app::SelectionOps>()).voice_sub = voice_sub;
    d.navigate(voice_sub == 1 ? nav::Page::Tts : nav::Page::Duplex);
    flush();
  }
};

TEST_F(VoicePages, synthesize_shows_the_parts_then_play_and_save) {
  // Lines far enough apart that a poll sees the first part under any load.
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "700");
  d.get<app::SettingsOps>().set_language("en");
  open_tab(1);
  d.input("input-tts-text")->set_text(QStringLiteral("Read this aloud."));
  click("tts-go");
  ASSERT_TRUE(find("tts-stop"));
  // The text cannot change under a run that reads it.
  EXPECT_FALSE(d.input("input-tts-text")->isEnabled());
  ASSERT_TRUE(wait([&] { return text_of("tts-note").startsWith("Synthesizing part 1 of 3…"); }))
      << text_of("tts-note").toStdString();
  ASSERT_TRUE(wait([&] { return find("tts-play") != nullptr; }));
  EXPECT_TRUE(find("tts-save"));
  EXPECT_TRUE(find("tts-go"));
  EXPECT_EQ(text_of("tts-done-line"), "Done: 0.5 s of audio.");
  EXPECT_EQ(text_of("tts-time"), "0:00 / 0:01");
  EXPECT_TRUE(d.input("input-tts-text")->isEnabled());
}

// The page's Clear stops a running round at once and removes its files, and after a round drops
// its player and deletes its WAV; the text goes, the language stays.
TEST_F(VoicePages, clear_stops_the_round_and_removes_its_files) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "700");
  d.get<app::SettingsOps>().set_language("en");
  open_tab(1);
  d.get<app::TtsOps>().set_language(std::string("en"));
  d.input("input-tts-text")->set_text(QStringLiteral("Read this aloud."));
  click("tts-go");
  ASSERT_TRUE(wait([&] { return text_of("tts-note").startsWith("Synthesizing part 1 of 3…"); }));
  ASSERT_TRUE(d.get<app::TtsOps>().state().round);
  const auto running = *d.get<app::TtsOps>().state().round;
  click("transform-clear-tts");
  EXPECT_FALSE(d.get<app::TtsOps>().state().running);
  EXPECT_FALSE(find("tts-stop")) << "the page is idle at once";
  EXPECT_TRUE(find("tts-go"));
  EXPECT_TRUE(d.input("input-tts-text")->text().isEmpty());
  EXPECT_TRUE(wait([&] {
    return !std::filesystem::exists(running.out_log) && !std::filesystem::exists(running.wav);
  })) << "the stopped round's files are removed";
  EXPECT_EQ(d.get<app::TtsOps>().state().language, std::optional<std::string>("en"));

  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "0");
  d.input("input-tts-text")->set_text(QStringLiteral("Read this aloud."));
  click("tts-go");
  ASSERT_TRUE(wait([&] { return find("tts-play") != nullptr; }));
  const auto wav = d.get<app::TtsOps>().state().done->output;
  ASSERT_TRUE(std::filesystem::exists(wav));
  click("transform-clear-tts");
  EXPECT_FALSE(find("tts-play")) << "the round's player is dropped";
  EXPECT_FALSE(d.get<app::TtsOps>().state().done);
  EXPECT_TRUE(wait([&] { return !std::filesystem::exists(wav); })) << "its WAV is deleted";
}

// "Save as…" saves the result it was pressed for, also when a new round starts while the dialog is
// open. The folder's name runs 200 characters without a space: the note naming it wraps inside
// the page.
TEST_F(VoicePages, save_as_keeps_the_result_it_was_asked_for) {
  const std::filesystem::path out =
      std::filesystem::path(std::getenv("HOME")) / ("tts-save-out-" + std::string(200, 'v'));
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  setenv("XDG_DESKTOP_DIR", out.c_str(), 1);
  d.get<app::SettingsOps>().set_language("en");
  open_tab(1);
  d.input("input-tts-text")->set_text(QStringLiteral("Read this aloud."));
  click("tts-go");
  ASSERT_TRUE(wait([&] { return find("tts-save") != nullptr; }));
  click("tts-save");
  QFileDialog* dialog = nullptr;
  ASSERT_TRUE(wait([&] {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "tts-save-dialog" && top->isVisible())
        dialog = qobject_cast<QFileDialog*>(top);
    return dialog != nullptr;
  }));
  EXPECT_EQ(dialog->windowTitle().toStdString(), i18n::tr("app.dialog.save_speech"))
      << "titled by purpose";
  click("tts-go");  // the dialog leaves the window usable
  ASSERT_TRUE(d.get<app::TtsOps>().state().running);
  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_TRUE(name);
  name->setText(QString::fromStdString((out / "first").string()));
  static_cast<QDialog*>(dialog)->accept();
  ASSERT_TRUE(wait([&] { return std::filesystem::exists(out / "first.wav"); }));
  ASSERT_TRUE(wait([&] { return !d.get<app::TtsOps>().state().running; }));
  EXPECT_TRUE(text_of("tts-note").startsWith("Saved to ")) << text_of("tts-note").toStdString();
  EXPECT_TRUE(
      text_of("tts-note").remove(QChar(0x200B)).contains(QString::fromStdString(out.string())));
  w.resize(800, 500);
  flush();
  fit_probe::check_sizes(&w, "saved to a long folder");
  unsetenv("XDG_DESKTOP_DIR");
}

// The running line counts the seconds while the job is between two parts.
TEST_F(VoicePages, the_running_line_counts_seconds_between_parts) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "2600");
  d.get<app::SettingsOps>().set_language("en");
  open_tab(1);
  d.input("input-tts-text")->set_text(QStringLiteral("Read this aloud."));
  click("tts-go");
  ASSERT_TRUE(wait([&] { return text_of("tts-note").startsWith("Synthesizing part 1 of 3…"); }))
      << text_of("tts-note").toStdString();
  const QString first = text_of("tts-note");
  ASSERT_TRUE(wait([&] {
    const QString now = text_of("tts-note");
    return now != first && now.startsWith("Synthesizing part 1 of 3… · ");
  })) << first.toStdString()
      << " then " << text_of("tts-note").toStdString();
}

// The language button closes its open list also when the click lands on the click-away layer
// that lies over the page while the list is open.
TEST_F(VoicePages, language_button_closes_its_list_through_the_click_away_layer) {
  open_tab(1);
  click("tts-lang");
  ASSERT_TRUE(find("tts-lang-picker"));
  QWidget* lang = find("tts-lang");
  ASSERT_NE(lang, nullptr);
  const QPoint p = lang->mapTo(&w, lang->rect().center());
  QWidget* top = w.childAt(p);
  QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&w, p));
  flush();
  EXPECT_FALSE(find("tts-lang-picker"));
}

TEST_F(VoicePages, language_picker_and_voice_pills) {
  d.get<app::SettingsOps>().set_language("en");
  open_tab(1);
  auto* lang = qobject_cast<QAbstractButton*>(find("tts-lang"));
  ASSERT_TRUE(lang);
  EXPECT_EQ(lang->text(), "Language: Auto-detect");
  click("tts-lang");
  ASSERT_TRUE(find("tts-lang-picker"));
  click("tts-lang-en");
  EXPECT_FALSE(find("tts-lang-picker"));
  EXPECT_EQ(lang->text(), "Language: English");
  click("tts-voice-male");
  EXPECT_EQ(d.get<app::TtsOps>().state().voice, 1);
}

// While the engine names no default speech model, the offered models are buttons that wrap within
// the smallest window, and choosing one makes it the default.
TEST_F(VoicePages, default_model_chooser_wraps_and_a_choice_sets_the_default) {
  d.get<app::SettingsOps>().set_language("en");
  auto& pick = app_test::edit(d.get<app::DefaultsOps>()).table.slots["tts"];
  pick.run_id.reset();
  pick.choose_from.clear();
  for (int i = 0; i < 6; ++i)
    pick.choose_from.push_back("tts-m-" + std::to_string(i) + "-a-voice-model-with-a-long-name");
  w.resize(960, 600);
  open_tab(1);
  EXPECT_EQ(text_of("tts-choose-line"),
            "There are 6 text-to-speech models on this computer. Pick one to use:");
  QWidget* body = find("body-tts");
  ASSERT_TRUE(body);
  std::set<int> rows;
  for (int i = 0; i < 6; ++i) {
    QWidget* b = find(QStringLiteral("tts-choose-%1").arg(i));
    ASSERT_TRUE(b) << i;
    const QRect r(b->mapTo(body, QPoint(0, 0)), b->size());
    EXPECT_LE(r.right(), body->width()) << i << " reaches past the page";
    rows.insert(r.top());
  }
  EXPECT_GT(rows.size(), 1u) << "six long names do not fit one line at 960 px";
  click("tts-choose-2");
  const std::string write =
      "config set default-tts-model tts-m-2-a-voice-model-with-a-long-name --json";
  ASSERT_TRUE(wait([&] { return views_test::double_called(write); }));
}

// The open language list casts its shadow on the page below it, in either theme.
TEST_F(VoicePages, language_picker_casts_a_shadow) {
  open_tab(1);
  for (const char* look : {"light", "dark"}) {
    SCOPED_TRACE(look);
    d.get<app::SettingsOps>().set_theme(look);
    flush();
    click("tts-lang");
    QWidget* panel = find("tts-lang-picker");
    ASSERT_NE(panel, nullptr);
    const QRect below(panel->mapTo(&w, QPoint(0, panel->height() + 1)), QSize(panel->width(), 12));
    const QImage open = w.grab(below).toImage();
    click("tts-lang");
    ASSERT_EQ(find("tts-lang-picker"), nullptr);
    EXPECT_NE(w.grab(below).toImage(), open) << "no shadow under the open panel";
  }
}

// The language list opens as tall as its rows (up to 320 px, then it scrolls): every row it
// shows lies wholly inside its viewport, and a click where the row is seen picks that language.
TEST_F(VoicePages, language_picker_follows_its_button_when_the_window_resizes) {
  open_tab(1);
  click("tts-lang");
  QWidget* panel = find("tts-lang-picker");
  ASSERT_TRUE(panel);
  QWidget* lang = find("tts-lang");
  // 40 px under the button's top where the window has room below, else ending above the button;
  // always wholly inside the window.
  const auto placed = [&](const char* where) {
    const QPoint under = lang->mapTo(panel->parentWidget(), QPoint(0, 40));
    const QRect window = panel->parentWidget()->rect();
    EXPECT_TRUE(window.contains(panel->geometry())) << where;
    if (under.y() + panel->height() <= window.height())
      EXPECT_EQ(panel->pos(), under) << where;
    else
      EXPECT_LE(panel->geometry().bottom(), lang->mapTo(panel->parentWidget(), QPoint(0, 0)).y())
          << where;
  };
  for (const QSize size : {QSize(800, 500), QSize(960, 600), QSize(1800, 1100)}) {
    w.resize(size);
    flush();
    QTest::qWait(20);
    flush();
    ASSERT_TRUE(find("tts-lang-picker"));
    placed(std::to_string(size.width()).c_str());
  }
  // And when the page scrolls under it.
  w.resize(960, 600);
  flush();
  QScrollArea* scroll = nullptr;
  for (QWidget* p = lang->parentWidget(); p && !scroll; p = p->parentWidget())
    scroll = qobject_cast<QScrollArea*>(p);
  ASSERT_TRUE(scroll);
  d.input("input-tts-text")->set_text(QString(40, QChar('\n')));
  flush();
  QTest::qWait(20);
  ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
  scroll->verticalScrollBar()->setValue(30);
  flush();
  ASSERT_TRUE(find("tts-lang-picker"));
  placed("scrolled");
}

TEST_F(VoicePages, language_picker_opens_with_its_rows_in_sight) {
  d.get<app::SettingsOps>().set_language("en");
  struct Case {
    size_t languages;
    bool scrolls;
  };
  for (const Case c : {Case{2, false}, Case{40, true}}) {
    SCOPED_TRACE(c.languages);
    std::vector<data::engine_defaults::SpeechLang> langs;
    for (size_t i = 0; i < c.languages; ++i) {
      const std::string n = std::to_string(i);
      langs.push_back({"l" + n, "语言" + n, "Language " + n});
    }
    app_test::edit(d.get<app::DefaultsOps>()).table.slots["tts"].speech_languages = langs;
    open_tab(1);
    click("tts-lang");
    auto* panel = qobject_cast<QScrollArea*>(find("tts-lang-picker"));
    ASSERT_NE(panel, nullptr);
    const QRect port = panel->viewport()->rect();
    const auto row_in_port = [&](const QString& id) {
      QWidget* row = find(id);
      if (!row) return false;
      return port.contains(QRect(row->mapTo(panel->viewport(), QPoint(0, 0)), row->size()));
    };
    EXPECT_LE(panel->height(), 320);
    EXPECT_EQ(panel->verticalScrollBar()->maximum() > 0, c.scrolls);
    EXPECT_TRUE(row_in_port("tts-lang-auto"));
    EXPECT_TRUE(row_in_port("tts-lang-l0"));
    const QString last = QStringLiteral("tts-lang-l%1").arg(c.languages - 1);
    if (c.scrolls) {
      EXPECT_GE(panel->height(), 300) << "a long list takes the panel's full height";
      EXPECT_FALSE(row_in_port(last));
      // The reader scrolls the list to its end; rows out of its sight are built as they come in.
      panel->verticalScrollBar()->setValue(panel->verticalScrollBar()->maximum());
      flush();
    }
    EXPECT_TRUE(row_in_port(last));
    drive.click_seen(last);
    EXPECT_FALSE(find("tts-lang-picker"));
    EXPECT_EQ(d.get<app::TtsOps>().effective_language(),
              std::optional(std::string("l") + std::to_string(c.languages - 1)));
  }
}

TEST_F(VoicePages, start_and_end_a_conversation) {
  d.get<app::SettingsOps>().set_language("en");
  open_tab(2);
  click("duplex-start");
  EXPECT_TRUE(find("duplex-end"));
  ASSERT_TRUE(wait([&] { return find("duplex-meter-you") != nullptr; }));
  ASSERT_TRUE(wait([&] { return text_of("duplex-transcript") == "Hello, how are you?"; }));
  EXPECT_TRUE(find("sub-busy-full_duplex")) << "the tab of a live session has its dot";
  const auto state_at = [&] { return find("duplex-state")->mapTo(&w, QPoint(0, 0)); };
  const QPoint live_at = state_at();
  drive.click_seen("duplex-end");
  EXPECT_EQ(text_of("duplex-state"), "Ending");
  // The end button's place stays empty while the conversation ends: the state line stays put.
  EXPECT_FALSE(find("duplex-end"));
  EXPECT_EQ(state_at(), live_at);
  ASSERT_TRUE(wait([&] { return find("duplex-start") != nullptr; }));
  EXPECT_FALSE(find("duplex-error"));
  EXPECT_EQ(text_of("duplex-transcript"), "Hello, how are you?");
  EXPECT_FALSE(find("sub-busy-full_duplex")) << "an ended session leaves its tab without a dot";
}

// What a text widget has laid out since it was marked: every block that holds lines gets a mark
// on its first line's place (a quarter pixel across, which no layout of its own gives), so a block
// laid out again, or for the first time, is one whose first line lacks the mark.
struct LayoutMarks {
  static constexpr qreal MARK = 0.25;
  static bool marked(const QTextLine& line) {
    const qreal x = line.position().x();
    return std::abs(x - std::floor(x) - MARK) < 1e-6;
  }
  static void mark(QTextDocument* doc) {
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next())
      if (QTextLayout* l = b.layout(); l && l->lineCount() > 0 && !marked(l->lineAt(0)))
        l->lineAt(0).setPosition(l->lineAt(0).position() + QPointF(MARK, 0));
  }
  // Characters in blocks laid out since the marks were set.
  static int64_t laid_since(QTextDocument* doc) {
    int64_t chars = 0;
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next())
      if (QTextLayout* l = b.layout(); l && l->lineCount() > 0 && !marked(l->lineAt(0)))
        chars += b.length();
    return chars;
  }
};

// A long talk: one more line of what the model said lays out that line, not what is shown
// already (at 10 lines and at 1,000 alike); every line shows in order; the reader at the end
// follows the new line and one scrolled up stays; and the page still fits.
TEST_F(VoicePages, a_new_transcript_line_lays_out_only_itself_however_long_the_talk) {
  open_tab(2);
  const auto dx = [&] -> app::DuplexState& { return app_test::edit(d.get<app::DuplexOps>()); };
  dx().phase = app::DuplexPhase::Live;
  dx().started = true;
  size_t said = 0;
  const auto next_line = [&] {
    const size_t n = said++;
    return (n % 2
                ? std::string("我们下午去公园散步吧，天气很好，路边的花都开了，孩子们在草地上跑。")
                : std::string(
                      "That sounds lovely; tell me what you saw on the walk by the lake, ")) +
           std::to_string(n) + "\n";
  };
  const auto document = [&]() -> QTextDocument* {
    QWidget* x = find("duplex-transcript");
    if (auto* t = qobject_cast<QPlainTextEdit*>(x)) return t->document();
    // A text widget of another kind: the document that holds its text.
    QTextDocument* most = nullptr;
    if (x)
      for (QTextDocument* doc : x->findChildren<QTextDocument*>())
        if (!most || doc->characterCount() > most->characterCount()) most = doc;
    return most;
  };
  std::map<size_t, int64_t> laid;
  for (const size_t shown : {size_t(10), size_t(1000)}) {
    SCOPED_TRACE(shown);
    dx().transcript.clear();
    ++dx().transcript_base;
    for (size_t i = 0; i < shown; ++i) dx().transcript += next_line();
    flush();
    QTextDocument* doc = document();
    ASSERT_NE(doc, nullptr);
    LayoutMarks::mark(doc);
    dx().transcript += next_line();
    flush();
    laid[shown] = LayoutMarks::laid_since(document());
    EXPECT_EQ(text_of("duplex-transcript").toStdString(), dx().transcript);
  }
  // The new line, and the line before it that it ends, are laid out; no more.
  const int64_t line = int64_t(QString::fromStdString(next_line()).size());
  EXPECT_LE(laid[10], 3 * line);
  EXPECT_LE(laid[1000], laid[10] + line) << "at 10 lines " << laid[10];

  auto* box = qobject_cast<QPlainTextEdit*>(find("duplex-transcript"));
  ASSERT_NE(box, nullptr) << "the transcript scrolls inside its box";
  QScrollBar* bar = box->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "the reader at the end follows the new line";
  // The reader brings the transcript into sight and wheels up over it.
  for (QWidget* p = box->parentWidget(); p; p = p->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(box);
  flush();
  scroll_sweep::wheel_at(&w, box->viewport()->mapTo(&w, box->viewport()->rect().center()), false,
                         10);
  flush();
  const int place = bar->value();
  ASSERT_LT(place, bar->maximum());
  for (int i = 0; i < 3; ++i) {
    dx().transcript += next_line();
    flush();
  }
  EXPECT_EQ(bar->value(), place) << "a reader scrolled up stays where they are";
  fit_probe::check_sizes(&w, "1,001 lines said");
  dx().phase = app::DuplexPhase::Idle;
  dx().transcript.clear();
  ++dx().transcript_base;
  flush();
}

// Choosing the live voice tab again leaves a live conversation alone; another voice tab asks it
// to end, and its tab keeps the busy dot until the conversation has ended.
TEST_F(VoicePages, another_voice_tab_ends_the_conversation) {
  open_tab(2);
  click("duplex-start");
  ASSERT_TRUE(wait([&] { return find("duplex-meter-you") != nullptr; }));
  click("sub-tab-full_duplex");
  EXPECT_EQ(d.get<app::DuplexOps>().state().phase, app::DuplexPhase::Live);
  click("sub-tab-transcribe");
  EXPECT_EQ(d.get<app::SelectionOps>().state().voice_sub, 0);
  EXPECT_NE(d.get<app::DuplexOps>().state().phase, app::DuplexPhase::Live);
  EXPECT_TRUE(find("body-asr"));
  ASSERT_TRUE(
      wait([&] { return d.get<app::DuplexOps>().state().phase == app::DuplexPhase::Idle; }));
  EXPECT_FALSE(find("sub-busy-full_duplex"));
}

// Both jobs write their files only into the private temporary folder. When it cannot be had (the
// temporary folder is missing, or the private folder's name is someone else's link or folder) the
// press says the job could not start, the window stays, and no job runs with its output under a
// guessable name in the shared folder.
TEST_F(VoicePages, jobs_refuse_to_start_without_the_private_temporary_folder) {
  namespace fs = std::filesystem;
  const fs::path home = std::getenv("HOME");
  const std::string own = "orvalis-" + std::to_string(::geteuid());
  const fs::path elsewhere = home / "tmp-elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* name;
    fs::path tmp;
  };
  std::vector<Case> cases{{"missing temporary folder", home / "tmp-missing"},
                          {"private folder is a planted link", home / "tmp-link"}};
  fs::create_directories(home / "tmp-link");
  fs::create_directory_symlink(elsewhere, home / "tmp-link" / own);
  if (::geteuid() == 0) {
    // Only root can hand a folder to another user.
    fs::create_directories(home / "tmp-foreign" / own);
    ASSERT_EQ(::chown((home / "tmp-foreign" / own).c_str(), 65534, 65534), 0);
    cases.push_back({"private folder of another user", home / "tmp-foreign"});
  }
  const char* was = std::getenv("TMPDIR");
  const std::optional<std::string> old_tmp = was ? std::optional<std::string>(was) : std::nullopt;
  d.get<app::SettingsOps>().set_language("en");
  const QString tts_failed = QString::fromUtf8(i18n::tr("cap.tts.retry"));
  const QString duplex_failed = QString::fromUtf8(i18n::tr("cap.duplex.failed"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(home / "double.log", std::ios::trunc);
    serve::engine::set_env_var("TMPDIR", c.tmp.string());
    open_tab(1);
    d.input("input-tts-text")->set_text(QStringLiteral("Read this aloud."));
    click("tts-go");
    EXPECT_TRUE(wait([&] { return text_of("tts-note") == tts_failed; }))
        << text_of("tts-note").toStdString();
    EXPECT_TRUE(find("tts-go")) << "the page is idle again";
    EXPECT_FALSE(d.get<app::TtsOps>().state().round);
    open_tab(2);
    click("duplex-start");
    EXPECT_TRUE(wait([&] { return text_of("duplex-error") == duplex_failed; }))
        << text_of("duplex-error").toStdString();
    EXPECT_TRUE(find("duplex-start"));
    serve::engine::set_env_var("TMPDIR", old_tmp);
    for (const auto& call : views_test::double_calls())
      EXPECT_EQ(call.find("--json run"), std::string::npos) << "a job started: " << call;
    std::error_code ec;
    for (const fs::path& dir : {c.tmp, elsewhere})
      for (const auto& e : fs::directory_iterator(dir, ec))
        EXPECT_FALSE(e.path().filename().string().starts_with("orvalis-tts-") ||
                     e.path().filename().string().starts_with("orvalis-duplex-"))
            << e.path();
    d.get<app::TtsOps>().clear();
    d.get<app::DuplexOps>().clear();
  }
}

// An error on screen is reworded by a language switch; an engine's own sentence stays as it is.
TEST_F(VoicePages, errors_follow_the_language_switch) {
  const auto duplex = [&](std::optional<i18n::Message> m) {
    app_test::edit(d.get<app::DuplexOps>()).error = std::move(m);
  };
  const auto tts = [&](std::optional<i18n::Message> m) {
    app_test::edit(d.get<app::TtsOps>()).error = std::move(m);
  };
  const struct {
    uint8_t tab;
    const char* line;
    std::function<void(std::optional<i18n::Message>)> set;
    i18n::Message error;
    const char* zh;
    const char* en;
  } cases[] = {
      {2, "duplex-error", duplex, i18n::Message::tr("cap.duplex.failed"),
       "这一场没能进行下去，再试一次；还不行，重新安装Solvane模型。",
       "The conversation couldn't continue. Try again; if it keeps failing, reinstall Orvalis."},
      {1, "tts-note", tts, i18n::Message::tr("cap.tts.stopped"), "已停止", "Stopped"},
      {1, "tts-note", tts,
       i18n::Message::trf("cap.tts.save_failed", {{"e", "No space left on device"}}),
       "保存失败：No space left on device", "Couldn't save: No space left on device"},
  };
  auto& settings = d.get<app::SettingsOps>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zh);
    open_tab(c.tab);
    // The fixture sets the language flag by hand: pass through English so "zh" is a switch.
    settings.set_language("en");
    settings.set_language("zh");
    c.set(c.error);
    flush();
    views_test::expect_rewords_on_switch(
        settings, [&] { flush(); }, [&] { return text_of(c.line).toStdString(); }, c.zh, c.en);
    c.set(std::nullopt);
    flush();
  }
}

TEST_F(VoicePages, refused_microphone_offers_the_sound_settings) {
  open_tab(2);
  std::vector<std::string> launched;
  app::DuplexOps::set_launcher_for_tests(
      [&](const std::vector<std::string>& argv) { launched = argv; });
  {
    auto& s = app_test::edit(d.get<app::DuplexOps>());
    s.error = i18n::Message::tr("cli_err.mic_lost");
  }
  flush();
  EXPECT_TRUE(find("duplex-error"));
  EXPECT_FALSE(find("duplex-mic-settings"));
  app_test::edit(d.get<app::DuplexOps>()).mic_denied = true;
  flush();
  click("duplex-mic-settings");
  EXPECT_EQ(launched, (std::vector<std::string>{"gnome-control-center", "sound"}));
  app::DuplexOps::set_launcher_for_tests({});
}

TEST_F(VoicePages, gallery) {
  const auto t0 = std::chrono::steady_clock::now();
  d.get<app::TtsOps>().set_clock([t0] { return t0 + std::chrono::seconds(3); });
  for (bool light : {true, false})
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_theme(light ? "light" : "dark");
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      open_tab(1);
      // Each stage goes through the ops' door again, so the views see a new revision.
      const auto tts = [&] -> app::TtsState& { return app_test::edit(d.get<app::TtsOps>()); };
      tts() = app::TtsState{};
      flush();
      EXPECT_TRUE(find("tts-go") && !find("tts-stop")) << "tts-idle";
      save("tts-idle", light, en);
      tts().running = true;
      tts().started = t0;
      tts().progress = std::pair{2u, 3u};
      flush();
      EXPECT_TRUE(find("tts-stop") && find("tts-note")) << "tts-running";
      save("tts-running", light, en);
      app::tts::TtsDone done;
      done.output = "/nonexistent.wav";
      done.seconds = 12.4;
      done.segments = 3;
      done.stopped = std::pair{2u, 3u};
      done.unfinished = {{2, 4.0}};
      tts().running = false;
      tts().done = done;
      flush();
      EXPECT_TRUE(find("tts-done-line")) << "tts-result";
      save("tts-result", light, en);
      tts().done.reset();
      tts().error = i18n::Message::tr("cli_err.tts_text_too_long");
      flush();
      EXPECT_TRUE(text_of("tts-note") == QString::fromUtf8(i18n::tr("cli_err.tts_text_too_long")))
          << "tts-error";
      save("tts-error", light, en);
      tts().error.reset();

      open_tab(2);
      const auto dx = [&] -> app::DuplexState& { return app_test::edit(d.get<app::DuplexOps>()); };
      dx().phase = app::DuplexPhase::Idle;
      dx().transcript.clear();
      flush();
      EXPECT_TRUE(find("duplex-start") && !find("duplex-error")) << "duplex-idle";
      save("duplex-idle", light, en);
      // Live as the client reaches it: after the engine reported the session running.
      dx().started = true;
      dx().phase = app::DuplexPhase::Live;
      dx().mic_level = 0.25;
      dx().model_level = 0.5;
      dx().transcript = en ? "Hello, how are you today?" : "你好，今天过得怎么样？";
      flush();
      EXPECT_TRUE(find("sub-busy-full_duplex")) << "the tab of a live session has its dot";
      EXPECT_TRUE(find("duplex-end")) << "duplex-running";
      save("duplex-running", light, en);
      dx().started = false;
      dx().phase = app::DuplexPhase::Idle;
      flush();
      EXPECT_TRUE(find("duplex-start") && !text_of("duplex-transcript").isEmpty())
          << "duplex-result";
      save("duplex-result", light, en);
      dx().error = i18n::Message::tr("cli_err.mic_denied");
      dx().mic_denied = true;
      flush();
      EXPECT_TRUE(find("duplex-error")) << "duplex-error";
      save("duplex-error", light, en);
      dx().error.reset();
      dx().mic_denied = false;
      dx().transcript.clear();
      flush();
    }
}

}  // namespace
