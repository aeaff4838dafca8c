// The translation operations against the engine double's streamed /v1/translate: a run with its
// tokens, end figures and history row, the "⚠ " lines, stop, the pair operations, the picker, the
// check at every render with its 4 s notice, and the workspace clear.
#include <gtest/gtest.h>

#include <QTest>
#include <QThread>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "app/capability/rows.h"
#include "app/catalog/ops.h"
#include "app/convo/history.h"
#include "app/convo/ops.h"
#include "app/core/desktop.h"
#include "app/examples/examples.h"
#include "app/examples/ops.h"
#include "app/kb/ops.h"
#include "app/translate/ops.h"
#include "app/tts/ops.h"
#include "app_env.h"
#include "prefs/config.h"
#include "serve/endpoint.h"
#include "serve/runners.h"
#include "serve/status.h"
#include "texts/i18n.h"

namespace translate_test {

namespace {

using namespace vestral_desktop;
using app::Desktop;
using app::TranslateOps;
using app::TranslatePicker;
using app_test::edit;
using data::kb::TranslationLang;
using data::kb::TranslationMeta;

config::Loaded fresh() { return config::Loaded{config::DesktopPrefs{}, config::Source::Absent}; }

// Builds a language list with names made from the codes: "fr" gets "名fr" and "Name fr". The notice
// test relies on that form of the English name.
TranslationMeta meta_of(std::vector<std::string> codes) {
  TranslationMeta m;
  for (const auto& c : codes) m.langs.push_back({c, "名" + c, "Name " + c, c, ""});
  return m;
}

// With nullopt for meta the model has no language list of its own, which is the case where the
// text alone decides the target.
data::CatalogModel translate_model(const std::string& id, std::optional<TranslationMeta> meta) {
  data::CatalogModel m;
  m.id = id;
  m.category = "translate";
  m.translation = std::move(meta);
  return m;
}

const char* const SWITCHES[] = {"ORVALIS_DOUBLE_TRANSLATE_SCRIPT",
                                "ORVALIS_DOUBLE_TRANSLATE_PACE_MS",
                                "ORVALIS_DOUBLE_TRANSLATE_STATUS", "ORVALIS_DOUBLE_TRANSLATE_CODE",
                                "ORVALIS_DOUBLE_TRANSLATE_DROP_AFTER"};

// The double's server restarted with the given switches (it reads them from its environment).
void restart_server(std::vector<std::pair<const char*, std::string>> env) {
  serve::status::stop();
  // All switches are cleared before the given ones are set, so nothing carries over from an
  // earlier restart and restart_server({}) gives the double's default behaviour. The stop comes
  // first and the start last because the server reads its environment when it starts.
  for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
  for (const auto& [k, v] : env) serve::engine::set_env_var(k, v);
  serve::try_start_serve();
  ASSERT_TRUE(app_test::wait_until(
      [] { return serve::status::health_within(std::chrono::milliseconds(200)); }));
}

// The bodies of the translate requests in the order they were logged. The ordered JSON type keeps
// the keys as they were sent, so a test can compare dump() with a literal string, key order
// included.
std::vector<nlohmann::ordered_json> translate_requests() {
  std::vector<nlohmann::ordered_json> out;
  std::ifstream in(app_test::double_log());
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that is not valid JSON gives a discarded value, for which
    // contains() is false, so the line is skipped.
    const auto j = nlohmann::ordered_json::parse(line, nullptr, false);
    if (j.contains("http") && j["http"]["path"] == "/v1/translate")
      out.push_back(j["http"]["body"]);
  }
  return out;
}

// Tests compare this with a count taken before their run, since rows of earlier tests may still be
// in the history.
size_t translation_rows() { return history::list({"translation"}, 500).sessions.size(); }

struct Translate : ::testing::Test {
  std::unique_ptr<Desktop> d = std::make_unique<Desktop>(fresh(), false);
  // A reference into the Desktop, so it has to stay declared after d: members are initialised in
  // the order of their declaration.
  TranslateOps& ops = d->get<TranslateOps>();

