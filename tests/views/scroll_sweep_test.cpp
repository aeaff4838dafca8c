// The reader's place on pages whose content grows, shrinks or is replaced while shown: each page
// is filled with content taller than the window, the reader turns the wheel through the window to
// the very end, the middle or the very top, the content changes, and the reader is where a reader
// expects to be: at the end of a growing text that the reader followed, on the same lines when
// reading above the change, at the new end when the text shrank below the reader's place, at the
// top when reading from the top.
#include "scroll_sweep.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <functional>
#include <string>
#include <vector>

#include "app/asr/ops.h"
#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/decision/ops.h"
#include "app/defaults/ops.h"
#include "app/kb/ops.h"
#include "app/ocr/ops.h"
#include "app/research/ops.h"
#include "app/translate/ops.h"
#include "app/write/ops.h"
#include "serve/runners.h"
#include "state_access.h"
#include "texts/i18n.h"
#include "views/convo/body.h"
#include "views/frame.h"
#include "window_driver.h"

namespace scroll_sweep_cases {

using namespace vestral_desktop;

// Where the reader is before the content changes, and what the change does.
enum class At { End, Middle, Top };
enum class Change { Grow, Shrink, Replace };

const char* name(At at) { return at == At::End ? "end" : at == At::Middle ? "middle" : "top"; }
const char* name(Change c) {
  return c == Change::Grow ? "grows" : c == Change::Shrink ? "shrinks" : "is replaced";
}

// A page's content in the sizes the sweep takes it through: `fill(n)` shows n units of it (lines,
// rows, pieces) in place of what was there, `grow(n)` adds n at its end.
struct PageContent {
  const char* page;
  std::function<void()> open;
  std::function<void(int)> fill;
  std::function<void(int)> grow;
  // The scroll area the reader scrolls; the window's content area when none.
  std::function<QAbstractScrollArea*()> area;
  // The changes the page's content goes through while shown (a streamed answer only grows).
  std::vector<Change> changes = {Change::Grow, Change::Shrink, Change::Replace};
};

struct ScrollSweep : views_test::WindowTest {
  // The interface language the suite had before; the next page test starts from it.
  bool was_en = i18n::EN;

  void SetUp() override {
    i18n::EN = true;
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    show_window(1280, 800);
    auto& c = app_test::edit(d.get<app::CatalogOps>());
    for (const char* cat : {"asr", "ocr", "chat", "write", "translate"}) {
      data::CatalogModel m;
      m.id = std::string(cat) + "-1";
      m.category = cat;
      c.models.push_back(m);
      c.installed_ids.insert(m.id);
    }
  }
  void TearDown() override {
    app_test::edit(d.get<app::AsrOps>()) = app::AsrState{};
    app_test::edit(d.get<app::OcrOps>()) = app::OcrState{};
    app_test::edit(d.get<app::WriteOps>()).running = false;
    app_test::edit(d.get<app::TranslateOps>()).running = false;
    app_test::edit(d.get<app::ConvoOps>()).convos[0].pending = false;
    flush();
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    i18n::EN = was_en;
  }
  QAbstractScrollArea* content() { return w.content(); }
  QAbstractScrollArea* area(const QString& id) {
    return qobject_cast<QAbstractScrollArea*>(find(id));
  }

  // Takes the page through every place and change: a reader at the end, the middle and the top of
  // a content three windows tall sees it grow, shrink and be replaced.
  void sweep(const PageContent& p) {
    SCOPED_TRACE(p.page);
    p.open();
    flush();
    for (const At at : {At::End, At::Middle, At::Top})
      for (const Change change : p.changes) {
        SCOPED_TRACE(std::string("reader at the ") + name(at) + ", the content " + name(change));
        p.fill(400);
        flush();
        QAbstractScrollArea* area = p.area ? p.area() : content();
        ASSERT_NE(area, nullptr);
        QScrollBar* bar = area->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 2 * bar->pageStep())
            << "content taller than the view " << area->objectName().toStdString() << " "
            << (qobject_cast<QPlainTextEdit*>(area)
                    ? qobject_cast<QPlainTextEdit*>(area)->toPlainText().size()
                    : -1)
            << " " << area->height() << " " << content()->verticalScrollBar()->maximum();
        ASSERT_TRUE(scroll_sweep::wheel_to(&w, area, /*end=*/at != At::Top));
        if (at == At::Middle) {
          ASSERT_TRUE(scroll_sweep::wheel_to(&w, area, /*end=*/false));
          scroll_sweep::wheel_at(&w, scroll_sweep::over(area), true, 6);
          ASSERT_GT(bar->value(), 0);
          ASSERT_LT(bar->value(), bar->maximum() / 2);
        }
        const scroll_sweep::Place place = scroll_sweep::Place::of(area);
        const int before = bar->value();
        switch (change) {
          case Change::Grow:
            p.grow(200);
            break;
          case Change::Shrink:
            // Below the middle reader's place, well above the end.
            p.fill(200);
            break;
          case Change::Replace:
            p.fill(401);
            break;
        }
        flush();
        flush();
        area = p.area ? p.area() : content();
        bar = area->verticalScrollBar();
        const std::string seen =
            std::to_string(bar->value()) + " of " + std::to_string(bar->maximum());
        if (at == At::Top) {
          EXPECT_EQ(bar->value(), 0) << "the reader at the top stays there: " << seen;
        } else if (at == At::End) {
          EXPECT_EQ(bar->value(), bar->maximum()) << "the reader at the end stays there: " << seen;
        } else {
          EXPECT_EQ(place.moved(area), 0) << "the same lines stay in sight (" << place.name
                                          << "), was at " << before << ": " << seen;
        }
      }
  }
};

