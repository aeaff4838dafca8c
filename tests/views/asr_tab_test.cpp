// The transcription tab offscreen, driven by element id: idle, running with its progress, the
// timed pieces and speaker blocks, the partial and failure banners and their dismissal, the export
// and copy buttons; the reader's place kept when speaker names arrive; the subtitle save dialog;
// and a gallery in both themes and languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QThreadPool>
#include <QWheelEvent>
#include <QWindow>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "app/asr/ops.h"
#include "app/asr/rules.h"
#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/settings/ops.h"
#include "audio/wav.h"
#include "double_log.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "state_access.h"
#include "sweep.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/fit_text.h"
#include "ui/text_blocks.h"
#include "views/frame.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using app::AsrOps;
using app::AsrState;
using subtitle::SpeakerSeg;
using subtitle::WordTs;

struct AsrTab : views_test::WindowTest {
  AsrTab() : WindowTest("asr_tab") {}

  void SetUp() override {
    i18n::EN = true;
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 900);
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    data::CatalogModel asr;
    asr.id = "asr-1";
    asr.category = "asr";
    c.models = {asr};
    c.installed_ids = {"asr-1"};
    d.navigate(nav::Page::Asr);
    flush();
  }
  void TearDown() override {
    app_test::edit(d.get<AsrOps>()) = AsrState{};
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  }

  // Every visible text of the file tab, in layout order: labels, and the transcript blocks'
  // headings and paragraphs.
  QStringList texts() {
    QStringList out;
    QWidget* tab = find(QStringLiteral("asr-file-tab"));
    if (!tab) return out;
    for (QWidget* x : tab->findChildren<QWidget*>()) {
      if (!x->isVisible()) continue;
      if (auto* l = qobject_cast<QLabel*>(x); l && !l->text().isEmpty()) out << l->text();
      if (auto* b = dynamic_cast<ui::TextBlocks*>(x)) out << b->texts();
      if (auto* f = dynamic_cast<fit_text::FitText*>(x); f && !f->text().isEmpty())
        out << f->text();
    }
    return out;
  }
  bool has_text(const QString& t) { return texts().contains(t); }
  QScrollBar* content_bar() {
    auto* area = w.findChild<QScrollArea*>(QStringLiteral("content"));
    return area ? area->verticalScrollBar() : nullptr;
  }
  // A run in progress: two pieces in, the second of them a failed segment.
  void running() {
    auto& s = app_test::edit(d.get<AsrOps>());
    s = AsrState{};
    s.busy = true;
    s.file = "lecture.mp3";
    s.done = 2;
    s.paragraphs = {{0.f, "Good morning, everyone. Today we look at how rivers shape valleys."},
                    {60.f, "[第2段 转写失败：The engine is busy]"}};
  }
  // A finished, diarized run with word timestamps.
  void diarized() {
    auto& s = app_test::edit(d.get<AsrOps>());
    s = AsrState{};
    s.file = "interview.wav";
    s.paragraphs = {{0.f, "Welcome to the show. Thanks for having me."}};
    s.words = {{"Welcome", std::nullopt, 0.f, 0.5f}, {"Thanks", std::nullopt, 2.f, 2.4f}};
    s.speakers = {{"SPEAKER_00", "Welcome to the show.", 0.f, 1.9f},
                  {"SPEAKER_01", "Thanks for having me.", 3725.f, 3727.f}};
  }
};

}  // namespace

