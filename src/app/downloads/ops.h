// Model downloads: the running download's child and job log, ended and removed at tear-down.
#pragma once

#include "app/downloads/state.h"
#include "app/feature.h"
#include "app/job_slot.h"
#include "app/notice/state.h"

namespace vestral_desktop::app {

class DownloadsOps : public FeatureOps<DownloadsState> {
 public:
  using FeatureOps::FeatureOps;
  bool in_flight() const { return s_.in_flight || slot.occupied(); }
  // The terms were agreed to: the download the prompt stood for starts.
  void start_after_consent(const NoticePrompt& prompt);
  void tear_down() override;

  JobSlot slot;
};

}  // namespace vestral_desktop::app
