// The built packages, run as a user would run them (scripts/package --test passes their paths):
// the AppImage starting offscreen in a clean HOME without FUSE, its terminal command and wrapper
// reaching the engine tool inside it, the self-update replacing the running AppImage from a
// loopback server and relaunching it as the next version, a corrupted download refused, Chinese
// typed through fcitx5, and the Debian package's contents, dependencies and client.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_run.h"
#include "serve/cli_install.h"
#include "texts/i18n.h"
#include "watcher.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quit_test::ClientRun;
using quit_test::Env;
using quit_test::read_file;
using quit_test::wait_for;

constexpr auto START_LIMIT =
    90s;                          // mounting or extracting, then the first frame, on a busy machine
constexpr auto EXIT_LIMIT = 45s;  // from the quit to the end of the process
constexpr auto UPDATE_LIMIT = 180s;  // check, download of the whole package, digest and install

std::string env_of(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// What scripts/package built.
struct Packages {
  std::string appimage = env_of("PACKAGE_APPIMAGE");
  std::string deb = env_of("PACKAGE_DEB");
  std::string old_image = env_of("PACKAGE_OLD");
  std::string new_image = env_of("PACKAGE_NEW");
  std::string new_version = env_of("PACKAGE_NEW_VERSION");
  int port = std::atoi(env_of("PACKAGE_PORT").c_str());
};

const Packages& packages() {
  static const Packages p;
  return p;
}

// The runtime falls back to HOME only when XDG_CACHE_HOME is not an absolute path.
Env clean_env() { return {{"XDG_CACHE_HOME", ""}}; }

struct Finished {
  std::optional<int> code;
  std::string out;
};

// Runs a program to its end with the run's HOME and returns its status and standard output.
Finished run_to_end(const ClientRun& run, const std::string& program,
                    const std::vector<std::string>& args) {
  const fs::path out = run.home() / "stdout.txt";
  dessaro_core::process::Command command(program);
  command.args(args)
      .env("HOME", run.home().string())
      .env("XDG_CACHE_HOME", "")
      .stdin_mode(dessaro_core::process::Stdio::Null)
      .stderr_mode(dessaro_core::process::Stdio::Null)
      .stdout_file(dessaro_core::UniqueFd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)));
  auto child = dessaro_core::process::spawn(command);
  if (!child) return {};
  const auto status = child->wait();
  Finished f;
  if (status) f.code = status->code;
  f.out = read_file(out);
  return f;
}

std::string sha256_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    static constexpr char H[] = "0123456789abcdef";
    hex += H[md[i] >> 4];
    hex += H[md[i] & 15];
  }
  return hex;
}

std::map<std::string, std::string> environ_of(pid_t pid) {
  std::map<std::string, std::string> out;
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/environ"));
  for (std::string var; std::getline(in, var, '\0');) {
    const size_t eq = var.find('=');
    if (eq != std::string::npos) out[var.substr(0, eq)] = var.substr(eq + 1);
  }
  return out;
}

// The client processes (not the runtime, the engine or a shell) running with this HOME.
std::vector<pid_t> clients_of(const ClientRun& run) {
  std::vector<pid_t> out;
  for (const pid_t pid : run.leftovers(true)) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && exe.filename() == "orvalis-desktop") out.push_back(pid);
  }
  return out;
}

pid_t parent_of(pid_t pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("PPid:")) return std::atoi(line.c_str() + 5);
  return 0;
}

bool mounted_by_runtime(const std::string& appdir) {
  return appdir.starts_with("/tmp/.mount_orvalis-");
}

// Whether `needle` occurs in the file's bytes.
bool file_holds(const fs::path& file, const std::string& needle) {
  const std::string bytes = read_file(file);
  return std::search(bytes.begin(), bytes.end(),
                     std::boyer_moore_searcher(needle.begin(), needle.end())) != bytes.end();
}

// The arguments of `unshare` that run a program in a mount namespace of its own where FUSE cannot
// be used and the system has no curl (a default Debian desktop has none): /dev/null over both.
std::vector<std::string> without_fuse_and_curl(const std::string& program) {
  return {"-m", "sh", "-c",
          "{ [ ! -e /dev/fuse ] || mount --bind /dev/null /dev/fuse; } && "
          "{ [ ! -e /usr/bin/curl ] || mount --bind /dev/null /usr/bin/curl; } && "
          "exec \"$0\" \"$@\"",
          program};
}

// The same, and the AppImage's folder `dir` read-only, with no file manager to show a file in
// (xdg-open, which the client asks for one, hidden as well).
std::vector<std::string> in_read_only_folder(const std::string& program, const std::string& dir) {
  return {"-m",
          "sh",
          "-c",
          "{ [ ! -e /dev/fuse ] || mount --bind /dev/null /dev/fuse; } && "
          "{ [ ! -e /usr/bin/curl ] || mount --bind /dev/null /usr/bin/curl; } && "
          "{ [ ! -e /usr/bin/xdg-open ] || mount --bind /dev/null /usr/bin/xdg-open; } && "
          "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$0\"",
          program,
          dir};
}

