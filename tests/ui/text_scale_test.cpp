// The text scale holds each look once: two text styles that look the same are one style under
// two names (a reference to it), never two copies that can drift apart; and every text style the
// style headers declare is in the table below, so a new one is checked too.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <set>
#include <string>
#include <string_view>

#include "test_paths.h"
#include "ui/gen_styles.h"
#include "ui/research_styles.h"
#include "ui/styles.h"
#include "ui/text_roles.h"

namespace st = vestral_desktop::ui::style;

namespace {

// Pairs a style's name with its address. The first test below reads only the names and the second
// compares only the styles, so both columns of a row must speak of the same style. The struct owns
// nothing: the name views a string literal and the pointer leads to a constant in the style
// namespace.
struct NamedText {
  // Must be spelled exactly as the header declares it, because it is matched as text against names
  // found by a pattern. Failure messages print it too.
  std::string_view name;
  // Taking the address of a reference yields the address of the object it refers to. That is how a
  // row for an alias and the row for its original come to hold equal pointers, which the second
  // test relies on.
  const st::Text* style;
};

// Every named text style of the headers below.
const NamedText NAMED_TEXTS[] = {
    {"PAGE_TITLE", &st::PAGE_TITLE},
    {"DIALOG_TITLE", &st::DIALOG_TITLE},
    {"SECTION_TITLE", &st::SECTION_TITLE},
    {"BODY", &st::BODY},
    {"BODY_MEDIUM", &st::BODY_MEDIUM},
    {"BODY_SEMIBOLD", &st::BODY_SEMIBOLD},
    {"BODY_BOLD", &st::BODY_BOLD},
    {"CODE", &st::CODE},
    {"BODY_MUTED", &st::BODY_MUTED},
    {"BODY_MUTED_BOLD", &st::BODY_MUTED_BOLD},
    {"BODY_FAINT", &st::BODY_FAINT},
    {"BODY_ACCENT", &st::BODY_ACCENT},
    {"WARN_BODY", &st::WARN_BODY},
    {"LINK_ACCENT_BODY", &st::LINK_ACCENT_BODY},
    {"NOTE", &st::NOTE},
    {"MUTED_STATUS", &st::MUTED_STATUS},
    {"CAPTION", &st::CAPTION},
    {"FAINT_NOTE", &st::FAINT_NOTE},
    {"NOTE_ACCENT", &st::NOTE_ACCENT},
    {"NOTE_ACTIVE", &st::NOTE_ACTIVE},
    {"LINK_ACCENT", &st::LINK_ACCENT},
    {"NOTE_ACTIVE_BOLD", &st::NOTE_ACTIVE_BOLD},
    {"ERROR_NOTE", &st::ERROR_NOTE},
    {"CAUTION_NOTE", &st::CAUTION_NOTE},
    {"ACCOUNT_NAME", &st::ACCOUNT_NAME},
    {"BRAND", &st::BRAND},
    {"LINK_MUTED", &st::LINK_MUTED},
    {"PILL", &st::PILL},
    {"PILL_MUTED", &st::PILL_MUTED},
    {"CARD_TITLE", &st::CARD_TITLE},
    {"PINNED_NOTE", &st::PINNED_NOTE},
    {"SPHERE_WORD", &st::SPHERE_WORD},
    {"SPHERE_LINE", &st::SPHERE_LINE},
    {"MODAL_TITLE", &st::MODAL_TITLE},
    {"DONE_NOTE", &st::DONE_NOTE},
    {"OK_NOTE", &st::OK_NOTE},
    {"WARN_STATUS", &st::WARN_STATUS},
    {"SETTINGS_SECTION", &st::SETTINGS_SECTION},
    {"ABOUT_NAME", &st::ABOUT_NAME},
    {"ABOUT_TAGLINE", &st::ABOUT_TAGLINE},
    {"ABOUT_BUILT_BY", &st::ABOUT_BUILT_BY},
    {"ABOUT_DOT", &st::ABOUT_DOT},
    {"NOTE_INK", &st::NOTE_INK},
    {"LOGIN_TEXT", &st::LOGIN_TEXT},
    {"LOGIN_SMALL", &st::LOGIN_SMALL},
    {"CHECK_MARK_PENDING", &st::CHECK_MARK_PENDING},
    {"CHECK_MARK_OK", &st::CHECK_MARK_OK},
    {"CHECK_MARK_FAIL", &st::CHECK_MARK_FAIL},
    {"CHECK_MARK_OFF", &st::CHECK_MARK_OFF},
    {"CHECK_LABEL", &st::CHECK_LABEL},
    {"CHECK_LABEL_OFF", &st::CHECK_LABEL_OFF},
    {"CHECK_HEADING", &st::CHECK_HEADING},
    {"FT_MODEL_NAME", &st::FT_MODEL_NAME},
    {"FT_STEP_TITLE", &st::FT_STEP_TITLE},
    {"FT_STEP_TITLE_OFF", &st::FT_STEP_TITLE_OFF},
    {"FT_RECIPE_TITLE", &st::FT_RECIPE_TITLE},
    {"FT_DROPZONE_TEXT", &st::FT_DROPZONE_TEXT},
    {"FT_SECTION_TITLE", &st::FT_SECTION_TITLE},
    {"FT_SMALL_MUTED", &st::FT_SMALL_MUTED},
    {"FT_SAMPLE_TITLE", &st::FT_SAMPLE_TITLE},
    {"FT_LARGE_TITLE", &st::FT_LARGE_TITLE},
    {"FT_JOB_TITLE_DONE", &st::FT_JOB_TITLE_DONE},
    {"FT_JOB_TITLE_FAILED", &st::FT_JOB_TITLE_FAILED},
    {"FT_JOB_STATUS", &st::FT_JOB_STATUS},
    {"FT_JOB_LINE", &st::FT_JOB_LINE},
    {"FT_CAVEAT", &st::FT_CAVEAT},
    {"FT_COST", &st::FT_COST},
    {"CAP_BACK", &st::CAP_BACK},
    {"CAP_BACK_HOVER", &st::CAP_BACK_HOVER},
    {"CAP_UNAVAILABLE", &st::CAP_UNAVAILABLE},
    {"GATE_TITLE", &st::GATE_TITLE},
    {"GATE_DETAIL", &st::GATE_DETAIL},
    {"GATE_FAILURE", &st::GATE_FAILURE},
    {"QUIET_NOTE", &st::QUIET_NOTE},
    {"BAR_LABEL", &st::BAR_LABEL},
    {"BAR_NAME", &st::BAR_NAME},
    {"BAR_NONE", &st::BAR_NONE},
    {"TRANSLATE_COL_LABEL", &st::TRANSLATE_COL_LABEL},
    {"TRANSLATE_TRUNCATED", &st::TRANSLATE_TRUNCATED},
    {"TRANSLATE_NOTICE", &st::TRANSLATE_NOTICE},
    {"LANG_SECTION", &st::LANG_SECTION},
    {"LANG_LETTER", &st::LANG_LETTER},
    {"LANG_SECONDARY", &st::LANG_SECONDARY},
    {"LANG_NONE", &st::LANG_NONE},
    {"LANG_CARET", &st::LANG_CARET},
    {"ASR_LABEL", &st::ASR_LABEL},
    {"ASR_TIME", &st::ASR_TIME},
    {"ASR_PROSE", &st::ASR_PROSE},
    {"ASR_EMPTY", &st::ASR_EMPTY},
    {"OCR_MUTED", &st::OCR_MUTED},
    {"OCR_ITEM_HEAD", &st::OCR_ITEM_HEAD},
    {"OCR_PROSE", &st::OCR_PROSE},
    {"BATCH_TITLE", &st::BATCH_TITLE},
    {"BATCH_HINT", &st::BATCH_HINT},
    {"BATCH_STATUS", &st::BATCH_STATUS},
    {"BATCH_NAME", &st::BATCH_NAME},
    {"BATCH_ROW_RUNNING", &st::BATCH_ROW_RUNNING},
    {"BATCH_ROW_FAILED", &st::BATCH_ROW_FAILED},
    {"BATCH_ROW_OTHER", &st::BATCH_ROW_OTHER},
    {"WRITE_EDITS_HEAD", &st::WRITE_EDITS_HEAD},
    {"WRITE_RUN_LABEL", &st::WRITE_RUN_LABEL},
    {"WRITE_MODEL_NAME", &st::WRITE_MODEL_NAME},
    {"WRITE_SLOTS_TITLE", &st::WRITE_SLOTS_TITLE},
    {"WRITE_PICK_NAME", &st::WRITE_PICK_NAME},
    {"WRITE_PICK_NAME_ON", &st::WRITE_PICK_NAME_ON},
    {"WRITE_PICK_NAME_OFF", &st::WRITE_PICK_NAME_OFF},
    {"PARAMS_GROUP", &st::PARAMS_GROUP},
    {"PARAMS_TAG_USER", &st::PARAMS_TAG_USER},
    {"PARAMS_TAG_FACTORY", &st::PARAMS_TAG_FACTORY},
    {"PARAMS_TAG_AUTO", &st::PARAMS_TAG_AUTO},
    {"MENU_SLOT_CURRENT", &st::MENU_SLOT_CURRENT},
    {"MENU_SLOT_CHECK", &st::MENU_SLOT_CHECK},
    {"MODEL_NAME", &st::MODEL_NAME},
    {"ROW_NAME", &st::ROW_NAME},
    {"FIT_WARN", &st::FIT_WARN},
    {"PARAMS_HINT_WARN", &st::PARAMS_HINT_WARN},
    {"FIT_BAD", &st::FIT_BAD},
    {"EMPTY_TITLE", &st::EMPTY_TITLE},
    {"QUERY_ERROR", &st::QUERY_ERROR},
    {"CONVO_EMPTY", &st::CONVO_EMPTY},
    {"CONVO_NOTE", &st::CONVO_NOTE},
    {"CONVO_WARN", &st::CONVO_WARN},
    {"USER_BUBBLE_TEXT", &st::USER_BUBBLE_TEXT},
    {"THINK_TEXT", &st::THINK_TEXT},
    {"THINK_ARROW", &st::THINK_ARROW},
    {"THINK_LABEL", &st::THINK_LABEL},
    {"KB_NAME", &st::KB_NAME},
    {"KB_CHIP_TEXT", &st::KB_CHIP_TEXT},
    {"KB_CHIP_TEXT_ON", &st::KB_CHIP_TEXT_ON},
    {"KB_ACCENT", &st::KB_ACCENT},
    {"KB_PERCENT", &st::KB_PERCENT},
    {"KB_SMALL_MUTED", &st::KB_SMALL_MUTED},
    {"KB_SMALL_FAINT", &st::KB_SMALL_FAINT},
    {"CHAT_KB_MUTED", &st::CHAT_KB_MUTED},
    {"CHAT_KB_FAINT", &st::CHAT_KB_FAINT},
    {"CHAT_KB_WARN", &st::CHAT_KB_WARN},
    {"CHAT_KB_PATH", &st::CHAT_KB_PATH},
    {"CHAT_KB_TITLE", &st::CHAT_KB_TITLE},
    {"VOICE_FAINT", &st::VOICE_FAINT},
    {"VOICE_FAINT_BODY", &st::VOICE_FAINT_BODY},
    {"VOICE_WARN", &st::VOICE_WARN},
    {"VOICE_TIME", &st::VOICE_TIME},
    {"VOICE_SECONDARY", &st::VOICE_SECONDARY},
    {"VOICE_LABEL", &st::VOICE_LABEL},
    {"VOICE_METER", &st::VOICE_METER},
    {"VOICE_BODY", &st::VOICE_BODY},
    {"GEN_MUTED", &st::GEN_MUTED},
    {"GEN_MUTED_XS", &st::GEN_MUTED_XS},
    {"GEN_ATTRIBUTION", &st::GEN_ATTRIBUTION},
    {"GEN_DROP_LINE", &st::GEN_DROP_LINE},
    {"RESEARCH_NOTE", &st::RESEARCH_NOTE},
    {"RESEARCH_OK", &st::RESEARCH_OK},
    {"RESEARCH_WARN", &st::RESEARCH_WARN},
    {"RESEARCH_BUSY", &st::RESEARCH_BUSY},
    {"RESEARCH_CODE", &st::RESEARCH_CODE},
    {"DECISION_LABEL", &st::DECISION_LABEL},
    {"DECISION_HINT", &st::DECISION_HINT},
    {"DECISION_STATUS", &st::DECISION_STATUS},
    {"DECISION_ROW", &st::DECISION_ROW},
    {"DECISION_ROW_CHOSEN", &st::DECISION_ROW_CHOSEN},
    {"DECISION_VALUE", &st::DECISION_VALUE},
    {"DECISION_LEAN", &st::DECISION_LEAN},
    {"DECISION_CONF", &st::DECISION_CONF},
    {"DNA_LABEL", &st::DNA_LABEL},
    {"DNA_STATUS", &st::DNA_STATUS},
    {"DNA_STAT", &st::DNA_STAT},
    {"DNA_STAT_LABEL", &st::DNA_STAT_LABEL},
    {"DNA_CELL", &st::DNA_CELL},
    {"DNA_CELL_HEAD", &st::DNA_CELL_HEAD},
    {"DNA_SEQ", &st::DNA_SEQ},
    {"DNA_HEAD", &st::DNA_HEAD},
};

// Paths relative to the source root; the test joins them to SOURCE_DIR. A header with text styles
// has to stand both here and among the includes above: here so that its names are found, there so
// that the table can take their addresses.
constexpr const char* TEXT_STYLE_HEADERS[] = {"src/ui/text_roles.h", "src/ui/styles.h",
                                              "src/ui/gen_styles.h", "src/ui/research_styles.h"};

// Compares two sets of names in both directions: those found in the text of the headers and those
// typed in the table. A program cannot list the variables of a namespace at run time, so the
// headers are read as plain files, and the source tree must be present when the test runs.
TEST(TextScale, TheTableHoldsEveryTextStyleTheHeadersDeclare) {
  // Group 1 captures the name. The pattern takes a style of its own, "inline constexpr Text X",
  // and a reference, "inline constexpr const Text& X"; both capture X. Since \s also matches line
  // ends, a declaration may be broken over lines. The keywords must come in this order, with white
  // space right before the name.
  static const QRegularExpression DECL(
      QStringLiteral(R"(inline\s+constexpr\s+(?:const\s+)?Text\s*&?\s+(\w+))"));
  // A set, so the order of the headers and repeated matches do not matter, and failures come out
  // sorted by name.
  std::set<std::string> declared;
  for (const char* header : TEXT_STYLE_HEADERS) {
    QFile f(QString::fromUtf8(test_paths::SOURCE_DIR) + QLatin1Char('/') + QLatin1String(header));
    // Stops the test at once: without this header's names, every style it declares would be
    // reported below as not declared, hiding the real cause.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << header;
    const QString source = QString::fromUtf8(f.readAll());
    // Takes all matches in the file. The text is searched, not parsed, so a declaration of this
    // form inside a comment counts as well.
    for (auto it = DECL.globalMatch(source); it.hasNext();)
      declared.insert(it.next().captured(1).toStdString());
  }
  std::set<std::string> listed;
  for (const NamedText& n : NAMED_TEXTS) listed.insert(std::string(n.name));
  // A style missing from the table would also escape the comparison of looks in the next test.
  // EXPECT rather than ASSERT lets one run name each missing style.
  for (const std::string& name : declared)
    EXPECT_TRUE(listed.contains(name)) << name << " is not listed";
  // The other direction. A row cannot outlive its style, since the address in it would no longer
  // compile, so what turns up here is a misspelt name, or a style declared in another header or in
  // a form the pattern does not match.
  for (const std::string& name : listed)
    EXPECT_TRUE(declared.contains(name)) << name << " is not declared";
}

// Visits each pair of rows once. Starting j at i + 1 leaves out a row against itself and the
// mirrored pair: three rows give (0,1), (0,2) and (1,2), and n rows give n(n-1)/2 comparisons.
TEST(TextScale, TwoNamesThatLookTheSameAreOneStyle) {
  for (size_t i = 0; i < std::size(NAMED_TEXTS); ++i)
    for (size_t j = i + 1; j < std::size(NAMED_TEXTS); ++j) {
      const NamedText& a = NAMED_TEXTS[i];
      const NamedText& b = NAMED_TEXTS[j];
      // Compares the styles by value. Rows that differ in look are free to be separate objects, so
      // nothing is asked of them.
      if (*a.style == *b.style) {
        // Compares the pointers this time: two constants with equal contents have different
        // addresses and fail, while a constant and a reference to it share one address and pass.
        EXPECT_EQ(a.style, b.style)
            << a.name << " and " << b.name << " look the same: make one a reference to the other";
      }
    }
}

}  // namespace
