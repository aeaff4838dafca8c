// The models page with the content users really have and the replies engines really send: long
// model names, families, tiers, quantisations and licence names in both scripts, every model
// installed and none, a catalog of 100,000, sizes and figures at their ends, and every key of the
// catalog's records left out in turn (in all records and in one). Each state is looked at in
// both languages at the smallest, a large and the test's own window size; the view switch, the
// import button and the tabs stay shown and take clicks, and no "Loading…" outlives its reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/settings/ops.h"
#include "fit_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "sweep.h"
#include "texts/i18n.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;

struct ModelsSweep : views_test::WindowTest {
  std::filesystem::path log_file = std::filesystem::temp_directory_path() /
                                   ("models-sweep-" + std::to_string(::getpid()) + ".jsonl");

  ModelsSweep() : WindowTest({}, 3000, 3000) {
    serve::engine::set_env_var("ORVALIS_DOUBLE_DISCOVER_FAMILIES", "12");
  }
  ~ModelsSweep() override {
    for (const char* name : {"ORVALIS_DOUBLE_DISCOVER_FAMILIES", "ORVALIS_DOUBLE_JOB_SCRIPT",
                             "ORVALIS_DOUBLE_JOB_PACE_MS"})
      serve::engine::set_env_var(name, std::nullopt);
    std::filesystem::remove(log_file);
  }
  void SetUp() override {
    show_window(1280, 860);
    d.navigate(nav::Page::Models);
    ASSERT_TRUE(wait([&] { return catalog().state().loaded; }));
  }
  void TearDown() override {
    d.get<app::SettingsOps>().set_language("zh");
    flush();
  }
  app::CatalogOps& catalog() { return d.get<app::CatalogOps>(); }
  bool wait(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms) {
      flush();
      if (!done()) QTest::qWait(10);
    }
    flush();
    return done();
  }
  // The catalog read again under the rules now in force, with the installed list it carries.
  void reload_mine() {
    app_test::edit(catalog()).loaded = false;
    catalog().refresh();
    ASSERT_TRUE(wait([&] { return catalog().state().loaded || catalog().list_error(); }));
  }
  void reload_discover() {
    app_test::edit(catalog()).discover.loaded = false;
    catalog().refresh_discover();
    ASSERT_TRUE(wait([&] {
      const auto& s = catalog().state().discover;
      return s.loaded || s.error;
    }));
  }
  // A shown widget whose object name starts with `prefix`.
  QWidget* first_shown(const QString& prefix) {
    for (QWidget* x : w.findChildren<QWidget*>())
      if (x->objectName().startsWith(prefix) && x->isVisible()) return x;
    return nullptr;
  }
  // No text the window shows is a loading text: every reply has come.
  void expect_no_loading(const std::string& where) {
    const auto texts = sweep::shown_texts(&w);
    for (const char* key : {"models.mine.loading", "discover.loading"})
      for (bool en : {false, true}) {
        const i18n::Pair e = i18n::entry(key);
        const std::string loading(en ? e.en : e.zh);
        for (const auto& [id, text] : texts)
          EXPECT_NE(text, loading) << where << ": " << id << " still says it is loading";
      }
  }
  // The controls the page always shows, shown and taking a click where they show.
  void expect_frame_controls(const std::string& where) {
    for (const char* id : {"models-view-mine", "models-view-discover", "import-open"})
      EXPECT_TRUE(shown(QString::fromLatin1(id))) << where << ": " << id;
  }
  void fits(const std::string& where) {
    for (bool en : {false, true}) {
      d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
      flush();
      fit_probe::check_sizes(&w, where + (en ? " en" : " zh"));
    }
  }
  // The mine side under the rules now in force: each tab it shows, then the discover side with
  // its first family unfolded.
  void walk(const std::string& where, bool unfold = true, bool menus = false) {
    drive.click_seen(QStringLiteral("models-view-mine"));
    reload_mine();
    expect_frame_controls(where);
    expect_no_loading(where + " mine");
    for (const char* tab : {"mine-tab-inuse", "mine-tab-downloaded", "mine-tab-exclusive"}) {
      if (!shown(QString::fromLatin1(tab))) continue;
      drive.click_seen(QString::fromLatin1(tab));
      fits(where + " " + tab);
    }
    if (!shown(QStringLiteral("mine-tab-inuse"))) fits(where + " mine");
    if (menus && shown(QStringLiteral("mine-tab-inuse"))) {
      drive.click_seen(QStringLiteral("mine-tab-inuse"));
      open_menu(where + " mine", QStringLiteral("more-btn-mine-"));
    }
    drive.click_seen(QStringLiteral("models-view-discover"));
    reload_discover();
    expect_frame_controls(where);
    expect_no_loading(where + " discover");
    fits(where + " discover");
    // Only installed models carry a menu here.
    if (menus && first_shown(QStringLiteral("more-btn-")))
      open_menu(where + " discover", QStringLiteral("more-btn-"));
    if (QWidget* count = unfold ? first_shown(QStringLiteral("more-exp-")) : nullptr) {
      drive.click_seen(count->objectName());
      fits(where + " discover unfolded");
    }
  }
  // The first row's "⋯" menu, and the set-as-default choice in it when it offers one.
  void open_menu(const std::string& where, const QString& button) {
    QWidget* more = first_shown(button);
    ASSERT_NE(more, nullptr) << where << ": no row menu";
    drive.click_seen(more->objectName());
    ASSERT_TRUE(shown(QStringLiteral("models-popup-dismiss"))) << where << ": the menu opens";
    fits(where + " menu");
    if (QWidget* slot = first_shown(QStringLiteral("mdl-setdefault-"))) {
      drive.click_seen(slot->objectName());
      fits(where + " set-default");
    }
    if (shown(QStringLiteral("models-popup-dismiss")))
      click(QStringLiteral("models-popup-dismiss"));
  }
};

