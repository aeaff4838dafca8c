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
         (inv.args[1] == "video" || inv.args[1] == "music") && !inv.has("--plan");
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
          if (env("ORVALIS_DOUBLE_DOWNLOAD_NOTICE") && !has_consent(inv)) {
            nlohmann::json notice = model_terms();
            notice["code"] = "notice_required";
            notice["message"] = "terms must be accepted";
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

// Digest generation for one knowledge base. ORVALIS_DOUBLE_KB_DIGEST_SCRIPTS names a folder whose
// file "<id>" scripts that knowledge base's run (job-script lines; "!exit <n>" sets the status);
// without it, ORVALIS_DOUBLE_JOB_SCRIPT or the built-in lines.
ORVALIS_DOUBLE_COMMAND(Command{
    .name = "kb digest <id> --model <model> --json (job)",
    .matches =
        [](const Invocation& inv) {
          return arg_at(inv, 0, "kb") && arg_at(inv, 1, "digest") && !inv.has("--list");
        },
    .run =
        [](const Invocation& inv) {
          const auto dir = env("ORVALIS_DOUBLE_KB_DIGEST_SCRIPTS");
          if (dir && !dir->empty() && inv.args.size() > 2) {
            std::ifstream in(*dir + "/" + inv.args[2], std::ios::binary);
            if (in) {
              const int pace = std::atoi(env("ORVALIS_DOUBLE_JOB_PACE_MS").value_or("0").c_str());
              int status = 0;
              for (std::string line; std::getline(in, line);) {
                if (pace > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
                if (line.rfind("!exit ", 0) == 0)
                  status = std::atoi(line.c_str() + 6);
                else if (line.rfind("!sleep ", 0) == 0)
                  std::this_thread::sleep_for(
                      std::chrono::milliseconds(std::atoi(line.c_str() + 7)));
                else if (line.rfind("!err ", 0) == 0)
                  std::cerr << line.substr(5) << "\n" << std::flush;
                else
                  std::cout << line << "\n" << std::flush;
              }
              return status;
            }
          }
          return run_job({R"({"type":"progress","files_done":0,"files_total":2})",
                          R"({"type":"progress","files_done":1,"files_total":2})",
                          R"({"type":"progress","files_done":2,"files_total":2})",
                          R"({"type":"result","changed":[],"too_long":[],"malformed":[]})"});
        }});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json <video|music> - <args…> (generation round fed on standard input)",
    .matches = [](const Invocation& inv) { return is_gen(inv) && arg_at(inv, 2, "-"); },
    .run =
        [](const Invocation&) {
          return run_job({R"({"type":"progress","step":1,"steps":2})",
                          R"({"type":"result","status":"ok","output":"out.png"})"});
        },
    .reads_stdin = true});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json <video|music> <args…> (generation round)",
    .matches = [](const Invocation& inv) { return is_gen(inv) && !arg_at(inv, 2, "-"); },
    .run =
        [](const Invocation&) {
          return run_job({R"({"type":"progress","step":1,"steps":2})",
                          R"({"type":"result","status":"ok","output":"out.svg"})"});
        }});

// Printed after a research, decision or DNA reply when set (text after the result line).
void print_trailer() {
  if (const auto t = env("ORVALIS_DOUBLE_TRAILER")) std::cout << *t << std::flush;
}

// A reply line of a decision run computed from the request: the first option (or level) leads.
std::string decision_reply(const std::string& request) {
  // Ordered, so that "first" is the first option the user wrote.
  const auto doc = nlohmann::ordered_json::parse(request, nullptr, false);
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  const nlohmann::ordered_json* q = nullptr;
  if (doc.is_object() && doc.contains("questions") && doc["questions"].is_object() &&
      doc["questions"].contains("q"))
    q = &doc["questions"]["q"];
  const std::string type = q && q->contains("type") ? (*q)["type"].get<std::string>() : "";
  if (type == "noul") {
    answer["noul"] = 0.8;
  } else if (q && q->contains("criteria")) {
    const nlohmann::ordered_json& criteria = (*q)["criteria"];
    std::vector<std::string> names;
    if (criteria.is_object())
      for (auto it = criteria.begin(); it != criteria.end(); ++it) names.push_back(it.key());
    if (criteria.is_array())
      for (size_t i = 0; i < criteria.size(); ++i) names.push_back(std::to_string(i));
    nlohmann::ordered_json probs = nlohmann::ordered_json::object();
    const double rest = names.size() > 1 ? 0.3 / double(names.size() - 1) : 0.0;
    for (size_t i = 0; i < names.size(); ++i) probs[names[i]] = i == 0 ? 0.7 : rest;
    answer["probabilities"] = probs;
    if (type == "choice" && !names.empty()) {
      answer["choice"] = names.front();
      answer["confidence"] = 0.72;
    }
  }
  return nlohmann::ordered_json{{"answers", {{"q", answer}}}}.dump();
}

