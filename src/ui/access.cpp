/*
 * Gives assistive technology a view of the app's self-painted widgets and marked buttons, and
 * orders keyboard focus by layout. kit_factory wraps a widget in one of the adapters below when Qt
 * asks for its interface; the adapters keep no copy of names or states but ask the widget again at
 * each query. The set_ functions for choices, tabs and tab lists leave their marks as dynamic
 * properties, which kit_factory and ButtonAccess read back, and state_changed announces a flipped
 * mark. Apart from that, tab_in_layout_order walks nested layouts and chains the focus stops it
 * finds.
 */
#include "ui/access.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QLayout>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextDocumentFragment>
#include <mutex>
#include <vector>

#include "ui/closed_doc.h"
#include "ui/paint.h"

namespace vestral_desktop::ui::access {

namespace {

// For CHOICE and TAB the property's mere existence sets the role and its bool the state, so false
// still means an unchosen radio button or tab.
constexpr const char* CHOICE = "orvalis-choice";
constexpr const char* TAB = "orvalis-tab";
constexpr const char* TAB_LIST = "orvalis-tab-list";

// Doubled ampersands are parked as \x01 so that removing the single markers spares them: "Save &&
// &Quit" becomes "Save & Quit".
QString strip_amp(QString text) {
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
  return text;
}

// An explicit description wins over the tooltip. One equal to the name is dropped, or a screen
// reader would say the same words twice.
QString description_of(const QWidget* w, const QString& name) {
  QString d = w->accessibleDescription();
  if (d.isEmpty()) d = tip_text(w->toolTip());
  return d == name ? QString() : d;
}

// A kit widget that paints its own control.
class ControlAccess : public QAccessibleWidget {
 public:
  // Both pointers are one object, cast by kit_factory, so c_ is not owned and is good only as long
  // as the widget.
  ControlAccess(QWidget* w, Control* c) : QAccessibleWidget(w, c->access_facts().role), c_(c) {}

  // Asked afresh, because the role handed to the base constructor stays as it was at creation.
  QAccessible::Role role() const override { return c_->access_facts().role; }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    const Facts f = c_->access_facts();
    s.checkable = f.checkable;
    s.checked = f.checked;
    s.selectable = f.selectable;
    s.selected = f.selected;
    // Either side can disable: the widget through Qt, or the control through its own facts.
    s.disabled = s.disabled || f.disabled;
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return name();
    if (t == QAccessible::Description) return description_of(widget(), name());
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    QStringList names;
    const Facts f = c_->access_facts();
    // Static text offers no press, and neither does a disabled control; the action's name follows
    // whether it can be checked.
    if (f.role != QAccessible::StaticText && widget()->isEnabled() && !f.disabled)
      names << (f.checkable ? toggleAction() : pressAction());
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (!widget()->isEnabled()) return;
    // Either name leads to the same press, so a client holding an older action name still gets
    // through.
    if (name == pressAction() || name == toggleAction()) return c_->access_press();
    QAccessibleWidget::doAction(name);
  }

 private:
  QString name() const {
    QString n = c_->access_name();
    return n.isEmpty() ? widget()->accessibleName() : n;
  }
  Control* c_;
};

// Every button, named by its words, else by its tooltip: an icon or a "✕" alone names nothing.
class ButtonAccess : public QAccessibleWidget {
 public:
  explicit ButtonAccess(QAbstractButton* b) : QAccessibleWidget(b, QAccessible::Button) {}

  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
  bool choice() const { return button()->property(CHOICE).isValid(); }
  bool tab() const { return button()->property(TAB).isValid(); }

  // The marks outrank the Qt class: a button marked as a tab is a PageTab even if it is also a
  // choice or a check box.
  QAccessible::Role role() const override {
    if (tab()) return QAccessible::PageTab;
    if (choice() || qobject_cast<QRadioButton*>(button())) return QAccessible::RadioButton;
    if (qobject_cast<QCheckBox*>(button())) return QAccessible::CheckBox;
    return QAccessible::Button;
  }
  // Tabs report selected and choices report checked, both from the property; only unmarked buttons
  // use Qt's own isChecked().
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (tab()) {
      s.selectable = true;
      s.selected = button()->property(TAB).toBool();
    } else if (choice()) {
      s.checkable = true;
      s.checked = button()->property(CHOICE).toBool();
    } else if (button()->isCheckable()) {
      s.checkable = true;
      s.checked = button()->isChecked();
    }
    s.pressed = button()->isDown();
    return s;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return name();
    if (t == QAccessible::Description) return description_of(widget(), name());
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    QStringList names;
    if (button()->isEnabled()) names << (button()->isCheckable() ? toggleAction() : pressAction());
    return names + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (!button()->isEnabled()) return;
    // click() takes the button's normal route, so the handlers connected to it run as for a mouse
    // click.
    if (name == pressAction() || name == toggleAction()) return button()->click();
    QAccessibleWidget::doAction(name);
  }