// Processes of the run whose executable has the file name `name`.
std::vector<pid_t> processes_named(const ClientRun& run, const std::string& name) {
  std::vector<pid_t> out;
  for (const pid_t pid : run.leftovers(true)) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && exe.filename() == name) out.push_back(pid);
  }
  return out;
}

bool process_gone(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return stat.empty() ||
         (close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z');
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (packages().appimage.empty()) GTEST_SKIP() << "run by scripts/package --test";
    ASSERT_TRUE(bus_.up()) << "dbus-daemon did not start";
    host_.emplace(bus_.address());
    ASSERT_TRUE(host_->registered());
  }

  // Starts `program` with the tray on the test's bus and waits for the window's first frame.
  void start(ClientRun& run, const std::string& program, const std::vector<std::string>& args = {},
             size_t items_before = 0) {
    run.start(program, clean_env(), bus_.address(), args);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_for([&] { return host_->item_count() > items_before; }, START_LIMIT))
        << run.stderr_text();
    ASSERT_TRUE(run.wait_for_stderr("first frame drawn after", START_LIMIT)) << run.stderr_text();
  }

  // Clicks the tray's row labelled with `key`'s text (the client speaks Chinese by default).
  void click(const char* key, std::chrono::milliseconds limit = 10s) {
    const std::string label(i18n::entry(key).zh);
    std::optional<int> id;
    ASSERT_TRUE(wait_for(
        [&] {
          for (const auto& [row, text] : host_->rows())
            if (text == label) id = row;
          return id.has_value();
        },
        limit))
        << key;
    ASSERT_TRUE(host_->click(*id)) << key;
  }

  void expect_exit(ClientRun& run, int code) {
    const auto status = run.wait_exit(EXIT_LIMIT);
    ASSERT_TRUE(status) << "still running\n" << run.stderr_text();
    EXPECT_EQ(status->code, code) << "signal " << status->signal.value_or(0) << "\n"
                                  << run.stderr_text();
  }

  quit_test::PrivateBus bus_;
  std::optional<quit_test::TrayHost> host_;
};

// ---- The AppImage ----

TEST_F(PackageTest, the_appimage_starts_offscreen_without_fuse_from_one_extracted_copy) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding /dev/fuse takes a mount namespace (root)";
  // /dev/null over /dev/fuse, in a mount namespace of the run's own: FUSE cannot be used.
  const std::vector<std::string> no_fuse = {
      "-m", "sh", "-c", "mount --bind /dev/null /dev/fuse && exec \"$0\" \"$@\"",
      packages().appimage};
  ClientRun run;
  start(run, "/usr/bin/unshare", no_fuse);
  if (HasFatalFailure()) return;

  // What the install-to-terminal row and the self-update read: the AppImage's path, the image's
  // folder, and the engine tool beside the client.
  const auto clients = clients_of(run);
  ASSERT_EQ(clients.size(), 1u);
  const auto env = environ_of(clients[0]);
  EXPECT_EQ(env.at("APPIMAGE"), packages().appimage);
  const fs::path cache = run.home() / ".cache/orvalis-appimage";
  const fs::path appdir = env.at("APPDIR");
  EXPECT_EQ(appdir.parent_path(), cache);
  EXPECT_TRUE(fs::is_regular_file(appdir / "usr/bin/orvalis"));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(clients[0]) + "/exe"),
            appdir / "usr/bin/orvalis-desktop");

  click("tray.quit");
  expect_exit(run, 0);

  // A second start of the same image reuses the copy.
  const auto inode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
  };
  const auto first = inode(appdir);
  std::vector<std::string> cli = no_fuse;
  cli.insert(cli.end(), {"__cli", "--version"});
  EXPECT_EQ(run_to_end(run, "/usr/bin/unshare", cli).code, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator()), 1);
  EXPECT_EQ(inode(appdir), first);
}

