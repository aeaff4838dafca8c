// The account page with the sign-in card in the window: what each state shows, the heading that
// fits every state in both languages, the notice and the sign-out, and a gallery of the states in
// both themes and languages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "app/account/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/finetune/ops.h"
#include "app/settings/ops.h"
#include "fit_probe.h"
#include "looks_probe.h"
#include "pages_fixture.h"
#include "serve/runners.h"
#include "state_access.h"
#include "support/text.h"
#include "sweep.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/cards.h"
#include "ui/fit_text.h"
#include "ui/styles.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "views/frame.h"
#include "window_driver.h"

namespace account_page_test {

namespace {

using namespace vestral_desktop;
using app::FtStep;
using views_test::Pages;

TEST_F(Pages, signed_out_account_page_offers_the_sign_in_card_in_each_state) {
  click("nav-account");
  EXPECT_FALSE(shown("account-loading")) << "the refresh finished signed out";
  EXPECT_TRUE(shown("btn-login-start"));
  expect_gradient("btn-login-start");
  EXPECT_FALSE(shown("btn-login-cancel"));
  const int start_width = find("btn-login-start")->width();
  EXPECT_GT(start_width, find("login-card")->width() * 3 / 4) << "a full-width start button";
  snap("signin-idle");
  const auto start_at = [&](const char* id) {
    QWidget* b = find(id);
    return w.grab(QRect(b->mapTo(&w, QPoint(12, b->height() / 4)), QSize(1, 1)))
        .toImage()
        .pixelColor(0, 0);
  };
  const QColor start_fill = start_at("btn-login-start");

  account().logging_in = true;
  flush();
  EXPECT_TRUE(shown("btn-login-preparing"));
  // The same call-to-action, faded: its gradient shows through at 60 %, lighter on the card.
  expect_gradient("btn-login-preparing");
  EXPECT_GT(start_at("btn-login-preparing").lightness(), start_fill.lightness() + 10);
  EXPECT_FALSE(shown("btn-login-cancel")) << "the preparing button is the only button";
  EXPECT_EQ(find("btn-login-preparing")->width(), start_width)
      << "the start and preparing buttons both take the card's width";
  EXPECT_FALSE(shown("btn-login-start"));
  snap("signin-preparing");

  account().login_user_code = "WXYZ-1234";
  account().login_uri = "https://login.example.test/device";
  account().login_uri_complete = "https://login.example.test/device?code=WXYZ-1234";
  flush();
  EXPECT_EQ(find<QLabel>("login-user-code")->text(), "WXYZ-1234");
  EXPECT_FALSE(shown("btn-login-preparing"));
  EXPECT_TRUE(shown("btn-login-cancel"));
  click("login-verify-uri");
  EXPECT_EQ(opened, std::vector<std::string>{"https://login.example.test/device?code=WXYZ-1234"});
  for (const char* lang : {"en", "zh"}) {
    // Wrapped lines and the code box are whole in both languages.
    d.get<app::SettingsOps>().set_language(lang);
    flush();
    for (QLabel* l : find("login-card")->findChildren<QLabel*>()) {
      if (!l->isVisible() || l->text().isEmpty()) continue;
      const int needed =
          l->wordWrap() ? l->heightForWidth(l->width()) : l->minimumSizeHint().height();
      EXPECT_GE(l->height(), needed) << lang << ": " << l->text().toStdString() << " cut";
    }
  }
  snap("signin-waiting");

  account().login_uri = "file:///etc/passwd";
  account().login_uri_complete = "file:///etc/passwd";
  flush();
  click("login-verify-uri");
  EXPECT_EQ(opened.size(), 1u) << "only web addresses are opened";

  click("btn-login-cancel");
  EXPECT_FALSE(d.get<app::AccountOps>().state().logging_in);
  account().login_msg = i18n::Message::tr("login.device.interrupted");
  flush();
  EXPECT_TRUE(shown("login-err-dismiss"));
  EXPECT_TRUE(shown("btn-login-start"));
  snap("signin-failed");
  click("login-err-dismiss");
  EXPECT_FALSE(d.get<app::AccountOps>().state().login_msg);
  EXPECT_TRUE(shown("btn-login-start"));
}

// One heading serves every state of the page: it names what the page offers, so it never speaks
// of an account the user is signed in with while the sign-in card shows.
TEST_F(Pages, the_account_heading_fits_every_state_in_both_languages) {
  click("nav-account");
  struct State {
    const char* name;
    void (*set)(app::AccountState&);
    const char* body;  // the control that shows in this state
  };
  const State states[] = {
      {"loading", [](app::AccountState& a) { a.auth_known = false; }, "account-loading"},
      {"signed out", [](app::AccountState& a) { a.auth_known = true; }, "btn-login-start"},
      {"preparing", [](app::AccountState& a) { a.logging_in = true; }, "btn-login-preparing"},
      {"code shown",
       [](app::AccountState& a) {
         a.login_user_code = "WXYZ-1234";
         a.login_uri = "https://login.example.test/device";
       },
       "login-user-code"},
      {"signed in",
       [](app::AccountState& a) {
         a.logging_in = false;
         a.login_user_code.reset();
         a.login_uri.reset();
         a.auth = app::AuthStatus{"ann@example.com", "free", 3.0};
       },
       "btn-logout"},
  };
  const struct {
    const char* lang;
    const char* subtitle;
  } langs[] = {{"zh", "登录或管理云端账号"}, {"en", "Sign in to your cloud account or manage it"}};
  for (const auto& l : langs) {
    d.get<app::SettingsOps>().set_language(l.lang);
    account() = app::AccountState{};
    for (const State& st : states) {
      SCOPED_TRACE(std::string(l.lang) + ", " + st.name);
      st.set(account());
      flush();
      EXPECT_TRUE(shown(st.body));
      const ui::PageHead* head = nullptr;
      for (QWidget* x : find("page-account")->findChildren<QWidget*>())
        if (!head) head = dynamic_cast<const ui::PageHead*>(x);
      ASSERT_NE(head, nullptr);
      EXPECT_EQ(head->subtitle()->text().toStdString(), l.subtitle);
      EXPECT_EQ(head->subtitle()->shown(), head->subtitle()->text()) << "the heading is cut";
    }
  }
  d.get<app::SettingsOps>().set_language("zh");
  flush();
}

TEST_F(Pages, the_account_card_shows_the_notice_and_signs_out) {
  click("nav-account");
  account().auth = app::AuthStatus{"ann@example.com", {}, {}};
  account().auth_verifying = true;
  flush();
  EXPECT_EQ(find<QLabel>("account-notice")->text().toStdString(),
            std::string(i18n::tr("account.detail_loading")));
  account().auth_verifying = false;
  flush();
  EXPECT_EQ(find<QLabel>("account-notice")->text().toStdString(),
            std::string(i18n::tr("account.offline_notice")));
  snap("account-card");
  account().auth = app::AuthStatus{"ann@example.com", "free", 3.0};
  flush();
  EXPECT_FALSE(shown("account-notice"));
  click("btn-logout");
  flush();
  EXPECT_FALSE(d.get<app::AccountOps>().state().auth);
  EXPECT_TRUE(shown("btn-login-start"));
}

// The engine's answer for an account whose address is as long as a user's can be, in each
// script: the name and the address shorten within the card, and the sign-out button stays in the
// window at its smallest and a large size, where a click through the window signs out.
TEST_F(Pages, a_long_address_keeps_the_sign_out_button_in_the_window_and_signs_out) {
  for (const bool zh : {true, false}) {
    for (const bool en : {false, true}) {
      const std::string email = sweep::long_text(zh) + "@" + sweep::long_text(!zh) + ".example";
      SCOPED_TRACE(std::string(zh ? "Chinese" : "English") + " address, " + (en ? "en" : "zh"));
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      const nlohmann::json reply = {
          {"logged_in", true}, {"email", email}, {"plan", "free"}, {"available", 12.5}};
      // Entering the page reads the status again: the engine answers so until the sign-out.
      std::optional<sweep::Edit> edit(std::in_place, "auth status||=" + reply.dump());
      w.resize(1280, 860);
      drive.click_seen("nav-account");
      flush();
      ASSERT_TRUE(d.get<app::AccountOps>().state().auth);
      ASSERT_EQ(d.get<app::AccountOps>().state().auth->email, email);
      ASSERT_TRUE(shown("btn-logout"));
      fit_probe::check_sizes(&w, "account page");
      edit.reset();
      w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
      fit_probe::settle();
      drive.click_seen("btn-logout");
      EXPECT_FALSE(d.get<app::AccountOps>().state().auth) << "the sign-out did not run";
      EXPECT_TRUE(shown("btn-login-start"));
    }
  }
  d.get<app::SettingsOps>().set_language("zh");
  w.resize(1280, 860);
  flush();
}

// A device sign-in started through the window while the engine announces a code and an approval
// address as long as its account service may send, in each script, and then a failure of its own
// long words: the card keeps every line whole inside the window at its smallest and a large
// size, a click on the link opens the complete address, cancel and the failure both leave the
// start button to try again.
TEST_F(Pages, a_device_sign_in_with_long_engine_texts_stays_whole_and_can_be_retried) {
  ::setenv("ORVALIS_DOUBLE_LOGIN_PAUSE_MS", "0", 1);
  // The sign-in's receive waits on the pool while the run goes: the window is looked at then.
  drive.work_wait_ms = 0;
  const auto until = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      d.render();
    }
    fit_probe::settle();
    return done();
  };
  const auto whole = [&](const std::string& where) {
    SCOPED_TRACE(where);
    for (auto [width, height] : {fit_probe::SMALLEST, std::pair{1280, 860}}) {
      w.resize(width, height);
      fit_probe::settle();
      for (QLabel* l : find("login-card")->findChildren<QLabel*>()) {
        if (!l->isVisible() || l->text().isEmpty()) continue;
        const int needed =
            l->wordWrap() ? l->heightForWidth(l->width()) : l->minimumSizeHint().height();
        EXPECT_GE(l->height(), needed) << l->objectName().toStdString() << " cut";
        EXPECT_LE(l->minimumSizeHint().width(), l->width())
            << l->objectName().toStdString() << " runs past the card";
      }
    }
    fit_probe::check_sizes(&w, where);
  };
  for (const bool en : {false, true}) {
    for (const char* script : {"zh", "en"}) {
      SCOPED_TRACE(std::string(script) + " texts, " + (en ? "en" : "zh"));
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      const std::string grow = std::string("long:") + script;
      // The code and the address shown grow; the opened one is the complete address.
      // The address shown is one long run without a space, as a service's tokens are.
      const std::string address = "https://login.example.test/device/" + std::string(160, 'q');
      sweep::Edit edit("auth login|/user_code|" + grow + "\nauth login|/verification_uri|=\"" +
                       address + "\"" +
                       "\nauth login|/verification_uri_complete|=\"https://login.example.test/"
                       "device?code=LONG\"\nauth login|/message|" +
                       grow);
      account() = app::AccountState{.auth_known = true};
      w.resize(1280, 860);
      drive.click_seen("nav-account");
      opened.clear();
      ::setenv("ORVALIS_DOUBLE_LOGIN", "hang", 1);
      drive.click_seen("btn-login-start");
      ASSERT_TRUE(until([&] { return shown("login-user-code"); })) << "the code came";
      whole("waiting for approval");
      ASSERT_EQ(opened.size(), 1u) << "the approval page opened once by itself";
      w.content()->ensureWidgetVisible(find("login-verify-uri"));
      fit_probe::settle();
      drive.click_seen("login-verify-uri");
      EXPECT_EQ(opened.back(), "https://login.example.test/device?code=LONG");
      // Scrolled to as the user does: the long code takes the card's height.
      w.content()->ensureWidgetVisible(find("btn-login-cancel"));
      fit_probe::settle();
      drive.click_seen("btn-login-cancel");
      ASSERT_TRUE(until([&] { return shown("btn-login-start"); })) << "cancel leaves the start";

      ::setenv("ORVALIS_DOUBLE_LOGIN", "error", 1);
      drive.click_seen("btn-login-start");
      ASSERT_TRUE(until([&] { return shown("login-err-dismiss"); })) << "the failure came";
      whole("failed");
      EXPECT_TRUE(shown("btn-login-start")) << "a way to try again";
      w.content()->ensureWidgetVisible(find("login-err-dismiss"));
      fit_probe::settle();
      drive.click_seen("login-err-dismiss");
      EXPECT_FALSE(d.get<app::AccountOps>().state().login_msg);
    }
  }
  ::unsetenv("ORVALIS_DOUBLE_LOGIN");
  ::unsetenv("ORVALIS_DOUBLE_LOGIN_PAUSE_MS");
  d.get<app::SettingsOps>().set_language("zh");
  w.resize(1280, 860);
  flush();
}

