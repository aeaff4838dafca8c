// Whether what a window shows fits it, at the smallest window the client allows, at a large one
// and at the size the test chose: no page wider than the scroll area that holds it (pages scroll
// up and down only), no control cut by its box or lying outside the window, none in a scrolling
// page where no scrolling brings it whole into sight, no popup, picker or menu leaving the
// window, no line of text cut off without an ellipsis, no one-line text that shortens itself
// holding its box to its whole text's width instead, and no wrapped text given fewer lines than
// its words take at its width. Every gallery picture runs it, so each state a page test reaches
// is looked at the three sizes.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_paths.h"
#include "ui/fit_text.h"
#include "ui/text_blocks.h"
#include "ui/widgets.h"

namespace fit_probe {

// The smallest window the client allows on the smallest display it supports, and a large one.
inline constexpr std::pair<int, int> SMALLEST{800, 500};
inline constexpr std::pair<int, int> LARGE{2560, 1440};

inline std::string name_of(const QWidget* x) {
  std::string id = x->objectName().toStdString();
  if (id.empty()) id = std::string("<") + x->metaObject()->className() + ">";
  return id;
}

// The kit's one-line text that shortens itself with "…" to the width it is given.
inline const vestral_desktop::fit_text::FitText* shortening(const QWidget* x) {
  return dynamic_cast<const vestral_desktop::fit_text::FitText*>(x);
}

// A widget a user reads or works: what is cut of it is missed.
inline bool is_control(const QWidget* x) {
  if (auto* t = shortening(x)) return !t->text().isEmpty();
  return qobject_cast<const QAbstractButton*>(x) || qobject_cast<const QLineEdit*>(x) ||
         qobject_cast<const QComboBox*>(x) || qobject_cast<const QAbstractSlider*>(x) ||
         qobject_cast<const QPlainTextEdit*>(x) || qobject_cast<const QTextEdit*>(x) ||
         (qobject_cast<const QLabel*>(x) && !static_cast<const QLabel*>(x)->text().isEmpty());
}

// Drawn around or beside another widget on purpose (a focus ring, a shadow): not content.
inline bool is_decoration(const QWidget* x) {
  return dynamic_cast<const vestral_desktop::ui::FocusRing*>(x) != nullptr ||
         x->testAttribute(Qt::WA_TransparentForMouseEvents);
}

inline bool inside_scrollbar(const QWidget* x) {
  for (const QWidget* p = x; p; p = p->parentWidget())
    if (qobject_cast<const QScrollBar*>(p)) return true;
  return false;
}

// A one-line label whose text needs more room than its box gives and shows no ellipsis.
inline bool cut_label(const QLabel* l) {
  if (l->wordWrap() || l->text().isEmpty() || !l->pixmap().isNull()) return false;
  if (l->textFormat() == Qt::RichText ||
      (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text())))
    return false;
  if (l->text().contains(QChar(0x2026))) return false;
  const QFontMetrics fm(l->font());
  int need = 0;
  for (const QString& line : l->text().split('\n'))
    need = std::max(need, fm.horizontalAdvance(line));
  const int room = l->contentsRect().width() - 2 * l->margin() - std::max(0, l->indent());
  return need > room + 1;
}

// The height a word-wrapped text needs at the width it was given (its words' lines), or -1 for a
// widget that does not wrap its text.
inline int wrapped_need(const QWidget* x) {
  if (auto* l = qobject_cast<const QLabel*>(x)) {
    if (!l->wordWrap() || l->text().isEmpty() || !l->pixmap().isNull()) return -1;
    return l->heightForWidth(l->width());
  }
  if (auto* b = dynamic_cast<const vestral_desktop::ui::TextBlocks*>(x))
    return b->size() == 0 ? -1 : b->heightForWidth(b->width());
  return -1;
}

// The chain of widgets that holds a page wide: from `page` down, the shown child asking the most
// width at each step, with each one's width and the least width it asks.
inline int least_width(const QWidget* x) {
  return std::max(x->minimumWidth(), x->minimumSizeHint().width());
}

