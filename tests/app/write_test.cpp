// The writing page's operations against the engine double's streamed /v1/chat/completions (the
// request body, tokens, error lines, result notes, stop / mode change / clear with late tokens),
// the slide preview file, and the writing slots' write batches (failure order, the busy refusal,
// a pending choice written once its model lands).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QUrl>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/capability/ops.h"
#include "app/catalog/ops.h"
#include "app/core/desktop.h"
#include "app/core/open_url.h"
#include "app/defaults/ops.h"
#include "app/downloads/ops.h"
#include "app/engine/ops.h"
#include "app/selection/ops.h"
#include "app/write/ops.h"
#include "app/write/rules.h"
#include "app/write/slide_preview.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/chat_calls.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "texts/i18n.h"

namespace write_test {

namespace {

using namespace vestral_desktop;
using app::Desktop;
using app::WriteOps;
using app_test::edit;
using data::write_mode::WriteMode;
using Kind = data::write_mode::WriteOutcome::Kind;
namespace rules = app::write;

// Covers the writing page in three layers: pure text rules, runs streamed from a local server
// double, and batches of slot writes issued as config commands. Run tests script the double
// through environment switches, restart it, type a text, call do_write and wait for the idle
// state. Slot tests start from a planted defaults table and compare the exact commands in the
// double's log. Since log, environment and home folder outlive a single test, the fixtures clear
// the log and the switches, and file tests remove their own folders first.
config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

// Only the fields the write rules look at are filled. Leaving out system gives a model without a
// system text, which differs from one with an empty text.
data::CatalogModel write_model(const std::string& id, std::vector<std::string> features,
                               std::optional<std::string> system = std::nullopt) {
  data::CatalogModel m;
  m.id = id;
  m.category = "write";
  m.features = std::move(features);
  m.system = std::move(system);
  return m;
}

// Every switch set in these tests has to be listed here, because restart_server and TearDown clear
// exactly this list. One left out would stay in the environment and shape the next test's answers.
const char* const SWITCHES[] = {
    "ORVALIS_DOUBLE_CHAT_SCRIPT",     "ORVALIS_DOUBLE_CHAT_RATE",
    "ORVALIS_DOUBLE_CHAT_STATUS",     "ORVALIS_DOUBLE_CHAT_MESSAGE",
    "ORVALIS_DOUBLE_DEFAULT_FAIL",    "ORVALIS_DOUBLE_DEFAULT_FAIL_SLOTS",
    "ORVALIS_DOUBLE_DEFAULT_STALL_MS"};

// The old server goes down before the switches change, and all are cleared before the new ones are
// set, so each start sees only the given set. The ASSERT at the end returns from this helper
// alone; the calling test still goes on after a failed start.
void restart_server(std::vector<std::pair<const char*, std::string>> env) {
  serve::status::stop();
  for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
  for (const auto& [k, v] : env) serve::engine::set_env_var(k, v);
  serve::try_start_serve();
  ASSERT_TRUE(app_test::wait_until(
      [] { return serve::status::health_within(std::chrono::milliseconds(200)); }));
}

// Returns the chat request bodies in log order, so back() is the latest request. The ordered JSON
// type keeps the keys as they were sent, which lets tests compare a body as one exact string.
std::vector<std::string> chat_bodies() {
  std::vector<std::string> out;
  std::ifstream in(app_test::double_log());
  for (std::string line; std::getline(in, line);) {
    // With exceptions turned off, a line that is not JSON becomes a discarded value; contains() is
    // then false and the line is skipped.
    const auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (j.contains("http") && j["http"]["path"] == "/v1/chat/completions")
      out.push_back(j["http"]["body"].is_string() ? j["http"]["body"].get<std::string>()
                                                  : j["http"]["body"].dump());
  }
  return out;
}

// Keeps the order of the calls, so a comparison with a full list checks the order, the number and
// the arguments of the writes together.
std::vector<std::string> slot_writes() {
  std::vector<std::string> out;
  for (const auto& c : app_test::double_calls())
    if (c.find("config set default-") != std::string::npos) out.push_back(c);
  return out;
}

// Builds one streamed event in the chat completions form. For "abd" it gives
// {"choices":[{"delta":{"content":"abd"},"index":0}]}, with the keys sorted by the JSON type.
std::string content_chunk(const std::string& text) {
  return nlohmann::json{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump();
}

// One line per event. The stream closes on return, so the file is complete before a server is
// started on it.
std::filesystem::path script_file(const std::string& name, const std::vector<std::string>& lines) {
  const auto path = app_test::home() / name;
  std::ofstream out(path);
  for (const auto& l : lines) out << l << "\n";
  return path;
}

// ops refers into the Desktop held by d, so d has to stay declared first. Tests begin with a
// single installed model, w-all, that offers all four writing features and carries a system text.
struct Write : ::testing::Test {
  std::unique_ptr<Desktop> d = std::make_unique<Desktop>(fresh(), false);
  WriteOps& ops = d->get<WriteOps>();

  void SetUp() override {
    i18n::EN = true;
    app_test::clear_double_log();
    seed({write_model("w-all", {"general", "proofread", "typeset", "slides"}, "Be exact.")});
  }
  // Work still under way may read the switches or call the browser hook, so it is settled before
  // either is taken away. The hook can hold references to a test's locals and must not outlive it.
  void TearDown() override {
    app_test::settle();
    for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
    app::set_browser_for_tests({});
  }
  // Replaces the catalog and marks every model in it as installed. The ids are collected before
  // the move, which leaves the argument without usable contents.
  void seed(std::vector<data::CatalogModel> models) {
    auto& catalog = edit(d->get<app::CatalogOps>());
    catalog.installed_ids.clear();
    for (const auto& m : models) catalog.installed_ids.insert(m.id);
    catalog.models = std::move(models);
  }
  void type(const std::string& text) {
    d->input("input-write-text")->set_text(QString::fromStdString(text));
  }
  // Idle, and the end step's comparison (on the work pool) applied.
  bool wait_idle() {
    const bool idle = app_test::wait_until([&] { return !ops.state().running; });
    app_test::settle();
    return idle;
  }
};

}  // namespace

// ---- Pure rules ----

TEST(WriteRules, the_text_ends_in_exactly_one_line_feed_and_the_body_holds_nothing_else) {
  // Only surplus line feeds at the end are cut: "x\n\n\n" becomes "x\n" and "x" gains one. Spaces
  // and a carriage return stay, and a lone "\n" is left as it is.
  struct Case {
    std::string in, sent;
  } cases[] = {
      {"x\n\n\n", "x\n"}, {"x", "x\n"}, {"x\r\n", "x\r\n"}, {"  x \n", "  x \n"}, {"\n", "\n"}};
  for (const auto& c : cases) EXPECT_EQ(rules::prepare_text(c.in), c.sent) << c.in;

  const std::vector<serve::chat::Turn> turns{{true, rules::prepare_text("x")}};
  EXPECT_EQ(serve::chat::chat_body("m", std::string("S"), turns, 0, std::nullopt).dump(),
            R"({"model":"m","messages":[{"role":"system","content":"S"},)"
            R"({"role":"user","content":"x\n"}],"stream":true})");
  // Without a system text the system message is left out altogether, not sent empty. The zero and
  // the last nullopt add no field to the body in either case.
  EXPECT_EQ(serve::chat::chat_body("m", std::nullopt, turns, 0, std::nullopt).dump(),
            R"({"model":"m","messages":[{"role":"user","content":"x\n"}],"stream":true})");
}

TEST(WriteRules, sizes_and_state_texts_at_their_boundaries) {
  // Units are decimal. Anything from 1 to 999 bytes shows as 1KB, while KB and MB are cut to whole
  // numbers, so 999'999 is 999KB and not 1MB. GB has one rounded decimal: 4'560'000'000 becomes
  // 4.6GB. Zero gives an empty text.
  struct Size {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{0, ""},
               {1, "1KB"},
               {999, "1KB"},
               {1000, "1KB"},
               {999'999, "999KB"},
               {1'000'000, "1MB"},
               {999'999'999, "999MB"},
               {1'000'000'000, "1.0GB"},
               {4'560'000'000, "4.6GB"}};
  for (const auto& s : sizes) EXPECT_EQ(rules::size_text(s.bytes), s.text) << s.bytes;

  // No code leaves host_block unset, while an empty code sets a block without a reason. The two
  // lead to different keys below.
  auto blocked = [](std::optional<std::string> code) {
    data::CatalogModel m;
    if (code) m.host_block = data::HostBlock{*code, ""};
    return m;
  };
  const auto none = blocked(std::nullopt), empty = blocked(""), chip = blocked("host_chip"),
             mem = blocked("host_memory"), plat = blocked("host_platform"),
             other = blocked("host_gpu");
  // A host block decides before the installed flag: the chip case is installed and still shows its
  // pill. A missing model, and a block code without a text of its own such as host_gpu, fall back
  // to the engine update key. Not downloaded appears only for a runnable model.
  struct Key {
    const data::CatalogModel* model;
    bool runnable, installed;
    std::string_view key;
  } keys[] = {{&none, true, true, ""},
              {&none, true, false, "cap.write.slots.not_downloaded"},
              {&none, false, true, "models.needs_engine_update"},
              {nullptr, false, false, "models.needs_engine_update"},
              {&empty, false, false, "host.pill_unavailable"},
              {&chip, false, true, "host.pill_chip"},
              {&mem, false, false, "models.cant_run_action"},
              {&plat, false, false, "host.pill_platform"},
              {&other, false, false, "models.needs_engine_update"}};
  for (const auto& k : keys)
    EXPECT_EQ(rules::picker_state_key(k.model, k.runnable, k.installed), k.key) << k.key;
}

TEST(WriteRules, edit_rows_bracket_each_side_or_say_nothing) {
  // The word for an empty side is translated, and this test has no fixture to choose the language
  // for it.
  i18n::EN = true;
  EXPECT_EQ(rules::edit_row({"a", "b"}), "「a」 → 「b」");
  EXPECT_EQ(rules::edit_row({"a", ""}), "「a」 → (nothing)");
  EXPECT_EQ(rules::edit_row({"", "b"}), "(nothing) → 「b」");
}

// ---- Runs against the double ----

TEST_F(Write, a_run_streams_with_the_system_text_and_ends_with_its_note) {
  // The two chunks join to "abd\n". The sent text is "abc\n" after its extra line feeds are cut,
  // so the comparison finds one edit, c to d, and none at the line end.
  restart_server({{"ORVALIS_DOUBLE_CHAT_SCRIPT",
                   script_file("w-ok.txt", {content_chunk("abd"), content_chunk("\n")}).string()}});
  type("abc\n\n\n");
  ops.do_write();
  // The flag must be up as soon as do_write returns; otherwise wait_idle could see an idle state
  // before the run had begun.
  EXPECT_TRUE(ops.state().running);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(ops.state().output.shown(), "abd\n");
  ASSERT_TRUE(ops.state().result.has_value());
  EXPECT_EQ(ops.state().result->kind, Kind::Edits);
  EXPECT_EQ(ops.state().result->edits,
            (std::vector<data::write_mode::WriteOutcome::Edit>{{"c", "d"}}));
  const auto bodies = chat_bodies();
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies.back(),
            R"({"model":"w-all","messages":[{"role":"system","content":"Be exact."},)"
            R"({"role":"user","content":"abc\n"}],"stream":true})");
}

TEST_F(Write, error_lines_follow_the_tokens_or_stand_alone) {
  // The error event comes after a token, so the text already shown stays and the error gets a line
  // of its own below it.
  restart_server(
      {{"ORVALIS_DOUBLE_CHAT_SCRIPT",
        script_file("w-err.txt", {content_chunk("ab"), R"({"error":{"message":"boom"}})"})
            .string()}});
  type("ab");
  ops.do_write();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(ops.state().output.shown(), "ab\n⚠ boom");
  // A proofread that ends in an error shows its error line and no list of changes.
  EXPECT_FALSE(ops.state().result.has_value());

  // Here the request itself fails with status 500 and no token comes, so the output opens with the
  // error line. The output of the run before must be gone.
  restart_server(
      {{"ORVALIS_DOUBLE_CHAT_STATUS", "500"}, {"ORVALIS_DOUBLE_CHAT_MESSAGE", "engine fell over"}});
  ops.do_write();
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(ops.state().output.shown().starts_with("⚠ ")) << ops.state().output.shown();
  EXPECT_FALSE(ops.state().result.has_value());

  // Other modes keep their note: a failed slide run tells that no page came.
  ops.set_mode(data::write_mode::WriteMode::Slides);
  type("ab");
  ops.do_write();
  ASSERT_TRUE(wait_idle());
  // The note may come later than the idle state, so it is waited for separately. The server still
  // answers 500 here.
  ASSERT_TRUE(app_test::wait_until([&] { return ops.state().result.has_value(); }));
  EXPECT_EQ(ops.state().result->kind, Kind::NoSlide);
}

TEST_F(Write, stop_mode_change_and_clear_drop_late_tokens) {
  std::vector<std::string> lines;
  for (int i = 0; i < 8; ++i) lines.push_back(content_chunk("w" + std::to_string(i)));
  // The rate switch spreads the eight chunks out, so that some are still to come when the run is
  // cut off.
  restart_server({{"ORVALIS_DOUBLE_CHAT_SCRIPT", script_file("w-slow.txt", lines).string()},
                  {"ORVALIS_DOUBLE_CHAT_RATE", "8"}});
  type("text");
  // Each case ends a live run in another way. Only stop keeps the partial text; a mode change and
  // a clear drop it.
  struct Case {
    const char* name;
    std::function<void()> supersede;
    bool output_kept;
  } cases[] = {
      {"stop", [&] { ops.stop(); }, true},
      {"mode", [&] { ops.set_mode(WriteMode::Typeset); }, false},
      {"clear", [&] { d->get<app::CapabilityOps>().clear_transform(data::domain::Domain::write); },
       false}};
  for (const auto& c : cases) {
    // The mode case leaves Typeset behind, and the clear empties the input, so both are set again
    // for each round.
    ops.set_mode(WriteMode::Proofread);
    type("text");
    ops.do_write();
    ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().output.empty(); })) << c.name;
    // Cutting a run off has to raise gen as well as lower running, so that the run which was
    // current can be told from the state after it.
    const uint64_t gen = ops.state().gen;
    c.supersede();
    EXPECT_FALSE(ops.state().running) << c.name;
    EXPECT_GT(ops.state().gen, gen) << c.name;
    // Taken right after the cut and compared again once all is quiet: a late token that still got
    // through would make the two differ.
    const std::string kept = ops.state().output.shown();
    EXPECT_EQ(kept.empty(), !c.output_kept) << c.name;
    ASSERT_TRUE(app_test::wait_quiet()) << c.name;  // late tokens arrive meanwhile
    EXPECT_EQ(ops.state().output.shown(), kept) << c.name;
    EXPECT_FALSE(ops.state().result.has_value()) << c.name;
  }
  EXPECT_TRUE(d->input("input-write-text")->text().isEmpty()) << "the clear empties the input";
}

TEST_F(Write, no_run_without_a_model_a_blank_text_or_while_running) {
  restart_server({});
  // Loaded defaults whose slot has no run model: nothing runs although the catalog fits.
  auto& defaults = edit(d->get<app::DefaultsOps>()).table;
  // The proofread slot is known but names no run_id. A loaded table has the last word, so the
  // fitting w-all in the catalog is not used in its place.
  defaults = data::engine_defaults::EngineDefaults::parse(
                 R"({"abilities":[{"ability":"write","slot":"write","features":[)"
                 R"({"feature":"proofread","slot":"write-proofread"}]}]})")
                 .value();
  EXPECT_FALSE(ops.run_model().has_value());
  type("text");
  ops.do_write();
  EXPECT_FALSE(ops.state().running);
  // A run that began and ended at once would also leave running false, so gen staying at 0 is
  // checked too.
  EXPECT_EQ(ops.state().gen, 0u);

  // An empty table gives no answer about slots, and the choice falls back to the catalog, where
  // w-all fits.
  defaults = {};
  EXPECT_EQ(ops.run_model(), "w-all");
  type("  \n");
  ops.do_write();
  EXPECT_FALSE(ops.state().running);
  // Planted by hand with no run behind it, so nothing but the refusal in do_write can keep gen at
  // 0.
  edit(ops).running = true;
  type("text");
  ops.do_write();
  EXPECT_EQ(ops.state().gen, 0u);
  edit(ops).running = false;
}

// Covers a model with a text, a model without one, and an id the catalog does not hold; the last
// two both give no text.
TEST(WriteRules, only_a_catalog_model_brings_a_system_text) {
  const std::vector<data::CatalogModel> cat{write_model("a", {"proofread"}, "Sys"),
                                            write_model("b", {"proofread"})};
  EXPECT_EQ(rules::system_text(cat, "a"), "Sys");
  EXPECT_EQ(rules::system_text(cat, "b"), std::nullopt);
  EXPECT_EQ(rules::system_text(cat, "elsewhere"), std::nullopt);
}

// ---- The slide preview ----

TEST(SlidePreview, writes_a_private_file_and_returns_its_encoded_url) {
  // The space in the folder name is there for the URL check: it must come back as %20.
  const auto base = app_test::home() / "slide dir";
  // Files from an earlier run would break the count of exactly one below.
  std::filesystem::remove_all(base);
  std::filesystem::create_directories(base);
  const auto url = rules::write_slide_preview(base, "<html>页</html>");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_TRUE(url->starts_with("file://")) << *url;
  EXPECT_NE(url->find("slide%20dir/orvalis-slides/slide-"), std::string::npos) << *url;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(base / "orvalis-slides"))
    files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::stringstream body;
  body << std::ifstream(files[0]).rdbuf();
  EXPECT_EQ(body.str(), "<html>页</html>");
  struct stat st {};
  ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A link planted in the folder's place is refused.
  const auto trap = app_test::home() / "slide-trap";
  std::filesystem::remove_all(trap);
  std::filesystem::create_directories(trap / "target");
  std::filesystem::create_directory_symlink(trap / "target", trap / "orvalis-slides");
  EXPECT_FALSE(rules::write_slide_preview(trap, "<html></html>").has_value());
  // An error alone would not show that nothing was written through the link first, so the target
  // is checked as well.
  EXPECT_TRUE(std::filesystem::is_empty(trap / "target"));

