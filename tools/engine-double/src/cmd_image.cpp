// Image and image-to-SVG rounds ("--json image - [--size WxH] [--image P]" with the prompt on
// standard input, "--json image --model M --from=P"): stage and step lines, then a real result
// file below $HOME/.orvalis/outputs and its "done" line. Switches (besides the job switches of
// cmd_jobs.cpp: ORVALIS_DOUBLE_JOB_SCRIPT replaces the lines, ORVALIS_DOUBLE_JOB_PACE_MS paces
// them, ORVALIS_DOUBLE_JOB_EXIT is the status after "done"):
//   ORVALIS_DOUBLE_IMAGE_NOTICE  a round without "--accept-notice…" stops for the model's terms:
//                                an "error" line with code "notice_required", status 2
//   ORVALIS_DOUBLE_IGNORE_TERM   the round ignores SIGTERM (only SIGKILL ends it)
#include <signal.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "double.h"

namespace engine_double::cmd_image {
namespace {

// Computes the CRC-32 that closes a PNG chunk, with the bit-reversed polynomial 0xEDB88320. The
// table is built once, on the first call; later calls only look bytes up. The register starts as
// all ones and is inverted at the end, as the format demands: "123456789" gives 0xCBF43926.
uint32_t crc32(const std::string& bytes) {
  static const auto TABLE = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      // Eight steps, lowest bit first. For n = 128, seven shifts bring the bit down to 1 and the
      // eighth yields the polynomial itself, so t[128] is 0xEDB88320.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = TABLE[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Appends v with its highest byte first, the order PNG and the zlib checksum use: 1024 becomes 00
// 00 04 00. The shift count must be signed, since the loop ends when it drops to -8.
void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  // The length written before counts the data alone, while the checksum covers type and data but
  // not the length; a reader rejects the chunk if the two are mixed up.
  const std::string body = type + data;
  png += body;
  put32(png, crc32(body));
}

// A w x h RGB picture (a diagonal gradient) as a PNG with stored (uncompressed) deflate blocks.
std::string png_bytes(uint32_t w, uint32_t h) {
  std::string raw;
  for (uint32_t y = 0; y < h; ++y) {
    // Each row opens with filter type 0 (none), so a row takes 1 + 3 * w bytes; a 64 x 64 picture
    // gives 193 * 64 = 12352 raw bytes.
    raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x) {
      raw.push_back(static_cast<char>(40 + 180 * x / std::max(1u, w)));
      raw.push_back(static_cast<char>(90 + 120 * y / std::max(1u, h)));
      raw.push_back(static_cast<char>(200));
    }
  }
  std::string z{"\x78\x01", 2};
  // Adler-32 over the raw bytes, not over the block headers. The bytes are read as unsigned,
  // because a negative char would spoil the sums.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block has a 16-bit length, so it holds at most 65535 bytes: 196864 raw bytes make
  // three full blocks and one of 259. The test for at == 0 still emits one final block when there
  // are no rows.
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    // Bit 0 marks the last block and the two type bits stay 0 for "stored".
    z.push_back(last ? 1 : 0);
    // The length goes low byte first, followed by its complement: 12352 (0x3040) is written as 40
    // 30 BF CF.
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, at, n);
    if (last) break;
  }
  put32(z, (b << 16) | a);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  put32(ihdr, w);
  put32(ihdr, h);
  // Bit depth 8, colour type 2 (RGB), then default compression and filter and no interlacing. The
  // explicit 5 keeps the zero bytes, at which a plain literal would be cut.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

int refuse_for_notice() {
  const nlohmann::json notice = {
      {"code", "notice_required"},
      {"message", "terms must be accepted"},
      {"notice",
       {{"version", "1"},
        {"title", "Before you generate"},
        {"items", {{{"head", "Use"}, {"body", "Say it was AI-generated."}}}},
        {"links", {{{"label", "terms"}, {"url", "https://example.org/terms"}}}},
        {"footer", "Read the terms."}}}};
  // Works on a copy, so "type" appears only in the event line and the envelope below wraps the
  // notice without it.
  nlohmann::json line = notice;
  line["type"] = "error";
  std::cout << line.dump() << "\n"
            << nlohmann::json{{"error", notice}}.dump() << "\n"
            << std::flush;
  return 2;
}