// A transcript of `n` timed pieces of a few sentences each.
std::vector<std::pair<float, std::string>> asr_pieces(int from, int n) {
  std::vector<std::pair<float, std::string>> out;
  for (int i = from; i < from + n; ++i)
    out.push_back(
        {float(i) * 30, "Piece " + std::to_string(i) +
                            ": the river carries the silt down to the plain, 河水把泥沙带到平原, "
                            "year after year, and the valley widens."});
  return out;
}

// `n` lines of a long answer, in both scripts.
std::string answer_lines(int from, int n) {
  std::string out;
  for (int i = from; i < from + n; ++i)
    out += "Line " + std::to_string(i) +
           " of the answer: the model explains, 模型继续解释, what the passage says.\n";
  return out;
}

}  // namespace scroll_sweep_cases

using namespace scroll_sweep_cases;
using namespace vestral_desktop;

TEST_F(ScrollSweep, the_transcript_as_its_words_arrive) {
  sweep({.page = "speech recognition",
         .open = [&] { d.navigate(nav::Page::Asr); },
         .fill =
             [&](int n) {
               auto& s = app_test::edit(d.get<app::AsrOps>());
               s.busy = true;
               s.file = "lecture.mp3";
               s.paragraphs = asr_pieces(0, n);
               s.done = uint64_t(n);
             },
         .grow =
             [&](int n) {
               auto& s = app_test::edit(d.get<app::AsrOps>());
               auto more = asr_pieces(int(s.paragraphs.size()), n);
               s.paragraphs.insert(s.paragraphs.end(), more.begin(), more.end());
               s.done += uint64_t(n);
             }});
}

TEST_F(ScrollSweep, streamed_answers_as_they_arrive) {
  // Each change goes through the feature's door, so the page sees that its state changed.
  const auto fill = [](auto& ops) {
    return [&ops](int n) {
      auto& s = app_test::edit(ops);
      s.running = true;
      s.output.clear();
      s.output.apply(serve::chat::Token{answer_lines(0, n)});
    };
  };
  const auto grow = [](auto& ops) {
    return [&ops](int n) {
      auto& s = app_test::edit(ops);
      const std::string& had = s.output.text();
      s.output.apply(serve::chat::Token{answer_lines(int(std::ranges::count(had, '\n')), n)});
    };
  };
  auto& write = d.get<app::WriteOps>();
  sweep({.page = "writing",
         .open = [&] { d.navigate(nav::Page::Write); },
         .fill = fill(write),
         .grow = grow(write),
         .area = [&] { return area("write-output"); },
         .changes = {Change::Grow}});
  auto& translate = d.get<app::TranslateOps>();
  sweep({.page = "translation",
         .open = [&] { d.navigate(nav::Page::Translate); },
         .fill = fill(translate),
         .grow = grow(translate),
         .area = [&] { return area("translate-output"); },
         .changes = {Change::Grow}});
}

TEST_F(ScrollSweep, a_chat_answer_as_it_streams) {
  const auto chat = [&]() -> app::ConvoPane& {
    return app_test::edit(d.get<app::ConvoOps>()).convos[0];
  };
  sweep({.page = "chat",
         .open = [&] { d.navigate(nav::Page::Chat); },
         .fill =
             [&](int n) {
               auto& pane = chat();
               pane.messages = {{true, "Explain the passage, line by line."},
                                {false, answer_lines(0, n)}};
               pane.pending = true;
             },
         .grow = [&](int n) { chat().messages.back().text += answer_lines(1000, n); },
         .area =
             [&] {
               return area(QString::fromLatin1(views::convo::ids_of(nav::Pane::Chat).scroll_id));
             },
         .changes = {Change::Grow}});
}

TEST_F(ScrollSweep, recognised_text_as_images_are_read) {
  const auto segments = [](int from, int n) {
    std::vector<serve_ocr::OcrSegment> out;
    for (int i = from; i < from + n; ++i)
      out.push_back({serve_ocr::OcrSegment::Kind::Text,
                     "Recognised line " + std::to_string(i) + ": 识别出的文字 and its words."});
    return out;
  };
  sweep({.page = "text recognition",
         .open = [&] { d.navigate(nav::Page::Ocr); },
         .fill =
             [&](int n) {
               auto& s = app_test::edit(d.get<app::OcrOps>());
               s.busy = true;
               s.progress = {uint64_t(n / 40), 1000};
               s.items.clear();
               for (int i = 0; i < n / 40; ++i)
                 s.items.push_back({"scan-" + std::to_string(i) + ".png",
                                    app::OcrPage{segments(i * 20, 20), "", {}}});
             },
         .grow =
             [&](int n) {
               auto& s = app_test::edit(d.get<app::OcrOps>());
               const int had = int(s.items.size());
               s.progress = {uint64_t(had + n / 40), 1000};
               for (int i = had; i < had + n / 40; ++i)
                 s.items.push_back({"scan-" + std::to_string(i) + ".png",
                                    app::OcrPage{segments(i * 20, 20), "", {}}});
             }});
}

