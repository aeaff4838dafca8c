// The main window: backdrop with its gradient and two glows, the title row (brand, engine pill,
// restart pill), the sidebar, the scrolling content area with the current page, the click-away
// layers that close open popups, and the modal layer with its Escape order. One persistent widget
// tree, brought in line with the Desktop state by sync(); of the pages it keeps the one shown and
// the one shown before it (and those holding transcripts), and builds the others again on return.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/core/desktop.h"
#include "app/core/reading_place.h"
#include "views/pages.h"

class QLabel;
class QPainter;
class QScrollArea;
class QVBoxLayout;

namespace vestral_desktop::sidebar {
class Sidebar;
}

namespace vestral_desktop::views {

class ModalLayer;
class DismissLayer;
class EnginePill;

// The name of the client's desktop entry (packaging/io.orvalis.Desktop.desktop): Wayland
// compositors match a window to its entry, and so to its name and icon in docks, by this name.
inline constexpr const char* DESKTOP_ENTRY = "io.orvalis.Desktop";

class MainWindow : public QWidget, public app::View {
 public:
  explicit MainWindow(app::Desktop& desktop);
  ~MainWindow() override;

  // Brings the window in line with the state; while the window is put away (hidden to the tray or
  // minimised) nothing is on screen to bring in line, so it only notes that it fell behind and
  // catches up when it comes back.
  void sync(const app::Desktop& d) override;
  // While quitting the window may really close.
  void allow_close() { allow_close_ = true; }
  // Runs `work` once, on the turn of the event loop after the first frame (or after the window
  // was put away before it ever drew one).
  void after_first_frame(std::function<void()> work) { after_first_frame_ = std::move(work); }
  // The first frame shows the window's frame (backdrop, title row, sidebar) without the page,
  // which is built on the turn after it: building a page costs more than the rest of the window.
  void page_after_first_frame() { page_waits_ = true; }

  QScrollArea* content() const { return scroll_; }
  Page* page_widget(nav::Page page) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void showEvent(QShowEvent*) override;
  void changeEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void layout_overlays();
  void show_page(const app::Desktop& d);
  void sync_modal_focus(const app::Desktop& d);
  void remember_reading_place();
  void restore_reading_place();

  app::Desktop& d_;
  QLabel* brand_;
  EnginePill* pill_;
  QWidget* restart_;
  QLabel* restart_text_;
  QLabel* restart_dismiss_;
  sidebar::Sidebar* sidebar_;
  QScrollArea* scroll_;
  QWidget* page_host_;
  QVBoxLayout* page_layout_;
  std::map<nav::Page, std::unique_ptr<Page>> pages_;
  Page* shown_ = nullptr;
  // The page shown and the one shown before it, in that order; the other pages are dropped.
  std::vector<nav::Page> recent_;
  void drop_left_pages();
  std::vector<DismissLayer*> click_aways_;  // one per row of the click-away table
  // The widget that last had the focus outside the popups' floating panels, and the one that had
  // it when the open popups came up: Escape closes them and gives the focus back to it.
  QPointer<QWidget> focus_outside_popups_;
  QPointer<QWidget> popup_opener_;
  bool in_floating_panel(const QWidget* w) const;
  // While a popup floats open: the control that opened it, then the panel's own stops in the
  // window's focus order; empty when no popup floats open or its panel holds no stop.
  std::vector<QWidget*> popup_tab_chain() const;
  ModalLayer* modal_layer_;
  // Focus before a dialog opened, given back when the last one closes.
  QPointer<QWidget> before_modal_;
  bool modal_was_open_ = false;
  // The application-wide focus watch; cut first thing at destruction, since closing the window
  // moves the focus while its members are already gone.
  QMetaObject::Connection focus_watch_;
  // The reader's place in a transcript whose layout is about to change, and the place to put the
  // reader back at once the new layout stands.
  app::reading_place::Anchor reading_anchor_;
  std::optional<app::reading_place::Anchor> restoring_;
  // The reader sits at the end of a page that was scrolled down: the page follows its growth.
  bool reader_at_end_ = false;
  bool allow_close_ = false;
  bool drew_ = false;
  // A render came while the window was put away: the next one after it is back must run.
  bool behind_ = false;
  bool put_away() const;
  void catch_up();
  std::function<void()> after_first_frame_;
  bool page_waits_ = false;
  void run_after_first_frame();
  // The window's background, drawn once per size and theme: an animation anywhere on a page
  // repaints the window beneath it, and redrawing the gradients each frame costs a core's fifth.
  // The first frame draws the gradients straight into the window instead: making the copy first
  // (a window-sized image, its memory still untouched) would cost that frame more than the
  // gradients themselves. The next paint makes it.
  QPixmap backdrop_;
  bool backdrop_light_ = false;
  uint64_t painted_look_ = UINT64_MAX;
  void draw_backdrop();
  void paint_backdrop(QPainter& p) const;
};

}  // namespace vestral_desktop::views
