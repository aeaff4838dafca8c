// Writing a whole buffer to a file descriptor, retrying short writes and interruptions; opening a
// file to write by name without waiting on whatever stands under that name.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "support/unique_fd.h"

namespace dessaro_core::fd_io {

// Writes all of `bytes` to a file or pipe. A pipe whose reader has gone makes it fail with EPIPE
// instead of raising SIGPIPE in the client, whatever the process-wide disposition is.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Opens `path` write-only with `flags` added (O_CREAT, O_APPEND, O_TRUNC, O_NOFOLLOW, ...; close on
// exec always) and `mode`, never waiting: a FIFO under the name would hold a blocking open until
// a reader came, a thread with it. Only a regular file is taken: a folder, a FIFO or a device
// under the name is refused (EISDIR, ENXIO, EINVAL) and left as it is. The descriptor comes back
// blocking, as a child's standard error or a log wants it.
std::expected<UniqueFd, std::error_code> open_regular_for_writing(const std::filesystem::path& path,
                                                                  int flags, mode_t mode);

}  // namespace dessaro_core::fd_io
