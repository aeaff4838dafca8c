/*
 * Builds the single QApplication the UI tests share and gives them theme, language, rendering and
 * colour helpers. A global test environment calls app() before the first test runs, and later
 * calls return the same instance. The theme and language helpers change process-wide flags, so a
 * test that switches one affects those after it until it is set back.
 */
#include "qt_app.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "texts/i18n.h"
#include "ui/closed_doc.h"
#include "ui/theme.h"

// fontconfig keeps its configuration caches for the life of the process on purpose; the leak
// checker would report them in every test that lays out text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kit_test {

namespace {
// QApplication keeps a reference to argc and uses argv for its whole life, so both have static
// storage.
int argc = 1;
char arg0[] = "ui_tests";
char* argv[] = {arg0, nullptr};

class Env : public ::testing::Environment {
 public:
  void SetUp() override { app(); }
};
[[maybe_unused]] const auto* const ENV = ::testing::AddGlobalTestEnvironment(new Env);
}  // namespace

QApplication& app() {
  static QApplication* instance = [] {
    // Qt reads the platform name while QApplication is constructed, so this has to come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto* a = new QApplication(argc, argv);
    vestral_desktop::ui::closed_doc::install();
    vestral_desktop::theme::load_bundled_fonts();
    vestral_desktop::theme::LIGHT = true;
    vestral_desktop::theme::inject(*a);
    return a;
  }();
  return *instance;
}

void set_light(bool light) {
  vestral_desktop::theme::LIGHT = light;
  vestral_desktop::theme::inject(app());
}

void set_english(bool english) { i18n::EN = english; }

QImage render(QWidget* w, bool window_background) {
  QImage img(w->size(), QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels.
  img.fill(Qt::transparent);
  w->render(&img, {}, {},
            window_background ? QWidget::DrawWindowBackground | QWidget::DrawChildren
                              : QWidget::RenderFlags(QWidget::DrawChildren));
  return img;
}

QColor over(QColor under, QColor top) {
  const double a = top.alphaF();
  // Black at alpha 0x12 (18/255) over 246 gives 246 × 0.929, rounded to 229.
  auto mix = [&](int u, int t) { return static_cast<int>(std::lround(t * a + u * (1 - a))); };
  return QColor(mix(under.red(), top.red()), mix(under.green(), top.green()),
                mix(under.blue(), top.blue()));
}

QColor rgba(const char* css) {
  const QString s = QString::fromLatin1(css);
  if (s.size() != 9) return QColor(s);
  QColor c(s.left(7));
  c.setAlpha(s.mid(7).toInt(nullptr, 16));
  return c;
}

// Alpha is not compared.
bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace kit_test
