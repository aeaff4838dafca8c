// Every command the client builds with a value from outside (a catalog id, a path, a key, a typed
// text): a value that the engine would read as an option is refused before anything runs, with
// the reason, and a well-formed value still reaches the engine as one argument.
#include <functional>

#include "engine_double_fixture.h"
#include "serve/argv.h"
#include "serve/batch_calls.h"
#include "serve/bench_calls.h"
#include "serve/config_calls.h"
#include "serve/download_jobs.h"
#include "serve/finetune_calls.h"
#include "serve/jobs.h"
#include "serve/kb_commands.h"
#include "serve/residents.h"
#include "serve/selection_calls.h"
#include "texts/i18n.h"

using namespace serve;

namespace {

// The words a call failed with; nothing when it went through (or has no way to say it failed).
using Words = std::optional<std::string>;
// The calls report failure in different types. These overloads bring them to one form, picked by
// the error type, so a table row need not know which it has.
template <class T>
Words words_of(const std::expected<T, i18n::Message>& r) {
  return r ? Words{} : Words{r.error().to_text()};
}
// An error code has a fixed text, so it cannot quote the refused value. The test below allows for
// that.
template <class T>
Words words_of(const std::expected<T, std::error_code>& r) {
  return r ? Words{} : Words{r.error().message()};
}
template <class T>
Words words_of(const std::expected<T, std::string>& r) {
  return r ? Words{} : Words{r.error()};
}
// Here the optional holds the failure itself: a present value means the call failed, the reverse
// of the expected types above.
Words words_of(const std::optional<i18n::Message>& m) { return m ? Words{m->to_text()} : Words{}; }

// One row puts the value under test into a single position of one command, with plain valid words
// in the others, so a refusal can only come from that position.
struct Builder {
  const char* name;
  // Whether the call reports its failure (some only give nothing back).
  bool reports;
  std::function<Words(const std::string& value, const std::filesystem::path& dir)> call;
};

// The stem differs from row to row, so that no two commands write to the same log.
jobs::LogPair logs_in(const std::filesystem::path& dir, const std::string& stem) {
  return {dir / (stem + ".out.log"), dir / (stem + ".err.log")};
}

// The table is built on the first call and kept for the whole run, so the returned reference stays
// valid. A new command that takes a value from outside needs one row for each such position.
const std::vector<Builder>& builders() {
  namespace ek = serve::engine;
  static const std::vector<Builder> rows = {
      {"config model show", true,
       [](auto& v, auto&) { return words_of(ek::model_params_show(v)); }},
      {"config model set: model", true,
       [](auto& v, auto&) { return words_of(ek::model_param_set(v, "top-p", "0.5")); }},
      {"config model set: key", true,
       [](auto& v, auto&) { return words_of(ek::model_param_set("qwen", v, "0.5")); }},
      {"config model set: value", true,
       [](auto& v, auto&) { return words_of(ek::model_param_set("qwen", "top-p", v)); }},
      {"config model reset: model", true,
       [](auto& v, auto&) { return words_of(ek::model_param_reset(v, std::nullopt)); }},
      {"config model reset: key", true,
       [](auto& v, auto&) { return words_of(ek::model_param_reset("qwen", v)); }},
      {"config set default model", true,
       [](auto& v, auto&) { return words_of(ek::set_engine_default_model("chat", v)); }},
      {"config set models-dir estimate", false,
       [](auto& v, auto&) { return (void)migrate_estimate(v), Words{}; }},
      {"config set models-dir migrate", true,
       [](auto& v, auto&) { return words_of(migrate_spawn(v)); }},
      {"serve unload", true,
       [](auto& v, auto&) {
         // Unloading can succeed as a call and still carry a note for a single model, so both
         // places are searched: first the error, then the note lines, of which the last is taken.
         // The lambda shows an id as itself, which keeps the value readable in the note.
         const auto r = residents::unload_models({v});
         if (!r) return Words{r.error().to_text()};
         const auto lines =
             residents::unload_note_lines(*r, [](const std::string& id) { return id; });
         return lines.empty() ? Words{} : Words{lines.back().to_text()};
       }},
      {"serve load (default switch)", true,
       [](auto& v, auto&) {
         // The switch returns an outcome with an optional load error in place of an expected
         // value, so the words are taken from that field.
         const auto out = selection::switch_default(v, std::nullopt, true, false);
         return out.load_error ? Words{out.load_error->to_text()} : Words{};
       }},
      {"serve load (fine-tuned)", true,
       [](auto& v, auto&) { return words_of(finetune::serve_load(v)); }},
      {"finetune validate: recipe", true,
       [](auto& v, auto&) { return words_of(finetune::finetune_validate(v, "/data.jsonl")); }},
      {"finetune validate: file", true,
       [](auto& v, auto&) { return words_of(finetune::finetune_validate("lora", v)); }},
      {"finetune create", true,
       [](auto& v, auto&) {
         // The value is the first argument here; the data file, the name and the number are
         // harmless fillers.
         return words_of(finetune::finetune_submit(v, "/data.jsonl", "desk-1", 0));
       }},
      {"finetune status", true,
       [](auto& v, auto&) { return words_of(finetune::finetune_status(v)); }},
      {"finetune cancel", true,
       [](auto& v, auto&) { return words_of(finetune::finetune_cancel(v)); }},
      {"finetune rm", true, [](auto& v, auto&) { return words_of(finetune::finetune_rm(v)); }},
      {"download check: model", false,
       [](auto& v, auto&) {
         // The result is discarded and no words are returned, which is why such rows have reports
         // set to false. For them the test can judge only by what the engine was given.
         return (void)jobs::preflight_download(v, std::nullopt, false, {}, {}), Words{};
       }},
      {"download check: probe path", false,
       [](auto& v, auto&) {
         return (void)jobs::preflight_download("qwen", v, false, {}, {}), Words{};
       }},
      {"volume register", true,
       [](auto& v, auto&) { return words_of(jobs::register_frontier_volume(v)); }},
      {"log stats speed", false,
       [](auto& v, auto&) { return (void)jobs::model_avg_speed(v), Words{}; }},
      {"download: model", true,
       [](auto& v, auto&) { return words_of(jobs::download_spawn(v, false, std::nullopt, {})); }},
      {"download: volume", true,
       [](auto& v, auto&) { return words_of(jobs::download_spawn("qwen", false, v, {})); }},
      {"backends download", true,
       [](auto& v, auto&) { return words_of(jobs::backends_download_spawn(v)); }},
      {"speech synthesis: model", true,
       [](auto& v, auto& dir) {
         // Output and logs point into the test's own directory, so a command that did run would
         // write nothing outside it.
         return words_of(jobs::tts_spawn(v, "hi", std::nullopt, std::nullopt, dir / "a.wav",
                                         logs_in(dir, "tts-m")));
       }},
      {"speech synthesis: voice", true,
       [](auto& v, auto& dir) {
         return words_of(
             jobs::tts_spawn("tts", "hi", v, std::nullopt, dir / "b.wav", logs_in(dir, "tts-v")));
       }},
      {"speech synthesis: language", true,
       [](auto& v, auto& dir) {
         return words_of(
             jobs::tts_spawn("tts", "hi", std::nullopt, v, dir / "c.wav", logs_in(dir, "tts-l")));
       }},
      {"duplex run", true,
       [](auto& v, auto& dir) { return words_of(jobs::duplex_spawn(v, logs_in(dir, "duplex"))); }},
      {"decision run", true,
       [](auto& v, auto& dir) {
         // The text after the model is a fixed empty JSON object, so the model name is the one
         // part under test.
         return words_of(jobs::decision_spawn(v, "{}", logs_in(dir, "decision")));
       }},
      {"kb digest (job)", true,
       [](auto& v, auto&) { return words_of(ek::kb::kb_digest_spawn(1, v)); }},
      {"kb digest (list)", true,
       [](auto& v, auto&) { return words_of(ek::kb::kb_digest_text(1, v)); }},
      {"kb search", true,
       [](auto& v, auto&) { return words_of(jobs::kb_search_run(v, 5, std::nullopt)); }},
      {"bench run", true, [](auto& v, auto&) { return words_of(bench::bench_spawn(v, 7, {})); }},
      {"bench export", true, [](auto& v, auto&) { return words_of(bench::export_json(v, false)); }},
      {"batch transcription", true,
       [](auto& v, auto& dir) {
         // The launch needs at least a path and a model. The path is absolute, so it begins with a
         // slash and cannot itself be taken for an option.
         batch::Request request;
         request.paths = {dir / "a.wav"};
         request.model = v;
         return words_of(batch::launch(request));
       }},
  };
  return rows;
}

using OptionValuesTest = EngineDoubleTest;

// Compares whole arguments, so "--all" matches an argument "--all" but not one that merely
// contains it, such as "x--all".
bool reached_engine(const std::vector<std::vector<std::string>>& argvs, const std::string& value) {
  for (const auto& argv : argvs)
    for (const auto& a : argv)
      if (a == value) return true;
  return false;
}

}  // namespace

