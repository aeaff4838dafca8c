/*
 * Applies the user's settings, saves the preferences and keeps the displayed engine settings in
 * step with the engine. Look and preference changes enter `s_.record` at once and are then written
 * through `prefs_sync_`; engine settings are written by a background task first, and the value
 * held changes only once that write succeeds. Most refresh methods note the value held when the
 * read starts, so that `settings::read_replaces` can weigh it against the current and the read
 * value. Busy flags turn away overlapping writes, and generation counters tie a late result to the
 * operation it belongs to. Background callbacks reach this object through the Desktop they are
 * given, not through a captured `this`.
 */
#include "app/settings/ops.h"

#include <spdlog/spdlog.h>

#include <QApplication>
#include <QTimer>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/core/desktop.h"
#include "app/engine/ops.h"
#include "app/integrations/ops.h"
#include "app/residents/ops.h"
#include "app/settings/rules.h"
#include "app/settings/toolkit.h"
#include "app/update/ops.h"
#include "common/os.h"
#include "data/settings.h"
#include "serve/config_calls.h"
#include "serve/engine.h"
#include "serve/settings_calls.h"
#include "texts/i18n.h"
#include "ui/appearance.h"
#include "ui/theme.h"

namespace vestral_desktop::app {

SettingsOps::SettingsOps(Desktop& d)
    : FeatureOps(d), prefs_sync_(std::make_shared<PrefsSync>(d.startup())) {
  // Only the Prefs part of the record is assigned. `autostart` and `version` are set after it, so
  // their values hold whatever the startup preferences contained.
  static_cast<data::settings::Prefs&>(s_.record) = d.startup().prefs;
  s_.prefs_note = settings::prefs_note_at_start(d.startup());
  s_.record.autostart = false;
  s_.record.version = ORVALIS_VERSION;
  // The hardware description reads slow system sources: it arrives from the thread pool.
  run_in_background(
      &d_, [] { return os::hardware(); },
      [](Desktop& desk, std::optional<os::Hardware> hw) {
        // Without a hardware description the host fields keep their initial values.
        if (!hw) return;
        SettingsState& s = desk.get<SettingsOps>().edit();
        s.record.host_name = hw->host_name;
        s.record.host_spec = hw->summary;
      });
  // `appearance_` exists only when the desktop watches the platform's appearance, so users of the
  // pointer must allow for null, as `apply_look` does.
  if (d.watches_appearance()) {
    appearance_ = new theme::Appearance(&d_, theme::Appearance::FirstRead::Later);
    QObject::connect(appearance_, &theme::Appearance::changed, &d_,
                     [this](bool light) { on_appearance_changed(light); });
  }
}

// Deleting the watcher also drops its connection, whose lambda holds a raw `this`; left connected,
// a later appearance change would call into a destroyed object.
SettingsOps::~SettingsOps() { delete appearance_; }

void SettingsOps::set_settings_tab(nav::SettingsTab tab) {
  // Choosing the tab already shown does nothing at all: no re-read of outside state, no scroll to
  // the top, and an open device menu stays open.
  if (tab == s_.tab) return;
  SettingsState& s = edit();
  s.tab = tab;
  s.device_menu_open = false;
  // The residency may have been changed from the command line meanwhile: read it on each entry.
  if (tab == nav::SettingsTab::Engine) d_.get<ResidentsOps>().refresh_residency();
  // So is the terminal command, which may have been removed or installed from outside.
  if (tab == nav::SettingsTab::General) d_.get<UpdateOps>().refresh_cli_status();
  Q_EMIT d_.content_to_top();
}

void SettingsOps::dismiss_device_menu() { edit().device_menu_open = false; }

void SettingsOps::toggle_device_menu() {
  // While a device write runs the menu can be neither opened nor closed here; `set_default_device`
  // has already closed it.
  if (s_.device_saving) return;
  edit().device_menu_open = !s_.device_menu_open;
}

void SettingsOps::set_language(const std::string& word) {
  const auto lang = data::settings::named(data::settings::LANGS, word);
  // A word that names no language is ignored, as is the language in use, so neither causes a
  // redraw or a save.
  if (!lang || *lang == s_.record.lang) return;
  edit().record.lang = *lang;
  apply_look(true);
}

void SettingsOps::set_theme(const std::string& word) {
  const auto theme = data::settings::named(data::settings::THEMES, word);
  if (!theme || *theme == s_.record.theme) return;
  edit().record.theme = *theme;
  apply_look(false);
}

// Brings the global language and theme in line with the record, then redraws and saves. The
// globals are set before `look_changed`, so that views rebuilt by it find the new values.
// Switching language under an unchanged dark theme gives `mode_changed` false and
// `language_changed` true: the palette is not injected again, but the views still get
// `look_changed`.
void SettingsOps::apply_look(bool language_changed) {
  i18n::EN = s_.record.lang == data::settings::Lang::En;
  if (language_changed) toolkit::follow_language(i18n::EN);
  const bool platform_light =
      appearance_ ? appearance_->is_light() : theme::platform_palette_light();
  const bool light = data::settings::shows_light(s_.record.theme, platform_light);
  // A theme choice that resolves to the mode already shown (light chosen over a system theme
  // that shows light) only saves and redraws: the palette and every view's look stay as they are.
  const bool mode_changed = light != theme::light();
  theme::LIGHT = light;
  // The cast gives null when there is no application object or it is not a QApplication; the mode
  // is then recorded without a palette change.
  if (mode_changed)
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::inject(*app);
  if (mode_changed || language_changed)
    d_.look_changed();
  else
    d_.notify();
  save_prefs_later();
}

// Follows the platform only while the theme is System; an explicit light or dark choice stands.
// Nothing is saved, because the stored choice is still System and only what it resolves to has
// changed.
void SettingsOps::on_appearance_changed(bool light) {
  if (s_.record.theme != data::settings::Theme::System) return;
  if (light == theme::light()) return;
  theme::LIGHT = light;
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) theme::inject(*app);
  d_.look_changed();
}

