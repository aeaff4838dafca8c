#include "support/panic.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

#include "support/note.h"

namespace dessaro_log::panic {

namespace {

constexpr std::array<int, 5> FATAL_SIGNALS{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct Hook {
  HookConfig config;
  std::terminate_handler old_terminate = nullptr;
  std::array<struct sigaction, FATAL_SIGNALS.size()> old_actions{};
};

// Set once by install() and never freed: the hook must outlive every thread that may panic.
Hook* g_hook = nullptr;
// The thread that is writing a terminate report; the SIGABRT that std::abort raises afterwards on
// the same thread must not write the panic a second time.
thread_local bool t_reported = false;

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// "/path/prog(_ZN3foo3barEv+0x1d) [0x55d0c]" -> "foo::bar() +0x1d [0x55d0c] (/path/prog)".
std::string render_symbol(const char* raw) {
  const std::string_view text(raw);
  const auto open = text.find('(');
  const auto plus = text.find('+', open == std::string_view::npos ? 0 : open);
  const auto close = text.find(')', open == std::string_view::npos ? 0 : open);
  if (open == std::string_view::npos || close == std::string_view::npos || plus > close ||
      plus == open + 1)
    return std::string(text);
  const std::string mangled(text.substr(open + 1, plus - open - 1));
  return fmt::format("{} {}{} ({})", demangle(mangled.c_str()), text.substr(plus, close - plus),
                     text.substr(close + 1), text.substr(0, open));
}

std::string backtrace_text(void* const* frames, int count) {
  std::string out;
  char** symbols = ::backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    if (i > 0) out += '\n';
    out += fmt::format("{:>4}: {}", i,
                       symbols ? render_symbol(symbols[i]) : fmt::format("{}", frames[i]));
  }
  std::free(symbols);
  return out;
}

void write_report(const std::string& description) {
  if (!g_hook) return;
  const auto& cfg = g_hook->config;
  const std::string stamp = diag::stamp();
  (void)diag::append_to(cfg.data_root, cfg.file_name, stamp, "panic", description);
  std::array<void*, MAX_FRAMES> frames{};
  const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  const std::string block =
      fmt::format("{} [panic] 回溯：\n{}\n偏移：{}\n", stamp, backtrace_text(frames.data(), count),
                  frame_address_line(frames.data(), static_cast<size_t>(count)));
  (void)diag::write_entry(cfg.data_root, cfg.file_name, block);
}

std::string terminate_description() {
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (!type) return "terminate called without an active exception";
  std::string text =
      fmt::format("terminate called after throwing an instance of '{}'", demangle(type->name()));
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      text += fmt::format("\n  what():  {}", e.what());
    } catch (...) {
    }
  }
  return text;
}

void on_terminate() {
  t_reported = true;
  write_report(terminate_description());
  if (g_hook && g_hook->old_terminate) g_hook->old_terminate();
  std::abort();
}

size_t signal_slot(int sig) {
  for (size_t i = 0; i < FATAL_SIGNALS.size(); ++i)
    if (FATAL_SIGNALS[i] == sig) return i;
  return 0;
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const struct sigaction& old = g_hook->old_actions[signal_slot(sig)];
  if (!t_reported) {
    t_reported = true;
    std::string description = fmt::format("fatal signal {} ({})", sig, ::strsignal(sig));
    if (sig != SIGABRT && info) description += fmt::format(" at address {}", info->si_addr);
    write_report(description);
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
      const std::string line = description + "\n";
      (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
  }
  // Hand the signal to whatever was there before: a handler of its own, or the default action,
  // which takes effect when the re-raised signal is delivered after this handler returns.
  ::sigaction(sig, &old, nullptr);
  if (old.sa_flags & SA_SIGINFO) {
    if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
  } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler) {
    old.sa_handler(sig);
  }
  ::raise(sig);
}

// A stack overflow leaves no room to run the handler on the faulting stack.
void install_alternate_stack() {
  static std::array<char, 64 * 1024> stack_area;
  stack_t ss{};
  ss.ss_sp = stack_area.data();
  ss.ss_size = stack_area.size();
  ::sigaltstack(&ss, nullptr);
}

}  // namespace

std::string frame_address_line(void* const* frames, size_t count) {
  std::string out;
  const size_t n = std::min(count, MAX_FRAMES);
  for (size_t i = 0; i < n; ++i) {
    auto addr = reinterpret_cast<uintptr_t>(frames[i]);
    if (i > 0 && addr != 0) addr -= 1;
    if (i > 0) out += " ← ";
    out += fmt::format("{:#x}", addr);
  }
  return out;
}

void install(HookConfig config) {
  if (g_hook) {
    g_hook->config = std::move(config);
    return;
  }
  auto* hook = new Hook{std::move(config), nullptr, {}};
  // Load the unwinder now: its first use allocates, which a crashed heap may not allow.
  std::array<void*, 2> warm{};
  ::backtrace(warm.data(), static_cast<int>(warm.size()));
  install_alternate_stack();
  g_hook = hook;
  hook->old_terminate = std::set_terminate(on_terminate);
  struct sigaction action {};
  action.sa_sigaction = on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < FATAL_SIGNALS.size(); ++i)
    ::sigaction(FATAL_SIGNALS[i], &action, &hook->old_actions[i]);
}

}  // namespace dessaro_log::panic
