/*
 * Builds the engine settings tab: port, idle sleep, memory guard, residency, the default device
 * and the experimental switch. The constructor and its two build helpers create the widgets, and
 * sync() with its two sync helpers writes texts, styles and visibility from the app's state.
 * Controls do not change their own look on a click; they call an operation, and the next sync()
 * shows the outcome. The device list is the exception in structure: once opened it becomes a child
 * of the window, so the tab has to place, hide and finally delete it itself.
 */
#include "views/settings/engine.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/engine/ops.h"
#include "app/experimental/ops.h"
#include "app/experimental/rules.h"
#include "app/model_params/rules.h"
#include "app/residents/ops.h"
#include "app/settings/ops.h"
#include "app/settings/rules.h"
#include "ui/access.h"
#include "ui/fit_text.h"
#include "ui/paint.h"
#include "ui/popup_place.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"
#include "views/click_away.h"
#include "views/text.h"

namespace vestral_desktop::views::settings {

namespace {

// Also limits the text of the picker button, which sync() cuts to fit the same width.
constexpr int DEVICE_LIST_WIDTH = 220;
constexpr int DEVICE_LIST_DROP = 32;  // from the top of the picker to the top of its list

// The two residency modes: pill id, value written, label key.
struct ResidencyMode {
  const char* id;
  const char* value;
  const char* label_key;
};
// Pills are created in this order, and both build_residency() and sync_residency() match pill i to
// entry i.
constexpr ResidencyMode RESIDENCY_MODES[] = {
    {"residency-auto", "auto", "settings.residency.auto"},
    {"residency-keep-one", "keep-one", "settings.residency.keep_one"},
};

// Shows `prefix`, `label` cut at its end to what is left of `room` px, then `suffix`; the whole
// label is the button's tooltip when it was cut. A device's name can be longer than the picker
// and its list: uncut it would widen the tab past the window or run out of its row. The button's
// font must be set first.
void fit_label(QAbstractButton* b, const QString& prefix, const QString& label,
               const QString& suffix, double room) {
  // The prefix and suffix are measured in the same font and taken off first. With 194 px of room,
  // a 16 px prefix and no suffix, the label gets 178 px.
  const auto measure = fit_text::font_measure(b->font());
  const QString shown =
      fit_text::fit_end(label, measure, room - measure(prefix).width - measure(suffix).width);
  b->setText(prefix + shown + suffix);
  // A label that fits passes an empty tip, so the tip from an earlier, longer label does not stay
  // behind.
  ui::access::set_tip(b, shown == label ? QString() : label);
}

// Wrapping lets a long sentence grow in height instead of widening the tab.
QLabel* wrapped_label(const char* id) {
  QLabel* l = plain_label();
  l->setObjectName(id);
  l->setWordWrap(true);
  return l;
}

}  // namespace

EngineTab::EngineTab(app::Desktop& d) : d_(d) {
  setObjectName("settings-engine");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  section_ = section("settings-sec-engine");
  col->addWidget(section_.root);
  col->addStretch(1);
  // The handlers below capture the operations object itself by reference, not this local name, so
  // they stay valid after the constructor returns for as long as that object lives.
  auto& ops = d.get<app::SettingsOps>();

  port_label_ = plain_label();
  port_box_ = new QWidget;
  port_box_->setObjectName("settings-port-box");
  port_box_->setFixedWidth(96);
  auto* pb = new QHBoxLayout(port_box_);
  pb->setContentsMargins(8, 4, 8, 4);
  // The input is created elsewhere and may be missing, in which case the box stays empty. Adding
  // it to the layout makes it a child of the box.
  if (QWidget* input = d.input("input-engine-port")) {
    // The box draws the field's frame; the input inside it has none of its own.
    input->setStyleSheet(QStringLiteral("QPlainTextEdit{border:none;background:transparent;}"));
    pb->addWidget(input);
  }
  section_.body->addLayout(labelled_row(port_label_, port_box_));
  // The hint, or what the engine said of the last save: its error can be longer than the row.
  port_note_ = wrapped_label("settings-port-note");
  section_.body->addWidget(port_note_);
  config_note_ = wrapped_label("settings-config-note");
  section_.body->addWidget(config_note_);

  idle_label_ = plain_label();
  idle_ = new Switch("sw-idle", [&ops] { ops.toggle_idle_sleep(); });
  section_.body->addLayout(labelled_row(idle_label_, idle_));

  guard_label_ = plain_label();
  auto* right = new QWidget;
  auto* rr = new QHBoxLayout(right);
  rr->setContentsMargins(0, 0, 0, 0);
  guard_status_ = plain_label();
  guard_status_->setObjectName("settings-guard-status");
  // The pills' ids are the guard values themselves, unlike the residency pills, whose ids and
  // values differ.
  std::vector<std::string_view> ids;
  for (const auto& level : app::settings::GUARD_LEVELS) ids.push_back(level.value);
  guard_ = pill_group(ids);
  // Each handler holds its own copy of the level's value. The mark on the pills moves when sync()
  // reads the new state, not here.
  for (size_t i = 0; i < guard_.pills.size(); ++i)
    QObject::connect(
        guard_.pills[i], &QPushButton::clicked, this,
        [&ops, v = std::string(app::settings::GUARD_LEVELS[i].value)] { ops.set_memory_guard(v); });
  rr->addWidget(guard_status_);
  rr->addWidget(guard_.track);
  section_.body->addLayout(labelled_row(guard_label_, right));
  guard_custom_ = wrapped_label("settings-guard-custom");
  section_.body->addWidget(guard_custom_);
  guard_hint_ = plain_label();
  guard_hint_->setWordWrap(true);
  section_.body->addWidget(guard_hint_);

  build_residency(section_.body);

  device_block_ = new QWidget;
  auto* db = new QVBoxLayout(device_block_);
  db->setContentsMargins(0, 0, 0, 0);
  device_label_ = plain_label();
  device_button_ = text_button("settings-device");
  QObject::connect(device_button_, &QPushButton::clicked, this,
                   [&ops] { ops.toggle_device_menu(); });
  db->addLayout(labelled_row(device_label_, device_button_));
  // The open list floats over the rows under the picker instead of pushing them down. While open
  // it belongs to the window, above the window's click-away layer (which would take its clicks)
  // and outside the page's clipping, placed again whenever the picker moves.
  device_list_ = new QWidget(this);
  click_away::float_above(device_list_);
  device_list_->setObjectName("settings-device-list");
  device_list_->setAttribute(Qt::WA_StyledBackground);
  // The list starts hidden as a child of the tab and in none of its layouts, so it takes no room
  // among the rows. show_device_list() moves it to the window when it first opens.
  device_list_->hide();
  auto* dl = new QVBoxLayout(device_list_);
  dl->setContentsMargins(4, 4, 4, 4);
  dl->setSpacing(0);
  // The width is fixed, while the height follows the rows and is settled in place_device_list().
  device_list_->setFixedWidth(DEVICE_LIST_WIDTH);
  device_hint_ = plain_label();
  device_hint_->setWordWrap(true);
  db->addWidget(device_hint_);
  section_.body->addWidget(device_block_);

  build_experimental(section_.body);
}

// Adds the residency block to the column: label, status and pills in one row, then the hint and
// the host note. sync_residency() hides the whole block while the mode is unknown.
void EngineTab::build_residency(QVBoxLayout* col) {
  residency_block_ = new QWidget;
  residency_block_->setObjectName("settings-residency");
  auto* rb = new QVBoxLayout(residency_block_);
  rb->setContentsMargins(0, 0, 0, 0);
  rb->setSpacing(4);
  residency_label_ = plain_label();
  auto* right = new QWidget;
  auto* rr = new QHBoxLayout(right);
  rr->setContentsMargins(0, 0, 0, 0);
  residency_status_ = plain_label();
  residency_status_->setObjectName("settings-residency-status");
  std::vector<std::string_view> ids;
  for (const auto& mode : RESIDENCY_MODES) ids.push_back(mode.id);
  residency_ = pill_group(ids);
  // The click sends the mode's value, such as "keep-one", not the pill's id "residency-keep-one".
  for (size_t i = 0; i < residency_.pills.size(); ++i)
    QObject::connect(residency_.pills[i], &QPushButton::clicked, this,
                     [this, v = std::string(RESIDENCY_MODES[i].value)] {
                       d_.get<app::ResidentsOps>().set_residency(v);
                     });
  rr->addWidget(residency_status_);
  rr->addWidget(residency_.track);
  rb->addLayout(labelled_row(residency_label_, right));
  residency_hint_ = wrapped_label("settings-residency-hint");
  rb->addWidget(residency_hint_);
  residency_host_ = wrapped_label("settings-residency-host");
  rb->addWidget(residency_host_);
  col->addWidget(residency_block_);
}

// Adds the experimental block: the switch with its hint, a warning box to confirm or cancel, a
// host line with a button to probe again, and an error line. All parts are created here once, and
// sync_experimental() decides which of them show.
void EngineTab::build_experimental(QVBoxLayout* col) {
  exp_block_ = new QWidget;
  exp_block_->setObjectName("settings-experimental");
  auto* eb = new QVBoxLayout(exp_block_);
  eb->setContentsMargins(0, 0, 0, 0);
  eb->setSpacing(4);
  exp_label_ = plain_label();
  // The click asks for a change; the position shown comes from the enabled flag in the state, so a
  // request that still waits for confirmation need not move the switch.
  exp_switch_ = new Switch("sw-experimental",
                           [this] { d_.get<app::ExperimentalOps>().toggle_experimental(); });
  eb->addLayout(labelled_row(exp_label_, exp_switch_));
  exp_hint_ = wrapped_label("settings-experimental-hint");
  eb->addWidget(exp_hint_);

  exp_warning_ = new QWidget;
  exp_warning_->setObjectName("settings-experimental-warning");
  auto* wb = new QVBoxLayout(exp_warning_);
  wb->setContentsMargins(12, 12, 12, 12);
  wb->setSpacing(4);
  exp_warning_text_ = wrapped_label("settings-experimental-warning-text");
  wb->addWidget(exp_warning_text_);
  auto* links = new QHBoxLayout;
  links->setSpacing(16);
  exp_confirm_ = text_button("exp-confirm");
  exp_cancel_ = text_button("exp-cancel");
  QObject::connect(exp_confirm_, &QPushButton::clicked, this,
                   [this] { d_.get<app::ExperimentalOps>().confirm_experimental(); });
  QObject::connect(exp_cancel_, &QPushButton::clicked, this,
                   [this] { d_.get<app::ExperimentalOps>().cancel_confirm(); });
  links->addWidget(exp_confirm_);
  links->addWidget(exp_cancel_);
  // Takes up the spare width so that both links stay at the left.
  links->addStretch(1);
  wb->addLayout(links);
  eb->addWidget(exp_warning_);

  exp_host_row_ = new QWidget;
  auto* hr = new QHBoxLayout(exp_host_row_);
  hr->setContentsMargins(0, 0, 0, 0);
  hr->setSpacing(12);
  exp_host_ = wrapped_label("settings-experimental-host");
  // The host text takes the spare width and wraps, which keeps the button at the right edge of the
  // row.
  hr->addWidget(exp_host_, 1);
  exp_reprobe_ = text_button("exp-reprobe");
  QObject::connect(exp_reprobe_, &QPushButton::clicked, this,
                   [this] { d_.get<app::ExperimentalOps>().reprobe_host(); });
  hr->addWidget(exp_reprobe_);
  eb->addWidget(exp_host_row_);

  exp_error_ = wrapped_label("settings-experimental-error");
  eb->addWidget(exp_error_);
  col->addWidget(exp_block_);
}

void EngineTab::sync_residency(const app::Desktop& d) {
  namespace st = ui::style;
  const app::ResidentsState& r = d.get<app::ResidentsOps>().state();
  // With no mode known the block is hidden and the rest is skipped, since everything below reads
  // the value.
  residency_block_->setVisible(r.residency.has_value());
  if (!r.residency) return;
  // Both names refer into the state: the mode that was set and the one in effect, which can
  // differ.
  const auto& [set, effective] = *r.residency;
  residency_label_->setText(qtr("settings.residency"));
  st::apply(residency_label_, st::BODY);
  // Folds the saving flag and the last result into one look, which then picks the visibility, text
  // and style of the status. None hides it.
  const auto look = app::settings::save_look(r.saving, r.save_result);
  residency_status_->setVisible(look != app::settings::SaveLook::None);
  residency_status_->setText(qtr(app::settings::save_look_key(look)));
  st::apply(residency_status_, look == app::settings::SaveLook::Saved    ? st::OK_NOTE
                               : look == app::settings::SaveLook::Failed ? st::WARN_STATUS
                                                                         : st::MUTED_STATUS);
  st::apply(residency_.track, st::SEGMENT_TRACK);
  for (size_t i = 0; i < residency_.pills.size(); ++i) {
    residency_.pills[i]->setText(qtr(RESIDENCY_MODES[i].label_key));
    style_pill(residency_, i, set == RESIDENCY_MODES[i].value, true);
  }
  residency_hint_->setText(qtr("settings.residency.hint"));
  st::apply(residency_hint_, st::NOTE);
  // The note explains a difference the user did not choose: set "auto" with "keep-one" in effect
  // shows it, while "keep-one" set by the user does not.
  residency_host_->setVisible(set == "auto" && effective == "keep-one");
  residency_host_->setText(qtr("settings.residency.host_one"));
  st::apply(residency_host_, st::NOTE);
}

void EngineTab::sync_experimental(const app::Desktop& d) {
  namespace st = ui::style;
  const app::ExperimentalState& e = d.get<app::ExperimentalOps>().state();
  // Until the state is loaded the block stays hidden, so the switch does not show a position that
  // is not known yet.
  exp_block_->setVisible(e.loaded);
  if (!e.loaded) return;
  exp_label_->setText(qtr("settings.experimental"));
  st::apply(exp_label_, st::BODY);
  exp_switch_->set_on(e.enabled);
  exp_hint_->setText(qtr("settings.experimental.hint"));
  st::apply(exp_hint_, st::NOTE);

  exp_warning_->setVisible(e.confirming);
  st::apply(exp_warning_, st::WARNING_BOX);
  exp_warning_text_->setText(qtr("settings.experimental.warning"));
  st::apply(exp_warning_text_, st::NOTE_INK);
  exp_confirm_->setText(qtr("settings.experimental.turn_on"));
  st::apply(exp_confirm_, st::LINK);
  exp_cancel_->setText(qtr("settings.models_dir.cancel"));
  st::apply(exp_cancel_, st::LINK_QUIET);

  // The host line matters while the feature is on. Its button goes away during a running
  // operation, so a second probe cannot be started from here.
  exp_host_row_->setVisible(e.enabled);
  exp_host_->setText(qs(app::experimental::host_line(e)));
  st::apply(exp_host_, st::NOTE);
  exp_reprobe_->setVisible(!e.busy);
  exp_reprobe_->setText(qtr("settings.experimental.reprobe"));
  st::apply(exp_reprobe_, st::LINK);

  // The text is written when there is an error to read; otherwise the hidden label keeps its old
  // one.
  exp_error_->setVisible(e.error.has_value());
  if (e.error) exp_error_->setText(qs(e.error->to_text()));
  st::apply(exp_error_, st::ERROR_NOTE);
}

// The device part comes last because the function returns early while the device is unknown.
// Anything that must be updated in every case belongs before that return.
void EngineTab::sync(const app::Desktop& d) {
  namespace st = ui::style;
  const app::SettingsState& s = d.get<app::SettingsOps>().state();
  section_.title->setText(qtr("settings.sec.engine"));
  st::apply(section_.title, st::SETTINGS_SECTION);

  port_label_->setText(qtr("settings.port"));
  // The cast gives null for a missing input as well as for a widget of another type, and both are
  // passed over. The label's text is set first because it is reused as the input's name.
  if (auto* port = qobject_cast<app::TextInput*>(d.input("input-engine-port")))
    port->named(port_label_->text());
  st::apply(port_label_, st::BODY);
  st::apply(port_box_, st::PORT_BOX);
  port_note_->setText(s.port_note ? qs(s.port_note->to_text()) : qtr("settings.port.hint"));
  st::apply(port_note_, st::NOTE);
  const app::EngineState& served = d.get<app::EngineOps>().state();
  // Several notes can hold at once; they share one label, one note to a line, and the label is
  // hidden when there are none.
  const auto config_notes = app::settings::config_notes(
      served.port, served.config_unreadable, served.config_problems, served.port_refusal);
  QStringList lines;
  for (const auto& note : config_notes) lines << qs(note.to_text());
  config_note_->setVisible(!lines.isEmpty());
  config_note_->setText(lines.join(QLatin1Char('\n')));
  st::apply(config_note_, st::ERROR_NOTE);

  idle_label_->setText(qtr("settings.idle_sleep"));
  st::apply(idle_label_, st::BODY);
  idle_->set_on(s.record.idle_sleep);

  guard_label_->setText(qtr("settings.memory_guard"));
  st::apply(guard_label_, st::BODY);
  const auto look = app::settings::save_look(s.memory_guard_saving, s.memory_guard_status);
  // Until the engine's configuration has told the level, none is marked as the user's.
  const bool reading = !s.memory_guard_known && look == app::settings::SaveLook::None;
  // While the level is being read the look is None, so the loading text gets the muted style from
  // the last branch below.
  guard_status_->setVisible(reading || look != app::settings::SaveLook::None);
  guard_status_->setText(qtr(reading ? "cap.bar.loading" : app::settings::save_look_key(look)));
  st::apply(guard_status_, look == app::settings::SaveLook::Saved    ? st::OK_NOTE
                           : look == app::settings::SaveLook::Failed ? st::WARN_STATUS
                                                                     : st::MUTED_STATUS);
  st::apply(guard_.track, st::SEGMENT_TRACK);
  for (size_t i = 0; i < guard_.pills.size(); ++i) {
    const auto& level = app::settings::GUARD_LEVELS[i];
    guard_.pills[i]->setText(qtr(level.label_key));
    style_pill(guard_, i, s.memory_guard_known && s.record.memory_guard == level.value, true);
  }
  // Waits for the known level as the pills do, so a value that has not been confirmed does not
  // bring up the note.
  guard_custom_->setVisible(s.memory_guard_known &&
                            app::settings::guard_custom_note(s.record.memory_guard));
  guard_custom_->setText(qtr("settings.memory_guard.custom_note"));
  st::apply(guard_custom_, st::NOTE);
  guard_hint_->setText(qtr("settings.memory_guard.hint"));
  st::apply(guard_hint_, st::NOTE);

  sync_residency(d);
  sync_experimental(d);

  device_block_->setVisible(s.device_known);
  if (!s.device_known) return;
  device_label_->setText(qtr("settings.default_device"));
  st::apply(device_label_, st::BODY);
  // The same options as a model's own device picker: automatic, each GPU the engine lists, a
  // configured GPU it no longer lists, and the processor.
  namespace pr = app::model_params;
  const app::EngineState& engine = d.get<app::EngineOps>().state();
  std::vector<pr::SelectOption> options =
      pr::device_options(engine.gpus, engine.gpus_loaded, s.record.default_device);
  // The index is used on the list without a check, so it must lie within the options built above.
  // It also marks the active row in the loop further down.
  const size_t active = pr::active_option_idx(options, s.record.default_device);
  device_button_->setEnabled(!s.device_saving);
  // The same box sets the style and gives the padding subtracted from the label's room, so the two
  // must not drift apart. With a padding of 10 px the room is 220 - 20 - 2 = 198 px, from which
  // the caret's share is then taken.
  const st::Box& device_box = s.device_menu_open ? st::PICKER_OPEN : st::PICKER;
  st::apply(device_button_, device_box);
  // The button is at most as wide as its list.
  fit_label(device_button_, {}, qs(options[active].label), ui::caret_room(),
            DEVICE_LIST_WIDTH - 2 * device_box.pad_h - 2);
  // The caret points up while the list shows: a save in progress hides it.
  const bool list_shown = s.device_menu_open && !s.device_saving;
  st::trail_caret(device_button_, device_box, list_shown);
  // The rows are rebuilt when the options differ from the last ones; otherwise the same buttons
  // are kept and just restyled. Old rows go through deleteLater() because a row may still be
  // delivering the click that led here.
  if (options != device_options_) {
    for (QPushButton* b : device_rows_) b->deleteLater();
    device_rows_.clear();
    for (const pr::SelectOption& o : options) {
      auto* b = text_button(qs(o.id));
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
      // An option without a value stands for the automatic choice and is sent as "auto".
      QObject::connect(b, &QPushButton::clicked, this, [this, v = o.value.value_or("auto")] {
        d_.get<app::SettingsOps>().set_default_device(v);
      });
      device_list_->layout()->addWidget(b);
      device_rows_.push_back(b);
    }
    // The local list is given away here, so later code must read device_options_. The active index
    // still fits, as both hold the same options in the same order.
    device_options_ = std::move(options);
  }
  for (size_t i = 0; i < device_rows_.size(); ++i) {
    // As with the picker, the row's box gives both style and padding, and it is applied before
    // fit_label() measures the font.
    const st::Box& row_box = i == active ? st::PICKER_ROW_ON : st::PICKER_ROW;
    st::apply(device_rows_[i], row_box);
    // A row's room: the list's width less its border, its padding and the row's own padding.
    const QMargins list_pad = device_list_->layout()->contentsMargins();
    // The inactive rows get spaces in place of the check mark so that the names start at about the
    // same place. With 4 px of list padding and 8 px of row padding the room is 220 - 2 - 4 - 4 -
    // 16 = 194 px.
    fit_label(device_rows_[i], i == active ? QStringLiteral("✓  ") : QStringLiteral("    "),
              qs(device_options_[i].label), {},
              DEVICE_LIST_WIDTH - 2 - list_pad.left() - list_pad.right() - 2 * row_box.pad_h);
  }
  st::apply(device_list_, st::PICKER_LIST);
  // Follows the rebuilding and styling of the rows, because placing the list measures its height
  // from them.
  show_device_list(list_shown);
  device_hint_->setText(qtr("settings.default_device.hint"));
  st::apply(device_hint_, st::NOTE);
}

// Watches the widgets between the picker and the window, as set up in show_device_list(). Events
// are passed on, not swallowed. The filters stay installed after the list closes, which is
// harmless because place_device_list() returns at once when the list is hidden.
bool EngineTab::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Move || e->type() == QEvent::Resize) place_device_list();
  return QWidget::eventFilter(watched, e);
}