// Writes in the calling thread and returns the outcome, for callers that must know it before going
// on; `save_prefs_later` does the same work in the background.
config::UpdateOutcome SettingsOps::save_prefs() {
  const auto outcome = prefs_sync_->save(s_.record);
  note_save(outcome);
  return outcome;
}

void SettingsOps::note_save(config::UpdateOutcome outcome) {
  auto note = settings::prefs_note_after_save(outcome, s_.prefs_note);
  // `edit()` is reached only when the note differs, so a run of saves with the same result does
  // not redraw each time.
  if (note != s_.prefs_note) edit().prefs_note = std::move(note);
}

// `change` works on a copy, which is compared with the record before anything is touched: a change
// that ends in equal preferences costs neither a redraw nor a write. Only the Prefs part is put
// back, so the rest of the record survives.
void SettingsOps::change_prefs(const std::function<void(data::settings::Prefs&)>& change) {
  data::settings::Prefs next = s_.record;
  change(next);
  if (next == static_cast<const data::settings::Prefs&>(s_.record)) return;
  static_cast<data::settings::Prefs&>(edit().record) = std::move(next);
  save_prefs_later();
}

// The map replaces the old one as a whole; an override absent from `overrides` is gone afterwards.
void SettingsOps::set_model_overrides(std::map<std::string, std::string> overrides) {
  if (overrides == s_.record.model_overrides) return;
  edit().record.model_overrides = std::move(overrides);
  save_prefs_later();
}

namespace {

SettingsOps& ops_of(Desktop& d) { return d.get<SettingsOps>(); }

// One failure line on standard error: the tag, the context ending in "：", the engine's text.
void stderr_line(std::string_view head, std::string_view error) {
  std::cerr << head << error << '\n';
}

// Runs one typed configuration reader (its own `config show --json`) in the background and hands
// a value to `apply`; an empty read changes nothing.
template <typename Read, typename Apply>
void read_value(Desktop& d, Read read, Apply apply) {
  run_in_background(&d, read, [apply](Desktop& desk, auto value) {
    if (value) apply(desk, *value);
  });
}

}  // namespace

void SettingsOps::save_port() {
  TextInput* in = d_.input("input-engine-port");
  const std::string text = in ? in->text().toStdString() : std::string();
  const auto port = settings::parse_port(text);
  // The text is judged before the busy flag, so an invalid port shows its note even while an
  // earlier save runs; that save's outcome then replaces the note.
  if (!port) {
    edit().port_note = i18n::Message::tr("settings.port.invalid");
    return;
  }
  if (s_.port_saving) return;
  s_.port_saving = true;  // no redraw: the old note stays until the outcome
  run_in_background(
      &d_, [p = *port] { return serve::set_serve_port(p); },
      [](Desktop& d, std::expected<void, i18n::Message> r) {
        SettingsState& s = ops_of(d).edit();
        s.port_saving = false;
        s.port_note = r ? i18n::Message::tr("settings.port.saved") : r.error();
      });
}

