/* Makes chosen file and process calls of a program fail, for testing how it bears a failing
 * system: loaded with LD_PRELOAD (configured by environment variables) or linked into a test
 * (configured through fault_inject.h). Every wrapper asks decide() first and otherwise calls the
 * C library's own function. README.md beside this file is the manual. */
#define _GNU_SOURCE
#include "fault_inject.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

/* Keeps the wrappers visible to the dynamic linker even when the library is built with hidden
   symbols; a hidden wrapper would not take the place of the C library's function. */
#define EXPORT __attribute__((visibility("default")))

/* A value serves both as the bit number in ops_mask and as the index into OP_NAMES, so a new
   operation goes before OP_COUNT and needs its name at the same position. The mask is an unsigned
   int, which bounds how many operations fit. */
enum op {
  OP_OPEN,
  OP_READ,
  OP_WRITE,
  OP_FSYNC,
  OP_RENAME,
  OP_LINK,
  OP_UNLINK,
  OP_MKDIR,
  OP_STATVFS,
  OP_OPENDIR,
  OP_READDIR,
  OP_SPAWN,
  OP_PIPE,
  OP_STAT,
  OP_CLOSE,
  OP_LSEEK,
  OP_TRUNCATE,
  OP_LOCK,
  OP_MMAP,
  OP_CHMOD,
  OP_SOCKET,
  OP_COUNT
};

/* These names are what FAULT_INJECT_OPS and fault_inject_arm() accept and what the log prints. A
   missing entry would be a null pointer that parse_ops() hands to strlen(). */
static const char* const OP_NAMES[OP_COUNT] = {
    "open",  "read",    "write",    "fsync",   "rename", "link",  "unlink",
    "mkdir", "statvfs", "opendir",  "readdir", "spawn",  "pipe",  "stat",
    "close", "lseek",   "truncate", "lock",    "mmap",   "chmod", "socket",
};

/* The configuration is written only while disarmed, then published by `armed`. */
static atomic_int armed;
/* Bit `1u << op` is set for an operation that is watched. */
static unsigned ops_mask;
/* A shell-style pattern for fnmatch(). When empty, calls are watched whatever their path,
   including those that have none. */
static char pattern[PATH_MAX];
/* The number, counted from 1, of the first watched call to fail; 0 or less means that calls are
   counted and none fails. */
static long first_failed;
/* How many calls in a row fail from first_failed on; 0 means that there is no end. With
   first_failed 3 and failed_count 2, calls 3 and 4 fail and call 5 runs again. */
static long failed_count;
static int failure_errno = EIO;
static int failure_action = FAULT_INJECT_FAIL;
/* Watched calls since the last arming, whether they failed or ran. */
static atomic_long calls;
static atomic_long failures;
/* The operation's name, a space and the first path of the latest failed call, or "-" where the
   call had no known path. */
static char last_failure[PATH_MAX + 32];
/* Opened once while the library loads; -1 means that no log is kept. */
static int log_fd = -1;

/* Set while a wrapper runs its own helpers, so their calls are neither counted nor failed. */
static __thread int in_hook;

/* The C library's function of that name, found once (the POSIX way of turning dlsym's object
 * pointer into a function pointer). */
