#include "ui/break_chances.h"

#include <QChar>
#include <vector>

#include "support/text.h"

namespace vestral_desktop::ui {

namespace {

constexpr std::string_view ZERO_WIDTH_SPACE = "\u200B";

// Whether a line may break before `c`, which follows `prev`, without splitting what reads as one
// character.
bool splits_nothing(char32_t prev, char32_t c) {
  return !QChar::isMark(c) && c != 0x200D && !(c >= 0xFE00 && c <= 0xFE0F) &&
         !(c >= 0xE0100 && c <= 0xE01EF) && !(c >= 0x1F3FB && c <= 0x1F3FF) && prev != 0x200D;
}

}  // namespace

std::string breakable(std::string_view text) {
  struct Char {
    char32_t cp;  // U+FFFD for a byte that starts no character
    std::string_view bytes;
  };
  std::vector<Char> run;
  std::string out;
  out.reserve(text.size());
  const auto end_run = [&] {
    const bool spaced = run.size() > WRAP_RUN;
    for (size_t i = 0; i < run.size(); ++i) {
      if (spaced && i > 0 && splits_nothing(run[i - 1].cp, run[i].cp)) out += ZERO_WIDTH_SPACE;
      out += run[i].bytes;
    }
    run.clear();
  };
  while (!text.empty()) {
    const auto c = dessaro_core::text::first_char(text);
    const size_t len = c ? c->second : 1;
    const char32_t cp = c ? c->first : U'\uFFFD';
    const std::string_view bytes = text.substr(0, len);
    text.remove_prefix(len);
    if (dessaro_core::text::is_unicode_space(cp) || cp == 0x200B) {
      end_run();
      out += bytes;
    } else {
      run.push_back({cp, bytes});
    }
  }
  end_run();
  return out;
}

QString breakable(const QString& text) {
  return QString::fromStdString(breakable(text.toStdString()));
}

}  // namespace vestral_desktop::ui