TEST_F(PackageTest, the_terminal_command_and_its_wrapper_reach_the_engine_inside_the_appimage) {
  ClientRun run;
  const std::string& appimage = packages().appimage;
  // The engine tool as the image carries it, to compare with.
  ASSERT_EQ(run_to_end(run, "/bin/sh",
                       {"-c", "cd \"$0\" && exec \"$1\" --appimage-extract", run.home().string(),
                        appimage})
                .code,
            0);
  const fs::path engine = run.home() / "squashfs-root/usr/bin/orvalis";
  ASSERT_TRUE(fs::is_regular_file(engine));

  // The wrapper the install row writes for this AppImage.
  {
    const std::string home = run.home().string();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("APPIMAGE", appimage.c_str(), 1);
    const auto installed = cli_install::install_with(engine);
    ::unsetenv("APPIMAGE");
    ASSERT_TRUE(installed) << installed.error();
  }
  const fs::path wrapper = run.home() / ".local/bin/orvalis";
  const std::string text = read_file(wrapper);
  EXPECT_EQ(text, cli_install::wrapper_text(appimage));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);

  // Arguments, output and exit status pass through the runtime, the client's forwarding and the
  // wrapper unchanged.
  const std::vector<std::vector<std::string>> calls = {{"--version"},
                                                       {"no-such-command", "two words"}};
  for (const auto& args : calls) {
    const Finished direct = run_to_end(run, engine.string(), args);
    std::vector<std::string> forwarded = {"__cli"};
    forwarded.insert(forwarded.end(), args.begin(), args.end());
    const Finished via_appimage = run_to_end(run, appimage, forwarded);
    const Finished via_wrapper = run_to_end(run, wrapper.string(), args);
    EXPECT_EQ(via_appimage.code, direct.code) << args[0];
    EXPECT_EQ(via_appimage.out, direct.out) << args[0];
    EXPECT_EQ(via_wrapper.code, direct.code) << args[0];
    EXPECT_EQ(via_wrapper.out, direct.out) << args[0];
  }
  EXPECT_NE(run_to_end(run, appimage, {"__cli", "--version"}).out, "");
  const Finished version = run_to_end(run, appimage, {"--appimage-version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(version.out.starts_with("orvalis AppImage runtime ")) << version.out;
}

// What the AppImage carries whatever the build machine had: the input methods Chinese users type
// with, the platform themes that give the desktop's file chooser, the toolkit's Chinese texts, and
// the curl the update check runs, with its libraries from the image.
TEST_F(PackageTest, the_appimage_carries_input_methods_platform_themes_and_its_own_curl) {
  ClientRun run;
  ASSERT_EQ(run_to_end(run, "/bin/sh",
                       {"-c", "cd \"$0\" && exec \"$1\" --appimage-extract", run.home().string(),
                        packages().appimage})
                .code,
            0);
  const fs::path root = run.home() / "squashfs-root";
  for (const char* plugin :
       {"platforminputcontexts/libfcitx5platforminputcontextplugin.so",
        "platforminputcontexts/libibusplatforminputcontextplugin.so",
        "platformthemes/libqxdgdesktopportal.so", "platformthemes/libqgtk3.so"})
    EXPECT_TRUE(fs::is_regular_file(root / "usr/plugins" / plugin)) << plugin;
  // The toolkit's own texts in Chinese, where its Qt looks for them.
  EXPECT_TRUE(fs::is_regular_file(root / "usr/translations/qtbase_zh_CN.qm"));
  EXPECT_TRUE(read_file(root / "usr/bin/qt.conf").contains("Translations = translations"));
  // fcitx5's plugin brings a library of its own, which the image carries too.
  EXPECT_FALSE(
      run_to_end(
          run, "/usr/bin/ldd",
          {(root / "usr/plugins/platforminputcontexts/libfcitx5platforminputcontextplugin.so")
               .string()})
          .out.contains("not found"));

  const fs::path curl = root / "usr/bin/curl";
  ASSERT_TRUE(fs::is_regular_file(curl));
  const Finished libs = run_to_end(run, "/usr/bin/ldd", {curl.string()});
  // Found through the run path the packaging gave it, which points into the image.
  EXPECT_TRUE(
      libs.out.contains("libcurl.so.4 => " + (root / "usr/bin/../lib/libcurl.so.4").string()))
      << libs.out;
  const Finished version = run_to_end(run, "/usr/bin/env", {"-i", curl.string(), "--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(version.out.starts_with("curl ")) << version.out;
}

// Whether the process maps a file whose path ends in `tail` (a loaded plugin, a translation).
std::optional<std::string> mapped(pid_t pid, const std::string& tail) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(in, line);) {
    const size_t slash = line.find('/');
    if (slash != std::string::npos && line.ends_with(tail)) return line.substr(slash);
  }
  return std::nullopt;
}

// The client of the AppImage, in Chinese, loads the toolkit's Chinese texts from the image (the
// system's copy hidden), and on a desktop none of its platform themes serves (KDE, say) it asks
// the portal for the file chooser, unless the user named a theme; on GNOME it leaves Qt's choice.
TEST_F(PackageTest, the_appimage_loads_its_own_toolkit_texts_and_picks_the_portal_where_it_fits) {
  if (::geteuid() != 0) GTEST_SKIP() << "hiding the system's translations takes a mount namespace";
  struct Case {
    const char* desktop;
    const char* user_theme;  // "" when the user set none
    bool portal;
  } const cases[] = {
      {"KDE", "", true},
      {"ubuntu:GNOME", "", false},
      {"KDE", "kde", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.desktop) + " / \"" + c.user_theme + "\"");
    ClientRun run;
    const Env env = {{"XDG_CACHE_HOME", ""},
                     {"XDG_CURRENT_DESKTOP", c.desktop},
                     {"QT_QPA_PLATFORMTHEME", c.user_theme}};
    run.start(
        "/usr/bin/unshare", env, bus_.address(),
        {"-m", "sh", "-c", "mount -t tmpfs none /usr/share/qt6/translations && exec \"$0\" \"$@\"",
         packages().appimage});
    ASSERT_TRUE(run.wait_for_stderr("first frame drawn after", START_LIMIT)) << run.stderr_text();
    const auto clients = clients_of(run);
    ASSERT_EQ(clients.size(), 1u);
    const std::string appdir = environ_of(clients[0]).at("APPDIR");
    const auto texts = mapped(clients[0], "/qtbase_zh_CN.qm");
    ASSERT_TRUE(texts) << run.stderr_text();
    EXPECT_EQ(fs::path(*texts).lexically_normal(),
              fs::path(appdir) / "usr/translations/qtbase_zh_CN.qm");
    EXPECT_EQ(mapped(clients[0], "/libqxdgdesktopportal.so").has_value(), c.portal);
    ::kill(*run.pid(), SIGTERM);
    expect_exit(run, 128 + SIGTERM);
  }
}

