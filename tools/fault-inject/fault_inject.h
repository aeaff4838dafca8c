/* The fault injector's control functions, for a test that links libfault_inject.so or finds it
 * preloaded (look each name up with dlsym(RTLD_DEFAULT, ...): absent means not preloaded).
 * README.md beside this file describes the operations, the matching and the environment. */
#ifndef FAULT_INJECT_H
#define FAULT_INJECT_H

#ifdef __cplusplus
extern "C" {
#endif

/* What happens at a call chosen to fail. */
enum fault_inject_action {
  FAULT_INJECT_FAIL = 0, /* the call returns its failure with the chosen errno */
  FAULT_INJECT_EXIT = 1, /* the process ends at once with _exit(FAULT_INJECT_EXIT_STATUS) */
  FAULT_INJECT_KILL = 2, /* the process sends itself SIGKILL (a power cut) */
};

/* The status of FAULT_INJECT_EXIT. */
#define FAULT_INJECT_EXIT_STATUS 86

/* Starts counting the calls of `ops` (a comma list of operation names, or NULL for all of them)
 * whose path matches `pattern` (an fnmatch(3) pattern where '*' also crosses '/', or NULL for
 * any path), and makes calls `nth` … `nth + times - 1` of them do `action` (the failures return
 * `error`). `nth` 0 only counts; `times` 0 means every call from the nth on. Counts start at 0.
 * Returns 0, or -1 when `ops` names an unknown operation. */
int fault_inject_arm(const char* ops, const char* pattern, long nth, long times, int error,
                     int action);
/* Stops counting and failing; the counts stay readable. */
void fault_inject_disarm(void);
/* Matching calls since the last arm. */
long fault_inject_calls(void);
/* Calls failed since the last arm. */
long fault_inject_failures(void);
/* The operation and path of the last failed call ("write /tmp/x/desktop.toml"), or "". */
const char* fault_inject_last_failure(void);
/* The errno for a name such as "EIO" or "ENOSPC", or a number in text; -1 when unknown. */
int fault_inject_errno(const char* name);

#ifdef __cplusplus
}
#endif

#endif