 private:
  // A "✕" with the tooltip "Close" is named "Close"; with no tooltip either, the bare "✕" is
  // returned as a last resort.
  QString name() const {
    if (QString n = widget()->accessibleName(); !n.isEmpty()) return n;
    const QString words = strip_amp(button()->text());
    if (says_something(words)) return words;
    if (QString tip = tip_text(widget()->toolTip()); !tip.isEmpty()) return tip;
    return words;
  }
};

class ListAccess;

// One painted row: a list item with its row's words, and a press when the row takes clicks.
class RowAccess : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  RowAccess(QWidget* w, RowList* rows, int index) : w_(w), rows_(rows), index_(index) {}

  // The row is a position, not an item: if the list shrinks to 3 rows, index 3 turns invalid.
  // Testing w_ first keeps rows_ from being followed once the widget is gone.
  bool isValid() const override { return w_ && index_ < rows_->access_row_count(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return w_ ? w_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return w_ ? QAccessible::queryAccessibleInterface(w_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && isValid() ? rows_->access_row_name(index_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = rows_->access_row_rect(index_);
    // Row rectangles are in widget coordinates, while accessibility clients expect screen
    // coordinates; only the corner needs mapping.
    return QRect(w_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) {
      s.invisible = true;
      return s;
    }
    // visibleRegion() leaves out what ancestors clip, so a row scrolled out of view counts as
    // invisible even though its widget is shown.
    s.invisible = !w_->isVisible() ||
                  w_->visibleRegion().intersected(rows_->access_row_rect(index_)).isEmpty();
    s.offscreen = s.invisible;
    s.disabled = !w_->isEnabled();
    s.selected = rows_->access_row_selected(index_);
    // A selected row stays selectable even when it takes no clicks, so the two flags never
    // contradict each other.
    s.selectable = s.selected || rows_->access_row_clickable(index_);
    return s;
  }
  // Qt finds the actions through this cast; without it the press would never be offered.
  void* interface_cast(QAccessible::InterfaceType t) override {
    return t == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                             : nullptr;
  }
  QStringList actionNames() const override {
    return isValid() && rows_->access_row_clickable(index_) ? QStringList{pressAction()}
                                                            : QStringList{};
  }
  void doAction(const QString& name) override {
    // Checked again here, since the row may have gone or stopped taking clicks after its actions
    // were listed.
    if (name == pressAction() && isValid() && rows_->access_row_clickable(index_))
      rows_->access_row_press(index_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<QWidget> w_;
  RowList* rows_;
  int index_;
};

// A widget that only holds others, with the role it was given (the list around a row of tabs).
class GroupAccess : public QAccessibleWidget {
 public:
  GroupAccess(QWidget* w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Description) return description_of(widget(), widget()->accessibleName());
    return QAccessibleWidget::text(t);
  }
};

// A painted list: its rows are its children.
class ListAccess : public QAccessibleWidget {
 public:
  ListAccess(QWidget* w, RowList* rows) : QAccessibleWidget(w, QAccessible::List), rows_(rows) {}
  // The rows were registered by child(), not found through a QObject, so they are deleted here by
  // id. A zero marks a row that was never asked for.
  ~ListAccess() override {
    for (QAccessible::Id id : ids_)
      if (id) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return rows_->access_row_count(); }
  // Rows are made on first request and kept by index. Asking for row 4 first grows ids_ to five
  // entries, four of them still 0. The same interface is returned later, even if the list has
  // since put other content at that index.
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    if (ids_.size() <= size_t(index)) ids_.resize(size_t(index) + 1, 0);
    QAccessible::Id& id = ids_[size_t(index)];
    // Registering hands the new object to Qt's cache, which owns it until its id is deleted.
    if (!id) id = QAccessible::registerAccessibleInterface(new RowAccess(widget(), rows_, index));
    return QAccessible::accessibleInterface(id);
  }
  // Searches only rows already made; any other interface gives -1.
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (size_t i = 0; i < ids_.size(); ++i)
      if (ids_[i] && QAccessible::accessibleInterface(ids_[i]) == child) return int(i);
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint at = widget()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < childCount(); ++i)
      if (rows_->access_row_rect(i).contains(at)) return child(i);
    return nullptr;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Description) return description_of(widget(), widget()->accessibleName());
    return QAccessibleWidget::text(t);
  }

 private:
  RowList* rows_;
  // Mutable because the const child() fills it on demand.
  mutable std::vector<QAccessible::Id> ids_;
};

