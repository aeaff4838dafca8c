// One-shot queries of the download, volume, backend, statistics, knowledge-base and media-plan
// commands. Each prints a canned reply: the named file from the folder in ORVALIS_DOUBLE_FIXTURES
// when it exists (byte for byte, so tests can feed malformed replies), else a built-in one. After
// the reply, ORVALIS_DOUBLE_QUERY_STDERR is written to standard error and the query exits with
// ORVALIS_DOUBLE_QUERY_EXIT (default 0), so a reply can come with a failure status.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "double.h"
#include "kb_store.h"

namespace engine_double::cmd_queries {
namespace {

// The common exit path of most queries here: the returned number becomes the command's result.
// Only the built-in text gets a newline added; fixture text goes out unchanged, so a file without
// a final newline stays that way.
int reply(const std::string& name, const std::string& builtin) {
  const auto text = fixture(name);
  std::cout << (text ? *text : builtin + "\n") << std::flush;
  // Standard output is flushed before this, so the reply has been sent by the time the error text
  // appears.
  if (const auto err = env("ORVALIS_DOUBLE_QUERY_STDERR")) std::cerr << *err << std::flush;
  // atoi yields 0 for text that doesn't start with a number, so such a value reads as success.
  return std::atoi(env("ORVALIS_DOUBLE_QUERY_EXIT").value_or("0").c_str());
}

// Drives registered through the double join the built-in listing; ORVALIS_DOUBLE_VOLUME_LIST_OMIT
// = N leaves them out of the next N listings after a registration (an engine slow to see them).
std::filesystem::path volumes_file() { return data_root() / "double-volumes.json"; }

// Returns {"roots": [...], "omit": N}, where omit counts the listings that still have to hide the
// registered drives. A missing or unparsable file gives no drives and a count of 0. The check
// covers only the outer type, so code that writes this file must keep both fields.
nlohmann::json registered_volumes() {
  std::ifstream in(volumes_file());
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object()) doc = {{"roots", nlohmann::json::array()}, {"omit", 0}};
  return doc;
}

// Replaces the whole file, so callers pass the complete document from registered_volumes with
// their change made in it.
void save_registered(const nlohmann::json& doc) {
  std::filesystem::create_directories(data_root());
  std::ofstream(volumes_file(), std::ios::trunc) << doc.dump();
}

// Compares by position from the first argument, so a leading "--json" is part of the prefix:
// "--json kb index" and "kb index --json" are different commands here. Checking the length first
// keeps the indexing in range.
bool args_begin(const Invocation& inv, const std::vector<std::string>& prefix) {
  if (inv.args.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (inv.args[i] != prefix[i]) return false;
  return true;
}

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json download <model> --check [--accept-notice…] [--probe-path P] [--speed-probe]",
    .matches =
        [](const Invocation& inv) {
          return args_begin(inv, {"--json", "download"}) && inv.has("--check");
        },
    .run =
        [](const Invocation& inv) {
          // ORVALIS_DOUBLE_CHECK_NOTICE: every check without a consent argument answers with the
          // model's terms instead of its verdict (an engine that asks on each check).
          if (env("ORVALIS_DOUBLE_CHECK_NOTICE") && !has_consent(inv)) {
            // The terms replace the verdict and go straight to standard output. The fixture,
            // QUERY_STDERR and QUERY_EXIT settings that reply applies have no effect on this path.
            nlohmann::json terms = model_terms();
            terms["notice_required"] = true;
            std::cout << terms.dump() << "\n" << std::flush;
            return 0;
          }
          return reply("download-check.json", R"({"fits": true, "frontier": false})");
        }});

