// The two sample data files of the fine-tuning page, built into the client: a glossary table and
// a file of conversations, each in the form its recipes take. The page saves one for the user to
// look at (and to try a run end to end with).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace serve::finetune {

struct SampleFile {
  std::string_view name;  // the file name it is saved under
  std::string bytes;
};

// The conversation sample for input kind "chat_samples", the glossary sample for any other.
SampleFile sample_for(std::string_view input_kind);

// The glossary sample's term pairs (Chinese, English), in file order; the page shows the first
// few as the form's example.
std::span<const std::pair<std::string_view, std::string_view>> glossary_terms();

}  // namespace serve::finetune