// The least width a layout gives `x`: its set minimum, else the least its size hints and its
// policy allow (a policy that never shrinks holds it to its size hint).
inline int layout_least_width(const QWidget* x) {
  const QSizePolicy::Policy h = x->sizePolicy().horizontalPolicy();
  int least = 0;
  if (h != QSizePolicy::Ignored)
    least = (h & QSizePolicy::ShrinkFlag)
                ? x->minimumSizeHint().width()
                : std::max(x->sizeHint().width(), x->minimumSizeHint().width());
  if (x->minimumWidth() > 0) least = x->minimumWidth();
  return std::min(least, x->maximumWidth());
}

// Whether a text that shortens itself asks its box for the whole of its text as its least width,
// by a size policy that never lets it shrink: then it widens the box, and what holds it, where it
// should cut its end. A least width set on it is the design's own (room for the start of a name)
// and stays whatever the text. A text no wider than the ellipsis would shorten to has nothing to
// give.
inline bool holds_whole_width(const vestral_desktop::fit_text::FitText* t) {
  const auto measure = vestral_desktop::fit_text::font_measure(t->font());
  const double whole = measure(t->text()).width;
  const double least_cut = measure(QString(vestral_desktop::fit_text::ELLIPSIS)).width;
  if (whole <= 2 * least_cut + 1 || t->minimumWidth() > 0) return false;
  return layout_least_width(t) >= whole - 1;
}

// The scroll offsets from which a scroll area can show a span of its page: a control in a page is
// in sight at some offset between the bar's least and greatest; `first`, `last` are the span's
// ends in the viewport at the bar's current offset, `room` the viewport's length.
inline bool reachable(const QScrollBar* bar, int first, int last, int room) {
  const int at = bar->value();
  // At offset u the span lies at first + at - u: wholly in sight for u in [last + at - room,
  // first + at]; one longer than the viewport needs only its start in sight. A pixel is let go,
  // as the boxes above let it go.
  const int lowest = (last - first + 1 > room ? first + at : last + 1 + at - room) - 1;
  const int highest = first + at;
  return std::max(lowest, bar->minimum()) <= std::min(highest, bar->maximum());
}

inline std::string widest_chain(const QWidget* page) {
  std::string out;
  for (int depth = 0; page && depth < 14; ++depth) {
    out += "\n    " + name_of(page) + " (" + page->metaObject()->className() + ") w " +
           std::to_string(page->width()) + " min " + std::to_string(least_width(page));
    const QWidget* next = nullptr;
    for (const QObject* c : page->children())
      if (auto* x = qobject_cast<const QWidget*>(c); x && x->isVisible() && !x->isWindow())
        if (!next || least_width(x) > least_width(next)) next = x;
    page = next;
  }
  return out;
}

