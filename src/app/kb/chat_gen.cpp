#include "app/kb/chat_gen.h"

#include <system_error>
#include <thread>
#include <utility>

#include "app/gen/runner.h"
#include "app/kb/chat_kb.h"
#include "serve/kb_commands.h"
#include "support/guarded_thread.h"
#include "texts/i18n.h"

namespace vestral_desktop::app::kb {

namespace ek = serve::engine::kb;

std::shared_ptr<GenChild> make_gen_child() { return std::make_shared<GenChild>(); }

void run_gen(const std::vector<int64_t>& ids, const std::string& model, uint64_t gen,
             const std::shared_ptr<GenChild>& child, const std::function<void(GenMsg)>& send) {
  std::vector<i18n::Message> failures;
  uint64_t left_out = 0;
  for (size_t index = 0; index < ids.size(); ++index) {
    if (child->current.load() != gen) return;
    send(GenMsg{.kind = GenMsg::Kind::Progress, .kb_index = index});
    auto spawned = ek::kb_digest_spawn(ids[index], model);
    if (!spawned) {
      failures.push_back(i18n::Message::verbatim(std::string(i18n::tr("kb.status.failed")) +
                                                 "\xEF\xBC\x88" + spawned.error().message() +
                                                 "\xEF\xBC\x89"));
      continue;
    }
    dessaro_core::UniqueFd out = std::move(spawned->stdout_pipe());
    dessaro_core::UniqueFd err = std::move(spawned->stderr_pipe());
    const pid_t pid = spawned->pid();
    // A stop that came in while the child was starting: this run may not keep it.
    if (auto back =
            child->slot.put_if(std::move(*spawned), [&] { return child->current.load() == gen; })) {
      gen_job::terminate(std::move(*back));
      return;
    }
    std::string err_text;
    std::thread reader;
    if (err.valid()) {
      try {
        // A reader that failed leaves the error words empty: the run's failure is then told
        // by its exit alone.
        reader = dessaro_core::guarded::start(
            [&err, &err_text] { err_text = ek::read_text_to_end(err); },
            dessaro_core::guarded::LOGGED_ONLY);
      } catch (const std::system_error&) {
        err.reset();  // no reader: the child's writes to a closed pipe fail instead of blocking
      }
    }
    ek::read_lines(out, [&](std::string_view line) {
      const GenLine read = read_gen_line(line);
      if (read.left_out) left_out += *read.left_out;
      if (read.progress)
        send(GenMsg{.kind = GenMsg::Kind::Progress,
                    .kb_index = index,
                    .files_done = read.progress->files_done,
                    .files_total = read.progress->files_total});
    });
    // Gone from the slot: a stop or the shutdown took the child and ends it.
    auto mine = child->slot.take_if(pid);
    if (reader.joinable()) reader.join();
    if (!mine) return;
    const auto status = mine->wait();
    if (!status || !status->success()) failures.push_back(error_of(err_text));
  }
  send(GenMsg{.kind = GenMsg::Kind::Done, .failures = std::move(failures), .left_out = left_out});
}

void chat_gen_tear_down(GenChild& child) {
  child.current.store(0);
  child.slot.kill_and_reap();
}

}  // namespace vestral_desktop::app::kb
