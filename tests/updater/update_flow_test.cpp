// The whole update path against a loopback server: manifest, verified download, install and
// the relaunch arguments, and the ways the server or the files can let it down.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "helpers.h"
#include "updater/download.h"
#include "updater/fetch.h"
#include "updater/linux.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dessaro_core::cancel::Cancel;
using dessaro_update::UpdateContext;
using dessaro_update::error::UpdateError;
using Kind = UpdateError::Kind;
using namespace dessaro_update;
using updater_test::appimage_bytes;
using updater_test::LoopServer;
using updater_test::read_file;
using updater_test::sha256_of;
using updater_test::TempDir;
using updater_test::write_file;

// Large enough that the tamper test can overwrite bytes at offset 5000 without changing the file's
// length. The tests compare downloads and digests against this one value.
const std::string PACKAGE = appimage_bytes(std::string(300000, 'p'));

// Both arguments are pasted into the JSON unescaped, so neither may hold a quote or a backslash.
// The URL may be a bare path such as "/pkg/x", which the schema resolves against the manifest's
// own address.
std::string manifest_for(const std::string& url, const std::string& sha) {
  return R"({"version": "0.7.0", "linux": {"appimage": ")" + url + R"(", "appimage_sha256": ")" +
         sha + R"("}})";
}

// Each test gets a fresh home, site directory and server. Files and routes are set up first, then
// the test calls server.start(), and only then asks for a manifest or a package.
class UpdateFlow : public testing::Test {
 protected:
  // HOME is pointed at the temporary directory so that the updates directory resolves below it,
  // not in the home of whoever runs the tests.
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    write_file(site.path() / "pkg" / "orvalis-0.7.0.AppImage", PACKAGE);
  }

  void serve_manifest(const std::string& body) { write_file(site.path() / "version.json", body); }

  manifest::Source source(const std::string& path = "/version.json") const {
    return manifest::Source::from_walk(updater_test::test_product(), server.url(path));
  }

  // A new context per call, but over the same fixture members: runs made by the manifest fetch and
  // by the download all end up in the one record that tools keeps.
  UpdateContext ctx() {
    return UpdateContext{updater_test::test_product(), root, diag, tools, words, schema};
  }

  // Creates the directory as well as naming it. The first test calls it directly and again through
  // fetch_package, so preparing a directory that already exists has to succeed.
  fs::path updates_dir() {
    const auto dir = root.updates_dir();
    EXPECT_TRUE(dir.has_value());
    EXPECT_TRUE(download::prepare_updates_dir(*dir).has_value());
    return *dir;
  }

  // The version is fixed, so the saved package is named for 0.7.0 whatever path it is served from.
  // The digest is the one the download must match, and some tests pass a wrong one on purpose.
  manifest::Release release_at(const std::string& path, const std::string& sha) {
    return manifest::Release{"0.7.0", server.url(path), sha};
  }

  // Runs the real download into the updates directory and appends every progress report to the
  // progress member. It takes no lock itself; the first test does that beforehand, as a caller
  // would.
  std::expected<fs::path, UpdateError> fetch_package(const manifest::Release& r,
                                                     const Cancel& cancel = Cancel()) {
    return download::download(
        ctx(), r, updates_dir(), source(), cancel,
        [&](uint64_t done, std::optional<uint64_t> total) { progress.emplace_back(done, total); });
  }

  // Names what a download left behind, skipping the lock file, which may stay. The directory must
  // exist by then, or the iterator throws; fetch_package has created it.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(*root.updates_dir()))
      if (e.path().filename() != ".lock") names.push_back(e.path().filename());
    return names;
  }

  TempDir home;
  TempDir site;
  // Declared after site because it is built from site's path. Members are destroyed in reverse
  // order, so the server also goes before the directory it serves.
  LoopServer server{site.path()};
  updater_test::HomeRoot root;
  updater_test::NullDiag diag;
  // Shortens each deadline to at most 2 s so that hung servers fail quickly, while asked() still
  // reports the deadline the library requested.
  updater_test::ClampedTools tools{2s};
  updater_test::TestWords words;
  manifest::kelvarn::KelvarnSchema schema;
  std::vector<std::pair<uint64_t, std::optional<uint64_t>>> progress;
};

