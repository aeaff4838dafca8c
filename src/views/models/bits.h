// Small pieces shared by the models dialogs: a clickable text with an id, and a row layout helper.
#pragma once

#include <QBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "ui/styles.h"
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

}  // namespace vestral_desktop::views::models
