// Every page follows the language the user picks: after "English" is clicked on the settings page,
// no page or settings tab shows a Chinese text, and after "中文" is clicked again none shows a text
// that only the English side of the tables holds; in neither language does a page show a raw text
// key or a "{name}" that was never filled. Looked at through what each shown widget gives a reader:
// its text, its placeholder, its accessible name and its tooltip.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/settings/ops.h"
#include "nav/page.h"
#include "texts/catalogue.h"
#include "texts/i18n.h"
#include "ui/fit_text.h"
#include "window_driver.h"

namespace page_language {

using namespace vestral_desktop;

struct Shown {
  std::string where;  // page and widget
  QString text;
};

// A widget's texts as a reader meets them, rich text turned into the words it shows.
std::vector<QString> texts_of(QWidget* x) {
  std::vector<QString> out;
  auto plain = [](const QString& t) {
    return Qt::mightBeRichText(t) ? QTextDocumentFragment::fromHtml(t).toPlainText() : t;
  };
  if (auto* l = qobject_cast<QLabel*>(x)) out.push_back(plain(l->text()));
  if (auto* b = qobject_cast<QAbstractButton*>(x))
    out.push_back(QString(b->text()).replace("&&", "&"));
  if (auto* e = qobject_cast<QLineEdit*>(x)) out.push_back(e->placeholderText());
  if (auto* e = qobject_cast<QPlainTextEdit*>(x)) out.push_back(e->placeholderText());
  if (auto* e = qobject_cast<QTextEdit*>(x)) out.push_back(e->placeholderText());
  if (auto* f = dynamic_cast<fit_text::FitText*>(x)) out.push_back(f->text());
  out.push_back(x->accessibleName());
  out.push_back(plain(x->toolTip()));
  std::erase_if(out, [](const QString& t) { return t.trimmed().isEmpty(); });
  return out;
}

// Ideographs, CJK punctuation and full-width forms; the full-width plus that opens the add-file
// buttons in both languages is not Chinese.
bool has_chinese(const QString& t) {
  for (const QChar c : t) {
    const char16_t u = c.unicode();
    if (u == u'＋') continue;
    if ((u >= 0x3000 && u <= 0x303f) || (u >= 0x4e00 && u <= 0x9fff) ||
        (u >= 0xff00 && u <= 0xffef))
      return true;
  }
  return false;
}

// A text shaped like a key whose first word is one the tables use ("nav", "cap", "settings" ...):
// a key shown as it is, because the lookup found no text for it (or was never asked).
bool looks_like_key(const QString& t) {
  static const QRegularExpression KEY(QStringLiteral("^([a-z_]+)(\\.[a-z0-9_]+)+$"));
  static const std::set<QString> FIRST_WORDS = [] {
    std::set<QString> out;
    for (const auto area : i18n::catalogue::LOOKUP_ORDER)
      for (const auto& row : i18n::catalogue::rows(area)) {
        const std::string_view first = row.key.substr(0, row.key.find('.'));
        out.insert(QString::fromLatin1(first.data(), qsizetype(first.size())));
      }
    return out;
  }();
  const auto m = KEY.match(t);
  return m.hasMatch() && FIRST_WORDS.contains(m.captured(1));
}

bool has_unfilled_placeholder(const QString& t) {
  static const QRegularExpression FILL(QStringLiteral("\\{[a-z]+\\}"));
  return FILL.match(t).hasMatch();
}

// English table texts that no Chinese text of any key reads the same (product names, "OCR" and the
// like stay out), from two words up: shown while Chinese is picked, such a text was looked up in
// the wrong language or written into the page.
const std::set<QString>& english_only_texts() {
  static const std::set<QString> TEXTS = [] {
    std::set<QString> zh, en;
    for (const auto area : i18n::catalogue::LOOKUP_ORDER)
      for (const auto& row : i18n::catalogue::rows(area)) {
        zh.insert(QString::fromUtf8(row.zh.data(), qsizetype(row.zh.size())));
        if (row.en.find('{') == std::string_view::npos &&
            row.en.find(' ') != std::string_view::npos)
          en.insert(QString::fromUtf8(row.en.data(), qsizetype(row.en.size())));
      }
    std::set<QString> out;
    for (const QString& t : en)
      if (!zh.contains(t)) out.insert(t);
    return out;
  }();
  return TEXTS;
}

struct PageLanguage : views_test::WindowTest {
  // Every page the sidebar, the grid and the workspace tabs lead to, and the four settings tabs.
  std::vector<Shown> walk(app::SettingsOps& settings) {
    std::vector<Shown> out;
    auto look = [&](const std::string& where) {
      for (QWidget* x : w.findChildren<QWidget*>()) {
        if (!x->isVisible()) continue;
        for (const QString& t : texts_of(x))
          out.push_back({where + " " + x->objectName().toStdString(), t});
      }
    };
    for (int p = 0; p <= int(nav::Page::Settings); ++p) {
      const auto page = static_cast<nav::Page>(p);
      if (p == 18) continue;  // no page has this number
      d.navigate(page);
      flush();
      if (page != nav::Page::Settings) {
        look("page " + std::to_string(p));
        continue;
      }
      for (int t = 0; t <= int(nav::SettingsTab::About); ++t) {
        settings.set_tab(static_cast<nav::SettingsTab>(t));
        flush();
        look("settings tab " + std::to_string(t));
      }
    }
    return out;
  }
  void pick_language(app::SettingsOps& settings, const char* id) {
    d.navigate(nav::Page::Settings);
    settings.set_tab(nav::SettingsTab::General);
    flush();
    drive.click_seen(QString::fromLatin1(id));
  }
};

TEST_F(PageLanguage, every_page_speaks_the_language_picked_in_the_window) {
  show_window(1280, 860);
  flush();
  auto& settings = d.get<app::SettingsOps>();
  // A first walk lets every page's first replies arrive, so both looks below see pages filled.
  walk(settings);

  pick_language(settings, "lang-en");
  ASSERT_TRUE(i18n::EN.load()) << "clicking English did not switch the language";
  for (const Shown& s : walk(settings)) {
    // The language choice names Chinese in its own script.
    if (s.where.ends_with(" lang-zh")) continue;
    EXPECT_FALSE(has_chinese(s.text)) << s.where << ": " << s.text.toStdString();
    EXPECT_FALSE(looks_like_key(s.text))
        << s.where << " shows the raw key " << s.text.toStdString();
    EXPECT_FALSE(has_unfilled_placeholder(s.text)) << s.where << ": " << s.text.toStdString();
  }

  pick_language(settings, "lang-zh");
  ASSERT_FALSE(i18n::EN.load()) << "clicking 中文 did not switch the language back";
  for (const Shown& s : walk(settings)) {
    EXPECT_FALSE(english_only_texts().contains(s.text))
        << s.where << " shows the English " << s.text.toStdString();
    EXPECT_FALSE(looks_like_key(s.text))
        << s.where << " shows the raw key " << s.text.toStdString();
    EXPECT_FALSE(has_unfilled_placeholder(s.text)) << s.where << ": " << s.text.toStdString();
  }
}

}  // namespace page_language
