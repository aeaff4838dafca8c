// The settings page: the heading, the tab column and the body of the current tab. The storage tab
// is built here; the general, engine and about tabs show their frame until their work lands.
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/settings/ops.h"
#include "app/view_rules.h"
#include "ui/cards.h"
#include "ui/styles.h"
#include "views/models_dir/block.h"
#include "views/page_table.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

// Tab clicks only store the chosen tab in SettingsOps; the page changes when sync reads that state
// back and restyles the buttons, switches the stack and refreshes the bodies. Constructors build
// widgets without text, and the sync methods fill in texts and styles, so a sync has to run before
// the page reads properly. One index ties together this table, the SettingsTab values, the buttons
// and the stacked bodies: row 2 is the storage button, SettingsTab(2) and stack index 2.
// Reordering one means reordering the others.
constexpr std::array<std::pair<const char*, std::string_view>, nav::SETTINGS_TAB_COUNT> TABS{{
    {"settings-tab-general", "settings.tab.general"},
    {"settings-tab-engine", "settings.tab.engine"},
    {"settings-tab-storage", "settings.tab.storage"},
    {"settings-tab-about", "settings.tab.about"},
}};

// The on/off switch of a settings row.
class Switch : public QWidget {
 public:
  explicit Switch(const char* id) {
    setObjectName(id);
    setFixedSize(36, 20);
    setCursor(Qt::PointingHandCursor);
  }
  // Returns early when the value is unchanged, so the repeated calls from sync cause no needless
  // repaint.
  void set_on(bool on) {
    if (on == on_) return;
    on_ = on;
    update();
  }
  bool on() const { return on_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The colours are picked at each paint rather than stored, so a repaint is enough to take up a
    // changed theme.
    p.setBrush(on_ ? theme::PRIMARY.pick() : theme::MUTED_FILL.pick().darker(115));
    // The radius of 10 is half the fixed height of 20, which makes the track's ends full half
    // circles.
    p.drawRoundedRect(rect(), 10, 10);
    p.setBrush(Qt::white);
    // The knob is 16 wide in a track of 36: off it spans 2 to 18, on it spans 18 to 34, leaving a
    // margin of 2 at either end.
    p.drawEllipse(QRectF(on_ ? 18 : 2, 2, 16, 16));
  }

 private:
  bool on_ = false;
};

// The storage body: one card with the download source row, its error and note, the copy-input row
// and the models directory block. It isn't a View itself; SettingsPage calls its sync and passes
// the Desktop on.
class StorageTab : public QWidget {
 public:
  explicit StorageTab(app::Desktop& d) {
    setObjectName("settings-storage");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* section = ui::card();
    outer->addWidget(section);
    // The stretch takes the spare height, so the card stays at the top instead of growing with the
    // page.
    outer->addStretch(1);
    auto* col = new QVBoxLayout(section);
    col->setContentsMargins(20, 16, 20, 16);
    col->setSpacing(8);
    title_ = plain_label();
    col->addWidget(title_);
    auto* row = new QHBoxLayout;
    label_ = plain_label();
    row->addWidget(label_, 1);
    saving_ = plain_label();
    saving_->setObjectName("settings-dl-source-saving");
    row->addWidget(saving_);
    row->addSpacing(8);
    track_ = new QWidget;
    track_->setObjectName("settings-dl-source-track");
    auto* track = new QHBoxLayout(track_);
    track->setContentsMargins(2, 2, 2, 2);
    track->setSpacing(2);
    // The pills are created in SOURCE_PILLS order and sync pairs them with that table by index, so
    // pills_ must keep this order and length.
    for (const auto& pill : app::rules::SOURCE_PILLS) {
      auto* b = new QPushButton;
      b->setObjectName(qs(pill.value));
      b->setCursor(Qt::PointingHandCursor);
      // Changing the source is the settings operations' work; the pill shows the engine's value.
      pills_.push_back(b);
      track->addWidget(b);
    }
    row->addWidget(track_);
    col->addLayout(row);
    error_ = plain_label();
    error_->setObjectName("settings-dl-source-err");
    col->addWidget(error_);
    note_ = plain_label();
    note_->setObjectName("settings-dl-source-note");
    note_->setWordWrap(true);
    col->addWidget(note_);
    auto* sw_row = new QHBoxLayout;
    copy_label_ = plain_label();
    sw_row->addWidget(copy_label_, 1);
    switch_ = new Switch("sw-copy-input");
    sw_row->addWidget(switch_);
    col->addLayout(sw_row);
    copy_hint_ = plain_label();
    copy_hint_->setWordWrap(true);
    col->addWidget(copy_hint_);
    col->addWidget(models_dir_ = new models_dir::Block(d));
  }

