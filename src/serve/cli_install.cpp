/*
 * Installs and runs the terminal command that reaches the engine tool packaged beside the desktop
 * program. The settings path checks the environment (APPIMAGE, HOME), then compares or writes a
 * wrapper script; the launch path starts in forward_cli_if_requested, which finds the tool and
 * hands it the remaining arguments through exec_cli. Both meet in wrapper_text: the script it
 * builds passes FORWARD_MARKER back to the AppImage, and status_with recognises an installed
 * wrapper by comparing it with that same text. Status and installation therefore have to agree on
 * the exact bytes and on where wrapper_path points.
 */
#include "serve/cli_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>

#include "data/json_read.h"
#include "support/fd_io.h"
#include "support/read_file.h"
#include "support/staged_file.h"
#include "support/text.h"
#include "texts/message.h"

namespace cli_install {

namespace fs = std::filesystem;

namespace {

constexpr const char* NO_BUNDLED = "未找到包内命令行工具（仅打包版可用）";

std::optional<fs::path> self_exe() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

bool valid_utf8(const std::string& s) { return dessaro_core::text::valid_utf8(s); }

// Errors count as "not a regular file", so a missing or unreachable path gives false instead of
// throwing.
bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);  // follows links
}

// Depends on HOME alone; when it is unset, status_with answers NotSupported and install_with fails
// with the no_home message.
std::optional<fs::path> wrapper_path() {
  const auto home = env("HOME");
  if (!home) return std::nullopt;
  return fs::path(*home) / ".local/bin/orvalis";
}

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

// The path goes into double-quoted shell strings unescaped, so install_with has to refuse the
// characters the shell would still act on there. Changing any byte of this text makes wrappers
// already installed compare unequal, and status_with then reports them as Installable again.
std::string wrapper_text(const std::string& appimage) {
  const std::string marker = FORWARD_MARKER;
  std::string t;
  t += "#!/bin/sh\n";
  t += "# Solvane模型（orvalis）命令行入口——由桌面版「设置 → 命令行工具 → 安装到终端」自动生成。\n";
  t += "# 转发给本 AppImage 内置引擎 CLI（`" + marker + "` 为内部转发标记，勿手改）。\n";
  t += "# AppImage 被移动/删除后给清楚的话，而不是 exec 报一行裸的「No such file」。\n";
  t +=
      "[ -x \"" + appimage + "\" ] || { echo \"找不到Solvane模型 AppImage：" + appimage +
      "（被移动或删除了？）。请重新打开Solvane模型，在 设置 → 命令行工具 里再点一次「安装到终端」；"
      "不再需要命令行的话，删掉本文件即可。\" >&2; exit 127; }\n";
  // The quoted "$@" keeps each argument whole: an argument with a space in it reaches the engine
  // tool as one argument.
  t += "exec \"" + appimage + "\" " + marker + " \"$@\"\n";
  return t;
}

std::optional<fs::path> bundled_cli_for(const fs::path& exe) {
  if (!exe.has_parent_path()) return std::nullopt;
  const fs::path candidate = exe.parent_path() / "orvalis";
  if (!regular_file_at(candidate)) return std::nullopt;
  std::error_code e1, e2;
  const fs::path a = fs::canonical(exe, e1);
  const fs::path b = fs::canonical(candidate, e2);
  // Two paths that both fail to resolve count as the same file, and so do two that resolve to one
  // target; if only one fails they count as different. An executable that is itself named
  // "orvalis" finds itself as the candidate and gets nothing back, so it is not started in its own
  // place.
  const bool same = (e1 && e2) || (!e1 && !e2 && a == b);
  if (same) return std::nullopt;
  return candidate;
}

std::optional<fs::path> bundled_cli() {
  const auto exe = self_exe();
  if (!exe) return std::nullopt;
  return bundled_cli_for(*exe);
}

void exec_cli(const fs::path& tool, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string arg0 = tool.string();
  argv.push_back(arg0.data());
  // execv wants writable char pointers, so the arguments are copied first. The pointers in argv
  // refer into these strings, which must not be resized or destroyed before the call.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(tool.c_str(), argv.data());
  // Reached only when execv failed, since a successful call does not return. Exit code 127 matches
  // the one the wrapper uses for a missing AppImage.
  std::cerr << ("启动命令行工具失败：" + errno_text(errno) + "\n");
  std::exit(127);
}

void forward_cli_if_requested(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], FORWARD_MARKER) != 0) return;
  // Drops the program name and the marker: "__cli list -a" leaves {"list", "-a"}, and the marker
  // alone leaves an empty list.
  std::vector<std::string> rest(argv + 2, argv + argc);
  const auto tool = bundled_cli();
  if (!tool) {
    std::cerr << (std::string(NO_BUNDLED) + "\n");
    std::exit(127);
  }
  exec_cli(*tool, rest);
}