// The process id keeps rounds started in the same millisecond apart. Within one process only the
// extension is sure to differ, so a second file with the same extension could get the same name.
std::string out_name(const char* ext) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return "image-" + std::to_string(ms) + "-" + std::to_string(::getpid()) + ext;
}

int run_image(const Invocation& inv) {
  if (env("ORVALIS_DOUBLE_IGNORE_TERM")) ::signal(SIGTERM, SIG_IGN);
  // Comes before the folder and files are made, so a refused round leaves no output behind.
  if (env("ORVALIS_DOUBLE_IMAGE_NOTICE") && !has_consent(inv)) return refuse_for_notice();
  const auto dir = data_root() / "outputs";
  std::filesystem::create_directories(dir);
  std::string from;
  for (const auto& a : inv.args)
    if (a.rfind("--from=", 0) == 0) from = a.substr(7);
  // The source picture is never opened; a non-empty --from= only selects the SVG form. If it is
  // given more than once, the last one counts.
  const bool svg = !from.empty();
  uint32_t w = 1024, h = 1024;
  if (const auto size = inv.value_of("--size")) {
    const size_t x = size->find('x');
    if (x != std::string::npos) {
      w = static_cast<uint32_t>(std::atoi(size->substr(0, x).c_str()));
      h = static_cast<uint32_t>(std::atoi(size->substr(x + 1).c_str()));
    }
  }
  if (svg) w = 800, h = 600;
  // A sixteenth of the asked size keeps the files small; the header tells the real shape.
  const auto png = dir / out_name(".png");
  // The temporary stream closes at the end of the statement, so the file is complete before any
  // line names it. "512x512" gives a 32 x 32 file; a side below 16 would divide to 0 and is raised
  // to 1.
  std::ofstream(png, std::ios::binary) << png_bytes(std::max(1u, w / 16), std::max(1u, h / 16));
  nlohmann::json done = {{"type", "done"}, {"label", "Double"}, {"seconds", 2.5}};
  if (svg) {
    const auto out = dir / out_name(".svg");
    std::ofstream(out) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600">)"
                       << R"(<rect width="800" height="600" fill="#6a9"/></svg>)";
    done["path"] = out.string();
    done["png"] = png.string();
    done["paths"] = {out.string(), png.string()};
  } else {
    done["path"] = png.string();
  }
  std::vector<std::string> lines = {R"({"type":"stage","stage":"guard"})",
                                    R"({"type":"step","step":1,"steps":4,"eta_s":6})",
                                    R"({"type":"step","step":2,"steps":4,"eta_s":4})",
                                    R"({"type":"step","step":3,"steps":4,"eta_s":2})",
                                    R"({"type":"stage","stage":"write"})",
                                    done.dump()};
  if (svg)
    lines = {R"({"type":"stage","stage":"look"})", R"({"type":"stage","stage":"draw"})",
             done.dump()};
  // The result files exist by now, even if a script or the job error switch replaces the lines
  // that would have named them.
  return run_job_lines(std::move(lines));
}

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json image - [--size WxH] [--image P] [--accept-notice…] (image round)",
    .matches =
        [](const Invocation& inv) {
          return inv.args.size() > 2 && inv.args[0] == "--json" && inv.args[1] == "image" &&
                 inv.args[2] == "-";
        },
    .run = run_image,
    .reads_stdin = true});

ORVALIS_DOUBLE_COMMAND(Command{
    .name = "--json image --model M --from=P [--accept-notice…] (image-to-SVG round)",
    .matches =
        [](const Invocation& inv) {
          // Takes what the entry above leaves: no third argument, or one other than "-". The size
          // test must come first, as it guards args[2]. A round without --from= matches too and
          // ends with a plain picture.
          return inv.args.size() > 1 && inv.args[0] == "--json" && inv.args[1] == "image" &&
                 (inv.args.size() == 2 || inv.args[2] != "-") && !inv.has("--plan");
        },
    .run = run_image});

}  // namespace
}  // namespace engine_double::cmd_image
