// The music page's words: length and language labels, the intro, the running status, the done
// line and how an ended job reads.
#include <gtest/gtest.h>

#include "texts/i18n.h"
#include "views/music/texts.h"

namespace {

using namespace vestral_desktop;
using app::music::MusicLang;

// Calls the text functions directly, without a window. The language is a global flag, so the test
// sets it first and puts it back to English at the end.
TEST(MusicTexts, labels_and_lines) {
  i18n::EN = true;
  EXPECT_EQ(views::music::seconds_label(45), "45s");
  EXPECT_EQ(views::music::seconds_label(90), "90s");
  EXPECT_EQ(views::music::seconds_label(120), "2 min");
  const std::vector<std::string> exp{"zh"};
  EXPECT_EQ(views::music::lang_label(exp, MusicLang::Zh), "Chinese (experimental)");
  EXPECT_EQ(views::music::lang_label(exp, MusicLang::En), "English");
  // Even when "auto" is in the experimental list, automatic detection gets no suffix; Chinese
  // above does get it from the same kind of list.
  EXPECT_EQ(views::music::lang_label(std::vector<std::string>{"auto"}, MusicLang::Auto),
            "Auto-detect");
  // The English sentences are apart; the Chinese ones run on.
  EXPECT_NE(views::music::intro_line(2).find("on this computer. Each run makes 2 versions"),
            std::string::npos)
      << views::music::intro_line(2);
  app::ImageView v;
  v.stage = "dit";
  EXPECT_EQ(views::music::progress_text(v, true, 42), "Generating the sound… · 42s");
  // At zero elapsed seconds the time is left out altogether, so no "0s" appears.
  EXPECT_EQ(views::music::progress_text(v, true, 0), "Generating the sound…");
  // A stage name the page does not know falls back to the loading sentence, and the 5 seconds
  // passed in are not shown with it.
  v.stage = "unheard-of";
  EXPECT_EQ(views::music::progress_text(v, false, 5), "Loading the model…");
  app::Done done;
  done.paths = {"1", "2", "3", "4", "5", "6"};
  done.seconds = 83.4;
  EXPECT_EQ(views::music::done_line(done), "6 versions ready · AI-generated · took 83s");
  app::GenJob job;
  job.outcome = app::outcome::Stopped{};
  EXPECT_EQ(views::music::status_line(job, false, 0), "Stopped.");
  // A blocked job reads as advice to the user; the "output" reason does not appear in the
  // sentence.
  job.outcome = app::outcome::Blocked{"output", std::nullopt, std::nullopt};
  EXPECT_EQ(views::music::status_line(job, false, 0),
            "This one couldn't be made. Try saying it differently.");

  i18n::EN = false;
  EXPECT_EQ(views::music::lang_label(exp, MusicLang::Zh), "中文（实验性）");
  EXPECT_EQ(views::music::seconds_label(120), "2 分钟");
  EXPECT_NE(views::music::intro_line(2).find("这台电脑上生成。每次出 2 个版本"), std::string::npos);
  i18n::EN = true;
}

}  // namespace
