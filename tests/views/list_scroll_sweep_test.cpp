// The reader's place in the lists that change while read: the conversation history and a long
// conversation opened from it, the batch transcription's rows, the models lists, the engine's
// resident models, the fine-tuning jobs, the download and import rows and the settings page. Each
// is filled past the height of its view, the reader turns the wheel to the very end, the middle
// or the very top, the content changes as it does in use (a row finishes, one is added, one goes,
// the list is read again), and the reader is where a reader expects to be: on the same rows, at
// the end of a text that grows there when following it, at the top when reading from the top, and
// never past the end of a list that shrank.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/asr_batch/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/models/ops.h"
#include "app/models/rules.h"
#include "history/store.h"
#include "scroll_sweep.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "views/convo/body.h"
#include "window_driver.h"

namespace list_scroll_sweep {

using namespace vestral_desktop;
namespace hist = kelvarn_history;

enum class At { End, Middle, Top };
const char* name(At at) { return at == At::End ? "end" : at == At::Middle ? "middle" : "top"; }

// One change of a list while it is read, and where a reader at its end is after it: following
// the end (a text that grows there), or on the same rows (a list that got longer below them).
struct Change {
  const char* what;
  std::function<void()> apply;
  bool end_follows = false;
  bool to_top = false;  // the page opens anew at its top (another step of a wizard)
};

struct Walk {
  const char* page;
  // Shows the list in its long state again, before each change.
  std::function<void()> fill;
  std::function<QAbstractScrollArea*()> area;
  std::vector<Change> changes;
};

struct ListScrollSweep : views_test::WindowTest {
  ListScrollSweep() : WindowTest("list-scroll-sweep") {}
  bool was_en = i18n::EN.load();

  void SetUp() override {
    i18n::EN = true;
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 800);
  }
  void TearDown() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    i18n::EN = was_en;
  }

  // The reader turns the wheel to `at`: the very end, the very top, or from the top down to about
  // the middle.
  void scroll_to(QAbstractScrollArea* area, At at) {
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_TRUE(scroll_sweep::wheel_to(&w, area, /*end=*/at == At::End));
    if (at != At::Middle) return;
    for (int notch = 0; notch < 4000 && bar->value() < bar->maximum() / 2; ++notch)
      scroll_sweep::wheel_at(&w, scroll_sweep::over(area), true);
    ASSERT_GT(bar->value(), 0);
    ASSERT_LT(bar->value(), bar->maximum());
  }

  // The place after a change: checked against the reader's place and the list's end.
  void expect_place(QAbstractScrollArea* area, At at, const Change& c,
                    const scroll_sweep::Place& place, int before) {
    QScrollBar* bar = area->verticalScrollBar();
    const std::string seen = std::to_string(bar->value()) + " of " +
                             std::to_string(bar->maximum()) + ", was at " + std::to_string(before);
    if (at == At::Top || c.to_top) {
      EXPECT_EQ(bar->value(), 0) << "the page stands at its top: " << seen;
    } else if (at == At::End && c.end_follows) {
      EXPECT_EQ(bar->value(), bar->maximum()) << "the reader at the end follows it: " << seen;
    } else if (place.landmark && place.landmark->isVisible()) {
      // Rows added above the reader's while as many went below hold the reader's rows out of
      // reach: the list's end then stays at the end of the view, the rows just above it.
      const int moved = place.moved(area);
      EXPECT_TRUE(moved == 0 || (moved > 0 && bar->value() == bar->maximum()))
          << "the same rows stay in sight (" << place.name << "), moved by " << moved << ": "
          << seen;
    } else {
      // The reader's rows went: the rows after them take their place, or the list's end stands
      // at the view's end when the list shrank under them.
      EXPECT_TRUE(bar->value() == before || bar->value() == bar->maximum())
          << "the rows read went: " << seen;
    }
    // Whatever moved, the view shows content down to its bottom unless the list is shorter.
    if (auto* scroll = qobject_cast<QScrollArea*>(area); scroll && bar->maximum() > 0) {
      const QWidget* content = scroll->widget();
      const int bottom = content->mapTo(area->viewport(), QPoint(0, content->height())).y();
      EXPECT_GE(bottom, area->viewport()->height()) << "blank below the list's end: " << seen;
    }
  }

  // Takes the list through every place and change.
  void walk(const Walk& p) {
    SCOPED_TRACE(p.page);
    for (const At at : {At::End, At::Middle, At::Top})
      for (const Change& c : p.changes) {
        SCOPED_TRACE(std::string("reader at the ") + name(at) + ", then " + c.what);
        p.fill();
        flush();
        QAbstractScrollArea* area = p.area();
        ASSERT_NE(area, nullptr);
        QScrollBar* bar = area->verticalScrollBar();
        // Taller than its view by some notches of the wheel at least (a paged list holds only a
        // page of rows).
        ASSERT_GE(bar->maximum(), 9 * bar->singleStep())
            << "a list taller than its view " << area->objectName().toStdString();
        scroll_to(area, at);
        if (::testing::Test::HasFatalFailure()) return;
        const scroll_sweep::Place place = scroll_sweep::Place::of(area);
        const int before = bar->value();
        c.apply();
        flush();
        flush();
        expect_place(p.area(), at, c, place, before);
      }
  }
  QAbstractScrollArea* area(const QString& id) {
    return qobject_cast<QAbstractScrollArea*>(find(id));
  }
};