TEST_F(ScrollSweep, research_and_decision_results_as_they_come) {
  auto& c = app_test::edit(d.get<app::CatalogOps>());
  for (const auto& [id, cat] : {std::pair{"prover", "research"}, std::pair{"oracle", "decision"}}) {
    data::CatalogModel m;
    m.id = id;
    m.category = cat;
    c.models.push_back(m);
    c.installed_ids.insert(id);
  }
  app_test::edit(d.get<app::DefaultsOps>()).table =
      data::engine_defaults::EngineDefaults::parse(
          R"({"abilities":[)"
          R"({"ability":"research","slot":"research","run_id":"prover","model_installed":true,"features":[)"
          R"({"feature":"prove","slot":"research-prove","run_id":"prover","model_installed":true}]},)"
          R"({"ability":"decision","slot":"decision","run_id":"oracle","model_installed":true}]})")
          .value();
  // A proof of `n` / 4 lines, in both scripts: long enough to scroll through several windows.
  const auto proof = [](int n) {
    std::string out = "theorem sum_le (a b : Nat) : a ≤ a + b := by\n";
    for (int i = 0; i < n / 4; ++i)
      out += "  have h" + std::to_string(i) + " : a + " + std::to_string(i) + " ≤ a + b + " +
             std::to_string(i) + " := by omega  -- 第" + std::to_string(i) + "步\n";
    return out;
  };
  namespace r = app::research;
  sweep({.page = "a proof",
         .open =
             [&] {
               d.navigate(nav::Page::Research);
               d.get<app::ResearchOps>().set_research_tab("prove");
             },
         .fill =
             [&](int n) {
               app_test::edit(d.get<app::ResearchOps>()).prove_result =
                   std::pair{std::string("prover"), r::ProveOut{r::ProveOut::Kind::Code, proof(n)}};
             },
         .grow =
             [&](int n) {
               auto& s = app_test::edit(d.get<app::ResearchOps>());
               s.prove_result->second.text += proof(n);
             }});
  // A decision among `n` offers with long names.
  const auto answers = [](int from, int n) {
    std::vector<std::pair<std::string, double>> out;
    for (int i = from; i < from + n; ++i)
      out.push_back({"Offer " + std::to_string(i) +
                         ": the long-term lease of the riverside warehouse, 河边仓库的长期租约",
                     1.0 / double(i + 2)});
    return out;
  };
  sweep({.page = "a decision",
         .open = [&] { d.navigate(nav::Page::Decision); },
         .fill =
             [&](int n) {
               app::decision::DecisionResult res;
               res.answers = answers(0, n / 4);
               res.choice = res.answers.front().first;
               app_test::edit(d.get<app::DecisionOps>()).result = res;
             },
         .grow =
             [&](int n) {
               auto& res = *app_test::edit(d.get<app::DecisionOps>()).result;
               auto more = answers(int(res.answers.size()), n / 4);
               res.answers.insert(res.answers.end(), more.begin(), more.end());
             }});
  app_test::edit(d.get<app::ResearchOps>()) = app::ResearchState{};
  app_test::edit(d.get<app::DecisionOps>()).result.reset();
}

TEST_F(ScrollSweep, the_knowledge_base_list_as_folders_come_and_go) {
  const auto entries = [](int from, int n) {
    std::vector<data::kb::KbEntry> out;
    for (int i = from; i < from + n; ++i)
      out.push_back(
          {"/home/u/Projects/the riverside warehouse lease/资料与笔记 " + std::to_string(i),
           i % 3 == 0 ? "indexing" : "ready", "embed-small", i + 1, 40 + i, i % 3 == 0});
    return out;
  };
  sweep({.page = "knowledge bases",
         .open =
             [&] {
               d.navigate(nav::Page::Embed);
               // The list the page asks for on entry answers before the reader's lists come.
               app::work_pool().waitForDone(5000);
             },
         .fill =
             [&](int n) {
               auto& s = app_test::edit(d.get<app::KbOps>());
               s.kbs = entries(0, n / 8);
               s.kbs_applied = ++s.kbs_requested;
             },
         .grow =
             [&](int n) {
               auto& s = app_test::edit(d.get<app::KbOps>());
               auto more = entries(int(s.kbs.size()), n / 8);
               s.kbs.insert(s.kbs.end(), more.begin(), more.end());
             },
         .area = [&] { return area("kb-list"); }});
  d.get<app::KbOps>().tear_down_all();
}
