/*
 * Drives self-update in manual steps and in an automatic loop, both over one UpdateState. A method
 * checks its guards, marks the state busy and hands the slow work to run_in_background; the
 * callback then finds UpdateOps again through the Desktop and writes the outcome. By hand, a check
 * fills `offered`, a download turns that into `downloaded`, and an install uses it up. The loop
 * does all three in one cycle and leaves only `installed`. `busy` keeps the two paths apart:
 * manual steps refuse to start while it is set, and the loop puts its cycle off.
 */
#include "app/update/ops.h"

#include <QTimer>
#include <iostream>

#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/update/adapter.h"
#include "app/update/rules.h"
#include "common/os.h"
#include "serve/cli_install.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {

UpdateOps& ops_of(Desktop& d) { return d.get<UpdateOps>(); }

OfferedRelease offered_of(const dessaro_update::manifest::Release& r) {
  return {r.version, r.url, r.sha256};
}

// The reverse of offered_of(): a field added to one must be added to the other, or it is lost
// between check and download.
dessaro_update::manifest::Release release_of(const OfferedRelease& r) {
  return {r.version, r.url, r.sha256};
}

// The automatic cycle's background result.
struct Stage1 {
  // Nothing covers an up-to-date copy, a failed check and a failed download alike. The three
  // strings are filled only for Ready.
  enum class Kind { Nothing, NotYet, Ready } kind = Kind::Nothing;
  std::string version;
  std::string path;
  std::string sha256;
};
// A check that ended in an exception is a failed check: the automatic cycle says nothing on the
// page and looks again later.
Stage1 task_failure(std::type_identity<Stage1>, const i18n::Message& why) {
  std::cerr << "[auto-update] 检查失败：" << why.to_text() << '\n';
  // The default value is Nothing, so the loop's callback takes the long interval and still
  // releases `busy`.
  return {};
}

}  // namespace

UpdateOps::UpdateOps(Desktop& d) : FeatureOps(d), source(updater::own_source()) {
  // Settled once, here: an empty manifest address counts as having no server. Pointing `source`
  // elsewhere later does not change `way`.
  s_.way = update::update_way(updater::platform::install_kind(), !source.manifest.empty());
}

bool UpdateOps::self_updating() const {
  return s_.way == UpdateWay::SelfUpdate && !s_.install_refused;
}

void UpdateOps::check_update() {
  if (s_.busy || !self_updating()) return;
  // The new version is already in place, so the user is reminded to restart and nothing is
  // fetched.
  if (s_.installed) {
    edit().status = i18n::Message::tr("update.installed_restart");
    return;
  }
  UpdateState& s = edit();
  s.busy = true;
  s.status.reset();
  // A package from an earlier check must not outlive it: update_row() prefers `installer_image`
  // and `downloaded` to `offered`, so a leftover would hide the download button for the new
  // release.
  s.downloaded.reset();
  s.installer_image.reset();
  run_in_background(
      &d_, [src = source, limit = check_limit] { return updater::check(src, limit); },
      [](Desktop& d, std::expected<updater::CheckOutcome, i18n::Message> r) {
        UpdateState& st = ops_of(d).edit();
        st.busy = false;
        if (!r) {
          // `offered` is left as it was, so a release found by an earlier check can still be
          // downloaded after a failed one.
          st.status = r.error();
        } else if (const auto* n = std::get_if<updater::Newer>(&*r)) {
          st.offered = offered_of(n->release);
        } else if (const auto* p = std::get_if<updater::Pending>(&*r)) {
          // The version is announced but has no package for this platform yet, so there is nothing
          // to download and an older offer is withdrawn.
          st.offered.reset();
          st.status = i18n::Message::trf("update.pending_platform", {{"version", p->version}});
        } else {
          st.offered.reset();
          st.status = i18n::Message::tr("update.up_to_date");
        }
      });
}