// A sign-out the engine refuses with a long reason of its own, in each script, while the account
// shown has a long address: the banner beside the sign-out button says all of it and the button
// stays in the window at the smallest size and a large one, where the banner's dismiss, pressed
// through the window, takes it away.
TEST_F(Pages, a_refused_sign_out_says_the_engines_long_reason_beside_the_button) {
  for (const bool zh : {true, false}) {
    for (const bool en : {false, true}) {
      SCOPED_TRACE(std::string(zh ? "Chinese" : "English") + " reason, " + (en ? "en" : "zh"));
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      const std::string email = sweep::long_text(!zh) + "@example.com";
      const nlohmann::json reply = {
          {"logged_in", true}, {"email", email}, {"plan", "free"}, {"available", 1.0}};
      sweep::Edit edit("auth status||=" + reply.dump());
      serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "auth logout");
      serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", "Error: " + sweep::long_text(zh));
      w.resize(1280, 860);
      drive.click_seen("nav-account");
      flush();
      ASSERT_TRUE(shown("btn-logout"));
      drive.click_seen("btn-logout");
      flush();
      ASSERT_TRUE(shown("account-login-err-dismiss")) << "the refusal is shown";
      fit_probe::check_sizes(&w, "sign-out refused");
      w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
      fit_probe::settle();
      w.content()->ensureWidgetVisible(find("account-login-err-dismiss"));
      fit_probe::settle();
      drive.click_seen("account-login-err-dismiss");
      EXPECT_FALSE(d.get<app::AccountOps>().state().login_msg);
      serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
      serve::engine::set_env_var("ORVALIS_DOUBLE_STDERR", std::nullopt);
    }
  }
  d.get<app::SettingsOps>().set_language("zh");
  w.resize(1280, 860);
  flush();
}

// Entering the page while the engine is slow to say whether anyone is signed in: the page says
// it is loading the account and offers nothing else until the answer, then the answer's page.
TEST_F(Pages, a_slow_sign_in_state_shows_the_loading_line_until_it_answers) {
  drive.work_wait_ms = 0;
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", "1500");
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_ON", "auth status");
  account() = app::AccountState{};
  drive.click_seen("nav-account");
  EXPECT_TRUE(shown("account-loading")) << "before the answer";
  EXPECT_FALSE(shown("btn-login-start"));
  EXPECT_FALSE(shown("btn-logout"));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!shown("btn-login-start") && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    d.render();
  }
  EXPECT_TRUE(shown("btn-login-start")) << "the answer: signed out";
  EXPECT_FALSE(shown("account-loading"));
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_MS", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_DELAY_ON", std::nullopt);
  flush();
}

}  // namespace

}  // namespace account_page_test
