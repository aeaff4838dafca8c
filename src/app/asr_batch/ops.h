// The batch transcription job: start over picked or dropped files and folders, one engine
// `batch` child at a time (never beside a single-file transcription), its log read every second
// into the panel's view, stop (terminate signal, then a kill on the eleventh stop tick), close,
// and the files-and-folders picker. The only writer of AsrBatchState.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/asr_batch/state.h"
#include "app/core/feature.h"
#include "app/core/job_slot.h"

namespace vestral_desktop::app {

namespace asr_batch {
struct Poll;

// 2: no child, or still running and not forced; 1: it exited with status 0 and was taken out;
// 0: it exited otherwise, or was killed (forced, or its status could not be read) and taken out.
int reap(JobSlot& slot, bool force);
// The terminate signal to the held child (a kill when it cannot be sent); the child stays.
void signal_stop(JobSlot& slot);
}  // namespace asr_batch

class AsrBatchOps : public FeatureOps<AsrBatchState> {
 public:
  using FeatureOps::FeatureOps;
  ~AsrBatchOps() override;
  // How long a batch still running when the client closes gets to end after its SIGTERM.
  static constexpr auto CLOSE_GRACE = std::chrono::seconds(2);

  // The files-and-folders dialog, then `start` with the choice. Nothing while a single-file
  // transcription or a batch runs, or the dialog is already open.
  void pick();
  // A single-file run waits while a batch runs or its file dialog is open.
  bool holds_single() const { return state().running || state().picking; }
  // Starts a batch over `paths` (files and folders, in order). Nothing for no paths, while a
  // single-file transcription or a batch runs, or when the model gate refuses.
  void start(std::vector<std::filesystem::path> paths);
  // Asks the running batch to stop; a second press does nothing.
  void stop();
  // Back to the plain layout; only between batches.
  void close();
  // Paths dropped on the panel: one folder or several paths start a batch, one file goes to the
  // single-file transcription (closing a finished panel first).
  void drop(std::vector<std::filesystem::path> paths);

  void end_run() override;

  // Test hook: the slot that holds the engine child.
  JobSlot& slot() { return *slot_; }
  // Test hook: how many ticks in a row the current batch's loop has seen the stop request.
  uint32_t stop_ticks() const;

 private:
  void launched(const std::shared_ptr<asr_batch::Poll>& poll, bool ok, std::string error);
  void schedule_tick(const std::shared_ptr<asr_batch::Poll>& poll);
  // Asks the running job to stop, off the UI thread.
  void send_stop();
  void tick(const std::shared_ptr<asr_batch::Poll>& poll);
  void ticked(const std::shared_ptr<asr_batch::Poll>& poll, int reaped, bool consumed);

  std::shared_ptr<JobSlot> slot_ = std::make_shared<JobSlot>();
  std::shared_ptr<asr_batch::Poll> current_;
};

}  // namespace vestral_desktop::app
