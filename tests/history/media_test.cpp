// The artifact media store: copies named by their BLAKE3 digest, references by canonical path,
// the size limit, refusals, and the private, exclusive staging file.
#include "history/media.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "history/store.h"
#include "test_support.h"

namespace kelvarn_history::media {
namespace {

using namespace history_test;

// The expected digest comes from the separate b3sum program, not from the store's own hasher. Its
// first 64 characters are the 32-byte digest in hex. When capture gives nothing the result is an
// empty string, so a caller should check the length.
std::string b3sum_of(const fs::path& file) {
  auto out = capture({"b3sum", "--no-names", file.string()});
  return out ? out->substr(0, 64) : "";
}

// Passing an error code makes a missing directory yield an empty list instead of an exception, so
// tests can call this when nothing was ever copied.
std::vector<fs::path> staging_files(const fs::path& artifacts) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(artifacts, ec)) {
    if (e.path().filename().string().starts_with(".staging-")) out.push_back(e.path());
  }
  return out;
}

// The store's root and the source files live in separate temporary directories, and gtest builds a
// new fixture for each test, so no copies carry over between tests.
class MediaStore : public testing::Test {
 protected:
  fs::path source(const std::string& name, const std::string& bytes) {
    const fs::path p = src_ / name;
    write_file(p, bytes);
    return p;
  }
  // Gives only the path. A test that plants something there must create the directory first.
  fs::path artifacts() const { return root_ / "artifacts"; }

  TempDir root_;
  TempDir src_;
};

// Sizes around the hasher's 1 KiB chunks and the copy's 64 KiB buffer.
TEST_F(MediaStore, copy_is_named_by_the_same_digest_as_b3sum) {
  // 300001 bytes are four full 64 KiB buffers plus 37857 bytes, so the copy loop runs several
  // times and ends on a partial read.
  for (const std::size_t size : {1u, 1023u, 1024u, 1025u, 65535u, 65536u, 65537u, 300001u}) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern_bytes(size, static_cast<unsigned>(size));
    const fs::path src = source("in-" + std::to_string(size) + ".bin", bytes);
    auto stored = store_media_at(root_.path(), src, MAX_COPY_BYTES, true);
    ASSERT_TRUE(stored) << stored.error().text();
    const std::string hex = b3sum_of(src);
    // Stops here if b3sum could not be run, before an empty digest shows up as a puzzling URI
    // mismatch.
    ASSERT_EQ(hex.size(), 64u);
    EXPECT_EQ(stored->uri, "artifacts/" + hex + "/" + src.filename().string());
    EXPECT_EQ(stored->bytes, size);
    EXPECT_EQ(read_file(root_.path() / stored->uri), bytes);
  }
  EXPECT_TRUE(staging_files(artifacts()).empty());
}

TEST_F(MediaStore, copy_limit_and_setting_decide_copy_or_reference) {
  // The limit is inclusive: 4096 bytes are still copied, while 4097 bytes succeed as a reference
  // instead of failing.
  const std::uint64_t limit = 4096;
  const struct {
    const char* name;
    std::size_t size;
    bool copy_input;
    bool copied;
  } cases[] = {
      {"one byte", 1, true, true},
      {"exactly the limit", 4096, true, true},
      {"one byte over", 4097, true, false},
      {"setting off", 10, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own root: a copy made by an earlier case would leave an artifacts
    // directory behind and break the check that a reference creates none.
    TempDir root;
    const fs::path src = source(std::string(c.name) + ".bin", pattern_bytes(c.size, 3));
    auto stored = store_media_at(root.path(), src, limit, c.copy_input);
    ASSERT_TRUE(stored) << stored.error().text();
    EXPECT_EQ(stored->bytes, c.size);
    if (c.copied) {
      // This check gives the next one its meaning. A reference is an absolute path, and joining
      // that to the root yields the source itself, which would then be compared with itself.
      EXPECT_TRUE(stored->uri.starts_with("artifacts/")) << stored->uri;
      EXPECT_EQ(read_file(root.path() / stored->uri), read_file(src));
    } else {
      EXPECT_EQ(stored->uri, fs::canonical(src).string());
      EXPECT_FALSE(fs::exists(root / "artifacts"));
    }
  }
}

TEST_F(MediaStore, store_uses_its_fixed_limit_and_setting) {
  const fs::path src = source("note.txt", "some bytes");
  for (const bool copy : {false, true}) {
    TempDir profile;
    auto store = Store::open_in(profile.path(), copy);
    ASSERT_TRUE(store);
    // 256 MiB, written out as a number; the copy setting must not change it.
    EXPECT_EQ(store->max_copy_bytes(), 268435456u);
    // Results keep the order of the inputs. Text carries content and no URI; media carries a URI
    // and a byte count but no content.
    auto resolved =
        store->resolve_artifacts({NewArtifact::text("p", "text"), NewArtifact::media("file", src)});
    ASSERT_TRUE(resolved) << resolved.error().text();
    ASSERT_EQ(resolved->size(), 2u);
    EXPECT_EQ((*resolved)[0].content, "text");
    EXPECT_EQ((*resolved)[0].uri, std::nullopt);
    EXPECT_EQ((*resolved)[1].content, std::nullopt);
    EXPECT_EQ((*resolved)[1].bytes, 10);
    EXPECT_EQ((*resolved)[1].uri,
              copy ? "artifacts/" + b3sum_of(src) + "/note.txt" : fs::canonical(src).string());
  }
}

TEST_F(MediaStore, same_bytes_share_one_digest_directory) {
  const fs::path a = source("a.png", "same bytes");
  const fs::path b = source("b.png", "same bytes");
  auto first = store_media_at(root_.path(), a, MAX_COPY_BYTES, true);
  auto again = store_media_at(root_.path(), a, MAX_COPY_BYTES, true);
  auto other_name = store_media_at(root_.path(), b, MAX_COPY_BYTES, true);
  ASSERT_TRUE(first && again && other_name);
  // The same bytes under the same name give the same URI, so three calls leave two files: a.png,
  // stored twice, and b.png beside it.
  EXPECT_EQ(first->uri, again->uri);
  const fs::path digest_dir = root_.path() / fs::path(first->uri).parent_path();
  EXPECT_EQ(fs::path(other_name->uri).parent_path(), fs::path(first->uri).parent_path());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(digest_dir)) names.push_back(e.path().filename());
  // Directory iteration has no defined order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_TRUE(staging_files(artifacts()).empty());
}