ORVALIS_DOUBLE_COMMAND(Command{.name = "--json volume list",
                               .matches =
                                   [](const Invocation& inv) {
                                     return args_begin(inv, {"--json", "volume", "list"});
                                   },
                               .run =
                                   [](const Invocation&) {
                                     auto listing = nlohmann::json::parse(
                                         R"({"defaultFrontier": "vol-a", "roots": [
  {"id": "internal", "role": "internal", "label": "Internal", "status": "online", "mountPoint": "/"},
  {"id": "vol-a", "role": "frontier", "label": "Fast disk", "status": "online", "mountPoint": "/mnt/fast"}]})");
                                     auto reg = registered_volumes();
                                     // Counts down across runs through the file. With omit at 2,
                                     // the next two listings hide the drives and store 1 and then
                                     // 0; the third shows them.
                                     if (reg["omit"].get<int>() > 0) {
                                       reg["omit"] = reg["omit"].get<int>() - 1;
                                       // Has to be saved, since the count is read from the file
                                       // each time; otherwise the drives would stay hidden.
                                       save_registered(reg);
                                     } else {
                                       for (const auto& r : reg["roots"])
                                         listing["roots"].push_back(r);
                                     }
                                     // A volume-list.json fixture replaces the listing built
                                     // above, but the countdown has already moved by then, so
                                     // listings answered from a fixture use up omissions too.
                                     return reply("volume-list.json", listing.dump());
                                   }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json volume register <path> --frontier",
    .matches =
        [](const Invocation& inv) {
          return args_begin(inv, {"--json", "volume", "register"});
        },
    .run =
        [](const Invocation& inv) {
          const std::string path = inv.args.size() > 3 ? inv.args[3] : "";
          // The label is the last path component: "/mnt/usb" gives "usb". A path ending in a slash
          // has an empty filename and so gives an empty label.
          nlohmann::json builtin = {{"nonce", "vol-new"},
                                    {"label", std::filesystem::path(path).filename().string()},
                                    {"mountPoint", path}};
          // With a fixture in place nothing is stored, so later listings don't gain a drive that
          // may differ from the one the canned reply describes.
          if (!fixture("volume-register.json")) {
            auto reg = registered_volumes();
            // Uses the id announced as "nonce" in the reply, so a caller can find the new drive in
            // a later listing. Rows are appended without looking for an earlier one: registering
            // twice lists two rows with this same id.
            reg["roots"].push_back({{"id", "vol-new"},
                                    {"role", "frontier"},
                                    {"label", builtin["label"]},
                                    {"status", "online"},
                                    {"mountPoint", path}});
            // Each registration starts the count afresh, whatever was left of the previous one.
            // Unset means 0, so the drive shows up in the very next listing. Since the count is
            // shared, drives registered earlier are hidden again as well.
            reg["omit"] = std::atoi(env("ORVALIS_DOUBLE_VOLUME_LIST_OMIT").value_or("0").c_str());
            save_registered(reg);
          }
          return reply("volume-register.json", builtin.dump());
        }});

ORVALIS_DOUBLE_COMMAND(Command{.name = "--json backends list",
                               .matches =
                                   [](const Invocation& inv) {
                                     return args_begin(inv, {"--json", "backends", "list"});
                                   },
                               .run =
                                   [](const Invocation&) {
                                     return reply("backends-list.json", R"({"devices": [
  {"name": "Double GPU", "description": "test device", "backend": "cuda", "integrated": false}],
 "recommended_download": "cuda-12"})");
                                   }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json log stats speed --model <model>",
    .matches =
        [](const Invocation& inv) {
          return args_begin(inv, {"--json", "log", "stats", "speed"});
        },
    .run =
        [](const Invocation& inv) {
          // Echoes the requested model as the label of the single row, so a caller can match the
          // answer to its question. Without --model the label is empty.
          nlohmann::json builtin = nlohmann::json::array(
              {{{"label", inv.value_of("--model").value_or("")}, {"mean", 12.5}, {"count", 3}}});
          return reply("log-stats-speed.json", builtin.dump());
        }});