#define REAL(name)                              \
  static __typeof__(name)* real_##name;         \
  if (!real_##name) {                           \
    void* found = dlsym(RTLD_NEXT, #name);      \
    memcpy(&real_##name, &found, sizeof found); \
  }

/* Writes through the bare system call, so the write() wrapper does not see the injector's own
   output. A short write is continued from where it stopped; an error ends the attempt without a
   report. */
static void raw_write(int fd, const char* text) {
  size_t left = strlen(text);
  while (left > 0) {
    const long n = syscall(SYS_write, fd, text, left);
    if (n <= 0) return;
    text += n;
    left -= (size_t)n;
  }
}

/* The absolute form of `path` as the kernel will resolve it (relative to `dirfd` or the working
 * folder); links are not followed. */
static const char* absolute(int dirfd, const char* path, char* out, size_t size) {
  if (!path) return NULL;
  /* Handed back as it is, without using `out`, so the result may point to the caller's string and
     lives no longer than that. */
  if (path[0] == '/') return path;
  char base[PATH_MAX];
  ssize_t n = -1;
  if (dirfd == AT_FDCWD) {
    if (getcwd(base, sizeof base)) n = (ssize_t)strlen(base);
  } else {
    /* The kernel shows the folder behind a descriptor as a link under /proc/self/fd. */
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    /* One byte is held back because readlink() does not end its result with a zero. */
    n = readlink(link, base, sizeof base - 1);
  }
  /* When the folder cannot be found, the path is matched as the caller spelt it. */
  if (n < 0) return path;
  base[n] = '\0';
  /* The two are joined without tidying: "a/../b" in /srv becomes "/srv/a/../b", and a pattern has
     to match that spelling. */
  snprintf(out, size, "%s/%s", base, path);
  return out;
}

/* The kernel's present name for the descriptor, or NULL when it is not open. What is no file has a
   name of another form, such as "pipe:[N]" or "socket:[N]" with the inode number. */
static const char* fd_path(int fd, char* out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, out, size - 1);
  if (n < 0) return NULL;
  out[n] = '\0';
  return out;
}

static int matches(const char* path) { return path && fnmatch(pattern, path, 0) == 0; }

/* Counts the call when it is watched; 0 to let it run, -1 (errno set) when it is to fail. Does
 * not return when the chosen action ends the process. `path2` is a second path of the call (a
 * rename's target) that matches as well. */
static int decide(enum op op, const char* path, const char* path2) {
  /* The acquire pairs with the release in fault_inject_arm(): a thread that sees `armed` set also
     sees the settings written before it. */
  if (!atomic_load_explicit(&armed, memory_order_acquire) || in_hook) return 0;
  if (!(ops_mask & (1u << op))) return 0;
  /* One matching path is enough. A call without a path passes uncounted as soon as a pattern is
     set. */
  if (pattern[0] && !matches(path) && !matches(path2)) return 0;
  /* Adding atomically gives concurrent calls different numbers, so two threads cannot both be the
     nth call. */
  const long n = atomic_fetch_add(&calls, 1) + 1;
  const int chosen = first_failed > 0 && n >= first_failed &&
                     (failed_count == 0 || n < first_failed + failed_count);
  /* The line is written before the failure is carried out, so that a call which ends the process
     is in the log too. */
  if (log_fd >= 0) {
    char line[PATH_MAX * 2 + 64];
    snprintf(line, sizeof line, "%ld %s %s%s%s%s\n", n, OP_NAMES[op], path ? path : "-",
             path2 ? " " : "", path2 ? path2 : "", chosen ? " FAILED" : "");
    raw_write(log_fd, line);
  }
  if (!chosen) return 0;
  atomic_fetch_add(&failures, 1);
  snprintf(last_failure, sizeof last_failure, "%s %s", OP_NAMES[op], path ? path : "-");
  /* Ends all threads at once through the system call; exit handlers and destructors do not run, so
     report_at_exit() writes nothing in this case. */
  if (failure_action == FAULT_INJECT_EXIT) syscall(SYS_exit_group, FAULT_INJECT_EXIT_STATUS);
  if (failure_action == FAULT_INJECT_KILL) {
    syscall(SYS_kill, getpid(), SIGKILL);
    /* Keeps this thread from returning into the program before the signal takes effect. */
    for (;;) pause();
  }
  /* Set last, so that the helpers above cannot change the error the caller is to see. */
  errno = failure_errno;
  return -1;
}

/* For calls that name a file by path. The mask is left to decide(), which gets the absolute path
   when there is a pattern to match. */
static int decide_at(enum op op, int dirfd, const char* path) {
  if (!atomic_load_explicit(&armed, memory_order_acquire) || in_hook) return 0;
  /* Without a pattern the path needs no resolving, so the log then shows it as the caller gave it. */
  if (!pattern[0]) return decide(op, path, NULL);
  char buf[PATH_MAX * 2];
  in_hook = 1;
  const char* full = absolute(dirfd, path, buf, sizeof buf);
  in_hook = 0;
  return decide(op, full, NULL);
}

/* For calls with two names, each relative to its own folder descriptor; the call is chosen when
   either name matches. */
static int decide_at2(enum op op, int dir1, const char* p1, int dir2, const char* p2) {
  if (!atomic_load_explicit(&armed, memory_order_acquire) || in_hook) return 0;
  if (!pattern[0]) return decide(op, p1, p2);
  char b1[PATH_MAX * 2], b2[PATH_MAX * 2];
  in_hook = 1;
  const char* f1 = absolute(dir1, p1, b1, sizeof b1);
  const char* f2 = absolute(dir2, p2, b2, sizeof b2);
  in_hook = 0;
  return decide(op, f1, f2);
}

/* For calls on an open descriptor, matched by the name the kernel gives it at that moment. */
static int decide_fd(enum op op, int fd) {
  if (!atomic_load_explicit(&armed, memory_order_acquire) || in_hook) return 0;
  /* decide() tests this again; testing it here spares a readlink() on each read or write that is
     not watched. */
  if (!(ops_mask & (1u << op))) return 0;
  char buf[PATH_MAX];
  const char* path = NULL;
  /* Without a pattern the name is not looked up, and the log shows "-" for the path. */
  if (pattern[0]) {
    in_hook = 1;
    path = fd_path(fd, buf, sizeof buf);
    in_hook = 0;
  }
  return decide(op, path, NULL);
}

/* The peer of a socket as "tcp:ADDRESS:PORT" or "unix:PATH", so that a pattern can choose the
 * connections to one server; NULL when the descriptor is no connected socket. */
static const char* socket_peer(int fd, const struct sockaddr* given, socklen_t given_len, char* out,
                               size_t size) {
  struct sockaddr_storage peer;
  socklen_t len = sizeof peer;
  if (given) {
    /* Cut to the size of the local copy, so that a longer length from the caller does not write
       past it. */
    if (given_len > sizeof peer) given_len = sizeof peer;
    memcpy(&peer, given, given_len);
    len = given_len;
  } else if (getpeername(fd, (struct sockaddr*)&peer, &len) != 0) {
    /* A socket that is not connected ends here, and so does a descriptor that is no socket. */
    return NULL;
  }
  char host[INET6_ADDRSTRLEN] = "";
  if (peer.ss_family == AF_INET) {
    const struct sockaddr_in* in = (const struct sockaddr_in*)&peer;
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    snprintf(out, size, "tcp:%s:%u", host, (unsigned)ntohs(in->sin_port));
  } else if (peer.ss_family == AF_INET6) {
    const struct sockaddr_in6* in6 = (const struct sockaddr_in6*)&peer;
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    /* fnmatch() reads square brackets as a set of characters, so a pattern for such a peer has to
       escape them with a backslash or use "*" in their place. */
    snprintf(out, size, "tcp:[%s]:%u", host, (unsigned)ntohs(in6->sin6_port));
  } else if (peer.ss_family == AF_UNIX && len > offsetof(struct sockaddr_un, sun_path)) {
    const struct sockaddr_un* un = (const struct sockaddr_un*)&peer;
    /* The bytes of the name that the address really holds. A socket path may fill its field
       without a closing zero, hence the bounded length in the next step. */
    const size_t n = len - offsetof(struct sockaddr_un, sun_path);
    snprintf(out, size, "unix:%.*s", (int)strnlen(un->sun_path, n), un->sun_path);
  } else {
    return NULL;
  }
  return out;
}

/* A call on a socket matches on the descriptor's path ("socket:[INODE]") or on its peer (a
 * connect's on the address it is given). */
static int decide_socket(int fd, const struct sockaddr* to, socklen_t to_len) {
  if (!atomic_load_explicit(&armed, memory_order_acquire) || in_hook) return 0;
  if (!(ops_mask & (1u << OP_SOCKET))) return 0;
  char b1[PATH_MAX], b2[PATH_MAX];
  const char* path = NULL;
  const char* peer = NULL;
  if (pattern[0]) {
    in_hook = 1;
    path = fd_path(fd, b1, sizeof b1);
    /* During a connect the address comes from the caller, as the socket has no peer yet; otherwise
       getpeername() supplies it. */
    peer = socket_peer(fd, to, to_len, b2, sizeof b2);
    in_hook = 0;
  }
  /* Both names go to decide(), so a pattern may choose either the descriptor or the server at its
     other end. */
  return decide(OP_SOCKET, path, peer);
}

/* ---- control ---------------------------------------------------------------------------- */

static int parse_ops(const char* list, unsigned* mask) {
  *mask = 0;
  /* "all" counts when it stands alone; within a list it is looked up as a name and refused. */
  if (!list || !*list || strcmp(list, "all") == 0) {
    *mask = (1u << OP_COUNT) - 1;
    return 0;
  }
  const char* p = list;
  while (*p) {
    const char* end = strchr(p, ',');
    /* Lengths are compared as well as letters, so "read" does not also choose "readdir". */
    const size_t len = end ? (size_t)(end - p) : strlen(p);
    int found = 0;
    for (int i = 0; i < OP_COUNT; ++i)
      if (strlen(OP_NAMES[i]) == len && strncmp(OP_NAMES[i], p, len) == 0) {
        *mask |= 1u << i;
        found = 1;
      }
    /* An unknown name refuses the whole list, while an empty one, as in "read,,write", is passed
       over. */
    if (!found && len > 0) return -1;
    p += len;
    if (*p == ',') ++p;
  }
  return 0;
}

/* Takes new settings and starts counting from zero again. Returns -1 for an unknown operation and
   then leaves the injector disarmed, also when it was armed before. */
EXPORT int fault_inject_arm(const char* ops, const char* path_pattern, long nth, long times,
                            int error, int action) {
  /* Disarmed before the settings change, so that calls beginning meanwhile pass through instead of
     meeting half of them. */
  atomic_store_explicit(&armed, 0, memory_order_release);
  unsigned mask;
  if (parse_ops(ops, &mask) != 0) return -1;
  ops_mask = mask;
  snprintf(pattern, sizeof pattern, "%s", path_pattern ? path_pattern : "");
  first_failed = nth;
  failed_count = times;
  failure_errno = error;
  failure_action = action;
  atomic_store(&calls, 0);
  atomic_store(&failures, 0);
  last_failure[0] = '\0';
  /* The release makes the settings above visible to a thread that finds `armed` set, so this store
     has to stay last. */
  atomic_store_explicit(&armed, 1, memory_order_release);
  return 0;
}

/* The counters and the last failure are kept, so a test can disarm first and read them afterwards. */
EXPORT void fault_inject_disarm(void) { atomic_store_explicit(&armed, 0, memory_order_release); }
EXPORT long fault_inject_calls(void) { return atomic_load(&calls); }
EXPORT long fault_inject_failures(void) { return atomic_load(&failures); }
/* Points to the injector's own buffer: a later failure overwrites it and the next arming empties
   it. It is "" when nothing has failed since arming. */
EXPORT const char* fault_inject_last_failure(void) { return last_failure; }

/* Turns a name such as "ENOSPC" or a positive decimal number into an errno value; -1 for anything
   else, including NULL, "", "0" and "12x". */
EXPORT int fault_inject_errno(const char* name) {
  static const struct {
    const char* name;
    int value;
  } NAMES[] = {
      {"EIO", EIO},
      {"ENOSPC", ENOSPC},
      {"EACCES", EACCES},
      {"EROFS", EROFS},
      {"ENOENT", ENOENT},
      {"EMFILE", EMFILE},
      {"ENFILE", ENFILE},
      {"EINTR", EINTR},
      {"EPERM", EPERM},
      {"EDQUOT", EDQUOT},
      {"EAGAIN", EAGAIN},
      {"ENOMEM", ENOMEM},
      {"EEXIST", EEXIST},
      {"ENOTDIR", ENOTDIR},
      {"EISDIR", EISDIR},
      {"EXDEV", EXDEV},
      {"EBUSY", EBUSY},
      {"EFBIG", EFBIG},
      {"ELOOP", ELOOP},
      {"ENOEXEC", ENOEXEC},
      {"ETXTBSY", ETXTBSY},
      {"EBADF", EBADF},
      {"ENAMETOOLONG", ENAMETOOLONG},
      {"ECONNREFUSED", ECONNREFUSED},
      {"ECONNRESET", ECONNRESET},
      {"ETIMEDOUT", ETIMEDOUT},
      {"EPIPE", EPIPE},
      {"ENOLCK", ENOLCK},
      {"ENODEV", ENODEV},
  };
  if (!name || !*name) return -1;
  for (size_t i = 0; i < sizeof NAMES / sizeof NAMES[0]; ++i)
    if (strcmp(NAMES[i].name, name) == 0) return NAMES[i].value;
  /* Numbers are accepted for errors that the table does not name. */
  char* end = NULL;
  const long v = strtol(name, &end, 10);
  return (end && *end == '\0' && v > 0) ? (int)v : -1;
}

/* Children start without the injector unless FAULT_INJECT_CHILDREN=1: the engine a client
 * starts would otherwise count and fail calls of its own under the same settings. */
static void drop_from_preload(void) {
  const char* children = getenv("FAULT_INJECT_CHILDREN");
  if (children && strcmp(children, "1") == 0) return;
  const char* preload = getenv("LD_PRELOAD");
  /* A program that has the injector linked in, without preloading it, keeps its environment as it
     is. */
  if (!preload || !strstr(preload, "fault_inject")) return;
  char kept[4096] = "";
  char copy[4096];
  /* strtok_r() writes into the text it splits, and the string from getenv() belongs to the
     environment, so a copy is split. */
  snprintf(copy, sizeof copy, "%s", preload);
  char* save = NULL;
  /* The dynamic linker accepts both colons and spaces between the libraries. From
     "/a/one.so:/b/fault_inject.so" just "/a/one.so" is kept. The injector already loaded in this
     process stays active. */
  for (char* item = strtok_r(copy, ": ", &save); item; item = strtok_r(NULL, ": ", &save)) {
    if (strstr(item, "fault_inject")) continue;
    if (kept[0]) strncat(kept, ":", sizeof kept - strlen(kept) - 1);
    strncat(kept, item, sizeof kept - strlen(kept) - 1);
  }
  if (kept[0])
    setenv("LD_PRELOAD", kept, 1);
  else
    unsetenv("LD_PRELOAD");
}

/* Runs when the library is loaded, before main(). in_hook is set meanwhile, so the calls made here
   are not counted. */
__attribute__((constructor)) static void configure_from_environment(void) {
  in_hook = 1;
  drop_from_preload();
  const char* log = getenv("FAULT_INJECT_LOG");
  if (log && *log)
    log_fd =
        (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const char* ops = getenv("FAULT_INJECT_OPS");
  const char* path = getenv("FAULT_INJECT_PATH");
  const char* nth = getenv("FAULT_INJECT_NTH");
  const char* times = getenv("FAULT_INJECT_TIMES");
  const char* err = getenv("FAULT_INJECT_ERRNO");
  const char* action = getenv("FAULT_INJECT_ACTION");
  in_hook = 0;
  /* The other variables alone do not arm anything; a test that links the injector can still arm it
     later and use the log opened above. */
  if (!ops && !path && !nth) return;
  /* Without a count every matching call fails; with one, that call alone (or TIMES of them). */
  const long first = nth ? strtol(nth, NULL, 10) : 1;
  /* With neither NTH nor TIMES the pair is 1 and 0, so each match fails. NTH=3 gives 3 and 1, the
     third call alone; NTH=3 with TIMES=2 gives calls 3 and 4; TIMES=2 alone gives the first two. */
  const long count = times ? strtol(times, NULL, 10) : (nth ? 1 : 0);
  int error = err ? fault_inject_errno(err) : EIO;
  if (error < 0) {
    raw_write(2, "fault_inject: unknown FAULT_INJECT_ERRNO, using EIO\n");
    error = EIO;
  }
  int act = FAULT_INJECT_FAIL;
  if (action && strcmp(action, "exit") == 0) act = FAULT_INJECT_EXIT;
  if (action && strcmp(action, "kill") == 0) act = FAULT_INJECT_KILL;
  if (action && strcmp(action, "count") == 0) act = FAULT_INJECT_FAIL;
  /* "count" arms with call number 0, which is not reached, so a first run can learn how many calls
     there are to fail one by one later. */
  const long chosen = (action && strcmp(action, "count") == 0) ? 0 : first;
  if (fault_inject_arm(ops, path, chosen, count, error, act) != 0)
    raw_write(2, "fault_inject: unknown operation in FAULT_INJECT_OPS; nothing is injected\n");
}

/* Runs when the process exits normally or the library is unloaded. The file is cut first, so it
   holds the totals of the process that wrote it last. */
__attribute__((destructor)) static void report_at_exit(void) {
  const char* report = getenv("FAULT_INJECT_REPORT");
  if (!report || !*report) return;
  const int fd =
      (int)syscall(SYS_openat, AT_FDCWD, report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[128];
  snprintf(line, sizeof line, "calls %ld failures %ld\n", fault_inject_calls(),
           fault_inject_failures());
  /* Written and closed by system calls, so the report does not add to the counts or fail by
     injection. */
  raw_write(fd, line);
  syscall(SYS_close, fd);
}

/* ---- open ------------------------------------------------------------------------------- */

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

/* The decision comes before the C library's function, so a failed open does not touch the file,
   even with O_CREAT or O_TRUNC in the flags. */
EXPORT int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (decide_at(OP_OPEN, AT_FDCWD, path) != 0) return -1;
  REAL(open);
  return real_open(path, flags, mode);
}

/* Programs built for large files call the names ending in 64. They are separate symbols, so each
   needs a wrapper of its own under the same operation. */
EXPORT int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (decide_at(OP_OPEN, AT_FDCWD, path) != 0) return -1;
  REAL(open64);
  return real_open64(path, flags, mode);
}

/* A relative path is resolved against `dirfd` before it is matched. */
EXPORT int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (decide_at(OP_OPEN, dirfd, path) != 0) return -1;
  REAL(openat);
  return real_openat(dirfd, path, flags, mode);
}

