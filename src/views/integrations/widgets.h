// The integrations page's shared rows: the copy pill (copies a text and flashes its outcome), the
// labelled address row, the endpoint row and the small pill action button. The research page
// draws its server addresses with the same address row.
#pragma once

#include <QPushButton>
#include <QWidget>
#include <string>

#include "app/core/copy_flash.h"
#include "app/core/desktop.h"
#include "ui/styles.h"

class QLabel;

namespace vestral_desktop::fit_text {
class FitText;
}

namespace vestral_desktop::views::integrations {

using app::CopyState;

// A small pill button; a click copies its text under its id (the id is the flash key).
class CopyPill : public QPushButton {
 public:
  CopyPill(app::Desktop& d, const QString& id);
  void set_copy_text(std::string text) { text_ = std::move(text); }
  void sync_state(CopyState state);

 private:
  std::string text_;
};
CopyPill* copy_pill(app::Desktop& d, const QString& id);

// A label in a 150 px column, the address in the monospace font cut to one line, an optional note
// under it, and its copy pill.
class EndpointRow : public QWidget {
 public:
  EndpointRow(app::Desktop& d, const QString& id);
  // `copy` is what the pill copies (the address itself unless given).
  void sync(const QString& label, const QString& address, const QString& note, CopyState state,
            const std::string& copy);
  fit_text::FitText* address() const { return address_; }

 private:
  QLabel* label_;
  fit_text::FitText* address_;
  QLabel* note_;
  CopyPill* pill_;
};
EndpointRow* endpoint_row(app::Desktop& d, const QString& id);

// A label in a 250 px column, the path, and a pill copying the full address.
class ApiRow : public QWidget {
 public:
  ApiRow(app::Desktop& d, const QString& id);
  void sync(const QString& label, const QString& path, const std::string& full, CopyState state);

 private:
  QLabel* label_;
  fit_text::FitText* path_;
  CopyPill* pill_;
};
ApiRow* api_row(app::Desktop& d, const QString& id);

// A pill-shaped button in the copy pill's shape with its text in the given style's colour.
QPushButton* action_btn(const QString& id, const QString& label, const ui::style::Box& colour);

}  // namespace vestral_desktop::views::integrations