// A DNA run's reply: ORVALIS_DOUBLE_DNA_ERROR (the "error" object as JSON) fails the run with
// status 1; else a likelihood summary (--likelihood) or a continuation of --max-bases bases.
int dna_run(const Invocation& inv) {
  const std::string input = inv.args[3].substr(1);
  std::ifstream file(input, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (const auto log_path = env("ORVALIS_DOUBLE_LOG")) {
    std::ofstream(*log_path, std::ios::app)
        << nlohmann::json{{"fasta", input}, {"fasta_bytes", bytes.str()}}.dump(
               -1, ' ', false, nlohmann::json::error_handler_t::replace)
        << "\n";
  }
  std::cout << R"({"type":"progress","bases":)" << bytes.str().size() << "}\n" << std::flush;
  if (const auto error = env("ORVALIS_DOUBLE_DNA_ERROR")) {
    std::cerr << "Error: the double refused the sequence\n";
    std::cout << R"({"error":)" << *error << "}\n" << std::flush;
    print_trailer();
    return 1;
  }
  if (inv.has("--likelihood")) {
    std::cout
        << R"({"mode":"likelihood","bases":)" << bytes.str().size()
        << R"(,"mean_logp":-1.23456,"perplexity":3.4368,"lowest":[{"i":0,"base":"A","p":0.00012},{"i":41,"base":"G","p":0.0315}]})"
        << "\n";
  } else {
    const auto max =
        std::strtoull(inv.value_of("--max-bases").value_or("600").c_str(), nullptr, 10);
    std::string generated(max, 'A');
    static constexpr char BASES[] = "ACGT";
    for (size_t i = 0; i < generated.size(); ++i) generated[i] = BASES[(i * 7 + i / 3) % 4];
    std::cout << nlohmann::json{{"mode", "generate"}, {"generated", generated}}.dump() << "\n";
  }
  std::cout << std::flush;
  print_trailer();
  return std::atoi(env("ORVALIS_DOUBLE_JOB_EXIT").value_or("0").c_str());
}

// Decision runs read the request on standard input; the reply is `decision.json` from the
// fixtures or one computed from the request.
ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json run <model> --request - (decision)",
    .matches =
        [](const Invocation& inv) {
          return arg_at(inv, 0, "--json") && arg_at(inv, 1, "run") && arg_at(inv, 3, "--request");
        },
    .run =
        [](const Invocation& inv) {
          std::string reply =
              fixture("decision.json").value_or(decision_reply(inv.stdin_text.value_or("")));
          while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
          const int status = run_job({R"({"type":"progress","stage":"decide"})", reply});
          print_trailer();
          return status;
        },
    .reads_stdin = true});

ORVALIS_DOUBLE_COMMAND(Command{.name = "--json run <model> @<fasta> … (DNA)",
                               .matches =
                                   [](const Invocation& inv) {
                                     return arg_at(inv, 0, "--json") && arg_at(inv, 1, "run") &&
                                            inv.args.size() > 3 && inv.args[3].rfind("@", 0) == 0;
                                   },
                               .run = dna_run});

// The code proof: one statement argument; `prove.json` from the fixtures or a built-in proof.
ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json run <model> <statement> (code proof)",
    .matches =
        [](const Invocation& inv) {
          return arg_at(inv, 0, "--json") && arg_at(inv, 1, "run") && inv.args.size() == 4 &&
                 inv.args[3] != "--mic";
        },
    .run =
        [](const Invocation& inv) {
          if (const auto doc = fixture("prove.json")) {
            std::cout << *doc;
          } else {
            print_json({{"code", inv.args[3] + "\n  omega"}, {"content", "Proved by omega."}});
          }
          print_trailer();
          return 0;
        }});

// Speech synthesis (-o <path>: also writes that file), duplex (--mic: reads until its input is
// closed) and decision (--request -) all take standard input.
ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json run <model> …",
    .matches =
        [](const Invocation& inv) {
          // Speech synthesis (-o) and live voice (--mic) jobs live in cmd_voice.cpp.
          return arg_at(inv, 0, "--json") && arg_at(inv, 1, "run") && !inv.has("-o") &&
                 !inv.has("--mic");
        },
    .run =
        [](const Invocation& inv) {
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
int run_job_lines(std::vector<std::string> builtin) { return run_job(std::move(builtin)); }

}  // namespace engine_double