EXPORT int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (decide_at(OP_OPEN, dirfd, path) != 0) return -1;
  REAL(openat64);
  return real_openat64(dirfd, path, flags, mode);
}

/* The checked forms a fortified caller uses when the flags are not known at compile time. */
EXPORT int __open_2(const char* path, int flags) {
  if (decide_at(OP_OPEN, AT_FDCWD, path) != 0) return -1;
  REAL(open);
  return real_open(path, flags);
}
EXPORT int __open64_2(const char* path, int flags) {
  if (decide_at(OP_OPEN, AT_FDCWD, path) != 0) return -1;
  REAL(open64);
  return real_open64(path, flags);
}
EXPORT int __openat_2(int dirfd, const char* path, int flags) {
  if (decide_at(OP_OPEN, dirfd, path) != 0) return -1;
  REAL(openat);
  return real_openat(dirfd, path, flags);
}
EXPORT int __openat64_2(int dirfd, const char* path, int flags) {
  if (decide_at(OP_OPEN, dirfd, path) != 0) return -1;
  REAL(openat64);
  return real_openat64(dirfd, path, flags);
}

/* Creating a file this way counts as an open. */
EXPORT int creat(const char* path, mode_t mode) {
  if (decide_at(OP_OPEN, AT_FDCWD, path) != 0) return -1;
  REAL(creat);
  return real_creat(path, mode);
}
EXPORT int creat64(const char* path, mode_t mode) {
  if (decide_at(OP_OPEN, AT_FDCWD, path) != 0) return -1;
  REAL(creat64);
  return real_creat64(path, mode);
}

