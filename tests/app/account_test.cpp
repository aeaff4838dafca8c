// The account feature against the engine double: the two-stage refresh and its merge rules, the
// sign-out, the device sign-in (code, browser, done, failures, cancel and restart) and the
// display name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/account/ops.h"
#include "app/account/rules.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/auth_calls.h"
#include "serve/runners.h"

namespace {

using namespace vestral_desktop;
using app::AccountOps;
using app::AccountState;
using serve::auth::AuthStatus;
using serve::auth::StatusAnswer;

config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

// Ann appears with and without details under one address, so a case can tell "same account, fewer
// details" from "another account", which is Bob.
const AuthStatus FULL_ANN{"ann@x", "pro", 4.0};
const AuthStatus BARE_ANN{"ann@x", {}, {}};
const AuthStatus BARE_BOB{"bob@x", {}, {}};

// A default answer stands for signed out: neither the flag nor an account is set.
StatusAnswer out() { return StatusAnswer{}; }
StatusAnswer in(const AuthStatus& a) {
  StatusAnswer s;
  s.signed_in = true;
  s.status = a;
  return s;
}

// Each case is answered as refresh 5, the newest. The detail generation names the refresh that
// supplied the stored details: 5 after a complete answer, 0 when there are none, and the old value
// when they are kept.
TEST(AccountRules, first_stage_answers_merge_with_the_stored_account) {
  struct Case {
    const char* name;
    std::optional<AuthStatus> stored;
    uint64_t stored_detail_gen;
    StatusAnswer answer;
    std::optional<AuthStatus> want_auth;
    uint64_t want_detail_gen;
    bool want_verifying;
  };
  // In the third row Ann's details came from refresh 2 and the new answer has only her address:
  // the details and the 2 stay, and verifying turns on. Bob's bare answer in the fourth row must
  // not inherit them, so the generation falls to 0.
  const std::vector<Case> cases = {
      {"signed out empties", FULL_ANN, 1, out(), std::nullopt, 0, false},
      {"complete answer is stored", std::nullopt, 0, in(FULL_ANN), FULL_ANN, 5, false},
      {"same account, incomplete keeps details", FULL_ANN, 2, in(BARE_ANN), FULL_ANN, 2, true},
      {"other account, incomplete replaces", FULL_ANN, 2, in(BARE_BOB), BARE_BOB, 0, true},
  };
  for (const Case& c : cases) {
    AccountState s;
    s.auth = c.stored;
    s.auth_detail_gen = c.stored_detail_gen;
    s.auth_gen = 5;
    const bool full = app::account::apply_first_stage(s, 5, c.answer);
    EXPECT_EQ(s.auth, c.want_auth) << c.name;
    EXPECT_EQ(s.auth_detail_gen, c.want_detail_gen) << c.name;
    EXPECT_EQ(s.auth_verifying, c.want_verifying) << c.name;
    // The return value tells whether the full stage is still needed, so it has to agree with the
    // verifying flag in every row.
    EXPECT_EQ(full, c.want_verifying) << c.name;
    EXPECT_EQ(s.signed_in, c.answer.signed_in) << c.name;
  }
}

// The second stage starts from a bare Ann who is signed in and being verified. Its answer may fill
// in her details, but may not swap the account or sign her out.
TEST(AccountRules, the_full_answer_only_adds_details_to_the_shown_account) {
  struct Case {
    const char* name;
    uint64_t gen;  // the refresh answering; the newest is 5
    StatusAnswer full;
    uint64_t stored_detail_gen;
    std::optional<AuthStatus> want_auth;
    bool want_verifying;
  };
  // Only the newest refresh, 5, ends the verifying. An answer from refresh 4 may still fill empty
  // details, yet leaves the flag on; once details of generation 5 are stored, it changes nothing.
  const std::vector<Case> cases = {
      {"details filled", 5, in(FULL_ANN), 0, FULL_ANN, false},
      {"another account is ignored", 5, in(AuthStatus{"bob@x", "pro", {}}), 0, BARE_ANN, false},
      {"a failure never signs out", 5, out(), 0, BARE_ANN, false},
      {"incomplete adds nothing", 5, in(BARE_ANN), 0, BARE_ANN, false},
      {"an older refresh fills but keeps verifying", 4, in(FULL_ANN), 0, FULL_ANN, true},
      {"never over newer details", 4, in(FULL_ANN), 5, BARE_ANN, true},
  };
  for (const Case& c : cases) {
    AccountState s;
    s.auth = BARE_ANN;
    s.signed_in = true;
    s.auth_verifying = true;
    s.auth_gen = 5;
    s.auth_detail_gen = c.stored_detail_gen;
    app::account::apply_full_stage(s, c.gen, c.full);
    EXPECT_EQ(s.auth, c.want_auth) << c.name;
    EXPECT_EQ(s.auth_verifying, c.want_verifying) << c.name;
    EXPECT_TRUE(s.signed_in) << c.name;
  }
}

// The checks share one state and build on each other, so their order matters.
TEST(AccountRules, page_body_notice_and_sign_in_buttons) {
  using namespace app::account;
  AccountState s;
  EXPECT_EQ(account_body(s), AccountBody::Loading);
  // No account is stored before or after this line; the flag alone separates "still loading" from
  // "signed out".
  s.auth_known = true;
  EXPECT_EQ(account_body(s), AccountBody::SignIn) << "a finished signed-out refresh offers sign-in";
  s.auth = BARE_ANN;
  EXPECT_EQ(account_body(s), AccountBody::Account);
  s.auth_verifying = true;
  EXPECT_EQ(account_notice(s), "account.detail_loading");
  // A bare account with no check under way gets the offline notice; complete details remove the
  // notice altogether.
  s.auth_verifying = false;
  EXPECT_EQ(account_notice(s), "account.offline_notice");
  s.auth = FULL_ANN;
  EXPECT_EQ(account_notice(s), std::nullopt);

  // Once the second argument is true the start button is gone, whatever the first one says.
  EXPECT_EQ(login_buttons(false, false), (LoginButtons{LoginCta::Start, false}));
  EXPECT_EQ(login_buttons(true, false), (LoginButtons{LoginCta::Preparing, false}));
  EXPECT_EQ(login_buttons(true, true), (LoginButtons{LoginCta::None, true}));
  EXPECT_EQ(login_buttons(false, true), (LoginButtons{LoginCta::None, true}));
}

// The scheme matches in either letter case, but something must follow it, and it must stand at the
// very start: a leading space or dash is refused.
TEST(WebAddress, only_http_and_https_are_opened) {
  for (const char* yes : {"https://a.example/x", "HTTP://a", "Https://b"})
    EXPECT_TRUE(app::is_web_address(yes)) << yes;
  for (const char* no : {"", "https://", "file:///etc/passwd", "javascript:alert(1)", "ftp://a",
                         " https://a", "-https://a"})
    EXPECT_FALSE(app::is_web_address(no)) << no;
}

// A Desktop on the double with a recording browser and a clean sign-in.
struct Account : ::testing::Test {
  std::vector<std::string> opened;
  std::unique_ptr<app::Desktop> d;
  // The stored sign-in is removed before the Desktop exists, so it starts signed out. The log is
  // cleared only after things settle, which keeps calls made during start-up out of each test's
  // counts.
  void SetUp() override {
    std::filesystem::remove(app_test::home() / ".orvalis" / "double-auth.json");
    app::set_browser_for_tests([this](const std::string& url) { opened.push_back(url); });
    d = std::make_unique<app::Desktop>(fresh(), false);
    app_test::settle();
    app_test::clear_double_log();
  }
  // The Desktop goes first, while the recording browser it may call is still in place; that
  // recorder captures this fixture and must not stay behind it. The variables are unset so that no
  // test inherits another's script.
  void TearDown() override {
    d.reset();
    app::set_browser_for_tests({});
    for (const char* v :
         {"ORVALIS_DOUBLE_LOGIN", "ORVALIS_DOUBLE_LOGIN_PAUSE_MS", "ORVALIS_DOUBLE_FIXTURES"})
      serve::engine::set_env_var(v, std::nullopt);
    std::filesystem::remove(app_test::home() / ".orvalis" / "double-auth.json");
  }
  AccountOps& ops() { return d->get<AccountOps>(); }
  const AccountState& st() { return ops().state(); }
  // The generation is read before the refresh starts, so an earlier refresh's finished state
  // cannot satisfy the wait. False means the two stages did not finish in time.
  bool refreshed() {
    const uint64_t gen = st().auth_gen;
    ops().refresh_auth();
    return app_test::wait_until(
        [&] { return st().auth_gen == gen + 1 && st().auth_known && !st().auth_verifying; });
  }
  // Compares whole command lines, so "auth status --json" does not count the calls that end in
  // "--local".
  size_t calls_of(const std::string& joined) {
    const auto calls = app_test::double_calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), joined));
  }
};

