// Messages keep their key and arguments until painted: the words follow the language of the
// moment, the engine's own words stay as they came.
#include "texts/message.h"

#include <gtest/gtest.h>

#include <sstream>

#include "texts/i18n.h"

namespace {

// The language flag i18n::EN is process-wide, so it is put back to Chinese after each case;
// otherwise a case that ends in English would change the words the next one reads.
class MessageWords : public ::testing::Test {
 protected:
  void TearDown() override { i18n::EN = false; }
};

TEST_F(MessageWords, a_key_is_worded_in_the_language_of_the_moment) {
  // Both messages are built before the language is chosen and then read under each setting. Words
  // fixed at construction would fail one of the two halves.
  const i18n::Message unreachable = i18n::Message::tr("serve.err.unreachable_plain");
  const i18n::Message failed = i18n::Message::trf("engine.res.failed", {{"e", "disk full"}});
  i18n::EN = false;
  EXPECT_EQ(unreachable.to_text(), i18n::tr("serve.err.unreachable_plain"));
  EXPECT_EQ(failed.to_text(), i18n::trf("engine.res.failed", {{"e", "disk full"}}));
  // The Chinese words are kept for the comparison below. Comparing with trf alone proves little,
  // because trf reads the same flag and both sides would agree even if the flag had no effect.
  const std::string chinese = failed.to_text();
  i18n::EN = true;
  EXPECT_EQ(unreachable.to_text(), "Can't reach the on-device engine");
  EXPECT_EQ(failed.to_text(), i18n::trf("engine.res.failed", {{"e", "disk full"}}));
  EXPECT_NE(failed.to_text(), chinese);
  EXPECT_NE(failed.to_text().find("disk full"), std::string::npos);
}

TEST_F(MessageWords, verbatim_text_reads_the_same_in_both_languages) {
  // The text is deliberately a real key, so a stray lookup would show up as "Can't reach the
  // on-device engine" once English is on.
  const i18n::Message engine_words = i18n::Message::verbatim("serve.err.unreachable_plain");
  for (const bool en : {false, true}) {
    i18n::EN = en;
    EXPECT_EQ(engine_words.to_text(), "serve.err.unreachable_plain") << "never looked up";
  }
  // Equality tells a verbatim text from a key even when both hold the same characters.
  EXPECT_NE(engine_words, i18n::Message::tr("serve.err.unreachable_plain"));
  std::ostringstream printed;
  printed << i18n::Message::verbatim("命令失败");
  EXPECT_EQ(printed.str(), "命令失败");
}

TEST_F(MessageWords, arguments_fill_every_placeholder_of_their_name_in_order) {
  // A value is not scanned again for placeholders, as with trf.
  const i18n::Message m = i18n::Message::trf("engine.res.failed", {{"e", "{e}"}, {"e", "twice"}});
  EXPECT_EQ(m.to_text(), i18n::trf("engine.res.failed", {{"e", "{e}"}, {"e", "twice"}}));
  // An argument whose name has no placeholder in the text is dropped without trace, which leaves
  // the plain lookup.
  EXPECT_EQ(i18n::Message::trf("serve.err.status", {{"unused", "x"}}).to_text(),
            i18n::tr("serve.err.status"));
}

TEST_F(MessageWords, a_detail_follows_its_heading_after_a_full_width_colon_in_both_languages) {
  const i18n::Message m = i18n::Message::tr("settings.models_dir.failed")
                              .with_detail(i18n::Message::tr("serve.err.unreachable_plain"));
  i18n::EN = false;
  EXPECT_EQ(m.to_text(), std::string(i18n::tr("settings.models_dir.failed")) + "：" +
                             std::string(i18n::tr("serve.err.unreachable_plain")));
  i18n::EN = true;
  // The joining colon is the full-width one with no space after it, in English too.
  EXPECT_EQ(m.to_text(), "Failed to set：Can't reach the on-device engine");
  EXPECT_EQ(i18n::Message::verbatim("x").with_detail(i18n::Message::verbatim("y")).to_text(),
            "x：y");
  EXPECT_NE(m, i18n::Message::tr("settings.models_dir.failed")) << "the detail counts";
}

}  // namespace