// ---- The conversation history and a long conversation opened from it ----

struct HistoryScroll : ListScrollSweep {
  std::optional<hist::Store> store;
  std::int64_t first_own = 0;  // sessions from this id on are this test's

  void SetUp() override {
    ListScrollSweep::SetUp();
    auto opened = hist::open_profile();
    ASSERT_TRUE(opened.has_value());
    store.emplace(std::move(*opened));
    first_own = scalar("SELECT COALESCE(MAX(id), 0) FROM history_session") + 1;
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    data::CatalogModel m;
    m.id = "chat-1";
    m.category = "chat";
    c.models.push_back(m);
    c.installed_ids.insert(m.id);
  }
  void TearDown() override {
    if (store) exec("DELETE FROM history_session WHERE id >= " + std::to_string(first_own));
    app_test::edit(d.get<app::ConvoOps>()).convos[0].pending = false;
    flush();
    ListScrollSweep::TearDown();
  }
  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(store->conn(), sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
  }
  std::int64_t scalar(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(store->conn(), sql.c_str(), -1, &st, nullptr);
    std::int64_t n = 0;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return n;
  }
  // `n` chat sessions with long titles in both scripts, updated at `from`, `from` + 1, …
  void add_sessions(int n, std::int64_t from) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(n) +
         ") INSERT INTO history_session (kind, title, created_at, updated_at) SELECT 'chat', "
         "'The riverside warehouse lease, 河边仓库的长期租约 ' || i, " +
         std::to_string(from) + " + i, " + std::to_string(from) + " + i FROM n");
  }
  app::ConvoOps& convo() { return d.get<app::ConvoOps>(); }
};

// A long answer's paragraph in both scripts.
std::string paragraph(int i) {
  return "Answer " + std::to_string(i) +
         ": the river carries the silt down to the plain, 河水把泥沙带到平原, year after "
         "year, and the valley widens until the town on its bank moves twice.";
}

TEST_F(HistoryScroll, the_history_list_as_sessions_load_come_and_go) {
  d.navigate(nav::Page::Chat);
  flush();
  const auto reopen = [&] {
    exec("DELETE FROM history_session WHERE id >= " + std::to_string(first_own));
    add_sessions(400, 1000);
    if (convo().state().history_open[0]) convo().toggle_convo_history();
    flush();
    drive.click_seen("convo-history");
    flush();
    // Two pages more: 150 of 400.
    convo().more_convo_history();
    flush();
    convo().more_convo_history();
    flush();
    ASSERT_EQ(convo().pane(nav::Pane::Chat).sessions.size(), 150u);
  };
  walk({.page = "the history list",
        .fill = reopen,
        .area = [&] { return area("convo-history-panel"); },
        .changes = {
            {"older sessions are shown", [&] { convo().more_convo_history(); }},
            {"a session is saved",
             [&] {
               add_sessions(1, 1'000'000);
               convo().refresh_convo_sessions_at(nav::Pane::Chat);
             }},
            {"the oldest shown sessions are deleted",
             [&] {
               exec("DELETE FROM history_session WHERE id >= " + std::to_string(first_own) +
                    " AND updated_at < 1300");
               convo().refresh_convo_sessions_at(nav::Pane::Chat);
             }},
        }});
}

