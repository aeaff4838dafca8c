#include "views/translate/body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/examples/ops.h"
#include "app/logs/ops.h"
#include "app/translate/ops.h"
#include "app/translate/rules.h"
#include "texts/timings.h"
#include "ui/streamed_text.h"
#include "ui/styles.h"
#include "ui/styles/translate.h"
#include "ui/wrap_row.h"
#include "views/capability/notes.h"
#include "views/capability/widgets.h"
#include "views/text.h"
#include "views/translate/picker.h"

namespace vestral_desktop::views::translate {

namespace style = ui::style;
namespace tr_rules = app::translate;
using app::TranslateOps;

namespace {

constexpr int COLUMNS_HEIGHT = 360;

QWidget* divider_v() {
  auto* line = new QWidget;
  line->setAttribute(Qt::WA_StyledBackground);
  line->setFixedWidth(1);
  return line;
}

QVBoxLayout* column(QWidget* host) {
  auto* col = new QVBoxLayout(host);
  col->setContentsMargins(20, 20, 20, 20);
  col->setSpacing(8);
  host->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  host->setMinimumSize(0, 0);
  return col;
}

// The action bar: the language controls and the example button on the left, the actions on the
// right, which move to a line of their own where the bar is too narrow for both (the smallest
// window, English texts). The language fallback notice sits between the language controls and
// the example button while its line has room for it; otherwise it moves to a line of its own under
// the bar instead of squeezing into a sliver or pushing the page wider than the window.
class ActionBar : public QWidget {
 public:
  ActionBar() {
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 12, 20, 12);
    col->setSpacing(6);
    wrap_ = new ui::WrapRow(12);
    col->addWidget(wrap_);
    below_ = new QHBoxLayout;
    below_->setContentsMargins(0, 0, 0, 0);
    col->addLayout(below_);
  }
  ui::WrapRow* wrap() const { return wrap_; }
  // `after`: the widget of the row the notice follows while it fits there.
  void set_notice(QLabel* notice, QWidget* after) {
    notice_ = notice;
    after_ = after;
    wrap_->start()->insertWidget(wrap_->start()->indexOf(after) + 1, notice);
  }
  // Puts the notice where it fits; call after its text or the row's contents change.
  void place_notice() {
    if (!notice_) return;
    QHBoxLayout* row = wrap_->start();
    const bool in_row = row->indexOf(notice_) >= 0;
    int others = 0, shown = 0;
    for (int i = 0; i < row->count(); ++i) {
      QWidget* w = row->itemAt(i)->widget();
      if (!w || w == notice_ || w->isHidden()) continue;
      others += w->sizeHint().width();
      ++shown;
    }
    const QMargins m = layout()->contentsMargins();
    const int room = width() - m.left() - m.right();
    const int gap = row->spacing();
    const int ends = wrap_->end()->parentWidget()->sizeHint().width();
    const int start = others + std::max(0, shown - 1) * gap;
    const int with_notice =
        start + gap + notice_->fontMetrics().horizontalAdvance(notice_->text()) + 2;
    // On one line with the actions, or on the first line of a bar that wraps anyway.
    const bool fits =
        with_notice + gap + ends <= room || (start + gap + ends > room && with_notice <= room);
    if (fits == in_row) return;
    if (fits)
      row->insertWidget(row->indexOf(after_) + 1, notice_);
    else
      below_->insertWidget(0, notice_, 1);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    place_notice();
  }

