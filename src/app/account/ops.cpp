/*
 * Runs sign-in, sign-out and status checks in the background and puts their results into the
 * shared AccountState. Two counters keep late results out: auth_gen numbers status refreshes and
 * login_gen numbers sign-in runs, and an event carrying an old number is dropped. A status refresh
 * goes through a local stage and, where needed, a full one. A sign-in starts a child process,
 * keeps it in login_slot and reads its output on a separate thread, which posts events back to be
 * applied; a finished sign-in then starts a status refresh.
 */
#include "app/account/ops.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "app/account/rules.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/core/ui_post.h"
#include "support/guarded_thread.h"

namespace vestral_desktop::app {

using serve::auth::LoginEvent;
using serve::auth::StatusAnswer;

namespace {

// An unreadable status becomes a default StatusAnswer, the same value the failure handlers below
// pass on.
StatusAnswer full_answer() {
  return serve::auth::status_from(serve::auth::FULL_STATUS_ARGS).value_or(StatusAnswer{});
}

// Leaves login_msg alone, because callers differ: a failed run puts its message there, the others
// clear it.
void clear_sign_in(AccountState& s) {
  s.logging_in = false;
  s.login_user_code.reset();
  s.login_uri.reset();
  s.login_uri_complete.reset();
}

}  // namespace

void AccountOps::refresh_auth() {
  // Raising the number makes a refresh still under way stale, so its first answer is dropped when
  // it arrives.
  const uint64_t gen = ++edit().auth_gen;
  run_in_background(
      &d_,
      [] {
        auto local = serve::auth::status_from(serve::auth::LOCAL_STATUS_ARGS);
        // When the local query gives no answer, the full one runs here, still as the first stage.
        return local ? *local : full_answer();
      },
      [gen](Desktop& d, StatusAnswer answer) {
        d.get<AccountOps>().apply_first_stage(gen, std::move(answer));
      },
      // A status that could not be read is read as a failed status command.
      on_failure([gen](Desktop& d, const i18n::Message&) {
        d.get<AccountOps>().apply_first_stage(gen, StatusAnswer{});
      }));
}

void AccountOps::apply_first_stage(uint64_t gen, StatusAnswer answer) {
  if (s_.auth_gen != gen) return;
  // A false result ends the refresh after one stage; otherwise the full query follows under the
  // same number.
  if (!account::apply_first_stage(edit(), gen, answer)) return;
  run_in_background(
      &d_, full_answer,
      [gen](Desktop& d, StatusAnswer full) {
        d.get<AccountOps>().apply_full_stage(gen, std::move(full));
      },
      on_failure([gen](Desktop& d, const i18n::Message&) {
        d.get<AccountOps>().apply_full_stage(gen, StatusAnswer{});
      }));
}

void AccountOps::apply_full_stage(uint64_t gen, StatusAnswer full) {
  account::apply_full_stage(edit(), gen, full);
}

void AccountOps::logout() {
  run_in_background(
      &d_, [] { return serve::auth::logout(); },
      [](Desktop& d, std::optional<i18n::Message> error) {
        AccountOps& ops = d.get<AccountOps>();
        AccountState& s = ops.edit();
        if (error) {
          s.login_msg = std::move(error);
        } else {
          s.signed_in = false;
          s.auth.reset();
          s.login_msg.reset();
        }
        // Runs after a failed logout too, so the state shown comes from a fresh status reading and
        // not only from what was assumed above.
        ops.refresh_auth();
      });
}

void AccountOps::start_device_login() {
  // logging_in covers the time before the child is in the slot; the slot covers a child that
  // hasn't been taken out yet.
  if (s_.logging_in || login_slot.occupied()) return;
  AccountState& s = edit();
  clear_sign_in(s);
  // Has to follow clear_sign_in, which sets the flag to false.
  s.logging_in = true;
  s.login_msg.reset();
  const uint64_t gen = ++s.login_gen;
  run_in_background(
      &d_, [] { return serve::auth::spawn_device_login(); },
      [gen](Desktop& d, std::expected<dessaro_core::process::Child, std::error_code> child) {
        AccountOps& ops = d.get<AccountOps>();
        if (!child) {
          AccountState& st = ops.edit();
          st.logging_in = false;
          st.login_msg =
              i18n::Message::trf("login.device.crashed", {{"reason", child.error().message()}});
          return;
        }
        // The pipe and the pid are taken out before the child moves into the slot: the reader
        // thread owns the pipe, while the slot keeps the child where a cancel can stop it.
        dessaro_core::UniqueFd out = std::move(child->stdout_pipe());
        const pid_t pid = child->pid();
        auto fail = [&ops](dessaro_core::process::Child c) {
          c.kill();
          (void)c.wait();
          AccountState& st = ops.edit();
          st.logging_in = false;
          st.login_msg = i18n::Message::tr("login.device.interrupted");
        };
        if (!out.valid()) return fail(std::move(*child));
        ops.login_slot.put(std::move(*child));
        // Becomes null if the Desktop is destroyed while the detached thread is still running.
        QPointer<Desktop> weak(&d);
        try {
          dessaro_core::guarded::start(
              [weak, gen, pid, out = std::move(out)]() mutable {
                serve::auth::read_login_stream(
                    std::move(out), serve::auth::login_log_path(), [&weak, gen](LoginEvent ev) {
                      // Each event carries its run's number, so one posted before a cancel but
                      // handled after it is ignored.
                      post_to_ui(weak, [gen, ev = std::move(ev)](Desktop& desk) {
                        desk.get<AccountOps>().apply_login_event(gen, ev);
                      });
                    });
                // The run's own child only: a cancel may already have put a newer run's child
                // there.
                post_to_ui(weak, [pid](Desktop& desk) {
                  if (auto c = desk.get<AccountOps>().login_slot.take_if(pid)) {
                    c->kill();
                    (void)c->wait();
                  }
                });
              },
              // The sign-in ends with the words of what failed, its child with it.
              [weak, gen, pid](const std::string& words) {
                post_to_ui(weak, [gen, pid, words](Desktop& desk) {
                  AccountOps& self = desk.get<AccountOps>();
                  if (auto c = self.login_slot.take_if(pid)) {
                    c->kill();
                    (void)c->wait();
                  }
                  // Checked only after the child is stopped: a stale run must still give up its
                  // process, but must not touch the state of a newer one.
                  if (self.state().login_gen != gen) return;
                  AccountState& st = self.edit();
                  st.logging_in = false;
                  st.login_msg = edge::failure_message(words);
                });
              })
              .detach();
        } catch (const std::system_error&) {
          // The thread could not be started, so nobody would read the output; the child is taken
          // back from the slot and stopped.
          if (auto c = ops.login_slot.take_if(pid)) fail(std::move(*c));
        }
      },
      on_failure([gen](Desktop& d, const i18n::Message& why) {
        AccountState& st = d.get<AccountOps>().edit();
        st.logging_in = false;
        st.login_msg = why;
      }),
      [gen](const Desktop& d) { return d.get<AccountOps>().state().login_gen == gen; });
}

void AccountOps::apply_login_event(uint64_t gen, LoginEvent ev) {
  if (s_.login_gen != gen) return;
  AccountState& s = edit();
  switch (ev.kind) {
    case LoginEvent::Kind::Pending:
      // Opened before the strings are moved into the state, as the address is moved from below.
      // logging_in stays true while the user confirms.
      open_web_address(ev.verification_uri_complete);
      s.login_user_code = std::move(ev.user_code);
      s.login_uri = std::move(ev.verification_uri);
      s.login_uri_complete = std::move(ev.verification_uri_complete);
      return;
    case LoginEvent::Kind::Done:
      clear_sign_in(s);
      s.login_msg.reset();
      end_login_run();
      // Done doesn't set signed_in itself; the new status reading decides that.
      refresh_auth();
      return;
    case LoginEvent::Kind::Error:
      clear_sign_in(s);
      s.login_msg = std::move(ev.message);
      end_login_run();
      return;
  }
}

void AccountOps::end_login_run() {
  // The run is over: whatever else it prints is dropped, and its child is stopped now rather
  // than when it closes its output, so a tool that lingers cannot hold off the next start. Only
  // one run holds the slot at a time, so the child there is this run's.
  ++edit().login_gen;
  login_slot.kill_and_reap();
}

void AccountOps::cancel_login() {
  AccountState& s = edit();
  // Makes events already posted by this run stale, so they can't bring back the code or address
  // cleared below.
  ++s.login_gen;
  login_slot.kill_and_reap();
  clear_sign_in(s);
  s.login_msg.reset();
}

}  // namespace vestral_desktop::app
