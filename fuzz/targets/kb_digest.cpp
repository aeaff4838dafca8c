// The knowledge-base digest: the list the viewer reads (with the counts it shows), the progress
// and result lines of a digest run read from its output stream, and the failure text of its
// standard error (after the first NUL).
#include <string>
#include <vector>

#include "app/kb/chat_kb.h"
#include "fuzz.h"
#include "serve/kb_commands.h"
#include "support/text.h"

FUZZ_TARGET(kb_digest) {
  namespace kb = vestral_desktop::app::kb;
  const auto [out, err] = fuzz::split_nul(bytes);
  if (const auto list = kb::digest_list_of(out)) (void)kb::digest_counts(*list);
  std::vector<std::string> lines;
  fuzz::with_fd(out, [&](int fd) {
    dessaro_core::UniqueFd stream(fd);
    serve::engine::kb::read_lines(stream, [&](std::string_view line) {
      lines.emplace_back(line);
      const auto read = kb::read_gen_line(line);
      if (read.progress)
        (void)kb::gen_progress_text(read.progress->files_done, read.progress->files_total, 0, 1);
    });
  });
  size_t newlines = 0;
  for (const char c : out) newlines += c == '\n';
  fuzz::expect(lines.size() == newlines + (out.empty() || out.back() == '\n' ? 0 : 1),
               "the stream gives each of its lines once");
  (void)kb::error_of(err).to_text();
}
