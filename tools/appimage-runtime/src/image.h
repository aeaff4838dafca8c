// The pieces of the AppImage runtime that decide without mounting or starting anything: where the
// appended image begins, which cache folder an extracted copy of it goes to, how the runtime reads
// its own arguments and how a child's end becomes the runtime's exit status.
#ifndef ORVALIS_APPIMAGE_IMAGE_H
#define ORVALIS_APPIMAGE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The first byte after the ELF file at the start of `fd`: the end of its section header table or
// of the furthest segment, whichever is later. -1 when the file does not start with a 64-bit
// little-endian ELF header or its tables point past the end of the file.
int64_t ai_elf_end(int fd);

// Whether a squashfs superblock (magic "hsqs", version 4) starts at `offset`.
int ai_is_squashfs(int fd, int64_t offset);

// A 16-hex-digit name for the image at `offset`: FNV-1a over its superblock and its metadata
// tables (inodes with every file's size and block list, directories, fragments, ids), which lie
// between the inode table's start and the end of the image. Two builds differ there; the same
// image always gives the same name. Writes 17 bytes (with the terminating NUL). 0 on success.
int ai_image_key(int fd, int64_t offset, char out[17]);

// The folder extracted images live in: $XDG_CACHE_HOME/orvalis-appimage when that is an absolute
// path, else $HOME/.cache/orvalis-appimage. 0 on success, -1 when neither is usable or `out` is
// too small.
int ai_cache_root(const char* xdg_cache_home, const char* home, char* out, size_t size);

// What the runtime's first argument asks of it; anything else goes to the application unchanged.
enum ai_action { AI_RUN, AI_EXTRACT, AI_VERSION };
enum ai_action ai_action_of(int argc, char* const* argv);

// The exit status a caller sees for a child that ended with the `waitpid` status `wstatus`: its
// own code, or 128 plus the signal that ended it, as a shell reports it.
int ai_exit_status(int wstatus);

#ifdef __cplusplus
}
#endif

#endif
