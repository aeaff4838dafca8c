#include "tray/icon.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "embedded.h"

ORVALIS_DECLARE_EMBED(TRAY_TEMPLATE_SVG)

namespace tray::icon {

namespace {

[[noreturn]] void defect(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// The part of `doc` from the start of the first `open` tag to the end of its `close` tag.
std::string_view element(std::string_view doc, std::string_view open, std::string_view close) {
  const size_t from = doc.find(open);
  const size_t to = doc.find(close, from);
  if (from == std::string_view::npos || to == std::string_view::npos)
    defect("内嵌的托盘模板 SVG 应能解析（单测守着）");
  return doc.substr(from, to + close.size() - from);
}

// The template with its root element kept and its body replaced.
std::string with_body(std::string_view doc, std::string_view body) {
  const std::string_view root = element(doc, "<svg", ">");
  return std::string(root) + std::string(body) + "</svg>";
}

QImage render(const std::string& svg, int size) {
  QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
  if (!renderer.isValid()) defect("内嵌的托盘模板 SVG 应能解析（单测守着）");
  QImage canvas(size, size, QImage::Format_ARGB32_Premultiplied);
  if (canvas.isNull()) defect("32×32 画布");
  canvas.fill(Qt::transparent);
  QPainter p(&canvas);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p, QRectF(0, 0, size, size));
  p.end();
  return canvas;
}

// A luminance mask (white shows, black hides) as an alpha-only image.
QImage luminance_to_alpha(const QImage& mask) {
  QImage alpha(mask.size(), QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < mask.height(); ++y) {
    for (int x = 0; x < mask.width(); ++x) {
      const QRgb px = mask.pixel(x, y);  // un-premultiplied
      const int lum = (qRed(px) * 2126 + qGreen(px) * 7152 + qBlue(px) * 722) / 10000;
      const int a = lum * qAlpha(px) / 255;
      alpha.setPixel(x, y, qRgba(0, 0, 0, a));
    }
  }
  return alpha;
}

}  // namespace

std::string_view template_svg() { return TRAY_TEMPLATE_SVG_text(); }

// The SVG renderer at hand draws no masks, so the drop and the mask are rendered as two documents
// cut out of the template and composed here: the drop's coverage times the mask's luminance.
std::vector<std::uint8_t> icon_mask(int size) {
  const std::string_view doc = template_svg();
  {
    QSvgRenderer whole(QByteArray(doc.data(), static_cast<qsizetype>(doc.size())));
    if (!whole.isValid()) defect("内嵌的托盘模板 SVG 应能解析（单测守着）");
  }
  const std::string_view mask_el = element(doc, "<mask", "</mask>");
  const std::string_view mask_body =
      mask_el.substr(mask_el.find('>') + 1, mask_el.size() - mask_el.find('>') - 1 - 7);
  const std::string_view masked = element(doc, "<g mask=", "</svg>");
  const std::string_view drop_body =
      masked.substr(masked.find('>') + 1, masked.rfind("</g>") - masked.find('>') - 1);

  QImage drop = render(with_body(doc, drop_body), size);
  const QImage cut = luminance_to_alpha(render(with_body(doc, mask_body), size));
  QPainter p(&drop);
  p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  p.drawImage(0, 0, cut);
  p.end();

  std::vector<std::uint8_t> out;
  out.reserve(static_cast<size_t>(size) * static_cast<size_t>(size));
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      out.push_back(static_cast<std::uint8_t>(qAlpha(drop.pixel(x, y))));
  return out;
}

std::vector<Mask> icon_masks() {
  std::vector<Mask> out;
  out.reserve(PIXMAP_SIZES.size());
  for (const int size : PIXMAP_SIZES) out.push_back(Mask{size, icon_mask(size)});
  return out;
}

std::vector<std::uint8_t> argb_from_mask(const std::vector<std::uint8_t>& mask) {
  std::vector<std::uint8_t> out;
  out.reserve(mask.size() * 4);
  for (const std::uint8_t a : mask) out.insert(out.end(), {a, 0x45, 0x69, 0xB8});
  return out;
}

}  // namespace tray::icon