TEST_F(AsrTab, idle_running_and_finished) {
  EXPECT_TRUE(shown("btn-asr"));
  EXPECT_FALSE(shown("btn-asr-cancel"));
  EXPECT_TRUE(has_text("Choose an audio file; the transcript appears here"));
  EXPECT_FALSE(shown("export-subtitle"));
  EXPECT_FALSE(shown("copy-transcribe"));

  running();
  flush();
  EXPECT_TRUE(shown("btn-asr-cancel")) << "stop replaces start while busy";
  EXPECT_FALSE(shown("btn-asr"));
  EXPECT_TRUE(has_text("Transcribing… (2 done)"));
  EXPECT_TRUE(has_text("00:00"));
  EXPECT_TRUE(has_text("01:00"));
  EXPECT_TRUE(has_text("[第2段 转写失败：The engine is busy]")) << "the failed segment's line";
  EXPECT_FALSE(shown("export-subtitle")) << "no export while busy";
  EXPECT_FALSE(shown("copy-transcribe")) << "no copy while busy";

  // A piece more arrives: only the new block is shaped, the earlier ones keep theirs.
  auto* view = dynamic_cast<ui::TextBlocks*>(find("asr-transcript"));
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->size(), 2u);
  EXPECT_EQ(view->texts(0), (QStringList{"00:00",
                                         "Good morning, everyone. Today we look at how "
                                         "rivers shape valleys."}));
  const uint64_t shaped = view->shaped();
  std::string long_piece;
  for (int i = 0; i < 30; ++i) long_piece += "An hour in, the talk goes on. ";
  app_test::edit(d.get<AsrOps>()).paragraphs.push_back({3600.f, long_piece});
  flush();
  EXPECT_TRUE(has_text("1:00:00"));
  EXPECT_EQ(view->size(), 3u);
  EXPECT_EQ(view->shaped(), shaped + 1) << "a growing transcript shapes only its new block";

  // Busy with no pieces and an error: the busy line, no banner.
  {
    auto& s = app_test::edit(d.get<AsrOps>());
    s.paragraphs.clear();
    s.error = i18n::Message::verbatim("⚠ broken");
    s.done = 0;
  }
  flush();
  EXPECT_TRUE(has_text("Transcribing…"));
  EXPECT_FALSE(shown("asr-err-dismiss"));
  EXPECT_FALSE(shown("asr-err-partial-dismiss"));

  // Pass ended without words: copy, no export.
  {
    auto& s = app_test::edit(d.get<AsrOps>());
    s.busy = false;
    s.error.reset();
    s.paragraphs = {{0.f, "plain text"}};
  }
  flush();
  EXPECT_TRUE(shown("btn-asr"));
  EXPECT_TRUE(has_text("Chosen · \u2068lecture.mp3\u2069"));
  EXPECT_TRUE(shown("copy-transcribe"));
  EXPECT_FALSE(shown("export-subtitle")) << "no word timestamps, nothing to export";

  // After the run the batch button is drawn again, text and all: its pixels are not all one.
  QWidget* batch = find("btn-asr-batch");
  ASSERT_TRUE(batch && batch->isVisible());
  const QImage shot = w.grab(QRect(batch->mapTo(&w, QPoint()), batch->size())).toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) colours.insert(shot.pixel(x, y));
  EXPECT_GT(colours.size(), 8u) << "the batch button is painted";
}

