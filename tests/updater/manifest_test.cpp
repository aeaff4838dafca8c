// Reading the manifest for this platform, resolving package addresses, and the update source.
#include "updater/manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "helpers.h"
#include "updater/fetch.h"
#include "updater/kelvarn_schema.h"

namespace {

using dessaro_update::error::UpdateError;
using Kind = UpdateError::Kind;
using namespace dessaro_update::manifest;

// Sixty-four hex digits are the shape the parser accepts as a digest, so rows that test something
// else are not refused on the digest.
const std::string SHA(64, 'a');
const std::string BASE = "https://dl.example.com/orvalis/";

// The base ends in a slash, so a relative package address is simply appended to it; the false
// marks a source that is not the loopback one.
Source remote() { return Source{BASE, BASE + "version.json", false}; }

// The section is pasted in as raw JSON, so a row can pass a list or a bare string where an object
// belongs: doc("2.0.0", "[]") gives {"version": "2.0.0", "linux": []}. An empty section leaves the
// key out altogether.
std::string doc(const std::string& version, const std::string& linux_section) {
  return R"({"version": ")" + version + R"(")" +
         (linux_section.empty() ? "" : R"(, "linux": )" + linux_section) + "}";
}

// Nothing is escaped here, so a caller whose address holds a backslash must pass it already
// escaped for JSON.
std::string linux_entry(const std::string& url, const std::string& sha = SHA) {
  return R"({"appimage": ")" + url + R"(", "appimage_sha256": ")" + sha + R"("})";
}

// With the default running version of 1.2.9, a document that offers 2.0.0 is newer, so its
// platform section gets read; one that offers 1.2.9 or less ends as up to date.
std::expected<Verdict, UpdateError> parse(const std::string& text,
                                          const std::string& running = "1.2.9") {
  return kelvarn::KelvarnSchema().parse(text, running, remote());
}

TEST(Manifest, verdicts_for_versions_and_platform_sections) {
  // The version decides first: an equal or older one gives UpToDate even when the section is the
  // string "oops". Parts compare as numbers, so 1.2.10 beats 1.2.9 although it sorts lower as
  // text. Versions come back normalised, v1.02.3 as 1.2.3. A newer version without a package for
  // this platform is Pending, not an error.
  const struct {
    std::string name, text, running;
    Verdict want;
  } cases[] = {
      {"same version ignores a broken section", doc("1.2.9", R"("oops")"), "1.2.9", UpToDate{}},
      {"older version", doc("1.2.8", ""), "1.2.9", UpToDate{}},
      {"numbers not text", doc("1.2.10", linux_entry("a.AppImage")), "1.2.9",
       Newer{{"1.2.10", BASE + "a.AppImage", SHA}}},
      {"leading v and zeros vanish", doc("v1.02.3", linux_entry("a.AppImage")), "1.2.2",
       Newer{{"1.2.3", BASE + "a.AppImage", SHA}}},
      {"no linux section", doc("2.0.0", ""), "1.2.9", Pending{"2.0.0"}},
      {"linux without appimage", doc("v02.0.0", R"({"desktop": "x"})"), "1.2.9", Pending{"2.0.0"}},
      {"uppercase digest with spaces is stored lowercase",
       doc("2.0.0", linux_entry("  /pkg/a.AppImage ", " " + std::string(64, 'F') + " ")), "1.2.9",
       Newer{{"2.0.0", BASE + "pkg/a.AppImage", std::string(64, 'f')}}},
  };
  for (const auto& c : cases) {
    const auto got = parse(c.text, c.running);
    // This has to stop the test on failure, because the next check dereferences the result. The
    // error is read only when the assertion fails, which is when there is one.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(Manifest, malformed_documents_are_refused_with_their_reason) {
  // BadManifest carries the reason as its payload, while InsecureUrl carries the resolved address:
  // the relative "pkg/../../a.AppImage" is reported with the base in front. The digest rows stand
  // on both sides of the length, 63 and 65, and one has the right length but ends in "g", which is
  // not a hex digit.
  const struct {
    std::string text, running;
    Kind kind;
    std::string message;  // empty: any message
  } cases[] = {
      {"{not json", "1.0.0", Kind::BadManifest, ""},
      {"[]", "1.0.0", Kind::BadManifest, "缺顶层 version"},
      {R"({"linux": {}})", "1.0.0", Kind::BadManifest, "缺顶层 version"},
      {R"({"version": 2})", "1.0.0", Kind::BadManifest, "version 不是字符串"},
      {doc("1.2", ""), "1.0.0", Kind::BadManifest, "version 不是 x.y.z"},
      {doc("1.2.3.4", ""), "1.0.0", Kind::BadManifest, "version 不是 x.y.z"},
      {doc("1.2.3", ""), "dev", Kind::BadManifest, "本机版本号不是 x.y.z"},
      {doc("2.0.0", "[]"), "1.0.0", Kind::BadManifest, "这一段不是对象"},
      {doc("2.0.0", R"({"appimage": "  "})"), "1.0.0", Kind::BadManifest,
       "桌面安装包地址不是非空字符串"},
      {doc("2.0.0", R"({"appimage": 7})"), "1.0.0", Kind::BadManifest,
       "桌面安装包地址不是非空字符串"},
      {doc("2.0.0", R"({"appimage": "a"})"), "1.0.0", Kind::BadManifest,
       "桌面安装包缺 sha256 或形状不对"},
      {doc("2.0.0", linux_entry("a", std::string(63, 'a'))), "1.0.0", Kind::BadManifest,
       "桌面安装包缺 sha256 或形状不对"},
      {doc("2.0.0", linux_entry("a", std::string(65, 'a'))), "1.0.0", Kind::BadManifest,
       "桌面安装包缺 sha256 或形状不对"},
      {doc("2.0.0", linux_entry("a", std::string(63, 'a') + "g")), "1.0.0", Kind::BadManifest,
       "桌面安装包缺 sha256 或形状不对"},
      {doc("2.0.0", linux_entry("https://evil.example.com/a.AppImage")), "1.0.0", Kind::InsecureUrl,
       "https://evil.example.com/a.AppImage"},
      {doc("2.0.0", linux_entry("pkg/../../a.AppImage")), "1.0.0", Kind::InsecureUrl,
       BASE + "pkg/../../a.AppImage"},
  };
  for (const auto& c : cases) {
    const auto got = parse(c.text, c.running);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().kind(), c.kind) << c.text << ": " << got.error().display();
    // Only the row that is not JSON at all leaves its message open; it must still come with some
    // reason.
    if (!c.message.empty())
      EXPECT_EQ(got.error().payload(), c.message) << c.text;
    else
      EXPECT_FALSE(got.error().payload().empty());
  }
}

// Nesting is bounded before the JSON library builds anything, wherever the deep part stands (an
// ignored key included); brackets inside strings do not count.
TEST(Manifest, documents_nested_too_deep_are_refused_before_they_are_built) {
  // Balanced arrays, so the depth is the only thing wrong with them: nested(3) is "[[[]]]".
  const auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Built from the constant, so changing the bound does not break the expected text.
  const std::string too_deep = "JSON 嵌套超过 " + std::to_string(MAX_DEPTH) + " 层";
  // The outer object is a level of its own: MAX_DEPTH - 1 arrays inside it reach the bound
  // exactly, and one more passes it. The last row is over a million opening braces and no valid
  // JSON either, yet the refusal must name the depth, so the depth check has to come before any
  // syntax error.
  const struct {
    std::string name, text, message;  // empty message: read
  } cases[] = {
      {"at the bound", R"({"version": "1.0.0", "x": )" + nested(MAX_DEPTH - 1) + "}", ""},
      {"brackets in a string", doc("1.0.0", "\"" + std::string(5000, '[') + "\""), ""},
      {"one past the bound", R"({"version": "9.0.0", "x": )" + nested(MAX_DEPTH) + "}", too_deep},
      {"a section", doc("9.0.0", nested(100000)), too_deep},
      {"never closed", std::string(1 << 20, '{'), too_deep},
  };
  for (const auto& c : cases) {
    // The accepted rows offer the same 1.0.0 that is running, so they end as up to date and their
    // odd contents are never judged as a platform section.
    const auto got = parse(c.text, "1.0.0");
    if (c.message.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().display();
      // An accepted row has no error to read, so it must not reach the checks below.
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().kind(), Kind::BadManifest) << c.name;
    EXPECT_EQ(got.error().payload(), c.message) << c.name;
  }
}

TEST(Manifest, package_addresses_stay_under_the_base) {
  const std::optional<std::string> base = BASE;
  // With a base, a relative address is joined to it after trimming and the loss of one leading
  // slash; two slashes are refused, and so is a scheme further inside. A full address must lie
  // under the base. Without a base, only https with something after the scheme passes.
  const struct {
    std::string url;
    std::optional<std::string> base;
    std::optional<std::string> want;  // nothing: InsecureUrl
  } cases[] = {
      {"pkg/a.AppImage", base, BASE + "pkg/a.AppImage"},
      {"//pkg/a.AppImage", base, std::nullopt},
      {"/pkg/a.AppImage", base, BASE + "pkg/a.AppImage"},
      {"  " + BASE + "x/y ", base, BASE + "x/y"},
      {"https://other.example.com/a", base, std::nullopt},
      {"pkg/http://x", base, std::nullopt},
      {"https://dl.example.com/a", std::nullopt, "https://dl.example.com/a"},
      {"https://", std::nullopt, std::nullopt},
      {"http://dl.example.com/a", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = absolute_url(c.url, c.base);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.url;
      EXPECT_EQ(*got, *c.want);
    } else {
      // The value is streamed only when the assertion fails, and then there is one to show.
      ASSERT_FALSE(got.has_value()) << c.url << " -> " << *got;
      EXPECT_EQ(got.error().kind(), Kind::InsecureUrl);
    }
  }
}

TEST(Manifest, escapes_and_dot_segments_before_the_query_are_refused) {
  // A segment is refused when it is exactly "." or "..", so "...AppImage" passes as an ordinary
  // name. The same dots after "?" or "#" are accepted, since they no longer belong to the path.
  // The raw string with two backslashes is one backslash once the JSON is decoded.
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {"pkg/a.AppImage", true},      {"pkg/a.AppImage?x=../..", true},
      {"pkg/a.AppImage#..", true},   {"pkg/./a.AppImage", false},
      {"pkg/../a.AppImage", false},  {"pkg/%2e%2e/a.AppImage", false},
      {R"(pkg\\a.AppImage)", false}, {"pkg/..", false},
      {"pkg/...AppImage", true},
  };
  for (const auto& c : cases) {
    // Going through the whole parser checks the path as it stands after JSON decoding; 2.0.0 is
    // newer than the default running version, so the address is really examined.
    const auto got = parse(doc("2.0.0", linux_entry(c.path)));
    EXPECT_EQ(got.has_value(), c.accepted) << c.path;
    if (!got) {
      EXPECT_EQ(got.error().kind(), Kind::InsecureUrl) << c.path;
    }
  }
}

