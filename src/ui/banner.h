// The notice strip pages put above or inside their content for a warning or an error: a dot, a
// title, an optional detail line, optional actions and an optional dismiss cross. Assembled as a
// value with builder calls and turned into a widget by `build`.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/theme.h"

namespace vestral_desktop::ui {

enum class BannerTone { Warn, Error };

// The accent of the dot and the title.
theme::Pair banner_accent(BannerTone tone);

class Banner {
 public:
  Banner(QString title, BannerTone tone);
  Banner(Banner&&) = default;
  Banner& operator=(Banner&&) = default;

  // An empty text leaves the banner as it is (an earlier detail stays).
  Banner detail(QString text) &&;
  // Appends an action control (normally a button with an object name); the banner owns it.
  Banner action(QWidget* control) &&;
  // Sets the cross control's object name and click handler, replacing an earlier pair.
  Banner dismiss(QString id, std::function<void()> on_click) &&;

  // The row widget; the banner is consumed.
  QWidget* build() &&;

  const QString& title() const { return title_; }
  const std::optional<QString>& detail_text() const { return detail_; }
  BannerTone tone() const { return tone_; }
  size_t action_count() const { return actions_.size(); }
  std::optional<QString> dismiss_id() const;

 private:
  struct Dismiss {
    QString id;
    std::function<void()> on_click;
  };
  QString title_;
  std::optional<QString> detail_;
  BannerTone tone_;
  std::vector<std::unique_ptr<QWidget>> actions_;
  std::optional<Dismiss> dismiss_;
};

}  // namespace vestral_desktop::ui
