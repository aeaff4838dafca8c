// The crypto library is opened on first use rather than linked: only the update's digest needs it,
// and linked, it was mapped and relocated before the first frame of every start. Each function the
// digest calls is defined here with the library's own prototype and forwards to its symbol, looked
// up once.
#include "crypto_lazy.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include "support/lazy_library.h"

namespace dessaro_update::crypto_lazy {
namespace {

constinit dessaro_core::lazy::Libraries<1> crypto(
    "libcrypto", "libcrypto.so." ORVALIS_LAZY_STR(OPENSSL_VERSION_MAJOR));

}  // namespace

std::expected<void, std::string> open() { return crypto.open(); }

}  // namespace dessaro_update::crypto_lazy

#define ORVALIS_CRYPTO(ret, name, params, args) \
  ORVALIS_LAZY_FN(dessaro_update::crypto_lazy::crypto, 0, ret, name, params, args)

ORVALIS_CRYPTO(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
ORVALIS_CRYPTO(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
ORVALIS_CRYPTO(const EVP_MD*, EVP_sha256, (void), ())
ORVALIS_CRYPTO(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl),
               (ctx, type, impl))
ORVALIS_CRYPTO(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* data, size_t count),
               (ctx, data, count))
ORVALIS_CRYPTO(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* size),
               (ctx, md, size))