TEST(Manifest, the_loopback_source_needs_a_well_formed_address) {
  const auto& product = updater_test::test_product();
  // What every refused address must fall back to: the product's own base and manifest, not marked
  // as loopback.
  const Source own{product.base_url, product.manifest_url, false};
  const struct {
    std::optional<std::string> walk;
    Source want;
  } cases[] = {
      {"http://127.0.0.1:8080/version.json",
       {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/version.json", true}},
      {"http://127.0.0.1:08080/a/b_c-d.json",
       {"http://127.0.0.1:8080/", "http://127.0.0.1:08080/a/b_c-d.json", true}},
      {std::nullopt, own},
      {"http://127.0.0.1:0/version.json", own},
      {"http://127.0.0.1:70000/version.json", own},
      {"http://127.0.0.1:+80/version.json", own},
      {"http://127.0.0.1:8080/", own},
      {"http://127.0.0.1:8080/dir/", own},
      {"http://127.0.0.1:8080/a?b", own},
      {"http://localhost:8080/version.json", own},
      {"https://127.0.0.1:8080/version.json", own},
  };
  for (const auto& c : cases) EXPECT_EQ(Source::from_walk(product, c.walk), c.want) << *c.walk;
  EXPECT_EQ(Source::current(product), own);
}

TEST(Manifest, curl_arguments_for_remote_and_local_sources) {
  const std::vector<std::string> remote_args = curl_args(remote());
  // The order is compared too. curl skips its default config file only when -q comes first, and
  // the "=" in "=https" allows that protocol alone instead of adding it to the defaults.
  const std::vector<std::string> want = {
      "-q",     "--fail",        "--silent", "--show-error", "--location", "--proto",
      "=https", "--proto-redir", "=https",   "--max-redirs", "5",          "--connect-timeout",
      "15",     "--speed-limit", "1024",     "--speed-time", "60"};
  EXPECT_EQ(remote_args, want);
  // A local source differs in two places only: index 4 stops following redirects, and index 6, the
  // value of --proto, lets plain http through. The value of --proto-redir at index 8 stays https.
  auto local_want = want;
  local_want[4] = "--no-location";
  local_want[6] = "=http,https";
  EXPECT_EQ(curl_args(Source{"http://127.0.0.1:1/", "http://127.0.0.1:1/v.json", true}),
            local_want);
}

// A package that brings its own curl (the AppImage, beside the client) runs that one; anything
// else named curl there, or none, leaves the system's.
TEST(Manifest, the_curl_beside_the_executable_is_run_when_it_is_a_program) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    int mode;  // of a file named curl; 0: a folder of that name; -1: nothing
    bool own;
  } cases[] = {{"executable file", 0755, true},
               {"file without execute permission", 0644, false},
               {"folder", 0, false},
               {"nothing", -1, false}};
  for (const auto& c : cases) {
    // A fresh folder for each row, so a curl left by the row before cannot decide this one.
    updater_test::TempDir tmp;
    const fs::path curl = tmp.path() / "curl";
    if (c.mode == 0) {
      fs::create_directory(curl);
    } else if (c.mode > 0) {
      std::ofstream(curl) << "#!/bin/sh\n";
      ::chmod(curl.c_str(), static_cast<mode_t>(c.mode));
    }
    // The executable itself is never created; only the folder of its path matters.
    EXPECT_EQ(dessaro_update::fetch::curl_beside(tmp.path() / "orvalis-desktop"),
              c.own ? curl.native() : std::string(dessaro_update::fetch::CURL))
        << c.what;
  }
  // A bare name has no folder to look in, so the system's curl is the answer.
  EXPECT_EQ(dessaro_update::fetch::curl_beside("orvalis-desktop"), dessaro_update::fetch::CURL);
}

TEST(Manifest, platform_keys_and_their_package_entries) {
  const kelvarn::KelvarnSchema schema;
  const std::vector<std::string> keys = {"mac_arm64", "mac_x86_64", "windows", "linux",
                                         "linux_aarch64"};
  EXPECT_EQ(schema.all_platform_keys(), keys);
  // Paired with the keys by index, so a new platform key needs its entry at the same position in
  // both lists.
  const std::vector<std::string> subs = {"desktop", "desktop", "installer", "appimage", "appimage"};
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(desktop_sub_key(keys[i]), subs[i]);
  // An unknown platform gets the "desktop" entry and no error.
  EXPECT_EQ(desktop_sub_key("beos"), "desktop");
  EXPECT_TRUE(schema.ships_appimage());
#if defined(__x86_64__)
  EXPECT_EQ(schema.platform_key(), "linux");
#endif
}

}  // namespace
