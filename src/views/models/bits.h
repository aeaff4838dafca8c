// Small pieces shared by the models dialogs: a clickable text with an id, and a row layout helper.
#pragma once

#include <QBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <utility>

#include "app/core/desktop.h"
#include "ui/styles.h"
#include "ui/styles/models.h"
#include "views/dialog_bodies.h"
#include "views/text.h"

namespace vestral_desktop::views::models {

// A flat button showing plain text; tests and the keyboard reach it by its id.
inline QPushButton* clickable(const QString& id, const QString& text, const ui::style::Box& look,
                              std::function<void()> on_click) {
  auto* b = new QPushButton(text);
  b->setObjectName(id);
  b->setCursor(Qt::PointingHandCursor);
  ui::style::apply(b, look);
  QObject::connect(b, &QPushButton::clicked, b, [f = std::move(on_click)] { f(); });
  return b;
}

// The least width of a model's name in a row or card, cut to it where the page is narrow: a few
// letters of it stay.
inline constexpr int NAME_LEAST_WIDTH = 96;

// A row's name column, which takes the width the other cells leave: it asks for no more than
// its least, so that a narrow row cuts the name before it squeezes the model's control.
class FreeColumn : public QWidget {
 public:
  QSize sizeHint() const override { return minimumSizeHint(); }
};

inline QLabel* text_label(const QString& text, const ui::style::Text& look) {
  auto* l = plain_label(text);
  l->setWordWrap(true);
  ui::style::apply(l, look);
  return l;
}

// Removes and deletes every item of a layout (the body is rebuilt from the state).
inline void clear_layout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    if (QLayout* l = item->layout()) {
      clear_layout(l);
      delete l;
      item = nullptr;
      continue;
    }
    delete item;
  }
}

// A dialog card drawn anew from its feature's state whenever that state or the look changes.
// `Ops` is the feature whose state the card shows; `fill` lays the content into `col_`.
template <typename Ops>
class RebuiltCard : public DialogBody {
 public:
  using State = std::decay_t<decltype(std::declval<const Ops&>().state())>;

  void sync(const app::Desktop& d) override {
    const Ops& ops = d.get<Ops>();
    if (ops.revision() == revision_ && d.look_revision() == look_) return;
    revision_ = ops.revision();
    look_ = d.look_revision();
    ui::style::apply(this, ui::style::MODAL_CARD);
    clear_layout(col_);
    fill(ops.state());
  }

 protected:
  RebuiltCard(const char* id, int width, int margin, int spacing) {
    setObjectName(id);
    setAttribute(Qt::WA_StyledBackground);
    ui::style::apply(this, ui::style::MODAL_CARD);
    setFixedWidth(width);
    col_ = new QVBoxLayout(this);
    col_->setContentsMargins(margin, margin, margin, margin);
    col_->setSpacing(spacing);
  }
  virtual void fill(const State& s) = 0;

  QVBoxLayout* col_;

 private:
  uint64_t revision_ = ~uint64_t(0);
  uint64_t look_ = ~uint64_t(0);
};

}  // namespace vestral_desktop::views::models
