// The AppImage runtime's decisions on small files built here: where the appended image starts
// behind an ELF header, the name of an image's cache folder, the cache folder itself, the runtime's
// own arguments and the exit status it hands back.
#include "image.h"

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file of the test's own, opened for reading, removed at the end.
class Fixture {
 public:
  // mkstemp rewrites the X's in tmpl, so path_ is copied after it. The write leaves the file
  // position at the end, so code that read on from the current position would find nothing.
  explicit Fixture(const std::string& bytes) {
    char tmpl[] = "/tmp/runtime-image-test-XXXXXX";
    fd_ = ::mkstemp(tmpl);
    path_ = tmpl;
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ~Fixture() {
    ::close(fd_);
    fs::remove(path_);
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  fs::path path_;
};

// Copies the raw bytes of value, so the width of T decides how many bytes change and T must be
// trivially copyable. A write past the end first grows the string with zero bytes.
template <class T>
void put(std::string& bytes, size_t at, const T& value) {
  if (bytes.size() < at + sizeof value) bytes.resize(at + sizeof value);
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// An ELF header whose section table ends at `sections_end`, with one segment ending at
// `segment_end`, padded to `size` bytes.
std::string elf(uint64_t sections_end, uint64_t segment_end, size_t size,
                unsigned char elf_class = ELFCLASS64) {
  std::string bytes(size, '\0');
  Elf64_Ehdr eh{};
  std::memcpy(eh.e_ident, ELFMAG, SELFMAG);
  eh.e_ident[EI_CLASS] = elf_class;
  eh.e_ident[EI_DATA] = ELFDATA2LSB;
  eh.e_phoff = sizeof eh;
  eh.e_phnum = 1;
  eh.e_phentsize = sizeof(Elf64_Phdr);
  eh.e_shentsize = 64;
  eh.e_shnum = 2;
  // The table has two entries of 64 bytes, so its start is counted back from its end: 1000 gives
  // 872. A sections_end under 128 would wrap the unsigned subtraction.
  eh.e_shoff = sections_end - 2 * 64;
  put(bytes, 0, eh);
  Elf64_Phdr ph{};
  ph.p_offset = 0;
  ph.p_filesz = segment_end;
  put(bytes, sizeof eh, ph);
  return bytes;
}

// The later end wins: 1000 against 600 gives 1000, 700 against 1200 gives 1200. An end equal to
// the file size of 1500 is accepted, while one at 2000 is refused with -1.
TEST(ElfEnd, is_the_later_of_the_section_table_and_the_segments_and_refuses_broken_headers) {
  struct Case {
    const char* name;
    std::string bytes;
    int64_t want;
  };
  const std::vector<Case> cases = {
      {"section table last", elf(1000, 600, 1500), 1000},
      {"segment last", elf(700, 1200, 1500), 1200},
      {"nothing appended", elf(1500, 600, 1500), 1500},
      {"table past the end of the file", elf(2000, 600, 1500), -1},
      {"32-bit ELF", elf(1000, 600, 1500, ELFCLASS32), -1},
      {"not an ELF file", std::string(1500, 'x'), -1},
      {"shorter than a header",
       std::string("\x7f"
                   "ELF"),
       -1},
  };
  for (const Case& c : cases) {
    Fixture f(c.bytes);
    EXPECT_EQ(ai_elf_end(f.fd()), c.want) << c.name;
  }
}

// A squashfs superblock at the start of `bytes`'s image part, its metadata tables spanning
// [tables, used).
std::string with_superblock(std::string bytes, size_t image_at, uint64_t tables, uint64_t used,
                            uint16_t major = 4) {
  // tables and used count from the start of the image, not of the file. The replace swaps 96 bytes
  // for 96, so the length stays the same while that many bytes follow image_at.
  std::string sb(96, '\0');
  put(sb, 0, uint32_t{0x73717368});
  put(sb, 28, major);
  put(sb, 40, used);
  put(sb, 64, tables);
  bytes.replace(image_at, sb.size(), sb);
  return bytes;
}

// Each call writes the bytes to a new file, so equal keys show that the key follows the content
// and not the file's name. The buffer takes 16 characters and the closing zero.
std::optional<std::string> key_of(const std::string& bytes, int64_t offset) {
  Fixture f(bytes);
  char key[17];
  if (ai_image_key(f.fd(), offset, key) != 0) return std::nullopt;
  return std::string(key);
}

TEST(ImageKey, changes_with_the_metadata_tables_and_refuses_what_is_not_a_whole_image) {
  constexpr size_t AT = 512;
  std::string image(AT + 4096, 'd');
  image = with_superblock(image, AT, 3000, 4096);
  Fixture f(image);
  EXPECT_TRUE(ai_is_squashfs(f.fd(), AT));
  EXPECT_FALSE(ai_is_squashfs(f.fd(), 0));

  const auto key = key_of(image, AT);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 16u);
  EXPECT_EQ(key_of(image, AT), key) << "the same image gives the same folder";

  std::string other_tables = image;
  // Offset 3500 of the image lies inside the table range from 3000 to 4096, so this single byte
  // has to change the key.
  other_tables[AT + 3500] = 'e';  // another file size or block list
  EXPECT_NE(key_of(other_tables, AT), key);

  // Counted from 512, 9000 used bytes would end at 9512, but the file has 512 + 4096 = 4608.
  EXPECT_EQ(key_of(with_superblock(image, AT, 3000, 9000), AT), std::nullopt)
      << "image runs past the end of the file";
  EXPECT_EQ(key_of(with_superblock(image, AT, 5000, 4096), AT), std::nullopt)
      << "tables start after the end";
  EXPECT_EQ(key_of(with_superblock(image, AT, 3000, 4096, 3), AT), std::nullopt) << "squashfs 3";
  EXPECT_EQ(key_of(image, 0), std::nullopt) << "no superblock there";
}

TEST(CacheRoot, prefers_an_absolute_xdg_cache_home_then_home) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"/x/cache", "/home/u", "/x/cache/orvalis-appimage"},
      {nullptr, "/home/u", "/home/u/.cache/orvalis-appimage"},
      {"relative", "/home/u", "/home/u/.cache/orvalis-appimage"},
      {"", "/home/u", "/home/u/.cache/orvalis-appimage"},
      {nullptr, "relative", nullptr},
      {nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    char out[256];
    const int rc = ai_cache_root(c.xdg, c.home, out, sizeof out);
    if (c.want == nullptr) {
      EXPECT_NE(rc, 0) << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-");
    } else {
      ASSERT_EQ(rc, 0) << c.want;
      EXPECT_STREQ(out, c.want);
    }
  }
  // The full path takes 31 characters and a closing zero. With 8 bytes the call has to fail rather
  // than report success with a shortened path.
  char small[8];
  EXPECT_NE(ai_cache_root(nullptr, "/home/u", small, sizeof small), 0) << "truncated";
}