/* The C library's own streams (and so std::fstream) open through these, not through open(). */
EXPORT FILE* fopen(const char* path, const char* mode) {
  /* A stream reports failure as NULL, with errno set by decide(). */
  if (decide_at(OP_OPEN, AT_FDCWD, path) != 0) return NULL;
  REAL(fopen);
  return real_fopen(path, mode);
}
EXPORT FILE* fopen64(const char* path, const char* mode) {
  if (decide_at(OP_OPEN, AT_FDCWD, path) != 0) return NULL;
  REAL(fopen64);
  return real_fopen64(path, mode);
}

/* ---- read and write --------------------------------------------------------------------- */

EXPORT ssize_t read(int fd, void* buf, size_t n) {
  if (decide_fd(OP_READ, fd) != 0) return -1;
  REAL(read);
  return real_read(fd, buf, n);
}
EXPORT ssize_t __read_chk(int fd, void* buf, size_t n, size_t buflen) {
  (void)buflen;
  /* Goes through the wrapper above, which takes the decision; deciding here as well would count
     one read twice. */
  return read(fd, buf, n);
}
EXPORT ssize_t pread(int fd, void* buf, size_t n, off_t off) {
  if (decide_fd(OP_READ, fd) != 0) return -1;
  REAL(pread);
  return real_pread(fd, buf, n, off);
}
EXPORT ssize_t pread64(int fd, void* buf, size_t n, off64_t off) {
  if (decide_fd(OP_READ, fd) != 0) return -1;
  REAL(pread64);
  return real_pread64(fd, buf, n, off);
}
EXPORT ssize_t __pread64_chk(int fd, void* buf, size_t n, off64_t off, size_t buflen) {
  (void)buflen;
  return pread64(fd, buf, n, off);
}
/* One call counts once, however many buffers it fills. */
EXPORT ssize_t readv(int fd, const struct iovec* iov, int count) {
  if (decide_fd(OP_READ, fd) != 0) return -1;
  REAL(readv);
  return real_readv(fd, iov, count);
}

