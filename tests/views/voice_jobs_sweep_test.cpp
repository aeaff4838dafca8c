// The speech, live voice and fine-tuning pages with the content users really have: lists of
// 100,000 records (a batch of recordings, the languages a voice speaks), texts as long as users'
// in both scripts through every step, and job lines with a key left out or a figure at its end.
// After each state the page's controls are there and usable, no busy text outlives its reply,
// and the page fits the smallest and a large window in both languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/asr_batch/ops.h"
#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/tables.h"
#include "app/defaults/ops.h"
#include "app/duplex/ops.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "app/speech/ops.h"
#include "app/tts/ops.h"
#include "double_log.h"
#include "fit_probe.h"
#include "serve/runners.h"
#include "state_access.h"
#include "sweep.h"
#include "texts/i18n.h"
#include "ui/painted_rows.h"
#include "window_driver.h"

namespace voice_jobs_sweep {

using namespace vestral_desktop;
using nlohmann::json;
namespace fs = std::filesystem;

fs::path home() { return fs::path(std::getenv("HOME")); }

bool wait_for(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return done();
}

// A long text of `script` ("zh", "en", "mixed") as the double's reply editor makes it: each
// piece begins with 60 characters or more without a space.
std::string long_of(const std::string& script) {
  if (script == "mixed") return sweep::long_text(true) + " " + sweep::long_text(false);
  return sweep::long_text(script == "zh");
}

struct VoiceJobsSweep : views_test::WindowTest {
  VoiceJobsSweep() : WindowTest("voice-jobs-sweep") {}

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 900);
    flush();
  }
  void TearDown() override {
    for (const char* v :
         {"ORVALIS_DOUBLE_FAIL", "ORVALIS_DOUBLE_JOB_SCRIPT", "ORVALIS_DOUBLE_JOB_PACE_MS",
          "ORVALIS_DOUBLE_REPLY_EDIT", "ORVALIS_DOUBLE_FIXTURES"})
      serve::engine::set_env_var(v, std::nullopt);
    d.get<app::SettingsOps>().set_language("zh");
    flush();
  }
  void language(bool en) {
    d.get<app::SettingsOps>().set_language(en ? "en" : "zh");
    flush();
  }
  void fits(const std::string& where) {
    for (const bool en : {false, true}) {
      language(en);
      fit_probe::check_sizes(&w, where + (en ? " (en)" : " (zh)"));
    }
  }
  QAbstractButton* button(const QString& id) { return qobject_cast<QAbstractButton*>(find(id)); }
  bool usable(const QString& id) {
    QAbstractButton* b = button(id);
    return b && b->isEnabled() && !b->visibleRegion().isEmpty();
  }
  // Scrolls the page to the control, as the reader does, and clicks it through the window.
  void reveal_and_click(const QString& id) {
    QWidget* x = find(id);
    ASSERT_NE(x, nullptr) << id.toStdString();
    for (QWidget* p = x->parentWidget(); p; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(x);
    flush();
    ASSERT_TRUE(usable(id)) << id.toStdString();
    drive.click_seen(id);
    flush();
  }
  // Whether the control is there and usable once the page is scrolled to it.
  bool reachable(const QString& id) {
    QWidget* x = find(id);
    if (!x) return false;
    for (QWidget* p = x->parentWidget(); p; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(x);
    flush();
    return usable(id);
  }
  bool shows_text(const std::string& text) {
    for (const auto& [id, shown_text] : sweep::shown_texts(&w))
      if (shown_text.find(text) != std::string::npos) return true;
    return false;
  }
  // The texts that say a reply is still awaited, in both languages.
  std::vector<std::string> busy_shown(std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    for (const bool en : {false, true}) {
      language(en);
      for (const auto& [id, text] : sweep::shown_texts(&w))
        for (const char* key : keys)
          if (text.find(i18n::tr(key)) != std::string::npos) out.push_back(id + ": " + text);
    }
    return out;
  }
  // The window's widgets: a list that builds a widget per record, however far out of sight,
  // holds the window up for as long as it takes to lay them out.
  int widgets() { return int(w.findChildren<QWidget*>().size()); }
  // Reads the engine's defaults again and lets the answer land.
  void reread_defaults() {
    auto& defaults = d.get<app::DefaultsOps>();
    const uint64_t before = defaults.revision();
    for (const auto& row : app::startup_rows())
      if (row.run && std::string_view(row.name) == "refresh_engine_defaults") row.run(d);
    ASSERT_TRUE(wait_for([&] { return defaults.revision() != before; }));
    flush();
  }
};

// A page fed through the catalog: the slot's default model is installed.
void install(views_test::WindowTest& t, const std::string& slot, const std::string& id) {
  auto& table = app_test::edit(t.d.get<app::DefaultsOps>()).table;
  data::engine_defaults::SlotPick pick;
  pick.run_id = id;
  pick.model_installed = true;
  table.slots[slot] = pick;
  table.ability_slots[slot] = slot;
  table.loaded = true;
  data::CatalogModel m;
  m.id = id;
  m.category = slot;
  auto& catalog = app_test::edit(t.d.get<app::CatalogOps>());
  catalog.installed_ids.insert(id);
  catalog.models.push_back(m);
}

// A folder of 100,000 recordings with names as long as users' in both scripts: the engine reports
// each one started and half of them done, then the user stops the batch. The panel lays out the
// rows in sight only, its counts follow the engine's, and the last row is a scroll away.
TEST_F(VoiceJobsSweep, a_batch_of_100000_recordings_lays_out_the_rows_in_sight) {
  install(*this, "asr", "asr-many");
  auto& batch = d.get<app::AsrBatchOps>();
  d.navigate(nav::Page::Asr);
  flush();
  const fs::path folder = home() / "batch-100000";
  fs::create_directories(folder);
  constexpr size_t N = 100000;
  const auto input = [&](size_t i) {
    return (folder /
            (sweep::long_text(i % 2 == 0).substr(0, 120) + "-" + std::to_string(i) + ".wav"))
        .string();
  };
  const fs::path script = home() / "batch-100000-script.txt";
  {
    std::ofstream out(script);
    for (size_t i = 0; i < N; ++i) out << json{{"type", "started"}, {"input", input(i)}} << "\n";
    for (size_t i = 0; i < N / 2; ++i)
      out << json{{"type", "result"}, {"input", input(i)}, {"status", "ok"}} << "\n";
    out << json{{"type", "progress"},
                {"input", input(N / 2 - 1)},
                {"status", "running"},
                {"done", N / 2},
                {"total", N}}
        << "\n";
    out << "!sleep 60000\n";
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
  const int before = widgets();
  batch.start({folder});
  ASSERT_TRUE(wait_for([&] {
    flush();
    return batch.state().view.rows.size() == N && batch.state().view.progress_total == N;
  })) << batch.state().running
      << " rows " << batch.state().view.rows.size() << " " << batch.state().view.error.value_or("");
  flush();
  EXPECT_TRUE(usable("btn-asr-batch-stop"));
  EXPECT_EQ(drive.text("asr-batch-status").toStdString(),
            i18n::trf("cap.batch.progress", {{"done", "50000"}, {"total", "100000"}}));
  EXPECT_LT(widgets() - before, 400) << "rows out of sight were built";
  fits("100,000 recordings running");

  // The reader scrolls to the end: the last recording's row is there, still running.
  QScrollArea* scroll = nullptr;
  for (QWidget* p = find("asr-batch-rows"); p; p = p->parentWidget())
    if ((scroll = qobject_cast<QScrollArea*>(p))) break;
  ASSERT_NE(scroll, nullptr);
  const auto last_shown = [&] {
    for (QWidget* x : w.findChildren<QWidget*>())
      if (auto* rows = dynamic_cast<ui::PaintedRows*>(x);
          rows && rows->isVisible() && !rows->visibleRegion().isEmpty())
        for (const auto& r : rows->rows())
          if (r.key == input(N - 1)) return true;
    return false;
  };
  EXPECT_FALSE(last_shown());
  ASSERT_TRUE(wait_for([&] {
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    flush();
    return last_shown();
  }));
  EXPECT_LT(widgets() - before, 400);

  // Stopped: the rows still running turn to cut, and the stop control gives way to close.
  scroll->verticalScrollBar()->setValue(0);
  flush();
  reveal_and_click("btn-asr-batch-stop");
  ASSERT_TRUE(wait_for([&] {
    flush();
    return !batch.state().running;
  }));
  flush();
  EXPECT_TRUE(batch.state().view.stopped);
  EXPECT_EQ(drive.text("asr-batch-status").toStdString(),
            std::string(i18n::tr("cap.batch.summary_stopped")) +
                i18n::trf("cap.batch.progress", {{"done", "50000"}, {"total", "100000"}}));
  EXPECT_TRUE(usable("btn-asr-batch-close"));
  EXPECT_LT(widgets() - before, 400);
  fits("100,000 recordings stopped");
  reveal_and_click("btn-asr-batch-close");
  EXPECT_TRUE(shown("btn-asr-batch"));
}

// The languages the speech model speaks, as the engine lists them: none, one, a few with names as
// long as users' in each script, and 100,000. The language control is there exactly when there is
// a language; its list opens through the window, lays out the rows in sight, its last row is a
// scroll away, and a choice names itself on the control, which still fits.
TEST_F(VoiceJobsSweep, the_languages_a_voice_speaks_from_none_to_100000) {
  auto& tts = d.get<app::TtsOps>();
  app_test::edit(d.get<app::SelectionOps>()).voice_sub = 1;
  const fs::path rules = home() / "voice-languages-rules.txt";
  serve::engine::set_env_var("ORVALIS_DOUBLE_REPLY_EDIT", "@" + rules.string());
  const auto languages = [](size_t n) {
    json out = json::array();
    for (size_t i = 0; i < n; ++i) {
      // Every thousandth name is as long as users' names get; the others are short.
      const bool long_name = i % 1000 == 0;
      out.push_back(
          {{"code", "l" + std::to_string(i)},
           {"name", (long_name ? long_of("zh") : std::string("语言")) + std::to_string(i)},
           {"name_en",
            (long_name ? long_of("mixed") : std::string("Language ")) + std::to_string(i)}});
    }
    return out;
  };
  struct Case {
    std::string name;
    json list;
  };
  const std::vector<Case> cases = {
      {"no language", json::array()},
      {"one language", languages(1)},
      {"two long names",
       json::array({{{"code", "zh"}, {"name", long_of("zh")}, {"name_en", long_of("en")}},
                    {{"code", "en"}, {"name", long_of("mixed")}, {"name_en", long_of("mixed")}}})},
      {"100,000 languages", languages(100000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(rules) << "abilities|/abilities/*/speech_languages|=" << c.list.dump() << "\n";
    reread_defaults();
    const auto* pick = d.get<app::DefaultsOps>().state().table.ability("tts");
    ASSERT_NE(pick, nullptr);
    ASSERT_EQ(pick->speech_languages.size(), c.list.size());
    tts.set_language(std::nullopt);
    d.navigate(nav::Page::Tts);
    flush();
    EXPECT_TRUE(usable("tts-go"));
    EXPECT_EQ(shown("tts-lang"), !c.list.empty());
    fits(c.name + ", list closed");
    if (c.list.empty()) continue;

    const int before = widgets();
    drive.click_seen("tts-lang");
    ASSERT_TRUE(shown("tts-lang-picker"));
    EXPECT_LT(widgets() - before, 400) << "rows out of sight were built";
    EXPECT_TRUE(usable("tts-lang-auto"));
    fits(c.name + ", list open");
    // The reader scrolls the list to its end and takes the last language.
    const std::string last = c.list.back()["code"].get<std::string>();
    const QString last_id = QString::fromStdString("tts-lang-" + last);
    auto* picker = qobject_cast<QScrollArea*>(find("tts-lang-picker"));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(wait_for([&] {
      picker->verticalScrollBar()->setValue(picker->verticalScrollBar()->maximum());
      flush();
      return usable(last_id);
    })) << last_id.toStdString();
    EXPECT_LT(widgets() - before, 400);
    drive.click_seen(last_id);
    EXPECT_FALSE(shown("tts-lang-picker"));
    EXPECT_EQ(tts.effective_language(), last);
    for (const bool en : {false, true}) {
      language(en);
      const std::string name = c.list.back()[en ? "name_en" : "name"].get<std::string>();
      // The control names the choice, the whole of a long name a hover away.
      const auto* lang = button("tts-lang");
      EXPECT_TRUE(lang->text().toStdString().find(name) != std::string::npos ||
                  lang->toolTip().toStdString().find(name) != std::string::npos)
          << lang->text().toStdString();
    }
    fits(c.name + ", the last one chosen");
  }
  tts.set_language(std::nullopt);
  serve::engine::set_env_var("ORVALIS_DOUBLE_REPLY_EDIT", std::nullopt);
  reread_defaults();
}

// While the engine names no default speech model, the models it offers to choose from, with
// names as long as users' in each script: each choice keeps to the window at every size, in both
// languages, its whole name a hover away, and a click where it is seen makes it the default.
TEST_F(VoiceJobsSweep, speech_models_to_choose_from_with_long_names) {
  app_test::edit(d.get<app::SelectionOps>()).voice_sub = 1;
  const std::vector<std::string> offered = {long_of("zh"), long_of("mixed"), "imp-old-1b"};
  app_test::edit(d.get<app::ImportOps>()).imported.clear();
  // The engine's defaults with a speech slot that names no model yet.
  const fs::path fixtures = home() / "voice-choices-fixtures";
  fs::create_directories(fixtures);
  const json slot = {{"ability", "tts"}, {"slot", "tts"}, {"choose_from", offered}};
  std::ofstream(fixtures / "abilities.json") << json{{"abilities", {slot}}}.dump();
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", fixtures.string());
  reread_defaults();
  d.navigate(nav::Page::Tts);
  flush();
  ASSERT_TRUE(shown("tts-choose-line"));
  fits("three speech models to choose from");
  for (size_t i = 0; i < offered.size(); ++i) {
    const auto* b = button(QStringLiteral("tts-choose-%1").arg(i));
    ASSERT_NE(b, nullptr) << i;
    const std::string shown_name = b->text().toStdString() + b->toolTip().toStdString();
    EXPECT_NE(shown_name.find(offered[i]), std::string::npos) << i << ": " << shown_name;
  }
  // An offered model the user imported goes by its name once the list of imported models,
  // which may come after the defaults, has come.
  auto& imports = d.get<app::ImportOps>();
  const uint64_t before = imports.revision();
  imports.imported_refresh_models();
  ASSERT_TRUE(wait_for([&] { return imports.revision() != before; }));
  flush();
  EXPECT_EQ(button("tts-choose-2")->text().toStdString(), "Old 1B");

  w.resize(fit_probe::SMALLEST.first, fit_probe::SMALLEST.second);
  flush();
  reveal_and_click("tts-choose-1");
  EXPECT_TRUE(wait_for([&] {
    return views_test::double_called("config set default-tts-model " + offered[1] + " --json");
  }));
  w.resize(1280, 900);
  serve::engine::set_env_var("ORVALIS_DOUBLE_FIXTURES", std::nullopt);
  reread_defaults();
}

// Every text the fine-tuning replies carry, long in each script, through every step: the tuned
// models of the hub, the recipe list and detail, a validation with long remarks and one with long
// faults, the submission, the progress of a job the engine names with a long id, its failure
// with a long reason, the done step and the tuned model's download: its progress figures at
// their ends, a long failure, and the user's cancel. No busy text outlives its reply, and every
// step fits.
TEST_F(VoiceJobsSweep, fine_tuning_with_long_texts_through_every_step_and_the_download) {
  auto& ft = d.get<app::FinetuneOps>();
  ft.poll_period = std::chrono::milliseconds(30);
  const auto busy_none = [&](const std::string& where) {
    EXPECT_EQ(busy_shown({"cap.bar.loading", "finetune.validating"}), std::vector<std::string>{})
        << where;
  };
  const auto step = [&](const std::string& where) {
    busy_none(where);
    fits(where);
  };
  // Each string of the replies, the way they were answered.
  std::vector<std::string> strings;
  {
    sweep::ReplyLog log(home() / "ft-long-replies.jsonl");
    d.navigate(nav::Page::Finetune);
    ft.ft_open();
    views_test::wait_pools(15000);
    flush();
    for (const char* command : {"finetune recipes", "finetune models"})
      for (const auto& path : log.paths(command)) {
        bool text = false;
        for (const auto& reply : log.replies(command)) {
          const json* at = &reply;
          for (size_t from = 1; at && from <= path.size();) {
            const size_t to = std::min(path.find('/', from), path.size());
            const std::string part = path.substr(from, to - from);
            at = at->is_object() && at->contains(part)           ? &(*at)[part]
                 : at->is_array() && part == "*" && !at->empty() ? &(*at)[0]
                                                                 : nullptr;
            from = to + 1;
          }
          text = text || (at && at->is_string());
        }
        if (text && path.find("/id") == std::string::npos && path != "/models/*/path")
          strings.push_back(std::string(command) + "|" + path);
      }
  }
  ASSERT_FALSE(strings.empty());
  const fs::path terms = home() / "ft-long-terms.tsv";
  std::ofstream(terms) << "模型\tmodel\n本地\tlocal\n";
  for (const std::string script : {"zh", "en", "mixed"}) {
    SCOPED_TRACE(script);
    const std::string text = long_of(script);
    std::string rules;
    for (const auto& at : strings) rules += at + "|long:" + script + "\n";
    const json remarks = json::array({text, text + " 2"});
    rules += "finetune validate|/warnings|=" + remarks.dump() + "\n";
    sweep::Edit edit(rules);
    // A job the engine names with a long id that is still safe to pass on, and that fails
    // with a long reason once trained.
    const std::string job = "job-" + std::string(200, 'j');
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_JOB_ID", job);
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_STATUS", "queued,training:uploading,done");

    ft.ft_to_hub();
    ft.ft_refresh_models();
    ASSERT_TRUE(wait_for([&] { return ft.state().ft_models_read; }));
    app_test::edit(ft).ft_recipes.clear();
    ft.ft_open();
    views_test::wait_pools(15000);
    flush();
    EXPECT_TRUE(usable("ft-start"));
    step("hub with long model names");
    reveal_and_click("ft-start");
    ASSERT_FALSE(ft.state().ft_recipes.empty());
    step("recipe list with long texts");
    const std::string recipe = ft.state().ft_recipes.front().id;
    reveal_and_click(QString::fromStdString("ft-recipe-" + recipe));
    ASSERT_EQ(ft.state().ft_step, app::FtStep::Detail);
    EXPECT_TRUE(usable("ft-back"));
    step("recipe detail with long texts");

    // A validation with long remarks, then one with long faults.
    app_test::edit(ft).ft_files = {{text, terms.string()}};
    flush();
    reveal_and_click("ft-validate");
    ASSERT_TRUE(wait_for([&] { return !ft.state().ft_validating; }));
    flush();
    ASSERT_TRUE(ft.state().ft_validation.has_value());
    EXPECT_TRUE(shown("ft-validation"));
    step("validation with long remarks");
    {
      sweep::Edit faults(rules + "finetune validate|/errors|=" + remarks.dump() +
                         "\nfinetune validate|/ok|=false\n");
      ft.ft_clear_validation();
      flush();
      reveal_and_click("ft-validate");
      ASSERT_TRUE(wait_for([&] { return !ft.state().ft_validating; }));
      flush();
      EXPECT_TRUE(reachable("ft-revalidate"));
      step("validation with long faults");
    }
    ft.ft_clear_validation();
    flush();
    reveal_and_click("ft-validate");
    ASSERT_TRUE(wait_for([&] { return !ft.state().ft_validating; }));
    flush();
    ft.ft_set_xborder(true);
    flush();
    reveal_and_click("ft-confirm");
    ASSERT_TRUE(wait_for([&] {
      flush();
      return ft.state().ft_step == app::FtStep::Done || ft.state().ft_error.has_value();
    })) << "the job was followed to its end";
    ASSERT_EQ(ft.state().ft_step, app::FtStep::Done)
        << (ft.state().ft_error ? ft.state().ft_error->to_text() : "");
    step("done step");

    // The download's progress figures at their ends, then a long failure.
    struct Figure {
      const char* parts;
      std::optional<uint8_t> pct;
    };
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_PACE_MS", "0");
    for (const Figure& f : {Figure{"5%|\r0%", 0}, Figure{"5%|\r-1%", 1}, Figure{"5%|\r1e21%", 21},
                            Figure{"5%|\r255%", 255}}) {
      SCOPED_TRACE(f.parts);
      serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_PARTS", f.parts);
      serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_HANG", "1");
      reveal_and_click("ft-download");
      ASSERT_TRUE(wait_for([&] {
        flush();
        return ft.state().ft_dl_pct == f.pct || ft.state().ft_error.has_value();
      })) << int(ft.state().ft_dl_pct.value_or(0));
      EXPECT_FALSE(ft.state().ft_error.has_value())
          << (ft.state().ft_error ? ft.state().ft_error->to_text() : "");
      EXPECT_TRUE(reachable("ft-cancel-dl"));
      step(std::string("downloading at ") + f.parts);
      reveal_and_click("ft-cancel-dl");
      EXPECT_FALSE(ft.state().ft_dl_job.has_value());
      EXPECT_TRUE(reachable("ft-download"));
      EXPECT_FALSE(ft.state().ft_error.has_value());
    }
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_HANG", std::nullopt);
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_PARTS", "5%|\rtext%");
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_FAIL", text);
    reveal_and_click("ft-download");
    ASSERT_TRUE(wait_for([&] {
      flush();
      return !ft.state().ft_dl_job.has_value();
    }));
    flush();
    ASSERT_TRUE(ft.state().ft_error.has_value());
    EXPECT_NE(ft.state().ft_error->to_text().find(text.substr(0, 60)), std::string::npos)
        << ft.state().ft_error->to_text();
    EXPECT_TRUE(reachable("ft-download"));
    EXPECT_TRUE(reachable("ft-done-back"));
    step("download failed with a long reason");
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_DL_FAIL", std::nullopt);

    // A job that fails with a long reason.
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_JOB_ID", "job-failing-" + script);
    serve::engine::set_env_var("ORVALIS_DOUBLE_FT_STATUS", "training:converting,failed");
    sweep::Edit failing(rules + "finetune status|/error|=" + json(text).dump() + "\n");
    ft.ft_to_hub();
    flush();
    reveal_and_click("ft-start");
    reveal_and_click(QString::fromStdString("ft-recipe-" + recipe));
    app_test::edit(ft).ft_files = {{text, terms.string()}};
    flush();
    reveal_and_click("ft-validate");
    ASSERT_TRUE(wait_for([&] { return !ft.state().ft_validating; }));
    ft.ft_set_xborder(true);
    flush();
    reveal_and_click("ft-confirm");
    ASSERT_TRUE(wait_for([&] {
      flush();
      return ft.state().ft_job && ft.state().ft_job->status == "failed";
    }));
    flush();
    EXPECT_TRUE(reachable("ft-back-hub"));
    EXPECT_FALSE(shown("ft-cancel-job"));
    EXPECT_TRUE(shows_text(text.substr(0, 60)));
    step("a job failed with a long reason");
    ft.ft_to_hub();
    flush();
  }
  for (const char* v :
       {"ORVALIS_DOUBLE_FT_JOB_ID", "ORVALIS_DOUBLE_FT_STATUS", "ORVALIS_DOUBLE_FT_DL_PACE_MS"})
    serve::engine::set_env_var(v, std::nullopt);
}

// A live conversation whose lines vary: each key of the job's lines left out in turn, each value at
// its ends, and then a model that says many long lines in both scripts. The conversation ends
// through its control, the state line ends with it, and the page fits at every point.
TEST_F(VoiceJobsSweep, live_voice_lines_with_keys_left_out_values_at_their_ends_and_long_talk) {
  install(*this, "duplex", "duplex-sweep");
  auto& duplex = d.get<app::DuplexOps>();
  app_test::edit(d.get<app::SelectionOps>()).voice_sub = 2;
  d.navigate(nav::Page::Duplex);
  flush();
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "5");
  const auto talk = [&](const std::string& where) {
    SCOPED_TRACE(where);
    ASSERT_TRUE(usable("duplex-start"));
    drive.click_seen("duplex-start");
    // The job has written its opening lines and goes on with its levels: the page shows what it
    // made of them (a line the client cannot read leaves it loading), and the user ends it.
    const auto lines_written = [&] {
      const auto& logs = duplex.state().logs;
      if (!logs) return size_t(0);
      std::ifstream in(logs->first);
      size_t n = 0;
      for (std::string line; std::getline(in, line);) ++n;
      return n;
    };
    ASSERT_TRUE(wait_for([&] {
      flush();
      return lines_written() >= 8;
    }));
    flush();
    fits(where + ", talking");
    if (usable("duplex-end")) drive.click_seen("duplex-end");
    ASSERT_TRUE(wait_for([&] {
      flush();
      return duplex.state().phase == app::DuplexPhase::Idle;
    }));
    flush();
    EXPECT_TRUE(usable("duplex-start"));
    EXPECT_FALSE(shown("duplex-state")) << drive.text("duplex-state").toStdString();
    EXPECT_EQ(busy_shown({"cap.duplex.loading", "cap.duplex.ending"}), std::vector<std::string>{});
    fits(where + ", ended");
  };
  std::vector<std::string> paths;
  {
    sweep::ReplyLog log(home() / "duplex-sweep-replies.jsonl");
    talk("as sent");
    paths = log.paths("--mic");
  }
  ASSERT_FALSE(paths.empty());
  for (const std::string& path : paths)
    for (const char* action : {"drop", "=0", "=-1", "=1e21", "=\"text\"", "long:mixed"}) {
      sweep::Edit edit(std::string("--mic|") + path + "|" + action);
      talk(path + " " + action);
    }

  // Many long lines in both scripts: the transcript keeps every word and still fits.
  const fs::path script = home() / "duplex-sweep-script.txt";
  {
    std::ofstream out(script);
    out << json{{"type", "session.started"}} << "\n";
    for (int i = 0; i < 400; ++i)
      out << json{{"type", "text"}, {"text", long_of(i % 2 ? "zh" : "mixed") + "\n"}} << "\n";
    out << json{{"type", "level"}, {"mic", 0.2}, {"model", 0.5}} << "\n";
  }
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_SCRIPT", script.string());
  serve::engine::set_env_var("ORVALIS_DOUBLE_JOB_PACE_MS", "0");
  ASSERT_TRUE(usable("duplex-start"));
  drive.click_seen("duplex-start");
  ASSERT_TRUE(wait_for([&] {
    flush();
    return duplex.state().transcript.size() > 400 * long_of("zh").size();
  }));
  flush();
  EXPECT_TRUE(usable("duplex-end"));
  fits("400 long lines said");
  drive.click_seen("duplex-end");
  ASSERT_TRUE(wait_for([&] {
    flush();
    return duplex.state().phase == app::DuplexPhase::Idle;
  }));
  flush();
  EXPECT_TRUE(usable("duplex-start"));
  fits("400 long lines said, ended");
  duplex.clear();
  flush();
}

}  // namespace voice_jobs_sweep