TEST_F(Account, signed_out_refresh_asks_only_locally_and_shows_no_account) {
  ASSERT_TRUE(refreshed());
  EXPECT_FALSE(st().auth);
  EXPECT_FALSE(st().signed_in);
  EXPECT_EQ(calls_of("auth status --json --local"), 1u);
  EXPECT_EQ(calls_of("auth status --json"), 0u) << "a signed-out local answer is final";
}

// Something other than a regular file under the sign-in's log name (a FIFO nobody reads, a
// folder): the sign-in ends at once with the reason, never waiting in the log's open for a
// reader, and what stands there is left as it is; with the name free again it signs in.
TEST_F(Account, a_log_name_that_is_no_regular_file_fails_the_sign_in_without_waiting) {
  enum class Stand { Fifo, Folder };
  const std::filesystem::path log = serve::auth::login_log_path();
  for (const Stand stand : {Stand::Fifo, Stand::Folder}) {
    SCOPED_TRACE(stand == Stand::Fifo ? "fifo" : "folder");
    // Clears a regular log of an earlier run as well as a folder, either of which would make the
    // set-up below fail.
    std::filesystem::remove_all(log);
    std::filesystem::create_directories(log.parent_path());
    ASSERT_TRUE(stand == Stand::Fifo ? ::mkfifo(log.c_str(), 0600) == 0
                                     : std::filesystem::create_directory(log));
    ops().start_device_login();
    const bool ended = app_test::wait_until([&] { return !st().logging_in; }, 20000);
    // A non-blocking open for reading returns even when no writer is there, and its presence
    // releases a writer blocked on the same FIFO.
    if (!ended && stand == Stand::Fifo) {
      // A writer waiting in its open for a reader: let it go, so the case fails, not hangs.
      const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      app_test::wait_until([&] { return !st().logging_in; });
      if (reader >= 0) ::close(reader);
    }
    EXPECT_TRUE(ended) << "the sign-in waits on its log";
    // These are the errors that opening for writing gives: ENXIO for a FIFO without a reader when
    // the open does not block, EISDIR for a folder.
    const std::string reason =
        std::error_code(stand == Stand::Fifo ? ENXIO : EISDIR, std::generic_category()).message();
    EXPECT_EQ(st().login_msg, i18n::Message::trf("login.device.crashed", {{"reason", reason}}));
    EXPECT_EQ(calls_of("auth login --device --json"), 0u) << "no sign-in child without its log";
    struct stat info {};
    // lstat looks at the name itself, so a link put in its place would not pass for the original.
    ASSERT_EQ(::lstat(log.c_str(), &info), 0);
    EXPECT_TRUE(stand == Stand::Fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode));
    std::filesystem::remove_all(log);
  }
  ops().start_device_login();
  ASSERT_TRUE(app_test::wait_until([&] { return st().auth.has_value() && !st().auth_verifying; }));
  // One call in total, because neither of the two failed attempts got as far as starting a child.
  EXPECT_EQ(calls_of("auth login --device --json"), 1u);
}