// A flag in second place, one with =x added and one in capitals all leave the action at AI_RUN, so
// the app still gets such arguments as its own.
TEST(Action, only_an_exact_first_argument_belongs_to_the_runtime) {
  struct Case {
    std::vector<const char*> args;
    ai_action want;
  };
  const std::vector<Case> cases = {
      {{"app"}, AI_RUN},
      {{"app", "--appimage-extract"}, AI_EXTRACT},
      {{"app", "--appimage-version"}, AI_VERSION},
      {{"app", "__cli", "--appimage-version"}, AI_RUN},
      {{"app", "--appimage-extract=x"}, AI_RUN},
      {{"app", "--APPIMAGE-VERSION"}, AI_RUN},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    EXPECT_EQ(ai_action_of(static_cast<int>(c.args.size()), argv.data()), c.want) << c.args.back();
  }
}

// Returns the raw wait status, which ai_exit_status has to decode. The child leaves through _exit,
// so it neither runs the test program's exit handlers nor flushes its copied output buffers. Code
// 99 marks a body that returned, which no case expects.
int status_of_child(void (*body)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(99);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(ExitStatus, is_the_childs_code_or_128_plus_its_signal) {
  EXPECT_EQ(ai_exit_status(status_of_child([] { ::_exit(0); })), 0);
  EXPECT_EQ(ai_exit_status(status_of_child([] { ::_exit(127); })), 127);
  EXPECT_EQ(ai_exit_status(status_of_child([] { ::raise(SIGKILL); })), 128 + SIGKILL);
  EXPECT_EQ(ai_exit_status(status_of_child([] { ::raise(SIGTERM); })), 128 + SIGTERM);
}

}  // namespace