TEST_F(UpdateFlow, a_good_update_goes_from_manifest_to_relaunch_arguments) {
  serve_manifest(manifest_for("/pkg/orvalis-0.7.0.AppImage", [] {
    // The digest is published in upper case, yet the parsed release below must equal the
    // lower-case sha256_of(PACKAGE): the schema has to normalise it.
    std::string s = sha256_of(PACKAGE);
    for (auto& c : s) c = static_cast<char>(std::toupper(c));
    return s;
  }()));
  server.start();
  const auto src = source();

  const auto text = fetch::fetch_manifest(ctx(), src, Cancel());
  ASSERT_TRUE(text.has_value()) << text.error().display();
  // 0.6.2 stands for the running version, so the manifest's 0.7.0 must come back as the Newer
  // alternative of the verdict.
  const auto verdict = schema.parse(*text, "0.6.2", src);
  ASSERT_TRUE(verdict.has_value()) << verdict.error().display();
  const auto* newer = std::get_if<manifest::Newer>(&*verdict);
  ASSERT_NE(newer, nullptr);
  EXPECT_EQ(newer->release, (manifest::Release{"0.7.0", server.url("/pkg/orvalis-0.7.0.AppImage"),
                                               sha256_of(PACKAGE)}));

  const fs::path dir = updates_dir();
  EXPECT_EQ(dir, home.path() / ".orvalis" / "updates");
  EXPECT_EQ(updater_test::mode_of(dir), 0700u);
  // Remains of earlier runs: an older package and an unfinished part of this very version. The
  // leftovers check after the download shows that neither survives.
  write_file(dir / "orvalis-desktop-0.6.0.AppImage", "old");
  write_file(dir / "orvalis-desktop-0.7.0.AppImage.part", "crashed");
  auto held = download::lock(dir);
  ASSERT_TRUE(held.has_value()) << held.error().display();
  ASSERT_TRUE(download::clean_stale(dir, "orvalis-desktop-", std::nullopt).has_value());

  const auto package = fetch_package(newer->release);
  ASSERT_TRUE(package.has_value()) << package.error().display();
  EXPECT_EQ(*package, dir / "orvalis-desktop-0.7.0.AppImage");
  EXPECT_EQ(read_file(*package), PACKAGE);
  EXPECT_EQ(updater_test::mode_of(*package), 0600u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"orvalis-desktop-0.7.0.AppImage"});
  ASSERT_FALSE(progress.empty());
  // The first report comes before any byte is counted and already carries the total, because a
  // probe request learns the size ahead of the download.
  EXPECT_EQ(progress.front(), (std::pair<uint64_t, std::optional<uint64_t>>{0, PACKAGE.size()}));
  for (const auto& [done, total] : progress) EXPECT_LE(done, PACKAGE.size());

  // The install step, with the AppImage detection given a mounted runtime.
  TempDir apps;
  const auto mount = apps.path() / "mnt";
  fs::create_directories(mount / "usr" / "bin");
  const auto target = apps.path() / "Orvalis.AppImage";
  write_file(target, appimage_bytes("running version"));
  // The callback vouches for the mount directory as a mount point, so nothing is really mounted.
  // Canonical paths are used for the executable and the comparison, so a temporary directory
  // reached through a symlink still matches.
  const auto found = linux::locate_appimage(updater_test::test_product(), [&] {
    return linux::running_from(target, mount, fs::canonical(mount) / "usr/bin/orvalis-desktop",
                               [&](const fs::path& p) { return p == fs::canonical(mount); });
  });
  ASSERT_TRUE(found.has_value()) << found.error().display();
  // The order is lock the target's directory, clear staged files, then install, so the clean-up
  // and the replacement both happen under the lock.
  auto dir_lock = linux::lock_target_dir(*found);
  ASSERT_TRUE(dir_lock.has_value());
  ASSERT_TRUE(linux::clean_staged(*found).has_value());
  const auto installed = linux::install(*found, *package, newer->release.sha256);
  ASSERT_TRUE(installed.has_value()) << installed.error().display();
  EXPECT_EQ(read_file(target), PACKAGE);
  // The download was kept private at 0600; the installed file has to be executable, so install
  // must set the mode and not carry it over.
  EXPECT_EQ(updater_test::mode_of(target), 0755u);

  const auto args = linux::relaunch_args(updater_test::test_product(), 777, *found);
  // Laid out for a shell's -c: the entry after it is the script and args[2] its $0, so the process
  // id 777 arrives as $1 and the target as $2.
  EXPECT_EQ(args[0], "-c");
  EXPECT_EQ(args[2], "orvalis-relaunch");
  EXPECT_EQ(args[3], "777");
  EXPECT_EQ(args[4], target.native());

  // Every run used the fixed curl prefix and the library's own deadlines.
  const auto asked = tools.asked();
  // In order: the manifest fetch, the size probe and the package download. These are the values
  // asked for, before the clamp to 2 s.
  EXPECT_EQ(asked, (std::vector<std::chrono::nanoseconds>{20s, 20s, 1800s}));
  for (const auto& call : tools.calls()) {
    // Comparing whole vectors also pins the length: curl_args must give exactly 17 entries, and
    // whatever differs between runs has to come after them.
    EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 17), manifest::curl_args(src));
  }
}