// A list that was opened is still the window's child, even when hidden, so Qt would not delete it
// along with the tab. One that was never opened is the tab's own child and is left to Qt, which
// avoids deleting it twice.
EngineTab::~EngineTab() {
  if (device_list_ && device_list_->parentWidget() != this) delete device_list_.data();
}

void EngineTab::show_device_list(bool open) {
  // The state may say open while the tab is not on screen; the list must then stay shut, or it
  // would float over another page.
  open = open && isVisible();
  if (!open) {
    device_list_->hide();
    return;
  }
  QWidget* top = window();
  // Done when the window differs from the current parent, so at the first opening or after the tab
  // moved to another window. Changing the parent hides a widget, which is why show() follows.
  if (device_list_->parentWidget() != top) device_list_->setParent(top);
  // Must come before placing, since place_device_list() ignores a hidden list. Repeated calls are
  // fine: Qt does not add a second copy of a filter already installed on a widget.
  device_list_->show();
  place_device_list();
  // The picker moves with the page (a resized window, a scrolled page): the list follows it.
  for (QWidget* w = device_button_; w && w != top; w = w->parentWidget())
    w->installEventFilter(this);
}

// An opened list is not a child of the tab, so hiding the tab would leave it on screen. The state
// is not touched, and a sync() after the tab returns can open it again.
void EngineTab::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  device_list_->hide();
}

