// libcurl is opened on first request rather than linked: it brings some thirty libraries (TLS,
// Kerberos, LDAP, SSH, IDN) that every start of the client would otherwise map and relocate before
// its first frame; its first use, the engine's health probe, runs on a worker after that frame.
// Each function the engine client calls is defined here with libcurl's own prototype and forwards
// to the library's symbol, looked up once.
#include "serve/curl_lazy.h"

#include <curl/curl.h>

#include <cstdarg>
#include <mutex>

#include "support/lazy_library.h"

namespace serve::curl_lazy {
namespace {

constinit dessaro_core::lazy::Libraries<1> curl("libcurl", "libcurl.so.4");

template <typename Fn>
Fn* lookup(const char* name) {
  return reinterpret_cast<Fn*>(curl.symbol(0, name));
}

}  // namespace
}  // namespace serve::curl_lazy

#define ORVALIS_CURL(ret, name, params, args) \
  ORVALIS_LAZY_FN(serve::curl_lazy::curl, 0, ret, name, params, args)

ORVALIS_CURL(CURLcode, curl_global_init, (long flags), (flags))
ORVALIS_CURL(CURL*, curl_easy_init, (void), ())
ORVALIS_CURL(void, curl_easy_cleanup, (CURL * curl), (curl))
ORVALIS_CURL(CURLcode, curl_easy_perform, (CURL * curl), (curl))
ORVALIS_CURL(const char*, curl_easy_strerror, (CURLcode code), (code))
ORVALIS_CURL(curl_slist*, curl_slist_append, (curl_slist * list, const char* text), (list, text))
ORVALIS_CURL(void, curl_slist_free_all, (curl_slist * list), (list))

// The two variadic functions take one argument after the option. Its type follows from the
// option's number range, as libcurl itself reads it; a blob is passed by pointer.
extern "C" CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...) {
  using Setopt = CURLcode(CURL*, CURLoption, ...);
  static Setopt* const fn = serve::curl_lazy::lookup<Setopt>("curl_easy_setopt");
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = fn(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = fn(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    rc = fn(curl, option, va_arg(ap, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = fn(curl, option, va_arg(ap, curl_off_t));
  } else {
    rc = fn(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

extern "C" CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...) {
  using Getinfo = CURLcode(CURL*, CURLINFO, ...);
  static Getinfo* const fn = serve::curl_lazy::lookup<Getinfo>("curl_easy_getinfo");
  va_list ap;
  va_start(ap, info);
  void* const out = va_arg(ap, void*);
  va_end(ap);
  return fn(curl, info, out);
}

namespace serve::curl_lazy {

std::expected<void, std::string> open() {
  if (auto ok = curl.open(); !ok) return ok;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return {};
}

}  // namespace serve::curl_lazy