TEST_F(UpdateFlow, a_package_changed_after_its_download_is_refused_at_install) {
  server.start();
  const auto package = fetch_package(release_at("/pkg/orvalis-0.7.0.AppImage", sha256_of(PACKAGE)));
  ASSERT_TRUE(package.has_value()) << package.error().display();
  {
    // Opening with both in and out keeps the existing contents; out alone would empty the file.
    // Four bytes are replaced in place, so the size stays the same and only the digest can reveal
    // the change. The scope closes the file before install reads it.
    std::ofstream tamper(*package, std::ios::binary | std::ios::in | std::ios::out);
    tamper.seekp(5000);
    tamper << "evil";
  }
  TempDir apps;
  const auto target = apps.path() / "Orvalis.AppImage";
  write_file(target, appimage_bytes("running version"));
  const auto got = linux::install(target, *package, sha256_of(PACKAGE));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::Checksum);
  EXPECT_EQ(read_file(target), appimage_bytes("running version"));
  // The refusal must leave no staged copy beside the target, just as the target itself keeps its
  // old bytes.
  EXPECT_FALSE(fs::exists(*linux::staging_path(target)));
}

TEST_F(UpdateFlow, a_wrong_digest_leaves_neither_part_nor_package) {
  server.start();
  const auto got = fetch_package(release_at("/pkg/orvalis-0.7.0.AppImage", sha256_of("other")));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::Checksum);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateFlow, a_package_over_one_gib_is_refused_before_it_downloads) {
  server.server().Get("/huge.AppImage", [](const httplib::Request&, httplib::Response& res) {
    // Announces 2 GiB, twice the limit, but the provider gives up on its first call, so no body of
    // that size is ever produced.
    res.set_content_provider(2ull * 1024 * 1024 * 1024, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
  });
  server.start();
  const auto got = fetch_package(release_at("/huge.AppImage", sha256_of(PACKAGE)));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), UpdateError(Kind::BadPackage, "安装包超过 1024 MB"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().second, std::nullopt);  // 2 GiB is no believable total
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateFlow, a_missing_content_length_leaves_the_total_unknown) {
  server.server().Get("/chunked.AppImage", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t, httplib::DataSink& sink) {
                                       // The whole package goes out as one chunk, without a
                                       // Content-Length. The digest is then still checked, though
                                       // progress can never name a total.
                                       sink.write(PACKAGE.data(), PACKAGE.size());
                                       sink.done();
                                       return true;
                                     });
  });
  server.start();
  const auto got = fetch_package(release_at("/chunked.AppImage", sha256_of(PACKAGE)));
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_EQ(read_file(*got), PACKAGE);
  ASSERT_FALSE(progress.empty()) << "the download reported no progress";
  for (const auto& [done, total] : progress) EXPECT_EQ(total, std::nullopt) << done;
}