TEST_F(HistoryScroll, a_long_conversation_reopened_from_the_history) {
  // 150 turns of long questions and answers, the newest the last.
  hist::RecordTurn first;
  first.session = hist::NewSession{"chat", "The riverside warehouse lease, 河边仓库的长期租约", {}};
  first.inputs.push_back(hist::NewArtifact::text("text", "Question 0, 问题"));
  first.outputs.push_back(hist::NewArtifact::text("text", paragraph(0)));
  const auto id = store->record_turn(std::move(first));
  ASSERT_TRUE(id.has_value());
  for (int i = 1; i < 150; ++i) {
    hist::RecordTurn t;
    t.session = hist::ExistingSession{*id};
    t.inputs.push_back(hist::NewArtifact::text("text", "Question " + std::to_string(i) + ", 问题"));
    std::string answer;
    for (int k = 0; k < 4; ++k) answer += paragraph(i * 10 + k) + "\n\n";
    t.outputs.push_back(hist::NewArtifact::text("text", answer));
    ASSERT_TRUE(store->record_turn(std::move(t)).has_value());
  }
  d.navigate(nav::Page::Chat);
  flush();
  const QString scroll_id = QString::fromLatin1(views::convo::ids_of(nav::Pane::Chat).scroll_id);
  drive.click_seen("convo-history");
  flush();
  drive.click_seen(QStringLiteral("chat-hist-") + QString::number(*id));
  flush();
  flush();
  ASSERT_EQ(convo().pane(nav::Pane::Chat).messages.size(), 300u);
  QAbstractScrollArea* transcript = area(scroll_id);
  ASSERT_NE(transcript, nullptr);
  QScrollBar* bar = transcript->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 2 * bar->pageStep());
  EXPECT_EQ(bar->value(), bar->maximum()) << "the reopened conversation opens at its end";

  // The reader turns the wheel back to the top, through every earlier message: each notch moves
  // the lines in view down by about a notch, however the earlier messages come in.
  for (int notch = 0; bar->value() > 0; ++notch) {
    ASSERT_LT(notch, 4000) << "the top is never reached";
    const scroll_sweep::Place place = scroll_sweep::Place::of(transcript);
    const int before = bar->value();
    scroll_sweep::wheel_at(&w, scroll_sweep::over(transcript), false);
    flush();
    const int moved = place.moved(transcript);
    ASSERT_TRUE(moved > 0 && moved <= 4 * bar->singleStep())
        << "one notch up moved " << place.name << " by " << moved << " px, from " << before
        << " to " << bar->value() << " of " << bar->maximum();
  }
  const auto answer_grows = [&](int lines) {
    auto& pane = app_test::edit(convo()).convos[0];
    for (int i = 0; i < lines; ++i) pane.messages.back().text += "\n\n" + paragraph(9000 + i);
  };
  const auto ask = [&] {
    auto& pane = app_test::edit(convo()).convos[0];
    pane.messages.push_back({true, "One more question, 还有一个问题"});
    pane.messages.push_back({false, paragraph(8000)});
    pane.pending = true;
  };
  for (const At at : {At::Top, At::Middle, At::End}) {
    SCOPED_TRACE(std::string("reader at the ") + name(at) + ", a new answer streams");
    scroll_to(transcript, at);
    if (::testing::Test::HasFatalFailure()) return;
    flush();
    // Where the reader stopped, once the earlier messages the wheel brought in are laid out.
    scroll_to(transcript, at);
    if (::testing::Test::HasFatalFailure()) return;
    const scroll_sweep::Place place = scroll_sweep::Place::of(transcript);
    const int before = bar->value();
    if (at == At::Top)
      ask();
    else
      answer_grows(1);
    flush();
    answer_grows(12);
    flush();
    flush();
    expect_place(transcript, at, {"the answer grows", {}, /*end_follows=*/true}, place, before);
  }
}

}  // namespace list_scroll_sweep

