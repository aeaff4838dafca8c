// The batch-transcription log: read from its file block by block, and as text in two pieces cut
// anywhere, it must give the same view.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "fuzz.h"
#include "serve/batch_events.h"

FUZZ_TARGET(batch_log) {
  const auto [cut_byte, log] = fuzz::take_byte(bytes);
  const size_t cut = log.empty() ? 0 : cut_byte * log.size() / 256;
  serve::batch_events::LogTail whole;
  whole.consume(log, true);
  serve::batch_events::LogTail pieces;
  pieces.consume(log.substr(0, cut), false);
  pieces.consume(log.substr(static_cast<size_t>(pieces.offset)), true);
  fuzz::expect(whole.view == pieces.view && whole.text == pieces.text,
               "a log read in pieces gives the view of the whole");

  char path[] = "/tmp/fuzz-batch-log-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return;
  ::close(fd);
  std::ofstream(path, std::ios::binary).write(log.data(), static_cast<std::streamsize>(log.size()));
  serve::batch_events::LogTail file;
  file.read(path, false);
  file.read(path, true);
  std::remove(path);
  fuzz::expect(whole.view == file.view && whole.text == file.text,
               "a log read from its file gives the view of its text");
}
