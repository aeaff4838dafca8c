/*
 * Drives a caller's reset, act and check callbacks around the fault injector and totals the
 * verdicts. Each run goes reset, arm, act, disarm, check, so neither the reset nor the check meets
 * an injected failure. The figures are printed, and asserted only when the caller passes them to
 * expect_clean.
 */
#include "tour.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "fault_inject.h"

namespace fault_tour {

const std::vector<std::pair<std::string, int>>& errors() {
  // The order matters: run() indexes this list by call number.
  static const std::vector<std::pair<std::string, int>> all = {
      {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EROFS", EROFS},
      {"ENOENT", ENOENT}, {"EMFILE", EMFILE}, {"EINTR", EINTR},
  };
  return all;
}

namespace {

void record(const Tour& tour, const Figures& f) {
  std::printf(
      "fault tour %s [%s]: %ld operations, %ld runs, %ld lost, %ld silent, %ld false done\n",
      tour.action.c_str(), tour.ops.c_str(), f.points, f.runs, f.lost, f.silent, f.false_done);
  for (const auto& line : f.findings) std::printf("  finding: %s\n", line.c_str());
  const char* report = std::getenv("FAULT_TOUR_REPORT");
  if (!report || !*report) return;
  std::ofstream out(report, std::ios::app);
  out << tour.action << '\t' << tour.ops << '\t' << f.points << '\t' << f.runs << '\t' << f.lost
      << '\t' << f.silent << '\t' << f.false_done << '\n';
}

}  // namespace

void expect_clean(const Figures& figures) {
  // With no calls counted, the loop in run() never executes and the zero checks below would pass
  // without testing anything.
  EXPECT_GT(figures.points, 0) << "the action made none of the calls the tour fails";
  EXPECT_EQ(figures.lost, 0);
  EXPECT_EQ(figures.silent, 0);
  EXPECT_EQ(figures.false_done, 0);
  for (const auto& line : figures.findings) ADD_FAILURE() << line;
}

bool full() {
  const char* whole = std::getenv("FAULT_TOUR_FULL");
  return whole && std::strcmp(whole, "1") == 0;
}

Figures run(const Tour& tour) {
  Figures f;
  tour.reset();
  // Point 0 makes no call fail; the injector only counts matches.
  fault_inject_arm(tour.ops.c_str(), tour.pattern.c_str(), 0, 0, 0, FAULT_INJECT_FAIL);
  tour.act();
  f.points = fault_inject_calls();
  fault_inject_disarm();
  // A bad clean run adds a finding but leaves the counters alone; expect_clean still fails on it.
  if (const Verdict clean = tour.check(0); !clean.intact || !clean.honest)
    f.findings.push_back("the clean run already fails its check: " + clean.note);

  for (long point = 1; point <= f.points; ++point) {
    std::vector<std::pair<std::string, int>> tried;
    if (full())
      tried = errors();
    else
      tried = {errors()[static_cast<size_t>(point - 1) % errors().size()]};
    for (const auto& [name, error] : tried) {
      tour.reset();
      fault_inject_arm(tour.ops.c_str(), tour.pattern.c_str(), point, 1, error, FAULT_INJECT_FAIL);
      tour.act();
      // A run may end before reaching this call; the check then gets 0 and judges it as a clean
      // run.
      const int failed = fault_inject_failures() > 0 ? error : 0;
      const std::string where = fault_inject_last_failure();
      fault_inject_disarm();
      const Verdict v = tour.check(failed);
      ++f.runs;
      f.lost += v.intact ? 0 : 1;
      f.silent += v.shown ? 0 : 1;
      f.false_done += v.honest ? 0 : 1;
      // One run can raise several counters yet adds a single finding.
      if (!v.intact || !v.shown || !v.honest)
        f.findings.push_back("call " + std::to_string(point) + " (" + where + ") failing with " +
                             name + ": " + v.note);
    }
  }
  tour.reset();
  record(tour, f);
  return f;
}

}  // namespace fault_tour