// A transcript longer than a page (one reply of 250 KB, then a short piece) is shown a page at a
// time: the first page's blocks only, the piece's time above its first block alone, a pager that
// moves through the rest, and the whole transcript in the copy; a new run starts on page one.
TEST_F(AsrTab, a_long_transcript_shows_a_page_at_a_time) {
  std::string sentence = "The river carries the silt down to the plain, year after year. ";
  std::string reply;
  while (reply.size() < 250'000) reply += sentence;
  {
    auto& s = app_test::edit(d.get<AsrOps>());
    s = AsrState{};
    s.file = "long.wav";
    s.paragraphs = {{0.f, reply}, {7200.f, "And that is all."}};
  }
  flush();
  auto* view = dynamic_cast<ui::TextBlocks*>(find("asr-transcript"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(shown("asr-page-next")) << "a pager under a transcript longer than a page";
  const size_t paras = app::asr::split_paragraphs(reply).size();
  const QStringList first = view->texts();
  EXPECT_EQ(first.count("00:00"), 1) << "the time heads the piece's first block only";
  EXPECT_LT(first.size(), qsizetype(paras)) << "only the first page is laid out";
  EXPECT_FALSE(first.contains("2:00:00"));
  QString page_text;
  for (size_t i = 0; i < view->size(); ++i)
    for (const QString& t : view->texts(i)) page_text += t;
  EXPECT_TRUE(QString::fromStdString(reply).startsWith(page_text.mid(5)));

  QStringList seen = first;
  for (int page = 1; shown("asr-page-next") && find("asr-page-next")->isEnabled(); ++page) {
    ASSERT_LT(page, 10);
    click("asr-page-next");
    const QStringList texts = view->texts();
    EXPECT_FALSE(texts.contains("00:00")) << "a later page continues the piece";
    seen += texts;
  }
  EXPECT_TRUE(seen.contains("2:00:00")) << "the last page ends with the short piece";
  EXPECT_TRUE(seen.contains("And that is all."));
  EXPECT_EQ(seen.size(), qsizetype(paras + 3)) << "every paragraph shows on one page";

  click("copy-transcribe");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
            app::asr::copy_text(d.get<AsrOps>().state()))
      << "the copy holds the whole transcript, not the page";

  // Another run starts on the first page.
  app_test::edit(d.get<AsrOps>()).gen += 1;
  flush();
  EXPECT_TRUE(view->texts().contains("00:00"));
  EXPECT_FALSE(find("asr-page-first")->isEnabled());
}

// A segment the engine answers with a server error: its failure line stands in its place between
// the pieces before and after it, the rest of the file is transcribed, and speaker blocks, which
// replace the pieces, keep the line at its time.
TEST_F(AsrTab, a_segment_answered_with_a_server_error_shows_its_failure_in_place) {
  namespace fs = std::filesystem;
  const fs::path home = std::getenv("HOME");
  const fs::path script = home / "asr-500-script.txt";
  std::ofstream(script) << R"(200 {"text":"first part"})"
                        << "\n"
                        << R"(500 {"error":{"code":"internal","message":"decoder crashed"}})"
                        << "\n"
                        << R"(200 {"text":"third part"})"
                        << "\n";
  const QString failed = QStringLiteral("[第2段 转写失败：decoder crashed]");
  // Three segments either way: 60 s each, or 90 s each once word times are asked for.
  const struct {
    const char* name;
    bool speakers;
    int seconds;
    std::vector<QStringList> blocks;
  } cases[] = {
      {"timed pieces",
       false,
       180,
       {{"00:00", "first part"}, {"01:00", failed}, {"02:00", "third part"}}},
      {"speaker blocks",
       true,
       270,
       {{"Speaker 1", "00:00", "first part"},
        {"01:30", failed},
        {"Speaker 2", "03:00", "third part"}}},
  };
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_DIARIZE_REPLY",
                             R"({"segments":[)"
                             R"({"speaker":"SPEAKER_00","text":"first part","start":0,"end":50},)"
                             R"({"speaker":"SPEAKER_01","text":"third part","start":180,"end":260})"
                             R"(]})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script counts the server's requests: each case has a server of its own.
    serve::engine::set_env_var("ORVALIS_DOUBLE_ASR_SCRIPT", script.string());
    serve::try_start_serve();
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return serve::status::health_within(std::chrono::milliseconds(200)); }, 10000));
    const fs::path audio = home / "lecture-500.wav";
    {
      const auto bytes =
          *kelvarn_audio::wav::to_wav(std::vector<int16_t>(size_t(c.seconds) * 16000), 16000);
      std::ofstream(audio, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    app_test::edit(d.get<app::CatalogOps>()).models[0].diarization = c.speakers;
    d.get<AsrOps>().transcribe_file(audio);
    const bool ended = QTest::qWaitFor(
        [&] {
          flush();
          const AsrState& s = d.get<AsrOps>().state();
          return !s.busy && !s.diarizing;
        },
        60000);
    serve::status::stop();
    ASSERT_TRUE(ended);
    ASSERT_EQ(d.get<AsrOps>().state().done, 3u) << "every segment was sent";
    flush();
    auto* view = dynamic_cast<ui::TextBlocks*>(find("asr-transcript"));
    ASSERT_NE(view, nullptr);
    const auto joined = [](const std::vector<QStringList>& lists) {
      std::vector<std::string> out;
      for (const auto& l : lists) out.push_back(l.join(" / ").toStdString());
      return out;
    };
    std::vector<QStringList> blocks;
    for (size_t i = 0; i < view->size(); ++i) blocks.push_back(view->texts(i));
    EXPECT_EQ(joined(blocks), joined(c.blocks));
    EXPECT_TRUE(QString::fromStdString(app::asr::copy_text(d.get<AsrOps>().state()))
                    .contains("[" + c.blocks[1].first() + "] " + failed));
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_ASR_SCRIPT", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_DIARIZE_REPLY", std::nullopt);
}

