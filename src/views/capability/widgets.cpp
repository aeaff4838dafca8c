#include "views/capability/widgets.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/capability/ops.h"
#include "app/capability/rows.h"
#include "app/capability/rules.h"
#include "app/core/desktop.h"
#include "app/logs/ops.h"
#include "ui/access.h"
#include "ui/fit_text.h"
#include "ui/paint.h"
#include "ui/styles.h"
#include "ui/styles/capability.h"
#include "ui/widgets.h"
#include "views/text.h"

namespace vestral_desktop::views::capability {

namespace style = ui::style;

QPushButton* primary_btn(const QString& id, std::function<void()> on_click) {
  return ui::cta_button(id, style::PRIMARY_BTN, std::move(on_click));
}

namespace {

const char* const OUTLINE_ACTIVE = "outline-active";
const char* const OUTLINE_SHEET = "outline-sheet";

// Many pages set an outline button's look once, when they build it; this keeps that look in the
// current theme. A button a page has since restyled in another way is left to the page.
class OutlineLook : public QObject {
 public:
  explicit OutlineLook(QPushButton* button) : QObject(button), button_(button) {
    button->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == theme::theme_changed_event() &&
        button_->styleSheet() == button_->property(OUTLINE_SHEET).toString())
      set_outline_active(button_, button_->property(OUTLINE_ACTIVE).toBool());
    return false;
  }

 private:
  QPushButton* button_;
};

}  // namespace

QPushButton* outline_btn(const QString& id, bool active) {
  auto* b = new QPushButton;
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  set_outline_active(b, active);
  new OutlineLook(b);
  return b;
}

void set_outline_active(QPushButton* button, bool active) {
  style::apply(button, active ? style::OUTLINE_BTN_ON : style::OUTLINE_BTN);
  button->setProperty(OUTLINE_ACTIVE, active);
  button->setProperty(OUTLINE_SHEET, button->styleSheet());
}

FillExampleButton::FillExampleButton(const QString& id, std::function<void()> fill) {
  setObjectName(id);
  setCursor(Qt::PointingHandCursor);
  setGraphicsEffect(new QGraphicsOpacityEffect(this));
  connect(this, &QPushButton::clicked, this, [this, f = std::move(fill)] {
    if (!disabled_ && f) f();
  });
}

void FillExampleButton::sync(bool disabled) {
  disabled_ = disabled;
  setText(qtr("cap.fill_example"));
  style::apply(this, style::OUTLINE_BTN);
  static_cast<QGraphicsOpacityEffect*>(graphicsEffect())->setOpacity(disabled ? 0.5 : 1.0);
}

CopyButton::CopyButton(app::Desktop& d, const QString& id) {
  setObjectName(id);
  setCursor(Qt::PointingHandCursor);
  setMinimumWidth(112);
  connect(this, &QPushButton::clicked, this, [this, &d] {
    d.get<app::LogsOps>().do_copy(objectName().toStdString(), make_ ? make_() : text_);
  });
}

void CopyButton::sync(const app::Desktop& d, std::string text) {
  text_ = std::move(text);
  sync_made(d, nullptr);
}

void CopyButton::sync_made(const app::Desktop& d, std::function<std::string()> make) {
  make_ = std::move(make);
  if (make_) text_.clear();
  const app::CopyState st = d.get<app::LogsOps>().copy_state(objectName().toStdString());
  setText(qtr(st == app::CopyState::Copied   ? "cap.btn.copied"
              : st == app::CopyState::Failed ? "copy.failed"
                                             : "cap.btn.copy"));
  set_outline_active(this, st == app::CopyState::Copied);
}

ClearButton::ClearButton(app::Desktop& d, data::domain::Domain capability, Look look)
    : capability_(capability), look_(look) {
  setObjectName(QStringLiteral("transform-clear-") + qs(app::capability::display_key(capability)));
  connect(this, &QPushButton::clicked, this,
          [&d, capability] { d.get<app::CapabilityOps>().clear_transform(capability); });
}

void ClearButton::sync(const app::Desktop& d) {
  // A waiting button is disabled: greyed, half seen, no hover and no click, in either look.
  static constexpr style::Box OUTLINE = style::dimmed_to(style::OUTLINE_BTN, style::IDLE_GREY);
  const bool disabled = app::capability::clear_disabled(d, capability_);
  setEnabled(!disabled);
  setText(qtr("cap.transform.clear"));
  setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
  style::apply(this, look_ == Look::Outline ? OUTLINE : style::CLEAR_BTN);
}