  void SetUp() override {
    i18n::EN = true;
    // Emptied for each test, so that translate_requests() sees only the requests made since.
    app_test::clear_double_log();
    seed({translate_model("tr-x", meta_of({"zh", "en", "fr", "ja"}))});
  }
  void TearDown() override {
    // Lets outstanding work finish while the Desktop still exists; the fixture's members are
    // destroyed only after TearDown.
    app_test::settle();
    for (const char* v : SWITCHES) serve::engine::set_env_var(v, std::nullopt);
  }
  // Replaces the whole catalog and marks every given model as installed. The ids are collected
  // first because the move afterwards leaves the parameter without its models.
  void seed(std::vector<data::CatalogModel> models) {
    auto& catalog = edit(d->get<app::CatalogOps>());
    catalog.installed_ids.clear();
    for (const auto& m : models) catalog.installed_ids.insert(m.id);
    catalog.models = std::move(models);
  }
  // Goes through the real input, so what the page does on a text change runs too, such as flipping
  // the target language.
  void type(const std::string& text) {
    d->input("input-translate-source")->set_text(QString::fromStdString(text));
  }
  // do_translate() sets running before it returns, so calling this straight after it cannot
  // mistake a run not yet begun for a finished one. If the run was refused, it returns at once.
  bool wait_idle() {
    return app_test::wait_until([&] { return !ops.state().running; });
  }
};

}  // namespace

TEST_F(Translate, a_streamed_run_fills_the_output_keeps_its_figures_and_records_history) {
  restart_server({});
  const size_t before = translation_rows();
  type("你好");  // Chinese: the target stays "en"
  ops.do_translate();
  EXPECT_TRUE(ops.state().running);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(ops.state().output.shown(), "Hello world");
  EXPECT_FALSE(ops.state().truncated);
  EXPECT_TRUE(ops.state().timings.has_value());
  // The history row is waited for on its own, as it may be written a little after running turns
  // false.
  ASSERT_TRUE(app_test::wait_until([&] { return translation_rows() == before + 1; }));
  const auto bodies = translate_requests();
  ASSERT_FALSE(bodies.empty());
  // The source is on automatic here, so the request has no "source" key at all.
  EXPECT_EQ(bodies.back().dump(), R"({"model":"tr-x","text":"你好","target":"en","stream":true})");
}

TEST_F(Translate, error_lines_follow_the_tokens_or_stand_alone_and_record_nothing) {
  const auto script = app_test::home() / "tr-error.txt";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before the server is restarted with it.
  std::ofstream(script) << "data: {\"type\":\"delta\",\"text\":\"Bon\"}\n"
                           "data: {\"type\":\"error\",\"error\":{\"message\":\"boom\"}}\n";
  restart_server({{"ORVALIS_DOUBLE_TRANSLATE_SCRIPT", script.string()}});
  const size_t before = translation_rows();
  type("hello");
  ops.do_translate();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(ops.state().output.shown(), "Bon\n⚠ boom");
  EXPECT_FALSE(ops.state().timings.has_value());

  restart_server({{"ORVALIS_DOUBLE_TRANSLATE_STATUS", "404"}});
  // The input still holds "hello". The second run starts with a clean output, so the error stands
  // alone with nothing left of "Bon" before it.
  ops.do_translate();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(ops.state().output.shown(),
            "⚠ " + std::string(i18n::tr("serve.err.translate_missing")));
  // A row recorded late by either failed run would have landed by now, so the equal count covers
  // both.
  app_test::settle();
  EXPECT_EQ(translation_rows(), before);
}

TEST_F(Translate, an_error_line_is_worded_in_the_language_it_is_read_in) {
  restart_server({{"ORVALIS_DOUBLE_TRANSLATE_STATUS", "404"}});
  type("hello");
  ops.do_translate();
  ASSERT_TRUE(wait_idle());
  // The run is over before the language changes, so the stored output has to keep the message and
  // not its finished wording.
  for (const bool en : {true, false, true}) {
    i18n::EN = en;
    EXPECT_EQ(ops.state().output.shown(),
              "\u26A0 " + std::string(i18n::tr("serve.err.translate_missing")))
        << (en ? "English" : "Chinese");
  }
}

TEST_F(Translate, truncated_done_sets_the_note) {
  const auto script = app_test::home() / "tr-trunc.txt";
  // The end event reports the cut and carries no timings; the flag alone is enough for the note.
  std::ofstream(script) << "data: {\"type\":\"delta\",\"text\":\"Part\"}\n"
                           "data: {\"type\":\"done\",\"truncated\":true}\n";
  restart_server({{"ORVALIS_DOUBLE_TRANSLATE_SCRIPT", script.string()}});
  type("hello");
  ops.do_translate();
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(ops.state().truncated);
}

