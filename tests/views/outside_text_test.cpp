// Text from outside that names a file in markup (a model's name from the catalog, a file name, an
// engine's answer or error, what the user typed) reaches the window as text: labels and tooltips
// show it as written, and nothing the window draws opens the file, on the UI thread or any other.
// Each place gets a FIFO of its own to name: opening one to read would wait for a writer for good.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/catalog/ops.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/core/text_input.h"
#include "app/finetune/ops.h"
#include "app/import/ops.h"
#include "app/kb/ops.h"
#include "app/models/ops.h"
#include "app/selection/ops.h"
#include "app/settings/ops.h"
#include "fifo_probe.h"
#include "serve/endpoint.h"
#include "serve/engine.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "state_access.h"
#include "test_paths.h"
#include "texts/i18n.h"
#include "ui/closed_doc.h"
#include "ui/fit_text.h"
#include "views/markdown_view.h"
#include "views/models/actions.h"
#include "window_driver.h"

namespace {

using namespace vestral_desktop;
using namespace std::chrono_literals;

struct OutsideText : views_test::WindowTest {
  OutsideText() : WindowTest("outside-text") {}
  bool was_en = i18n::EN.load();
  bool serving = false;

  void SetUp() override {
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", "serve --port");
    i18n::EN = true;
    d.get<app::SettingsOps>().set_language("en");
    show_window(1280, 900);
    data::CatalogModel chat;
    chat.id = "double-chat";
    chat.category = "chat";
    chat.slots = {"chat-main"};
    app_test::edit(d.get<app::CatalogOps>()).models = {chat};
    app_test::edit(d.get<app::CatalogOps>()).installed_ids = {"double-chat"};
    flush();
  }
  void TearDown() override {
    QToolTip::hideText();
    d.get<app::KbOps>().tear_down_all();
    if (serving) stop_server();
    for (const char* v : {"ORVALIS_DOUBLE_FAIL", "ORVALIS_DOUBLE_CHAT_SCRIPT"})
      serve::engine::set_env_var(v, std::nullopt);
    i18n::EN = was_en;
  }

  static void stop_server() {
    serve::engine::run_blocking({"serve", "stop"}, serve::engine::WORK_LIMIT);
    for (int i = 0; i < 100 && serve::status::health_within(100ms); ++i)
      std::this_thread::sleep_for(50ms);
  }
  // The double's chat server reading `script`, up once it answers. One an earlier test left
  // running reads no script: it goes first.
  void serve_chat(const std::string& script) {
    stop_server();
    ASSERT_FALSE(serve::status::health_within(100ms)) << "an earlier server is still up";
    serve::engine::set_env_var("ORVALIS_DOUBLE_FAIL", std::nullopt);
    serve::engine::set_env_var("ORVALIS_DOUBLE_CHAT_SCRIPT", script);
    serve::engine::start_detached({"serve", "--port", std::to_string(serve::port())});
    serving = true;
    bool up = false;
    for (int i = 0; i < 250 && !(up = serve::status::health_within(200ms)); ++i)
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(up) << "the double did not start";
  }

  // The words the tooltip `widget` shows when the pointer rests on it, as the toolkit asks for
  // it: its document's text when the tooltip reads as rich text.
  QString hover_tip(QWidget* widget) {
    QToolTip::hideText();
    const QPoint at = widget->rect().center();
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->inherits("QTipLabel") && top->isVisible()) {
        auto* tip = static_cast<QLabel*>(top);
        (void)tip->grab();
        const QTextDocument* doc = ui::closed_doc::shown_by(tip);
        return doc ? doc->toPlainText() : tip->text();
      }
    return {};
  }

  // What a label, a cut text or a button shows.
  static QString shown_text(QWidget* x) {
    if (auto* f = dynamic_cast<fit_text::FitText*>(x)) return f->text();
    if (auto* l = qobject_cast<QLabel*>(x)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(x)) return b->text();
    return {};
  }

  std::vector<QString> label_texts() {
    std::vector<QString> out;
    for (QLabel* l : w.findChildren<QLabel*>())
      if (l->isVisibleTo(&w)) out.push_back(l->text());
    return out;
  }
};

