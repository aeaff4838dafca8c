/*
 * Builds the widgets of the general settings tab once and afterwards redraws them from the
 * application's state. The constructor creates the rows and connects each control to an operation
 * of SettingsOps, UpdateOps or LocationsOps; the click handlers change no widget themselves. The
 * result of a click becomes visible when `sync` next reads those features' states and sets texts,
 * visibility and styles. Nearly all wording is set in `sync` rather than at construction, so a
 * change of language or theme goes through the same pass as a change of data. The locations block
 * is split off into its own build and sync pair, run at the end of each.
 */
#include "views/settings/general.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <array>
#include <string>

#include "app/core/desktop.h"
#include "app/locations/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"
#include "data/settings.h"
#include "serve/cli_install.h"
#include "ui/fit_text.h"
#include "ui/paint.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::settings {

namespace {

// `id` becomes the button's object name, `value` is the word sent to the operation on a click, and
// `label_key` is translated again on each sync. `spoken_key` may stay empty, as it does for the
// themes, whose pills get no separate accessible name.
struct PillDef {
  std::string_view id;
  std::string_view value;
  std::string_view label_key;
  std::string_view spoken_key = {};
};
// One pill per choice of the preferences' lists, in their order; the value is the choice's word.
namespace choices = data::settings;
// The index ties everything together: a click on pill 1 sends `choices::THEMES[1].word`, and
// `sync` marks pill 1 when the record holds `choices::THEMES[1].value`. The label keys here are
// matched to that order by hand.
constexpr std::array<PillDef, 3> THEMES{
    {{"th-light", choices::THEMES[0].word, "settings.theme.light"},
     {"th-dark", choices::THEMES[1].word, "settings.theme.dark"},
     {"th-system", choices::THEMES[2].word, "settings.theme.system"}}};
constexpr std::array<PillDef, 2> LANGS{
    {{"lang-zh", choices::LANGS[0].word, "settings.lang.zh", "settings.lang.zh.spoken"},
     {"lang-en", choices::LANGS[1].word, "settings.lang.en", "settings.lang.en.spoken"}}};
// A choice added to the preferences stops the build here until it has a pill. Only the counts are
// compared, so the order of the labels remains the editor's duty.
static_assert(THEMES.size() == choices::THEMES.size() && LANGS.size() == choices::LANGS.size());

// A path (or another engine text) on one line, cut with an ellipsis to whatever width the row has
// now (again on every resize); the tooltip keeps it whole.
fit_text::FitText* path_label(const char* id) {
  auto* l = new fit_text::FitText;
  l->setObjectName(id);
  // With an ignored horizontal policy the text's own width plays no part in the layout, so a long
  // path cannot push the page wider. The label has no parent yet; it gets one when its layout is
  // placed in a widget.
  l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return l;
}

// Text and tooltip are set together from the same string, so the tooltip cannot keep an older path
// than the one on the row.
void set_path(fit_text::FitText* label, const std::string& path) {
  const QString full = qs(path);
  label->set_text(full);
  ui::access::set_tip(label, full);
}

}  // namespace