// A value reads as an option when it begins with "-" and is not a plain negative decimal. So "-.5"
// is a number, while "-." has no digit and "-1e5" has an exponent, and both count as options. Only
// the very first character matters: a leading space, or a dash further in, makes an ordinary
// value.
TEST(ReadsAsOption, option_words_and_values) {
  struct Case {
    const char* value;
    bool option;
  } cases[] = {
      {"--all", true}, {"-y", true},   {"-", true},        {"--", true},         {"-1e5", true},
      {"-.", true},    {"-1", false},  {"-0.5", false},    {"-.5", false},       {"qwen", false},
      {"", false},     {"a-b", false}, {"/tmp/-x", false}, {"中文-模型", false}, {" -x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::reads_as_option(c.value), c.option) << c.value;
}

// Runs each command with each bad value and checks two things: the engine never saw the value, and
// the caller was told why. One loop over the table covers both, and SCOPED_TRACE names the row and
// the value in a failure.
TEST_F(OptionValuesTest, a_value_read_as_an_option_never_reaches_the_engine) {
  i18n::EN = true;
  const auto dir = home_.path() / "work";
  std::filesystem::create_directories(dir);
  for (const std::string bad : {"--all", "-y", "--json"}) {
    for (const auto& b : builders()) {
      SCOPED_TRACE(std::string(b.name) + " with " + bad);
      // The list of recorded runs grows through the whole test, so its length is noted and only
      // later entries are examined. With 4 runs before and 6 after, entries 4 and 5 belong to this
      // call. Otherwise a run from an earlier row could be blamed on this one.
      const auto before = argvs().size();
      const Words words = b.call(bad, dir);
      const auto after = argvs();
      EXPECT_FALSE(
          reached_engine({after.begin() + static_cast<ptrdiff_t>(before), after.end()}, bad))
          << "the engine was run with it";
      // Silent rows end here, after the argument check, as they have no words to look at.
      if (!b.reports) continue;
      // No words means that the call claims success. The failure is recorded and the loop moves
      // on, which spares the dereference below and lets the remaining rows run.
      if (!words) {
        ADD_FAILURE() << "the call went through";
        continue;
      }
      // The error says why: the value and that it begins with "-", whichever way it is reported.
      const bool names_it =
          words->find(bad) != std::string::npos || *words == engine::option_value_error().message();
      // Either form is enough: a message that quotes the value, or exactly the fixed text of the
      // option value error code.
      EXPECT_TRUE(names_it) << *words;
    }
  }
  // The language switch is global, so it is put back for the tests that follow.
  i18n::EN = false;
}

// The counterpart to the refusals: a penalty may be below zero, so a rule that refused everything
// with a leading dash would make such settings impossible.
TEST_F(OptionValuesTest, a_negative_number_is_still_sent_as_the_value) {
  const auto set = engine::model_param_set("qwen", "presence-penalty", "-0.5");
  ASSERT_TRUE(set) << set.error().to_text();
  // Read after the call, so the newest run is the last entry. The list must not be empty, or
  // back() would be undefined.
  const auto all = argvs();
  ASSERT_FALSE(all.empty());
  // The whole argument list is compared: six words, with "-0.5" as an argument of its own, not
  // joined to the key and not altered.
  EXPECT_EQ(all.back(), (std::vector<std::string>{"config", "model", "set", "qwen",
                                                  "presence-penalty", "-0.5"}));
}
