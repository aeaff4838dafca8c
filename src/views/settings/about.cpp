/*
 * Builds the About section once in the constructor, then fills in its texts, styles and visibility
 * from the app's state each time sync() runs. Most labels are created empty, so the tab needs a
 * sync() before it has anything to show. Clicks go straight to the log and update operations or
 * open a web address, and what they change becomes visible at the next sync(). The widget lists
 * kept as members tie the two halves together: sync() restyles the hairlines, links and dots that
 * the constructor recorded.
 */
#include "views/settings/about.h"

#include <spdlog/spdlog.h>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/logs/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"
#include "app/update/rules.h"
#include "common/log.h"
#include "embedded.h"
#include "texts/i18n.h"
#include "ui/flow_layout.h"
#include "ui/styles.h"
#include "ui/widgets.h"
#include "views/export_row.h"
#include "views/text.h"

ORVALIS_DECLARE_EMBED(orvalis_license_summary)

namespace vestral_desktop::views::settings {

namespace {

// The embedded summary is parsed on the first call and the result is kept for the life of the
// process, including an empty one.
const std::string& licenses_url() {
  static const std::string URL = licenses_url_from(orvalis_license_summary_text());
  return URL;
}

struct LinkDef {
  const char* id;
  std::string_view label_key;
  const char* address;  // null: the licences page of the summary
};
// The order here is the order on screen, and sync() pairs links_[i] with LINKS[i]. A new entry
// also needs the array's size changed.
constexpr std::array<LinkDef, 4> LINKS{{
    {"about-site", "settings.website", ORVALIS_SITE_URL},
    {"about-team", "settings.team", ORVALIS_TEAM_URL},
    {"about-feedback", "settings.feedback", ORVALIS_FEEDBACK_URL},
    {"third-party-licenses", "settings.licenses", nullptr},
}};

// A one-pixel line of the theme's hairline colour (a sunken frame line would be drawn black).
QWidget* rule(std::vector<QWidget*>& rules) {
  auto* line = new QWidget;
  line->setObjectName("about-layer-line");
  line->setFixedHeight(1);
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Asks Qt to paint a style sheet background on this bare QWidget, which has no drawing of its
  // own.
  line->setAttribute(Qt::WA_StyledBackground);
  // The list does not own the line; it lets sync() find it again for styling. Ownership comes from
  // the layout the caller puts it in.
  rules.push_back(line);
  return line;
}

}  // namespace

std::string licenses_url_from(std::string_view summary) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends in the empty result below. For example {"url":"x"} gives x, while {"url":5}, [] and
  // broken JSON all give an empty string.
  const auto doc = nlohmann::json::parse(summary, nullptr, false);
  if (!doc.is_object()) return {};
  const auto it = doc.find("url");
  if (it == doc.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The click handlers keep a reference to the Desktop, so it has to outlive this tab.
AboutTab::AboutTab(app::Desktop& d) {
  setObjectName("settings-about");
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  section_ = section("settings-sec-about");
  col->addWidget(section_.root);
  col->addStretch(1);
  section_.body->setSpacing(14);

  auto* head = new QHBoxLayout;
  head->setSpacing(14);
  head->addWidget(new ui::BrandLogo(46));
  auto* names = new QVBoxLayout;
  names->setSpacing(3);
  auto* name_row = new QHBoxLayout;
  name_row->setSpacing(8);
  name_ = plain_label();
  version_ = text_button("about-version");
  flash_ = plain_label();
  flash_->setObjectName("about-version-flash");
  QObject::connect(version_, &QPushButton::clicked, this,
                   [&d] { d.get<app::LogsOps>().copy_version(); });
  // The three sit on one text baseline: each starts at the top, moved down by sync() as far as
  // its font's ascent falls short of the tallest one's.
  name_row->addWidget(name_, 0, Qt::AlignTop);
  // The button gets a column of its own so that align_name_row() can lower it through the column's
  // top margin, leaving the button's own margins and size alone. The stretch under it keeps it at
  // the top.
  version_col_ = new QVBoxLayout;
  version_col_->setContentsMargins(0, 0, 0, 0);
  version_col_->addWidget(version_);
  version_col_->addStretch(1);
  name_row->addLayout(version_col_);
  name_row->addWidget(flash_, 0, Qt::AlignTop);
  name_row->addStretch(1);
  names->addLayout(name_row);
  tagline_ = new ui::FineLabel;
  names->addWidget(tagline_);
  head->addLayout(names, 1);
  section_.body->addLayout(head);

  // Each layer: a hairline with 12 px of room under it, then its row.
  const auto layer = [&] {
    // Each call appends to the section's body at once, so the order of the calls is the order of
    // the layers: updates, logs, footer.
    auto* box = new QVBoxLayout;
    box->setSpacing(12);
    box->addWidget(rule(rules_));
    section_.body->addLayout(box);
    return box;
  };
  QVBoxLayout* update_layer = layer();
  auto* update = new QHBoxLayout;
  update->setSpacing(10);
  update_label_ = plain_label();
  update_status_ = plain_label();
  update_status_->setObjectName("update-status");
  // The longest text of the row ("Downloaded — click Restart to install …" in English): on a
  // narrow window it wraps beside the button instead of losing its end.
  update_status_->setWordWrap(true);
  update_status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  update_dot_ = plain_label(QStringLiteral("·"));
  update_button_ = text_button("update-check");
  QObject::connect(update_button_, &QPushButton::clicked, this, [&d] {
    auto& ops = d.get<app::UpdateOps>();
    // The action is worked out from the state at the moment of the click, not remembered from the
    // last sync(). If the state has moved on and offers no button, the click does nothing.
    const auto row = app::update::update_row(ops.state());
    if (!row.button) return;
    // The bare return above fixes the lambda's return type as void, so each operation returned
    // from here must be void too.
    switch (row.button->action) {
      case app::update::UpdateAction::Check:
        return ops.check_update();
      case app::update::UpdateAction::Download:
        return ops.download_update();
      case app::update::UpdateAction::Install:
        return ops.install_update();
      case app::update::UpdateAction::Restart:
        return ops.restart_for_update();
      case app::update::UpdateAction::OpenInstaller:
        return ops.open_update_in_finder();
    }
  });
  update->addWidget(update_label_);
  // The status takes the spare width, and being right-aligned its text ends next to the dot and
  // the button.
  update->addWidget(update_status_, 1);
  update->addWidget(update_dot_);
  update->addWidget(update_button_);
  update_layer->addLayout(update);

  QVBoxLayout* logs_layer = layer();
  auto* logs = new QHBoxLayout;
  logs->setSpacing(16);
  logs_label_ = plain_label();
  logs_open_ = text_button("open-logs-dir");
  logs_export_ = text_button("export-logs");
  QObject::connect(logs_open_, &QPushButton::clicked, this,
                   [&d] { d.get<app::LogsOps>().open_logs_dir(); });
  QObject::connect(logs_export_, &QPushButton::clicked, this,
                   [&d] { d.get<app::LogsOps>().export_logs(); });
  logs->addWidget(logs_label_, 1);
  logs->addWidget(logs_open_);
  logs->addWidget(logs_export_);
  logs_layer->addLayout(logs);
  export_row_ = new ExportResultRow(d, "log", [&d] { d.get<app::LogsOps>().dismiss_log_export(); });
  logs_layer->addWidget(export_row_);

  // The footer: the links, wrapping onto a second line in a narrow window, and 6 px under them
  // the built-by line.
  auto* footer = new QVBoxLayout;
  footer->setSpacing(6);
  layer()->addLayout(footer);
  auto* link_host = new QWidget;
  auto* link_row = new ui::FlowLayout(link_host, 8);
  // A dot goes before each link but the first, so four links get three dots.
  for (size_t i = 0; i < LINKS.size(); ++i) {
    if (i > 0) {
      dots_.push_back(plain_label(QStringLiteral("·")));
      link_row->addWidget(dots_.back());
    }
    auto* b = text_button(LINKS[i].id);
    // The handler copies this pointer rather than the loop index. The addresses live in a constant
    // table, so the pointer stays valid after the constructor returns.
    const char* address = LINKS[i].address;
    QObject::connect(b, &QPushButton::clicked, this, [address] {
      if (address) return void(app::open_web_address(address));
      // Reached for the entry with a null address. The summary is first read on such a click, and
      // if it gives no address a warning is logged and nothing is opened.
      if (licenses_url().empty()) {
        kelvarn_common::log::logger("vestral_desktop::settings")
            ->warn("许可与致谢：内嵌的 summary.json 里读不到网址");
        return;
      }
      app::open_web_address(licenses_url());
    });
    links_.push_back(b);
    link_row->addWidget(b);
  }
  footer->addWidget(link_host);
  built_by_ = new ui::FineLabel;
  footer->addWidget(built_by_);
}

void AboutTab::sync(const app::Desktop& d) {
  namespace st = ui::style;
  const auto& settings = d.get<app::SettingsOps>().state();
  const auto& logs = d.get<app::LogsOps>().state();
  section_.title->setText(qtr("settings.sec.about"));
  st::apply(section_.title, st::SETTINGS_SECTION);
  for (QWidget* line : rules_) st::apply(line, st::RULE);
  name_->setText(qtr("settings.about_name"));
  st::apply(name_, st::ABOUT_NAME);
  version_->setText(qs("v" + settings.record.version));
  version_->setToolTip(qtr("settings.version_copy_tip"));
  st::apply(version_, st::FAINT_LINK);
  // version_copied has three states: unset hides the note, true shows that the copy worked, false
  // that it failed.
  flash_->setVisible(logs.version_copied.has_value());
  if (logs.version_copied) {
    flash_->setText(
        qtr(*logs.version_copied ? "settings.version_copied" : "settings.version_copy_failed"));
    st::apply(flash_, *logs.version_copied ? st::OK_NOTE : st::WARN_STATUS);
  }
  tagline_->setText(qtr("settings.about_tagline"));
  st::apply(tagline_, st::ABOUT_TAGLINE);

  // The click handler calls the same rule, so the button's label and its action follow from one
  // source.
  const auto row = app::update::update_row(d.get<app::UpdateOps>().state());
  update_label_->setText(qtr("settings.update"));
  st::apply(update_label_, st::BODY);
  update_status_->setVisible(row.status.has_value());
  if (row.status) update_status_->setText(qs(row.status->to_text()));
  st::apply(update_status_, st::NOTE);
  update_dot_->setVisible(row.separator);
  st::apply(update_dot_, st::FAINT_NOTE);
  update_button_->setVisible(row.button.has_value());
  if (row.button) {
    // The object name follows the action on offer, so the one given in the constructor lasts until
    // the first sync() that has a button.
    update_button_->setObjectName(qs(row.button->id));
    // Points into the operations' state and is used within this call, not stored.
    const auto* offered = d.get<app::UpdateOps>().state().offered
                              ? &*d.get<app::UpdateOps>().state().offered
                              : nullptr;
    // The version is filled into the label for a download with a known offer; any other case uses
    // the plain label.
    update_button_->setText(row.button->action == app::update::UpdateAction::Download && offered
                                ? qs(i18n::trf(row.button->label_key, {{"v", offered->version}}))
                                : qtr(row.button->label_key));
    st::apply(update_button_, st::LINK);
  }

  logs_label_->setText(qtr("settings.logs"));
  st::apply(logs_label_, st::BODY);
  logs_open_->setText(qtr("settings.logs.open"));
  st::apply(logs_open_, st::LINK);
  logs_export_->setText(
      qtr(logs.log_export_busy ? "settings.logs.exporting" : "settings.logs.export"));
  st::apply(logs_export_, logs.log_export_busy ? st::LINK_PLAIN : st::LINK);
  export_row_->sync(logs.log_export_result);

  for (size_t i = 0; i < links_.size(); ++i) {
    // "&" would turn into a keyboard mnemonic on a button.
    links_[i]->setText(qtr(LINKS[i].label_key).replace(QLatin1Char('&'), QLatin1String("&&")));
    st::apply(links_[i], st::LINK_PLAIN);
  }
  for (QLabel* dot : dots_) st::apply(dot, st::ABOUT_DOT);
  built_by_->setText(qtr("settings.built_by"));
  st::apply(built_by_, st::ABOUT_BUILT_BY);
  // Comes after the texts and styles above because it measures the fonts and the button's size
  // hint they produce.
  align_name_row();
}

// Say the name's ascent is 22, the flash's 11, and the version has ascent 12 and height 15 in a
// button 21 high. The version's baseline is then (21 - 15) / 2 + 12 = 15, the lowest baseline is
// 22, and the top margins become 0 for the name, 7 for the version and 11 for the flash.
void AboutTab::align_name_row() {
  // Where each one's text baseline falls below its top: a label's text starts at its top, the
  // version button centres its text in its height.
  const QFontMetrics name(name_->font()), version(version_->font()), flash(flash_->font());
  const int version_base =
      (version_->sizeHint().height() - version.height()) / 2 + version.ascent();
  // Taking the largest of the three keeps each margin below at zero or more.
  const int base = std::max({name.ascent(), version_base, flash.ascent()});
  name_->setContentsMargins(0, base - name.ascent(), 0, 0);
  version_col_->setContentsMargins(0, base - version_base, 0, 0);
  flash_->setContentsMargins(0, base - flash.ascent(), 0, 0);
}

}  // namespace vestral_desktop::views::settings