EXPORT ssize_t write(int fd, const void* buf, size_t n) {
  if (decide_fd(OP_WRITE, fd) != 0) return -1;
  REAL(write);
  return real_write(fd, buf, n);
}
EXPORT ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  if (decide_fd(OP_WRITE, fd) != 0) return -1;
  REAL(pwrite);
  return real_pwrite(fd, buf, n, off);
}
EXPORT ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t off) {
  if (decide_fd(OP_WRITE, fd) != 0) return -1;
  REAL(pwrite64);
  return real_pwrite64(fd, buf, n, off);
}
EXPORT ssize_t writev(int fd, const struct iovec* iov, int count) {
  if (decide_fd(OP_WRITE, fd) != 0) return -1;
  REAL(writev);
  return real_writev(fd, iov, count);
}
EXPORT size_t fwrite(const void* buf, size_t size, size_t n, FILE* stream) {
  /* Reports that no item was written. The count is of fwrite() calls: the C library flushes its
     buffer later by an inner path that does not come through write() above. */
  if (decide_fd(OP_WRITE, fileno(stream)) != 0) return 0;
  REAL(fwrite);
  return real_fwrite(buf, size, n, stream);
}

/* Copies inside the kernel (std::filesystem::copy_file uses them) count as writes of the target. */
EXPORT ssize_t sendfile(int out_fd, int in_fd, off_t* offset, size_t count) {
  /* Matched on the target alone; a pattern that names the source does not choose this call. */
  if (decide_fd(OP_WRITE, out_fd) != 0) return -1;
  REAL(sendfile);
  return real_sendfile(out_fd, in_fd, offset, count);
}
EXPORT ssize_t sendfile64(int out_fd, int in_fd, off64_t* offset, size_t count) {
  if (decide_fd(OP_WRITE, out_fd) != 0) return -1;
  REAL(sendfile64);
  return real_sendfile64(out_fd, in_fd, offset, count);
}
EXPORT ssize_t copy_file_range(int in_fd, off64_t* in_off, int out_fd, off64_t* out_off, size_t len,
                               unsigned flags) {
  if (decide_fd(OP_WRITE, out_fd) != 0) return -1;
  REAL(copy_file_range);
  return real_copy_file_range(in_fd, in_off, out_fd, out_off, len, flags);
}

/* fsync() and fdatasync() are one operation, so a test need not know which of them the program
   uses. */
EXPORT int fsync(int fd) {
  if (decide_fd(OP_FSYNC, fd) != 0) return -1;
  REAL(fsync);
  return real_fsync(fd);
}
EXPORT int fdatasync(int fd) {
  if (decide_fd(OP_FSYNC, fd) != 0) return -1;
  REAL(fdatasync);
  return real_fdatasync(fd);
}

/* ---- names ------------------------------------------------------------------------------ */

EXPORT int rename(const char* from, const char* to) {
  if (decide_at2(OP_RENAME, AT_FDCWD, from, AT_FDCWD, to) != 0) return -1;
  REAL(rename);
  return real_rename(from, to);
}
/* Both names are resolved, each against its own folder, so a pattern for the final name also
   catches the move of a temporary file onto it. */
EXPORT int renameat(int fromdir, const char* from, int todir, const char* to) {
  if (decide_at2(OP_RENAME, fromdir, from, todir, to) != 0) return -1;
  REAL(renameat);
  return real_renameat(fromdir, from, todir, to);
}
EXPORT int renameat2(int fromdir, const char* from, int todir, const char* to, unsigned flags) {
  if (decide_at2(OP_RENAME, fromdir, from, todir, to) != 0) return -1;
  REAL(renameat2);
  return real_renameat2(fromdir, from, todir, to, flags);
}

