// The quiet result lines: the read-out hides without a figure worth a line and follows the
// language, the scheduler note hides without text, the rule is one pixel high.
#include <gtest/gtest.h>

#include <QFrame>

#include "texts/i18n.h"
#include "views/capability/notes.h"

namespace {

using namespace vestral_desktop;
using timings::Timings;
using views::capability::ReadoutView;

TEST(CapabilityNotes, ReadoutShowsOnlyALineWorthShowing) {
  struct Case {
    const char* name;
    std::optional<Timings> figures;
    bool throughput;
    bool shown;
  };
  // The fourth row has the same 800 and 1000 as the third but no rate, and with throughput set it
  // must stay hidden; the last shows that 1200 in the final field is enough by itself.
  const Case cases[] = {
      {"no timings", std::nullopt, false, false},
      {"nothing measured", Timings{}, false, false},
      {"rate and first token", Timings{42.0, 40.0, 800, 1000, 0}, false, true},
      {"throughput without rate", Timings{0, std::nullopt, 800, 1000, 0}, true, false},
      {"load time alone", Timings{0, std::nullopt, std::nullopt, 0, 1200}, false, true},
  };
  for (const auto& c : cases) {
    ReadoutView view("readout");
    view.sync(c.figures, c.throughput);
    // isHidden reads the widget's own flag, so the check needs no window on screen.
    EXPECT_EQ(!view.isHidden(), c.shown) << c.name;
    if (c.shown) {
      EXPECT_TRUE(view.text().startsWith(QStringLiteral("· "))) << c.name;
    }
  }
}

TEST(CapabilityNotes, ReadoutFollowsTheLanguageOnTheNextSync) {
  const Timings t{42.0, 40.0, std::nullopt, 1000, 0};
  ReadoutView view("readout");
  i18n::EN = true;
  view.sync(t, false);
  // Kept before the second sync, which replaces the view's text.
  const QString en = view.text();
  i18n::EN = false;
  view.sync(t, false);
  EXPECT_NE(view.text(), en);
  i18n::EN = false;
  EXPECT_TRUE(en.contains(QStringLiteral("tok/s (writing)"))) << en.toStdString();
}

TEST(CapabilityNotes, SchedNoteHidesWithoutTextAndRuleIsOnePixel) {
  views::capability::SchedNote note("sched");
  note.sync(QStringLiteral("Engine busy with chat; queued…"));
  EXPECT_FALSE(note.isHidden());
  EXPECT_EQ(note.text(), QStringLiteral("Engine busy with chat; queued…"));
  // Runs after a text was shown, so it proves that the note goes away again, not just that it
  // starts hidden.
  note.sync(std::nullopt);
  EXPECT_TRUE(note.isHidden());

  QFrame* rule = views::capability::divider_h();
  // The limit is checked, not the height, as no layout has sized the frame.
  EXPECT_EQ(rule->maximumHeight(), 1);
  // The frame has no parent to delete it, so the test does.
  delete rule;
}

}  // namespace
