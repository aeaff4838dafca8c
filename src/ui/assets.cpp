/*
 * Finds SVG documents by path and turns them into pixmaps of a given colour and size. On a cache
 * miss icon_pixmap takes the document from load, recolours a copy, renders it and leaves the
 * result in the application-wide QPixmapCache. The Icon widget keeps only path, size and colour
 * and asks for its pixmap at each paint, so its setters just store a value and schedule a repaint.
 */
#include "ui/assets.h"

#include <QHash>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <algorithm>

#include "ui/icon_set.h"

namespace vestral_desktop::assets {

namespace {

// One line, no white space between elements, ending in a line feed.
constexpr std::string_view HOME_ICON =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" "
    "fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"><path d=\"M15 21v-8a1 1 0 0 0-1-1h-4a1 1 0 0 0-1 1v8\"/><path "
    "d=\"M3 10a2 2 0 0 1 .709-1.528l7-5.999a2 2 0 0 1 2.582 0l7 5.999A2 2 0 0 1 21 10v9a2 2 0 0 "
    "1-2 2H5a2 2 0 0 1-2-2z\"/></svg>\n";

// The array points at the bytes of `s` without owning them, so `s` must view storage that outlives
// every use of the result, as the constant above does.
QByteArray raw(std::string_view s) {
  return QByteArray::fromRawData(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

std::string_view home_icon_svg() { return HOME_ICON; }

std::optional<QByteArray> load(std::string_view path) {
  if (path == HOME_ICON_PATH) return raw(HOME_ICON);
  for (const auto& icon : icon_set::ICONS)
    if (icon.path == path) return raw(icon.svg());
  return std::nullopt;
}

// An empty prefix matches every icon of the set.
QStringList list(std::string_view prefix) {
  QStringList out;
  for (const auto& icon : icon_set::ICONS)
    if (icon.path.starts_with(prefix))
      out << QString::fromUtf8(icon.path.data(), static_cast<qsizetype>(icon.path.size()));
  out.sort();
  return out;
}

QPixmap icon_pixmap(std::string_view path, const QColor& color, int size, qreal dpr) {
  // Hover and selection repaint icons often; each colour and size is rasterised once.
  const QString key = QStringLiteral("orvalis-icon:%1:%2:%3:%4")
                          .arg(QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())))
                          .arg(color.rgba(), 8, 16)
                          .arg(size)
                          .arg(dpr);
  QPixmap cached;
  // The pixel ratio is part of the key, so a window moved between screens of ratio 1 and 2 gets a
  // sharp pixmap on each.
  if (QPixmapCache::find(key, &cached)) return cached;
  const auto svg = load(path);
  // An unknown path or an invalid document returns a null pixmap that is not cached, so the next
  // paint tries again.
  if (!svg) return {};
  // Icons draw with currentColor; replacing it recolours the strokes, and the alpha goes on the
  // painter because SVG colour names carry none.
  QByteArray doc = *svg;
  // Changing the array makes it take its own copy first, so the embedded document keeps its
  // currentColor for the next colour.
  doc.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
  QSvgRenderer renderer(doc);
  if (!renderer.isValid()) return {};
  // Size 16 at ratio 2 gives 32 by 32 device pixels; with the ratio set on the pixmap, the painter
  // below still works in 16 logical units.
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setOpacity(color.alphaF());
  renderer.render(&p, QRectF(0, 0, size, size));
  // Painting has to end before the pixmap is shared with the cache.
  p.end();
  QPixmapCache::insert(key, pm);
  return pm;
}

Icon::Icon(std::string_view path, int size, QWidget* parent)
    : QWidget(parent), path_(path), size_(size) {
  setFixedSize(size, size);
  // Clicks and pointer moves go to the widget beneath, so an icon inside a button does not swallow
  // them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Icon::set_color(const QColor& color) {
  // Setting the same colour again schedules nothing, so an owner may call this from its own paint
  // without causing endless repaints.
  if (color == color_) return;
  color_ = color;
  update();
}

void Icon::set_path(std::string_view path) {
  if (path == path_) return;
  path_ = path;
  update();
}

void Icon::paintEvent(QPaintEvent*) {
  const QPixmap pm = icon_pixmap(path_, color_, size_, devicePixelRatioF());
  if (pm.isNull()) return;
  QPainter p(this);
  p.drawPixmap(0, 0, pm);
}

}  // namespace vestral_desktop::assets
