/*
 * Runs one DNA job at a time for the page. A start checks the fields, raises s_.counter and
 * launches the engine off the UI thread; adopt puts the child in slot_ and has it watched, and
 * finish turns its two logs into a result or an error. The counter is the round's identity: a
 * start and a stop both raise it, and a late callback compares the number it captured with the
 * current one. Stopping hands the child and the round's files over as one Taken to be reaped.
 */
#include "app/dna/ops.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/catalog/ops.h"
#include "app/core/background.h"
#include "app/core/desktop.h"
#include "app/core/file_pick.h"
#include "app/core/run_clock.h"
#include "app/defaults/ops.h"
#include "app/research/ops.h"
#include "app/selection/ops.h"
#include "app/selection/rules.h"
#include "common/profile.h"
#include "serve/argv.h"
#include "serve/jobs.h"
#include "support/fd_io.h"
#include "support/read_file.h"
#include "support/text.h"
#include "texts/i18n.h"

namespace vestral_desktop::app {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view EXAMPLE =
    "ACATTTGCTTCTGACACAACTGTGTTCACTAGCAACCTCAAACAGACACCATGGTGCATCTGACTCCTGAGGAGAAGTCTGCCGTTAC"
    "TGCCCTGTGGGGCAAGGTGAACGTGGATGAAG";

// An absent input reads as empty text, which parse_params then judges like an empty field.
std::string text_of(const Desktop& d, std::string_view id) {
  const TextInput* in = d.input(id);
  return in ? in->text().toStdString() : std::string();
}

// Only files the round itself creates are listed. A FASTA file chosen by the user is not part of
// DnaRound, so cleaning up a round cannot delete it.
std::vector<std::filesystem::path> files_of(const DnaRound& r) {
  std::vector<std::filesystem::path> files;
  if (r.fasta) files.push_back(*r.fasta);
  files.push_back(r.out);
  files.push_back(r.err);
  return files;
}

// Errors are dropped because a round that failed early may not have created all of its files.
void remove_files(const DnaRound& r) {
  for (const auto& f : files_of(r)) {
    std::error_code ignored;
    std::filesystem::remove(f, ignored);
  }
}

// Writes the typed sequence exactly as typed, no header line; the file is created anew, never
// through a link, readable by the user alone.
std::expected<void, std::error_code> write_fasta(const std::filesystem::path& path,
                                                 const std::string& seq) {
  auto fd = serve::jobs::create_fresh(path);
  if (!fd) return std::unexpected(fd.error());
  return dessaro_core::fd_io::write_all(fd->get(), seq);
}

}  // namespace

std::filesystem::path DnaOps::run_dir() { return kelvarn_common::profile::root() / "tmp" / "dna"; }

// Time and counter together name the round: counter 3 at millisecond 1700000000000 gives
// orvalis-dna-1700000000000-3.out.log. Pass fasta as false when the user chose a file, since no
// copy of it is written.
DnaRound DnaOps::round_for(uint64_t counter, bool fasta) {
  const std::string stem =
      "orvalis-dna-" + std::to_string(kelvarn_common::now_millis()) + "-" + std::to_string(counter);
  const auto dir = run_dir();
  DnaRound r{dir / (stem + ".out.log"), dir / (stem + ".err.log"), std::nullopt};
  if (fasta) r.fasta = dir / (stem + ".fa");
  return r;
}

std::expected<void, std::error_code> DnaOps::ensure_run_dir() {
  const auto dir = run_dir();
  std::error_code ec;
  // Only the parent is created with default permissions; the last folder is left to mkdir below,
  // so that it has no wider mode even for a moment.
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  // The sequences may be someone's genetic data: the folder is the user's alone.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  // lstat looks at the entry itself, so a link in the folder's place fails the S_ISDIR test
  // instead of being followed.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  // A folder that already existed may have a wider mode, such as 0755, and is narrowed before use.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(std::error_code(errno, std::generic_category()));
  return {};
}

std::string DnaOps::page_model() const {
  return selection::model_for(d_.get<SelectionOps>().picture(), data::domain::Domain::life_science);
}

// The result is stored with the model that produced it. When the page moves to another model the
// result is hidden, not deleted, and it shows again if the page returns to that model.
const dna::DnaResult* DnaOps::shown_result() const {
  if (!s_.result || s_.result->first != page_model()) return nullptr;
  return &s_.result->second;
}

bool DnaOps::life_science_available() const { return d_.get<ResearchOps>().life_science_offered(); }

