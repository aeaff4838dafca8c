// The engine's media jobs (POST /v1/videos, POST /v1/music, GET /v1/jobs/{id}, DELETE
// /v1/jobs/{id}, GET /v1/jobs?limit=50). Jobs live in the server's memory; each read of a job
// moves it one step along a scriptable life (queued, running with steps, then completed with a
// saved file or failed with the error envelope), and switches fail reads, answer 404, stall or
// refuse the submission. A seed file puts jobs in the list before the client starts.
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "double.h"
#include "http_routes.h"

namespace engine_double::http_jobs {

using nlohmann::json;

namespace {

struct Job {
  json record;      // what the engine answers for the job
  size_t step = 0;  // position in the life script
  bool scripted = true;
};

std::mutex jobs_mutex;
std::vector<Job> jobs;  // oldest first
bool seeded = false;
std::atomic<long> job_reads{0};
std::atomic<long> next_id{1};

long env_long(const char* name, long fallback) {
  const auto v = env(name);
  return v && !v->empty() ? std::atol(v->c_str()) : fallback;
}

void pause_ms(long ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

uint64_t now_s() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

std::vector<std::string> life_script() {
  const std::string text = env("ORVALIS_DOUBLE_MEDIA_LIFE")
                               .value_or(
                                   "queued,running:0/2:90,running:1/2:45,running:2/2,"
                                   "completed");
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string s; std::getline(in, s, ',');)
    if (!s.empty()) out.push_back(s);
  if (out.empty()) out.push_back("completed");
  return out;
}

// The first file of a finished job: a few bytes under $HOME/.orvalis/outputs.
std::string output_file(const json& record) {
  const auto dir = data_root() / "outputs";
  std::filesystem::create_directories(dir);
  const std::string kind = record.value("kind", "video");
  const auto path =
      dir / (kind + "-" + record.value("id", "x") + (kind == "music" ? ".m4a" : ".mp4"));
  std::ofstream(path) << "double " << kind << "\n";
  return path.string();
}

// Applies one state of the life script: "queued", "running:<i>/<n>[:<eta>]", "stage:<name>",
// "slow", "completed", "completed-empty", "failed:<code>", "cancelled".
void apply_state(json& r, const std::string& state) {
  for (const char* k : {"stage", "step", "steps", "eta_s", "result", "error", "slow"}) r.erase(k);
  r["saved"] = json::array();
  if (state == "queued") {
    r["status"] = "queued";
  } else if (state.rfind("running:", 0) == 0) {
    r["status"] = "running";
    r["stage"] = "denoise";
    unsigned i = 0, n = 0;
    double eta = -1;
    if (std::sscanf(state.c_str(), "running:%u/%u:%lf", &i, &n, &eta) >= 2) {
      r["step"] = i;
      r["steps"] = n;
      if (eta >= 0) r["eta_s"] = eta;
    }
  } else if (state.rfind("stage:", 0) == 0) {
    r["status"] = "running";
    r["stage"] = state.substr(6);
  } else if (state == "slow") {
    r["status"] = "running";
    r["stage"] = "decode";
    r["slow"] = true;
  } else if (state == "completed" || state == "completed-empty") {
    r["status"] = "completed";
    if (state == "completed")
      r["saved"] =
          r.value("kind", "") == "music" ? json(music_outputs(r)) : json::array({output_file(r)});
    r["result"] = {{"label", "Double"}, {"seconds", 75}};
  } else if (state.rfind("failed:", 0) == 0) {
    const std::string code = state.substr(7);
    r["status"] = "failed";
    r["error"] = {{"code", code},
                  {"message", "double failure " + code},
                  {"detail", {{"stage", "output"}, {"retry_after_s", 30}}}};
  } else if (state == "cancelled") {
    r["status"] = "cancelled";
  }
}

// ORVALIS_DOUBLE_MEDIA_SEED: a file holding a JSON array of job records, listed before any job
// the client submits (the first element is the newest). Records whose status is "queued" or
// "running" then follow the life script from its start.
void seed_once() {
  if (seeded) return;
  seeded = true;
  const auto path = env("ORVALIS_DOUBLE_MEDIA_SEED");
  if (!path) return;
  std::ifstream in(*path);
  const json doc = json::parse(in, nullptr, false);
  if (!doc.is_array()) return;
  for (auto it = doc.rbegin(); it != doc.rend(); ++it) {
    const std::string status = it->value("status", "");
    jobs.push_back({*it, 0, status == "queued" || status == "running"});
  }
}

Job* find(const std::string& id) {
  for (auto& j : jobs)
    if (j.record.value("id", "") == id) return &j;
  return nullptr;
}

void submit(const httplib::Request& req, httplib::Response& res, const std::string& kind) {
  pause_ms(env_long("ORVALIS_DOUBLE_MEDIA_SUBMIT_DELAY_MS", 0));
  if (const long status = env_long("ORVALIS_DOUBLE_MEDIA_SUBMIT_STATUS", 0); status >= 400) {
    error_reply(res, static_cast<int>(status),
                env("ORVALIS_DOUBLE_MEDIA_SUBMIT_CODE").value_or(kind + "_failed"),
                env("ORVALIS_DOUBLE_MEDIA_SUBMIT_MESSAGE").value_or("refused by the double"));
    return;
  }
  const json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("prompt")) {
    error_reply(res, 400, "invalid_request", "a prompt is needed");
    return;
  }
  std::lock_guard lock(jobs_mutex);
  seed_once();
  Job job;
  job.record = {{"id", "job-" + std::to_string(next_id++)},
                {"kind", kind},
                {"created_at", now_s()},
                {"request", body}};
  apply_state(job.record, "queued");
  jobs.push_back(job);
  res.set_content(json{{"id", job.record["id"]}, {"status", "queued"}}.dump(), "application/json");
}

void read_job(const httplib::Request& req, httplib::Response& res) {
  pause_ms(env_long("ORVALIS_DOUBLE_MEDIA_STALL_MS", 0));
  const long n = ++job_reads;
  if (n <= env_long("ORVALIS_DOUBLE_MEDIA_FAIL_READS", 0)) {
    error_reply(res, 500, "internal", "read " + std::to_string(n) + " failed");
    return;
  }
  if (const auto after = env("ORVALIS_DOUBLE_MEDIA_404_AFTER");
      after && n > std::atol(after->c_str())) {
    error_reply(res, 404, "not_found", "no such job");
    return;
  }
  std::lock_guard lock(jobs_mutex);
  seed_once();
  Job* job = find(req.matches[1]);
  if (!job) {
    error_reply(res, 404, "not_found", "no such job");
    return;
  }
  const std::string status = job->record.value("status", "");
  const bool terminal = status == "completed" || status == "failed" || status == "cancelled";
  if (job->scripted && !terminal) {
    const auto script = life_script();
    apply_state(job->record, script[std::min(job->step, script.size() - 1)]);
    ++job->step;
  }
  res.set_content(job->record.dump(), "application/json");
}

void cancel_job(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard lock(jobs_mutex);
  seed_once();
  Job* job = find(req.matches[1]);
  if (!job) {
    error_reply(res, 404, "not_found", "no such job");
    return;
  }
  apply_state(job->record, "cancelled");
  res.set_content(job->record.dump(), "application/json");
}

void list_jobs(const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(jobs_mutex);
  seed_once();
  json data = json::array();
  for (auto it = jobs.rbegin(); it != jobs.rend() && data.size() < 50; ++it)
    data.push_back(it->record);
  res.set_content(json{{"data", data}}.dump(), "application/json");
}

}  // namespace

ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{
    "POST", "/v1/videos",
    [](const httplib::Request& req, httplib::Response& res) { submit(req, res, "video"); }});
ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{
    "POST", "/v1/music",
    [](const httplib::Request& req, httplib::Response& res) { submit(req, res, "music"); }});
ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{"GET", "/v1/jobs", list_jobs});
ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{"GET", "/v1/jobs/(.+)", read_job});
ORVALIS_DOUBLE_HTTP_ROUTE(HttpRoute{"DELETE", "/v1/jobs/(.+)", cancel_job});

}  // namespace engine_double::http_jobs