EXPORT int link(const char* from, const char* to) {
  if (decide_at2(OP_LINK, AT_FDCWD, from, AT_FDCWD, to) != 0) return -1;
  REAL(link);
  return real_link(from, to);
}
EXPORT int linkat(int fromdir, const char* from, int todir, const char* to, int flags) {
  if (decide_at2(OP_LINK, fromdir, from, todir, to) != 0) return -1;
  REAL(linkat);
  return real_linkat(fromdir, from, todir, to, flags);
}
/* Matched on the link to be made; the target is mere text stored in it and need not exist. */
EXPORT int symlink(const char* target, const char* path) {
  if (decide_at(OP_LINK, AT_FDCWD, path) != 0) return -1;
  REAL(symlink);
  return real_symlink(target, path);
}
EXPORT int symlinkat(const char* target, int dirfd, const char* path) {
  if (decide_at(OP_LINK, dirfd, path) != 0) return -1;
  REAL(symlinkat);
  return real_symlinkat(target, dirfd, path);
}

EXPORT int unlink(const char* path) {
  if (decide_at(OP_UNLINK, AT_FDCWD, path) != 0) return -1;
  REAL(unlink);
  return real_unlink(path);
}
/* Removes a file, or a folder with AT_REMOVEDIR; both count as unlink, as rmdir() and remove()
   below do. */
EXPORT int unlinkat(int dirfd, const char* path, int flags) {
  if (decide_at(OP_UNLINK, dirfd, path) != 0) return -1;
  REAL(unlinkat);
  return real_unlinkat(dirfd, path, flags);
}
EXPORT int rmdir(const char* path) {
  if (decide_at(OP_UNLINK, AT_FDCWD, path) != 0) return -1;
  REAL(rmdir);
  return real_rmdir(path);
}
EXPORT int remove(const char* path) {
  if (decide_at(OP_UNLINK, AT_FDCWD, path) != 0) return -1;
  REAL(remove);
  return real_remove(path);
}

EXPORT int mkdir(const char* path, mode_t mode) {
  if (decide_at(OP_MKDIR, AT_FDCWD, path) != 0) return -1;
  REAL(mkdir);
  return real_mkdir(path, mode);
}
EXPORT int mkdirat(int dirfd, const char* path, mode_t mode) {
  if (decide_at(OP_MKDIR, dirfd, path) != 0) return -1;
  REAL(mkdirat);
  return real_mkdirat(dirfd, path, mode);
}

/* ---- space and folders ------------------------------------------------------------------ */

EXPORT int statvfs(const char* path, struct statvfs* out) {
  if (decide_at(OP_STATVFS, AT_FDCWD, path) != 0) return -1;
  REAL(statvfs);
  return real_statvfs(path, out);
}
EXPORT int statvfs64(const char* path, struct statvfs64* out) {
  if (decide_at(OP_STATVFS, AT_FDCWD, path) != 0) return -1;
  REAL(statvfs64);
  return real_statvfs64(path, out);
}
EXPORT int fstatvfs(int fd, struct statvfs* out) {
  if (decide_fd(OP_STATVFS, fd) != 0) return -1;
  REAL(fstatvfs);
  return real_fstatvfs(fd, out);
}
EXPORT int fstatvfs64(int fd, struct statvfs64* out) {
  if (decide_fd(OP_STATVFS, fd) != 0) return -1;
  REAL(fstatvfs64);
  return real_fstatvfs64(fd, out);
}

EXPORT DIR* opendir(const char* path) {
  if (decide_at(OP_OPENDIR, AT_FDCWD, path) != 0) return NULL;
  REAL(opendir);
  return real_opendir(path);
}
/* Matched on the folder behind the descriptor. After an injected failure the descriptor is still
   open and still the caller's to close. */
EXPORT DIR* fdopendir(int fd) {
  if (decide_fd(OP_OPENDIR, fd) != 0) return NULL;
  REAL(fdopendir);
  return real_fdopendir(fd);
}
/* The end of a folder is NULL as well, so a caller tells the failure apart by setting errno to 0
   before the call. Each entry is a call of its own: failing the third one cuts the listing after
   two entries. */
EXPORT struct dirent* readdir(DIR* dir) {
  if (decide_fd(OP_READDIR, dirfd(dir)) != 0) return NULL;
  REAL(readdir);
  return real_readdir(dir);
}
EXPORT struct dirent64* readdir64(DIR* dir) {
  if (decide_fd(OP_READDIR, dirfd(dir)) != 0) return NULL;
  REAL(readdir64);
  return real_readdir64(dir);
}

/* ---- processes -------------------------------------------------------------------------- */

EXPORT int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  /* The spawn functions return the error number itself instead of -1. The path is matched as the
     caller gives it, without being made absolute. */
  if (decide(OP_SPAWN, path, NULL) != 0) return errno;
  REAL(posix_spawn);
  return real_posix_spawn(pid, path, actions, attr, argv, envp);
}
EXPORT int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  /* Matched on the name before the search through PATH, so a pattern for a full path does not
     match a bare program name. */
  if (decide(OP_SPAWN, file, NULL) != 0) return errno;
  REAL(posix_spawnp);
  return real_posix_spawnp(pid, file, actions, attr, argv, envp);
}
/* Has no path, so it is counted only while no pattern is set. */
EXPORT pid_t fork(void) {
  if (decide(OP_SPAWN, NULL, NULL) != 0) return -1;
  REAL(fork);
  return real_fork();
}
/* Shares its operation with fork(). A forked child counts in its own copy of the counters, so a
   failing exec there does not show in the parent's totals. */
EXPORT int execve(const char* path, char* const argv[], char* const envp[]) {
  if (decide(OP_SPAWN, path, NULL) != 0) return -1;
  REAL(execve);
  return real_execve(path, argv, envp);
}
EXPORT int execv(const char* path, char* const argv[]) {
  if (decide(OP_SPAWN, path, NULL) != 0) return -1;
  REAL(execv);
  return real_execv(path, argv);
}
EXPORT int execvp(const char* file, char* const argv[]) {
  if (decide(OP_SPAWN, file, NULL) != 0) return -1;
  REAL(execvp);
  return real_execvp(file, argv);
}
EXPORT int execvpe(const char* file, char* const argv[], char* const envp[]) {
  if (decide(OP_SPAWN, file, NULL) != 0) return -1;
  REAL(execvpe);
  return real_execvpe(file, argv, envp);
}

