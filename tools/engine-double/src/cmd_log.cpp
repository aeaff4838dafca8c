// `log export <path>` writes a small zip archive there (the engine packs its logs; the double
// packs one fixed entry), `log open` and `log reveal <path>` only answer. Failures come from the
// common switches (ORVALIS_DOUBLE_FAIL with ORVALIS_DOUBLE_STDERR).
#include <fstream>
#include <iostream>

#include "double.h"

namespace engine_double::cmd_log {

namespace {

// Appends the low byte first, because zip fields are little-endian: 20 goes out as 14 00 in hex.
// The masks and shifts fix the order, so the result doesn't depend on the host's byte order.
void put16(std::string& out, uint16_t v) {
  out.push_back(char(v & 0xff));
  out.push_back(char(v >> 8));
}
// Same low-byte-first order over four bytes: 0x04034b50 becomes 50 4b 03 04, the "PK" mark that
// opens a zip entry.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}

uint32_t crc32(const std::string& data) {
  uint32_t crc = 0xffffffffu;
  for (const char ch : data) {
    // The cast to uint8_t matters where char is signed: a byte of 0x80 or above would otherwise
    // sign-extend and flip the upper 24 bits of the sum.
    crc ^= uint8_t(ch);
    // 0 - (crc & 1) is all ones when the low bit is set and zero when it isn't, so the polynomial
    // is mixed in only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// One stored (uncompressed) entry: enough for a file that unzips.
std::string tiny_zip(const std::string& name, const std::string& body) {
  const uint32_t crc = crc32(body);
  std::string local;
  put32(local, 0x04034b50);
  put16(local, 10);
  put16(local, 0);
  put16(local, 0);
  put16(local, 0);
  put16(local, 0);
  put32(local, crc);
  // Compressed size, then original size. The entry is stored as is, so both are body.size(), here
  // and in the central record.
  put32(local, uint32_t(body.size()));
  put32(local, uint32_t(body.size()));
  put16(local, uint16_t(name.size()));
  put16(local, 0);
  // The data must follow the name directly: the header has just declared a zero-length extra
  // field.
  local += name + body;
  std::string central;
  put32(central, 0x02014b50);
  put16(central, 20);
  put16(central, 10);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put32(central, crc);
  put32(central, uint32_t(body.size()));
  put32(central, uint32_t(body.size()));
  put16(central, uint16_t(name.size()));
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put16(central, 0);
  put32(central, 0);
  // Offset of the local header, zero because the archive begins with it.
  put32(central, 0);
  central += name;
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, 1);
  put16(end, 1);
  put32(end, uint32_t(central.size()));
  // Offset of the central directory. It equals local.size() only because the return below puts
  // local first.
  put32(end, uint32_t(local.size()));
  put16(end, 0);
  return local + central + end;
}

int log_export(const Invocation& inv) {
  const auto w = inv.words();
  // The matcher checks just the two command words, so a missing destination has to be caught
  // before w[2] is read.
  if (w.size() < 3) {
    std::cerr << "error: log export needs a destination\n";
    return 2;
  }
  std::ofstream out(w[2], std::ios::binary | std::ios::trunc);
  out << tiny_zip("desktop.log", "double log\n");
  // A failed open leaves the stream in a failed state and turns the write into a no-op, so this
  // one test covers a bad path too.
  if (!out) {
    std::cerr << "Error: cannot write " << w[2] << "\n";
    return 1;
  }
  std::cout << w[2] << "\n";
  return 0;
}

int answer(const Invocation&) { return 0; }

}  // namespace

ORVALIS_DOUBLE_COMMAND(Command{.name = "log export <path>",
                               .matches =
                                   [](const Invocation& inv) {
                                     return inv.starts_with({"log", "export"});
                                   },
                               .run = log_export});
ORVALIS_DOUBLE_COMMAND(Command{.name = "log open",
                               .matches =
                                   [](const Invocation& inv) {
                                     // Whole-list comparison: a further word after "open" makes
                                     // this command not match, unlike the prefix matches of its
                                     // neighbours.
                                     return inv.words() == std::vector<std::string>{"log", "open"};
                                   },
                               .run = answer});
ORVALIS_DOUBLE_COMMAND(Command{.name = "log reveal <path>",
                               .matches =
                                   [](const Invocation& inv) {
                                     return inv.starts_with({"log", "reveal"});
                                   },
                               .run = answer});

}  // namespace engine_double::cmd_log