  // A relative folder cannot become a file URL. The error names the full folder, with
  // orvalis-slides already joined to it.
  const auto relative = rules::write_slide_preview("rel", "<html></html>");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), "无法把 rel/orvalis-slides 转成文件 URL");
}

TEST_F(Write, preview_opens_the_file_url_and_a_failure_is_kept_until_a_success) {
  std::vector<std::string> opened;
  app::set_browser_for_tests([&](const std::string& url) { opened.push_back(url); });
  edit(ops).mode = WriteMode::Slides;
  // Only the page inside the fence may reach the file, without the "sure:" line, the fence marks
  // or the line feed before the closing one. The old error is planted to show that a success
  // removes it.
  edit(ops).output.set_text("sure:\n```html\n<!DOCTYPE html><html><body>S</body></html>\n```");
  edit(ops).slide_preview_error = "old";
  ops.preview_slide();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_FALSE(ops.state().slide_preview_error.has_value());
  // The URL is percent-encoded, so it is turned back into a local path before the file is opened.
  const std::string path = QUrl(QString::fromStdString(opened[0])).toLocalFile().toStdString();
  std::stringstream body;
  body << std::ifstream(path).rdbuf();
  EXPECT_EQ(body.str(), "<!DOCTYPE html><html><body>S</body></html>");

  // No slide in the answer: nothing at all.
  edit(ops).output.set_text("no slide here");
  // Read after the output was replaced, so that only a change made by preview_slide itself could
  // move it.
  const uint64_t rev = ops.revision();
  ops.preview_slide();
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(ops.revision(), rev);
}

