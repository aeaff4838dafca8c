// Writing a whole buffer to a file descriptor, retrying short writes and interruptions.
#pragma once

#include <expected>
#include <string_view>
#include <system_error>

namespace dessaro_core::fd_io {

// Writes all of `bytes` to a file or pipe. A pipe whose reader has gone makes it fail with EPIPE
// instead of raising SIGPIPE in the client, whatever the process-wide disposition is.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

}  // namespace dessaro_core::fd_io
