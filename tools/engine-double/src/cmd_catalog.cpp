// `--json abilities` (the engine's default model per ability and slot) and `list --json` (the
// model catalog, also with `--refresh` and the discover view). Replies come from the folder named
// by ORVALIS_DOUBLE_FIXTURES (`abilities.json`, `list.json`, `list-discover.json`) and are printed
// byte for byte, so tests can feed malformed replies; a missing file gives the built-in reply.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "double.h"

namespace engine_double::cmd_catalog {
namespace {

// Registers two commands that each print one JSON document on standard output and return 0. Both
// end in reply, which prefers a fixture and otherwise prints one of the two constants here; the
// list command first tries two more sources when the discover view is asked for. The constants are
// tied together by model id: the run_id and choose_from values of the abilities occur in the
// catalog, and what is model_installed here is installed there, so a change to one needs the
// matching change in the other. The code keeps no state between calls.
constexpr const char* DEFAULT_ABILITIES = R"({
  "components": ["llm", "asr", "tts"],
  "abilities": [
    {"ability": "translate", "slot": "translate", "run_id": "lingo-mt-1.8b", "model_installed": true,
     "model_source": "recommended", "recommend_run_id": "lingo-mt-1.8b", "choose_from": ["lingo-mt-1.8b"]},
    {"ability": "asr", "slot": "asr", "run_id": "whisk-small", "model_installed": true,
     "recommend_run_id": "whisk-small", "choose_from": ["whisk-small", "whisk-large"]},
    {"ability": "ocr", "slot": "ocr", "run_id": "glyph-ocr-1b", "recommend_run_id": "glyph-ocr-1b"},
    {"ability": "chat", "slot": "chat", "run_id": "chatter-3b", "model_installed": true,
     "recommend_run_id": "chatter-3b", "choose_from": ["chatter-3b", "chatter-8b"]},
    {"ability": "write", "slot": "write", "run_id": "quill-7b", "recommend_run_id": "quill-7b",
     "features": [
       {"feature": "general", "slot": "write-general", "label": "General", "run_id": "quill-7b"},
       {"feature": "proofread", "slot": "write-proofread", "label": "Proofread", "run_id": "quill-7b"},
       {"feature": "typeset", "slot": "write-typeset", "label": "Typst layout", "run_id": "quill-7b"},
       {"feature": "slides", "slot": "write-slides", "label": "Slides", "run_id": "quill-7b"}
     ]},
    {"ability": "embed", "slot": "embed", "run_id": "seek-embed-small", "model_installed": true,
     "recommend_run_id": "seek-embed-small"},
    {"ability": "code_agent", "slot": "code_agent", "run_id": "chatter-8b", "recommend_run_id": "chatter-8b"},
    {"ability": "research", "slot": "research", "run_id": "sage-14b", "recommend_run_id": "sage-14b",
     "features": [{"feature": "deep_research", "slot": "research-deep", "label": "Deep research",
                   "run_id": "sage-14b"}]},
    {"ability": "image", "slot": "image", "run_id": "pixo-2", "recommend_run_id": "pixo-2"},
    {"ability": "vision", "slot": "vision", "run_id": "seer-4b", "recommend_run_id": "seer-4b"},
    {"ability": "tts", "slot": "tts", "run_id": "voxa-1", "model_installed": true, "recommend_run_id": "voxa-1",
     "speech_own_voice": true,
     "speech_languages": [{"code": "zh", "name": "中文", "name_en": "Chinese"},
                          {"code": "en", "name": "英语", "name_en": "English"}]},
    {"ability": "duplex", "slot": "duplex", "run_id": "chime-duplex", "recommend_run_id": "chime-duplex"},
    {"ability": "life_science", "slot": "life_science", "run_id": "helix-dna", "recommend_run_id": "helix-dna"},
    {"ability": "video", "slot": "video", "run_id": "reel-5b", "recommend_run_id": "reel-5b"},
    {"ability": "music", "slot": "music", "run_id": "tempo-1", "recommend_run_id": "tempo-1"}
  ]
})";

