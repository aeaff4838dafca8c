#include "ui/advance_sums.h"

namespace vestral_desktop::ui {

namespace {

// Whether a character's advance alone tells its share of a line: one the font holds, in a script
// drawn without joining, reordering or combining.
bool plain(QChar c, const QFontMetricsF& metrics) {
  if (c.isSurrogate() || !c.isPrint() || c.isMark() || !metrics.inFont(c)) return false;
  switch (c.script()) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Greek:
    case QChar::Script_Cyrillic:
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Bopomofo:
      return true;
    default:
      return false;
  }
}

// The isolates that fence a name from outside (LRI, RLI, FSI, PDI): they take no room on the
// line, and the characters between them keep their advances whichever way they run.
bool isolate_mark(QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2069; }

}  // namespace

std::optional<float> AdvanceSums::of(const QString& text) {
  float sum = 0;
  for (const QChar c : text) {
    if (isolate_mark(c)) continue;
    auto it = advances_.find(c.unicode());
    if (it == advances_.end())
      it = advances_
               .emplace(c.unicode(),
                        plain(c, metrics_) ? float(metrics_.horizontalAdvance(c)) : -1.f)
               .first;
    if (it->second < 0) return std::nullopt;
    sum += it->second;
  }
  return sum;
}

}  // namespace vestral_desktop::ui