TEST_F(Translate, stop_keeps_the_output_drops_later_events_and_a_restart_records_only_itself) {
  // The pause between the double's lines leaves room to stop the run after its first text and
  // before its end.
  restart_server({{"ORVALIS_DOUBLE_TRANSLATE_PACE_MS", "300"}});
  const size_t before = translation_rows();
  type("你好");
  ops.do_translate();
  ASSERT_TRUE(app_test::wait_until([&] { return !ops.state().output.empty(); }));
  ops.stop();
  // Taken right after the stop: this much of the answer must stay, and the lines still on their
  // way must not add to it.
  const std::string kept = ops.state().output.shown();
  EXPECT_FALSE(ops.state().running);
  // The old run's remaining lines arrive meanwhile and change nothing.
  ASSERT_TRUE(app_test::wait_quiet());
  EXPECT_EQ(ops.state().output.shown(), kept);
  EXPECT_EQ(translation_rows(), before);

  ops.do_translate();  // may start at once
  EXPECT_TRUE(ops.state().running);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(ops.state().output.shown(), "Hello world");
  // The result is not checked here on purpose. This waits for the first new row, the settling
  // after it gives a second one time to land, and the exact count below then rules out both none
  // and two.
  app_test::wait_until([&] { return translation_rows() > before; });
  app_test::settle();
  EXPECT_EQ(translation_rows(), before + 1) << "the stopped run must not be recorded";
}

