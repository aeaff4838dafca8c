// The pending model-terms prompt. Changed only by NoticeOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "serve/notice.h"

namespace vestral_desktop::app {

using NoticeText = notice::NoticeText;
enum class GenKind : uint8_t { Image, Video, Music };

struct NoticePrompt {
  std::string model;
  NoticeText notice;
  std::optional<std::string> volume;
  bool skip_preflight = false;
  bool confirmed = false;
  std::optional<GenKind> generation;  // none: the download action
};

struct NoticeState {
  std::optional<NoticePrompt> prompt;
};

}  // namespace vestral_desktop::app