// A name that names a file shows as written, on its row and in its tooltip, wherever a name from
// outside is shown with its whole self in a tooltip.
TEST_F(OutsideText, names_show_as_written_in_labels_and_tooltips) {
  const std::string tail(70, 'W');  // long enough to be cut where it stands
  struct Site {
    const char* place;
    // Shows `name` there; returns the widget showing it, and whether its own text shows it too.
    std::function<QWidget*(const std::string& name)> show;
    bool label_shows_name;
    // A folder's name holds no "/": its markup spells each as a character reference.
    bool folder_name = false;
  };
  std::unique_ptr<views::models::IdCopy> copy;
  const std::vector<Site> sites = {
      {"an imported model's row",
       [&](const std::string& name) {
         d.navigate(nav::Page::Models);
         serve::finetune::ImportedModel m;
         m.id = "imp-odd";
         m.name = name;
         m.category = "chat";
         m.installed = true;
         m.gguf_path = "/m/odd.gguf";
         m.size_bytes = 1'000'000;
         app_test::edit(d.get<app::ImportOps>()).imported = {m};
         d.get<app::ModelsOps>().choose_mine_tab(2);
         flush();
         return find("myimp-imp-odd-name");
       },
       true},
      {"a tuned model's name",
       [&](const std::string& name) {
         drive.click("nav.finetune");
         app_test::edit(d.get<app::FinetuneOps>()).ft_models = {data::finetune::FtModel{
             .id = "m1", .name = name, .base_id = "qwen", .installed = true}};
         flush();
         return find("ft-name-m1");
       },
       true},
      {"a knowledge base's pill",
       [&](const std::string& name) {
         d.navigate(nav::Page::Chat);
         flush();  // the page's own look at the list comes back first
         auto& kb = app_test::edit(d.get<app::KbOps>());
         kb.chat_kb_support = true;
         kb.kbs = {data::kb::KbEntry{"/home/u/" + name, "ready", "", 1, 0, false}};
         kb.kbs_applied = ++kb.kbs_requested;
         kb.kb_picker_open = true;
         flush();
         return find("chat-kb-1");
       },
       false, true},
      {"an attachment's tile",
       [&](const std::string& name) {
         app_test::edit(d.get<app::SelectionOps>()).vision_tab = 1;
         d.navigate(nav::Page::Ocr);
         app::VisionImage m;
         m.name = name;
         m.sha256 = std::string(64, 'a');
         m.bytes = 4;
         app_test::edit(d.get<app::ConvoOps>()).convos[size_t(nav::Pane::Vision)].attachments = {m};
         flush();
         return find("vision-att0");
       },
       false},
      {"a model's id to copy",
       [&](const std::string& name) {
         copy = std::make_unique<views::models::IdCopy>(d, "odd");
         copy->sync(name, std::nullopt, 1);
         copy->show();
         return copy.get();
       },
       false},
  };
  for (const Site& site : sites) {
    for (const char* form : {"image", "table background"}) {
      SCOPED_TRACE(std::string(site.place) + ", " + form);
      const auto& f = *std::ranges::find_if(fifo_probe::FORMS, [&](const fifo_probe::Form& x) {
        return std::string_view(x.name) == form;
      });
      if (site.folder_name && std::string_view(f.text).find('/') != std::string_view::npos)
        continue;  // its closing tags would cut the folder's name
      fifo_probe::Probe fifo("named.png");
      ASSERT_TRUE(fifo.ready());
      QString path = QString::fromStdString(fifo.path());
      if (site.folder_name) path.replace(QLatin1Char('/'), QStringLiteral("&#47;"));
      const QString name = QString::fromUtf8(f.text).arg(path) + QString::fromStdString(tail);
      QWidget* x = site.show(name.toStdString());
      ASSERT_NE(x, nullptr);
      (void)w.grab();
      if (site.label_shows_name) {
        EXPECT_TRUE(shown_text(x).contains(name)) << "shows " << shown_text(x).toStdString();
      }
      EXPECT_TRUE(hover_tip(x).contains(name)) << "the tooltip shows the name as written";
      EXPECT_FALSE(fifo.opened()) << "the window opened the file the name names";
    }
  }
}