TEST_F(Account, device_sign_in_shows_the_code_opens_the_browser_and_ends_signed_in) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_LOGIN_PAUSE_MS", "400");
  ops().start_device_login();
  EXPECT_TRUE(st().logging_in);
  ops().start_device_login();  // a second press changes nothing
  ASSERT_TRUE(app_test::wait_until([&] { return st().login_user_code.has_value(); }));
  EXPECT_EQ(*st().login_user_code, "WXYZ-1234");
  EXPECT_EQ(st().login_uri, "https://login.example.test/device");
  // The browser gets the address with the code filled in, while the state shows the plain one; a
  // single entry also proves that it was opened once.
  ASSERT_EQ(opened, std::vector<std::string>{"https://login.example.test/device?code=WXYZ-1234"});
  // An account alone is not the end: the first stage may store it without its details, so the wait
  // also covers the second.
  ASSERT_TRUE(app_test::wait_until([&] { return st().auth.has_value() && !st().auth_verifying; }));
  EXPECT_FALSE(st().logging_in);
  EXPECT_FALSE(st().login_user_code);
  EXPECT_FALSE(st().login_msg);
  EXPECT_EQ(*st().auth, (AuthStatus{"ann@example.com", "free", 12.5}))
      << "the local answer lacks the plan, so the full one filled it in";
  EXPECT_EQ(calls_of("auth login --device --json"), 1u);
  EXPECT_EQ(calls_of("auth status --json"), 1u);
  struct stat info {};
  ASSERT_EQ(::stat(serve::auth::login_log_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(app_test::wait_until([&] { return !ops().login_slot.occupied(); }))
      << "the finished child is reaped";

  ops().logout();
  ASSERT_TRUE(app_test::wait_until([&] { return !st().auth && st().auth_known; }));
  // One local check followed the sign-in and the other follows the sign-out, hence two.
  EXPECT_TRUE(app_test::wait_until([&] { return calls_of("auth status --json --local") == 2; }));
  EXPECT_EQ(calls_of("auth logout"), 1u);
  EXPECT_FALSE(st().auth) << "the refresh after the sign-out confirms it";
}

// Two kinds of failure: an error the tool reports is shown word for word, while a run that ends
// without a result is shown as a crash with its reason.
TEST_F(Account, failures_of_the_sign_in_reach_the_message) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_LOGIN_PAUSE_MS", "0");
  serve::engine::set_env_var("ORVALIS_DOUBLE_LOGIN", "error");
  ops().start_device_login();
  ASSERT_TRUE(app_test::wait_until([&] { return !st().logging_in; }));
  EXPECT_EQ(st().login_msg, i18n::Message::verbatim("the code expired"));

  // The finished child leaves the slot right after its stream ends.
  ASSERT_TRUE(app_test::wait_until([&] { return !ops().login_slot.occupied(); }));
  serve::engine::set_env_var("ORVALIS_DOUBLE_LOGIN", "noresult");
  ops().start_device_login();
  // Checked with no wait after the start, so it is the start itself that clears the message.
  EXPECT_FALSE(st().login_msg) << "a new start clears the last failure";
  ASSERT_TRUE(app_test::wait_until([&] { return !st().logging_in; }));
  EXPECT_EQ(st().login_msg,
            i18n::Message::trf("login.device.crashed",
                               {{"reason", "Error: account service closed the connection"}}));
  EXPECT_FALSE(st().auth);
}

