#include "app/window_size/ops.h"

#include "app/core/desktop.h"
#include "app/window_size/rules.h"

namespace vestral_desktop::app {

WindowSizeOps::WindowSizeOps(Desktop& d) : FeatureOps(d) {
  s_.saved = d.startup().prefs.window_size;
  timer_.setSingleShot(true);
  timer_.setInterval(600);
  QObject::connect(&timer_, &QTimer::timeout, &d_, [this] {
    s_.saved = pending_;
    const auto [w, h] = pending_;
    run_in_background(
        &d_,
        [w, h] {
          config::set_window_size(w, h);
          return true;
        },
        [](Desktop&, bool) {},
        // A preference write says nothing of its own, failed or not.
        on_failure([](Desktop&, const i18n::Message&) {}));
  });
}

void WindowSizeOps::on_resized(double width, double height) {
  const window_rule::Size r = window_rule::rounded(width, height);
  switch (window_rule::on_bounds(r, s_.saved)) {
    case window_rule::SizeStep::Drop:
      s_.gen.bump();
      timer_.stop();
      return;
    case window_rule::SizeStep::Ignore:
      return;
    case window_rule::SizeStep::Schedule:
      s_.gen.bump();
      pending_ = {r.w, r.h};
      timer_.start();  // restarts: only the last size of a burst is written
      return;
  }
}

}  // namespace vestral_desktop::app