TEST_F(AsrTab, speakers_and_banners) {
  diarized();
  flush();
  EXPECT_TRUE(shown("export-subtitle"));
  EXPECT_TRUE(shown("copy-transcribe"));
  const QStringList t = texts();
  EXPECT_TRUE(t.contains("Thanks for having me.")) << t.join(" | ").toStdString();
  EXPECT_TRUE(t.contains("1:02:05"));
  EXPECT_FALSE(t.contains("Welcome to the show. Thanks for having me."))
      << "speaker blocks replace the pieces";

  app_test::edit(d.get<AsrOps>()).diarizing = true;
  flush();
  EXPECT_FALSE(shown("export-subtitle")) << "no export while speakers are being separated";
  app_test::edit(d.get<AsrOps>()).diarizing = false;

  // A failed run that kept pieces: the partial banner above them; dismissing keeps the text.
  app_test::edit(d.get<AsrOps>()).error = i18n::Message::verbatim("⚠ cut off");
  flush();
  EXPECT_TRUE(shown("asr-err-partial-dismiss"));
  EXPECT_TRUE(has_text("Transcription hit an error (partial result kept)"));
  click("asr-err-partial-dismiss");
  EXPECT_FALSE(shown("asr-err-partial-dismiss"));
  EXPECT_FALSE(d.get<AsrOps>().state().error.has_value());
  EXPECT_TRUE(has_text("Thanks for having me."));

  // A failed run without pieces: only the failure banner.
  {
    auto& s = app_test::edit(d.get<AsrOps>());
    s = AsrState{};
    s.error = i18n::Message::verbatim("⚠ not an audio file");
  }
  flush();
  EXPECT_TRUE(shown("asr-err-dismiss"));
  EXPECT_TRUE(has_text("Transcription failed"));
  EXPECT_FALSE(has_text("Choose an audio file; the transcript appears here"));
  click("asr-err-dismiss");
  EXPECT_FALSE(shown("asr-err-dismiss"));
  EXPECT_TRUE(has_text("Choose an audio file; the transcript appears here"));
}

// A speaker block's heading is the label and then the start time. The engine's own id stands as
// the label when it ends in no number, and may be wider than the line: it is cut short, and the
// time still shows whole beside it, in both scripts at the smallest window.
TEST_F(AsrTab, a_long_speaker_name_leaves_its_start_time_in_sight) {
  w.resize(800, 500);
  // How wide the ink right of the label is on the heading line of the only block (the rows
  // holding the label's blue, from a few columns past its last blue one, clear of its edge).
  const auto time_ink = [&](const std::string& speaker) {
    {
      auto& s = app_test::edit(d.get<AsrOps>());
      s = AsrState{};
      s.file = "panel.wav";
      s.paragraphs = {{0.f, "Welcome."}};
      s.speakers = {{speaker, "Welcome.", 3725.f, 3727.f}};
    }
    flush();
    QWidget* view = find("asr-transcript");
    EXPECT_NE(view, nullptr);
    if (!view) return -1;
    const QImage img = view->grab().toImage();
    const QColor bg = img.pixelColor(img.width() - 1, 0);
    const auto blue = [](QColor c) { return c.blue() - c.red() > 40; };
    int top = -1, bottom = -1, right = -1;
    for (int y = 0; y < img.height() && (top < 0 || bottom == y - 1); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (blue(img.pixelColor(x, y))) {
          if (top < 0) top = y;
          bottom = y;
          right = std::max(right, x);
        }
    EXPECT_GE(top, 0) << speaker << ": no label on the heading line";
    int first = img.width(), last = -1;
    for (int y = std::max(top, 0); y <= bottom; ++y)
      for (int x = right + 3; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
                std::abs(c.blue() - bg.blue()) >
            60)
          first = std::min(first, x), last = std::max(last, x);
      }
    return last < 0 ? 0 : last - first + 1;
  };
  for (const bool en : {true, false}) {
    SCOPED_TRACE(en ? "en" : "zh");
    drive.look(true, en);
    const int whole = time_ink("SPEAKER_00");
    ASSERT_GT(whole, 20) << "the time of a short label";
    // The same glyphs, drawn from another (whole) pixel column.
    EXPECT_NEAR(time_ink(sweep::long_text(!en)), whole, 1) << "the time beside a long label";
  }
  drive.look(true, true);
  w.resize(1280, 900);
  flush();
}