 private:
  ui::WrapRow* wrap_;
  QHBoxLayout* below_;
  QLabel* notice_ = nullptr;
  QWidget* after_ = nullptr;
};

class TranslateBody : public capability::Body {
 public:
  explicit TranslateBody(app::Desktop& d) : d_(d) {
    setObjectName(QStringLiteral("body-translate"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    auto* columns = new QWidget;
    columns->setFixedHeight(COLUMNS_HEIGHT);
    auto* row = new QHBoxLayout(columns);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* source = new QWidget;
    auto* src_col = column(source);
    source_label_ = plain_label();
    src_col->addWidget(source_label_);
    if (app::TextInput* in = d.input("input-translate-source")) {
      input_ = in;
      in->setFrameShape(QFrame::NoFrame);
      // The whole column below its label is the input: a click anywhere in it types there.
      in->fill_height();
      src_col->addWidget(in, 1);
    } else {
      src_col->addStretch(1);
    }
    row->addWidget(source, 1);
    vdivider_ = divider_v();
    row->addWidget(vdivider_);

    auto* target = new QWidget;
    auto* tgt_col = column(target);
    target_label_ = plain_label();
    tgt_col->addWidget(target_label_);
    output_ = new ui::StreamedText;
    output_->setObjectName(QStringLiteral("translate-output"));
    tgt_col->addWidget(output_, 1);
    truncated_ = plain_label();
    truncated_->setObjectName(QStringLiteral("translate-truncated"));
    truncated_->setWordWrap(true);
    tgt_col->addWidget(truncated_);
    readout_ = new capability::ReadoutView(QStringLiteral("translate-readout"));
    tgt_col->addWidget(readout_);
    row->addWidget(target, 1);
    page->addWidget(columns);

    page->addWidget(capability::divider_h());

    bar_ = new ActionBar;
    ui::WrapRow* actions = bar_->wrap();
    langs_ = new LangControls(d);
    actions->add_start(langs_);
    pill_ = plain_label();
    pill_->setObjectName(QStringLiteral("translate-dir"));
    actions->add_start(pill_);
    notice_ = plain_label();
    notice_->setObjectName(QStringLiteral("translate-notice"));
    // On a line of its own (when the bar is narrow) a long notice wraps.
    notice_->setWordWrap(true);
    example_ = new capability::FillExampleButton(QStringLiteral("translate-fill-example"), [&d] {
      d.get<app::ExamplesOps>().fill_translate_example();
    });
    actions->add_start(example_);
    on_device_ = plain_label();
    actions->add_end(on_device_);
    copy_ = new capability::CopyButton(d, QStringLiteral("copy-translate"));
    actions->add_end(copy_);
    translate_ = capability::primary_btn(QStringLiteral("btn-translate"),
                                         [&d] { d.get<TranslateOps>().do_translate(); });
    stop_ = capability::primary_btn(QStringLiteral("btn-translate-stop"),
                                    [&d] { d.get<TranslateOps>().stop(); });
    actions->add_end(translate_);
    actions->add_end(stop_);
    bar_->set_notice(notice_, pill_);
    page->addWidget(bar_);
  }

  ~TranslateBody() override {
    // The input belongs to the state and outlives the page.
    if (input_ && isAncestorOf(input_)) input_->setParent(nullptr);
  }

  void sync(const app::Desktop& d) override {
    const auto& ops = d.get<TranslateOps>();
    const app::TranslateState& s = ops.state();
    const auto src = ops.meta_src();
    if (src) langs_->sync(d, *src->meta);
    const bool look = d.look_revision() != look_;
    // The language list may change with the model while the state stays.
    if (!look && ops.revision() == revision_ && src_meta_ == (src ? src->meta : nullptr) &&
        !copy_dirty(d))
      return;
    revision_ = ops.revision();
    look_ = d.look_revision();
    src_meta_ = src ? src->meta : nullptr;

    source_label_->setText(qtr("cap.translate.source"));
    target_label_->setText(qtr("cap.translate.target"));
    output_->setAccessibleName(target_label_->text());
    // Named by its column's label, as the output is: its placeholder is a changing example.
    if (input_) input_->named(source_label_->text());
    style::apply(source_label_, style::TRANSLATE_COL_LABEL);
    style::apply(target_label_, style::TRANSLATE_COL_LABEL);
    style::apply(vdivider_, style::DIVIDER);
    if (input_) style::apply(input_, style::TRANSLATE_COLUMN);

    sync_output(s, look);

    truncated_->setVisible(tr_rules::show_truncated(s));
    truncated_->setText(qtr("cap.translate.truncated"));
    style::apply(truncated_, style::TRANSLATE_TRUNCATED);
    readout_->sync(tr_rules::shown_timings(s), false);

    langs_->setVisible(src.has_value());
    pill_->setVisible(!src);
    pill_->setText(qtr("cap.translate.dir"));
    style::apply(pill_, style::TRANSLATE_DIR_PILL);
    notice_->setVisible(s.notice.has_value());
    notice_->setText(s.notice ? qs(*s.notice) : QString());
    style::apply(notice_, style::TRANSLATE_NOTICE);
    example_->sync(s.running);
    on_device_->setText(qtr("cap.on_device_inference"));
    style::apply(on_device_, style::NOTE);
    copy_->sync_made(d, [&ops] { return ops.state().output.shown(); });
    translate_->setText(qtr("cap.btn.translate"));
    stop_->setText(qtr("cap.btn.stop"));
    translate_->setVisible(!s.running);
    stop_->setVisible(s.running);
    bar_->place_notice();
  }

 private:
  // The copy button follows the shared copy flash, which another feature owns.
  bool copy_dirty(const app::Desktop& d) {
    const uint64_t now = d.get<app::LogsOps>().revision();
    return std::exchange(logs_revision_, now) != now;
  }

  void sync_output(const app::TranslateState& s, bool look) {
    const auto view = tr_rules::output_view(s);
    if (look) output_->forget();
    if (!view.key.empty())
      output_->show_note(qtr(view.key));
    else
      output_->show_stream(s.output.base(), s.output.text(), s.output.error_line());
    style::apply(output_, view.faint ? style::TRANSLATE_OUTPUT_FAINT : style::TRANSLATE_OUTPUT);
  }

  app::Desktop& d_;
  app::TextInput* input_ = nullptr;
  QLabel* source_label_;
  QLabel* target_label_;
  QWidget* vdivider_;
  ui::StreamedText* output_;
  QLabel* truncated_;
  capability::ReadoutView* readout_;
  ActionBar* bar_;
  LangControls* langs_;
  QLabel* pill_;
  QLabel* notice_;
  capability::FillExampleButton* example_;
  QLabel* on_device_;
  capability::CopyButton* copy_;
  QPushButton* translate_;
  QPushButton* stop_;
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
  uint64_t logs_revision_ = ~uint64_t(0);
  const data::kb::TranslationMeta* src_meta_ = nullptr;
};

}  // namespace

capability::Body* make_translate_body(app::Desktop& d) { return new TranslateBody(d); }

}  // namespace vestral_desktop::views::translate
