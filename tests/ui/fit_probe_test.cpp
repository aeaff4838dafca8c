// The fit probe itself: a wrapped text held to fewer lines than its words take is reported, the
// same text given its lines is not, whether it is a label (also one on a button, which lets the
// pointer through) or the kit's painted column of text blocks.
#include "fit_probe.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QLabel>
#include <functional>
#include <string>
#include <vector>

#include "qt_app.h"
#include "ui/text_blocks.h"

namespace fit_probe_test {

namespace {

namespace ui = vestral_desktop::ui;

const QString WORDS =
    QStringLiteral("Engine asleep — wake it to start serving, then pick a model to load");

QLabel* wrapped(QWidget* parent) {
  auto* l = new QLabel(WORDS, parent);
  l->setWordWrap(true);
  l->setTextFormat(Qt::PlainText);
  return l;
}

// Whether the probe, run over `window`, said that a wrapped text is cut.
bool reports_cut_wrap(QWidget* window) {
  ::testing::TestPartResultArray said;
  {
    ::testing::ScopedFakeTestPartResultReporter catcher(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &said);
    fit_probe::check_fits(window, "probe");
  }
  for (int i = 0; i < said.size(); ++i)
    if (std::string(said.GetTestPartResult(i).message()).find("wraps its text") !=
        std::string::npos)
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
    EXPECT_EQ(reports_cut_wrap(&window), c.cut);
  }
}

}  // namespace

}  // namespace fit_probe_test