// A long piece is shown as display paragraphs 0.5 rem apart: the lines of one paragraph follow
// each other at the line pitch, and the next paragraph starts 8 px further down.
TEST_F(AsrTab, paragraphs_of_a_piece_stand_half_a_rem_apart) {
  // One paragraph of the longest kind (360 characters), then a short one; one character throughout,
  // so every line's ink starts as far below its top.
  std::string text;
  for (int i = 0; i < 400; ++i) text += "字";
  {
    auto& s = app_test::edit(d.get<AsrOps>());
    s = AsrState{};
    s.file = "lecture.wav";
    s.paragraphs = {{0.f, text}};
  }
  flush();
  QWidget* view = find("asr-transcript");
  ASSERT_NE(view, nullptr);
  const QImage img = view->grab().toImage();
  const QColor bg = img.pixelColor(img.width() - 1, img.height() - 1);
  // The tops of the bands of rows holding ink: the time, then each line of text.
  std::vector<int> tops;
  bool inked = false;
  for (int y = 0; y < img.height(); ++y) {
    bool any = false;
    for (int x = 0; x < img.width() && !any; ++x) {
      const QColor c = img.pixelColor(x, y);
      any = std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
                std::abs(c.blue() - bg.blue()) >
            90;
    }
    if (any && !inked) tops.push_back(y);
    inked = any;
  }
  ASSERT_GE(tops.size(), 4u) << "the time, two lines or more of the first paragraph, the second";
  const int pitch = tops[2] - tops[1];
  for (size_t i = 2; i + 1 < tops.size() - 1; ++i)
    EXPECT_EQ(tops[i + 1] - tops[i], pitch) << "line " << i << " of the first paragraph";
  EXPECT_EQ(tops.back() - tops[tops.size() - 2] - pitch, 8) << "between the two paragraphs";
}

// Each notice of the last run stands in its own box: 16 px above it and 20 px at its sides.
TEST_F(AsrTab, each_notice_stands_in_its_own_box) {
  {
    auto& s = app_test::edit(d.get<AsrOps>());
    s = AsrState{};
    s.output_limit_at = {5.9f, 3725.f};
    s.hotwords_ignored = true;
    s.repeat_trimmed_at = {12.f};
  }
  flush();
  QWidget* body = find("body-asr");
  ASSERT_NE(body, nullptr);
  QRect previous;
  for (const char* id : {"asr-limited-notice-dismiss", "asr-hotwords-notice-dismiss",
                         "asr-trimmed-notice-dismiss"}) {
    QWidget* cross = find(QString::fromLatin1(id));
    ASSERT_NE(cross, nullptr) << id;
    QWidget* banner = cross->parentWidget();
    const QRect r(banner->mapTo(body, QPoint(0, 0)), banner->size());
    EXPECT_EQ(r.left(), 20) << id;
    EXPECT_EQ(body->width() - (r.left() + r.width()), 20) << id;
    EXPECT_EQ(r.top() - (previous.isNull() ? 0 : previous.top() + previous.height()), 16) << id;
    previous = r;
  }
  QStringList details;
  for (auto* l : body->findChildren<QLabel*>())
    if (l->isVisible()) details << l->text();
  EXPECT_TRUE(details.contains("Where in the recording: 00:05、1:02:05"))
      << details.join(" | ").toStdString();
  click("asr-limited-notice-dismiss");
  EXPECT_FALSE(shown("asr-limited-notice-dismiss"));
  EXPECT_FALSE(shown("asr-hotwords-notice-dismiss")) << "the limit's dismiss takes the hotwords";
  EXPECT_TRUE(shown("asr-trimmed-notice-dismiss"));
}

