// A tour under faults: an action run once to count the calls it makes of the chosen operations
// on the chosen paths, then once more for each of them with that call failing, after the stored
// files were put back. After every run a check says whether the files are whole (old or new
// content), whether a failure was shown with its words and whether anything was reported done
// that was not. CI runs each point with one error, the errors taking turns; FAULT_TOUR_FULL=1
// runs every error at every point (tools/fault-inject/tour). FAULT_TOUR_REPORT names a file the
// figures of each tour are appended to.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fault_tour {

// The errors tried: what a failing disk, a full one, a read-only one, a vanished file, a process
// out of descriptors and an interrupted call report.
const std::vector<std::pair<std::string, int>>& errors();

struct Verdict {
  bool intact = true;  // every stored file holds its old or its new content, whole
  bool shown = true;   // a failure the action met reached its result with words
  bool honest = true;  // nothing was reported done that was not
  std::string note;    // what was found, for the findings list
};

struct Tour {
  std::string action;           // the feature's action, for the figures
  std::string ops;              // the injector's operations, comma-separated (README.md)
  std::string pattern;          // the paths the operations are counted on
  std::function<void()> reset;  // the stored files as before the action
  std::function<void()> act;    // the action; keeps its outcome for `check`
  // `error`: the errno of the call the injector failed in this run, 0 when none was.
  std::function<Verdict(int error)> check;
};

struct Figures {
  long points = 0;  // calls counted in the clean run
  long runs = 0;
  long lost = 0;    // runs that left a stored file broken
  long silent = 0;  // failures with no words
  long false_done = 0;
  std::vector<std::string> findings;
};

Figures run(const Tour& tour);

// Fails the running test unless the tour met calls to fail and every run kept the files whole,
// told its failures and claimed nothing it did not do; each finding is one failure.
void expect_clean(const Figures& figures);

// Whether the whole tour runs (FAULT_TOUR_FULL=1) rather than CI's slice.
bool full();

}  // namespace fault_tour