/* Has no path either, so a pattern leaves pipes alone. */
EXPORT int pipe(int fds[2]) {
  if (decide(OP_PIPE, NULL, NULL) != 0) return -1;
  REAL(pipe);
  return real_pipe(fds);
}
EXPORT int pipe2(int fds[2], int flags) {
  if (decide(OP_PIPE, NULL, NULL) != 0) return -1;
  REAL(pipe2);
  return real_pipe2(fds, flags);
}

/* ---- file status ------------------------------------------------------------------------ */

EXPORT int stat(const char* path, struct stat* out) {
  if (decide_at(OP_STAT, AT_FDCWD, path) != 0) return -1;
  REAL(stat);
  return real_stat(path, out);
}
EXPORT int stat64(const char* path, struct stat64* out) {
  if (decide_at(OP_STAT, AT_FDCWD, path) != 0) return -1;
  REAL(stat64);
  return real_stat64(path, out);
}
/* stat() and lstat() are matched alike on the path as given: for a symbolic link that is the
   link's name, not the file it leads to. */
EXPORT int lstat(const char* path, struct stat* out) {
  if (decide_at(OP_STAT, AT_FDCWD, path) != 0) return -1;
  REAL(lstat);
  return real_lstat(path, out);
}
EXPORT int lstat64(const char* path, struct stat64* out) {
  if (decide_at(OP_STAT, AT_FDCWD, path) != 0) return -1;
  REAL(lstat64);
  return real_lstat64(path, out);
}
/* Matched on the name behind the descriptor, which for a file reached through a link is the file
   itself. */
EXPORT int fstat(int fd, struct stat* out) {
  if (decide_fd(OP_STAT, fd) != 0) return -1;
  REAL(fstat);
  return real_fstat(fd, out);
}
EXPORT int fstat64(int fd, struct stat64* out) {
  if (decide_fd(OP_STAT, fd) != 0) return -1;
  REAL(fstat64);
  return real_fstat64(fd, out);
}
/* An empty path with AT_EMPTY_PATH asks about the descriptor itself. */
static int decide_stat_at(int dirfd, const char* path, int flags) {
  /* The descriptor's own name is matched here, since joining an empty path to it would leave a
     slash at the end. */
  if ((flags & AT_EMPTY_PATH) && path && !path[0]) return decide_fd(OP_STAT, dirfd);
  return decide_at(OP_STAT, dirfd, path);
}
EXPORT int fstatat(int dirfd, const char* path, struct stat* out, int flags) {
  if (decide_stat_at(dirfd, path, flags) != 0) return -1;
  REAL(fstatat);
  return real_fstatat(dirfd, path, out, flags);
}
EXPORT int fstatat64(int dirfd, const char* path, struct stat64* out, int flags) {
  if (decide_stat_at(dirfd, path, flags) != 0) return -1;
  REAL(fstatat64);
  return real_fstatat64(dirfd, path, out, flags);
}
EXPORT int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* out) {
  if (decide_stat_at(dirfd, path, flags) != 0) return -1;
  REAL(statx);
  return real_statx(dirfd, path, flags, mask, out);
}

/* ---- descriptors ------------------------------------------------------------------------ */

/* A close that fails has still released the descriptor (as Linux does), so a tour that fails
 * every close leaks nothing. */
EXPORT int close(int fd) {
  /* Decided before the real close, because afterwards the descriptor has no name to match. */
  const int failed = decide_fd(OP_CLOSE, fd);
  /* Kept, because the real close may overwrite the injected error. */
  const int error = errno;
  REAL(close);
  const int rc = real_close(fd);
  if (failed != 0) {
    errno = error;
    return -1;
  }
  return rc;
}

EXPORT off_t lseek(int fd, off_t offset, int whence) {
  if (decide_fd(OP_LSEEK, fd) != 0) return -1;
  REAL(lseek);
  return real_lseek(fd, offset, whence);
}
EXPORT off64_t lseek64(int fd, off64_t offset, int whence) {
  if (decide_fd(OP_LSEEK, fd) != 0) return -1;
  REAL(lseek64);
  return real_lseek64(fd, offset, whence);
}

/* Both ways of setting a file's length are one operation, this one matched on the descriptor's
   name and truncate() on its path. */
EXPORT int ftruncate(int fd, off_t length) {
  if (decide_fd(OP_TRUNCATE, fd) != 0) return -1;
  REAL(ftruncate);
  return real_ftruncate(fd, length);
}
EXPORT int ftruncate64(int fd, off64_t length) {
  if (decide_fd(OP_TRUNCATE, fd) != 0) return -1;
  REAL(ftruncate64);
  return real_ftruncate64(fd, length);
}
EXPORT int truncate(const char* path, off_t length) {
  if (decide_at(OP_TRUNCATE, AT_FDCWD, path) != 0) return -1;
  REAL(truncate);
  return real_truncate(path, length);
}
EXPORT int truncate64(const char* path, off64_t length) {
  if (decide_at(OP_TRUNCATE, AT_FDCWD, path) != 0) return -1;
  REAL(truncate64);
  return real_truncate64(path, length);
}

/* Only the record locks count; every other command of fcntl passes straight through. */
static int is_lock_command(int cmd) {
  /* Asking about a lock (F_GETLK, F_OFD_GETLK) counts in the same way as taking or releasing one. */
  return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK || cmd == F_OFD_SETLK ||
         cmd == F_OFD_SETLKW || cmd == F_OFD_GETLK;
}
EXPORT int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  /* Fetched as a pointer whatever the command and passed on unread, as the wrapper does not sort
     out which commands take a number, a pointer or nothing. */
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (is_lock_command(cmd) && decide_fd(OP_LOCK, fd) != 0) return -1;
  REAL(fcntl);
  return real_fcntl(fd, cmd, arg);
}
EXPORT int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (is_lock_command(cmd) && decide_fd(OP_LOCK, fd) != 0) return -1;
  REAL(fcntl64);
  return real_fcntl64(fd, cmd, arg);
}
/* Shares its operation with the record locks of fcntl(), so a test of locking covers both kinds. */
EXPORT int flock(int fd, int operation) {
  if (decide_fd(OP_LOCK, fd) != 0) return -1;
  REAL(flock);
  return real_flock(fd, operation);
}