TEST_F(MediaStore, refused_sources_name_the_path_and_reason) {
  const fs::path empty = source("empty.bin", "");
  const fs::path missing = src_ / "missing.bin";
  const fs::path fifo = src_ / "pipe";
  // A blocking open of a pipe for reading waits until a writer appears, so a store that opened it
  // that way would hang this test rather than fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    fs::path path;
    std::string reason;
  } cases[] = {
      {src_.path(), "不是普通文件"},
      {fifo, "不是普通文件"},
      {empty, "空文件"},
      {missing, "No such file or directory"},
  };
  for (const bool copy : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path.string());
      auto stored = store_media_at(root_.path(), c.path, MAX_COPY_BYTES, copy);
      ASSERT_FALSE(stored);
      ASSERT_TRUE(stored.error().is<HistoryError::Io>());
      EXPECT_EQ(stored.error().text(), "IO 错误 " + c.path.string() + ": " + c.reason);
    }
  }
  // All eight refusals share this root, so none of them may create the directory, even with
  // copying on.
  EXPECT_FALSE(fs::exists(artifacts()));
}

// A copy keeps the link's name, shown.jpg, while a reference resolves to the target, real.jpg.
TEST_F(MediaStore, symbolic_link_copies_target_bytes_under_link_name) {
  const fs::path target = source("real.jpg", "JPEGBYTES");
  const fs::path link = src_ / "shown.jpg";
  fs::create_symlink(target, link);
  auto copied = store_media_at(root_.path(), link, MAX_COPY_BYTES, true);
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->uri.ends_with("/shown.jpg"));
  EXPECT_EQ(read_file(root_.path() / copied->uri), "JPEGBYTES");
  EXPECT_FALSE(fs::is_symlink(root_.path() / copied->uri));

  auto referenced = store_media_at(root_.path(), link, MAX_COPY_BYTES, false);
  ASSERT_TRUE(referenced);
  EXPECT_EQ(referenced->uri, fs::canonical(target).string());
}

TEST_F(MediaStore, relative_source_is_referenced_by_absolute_path) {
  const fs::path src = source("rel.txt", "x");
  fs::create_directories(src_ / "sub");
  // The working directory belongs to the whole process. It is restored before any assertion,
  // because a failing ASSERT returns at once and would leave later tests in a temporary directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(src_.path());
  auto referenced = store_media_at(root_.path(), "./sub/../rel.txt", MAX_COPY_BYTES, false);
  auto missing = store_media_at(root_.path(), "nothing.txt", MAX_COPY_BYTES, false);
  fs::current_path(cwd);
  ASSERT_TRUE(referenced) << referenced.error().text();
  EXPECT_EQ(referenced->uri, fs::canonical(src).string());
  ASSERT_FALSE(missing);
  // The error repeats the path as the caller gave it, not an absolute form.
  EXPECT_EQ(missing.error().text(), "IO 错误 nothing.txt: No such file or directory");
}

