// Speed of the history store: recording a turn, listing a page of sessions from a large
// database, loading a long session, and copying a 256 MiB media file into the artifact store
// (with the bare BLAKE3 hashing of the same file beside it, to compare with b3sum).
// Scratch files go below $HISTORY_BENCH_DIR (default: the system temporary directory).
#include <benchmark/benchmark.h>
#include <blake3.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "history/media.h"
#include "history/store.h"

using namespace kelvarn_history;
namespace fs = std::filesystem;

namespace {

// The process id keeps simultaneous runs apart. Within one run the same name gives the same
// directory again, so a benchmark function that the library calls several times with rising
// iteration counts finds its earlier database still there.
fs::path scratch(const std::string& name) {
  const char* base = std::getenv("HISTORY_BENCH_DIR");
  const fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                       ("history-bench-" + std::to_string(::getpid())) / name;
  fs::create_directories(dir);
  return dir;
}

struct Cleanup {
  // Runs as a static destructor at normal exit, because the generated main has no place for
  // clean-up. The path must be built exactly as in scratch(), without the last part. The error
  // code form is used since an exception leaving a destructor would end the process.
  ~Cleanup() {
    const char* base = std::getenv("HISTORY_BENCH_DIR");
    std::error_code ec;
    fs::remove_all(fs::path(base ? base : fs::temp_directory_path().string()) /
                       ("history-bench-" + std::to_string(::getpid())),
                   ec);
  }
} cleanup;

// Set-up failures end the whole run, since no figure would mean anything without a store. abort()
// skips static destructors, so the scratch files then stay on disk.
Store open_or_die(const fs::path& db, bool copy) {
  auto store = Store::open(db, copy);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().text().c_str());
    std::abort();
  }
  return std::move(*store);
}

// Makes one question and one 1500-byte answer with a small metadata object. Only the question
// changes with `i`, so turns differ in size by no more than the digits of that number.
RecordTurn chat_turn(SessionRef session, int i) {
  RecordTurn turn{.session = std::move(session)};
  turn.inputs.push_back(NewArtifact::text(
      "prompt", "Question number " + std::to_string(i) + ": explain write-ahead logging briefly."));
  auto answer = NewArtifact::text("answer", std::string(1500, 'x'));
  answer.meta = JsonValue::parse(R"({"kb":[{"doc":"a.md","score":0.8}]})");
  turn.outputs.push_back(std::move(answer));
  turn.model_id = "qwen2.5-7b-instruct";
  turn.latency_ms = 850;
  turn.prompt_tokens = 42;
  turn.completion_tokens = 380;
  return turn;
}

