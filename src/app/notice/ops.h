// The model-terms prompt: opened before a download or a generation that needs consent; agreeing
// hands the prompt back to the download or generation feature.
#pragma once

#include "app/core/feature.h"
#include "app/notice/state.h"

namespace vestral_desktop::app {

class NoticeOps : public FeatureOps<NoticeState> {
 public:
  using FeatureOps::FeatureOps;

  // False when a prompt is already open, or a generation prompt meets an open self-check.
  bool open(NoticePrompt prompt);
  void cancel();
  void agree();
};

}  // namespace vestral_desktop::app
