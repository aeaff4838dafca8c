/*
 * Hands files to the user and shows short copy feedback. Engine calls and file writes run as
 * background tasks, and callbacks that change state look the feature up again through ops_of.
 * Saving an answer leads from the dialog to write_answer, then to the file manager on success or
 * to a failed flash under the caller's key. The copy flashes share show_flash, where a counter for
 * each kind tells a timer whether its flash is still the latest.
 */
#include "app/logs/ops.h"

#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <fstream>
#include <iostream>

#include "app/core/background.h"
#include "app/core/clipboard.h"
#include "app/core/desktop.h"
#include "app/core/file_save.h"
#include "app/logs/rules.h"
#include "app/settings/ops.h"
#include "common/export_dir.h"
#include "common/log.h"
#include "common/profile.h"
#include "serve/settings_calls.h"

namespace vestral_desktop::app {

namespace {

LogsOps& ops_of(Desktop& d) { return d.get<LogsOps>(); }

// The length is passed along, so a zero byte inside the text does not end it early.
QString qtext(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace

void LogsOps::export_logs() {
  if (s_.log_export_busy) return;
  LogsState& s = edit();
  s.log_export_busy = true;
  // The old outcome goes first, so it cannot be taken for the result of the run that starts now.
  s.log_export_result.reset();
  run_in_background(
      &d_,
      []() -> ExportOutcome {
        const auto dest = kelvarn_common::log::default_export_dest(kelvarn_common::now_millis());
        if (!dest) return ExportFailed{dest.error().display()};
        if (auto r = serve::engine::log_export(*dest); !r) return ExportFailed{r.error().to_text()};
        return Exported{*dest};
      },
      [](Desktop& d, ExportOutcome outcome) {
        LogsState& st = ops_of(d).edit();
        st.log_export_busy = false;
        st.log_export_result = std::move(outcome);
      });
}

void LogsOps::dismiss_log_export() { edit().log_export_result.reset(); }

void LogsOps::open_logs_dir() {
  run_in_background(
      &d_, [] { return serve::engine::log_open().has_value(); }, [](Desktop&, bool) {},
      // As an opener that failed: the folder does not open, and nothing else changes.
      on_failure([](Desktop&, const i18n::Message&) {}));
}

void LogsOps::reveal_export(const std::filesystem::path& path) {
  run_in_background(
      &d_, [path] { return serve::engine::log_reveal(path); },
      [](Desktop&, std::expected<void, i18n::Message> r) {
        // A failure is only printed and changes no state: an answer that was written but could not
        // be revealed gets no failed flash.
        if (!r)
          std::cerr << "[log-reveal] 在文件管理器中显示导出文件失败：" << r.error().to_text()
                    << '\n';
      });
}

void LogsOps::save_answer_md(const std::string& key, const std::string& text) {
  const std::string name = logs::answer_md_name(text);
  // Key and text are captured by value below, because the dialog and the write finish after this
  // call has returned.
  file_save::ask_in_export_dir(
      &d_, {"app.dialog.save_answer", name, QStringLiteral("answer-save-dialog"), {}},
      [key, text](Desktop& d, std::filesystem::path chosen) {
        ops_of(d).write_answer(key, text, chosen);
      });
}

void LogsOps::write_answer(const std::string& key, const std::string& text,
                           const std::filesystem::path& chosen) {
  run_in_background(
      &d_, [text, chosen] { return logs::write_answer_md(chosen, text); },
      [key](Desktop& d, std::optional<std::filesystem::path> written) {
        // The written path can differ from the chosen one by an added ".md", so the reveal uses
        // what the write returned.
        if (written)
          ops_of(d).reveal_export(*written);
        else
          ops_of(d).flash_copy(key, false);
      });
}

void LogsOps::do_copy(const std::string& key, const std::string& text) {
  // Empty text leaves the clipboard alone and shows no flash, not even a failed one.
  if (text.empty()) return;
  clipboard::write_clipboard_checked(&d_, qtext(text),
                                     [key](Desktop& d, bool ok) { ops_of(d).flash_copy(key, ok); });
}

CopyState LogsOps::copy_state(std::string_view key) const { return copy_state_of(s_.copied, key); }

void LogsOps::clear_copy_flash(std::string_view key) {
  // The counter stays as it is: the timer still pending finds the flash empty, or finds the
  // counter moved on by a newer flash.
  if (copy_state(key) != CopyState::None) edit().copied.reset();
}

// The member pointers choose the kind, so one body serves every flash. With flash_for at 1400 ms,
// a first flash at 0 ms and a second at 1000 ms: the timer at 1400 ms holds n = 1 while the
// counter is 2 and clears nothing; the one at 2400 ms holds 2 and clears.
template <typename T>
void LogsOps::show_flash(std::optional<T> LogsState::*flash, uint64_t LogsState::*seq, T value) {
  LogsState& s = edit();
  s.*flash = std::move(value);
  const uint64_t n = ++(s.*seq);
  // A newer flash of the same kind bumps the counter, so this timer leaves it alone.
  QTimer::singleShot(flash_for, &d_, [d = &d_, n, flash, seq] {
    // The window is also the timer's context object, so Qt drops the call once it is destroyed and
    // the raw pointer is not used after that.
    LogsOps& ops = ops_of(*d);
    ++ops.flash_ends_;
    // The second test asks whether a value is present, not what it is, so a version flash holding
    // false is cleared as well.
    if (ops.state().*seq == n && (ops.state().*flash)) (ops.edit().*flash).reset();
  });
}

void LogsOps::flash_copy(const std::string& key, bool ok) {
  show_flash(&LogsState::copied, &LogsState::copied_seq, CopyFlash{key, ok});
}

void LogsOps::flash_models_copied(const std::string& id, bool ok) {
  show_flash(&LogsState::models_copied, &LogsState::models_copied_seq, CopyFlash{id, ok});
}

void LogsOps::clear_models_copied() {
  if (s_.models_copied) edit().models_copied.reset();
}

void LogsOps::copy_version() {
  const std::string text = "v" + d_.get<SettingsOps>().state().record.version;
  clipboard::write_clipboard_checked(&d_, qtext(text),
                                     [](Desktop& d, bool ok) { ops_of(d).flash_version_copy(ok); });
}

void LogsOps::flash_version_copy(bool ok) {
  show_flash(&LogsState::version_copied, &LogsState::version_copied_seq, ok);
}

}  // namespace vestral_desktop::app
