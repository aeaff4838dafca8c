// The self-update row of the About tab driven through the window against a loopback update server
// whose manifest varies as outside input does: each key left out in turn, values at their ends
// (empty, huge, of the wrong type), long texts in both scripts, a body that is no JSON, not UTF-8
// or over 1 MiB, and a server that fails, answers slowly or never. Every check and download ends
// with the row's busy text gone, one button to go on with, a line that says what happened, and
// nothing of the window cut, at the smallest window and a large one, in both languages.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QApplication>
#include <QCryptographicHash>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/core/desktop.h"
#include "app/settings/ops.h"
#include "app/update/adapter.h"
#include "app/update/ops.h"
#include "fit_probe.h"
#include "free_port.h"
#include "nav/page.h"
#include "state_access.h"
#include "sweep.h"
#include "texts/i18n.h"
#include "window_driver.h"

namespace update_sweep_test {

namespace {

using namespace vestral_desktop;

// What the loopback server answers for one path: a status and a body, after a pause of its own,
// or nothing at all until the server goes.
struct Answer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds pause{0};
  bool never = false;
  // When set: the whole body's length is announced, only this many bytes of it are sent, and
  // the connection ends there.
  std::optional<size_t> cut;
};

class Site {
 public:
  Site() {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(m_);
      const auto it = answers_.find(req.path);
      const Answer a = it == answers_.end() ? Answer{404, "not found"} : it->second;
      if (a.never) {
        cv_.wait(lock, [this] { return gone_; });
        return;
      }
      cv_.wait_for(lock, a.pause, [this] { return gone_; });
      res.status = a.status;
      if (a.cut) {
        const std::string sent = a.body.substr(0, *a.cut);
        res.set_content_provider(a.body.size(), "application/octet-stream",
                                 [sent](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < sent.size())
                                     sink.write(sent.data() + offset, sent.size() - offset);
                                   return offset < sent.size();
                                 });
        return;
      }
      res.set_content(a.body, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    test_port::until_listening(server_);
  }
  ~Site() {
    {
      const std::lock_guard lock(m_);
      gone_ = true;
    }
    cv_.notify_all();
    server_.stop();
    thread_.join();
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  void answer(const std::string& path, Answer a) {
    const std::lock_guard lock(m_);
    answers_[path] = std::move(a);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  bool gone_ = false;
};

std::string sha_of(const std::string& bytes) {
  return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

// A manifest offering `version` with the package `url` and `sha`.
std::string offering(const std::string& version, const std::string& url, const std::string& sha) {
  return R"({"version": ")" + version + R"(", "linux": {"appimage": ")" + url +
         R"(", "appimage_sha256": ")" + sha + R"("}})";
}

struct UpdateSweep : views_test::WindowTest {
  // The driver waits on no pool: the row is looked at while a step runs, and after it.
  UpdateSweep() : WindowTest("update-sweep", 0, 0) {}
  Site site;
  bool was_en = i18n::EN.load();

