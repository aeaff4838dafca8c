// A separate process that records turns, for the tests that kill a writer mid-way or run two
// writers at once.
//   history_writer loop DB SRCDIR           record turns with a copied media input until killed,
//                                            printing the index of each committed turn
//   history_writer append DB SESSION TAG N  after one byte on stdin, append N turns to SESSION
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "history/store.h"

using namespace kelvarn_history;

namespace {

int loop(const char* db, const std::string& src_dir) {
  auto store = Store::open(db, true);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().text().c_str());
    return 1;
  }
  std::int64_t session = 0;
  for (long i = 0;; ++i) {
    const std::string src = src_dir + "/src-" + std::to_string(i) + ".bin";
    {
      std::ofstream out(src, std::ios::binary);
      out << std::string(20000 + static_cast<std::size_t>(i % 7) * 1000,
                         static_cast<char>('a' + i % 26))
          << i;
    }
    RecordTurn turn{.session = i % 3 == 0 ? SessionRef(NewSession{.kind = "ocr"})
                                          : SessionRef(ExistingSession{session})};
    turn.inputs.push_back(NewArtifact::text("prompt", "q" + std::to_string(i)));
    turn.inputs.push_back(NewArtifact::media("image", src));
    turn.outputs.push_back(NewArtifact::text("answer", "a" + std::to_string(i)));
    turn.outputs.push_back(NewArtifact::text("note", "b" + std::to_string(i)));
    auto id = store->record_turn(std::move(turn));
    if (!id) {
      std::fprintf(stderr, "%s\n", id.error().text().c_str());
      return 1;
    }
    session = *id;
    std::printf("%ld\n", i);
    std::fflush(stdout);
  }
}

int append(const char* db, std::int64_t session, const std::string& tag, int turns) {
  char go = 0;
  if (::read(0, &go, 1) != 1) return 2;
  for (int i = 0; i < turns; ++i) {
    // A fresh store per turn, as the client opens one per operation.
    auto store = Store::open(db, false);
    if (!store) {
      std::fprintf(stderr, "%s\n", store.error().text().c_str());
      return 1;
    }
    RecordTurn turn{.session = ExistingSession{session}};
    turn.inputs.push_back(NewArtifact::text("prompt", tag + "-" + std::to_string(i) + "-q"));
    turn.outputs.push_back(NewArtifact::text("answer", tag + "-" + std::to_string(i) + "-a"));
    if (auto id = store->record_turn(std::move(turn)); !id) {
      std::fprintf(stderr, "%s\n", id.error().text().c_str());
      return 1;
    }
    // A short pause lets the other writer take the lock in between, so the two interleave.
    ::usleep(2000);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "loop" && argc == 4) return loop(argv[2], argv[3]);
  if (mode == "append" && argc == 6) {
    return append(argv[2], std::atoll(argv[3]), argv[4], std::atoi(argv[5]));
  }
  std::fprintf(stderr, "usage: history_writer loop DB SRCDIR | append DB SESSION TAG N\n");
  return 2;
}