// A question holding markup that names files, typed and sent; the answer, its citations and a
// failed turn's error naming files too; then the conversation reopened from history. The window
// shows each, and opens none of the files.
TEST_F(OutsideText, a_chat_turn_and_its_reopening_open_no_file_their_text_names) {
  fifo_probe::Probe question("question.png"), answer("answer.png"), citation("cited.png"),
      error("error.png");
  for (const auto* p : {&question, &answer, &citation, &error}) ASSERT_TRUE(p->ready());
  // Every way markup names a file, for one probe.
  const auto naming = [](const fifo_probe::Probe& p) {
    std::string out;
    for (const fifo_probe::Form& f : fifo_probe::FORMS)
      out += QString::fromUtf8(f.text).arg(QString::fromStdString(p.path())).toStdString() + "\n\n";
    return out;
  };
  const auto dir = std::filesystem::path(test_paths::OUTPUT_DIR) / "outside-text";
  std::filesystem::create_directories(dir);
  const std::string script = (dir / "answer.sse").string();
  {
    using nlohmann::json;
    std::ofstream out(script);
    out << json{{"choices", {{{"delta", {{"content", "Here [1]:\n\n" + naming(answer)}}}}}}}.dump()
        << "\n"
        << json{{"kb",
                 {{"hits",
                   {{{"n", 1},
                     {"file", "/docs/<img src=\"" + citation.path() + "\">.md"},
                     {"snippet", naming(citation)}}}},
                  {"dropped", 0}}}}
               .dump()
        << "\n"
        << json{{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}}}.dump()
        << "\n";
    ASSERT_TRUE(out.flush());
  }
  serve_chat(script);
  d.navigate(nav::Page::Chat);
  flush();
  const std::string asked = "Why?\n\n" + naming(question);
  d.input("input-chat")->set_text(QString::fromStdString(asked));
  drive.click_seen("btn-send");
  const auto& chat = d.get<app::ConvoOps>().pane(nav::Pane::Chat);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return !chat.pending && chat.messages.size() == 2 && chat.session_id.has_value();
      },
      20000))
      << "the turn did not finish";
  if (find("chat-kb-cites-1")) drive.click_seen("chat-kb-cites-1");
  (void)w.grab();
  EXPECT_FALSE(question.opened()) << "the question opened a file it names";
  EXPECT_FALSE(answer.opened()) << "the answer opened a file it names";
  EXPECT_FALSE(citation.opened()) << "a citation opened a file it names";
  const bool cited = std::ranges::any_of(label_texts(), [&](const QString& t) {
    return t.contains(QString::fromStdString(citation.path()));
  });
  EXPECT_TRUE(cited) << "the cited passage shows as written";

  // A turn the engine ends with an error naming a file (the double reads its script anew).
  const std::string refusal = "<img src=\"" + error.path() + "\"> refused";
  {
    std::ofstream out(script, std::ios::trunc);
    out << nlohmann::json{{"error", {{"message", refusal}}}}.dump() << "\n";
    ASSERT_TRUE(out.flush());
  }
  d.input("input-chat")->set_text(QStringLiteral("Again?"));
  drive.click_seen("btn-send");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return !chat.pending && chat.messages.size() == 4;
      },
      20000))
      << "the failed turn did not end";
  (void)w.grab();
  EXPECT_FALSE(error.opened()) << "the error line opened a file it names";
  auto* said = dynamic_cast<views::MarkdownView*>(find("chat-amsg-3"));
  ASSERT_NE(said, nullptr);
  EXPECT_NE(said->markdown().find(refusal), std::string::npos)
      << "the error is shown: " << said->markdown();

  // Reopened from history, as after a restart.
  const auto id = *chat.session_id;
  d.get<app::ConvoOps>().new_convo();
  flush();
  d.get<app::ConvoOps>().restore_convo(id);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        flush();
        return !chat.pending && chat.messages.size() >= 2;
      },
      20000))
      << "the conversation did not come back";
  (void)w.grab();
  EXPECT_FALSE(question.opened()) << "the reopened question opened a file it names";
  EXPECT_FALSE(answer.opened()) << "the reopened answer opened a file it names";
}

}  // namespace