// Entries differ in the keys they carry, so a client reading them meets absent ones: chatter-8b
// has no "installed", whisk-diarize-pack and cuda-runtime-12 have neither family nor category, and
// oracle-dec has no slots. The slots tie back to the abilities: a model named there as the run_id
// of a slot lists that slot here, as quill-7b does for write-slides. Keep both sides in step when
// adding a slot.
constexpr const char* DEFAULT_LIST = R"({
  "models": [
    {"id": "lingo-mt-1.8b", "family": "lingo-mt", "tier": "1.8b", "category": "translate", "params": "1.8B",
     "quant": "Q4_K_M", "minMemoryGb": 4, "size_bytes": 1200000000, "installed": true, "ready": true,
     "fit": {"level": "perfect", "estTps": 48.0}, "slots": ["translate"],
     "license": {"name": "Apache-2.0", "mark": "none"},
     "translation": {"langs": [{"code": "zh", "zh": "中文", "en": "Chinese"},
                               {"code": "en", "zh": "英语", "en": "English"},
                               {"code": "ja", "zh": "日语", "en": "Japanese"}],
                     "common": ["zh", "en"]}},
    {"id": "whisk-small", "family": "whisk", "tier": "small", "category": "asr", "params": "244M",
     "minMemoryGb": 2, "size_bytes": 480000000, "installed": true, "ready": true, "slots": ["asr"],
     "nativeWordTimestamps": true, "punctuation": true, "diarization": true, "biasing": true,
     "diarizeAccel": {"model": "whisk-diarize", "state": "not_installed"}, "fit": {"level": "perfect"}},
    {"id": "whisk-diarize-pack", "diarizeCoreml": true, "enhances": ["whisk"], "size_bytes": 90000000},
    {"id": "whisk-large", "family": "whisk", "tier": "large", "category": "asr", "params": "1.5B",
     "minMemoryGb": 8, "size_bytes": 3100000000, "slots": ["asr"], "fit": {"level": "good"}},
    {"id": "glyph-ocr-1b", "family": "glyph-ocr", "tier": "1b", "category": "ocr", "params": "1B",
     "minMemoryGb": 4, "size_bytes": 900000000, "slots": ["ocr"]},
    {"id": "chatter-3b", "family": "chatter", "tier": "3b", "variant": "q4", "category": "chat", "params": "3B",
     "quant": "Q4_K_M", "minMemoryGb": 4, "size_bytes": 2000000000, "installed": true, "ready": true,
     "fit": {"level": "perfect", "estTps": 35.5}, "slots": ["chat", "code_agent"],
     "card": {"strengths": ["Quick answers"], "skills": ["chat"],
              "homepage": "https://example.invalid/chatter",
              "licenseUrl": "https://example.invalid/chatter/license"}},
    {"id": "chatter-8b", "family": "chatter", "tier": "8b", "category": "code_agent", "params": "8B",
     "minMemoryGb": 12, "size_bytes": 5200000000, "slots": ["chat", "code_agent"], "fit": {"level": "strained"}},
    {"id": "quill-7b", "family": "quill", "tier": "7b", "category": "write", "params": "7B", "minMemoryGb": 10,
     "size_bytes": 4800000000, "tasks": ["write"], "features": ["general", "proofread", "typeset", "slides"],
     "slots": ["write", "write-general", "write-proofread", "write-typeset", "write-slides"]},
    {"id": "seek-embed-small", "family": "seek-embed", "tier": "small", "category": "embed", "params": "110M",
     "size_bytes": 220000000, "installed": true, "ready": true, "slots": ["embed"]},
    {"id": "sage-14b", "family": "sage", "tier": "14b", "category": "research", "params": "14B",
     "minMemoryGb": 24, "size_bytes": 9000000000, "slots": ["research", "research-deep"],
     "features": ["deep_research"]},
    {"id": "pixo-2", "family": "pixo", "tier": "v2", "category": "image", "params": "2B", "minMemoryGb": 16,
     "size_bytes": 6000000000, "imageMode": "text_to_image", "acceptsReference": true, "slots": ["image"],
     "license": {"name": "Pixo Community", "mark": "nonCommercial", "caveat": "Research use only"}},
    {"id": "seer-4b", "family": "seer", "tier": "4b", "category": "vision", "params": "4B", "minMemoryGb": 6,
     "size_bytes": 3000000000, "slots": ["vision"]},
    {"id": "voxa-1", "family": "voxa", "tier": "v1", "category": "tts", "params": "500M",
     "size_bytes": 700000000, "installed": true, "ready": true, "slots": ["tts"]},
    {"id": "chime-duplex", "family": "chime", "tier": "duplex", "category": "duplex", "params": "7B",
     "minMemoryGb": 16, "size_bytes": 8000000000, "slots": ["duplex"], "experimental": true},
    {"id": "oracle-dec", "family": "oracle", "tier": "base", "category": "decision", "params": "3B",
     "size_bytes": 2000000000, "engineSupported": false},
    {"id": "helix-dna", "family": "helix", "tier": "dna", "category": "life_science", "params": "1B",
     "size_bytes": 1000000000, "slots": ["life_science"]},
    {"id": "reel-5b", "family": "reel", "tier": "5b", "category": "video", "params": "5B", "minMemoryGb": 32,
     "size_bytes": 11000000000, "slots": ["video"],
     "hostFit": {"ok": false, "code": "host_memory", "message": "内存不足，需要 32 GB"}},
    {"id": "tempo-1", "family": "tempo", "tier": "v1", "category": "music", "params": "1B",
     "size_bytes": 2500000000, "slots": ["music"], "hostFit": {"ok": true, "speed": "slow"}},
    {"id": "cuda-runtime-12", "backendCompanion": true, "size_bytes": 700000000}
  ]
})";