TEST_F(AsrTab, speakers_keep_the_readers_place) {
  {
    auto& s = app_test::edit(d.get<AsrOps>());
    s = AsrState{};
    s.gen = 7;
    for (int i = 0; i < 120; ++i) s.paragraphs.push_back({float(i) * 60, "A line of the talk."});
  }
  flush();
  QScrollBar* bar = content_bar();
  ASSERT_NE(bar, nullptr);
  ASSERT_GT(bar->maximum(), 0);
  const int old_max = bar->maximum();
  bar->setValue(old_max * 2 / 5);
  // Speakers come with the sentences regrouped: longer blocks, a longer page.
  std::vector<SpeakerSeg> segs;
  std::string said;
  for (int i = 0; i < 12; ++i) said += "A line of the talk, and what the other one answered. ";
  for (int i = 0; i < 120; ++i)
    segs.push_back({"SPEAKER_0" + std::to_string(i % 2), said, float(i) * 60, 1});
  d.get<AsrOps>().run_diarized(7, segs);
  flush();
  flush();
  ASSERT_GT(bar->maximum(), old_max) << "speaker labels made the page longer";
  EXPECT_NEAR(double(bar->value()) / bar->maximum(), 0.4, 0.01)
      << "the reader stays at the same share of the page";

  // At the top nothing moves; a result for an older run changes nothing.
  bar->setValue(0);
  d.get<AsrOps>().run_diarized(7, std::vector<SpeakerSeg>(segs.begin(), segs.begin() + 60));
  flush();
  flush();
  EXPECT_EQ(bar->value(), 0);
  d.get<AsrOps>().run_diarized(6, std::vector<SpeakerSeg>{});
  flush();
  EXPECT_EQ(d.get<AsrOps>().state().speakers.size(), 60u) << "a stale result is dropped";
}

// The reader turns the wheel while speakers are being separated, the note of that step above the
// transcript, and the speaker names arrive in the same update that takes the note away: a reader
// at the end of the page is put at the end of the new, longer one, a reader at the top stays
// there. The transcript is one piece of 600 words; the engine holds the speakers back until the
// reader got where they go.
TEST_F(AsrTab, speakers_arriving_as_the_note_leaves_keep_the_reader_at_the_end_or_top) {
  namespace fs = std::filesystem;
  const fs::path home = std::getenv("HOME");
  static const char* const said[] = {"river",     "valley",   "silt",  "河流",   "stone",
                                     "water",     "冲积平原", "flood", "delta",  "meander",
                                     "riverbank", "current",  "春汛",  "gravel", "channel"};
  std::string text;
  std::vector<std::string> words;
  for (int i = 0; i < 600; ++i) words.push_back(said[i % std::size(said)]);
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  const fs::path script = home / "asr-reader-end-script.txt";
  nlohmann::json timed = nlohmann::json::array();
  for (size_t i = 0; i < words.size(); ++i)
    timed.push_back(
        {{"word", words[i]}, {"start", 0.1 * double(i)}, {"end", 0.1 * double(i) + 0.08}});
  std::ofstream(script) << "200 " << nlohmann::json{{"text", text}, {"words", timed}}.dump()
                        << "\n";
  // Twenty turns of thirty words each, the two speakers taking turns.
  nlohmann::json segments = nlohmann::json::array();
  for (int turn = 0; turn < 20; ++turn) {
    std::string part;
    for (int k = 0; k < 30; ++k) part += (k ? " " : "") + words[size_t(turn * 30 + k)];
    segments.push_back({{"speaker", turn % 2 ? "SPEAKER_01" : "SPEAKER_00"},
                        {"text", part},
                        {"start", turn * 3},
                        {"end", turn * 3 + 3}});
  }
  const fs::path audio = home / "reader-end-talk.wav";
  {
    const auto bytes = *kelvarn_audio::wav::to_wav(std::vector<int16_t>(size_t(60) * 16000), 16000);
    std::ofstream(audio, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  // Each speaker answer waits for this file.
  const fs::path release = home / "reader-end-release";
  fs::remove(release);
  const std::pair<const char*, std::string> engine[] = {
      {"ORVALIS_DOUBLE_ASR_SCRIPT", script.string()},
      {"ORVALIS_DOUBLE_DIARIZE_REPLY", nlohmann::json{{"segments", segments}}.dump()},
      {"ORVALIS_DOUBLE_DIARIZE_HOLD", release.string()}};
  struct Restore {
    const std::pair<const char*, std::string> (&vars)[3];
    ~Restore() {
      serve::status::stop();
      for (const auto& [name, value] : vars) serve::engine::set_env_var(name, std::nullopt);
    }
  } restore{engine};
  serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
  for (const auto& [name, value] : engine) serve::engine::set_env_var(name, value);
  serve::try_start_serve();
  ASSERT_TRUE(QTest::qWaitFor(
      [] { return serve::status::health_within(std::chrono::milliseconds(200)); }, 10000));
  app_test::edit(d.get<app::CatalogOps>()).models[0].diarization = true;

  QScrollBar* bar = content_bar();
  ASSERT_NE(bar, nullptr);
  // A render and its layout, without waiting for the background work as a flush does: the
  // speaker request is held open meanwhile.
  const auto render = [&] {
    d.render();
    QCoreApplication::processEvents();
    views_test::settle_layouts();
  };
  // One notch of the wheel down the page over the middle of the content area, handed to the
  // window as the system hands it a wheel turn: it goes to the widget under the pointer and climbs
  // to the scroll area. (Sent as an event of the program's own, it would stay where it landed.)
  const auto turn_wheel = [&] {
    QWidget* port = w.findChild<QScrollArea*>(QStringLiteral("content"))->viewport();
    const QPointF at(port->mapTo(&w, port->rect().center()));
    QWheelEvent wheel(at, w.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(w.windowHandle(), &wheel);
    QCoreApplication::processEvents();
  };
  const struct {
    const char* where;
    bool to_end;
  } cases[] = {{"at the end", true}, {"at the top", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    d.get<AsrOps>().transcribe_file(audio);
    const auto separating = [&] {
      const AsrState& s = d.get<AsrOps>().state();
      return !s.busy && s.diarizing && !s.paragraphs.empty();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          QCoreApplication::processEvents();
          return separating();
        },
        30000));
    render();
    ASSERT_TRUE(shown("asr-diarizing-note"));
    bar->setValue(0);
    ASSERT_GT(bar->maximum(), 0) << "the transcript is longer than the window";
    const int old_max = bar->maximum();
    if (c.to_end)
      for (int notch = 0; notch < 100 && bar->value() < bar->maximum(); ++notch) turn_wheel();
    ASSERT_EQ(bar->value(), c.to_end ? old_max : 0);
    ASSERT_TRUE(separating());
    std::ofstream(release) << "go";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          QCoreApplication::processEvents();
          return !d.get<AsrOps>().state().diarizing;
        },
        30000));
    ASSERT_EQ(d.get<AsrOps>().state().speakers.size(), 20u);
    flush();
    flush();
    EXPECT_FALSE(shown("asr-diarizing-note"));
    ASSERT_GT(bar->maximum(), old_max) << "speaker names made the page longer";
    EXPECT_EQ(bar->value(), c.to_end ? bar->maximum() : 0)
        << bar->value() << " of " << bar->maximum();
  }
}