// ---- Chinese input ----

// A program the test runs beside the client until the test ends.
class Helper {
 public:
  Helper(const std::string& program, const std::vector<std::string>& args, const Env& env,
         const fs::path& out) {
    dessaro_core::process::Command command(program);
    command.args(args).stdin_mode(dessaro_core::process::Stdio::Null);
    for (const auto& [name, value] : env) command.env(name, value);
    command.stdout_file(
        dessaro_core::UniqueFd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)));
    command.stderr_file(dessaro_core::UniqueFd(
        ::open((out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)));
    if (auto child = dessaro_core::process::spawn(command)) child_ = std::move(*child);
  }
  ~Helper() {
    if (child_) {
      child_->kill();
      (void)child_->wait();
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  bool started() const { return child_.has_value(); }

 private:
  std::optional<dessaro_core::process::Child> child_;
};

// A user of fcitx5 types Chinese into the AppImage: the pinyin "nihao", its first candidate
// committed, and the chat input holds 你好. The client runs under an X server of the test's own
// with fcitx5 (pinyin) on the test's bus, as on a desktop; the chat page is reached and its input
// found through the accessibility bus, the keys go in through the X server.
TEST_F(PackageTest, the_appimage_takes_chinese_typed_through_fcitx5) {
  for (const char* tool :
       {"/usr/bin/Xvfb", "/usr/bin/fcitx5", "/usr/bin/fcitx5-remote", "/usr/bin/xdotool"})
    ASSERT_EQ(::access(tool, X_OK), 0) << tool << " is missing: run scripts/setup";
  ClientRun run;
  const std::string bus = bus_.address().toStdString();

  // The X server takes a free display and says which.
  const fs::path display_file = run.home() / "display.txt";
  const Helper x("/usr/bin/Xvfb",
                 {"-displayfd", "1", "-screen", "0", "1280x900x24", "-nolisten", "tcp"}, {},
                 display_file);
  ASSERT_TRUE(x.started());
  std::string display;
  ASSERT_TRUE(wait_for(
      [&] {
        const std::string text = read_file(display_file);
        if (text.empty() || text.back() != '\n') return false;
        display = ":" + text.substr(0, text.size() - 1);
        return true;
      },
      START_LIMIT))
      << "Xvfb gave no display";

  // fcitx5 with pinyin as the input method its toggle key turns on.
  fs::create_directories(run.home() / ".config/fcitx5");
  std::ofstream(run.home() / ".config/fcitx5/profile")
      << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
         "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
         "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n[GroupOrder]\n0=Default\n";
  const Env desktop = {
      {"HOME", run.home().string()}, {"DISPLAY", display}, {"DBUS_SESSION_BUS_ADDRESS", bus}};
  const Helper im("/usr/bin/fcitx5", {}, desktop, run.home() / "fcitx5.txt");
  ASSERT_TRUE(im.started());
  QDBusConnection watch = QDBusConnection::connectToBus(bus_.address(), "fcitx5-watch");
  ASSERT_TRUE(wait_for([&] { return watch.interface()->isServiceRegistered("org.fcitx.Fcitx5"); },
                       START_LIMIT))
      << read_file(run.home() / "fcitx5.txt.err");

  run.start(packages().appimage,
            {{"XDG_CACHE_HOME", ""},
             {"QT_QPA_PLATFORM", "xcb"},
             {"DISPLAY", display},
             {"QT_IM_MODULE", "fcitx"},
             {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"}},
            bus_.address());
  ASSERT_TRUE(run.wait_for_stderr("first frame drawn after", START_LIMIT)) << run.stderr_text();

  const Finished typed = [&] {
    dessaro_core::process::Command command("/usr/bin/python3");
    command
        .args({TYPE_PINYIN, std::string(i18n::entry("nav.capabilities").zh),
               std::string(i18n::entry("caps.general_name").zh), "nihao", "你好"})
        .stdin_mode(dessaro_core::process::Stdio::Null)
        .stderr_mode(dessaro_core::process::Stdio::Null);
    for (const auto& [name, value] : desktop) command.env(name, value);
    const fs::path out = run.home() / "typed.txt";
    command.stdout_file(
        dessaro_core::UniqueFd(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)));
    Finished f;
    if (auto child = dessaro_core::process::spawn(command))
      if (const auto status = child->wait()) f.code = status->code;
    f.out = read_file(out);
    return f;
  }();
  EXPECT_EQ(typed.code, 0) << typed.out;
  EXPECT_TRUE(typed.out.contains("'你好'")) << typed.out;
  QDBusConnection::disconnectFromBus("fcitx5-watch");
}

// ---- Self-update from a loopback server ----

// Serves the manifest announcing the next version and a package on the port the test packages
// were built for, counting what was asked.
class UpdateServer {
 public:
  UpdateServer(const std::string& package_bytes, const std::string& sha256) {
    const std::string name = "orvalis-desktop-" + packages().new_version + ".AppImage";
    const std::string url = "http://127.0.0.1:" + std::to_string(packages().port) + "/" + name;
    manifest_ = R"({"version": ")" + packages().new_version + R"(", "linux": {"appimage": ")" +
                url + R"(", "appimage_sha256": ")" + sha256 + R"("}})";
    server_.Get("/version.json", [this](const httplib::Request&, httplib::Response& res) {
      ++manifests;
      res.set_content(manifest_, "application/json");
    });
    // The download probes the size with HEAD first, which lands here too.
    server_.Get("/" + name,
                [this, package_bytes](const httplib::Request& req, httplib::Response& res) {
                  if (req.method == "GET") ++downloads;
                  res.set_content(package_bytes, "application/octet-stream");
                });
    bound_ = server_.bind_to_port("127.0.0.1", packages().port);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~UpdateServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool bound() const { return bound_; }
  std::atomic<int> manifests{0};
  std::atomic<int> downloads{0};

 private:
  httplib::Server server_;
  std::string manifest_;
  bool bound_ = false;
  std::thread thread_;
};

