/*
 * Builds the speed test card once and afterwards changes only what it shows. The constructor lays
 * out the fixed widgets and wires the buttons to BenchOps; it sets no translated text, so sync()
 * has to run before the card is readable. sync() reads the bench state, derives one status from it
 * and uses that to choose between hint, failure and result, while the error and path notes follow
 * their own optional fields. Result rows are created on demand and reused from run to run. Long
 * reasons sit in a capped scroll box that settles its scroll bar by itself.
 */
#include "views/bench/bench_modal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <vector>

#include "app/bench/ops.h"
#include "app/bench/rules.h"
#include "app/logs/ops.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "ui/break_chances.h"
#include "ui/cards.h"
#include "ui/fit_scroll.h"
#include "ui/fit_text.h"
#include "ui/styles.h"
#include "ui/styles/settings.h"
#include "views/text.h"

namespace vestral_desktop::views {

namespace {

namespace st = ui::style;
using app::bench::MetricRow;
using app::bench::Status;

// A message with a key is translated at each call, so it follows a language switch; one without a
// key is shown as the raw text it carries.
QString said(const app::Said& s) { return s.key.empty() ? qs(s.text) : qtr(s.key); }

QLabel* wrapped(const char* id) {
  auto* l = plain_label();
  l->setObjectName(id);
  l->setWordWrap(true);
  return l;
}

// A reason from the engine or the system, wrapped at the width of the box it sits in, never at
// its longest word's: a path or a token with no place to break gets its break chances.
QLabel* reason_label(const char* id = nullptr) {
  QLabel* l = plain_label();
  if (id) l->setObjectName(id);
  l->setWordWrap(true);
  // An explicit minimum replaces the label's own minimum size hint, which would otherwise be as
  // wide as the longest word and push the box wider.
  l->setMinimumWidth(1);
  return l;
}

// The reason in a box of at most `max_height` px, past which it scrolls. Whether the bar shows
// is decided from the reason's height at the box's whole width: a bar left to come and go by
// itself takes width from the text, which may then need more height, and back.
class Capped : public ui::FitScroll {
 public:
  Capped(QWidget* content, int max_height) : FitScroll(content, max_height), max_(max_height) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A new text in the content posts a layout request. The bar is settled before the base class
    // handles the event, so any measuring there meets the final bar policy.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) place_bar();
    return FitScroll::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    place_bar();
    FitScroll::resizeEvent(event);
  }

