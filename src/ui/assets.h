// The program's asset source: the built-in home icon, and the icon set embedded at build time
// (addressed as "icons/<name>.svg"). Icons are drawn in any colour through their currentColor.
// Used by the sidebar and by every view that shows an icon.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <string_view>

namespace vestral_desktop::assets {

inline constexpr std::string_view HOME_ICON_PATH = "icons/orvalis-home.svg";

// The home icon's SVG document, exactly as served.
std::string_view home_icon_svg();

// The asset at `path` (byte-exact match), without copying; none when unknown.
std::optional<QByteArray> load(std::string_view path);

// The icon-set paths starting with `prefix`, sorted; the home icon is not listed.
QStringList list(std::string_view prefix);

// The icon at `path` drawn at `size` logical pixels in `color`; a null pixmap when unknown.
QPixmap icon_pixmap(std::string_view path, const QColor& color, int size, qreal device_pixel_ratio);

// An icon of fixed size whose colour is set by its owner and can change at any paint.
class Icon : public QWidget {
 public:
  Icon(std::string_view path, int size, QWidget* parent = nullptr);
  void set_color(const QColor& color);
  void set_path(std::string_view path);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string path_;
  int size_;
  QColor color_{Qt::black};
};

}  // namespace vestral_desktop::assets