// Qt asks once per class up the inheritance chain, and only the widget's own class is answered.
// The order of tests decides for a widget that fits several: RowList, then Control, then button. A
// null result leaves the widget to Qt's other factories.
QAccessibleInterface* kit_factory(const QString& cls, QObject* object) {
  auto* w = qobject_cast<QWidget*>(object);
  if (!w || cls != QLatin1String(object->metaObject()->className())) return nullptr;
  if (auto* rows = dynamic_cast<RowList*>(w)) return new ListAccess(w, rows);
  if (auto* c = dynamic_cast<Control*>(w)) return new ControlAccess(w, c);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return new ButtonAccess(b);
  if (w->property(TAB_LIST).toBool()) return new GroupAccess(w, QAccessible::PageTabList);
  return nullptr;
}

}  // namespace

void install() {
  static std::once_flag once;
  std::call_once(once, [] { QAccessible::installFactory(&kit_factory); });
}

// Markup never counts as words, nor do symbols alone: "✕" and "<b>Save</b>" give false, "x" gives
// true. "3 < 5" also passes, as the pattern wants a letter or slash right after the bracket.
bool says_something(const QString& text) {
  if (text.trimmed().isEmpty()) return false;
  static const QRegularExpression markup(QStringLiteral("<[a-zA-Z/][^>]*>"));
  if (markup.match(text).hasMatch()) return false;
  for (const QChar c : text)
    if (c.isLetterOrNumber()) return true;
  return false;
}

QString tip_text(const QString& tooltip) {
  // Plain text skips the HTML parser, which would collapse its line breaks and spaces.
  if (!tooltip.startsWith(QLatin1Char('<'))) return tooltip;
  // Read with a closed document for what the markup names: a tooltip may come from outside.
  closed_doc::Document none;
  return QTextDocumentFragment::fromHtml(tooltip, &none).toPlainText();
}

// The description keeps the text as given while the tooltip gets the plain_tip form. Equal values
// are not written again, so repeated calls send no needless change events.
void set_tip(QWidget* widget, const QString& text) {
  const QString tip = plain_tip(text);
  if (widget->toolTip() != tip) widget->setToolTip(tip);
  if (widget->accessibleDescription() != text) widget->setAccessibleDescription(text);
}

void set_choice(QAbstractButton* button, bool chosen) {
  install();
  const QVariant was = button->property(CHOICE);
  // Validity is tested too, because a missing property also reads as false: without it, a first
  // set_choice(button, false) would return here and the button would never become a radio button.
  if (was.isValid() && was.toBool() == chosen) return;
  button->setProperty(CHOICE, chosen);
  // Sent after the property is stored, so a client that reacts by reading the state gets the new
  // value.
  state_changed(button, true, false);
}

void set_tab(QAbstractButton* button, bool current) {
  install();
  const QVariant was = button->property(TAB);
  if (was.isValid() && was.toBool() == current) return;
  button->setProperty(TAB, current);
  state_changed(button, false, true);
}

void set_tab_list(QWidget* widget, const QString& name) {
  install();
  // kit_factory reads this when the interface is created, so set it before the widget is first
  // queried.
  widget->setProperty(TAB_LIST, true);
  if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

// The flags say which states changed, not their new values; a listener reads those from the
// adapter's state().
void state_changed(QWidget* widget, bool checked_changed, bool selected_changed) {
  if (!QAccessible::isActive()) return;
  QAccessible::State changed;
  changed.checked = checked_changed;
  changed.selected = selected_changed;
  QAccessibleStateChangeEvent event(widget, changed);
  QAccessible::updateAccessibility(&event);
}

namespace {

// Declared ahead because the two overloads call each other.
void layout_stops(QWidget* w, std::vector<QWidget*>& out);

// Items that are neither widget nor layout, such as spacers, are passed over.
void layout_stops(const QLayout* layout, std::vector<QWidget*>& out) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* x = item->widget())
      layout_stops(x, out);
    else if (const QLayout* inner = item->layout())
      layout_stops(inner, out);
  }
}

void layout_stops(QWidget* w, std::vector<QWidget*>& out) {
  // Hidden on purpose; a row just added waits for the next turn of the event loop to show.
  if (w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide)) return;
  // A widget with a focus proxy is no stop itself, as focus set on it goes to the proxy. Parents
  // are added before their children.
  if ((w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy()) out.push_back(w);
  // Must precede the QAbstractScrollArea test below, which a QScrollArea would also pass, losing
  // the stops inside its content.
  if (auto* area = qobject_cast<QScrollArea*>(w)) {
    if (area->widget()) layout_stops(area->widget(), out);
    return;
  }
  // A control's own parts (a text input's view) go with it.
  if (qobject_cast<QAbstractScrollArea*>(w)) return;
  if (const QLayout* layout = w->layout()) layout_stops(layout, out);
}

}  // namespace

// Only widgets reachable through layouts are ordered; the root itself is not a stop.
void tab_in_layout_order(QWidget* root) {
  std::vector<QWidget*> stops;
  if (const QLayout* layout = root->layout()) layout_stops(layout, stops);
  // Linked front to back, each pair building on the last: A, B, C gives A to B, then B to C. Fewer
  // than two stops change nothing.
  for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

}  // namespace vestral_desktop::ui::access
