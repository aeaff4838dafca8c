// The Storage tab of the settings page: the download-source pills with their saving, error and
// note lines, and the copy-inputs switch and the models-folder block.
#include "views/settings/storage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/desktop.h"
#include "app/settings/ops.h"
#include "app/settings/rules.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"
#include "views/models_dir/block.h"
#include "views/settings/rows.h"
#include "views/text.h"

namespace vestral_desktop::views::settings {

// Creates the widgets and connects the clicks; the translated texts, styles and states come from
// `sync`, so the tab is blank until its first call.
StorageTab::StorageTab(app::Desktop& d) {
  setObjectName("settings-storage");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The title above the card, as on the other tabs.
  const Section sec = section("settings-sec-storage");
  outer->addWidget(sec.root);
  outer->addStretch(1);
  QVBoxLayout* col = sec.body;
  title_ = sec.title;
  auto* row = new QHBoxLayout;
  label_ = plain_label();
  row->addWidget(label_, 1);
  saving_ = plain_label();
  saving_->setObjectName("settings-dl-source-saving");
  row->addWidget(saving_);
  row->addSpacing(8);
  std::vector<std::string_view> ids;
  // The source's value doubles as the button's object name, and the pills take the order of
  // `SOURCE_PILLS`. Both the click handler and `sync` use the same index into that list.
  for (const auto& pill : app::settings::SOURCE_PILLS) ids.push_back(pill.value);
  pills_ = pill_group(ids);
  pills_.track->setObjectName("settings-dl-source-track");
  for (size_t i = 0; i < pills_.pills.size(); ++i)
    QObject::connect(pills_.pills[i], &QPushButton::clicked, pills_.pills[i],
                     [&d, value = std::string(app::settings::SOURCE_PILLS[i].value)] {
                       d.get<app::SettingsOps>().set_download_source(value);
                     });
  row->addWidget(pills_.track);
  col->addLayout(row);
  error_ = plain_label();
  error_->setObjectName("settings-dl-source-err");
  // The engine's error may be long: it wraps within the card rather than widen the page.
  error_->setWordWrap(true);
  col->addWidget(error_);
  note_ = plain_label();
  note_->setObjectName("settings-dl-source-note");
  note_->setWordWrap(true);
  col->addWidget(note_);
  // The block takes the Desktop for itself and is synced from this tab's `sync`.
  col->addWidget(models_dir_ = new models_dir::Block(d));
  auto* sw_row = new QHBoxLayout;
  copy_label_ = plain_label();
  sw_row->addWidget(copy_label_, 1);
  switch_ = new Switch("sw-copy-input", [&d] { d.get<app::SettingsOps>().toggle_copy_input(); });
  sw_row->addWidget(switch_);
  // This row is built by hand instead of with `labelled_row`, which would have named the switch.
  // Without this call a screen reader would not get the label's words as the switch's name.
  switch_->named_by(copy_label_);
  col->addLayout(sw_row);
  copy_hint_ = plain_label();
  copy_hint_->setWordWrap(true);
  col->addWidget(copy_hint_);
}

// The settings page calls this on each of its syncs while the tab is current, with no revision
// check, so it should stay cheap and free of side effects.
void StorageTab::sync(const app::Desktop& d) {
  namespace st = ui::style;
  const app::SettingsState& s = d.get<app::SettingsOps>().state();
  title_->setText(qtr("settings.sec.storage"));
  st::apply(title_, st::SETTINGS_SECTION);
  label_->setText(qtr("settings.dl_source"));
  st::apply(label_, st::BODY);
  saving_->setVisible(s.download_source_saving);
  saving_->setText(qtr("settings.dl_source.saving"));
  st::apply(saving_, st::NOTE);
  st::apply(pills_.track, st::SEGMENT_TRACK);
  for (size_t i = 0; i < pills_.pills.size(); ++i) {
    const auto& pill = app::settings::SOURCE_PILLS[i];
    pills_.pills[i]->setText(qtr(pill.label_key));
    // The pill follows the recorded source, so a click shows only once the record has changed. If
    // the record matches no pill, none is marked. The last argument selects the compact look.
    style_pill(pills_, i, s.record.download_source == pill.value, true);
  }
  // The error has its own line and can appear together with the source's note below it.
  error_->setVisible(s.download_source_error.has_value());
  if (s.download_source_error) error_->setText(qs(*s.download_source_error));
  st::apply(error_, st::ERROR_NOTE);
  // Worked out anew from the recorded source each time, so the note and the marked pill describe
  // the same choice.
  note_->setText(qs(app::settings::download_source_note(s.record.download_source)));
  st::apply(note_, st::NOTE);
  copy_label_->setText(qtr("settings.copy_input"));
  st::apply(copy_label_, st::BODY);
  // Shown once the engine's configuration has told it: before that it would claim "off".
  switch_->setVisible(s.copy_input_known);
  // Set even while the switch is hidden, so it already has the right position when it appears.
  switch_->set_on(s.artifacts_copy_input);
  copy_hint_->setText(qtr("settings.copy_input.hint"));
  st::apply(copy_hint_, st::NOTE);
  // Runs on every pass because the block may show state that the settings record does not cover.
  models_dir_->sync(d);
}

}  // namespace vestral_desktop::views::settings
