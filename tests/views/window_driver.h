// What a page test does to the offscreen window: let background results and renders run, find a
// shown control by element id and click it, switch theme and language, and write a gallery PNG;
// and the one window fixture every page test derives from.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QRect>
#include <QTest>
#include <QThreadPool>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/settings/ops.h"
#include "looks_probe.h"
#include "prefs/config.h"
#include "test_paths.h"
#include "ui/paint.h"
#include "views/frame.h"

namespace views_test {

// Waits for the background work on the client's pool, then on Qt's own, each up to `ms`.
inline void wait_pools(int ms) {
  vestral_desktop::app::work_pool().waitForDone(ms);
  QThreadPool::globalInstance()->waitForDone(ms);
}

// A size change climbs one widget per pass of the event loop; a running client keeps turning it,
// a test looks at once: this lets the pending layout requests run before the test looks.
inline void settle_layouts() {
  for (int i = 0; i < 16; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// The box around the pixels in which two pictures differ; the whole of the larger one when their
// sizes differ, empty when they are the same.
inline QRect differing_pixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return QRect(QPoint(0, 0), a.size().expandedTo(b.size()));
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  QRect box;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col)
      if (p[col] != q[col]) box |= QRect(col, row, 1, 1);
  }
  return box;
}

// A call-to-action button keeps `side` px of room left and right of its label and `vertical` px
// above and below it (a button squeezed to its label's width fails).
inline void expect_room_around_label(QWidget* widget, int side, int vertical) {
  auto* b = qobject_cast<QAbstractButton*>(widget);
  ASSERT_NE(b, nullptr);
  SCOPED_TRACE(b->objectName().toStdString());
  const QFontMetrics fm(b->font());
  EXPECT_GE(b->width(), fm.horizontalAdvance(b->text()) + 2 * side);
  EXPECT_GE(b->height(), fm.height() + 2 * vertical);
  EXPECT_LE(b->height(), fm.height() + 2 * vertical + 4);
}

// The shown widgets a layout places, its nested layouts' included.
inline void laid_out(const QLayout* layout, std::vector<QWidget*>& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* x = item->widget()) {
      if (x->isVisible()) out.push_back(x);
    } else if (const QLayout* inner = item->layout()) {
      laid_out(inner, out);
    }
  }
}

// No two shown widgets that one layout places overlap, inside `root` and all the way down: rows
// squeezed below their height are drawn over each other. Panels that float (placed by no
// layout) are left out.
inline void expect_rows_apart(const QWidget* root) {
  if (const QLayout* layout = root->layout()) {
    std::vector<QWidget*> rows;
    laid_out(layout, rows);
    for (size_t i = 0; i < rows.size(); ++i)
      for (size_t j = i + 1; j < rows.size(); ++j)
        EXPECT_FALSE(rows[i]->geometry().intersects(rows[j]->geometry()))
            << "in " << root->objectName().toStdString() << ": "
            << rows[i]->objectName().toStdString() << " " << rows[i]->metaObject()->className()
            << " and " << rows[j]->objectName().toStdString() << " "
            << rows[j]->metaObject()->className();
  }
  for (const QObject* child : root->children())
    if (auto* x = qobject_cast<const QWidget*>(child); x && x->isVisible()) expect_rows_apart(x);
}

// A line that shows `zh` follows the language: English words after a switch to English, the
// Chinese ones again after switching back. `read` gives the line's text, `flush` lets the page
// render.
template <class Read, class Flush>
void expect_rewords_on_switch(vestral_desktop::app::SettingsOps& settings, Flush flush, Read read,
                              const std::string& zh, const std::string& en) {
  EXPECT_EQ(read(), zh);
  settings.set_language("en");
  flush();
  EXPECT_EQ(read(), en);
  settings.set_language("zh");
  flush();
  EXPECT_EQ(read(), zh);
}