// ---- Slot writes ----

struct Slots : Write {
  void SetUp() override {
    Write::SetUp();
    edit(d->get<app::DefaultsOps>()).table =
        data::engine_defaults::EngineDefaults::parse(
            R"({"abilities":[{"ability":"write","slot":"write","features":[)"
            R"({"feature":"proofread","slot":"write-proofread","run_id":"w-all","model_installed":true},)"
            R"({"feature":"slides","slot":"write-slides","run_id":"w-all","model_installed":true}]}]})")
            .value();
  }
  // slot_writing covers the whole batch, not one command, so the log and the notes are complete
  // once it drops.
  bool wait_batch() {
    return app_test::wait_until([&] { return !ops.state().slot_writing; }, 10000);
  }
};

TEST_F(Slots, a_failing_first_write_still_lets_the_second_be_written) {
  serve::engine::set_env_var("ORVALIS_DOUBLE_DEFAULT_FAIL_SLOTS", "write-proofread");
  // The pending entry matches the write that is made to fail, which lets the test see what happens
  // to a choice that could not be stored.
  edit(ops).slot_pending = {{"write-proofread", "p-new"}};
  ops.write_slot_defaults({{"write-proofread", "p-new"}, {"write-slides", "s-new"}}, true);
  EXPECT_TRUE(ops.state().slot_writing);
  ASSERT_TRUE(wait_batch());
  EXPECT_EQ(slot_writes(),
            (std::vector<std::string>{"config set default-write-proofread-model p-new --json",
                                      "config set default-write-slides-model s-new --json"}));
  ASSERT_TRUE(ops.state().slot_notes.contains("write-proofread"));
  // The note has to name its slot, so that the reader can tell which write failed.
  EXPECT_NE(ops.state().slot_notes.at("write-proofread").find("write-proofread"),
            std::string::npos);
  EXPECT_FALSE(ops.state().slot_notes.contains("write-slides"));
  // The failed pending choice stays and is not retried by the batch's own flush.
  EXPECT_EQ(ops.state().slot_pending.at("write-proofread"), "p-new");
  // A retry would start only after the batch has ended, so the count is taken again once
  // everything has settled.
  app_test::settle();
  EXPECT_EQ(slot_writes().size(), 2u);
}

