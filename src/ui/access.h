// What screen readers learn of the window, through the toolkit's accessibility: the kit's painted
// controls (sidebar entries, switches, checkbox squares, painted text) say their role and state,
// rows of tabs are tab lists whose tabs say which one is current, painted lists expose one child
// per row, and every button is named by its words, else by its tooltip, with the tooltip as plain
// text (never the markup that keeps it unwrapped). Installed at start-up; every kit widget that
// needs it installs it too, so tests get it without a step.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QRect>
#include <QString>
#include <QWidget>

namespace vestral_desktop::ui::access {

// A painted control's role and state, read each time a screen reader asks.
struct Facts {
  QAccessible::Role role = QAccessible::Client;
  bool checkable = false;
  bool checked = false;
  bool selectable = false;
  bool selected = false;
  // Shown but refusing clicks (a dimmed card).
  bool disabled = false;
};

// Implemented by a kit widget that paints a control of its own. Its name is the widget's
// accessible name, which the widget keeps in the interface language.
class Control {
 public:
  virtual ~Control() = default;
  virtual Facts access_facts() const = 0;
  // The name when it is not the widget's accessible name (words shown by another widget).
  virtual QString access_name() const { return {}; }
  // What a screen reader's press does: the same as a click.
  virtual void access_press() {}
};

// Implemented by a widget that paints a list of rows: each row is a child for screen readers.
class RowList {
 public:
  virtual ~RowList() = default;
  virtual int access_row_count() const = 0;
  virtual QString access_row_name(int row) const = 0;
  // The row's area in the widget's own coordinates.
  virtual QRect access_row_rect(int row) const = 0;
  virtual bool access_row_clickable(int row) const = 0;
  virtual bool access_row_selected(int) const { return false; }
  virtual void access_row_press(int row) = 0;
};

// The property of a widget that draws the kit's focus ring itself, around the part of it the
// keys act on (a row, a chip), rather than having a ring widget over it.
inline constexpr const char* OWN_RING = "orvalis-own-ring";

// Installs the interfaces for the kit's controls; once per process, later calls do nothing.
void install();

// Whether `text` names a control for a listener: not empty, not markup, and more than symbols
// (a "✕" or "·" alone says nothing).
bool says_something(const QString& text);

// The text of a tooltip made by plain_tip, without its markup.
QString tip_text(const QString& tooltip);

// Sets `widget`'s tooltip to `text` shown as plain text, and its description for screen readers
// to the same words.
void set_tip(QWidget* widget, const QString& text);

// Marks `button` as one choice of a segmented group, chosen or not: screen readers hear a radio
// button and whether it is the one selected.
void set_choice(QAbstractButton* button, bool chosen);

// Marks `button` as one tab of a row of tabs that switch what the page shows, the current one or
// not: screen readers hear a page tab and whether it is the one selected.
void set_tab(QAbstractButton* button, bool current);

// Marks `widget` as the list that holds a row of tabs, named `name` when that is not empty:
// screen readers hear a tab list around the tabs. The role is fixed when the widget's interface
// is first made, so this is called where the widget is built, before it is shown; the name may
// change later (a language change).
void set_tab_list(QWidget* widget, const QString& name = {});

// Tells screen readers that a painted control's checked or selected state changed.
void state_changed(QWidget* widget, bool checked_changed, bool selected_changed);

// Puts the tab stops inside `root` in the order its layouts place them (each box's items in turn,
// a scroll area's page where the area stands), so that Tab reads down a part that rebuilds some
// rows and keeps others: a rebuilt row would otherwise come after every row kept. The first stop
// keeps its place in the window's focus chain.
void tab_in_layout_order(QWidget* root);

}  // namespace vestral_desktop::ui::access
