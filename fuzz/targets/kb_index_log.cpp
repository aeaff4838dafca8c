// The knowledge-base index job's two files as its page polls them: the progress lines (before
// the first NUL) and the diagnostics log (after it), followed from disk like a running job's.
#include <filesystem>
#include <fstream>

#include "fuzz.h"
#include "serve/kb_commands.h"

FUZZ_TARGET(kb_index_log) {
  namespace kb = serve::engine::kb;
  const auto [progress, log] = fuzz::split_nul(bytes);
  fuzz::with_file(log, ".log", [&](const std::string& path) {
    const std::filesystem::path progress_path = kb::progress_path_of(path);
    std::ofstream(progress_path, std::ios::binary)
        .write(progress.data(), static_cast<std::streamsize>(progress.size()));
    // Followed in two reads (the first while the job runs), it reads as its whole text.
    kb::IndexProgress follow(path);
    (void)follow.read();
    fuzz::expect(follow.read(true) == data::kb::KbIndexProgress::last_in(progress),
                 "the progress file reads as its text");
    if (const auto error = kb::read_index_error(path))
      fuzz::expect(!error->empty(), "an error message has words");
    std::filesystem::remove(progress_path);
  });
}
