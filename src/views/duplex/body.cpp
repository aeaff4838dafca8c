#include "views/duplex/body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "app/catalog/ops.h"
#include "app/defaults/ops.h"
#include "app/duplex/ops.h"
#include "ui/streamed_text.h"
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

// What the model said. New words are appended where the text ends, so a line costs the same
// however long the talk has been, and only the lines in sight are laid out. The box grows with
// the text up to about twenty lines, then scrolls inside: it keeps to the end while the reader is
// there and stays where the reader scrolled to otherwise. Selectable, and copied with the keys.
class Transcript : public ui::StreamedText {
 public:
  Transcript() {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(document(), &QTextDocument::contentsChanged, this, [this] { refit(); });
    // The reader at the end stays there as lines come in, also when the lines before the end
    // are measured only after the new one was appended; one scrolled up stays where they are.
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int v) { follow_ = v >= bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
      if (follow_) bar->setValue(max);
    });
  }
  // Shows the talk; laid out whole (a new look), it keeps the reader's place all the same. A box
  // that still grows with the text is read to its end.
  void show_talk(uint64_t base, std::string_view text) {
    QScrollBar* bar = verticalScrollBar();
    const bool at_end = follow_ || !fit().full;
    const int place = bar->value();
    show_stream(base, text, {});
    bar->setValue(at_end ? bar->maximum() : place);
    follow_ = at_end;
  }
  QSize sizeHint() const override { return {ui::StreamedText::sizeHint().width(), fit().wanted}; }
  QSize minimumSizeHint() const override { return {0, fit().least}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    ui::StreamedText::resizeEvent(e);
    // Lines wrap again at a new width.
    if (e->size().width() != e->oldSize().width()) refit();
  }
  void changeEvent(QEvent* e) override {
    ui::StreamedText::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) refit();
  }

 private:
  static constexpr int TALL_LINES = 20;  // the most the box grows to before it scrolls
  static constexpr int LEAST_LINES = 5;  // the least a crowded page leaves it

  struct Fit {
    int wanted = 0;  // px
    int least = 0;
    bool full = false;  // the text fills the tallest box: it scrolls
    bool operator==(const Fit&) const = default;
  };
  // The text's own height, measured from the top only as far as the tallest box goes, so a long
  // talk is not laid out to be measured.
  const Fit& fit() const {
    if (!fit_) {
      const qreal line = fontMetrics().lineSpacing();
      const qreal tall = line * TALL_LINES;
      qreal h = 0;
      for (QTextBlock b = document()->firstBlock(); b.isValid() && h < tall; b = b.next())
        h += blockBoundingRect(b).height();
      const QMargins m = contentsMargins();
      const int frame = m.top() + m.bottom() + 2 * int(document()->documentMargin());
      const auto px = [&](qreal text) { return int(std::ceil(text)) + frame; };
      fit_ = Fit{px(std::clamp(h, line, tall)), px(std::clamp(h, line, line * LEAST_LINES)),
                 h >= tall};
    }
    return *fit_;
  }
  // Measures again; the page lays itself out again only when a height changed. While the box
  // still grows with the text it shows no scroll bar: one shown for the moment between a new
  // line and the taller box would narrow the text and lay all of it out twice.
  void refit() {
    const auto before = fit_;
    fit_.reset();
    if (fit() == before) return;
    setVerticalScrollBarPolicy(fit().full ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    updateGeometry();
  }

  mutable std::optional<Fit> fit_;
  bool follow_ = true;  // the reader is at the end
};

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
    transcript_ = new Transcript;
    transcript_->setObjectName(QStringLiteral("duplex-transcript"));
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
    // While the conversation ends, the end button's place stays, empty: the state line beside it
    // does not jump to the row's start.
    QSizePolicy end_policy = end_->sizePolicy();
    end_policy.setRetainSizeWhenHidden(s.phase == DuplexPhase::Ending);
    end_->setSizePolicy(end_policy);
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
    transcript_->setAccessibleName(said_->text());
    // A new look lays the text out whole once; a new line is only appended.
    if (d.look_revision() != look_) transcript_->forget();
    look_ = d.look_revision();
    const bool empty = s.transcript.empty();
    style::apply(transcript_, empty ? style::VOICE_TRANSCRIPT_EMPTY : style::VOICE_TRANSCRIPT);
    if (empty)
      transcript_->show_note(qtr("cap.duplex.empty"));
    else
      transcript_->show_talk(s.transcript_base, s.transcript);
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
  Transcript* transcript_;
  uint64_t look_ = ~0ull;
};

}  // namespace

QString meter_text(double level) {
  const int n = app::duplex::level_bucket(level);
  return QString(n, QChar(0x25AE)) + QString(10 - n, QChar(0x25AF));
}

capability::Body* make_duplex_body(app::Desktop& d) { return new DuplexBody(d); }

}  // namespace vestral_desktop::views::duplex