/* Mappings of a file only (a database's shared-memory index, say); anonymous memory is never
 * failed. */
EXPORT void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
  /* A failed mapping is MAP_FAILED, not NULL. The tests on the descriptor and flags come first, so
     an anonymous mapping does not reach the counter. */
  if (fd >= 0 && !(flags & MAP_ANONYMOUS) && decide_fd(OP_MMAP, fd) != 0) return MAP_FAILED;
  REAL(mmap);
  return real_mmap(addr, length, prot, flags, fd, offset);
}
EXPORT void* mmap64(void* addr, size_t length, int prot, int flags, int fd, off64_t offset) {
  if (fd >= 0 && !(flags & MAP_ANONYMOUS) && decide_fd(OP_MMAP, fd) != 0) return MAP_FAILED;
  REAL(mmap64);
  return real_mmap64(addr, length, prot, flags, fd, offset);
}

EXPORT int chmod(const char* path, mode_t mode) {
  if (decide_at(OP_CHMOD, AT_FDCWD, path) != 0) return -1;
  REAL(chmod);
  return real_chmod(path, mode);
}
EXPORT int fchmod(int fd, mode_t mode) {
  if (decide_fd(OP_CHMOD, fd) != 0) return -1;
  REAL(fchmod);
  return real_fchmod(fd, mode);
}
EXPORT int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  if (decide_at(OP_CHMOD, dirfd, path) != 0) return -1;
  REAL(fchmodat);
  return real_fchmodat(dirfd, path, mode, flags);
}

/* ---- sockets ---------------------------------------------------------------------------- */

/* glibc declares the address arguments as transparent unions in GNU C; the wrappers take the
 * same types. */
EXPORT int connect(int fd, __CONST_SOCKADDR_ARG address, socklen_t length) {
  /* The address is passed along so that a pattern can choose the server before a connection
     exists. */
  if (decide_socket(fd, address.__sockaddr__, length) != 0) return -1;
  REAL(connect);
  return real_connect(fd, address, length);
}
/* Data sent or received by write() and read() counts under those operations instead, even on a
   socket. */
EXPORT ssize_t send(int fd, const void* buf, size_t n, int flags) {
  if (decide_socket(fd, NULL, 0) != 0) return -1;
  REAL(send);
  return real_send(fd, buf, n, flags);
}
EXPORT ssize_t sendto(int fd, const void* buf, size_t n, int flags, __CONST_SOCKADDR_ARG to,
                      socklen_t to_len) {
  /* Without a destination the length is set to 0 and the connected peer is looked up instead. */
  if (decide_socket(fd, to.__sockaddr__, to.__sockaddr__ ? to_len : 0) != 0) return -1;
  REAL(sendto);
  return real_sendto(fd, buf, n, flags, to, to_len);
}
EXPORT ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  /* An address inside the message is not looked at; on an unconnected socket just the descriptor's
     name can match. */
  if (decide_socket(fd, NULL, 0) != 0) return -1;
  REAL(sendmsg);
  return real_sendmsg(fd, message, flags);
}
EXPORT ssize_t recv(int fd, void* buf, size_t n, int flags) {
  if (decide_socket(fd, NULL, 0) != 0) return -1;
  REAL(recv);
  return real_recv(fd, buf, n, flags);
}
EXPORT ssize_t recvfrom(int fd, void* buf, size_t n, int flags, __SOCKADDR_ARG from,
                        socklen_t* from_len) {
  /* `from` is filled in by the call, so it cannot help to choose it; the connected peer is used. */
  if (decide_socket(fd, NULL, 0) != 0) return -1;
  REAL(recvfrom);
  return real_recvfrom(fd, buf, n, flags, from, from_len);
}
EXPORT ssize_t recvmsg(int fd, struct msghdr* message, int flags) {
  if (decide_socket(fd, NULL, 0) != 0) return -1;
  REAL(recvmsg);
  return real_recvmsg(fd, message, flags);
}
/* A wait counts as a socket call when one of its descriptors is a socket the pattern chooses
 * (with no pattern: when one is a socket at all), so the event loop's own waits stay untouched
 * by a tour of one server's connections. */
static int decide_poll(const struct pollfd* fds, nfds_t count) {
  if (!atomic_load_explicit(&armed, memory_order_acquire) || in_hook) return 0;
  if (!(ops_mask & (1u << OP_SOCKET))) return 0;
  for (nfds_t i = 0; i < count; ++i) {
    /* poll() itself passes over negative descriptors. */
    if (fds[i].fd < 0) continue;
    char b1[PATH_MAX], b2[PATH_MAX];
    in_hook = 1;
    /* Looked up even without a pattern, because the name is what tells a socket from a file or a
       pipe. */
    const char* path = fd_path(fds[i].fd, b1, sizeof b1);
    const char* peer = socket_peer(fds[i].fd, NULL, 0, b2, sizeof b2);
    in_hook = 0;
    if (!path || strncmp(path, "socket:", 7) != 0) continue;
    /* Returns at the first socket that fits, so one wait counts once, however many sockets it
       covers. */
    if (!pattern[0] || matches(path) || matches(peer)) return decide(OP_SOCKET, path, peer);
  }
  return 0;
}
/* glibc's header marks the descriptors of poll write-only, though the call reads them. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
EXPORT int poll(struct pollfd* fds, nfds_t count, int timeout) {
  if (decide_poll(fds, count) != 0) return -1;
  REAL(poll);
  return real_poll(fds, count, timeout);
}
EXPORT int __poll_chk(struct pollfd* fds, nfds_t count, int timeout, size_t fdslen) {
  (void)fdslen;
  /* Through the wrapper above, so that the wait is decided and counted once. */
  return poll(fds, count, timeout);
}
EXPORT int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout,
                 const sigset_t* mask) {
  if (decide_poll(fds, count) != 0) return -1;
  REAL(ppoll);
  return real_ppoll(fds, count, timeout, mask);
}
#pragma GCC diagnostic pop