TEST_F(Slots, a_busy_refusal_notes_only_the_first_slot_and_writes_nothing) {
  // The flag is planted without a real batch, so any command in the log could only come from the
  // refused call.
  edit(ops).slot_writing = true;
  ops.write_slot_defaults({{"write-proofread", "a"}, {"write-slides", "b"}}, true);
  EXPECT_EQ(ops.state().slot_notes,
            (std::map<std::string, std::string>{
                {"write-proofread", std::string(i18n::tr("cap.write.slots.busy"))}}));
  edit(ops).slot_writing = false;
  edit(ops).slot_notes.clear();
  // A running migration refuses the batch just as a running batch does. This call passes false and
  // leaves no note at all.
  edit(d->get<app::SelectionOps>()).migration_running = true;
  ops.write_slot_defaults({{"write-slides", "b"}}, false);
  EXPECT_TRUE(ops.state().slot_notes.empty());
  edit(d->get<app::SelectionOps>()).migration_running = false;
  app_test::settle();
  EXPECT_TRUE(slot_writes().empty());
}

TEST_F(Slots, a_pending_choice_is_written_exactly_once_when_its_model_lands) {
  // The model is not installed, so the choice is held back as pending and no command goes out yet.
  ops.choose_slot_model("write-slides", "s-later");
  EXPECT_EQ(ops.state().slot_pending.at("write-slides"), "s-later");
  app_test::settle();
  EXPECT_TRUE(slot_writes().empty());

  d->get<app::EngineOps>().mark_installed("s-later", true);
  ASSERT_TRUE(app_test::wait_until([&] { return !slot_writes().empty(); }));
  // The command shows up in the log before the batch has finished, so both waits are needed before
  // the pending entry is checked.
  ASSERT_TRUE(wait_batch());
  EXPECT_FALSE(ops.state().slot_pending.contains("write-slides"));
  // Later changes of the installed list find nothing left to write.
  ops.flush_pending_skipping({});
  d->get<app::EngineOps>().mark_installed("other", true);
  app_test::settle();
  EXPECT_EQ(slot_writes(),
            (std::vector<std::string>{"config set default-write-slides-model s-later --json"}));
}