TEST_F(AsrTab, export_asks_in_the_export_folder_and_writes_the_chosen_format) {
  const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "asr-export";
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  setenv("XDG_DESKTOP_DIR", out.c_str(), 1);
  // The desktop's opener, first on PATH, notes what it is asked to show.
  const auto opener = std::filesystem::path(test_paths::OUTPUT_DIR) / "asr-export-opener";
  const auto opened = opener / "opened";
  std::filesystem::remove_all(opener);
  std::filesystem::create_directories(opener);
  std::ofstream(opener / "xdg-open")
      << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  std::filesystem::permissions(opener / "xdg-open", std::filesystem::perms(0755));
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  serve::engine::set_env_var("PATH", opener.string() + ":" + old_path);
  struct RestorePath {
    std::string path;
    ~RestorePath() { serve::engine::set_env_var("PATH", path); }
  } restore_path{old_path};
  auto& s = app_test::edit(d.get<AsrOps>());
  s = AsrState{};
  s.file = "talk.final.mp3";
  s.paragraphs = {{0.f, "Hi there."}};
  s.words = {{"Hi", std::nullopt, 0.f, 0.5f}, {"there.", std::nullopt, 0.5f, 1.f}};
  flush();

  const auto ask = [&](const QString& name) -> testing::AssertionResult {
    click("export-subtitle");
    QFileDialog* dialog = nullptr;
    (void)QTest::qWaitFor([&] {
      flush();
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == "asr-export-dialog" && top->isVisible())
          dialog = qobject_cast<QFileDialog*>(top);
      return dialog != nullptr;
    });
    if (!dialog) return testing::AssertionFailure() << "no save dialog";
    if (std::filesystem::path(dialog->directory().absolutePath().toStdString()) != out)
      return testing::AssertionFailure()
             << "opened in " << dialog->directory().path().toStdString();
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!edit) return testing::AssertionFailure() << "no name field";
    if (edit->text() != "talk.final.srt")
      return testing::AssertionFailure() << "suggested " << edit->text().toStdString();
    // A diarization that finishes while the dialog is open: its speakers are used.
    app_test::edit(d.get<AsrOps>()).speakers = {{"SPEAKER_00", "Hi there.", 0.f, 1.f}};
    edit->setText(name);
    static_cast<QDialog*>(dialog)->accept();
    return testing::AssertionSuccess();
  };
  // The file's bytes once it was written; empty when it never was.
  const auto written = [&](const char* name) {
    if (!QTest::qWaitFor(
            [&] {
              flush();
              return std::filesystem::exists(out / name);
            },
            5000))
      return std::string();
    std::ifstream in(out / name);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  };
  ASSERT_TRUE(ask("notes"));
  const std::string srt_text = written("notes.srt");
  EXPECT_EQ(srt_text.rfind("1\n00:00:00,000 --> 00:00:01,000\n", 0), 0u) << srt_text;
  EXPECT_NE(srt_text.find("Speaker 1"), std::string::npos)
      << "the speakers known when the dialog closed: " << srt_text;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        std::ifstream in(opened);
        std::string line;
        return std::getline(in, line) && line == std::filesystem::canonical(out).string();
      },
      5000))
      << "the written file's folder is opened in the file manager";

  ASSERT_TRUE(ask("notes.vtt"));
  const std::string vtt_text = written("notes.vtt");
  EXPECT_EQ(vtt_text.rfind("WEBVTT\n\n", 0), 0u) << vtt_text;
  unsetenv("XDG_DESKTOP_DIR");
}