void EngineTab::place_device_list() {
  if (!device_list_ || !device_list_->isVisible()) return;
  // Brings the height up to date with the current rows before it is used to work out the place
  // above the picker.
  device_list_->adjustSize();
  // Its top 32 px below the top of the picker, its right edge on the picker's; where the window
  // has no room below, it ends 4 px above the picker, or moves to lie inside the window.
  QWidget* host = device_list_->parentWidget();
  // The picker's top right corner in the window's coordinates. mapTo() needs the host to be an
  // ancestor of the button, which holds because a shown list has been moved to the window.
  const QPoint corner = device_button_->mapTo(host, QPoint(device_button_->width(), 0));
  // With the corner at (600, 100) and a list 140 px high, the top would be 132 below the picker or
  // 100 - 4 - 140 = -44 above it, and the left edge 600 - 220 = 380.
  const QRect r = ui::popup_place::place_between(
      corner.y() + DEVICE_LIST_DROP, corner.y() - 4 - device_list_->height(),
      corner.x() - device_list_->width(), device_list_->size(), host->size(),
      ui::popup_place::Side::Below);
  device_list_->move(r.topLeft());
  // Puts the list above its siblings in the window, so that they neither cover it nor take its
  // clicks.
  device_list_->raise();
}

}  // namespace vestral_desktop::views::settings