void UpdateOps::download_update() {
  if (!s_.offered || s_.busy || !self_updating()) return;
  const OfferedRelease release = *s_.offered;
  UpdateState& s = edit();
  s.busy = true;
  s.status.reset();
  run_in_background(
      &d_,
      [release, src = source, cancel = downloads_] {
        // The worker uses its own copies of the release and source. The cancel object is the one
        // end_run() raises when the client goes.
        return updater::download_and_verify(release_of(release), src, cancel);
      },
      [sha = release.sha256](Desktop& d, std::expected<std::filesystem::path, i18n::Message> r) {
        UpdateState& st = ops_of(d).edit();
        st.busy = false;
        if (!r) {
          // The offer stays, so the row shows the download button again for another try.
          st.status = r.error();
          return;
        }
        // The hash is the one captured when the download began, so path and hash describe the same
        // package. install_update() passes both on.
        st.downloaded = DownloadedPackage{r->native(), sha};
        st.installer_image.reset();
        st.status = i18n::Message::tr("update.ready");
      });
}

void UpdateOps::install_update() {
  if (!s_.downloaded || s_.busy || !self_updating()) return;
  const DownloadedPackage package = *s_.downloaded;
  UpdateState& s = edit();
  s.busy = true;
  s.status = i18n::Message::tr("update.installing");
  run_in_background(
      &d_, [package] { return updater::platform::install(package.path, package.sha256); },
      [package](Desktop& d,
                std::expected<std::filesystem::path, updater::platform::InstallFailure> r) {
        UpdateState& st = ops_of(d).edit();
        st.busy = false;
        if (r) {
          // Cleared before the relaunch, because nothing after a successful relaunch runs.
          st.downloaded.reset();
          st.installer_image.reset();
          st.status = updater::platform::relaunch(*r);  // returns only when it failed
          return;
        }
        using Next = updater::platform::InstallFailure::Next;
        const auto& failure = r.error();
        std::error_code ec;
        // The package stays on offer only if it is still on disk and the failure allows another
        // try. The error-code overload does not throw, and a path whose status cannot be read
        // counts as gone. With `by_hand`, `downloaded` is kept as well, but the row shows the open
        // button first.
        if (!std::filesystem::exists(std::filesystem::symlink_status(package.path, ec)) ||
            failure.next != Next::Again)
          st.downloaded.reset();
        else if (failure.by_hand)
          st.installer_image = package.path;
        if (failure.next == Next::Nothing) {
          // Neither this package nor another can be put in place by this copy.
          st.offered.reset();
          // From here self_updating() is false: manual steps return at their guards, and the
          // automatic loop ends when its timer next fires.
          st.install_refused = true;
        }
        st.status = failure.text;
      });
}

// The right side is evaluated first, so the state is edited only once restart() has returned.
void UpdateOps::restart_for_update() { edit().status = updater::platform::restart(); }

void UpdateOps::open_update_in_finder() {
  if (!s_.installer_image) return;
  // The folder that holds the package opens in the file manager, with the package in view; the
  // package itself is a program, which an opener would start rather than show.
  const std::filesystem::path folder = std::filesystem::path(*s_.installer_image).parent_path();
  if (!os::reveal_path(folder.native()))
    edit().status = i18n::Message::trf("update.err.open_dmg", {{"path", *s_.installer_image}});
}

void UpdateOps::auto_update_check() {
  // A copy that does not replace itself has nothing to fetch: no server to ask, or a package
  // that could never be installed.
  if (auto_running_ || !self_updating()) return;
  // Stays set between cycles while a timer is pending, so a second call cannot start a parallel
  // chain of timers.
  auto_running_ = true;
  auto_cycle();
}

