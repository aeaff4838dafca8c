#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <thread>

#include "support/guarded_thread.h"

extern char** environ;

namespace dessaro_core::process {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Held while the environment is copied for a child or searched for the program, and while
// set_environment_variable changes it: setenv may move the variable table that a copy is walking.
std::mutex& environment_mutex() {
  static std::mutex mu;
  return mu;
}

// A pipe whose two ends are close-on-exec and never one of the standard descriptors, so the
// child's dup2 onto 0/1/2 always makes a fresh, inheritable copy.
std::expected<std::array<UniqueFd, 2>, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(last_error());
  std::array<UniqueFd, 2> ends{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (auto& end : ends) {
    if (end.get() > 2) continue;
    const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(last_error());
    end.reset(moved);
  }
  return ends;
}

// Owns the posix_spawn helper objects for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ok = false;
  bool attr_ok = false;
  SpawnSetup() {
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
    attr_ok = posix_spawnattr_init(&attr) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
    if (attr_ok) posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Wires one standard stream; `parent_end` receives the client's end of a pipe, `file` is the
// descriptor of a File stream.
int wire(SpawnSetup& s, Stdio mode, int target, bool child_reads, int file, UniqueFd& parent_end,
         std::vector<UniqueFd>& child_ends) {
  if (mode == Stdio::Inherit) return 0;
  if (mode == Stdio::File) {
    if (file < 0) return EBADF;
    // A copy above the standard descriptors, so dup2 onto 0/1/2 never meets itself and the copy
    // still closes at exec.
    const int copy = ::fcntl(file, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return errno;
    child_ends.emplace_back(copy);
    return posix_spawn_file_actions_adddup2(&s.actions, copy, target);
  }
  if (mode == Stdio::Null) {
    return posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null",
                                            child_reads ? O_RDONLY : O_WRONLY, 0);
  }
  auto ends = make_pipe();
  if (!ends) return ends.error().value();
  UniqueFd& child_end = child_reads ? (*ends)[0] : (*ends)[1];
  parent_end = std::move(child_reads ? (*ends)[1] : (*ends)[0]);
  const int rc = posix_spawn_file_actions_adddup2(&s.actions, child_end.get(), target);
  child_ends.push_back(std::move(child_end));
  return rc;
}

// The descriptor a forked child puts on one standard stream (-1: the stream is inherited), with
// the client's end of a pipe in `parent_end`. Every descriptor made here lies above 2 and is
// close-on-exec, so the child's dup2 always makes a fresh, inheritable copy.
std::expected<UniqueFd, std::error_code> fork_source(Stdio mode, bool child_reads, int file,
                                                     UniqueFd& parent_end) {
  switch (mode) {
    case Stdio::Inherit:
      return UniqueFd();
    case Stdio::File: {
      if (file < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
      UniqueFd copy(::fcntl(file, F_DUPFD_CLOEXEC, 3));
      if (!copy.valid()) return std::unexpected(last_error());
      return copy;
    }
    case Stdio::Null: {
      const UniqueFd null(::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
      if (!null.valid()) return std::unexpected(last_error());
      UniqueFd above(::fcntl(null.get(), F_DUPFD_CLOEXEC, 3));
      if (!above.valid()) return std::unexpected(last_error());
      return above;
    }
    case Stdio::Piped: {
      auto ends = make_pipe();
      if (!ends) return std::unexpected(ends.error());
      parent_end = std::move(child_reads ? (*ends)[1] : (*ends)[0]);
      return std::move(child_reads ? (*ends)[0] : (*ends)[1]);
    }
  }
  return UniqueFd();
}

[[noreturn]] void child_failed(int report_fd) {
  const int err = errno;
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// The start of a child tied to this thread (Command::end_with_parent). Between fork and exec the
// child calls only async-signal-safe functions: the client is multi-threaded.
std::expected<Child, std::error_code> spawn_forked(const Command& command, std::vector<char*>& argv,
                                                   std::vector<char*>& envp, bool bare) {
  UniqueFd in, out, err;
  std::array<UniqueFd, 3> sources;
  const std::array<Stdio, 3> modes{command.stdin_stream(), command.stdout_stream(),
                                   command.stderr_stream()};
  const std::array<int, 3> files{-1, command.stdout_fd(), command.stderr_fd()};
  const std::array<UniqueFd*, 3> ends{&in, &out, &err};
  for (int i = 0; i < 3; ++i) {
    auto source = fork_source(modes[i], i == 0, files[i], *ends[i]);
    if (!source) return std::unexpected(source.error());
    sources[i] = std::move(*source);
  }
  // The child reports a failure before its exec here; a successful exec closes it.
  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  const int report_fd = (*report)[1].get();

  sigset_t empty;
  sigemptyset(&empty);
  const pid_t parent = ::getpid();
  pid_t pid = -1;
  {
    // Neither the copied environment nor the search path may be half-changed in the copy.
    std::lock_guard lock(environment_mutex());
    pid = ::fork();
    if (pid == 0) {
      if (command.starts_new_process_group() && ::setpgid(0, 0) != 0) child_failed(report_fd);
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_failed(report_fd);
      // The starter may have gone before the signal was asked for.
      if (::getppid() != parent) ::_exit(127);
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      ::sigaction(SIGPIPE, &dfl, nullptr);
      ::sigprocmask(SIG_SETMASK, &empty, nullptr);
      for (int i = 0; i < 3; ++i)
        if (sources[i].valid() && ::dup2(sources[i].get(), i) < 0) child_failed(report_fd);
      // Marked rather than closed, so the report pipe stays usable until the exec.
      if (command.closes_other_descriptors() && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
        child_failed(report_fd);
      if (bare)
        ::execvpe(argv[0], argv.data(), envp.data());
      else
        ::execve(argv[0], argv.data(), envp.data());
      child_failed(report_fd);
    }
  }
  if (pid < 0) return std::unexpected(last_error());
  (*report)[1].reset();
  int child_errno = 0;
  ssize_t got;
  while ((got = ::read((*report)[0].get(), &child_errno, sizeof child_errno)) < 0 &&
         errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(std::error_code(child_errno, std::system_category()));
  }
  return Child(pid, std::move(in), std::move(out), std::move(err));
}

}  // namespace

Command& Command::arg(std::string a) {
  args_.push_back(std::move(a));
  return *this;
}

Command& Command::args(const std::vector<std::string>& more) {
  args_.insert(args_.end(), more.begin(), more.end());
  return *this;
}

Command& Command::env(std::string name, std::string value) {
  std::erase_if(env_, [&](const EnvChange& c) { return c.name == name; });
  env_.push_back({std::move(name), std::move(value)});
  return *this;
}

Command& Command::env_remove(std::string name) {
  std::erase_if(env_, [&](const EnvChange& c) { return c.name == name; });
  env_.push_back({std::move(name), std::nullopt});
  return *this;
}

Command& Command::stdin_mode(Stdio mode) {
  stdin_ = mode;
  return *this;
}
Command& Command::stdout_mode(Stdio mode) {
  stdout_ = mode;
  stdout_file_.reset();
  return *this;
}
Command& Command::stderr_mode(Stdio mode) {
  stderr_ = mode;
  stderr_file_.reset();
  return *this;
}
Command& Command::stdout_file(UniqueFd fd) {
  stdout_ = Stdio::File;
  stdout_file_ = std::make_shared<UniqueFd>(std::move(fd));
  return *this;
}
Command& Command::stderr_file(UniqueFd fd) {
  stderr_ = Stdio::File;
  stderr_file_ = std::make_shared<UniqueFd>(std::move(fd));
  return *this;
}

Command& Command::new_process_group() {
  new_group_ = true;
  return *this;
}
Command& Command::close_other_descriptors() {
  close_others_ = true;
  return *this;
}
Command& Command::end_with_parent() {
  end_with_parent_ = true;
  return *this;
}

std::optional<std::string> Command::env_change(const std::string& name, bool* changed) const {
  for (const auto& c : env_) {
    if (c.name != name) continue;
    if (changed) *changed = true;
    return c.value;
  }
  if (changed) *changed = false;
  return std::nullopt;
}

std::vector<std::string> Command::child_environment() const {
  std::lock_guard lock(environment_mutex());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const auto eq = entry.find('=');
    const std::string name(entry.substr(0, eq));
    bool changed = false;
    env_change(name, &changed);
    if (!changed) out.emplace_back(entry);
  }
  for (const auto& c : env_)
    if (c.value) out.push_back(c.name + "=" + *c.value);
  return out;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    pid_ = std::exchange(other.pid_, -1);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { kill_and_reap(); }

void Child::kill_and_reap() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

namespace {
ExitStatus decode_status(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) s.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) s.signal = WTERMSIG(raw);
  return s;
}
}  // namespace

std::expected<ExitStatus, std::error_code> Child::wait() {
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  stdin_.reset();  // a child reading its input must see the end before we wait for it
  int raw = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return std::unexpected(last_error());
  pid_ = -1;
  return decode_status(raw);
}

std::expected<std::optional<ExitStatus>, std::error_code> Child::try_wait() {
  if (pid_ <= 0) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int raw = 0;
  const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  if (r < 0) return std::unexpected(last_error());
  if (r == 0) return std::optional<ExitStatus>{};
  pid_ = -1;
  return std::optional<ExitStatus>{decode_status(raw)};
}

void Child::kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

void Child::detach() {
  if (pid_ <= 0) return;
  const pid_t pid = std::exchange(pid_, -1);
  try {
    guarded::start(
        [pid] {
          while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
          }
        },
        guarded::LOGGED_ONLY)
        .detach();
  } catch (const std::system_error&) {
    // Without a reaper thread the child stays a zombie until the client exits; it still runs.
  }
}

std::expected<Child, std::error_code> spawn(const Command& command) {
  if (command.stdin_stream() == Stdio::File)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::vector<std::string> argv_text{command.program()};
  argv_text.insert(argv_text.end(), command.arguments().begin(), command.arguments().end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = command.child_environment();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const bool bare = command.program().find('/') == std::string::npos;
  if (command.ends_with_parent()) return spawn_forked(command, argv, envp, bare);

  SpawnSetup s;
  if (!s.actions_ok || !s.attr_ok)
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));

  // The client ignores SIGPIPE for itself; a child must die of a closed pipe as usual.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&s.attr, &defaults);
  posix_spawnattr_setsigmask(&s.attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (command.starts_new_process_group()) {
    posix_spawnattr_setpgroup(&s.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&s.attr, flags);

  UniqueFd in, out, err;
  std::vector<UniqueFd> child_ends;
  for (const auto& [mode, target, reads, file, end] :
       {std::tuple<Stdio, int, bool, int, UniqueFd*>{command.stdin_stream(), 0, true, -1, &in},
        {command.stdout_stream(), 1, false, command.stdout_fd(), &out},
        {command.stderr_stream(), 2, false, command.stderr_fd(), &err}}) {
    if (const int rc = wire(s, mode, target, reads, file, *end, child_ends); rc != 0)
      return std::unexpected(std::error_code(rc, std::system_category()));
  }
  // After the standard streams are wired: their sources may be descriptors above 2.
  if (command.closes_other_descriptors()) {
    if (const int rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3); rc != 0)
      return std::unexpected(std::error_code(rc, std::system_category()));
  }

  pid_t pid = -1;
  int rc = 0;
  if (bare) {
    std::lock_guard lock(environment_mutex());  // the search reads PATH
    rc = posix_spawnp(&pid, argv[0], &s.actions, &s.attr, argv.data(), envp.data());
  } else {
    rc = posix_spawn(&pid, argv[0], &s.actions, &s.attr, argv.data(), envp.data());
  }
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  return Child(pid, std::move(in), std::move(out), std::move(err));
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  std::lock_guard lock(environment_mutex());
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

std::expected<Output, std::error_code> output(Command command) {
  command.stdout_mode(Stdio::Piped).stderr_mode(Stdio::Piped);
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());
  child->stdin_pipe().reset();

  Output result;
  std::array<UniqueFd*, 2> pipes{&child->stdout_pipe(), &child->stderr_pipe()};
  std::array<std::string*, 2> sinks{&result.stdout_bytes, &result.stderr_bytes};
  char buf[16384];
  while (pipes[0]->valid() || pipes[1]->valid()) {
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    std::array<int, 2> which{};
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i]->valid()) continue;
      fds[n] = {pipes[i]->get(), POLLIN, 0};
      which[n++] = i;
    }
    if (::poll(fds.data(), n, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // the wait below still reaps the child
    }
    for (nfds_t k = 0; k < n; ++k) {
      if (fds[k].revents == 0) continue;
      const ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        pipes[which[k]]->reset();
      }
    }
  }
  pipes[0]->reset();
  pipes[1]->reset();
  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  result.status = *status;
  return result;
}

}  // namespace dessaro_core::process
