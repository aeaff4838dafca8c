#include "ui/fit_text.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <functional>
#include <vector>

#include "qt_app.h"
#include "ui/cards.h"

namespace fit_text_test {

namespace ft = vestral_desktop::fit_text;
using vestral_desktop::theme::ui_font;

namespace {

const QString ELL(QChar(ft::ELLIPSIS));

// Every UTF-16 unit 10 px wide; a candidate's "…" may be given a different width than the
// ellipsis alone, as contextual shaping can. Counts layouts.
struct FakeMeasure {
  double ellipsis_in_candidate = 10;
  int calls = 0;

  ft::Measure fn() {
    return [this](const QString& s) {
      ++calls;
      double w = 0;
      for (QChar c : s)
        w += (c == QChar(ft::ELLIPSIS) && s.size() > 1) ? ellipsis_in_candidate : 10;
      return ft::Line{w, [w](double x) -> std::optional<qsizetype> {
                        if (x >= w) return std::nullopt;
                        return static_cast<qsizetype>(x / 10);
                      }};
    };
  }
};

struct CutCase {
  const char* name;
  QString text;
  double max;
  QString want;
};

TEST(FitEnd, cuts_on_grapheme_boundaries_and_trims_before_the_ellipsis) {
  const CutCase cases[] = {
      {"comma and space before the cut are trimmed", u"alpha, beta"_qs, 75, u"alpha…"_qs},
      {"exact fit is kept whole", u"abc"_qs, 30, u"abc"_qs},
      {"narrower than the ellipsis gives it alone", u"abc"_qs, 5, ELL},
      {"zero width gives the ellipsis alone", u"abc"_qs, 0, ELL},
      {"empty text stays empty", QString(), 0, QString()},
      {"runs of spaces and ASCII punctuation go", u"foo . ;- bar"_qs, 105, u"foo…"_qs},
      {"ideographic space is white space", u"ab\u3000cd"_qs, 40, u"ab…"_qs},
      {"full-width comma stays", u"你好，世界再见"_qs, 40, u"你好，…"_qs},
      {"full-width full stop stays", u"你好。世界再见"_qs, 40, u"你好。…"_qs},
      {"accented letter is dropped whole", u"cafe\u0301s"_qs, 55, u"caf…"_qs},
      {"flag emoji is dropped whole", u"ab\U0001F1EB\U0001F1F7cd"_qs, 55, u"ab…"_qs},
      {"only punctuation before the cut leaves the ellipsis", u"...abc"_qs, 35, ELL},
  };
  for (const auto& c : cases) {
    FakeMeasure m;
    EXPECT_EQ(ft::fit_end(c.text, m.fn(), c.max), c.want) << c.name;
  }
}

TEST(FitEnd, lays_out_text_ellipsis_and_one_candidate_in_the_usual_case) {
  FakeMeasure m;
  EXPECT_EQ(ft::fit_end(u"abcdefghij"_qs, m.fn(), 55), u"abcd…"_qs);
  EXPECT_EQ(m.calls, 3);

  FakeMeasure fits;
  ft::fit_end(u"abc"_qs, fits.fn(), 100);
  EXPECT_EQ(fits.calls, 1) << "a text that fits costs one layout";
}

TEST(FitEnd, steps_back_while_the_candidate_is_wider_than_predicted) {
  FakeMeasure m;
  m.ellipsis_in_candidate = 30;
  // room 35 predicts "abc"; "abc…" and "ab…" measure 60 and 50, "a…" 40 fits.
  EXPECT_EQ(ft::fit_end(u"abcdef"_qs, m.fn(), 45), u"a…"_qs);
  EXPECT_EQ(m.calls, 2 + 3);
}

TEST(FitEnd, first_boundary_returns_the_ellipsis_without_measuring_it) {
  FakeMeasure m;
  m.ellipsis_in_candidate = 1000;
  EXPECT_EQ(ft::fit_end(u"abc"_qs, m.fn(), 25), ELL);
  EXPECT_EQ(m.calls, 3) << "whole, ellipsis and \"a…\"; the lone \"…\" is not measured";
}

// Real shaping: at every width the result fits (unless it is the ellipsis alone), is a prefix
// ending on a grapheme boundary, and nothing trimmable stands before the ellipsis.
TEST(FitEnd, real_font_results_fit_and_respect_clusters_at_every_width) {
  const QString texts[] = {
      u"Quantised model weights, 4-bit (Q4_K_M)"_qs,
      u"本地模型正在加载，请稍候。下载完成后即可开始对话"_qs,
      u"混合 text 与中文，以及 emoji 👩‍👩‍👧 和 🇨🇳 旗帜"_qs,
      u"re\u0301sume\u0301 e\u0301te\u0301"_qs,
  };
  const auto measure = ft::font_measure(ui_font(14));
  for (const QString& text : texts) {
    const double full = measure(text).width;
    for (double max = 0; max <= full + 2; max += 1) {
      const QString got = ft::fit_end(text, measure, max);
      if (max >= full) {
        EXPECT_EQ(got, text);
        continue;
      }
      ASSERT_TRUE(got.endsWith(ELL)) << got.toStdString();
      if (got == ELL) continue;
      EXPECT_LE(measure(got).width, max) << got.toStdString();
      const QString kept = got.chopped(1);
      ASSERT_TRUE(text.startsWith(kept));
      QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
      finder.setPosition(kept.size());
      EXPECT_TRUE(finder.isAtBoundary()) << "split cluster in " << got.toStdString();
      const QChar last = kept.back();
      EXPECT_FALSE(last.isSpace() || (last.unicode() < 0x80 && last.isPunct()))
          << got.toStdString();
    }
  }
}

TEST(FitEnd, real_font_exact_width_keeps_the_text) {
  const auto measure = ft::font_measure(ui_font(14));
  const QString text = u"本地模型 Local model"_qs;
  EXPECT_EQ(ft::fit_end(text, measure, measure(text).width), text);
}

TEST(OneLine, replaces_line_breaks_with_spaces) {
  const struct {
    QString in, want;
  } cases[] = {
      {u"a\r\nb"_qs, u"a b"_qs},  {u"a\n\nb"_qs, u"a  b"_qs}, {u"a\r\rb"_qs, u"a  b"_qs},
      {u"a\n\rb"_qs, u"a  b"_qs}, {u"\r\n\r\n"_qs, u"  "_qs}, {u"a\r\n\nb"_qs, u"a  b"_qs},
  };
  for (const auto& c : cases) EXPECT_EQ(ft::one_line(c.in), c.want) << c.in.toStdString();
}

TEST(OneLine, text_without_breaks_is_the_same_shared_string) {
  const QString text = u"plain text"_qs;
  const QString out = ft::one_line(text);
  EXPECT_EQ(out.constData(), text.constData());
}

TEST(LineHeight, snaps_to_device_pixels_with_halves_towards_zero) {
  const struct {
    double logical, scale, want;
  } cases[] = {
      {13 * 1.5, 1, 19}, {13 * 1.5, 2, 19.5}, {19.6, 1, 20}, {19.4, 1, 19},
      {-19.5, 1, -19},   {20.25, 2, 20},      {16, 1.5, 16}, {0, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(ft::snap_line_height(c.logical, c.scale), c.want)
        << c.logical << " x" << c.scale;
}

TEST(FitTextWidget, reports_full_width_then_paints_the_cut_text_for_its_width) {
  kit_test::app();
  ft::FitText t(u"A rather long model name that will not fit"_qs);
  t.setFont(ui_font(13));
  t.set_line_height(1.5);
  const double full = ft::font_measure(ui_font(13))(t.text()).width;
  EXPECT_EQ(t.sizeHint().width(), static_cast<int>(std::ceil(full)));
  EXPECT_EQ(t.sizeHint().height(), 19);
  t.resize(80, 19);
  t.show();
  EXPECT_TRUE(t.shown().endsWith(ELL));
  EXPECT_LE(ft::font_measure(ui_font(13))(t.shown()).width, 80);
  t.resize(static_cast<int>(std::ceil(full)), 19);
  EXPECT_EQ(t.shown(), t.text());

  // New text or font: new size and a new cut for the same width.
  t.set_text(u"Short"_qs);
  EXPECT_EQ(t.sizeHint().width(),
            static_cast<int>(std::ceil(ft::font_measure(ui_font(13))(u"Short"_qs).width)));
  EXPECT_EQ(t.shown(), u"Short"_qs);
  t.setFont(ui_font(200));
  EXPECT_EQ(t.sizeHint().width(),
            static_cast<int>(std::ceil(ft::font_measure(ui_font(200))(u"Short"_qs).width)));
  EXPECT_TRUE(t.shown().endsWith(ELL)) << "the larger font no longer fits the old width";
}

// In a row, an element sized by its content takes the width of the text it shows: the cut text's
// when the row is too narrow, never more than its share; a wider row gives the whole text back.
// One that fills its share (a block) keeps the share.
TEST(FitTextWidget, takes_the_width_of_the_text_it_shows_within_its_share) {
  kit_test::app();
  const QString text = u"Quantised model, large context window"_qs;
  const ft::Measure measure = ft::font_measure(ui_font(13));
  const int full = static_cast<int>(std::ceil(measure(text).width));
  const int ell = static_cast<int>(std::ceil(measure(ELL).width));
  for (const bool block : {false, true}) {
    SCOPED_TRACE(block ? "block" : "sized by its content");
    QWidget row;
    auto* h = new QHBoxLayout(&row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    ft::FitText* t = block ? vestral_desktop::ui::trunc_block(text) : new ft::FitText(text);
    t->setFont(ui_font(13));
    t->setMinimumWidth(0);
    h->addWidget(t);
    if (!block) h->addStretch(1);
    for (const int share : {full / 2, full + 40, full / 3, ell - 2}) {
      SCOPED_TRACE(share);
      row.resize(share, 30);
      row.show();
      QCoreApplication::processEvents();
      const bool fits = share >= full;
      EXPECT_EQ(t->shown().endsWith(ELL), !fits);
      if (share < ell) {
        EXPECT_EQ(t->shown(), ELL);
      }
      const int shown = static_cast<int>(std::ceil(measure(t->shown()).width));
      const int want = block ? share : std::min(shown, share);
      EXPECT_EQ(t->width(), want) << "showing " << t->shown().toStdString();
      EXPECT_LE(measure(t->shown()).width, std::max(share, ell));
    }
  }
}

// A shortened text asks for the width it shows, so the row lays out again around it: what follows
// stands at the row's spacing from the cut text, as it does from a whole one, in a window made
// narrower and wider again. A wider window gives the text back.
TEST(FitTextWidget, what_follows_a_cut_text_stands_at_the_rows_spacing) {
  kit_test::app();
  using vestral_desktop::ui::trunc_capped;
  using vestral_desktop::ui::trunc_fit;
  struct Maker {
    const char* name;
    std::function<ft::FitText*(const QString&)> make;
  };
  const std::vector<Maker> makers{
      {"fit", [](const QString& s) { return trunc_fit(s); }},
      {"capped", [](const QString& s) { return trunc_capped(s, 4000); }},
      {"plain", [](const QString& s) { return new ft::FitText(s); }},
  };
  const ft::Measure measure = ft::font_measure(ui_font(13));
  for (const QString& text : {u"Quantised model, large context window, long name"_qs,
                              u"量化模型「超长上下文窗口的名字很长很长」"_qs}) {
    const int full = static_cast<int>(std::ceil(measure(text).width));
    for (const Maker& m : makers) {
      SCOPED_TRACE(std::string(m.name) + " " + text.toStdString());
      QWidget row;
      auto* h = new QHBoxLayout(&row);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(8);
      ft::FitText* t = m.make(text);
      t->setFont(ui_font(13));
      h->addWidget(t);
      auto* after = new QWidget;
      after->setFixedSize(40, 16);
      h->addWidget(after);
      h->addStretch(1);
      row.show();
      // Narrower, wider (the whole text), narrower again, then narrower still.
      for (const int room : {full / 2, full + 100, full * 2 / 3, full / 3}) {
        SCOPED_TRACE(room);
        row.resize(room + 8 + 40, 30);
        // The layout passes the resize starts, and the one the cut starts, run to their end.
        for (int pass = 0; pass < 4; ++pass) {
          QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
          QCoreApplication::processEvents();
        }
        const bool whole = room >= full;
        ASSERT_EQ(t->shown() == t->text(), whole) << t->shown().toStdString();
        const int shown = static_cast<int>(std::ceil(measure(t->shown()).width));
        EXPECT_EQ(t->width(), shown);
        EXPECT_EQ(t->sizeHint().width(), shown) << "the width it really needs";
        EXPECT_EQ(after->x() - (t->x() + t->width()), 8) << "showing " << t->shown().toStdString();
      }
    }
  }
}

// The text sits in a box beside a neighbour whose width changes while the window keeps its own,
// as a name does beside a progress pill that comes and goes: the room the neighbour gives back
// reaches the text, and the room it takes cuts the text again, with what follows at the row's
// spacing each time.
TEST(FitTextWidget, room_a_neighbour_gives_back_reaches_a_cut_text) {
  kit_test::app();
  const ft::Measure measure = ft::font_measure(ui_font(13));
  for (const QString& text : {u"Quantised model, large context window, long name"_qs,
                              u"量化模型「超长上下文窗口的名字很长很长」"_qs}) {
    SCOPED_TRACE(text.toStdString());
    const int full = static_cast<int>(std::ceil(measure(text).width));
    QWidget row;
    auto* h = new QHBoxLayout(&row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    auto* box = new QWidget;
    box->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    ft::FitText* t = vestral_desktop::ui::trunc_fit(text);
    t->setFont(ui_font(13));
    line->addWidget(t);
    auto* after = new QWidget;
    after->setFixedSize(40, 16);
    line->addWidget(after);
    line->addStretch(1);
    h->addWidget(box, 1);
    auto* neighbour = new QWidget;
    h->addWidget(neighbour);
    const int window = full + 8 + 40 + 12 + 60;
    row.resize(window, 30);
    row.show();
    // Wide, narrow, wide again, then hidden: the window's width never changes.
    for (const int beside : {full, 40, full / 2, 0}) {
      SCOPED_TRACE(beside);
      neighbour->setFixedSize(beside, 16);
      neighbour->setVisible(beside > 0);
      for (int pass = 0; pass < 4; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
      }
      ASSERT_EQ(row.width(), window);
      const int room = box->width() - 8 - 40;
      const bool whole = room >= full;
      EXPECT_EQ(t->shown() == t->text(), whole) << t->shown().toStdString() << " in " << room;
      const int shown = static_cast<int>(std::ceil(measure(t->shown()).width));
      EXPECT_LE(shown, std::max(room, 0));
      if (!whole) {
        EXPECT_GT(shown, room - measure(u"量…"_qs).width) << "the cut uses the room there is";
      }
      EXPECT_EQ(after->x() - (t->x() + t->width()), 8) << "showing " << t->shown().toStdString();
    }
  }
}

TEST(FitTextWidget, empty_text_is_zero_wide_and_one_line_high) {
  kit_test::app();
  ft::FitText t;
  t.setFont(ui_font(13));
  t.set_line_height(1.5);
  EXPECT_EQ(t.sizeHint(), QSize(0, 19));
}

}  // namespace

}  // namespace fit_text_test