CliStatus status() { return status_with(bundled_cli()); }

CliStatus status_with(const std::optional<fs::path>& bundled) {
  if (!bundled) return CliStatus::NotSupported;
  const auto appimage = env("APPIMAGE");
  if (!appimage || !regular_file_at(*appimage)) return CliStatus::NotSupported;
  // Such a path still shows as Installable; pressing install then gives the path_utf8 message as
  // the reason.
  if (!valid_utf8(*appimage)) return CliStatus::Installable;
  const auto wrapper = wrapper_path();
  if (!wrapper) return CliStatus::NotSupported;

  // Anything larger than the script this client writes is not it.
  const std::string want = wrapper_text(*appimage);
  const auto text = dessaro_core::read_bytes(*wrapper, want.size());
  // A wrapper written for another AppImage path differs here, so moving the AppImage turns the
  // status back to Installable.
  if (!text || *text != want) return CliStatus::Installable;

  struct stat st {};
  // Matching text is not enough: a script that lost all its execute bits cannot be run by name and
  // needs installing again.
  if (::stat(wrapper->c_str(), &st) != 0 || (st.st_mode & 0111) == 0) return CliStatus::Installable;
  return CliStatus::UpToDate;
}

// Compares paths by their text only, after normalising them, so a PATH entry that reaches the
// folder through a symbolic link does not count.
bool local_bin_on_path_now() {
  const auto path = env("PATH");
  const auto home = env("HOME");
  if (!path || !home) return false;
  const fs::path want = (fs::path(*home) / ".local/bin").lexically_normal();
  std::stringstream dirs(*path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path p = fs::path(dir).lexically_normal();
    // "/home/u/.local/bin/" normalises with its final slash and thus has an empty file name; its
    // parent path is the same folder without the slash, which can equal `want`.
    if (!p.empty() && !p.has_filename()) p = p.parent_path();  // a trailing slash does not matter
    if (p == want) return true;
  }
  return false;
}

std::expected<void, i18n::Message> install() { return install_with(bundled_cli()); }

std::expected<void, i18n::Message> install_with(const std::optional<fs::path>& bundled) {
  using i18n::Message;
  if (!bundled) return std::unexpected(Message::tr("settings.cli.err.no_bundled"));
  const auto appimage = env("APPIMAGE");
  if (!appimage || !regular_file_at(*appimage))
    return std::unexpected(Message::tr("settings.cli.err.not_appimage"));
  if (!valid_utf8(*appimage)) return std::unexpected(Message::tr("settings.cli.err.path_utf8"));
  // Inside the wrapper's double quotes a quote, backslash, backtick or dollar sign would change
  // what the shell runs, and a line feed would break out of the comment line that the script
  // carries.
  if (appimage->find_first_of("\"'\\`$\n") != std::string::npos)
    return std::unexpected(Message::tr("settings.cli.err.path_chars"));
  const auto wrapper = wrapper_path();
  if (!wrapper) return std::unexpected(Message::tr("settings.cli.err.no_home"));

  const fs::path dir = wrapper->parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected(
        Message::trf("settings.cli.err.mkdir", {{"path", dir.string()}, {"e", ec.message()}}));

  const fs::path tmp = dir / ".orvalis.tmp-install";
  // Replace any earlier temporary file; the new one is never written through a link.
  ::unlink(tmp.c_str());
  auto staged = dessaro_core::staged_file::StagedFile::create(tmp, 0644);
  // Takes the path as a parameter because staging failures name the temporary file, while a failed
  // publish names the wrapper itself.
  const auto write_failed = [](const fs::path& path, int err) {
    return std::unexpected(
        Message::trf("settings.cli.err.write", {{"path", path.string()}, {"e", errno_text(err)}}));
  };
  if (!staged) return write_failed(tmp, staged.error().value());
  if (auto wrote = dessaro_core::fd_io::write_all(staged->fd(), wrapper_text(*appimage)); !wrote)
    return write_failed(tmp, wrote.error().value());
  // Sets the mode on the open file, where the umask has no influence, and before publishing, so
  // the wrapper does not appear under its final name without its execute bits.
  if (::fchmod(staged->fd(), 0755) != 0)
    return std::unexpected(Message::trf("settings.cli.err.chmod", {{"e", errno_text(errno)}}));
  if (auto flushed = staged->finish(); !flushed) return write_failed(tmp, flushed.error().value());
  // The wrapper's own path is first handed over here, after content and mode are complete; the
  // earlier failures return without having touched an existing wrapper.
  if (auto published = staged->publish(*wrapper); !published)
    return write_failed(*wrapper, published.error().value());
  return {};
}

}  // namespace cli_install