GeneralTab::GeneralTab(app::Desktop& d) {
  setObjectName("settings-general");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(20);

  appear_ = section("settings-sec-appear");
  theme_label_ = plain_label();
  themes_ = pill_group({THEMES[0].id, THEMES[1].id, THEMES[2].id});
  // Kept at the pills' height, so the round ends fit the track drawn.
  themes_.track->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The word is copied into the handler as a std::string, while the Desktop is captured by
  // reference and must outlive the tab. Passing `this` as the context ends the connection when the
  // tab is destroyed.
  for (size_t i = 0; i < THEMES.size(); ++i)
    QObject::connect(
        themes_.pills[i], &QPushButton::clicked, this,
        [&d, v = std::string(THEMES[i].value)] { d.get<app::SettingsOps>().set_theme(v); });
  appear_.body->addLayout(labelled_row(theme_label_, themes_.track));
  lang_label_ = plain_label();
  langs_ = pill_group({LANGS[0].id, LANGS[1].id});
  langs_.track->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  for (size_t i = 0; i < LANGS.size(); ++i)
    QObject::connect(
        langs_.pills[i], &QPushButton::clicked, this,
        [&d, v = std::string(LANGS[i].value)] { d.get<app::SettingsOps>().set_language(v); });
  appear_.body->addLayout(labelled_row(lang_label_, langs_.track));
  // Why these preferences are the defaults, or why changes will not be kept.
  prefs_note_ = plain_label();
  prefs_note_->setObjectName(QStringLiteral("settings-prefs-note"));
  prefs_note_->setWordWrap(true);
  appear_.body->addWidget(prefs_note_);
  col->addWidget(appear_.root);

  system_ = section("settings-sec-system");
  autostart_label_ = plain_label();
  // The handler asks for a toggle and passes no value. The switch does not move on its own: it
  // changes when `sync` hands it the recorded autostart state.
  autostart_ = new Switch("sw-autostart", [&d] { d.get<app::SettingsOps>().toggle_autostart(); });
  system_.body->addLayout(labelled_row(autostart_label_, autostart_));
  cli_label_ = plain_label();
  // `labelled_row` takes a single widget on the right, so the status text and the install button
  // share this holder. `sync` shows at most one of the two.
  auto* cli_right = new QWidget;
  auto* cr = new QHBoxLayout(cli_right);
  cr->setContentsMargins(0, 0, 0, 0);
  cli_status_ = plain_label();
  cli_status_->setObjectName(QStringLiteral("cli-status"));
  cli_install_ = text_button("install-cli");
  QObject::connect(cli_install_, &QPushButton::clicked, this,
                   [&d] { d.get<app::UpdateOps>().install_cli(); });
  cr->addWidget(cli_status_);
  cr->addWidget(cli_install_);
  system_.body->addLayout(labelled_row(cli_label_, cli_right));
  cli_hint_ = plain_label();
  cli_hint_->setWordWrap(true);
  system_.body->addWidget(cli_hint_);
  cli_msg_row_ = new QWidget;
  auto* mr = new QHBoxLayout(cli_msg_row_);
  mr->setContentsMargins(0, 0, 0, 0);
  cli_msg_ = plain_label();
  cli_msg_->setObjectName(QStringLiteral("cli-msg"));
  cli_msg_->setWordWrap(true);
  cli_dismiss_ = text_button("cli-msg-dismiss");
  cli_dismiss_->setText(QStringLiteral("✕"));
  QObject::connect(cli_dismiss_, &QPushButton::clicked, this,
                   [&d] { d.get<app::UpdateOps>().dismiss_cli_note(); });
  // The stretch gives the message all the free width, so it wraps there and the dismiss button
  // stays at the right edge.
  mr->addWidget(cli_msg_, 1);
  mr->addWidget(cli_dismiss_);
  system_.body->addWidget(cli_msg_row_);
  col->addWidget(system_.root);

  // This has to run before the next line, because it is what creates `locations_.root`.
  build_locations(d);
  col->addWidget(locations_.root);
  // Spare height collects below the last section instead of spreading the cards apart.
  col->addStretch(1);
}

void GeneralTab::build_locations(app::Desktop& d) {
  locations_ = section("settings-sec-locations");
  // The handlers below capture this reference, which means they refer to the feature object itself
  // and not to a local of this function. They stay valid after the return for as long as the
  // Desktop keeps that object.
  auto& ops = d.get<app::LocationsOps>();
  data_label_ = plain_label();
  data_open_ = text_button("loc-data-open");
  QObject::connect(data_open_, &QPushButton::clicked, this, [&ops] { ops.open_data_dir(); });
  locations_.body->addLayout(labelled_row(data_label_, data_open_));
  data_path_ = path_label("loc-data-path");
  locations_.body->addWidget(data_path_);
  locations_.body->addSpacing(4);

  export_label_ = plain_label();
  auto* actions = new QWidget;
  auto* ar = new QHBoxLayout(actions);
  ar->setContentsMargins(0, 0, 0, 0);
  ar->setSpacing(12);
  export_source_ = plain_label();
  export_open_ = text_button("loc-export-open");
  export_gear_ = new ui::GearButton(QStringLiteral("loc-export-gear"));
  QObject::connect(export_open_, &QPushButton::clicked, this, [&ops] { ops.open_export_dir(); });
  // The gear only flips `gear_open` in the locations state through its operation; the menu row
  // below follows on the next sync.
  QObject::connect(export_gear_, &QPushButton::clicked, this, [&ops] { ops.toggle_gear(); });
  ar->addWidget(export_source_);
  ar->addWidget(export_open_);
  ar->addWidget(export_gear_);
  locations_.body->addLayout(labelled_row(export_label_, actions));
  export_path_ = path_label("loc-export-path");
  locations_.body->addWidget(export_path_);
  menu_row_ = new QWidget;
  auto* mr = new QHBoxLayout(menu_row_);
  mr->setContentsMargins(0, 0, 0, 0);
  mr->setSpacing(16);
  export_pick_ = text_button("loc-export-pick");
  export_reset_ = text_button("loc-export-reset");
  QObject::connect(export_pick_, &QPushButton::clicked, this, [&ops] { ops.pick_export_dir(); });
  QObject::connect(export_reset_, &QPushButton::clicked, this, [&ops] { ops.reset_export_dir(); });
  mr->addWidget(export_pick_);
  mr->addWidget(export_reset_);
  // The trailing stretch keeps both links at the left, also when the reset link is hidden.
  mr->addStretch(1);
  locations_.body->addWidget(menu_row_);
  // The engine's error may be long: one line cut to the row, whole in the tooltip, so it never
  // widens the page.
  export_error_ = path_label("loc-export-error");
  locations_.body->addWidget(export_error_);
}