  void SetUp() override {
    auto& up = d.get<app::UpdateOps>();
    up.source =
        dessaro_update::manifest::Source::from_walk(updater::product(), site.url("/version.json"));
    // A server that takes the connection and never answers is given up on sooner than a user's
    // would be, so that the sweep does not wait out the whole limit.
    up.check_limit = std::chrono::milliseconds(1500);
    // The tests do not run as an AppImage, the one kind of copy that updates itself.
    app_test::edit(up) = app::UpdateState{.way = app::UpdateWay::SelfUpdate};
    show_window(800, 500);
    QApplication::setActiveWindow(&w);
    d.navigate(nav::Page::Settings);
    flush();
    drive.click_seen("settings-tab-about");
  }
  void TearDown() override {
    d.get<app::SettingsOps>().set_language(was_en ? "en" : "zh");
    flush();
  }
  app::UpdateOps& up() { return d.get<app::UpdateOps>(); }
  // Runs the event loop, the results of background steps included, until `done` or `ms` passed.
  bool wait(const std::function<bool()>& done, int ms = 20000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      d.render();
    }
    flush();
    return done();
  }
  // The row's button: the one shown under any of its ids.
  QAbstractButton* row_button() {
    for (const char* id : {"update-check", "update-download", "update-install",
                           "update-restart-settings", "update-open-dmg"})
      if (auto* b = qobject_cast<QAbstractButton*>(find(id))) return b;
    return nullptr;
  }
  // Presses the row's button `id` through the window.
  void press(const char* id) {
    ASSERT_TRUE(shown(id)) << id;
    w.content()->ensureWidgetVisible(find(id));
    flush();
    drive.click_seen(id);
  }
  // After the step's reply: no busy text anywhere in the window, the row's line says `status`
  // (nothing when none), its one button is `button` with the text `label`, and nothing is cut.
  void expect_row(const std::string& where, const std::optional<std::string>& status,
                  const char* button, const std::string& label) {
    SCOPED_TRACE(where);
    ASSERT_TRUE(wait([&] { return !up().state().busy; })) << "the step ends";
    const std::string working(i18n::tr("settings.update.working"));
    for (const auto& [id, text] : sweep::shown_texts(&w))
      EXPECT_EQ(text.find(working), std::string::npos) << id << " still says " << text;
    if (status) {
      ASSERT_TRUE(shown("update-status"));
      EXPECT_EQ(drive.text("update-status").toStdString(), *status);
    } else {
      EXPECT_FALSE(shown("update-status")) << drive.text("update-status").toStdString();
    }
    QAbstractButton* b = row_button();
    if (!button) {
      EXPECT_EQ(b, nullptr) << "nothing is left to press";
    } else {
      ASSERT_NE(b, nullptr) << "a button to go on with";
      EXPECT_EQ(b->objectName().toStdString(), button);
      EXPECT_EQ(b->text().toStdString(), label);
      EXPECT_FALSE(b->visibleRegion().isEmpty()) << "the button is in sight";
    }
    fit_probe::check_sizes(&w, where);
  }
  void language(bool en) {
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  }
};

std::string tr(const char* key) { return std::string(i18n::tr(key)); }
std::string trf(const char* key, const char* name, const std::string& value) {
  return i18n::Message::trf(key, {{name, value}}).to_text();
}

