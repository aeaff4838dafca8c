// The width of short texts from the advances of their characters, each measured once per font.
// Laying out thousands of labels or lines costs tens of milliseconds; adding cached advances costs
// a fraction of one. Kerning and ligatures mostly narrow plain text, so a caller that must not cut
// a text keeps a little room to spare.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <optional>
#include <unordered_map>

namespace vestral_desktop::ui {

class AdvanceSums {
 public:
  explicit AdvanceSums(const QFont& font) : metrics_(font) {}

  // The sum of the advances of `text`'s characters; none when one of them does not tell its
  // share of a line alone (the font lacks it, or its script joins, reorders or combines), and the
  // text has to be shaped.
  std::optional<float> of(const QString& text);
  const QFontMetricsF& metrics() const { return metrics_; }

 private:
  QFontMetricsF metrics_;
  std::unordered_map<char16_t, float> advances_;  // -1: the character needs shaping
};

}  // namespace vestral_desktop::ui