void UpdateOps::auto_cycle() {
  // The two ends of the loop: a version waits for a restart, or this copy cannot be replaced. No
  // new timer is set.
  if (s_.installed || s_.install_refused) {
    auto_running_ = false;
    return;
  }
  if (s_.downloaded || s_.busy) {
    // A manual step owns the state now: look again after the long interval.
    QTimer::singleShot(check_interval, &d_, [this] { auto_cycle(); });
    return;
  }
  // Held through check, download and install until auto_finish(), so no manual step can start
  // between the stages.
  edit().busy = true;
  run_in_background(
      &d_,
      [src = source, limit = check_limit, cancel = downloads_] {
        Stage1 out;
        const auto r = updater::check(src, limit);
        if (!r) {
          std::cerr << "[auto-update] 检查失败：" << r.error() << '\n';
          return out;
        }
        if (const auto* p = std::get_if<updater::Pending>(&*r)) {
          std::cerr << "[auto-update] 新版 " << p->version << " 本平台安装包尚未就绪，稍后重试\n";
          // Kept apart from Nothing because only this outcome can earn the short retry.
          out.kind = Stage1::Kind::NotYet;
          return out;
        }
        const auto* n = std::get_if<updater::Newer>(&*r);
        if (!n) return out;
        const auto path = updater::download_and_verify(n->release, src, cancel);
        if (!path) {
          std::cerr << "[auto-update] 下载失败：" << path.error() << '\n';
          return out;
        }
        return Stage1{Stage1::Kind::Ready, n->release.version, path->native(), n->release.sha256};
      },
      [](Desktop& d, Stage1 stage) {
        UpdateOps& ops = ops_of(d);
        const auto wait = update::next_wait(
            ops.state().not_yet_streak, stage.kind == Stage1::Kind::NotYet, ops.pending_retries);
        // Stored for the next cycle. Any outcome other than NotYet sets it back to 0.
        ops.s_.not_yet_streak = wait.streak;
        if (stage.kind != Stage1::Kind::Ready) {
          ops.auto_finish(std::nullopt, wait.retry_soon);
          return;
        }
        // The install is a second background task, started only for Ready. A failure goes to
        // stderr and leaves no package in the state, so the next cycle begins again with a check.
        run_in_background(
            &d,
            [stage]() -> std::optional<std::string> {
              const auto r = updater::platform::install(stage.path, stage.sha256);
              if (r) return stage.version;
              std::cerr << "[auto-update] 安装失败：" << r.error().text << '\n';
              return std::nullopt;
            },
            [](Desktop& desk, std::optional<std::string> version) {
              ops_of(desk).auto_finish(std::move(version), false);
            });
      });
}

// Every cycle that set `busy` ends here. With a version the loop stops; without one the next cycle
// is scheduled.
void UpdateOps::auto_finish(std::optional<std::string> installed_version, bool retry_soon) {
  UpdateState& s = edit();
  s.busy = false;
  if (installed_version) {
    s.installed = std::move(installed_version);
    // An offer left from a manual check would otherwise come back as a download button once the
    // restart pill is dismissed.
    s.offered.reset();
    s.downloaded.reset();
    auto_running_ = false;
    return;
  }
  // With the default settings, 1800 s (30 minutes) after a pending package and 14400 s (4 hours)
  // otherwise.
  auto_pause_ = retry_soon ? pending_retry : check_interval;
  QTimer::singleShot(auto_pause_, &d_, [this] { auto_cycle(); });
}

void UpdateOps::install_cli() {
  // Has its own flag, so the terminal command can be installed while an update step is running.
  if (s_.cli_busy) return;
  UpdateState& s = edit();
  s.cli_busy = true;
  s.cli_note.reset();
  run_in_background(
      &d_,
      []() -> std::optional<i18n::Message> {
        try {
          auto r = cli_install::install();
          if (!r) return std::move(r.error());
          return std::nullopt;
        } catch (...) {
          return i18n::Message::tr("settings.cli.internal_error");
        }
      },
      [](Desktop& d, std::optional<i18n::Message> note) {
        UpdateState& st = ops_of(d).edit();
        st.cli_busy = false;
        st.cli_note = std::move(note);
        // Read again after a failure too, since the note alone does not tell what is now on disk.
        ops_of(d).refresh_cli_status();
      });
}

void UpdateOps::refresh_cli_status() {
  run_in_background(
      &d_, [] { return cli_install::status(); },
      [](Desktop& d, cli_install::CliStatus status) {
        UpdateOps& ops = ops_of(d);
        // An unchanged reading leaves the state unedited.
        if (ops.state().cli_status != status) ops.edit().cli_status = status;
      },
      // A state that could not be read is not known: the page shows none rather than an old one.
      on_failure([](Desktop& d, const i18n::Message&) {
        UpdateOps& ops = ops_of(d);
        if (ops.state().cli_status) ops.edit().cli_status.reset();
      }));
}

}  // namespace vestral_desktop::app
