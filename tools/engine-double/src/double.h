// Shared pieces of the engine test double: the invocation, the command table and small helpers.
// Each command group lives in its own file and registers its handlers with ORVALIS_DOUBLE_COMMAND,
// so adding a command never touches main.cpp.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace engine_double {

struct Invocation {
  std::vector<std::string> args;          // argv without the program name
  std::optional<std::string> stdin_text;  // set when the handler asked for standard input

  // True when the arguments contain `word` anywhere.
  bool has(const std::string& word) const;
  // The argument after `flag` ("--port 11520" -> "11520").
  std::optional<std::string> value_of(const std::string& flag) const;
  // The arguments that are not flags, in order ("--json abilities" -> {"abilities"}).
  std::vector<std::string> words() const;
  // True when words() begins with `prefix`.
  bool starts_with(const std::vector<std::string>& prefix) const;
};

struct Command {
  std::string name;  // for the README and error messages
  std::function<bool(const Invocation&)> matches;
  std::function<int(const Invocation&)> run;  // returns the exit status
  bool reads_stdin = false;                   // stdin is read to its end before run()
  // The command reads standard input itself while it runs; the invocation is logged after run()
  // with what it read (`late_stdin()`).
  bool records_at_end = false;
};

// What a `records_at_end` command read from standard input.
std::string& late_stdin();

std::vector<Command>& command_table();

// Writes a job's lines (or the ORVALIS_DOUBLE_JOB_SCRIPT ones) at the job pace and returns the job
// exit status (cmd_jobs.cpp).
int run_job_lines(std::vector<std::string> builtin);

struct Registrar {
  explicit Registrar(Command command) { command_table().push_back(std::move(command)); }
};

// Named by __COUNTER__, not __LINE__: the build compiles several command files as one unit.
#define ORVALIS_DOUBLE_CONCAT2(a, b) a##b
#define ORVALIS_DOUBLE_CONCAT(a, b) ORVALIS_DOUBLE_CONCAT2(a, b)
#define ORVALIS_DOUBLE_COMMAND(...) \
  static ::engine_double::Registrar ORVALIS_DOUBLE_CONCAT(registrar_, __COUNTER__) { __VA_ARGS__ }

// The home folder the double was given (HOME); its data root is HOME/.orvalis like the engine's.
std::filesystem::path home_dir();
std::filesystem::path data_root();

// A short WAV at `path`: 16-bit mono 16 kHz PCM of a quiet 440 Hz tone.
void write_wav(const std::string& path, double seconds);

// Value of an environment variable, or nothing when unset.
std::optional<std::string> env(const char* name);

// The bytes of file `name` in the ORVALIS_DOUBLE_FIXTURES folder; nothing when unset or missing.
std::optional<std::string> fixture(const std::string& name);

// Prints a JSON document on standard output followed by a newline.
void print_json(const nlohmann::json& doc);

// Whether the invocation carries a consent to a model's terms ("--accept-notice…").
bool has_consent(const Invocation& inv);

// A model's terms as a download or its check asks for them: {"notice": …, "license": lic@2}.
nlohmann::json model_terms();

}  // namespace engine_double
