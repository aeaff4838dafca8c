// A window that prints "first frame drawn after N ms" on its first paint, with N counted from the
// kernel's start of the process as the client counts it (so library loading is in). It registers
// the same embedded faces as the client first and draws the client's title row in them (the logo,
// the product's name in the bold face, the engine's state in the regular face, at the client's
// sizes and weights): every window of the client pays for those faces and their first layout, so
// the client's figure read against this one is what the client itself adds.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "texts/i18n.h"
#include "ui/styles.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace {

// Milliseconds since the kernel started this process, in clock-tick steps; -1 when /proc cannot
// tell.
long long ms_since_exec() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  // After the command name: state is field 3, starttime field 22.
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  timespec boot{};
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (start_ticks == 0 || hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return -1;
  const long long now_ms = boot.tv_sec * 1000LL + boot.tv_nsec / 1000000;
  return now_ms - static_cast<long long>(start_ticks * 1000 / static_cast<unsigned long long>(hz));
}

QLabel* title_label(const char* key, const vestral_desktop::ui::style::Text& style) {
  const std::string_view text = i18n::tr(key);
  auto* label = new QLabel(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  label->setTextFormat(Qt::PlainText);
  vestral_desktop::ui::style::apply(label, style);
  return label;
}

class BareWindow : public QWidget {
 public:
  // The client's title row as its first frame shows it: the engine not yet known to run.
  BareWindow() {
    namespace style = vestral_desktop::ui::style;
    auto* main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    auto* title = new QWidget;
    title->setFixedHeight(38);
    auto* row = new QHBoxLayout(title);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(8);
    row->addWidget(vestral_desktop::ui::brand_logo(16));
    row->addWidget(title_label("brand.name", style::BRAND));
    auto* dot = new QWidget;
    dot->setFixedSize(7, 7);
    style::apply(dot, style::DOT_OFF);
    row->addSpacing(8);
    row->addWidget(dot);
    row->addWidget(title_label("engine.stopped", style::PILL_MUTED));
    row->addStretch(1);
    main->addWidget(title);
    main->addStretch(1);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (drew_) return;
    drew_ = true;
    timespec cpu{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    timespec boot{};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    std::fprintf(stderr,
                 "first frame drawn after %lld ms (%lld ms of processor time; clocks %lld ns "
                 "boot, %lld ns processor)\n",
                 ms_since_exec(), cpu.tv_sec * 1000LL + cpu.tv_nsec / 1000000,
                 boot.tv_sec * 1000000000LL + boot.tv_nsec,
                 cpu.tv_sec * 1000000000LL + cpu.tv_nsec);
    std::fflush(stderr);
  }

 private:
  bool drew_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vestral_desktop::theme::load_bundled_fonts();
  BareWindow window;
  window.resize(1200, 800);
  window.show();
  return app.exec();
}
