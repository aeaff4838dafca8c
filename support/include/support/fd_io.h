// Writing a whole buffer to a file descriptor, retrying short writes and interruptions.
#pragma once

#include <cstddef>
#include <expected>
#include <system_error>

namespace dessaro_core::fd_io {

std::expected<void, std::error_code> write_all(int fd, const char* data, size_t n);

}  // namespace dessaro_core::fd_io
