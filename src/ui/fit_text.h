// One-line text that cuts its own end with "…" to the width the layout gives it, measured with
// the real font. Used by the truncating widgets, stat cards and page headings, and by any view
// that needs a single line that never wraps.
#pragma once

#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui/access.h"
#include "ui/theme.h"

namespace vestral_desktop::fit_text {

inline constexpr char16_t ELLIPSIS = u'\u2026';

// Line breaks to spaces: "\r\n" pairs first, then single "\r" or "\n". A text without any comes
// back as the same shared string.
QString one_line(const QString& text);

// What fit_end needs of a laid-out line: its width, and the position of the character under a
// horizontal offset (none when the offset lies beyond the line).
struct Line {
  double width = 0;
  std::function<std::optional<qsizetype>(double x)> index_at;
};
using Measure = std::function<Line(const QString&)>;

// The text unchanged when it fits `max_width`, else the longest prefix ending on a grapheme
// boundary, with trailing white space and ASCII punctuation removed, followed by "…" (at least
// "…" alone). Lays out the text, the ellipsis and usually one candidate.
QString fit_end(const QString& text, const Measure& measure, double max_width);

// A measuring function shaping with `font` through the toolkit's text layout.
Measure font_measure(const QFont& font);

// A line height snapped to whole device pixels, exact halves going towards zero.
double snap_line_height(double logical, double scale_factor);

// Tells the cut texts of a window or a box that it got wider (fit_text.cpp).
class WidenWatch;

// The element: shows its text on one line, cut at the end to the width the layout gives it. Its
// size hint is the whole text's width (the maximum content size) until the layout gives it less;
// once it has cut its text for the width given, one sized by its content (a horizontal policy
// that neither expands nor is ignored) reports the width of the text it shows, so the row lays
// out again around the shortened text and what follows it stands at the row's own spacing. It
// never takes more than the text it shows: given more, it keeps its left edge and narrows itself.
// A wider window, a new text or a new font brings the whole text's width back as its hint, so
// the layout can give the text back; so does a wider box around it, as when a neighbour beside
// the box grows narrower. Font comes from the widget font (inherited unless set),
// colour from `set_color` or else the palette's window text.
// Screen readers read it as text, the whole text even when the end is cut.
class FitText : public QWidget, public ui::access::Control {
 public:
  explicit FitText(const QString& text = {}, QWidget* parent = nullptr);
  ~FitText() override;

  void set_text(const QString& text);
  const QString& text() const { return text_; }
  ui::access::Facts access_facts() const override { return {.role = QAccessible::StaticText}; }
  // The text as painted after the latest measurement.
  const QString& shown() const { return shown_; }
  void set_color(theme::Pair color);
  // Line height relative to the font's pixel size; unset, the font's own line spacing is used.
  void set_line_height(double relative);
  double line_height() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void changeEvent(QEvent*) override;
  bool event(QEvent*) override;

 private:
  friend class WidenWatch;
  // Cuts the text for the width last given; `given`: the layout has just given it.
  void refit(bool given);
  bool sized_by_content() const;
  // The whole text's width becomes the hint again.
  void claim_whole();
  void widened(const WidenWatch* watch, int width);
  void watch_widening(QPointer<WidenWatch>& watch, QWidget* widget, int& width_at_cut);

  QString text_;
  QString shown_;
  // The width the layout last gave: the cut is made for it, even while the element has taken
  // less (`narrowed_to_`, its own resize, which is not a new width to cut for) or the layout,
  // laying out around the cut text, gives it a width between the cut text's and this one.
  int target_ = -1;
  int narrowed_to_ = -1;
  // The whole text's size; layouts ask for it often, and shaping a long line is not free.
  mutable std::optional<QSize> hint_;
  // The width of the cut text, the hint while the layout has given less than the whole text's
  // width; and the window's and the box's widths then: only a wider window or box can have room
  // for more of the text.
  std::optional<int> cut_width_;
  int cut_in_window_ = 0;
  int cut_in_box_ = 0;
  QPointer<WidenWatch> window_watch_;
  QPointer<WidenWatch> box_watch_;
  std::optional<theme::Pair> color_;
  std::optional<double> relative_line_height_;
};

}  // namespace vestral_desktop::fit_text