// A finished download writes the slot choices that waited for its model, also when the installed
// list already named it (a re-download), and leaves the model marked as the last one downloaded.
TEST_F(Slots, a_finished_download_writes_the_choices_that_waited_for_it) {
  auto& dl = d->get<app::DownloadsOps>();
  for (const bool listed : {false, true}) {
    const std::string model = listed ? "s-again" : "s-new";
    SCOPED_TRACE(model);
    // Work left from the first round could still write a command after the log is cleared and
    // spoil the exact comparison.
    app_test::settle();
    // The model is listed before the choice is planted. In the other order this call would write
    // the choice itself and the download would have nothing left to prove.
    if (listed) d->get<app::EngineOps>().mark_installed(model, true);
    app_test::clear_double_log();
    edit(ops).slot_pending["write-slides"] = model;
    dl.download_model_inner(model, true, false, std::nullopt);
    ASSERT_TRUE(app_test::wait_until([&] { return !dl.state().downloading; }));
    ASSERT_TRUE(app_test::wait_until([&] { return !slot_writes().empty(); }));
    ASSERT_TRUE(wait_batch());
    EXPECT_EQ(slot_writes(), (std::vector<std::string>{"config set default-write-slides-model " +
                                                       model + " --json"}));
    const auto& marker = d->get<app::CatalogOps>().state().download_marker;
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->first, model);
  }
}