 private:
  // Measures at the width of the whole scroll area, not of the viewport, so the answer does not
  // depend on whether the bar is showing now. With a cap of 160, a text 150 high at full width
  // gets no bar and one 170 high gets it, even though the bar then narrows the text and makes it
  // taller still.
  void place_bar() {
    if (width() <= 0) return;
    const bool over = widget()->heightForWidth(width()) > max_;
    setVerticalScrollBarPolicy(over ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  }
  int max_;
};

ui::FitScroll* capped(QLabel* reason, int max_height) {
  // In a box with a layout of its own: a new text then asks the box, and so the scroll area, to
  // measure again, as a bare label would not.
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->addWidget(reason);
  return new Capped(content, max_height);
}

// The dialog's body. The child widgets belong to their Qt parents, so the raw pointers below are
// mere handles and stay valid as long as the body does.
class BenchModal : public DialogBody {
 public:
  explicit BenchModal(app::Desktop& d) : d_(d) {
    setFixedWidth(420);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = ui::card();
    outer->addWidget(card_);
    auto* col = new QVBoxLayout(card_);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(16);

    auto* head = new QVBoxLayout;
    head->setSpacing(4);
    title_ = plain_label();
    title_->setObjectName("bench-title");
    head->addWidget(title_);
    model_ = ui::trunc_block({});
    model_->setObjectName("bench-model");
    head->addWidget(model_);
    col->addLayout(head);

    hint_ = wrapped("bench-hint");
    col->addWidget(hint_);
    failure_ = reason_label("bench-failure");
    failure_box_ = capped(failure_, 160);
    col->addWidget(failure_box_);

    result_ = new QWidget;
    result_->setObjectName("bench-result");
    auto* rcol = new QVBoxLayout(result_);
    rcol->setContentsMargins(0, 0, 0, 0);
    rcol->setSpacing(4);
    task_ = ui::trunc_block({});
    task_->setObjectName("bench-task");
    rcol->addWidget(task_);
    rows_ = new QVBoxLayout;
    rows_->setSpacing(4);
    rcol->addLayout(rows_);
    col->addWidget(result_);

    // note_row() writes the label and link pointers through the addresses passed here, so both
    // calls must come before the connect_click() calls below, which would otherwise get null
    // buttons.
    err_row_ =
        note_row("bench-err", &err_text_, {{"dismiss-export-bench-err", &err_dismiss_}}, 120);
    col->addWidget(err_row_);
    path_row_ = note_row("bench-path", &path_text_,
                         {{"reveal-export-bench-path", &path_reveal_},
                          {"dismiss-export-bench-path", &path_dismiss_}});
    col->addWidget(path_row_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    copy_ = button("bench-copy", [](app::Desktop& x) { x.get<app::BenchOps>().copy(); });
    export_ = button("bench-export", [](app::Desktop& x) { x.get<app::BenchOps>().do_export(); });
    // The model is read at click time, not when the card is built; without a model the click does
    // nothing.
    start_ = button("bench-start", [](app::Desktop& x) {
      auto& ops = x.get<app::BenchOps>();
      if (ops.state().model) ops.start(*ops.state().model);
    });
    stop_ = button("bench-stop", [](app::Desktop& x) { x.get<app::BenchOps>().stop(); });
    close_ = button("bench-close", [](app::Desktop& x) { x.get<app::BenchOps>().close(); });
    for (QPushButton* b : {copy_, export_, start_, stop_, close_}) buttons->addWidget(b);
    buttons->addStretch(1);
    col->addLayout(buttons);

    connect_click(err_dismiss_,
                  [](app::Desktop& x) { x.get<app::BenchOps>().dismiss_action_error(); });
    connect_click(path_dismiss_,
                  [](app::Desktop& x) { x.get<app::BenchOps>().dismiss_export_path(); });
    connect_click(path_reveal_, [](app::Desktop& x) { x.get<app::BenchOps>().reveal_export(); });
  }

  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<app::BenchOps>();
    // The copy feedback is kept by LogsOps under this button's id, so a change in it does not show
    // in the bench revision and has to be compared separately.
    const app::CopyState copy_state = d.get<app::LogsOps>().copy_state("bench-copy");
    if (ops.revision() == revision_ && d.look_revision() == look_ && copy_state == copy_state_)
      return;
    // These are stored before anything is filled because set_rows() compares against the new
    // look_.
    revision_ = ops.revision();
    look_ = d.look_revision();
    copy_state_ = copy_state;
    const app::BenchState& s = ops.state();

    title_->setText(qtr("bench.title"));
    st::apply(title_, st::DIALOG_TITLE);
    model_->set_text(qs(
        app::selection::model_label(d.get<app::SelectionOps>().picture(), s.model.value_or(""))));
    st::apply(model_, st::BODY_MUTED);

    // One status drives the hint, the failure box and the result, so at most one of the three is
    // visible. The hint's text is set in the other states too, but is hidden there.
    const Status status = app::bench::status(s);
    hint_->setVisible(status == Status::Running || status == Status::Intro);
    hint_->setText(qtr(status == Status::Running ? "bench.running_hint" : "bench.intro"));
    st::apply(hint_, st::BODY_MUTED);
    failure_box_->setVisible(status == Status::Failure);
    if (s.failure) failure_->setText(ui::breakable(said(*s.failure)));
    st::apply(failure_, st::WARN_BODY);
    result_->setVisible(status == Status::Result);
    // Filled whenever a result exists, even if the status keeps the block hidden, so the block's
    // visibility and its content are decided apart.
    if (s.result) {
      task_->set_text(qs(serve::bench::task_label(s.result->task)));
      st::apply(task_, st::NOTE);
      set_rows(app::bench::result_rows(*s.result));
    }

    err_row_->setVisible(s.action_error.has_value());
    // The message can hold a long path or token, so it gets break chances like the failure text;
    // without them the wrapped label could not fold it.
    if (s.action_error)
      err_text_->setText(ui::breakable(QStringLiteral("\u26a0 ") + said(*s.action_error)));
    st::apply(err_text_, st::ERROR_NOTE);
    path_row_->setVisible(s.export_path.has_value());
    if (s.export_path)
      path_text_->setText(qtr("settings.logs.exported").replace("{path}", qs(*s.export_path)));
    st::apply(path_text_, st::NOTE);
    for (QPushButton* link : {err_dismiss_, path_dismiss_}) {
      link->setText(qtr("settings.logs.dismiss"));
      st::apply(link, st::LINK_BUTTON);
    }
    path_reveal_->setText(qtr("settings.logs.reveal.other"));
    st::apply(path_reveal_, st::LINK_BUTTON_ACCENT);

    // Copy and export need a shown result, while start and stop swap on the running flag alone.
    // After a finished run, start therefore stands beside copy and export and begins another run.
    const bool result_shown = status == Status::Result;
    copy_->setVisible(result_shown);
    export_->setVisible(result_shown);
    start_->setVisible(!s.running);
    stop_->setVisible(s.running);
    copy_->setText(qtr(copy_state == app::CopyState::Copied   ? "bench.copied"
                       : copy_state == app::CopyState::Failed ? "copy.failed"
                                                              : "bench.copy"));
    st::apply(copy_,
              copy_state == app::CopyState::Copied ? st::DIALOG_BUTTON_ACCENT : st::DIALOG_BUTTON);
    export_->setText(qtr("bench.export"));
    st::apply(export_, st::DIALOG_BUTTON);
    start_->setText(qtr("bench.start"));
    st::apply(start_, st::DIALOG_BUTTON_ACCENT);
    stop_->setText(qtr("bench.stop"));
    st::apply(stop_, st::DIALOG_BUTTON_WARN);
    close_->setText(qtr("bench.close"));
    st::apply(close_, st::DIALOG_BUTTON_MUTED);
  }