void DnaOps::start_dna() {
  if (s_.running) return;
  // The previous outcome goes before the checks below, so a refused start leaves no old result
  // beside its own error.
  if (s_.result || s_.error) {
    DnaState& s = edit();
    s.result.reset();
    s.error.reset();
  }
  const auto params =
      dna::parse_params(s_.mode == DnaMode::Score, text_of(d_, "input-dna-bases"),
                        text_of(d_, "input-dna-temperature"), text_of(d_, "input-dna-seed"));
  if (!params) {
    edit().error = i18n::Message::tr(std::string(dna::param_error_key(params.error())));
    return;
  }
  // A refusal here returns without setting an error, and nothing has been marked as running yet.
  if (!d_.get<SelectionOps>().ensure_model_or_prompt(data::domain::Domain::life_science)) return;
  const std::string model = data::domain::domain_model(data::domain::Domain::life_science,
                                                       d_.get<DefaultsOps>().state().table,
                                                       d_.get<CatalogOps>().state().models);
  if (model.empty()) {
    spdlog::warn("[dna] 能力矩阵的生命科学行没有默认模型 id");
    edit().error = i18n::Message::tr("cap.dna.failed");
    return;
  }
  std::optional<std::filesystem::path> chosen;
  // The file was picked earlier and may have vanished since. With the error_code overload a failed
  // lookup also counts as not a regular file.
  if (s_.file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(s_.file->second, ec)) {
      edit().error = i18n::Message::tr("cap.dna.file_gone");
      return;
    }
    chosen = s_.file->second;
  }
  // A chosen file wins over typed text, which is then left unread. The text is copied here because
  // the background step must not touch the page's inputs.
  const std::string seq = chosen ? std::string() : text_of(d_, "input-dna-seq");

  DnaState& s = edit();
  s.running = true;
  // This number is captured by the callbacks below; once s_.counter moves past it they belong to a
  // stale round.
  const uint64_t gen = ++s.counter;
  s.started = std::chrono::steady_clock::now();
  const DnaRound round = round_for(gen, !chosen);
  // Recorded before the launch, so that stop() can hand over the files even while no child exists
  // yet.
  s.run_files = round;
  shown_secs_ = 0;

  struct Launched {
    std::optional<dessaro_core::process::Child> child;
    std::string error;
  };
  run_in_background(
      &d_,
      [round, model, seq, chosen, run = *params] {
        // Each failed step goes through here, so a half-written FASTA file or an unused log does
        // not stay on disk.
        auto fail = [&](std::string why) {
          remove_files(round);
          return std::make_shared<Launched>(Launched{std::nullopt, std::move(why)});
        };
        if (auto made = ensure_run_dir(); !made) return fail(made.error().message());
        std::filesystem::path input;
        if (chosen) {
          input = *chosen;
        } else if (round.fasta) {
          if (auto wrote = write_fasta(*round.fasta, seq); !wrote)
            return fail(wrote.error().message());
          input = *round.fasta;
        } else {
          return fail("没有序列来源");
        }
        // The model id is checked before it becomes a command-line argument. The input file is
        // complete by now, as the child is given only its path.
        if (auto refused = serve::engine::refused_values({model})) return fail(refused->to_text());
        auto child = serve::jobs::dna_spawn(dna::run_args(model, input.string(), run),
                                            {round.out, round.err});
        if (!child) return fail(child.error().message());
        return std::make_shared<Launched>(Launched{std::move(*child), {}});
      },
      [gen, round, model](Desktop& d, std::shared_ptr<Launched> launched) {
        d.get<DnaOps>().adopt(gen, std::move(launched->child), round, model, launched->error);
      },
      on_failure([gen, round, model](Desktop& d, const i18n::Message& why) {
        // Covers a background step that itself failed and so did not reach its own cleanup.
        remove_files(round);
        d.get<DnaOps>().adopt(gen, std::nullopt, round, model, why.to_text());
      }));
}

// Takes over what the launch produced. If start took number 4 and a stop raised the counter to 5,
// the child arriving with 4 is not put in the slot but reaped. The files are handed over again,
// although stop() already did so, because the launch may have created them afterwards.
void DnaOps::adopt(uint64_t gen, std::optional<dessaro_core::process::Child> child, DnaRound round,
                   std::string model, std::string error) {
  if (s_.counter != gen) {
    // Stopped or cleared while launching: the child and the files go to the reaper.
    reap_later(Taken{std::move(child), files_of(round)});
    return;
  }
  if (!child) {
    spdlog::warn("[dna] 起 DNA 子进程失败 error={}", error);
    DnaState& s = edit();
    s.running = false;
    s.started.reset();
    s.run_files.reset();
    s.error = i18n::Message::tr("cap.dna.failed");
    return;
  }
  // The pid must be read before the child is moved into the slot.
  const pid_t pid = child->pid();
  slot_.put(std::move(*child));
  watch_job(
      &d_, slot_, pid, 200ms, [this, gen] { return s_.counter == gen; },
      [this, gen, round, model](JobEnd end) { finish(gen, std::move(end), round, model); },
      seconds_redraw(d_, s_.started, shown_secs_));
}