class SelfUpdate : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (packages().old_image.empty()) GTEST_SKIP() << "no test packages";
    if (::access("/dev/fuse", R_OK | W_OK) != 0)
      GTEST_SKIP() << "the self-update needs the image mounted, and FUSE is not usable here";
    // The AppImage lives in a folder of the user's, as a downloaded one does.
    target_ = run_.home() / "Applications/Orvalis.AppImage";
    fs::create_directories(target_.parent_path());
    fs::copy_file(packages().old_image, target_);
    fs::permissions(target_, fs::perms(0755));
  }

  // Starts the copy and checks it runs from a mount, the only way it may update itself.
  void start_target(ClientRun& run, size_t items_before = 0) {
    start(run, target_.string(), {}, items_before);
    if (HasFatalFailure()) return;
    const auto clients = clients_of(run);
    ASSERT_FALSE(clients.empty());
    if (!mounted_by_runtime(environ_of(clients.back()).at("APPDIR")))
      GTEST_SKIP() << "the runtime could not mount the image here";
  }

  ClientRun run_;
  fs::path target_;
};

TEST_F(SelfUpdate, replaces_the_running_appimage_and_relaunches_as_the_next_version) {
  const std::string new_sha = sha256_file(packages().new_image);
  UpdateServer server(read_file(packages().new_image), new_sha);
  ASSERT_TRUE(server.bound()) << "port " << packages().port << " is taken";
  start_target(run_);
  if (IsSkipped() || HasFatalFailure()) return;
  const pid_t old_client = clients_of(run_).at(0);

  // The automatic check at start-up downloads, verifies and installs; the tray offers the restart.
  click("update.restart_pill", UPDATE_LIMIT);
  if (HasFatalFailure()) return;
  EXPECT_EQ(sha256_file(target_), new_sha) << "replaced in place";
  EXPECT_EQ(server.downloads.load(), 1);
  expect_exit(run_, 0);

  // The relaunch starts the same path, now the next version.
  pid_t relaunched = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const pid_t pid : clients_of(run_))
          if (pid != old_client) relaunched = pid;
        return relaunched != 0 && host_->item_count() >= 2;
      },
      START_LIMIT))
      << "no relaunched client";
  const auto env = environ_of(relaunched);
  EXPECT_EQ(env.at("APPIMAGE"), target_.string());
  const std::string metainfo =
      read_file(fs::path(env.at("APPDIR")) / "usr/share/metainfo/io.orvalis.Desktop.metainfo.xml");
  EXPECT_NE(metainfo.find("version=\"" + packages().new_version + "\""), std::string::npos)
      << metainfo;

  // The new version is up to date: its own check downloads nothing.
  ASSERT_TRUE(wait_for([&] { return server.manifests.load() >= 2; }, START_LIMIT));
  EXPECT_EQ(server.downloads.load(), 1);

  // Ended through its runtime, which passes the signal on and unmounts.
  const pid_t runtime = parent_of(relaunched);
  ASSERT_GT(runtime, 1);
  ::kill(runtime, SIGTERM);
  EXPECT_TRUE(
      wait_for([&] { return !fs::exists("/proc/" + std::to_string(runtime)); }, EXIT_LIMIT));
  EXPECT_FALSE(fs::exists(env.at("APPDIR"))) << "mount folder left behind";
}