  void sync(const app::Desktop& d) {
    namespace st = ui::style;
    const app::SettingsState& s = d.get<app::SettingsOps>().state();
    title_->setText(qtr("settings.sec.storage"));
    st::apply(title_, st::SECTION_TITLE);
    label_->setText(qtr("settings.dl_source"));
    st::apply(label_, st::BODY);
    // While hidden, the label takes no room in the row, and the stretching source label gets its
    // width.
    saving_->setVisible(s.dl_source_saving);
    saving_->setText(qtr("settings.dl_source.saving"));
    st::apply(saving_, st::NOTE);
    st::apply(track_, st::SEGMENT_TRACK);
    for (size_t i = 0; i < pills_.size(); ++i) {
      const auto& pill = app::rules::SOURCE_PILLS[i];
      // Selection comes from comparing the recorded source with the pill's value, so a source that
      // matches no pill leaves them all unselected.
      const bool selected = s.record.download_source == pill.value;
      pills_[i]->setText(qtr(pill.label_key));
      pills_[i]->setProperty("selected", selected);
      st::apply(pills_[i], selected ? st::SEGMENT_ON : st::SEGMENT);
    }
    error_->setVisible(s.dl_source_err.has_value());
    // The optional is read only when it holds an error; otherwise the label keeps its old text,
    // which is hidden by the line above.
    if (s.dl_source_err) error_->setText(qs(*s.dl_source_err));
    st::apply(error_, st::ERROR_NOTE);
    note_->setText(qs(app::rules::download_source_note(s.record.download_source)));
    st::apply(note_, st::NOTE);
    copy_label_->setText(qtr("settings.copy_input"));
    st::apply(copy_label_, st::BODY);
    switch_->set_on(s.copy_input);
    copy_hint_->setText(qtr("settings.copy_input.hint"));
    st::apply(copy_hint_, st::NOTE);
    models_dir_->sync(d);
  }

 private:
  // These pointers don't own their widgets: the layouts place them under this tab, and Qt deletes
  // them with their parent.
  QLabel* title_;
  QLabel* label_;
  QLabel* saving_;
  QWidget* track_;
  std::vector<QPushButton*> pills_;
  QLabel* error_;
  QLabel* note_;
  QLabel* copy_label_;
  Switch* switch_;
  QLabel* copy_hint_;
  models_dir::Block* models_dir_;
};

// A tab body of later work: its title in a card.
class TabFrame : public QWidget {
 public:
  TabFrame(const char* id, std::string_view key) : key_(key) {
    setObjectName(id);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* c = ui::card();
    auto* col = new QVBoxLayout(c);
    col->setContentsMargins(20, 16, 20, 16);
    title_ = plain_label();
    col->addWidget(title_);
    outer->addWidget(c);
    outer->addStretch(1);
  }
  void sync() {
    title_->setText(qtr(key_));
    ui::style::apply(title_, ui::style::SECTION_TITLE);
  }

 private:
  // A view, not a copy: the key's characters must outlive the frame, which holds for the string
  // literals passed by SettingsPage.
  std::string_view key_;
  QLabel* title_;
};

// Joins the tab column and the stacked bodies in one row, and passes each sync on to them.
class SettingsPage : public FramePage {
 public:
  explicit SettingsPage(app::Desktop& d)
      : FramePage(nav::Page::Settings, "settings.title", "settings.subtitle", 880) {
    auto* row_host = new QWidget;
    auto* row = new QHBoxLayout(row_host);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(20);
    auto* tabs_host = new QWidget;
    tabs_host->setFixedWidth(150);
    auto* tabs = new QVBoxLayout(tabs_host);
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(2);
    for (size_t i = 0; i < TABS.size(); ++i) {
      auto* b = new QPushButton;
      b->setObjectName(TABS[i].first);
      b->setCursor(Qt::PointingHandCursor);
      // The index is captured by value and the Desktop by reference, so the Desktop must outlive
      // the buttons. With the button as context object, the connection ends when the button is
      // destroyed.
      QObject::connect(b, &QPushButton::clicked, b,
                       [&d, i] { d.get<app::SettingsOps>().set_tab(nav::SettingsTab(i)); });
      tabs->addWidget(b);
      tab_buttons_.push_back(b);
    }
    tabs->addStretch(1);
    row->addWidget(tabs_host, 0, Qt::AlignTop);
    body_ = new QStackedWidget;
    general_ = new TabFrame("settings-general", "settings.tab.general");
    engine_ = new TabFrame("settings-engine", "settings.tab.engine");
    storage_ = new StorageTab(d);
    about_ = new TabFrame("settings-about", "settings.tab.about");
    // Insertion order sets the stack index, so it must follow the SettingsTab values. The casts
    // give the braced list a single element type, without which the loop wouldn't compile.
    for (QWidget* w : {static_cast<QWidget*>(general_), static_cast<QWidget*>(engine_),
                       static_cast<QWidget*>(storage_), static_cast<QWidget*>(about_)})
      body_->addWidget(w);
    row->addWidget(body_, 1);
    // Position 1 puts the row right after the column's first item and ahead of anything that
    // followed it.
    column()->insertWidget(1, row_host);
  }

  void sync(const app::Desktop& d) override {
    // This override replaces the base version, so the frame's own sync has to be called
    // explicitly.
    FramePage::sync(d);
    const nav::SettingsTab tab = d.get<app::SettingsOps>().state().tab;
    for (size_t i = 0; i < tab_buttons_.size(); ++i) {
      const bool selected = size_t(tab) == i;
      tab_buttons_[i]->setText(qtr(TABS[i].second));
      tab_buttons_[i]->setProperty("selected", selected);
      ui::style::apply(tab_buttons_[i],
                       selected ? ui::style::SETTINGS_TAB_ON : ui::style::SETTINGS_TAB);
    }
    body_->setCurrentIndex(int(tab));
    // The hidden bodies are synced too, so whichever tab is shown next already has current texts
    // and values.
    general_->sync();
    engine_->sync();
    about_->sync();
    storage_->sync(d);
  }

 private:
  std::vector<QPushButton*> tab_buttons_;
  QStackedWidget* body_;
  TabFrame* general_;
  TabFrame* engine_;
  StorageTab* storage_;
  TabFrame* about_;
};

}  // namespace

std::unique_ptr<Page> make_settings(app::Desktop& d) { return std::make_unique<SettingsPage>(d); }

}  // namespace vestral_desktop::views