// Enter in the input translates; Enter with Ctrl (the secondary modifier) or Shift does not.
TEST_F(Translate, plain_enter_translates_and_a_modified_enter_does_not) {
  restart_server({});
  type("你好");
  auto* in = d->input("input-translate-source");
  for (const auto mods :
       {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
    QTest::keyClick(in, Qt::Key_Return, mods);
    EXPECT_FALSE(ops.state().running) << int(mods);
  }
  // Typed again so that the plain Enter starts from known text, whatever the two modified keys did
  // to the input.
  type("你好");
  QTest::keyClick(in, Qt::Key_Return);
  EXPECT_TRUE(ops.state().running);
  ASSERT_TRUE(wait_idle());
}

TEST_F(Translate, starting_twice_or_with_blank_text_does_nothing) {
  type("  \n ");
  // A refused start must leave the earlier output alone; a run that began would have cleared it.
  edit(ops).output.set_text("kept");
  ops.do_translate();
  EXPECT_FALSE(ops.state().running);
  EXPECT_EQ(ops.state().output.shown(), "kept");
  // The flag is set by hand, with no real run behind it. Each accepted start takes a new gen, so
  // an unchanged gen shows that the second call was turned away.
  edit(ops).running = true;
  const uint64_t gen = ops.state().gen;
  type("hello");
  ops.do_translate();
  EXPECT_EQ(ops.state().gen, gen);
  edit(ops).running = false;
}

TEST_F(Translate, request_languages_follow_the_model_list) {
  restart_server({});
  // No language list: the text decides and no source goes.
  seed({translate_model("tr-plain", std::nullopt)});
  // A leftover source that must not be sent: without a language list the request for "hello" goes
  // out with target "zh" and no source.
  edit(ops).source = "fr";
  type("hello");
  ops.do_translate();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(translate_requests().back().dump(),
            R"({"model":"tr-plain","text":"hello","target":"zh","stream":true})");

  // The model's own list: the chosen pair, source included.
  seed({translate_model("tr-x", meta_of({"zh", "en", "fr", "ja"}))});
  // Set after the first run, which worked with a target taken from the text. With a list, both
  // choices go out as they stand.
  edit(ops).target = "ja";
  edit(ops).source = "fr";
  type("bonjour");
  ops.do_translate();
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(translate_requests().back().dump(),
            R"({"model":"tr-x","text":"bonjour","target":"ja","stream":true,"source":"fr"})");
}

TEST_F(Translate, swap_choose_flip_and_the_foreign_language) {
  type("");
  // Swapping turns the old target "en" into the source. With the source on automatic and no text
  // to detect, the new target falls back to "zh".
  ops.swap_langs();  // en, auto, nothing detected
  EXPECT_EQ(ops.state().target, "zh");
  EXPECT_EQ(ops.state().source, "en");
  // The first argument picks the side: true for the target, false for the source. A target other
  // than Chinese or English is also remembered as foreign, which the flip below uses.
  ops.choose_lang(true, "fr");
  EXPECT_EQ(ops.state().target, "fr");
  EXPECT_EQ(ops.state().foreign, "fr");
  ops.choose_lang(false, std::nullopt);
  EXPECT_FALSE(ops.state().source.has_value());

  // Typing text in the target's language with detection on flips the target at once.
  edit(ops).target = "zh";
  // Chinese text with target "zh" would translate into its own language, so the target moves to
  // the remembered "fr". No render is needed for it.
  type("今天天气很好");
  EXPECT_EQ(ops.state().target, "fr");
  // With a fixed source nothing flips.
  edit(ops).source = "en";
  // Source, target and text are all English here, and still the target stays, because a fixed
  // source turns detection off.
  edit(ops).target = "en";
  type("hello there");
  EXPECT_EQ(ops.state().target, "en");
}

TEST_F(Translate, picker_opens_switches_closes_and_empties_its_search) {
  auto* search = d->input("input-lang-search");
  // Text left over from an earlier search, which would otherwise filter the list that is about to
  // open.
  search->set_text("fr");
  ops.toggle_picker(true);
  EXPECT_EQ(ops.state().picker, TranslatePicker::Target);
  EXPECT_TRUE(search->text().isEmpty());
  ASSERT_TRUE(ops.state().picker_scroll_row.has_value());
  search->set_text("ja");
  // Asking for the other side while the picker is open switches it over; only asking for the same
  // side again closes it.
  ops.toggle_picker(false);
  EXPECT_EQ(ops.state().picker, TranslatePicker::Source);
  EXPECT_TRUE(search->text().isEmpty());
  EXPECT_FALSE(ops.state().picker_scroll_row.has_value()) << "automatic source: nothing to show";
  ops.toggle_picker(false);
  EXPECT_EQ(ops.state().picker, TranslatePicker::None);
  ops.toggle_picker(true);
  ops.choose_lang(true, "ja");
  EXPECT_EQ(ops.state().picker, TranslatePicker::None);
}

TEST_F(Translate, a_model_without_the_target_moves_it_with_a_notice_that_lives_4s) {
  edit(ops).target = "ja";
  // Rendering is what checks the chosen languages against the model. "ja" is in the list here, so
  // nothing moves and no notice appears.
  d->render();
  EXPECT_FALSE(ops.state().notice.has_value());
  // The current model lacks "ja"; its name comes from another catalog model's list.
  seed({translate_model("tr-x", meta_of({"zh", "en", "fr"})),
        translate_model("tr-other", meta_of({"zh", "ja"}))});
  d->render();
  EXPECT_EQ(ops.state().target, "en");
  ASSERT_TRUE(ops.state().notice.has_value());
  // The current model no longer lists "ja", so "Name ja" can only come from tr-other, while "Name
  // en" is in its own list.
  EXPECT_EQ(*ops.state().notice, "This model doesn't support Name ja; switched to Name en");

  // A second notice 2 s later keeps its own 4 s.
  app_test::wait_until([] { return false; }, 2000);
  edit(ops).source = "de";
  d->render();
  // No model lists "de", so the bare code stands in for its name. An unsupported source goes back
  // to automatic detection, not to another language.
  EXPECT_EQ(*ops.state().notice, "This model doesn't support de; switched to Detect language");
  // Counts the notice timers that have run out, including one whose notice was replaced. The first
  // timer ends 4 s after the first notice, about 2 s into the second, which must survive it and go
  // when its own 4 s are over.
  const uint64_t ended = ops.notice_ends();
  ASSERT_TRUE(app_test::wait_until([&] { return ops.notice_ends() > ended; }));
  EXPECT_TRUE(ops.state().notice.has_value()) << "the first timer cleared the second notice";
  EXPECT_TRUE(app_test::wait_until([&] { return !ops.state().notice.has_value(); }));
}

TEST_F(Translate, clear_empties_input_and_output_and_waits_for_a_run) {
  type("hello");
  edit(ops).output.set_text("bonjour");
  edit(ops).truncated = true;
  const auto& row = app::capability::clear_row(data::domain::Domain::translate);
  ASSERT_NE(row.clear, nullptr);
  // Only the flag is needed to see the clear action disabled; it is taken back before the row's
  // clear is called.
  edit(ops).running = true;
  EXPECT_TRUE(app::capability::clear_disabled(*d, data::domain::Domain::translate));
  edit(ops).running = false;
  row.clear(*d);
  EXPECT_TRUE(d->input("input-translate-source")->text().isEmpty());
  EXPECT_TRUE(ops.state().output.empty());
  EXPECT_FALSE(ops.state().truncated);
}

TEST_F(Translate, the_example_button_never_repeats_and_waits_for_a_run) {
  auto& examples = d->get<app::ExamplesOps>();
  auto* in = d->input("input-translate-source");
  for (bool en : {true, false}) {
    i18n::EN = en;
    // Starts from what the input holds, so the first example of the second language is also
    // compared with the last one of the first.
    QString previous = in->text();
    for (int i = 0; i < 30; ++i) {
      examples.fill_translate_example();
      EXPECT_NE(in->text(), previous);
      const auto list = app::examples::list(app::examples::TRANSLATE, en);
      // The example must come from the list of the current language, so a pick left over from the
      // other one fails here.
      EXPECT_NE(std::find(list.begin(), list.end(), in->text().toStdString()), list.end());
      previous = in->text();
      QThread::usleep(137);
    }
  }
  // While a run is going the button must not replace the text being translated.
  edit(ops).running = true;
  const QString before = in->text();
  examples.fill_translate_example();
  EXPECT_EQ(in->text(), before);
  edit(ops).running = false;
}

TEST_F(Translate, every_example_button_fills_its_inputs_in_both_languages) {
  auto& examples = d->get<app::ExamplesOps>();
  struct Case {
    // A pointer to the member function, so that one loop can press every button. Some buttons fill
    // several inputs together, hence the list of ids.
    void (app::ExamplesOps::*fill)();
    std::vector<const char*> inputs;
  };
  const Case cases[] = {
      {&app::ExamplesOps::fill_translate_example, {"input-translate-source"}},
      {&app::ExamplesOps::fill_chat_example, {"input-chat"}},
      {&app::ExamplesOps::fill_vision_example, {"input-vision"}},
      {&app::ExamplesOps::fill_science_example, {"input-science"}},
      {&app::ExamplesOps::fill_search_example, {"input-search"}},
      {&app::ExamplesOps::fill_tts_example, {"input-tts-text"}},
      {&app::ExamplesOps::fill_music_example, {"input-music-prompt", "input-music-lyrics"}},
      {&app::ExamplesOps::fill_decision_example,
       {"input-decision-context", "input-decision-question", "input-decision-options"}},
  };
  for (bool en : {false, true}) {
    i18n::EN = en;
    for (const auto& c : cases) {
      // Emptied before each press, so text from the earlier language round cannot pass for a fresh
      // example.
      for (const char* id : c.inputs) d->input(id)->set_text({});
      (examples.*c.fill)();
      for (const char* id : c.inputs) EXPECT_FALSE(d->input(id)->text().isEmpty()) << id << en;
    }
  }
}

// Every example button waits while its page is busy: the input keeps what it holds.
TEST_F(Translate, every_example_button_waits_while_its_page_is_busy) {
  auto& examples = d->get<app::ExamplesOps>();
  auto& convo = d->get<app::ConvoOps>();
  struct Case {
    void (app::ExamplesOps::*fill)();
    const char* input;
    std::function<void(bool)> busy;
  };
  // Makes the switch that marks one conversation pane as busy. The pane is captured by value
  // because the parameter is gone by the time the returned lambda runs.
  const auto pane = [&](nav::Pane p) {
    return [&, p](bool on) { edit(convo).convos[size_t(p)].pending = on; };
  };
  const Case cases[] = {
      {&app::ExamplesOps::fill_chat_example, "input-chat", pane(nav::Pane::Chat)},
      {&app::ExamplesOps::fill_vision_example, "input-vision", pane(nav::Pane::Vision)},
      {&app::ExamplesOps::fill_science_example, "input-science", pane(nav::Pane::Science)},
      {&app::ExamplesOps::fill_search_example, "input-search",
       [&](bool on) { edit(d->get<app::KbOps>()).search_busy = on; }},
      {&app::ExamplesOps::fill_tts_example, "input-tts-text",
       [&](bool on) { edit(d->get<app::TtsOps>()).running = on; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto* in = d->input(c.input);
    in->set_text("my own words");
    c.busy(true);
    (examples.*c.fill)();
    EXPECT_EQ(in->text(), "my own words");
    // The second press, with the flag off, shows that the first was held back by the busy state
    // and not by a button that does nothing.
    c.busy(false);
    (examples.*c.fill)();
    EXPECT_NE(in->text(), "my own words");
  }
}

TEST_F(Translate, example_placeholders_follow_a_language_switch) {
  i18n::EN = false;
  // The language flag alone changes nothing on screen: look_changed() reports the switch and the
  // render after it sets the placeholders anew.
  d->look_changed();
  d->render();
  const QString zh = d->input("input-translate-source")->placeholder();
  EXPECT_TRUE(zh.startsWith(QStringLiteral("比如："))) << zh.toStdString();
  i18n::EN = true;
  d->look_changed();
  d->render();
  const QString en = d->input("input-translate-source")->placeholder();
  EXPECT_TRUE(en.startsWith(QStringLiteral("e.g. "))) << en.toStdString();
  EXPECT_TRUE(d->input("input-decision-options")->placeholder().contains('\n'))
      << "the options placeholder is the bare list";
  // A look change that keeps the language (a theme switch) keeps the example.
  d->look_changed();
  d->render();
  // Since a new pick could give another example, the same string shows that none was made.
  EXPECT_EQ(d->input("input-translate-source")->placeholder(), en);
}

}  // namespace translate_test
