// Model downloads and removals. Every download button ends in `download_model_inner`: the
// engine's download check, then a warning, the storage self-check, the terms notice or the tied
// download job, whose log is read every second until the model is installed or the job failed.
// One download and one removal at a time; a generation drops late results of a cancelled one.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/core/feature.h"
#include "app/core/job_slot.h"
#include "app/downloads/state.h"
#include "app/notice/state.h"
#include "serve/download_events.h"

namespace vestral_desktop::app {

class DownloadsOps : public FeatureOps<DownloadsState> {
 public:
  using FeatureOps::FeatureOps;
  bool in_flight() const { return s_.downloading.has_value() || slot.occupied(); }

  void download_model_inner(const std::string& id, bool skip_preflight, bool confirmed,
                            const std::optional<std::string>& volume);
  // The terms were agreed to: the download the prompt stood for starts.
  void start_after_consent(const NoticePrompt& prompt);
  // The warning banner's "Download anyway" and its dismissal; the error banner's dismissal.
  void download_anyway();
  void dismiss_warning();
  void dismiss_error();
  void cancel_download();
  void remove_model(const std::string& id);
  void dismiss_remove_error();

  std::string busy_label() const;
  std::string dest_tail() const;

  void tear_down(TearDownStep step) override;

  JobSlot slot;

 private:
  // The running job's log, followed a poll at a time (on the work pool, one poll at a time).
  std::shared_ptr<download_events::Follow> follow_;
  struct Job {
    std::string id;
    bool skip_preflight = false;
    bool confirmed = false;
    std::optional<std::string> volume;
    unsigned long long gen = 0;
  };
  void preflight(Job job);
  void start_job(Job job);
  void poll(Job job, pid_t pid, bool seen, int silent_ticks);
  void finish(const Job& job, pid_t pid, bool failed);
  void open_notice(const Job& job, NoticeText notice);
  void fail(const std::string& id, i18n::Message message);
};

}  // namespace vestral_desktop::app
