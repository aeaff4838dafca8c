// Local-file demuxer input over our own descriptor; see ff_io.h.
#include "ff_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace kelvarn_audio::detail {
namespace {

struct LocalFile {
  int fd = -1;
};

int read_cb(void* opaque, uint8_t* buf, int size) {
  auto* file = static_cast<LocalFile*>(opaque);
  for (;;) {
    const ssize_t n = ::read(file->fd, buf, static_cast<size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t seek_cb(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<LocalFile*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    if (::fstat(file->fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  const off_t pos = ::lseek(file->fd, offset, whence & ~AVSEEK_FORCE);
  return pos < 0 ? AVERROR(errno) : pos;
}

// Demuxers that would open further resources (external references, playlists) get nothing.
int deny_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

void free_avio(AVIOContext* pb) {
  if (!pb) return;
  auto* file = static_cast<LocalFile*>(pb->opaque);
  av_freep(&pb->buffer);
  avio_context_free(&pb);
  if (file) {
    if (file->fd >= 0) ::close(file->fd);
    delete file;
  }
}

// The chunks of a WAV file before its samples lie inside the file. The demuxer allocates what a
// chunk's header claims (a LIST chunk claiming 2 GB in a 120-byte file costs 2 GB and seconds), so
// a claim the bytes cannot hold makes the file unreadable. The data chunk may claim more than is
// there: a recording cut short still plays up to its end.
bool riff_chunks_fit(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return false;
  const auto size = static_cast<uint64_t>(st.st_size);
  unsigned char head[12];
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return true;
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return true;
  uint64_t at = sizeof head;
  while (at + 8 <= size) {
    unsigned char chunk[8];
    if (::pread(fd, chunk, sizeof chunk, static_cast<off_t>(at)) !=
        static_cast<ssize_t>(sizeof chunk))
      return false;
    if (std::memcmp(chunk, "data", 4) == 0) return true;
    const uint64_t length = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | uint64_t(chunk[7]) << 24;
    if (length > size - at - 8) return false;
    at += 8 + length + (length & 1);
  }
  return true;
}

}  // namespace

void FormatCloser::operator()(AVFormatContext* ctx) const {
  AVIOContext* pb = ctx->pb;
  avformat_close_input(&ctx);  // leaves a custom pb alone
  free_avio(pb);
}

std::string av_error_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

OpenResult open_local_input(int fd, int buffer_size, const char* hint,
                            std::span<const std::string_view> allowed) {
  // FFmpeg would print its own diagnostics to stderr; errors reach our callers as results.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  auto* file = new LocalFile{fd};
  auto* buffer = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(buffer_size)));
  AVIOContext* pb =
      buffer ? avio_alloc_context(buffer, buffer_size, 0, file, read_cb, nullptr, seek_cb)
             : nullptr;
  if (!pb) {
    av_free(buffer);
    ::close(fd);
    delete file;
    return {nullptr, AVERROR(ENOMEM)};
  }
  const AVInputFormat* fmt = nullptr;
  int ret = av_probe_input_buffer2(pb, &fmt, hint, nullptr, 0, 0);
  if (ret < 0 || !fmt) {
    free_avio(pb);
    return {nullptr, ret < 0 ? ret : AVERROR_INVALIDDATA};
  }
  // A format's short name may list several names ("mov,mp4,m4a,..."); the first one counts.
  const std::string_view name =
      std::string_view(fmt->name).substr(0, std::string_view(fmt->name).find(','));
  if (std::find(allowed.begin(), allowed.end(), name) == allowed.end() ||
      (name == "wav" && !riff_chunks_fit(fd))) {
    free_avio(pb);
    return {nullptr, AVERROR_INVALIDDATA};
  }
  AVFormatContext* ctx = avformat_alloc_context();
  if (!ctx) {
    free_avio(pb);
    return {nullptr, AVERROR(ENOMEM)};
  }
  ctx->pb = pb;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
  ctx->io_open = deny_io_open;
  ret = avformat_open_input(&ctx, "", fmt, nullptr);  // frees ctx (not pb) on failure
  if (ret < 0) {
    free_avio(pb);
    return {nullptr, ret};
  }
  return {FormatPtr(ctx), 0};
}

}  // namespace kelvarn_audio::detail
