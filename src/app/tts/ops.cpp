/*
 * Runs one round of speech synthesis at a time as a child process and keeps the page state in step
 * with it. start() checks the input, claims the round's files and spawns the child in the
 * background; adopt() puts the child in the slot and has it watched; on_tick() reports progress
 * and on_end() turns the logs into a result or an error. The counter in the state ties these steps
 * together: every start and every hard stop adds 1, and a callback carrying an older number must
 * not touch the state. Playback and saving work on the finished WAV, which outlives its round
 * until a deletion pass.
 */
#include "app/tts/ops.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <cmath>
#include <system_error>

#include "app/core/desktop.h"
#include "app/core/file_save.h"
#include "app/core/run_clock.h"
#include "app/defaults/ops.h"
#include "app/import/ops.h"
#include "app/selection/ops.h"
#include "app/speech/ops.h"
#include "app/write/ops.h"
#include "app/write/rules.h"
#include "common/export_dir.h"
#include "common/log.h"
#include "common/profile.h"
#include "serve/jobs.h"
#include "support/private_temp.h"
#include "support/read_file.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

namespace {

using data::domain::Domain;

const data::engine_defaults::SlotPick* speech_slot(const Desktop& d) {
  return d.get<DefaultsOps>().state().table.ability("tts");
}

std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

}  // namespace

namespace tts {

// The three files of a round share one claimed stem: a stem x gives x.wav, x.out.log and
// x.err.log. When no stem can be claimed the error goes to the caller and there is no round.
std::expected<Round, std::error_code> Round::make(uint64_t counter) {
  const auto stem = dessaro_core::private_temp::claim_stem(
      "orvalis-tts-", kelvarn_common::now_millis(), counter, ".out.log");
  if (!stem) return std::unexpected(stem.error());
  const auto with = [&](std::string_view end) { return stem->string() + std::string(end); };
  return Round{with(".wav"), with(".out.log"), with(".err.log")};
}

void Round::remove_all() const {
  for (const auto* p : {&out_log, &err_log, &wav}) ::unlink(p->c_str());
}

bool try_remove(const std::filesystem::path& p) {
  return ::unlink(p.c_str()) == 0 || errno == ENOENT;
}

// The pass comes before the append, so the newest retired WAV outlives this call and a save dialog
// opened on it can still copy it. Paths that could not be deleted stay in the list and are tried
// again next time.
void retire(std::vector<std::filesystem::path>& retired, std::filesystem::path path) {
  std::erase_if(retired, [](const auto& p) { return try_remove(p); });
  retired.push_back(std::move(path));
}

std::optional<std::chrono::nanoseconds> total_len(std::optional<double> stated,
                                                  std::optional<std::chrono::milliseconds> player) {
  // A stated 1.5 gives 1,500,000,000 ns. Zero, negative, infinite and NaN lengths are passed over
  // in favour of the player's duration; with neither, the length is unknown.
  if (stated && std::isfinite(*stated) && *stated > 0)
    return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(*stated * 1e9)));
  if (player) return std::chrono::duration_cast<std::chrono::nanoseconds>(*player);
  return std::nullopt;
}

}  // namespace tts

// A spawned child on its way to the slot. Whatever is not adopted is killed and its files go, also
// when the result never reaches the UI thread (the state is gone).
struct TtsOps::Spawned {
  std::optional<dessaro_core::process::Child> child;
  std::optional<std::error_code> error;
  tts::Round round;
  // adopt() empties `child` when it takes it, so the early return leaves an adopted child's files
  // to the watch or the reaper. Otherwise wait() follows kill() so that no zombie stays behind,
  // and the files go last, when the child can no longer write them.
  ~Spawned() {
    if (!child) return;
    child->kill();
    (void)child->wait();
    child.reset();
    round.remove_all();
  }
};