TEST_F(AsrTab, a_failed_subtitle_write_shows_its_reason_and_keeps_what_was_there) {
  const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / "asr-export-fail";
  std::filesystem::remove_all(out);
  // A folder where the file would go: the rename onto it fails.
  std::filesystem::create_directories(out / "taken.srt" / "inside");
  std::ofstream(out / "taken.srt.part") << "someone's own file";
  auto& s = app_test::edit(d.get<AsrOps>());
  s = AsrState{};
  s.file = "talk.mp3";
  s.words = {{"Hi.", std::nullopt, 0.f, 0.5f}};
  flush();
  d.get<AsrOps>().write_subtitle({{"Hi.", std::nullopt, 0.f, 0.5f}}, out / "taken.srt");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return shown("asr-export-err-dismiss");
      },
      5000));
  EXPECT_TRUE(d.get<AsrOps>().state().export_error.has_value());
  EXPECT_TRUE(std::filesystem::is_directory(out / "taken.srt" / "inside"));
  std::ifstream in(out / "taken.srt.part");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's own file");
  size_t left = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(out)) ++left;
  EXPECT_EQ(left, 2u) << "no staged file stays behind";
  click("asr-export-err-dismiss");
  flush();
  EXPECT_FALSE(d.get<AsrOps>().state().export_error.has_value());
  std::filesystem::remove_all(out);
}

TEST_F(AsrTab, gallery) {
  for (bool light : {true, false}) {
    for (bool en : {true, false}) {
      drive.look(light, en);
      app_test::edit(d.get<AsrOps>()) = AsrState{};
      flush();
      EXPECT_TRUE(shown("btn-asr")) << "idle: the start button";
      drive.save("idle", light, en);
      running();
      flush();
      EXPECT_TRUE(shown("btn-asr-cancel")) << "running: the stop button";
      EXPECT_TRUE(has_text("[第2段 转写失败：The engine is busy]")) << "the failed segment's line";
      drive.save("running-failed-segment", light, en);
      diarized();
      flush();
      EXPECT_TRUE(shown("export-subtitle")) << "diarized: the subtitle export";
      drive.save("diarized", light, en);
      app_test::edit(d.get<AsrOps>()).error =
          i18n::Message::verbatim("⚠ 音频解码中途失败，以上为有效前缀。");
      flush();
      EXPECT_TRUE(shown("asr-err-partial-dismiss")) << "the partial banner";
      drive.save("partial-banner", light, en);
      {
        auto& s = app_test::edit(d.get<AsrOps>());
        s = AsrState{};
        s.file = "broken.mp3";
        s.error = i18n::Message::verbatim("⚠ unsupported format");
      }
      flush();
      EXPECT_TRUE(shown("asr-err-dismiss")) << "the failure banner";
      drive.save("failure-banner", light, en);
    }
  }
  drive.look(true, true);
}
