// The settings page: the heading, the tab column and the body of the current tab. Each tab syncs
// only when a state it reads changed (or the look did), so a flag flip repaints one tab.
#include <QHBoxLayout>
#include <QPushButton>
#include <array>

#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "app/experimental/ops.h"
#include "app/locations/ops.h"
#include "app/logs/ops.h"
#include "app/residents/ops.h"
#include "app/settings/ops.h"
#include "app/update/ops.h"
#include "ui/access.h"
#include "ui/styles/settings.h"
#include "ui/widgets.h"
#include "views/page_table.h"
#include "views/settings/about.h"
#include "views/settings/engine.h"
#include "views/settings/general.h"
#include "views/settings/storage.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

// The position is the tab's number: a click casts the index to `nav::SettingsTab`, and `sync`
// casts the tab back to an index. The order must therefore match that enum and the order in which
// the bodies are added to the stack.
constexpr std::array<std::pair<const char*, std::string_view>, nav::SETTINGS_TAB_COUNT> TABS{{
    {"settings-tab-general", "settings.tab.general"},
    {"settings-tab-engine", "settings.tab.engine"},
    {"settings-tab-storage", "settings.tab.storage"},
    {"settings-tab-about", "settings.tab.about"},
}};

// The revisions a tab's picture depends on.
struct Seen {
  // Five slots suit the tab with the most sources, the engine tab; the others fill the rest with
  // 0, which never differs.
  std::array<uint64_t, 5> revs{};
  bool valid = false;
  // Compares and records in one step, so call it only when a repaint follows a true result;
  // otherwise that change is lost. The first call returns true whatever the numbers are. After {4,
  // 1, 0, 0, 0}, the same list gives false and {5, 1, 0, 0, 0} gives true.
  bool changed(const std::array<uint64_t, 5>& now) {
    if (valid && revs == now) return false;
    revs = now;
    valid = true;
    return true;
  }
};

class SettingsPage : public FramePage {
 public:
  explicit SettingsPage(app::Desktop& d)
      : FramePage(nav::Page::Settings, "settings.title", "settings.subtitle", 880, 40, 36, 20) {
    auto* row_host = new QWidget;
    auto* row = new QHBoxLayout(row_host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    auto* tabs_host = new QWidget;
    ui::access::set_tab_list(tabs_host);
    tabs_host->setFixedWidth(150);
    auto* tabs = new QVBoxLayout(tabs_host);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(2);
    for (size_t i = 0; i < TABS.size(); ++i) {
      auto* b = new QPushButton;
      b->setObjectName(TABS[i].first);
      b->setCursor(Qt::PointingHandCursor);
      // The index is captured by value, since the loop variable is gone by the time of a click.
      // The handler only records the wanted tab; `sync` switches the body.
      QObject::connect(b, &QPushButton::clicked, b, [&d, i] {
        d.get<app::SettingsOps>().set_settings_tab(nav::SettingsTab(i));
      });
      tabs->addWidget(b);
      tab_buttons_.push_back(b);
    }
    tabs->addStretch(1);
    row->addWidget(tabs_host, 0, Qt::AlignTop);
    body_ = new ui::FitStack;
    general_ = new settings::GeneralTab(d);
    engine_ = new settings::EngineTab(d);
    storage_ = new settings::StorageTab(d);
    about_ = new settings::AboutTab(d);
    // The order here sets the stack's indexes, with General at 0 and About at 3, and
    // `setCurrentIndex` relies on it.
    for (QWidget* w : {static_cast<QWidget*>(general_), static_cast<QWidget*>(engine_),
                       static_cast<QWidget*>(storage_), static_cast<QWidget*>(about_)})
      body_->addWidget(w);
    row->addWidget(body_, 1);
    column()->insertWidget(1, row_host);
  }

  void sync(const app::Desktop& d) override {
    FramePage::sync(d);
    const auto& settings = d.get<app::SettingsOps>();
    const nav::SettingsTab tab = settings.state().tab;
    // The tab column has its own record of revisions, so a change in another feature, such as the
    // logs, does not restyle the buttons.
    if (tabs_seen_.changed({settings.revision(), d.look_revision(), 0, 0, 0})) {
      for (size_t i = 0; i < tab_buttons_.size(); ++i) {
        const bool selected = size_t(tab) == i;
        tab_buttons_[i]->setText(qtr(TABS[i].second));
        tab_buttons_[i]->setProperty("selected", selected);
        ui::access::set_tab(tab_buttons_[i], selected);
        ui::style::apply(tab_buttons_[i],
                         selected ? ui::style::SETTINGS_TAB_ON : ui::style::SETTINGS_TAB);
      }
      body_->setCurrentIndex(int(tab));
    }
    const uint64_t look = d.look_revision();
    const uint64_t s = settings.revision();
    const uint64_t u = d.get<app::UpdateOps>().revision();
    // Only the current tab is synced. A tab in the background keeps the revisions of its last
    // repaint, so when it becomes current again any change it missed shows up as a difference.
    // Each list must name every feature whose state that tab reads.
    switch (tab) {
      case nav::SettingsTab::General:
        if (general_seen_.changed({s, look, u, d.get<app::LocationsOps>().revision(), 0}))
          general_->sync(d);
        break;
      case nav::SettingsTab::Engine:
        if (engine_seen_.changed({s, look, d.get<app::ResidentsOps>().revision(),
                                  d.get<app::ExperimentalOps>().revision(),
                                  d.get<app::EngineOps>().revision()}))
          engine_->sync(d);
        break;
      case nav::SettingsTab::Storage:
        // Other storage blocks read their own features: this tab always syncs.
        storage_->sync(d);
        break;
      case nav::SettingsTab::About:
        if (about_seen_.changed({s, look, u, d.get<app::LogsOps>().revision(), 0})) about_->sync(d);
        break;
    }
  }

 private:
  std::vector<QPushButton*> tab_buttons_;
  ui::FitStack* body_;
  settings::GeneralTab* general_;
  settings::EngineTab* engine_;
  settings::StorageTab* storage_;
  settings::AboutTab* about_;
  // There is no entry for the storage tab, because it is synced without a check.
  Seen tabs_seen_, general_seen_, engine_seen_, about_seen_;
};

}  // namespace

std::unique_ptr<Page> make_settings(app::Desktop& d) { return std::make_unique<SettingsPage>(d); }

}  // namespace vestral_desktop::views