void BM_RecordTurn(benchmark::State& state) {
  const fs::path db = scratch("record") / "orvalis.sqlite";
  Store store = open_or_die(db, false);
  // The first turn is recorded outside the timing because it creates the session. Its id lets the
  // timed turns append to that one session, which therefore grows during the run.
  const std::int64_t id = *store.record_turn(chat_turn(NewSession{.kind = "chat"}, 0));
  int i = 1;
  for (auto _ : state) {
    // Building the turn is inside the timed part, so the figure includes allocating its strings
    // and parsing its metadata.
    auto r = store.record_turn(chat_turn(ExistingSession{id}, i++));
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(BM_RecordTurn)->Unit(benchmark::kMicrosecond);

// As the client does it: a fresh store (integrity check, pragmas, schema) for every turn.
void BM_RecordTurnFreshStore(benchmark::State& state) {
  const fs::path db = scratch("record-fresh") / "orvalis.sqlite";
  const std::int64_t id =
      *open_or_die(db, false).record_turn(chat_turn(NewSession{.kind = "chat"}, 0));
  int i = 1;
  for (auto _ : state) {
    // Declared inside the loop, so each iteration also pays for destroying the store.
    Store store = open_or_die(db, false);
    auto r = store.record_turn(chat_turn(ExistingSession{id}, i++));
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(BM_RecordTurnFreshStore)->Unit(benchmark::kMicrosecond);

// 100,000 sessions of four kinds, two messages each, written directly in one transaction.
const fs::path& large_db() {
  // The static local is filled on the first call and shared by the listing, counting and opening
  // benchmarks, so the rows are inserted once per process.
  static const fs::path db = [] {
    const fs::path path = scratch("large") / "orvalis.sqlite";
    { open_or_die(path, false); }
    // The store opened and closed just above has created the tables, so plain SQL can fill them
    // through a separate connection.
    sqlite3* conn = nullptr;
    sqlite3_open(path.c_str(), &conn);
    // The kind follows i % 4, giving 25,000 sessions of each. 7919 shares no factor with 100,000,
    // so every updated_at is distinct and out of id order: i = 1 gives offset 7919, i = 13 gives
    // 102947 % 100000 = 2947.
    sqlite3_exec(conn,
                 "BEGIN;"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100000) "
                 "INSERT INTO history_session(id, kind, title, meta, created_at, updated_at) "
                 "SELECT i, CASE i % 4 WHEN 0 THEN 'chat' WHEN 1 THEN 'vision' WHEN 2 THEN 'ocr' "
                 "ELSE 'translate' END, 'Session title ' || i, 'null', 1700000000000 + i, "
                 "1700000000000 + (i * 7919) % 100000 FROM n;"
                 "INSERT INTO history_message(session_id, seq, role, status, created_at) "
                 "SELECT id, 0, 'user', 'ok', created_at FROM history_session;"
                 "INSERT INTO history_message(session_id, seq, role, model_id, status, created_at) "
                 "SELECT id, 1, 'assistant', 'm', 'ok', created_at FROM history_session;"
                 "COMMIT;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(conn);
    return path;
  }();
  return db;
}

void BM_ListSessions50Of100k(benchmark::State& state) {
  Store store = open_or_die(large_db(), false);
  // Argument 0 passes an empty Kinds, labelled "all kinds"; argument 1 restricts the list to chat,
  // which matches a quarter of the rows.
  const Kinds kinds = state.range(0) == 0 ? Kinds{} : Kinds{std::vector<std::string>{"chat"}};
  for (auto _ : state) {
    auto list = store.list_sessions_in(kinds, 50, 0);
    // Both cases have far more than 50 matching sessions, so a shorter page means the query went
    // wrong and not that the data ran out.
    if (!list || list->size() != 50) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
  state.SetLabel(state.range(0) == 0 ? "all kinds" : "kind chat");
}
BENCHMARK(BM_ListSessions50Of100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CountSessions100k(benchmark::State& state) {
  Store store = open_or_die(large_db(), false);
  for (auto _ : state) benchmark::DoNotOptimize(store.count_sessions(std::nullopt));
}
BENCHMARK(BM_CountSessions100k)->Unit(benchmark::kMillisecond);

// Opening the large file runs the integrity check over it.
void BM_OpenStore100k(benchmark::State& state) {
  // Builds the database before timing starts; otherwise the first iteration would be charged for
  // inserting all the rows.
  large_db();
  for (auto _ : state) benchmark::DoNotOptimize(open_or_die(large_db(), false));
}
BENCHMARK(BM_OpenStore100k)->Unit(benchmark::kMillisecond);

void BM_LoadSession200Messages(benchmark::State& state) {
  const fs::path db = scratch("load") / "orvalis.sqlite";
  Store store = open_or_die(db, false);
  std::int64_t id = *store.record_turn(chat_turn(NewSession{.kind = "chat"}, 0));
  // One turn above and 99 here make 100, and each stores a question and an answer, hence the 200
  // messages checked below. A repeated call starts a new session in the same file, so the count
  // still holds.
  for (int i = 1; i < 100; ++i) id = *store.record_turn(chat_turn(ExistingSession{id}, i));
  for (auto _ : state) {
    auto s = store.load_session(id);
    if (!s || s->messages.size() != 200) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LoadSession200Messages)->Unit(benchmark::kMicrosecond);

constexpr std::size_t MEDIA_BYTES = 256u << 20;

const fs::path& media_file() {
  static const fs::path file = [] {
    const fs::path path = scratch("media-src") / "clip.mp4";
    std::ofstream out(path, std::ios::binary);
    // The fixed seed makes the file's content identical from run to run.
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(1 << 16);
    // A block is 65,536 words of 8 bytes, or 512 KiB, so 512 blocks give exactly 256 MiB. If
    // MEDIA_BYTES were not a multiple of the block, the file would be larger than the byte count
    // used for the throughput figures.
    for (std::size_t written = 0; written < MEDIA_BYTES; written += block.size() * 8) {
      for (auto& w : block) w = rng();
      out.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * 8));
    }
    return path;
  }();
  return file;
}

// A first copy: hash, write the staging file, flush it and publish it by a rename.
void BM_StoreMediaFirstCopy256MiB(benchmark::State& state) {
  const fs::path& src = media_file();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration gets an empty root, so there is no stored copy to reuse. Creating and
    // deleting it are kept out of the timing.
    const fs::path root = scratch("media-root-" + std::to_string(round++));
    state.ResumeTiming();
    auto stored = media::store_media_at(root, src, MAX_COPY_BYTES, true);
    if (!stored) state.SkipWithError(stored.error().text().c_str());
    state.PauseTiming();
    fs::remove_all(root);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MEDIA_BYTES));
}
// Wall-clock time is used because waiting for the disk takes no CPU time, and a rate based on CPU
// time would look too high.
BENCHMARK(BM_StoreMediaFirstCopy256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file recorded again: still read, hashed and written to a staging file once, which is
// then dropped because the stored copy is reused.
void BM_StoreMediaRepeatCopy256MiB(benchmark::State& state) {
  const fs::path root = scratch("media-root");
  const fs::path& src = media_file();
  // Puts the file into the root before timing, so that every timed call meets an existing copy,
  // the first one included.
  if (!media::store_media_at(root, src, MAX_COPY_BYTES, true)) state.SkipWithError("first copy");
  for (auto _ : state) {
    auto stored = media::store_media_at(root, src, MAX_COPY_BYTES, true);
    if (!stored) state.SkipWithError(stored.error().text().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MEDIA_BYTES));
}
BENCHMARK(BM_StoreMediaRepeatCopy256MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reading and hashing alone, the same 64 KiB way: the figure to set beside
// `b3sum --num-threads 1` on the same file.
void BM_Blake3Hash256MiBFile(benchmark::State& state) {
  const fs::path& src = media_file();
  std::vector<unsigned char> buffer(65536);
  for (auto _ : state) {
    const int fd = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    // A new hasher for each pass, as the state accumulates whatever it is given.
    blake3_hasher h;
    blake3_hasher_init(&h);
    ssize_t n = 0;
    // A read may return less than the buffer holds, so only the `n` bytes received are hashed;
    // zero marks the end of the file.
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
      blake3_hasher_update(&h, buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, sizeof out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * MEDIA_BYTES));
}
BENCHMARK(BM_Blake3Hash256MiBFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