TEST_F(SelfUpdate, refuses_a_corrupted_package_and_the_old_appimage_still_runs) {
  std::string corrupted = read_file(packages().new_image);
  corrupted[corrupted.size() / 2] ^= 0x5a;
  UpdateServer server(corrupted, sha256_file(packages().new_image));
  ASSERT_TRUE(server.bound()) << "port " << packages().port << " is taken";
  const std::string old_sha = sha256_file(target_);
  start_target(run_);
  if (IsSkipped() || HasFatalFailure()) return;

  ASSERT_TRUE(run_.wait_for_stderr("[auto-update] 下载失败", UPDATE_LIMIT)) << run_.stderr_text();
  EXPECT_EQ(server.downloads.load(), 1);
  EXPECT_EQ(sha256_file(target_), old_sha);
  click("tray.quit");
  expect_exit(run_, 0);

  // Started again, the same AppImage draws its window; ended through its runtime, whose exit
  // status reports the signal.
  ClientRun again;
  again.start(target_.string(), clean_env(), bus_.address());
  ASSERT_TRUE(again.wait_for_stderr("first frame drawn after", START_LIMIT)) << again.stderr_text();
  ::kill(*again.pid(), SIGTERM);
  expect_exit(again, 128 + SIGTERM);
}

// Where FUSE cannot be used the runtime runs the image from its extracted copy: that copy is still
// the AppImage and updates itself like a mounted one, with the curl it brings (the system has
// none here).
class ExtractedSelfUpdate : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (packages().old_image.empty()) GTEST_SKIP() << "no test packages";
    if (::geteuid() != 0)
      GTEST_SKIP() << "hiding /dev/fuse and curl takes a mount namespace (root)";
    target_ = run_.home() / "Applications/Orvalis.AppImage";
    fs::create_directories(target_.parent_path());
    fs::copy_file(packages().old_image, target_);
    fs::permissions(target_, fs::perms(0755));
  }

  void start_target() {
    start(run_, "/usr/bin/unshare", without_fuse_and_curl(target_.string()));
    if (HasFatalFailure()) return;
    const auto clients = clients_of(run_);
    ASSERT_EQ(clients.size(), 1u);
    appdir_ = environ_of(clients[0]).at("APPDIR");
    ASSERT_EQ(appdir_.parent_path(), run_.home() / ".cache/orvalis-appimage") << "not extracted";
  }

  ClientRun run_;
  fs::path target_;
  fs::path appdir_;
};

// The cache keeps the copies of the running image and of the new one only: an older version's
// copy and one whose extraction was cut short go with the update.
TEST_F(ExtractedSelfUpdate, replaces_the_appimage_and_relaunches_as_the_next_version) {
  const std::string new_sha = sha256_file(packages().new_image);
  UpdateServer server(read_file(packages().new_image), new_sha);
  ASSERT_TRUE(server.bound()) << "port " << packages().port << " is taken";
  const fs::path cache = run_.home() / ".cache/orvalis-appimage";
  fs::create_directories(cache / "0123456789abcdef/usr/bin");
  std::ofstream(cache / "0123456789abcdef/usr/bin/orvalis-desktop") << "an older version";
  // No process has this id: the kernel's limit is lower.
  fs::create_directories(cache / ".fedcba9876543210.partial-2147483646/usr");
  start_target();
  if (HasFatalFailure()) return;
  const pid_t old_client = clients_of(run_).at(0);

  click("update.restart_pill", UPDATE_LIMIT);
  if (HasFatalFailure()) return;
  EXPECT_EQ(sha256_file(target_), new_sha) << "replaced in place\n" << run_.stderr_text();
  EXPECT_EQ(server.downloads.load(), 1);
  expect_exit(run_, 0);

  pid_t relaunched = 0;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const pid_t pid : clients_of(run_))
          if (pid != old_client) relaunched = pid;
        return relaunched != 0 && host_->item_count() >= 2;
      },
      START_LIMIT))
      << "no relaunched client";
  const auto env = environ_of(relaunched);
  EXPECT_EQ(env.at("APPIMAGE"), target_.string());
  const fs::path appdir = env.at("APPDIR");
  EXPECT_EQ(appdir.parent_path(), appdir_.parent_path()) << "extracted again";
  EXPECT_NE(appdir, appdir_) << "a new image has a copy of its own";
  std::set<std::string> copies;
  for (const auto& e : fs::directory_iterator(cache)) copies.insert(e.path().filename());
  EXPECT_EQ(copies, (std::set<std::string>{appdir_.filename(), appdir.filename()}));
  const std::string metainfo =
      read_file(appdir / "usr/share/metainfo/io.orvalis.Desktop.metainfo.xml");
  EXPECT_NE(metainfo.find("version=\"" + packages().new_version + "\""), std::string::npos);
  ASSERT_TRUE(wait_for([&] { return server.manifests.load() >= 2; }, START_LIMIT));
  EXPECT_EQ(server.downloads.load(), 1);
  ::kill(relaunched, SIGTERM);
  EXPECT_TRUE(wait_for([&] { return process_gone(relaunched); }, EXIT_LIMIT));
}