// Whether `w` shows a painted list caret: a chevron of its text colour at least 6 px wide and 3 px
// tall (a font's "▾" at these sizes falls back to a triangle that reads as a dot), pointing up
// or down when `up` is given: the ink of a "v" lies further from its middle column in its upper
// half than in its lower one. `ink_colour`, when given, receives the caret's strongest colour.
inline ::testing::AssertionResult shows_caret(QWidget* w, std::optional<bool> up = std::nullopt,
                                              QColor* ink_colour = nullptr) {
  if (!w) return ::testing::AssertionFailure() << "no widget";
  auto* caret = w->findChild<vestral_desktop::ui::Caret*>();
  if (!caret) return ::testing::AssertionFailure() << "no caret is drawn";
  if (!caret->isVisible()) return ::testing::AssertionFailure() << "the caret is hidden";
  // Taken from the window, so that the backgrounds under the widget are in the picture.
  QWidget* top_level = w->window();
  const QImage img = top_level->grab(QRect(w->mapTo(top_level, QPoint(0, 0)), w->size())).toImage();
  const qreal dpr = img.devicePixelRatio();
  const QRect r = caret->chevron_box().toAlignedRect();
  const QRect box = QRect(caret->mapTo(w, r.topLeft()), r.size()).adjusted(-2, -2, 2, 2);
  // The background: the colour most of the box's edge shows, the chevron lying inside it.
  const QRect inside = box.intersected(w->rect());
  std::vector<QRgb> edge;
  for (int x = inside.left(); x <= inside.right(); ++x)
    for (int y : {inside.top(), inside.bottom()}) edge.push_back(img.pixel(QPoint(x, y) * dpr));
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x : {inside.left(), inside.right()}) edge.push_back(img.pixel(QPoint(x, y) * dpr));
  std::sort(edge.begin(), edge.end());
  QRgb common = 0;
  for (size_t i = 0, best = 0; i < edge.size();) {
    size_t j = i;
    while (j < edge.size() && edge[j] == edge[i]) ++j;
    if (j - i > best) best = j - i, common = edge[i];
    i = j;
  }
  const QColor bg = QColor::fromRgba(common);
  int ink = 0, left = INT_MAX, right = -1, top = INT_MAX, bottom = -1, strongest = 0;
  std::vector<std::tuple<int, int, int>> dots;  // x, y and strength of each ink pixel
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor c = img.pixelColor(QPoint(x, y) * dpr);
      const int diff = std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
                       std::abs(c.blue() - bg.blue());
      if (diff < 90) continue;
      ++ink;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
      dots.emplace_back(x, y, diff);
      if (diff > strongest && ink_colour) strongest = diff, *ink_colour = c;
    }
  if (ink < 8 || right - left + 1 < 6 || bottom - top + 1 < 3)
    return ::testing::AssertionFailure() << ink << " caret pixels over " << right - left + 1
                                         << " x " << bottom - top + 1 << " px";
  if (up) {
    // How far from the middle column the ink of each half lies, weighted by its strength.
    const double mid_x = (left + right) / 2.0, mid_y = (top + bottom) / 2.0;
    double spread[2] = {0, 0}, weight[2] = {0, 0};
    for (auto [x, y, strength] : dots) {
      if (y == mid_y) continue;
      const int half = y < mid_y ? 0 : 1;
      spread[half] += std::abs(x - mid_x) * strength;
      weight[half] += strength;
    }
    const bool wide_on_top =
        spread[0] / std::max(weight[0], 1.0) > spread[1] / std::max(weight[1], 1.0);
    if (wide_on_top == *up)
      return ::testing::AssertionFailure() << "the caret points " << (*up ? "down" : "up");
  }
  return ::testing::AssertionSuccess();
}

struct WindowDriver {
  vestral_desktop::app::Desktop& d;
  vestral_desktop::views::MainWindow& w;
  std::string gallery;  // the folder below test_paths::OUTPUT_DIR for this page's PNGs
  // How long a flush waits for background work on the client's pool and on Qt's; a page test
  // that looks at a run while it goes waits less, or not at all.
  int work_wait_ms = 2000;
  int global_wait_ms = 2000;