// ---- The batch transcription's rows ----

namespace list_scroll_sweep {

namespace be = serve::batch_events;

TEST_F(ListScrollSweep, the_batch_rows_as_files_finish_and_start) {
  auto& c = app_test::edit(d.get<app::CatalogOps>());
  data::CatalogModel asr;
  asr.id = "asr-1";
  asr.category = "asr";
  c.models.push_back(asr);
  c.installed_ids.insert(asr.id);
  d.navigate(nav::Page::Asr);
  flush();
  const auto input = [](size_t i) {
    return "/home/u/Recordings/the riverside warehouse lease/会议录音 " + std::to_string(i) +
           ".m4a";
  };
  // `n` files, the first `done` of them transcribed, the next one running.
  const auto rows = [&](size_t n, size_t done) {
    auto& s = app_test::edit(d.get<app::AsrBatchOps>());
    s.running = true;
    s.gen = 1;
    s.view = {};
    s.view.progress_total = 1000;
    for (size_t i = 0; i < n; ++i)
      s.view.rows.push_back({input(i), i < done ? be::RowState{be::Done{input(i) + ".srt", false}}
                                                : be::RowState{be::Running{12, 3}}});
    s.view.done = done;
  };
  const auto state = [&]() -> app::AsrBatchState& {
    return app_test::edit(d.get<app::AsrBatchOps>());
  };
  walk({.page = "the batch rows",
        .fill = [&] { rows(400, 399); },
        .area = [&] { return w.content(); },
        .changes =
            {
                {"the running file finishes and the next starts",
                 [&] {
                   auto& s = state();
                   s.view.rows.back().state = be::Done{std::nullopt, true};
                   s.view.rows.push_back({input(400), be::Running{}});
                   s.view.done = 400;
                 },
                 /*end_follows=*/true},
                {"files fail where they stand",
                 [&] {
                   auto& s = state();
                   for (size_t i = 0; i < s.view.rows.size(); i += 7)
                     s.view.rows[i].state = be::Failed{"transient", {}};
                 }},
                {"the batch is stopped",
                 [&] {
                   auto& s = state();
                   s.running = false;
                   s.view.stopped = true;
                   s.view.rows.back().state = be::Cut{};
                   s.view.summary = be::BatchSummary{400, 399, 0, 0, 0, 0, 1};
                 }},
                {"a smaller batch takes its place", [&] { rows(150, 20); }},
            }});
  d.get<app::AsrBatchOps>().close();
  flush();
}

}  // namespace list_scroll_sweep

// ---- The models lists ----