 private:
  using Action = void (*)(app::Desktop&);

  QPushButton* button(const char* id, Action act) {
    auto* b = new QPushButton;
    b->setObjectName(id);
    b->setCursor(Qt::PointingHandCursor);
    connect_click(b, act);
    return b;
  }
  // The action is a plain function pointer, so it can capture nothing and is handed the desktop at
  // click time. The QPointer turns null once the desktop is destroyed, which makes a late click do
  // nothing, and passing the button as context ends the connection with it.
  void connect_click(QPushButton* b, Action act) {
    QPointer<app::Desktop> weak(&d_);
    QObject::connect(b, &QPushButton::clicked, b, [weak, act] {
      if (weak) act(*weak);
    });
  }

  // A note and its links; a note of the engine's (`max_height` given) may be long and is capped.
  QWidget* note_row(const char* id, QLabel** text,
                    std::initializer_list<std::pair<const char*, QPushButton**>> links,
                    int max_height = 0) {
    auto* row = new QWidget;
    row->setObjectName(id);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    // Zero, the default, means no cap: the label goes straight into the row. A positive value puts
    // it in a scroll box of that height, as the error note does with 120.
    if (max_height > 0) {
      *text = reason_label();
      h->addWidget(capped(*text, max_height), 1);
    } else {
      *text = plain_label();
      (*text)->setWordWrap(true);
      h->addWidget(*text, 1);
    }
    // Each slot is the address of a member that receives its button; text and style are left to
    // sync(), since they depend on language and look.
    for (const auto& [link_id, slot] : links) {
      auto* b = new QPushButton;
      b->setObjectName(link_id);
      b->setFlat(true);
      b->setCursor(Qt::PointingHandCursor);
      *slot = b;
      h->addWidget(b);
    }
    return row;
  }

