// Tied jobs: model and backend downloads, knowledge-base indexing, generation rounds, `run` jobs
// (speech synthesis, duplex voice, decision) and DNA runs. Each writes JSON lines at the pace the
// test sets and ends with the status it sets:
//   ORVALIS_DOUBLE_JOB_SCRIPT  a file whose lines replace the built-in ones: a line is written to
//                              standard output; "!err <text>" writes <text> to standard error;
//                              "!half <text>" writes <text> with no line end (a half-written line)
//   ORVALIS_DOUBLE_JOB_PACE_MS pause before each line (default 0)
//   ORVALIS_DOUBLE_JOB_EXIT    exit status at the end (default 0)
//   ORVALIS_DOUBLE_JOB_ERROR   a code: after its first built-in line the job fails with an
//                              "error" line and the error envelope carrying that code, a message
//                              on standard error, and status 1 unless ORVALIS_DOUBLE_JOB_EXIT says
// Jobs that read standard input get it recorded in the invocation log.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "double.h"
#include "kb_store.h"

namespace engine_double {
namespace {

std::vector<std::string> script_or(std::vector<std::string> builtin) {
  const auto path = env("ORVALIS_DOUBLE_JOB_SCRIPT");
  if (!path || path->empty()) return builtin;
  std::ifstream in(*path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// The failing form of a job: its first line, then the error line, the message and the envelope.
std::vector<std::string> failing(std::vector<std::string> builtin, const std::string& code) {
  const std::string message = "the double failed this job with " + code;
  std::vector<std::string> lines;
  if (!builtin.empty()) lines.push_back(builtin.front());
  lines.push_back(nlohmann::json{{"type", "error"}, {"code", code}, {"message", message}}.dump());
  lines.push_back("!err Error: " + message);
  lines.push_back(nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump());
  return lines;
}

int run_job(std::vector<std::string> builtin) {
  const auto error_code = env("ORVALIS_DOUBLE_JOB_ERROR");
  const bool fails = error_code && !error_code->empty();
  if (fails) builtin = failing(std::move(builtin), *error_code);
  const int pace = std::atoi(env("ORVALIS_DOUBLE_JOB_PACE_MS").value_or("0").c_str());
  for (const auto& line : script_or(std::move(builtin))) {
    if (pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
    if (line.rfind("!err ", 0) == 0) {
      std::cerr << line.substr(5) << "\n" << std::flush;
    } else if (line.rfind("!half ", 0) == 0) {
      std::cout << line.substr(6) << std::flush;
    } else {
      std::cout << line << "\n" << std::flush;
    }
  }
  return std::atoi(env("ORVALIS_DOUBLE_JOB_EXIT").value_or(fails ? "1" : "0").c_str());
}

bool arg_at(const Invocation& inv, size_t i, const char* word) {
  return inv.args.size() > i && inv.args[i] == word;
}

bool is_gen(const Invocation& inv) {
  return arg_at(inv, 0, "--json") && inv.args.size() > 1 &&
         (inv.args[1] == "image" || inv.args[1] == "video" || inv.args[1] == "music") &&
         !inv.has("--plan");
}

// A download job. With ORVALIS_DOUBLE_DOWNLOAD_NOTICE set, a job without "--accept-notice…"
// stops for the model's terms: the error line carries the notice, then the envelope, status 2.
ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json download <model> (job)",
    .matches =
        [](const Invocation& inv) {
          return arg_at(inv, 0, "--json") && arg_at(inv, 1, "download") && inv.args.size() > 2 &&
                 !inv.has("--check");
        },
    .run =
        [](const Invocation& inv) {
          const std::string model = inv.args[2];
          bool consented = false;
          for (const auto& a : inv.args)
            consented = consented || a.rfind("--accept-notice", 0) == 0;
          if (env("ORVALIS_DOUBLE_DOWNLOAD_NOTICE") && !consented) {
            const nlohmann::json notice = {
                {"code", "notice_required"},
                {"message", "terms must be accepted"},
                {"notice",
                 {{"version", "1"},
                  {"title", "Before you download"},
                  {"items", {{{"head", "Use"}, {"body", "Personal use only."}}}},
                  {"links", {{{"label", "terms"}, {"url", "https://example.org/terms"}}}},
                  {"footer", "Read the terms."}}},
                {"license",
                 {{"id", "lic"},
                  {"version", "2"},
                  {"name", "Double License"},
                  {"text", "You may use it."},
                  {"url", "https://example.org/license"}}}};
            nlohmann::json line = notice;
            line["type"] = "error";
            std::cout << line.dump() << "\n"
                      << nlohmann::json{{"error", notice}}.dump() << "\n"
                      << std::flush;
            return 2;
          }
          return run_job(
              {R"({"type":"progress","phase":"download","done":1024,"total":10240,"bytes_per_sec":2500000})",
               R"({"type":"placement","label":"internal disk"})",
               R"({"type":"progress","phase":"download","done":10240,"total":10240,"bytes_per_sec":2500000})",
               R"({"type":"progress","phase":"verify"})",
               R"({"type":"result","model":")" + model + R"(","status":"ok"})"});
        }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json backends download <backend> -y",
    .matches =
        [](const Invocation& inv) {
          return arg_at(inv, 0, "--json") && arg_at(inv, 1, "backends") &&
                 arg_at(inv, 2, "download");
        },
    .run =
        [](const Invocation&) {
          return run_job(
              {R"({"type":"progress","phase":"download","done":50,"total":100,"bytes_per_sec":2500000})",
               R"({"type":"result","status":"ok"})"});
        }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "kb index <id> -y --json (job)",
    .matches =
        [](const Invocation& inv) {
          return arg_at(inv, 0, "kb") && arg_at(inv, 1, "index") && !inv.has("--estimate");
        },
    .run =
        [](const Invocation& inv) {
          const int status = run_job(
              {R"({"type":"progress","files_done":1,"files_total":3,"bytes_done":100,"bytes_total":300,"eta_seconds":20})",
               "!err 2026-01-01T00:00:00Z INFO indexing started",
               R"({"type":"progress","files_done":3,"files_total":3,"bytes_done":300,"bytes_total":300})",
               R"({"type":"result","chunks":12})"});
          // A finished run makes the knowledge base ready in the double's list.
          if (status == 0 && inv.args.size() > 2)
            kb_store::mark_indexed(std::atoll(inv.args[2].c_str()), 12);
          return status;
        }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json <image|video|music> - <args…> (generation round fed on standard input)",
    .matches = [](const Invocation& inv) { return is_gen(inv) && arg_at(inv, 2, "-"); },
    .run =
        [](const Invocation&) {
          return run_job({R"({"type":"progress","step":1,"steps":2})",
                          R"({"type":"result","status":"ok","output":"out.png"})"});
        },
    .reads_stdin = true});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json <image|video|music> <args…> (generation round)",
    .matches = [](const Invocation& inv) { return is_gen(inv) && !arg_at(inv, 2, "-"); },
    .run =
        [](const Invocation&) {
          return run_job({R"({"type":"progress","step":1,"steps":2})",
                          R"({"type":"result","status":"ok","output":"out.svg"})"});
        }});

// Speech synthesis (-o <path>: also writes that file), duplex (--mic: reads until its input is
// closed) and decision (--request -) all take standard input.
ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json run <model> …",
    .matches =
        [](const Invocation& inv) { return arg_at(inv, 0, "--json") && arg_at(inv, 1, "run"); },
    .run =
        [](const Invocation& inv) {
          if (const auto out = inv.value_of("-o")) std::ofstream(*out, std::ios::binary) << "RIFF";
          return run_job({R"({"type":"progress","stage":"run"})",
                          R"({"type":"result","status":"ok","chars":)" +
                              std::to_string(inv.stdin_text ? inv.stdin_text->size() : 0) + "}"});
        },
    .reads_stdin = true});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json dna <args…>",
    .matches =
        [](const Invocation& inv) { return arg_at(inv, 0, "--json") && arg_at(inv, 1, "dna"); },
    .run =
        [](const Invocation&) {
          return run_job(
              {R"({"type":"progress","bases":300})", R"({"type":"result","status":"ok"})"});
        }});

}  // namespace
}  // namespace engine_double