// Where the AppImage's folder is read-only the verified package cannot be put in place: it is
// left where the client's message names it, as a program its owner may run, and both steps the
// message offers work: run from a terminal, and copied over the AppImage, it is the next version.
TEST_F(ExtractedSelfUpdate, a_package_it_cannot_put_in_place_is_left_as_a_program_that_runs) {
  const std::string new_sha = sha256_file(packages().new_image);
  UpdateServer server(read_file(packages().new_image), new_sha);
  ASSERT_TRUE(server.bound()) << "port " << packages().port << " is taken";
  const std::string old_sha = sha256_file(target_);
  start(run_, "/usr/bin/unshare",
        in_read_only_folder(target_.string(), target_.parent_path().string()));
  if (HasFatalFailure()) return;
  ASSERT_TRUE(run_.wait_for_stderr("[auto-update] 安装失败", UPDATE_LIMIT)) << run_.stderr_text();
  EXPECT_EQ(sha256_file(target_), old_sha);
  click("tray.quit");
  expect_exit(run_, 0);

  // The path "update.err.open_dmg" gives: the package in the client's updates folder.
  const fs::path kept = run_.home() / ".orvalis/updates" /
                        ("orvalis-desktop-" + packages().new_version + ".AppImage");
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0) << kept;
  EXPECT_EQ(st.st_mode & 07777, 0700u) << std::oct << (st.st_mode & 07777);
  EXPECT_EQ(sha256_file(kept), new_sha);

  const auto runs_the_next_version = [&](const fs::path& program) {
    ClientRun run;
    start(run, program.string(), {}, host_->item_count());
    if (HasFatalFailure()) return;
    const auto clients = clients_of(run);
    ASSERT_EQ(clients.size(), 1u);
    const auto env = environ_of(clients[0]);
    EXPECT_EQ(env.at("APPIMAGE"), program.string());
    const std::string metainfo = read_file(fs::path(env.at("APPDIR")) /
                                           "usr/share/metainfo/io.orvalis.Desktop.metainfo.xml");
    EXPECT_TRUE(metainfo.contains("version=\"" + packages().new_version + "\"")) << program;
    // The tray host talks to the first client's item only: this one is ended through its runtime.
    ::kill(*run.pid(), SIGTERM);
    expect_exit(run, 128 + SIGTERM);
  };
  runs_the_next_version(kept);
  if (HasFatalFailure()) return;
  fs::copy_file(kept, target_, fs::copy_options::overwrite_existing);
  runs_the_next_version(target_);
}

// Announces the next version and serves its package so slowly that the download is still running
// for as long as the test looks: 512 MiB, trickled out until the server goes.
class TrickleServer {
 public:
  TrickleServer() {
    const std::string url = "http://127.0.0.1:" + std::to_string(packages().port) + "/" + name;
    manifest_ = R"({"version": ")" + packages().new_version + R"(", "linux": {"appimage": ")" +
                url + R"(", "appimage_sha256": ")" + std::string(64, 'a') + R"("}})";
    server_.Get("/version.json", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/" + name, [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(
          SIZE, "application/octet-stream", [this](size_t offset, size_t, httplib::DataSink& sink) {
            if (stop_.load()) return false;
            ++sending;
            const std::string chunk(64 * 1024, '\0');
            std::this_thread::sleep_for(20ms);  // the trickle the client's curl keeps waiting on
            return offset < SIZE && sink.write(chunk.data(), chunk.size());
          });
    });
    bound_ = server_.bind_to_port("127.0.0.1", packages().port);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TrickleServer() {
    stop_ = true;
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  TrickleServer(const TrickleServer&) = delete;
  TrickleServer& operator=(const TrickleServer&) = delete;

  bool bound() const { return bound_; }
  const std::string name = "orvalis-desktop-" + packages().new_version + ".AppImage";
  std::atomic<int> sending{0};

 private:
  static constexpr size_t SIZE = 512u << 20;
  httplib::Server server_;
  std::string manifest_;
  std::atomic<bool> stop_{false};
  bool bound_ = false;
  std::thread thread_;
};

// A download still running when the client is killed ends with it: its curl does not go on
// writing the package after the window is gone.
TEST_F(ExtractedSelfUpdate, a_running_download_ends_with_the_client) {
  TrickleServer server;
  ASSERT_TRUE(server.bound()) << "port " << packages().port << " is taken";
  start_target();
  if (HasFatalFailure()) return;
  const pid_t client = clients_of(run_).at(0);
  std::vector<pid_t> curls;
  ASSERT_TRUE(wait_for(
      [&] {
        curls = processes_named(run_, "curl");
        return server.sending.load() > 4 && !curls.empty();
      },
      UPDATE_LIMIT))
      << run_.stderr_text();
  ::kill(client, SIGKILL);
  for (const pid_t curl : curls)
    EXPECT_TRUE(wait_for([&] { return process_gone(curl); }, 10s))
        << "curl " << curl << " went on after the client was killed";
  for (const pid_t curl : processes_named(run_, "curl")) ::kill(curl, SIGKILL);
}

