// A FIFO that tells whether anything opened it, for tests of text that names a file. It lives in a
// private temporary folder of its own. A thread of the probe waits to open its writing end, which
// opens only once something opens the FIFO to read; a reader, which waits in its open until a
// writer comes, is let go at once (it then reads an empty file), so a test that fails never hangs
// on it, and the probe remembers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fifo_probe {

class Probe {
 public:
  explicit Probe(const std::string& name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvalis-fifo-probe-XXXXXX");
    if (::mkdtemp(tmpl.data())) dir_ = tmpl;
    path_ = (std::filesystem::path(dir_) / name).string();
    made_ = !dir_.empty() && ::mkfifo(path_.c_str(), 0600) == 0;
    if (made_) waiter_ = std::thread([this] { wait_for_readers(); });
  }
  ~Probe() {
    if (made_) {
      // Our own reader lets the waiting writer go; it counts for nothing.
      stopping_ = true;
      const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      waiter_.join();
      if (fd >= 0) ::close(fd);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  // Whether the FIFO could be made; a probe that has none can tell nothing.
  bool ready() const { return made_; }
  const std::string& path() const { return path_; }
  // Whether anything has opened the FIFO to read so far.
  bool opened() const { return opened_; }

 private:
  void wait_for_readers() {
    for (;;) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (fd < 0) continue;  // a signal broke the wait
      opened_ = true;
      ::close(fd);  // the reader reads to the end and goes on
    }
  }

  std::string dir_;
  std::string path_;
  bool made_ = false;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> opened_ = false;
  std::thread waiter_;
};

// The ways rich text and Markdown name a file for the document to load, each with "%1" where the
// file's path goes.
struct Form {
  const char* name;
  const char* text;
};
inline const std::vector<Form> FORMS = {
    {"image", "<img src=\"%1\" alt=\"pic\">"},
    {"image by address", "<img src=\"file://%1\">"},
    {"Markdown image", "![pic](%1)"},
    {"table background", "<table background=\"%1\"><tr><td>cell</td></tr></table>"},
    {"cell background", "<table><tr><td background=\"%1\">cell</td></tr></table>"},
    {"body background", "<body background=\"%1\">body</body>"},
    {"style background", "<p style=\"background-image:url(%1)\">styled</p>"},
    {"style sheet block", "<style>p { background: url(%1) }</style><p>styled</p>"},
    {"style sheet import", "<style>@import url(%1);</style><p>imported</p>"},
    {"linked style sheet",
     "<html><head><link rel=\"stylesheet\" type=\"text/css\" "
     "href=\"%1\"></head><body>linked</body></html>"},
};

}  // namespace fifo_probe