TEST_F(Account, a_tool_that_lingers_after_its_failure_does_not_hold_off_a_new_sign_in) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_LOGIN", "error-hang");
  serve::engine::set_env_var("ORVALIS_DOUBLE_LOGIN_PAUSE_MS", "0");
  ops().start_device_login();
  ASSERT_TRUE(app_test::wait_until([&] { return !st().logging_in; }));
  EXPECT_EQ(st().login_msg, i18n::Message::verbatim("the code expired"));
  // No wait here, unlike after a normal end: the slot must already be free when logging_in turns
  // false, or the retry below could be refused.
  EXPECT_FALSE(ops().login_slot.occupied()) << "the run's child is stopped with its result";
  ops().start_device_login();
  EXPECT_TRUE(st().logging_in) << "the retry is not refused";
  ASSERT_TRUE(app_test::wait_until([&] { return !st().logging_in; }));
  EXPECT_EQ(calls_of("auth login --device --json"), 2u);
}

TEST_F(Account, cancel_then_an_immediate_restart_is_not_disturbed_by_the_old_run) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_LOGIN", "hang");
  serve::engine::set_env_var("ORVALIS_DOUBLE_LOGIN_PAUSE_MS", "0");
  ops().start_device_login();
  ASSERT_TRUE(app_test::wait_until([&] { return st().login_user_code.has_value(); }));
  // The checks that follow do not wait either, so cancel_login has to clear the state and empty
  // the slot before it returns.
  ops().cancel_login();
  EXPECT_FALSE(st().logging_in);
  EXPECT_FALSE(st().login_user_code);
  EXPECT_FALSE(ops().login_slot.occupied()) << "the cancelled child is killed and reaped";
  ops().start_device_login();
  EXPECT_TRUE(st().logging_in) << "the restart is not refused";
  ASSERT_TRUE(app_test::wait_until([&] { return st().login_user_code.has_value(); }));
  // Gives late events of the cancelled run time to arrive; without this the next three checks
  // could pass before anything had a chance to disturb the new run.
  app_test::settle();
  EXPECT_TRUE(st().logging_in);
  EXPECT_FALSE(st().login_msg) << "the old run's late explanation was dropped";
  EXPECT_TRUE(ops().login_slot.occupied()) << "the old run's end left the new child alone";
  // The new child hangs too, so it is stopped here and not left running at the end of the test.
  ops().cancel_login();
  EXPECT_FALSE(ops().login_slot.occupied());
}

// An address without an at sign is its own name, an empty one gives an empty name, and letters
// outside ASCII come through whole.
TEST(AccountRules, AccountNameIsTheAddressBeforeItsAt) {
  struct Case {
    const char* email;
    const char* name;
  } cases[] = {{"ann@example.com", "ann"},
               {"\u00e9lise@x.org", "\u00e9lise"},
               {"no-at-sign", "no-at-sign"},
               {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(app::account::account_display_name(c.email), c.name) << c.email;
}

}  // namespace
