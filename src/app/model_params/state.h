// The model parameters dialog: which model it edits, the engine's values with their sources as
// the last reply gave them, the text of every field as the user typed it, the staged speech
// switches and the hotwords text, the request it waits for, and whether a request runs or the
// last save went through. Changed only by ModelParamsOps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/config_calls.h"
#include "texts/message.h"

namespace vestral_desktop::app {

struct ParamField {
  std::string key;         // the engine's key ("top-p")
  std::string_view label;  // text key of the row label
  std::string text;        // what the input holds (untrimmed)
};

enum class ShowState : uint8_t { Loading, Loaded, Failed };

struct ParamsPanel {
  std::string model;
  std::string display_name;
  std::string category;
  std::vector<ParamField> fields;
  std::optional<i18n::Message> error;
  ShowState show = ShowState::Loading;
  std::vector<serve::ParamRow> rows;  // while Loaded
  serve::EffortShow effort;           // while Loaded
  std::string hotwords;               // the hotwords box
  uint64_t req_seq = 0;
  std::optional<std::string> open_select;
  bool has_thinking = false;
  bool is_asr = false;
  bool busy = true;
  bool saved = false;
  bool no_params = false;
  std::optional<bool> stage_word_timestamps;
  std::optional<bool> stage_diarization;
  std::optional<bool> stage_punctuation;
  std::optional<bool> stage_biasing;
};

struct ModelParamsState {
  std::optional<ParamsPanel> panel;
};

}  // namespace vestral_desktop::app