// Each manifest and each way the fetch of it goes, as a check through the row: what the row says
// and offers after the reply.
TEST_F(UpdateSweep, EveryManifestAndEveryFetchEndsInARowThatSaysWhatHappened) {
  const std::string sha(64, 'a');
  const std::string pkg = "orvalis-desktop-0.9.0.AppImage";
  const std::string top = std::to_string(UINT32_MAX);
  const std::string newest = top + "." + top + "." + top;
  struct Case {
    const char* name;
    Answer answer;
    // The version offered, whose download the row then offers; else the line the row says.
    std::optional<std::string> offered;
    std::function<std::string()> says = {};
  };
  const auto bad = [] { return tr("update.err.bad_manifest"); };
  const auto pending = [] { return trf("update.pending_platform", "version", "0.9.0"); };
  const auto insecure = [] { return tr("update.err.insecure_url"); };
  const auto body = [](std::string b) { return Answer{200, std::move(b)}; };
  const Case cases[] = {
      {"the running version, with long notes in both scripts",
       body(R"({"version": "0.6.2", "notes": ")" + sweep::long_text(true) + " " +
            sweep::long_text(false) + R"("})"),
       std::nullopt, [] { return tr("update.up_to_date"); }},
      {"an older version without any package", body(R"({"version": "0.0.1"})"), std::nullopt,
       [] { return tr("update.up_to_date"); }},
      {"a newer version with its package", body(offering("0.9.0", pkg, sha)), "0.9.0"},
      {"the newest version there can be", body(offering(newest, pkg, sha)), newest},
      {"a version written with a v and leading zeros",
       body(offering("v0000000000000000000001.02.3", pkg, sha)), "1.2.3"},
      {"the version left out", body(R"({"linux": {"appimage": ")" + pkg + R"("}})"), std::nullopt,
       bad},
      {"the platform left out", body(R"({"version": "0.9.0"})"), std::nullopt, pending},
      {"the package left out",
       body(R"({"version": "0.9.0", "linux": {"appimage_sha256": ")" + sha + R"("}})"),
       std::nullopt, pending},
      {"the digest left out",
       body(R"({"version": "0.9.0", "linux": {"appimage": ")" + pkg + R"("}})"), std::nullopt, bad},
      {"the version a number", body(R"({"version": 9})"), std::nullopt, bad},
      {"the version empty", body(R"({"version": ""})"), std::nullopt, bad},
      {"the version past the largest number", body(offering("4294967296.0.0", pkg, sha)),
       std::nullopt, bad},
      {"the version a long text in Chinese", body(offering(sweep::long_text(true), pkg, sha)),
       std::nullopt, bad},
      {"the version a long text in English", body(offering(sweep::long_text(false), pkg, sha)),
       std::nullopt, bad},
      {"the platform a text", body(R"({"version": "0.9.0", "linux": "appimage"})"), std::nullopt,
       bad},
      {"the package empty", body(offering("0.9.0", "  ", sha)), std::nullopt, bad},
      {"the package a number",
       body(R"({"version": "0.9.0", "linux": {"appimage": 7, "appimage_sha256": ")" + sha +
            R"("}})"),
       std::nullopt, bad},
      {"the package a long text in both scripts",
       body(offering("0.9.0", std::string(4000, 'p') + sweep::long_text(true), sha)), "0.9.0"},
      {"the digest one digit short", body(offering("0.9.0", pkg, std::string(63, 'a'))),
       std::nullopt, bad},
      {"the digest a number",
       body(R"({"version": "0.9.0", "linux": {"appimage": ")" + pkg +
            R"(", "appimage_sha256": 7}})"),
       std::nullopt, bad},
      {"the package on another server", body(offering("0.9.0", "https://elsewhere.invalid/p", sha)),
       std::nullopt, insecure},
      {"the package outside its folder", body(offering("0.9.0", "a/../../p.AppImage", sha)),
       std::nullopt, insecure},
      {"a list instead of an object", body(R"([{"version": "0.9.0"}])"), std::nullopt, bad},
      {"an empty body", body(""), std::nullopt, bad},
      {"a body cut short", body(offering("0.9.0", pkg, sha).substr(0, 30)), std::nullopt, bad},
      {"a body that is not UTF-8", body("{\"version\": \"0.9.0\xff\xfe\"}"), std::nullopt, bad},
      {"a body over 1 MiB", body(std::string(1024 * 1024 + 10, ' ')), std::nullopt,
       [] { return tr("update.err.manifest_too_large"); }},
      {"no manifest on the server", Answer{404, "gone"}, std::nullopt,
       [] { return trf("update.err.server", "e", "HTTP 404"); }},
      {"the server failing", Answer{503, "down"}, std::nullopt,
       [] { return trf("update.err.server", "e", "HTTP 503"); }},
      {"a slow server", Answer{200, offering("0.9.0", pkg, sha), std::chrono::milliseconds(700)},
       "0.9.0"},
      {"a server that never answers", Answer{.never = true}, std::nullopt,
       [] { return tr("update.err.network"); }},
  };
  for (const bool en : {false, true}) {
    language(en);
    for (const Case& c : cases) {
      const std::string where = std::string(c.name) + (en ? " (en)" : " (zh)");
      SCOPED_TRACE(where);
      site.answer("/version.json", c.answer);
      // A new check starts from the row's check button, as the user's next one does.
      app_test::edit(up()) = app::UpdateState{.way = app::UpdateWay::SelfUpdate};
      flush();
      press("update-check");
      if (c.answer.never || c.answer.pause.count() > 0) {
        // Until the reply: the busy text, and nothing to press.
        EXPECT_EQ(drive.text("update-status").toStdString(), tr("settings.update.working"));
        EXPECT_EQ(row_button(), nullptr);
      }
      if (c.offered)
        expect_row(where, std::nullopt, "update-download",
                   trf("settings.update.download", "v", *c.offered));
      else
        expect_row(where, c.says(), "update-check", tr("settings.update.check"));
    }
  }
}