namespace {
struct ApiKeyOutcome {
  std::expected<void, i18n::Message> write;
  std::optional<std::string> restart_error;
  serve::ApiKeyRead read;
};
// A set-up that ended in an exception is a write that failed, with its words.
ApiKeyOutcome task_failure(std::type_identity<ApiKeyOutcome>, i18n::Message why) {
  return {std::unexpected(std::move(why)), std::nullopt, {}};
}
}  // namespace

// One background task writes the mode, restarts the engine and reads the key back, in that order.
// A failed write ends it there, leaving the engine running as it was and the displayed key
// unchanged. `busy` covers the whole sequence, so a second request cannot start between the steps.
void SettingsOps::set_api_key(const std::string& mode) {
  if (s_.api_key_state.busy) return;
  ApiKeyState& k = edit().api_key_state;
  k.busy = true;
  k.message.reset();
  d_.get<IntegrationsOps>().hide_key();
  using Outcome = ApiKeyOutcome;
  run_in_background(
      &d_,
      [mode] {
        Outcome o{serve::engine::config_set("api-key", mode), std::nullopt, {}};
        if (!o.write) return o;
        // A failed restart is kept apart from the write's result because the setting is already
        // stored: the key is still read back and shown, together with a message about the restart.
        if (auto r = serve::engine::serve_restart(); !r) o.restart_error = r.error().to_text();
        o.read = serve::engine::api_key();
        return o;
      },
      [](Desktop& d, Outcome o) {
        ApiKeyState& key = ops_of(d).edit().api_key_state;
        key.busy = false;
        if (!o.write) {
          stderr_line("[api-key] 设置失败：", o.write.error().to_text());
          return;
        }
        if (!o.read.readable)
          std::cerr << "[api-key] 已写入但重读失败，保留旧显示（下次刷新校正）\n";
        else
          key.key = o.read.key;
        if (o.restart_error) {
          stderr_line("[api-key] 已写入密钥但重启引擎失败（请手动重启引擎生效）：",
                      *o.restart_error);
          key.message = "connect.apikey.restart_failed";
        }
        // Reached after every successful write, even when the restart or the re-read failed, since
        // the engine's state may have changed in any of these cases.
        d.get<EngineOps>().refresh();
      });
}

void SettingsOps::set_memory_guard(const std::string& level) {
  // The level already held is not written again, and nothing signals that the request was dropped.
  if (s_.memory_guard_saving || level == s_.record.memory_guard) return;
  edit().memory_guard_saving = true;
  run_in_background(
      &d_, [level] { return serve::engine::config_set("memory-guard", level); },
      [level](Desktop& d, std::expected<void, i18n::Message> r) {
        SettingsOps& ops = ops_of(d);
        SettingsState& s = ops.edit();
        s.memory_guard_saving = false;
        if (r) {
          s.record.memory_guard = level;
          s.memory_guard_known = true;
        } else
          stderr_line("[memguard] 设置内存护栏档位失败：", r.error().to_text());
        // The number tells this outcome's timer from later ones. If outcome 1 starts its timer and
        // outcome 2 arrives before it fires, timer 1 finds 2 instead of 1 and leaves the status;
        // timer 2 clears it.
        const uint64_t gen = ++s.memory_guard_gen;
        // Three states: true after success, false after failure, and none once the timer has
        // cleared it.
        s.memory_guard_status = r.has_value();
        // Only this outcome's own status goes: a later write keeps its full time.
        QTimer::singleShot(ops.guard_status_for, &d, [&d, gen] {
          SettingsOps& o = ops_of(d);
          if (o.state().memory_guard_gen == gen) o.edit().memory_guard_status.reset();
        });
      });
}

void SettingsOps::set_default_device(const std::string& device) {
  // Picking the current device, or any device during a write, only closes the menu.
  if (s_.device_saving || device == s_.record.default_device) {
    edit().device_menu_open = false;
    return;
  }
  SettingsState& s = edit();
  s.device_saving = true;
  s.device_menu_open = false;
  run_in_background(
      &d_, [device] { return serve::engine::config_set("default-device", device); },
      [device](Desktop& d, std::expected<void, i18n::Message> r) {
        SettingsState& st = ops_of(d).edit();
        st.device_saving = false;
        if (r)
          st.record.default_device = device;
        else
          stderr_line("[device] 设置全局默认运行设备失败：", r.error().to_text());
      });
}

