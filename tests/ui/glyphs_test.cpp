// Every character the client draws has a glyph in the fonts it carries: the texts of every table
// in both languages, the symbols the views write into their labels, and the emoji of answers.
// A machine's own fonts do not count: a fresh one may have none that covers a symbol.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QGlyphRun>
#include <QRawFont>
#include <QRegularExpression>
#include <QTextLayout>
#include <map>

#include "qt_app.h"
#include "test_paths.h"
#include "texts/catalogue.h"
#include "ui/theme.h"

namespace theme = vestral_desktop::theme;
namespace cat = i18n::catalogue;

namespace {

// Characters that shape into nothing of their own: spaces, joiners, selectors, controls.
bool draws_nothing(char32_t c) {
  const auto cat = QChar::category(c);
  return c < 0x21 || QChar::isSpace(c) || cat == QChar::Other_Format ||
         cat == QChar::Other_Control || cat == QChar::Mark_NonSpacing ||
         (c >= 0xFE00 && c <= 0xFE0F);
}

// Where each character was first seen, so a failure names a text to look at.
using Uses = std::map<char32_t, QString>;

void add_chars(Uses& uses, const QString& text, const QString& where) {
  for (const char32_t c : text.toUcs4())
    if (!draws_nothing(c)) uses.emplace(c, where);
}

// The family and glyph each text lays out to, with `font`; an empty family means no glyph.
struct Drawn {
  QString family;
  bool notdef = false;
};
std::vector<Drawn> lay_out(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  std::vector<Drawn> out;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    Drawn d{run.rawFont().familyName()};
    for (const quint32 g : run.glyphIndexes()) d.notdef = d.notdef || g == 0;
    out.push_back(d);
  }
  return out;
}

// Every character not drawn from the bundled faces, with where it was used.
QStringList missing(const Uses& uses, const QFont& font) {
  const QStringList bundled =
      QStringList{theme::ui_family(), theme::mono_family()} + theme::fallback_families();
  QStringList out;
  for (const auto& [c, where] : uses) {
    const QString text = QString::fromUcs4(&c, 1);
    for (const Drawn& d : lay_out(text, font))
      if (d.notdef || !bundled.contains(d.family)) {
        out += QStringLiteral("U+%1 %2 (%3) from %4")
                   .arg(static_cast<uint>(c), 4, 16, QChar('0'))
                   .arg(text, where, d.notdef ? QStringLiteral("no glyph") : d.family);
        break;
      }
  }
  return out;
}

TEST(Glyphs, fallback_faces_are_registered) {
  kit_test::app();
  const QStringList f = theme::fallback_families();
  for (const char* want :
       {"Orvalis Symbols2", "Orvalis Symbols", "Orvalis Math", "Orvalis Color Emoji"})
    EXPECT_TRUE(f.contains(QString::fromLatin1(want)))
        << want << " in " << f.join(", ").toStdString();
}

TEST(Glyphs, every_text_of_every_table_has_its_glyphs_in_both_weights) {
  kit_test::app();
  Uses uses;
  for (const cat::Area area : cat::LOOKUP_ORDER)
    for (const cat::Row& row : cat::rows(area)) {
      const QString key = QString::fromUtf8(row.key.data(), static_cast<qsizetype>(row.key.size()));
      add_chars(uses, QString::fromUtf8(row.zh.data(), static_cast<qsizetype>(row.zh.size())), key);
      add_chars(uses, QString::fromUtf8(row.en.data(), static_cast<qsizetype>(row.en.size())), key);
    }
  ASSERT_GT(uses.size(), 500u) << "the tables were not read";
  // The on-device badge, the fine-tuning facts and the copy mark after model ids.
  for (const char32_t c : {U'🔒', U'⏱', U'📊', U'⧉'})
    add_chars(uses, QString::fromUcs4(&c, 1), QStringLiteral("named symbol"));
  EXPECT_EQ(missing(uses, theme::ui_font(14)).join('\n').toStdString(), "");
  EXPECT_EQ(missing(uses, theme::ui_font(14, 700)).join('\n').toStdString(), "");
}

// Views write arrows, carets, check boxes and marks straight into labels; any character of a
// string literal under src/ counts, so a new one cannot slip past the tables.
TEST(Glyphs, every_character_of_the_views_string_literals_has_its_glyph) {
  kit_test::app();
  const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
  Uses uses;
  QDirIterator it(QString::fromUtf8(test_paths::SOURCE_DIR) + QStringLiteral("/src"),
                  {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                  QDirIterator::Subdirectories);
  int files = 0;
  while (it.hasNext()) {
    QFile f(it.next());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    ++files;
    int line_no = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
      ++line_no;
      const QString line = QString::fromUtf8(raw).trimmed();
      if (line.startsWith(QStringLiteral("//"))) continue;
      for (auto m = literal.globalMatch(line); m.hasNext();)
        add_chars(
            uses, m.next().captured(1),
            QStringLiteral("%1:%2").arg(f.fileName().section('/', -3), QString::number(line_no)));
    }
  }
  ASSERT_GT(files, 100);
  EXPECT_EQ(missing(uses, theme::ui_font(14)).join('\n').toStdString(), "");
  EXPECT_EQ(missing(uses, theme::mono_font(13)).join('\n').toStdString(), "");
}

// Answers are the model's own text: common emoji, flags and joined sequences come from the
// colour face, text-style symbols from the monochrome ones.
TEST(Glyphs, emoji_of_answers_are_drawn_from_the_bundled_faces) {
  kit_test::app();
  const struct {
    const char* text;
    const char* family;  // of the text's first glyph run; no run may lack a glyph
  } cases[] = {
      {"😀", "Orvalis Color Emoji"}, {"👍🏽", "Orvalis Color Emoji"},
      {"🚀", "Orvalis Color Emoji"}, {"🇨🇳", "Orvalis Color Emoji"},
      {"✅", "Orvalis Color Emoji"}, {"👩‍💻", "Orvalis Color Emoji"},
      {"⚙", "Orvalis Symbols"},     {"☑", "Orvalis Symbols2"},
      {"⧉", "Orvalis Math"},        {"⏱", "Orvalis Symbols2"},
  };
  for (const auto& c : cases) {
    const auto runs = lay_out(QString::fromUtf8(c.text), theme::ui_font(14));
    ASSERT_FALSE(runs.empty()) << c.text;
    EXPECT_EQ(runs.front().family.toStdString(), c.family) << c.text;
    for (const Drawn& d : runs) EXPECT_FALSE(d.notdef) << c.text << " " << d.family.toStdString();
  }
}

}  // namespace
