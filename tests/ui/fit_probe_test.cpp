// The fit probe itself: a wrapped text held to fewer lines than its words take is reported, the
// same text given its lines is not, whether it is a label (also one on a button, which lets the
// pointer through) or the kit's painted column of text blocks; a one-line text that shortens
// itself yet holds its box to its whole width is reported, one that cuts its end is not; and a
// control in a scrolling page is reported where no offset of the page brings it into sight.
#include "fit_probe.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qt_app.h"
#include "ui/fit_text.h"
#include "ui/text_blocks.h"

namespace fit_probe_test {

namespace {

namespace ui = vestral_desktop::ui;
namespace fit_text = vestral_desktop::fit_text;

const QString WORDS =
    QStringLiteral("Engine asleep — wake it to start serving, then pick a model to load");

QLabel* wrapped(QWidget* parent) {
  auto* l = new QLabel(WORDS, parent);
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// Whether the probe, run over `window`, said something holding `words`.
bool reports(QWidget* window, const std::string& words) {
  ::testing::TestPartResultArray said;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &said);
    fit_probe::check_fits(window, "probe");
  }
  for (int i = 0; i < said.size(); ++i)
    if (std::string(said.GetTestPartResult(i).message()).find(words) != std::string::npos)
      return true;
  return false;
}

TEST(FitProbe, reports_a_wrapped_text_given_fewer_lines_than_its_words_take) {
  kit_test::app();
  struct Case {
    const char* name;
    std::function<void(QWidget* window)> build;
    bool cut;
  };
  const std::vector<Case> cases{
      {"a label in a box that centres its items gets one line",
       [](QWidget* window) {
         auto* box = new QHBoxLayout(window);
         box->setAlignment(Qt::AlignCenter);
         box->addWidget(wrapped(nullptr));
       },
       true},
      {"a label in a box that gives it the height its width needs",
       [](QWidget* window) {
         auto* box = new QVBoxLayout(window);
         box->addWidget(wrapped(nullptr));
         box->addStretch(1);
       },
       false},
      {"a label on a button held to one line's height",
       [](QWidget* window) {
         auto* l = wrapped(window);
         l->setAttribute(Qt::WA_TransparentForMouseEvents);
         l->setGeometry(0, 0, 150, l->fontMetrics().lineSpacing());
       },
       true},
      {"text blocks held to one line's height",
       [](QWidget* window) {
         auto* blocks = new ui::TextBlocks({}, window);
         blocks->set_blocks({ui::TextBlock{.paras = {{WORDS, ui::style::NOTE_INK}}}});
         blocks->setGeometry(0, 0, 150, 14);
       },
       true},
      {"text blocks given their height",
       [](QWidget* window) {
         auto* blocks = new ui::TextBlocks({}, window);
         blocks->set_blocks({ui::TextBlock{.paras = {{WORDS, ui::style::NOTE_INK}}}});
         blocks->setGeometry(0, 0, 150, blocks->heightForWidth(150));
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(180, 300);
    c.build(&window);
    window.show();
    fit_probe::settle();
    EXPECT_EQ(reports(&window, "wraps its text"), c.cut);
  }
}

// A long name in both scripts, far wider than the 180 px window that shows it.
const QString LONG_NAME = QStringLiteral(
    "一个名字很长很长的本地模型 Extended Instruct Model With A Rather Long Name Q4_K_M");

fit_text::FitText* name_line(QSizePolicy::Policy policy) {
  auto* t = new fit_text::FitText(LONG_NAME);
  t->setSizePolicy(policy, QSizePolicy::Preferred);
  return t;
}

TEST(FitProbe, reports_a_shortening_text_that_widens_its_box_instead) {
  kit_test::app();
  struct Case {
    const char* name;
    std::function<void(QWidget* window)> build;
    bool widens;
  };
  const std::vector<Case> cases{
      {"a text that may shrink, in a row",
       [](QWidget* window) {
         auto* row = new QHBoxLayout(window);
         row->addWidget(name_line(QSizePolicy::Preferred), 1);
         row->addWidget(new QPushButton(QStringLiteral("Load")));
       },
       false},
      {"a text whose policy never lets it shrink below its whole text",
       [](QWidget* window) {
         auto* row = new QHBoxLayout(window);
         row->addWidget(name_line(QSizePolicy::Minimum), 1);
         row->addWidget(new QPushButton(QStringLiteral("Load")));
       },
       true},
      {"a text whose policy holds it to its size hint",
       [](QWidget* window) {
         auto* row = new QHBoxLayout(window);
         row->addWidget(name_line(QSizePolicy::Fixed));
       },
       true},
      {"a text with a least width of a few letters set, that shrinks to it",
       [](QWidget* window) {
         auto* row = new QHBoxLayout(window);
         auto* t = name_line(QSizePolicy::Preferred);
         t->setMinimumWidth(40);
         row->addWidget(t);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    c.build(&window);
    window.resize(180, 60);
    window.show();
    fit_probe::settle();
    EXPECT_EQ(reports(&window, "yet asks its whole width"), c.widens);
  }
}

TEST(FitProbe, reports_a_control_that_no_scrolling_brings_into_sight) {
  kit_test::app();
  struct Case {
    const char* name;
    int button_top;  // where the button lies in a page 600 px tall
    int page_height;
    bool lost;
  };
  // The page is placed by hand, so its height can outgrow what the area's bar was told.
  const std::vector<Case> cases{
      {"near the top of a page the bar reaches the end of", 20, 600, false},
      {"at the very end of that page", 570, 600, false},
      {"below the end the bar reaches", 570, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(200, 200);
    auto* area = new QScrollArea(&window);
    area->setGeometry(0, 0, 200, 200);
    area->setWidgetResizable(false);
    auto* page = new QWidget;
    page->resize(180, c.page_height);
    auto* button = new QPushButton(QStringLiteral("Save"), page);
    button->setGeometry(10, c.button_top, 80, 28);
    area->setWidget(page);
    window.show();
    fit_probe::settle();
    // A page that grew after the bar took its range: the bar still ends where it did.
    page->resize(180, 600);
    area->verticalScrollBar()->setRange(0, std::max(0, c.page_height - area->viewport()->height()));
    EXPECT_EQ(reports(&window, "no scrolling brings it into sight"), c.lost);
  }
}

}  // namespace

}  // namespace fit_probe_test