// Safe to repeat: it creates no widgets and only overwrites what the constructor made. The
// settings page skips the call when no revision this tab depends on has moved, so a new state read
// here needs its feature's revision added there too.
void GeneralTab::sync(const app::Desktop& d) {
  namespace st = ui::style;
  const app::SettingsState& s = d.get<app::SettingsOps>().state();
  appear_.title->setText(qtr("settings.sec.appear"));
  st::apply(appear_.title, st::SETTINGS_SECTION);
  theme_label_->setText(qtr("settings.theme"));
  st::apply(theme_label_, st::BODY);
  for (size_t i = 0; i < THEMES.size(); ++i) {
    themes_.pills[i]->setText(qtr(THEMES[i].label_key));
    // The mark comes from the recorded theme, not from the last click, so a choice that was not
    // recorded never looks chosen. The last argument picks the wide look instead of the compact
    // one.
    style_pill(themes_, i, s.record.theme == choices::THEMES[i].value, false);
  }
  // Comes after the loop because the radius is half the track's size hint, and the pills' texts
  // and styles decide that height. A hint of 31 pixels gives a radius of 15.
  style_round_track(themes_);
  lang_label_->setText(qtr("settings.lang"));
  st::apply(lang_label_, st::BODY);
  for (size_t i = 0; i < LANGS.size(); ++i) {
    langs_.pills[i]->setText(qtr(LANGS[i].label_key));
    // Each language shows its own name; a listener hears it in the interface language.
    langs_.pills[i]->setAccessibleName(qtr(LANGS[i].spoken_key));
    style_pill(langs_, i, s.record.lang == choices::LANGS[i].value, false);
  }
  style_round_track(langs_);
  // Without a note the label is hidden and keeps its old text, which is harmless because the text
  // is replaced whenever a note is present.
  prefs_note_->setVisible(s.prefs_note.has_value());
  if (s.prefs_note) prefs_note_->setText(qs(s.prefs_note->to_text()));
  st::apply(prefs_note_, st::ERROR_NOTE);

  system_.title->setText(qtr("settings.sec.system"));
  st::apply(system_.title, st::SETTINGS_SECTION);
  autostart_label_->setText(qtr("settings.autostart"));
  st::apply(autostart_label_, st::BODY);
  // Setting the switch does not run its operation, so showing the state cannot toggle it back.
  autostart_->set_on(s.record.autostart);

  const app::UpdateState& u = d.get<app::UpdateOps>().state();
  cli_label_->setText(qtr("settings.cli"));
  st::apply(cli_label_, st::BODY);
  // The command's state as last read off the UI thread (on entering the tab); until that read
  // is in, the row says nothing of it.
  const bool known = u.cli_status.has_value();
  const auto cli = u.cli_status.value_or(cli_install::CliStatus::NotSupported);
  const bool installed = cli == cli_install::CliStatus::UpToDate;
  // Offered only when there is something to install and no work is running. While busy the button
  // gives way to the status text.
  cli_install_->setVisible(cli == cli_install::CliStatus::Installable && !u.cli_busy);
  cli_install_->setText(qtr("settings.cli.install"));
  st::apply(cli_install_, st::LINK_SMALL);
  // Must follow the line that sets the button's visibility. `isVisibleTo` tells whether the button
  // would show if this tab were shown; `isVisible` would be false whenever the tab itself is
  // hidden, and the status would then appear beside the button.
  cli_status_->setVisible(known && !cli_install_->isVisibleTo(this));
  // The Debian package's tool is reached through its own command, which is on the search path.
  const bool system_package = u.way == app::UpdateWay::PackageManager;
  // UpToDate reads as installed, and NotSupported depends on whether a package manager handles
  // updates. Any other state reads as installing: for Installable that text is seen only while
  // busy, since otherwise the button takes its place.
  cli_status_->setText(installed ? qtr("settings.cli.installed")
                       : cli != cli_install::CliStatus::NotSupported
                           ? qtr("settings.cli.installing")
                       : system_package ? qtr("settings.cli.via_package")
                                        : qtr("settings.cli.unavailable"));
  st::apply(cli_status_, installed ? st::MUTED_STATUS : st::NOTE);
  cli_hint_->setVisible(installed);
  if (installed) {
    cli_hint_->setText(cli_install::local_bin_on_path_now()
                           ? qtr("settings.cli.usage.linux")
                           : qtr("settings.cli.usage.linux.nopath"));
    st::apply(cli_hint_, st::NOTE);
  }
  // Once the command is up to date the usage hint takes over, and the note's row stays hidden even
  // if the state still holds a note.
  cli_msg_row_->setVisible(!installed && u.cli_note.has_value());
  if (u.cli_note) cli_msg_->setText(qs(u.cli_note->to_text()));
  st::apply(cli_msg_, st::NOTE);
  cli_dismiss_->setToolTip(qtr("settings.cli.dismiss"));
  st::apply(cli_dismiss_, st::FAINT_LINK);

  sync_locations(d);
}

