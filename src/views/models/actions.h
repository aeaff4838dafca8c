// The controls every models list shares: the slot that shows one model's control as decided by
// `models::primary_action` (install, update, busy with cancel, the grey reasons, start, in use),
// the copyable id with its copied flash, and the pager under both lists. Each is a persistent
// widget that rebuilds its few children only when its decision or the look changed.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/core/copy_flash.h"
#include "app/models/rules.h"

class QHBoxLayout;
class QLayout;

namespace vestral_desktop::app {
class Desktop;
}

namespace vestral_desktop::ui::style {
struct Box;
}

namespace vestral_desktop::views::models {

void drop_children(QLayout* layout);

class ActionSlot : public QWidget {
 public:
  explicit ActionSlot(app::Desktop& d, QWidget* parent = nullptr);
  // `target`: what a click downloads (the model id) or starts (the id or the model file).
  void show_action(const app::models::Action& a, data::domain::Domain cap,
                   const std::string& target, uint64_t look);

 private:
  void rebuild();
  void fill();
  app::Desktop& d_;
  QHBoxLayout* row_;
  std::optional<app::models::Action> shown_;
  data::domain::Domain cap_ = data::domain::Domain::chat;
  std::string target_;
  uint64_t look_ = ~uint64_t(0);
  // The control when the decision shows one alone, with its box.
  QWidget* lone_ = nullptr;
  const ui::style::Box* lone_box_ = nullptr;
};

// "idcopy-{scope}-{text}": the text and "⧉", or the copied note while its flash lasts.
class IdCopy : public QPushButton {
 public:
  static constexpr int ID_COPY_MAX_WIDTH = 220;

 public:
  IdCopy(app::Desktop& d, std::string scope, QWidget* parent = nullptr);
  void sync(const std::string& text, const std::optional<app::CopyFlash>& flash, uint64_t look);
  void set_scope(const std::string& scope) {
    if (scope != scope_) text_.clear();
    scope_ = scope;
  }
  // Lets the row give it less than its 220 px id, down to `least` px: the id is then cut to
  // the width given.
  void shrink_to(int least);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  // The id cut to fit `room` px beside the status (and to at most 220 px), then the status.
  void relabel(int room);

  app::Desktop& d_;
  std::string scope_;
  std::string text_;
  std::optional<std::string> status_;
  uint64_t look_ = ~uint64_t(0);
  int least_ = 0;
  // The button's size with the id at its widest, and its width beside the id's text.
  QSize whole_;
  int chrome_ = 0;
};

// First, previous, the page numbers with ellipses, next, last; ids begin with the scope word.
class Pager : public QWidget {
 public:
  Pager(std::string scope, std::function<void(uint64_t)> set_page, QWidget* parent = nullptr);
  void sync(uint64_t current, uint64_t pages, uint64_t look);

 private:
  std::string scope_;
  std::function<void(uint64_t)> set_page_;
  QHBoxLayout* row_;
  uint64_t current_ = ~uint64_t(0), pages_ = 0, look_ = ~uint64_t(0);
};

}  // namespace vestral_desktop::views::models