namespace list_scroll_sweep {

TEST_F(ListScrollSweep, the_models_lists_as_downloads_finish_and_models_go) {
  w.resize(800, 500);
  const auto model = [](int i) {
    data::CatalogModel m;
    m.id = "riverside-warehouse-lease-instruct-" + std::to_string(i) + "b-q4";
    // Families of two sizes.
    m.family = "Riverside warehouse lease 河边仓库的长期租约 " + std::to_string(i / 2);
    m.tier = "main";
    m.variant = std::to_string(i) + "B";
    m.category = i % 2 ? "chat" : "write";
    m.note = "A model that reads long contracts, 能读长合同, and answers in both scripts.";
    m.params = std::to_string(i) + "B";
    m.size_bytes = uint64_t(i + 1) << 30;
    m.installed_at = 1'700'000'000 + uint64_t(i);
    m.tasks = {"chat", "write"};
    return m;
  };
  const auto catalog = [&]() -> app::CatalogState& {
    return app_test::edit(d.get<app::CatalogOps>());
  };
  const auto fill = [&] {
    auto& c = catalog();
    c.models.clear();
    c.installed_ids.clear();
    for (int i = 0; i < 20; ++i) {
      c.models.push_back(model(i));
      if (i < 12) c.installed_ids.insert(c.models.back().id);
    }
    c.loaded = true;
    c.installed_known = true;
    c.discover.models = c.models;
    c.discover.loaded = true;
    c.discover.page = 0;
    ++c.download_counter;
  };
  const auto downloads = [&]() -> app::DownloadsState& {
    return app_test::edit(d.get<app::DownloadsOps>());
  };
  // The page scrolls in the window, whose reader at the end stays at the end.
  const std::vector<Change> changes = {
      {"a download starts and shows its progress on its row",
       [&] {
         downloads().downloading = model(14).id;
         downloads().progress = {{"3%", "1.2 MB/s · 河边仓库 long estimate of the time left"}};
       },
       /*end_follows=*/true},
      {"the download's progress moves on and it verifies",
       [&] {
         downloads().progress = {{"100%", "98.7 MB/s"}};
         downloads().verifying = true;
       },
       /*end_follows=*/true},
      {"the download's row goes back to its button",
       [&] {
         downloads().downloading.reset();
         downloads().progress.reset();
         downloads().verifying = false;
       },
       /*end_follows=*/true},
      {"a download finishes",
       [&] {
         auto& c = catalog();
         c.installed_ids.insert(model(12).id);
         c.download_marker = {model(12).id, ++c.download_counter};
       },
       /*end_follows=*/true},
      {"a model is removed",
       [&] {
         auto& c = catalog();
         c.installed_ids.erase(model(1).id);
         ++c.download_counter;
       },
       /*end_follows=*/true},
      {"the lists are read again",
       [&] {
         auto& c = catalog();
         c.models = std::vector(c.models);
         c.discover.models.push_back(model(30));
         ++c.download_counter;
       },
       /*end_follows=*/true},
  };
  d.navigate(nav::Page::Models);
  flush();
  walk(
      {.page = "my models", .fill = fill, .area = [&] { return w.content(); }, .changes = changes});
  // The downloaded models, the newest first: a finished download lands at the top.
  d.get<app::ModelsOps>().choose_mine_tab(uint8_t(app::models::MineTab::Downloaded));
  walk({.page = "my downloaded models",
        .fill = fill,
        .area = [&] { return w.content(); },
        .changes = changes});
  d.get<app::ModelsOps>().choose_side(true);
  flush();
  walk({.page = "discover", .fill = fill, .area = [&] { return w.content(); }, .changes = changes});
  w.resize(1280, 800);
}

}  // namespace list_scroll_sweep

// ---- The engine's resident models and the fine-tuning hub ----

