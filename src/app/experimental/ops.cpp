/*
 * Keeps the client's copy of the experimental switch and of the host summary in step with the
 * engine. Engine calls run in the background and their replies change the state through edit().
 * The busy flag is shared by writes and measurements: it is raised before the call starts and
 * cleared by the reply, so the two never overlap.
 */
#include "app/experimental/ops.h"

#include "app/core/desktop.h"
#include "serve/runners.h"

namespace vestral_desktop::app {

using serve::experimental::ExperimentalSetting;
using serve::experimental::HostView;

void ExperimentalOps::refresh_experimental() {
  run_in_background(
      &d_, [] { return serve::experimental::config_experimental(); },
      [](Desktop& d, std::optional<ExperimentalSetting> read) {
        ExperimentalOps& ops = d.get<ExperimentalOps>();
        ExperimentalState& st = ops.edit();
        if (!read) {
          st.loaded = false;
          return;
        }
        // A write, a measurement or an open warning hold fresher intent than this read.
        if (st.busy || st.confirming) return;
        st.loaded = true;
        st.enabled = read->experimental;
        st.host = std::move(read->host);
      });
}

void ExperimentalOps::toggle_experimental() {
  if (s_.busy) return;
  ExperimentalState& s = edit();
  s.error.reset();
  // Turning on only opens the warning, and a second press closes it again; turning off needs no
  // warning and is written at once.
  if (!s.enabled) {
    s.confirming = !s.confirming;
    return;
  }
  s.busy = true;
  write_experimental(false);
}

void ExperimentalOps::confirm_experimental() {
  ExperimentalState& s = edit();
  s.confirming = false;
  if (s.busy) return;
  s.busy = true;
  write_experimental(true);
}

void ExperimentalOps::cancel_confirm() {
  if (s_.confirming) edit().confirming = false;
}

// The caller has set busy already. A failed write leaves enabled as it was and shows the error.
void ExperimentalOps::write_experimental(bool on) {
  using Written = std::expected<std::optional<ExperimentalSetting>, i18n::Message>;
  run_in_background(
      &d_,
      [on]() -> Written {
        auto run =
            serve::engine::engine_run({"config", "set", "experimental", on ? "on" : "off", "-y"});
        if (!run) return std::unexpected(run.error());
        return serve::experimental::config_experimental();
      },
      [on](Desktop& d, Written w) {
        ExperimentalState& st = d.get<ExperimentalOps>().edit();
        st.busy = false;
        if (!w) {
          st.error = std::move(w.error());
          return;
        }
        // The write went through but the setting could not be read back, so the value just written
        // is taken and the host summary stays.
        if (!*w) {
          st.enabled = on;
          return;
        }
        st.enabled = (*w)->experimental;
        st.host = std::move((*w)->host);
      });
}

void ExperimentalOps::reprobe_host() {
  if (s_.busy) return;
  ExperimentalState& s = edit();
  s.busy = true;
  s.error.reset();
  run_in_background(
      &d_, [] { return serve::experimental::host_probe(); },
      [](Desktop& d, std::expected<HostView, i18n::Message> probed) {
        ExperimentalState& st = d.get<ExperimentalOps>().edit();
        st.busy = false;
        if (!probed)
          st.error = std::move(probed.error());
        else
          st.host = std::move(*probed);
      });
}

}  // namespace vestral_desktop::app
