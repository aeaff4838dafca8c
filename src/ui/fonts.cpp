// Registration of the fonts linked into the program, so the interface never depends on what the
// machine has installed; a system package's build (ORVALIS_EMBED_FONTS off) links in only the
// symbol and emoji faces and takes the interface faces from the font packages it depends on.
// Part of the theme module (theme.h).
#include <spdlog/spdlog.h>

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>

#include "embedded.h"
#include "ui/theme.h"

#if ORVALIS_EMBED_FONTS
ORVALIS_DECLARE_EMBED(orvalis_font_sans_regular)
ORVALIS_DECLARE_EMBED(orvalis_font_sans_bold)
ORVALIS_DECLARE_EMBED(orvalis_font_mono_regular)
#endif
ORVALIS_DECLARE_EMBED(orvalis_font_fallback_symbols2)
ORVALIS_DECLARE_EMBED(orvalis_font_fallback_symbols)
ORVALIS_DECLARE_EMBED(orvalis_font_fallback_math)
ORVALIS_DECLARE_EMBED(orvalis_font_fallback_emoji)

namespace vestral_desktop::theme {

namespace {

// The build embeds the simplified Chinese faces of the CJK collections (cmake/fonts.cmake).
const QString SANS_FAMILY = QStringLiteral("Noto Sans CJK SC");
const QString MONO_FAMILY = QStringLiteral("JetBrains Mono");

struct Families {
  QString ui = SANS_FAMILY;
  QString mono = MONO_FAMILY;
  QStringList fallbacks;
};

Families& families() {
  static Families f;
  return f;
}

// Returns the families the text system reports for the data, or an error text.
QStringList add_font(std::span<const std::byte> bytes, QString* error) {
  // The bytes are static, so the text system may keep referring to them without a copy.
  const auto data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                            static_cast<qsizetype>(bytes.size()));
  const int id = QFontDatabase::addApplicationFontFromData(data);
  if (id < 0) {
    *error = QStringLiteral("font data of %1 bytes was refused").arg(bytes.size());
    return {};
  }
  return QFontDatabase::applicationFontFamilies(id);
}

#if ORVALIS_EMBED_FONTS
QString pick(const QStringList& reported, const QString& wanted) {
  for (const auto& f : reported)
    if (f == wanted) return f;
  return reported.isEmpty() ? wanted : reported.front();
}
#endif

// The symbol and emoji faces cut by the build (cmake/cut_fallback_faces.py) stand behind both
// families, before anything the machine has: the texts' arrows, check boxes and pictographs and
// the emoji of answers come from them. The cut faces share no character, but a machine may have
// the whole monochrome faces under the same family names, with pictographs of their own: the
// colour face goes first so an emoji is always drawn in colour.
void register_fallbacks() {
  QStringList fallbacks;
  for (const auto bytes : {orvalis_font_fallback_emoji(), orvalis_font_fallback_symbols2(),
                           orvalis_font_fallback_symbols(), orvalis_font_fallback_math()}) {
    QString error;
    const QStringList reported = add_font(bytes, &error);
    if (!error.isEmpty()) {
      spdlog::warn("注册符号字体失败，部分符号可能显示为方框：{}", error.toStdString());
      continue;
    }
    for (const auto& f : reported)
      if (!fallbacks.contains(f)) fallbacks += f;
  }
  QFont::insertSubstitutions(families().ui, fallbacks);
  // Code and paths fall back to the interface face first, for the Chinese they hold.
  QFont::insertSubstitutions(families().mono, QStringList{families().ui} + fallbacks);
  families().fallbacks = fallbacks;
}

}  // namespace

void load_bundled_fonts() {
  static const bool once = [] {
    // The machine's fonts are read in first. The text system reads them on its first lookup and
    // takes, of two faces with the same family and style, the one it read last: registered before
    // that read, the embedded faces would give way to the machine's copies of them (a whole
    // collection file mapped for the few glyphs the window draws).
    (void)QFontDatabase::families();
#if !ORVALIS_EMBED_FONTS
    // A system package's build: the interface faces come from the font packages it depends on,
    // through the system's font configuration, under the same family names.
    register_fallbacks();
    return true;
#else
    QString error;
    QStringList sans = add_font(orvalis_font_sans_regular(), &error);
    if (error.isEmpty()) sans += add_font(orvalis_font_sans_bold(), &error);
    QStringList mono;
    if (error.isEmpty()) mono = add_font(orvalis_font_mono_regular(), &error);
    if (!error.isEmpty()) {
      spdlog::warn("注册自打包字体失败，回退系统字体（界面可能仍显示异常）：{}",
                   error.toStdString());
      return false;
    }
    families().ui = pick(sans, SANS_FAMILY);
    families().mono = pick(mono, MONO_FAMILY);
    register_fallbacks();
    return true;
#endif
  }();
  (void)once;
}

QString ui_family() { return families().ui; }
QString mono_family() { return families().mono; }
QStringList fallback_families() { return families().fallbacks; }

QFont ui_font(int pixel_size, int weight) {
  QFont f(ui_family());
  f.setPixelSize(pixel_size);
  f.setWeight(static_cast<QFont::Weight>(weight));
  f.setStyleHint(QFont::SansSerif);
  return f;
}

QFont mono_font(int pixel_size) {
  QFont f(mono_family());
  f.setPixelSize(pixel_size);
  f.setStyleHint(QFont::Monospace);
  return f;
}

}  // namespace vestral_desktop::theme