// A client quit from the tray while it downloads stops the download and leaves no partial file in
// its updates folder.
TEST_F(ExtractedSelfUpdate, a_download_ended_by_quitting_leaves_no_partial_file) {
  TrickleServer server;
  ASSERT_TRUE(server.bound()) << "port " << packages().port << " is taken";
  start_target();
  if (HasFatalFailure()) return;
  const fs::path part = run_.home() / ".orvalis/updates" / (server.name + ".part");
  std::vector<pid_t> curls;
  ASSERT_TRUE(wait_for(
      [&] {
        curls = processes_named(run_, "curl");
        return server.sending.load() > 4 && !curls.empty() && fs::exists(part);
      },
      UPDATE_LIMIT))
      << run_.stderr_text();
  click("tray.quit");
  expect_exit(run_, 0);
  for (const pid_t curl : curls) EXPECT_TRUE(wait_for([&] { return process_gone(curl); }, 10s));
  EXPECT_FALSE(fs::exists(part)) << run_.stderr_text();
  for (const pid_t curl : processes_named(run_, "curl")) ::kill(curl, SIGKILL);
}

// ---- The Debian package ----

TEST_F(PackageTest, the_debian_package_carries_the_client_beside_its_engine_and_starts) {
  ClientRun run;
  const Finished contents = run_to_end(run, "/usr/bin/dpkg-deb", {"--contents", packages().deb});
  ASSERT_EQ(contents.code, 0);
  for (const char* path : {
           "./usr/lib/orvalis-desktop/orvalis-desktop",
           "./usr/lib/orvalis-desktop/orvalis",
           "./usr/bin/orvalis-desktop -> ../lib/orvalis-desktop/orvalis-desktop",
           "./usr/share/applications/io.orvalis.Desktop.desktop",
           "./usr/share/metainfo/io.orvalis.Desktop.metainfo.xml",
           "./usr/share/icons/hicolor/16x16/apps/orvalis-desktop.png",
           "./usr/share/icons/hicolor/48x48/apps/orvalis-desktop.png",
           "./usr/share/icons/hicolor/256x256/apps/orvalis-desktop.png",
           "./usr/share/doc/orvalis-desktop/copyright",
       })
    EXPECT_NE(contents.out.find(path), std::string::npos) << path;

  const Finished depends = run_to_end(run, "/usr/bin/dpkg-deb", {"-f", packages().deb, "Depends"});
  for (const char* dep :
       {"libqt6widgets6", "libc6", "qt6-image-formats-plugins", "qt6-translations-l10n", "curl",
        "libavformat", "libsdl2", "libcurl", "fonts-noto-cjk", "fonts-jetbrains-mono"})
    EXPECT_NE(depends.out.find(dep), std::string::npos) << dep << " in " << depends.out;

  // Unpacked into a root of its own, the client finds its engine beside it and starts.
  const fs::path root = run.home() / "root";
  ASSERT_EQ(run_to_end(run, "/usr/bin/dpkg-deb", {"-x", packages().deb, root.string()}).code, 0);

  // The fonts Debian ships come from its packages: the package's client carries no copy of
  // JetBrains Mono, while the AppImage's does.
  const std::string mono =
      read_file("/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf");
  ASSERT_GT(mono.size(), 8192u);
  const std::string piece = mono.substr(4096, 4096);
  EXPECT_FALSE(file_holds(root / "usr/lib/orvalis-desktop/orvalis-desktop", piece));
  ASSERT_EQ(run_to_end(run, "/bin/sh",
                       {"-c", "cd \"$0\" && exec \"$1\" --appimage-extract", run.home().string(),
                        packages().appimage})
                .code,
            0);
  EXPECT_TRUE(file_holds(run.home() / "squashfs-root/usr/bin/orvalis-desktop", piece));

  // Built with the distribution's hardening: lintian, asked for every tag it has, names none.
  const Finished lint = run_to_end(run, "/usr/bin/lintian", {"-I", "--pedantic", packages().deb});
  EXPECT_FALSE(lint.out.contains("hardening-")) << lint.out;
  // The metainfo in a form Debian's AppStream reads to its end: the developer and a homepage.
  const fs::path metainfo = root / "usr/share/metainfo/io.orvalis.Desktop.metainfo.xml";
  const Finished appstream = run_to_end(run, "/usr/bin/appstreamcli",
                                        {"validate", "--no-net", "--pedantic", metainfo.string()});
  EXPECT_EQ(appstream.code, 0) << appstream.out;
  EXPECT_FALSE(appstream.out.contains("unknown-tag")) << appstream.out;
  EXPECT_TRUE(read_file(metainfo).contains("<developer_name>"));
  EXPECT_TRUE(read_file(metainfo).contains("<url type=\"homepage\">"));

  start(run, (root / "usr/bin/orvalis-desktop").string());
  if (HasFatalFailure()) return;
  // A copy that does not update itself offers no update check in the tray.
  const std::string check(i18n::entry("tray.update").zh);
  for (const auto& [row, text] : host_->rows()) EXPECT_NE(text, check) << "row " << row;
  click("tray.quit");
  expect_exit(run, 0);
  if (fs::exists(run.home() / "double.log")) {
    EXPECT_NE(run.calls(), "") << "the engine beside the client was not used";
  }
}

}  // namespace