// The outside texts of a catalog record, each made long.
std::string long_record_texts(const std::string& script) {
  std::string rules;
  for (const char* path :
       {"/id", "/family", "/tier", "/variant", "/quant", "/params", "/note", "/license/name",
        "/license/caveat", "/card/strengths/*", "/card/skills/*", "/hostFit/message"})
    rules += std::string("list --json|/models/*") + path + "|long:" + script + "\n";
  // The defaults name the same (long) ids, so the in-use tab still finds its models.
  rules += "abilities|/abilities/*/run_id|long:" + script + "\n";
  return rules;
}

TEST_F(ModelsSweep, LongTextsAndInstalledSetsFitInBothScripts) {
  const std::string every =
      "list --json|/models/*/installed|=true\nlist --json|/models/*/ready|=true\n";
  const std::string none = "list --json|/models/*/installed|=false\n";
  const struct {
    const char* name;
    std::string rules;
  } cases[] = {
      {"long zh", long_record_texts("zh")},
      {"long en", long_record_texts("en")},
      {"long mixed, all installed", long_record_texts("mixed") + every},
      {"none installed", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sweep::Edit edit(c.rules);
    walk(c.name, true, true);
  }
}

TEST_F(ModelsSweep, FiguresAtTheirEndsFit) {
  const char* values[] = {"0", "-1", "1e21", "\"many\""};
  for (const char* v : values) {
    SCOPED_TRACE(v);
    std::string rules;
    for (const char* path : {"/size_bytes", "/minMemoryGb", "/fit/estTps", "/params"})
      rules += std::string("list --json|/models/*") + path + "|=" + v + "\n";
    sweep::Edit edit(rules);
    walk(std::string("figures ") + v);
  }
}

// A catalog of 100,000 models, once for each side: the page shows its first page and the pager.
// The repeated records keep their families, so a family holds thousands of quantisations; no
// card is unfolded.
TEST_F(ModelsSweep, AHundredThousandModelsFit) {
  sweep::Edit edit(
      "list --json|/models|repeat:100000\n"
      "list --json|/models/*/installed|=true\n");
  walk("100000", false);
}

// Each key of the catalog's records left out, from all records and then from one (the installed
// chat model's), and each of the reply's other keys: the page still shows its frame, tabs and
// rows, and says nothing is loading. Each state is looked at on the tab the page opens on and
// on the discover side.
TEST_F(ModelsSweep, EachCatalogKeyLeftOut) {
  std::vector<std::string> paths;
  {
    sweep::ReplyLog log(log_file);
    reload_mine();
    drive.click_seen(QStringLiteral("models-view-discover"));
    reload_discover();
    for (const auto& p : log.paths("list --json")) paths.push_back(p);
  }
  ASSERT_FALSE(paths.empty());
  for (const std::string& path : paths) {
    for (bool one : {false, true}) {
      std::string at = path;
      if (one) {
        const auto star = at.find("/*");
        if (star == std::string::npos) continue;
        at.replace(star, 2, "/5");
      }
      SCOPED_TRACE(at);
      sweep::Edit edit("list --json|" + at + "|drop\n");
      const std::string where = "drop " + at;
      drive.click_seen(QStringLiteral("models-view-mine"));
      reload_mine();
      expect_frame_controls(where);
      expect_no_loading(where + " mine");
      EXPECT_TRUE(shown(QStringLiteral("mine-tab-inuse")) || shown(QStringLiteral("mine-empty")))
          << where;
      fits(where + " mine");
      drive.click_seen(QStringLiteral("models-view-discover"));
      reload_discover();
      expect_frame_controls(where);
      expect_no_loading(where + " discover");
      fits(where + " discover");
    }
  }
}

// Each key of the engine's defaults and of its memory figures left out: the in-use tab still
// shows its rows and tabs.
TEST_F(ModelsSweep, EachDefaultsAndMemoryKeyLeftOut) {
  const auto reread = [&] {
    d.navigate(nav::Page::Settings);
    d.navigate(nav::Page::Models);
    reload_mine();
  };
  std::vector<std::pair<std::string, std::string>> drops;
  {
    sweep::ReplyLog log(log_file);
    reread();
    for (const char* match : {"abilities", "log stats memory"})
      for (const auto& p : log.paths(match)) drops.emplace_back(match, p);
  }
  ASSERT_FALSE(drops.empty());
  drive.click_seen(QStringLiteral("models-view-mine"));
  for (const auto& [match, path] : drops) {
    const std::string where = "drop " + match + " " + path;
    SCOPED_TRACE(where);
    sweep::Edit edit(match + "|" + path + "|drop\n");
    reread();
    expect_frame_controls(where);
    expect_no_loading(where);
    EXPECT_TRUE(shown(QStringLiteral("mine-tab-inuse"))) << where;
    fits(where);
  }
}

// A download's progress as the engine's job lines give it, each text made long, each figure at
// its ends and each key left out: the discover card shows the running download in its place and
// fits; once cancelled, nothing says it is downloading.
TEST_F(ModelsSweep, DownloadProgressAsTheJobLinesGiveIt) {
  const auto script = log_file.parent_path() / (log_file.stem().string() + "-job.txt");
  {
    std::ofstream out(script);
    out << R"({"type":"progress","phase":"download","done":1024,"total":10240,"bytes_per_sec":2500000})"
        << "\n"
        << R"({"type":"placement","label":"internal disk"})"
        << "\n";
    // Long enough to be looked at while it runs; the test cancels it.
    for (int i = 0; i < 100; ++i)
      out << R"({"type":"progress","phase":"download","done":5120,"total":10240,"bytes_per_sec":2500000})"
          << "\n";
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "60");
  auto& dl = d.get<app::DownloadsOps>();
  const std::string model = "Fam0-1b-q8_0";
  drive.click_seen(QStringLiteral("models-view-discover"));
  reload_discover();
  const auto visit = [&](const std::string& where) {
    SCOPED_TRACE(where);
    dl.download_model_inner(model, false, false, std::nullopt);
    const auto& s = dl.state();
    ASSERT_TRUE(wait([&] { return !s.downloading || s.progress || s.dest || s.verifying; }));
    expect_frame_controls(where);
    fits(where);
    if (dl.in_flight()) dl.cancel_download();
    ASSERT_TRUE(wait([&] { return !dl.in_flight(); }));
    const auto texts = sweep::shown_texts(&w);
    for (bool en : {false, true}) {
      const i18n::Pair e = i18n::entry("models.downloading");
      for (const auto& [id, text] : texts)
        EXPECT_NE(text, std::string(en ? e.en : e.zh)) << where << ": " << id;
    }
  };
  std::vector<std::string> paths, texts, numbers;
  {
    sweep::ReplyLog log(log_file);
    visit("as sent");
    paths = log.paths("download " + model);
    for (const auto& reply : log.replies("download " + model))
      for (const char* key : {"done", "total", "bytes_per_sec"})
        if (reply.contains(key)) numbers.push_back(std::string("/") + key);
  }
  ASSERT_FALSE(paths.empty());
  for (const char* script_name : {"zh", "en", "mixed"}) {
    sweep::Edit edit("download " + model + "|/label|long:" + script_name + "\n" + "download " +
                     model + "|/phase|long:" + script_name + "\n");
    visit(std::string("long ") + script_name);
  }
  for (const char* value : {"0", "-1", "1e21", "\"many\""}) {
    std::string rules;
    for (const char* key : {"/done", "/total", "/bytes_per_sec"})
      rules += "download " + model + "|" + key + "|=" + value + "\n";
    sweep::Edit edit(rules);
    visit(std::string("figures ") + value);
  }
  for (const std::string& path : paths) {
    sweep::Edit edit("download " + model + "|" + path + "|drop\n");
    visit("drop " + path);
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", std::nullopt);
  std::filesystem::remove(script);
}

}  // namespace