TtsOps::TtsOps(Desktop& d)
    : FeatureOps(d), clock_([] { return std::chrono::steady_clock::now(); }) {
  tick_.setInterval(200);
  // Repaints every 200 ms during playback. The notification comes before the test, so the end of
  // playback is painted once more before the timer stops itself.
  QObject::connect(&tick_, &QTimer::timeout, [this] {
    d_.notify();
    if (!s_.player || !s_.player->is_playing()) tick_.stop();
  });
}

TtsOps::~TtsOps() = default;

bool TtsOps::available() const { return speech_slot(d_) != nullptr; }

// The stored choice is left as it is when the slot does not offer it, so it takes effect again
// once a slot with that language is back.
std::optional<std::string> TtsOps::effective_language() const {
  const auto* slot = speech_slot(d_);
  if (!slot || !s_.language) return std::nullopt;
  for (const auto& lang : slot->speech_languages)
    if (lang.code == *s_.language) return s_.language;
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> TtsOps::default_choices() const {
  return write::tts_default_choices(d_.get<DefaultsOps>().state().table,
                                    d_.get<ImportOps>().state().imported);
}

void TtsOps::choose_default(const std::string& model) {
  if (s_.error) edit().error.reset();
  d_.get<WriteOps>().choose_tts_default(model);
}

// Two lookups: the "tts" ability names a slot, and the notes are kept by slot. Either one missing
// means no note.
std::optional<std::string> TtsOps::slot_note() const {
  const auto& table = d_.get<DefaultsOps>().state().table;
  const auto slot = table.ability_slots.find("tts");
  if (slot == table.ability_slots.end()) return std::nullopt;
  const auto& notes = d_.get<WriteOps>().state().slot_notes;
  const auto it = notes.find(slot->second);
  if (it == notes.end()) return std::nullopt;
  return it->second;
}

void TtsOps::start() {
  if (s_.running) return;
  TextInput* input = d_.input("input-tts-text");
  const std::string text = input ? trimmed(input->text()) : std::string();
  if (text.empty()) return;
  const auto* slot = speech_slot(d_);
  // Asked only when the slot names a model. A false answer ends the start without an error
  // message, unlike a missing slot or model, which sets one.
  if (slot && slot->run_id && !d_.get<SelectionOps>().ensure_model_or_prompt(Domain::tts)) return;
  if (!slot || !slot->run_id) {
    edit().error = i18n::Message::tr("cap.tts.no_model");
    return;
  }
  const std::string model = *slot->run_id;
  std::optional<std::string> voice;
  // A slot with its own voice gets no voice argument. Otherwise 1 means "male" and any other value
  // "female".
  if (!slot->speech_own_voice) voice = s_.voice == 1 ? "male" : "female";
  const std::optional<std::string> language = effective_language();

  if (d_.get<SpeechOps>().state().tts_lang_picker_open)
    d_.get<SpeechOps>().set_tts_lang_picker(false);
  TtsState& s = edit();
  s.running = true;
  // The round's number, carried by every later callback. If the counter goes from 4 to 5 here and
  // a hard stop makes it 6, the late adopt(5) sees the mismatch and leaves the state alone.
  const uint64_t gen = ++s.counter;
  s.error.reset();
  // The player was opened on the old result's WAV, so it is dropped before that file is retired.
  s.player.reset();
  tick_.stop();
  if (auto done = std::exchange(s.done, std::nullopt)) tts::retire(s.retired, done->output);
  // Taken before the spawn, so the running time shown includes the time the child needs to start.
  s.started = clock_();
  shown_secs_ = 0;
  s.progress.reset();
  s.stop_requested.reset();
  auto made = tts::Round::make(gen);
  if (!made) {
    // A shared folder under a guessable name is no stand-in: another user could have put a link
    // there for the WAV to be written through.
    kelvarn_common::log::logger("tts")->warn("起语音合成子进程失败 error=private temp folder: {}",
                                             made.error().message());
    s.running = false;
    s.started.reset();
    s.round.reset();
    s.error = i18n::Message::tr("cap.tts.retry");
    return;
  }
  // Stored before any child exists, so a stop during the spawn can already hand the round's files
  // to the reaper.
  s.round = *made;
  const tts::Round round = *made;

  // Spawning happens off the UI thread. The work captures plain copies and not `this`, and the
  // result finds TtsOps again through the Desktop it is given.
  run_in_background(
      &d_,
      [model, text, voice, language, round] {
        auto spawned = std::make_shared<Spawned>();
        spawned->round = round;
        auto child = serve::jobs::tts_spawn(model, text, voice, language, round.wav,
                                            {round.out_log, round.err_log});
        if (child) {
          spawned->child = std::move(*child);
        } else {
          spawned->error = child.error();
          kelvarn_common::log::logger("tts")->warn("起语音合成子进程失败 error={}",
                                                   child.error().message());
          // Needed here because the destructor of Spawned leaves the files alone when there is no
          // child.
          round.remove_all();
        }
        return spawned;
      },
      [gen](Desktop& d, std::shared_ptr<Spawned> spawned) { d.get<TtsOps>().adopt(gen, spawned); },
      // As a start that failed: no child, the round's files removed, the page says to retry.
      on_failure([gen, round](Desktop& d, const i18n::Message&) {
        round.remove_all();
        auto spawned = std::make_shared<Spawned>();
        spawned->round = round;
        d.get<TtsOps>().adopt(gen, spawned);
      }));
}

void TtsOps::adopt(uint64_t gen, const std::shared_ptr<Spawned>& spawned) {
  if (!spawned->child) {
    // The start failed, but a stop or a newer start has already reset the state, so there is
    // nothing to undo and no error to show.
    if (s_.counter != gen) return;
    TtsState& s = edit();
    s.running = false;
    s.started.reset();
    s.round.reset();
    s.error = i18n::Message::tr("cap.tts.retry");
    return;
  }
  if (s_.counter != gen) {
    // A stop came first: the child goes to the reaper with its files.
    Taken taken{std::exchange(spawned->child, std::nullopt),
                {spawned->round.out_log, spawned->round.err_log, spawned->round.wav}};
    reap_later(std::move(taken));
    return;
  }
  // Read before the child moves into the slot, since the watch needs the pid to name the job it
  // follows.
  const pid_t pid = spawned->child->pid();
  slot_.put(*std::exchange(spawned->child, std::nullopt));
  const tts::Round round = spawned->round;
  watch_job(
      &d_, slot_, pid, POLL, [this, gen] { return s_.counter == gen; },
      [this, gen, round](JobEnd status) { on_end(gen, round, std::move(status)); },
      [this, gen, round] { on_tick(gen, round); });
}

void TtsOps::on_tick(uint64_t gen, const tts::Round& round) {
  ++watch_ticks_;
  // Second stage of a polite stop. With SIGTERM sent at 0 s, a check at exactly 10 s still waits
  // and the next one, about 300 ms later, sends SIGKILL. stop_requested stays set, so later ticks
  // repeat the signal until the end is seen.
  if (s_.counter == gen && s_.stop_requested && clock_() - *s_.stop_requested > KILL_AFTER)
    slot_.signal(SIGKILL);
  // The running line counts whole seconds, also while no new part is reported.
  if (const int64_t secs = whole_seconds(s_.started, clock_());
      s_.counter == gen && secs != shown_secs_) {
    shown_secs_ = secs;
    d_.notify();
  }
  run_in_background(
      &d_,
      [out = round.out_log] {
        const auto text = dessaro_core::read_private(out);
        return text ? tts::latest_progress(*text) : std::nullopt;
      },
      [gen](Desktop& d, std::optional<std::pair<uint32_t, uint32_t>> pair) {
        auto& ops = d.get<TtsOps>();
        // Checked again on the UI thread, because a stop or a new round may have come while the
        // log was being read. An unchanged pair is dropped, so the state is edited only when the
        // progress moves.
        if (!pair || ops.s_.counter != gen || ops.s_.progress == pair) return;
        ops.edit().progress = pair;
      });
}

void TtsOps::on_end(uint64_t gen, tts::Round round, JobEnd status) {
  const bool success = status && status->success();
  run_in_background(
      &d_,
      [round, success] {
        // Both logs are read before they are deleted. An unreadable log counts as empty, and an
        // empty output log leads to a failure even after a successful exit, since it holds no
        // result line.
        const std::string out = dessaro_core::read_private(round.out_log).value_or("");
        const std::string err = dessaro_core::read_private(round.err_log).value_or("");
        ::unlink(round.out_log.c_str());
        ::unlink(round.err_log.c_str());
        return tts::outcome_of(success, out, err);
      },
      [gen, round](Desktop& d, tts::Outcome outcome) {
        auto& ops = d.get<TtsOps>();
        // `applied` means the round is still the current one; `held` means its result is also kept
        // in the state. In every other case (failed, stopped without a result, or overtaken)
        // nothing refers to the WAV any more and it is deleted at the end.
        const bool applied = ops.s_.counter == gen;
        const bool held = applied && std::holds_alternative<tts::TtsDone>(outcome);
        if (applied) {
          TtsState& s = ops.edit();
          // Remembers that the user asked for the stop, so a round ending without a result says
          // "stopped" and not the engine's failure. A round that still delivered its result after
          // SIGTERM keeps it.
          const bool stopping = std::exchange(s.stop_requested, std::nullopt).has_value();
          s.running = false;
          s.started.reset();
          s.round.reset();
          if (auto* done = std::get_if<tts::TtsDone>(&outcome)) {
            // Only the round's own WAV is played, saved and deleted: a path the engine names
            // elsewhere is never touched.
            if (done->output != round.wav.string()) {
              kelvarn_common::log::logger("tts")->warn("语音合成输出路径与本轮不符 said={} wav={}",
                                                       done->output, round.wav.string());
              done->output = round.wav.string();
            }
            s.done = std::move(*done);
          } else {
            s.error = stopping ? i18n::Message::tr("cap.tts.stopped")
                               : std::get<i18n::Message>(std::move(outcome));
          }
        }
        if (!held) work_pool().start([wav = round.wav] { ::unlink(wav.c_str()); });
      });
}

// Moving the counter first makes all callbacks of the round stale. The caller must reap what is
// returned. While the spawn is still under way only the files are in it; the child turns up later
// in adopt(), which sends it to the reaper because its number is old.
Taken TtsOps::stop_round() {
  TtsState& s = edit();
  ++s.counter;
  s.running = false;
  s.started.reset();
  s.stop_requested.reset();
  Taken taken;
  taken.child = slot_.take();
  if (auto round = std::exchange(s.round, std::nullopt))
    taken.files = {round->out_log, round->err_log, round->wav};
  return taken;
}

void TtsOps::cancel() {
  if (!s_.running) return;
  // After a successful SIGTERM the round stays current and running, so on_end() still applies its
  // outcome. A second press, or a signal that reaches no child, falls through to the hard stop.
  if (!s_.stop_requested && slot_.signal(SIGTERM)) {
    edit().stop_requested = clock_();
    return;
  }
  Taken taken = stop_round();
  edit().error = i18n::Message::tr("cap.tts.stopped");
  reap_later(std::move(taken));
}

void TtsOps::remove_outputs() {
  TtsState& s = edit();
  s.player.reset();
  tick_.stop();
  // Unlike in tts::retire, the current WAV joins the list before the pass, so it is deleted at
  // once. A path that cannot be removed stays for a later pass.
  if (auto done = std::exchange(s.done, std::nullopt)) s.retired.push_back(done->output);
  std::erase_if(s.retired, [](const auto& p) { return tts::try_remove(p); });
}

void TtsOps::clear() {
  Taken taken = stop_round();
  remove_outputs();
  edit().error.reset();
  if (TextInput* input = d_.input("input-tts-text")) input->set_text({});
  reap_later(std::move(taken));
}

void TtsOps::end_run() {
  Taken taken = stop_round();
  // Reaps right here instead of handing the child over as clear() does, and leaves the typed text
  // in place.
  taken.reap();
  remove_outputs();
}

void TtsOps::save() {
  if (!s_.done) return;
  // The result asked for is saved, even when a new round has replaced it while the dialog was
  // open (its WAV waits in `retired` until the next deletion pass).
  std::filesystem::path source = s_.done->output;
  const std::string name = std::string(i18n::tr("cap.tts.file_stem")) + ".wav";
  // The dialog adds the extension itself, so its overwrite question names the real file.
  file_save::ask_in_export_dir(
      &d_,
      {"app.dialog.save_speech", name, QStringLiteral("tts-save-dialog"), QStringLiteral("wav")},
      [source](Desktop& d, std::filesystem::path chosen) {
        d.get<TtsOps>().save_to(source, chosen);
      });
}

void TtsOps::save_to(const std::filesystem::path& source, const std::filesystem::path& chosen) {
  std::filesystem::path target = chosen;
  if (!target.has_extension()) target += ".wav";
  std::error_code ec;
  std::filesystem::copy_file(source, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) {
    // The success message uses the same field as the errors, so the next start or clear removes it
    // too.
    edit().error = i18n::Message::trf("cap.tts.saved",
                                      {{"p", QString::fromUtf8(target.c_str()).toStdString()}});
  } else {
    edit().error = i18n::Message::trf("cap.tts.save_failed", {{"e", ec.message()}});
  }
}

void TtsOps::set_voice(uint8_t voice) {
  if (s_.running || s_.voice == voice) return;
  edit().voice = voice;
}

void TtsOps::set_language(std::optional<std::string> code) {
  d_.get<SpeechOps>().set_tts_lang_picker(false);
  if (!s_.running) edit().language = std::move(code);
}

void TtsOps::toggle_lang_picker() {
  auto& speech = d_.get<SpeechOps>();
  // An open picker closes in any case; a closed one opens only while no round is running.
  speech.set_tts_lang_picker(speech.state().tts_lang_picker_open ? false : !s_.running);
}

void TtsOps::toggle_play() {
  if (!s_.done) return;
  // The player is opened on the first press and kept until a new round or a clear drops it. A
  // failed open leaves none, so the next press tries again.
  if (!s_.player) {
    auto opened = kelvarn_audio::player::Player::open(s_.done->output);
    if (!opened) {
      kelvarn_common::log::logger("tts")->warn("语音合成放音打不开：{}", opened.error().text);
      edit().error = i18n::Message::tr("cap.tts.play_failed");
      return;
    }
    edit().player = std::move(*opened);
  }
  TtsState& s = edit();
  // The timer is left running here: its next timeout repaints the paused state and then stops it.
  if (s.player->is_playing()) {
    s.player->pause();
    return;
  }
  if (s.player->play()) {
    tick_.start();
  } else {
    s.error = i18n::Message::tr("cap.tts.play_failed");
  }
}

void TtsOps::pause_play() {
  if (!s_.player || !s_.player->is_playing()) return;
  edit().player->pause();
  tick_.stop();
}

tts::PlayState TtsOps::play_state() const {
  const std::optional<double> stated =
      s_.done ? std::optional<double>(s_.done->seconds) : std::nullopt;
  if (!s_.player)
    return {std::chrono::milliseconds(0), false, tts::total_len(stated, std::nullopt)};
  const auto total = tts::total_len(stated, s_.player->duration());
  // A finished player reads as stopped at the start, not at its end.
  if (s_.player->is_finished()) return {std::chrono::milliseconds(0), false, total};
  return {s_.player->position(), s_.player->is_playing(), total};
}

}  // namespace vestral_desktop::app
