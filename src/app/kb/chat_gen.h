// The digest run's worker side: the slot that holds the running `kb digest` child with the live
// run number, the messages the worker sends to the UI thread, and the worker's body. KbOps starts
// one worker thread per run and stops the child through the slot.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/job_slot.h"
#include "texts/message.h"

namespace vestral_desktop::app::kb {

// Shared by KbOps and each worker thread. `current` is the live run number: a start and a stop
// store the new one before anything else, so a worker of an older run stops at its next check and
// never keeps a child (checked under the slot's lock when it puts one in).
struct GenChild {
  JobSlot slot;
  std::atomic<uint64_t> current{0};
};
std::shared_ptr<GenChild> make_gen_child();

// What a worker tells the UI thread: progress of the knowledge base at `kb_index`, or the end of
// the run with its failure texts (in target order) or the documents left without a digest.
struct GenMsg {
  enum class Kind : uint8_t { Progress, Done } kind = Kind::Progress;
  size_t kb_index = 0;
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  std::vector<i18n::Message> failures;
  uint64_t left_out = 0;
};

// The worker's body: for each id in turn one tied `kb digest` child, its output read line by line
// into `send`, its standard error on a reader thread. Ends without `Done` once `gen` is no longer
// current; blocks until the last child has ended.
void run_gen(const std::vector<int64_t>& ids, const std::string& model, uint64_t gen,
             const std::shared_ptr<GenChild>& child, const std::function<void(GenMsg)>& send);

// Shutdown: the held child is killed at once and reaped; its worker then ends quietly.
void chat_gen_tear_down(GenChild& child);

}  // namespace vestral_desktop::app::kb