// Runs the checks over the window as it is laid out now; `where` names it in failure messages.
inline void check_fits(QWidget* window, const std::string& where) {
  for (QWidget* x : window->findChildren<QWidget*>()) {
    if (!x->isVisible() || x->isWindow() || inside_scrollbar(x)) continue;
    const std::string id = where + ": " + name_of(x);
    // A text on a button lets the pointer through, yet is read like any other.
    if (const int need = wrapped_need(x); need > x->height() + 1)
      ADD_FAILURE() << id << " (" << x->metaObject()->className() << ") wraps its text to " << need
                    << " px at " << x->width() << " px wide and is given " << x->height() << " px"
                    << (qobject_cast<QLabel*>(x)
                            ? ": \"" + static_cast<QLabel*>(x)->text().toStdString() + "\""
                            : std::string());
    if (is_decoration(x)) continue;
    if (auto* area = qobject_cast<QScrollArea*>(x);
        area && area->widget() && area->widget()->isVisible()) {
      const int over = area->widget()->width() - area->viewport()->width();
      EXPECT_LE(over, 1) << id << " holds a page " << over << " px wider than its viewport"
                         << (over > 1 ? widest_chain(area->widget()) : std::string());
      if (area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
          !qobject_cast<QAbstractScrollArea*>(area->widget())) {
        EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0) << id << " scrolls sideways";
      }
    }
    if (!is_control(x)) continue;
    if (auto* t = shortening(x); t && holds_whole_width(t))
      ADD_FAILURE() << id << " (" << x->metaObject()->className() << ") shortens its text \""
                    << t->text().toStdString() << "\" yet asks its whole width, "
                    << layout_least_width(t) << " px, at least: its box widens instead";
    // Climb to the window: every box on the way holds the control whole, except that the
    // viewport of a scroll area holds it only across (the page scrolls it into sight).
    QRect r(QPoint(0, 0), x->size());
    const QWidget* child = x;
    for (const QWidget* p = x->parentWidget(); p; child = p, p = p->parentWidget()) {
      r.translate(child->pos());
      const bool viewport =
          p->parentWidget() && qobject_cast<const QAbstractScrollArea*>(p->parentWidget()) &&
          static_cast<const QAbstractScrollArea*>(p->parentWidget())->viewport() == p;
      const QRect box = p->rect();
      const bool across = r.left() >= box.left() - 1 && r.right() <= box.right() + 1;
      const bool down = viewport || (r.top() >= box.top() - 1 && r.bottom() <= box.bottom() + 1);
      if (!across || !down) {
        ADD_FAILURE() << id << " (" << x->metaObject()->className() << ") is cut by " << name_of(p)
                      << ": " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height()
                      << " in " << box.width() << "x" << box.height();
        break;
      }
      // Down a scrolling page, the control must lie where some offset of the bar shows it.
      if (auto* area = viewport ? qobject_cast<const QScrollArea*>(p->parentWidget()) : nullptr;
          area && !reachable(area->verticalScrollBar(), r.top(), r.bottom(), box.height())) {
        const int at = area->verticalScrollBar()->value();
        ADD_FAILURE() << id << " (" << x->metaObject()->className() << ") lies at " << r.top() + at
                      << ".." << r.bottom() + at << " in the page of " << name_of(area)
                      << ", which scrolls " << area->verticalScrollBar()->minimum() << ".."
                      << area->verticalScrollBar()->maximum() << " over " << box.height()
                      << " px: no scrolling brings it into sight";
        break;
      }
      if (p == window) break;
      // Inside a scroll area only the viewport's width matters from here up: the area itself
      // lies in its page, which the next boxes check.
      if (viewport) r = QRect(QPoint(0, 0), p->size()).intersected(QRect(r.x(), 0, r.width(), 1));
    }
    if (auto* l = qobject_cast<QLabel*>(x); l && cut_label(l))
      ADD_FAILURE() << id << " cuts its text \"" << l->text().toStdString()
                    << "\" with no ellipsis (" << l->contentsRect().width() << " px)";
  }
  // Popups, pickers and menus that are windows of their own lie within the client's window.
  const QRect frame(window->mapToGlobal(QPoint(0, 0)), window->size());
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top == window || !top->isVisible()) continue;
    const Qt::WindowType type = top->windowType();
    if (type != Qt::Popup && type != Qt::Tool && type != Qt::ToolTip) continue;
    EXPECT_TRUE(frame.adjusted(-1, -1, 1, 1).contains(top->geometry()))
        << where << ": popup " << name_of(top) << " leaves the window";
  }
}

// Runs the checks at the smallest and a large window and at the window's own size, then gives the
// window its size back.
inline void settle() {
  for (int i = 0; i < 4; ++i) {
    QApplication::processEvents();
    for (int j = 0; j < 16; ++j) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
}

inline void check_sizes(QWidget* window, const std::string& where) {
  const QSize own = window->size();
  const QSize least = window->minimumSize();
  for (auto [w, h] : {SMALLEST, LARGE}) {
    window->resize(std::max(w, least.width()), std::max(h, least.height()));
    settle();
    const std::string at =
        where + " at " + std::to_string(window->width()) + "x" + std::to_string(window->height());
    const int failed =
        ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    check_fits(window, at);
    // A picture of the window at a size where something did not fit, for the person mending it
    // (at every size with ORVALIS_FIT_PICTURES set).
    if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() >
            failed ||
        std::getenv("ORVALIS_FIT_PICTURES")) {
      const auto dir = std::filesystem::path(test_paths::OUTPUT_DIR) / "unfit";
      std::filesystem::create_directories(dir);
      window->grab().save(QString::fromStdString((dir / (at + ".png")).string()));
    }
  }
  window->resize(own);
  settle();
  check_fits(window, where);
}

}  // namespace fit_probe