void SettingsOps::set_download_source(const std::string& value) {
  if (s_.download_source_saving) return;
  // An equal value is skipped only once the engine's setting is known. Before that the held value
  // may be just an initial one, so choosing it is still written.
  if (s_.download_source_known && value == s_.record.download_source) return;
  SettingsState& s = edit();
  s.download_source_saving = true;
  s.download_source_error.reset();
  // Raised when the write starts, not when it ends, so a read already under way is dropped on
  // arrival: it noted 4, finds 5 and returns. This holds even if the write then fails.
  ++s.download_source_gen;
  run_in_background(
      &d_, [value] { return serve::engine::config_set("download-source", value); },
      [value](Desktop& d, std::expected<void, i18n::Message> r) {
        SettingsState& st = ops_of(d).edit();
        st.download_source_saving = false;
        if (r) {
          st.record.download_source = value;
          st.download_source_known = true;
        } else {
          st.download_source_error = r.error().to_text();
        }
      });
}

void SettingsOps::toggle_idle_sleep() {
  // The switch stands for a number of minutes in the engine: on writes 20, off writes 0. The
  // target is fixed here, and the record follows only when the write succeeds.
  const bool on = !s_.record.idle_sleep;
  run_in_background(
      &d_, [on] { return serve::engine::config_set("idle-unload-minutes", on ? "20" : "0"); },
      [on](Desktop& d, std::expected<void, i18n::Message> r) {
        SettingsOps& ops = ops_of(d);
        if (!r) {
          stderr_line("[idle] 设置空闲自动歇失败：", r.error().to_text());
          // Nothing has changed; the call is made for the redraw, which brings the switch back to
          // the value still held.
          ops.edit();
          return;
        }
        ops.edit().record.idle_sleep = on;
        ops.save_prefs_later();
      });
}

void SettingsOps::toggle_copy_input() {
  if (s_.copy_input_busy) return;
  // The target is computed once and captured, so the callback stores exactly what was written even
  // if a refresh changed the held value meanwhile.
  const bool on = !s_.artifacts_copy_input;
  edit().copy_input_busy = true;
  run_in_background(
      &d_,
      [on] { return serve::engine::config_set("artifacts-copy-input", on ? "true" : "false"); },
      [on](Desktop& d, std::expected<void, i18n::Message> r) {
        SettingsState& s = ops_of(d).edit();
        s.copy_input_busy = false;
        if (r) {
          s.artifacts_copy_input = on;
          s.copy_input_known = true;
        } else
          stderr_line("[artifacts] 设置复制输入失败：", r.error().to_text());
      });
}

void SettingsOps::toggle_autostart() {
  if (s_.autostart_busy) return;
  edit().autostart_busy = true;
  // This platform has no launch-at-login support: the step always fails and the switch stays.
  run_in_background(
      &d_, [] { return std::string("当前平台暂不支持开机自启"); },
      [](Desktop& d, std::string error) {
        ops_of(d).edit().autostart_busy = false;
        stderr_line("[autostart] 设置开机自启失败：", error);
      },
      on_failure([](Desktop& d, const i18n::Message& why) {
        ops_of(d).edit().autostart_busy = false;
        stderr_line("[autostart] 设置开机自启失败：", why.to_text());
      }));
}

void SettingsOps::refresh_idle_toggle() {
  const bool noted = s_.record.idle_sleep;
  read_value(
      d_, [] { return serve::engine::config_idle_unload_minutes(); },
      [noted](Desktop& d, uint64_t minutes) {
        SettingsOps& ops = ops_of(d);
        // Any non-zero time counts as on, so 45 minutes set from outside shows as on just as 20
        // does. The number itself is not kept.
        const auto now =
            settings::read_replaces(ops.state().record.idle_sleep, noted, minutes != 0);
        if (!now) return;
        ops.edit().record.idle_sleep = *now;
        ops.save_prefs_later();
      });
}

void SettingsOps::refresh_copy_input_toggle() {
  const bool noted = s_.artifacts_copy_input;
  run_in_background(
      &d_, [] { return serve::engine::config_copy_input_key(); },
      [noted](Desktop& d, serve::ConfigKey<bool> read) {
        // A settings reply without the key has told all it will: the switch shows the value
        // held, where only a missing reply keeps it back.
        if (!read.answered) return;
        SettingsOps& ops = ops_of(d);
        // Marked known before the value is looked at, so a reply without the key also ends the
        // wait. The test in front avoids a redraw when the mark is already set.
        if (!ops.state().copy_input_known) ops.edit().copy_input_known = true;
        if (!read.value) return;
        if (const auto now =
                settings::read_replaces(ops.state().artifacts_copy_input, noted, *read.value))
          ops.edit().artifacts_copy_input = *now;
      },
      // A read that broke off is no reply: the switch keeps waiting, as for a failed command.
      on_failure([](Desktop&, const i18n::Message&) {}));
}