  // Row widgets are kept and only their texts change with a new result or a language switch;
  // rows beyond the current count are hidden.
  void set_rows(const std::vector<MetricRow>& rows) {
    // The look is part of the test because the same rows need new texts after a language switch.
    if (rows == shown_rows_ && look_ == rows_look_) return;
    shown_rows_ = rows;
    rows_look_ = look_;
    while (lines_.size() < rows.size()) {
      const auto i = static_cast<unsigned>(lines_.size());
      auto* line = new QWidget;
      line->setObjectName(ui::indexed_id(QStringLiteral("bench-row"), i));
      auto* h = new QHBoxLayout(line);
      h->setContentsMargins(0, 0, 0, 0);
      h->setSpacing(8);
      auto* label = plain_label();
      label->setFixedWidth(88);
      // A label longer than its cell ("Peak memory") takes a second line rather than losing its
      // end.
      label->setWordWrap(true);
      auto* value = plain_label();
      value->setObjectName(ui::indexed_id(QStringLiteral("bench-value"), i));
      h->addWidget(label);
      h->addWidget(value, 1);
      rows_->addWidget(line);
      lines_.push_back({line, label, value});
    }
    for (size_t i = 0; i < lines_.size(); ++i) {
      Line& l = lines_[i];
      l.line->setVisible(i < rows.size());
      // Hidden lines keep their old text; reading rows[i] for them would run past the end.
      if (i >= rows.size()) continue;
      l.label->setText(qtr(rows[i].label_key));
      st::apply(l.label, st::BODY_MUTED);
      // Some values are words that need translating and others are finished text such as a
      // measured figure; the flag tells which.
      l.value->setText(rows[i].value_is_key ? qtr(rows[i].value) : qs(rows[i].value));
      st::apply(l.value, st::BODY);
    }
  }

  // One built row. Its index in lines_ is the index of the metric it shows.
  struct Line {
    QWidget* line;
    QLabel* label;
    QLabel* value;
  };
  std::vector<Line> lines_;

  app::Desktop& d_;
  QWidget* card_;
  QLabel* title_;
  fit_text::FitText* model_;
  QLabel* hint_;
  QLabel* failure_;
  ui::FitScroll* failure_box_;
  QWidget* result_;
  fit_text::FitText* task_;
  QVBoxLayout* rows_;
  QWidget* err_row_;
  QLabel* err_text_ = nullptr;
  QPushButton* err_dismiss_ = nullptr;
  QWidget* path_row_;
  QLabel* path_text_ = nullptr;
  QPushButton* path_reveal_ = nullptr;
  QPushButton* path_dismiss_ = nullptr;
  QPushButton* copy_;
  QPushButton* export_;
  QPushButton* start_;
  QPushButton* stop_;
  QPushButton* close_;
  std::vector<MetricRow> shown_rows_;
  app::CopyState copy_state_ = app::CopyState::None;
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
  // Kept apart from look_, since sync() can take in a new look while there is no result. If rows
  // were filled at look 1 and the look becomes 2 in that gap, look_ is 2 and this is still 1, so
  // the same rows are filled again when they return.
  uint64_t rows_look_ = ~uint64_t(0);
};

}  // namespace

// The body comes back without a parent, so the caller takes it over. The object name matches the
// id it is registered under.
DialogBody* make_bench_modal(app::Desktop& d) {
  auto* body = new BenchModal(d);
  body->setObjectName(QStringLiteral("modal-bench"));
  return body;
}

}  // namespace vestral_desktop::views
