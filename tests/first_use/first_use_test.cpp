// The libraries the client opens on first use, each made to fail its open (pointed at a soname
// that does not exist): the feature that calls into it returns its own error naming the loader's
// reason, the process goes on, and once the cause is gone the same call succeeds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/convo/markdown.h"
#include "audio/decode.h"
#include "audio/player.h"
#include "audio/wav.h"
#include "data/catalog.h"
#include "data/catalog_fast.h"
#include "free_port.h"
#include "history/store.h"
#include "serve/http_get.h"
#include "serve/http_stream.h"
#include "support/lazy_library.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* MISSING = "libfirst-use-missing.so.7";

// What one call of the feature gave: nothing when it did its work, else its error's text.
using Call = std::function<std::optional<std::string>()>;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(test_paths::OUTPUT_DIR) / "first-use" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

fs::path write_tone(const fs::path& p) {
  std::vector<int16_t> samples(16000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t((i % 40) * 500 - 10000);
  const auto bytes = kelvarn_audio::wav::to_wav(samples, 16000);
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
  return p;
}

// A loopback engine that answers the health probe and streams a chat reply.
struct Engine {
  httplib::Server server;
  uint16_t port = test_port::free_port();
  std::thread listening;
  Engine() {
    server.Get("/v1/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    server.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("data: {}\n\n", "text/event-stream");
    });
    listening = std::thread([this] { server.listen("127.0.0.1", port); });
    test_port::until_listening(server);
  }
  ~Engine() {
    server.stop();
    listening.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

struct Row {
  const char* name;
  const char* soname;  // as the seam takes it: the versioned sonames it stands for
  // Makes the call, with what it needs set up under `dir`.
  std::function<Call(const fs::path& dir)> prepare;
};

std::optional<std::string> store_open(const fs::path& db) {
  auto store = kelvarn_history::Store::open(db, false);
  if (store) return std::nullopt;
  return store.error().text();
}

std::optional<std::string> markdown(std::string_view text) {
  const auto tree = vestral_desktop::app::convo::md::parse(text);
  if (tree) return std::nullopt;
  return tree.error();
}

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"history store", "libsqlite3.so",
       [](const fs::path& dir) -> Call {
         return [dir] { return store_open(dir / "history.db"); };
       }},
      {"history store read-only", "libsqlite3.so",
       [](const fs::path& dir) -> Call {
         std::ofstream(dir / "history.db");  // an empty database: the read-only open needs a file
         return [dir]() -> std::optional<std::string> {
           auto store = kelvarn_history::Store::open_read_only(dir / "history.db");
           if (store) return std::nullopt;
           return store.error().text();
         };
       }},
      {"engine request", "libcurl.so",
       [](const fs::path&) -> Call {
         auto engine = std::make_shared<Engine>();
         return [engine]() -> std::optional<std::string> {
           auto reply = serve::http::request("GET", engine->base() + "/v1/health", {}, "", {});
           if (reply && reply->status == 200) return std::nullopt;
           return reply ? "status " + std::to_string(reply->status) : reply.error();
         };
       }},
      {"engine stream", "libcurl.so",
       [](const fs::path&) -> Call {
         auto engine = std::make_shared<Engine>();
         return [engine]() -> std::optional<std::string> {
           const auto out =
               serve::http::post_streamed(engine->base() + "/v1/chat/completions", {}, "{}", {},
                                          [](std::string_view) { return true; });
           if (out.kind == serve::http::StreamOutcome::Kind::Streamed) return std::nullopt;
           return out.client_error.empty() ? std::string("no reply") : out.client_error;
         };
       }},
      {"Markdown reader", "libcmark-gfm.so",
       [](const fs::path&) -> Call { return [] { return markdown("# A title\n\nsome *text*"); }; }},
      {"Markdown extensions", "libcmark-gfm-extensions.so",
       [](const fs::path&) -> Call { return [] { return markdown("| a |\n| - |\n| b |"); }; }},
      {"audio decoder", "libavformat.so",
       [](const fs::path& dir) -> Call {
         const fs::path tone = write_tone(dir / "tone.wav");
         return [tone]() -> std::optional<std::string> {
           auto decoder = kelvarn_audio::decode::Decoder::open(tone);
           if (decoder) return std::nullopt;
           return decoder.error().display();
         };
       }},
      {"audio player, decoding", "libavutil.so",
       [](const fs::path& dir) -> Call {
         const fs::path tone = write_tone(dir / "tone.wav");
         return [tone]() -> std::optional<std::string> {
           auto player = kelvarn_audio::player::Player::open(tone);
           if (player) return std::nullopt;
           return player.error().display();
         };
       }},
      {"audio player, output", "libSDL2-2.0.so",
       [](const fs::path& dir) -> Call {
         const fs::path tone = write_tone(dir / "tone2.wav");
         return [tone]() -> std::optional<std::string> {
           auto player = kelvarn_audio::player::Player::open(tone);
           if (player) return std::nullopt;
           return player.error().display();
         };
       }},
  };
  return table;
}

// Runs one row in this process, which must not have opened its library yet, and ends the process:
// status 0 when the row held, else 1 with the failure on the standard error.
[[noreturn]] void run_row(const Row& row) {
  const fs::path dir = scratch(std::string(row.name).substr(0, 8) + "-" +
                               std::to_string(std::hash<std::string>{}(row.name) % 10000));
  const Call call = row.prepare(dir);
  std::string failures;
  dessaro_core::lazy::substitute(row.soname, MISSING);
  const auto failed = call();
  dessaro_core::lazy::substitute(row.soname, "");
  if (!failed)
    failures += "succeeded without its library\n";
  else if (failed->find(MISSING) == std::string::npos)
    failures += "an error without the loader's reason: " + *failed + "\n";
  // A failed open is not kept: with the library there again, the next call opens it.
  if (const auto again = call())
    failures += "still failing once the library is back: " + *again + "\n";
  std::fputs(failures.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(failures.empty() ? 0 : 1);
}

// The fast catalog reader has no error of its own: without its library it declines, and the
// general reader reads the document as it reads anything the fast one declines.
[[noreturn]] void run_catalog() {
  constexpr std::string_view CATALOG = R"({"models":[{"id":"tiny-chat","category":"chat"}]})";
  std::string failures;
  dessaro_core::lazy::substitute("libsimdjson.so", MISSING);
  if (data::catalog::models_from_json_fast(CATALOG))
    failures += "the fast reader read without its library\n";
  const auto read = data::catalog::read_catalog(CATALOG);
  if (!read || read->models.size() != 1 || read->models[0].id != "tiny-chat")
    failures += "not read by the general reader\n";
  dessaro_core::lazy::substitute("libsimdjson.so", "");
  const auto fast = data::catalog::models_from_json_fast(CATALOG);
  if (!fast || fast->size() != 1)
    failures += "the fast reader still declines once its library is back\n";
  std::fputs(failures.c_str(), stderr);
  std::fflush(stderr);
  std::_Exit(failures.empty() ? 0 : 1);
}

}  // namespace

// Each row in a process of its own (the test program run again up to that row), so that no
// earlier row has opened its library already.
TEST(FirstUseLibrary, FailedOpenIsTheFeaturesErrorAndIsTriedAgain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    EXPECT_EXIT(run_row(row), ::testing::ExitedWithCode(0), "");
  }
  EXPECT_EXIT(run_catalog(), ::testing::ExitedWithCode(0), "");
}