void SettingsOps::refresh_memory_guard() {
  const std::string noted = s_.record.memory_guard;
  run_in_background(
      &d_, [] { return serve::engine::config_memory_guard_key(); },
      [noted](Desktop& d, serve::ConfigKey<std::string> read) {
        // As for the copy-inputs switch: a reply without the level ends the wait on it.
        if (!read.answered) return;
        // The level noted at the start matters here: a write that finished during the read has
        // changed the held level, and `read_replaces` gets both to tell the two cases apart.
        SettingsOps& ops = ops_of(d);
        if (!ops.state().memory_guard_known) ops.edit().memory_guard_known = true;
        if (!read.value) return;
        if (auto now = settings::read_replaces(ops.state().record.memory_guard, noted, *read.value))
          ops.edit().record.memory_guard = std::move(*now);
      },
      on_failure([](Desktop&, const i18n::Message&) {}));
}

void SettingsOps::refresh_default_device() {
  const std::string noted = s_.record.default_device;
  run_in_background(
      &d_, [] { return serve::engine::config_default_device_key(); },
      [noted](Desktop& d, serve::ConfigKey<std::string> read) {
        // A settings reply without the device leaves the one held ("auto") and shows the picker:
        // the engine's file names no device until one is chosen, and hiding the picker then
        // would leave no way to choose one. A failed read hides it until a read succeeds.
        SettingsOps& ops = ops_of(d);
        // The mark follows each reply in both directions, unlike the memory guard's, which is only
        // ever set. Comparing first limits redraws to real changes.
        if (ops.state().device_known != read.answered) ops.edit().device_known = read.answered;
        if (!read.answered) return;
        if (!read.value) return;
        if (auto now =
                settings::read_replaces(ops.state().record.default_device, noted, *read.value))
          ops.edit().record.default_device = std::move(*now);
      },
      on_failure([](Desktop& d, const i18n::Message&) {
        // A read that broke off counts as unanswered and hides the picker in the same way; the
        // device held is left alone.
        if (ops_of(d).state().device_known) ops_of(d).edit().device_known = false;
      }));
}

void SettingsOps::refresh_download_source() {
  const std::string noted = s_.record.download_source;
  const uint64_t gen = s_.download_source_gen;
  read_value(
      d_, [] { return serve::engine::config_download_source(); },
      [noted, gen](Desktop& d, const std::string& source) {
        SettingsOps& ops = ops_of(d);
        // A write started after this read wins, even over the "known" mark.
        if (ops.state().download_source_gen != gen) return;
        const auto now = settings::read_replaces(ops.state().record.download_source, noted, source);
        // Without a new value there is still work to do while the source is unknown: a read that
        // confirms the held value must set the mark. Only when it is already set can the method
        // return early.
        if (!now && ops.state().download_source_known) return;
        SettingsState& s = ops.edit();
        s.download_source_known = true;
        if (now) s.record.download_source = *now;
      });
}

void SettingsOps::refresh_api_key() {
  const std::optional<std::string> noted = s_.api_key_state.key;
  run_in_background(
      &d_, [] { return serve::engine::api_key(); },
      [noted](Desktop& d, serve::ApiKeyRead read) {
        SettingsOps& ops = ops_of(d);
        // A key that changed during the read, for instance through `set_api_key`, is newer than
        // this reply, so the reply is dropped.
        if (!read.readable || ops.state().api_key_state.key != noted) return;
        // An equal key is left alone to spare a redraw.
        if (read.key == noted) return;
        ops.edit().api_key_state.key = std::move(read.key);
      },
      // A key that could not be read keeps what is shown, as an unreadable reply does.
      on_failure([](Desktop&, const i18n::Message&) {}));
}

// Takes a snapshot of the preferences now, so the background write never reads a record that is
// being edited. The task holds its own share of `prefs_sync_`, which keeps that object alive even
// if this one is destroyed before the write ends.
void SettingsOps::save_prefs_later() {
  const data::settings::Prefs now = s_.record;
  run_in_background(
      &d_, [sync = prefs_sync_, now] { return sync->save(now); },
      [](Desktop& d, config::UpdateOutcome outcome) { ops_of(d).note_save(outcome); },
      on_failure([](Desktop& d, const i18n::Message&) {
        // A save that ended in an exception is noted like a failed write, so it reaches the user
        // by the same path.
        ops_of(d).note_save(config::UpdateOutcome::WriteFailed);
      }));
}

void SettingsOps::dismiss_api_key_message() { edit().api_key_state.message.reset(); }

}  // namespace vestral_desktop::app