TEST_F(UpdateFlow, a_missing_package_is_a_server_error) {
  server.start();
  const auto got = fetch_package(release_at("/pkg/none.AppImage", sha256_of(PACKAGE)));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::ServerError);
  EXPECT_NE(got.error().payload().find("404"), std::string::npos) << got.error().payload();
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateFlow, manifest_failures_map_to_their_kinds) {
  // Ten bytes over the limit: 1,048,586 against 1,048,576.
  write_file(site.path() / "big.json", std::string(1024 * 1024 + 10, ' '));
  // In UTF-8 the byte E9 opens a three-byte sequence, but a quote follows it here, so the text is
  // invalid although it reads well as Latin-1.
  write_file(site.path() / "latin1.json", "{\"version\": \"1.0.0\", \"n\": \"\xe9\"}");
  server.hang("/hung.json");
  server.server().Get("/streamed.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      const std::string spaces(64 * 1024, ' ');
      // 24 blocks of 64 KiB make 1.5 MiB with no length announced, so the limit has to hold for
      // the bytes received, not just for a declared size.
      for (int i = 0; i < 24; ++i) sink.write(spaces.data(), spaces.size());
      sink.done();
      return true;
    });
  });
  server.start();
  const struct {
    std::string path;
    Kind kind;
    std::string payload_part;
  } cases[] = {
      {"/big.json", Kind::BadManifest, "超过 1 MiB"},
      {"/streamed.json", Kind::BadManifest, "超过 1 MiB"},
      {"/missing.json", Kind::ServerError, "404"},
      {"/latin1.json", Kind::BadManifest, "不是 UTF-8"},
      {"/hung.json", Kind::Network, "curl 2 秒内没有返回，已停止"},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const auto got = fetch::fetch_manifest(ctx(), source(c.path), Cancel());
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().kind(), c.kind) << c.path << ": " << got.error().display();
    EXPECT_NE(got.error().payload().find(c.payload_part), std::string::npos)
        << c.path << ": " << got.error().payload();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s) << c.path;
  }
}

TEST_F(UpdateFlow, redirects_are_not_followed_off_the_loopback_base) {
  TempDir elsewhere_site;
  write_file(elsewhere_site.path() / "version.json", manifest_for("x", std::string(64, 'a')));
  write_file(elsewhere_site.path() / "pkg.AppImage", PACKAGE);
  LoopServer elsewhere(elsewhere_site.path());
  elsewhere.start();
  server.server().Get("/moved.json", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.url("/version.json"));
  });
  server.server().Get("/moved.AppImage", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(elsewhere.url("/pkg.AppImage"));
  });
  serve_manifest(manifest_for(elsewhere.url("/pkg.AppImage"), sha256_of(PACKAGE)));
  server.start();

  const auto moved = fetch::fetch_manifest(ctx(), source("/moved.json"), Cancel());
  // Either outcome is allowed: the fetch may fail, or it may return the redirect's own body, which
  // must then not parse as a manifest.
  if (moved) {
    EXPECT_FALSE(schema.parse(*moved, "0.6.2", source()).has_value());
  }

  const auto text = fetch::fetch_manifest(ctx(), source(), Cancel());
  ASSERT_TRUE(text.has_value()) << text.error().display();
  const auto verdict = schema.parse(*text, "0.6.2", source());
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error(), UpdateError(Kind::InsecureUrl, elsewhere.url("/pkg.AppImage")));

  const auto package = fetch_package(release_at("/moved.AppImage", sha256_of(PACKAGE)));
  ASSERT_FALSE(package.has_value());
  // The unfollowed redirect answer is taken as the package's bytes, so it fails on its digest and
  // not as a server error.
  EXPECT_EQ(package.error().kind(), Kind::Checksum);
  EXPECT_TRUE(leftovers().empty());
  // The decisive check: the second server was never contacted, whichever way each attempt failed.
  EXPECT_EQ(elsewhere.total_hits(), 0);
}

TEST_F(UpdateFlow, a_hung_package_server_is_stopped_at_the_deadline) {
  server.hang("/slow.AppImage");
  server.start();
  const auto started = std::chrono::steady_clock::now();
  const auto got = fetch_package(release_at("/slow.AppImage", sha256_of(PACKAGE)));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), UpdateError(Kind::Network, "curl 2 秒内没有返回，已停止"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);  // probe and download, 2 s each
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateFlow, a_cancelled_download_is_aborted_and_cleaned_up) {
  server.hang("/slow.AppImage");
  server.start();
  Cancel cancel;
  // The cancel comes once the download is under way: its request has reached the server.
  std::thread stopper([this, cancel] {
    // Waits up to 2000 × 5 ms = 10 s for the request to arrive, then cancels regardless, so the
    // thread always ends. The captured copy shares its state with the Cancel passed to the
    // download.
    for (int i = 0; i < 2000 && server.held("/slow.AppImage") == 0; ++i)
      std::this_thread::sleep_for(5ms);
    cancel.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  const auto got = fetch_package(release_at("/slow.AppImage", sha256_of(PACKAGE)), cancel);
  // Joined before the first ASSERT, which may return from the test: destroying a thread that is
  // still joinable would terminate the program.
  stopper.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), Kind::Aborted);
  // Probe and download running into their 2 s deadlines would take about 4 s, so finishing within
  // 3 s shows that the cancel cut them short.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