ORVALIS_DOUBLE_COMMAND(Command{.name = "kb list --json",
                               .matches =
                                   [](const Invocation& inv) {
                                     return args_begin(inv, {"kb", "list"});
                                   },
                               .run =
                                   [](const Invocation&) {
                                     // Reads the store that "kb add" and "kb rm" change, so the
                                     // built-in listing follows those commands. A kb-list.json
                                     // fixture hides their effect.
                                     const nlohmann::json doc{{"kbs", kb_store::load()}};
                                     return reply("kb-list.json", doc.dump());
                                   }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "kb add <folder>",
    .matches =
        [](const Invocation& inv) {
          return args_begin(inv, {"kb", "add"});
        },
    .run =
        [](const Invocation& inv) {
          if (inv.args.size() < 3) {
            std::cerr << "Error: missing folder\n";
            return 2;
          }
          const std::string folder = inv.args[2];
          // Refuses any folder whose path contains the given text: "priv" refuses
          // "/home/u/private". The empty check is needed because find("") succeeds on every string
          // and would refuse them all.
          if (const auto refuse = env("ORVALIS_DOUBLE_KB_ADD_REFUSE");
              refuse && !refuse->empty() && folder.find(*refuse) != std::string::npos) {
            std::cerr << "Error: folder is not readable: " << folder << "\n";
            return 1;
          }
          // The folder is recorded only after the refusal test, so a refused one never enters the
          // store. This command prints its own line rather than going through reply, so no fixture
          // can replace it.
          std::cout << "added " << kb_store::add(folder) << "\n";
          return 0;
        }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json kb index <id> --estimate",
    .matches =
        [](const Invocation& inv) {
          // Only the estimate is answered here. An index call without --estimate doesn't match
          // this command.
          return args_begin(inv, {"--json", "kb", "index"}) && inv.has("--estimate");
        },
    .run =
        [](const Invocation&) {
          return reply("kb-estimate.json",
                       R"({"estimates": [{"est_chunks": 120, "est_seconds": 30, "warn": false}]})");
        }});

ORVALIS_DOUBLE_COMMAND(Command{.name = "kb rm <id>",
                               .matches =
                                   [](const Invocation& inv) {
                                     return args_begin(inv, {"kb", "rm"});
                                   },
                               .run =
                                   [](const Invocation& inv) {
                                     // A call without an id removes nothing and still answers as
                                     // usual. Text that isn't a number becomes id 0.
                                     if (inv.args.size() > 2)
                                       kb_store::remove(std::atoll(inv.args[2].c_str()));
                                     // The built-in text is empty, so the output is a lone newline
                                     // unless kb-rm.txt exists. The removal has already happened,
                                     // even when QUERY_EXIT makes the command report failure.
                                     return reply("kb-rm.txt", "");
                                   }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "kb digest <id> --list --model <model> --json",
    .matches =
        [](const Invocation& inv) {
          return args_begin(inv, {"kb", "digest"}) && inv.has("--list");
        },
    .run =
        [](const Invocation& inv) {
          // Per knowledge base: a failure, or a fixture of its own.
          const std::string id = inv.args.size() > 2 ? inv.args[2] : "";
          // Wrapping both the list and the id in commas makes the match whole: for "1,12" the text
          // ",1,12," contains ",12," but not ",2,". Spaces aren't trimmed, so "1, 12" doesn't
          // match id 12.
          if (const auto fail = env("ORVALIS_DOUBLE_KB_DIGEST_LIST_FAIL");
              fail && ("," + *fail + ",").find("," + id + ",") != std::string::npos) {
            std::cerr << "Error: no digests for knowledge base " << id << "\n" << std::flush;
            return 1;
          }
          // A fixture for this id, such as kb-digest-3.json for id 3, wins over the shared
          // kb-digest.json. It bypasses reply and always exits with 0, so QUERY_STDERR and
          // QUERY_EXIT act only on the shared answer.
          if (const auto own = fixture("kb-digest-" + id + ".json")) {
            std::cout << *own << std::flush;
            return 0;
          }
          nlohmann::json builtin = {{"type", "result"},
                                    {"model", inv.value_of("--model").value_or("")},
                                    {"items",
                                     {{{"status", "ok"},
                                       {"digest", "A short digest."},
                                       {"path", "/home/u/notes/a.md"}}}}};
          return reply("kb-digest.json", builtin.dump());
        }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json kb search <query> -k <k> [--kb <id>]",
    .matches =
        [](const Invocation& inv) {
          return args_begin(inv, {"--json", "kb", "search"});
        },
    .run =
        [](const Invocation&) {
          const std::string mode = env("ORVALIS_DOUBLE_KB_SEARCH").value_or("");
          // Tested before the general failure switch, so "updating" wins when both are set. The
          // error goes out twice, as JSON on standard output and as plain text on standard error,
          // with status 1.
          if (mode == "updating") {
            std::cout
                << R"({"error": {"code": "kb_updating", "message": "knowledge base is being updated"}})"
                << "\n";
            std::cerr << "Error: knowledge base is being updated\n";
            return 1;
          }
          // Fails with nothing on standard output, unlike the case above. A kb-search.json fixture
          // isn't consulted on either failure path.
          if (const auto err = env("ORVALIS_DOUBLE_KB_SEARCH_STDERR")) {
            std::cerr << *err << std::flush;
            return 1;
          }
          return reply(
              "kb-search.json",
              R"({"hits": [{"kb": 1, "file": "/home/u/notes/a.md", "snippet": "A matching passage.", "score": 0.9, "vectorScore": 0.87, "matchedVector": true, "matchedKeyword": true}], "skipped": [], "timings": {"total_ms": 5}})");
        }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json music --plan",
    .matches =
        [](const Invocation& inv) {
          // --plan has to be the third argument. A music call with anything else in that place
          // doesn't match.
          return args_begin(inv, {"--json", "music", "--plan"});
        },
    .run =
        [](const Invocation&) {
          return reply(
              "music-plan.json",
              R"({"type": "plan", "min_seconds": 10, "max_seconds": 240, "default_seconds": 60, "default_versions": 1, "default_lang": "en", "experimental_languages": [], "choices": [30, 60, 120, 240]})");
        }});