// The download of an offered package as the server answers it, then the install of one that
// came: each ends in a line that says what happened and, while the package can still come, the
// download to try again.
TEST_F(UpdateSweep, EveryDownloadEndsInARowThatSaysWhatHappened) {
  const std::string bytes = std::string(
                                "\x7f"
                                "ELF\x02\x01\x01\x00"
                                "AI\x02",
                                11) +
                            std::string(4096, 'b');
  const std::string sha = sha_of(bytes);
  struct Case {
    const char* name;
    Answer package;
    std::string sha;
    std::function<std::string()> says;
    const char* button;
    // What the machine holds before the download: nothing by default, else a change to the
    // updates folder (given) that the download meets.
    std::function<void(const std::filesystem::path&)> machine = {};
  };
  const Case cases[] = {
      {"no package on the server", Answer{404, "gone"}, sha,
       [] { return trf("update.err.download_server", "e", "HTTP 404"); }, "update-download"},
      {"the server failing", Answer{500, "down"}, sha,
       [] { return trf("update.err.download_server", "e", "HTTP 500"); }, "update-download"},
      {"bytes the digest does not match", Answer{200, bytes + "x"}, sha,
       [] { return tr("update.err.checksum"); }, "update-download"},
      {"a package cut short on the way", Answer{200, bytes, {}, false, bytes.size() / 2}, sha,
       [] { return tr("update.err.download_network"); }, "update-download"},
      {"a package that is only the first half", Answer{200, bytes.substr(0, bytes.size() / 2)}, sha,
       [] { return tr("update.err.checksum"); }, "update-download"},
      {"the updates folder a file", Answer{200, bytes}, sha,
       // The library's own sentence, with the system's reason, under the localised headline.
       [] {
         return trf("update.err.write", "e", "更新没装上，原来的版本照常可用：Not a directory");
       },
       "update-download",
       [](const std::filesystem::path& dir) {
         std::filesystem::create_directories(dir.parent_path());
         std::ofstream(dir) << "not a folder";
       }},
      {"a slow server with the right bytes", Answer{200, bytes, std::chrono::milliseconds(700)},
       sha, [] { return tr("update.ready"); }, "update-install"},
  };
  for (const bool en : {false, true}) {
    language(en);
    for (const Case& c : cases) {
      const std::string where = std::string(c.name) + (en ? " (en)" : " (zh)");
      SCOPED_TRACE(where);
      // A package that came before would be taken as it is: each case fetches afresh.
      const auto updates = std::filesystem::path(std::getenv("HOME")) / ".orvalis/updates";
      std::filesystem::remove_all(updates);
      site.answer("/version.json",
                  Answer{200, offering("0.9.0", "orvalis-desktop-0.9.0.AppImage", c.sha)});
      site.answer("/orvalis-desktop-0.9.0.AppImage", c.package);
      app_test::edit(up()) = app::UpdateState{.way = app::UpdateWay::SelfUpdate};
      flush();
      press("update-check");
      expect_row(where + ", checked", std::nullopt, "update-download",
                 trf("settings.update.download", "v", "0.9.0"));
      if (c.machine) c.machine(updates);
      press("update-download");
      expect_row(where, c.says(), c.button,
                 std::string(c.button) == "update-download"
                     ? trf("settings.update.download", "v", "0.9.0")
                     : tr("settings.update.install"));
    }
    // The package that came is installed from the row: this copy is no AppImage, so the install
    // is refused, the row says why and offers nothing more.
    press("update-install");
    expect_row(std::string("the install") + (en ? " (en)" : " (zh)"), tr("update.err.not_appimage"),
               nullptr, "");
  }
}

// An update installed in the background: the title bar offers the restart beside its dismiss, whole
// at the smallest window and a large one in both languages, the About row offers the restart, and
// the dismiss pressed through the window takes the pill away and brings the check back.
TEST_F(UpdateSweep, AnInstalledUpdateOffersTheRestartInTheTitleBarUntilDismissed) {
  for (const bool en : {false, true}) {
    language(en);
    const std::string where = std::string("installed") + (en ? " (en)" : " (zh)");
    app_test::edit(up()) =
        app::UpdateState{.way = app::UpdateWay::SelfUpdate, .installed = "0.9.0"};
    flush();
    ASSERT_TRUE(shown("update-restart"));
    EXPECT_EQ(drive.text("update-restart").toStdString(), tr("update.restart_pill"));
    expect_row(where, std::nullopt, "update-restart-settings", tr("settings.update.install"));
    w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
    fit_probe::settle();
    drive.click_seen("update-restart-dismiss");
    EXPECT_FALSE(up().state().installed);
    EXPECT_FALSE(shown("update-restart"));
    expect_row(where + ", dismissed", std::nullopt, "update-check", tr("settings.update.check"));
  }
}

}  // namespace

}  // namespace update_sweep_test
