// Where the suites find the build's programs, their fixtures and the folder for what they write.
// The values come from one generated source (tests/CMakeLists.txt) rather than from compile
// definitions, so no test's compile command names the checkout's folder and a second checkout of
// the same commit reuses the compiler cache.
#pragma once

namespace test_paths {

extern const char* const BIN_DIR;         // the client and the engine double
extern const char* const FIXTURES_DIR;    // tests/fixtures
extern const char* const OUTPUT_DIR;      // files tests write and pictures they draw
extern const char* const SOURCE_DIR;      // the checkout
extern const char* const CRASH_HELPER;    // the child program of the panic and watchdog tests
extern const char* const HISTORY_WRITER;  // writes turns from a second process
extern const char* const QUIT_PROBE;      // the client with a hook that quits after the first frame

}  // namespace test_paths
