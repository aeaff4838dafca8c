#include "support/panic.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <typeinfo>

#include "support/note.h"

namespace dessaro_log::panic {

namespace {

constexpr std::array<int, 5> FATAL_SIGNALS{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// What the fatal-signal handler needs, prepared by install(): the handler may not allocate, take a
// lock or read the time-zone database.
struct SignalTexts {
  std::string logs_dir;
  std::array<std::string, FATAL_SIGNALS.size()> descriptions;  // "fatal signal 11 (…)"
  long utc_offset_secs = 0;  // local time's offset when the hook was installed
};

struct Hook {
  HookConfig config;
  SignalTexts signal_texts;
  std::terminate_handler old_terminate = nullptr;
  std::array<struct sigaction, FATAL_SIGNALS.size()> old_actions{};
};

// Set once by install() and never freed: the hook must outlive every thread that may panic.
Hook* g_hook = nullptr;
// The thread that is writing a terminate report; the SIGABRT that std::abort raises afterwards on
// the same thread must not write the panic a second time.
thread_local bool t_reported = false;

// Appends to a fixed buffer, dropping what does not fit: text for a signal handler.
class FixedText {
 public:
  FixedText(char* data, size_t capacity) : data_(data), capacity_(capacity) {}
  void put(std::string_view text) {
    const size_t n = std::min(text.size(), capacity_ - size_);
    std::memcpy(data_ + size_, text.data(), n);
    size_ += n;
  }
  // "0x" and lower-case hexadecimal digits without padding.
  void put_hex(uintptr_t value) {
    char digits[2 + 2 * sizeof value];
    size_t at = sizeof digits;
    do {
      digits[--at] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    digits[--at] = 'x';
    digits[--at] = '0';
    put({digits + at, sizeof digits - at});
  }
  // Decimal, padded on the left with `pad` to `width`.
  void put_decimal(uint64_t value, size_t width, char pad) {
    char digits[24];
    size_t at = sizeof digits;
    do {
      digits[--at] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (sizeof digits - at < width && at > 0) digits[--at] = pad;
    put({digits + at, sizeof digits - at});
  }
  // Lets the text grow up to `capacity` (at most the buffer's size).
  void widen(size_t capacity) { capacity_ = capacity; }
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_;
  size_t capacity_;
  size_t size_ = 0;
};

void put_frame_addresses(FixedText& out, void* const* frames, size_t count) {
  const size_t n = std::min(count, MAX_FRAMES);
  for (size_t i = 0; i < n; ++i) {
    auto addr = reinterpret_cast<uintptr_t>(frames[i]);
    if (i > 0 && addr != 0) addr -= 1;
    if (i > 0) out.put(" ← ");
    out.put_hex(addr);
  }
}

// Room for MAX_FRAMES addresses of 18 characters joined by 5-byte arrows.
constexpr size_t ADDRESS_LINE_BYTES = MAX_FRAMES * 24;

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

// "2026-12-15 17:13:08": the clock read with the offset taken at install, as localtime_r may lock
// and read the time-zone files, which a signal handler may not (a change to or from summer time
// since the start shows in the stamp only).
void put_stamp(FixedText& out, long utc_offset_secs) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t local = std::max<int64_t>(now.tv_sec, 0) + utc_offset_secs;
  int64_t days = local / 86400;
  int64_t secs = local % 86400;
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.put_decimal(static_cast<uint64_t>(std::max<int64_t>(year, 0)), 4, '0');
  out.put("-");
  out.put_decimal(static_cast<uint64_t>(month), 2, '0');
  out.put("-");
  out.put_decimal(static_cast<uint64_t>(day), 2, '0');
  out.put(" ");
  out.put_decimal(static_cast<uint64_t>(secs / 3600), 2, '0');
  out.put(":");
  out.put_decimal(static_cast<uint64_t>(secs / 60 % 60), 2, '0');
  out.put(":");
  out.put_decimal(static_cast<uint64_t>(secs % 60), 2, '0');
}

// "   0: /path/prog(_ZN3foo3barEv+0x1d) [0x55d0c]" per frame: names as the loader knows them,
// undemangled (demangling allocates). backtrace_symbols_fd writes without allocating, into a
// memory file read back here.
void put_frames(FixedText& out, void* const* frames, int count) {
  char raw[8192];
  size_t raw_size = 0;
  if (const int fd = ::memfd_create("panic-frames", MFD_CLOEXEC); fd >= 0) {
    ::backtrace_symbols_fd(frames, count, fd);
    if (::lseek(fd, 0, SEEK_SET) == 0) {
      ssize_t n = 0;
      while (raw_size < sizeof raw && (n = ::read(fd, raw + raw_size, sizeof raw - raw_size)) > 0)
        raw_size += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  std::string_view rest(raw, raw_size);
  for (int i = 0; i < count; ++i) {
    if (i > 0) out.put("\n");
    out.put_decimal(static_cast<uint64_t>(i), 4, ' ');
    out.put(": ");
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      // No name for this frame (no memory file, or past what was read back): its address.
      out.put_hex(reinterpret_cast<uintptr_t>(frames[i]));
      rest = {};
      continue;
    }
    out.put(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
}

// "fatal signal 11 (Segmentation fault) at address 0x10".
void put_signal_description(FixedText& out, int sig, const siginfo_t* info) {
  out.put(g_hook->signal_texts.descriptions[signal_slot(sig)]);
  if (sig != SIGABRT && info) {
    out.put(" at address ");
    out.put_hex(reinterpret_cast<uintptr_t>(info->si_addr));
  }
}

// The report of a fatal signal, made without allocating or locking (write_report's form for the
// signal handler): the summary line and the backtrace block, each in one write.
void write_signal_report(int sig, const siginfo_t* info) {
  const Hook& hook = *g_hook;
  const char* dir = hook.signal_texts.logs_dir.c_str();
  const char* name = hook.config.file_name.c_str();
  char stamp_buffer[32];
  FixedText stamp(stamp_buffer, sizeof stamp_buffer);
  put_stamp(stamp, hook.signal_texts.utc_offset_secs);

  char summary_buffer[256];
  FixedText summary(summary_buffer, sizeof summary_buffer);
  summary.put(stamp.view());
  summary.put(" [panic] ");
  put_signal_description(summary, sig, info);
  summary.put("\n");
  (void)diag::write_entry_raw(dir, name, summary.view().data(), summary.view().size());

  std::array<void*, MAX_FRAMES> frames{};
  const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  char block_buffer[16384];
  // The frame-address line always fits after the frames.
  constexpr size_t TAIL_ROOM = ADDRESS_LINE_BYTES + 32;
  FixedText block(block_buffer, sizeof block_buffer - TAIL_ROOM);
  block.put(stamp.view());
  block.put(" [panic] 回溯：\n");
  put_frames(block, frames.data(), count);
  block.widen(sizeof block_buffer);
  block.put("\n偏移：");
  put_frame_addresses(block, frames.data(), static_cast<size_t>(count));
  block.put("\n");
  (void)diag::write_entry_raw(dir, name, block.view().data(), block.view().size());
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  const struct sigaction& old = g_hook->old_actions[signal_slot(sig)];
  if (!t_reported) {
    t_reported = true;
    write_signal_report(sig, info);
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL) {
      char line_buffer[192];
      FixedText line(line_buffer, sizeof line_buffer);
      put_signal_description(line, sig, info);
      line.put("\n");
      (void)!::write(STDERR_FILENO, line.view().data(), line.view().size());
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

SignalTexts prepare_signal_texts(const HookConfig& config) {
  SignalTexts texts;
  texts.logs_dir = (config.data_root / "logs").string();
  for (size_t i = 0; i < FATAL_SIGNALS.size(); ++i)
    texts.descriptions[i] =
        fmt::format("fatal signal {} ({})", FATAL_SIGNALS[i], ::strsignal(FATAL_SIGNALS[i]));
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (::localtime_r(&now, &local)) texts.utc_offset_secs = local.tm_gmtoff;
  return texts;
}

// A stack overflow leaves no room to run the handler on the faulting stack.
void install_alternate_stack() {
  // The handler keeps about 30 KiB of text buffers on it.
  static std::array<char, 128 * 1024> stack_area;
  stack_t ss{};
  ss.ss_sp = stack_area.data();
  ss.ss_size = stack_area.size();
  ::sigaltstack(&ss, nullptr);
}

}  // namespace

std::string frame_address_line(void* const* frames, size_t count) {
  char buffer[ADDRESS_LINE_BYTES];
  FixedText out(buffer, sizeof buffer);
  put_frame_addresses(out, frames, count);
  return std::string(out.view());
}

void install(HookConfig config) {
  if (g_hook) {
    g_hook->signal_texts = prepare_signal_texts(config);
    g_hook->config = std::move(config);
    return;
  }
  auto* hook = new Hook{config, prepare_signal_texts(config), nullptr, {}};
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