  void flush() {
    for (int i = 0; i < 3; ++i) {
      if (work_wait_ms > 0) vestral_desktop::app::work_pool().waitForDone(work_wait_ms);
      if (global_wait_ms > 0) QThreadPool::globalInstance()->waitForDone(global_wait_ms);
      QCoreApplication::processEvents();
    }
    d.render();
    QCoreApplication::processEvents();
    settle_layouts();
  }
  QWidget* find(const QString& id) {
    for (QWidget* x : w.findChildren<QWidget*>(id))
      if (x->isVisible()) return x;
    return nullptr;
  }
  bool shown(const QString& id) { return find(id) != nullptr; }
  // A shown label's or button's text; empty when neither is shown under that id.
  QString text(const QString& id) {
    QWidget* x = find(id);
    if (auto* l = qobject_cast<QLabel*>(x)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(x)) return b->text();
    return {};
  }
  void click(const QString& id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id.toStdString();
    QTest::mouseClick(x, Qt::LeftButton, {}, x->rect().center());
    flush();
  }
  // Clicks `id` as a user can: at the centre of the part of it that its parents leave in sight,
  // on whatever the window shows topmost there (the control, or a layer over it). A control
  // clipped out of sight fails here, and one covered by another gets no click, where `click`
  // would reach it all the same; the test checks what the click did.
  void click_seen(const QString& id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id.toStdString();
    const QRect seen = x->visibleRegion().boundingRect();
    ASSERT_FALSE(seen.isEmpty()) << id.toStdString() << " is clipped out of sight";
    const QPoint at = x->mapTo(&w, seen.center());
    QWidget* top = w.childAt(at);
    ASSERT_NE(top, nullptr);
    QTest::mouseClick(top, Qt::LeftButton, {}, top->mapFrom(&w, at));
    flush();
  }
  void look(bool light, bool en) {
    auto& settings = d.get<vestral_desktop::app::SettingsOps>();
    settings.set_theme(light ? "light" : "dark");
    // Set the other language first, so the wanted one is a change even when it is current.
    settings.set_language(en ? "zh" : "en");
    settings.set_language(en ? "en" : "zh");
  }
  void save(const std::string& name, bool light, bool en) {
    const auto out = std::filesystem::path(test_paths::OUTPUT_DIR) / gallery;
    std::filesystem::create_directories(out);
    const std::string file = name + (light ? "-light" : "-dark") + (en ? "-en" : "-zh") + ".png";
    EXPECT_TRUE(w.grab().save(QString::fromStdString((out / file).string())));
    // Every picture of the gallery is also a check of how its controls answer the pointer, a
    // disabled state and keyboard focus.
    looks_probe::check_looks(&w, name + (light ? "-light" : "-dark"));
  }
};

// The fixture of every page test: a Desktop started without a preferences file, its main window
// and the driver over both. A page test derives from it, shows the window at the size it needs
// (`show_window`) and adds the steps of its own page.
struct WindowTest : ::testing::Test {
  vestral_desktop::app::Desktop d{
      vestral_desktop::config::Loaded{vestral_desktop::config::DesktopPrefs{},
                                      vestral_desktop::config::Source::Absent},
      false};
  vestral_desktop::views::MainWindow w{d};
  WindowDriver drive;

  // `gallery` is the folder of the page's PNGs; the waits are the driver's (see WindowDriver).
  explicit WindowTest(std::string gallery = {}, int work_wait_ms = 2000, int global_wait_ms = 2000)
      : drive{d, w, std::move(gallery), work_wait_ms, global_wait_ms} {}

  void show_window(int width, int height) {
    w.resize(width, height);
    w.show();
  }
  void flush() { drive.flush(); }
  QWidget* find(const QString& id) { return drive.find(id); }
  bool shown(const QString& id) { return drive.shown(id); }
  void click(const QString& id) { drive.click(id); }
  void save(const std::string& name, bool light, bool en) { drive.save(name, light, en); }
};

}  // namespace views_test