TEST_F(Slots, reset_writes_none_and_an_installed_choice_writes_at_once) {
  // A reset is a write too: it sends "none" as the model instead of leaving the slot alone.
  ops.reset_slot("write-proofread");
  ASSERT_TRUE(wait_batch());
  ops.choose_slot_model("write-slides", "w-all");  // already its model: nothing to write
  app_test::settle();
  // An older waiting choice for the same slot. Choosing an installed model has to drop it, or "zz"
  // could be written later over the newer choice.
  edit(ops).slot_pending["write-proofread"] = "zz";
  seed({write_model("w-all", {"proofread", "slides"}), write_model("w-two", {"proofread"})});
  ops.choose_slot_model("write-proofread", "w-two");
  EXPECT_FALSE(ops.state().slot_pending.contains("write-proofread"));
  ASSERT_TRUE(wait_batch());
  app_test::settle();
  EXPECT_EQ(slot_writes(),
            (std::vector<std::string>{"config set default-write-proofread-model none --json",
                                      "config set default-write-proofread-model w-two --json"}));
}

namespace {

TEST(WriteRules, speech_default_choices_come_only_from_an_unset_tts_slot) {
  using data::engine_defaults::EngineDefaults;
  // Only v-2 has an imported name. In the last case v-1 is therefore labelled with its own id and
  // v-2 with "My voice".
  const std::vector<serve::finetune::ImportedModel> imported{{.id = "v-2", .name = "My voice"}};
  struct Case {
    const char* name;
    const char* defaults;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // The second case has a choice to offer, but its run_id is set, so the list must still come out
  // empty.
  const Case cases[] = {
      {"no speech slot", R"({"abilities":[{"ability":"write","slot":"write"}]})", {}},
      {"the slot already runs a model",
       R"({"abilities":[{"ability":"tts","slot":"tts","run_id":"v-1","choose_from":["v-1"]}]})",
       {}},
      {"choices in order, imported ones by name",
       R"({"abilities":[{"ability":"tts","slot":"tts","choose_from":["v-1","v-2"]}]})",
       {{"v-1", "v-1"}, {"v-2", "My voice"}}},
  };
  for (const auto& c : cases) {
    const auto defaults = EngineDefaults::parse(c.defaults).value();
    EXPECT_EQ(rules::tts_default_choices(defaults, imported), c.want) << c.name;
  }
}

}  // namespace

TEST_F(Slots, the_speech_default_is_one_write_of_the_tts_slot_or_nothing) {
  ops.choose_tts_default("v-1");  // these defaults have no speech slot
  app_test::settle();
  // Without a speech slot the call must end before a batch starts; a raised flag would mean that
  // one had begun.
  EXPECT_FALSE(ops.state().slot_writing);
  edit(d->get<app::DefaultsOps>()).table =
      data::engine_defaults::EngineDefaults::parse(
          R"({"abilities":[{"ability":"tts","slot":"tts","choose_from":["v-1"]}]})")
          .value();
  ops.choose_tts_default("v-1");
  ASSERT_TRUE(wait_batch());
  EXPECT_EQ(slot_writes(), (std::vector<std::string>{"config set default-tts-model v-1 --json"}));
}

}  // namespace write_test
