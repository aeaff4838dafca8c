#include "views/duplex/body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/duplex/ops.h"
#include "ui/styles.h"
#include "ui/styles/voice.h"
#include "views/capability/notes.h"
#include "views/capability/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::duplex {

namespace style = ui::style;
using app::DuplexOps;
using app::DuplexPhase;

namespace {

QLabel* line(const char* id, const style::Text& look, bool wrap = true) {
  auto* l = plain_label();
  l->setObjectName(QString::fromLatin1(id));
  l->setWordWrap(wrap);
  l->setTextFormat(Qt::PlainText);
  style::apply(l, look);
  return l;
}

// One meter: its label in a 20 px box, then the squares.
struct Meter {
  QWidget* row;
  QLabel* label;
  QLabel* bars;
};
Meter meter_row(const char* id) {
  Meter m;
  m.row = new QWidget;
  m.row->setObjectName(QString::fromLatin1(id));
  auto* h = new QHBoxLayout(m.row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  m.label = line("", style::VOICE_SECONDARY, false);
  m.label->setFixedWidth(20);
  m.bars = line("", style::VOICE_METER, false);
  h->addWidget(m.label);
  h->addWidget(m.bars);
  h->addStretch(1);
  return m;
}

// Why the default model cannot run here (the memory line), if it cannot.
std::optional<std::string> memory_gate(const app::Desktop& d) {
  const auto* pick = d.get<app::DefaultsOps>().state().table.ability("duplex");
  if (!pick || !pick->run_id) return std::nullopt;
  for (const auto& m : d.get<app::CatalogOps>().state().models) {
    if (m.id != *pick->run_id) continue;
    if (m.fit_level != data::FitLevel::cant_run) return std::nullopt;
    return i18n::trf("cap.duplex.too_little_memory", {{"gb", std::to_string(m.min_memory_gb)}});
  }
  return std::nullopt;
}

class DuplexBody : public capability::Body {
 public:
  explicit DuplexBody(app::Desktop& d) {
    setObjectName(QStringLiteral("body-duplex"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(16);
    intro_ = line("duplex-intro", style::VOICE_FAINT_BODY);
    col->addWidget(intro_);
    memory_ = line("duplex-memory", style::VOICE_WARN);
    col->addWidget(memory_);

    controls_ = new QWidget;
    auto* row = new QHBoxLayout(controls_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    start_ = capability::primary_btn(QStringLiteral("duplex-start"),
                                     [&d] { d.get<DuplexOps>().start(); });
    end_ = capability::primary_btn(QStringLiteral("duplex-end"), [&d] {
      if (d.get<DuplexOps>().request_end()) d.notify();
    });
    row->addWidget(start_);
    row->addWidget(end_);
    auto* status = new QVBoxLayout;
    status->setSpacing(4);
    state_ = line("duplex-state", style::VOICE_BODY);
    status->addWidget(state_);
    you_ = meter_row("duplex-meter-you");
    it_ = meter_row("duplex-meter-it");
    status->addWidget(you_.row);
    status->addWidget(it_.row);
    row->addLayout(status);
    row->addStretch(1);
    col->addWidget(controls_);

    error_row_ = new QWidget;
    auto* err = new QHBoxLayout(error_row_);
    err->setContentsMargins(0, 0, 0, 0);
    err->setSpacing(12);  // the button follows the text
    error_ = line("duplex-error", style::VOICE_WARN);
    err->addWidget(error_);
    settings_ = capability::outline_btn(QStringLiteral("duplex-mic-settings"), false);
    QObject::connect(settings_, &QPushButton::clicked,
                     [&d] { d.get<DuplexOps>().open_sound_settings(); });
    err->addWidget(settings_);
    err->addStretch(1);
    col->addWidget(error_row_);

    divider_ = capability::divider_h();
    col->addWidget(divider_);
    said_ = line("duplex-said", style::VOICE_SECONDARY);
    col->addWidget(said_);
    transcript_ = line("duplex-transcript", style::VOICE_BODY);
    transcript_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(transcript_);
    col->addStretch(1);
  }

  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<DuplexOps>();
    const auto key = std::make_tuple(ops.revision(), d.get<app::DefaultsOps>().revision(),
                                     d.get<app::CatalogOps>().revision(), d.look_revision());
    if (key == key_) return;
    key_ = key;
    const app::DuplexState& s = ops.state();
    intro_->setText(qtr("cap.duplex.intro"));
    const auto gate = s.phase == DuplexPhase::Idle ? memory_gate(d) : std::nullopt;
    memory_->setVisible(gate.has_value());
    if (gate) memory_->setText(qs(*gate));
    for (QWidget* w : {controls_, error_row_, divider_, static_cast<QWidget*>(said_),
                       static_cast<QWidget*>(transcript_)})
      w->setVisible(!gate);
    if (gate) return;

    start_->setText(qtr("cap.duplex.start"));
    end_->setText(qtr("cap.duplex.end"));
    start_->setVisible(s.phase == DuplexPhase::Idle);
    end_->setVisible(s.phase == DuplexPhase::Loading || s.phase == DuplexPhase::Live);
    const char* state_key = nullptr;
    switch (s.phase) {
      case DuplexPhase::Idle:
        break;
      case DuplexPhase::Loading:
        state_key = "cap.duplex.loading";
        break;
      case DuplexPhase::Live:
        state_key = s.model_level > 0.01 ? "cap.duplex.speaking" : "cap.duplex.listening";
        break;
      case DuplexPhase::Ending:
        state_key = "cap.duplex.ending";
        break;
    }
    state_->setVisible(state_key != nullptr);
    if (state_key) state_->setText(qtr(state_key));
    const bool live = s.phase == DuplexPhase::Live;
    you_.row->setVisible(live);
    it_.row->setVisible(live);
    you_.label->setText(qtr("cap.duplex.you"));
    it_.label->setText(qtr("cap.duplex.it"));
    you_.bars->setText(meter_text(s.mic_level));
    it_.bars->setText(meter_text(s.model_level));

    error_row_->setVisible(s.error.has_value());
    if (s.error) error_->setText(qs(s.error->to_text()));
    settings_->setVisible(s.error && s.mic_denied);
    settings_->setText(qtr("cap.duplex.mic_settings"));
    said_->setText(qtr("cap.duplex.said"));
    const bool empty = s.transcript.empty();
    transcript_->setText(empty ? qtr("cap.duplex.empty") : qs(s.transcript));
    style::apply(transcript_, empty ? style::VOICE_FAINT_BODY : style::VOICE_BODY);
  }

 private:
  std::tuple<uint64_t, uint64_t, uint64_t, uint64_t> key_{~0ull, 0, 0, 0};
  QLabel* intro_;
  QLabel* memory_;
  QWidget* controls_;
  QPushButton* start_;
  QPushButton* end_;
  QLabel* state_;
  Meter you_;
  Meter it_;
  QWidget* error_row_;
  QLabel* error_;
  QPushButton* settings_;
  QWidget* divider_;
  QLabel* said_;
  QLabel* transcript_;
};

}  // namespace

QString meter_text(double level) {
  const int n = app::duplex::level_bucket(level);
  return QString(n, QChar(0x25AE)) + QString(10 - n, QChar(0x25AF));
}

capability::Body* make_duplex_body(app::Desktop& d) { return new DuplexBody(d); }

}  // namespace vestral_desktop::views::duplex
