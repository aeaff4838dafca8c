/*
 * Computes a file's SHA-256 through OpenSSL's EVP calls, opening the crypto library first because
 * those calls forward into it, then reading the descriptor in 64 KiB pieces so that a large
 * package never sits in memory whole.
 */
#include "digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "crypto_lazy.h"

namespace dessaro_update::digest {

std::expected<std::string, std::error_code> sha256_hex(int fd) {
  // Cleared so that a value left by an earlier call cannot pass for the loader's own.
  errno = 0;
  if (!crypto_lazy::open()) {
    // The loader's own errno (no descriptor or memory left), else the library's absence.
    const int err = errno != 0 ? errno : ELIBACC;
    return std::unexpected(std::error_code(err, std::generic_category()));
  }
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
  std::vector<unsigned char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  // High half first: byte 0xAF becomes "af", so the 32 bytes of a SHA-256 give 64 digits.
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(HEX[md[i] >> 4]);
    out.push_back(HEX[md[i] & 0xF]);
  }
  return out;
}

}  // namespace dessaro_update::digest