namespace {

// A button as wide as its place gives it: a label longer than that is cut with "…" and shown
// whole as the tooltip, where a plain button would reach past its panel's or the window's edge.
class CutLabelButton : public QPushButton {
 public:
  explicit CutLabelButton(QSizePolicy::Policy across) { setSizePolicy(across, QSizePolicy::Fixed); }
  void set_label(const QString& label) {
    if (label == label_ && !text().isEmpty()) return;
    label_ = label;
    fit();
    updateGeometry();
  }
  QSize sizeHint() const override {
    // Measured as the cut measures it (the shaped width, rounded up): a whole-pixel advance can
    // be a fraction short, and a button given exactly its hint would then cut its own label.
    const QSize chrome = chrome_size();
    const double label = fit_text::font_measure(font())(label_).width;
    return {chrome.width() + static_cast<int>(std::ceil(label)), chrome.height()};
  }
  QSize minimumSizeHint() const override {
    const QSize chrome = chrome_size();
    return {chrome.width() + fontMetrics().horizontalAdvance(QChar(fit_text::ELLIPSIS)),
            chrome.height()};
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QPushButton::resizeEvent(e);
    fit();
  }
  void changeEvent(QEvent* e) override {
    QPushButton::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
      fit();
      updateGeometry();
    }
  }

 private:
  // The button's size around its label: its padding and frame.
  QSize chrome_size() const {
    const QSize s = QPushButton::sizeHint();
    return {std::max(0, s.width() - fontMetrics().horizontalAdvance(text())), s.height()};
  }
  void fit() {
    const int room = width() > 0 ? width() - chrome_size().width() : 1 << 20;
    const QString shown = fit_text::fit_end(label_, fit_text::font_measure(font()), room);
    if (shown != text()) setText(shown);
    ui::access::set_tip(this, shown == label_ ? QString() : label_);
  }
  QString label_;
};

}  // namespace

QPushButton* picker_row(const QString& id, const QString& label, bool selected) {
  // A row as wide as the panel gives it.
  auto* b = new CutLabelButton(QSizePolicy::Preferred);
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  ui::focus_ring(b, 8);
  set_picker_row_selected(b, selected);
  b->set_label(label);
  return b;
}

QPushButton* cut_outline_btn(const QString& id, bool active) {
  // As wide as its label where there is room, narrower where there is not.
  auto* b = new CutLabelButton(QSizePolicy::Maximum);
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  set_outline_active(b, active);
  new OutlineLook(b);
  return b;
}

void set_cut_label(QPushButton* button, const QString& label) {
  set_picker_row_label(button, label);
}

void set_picker_row_label(QPushButton* row, const QString& label) {
  if (auto* r = dynamic_cast<CutLabelButton*>(row)) {
    r->set_label(label);
  } else {
    row->setText(label);
  }
}

void set_picker_row_selected(QPushButton* row, bool selected) {
  style::apply(row, selected ? style::CAP_PICKER_ROW_ON : style::CAP_PICKER_ROW);
}

namespace {

// A scroll area measures its content once, before the caller has added any row, and keeps that
// size: the panel measures its rows again each time it is asked, up to its maximum height. Rows
// added to a shown panel only count once Qt shows them, a turn of the event loop later, so a
// floating panel (one no layout places) takes its new size whenever its rows' layout changes.
class PickerPanel : public QScrollArea {
 public:
  PickerPanel() {
    auto* inner = new QWidget;
    inner->installEventFilter(this);
    setWidget(inner);
    setFocusPolicy(Qt::NoFocus);
  }
  QSize sizeHint() const override {
    const int frame = 2 * frameWidth();
    const QMargins m = viewportMargins();
    const QSize rows = widget()->sizeHint();
    return {rows.width() + frame + m.left() + m.right(),
            std::min(rows.height() + frame + m.top() + m.bottom(), maximumHeight())};
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::LayoutRequest && watched == widget()) {
      const QLayout* placed_by = parentWidget() ? parentWidget()->layout() : nullptr;
      if (placed_by && placed_by->indexOf(this) >= 0)
        updateGeometry();
      else
        resize(width(), sizeHint().height());
    }
    return QScrollArea::eventFilter(watched, e);
  }
};

}  // namespace

QScrollArea* picker_panel(const QString& id) {
  auto* area = new PickerPanel;
  area->setObjectName(id);
  area->setMaximumHeight(PICKER_PANEL_MAX_HEIGHT);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* col = new QVBoxLayout(area->widget());
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(1);
  col->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  style::apply(area, style::CAP_PICKER_PANEL);
  // Cast on whatever the page floats the panel over, under the panel only.
  new ui::CastShadow(area, 8, 28, 0, style::POPUP_SHADOW, 12);
  return area;
}

}  // namespace vestral_desktop::views::capability
