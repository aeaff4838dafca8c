/*
 * Runs curl through the context's tool runner to get the manifest text, and sorts failed runs into
 * update errors. fetch_manifest returns only text that is within the cap and valid UTF-8; parsing
 * is left to the manifest schema. The package download uses the same curl_program and falls back
 * on from_curl for failures it does not sort itself.
 */
#include "updater/fetch.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/text.h"

namespace dessaro_update::fetch {

using dessaro_core::tool::ToolError;
using error::UpdateError;
using Kind = UpdateError::Kind;

std::string curl_beside(const std::filesystem::path& exe) {
  const std::filesystem::path own = exe.parent_path() / "curl";
  struct stat st {};
  // Without the parent check a bare program name would look for "curl" in the working directory.
  // The type check matters because a directory can pass X_OK too.
  if (exe.has_parent_path() && ::stat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      ::access(own.c_str(), X_OK) == 0)
    return own.native();
  return std::string(CURL);
}

std::string curl_program() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Only the folder of the link's target is used, so the " (deleted)" that Linux appends once the
  // file is replaced does no harm.
  return ec ? std::string(CURL) : curl_beside(exe);
}

std::optional<ToolError> no_tick() { return std::nullopt; }

UpdateError from_curl(const ToolError& e) {
  const ToolError& inner = e.primary();
  if (inner.is<ToolError::TimedOut>())
    return UpdateError(Kind::Network, fmt::format("curl {}", e.display()));
  if (inner.is<ToolError::Cancelled>() || inner.is<ToolError::AppQuitting>())
    return UpdateError(Kind::Aborted);
  if (const auto* exited = inner.as<ToolError::Exited>()) {
    // curl exits with 22 when the server answered with an HTTP error status, so the server was
    // reached.
    if (exited->code == 22) return UpdateError(Kind::ServerError, e.display());
    return UpdateError(Kind::Network, e.display());
  }
  return UpdateError(Kind::InstallFailed, e.display());
}

bool too_large(const UpdateError& e) {
  // Compares the message too, since invalid UTF-8 is also a BadManifest.
  return e.kind() == Kind::BadManifest && e.payload() == TOO_LARGE;
}

std::expected<std::string, UpdateError> fetch_manifest(const UpdateContext& ctx,
                                                       const manifest::Source& source,
                                                       const dessaro_core::cancel::Cancel& cancel) {
  auto args = manifest::curl_args(source);
  args.insert(args.end(),
              {"--max-filesize", std::to_string(MANIFEST_CAP), "--url", source.manifest});
  auto out = ctx.tools.run(curl_program(), args, MANIFEST_TIMEOUT, cancel, no_tick);
  // An answer over the cap (curl's exit code 63) came from a server that was reached: it is not
  // update information, not a network failure.
  const UpdateError oversized(Kind::BadManifest, std::string(TOO_LARGE));
  if (!out) {
    const auto* exited = out.error().primary().as<ToolError::Exited>();
    if (exited != nullptr && exited->code == 63) return std::unexpected(oversized);
    return std::unexpected(from_curl(out.error()));
  }
  // curl enforces --max-filesize only against a Content-Length; a streamed reply is held to the
  // same limit here.
  if (out->size() > MANIFEST_CAP) return std::unexpected(oversized);
  if (!dessaro_core::text::valid_utf8(*out))
    return std::unexpected(UpdateError(Kind::BadManifest, "不是 UTF-8"));
  return std::move(*out);
}

}  // namespace dessaro_update::fetch