void GeneralTab::sync_locations(const app::Desktop& d) {
  namespace st = ui::style;
  const app::LocationsState& l = d.get<app::LocationsOps>().state();
  // Before the first reading there is nothing to show: the whole section stays out.
  locations_.root->setVisible(l.info.has_value());
  // Everything below dereferences `info`, so this return must stay ahead of it. An error that
  // arrives before the first reading is not shown either, because its label lies inside the hidden
  // section.
  if (!l.info) return;
  locations_.title->setText(qtr("settings.sec.locations"));
  st::apply(locations_.title, st::SETTINGS_SECTION);
  data_label_->setText(qtr("settings.data_dir"));
  st::apply(data_label_, st::BODY);
  data_open_->setText(qtr("settings.open"));
  // Each "Open →" is heard by the folder it opens: the two look alike side by side.
  data_open_->setAccessibleName(qtr("settings.data_dir.open"));
  st::apply(data_open_, st::LINK);
  set_path(data_path_, l.info->data_dir);
  st::apply(data_path_, st::NOTE);
  export_label_->setText(qtr("settings.export_dir"));
  st::apply(export_label_, st::BODY);
  export_source_->setText(qtr(l.info->export_is_default ? "settings.export_dir.default"
                                                        : "settings.export_dir.custom"));
  st::apply(export_source_, st::BODY_MUTED);
  export_open_->setText(qtr("settings.open"));
  export_open_->setAccessibleName(qtr("settings.export_dir.open"));
  st::apply(export_open_, st::LINK);
  // The gear receives an already picked colour, so it has to be given again on each sync to follow
  // a change of theme.
  export_gear_->set_color(theme::MUTED_INK.pick());
  ui::access::set_tip(export_gear_, qtr("settings.export_dir.gear"));
  st::apply(export_gear_, st::CLEAR);
  set_path(export_path_, l.info->export_dir);
  st::apply(export_path_, st::NOTE);
  menu_row_->setVisible(l.gear_open);
  export_pick_->setText(qtr("settings.export_dir.pick"));
  st::apply(export_pick_, st::LINK);
  // With the default folder in use there is nothing to reset. The link sits in the menu row, so it
  // shows only when the folder is custom and the gear is open.
  export_reset_->setVisible(!l.info->export_is_default);
  export_reset_->setText(qtr("settings.export_dir.reset"));
  st::apply(export_reset_, st::LINK_PLAIN);
  // The error lies outside the menu row, so it stays readable after the gear is closed.
  export_error_->setVisible(l.error.has_value());
  if (l.error) set_path(export_error_, l.error->to_text());
  st::apply(export_error_, st::NOTE);
}

}  // namespace vestral_desktop::views::settings