// A large discover catalog: `families` families at one tier each, five quantisations a family,
// categories in turn; every tenth family has a recommended variant. Sizes grow with the quant so
// each family has one smallest download.
std::string generated_discover(int families) {
  // Eight entries, to match the `i % 8` below; a shorter table would be read past its end. As the
  // tier repeats every four families, a category keeps one tier: asr is index 2 and so is 3b
  // throughout.
  static constexpr const char* CATEGORIES[] = {"chat",  "translate", "asr",      "ocr",
                                               "embed", "image",     "research", "write"};
  // The position, not the precision in the name, sets size and memory: q4_k_m comes first and is
  // the smallest download of its family, q3_k_m comes last and is the largest. Index 1, q8_0, is
  // the one that can be marked as recommended. Reordering the table therefore changes which
  // variant a client should pick.
  static constexpr const char* QUANTS[] = {"q4_k_m", "q8_0", "q6_k", "q5_k_m", "q3_k_m"};
  // The JSON is put together as text without escaping. That holds because the strings come from
  // the two tables above and from numbers, none of which contain a quote or backslash.
  std::ostringstream out;
  out << "{\"models\": [";
  // Yields five entries per family, so 200 families give 1000 models. A count of zero or less
  // skips the loop and leaves a valid document with an empty "models" array.
  for (int i = 0; i < families; ++i)
    for (int j = 0; j < 5; ++j) {
      const std::string family = "Fam" + std::to_string(i);
      const std::string tier = std::to_string(i % 4 + 1) + "b";
      const std::string variant = tier + "-" + QUANTS[j];
      // The comma goes before an entry and is left out just for the first one (i and j both 0),
      // since JSON allows no comma after the last element.
      if (i || j) out << ",";
      // Worked example for i = 10, j = 1: id "Fam10-3b-q8_0", category asr, minMemoryGb 5,
      // size_bytes 2 * 1000000000 + 10 * 1000 = 2000010000, and the "memoryTier" mark because 10
      // is a multiple of ten. The casts to 64 bits come before the multiplication, as 5000000000
      // does not fit in 32 bits. The small share from i keeps equal variants of different families
      // from having the same size.
      out << "\n{\"id\": \"" << family << "-" << variant << "\", \"family\": \"" << family
          << "\", \"tier\": \"" << tier << "\", \"variant\": \"" << variant << "\", \"quant\": \""
          << QUANTS[j] << "\", \"category\": \"" << CATEGORIES[i % 8] << "\", \"params\": \""
          << tier << "\", \"minMemoryGb\": " << 4 + j
          << ", \"size_bytes\": " << (uint64_t(j) + 1) * 1'000'000'000ULL + uint64_t(i) * 1000
          << ", \"ready\": true, \"fit\": {\"level\": \"perfect\"}"
          << (i % 10 == 0 && j == 1 ? ", \"memoryTier\": \"entry\"" : "") << "}";
    }
  out << "\n]}\n";
  return out.str();
}

// The return value is 0 whatever the fixture holds, so a client given a malformed reply has to
// notice it from the text and not from the exit status.
int reply(const std::string& name, const char* builtin) {
  const auto text = fixture(name);
  // The line end is added to the built-in text alone, because the raw literals stop at their
  // closing brace. A fixture gets nothing added, so one without a final line end is printed that
  // way.
  std::cout << (text ? *text : std::string(builtin) + "\n");
  return 0;
}

}  // namespace

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json abilities",
    .matches =
        [](const Invocation& inv) {
          // Compares the whole word list, so a further word after `abilities` makes this command
          // not match. The list command below tests just the beginning and lets more arguments
          // follow.
          return inv.words() == std::vector<std::string>{"abilities"} && inv.has("--json");
        },
    .run = [](const Invocation&) { return reply("abilities.json", DEFAULT_ABILITIES); }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "list --json",
    .matches = [](const Invocation& inv) { return inv.starts_with({"list"}) && inv.has("--json"); },
    .run =
        [](const Invocation& inv) {
          // Sources for the discover view, in order: list-discover.json, the generated catalog,
          // then the same reply as the plain list. Without `--view` the comparison with an empty
          // optional is false, so the plain list is not affected by either discover source.
          if (inv.value_of("--view") == "discover") {
            // Tested before the environment variable, so the family count has no effect while this
            // fixture is present.
            if (const auto text = fixture("list-discover.json")) {
              std::cout << *text;
              return 0;
            }
            // It matters whether the variable is set, not whether it holds a usable number: atoi
            // turns an empty or non-numeric value into 0, which prints an empty catalog and does
            // not fall through to the built-in one.
            if (const char* n = std::getenv("ORVALIS_DOUBLE_DISCOVER_FAMILIES")) {
              std::cout << generated_discover(std::atoi(n));
              return 0;
            }
          }
          // Also reached by the discover view when neither of its sources is there. `--refresh` is
          // not looked at, so it gives the same reply as a list without it.
          return reply("list.json", DEFAULT_LIST);
        }});

}  // namespace engine_double::cmd_catalog
