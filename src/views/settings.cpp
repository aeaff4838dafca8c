// Page 23: the settings heading, the tab column and the body of the current tab. The storage tab
// is built here; the general, engine and about tabs show their frame until their work lands.
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/view_rules.h"
#include "ui/cards.h"
#include "views/pages.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

constexpr std::array<std::pair<const char*, std::string_view>, 4> TABS{{
    {"settings-tab-general", "settings.tab.general"},
    {"settings-tab-engine", "settings.tab.engine"},
    {"settings-tab-storage", "settings.tab.storage"},
    {"settings-tab-about", "settings.tab.about"},
}};

QString tab_style(bool selected) {
  return QStringLiteral(
             "QPushButton{text-align:left;border:none;border-radius:8px;padding:8px 12px;"
             "font-size:14px;font-weight:%1;color:%2;background:%3;}")
      .arg(selected ? 600 : 400)
      .arg((selected ? theme::PRIMARY_ACTIVE : theme::INK).pick().name(),
           selected ? theme::ACCENT_TINT.pick().name(QColor::HexArgb)
                    : QStringLiteral("transparent"));
}

// The on/off switch of a settings row.
class Switch : public QWidget {
 public:
  explicit Switch(const char* id) {
    setObjectName(id);
    setFixedSize(36, 20);
    setCursor(Qt::PointingHandCursor);
  }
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
    p.setBrush(on_ ? theme::PRIMARY.pick() : theme::MUTED_FILL.pick().darker(115));
    p.drawRoundedRect(rect(), 10, 10);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(on_ ? 18 : 2, 2, 16, 16));
  }

 private:
  bool on_ = false;
};

class StorageTab : public QWidget {
 public:
  StorageTab() {
    setObjectName("settings-storage");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* section = ui::card();
    outer->addWidget(section);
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
  }

  void sync(const app::Desktop& d) {
    title_->setText(qtr("settings.sec.storage"));
    paint_label(title_, theme::INK, 16, 700);
    label_->setText(qtr("settings.dl_source"));
    paint_label(label_, theme::INK, 14);
    saving_->setVisible(d.settings.dl_source_saving);
    saving_->setText(qtr("settings.dl_source.saving"));
    paint_label(saving_, theme::MUTED_INK, 12);
    set_style(track_, QStringLiteral("#settings-dl-source-track{background:%1;border-radius:8px;}")
                          .arg(theme::MUTED_FILL.pick().name()));
    for (size_t i = 0; i < pills_.size(); ++i) {
      const auto& pill = app::rules::SOURCE_PILLS[i];
      const bool selected = d.settings.download_source == pill.value;
      pills_[i]->setText(qtr(pill.label_key));
      pills_[i]->setProperty("selected", selected);
      set_style(pills_[i],
                QStringLiteral(
                    "QPushButton{border:none;border-radius:6px;padding:4px 10px;font-size:12px;"
                    "color:%1;background:%2;font-weight:%3;}")
                    .arg((selected ? theme::INK : theme::MUTED_INK).pick().name(),
                         selected ? theme::SURFACE.pick().name() : QStringLiteral("transparent"))
                    .arg(selected ? 600 : 400));
    }
    error_->setVisible(d.settings.dl_source_err.has_value());
    if (d.settings.dl_source_err) error_->setText(qs(*d.settings.dl_source_err));
    paint_label(error_, theme::Pair{theme::hex("#c2410c"), theme::hex("#e8804f")}, 12);
    note_->setText(qs(app::rules::download_source_note(d.settings.download_source)));
    paint_label(note_, theme::MUTED_INK, 12);
    copy_label_->setText(qtr("settings.copy_input"));
    paint_label(copy_label_, theme::INK, 14);
    switch_->set_on(d.settings.copy_input);
    copy_hint_->setText(qtr("settings.copy_input.hint"));
    paint_label(copy_hint_, theme::MUTED_INK, 12);
  }

 private:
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
    paint_label(title_, theme::INK, 16, 700);
  }

 private:
  std::string_view key_;
  QLabel* title_;
};

class SettingsPage : public FramePage {
 public:
  explicit SettingsPage(app::Desktop& d)
      : FramePage("page-settings", "settings.title", "settings.subtitle", 880) {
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
      QObject::connect(b, &QPushButton::clicked, b, [&d, i] { d.set_settings_tab(uint8_t(i)); });
      tabs->addWidget(b);
      tab_buttons_.push_back(b);
    }
    tabs->addStretch(1);
    row->addWidget(tabs_host, 0, Qt::AlignTop);
    body_ = new QStackedWidget;
    general_ = new TabFrame("settings-general", "settings.tab.general");
    engine_ = new TabFrame("settings-engine", "settings.tab.engine");
    storage_ = new StorageTab;
    about_ = new TabFrame("settings-about", "settings.tab.about");
    for (QWidget* w : {static_cast<QWidget*>(general_), static_cast<QWidget*>(engine_),
                       static_cast<QWidget*>(storage_), static_cast<QWidget*>(about_)})
      body_->addWidget(w);
    row->addWidget(body_, 1);
    column()->insertWidget(1, row_host);
  }

  void sync(const app::Desktop& d) override {
    FramePage::sync(d);
    for (size_t i = 0; i < tab_buttons_.size(); ++i) {
      const bool selected = d.settings_tab == i;
      tab_buttons_[i]->setText(qtr(TABS[i].second));
      tab_buttons_[i]->setProperty("selected", selected);
      set_style(tab_buttons_[i], tab_style(selected));
    }
    body_->setCurrentIndex(d.settings_tab);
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