void DnaOps::finish(uint64_t gen, JobEnd end, DnaRound round, std::string model) {
  // An empty JobEnd counts as failure, the same as an unsuccessful exit.
  const bool success = end && end->success();
  run_in_background(
      &d_,
      [round, success] {
        // An unreadable log becomes empty text, which outcome_of reports as a failure. Both logs
        // must be in memory before the files are removed.
        const std::string out = dessaro_core::read_private(round.out).value_or("");
        const std::string err = dessaro_core::read_private(round.err).value_or("");
        remove_files(round);
        return dna::outcome_of(success, out, err);
      },
      [model](Desktop& d, std::expected<dna::DnaResult, i18n::Message> outcome) {
        DnaState& s = d.get<DnaOps>().edit();
        s.running = false;
        s.started.reset();
        s.run_files.reset();
        if (outcome)
          s.result = std::pair{model, std::move(*outcome)};
        else
          s.error = std::move(outcome.error());
      },
      [gen](const Desktop& d) { return d.get<DnaOps>().state().counter == gen; });
}

// Makes the current round stale and gives up its child and files. The caller must pass the
// returned Taken to the reaper. clear_dna calls this even when nothing is running.
Taken DnaOps::stop() {
  DnaState& s = edit();
  ++s.counter;
  s.running = false;
  s.started.reset();
  Taken taken{slot_.take(), {}};
  if (s.run_files) taken.files = files_of(*s.run_files);
  s.run_files.reset();
  return taken;
}

// The sequence, chosen file and numbers stay, so the same run can be started again.
void DnaOps::cancel_dna() {
  if (!s_.running) return;
  Taken taken = stop();
  edit().error = i18n::Message::tr("cap.dna.stopped");
  reap_later(std::move(taken));
}

void DnaOps::clear_dna() {
  Taken taken = stop();
  DnaState& s = edit();
  s.result.reset();
  s.error.reset();
  s.file.reset();
  if (TextInput* in = d_.input("input-dna-seq")) in->set_text({});
  reap_later(std::move(taken));
}

// A result or error from the other mode no longer fits the page and is dropped; choosing the
// current mode again keeps it.
void DnaOps::set_dna_mode(DnaMode mode) {
  if (s_.running || s_.mode == mode) return;
  DnaState& s = edit();
  s.mode = mode;
  s.result.reset();
  s.error.reset();
}

void DnaOps::pick_dna_file() {
  if (s_.running) return;
  file_pick::pick_one_path(&d_, "app.dialog.dna_file",
                           [this](std::optional<std::filesystem::path> path) {
                             if (path) chose_dna_file(*path);
                           });
}

// The path later becomes text on the engine's command line, so one that is not valid UTF-8 is
// refused. The refusal also drops the earlier choice.
void DnaOps::chose_dna_file(const std::filesystem::path& path) {
  DnaState& s = edit();
  s.result.reset();
  if (!dessaro_core::text::valid_utf8(path.native())) {
    s.file.reset();
    s.error = i18n::Message::tr("cap.dna.bad_path");
    return;
  }
  s.file = std::pair{file_pick::file_entry(path).first, path};
  s.error.reset();
}

void DnaOps::remove_dna_file() {
  if (s_.running || !s_.file) return;
  edit().file.reset();
}

void DnaOps::toggle_more() { edit().more = !s_.more; }

void DnaOps::fill_dna_example() {
  if (s_.running) return;
  DnaState& s = edit();
  // A chosen file would take precedence in start_dna and the example would be ignored.
  s.file.reset();
  s.result.reset();
  s.error.reset();
  if (TextInput* in = d_.input("input-dna-seq"))
    in->set_text(QString::fromUtf8(EXAMPLE.data(), qsizetype(EXAMPLE.size())));
}

void DnaOps::clear_error() {
  if (s_.error) edit().error.reset();
}

// At exit the reap runs here, on the UI thread, so nothing is left running behind the client.
void DnaOps::end_run() {
  // Raising the counter first makes any pending launch or watch callback stale.
  ++s_.counter;
  s_.running = false;
  Taken taken{slot_.take(), {}};
  if (s_.run_files) taken.files = files_of(*s_.run_files);
  s_.run_files.reset();
  taken.reap();
}

}  // namespace vestral_desktop::app
