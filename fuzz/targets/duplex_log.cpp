// The live voice job's logs as its page follows them: standard output (before the first NUL,
// grown by repetition) growing on disk in pieces read at every poll and applied to the page's
// state, then the outcome read from both logs once the job ended.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/duplex/output.h"
#include "fuzz.h"

FUZZ_TARGET(duplex_log) {
  namespace duplex = vestral_desktop::app::duplex;
  const auto [cut_byte, rest] = fuzz::take_byte(bytes);
  const auto [out_pattern, err] = fuzz::split_nul(rest);
  const std::string out_text = fuzz::amplified(out_pattern);
  const std::string_view out = out_text;
  const size_t cut = cut_byte * out.size() / 256;
  fuzz::with_file({}, ".out.log", [&](const std::string& out_path) {
    vestral_desktop::app::DuplexState state;
    duplex::Tail tail(out_path);
    std::vector<std::string> lines;
    for (const std::string_view piece : {out.substr(0, cut), out.substr(cut)}) {
      std::ofstream(out_path, std::ios::binary | std::ios::app)
          .write(piece.data(), static_cast<std::streamsize>(piece.size()));
      auto batch = tail.read_new();
      (void)duplex::apply_lines(state, batch, vestral_desktop::app::DuplexState::Instant{});
      lines.insert(lines.end(), batch.begin(), batch.end());
    }
    for (const auto& line : lines)
      fuzz::expect(!line.empty() && line.find('\n') == std::string::npos,
                   "a followed line is one line with words");
    (void)duplex::error_envelope(out);
    const std::string err_path = out_path + ".err";
    std::ofstream(err_path, std::ios::binary)
        .write(err.data(), static_cast<std::streamsize>(err.size()));
    for (const bool clean : {true, false}) {
      const auto outcome = duplex::outcome_note(out_path, err_path, clean);
      if (outcome.error) (void)outcome.error->to_text();
    }
    std::filesystem::remove(err_path);
  });
}