TEST_F(MediaStore, non_utf8_names_are_stored_as_file_or_refused_as_references) {
  // The byte 0xff never occurs in valid UTF-8. A copy can take the substitute name "file", but a
  // reference has to spell the real path and is refused.
  const fs::path odd = source(std::string("bad\xff.png"), "bytes");
  auto copied = store_media_at(root_.path(), odd, MAX_COPY_BYTES, true);
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->uri.ends_with("/file")) << copied->uri;
  auto referenced = store_media_at(root_.path(), odd, MAX_COPY_BYTES, false);
  ASSERT_FALSE(referenced);
  EXPECT_TRUE(referenced.error().is<HistoryError::NonUtf8Path>());
}

// An empty last component, "." and ".." cannot name a file inside the digest directory, so they
// become "file", as do invalid bytes. Spaces and non-ASCII UTF-8 stay.
TEST(MediaNames, safe_file_name_is_one_real_component) {
  const struct {
    std::string path;
    std::string name;
  } cases[] = {
      {"/a/b/photo.png", "photo.png"},
      {"photo.png", "photo.png"},
      {"/a/b/照片 1.png", "照片 1.png"},
      {"/a/b/", "file"},
      {"/a/..", "file"},
      {"/a/.", "file"},
      {"", "file"},
      {"/a/b\xfe\xff", "file"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.path), c.name) << c.path;
}

// A staging name already taken (here by a link to a file outside the store) is never opened
// through: the copy moves on to a fresh name, and the link's target is untouched.
TEST_F(MediaStore, staging_never_follows_or_reuses_an_existing_name) {
  const fs::path victim = source("victim.txt", "precious");
  fs::create_directories(artifacts());
  // The call uses up a number itself: if it returns 7, the links take 8, 9 and 10, the very next
  // ones the store would draw. The planted names must match the store's naming pattern, or nothing
  // collides.
  const std::uint64_t next = next_stage_seq() + 1;
  for (std::uint64_t n = next; n < next + 3; ++n) {
    fs::create_symlink(
        victim, artifacts() / (".staging-" + std::to_string(::getpid()) + "-" + std::to_string(n)));
  }
  const fs::path src = source("in.bin", "new content");
  auto stored = store_media_at(root_.path(), src, MAX_COPY_BYTES, true);
  ASSERT_TRUE(stored) << stored.error().text();
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(root_.path() / stored->uri), "new content");
  EXPECT_EQ(staging_files(artifacts()).size(), 3u);  // only the planted links
}

TEST_F(MediaStore, copies_and_their_directories_are_private) {
  ::umask(022);
  auto stored = store_media_at(root_.path(), source("in.bin", "secret"), MAX_COPY_BYTES, true);
  ASSERT_TRUE(stored);
  const fs::path copy = root_.path() / stored->uri;
  // Under the umask set above, ordinary creation modes would give 0644 for files and 0755 for
  // directories, so these modes show that the store asks for private ones itself.
  EXPECT_EQ(mode_of(copy), 0600);
  EXPECT_EQ(mode_of(copy.parent_path()), 0700);
  EXPECT_EQ(mode_of(artifacts()), 0700);
}

TEST_F(MediaStore, failed_publish_leaves_no_staging_file) {
  const fs::path src = source("in.bin", "payload");
  const std::string hex = b3sum_of(src);
  fs::create_directories(artifacts());
  // A plain file where the digest directory belongs makes the final step fail.
  write_file(artifacts() / hex, "in the way");
  auto stored = store_media_at(root_.path(), src, MAX_COPY_BYTES, true);
  ASSERT_FALSE(stored);
  // The error names the digest directory that could not be used, not the source.
  EXPECT_EQ(stored.error().text(), "IO 错误 " + (artifacts() / hex).string() + ": Not a directory");
  EXPECT_TRUE(staging_files(artifacts()).empty());
}

TEST(MediaStaging, counter_counts_up_across_threads) {
  std::vector<std::uint64_t> seen(4000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread writes only its own 1000 slots, so the vector needs no lock; t is captured by
    // value because the loop goes on changing it.
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 1000; ++i)
        seen[static_cast<std::size_t>(t * 1000 + i)] = next_stage_seq();
    });
  }
  for (auto& th : threads) th.join();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  // 4000 distinct values spanning 3999 leave no gaps. Only the difference is checked, since other
  // tests in the process may have advanced the counter.
  EXPECT_EQ(seen.back() - seen.front(), 3999u);
}

}  // namespace
}  // namespace kelvarn_history::media