namespace list_scroll_sweep {

TEST_F(ListScrollSweep, the_resident_models_as_they_come_and_go) {
  const auto resident = [](int i, serve::ResidentState st) {
    serve::Resident r;
    r.id = "riverside-warehouse-lease-instruct-" + std::to_string(i) + "b-q4 河边仓库";
    r.model = r.id;
    r.state = st;
    r.bytes = 4'200'000'000;
    r.idle_s = 120;
    return r;
  };
  const auto engine = [&]() -> app::EngineState& {
    return app_test::edit(d.get<app::EngineOps>());
  };
  d.navigate(nav::Page::Engine);
  flush();
  walk({.page = "the resident models",
        .fill =
            [&] {
              auto& e = engine();
              e.running = true;
              e.port = 11521;
              e.status = serve::EngineStatusSnapshot{};
              e.status->started_at = d.started_wall_s - 60;
              std::vector<serve::Resident> list;
              for (int i = 0; i < 40; ++i) list.push_back(resident(i, serve::ResidentState::Ready));
              e.status->residents = list;
            },
        .area = [&] { return w.content(); },
        .changes =
            {
                {"a model loads",
                 [&] {
                   engine().status->residents->push_back(
                       resident(40, serve::ResidentState::Loading));
                 },
                 /*end_follows=*/true},
                {"the first model is unloaded",
                 [&] {
                   auto& r = *engine().status->residents;
                   r.erase(r.begin());
                 },
                 /*end_follows=*/true},
                {"the engine reads them in another order",
                 [&] {
                   auto& r = *engine().status->residents;
                   std::rotate(r.begin(), r.begin() + 1, r.end());
                 },
                 /*end_follows=*/true},
            }});
  auto& e = engine();
  e.running = false;
  e.status.reset();
  flush();
}

TEST_F(ListScrollSweep, the_fine_tuning_hub_as_tuned_models_change) {
  const auto tuned = [](int i, bool installed) {
    return data::finetune::FtModel{
        .id = "ft-" + std::to_string(i),
        .name = "Riverside warehouse lease 河边仓库的长期租约 tuned " + std::to_string(i),
        .base_id = "riverside-warehouse-lease-instruct-7b",
        .category = "chat",
        .installed = installed};
  };
  const auto ft = [&]() -> app::FinetuneState& {
    return app_test::edit(d.get<app::FinetuneOps>());
  };
  d.navigate(nav::Page::Finetune);
  flush();
  walk({.page = "the fine-tuning hub",
        .fill =
            [&] {
              auto& s = ft();
              s.ft_step = app::FtStep::Hub;
              s.ft_models.clear();
              for (int i = 0; i < 40; ++i) s.ft_models.push_back(tuned(i, i % 2 == 0));
              s.ft_models_read = true;
            },
        .area = [&] { return w.content(); },
        .changes =
            {
                {"a tuned model is downloaded", [&] { ft().ft_models[1].installed = true; },
                 /*end_follows=*/true},
                {"a new tuned model is listed first",
                 [&] {
                   auto& m = ft().ft_models;
                   m.insert(m.begin(), tuned(99, false));
                 },
                 /*end_follows=*/true},
                {"the first tuned model is deleted",
                 [&] {
                   auto& m = ft().ft_models;
                   m.erase(m.begin());
                 },
                 /*end_follows=*/true},
                {"the list could not be read",
                 [&] {
                   ft().ft_models_error =
                       i18n::Message::verbatim("The tuned models could not be read: timed out");
                 },
                 /*end_follows=*/true},
            }});
  auto& s = ft();
  s.ft_models.clear();
  s.ft_models_error.reset();
  flush();
}

}  // namespace list_scroll_sweep

// ---- The import candidates ----

namespace list_scroll_sweep {

TEST_F(ListScrollSweep, the_import_candidates_as_files_are_ticked_and_imported) {
  const auto candidate = [](int i) {
    serve::finetune::ImportCandidate c;
    c.source =
        "/home/u/Downloads/models/the riverside warehouse lease/模型文件 " + std::to_string(i);
    c.displayName = "riverside-warehouse-lease-instruct-" + std::to_string(i) + "b 河边仓库";
    c.quant = "Q4_K_M";
    c.ggufPath = c.source + "/model-" + std::to_string(i) + ".gguf";
    c.sizeBytes = uint64_t(i + 1) << 30;
    return c;
  };
  const auto import = [&]() -> app::ImportState& {
    return app_test::edit(d.get<app::ImportOps>());
  };
  d.navigate(nav::Page::Models);
  flush();
  walk({.page = "the import candidates",
        .fill =
            [&] {
              auto& s = import();
              s.open = true;
              s.scanned = true;
              s.busy = false;
              s.step.reset();
              s.progress.reset();
              s.selected.clear();
              s.candidates.clear();
              for (int i = 0; i < 60; ++i) s.candidates.push_back(candidate(i));
            },
        .area = [&] { return area("import-candidates-scroll"); },
        .changes =
            {
                {"a file is ticked", [&] { import().selected.insert(candidate(30).ggufPath); }},
                {"the import takes its next step",
                 [&] {
                   auto& s = import();
                   s.busy = true;
                   s.step = {2, 5};
                   s.progress = {"42%", "120 MB/s"};
                 }},
                {"the first file was imported",
                 [&] {
                   auto& s = import();
                   s.candidates.front().alreadyImported = true;
                 }},
            }});
  import() = app::ImportState{};
  flush();
}

}  // namespace list_scroll_sweep