// "--json [--accept-notice…] video --plan": the plan, also as the video pre-check before a job.
// ORVALIS_DOUBLE_VIDEO_NOTICE: without a consent argument the plan line carries the model's
// terms notice.
ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json [--accept-notice…] video --plan",
    .matches =
        [](const Invocation& inv) {
          // The shortest form, "--json video --plan", has three arguments. This also guarantees
          // that args[0] exists before it is compared.
          if (inv.args.size() < 3 || inv.args[0] != "--json") return false;
          size_t i = 1;
          while (i < inv.args.size() && inv.args[i].rfind("--accept-notice", 0) == 0) ++i;
          // After the loop, i is the first argument that isn't a consent flag. With one flag, as
          // in "--json --accept-notice=x video --plan", i is 2 and the size must be 4. Testing the
          // size first keeps both reads in range and turns away calls with further arguments, so a
          // real job isn't taken for a plan.
          return inv.args.size() == i + 2 && inv.args[i] == "video" && inv.args[i + 1] == "--plan";
        },
    .run =
        [](const Invocation& inv) {
          if (env("ORVALIS_DOUBLE_VIDEO_NOTICE") && !has_consent(inv)) {
            // The notice travels inside an ordinary plan object, so the choices and the maximum
            // are still there, but the default length, estimate and memory fields of the built-in
            // plan are not. Once a consent argument is given, the full plan below is returned.
            const nlohmann::json line = {
                {"type", "plan"},
                {"choices", {5, 10}},
                {"max_seconds", 10},
                {"notice",
                 {{"version", "1"},
                  {"title", "Before you make a video"},
                  {"items", {{{"head", "Use"}, {"body", "Say it was AI-generated."}}}},
                  {"links", {{{"label", "terms"}, {"url", "https://example.org/terms"}}}},
                  {"footer", "Read the terms."}}}};
            std::cout << line.dump() << "\n" << std::flush;
            return 0;
          }
          return reply(
              "video-plan.json",
              R"({"type": "plan", "choices": [5, 10], "max_seconds": 10, "default_seconds": 10, "estimate": {"seconds": 10, "min_s": 150, "max_s": 400}, "tier_64g": true, "peak_gb": 48})");
        }});

}  // namespace
}  // namespace engine_double::cmd_queries
