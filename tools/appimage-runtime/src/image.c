/*
 * Locates an image behind an ELF file, names it by a hash, and turns arguments, paths and wait
 * statuses into decisions. File access uses positioned reads, so the descriptor's own offset never
 * moves. The offset that ai_elf_end returns is the one to pass to ai_is_squashfs and ai_image_key;
 * both go through read_superblock and so accept the same images.
 */
#include "image.h"

#include <elf.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Reads exactly `size` bytes at `offset`; 0 on success.
static int read_at(int fd, void* buf, size_t size, int64_t offset) {
  char* p = buf;
  while (size > 0) {
    const ssize_t got = pread(fd, p, size, (off_t)offset);
    // Zero means end of file, so a range running past it fails instead of leaving a partly filled
    // buffer.
    if (got <= 0) return -1;
    p += got;
    size -= (size_t)got;
    offset += got;
  }
  return 0;
}

static int64_t file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return (int64_t)st.st_size;
}

int64_t ai_elf_end(int fd) {
  Elf64_Ehdr eh;
  if (read_at(fd, &eh, sizeof eh, 0) != 0) return -1;
  if (memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB)
    return -1;
  const int64_t size = file_size(fd);
  if (size < 0) return -1;
  // With e_shoff 1000 and 30 headers of 64 bytes, the table ends at 2920.
  uint64_t end = eh.e_shoff + (uint64_t)eh.e_shnum * eh.e_shentsize;
  // The loop steps by sizeof(Elf64_Phdr), so any other entry size would misread the table.
  if (eh.e_phentsize != sizeof(Elf64_Phdr) && eh.e_phnum > 0) return -1;
  for (unsigned i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    if (read_at(fd, &ph, sizeof ph, (int64_t)(eh.e_phoff + (uint64_t)i * sizeof ph)) != 0)
      return -1;
    if (ph.p_offset + ph.p_filesz > end) end = ph.p_offset + ph.p_filesz;
  }
  // An end equal to the size passes: that is an ELF file with nothing behind it.
  if (end > (uint64_t)size) return -1;
  return (int64_t)end;
}

// The superblock fields the runtime reads (squashfs 4, little-endian).
struct superblock {
  // Read straight from disk, so field order and widths must stay as they are: 96 bytes without
  // padding.
  uint32_t magic;
  uint32_t inodes;
  uint32_t mkfs_time;
  uint32_t block_size;
  uint32_t fragments;
  uint16_t compression;
  uint16_t block_log;
  uint16_t flags;
  uint16_t no_ids;
  uint16_t major;
  uint16_t minor;
  uint64_t root_inode;
  uint64_t bytes_used;
  uint64_t id_table_start;
  uint64_t xattr_id_table_start;
  uint64_t inode_table_start;
  uint64_t directory_table_start;
  uint64_t fragment_table_start;
  uint64_t lookup_table_start;
};

static int read_superblock(int fd, int64_t offset, struct superblock* sb) {
  if (offset < 0 || read_at(fd, sb, sizeof *sb, offset) != 0) return -1;
  if (sb->magic != 0x73717368u || sb->major != 4) return -1;
  return 0;
}

int ai_is_squashfs(int fd, int64_t offset) {
  struct superblock sb;
  return read_superblock(fd, offset, &sb) == 0;
}

int ai_image_key(int fd, int64_t offset, char out[17]) {
  struct superblock sb;
  if (read_superblock(fd, offset, &sb) != 0) return -1;
  const int64_t size = file_size(fd);
  // bytes_used counts from the superblock, not from the start of the file.
  if (sb.inode_table_start > sb.bytes_used || offset + (int64_t)sb.bytes_used > size) return -1;
  uint64_t h = 0xcbf29ce484222325ull;
  const unsigned char* s = (const unsigned char*)&sb;
  for (size_t i = 0; i < sizeof sb; ++i) h = (h ^ s[i]) * 0x100000001b3ull;
  unsigned char buf[65536];
  int64_t at = offset + (int64_t)sb.inode_table_start;
  const int64_t stop = offset + (int64_t)sb.bytes_used;
  while (at < stop) {
    const size_t n = (size_t)(stop - at < (int64_t)sizeof buf ? stop - at : (int64_t)sizeof buf);
    if (read_at(fd, buf, n, at) != 0) return -1;
    // The hash carries on from the superblock's, and the buffer size does not affect it.
    for (size_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 0x100000001b3ull;
    at += (int64_t)n;
  }
  snprintf(out, 17, "%016llx", (unsigned long long)h);
  return 0;
}

int ai_cache_root(const char* xdg_cache_home, const char* home, char* out, size_t size) {
  int n;
  if (xdg_cache_home && xdg_cache_home[0] == '/')
    n = snprintf(out, size, "%s/orvalis-appimage", xdg_cache_home);
  else if (home && home[0] == '/')
    n = snprintf(out, size, "%s/.cache/orvalis-appimage", home);
  else
    return -1;
  // snprintf returns the untruncated length, so n equal to size already means the terminator
  // displaced a character.
  return n > 0 && (size_t)n < size ? 0 : -1;
}

enum ai_action ai_action_of(int argc, char* const* argv) {
  if (argc < 2) return AI_RUN;
  if (strcmp(argv[1], "--appimage-extract") == 0) return AI_EXTRACT;
  if (strcmp(argv[1], "--appimage-version") == 0) return AI_VERSION;
  return AI_RUN;
}

int ai_exit_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  // Neither exited nor killed, such as a stopped child, counts as failure.
  return 1;
}
