// The chat knowledge-base picker under the chat input: the choice chip with its option list, the
// whole-library summary switch, the summary generation control, the generation notice and the
// digest panel. Also the two helpers the chat knowledge-base views share.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>

#include "app/core/desktop.h"

class QHBoxLayout;
class QKeyEvent;
class QLabel;

namespace vestral_desktop::ui {
class FlowLayout;
}

namespace vestral_desktop::views::convo::kb {

// A small focusable pill with a faint border that turns accent under the pointer; the caller
// connects its click.
QPushButton* chip(const QString& id, const QString& label);

class DigestPanel;

class Picker : public QWidget {
 public:
  explicit Picker(app::Desktop& d);
  ~Picker() override;
  // `shown`: the active pane has a picker (chat and science). Cheap when nothing changed.
  void sync(const app::Desktop& d, bool shown);

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  struct Key;
  void rebuild_options(const app::Desktop& d, bool active);

  app::Desktop& d_;
  std::unique_ptr<Key> key_;
  QWidget* head_ = nullptr;
  QLabel* label_ = nullptr;
  QPushButton* pick_ = nullptr;
  QPushButton* digest_ = nullptr;
  QWidget* gen_ = nullptr;  // the generation control
  QLabel* gen_text_ = nullptr;
  QPushButton* gen_start_ = nullptr;
  QPushButton* gen_stop_ = nullptr;
  QPushButton* view_ = nullptr;
  ui::FlowLayout* head_row_ = nullptr;  // wraps at narrow widths
  QWidget* options_ = nullptr;
  ui::FlowLayout* options_row_ = nullptr;  // wraps: one pill per ready knowledge base
  QWidget* gen_host_ = nullptr;  // the control's place below the options while no choice is active
  QLabel* note_ = nullptr;
  DigestPanel* panel_ = nullptr;
  std::string options_key_;
  uint64_t styled_for_ = ~uint64_t(0);
};

}  // namespace vestral_desktop::views::convo::kb
