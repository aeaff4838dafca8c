// The program at the head of every AppImage of the client. It finds the squashfs image appended
// to its own ELF file and runs the AppRun inside it with the caller's arguments:
// - where FUSE can be used, from the image mounted read-only in a private temporary folder; a
//   serving process answers the mount until its last user has gone, the folder is unmounted
//   (lazily: a background engine started from the image keeps working) and removed once the
//   application ends, and the runtime exits with the application's status;
// - otherwise from a copy extracted once per image into the user's cache folder, which the
//   application then replaces the runtime with.
// APPIMAGE (this file), APPDIR (the image's root) and ARGV0 (the name it was started by) are set
// for the application. --appimage-extract writes the image to ./squashfs-root and
// --appimage-version prints the runtime's version. Signatures and update information are not
// read (README).
#define FUSE_USE_VERSION 32

#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse_log.h>
#include <limits.h>
#include <signal.h>
#include <squashfuse/ll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "image.h"

#define RUNTIME_VERSION "1"

static void fail(const char* what) { fprintf(stderr, "AppImage: %s\n", what); }

static void fail_errno(const char* what, const char* path) {
  fprintf(stderr, "AppImage: %s %s: %s\n", what, path, strerror(errno));
}

// ---- Extraction ----

static int write_file(sqfs* fs, sqfs_inode* inode, const char* path, mode_t mode) {
  unlink(path);  // a file or link left by an earlier extraction is replaced, never written through
  const int out = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (out < 0) return -1;
  static char buf[1 << 17];
  const sqfs_off_t total = (sqfs_off_t)inode->xtra.reg.file_size;
  int rc = 0;
  for (sqfs_off_t at = 0; at < total && rc == 0;) {
    sqfs_off_t n = total - at < (sqfs_off_t)sizeof buf ? total - at : (sqfs_off_t)sizeof buf;
    if (sqfs_read_range(fs, inode, at, &n, buf) != SQFS_OK || n <= 0) {
      rc = -1;
      break;
    }
    for (sqfs_off_t done = 0; done < n;) {
      const ssize_t w = write(out, buf + done, (size_t)(n - done));
      if (w <= 0) {
        rc = -1;
        break;
      }
      done += w;
    }
    at += n;
  }
  if (close(out) != 0) rc = -1;
  return rc;
}

// Writes every directory, regular file and symbolic link of the image below `dest`.
static int extract_to(const char* image, int64_t offset, const char* dest) {
  sqfs fs;
  if (sqfs_open_image(&fs, image, (size_t)offset) != SQFS_OK) return -1;
  if (mkdir(dest, 0755) != 0 && errno != EEXIST) {
    fail_errno("cannot create", dest);
    sqfs_destroy(&fs);
    return -1;
  }
  sqfs_traverse trv;
  if (sqfs_traverse_open(&trv, &fs, sqfs_inode_root(&fs)) != SQFS_OK) {
    sqfs_destroy(&fs);
    return -1;
  }
  int rc = 0;
  sqfs_err err = SQFS_OK;
  char path[PATH_MAX];
  while (rc == 0 && sqfs_traverse_next(&trv, &err)) {
    if (trv.dir_end) continue;
    if (snprintf(path, sizeof path, "%s/%s", dest, trv.path) >= (int)sizeof path) {
      rc = -1;
      break;
    }
    sqfs_inode inode;
    if (sqfs_inode_get(&fs, &inode, sqfs_dentry_inode(&trv.entry)) != SQFS_OK) {
      rc = -1;
      break;
    }
    const mode_t mode = inode.base.mode;
    if (S_ISDIR(mode)) {
      if (mkdir(path, 0755) != 0 && errno != EEXIST) rc = -1;
    } else if (S_ISREG(mode)) {
      rc = write_file(&fs, &inode, path, mode);
    } else if (S_ISLNK(mode)) {
      char target[PATH_MAX];
      size_t size = sizeof target;
      if (sqfs_readlink(&fs, &inode, target, &size) != SQFS_OK) {
        rc = -1;
        break;
      }
      unlink(path);
      if (symlink(target, path) != 0) rc = -1;
    }
    if (rc != 0) fail_errno("cannot extract", path);
  }
  if (err != SQFS_OK) rc = -1;
  sqfs_traverse_close(&trv);
  sqfs_destroy(&fs);
  return rc;
}

static int remove_tree(const char* path) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/rm", "rm", "-rf", "--", path, (char*)NULL);
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && status == 0 ? 0 : -1;
}

static int make_dirs(const char* path) {
  char p[PATH_MAX];
  if (snprintf(p, sizeof p, "%s", path) >= (int)sizeof p) return -1;
  for (char* s = p + 1; *s; ++s) {
    if (*s != '/') continue;
    *s = '\0';
    if (mkdir(p, 0700) != 0 && errno != EEXIST) return -1;
    *s = '/';
  }
  return mkdir(p, 0700) != 0 && errno != EEXIST ? -1 : 0;
}

// The image's folder in the cache, extracted on the first start of this image. Two starts at once
// both extract; the first rename wins and the other copy is removed.
static int cached_copy(int fd, const char* image, int64_t offset, char* out, size_t size) {
  char root[PATH_MAX - 64];
  char key[17];
  if (ai_cache_root(getenv("XDG_CACHE_HOME"), getenv("HOME"), root, sizeof root) != 0) {
    fail("neither XDG_CACHE_HOME nor HOME names a folder to extract the image to");
    return -1;
  }
  if (ai_image_key(fd, offset, key) != 0) {
    fail("the appended image is damaged");
    return -1;
  }
  if (snprintf(out, size, "%s/%s", root, key) >= (int)size) return -1;
  struct stat st;
  if (stat(out, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  if (make_dirs(root) != 0) {
    fail_errno("cannot create", root);
    return -1;
  }
  char partial[PATH_MAX];
  snprintf(partial, sizeof partial, "%s/.%s.partial-%ld", root, key, (long)getpid());
  remove_tree(partial);
  if (extract_to(image, offset, partial) != 0) {
    remove_tree(partial);
    return -1;
  }
  if (rename(partial, out) != 0) {
    const int err = errno;
    remove_tree(partial);
    if (err != EEXIST && err != ENOTEMPTY) {
      errno = err;
      fail_errno("cannot rename into", out);
      return -1;
    }
  }
  return 0;
}

// ---- Running ----

static void set_env(const char* image, const char* appdir, const char* argv0) {
  setenv("APPIMAGE", image, 1);
  setenv("APPDIR", appdir, 1);
  setenv("ARGV0", argv0, 1);
}

// Replaces this process with the image's AppRun, passing the caller's arguments.
static void exec_app(const char* appdir, int argc, char** argv) {
  char app_run[PATH_MAX];
  snprintf(app_run, sizeof app_run, "%s/AppRun", appdir);
  char** args = calloc((size_t)argc + 1, sizeof *args);
  if (!args) _exit(127);
  args[0] = app_run;
  for (int i = 1; i < argc; ++i) args[i] = argv[i];
  execv(app_run, args);
  fail_errno("cannot start", app_run);
  _exit(127);
}

static void quiet_log(enum fuse_log_level level, const char* fmt, va_list ap) {
  (void)level;
  (void)fmt;
  (void)ap;
}

static volatile pid_t app_pid = 0;

static void forward_signal(int sig) {
  if (app_pid > 0) kill(app_pid, sig);
}

static void lazy_unmount(const char* mountpoint) {
  if (geteuid() == 0 && umount2(mountpoint, MNT_DETACH) == 0) return;
  const char* helpers[] = {"fusermount3", "fusermount"};
  for (size_t i = 0; i < 2; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDERR_FILENO);
      execlp(helpers[i], helpers[i], "-u", "-z", "-q", "--", mountpoint, (char*)NULL);
      _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      return;
  }
}

// Mounts the image and runs the application from it; returns only when FUSE cannot be used, with
// nothing left behind.
static void run_mounted(const char* image, int64_t offset, int argc, char** argv) {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return;
  const char* tmp = getenv("TMPDIR");
  if (!tmp || tmp[0] != '/') tmp = "/tmp";
  char mountpoint[PATH_MAX];
  if (snprintf(mountpoint, sizeof mountpoint, "%s/.mount_orvalis-XXXXXX", tmp) >=
          (int)sizeof mountpoint ||
      !mkdtemp(mountpoint))
    return;

  sqfs_ll* ll = sqfs_ll_open(image, (size_t)offset);
  if (!ll) {
    rmdir(mountpoint);
    return;
  }
  struct fuse_lowlevel_ops ops;
  memset(&ops, 0, sizeof ops);
  ops.getattr = sqfs_ll_op_getattr;
  ops.opendir = sqfs_ll_op_opendir;
  ops.releasedir = sqfs_ll_op_releasedir;
  ops.readdir = sqfs_ll_op_readdir;
  ops.lookup = sqfs_ll_op_lookup;
  ops.open = sqfs_ll_op_open;
  ops.create = sqfs_ll_op_create;
  ops.release = sqfs_ll_op_release;
  ops.read = sqfs_ll_op_read;
  ops.readlink = sqfs_ll_op_readlink;
  ops.listxattr = sqfs_ll_op_listxattr;
  ops.getxattr = sqfs_ll_op_getxattr;
  ops.forget = sqfs_ll_op_forget;
  ops.statfs = stfs_ll_op_statfs;
  char* fuse_argv[] = {argv[0], "-o", "ro,fsname=orvalis-appimage,subtype=orvalis-appimage", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  sqfs_ll_chan ch;
  fuse_set_log_func(quiet_log);  // a refused mount only means the extracted copy
  const sqfs_err mounted = sqfs_ll_mount(&ch, mountpoint, &args, &ops, sizeof ops, ll);
  if (mounted != SQFS_OK) {
    rmdir(mountpoint);
    return;
  }
  const int fuse_fd = fuse_session_fd(ch.session);
  fcntl(fuse_fd, F_SETFD, FD_CLOEXEC);

  // The server: its own session, away from the caller's terminal and pipes, so it outlives the
  // runtime for as long as something still runs from the image.
  const pid_t server = fork();
  if (server < 0) {
    lazy_unmount(mountpoint);
    rmdir(mountpoint);
    return;
  }
  if (server == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    fuse_session_loop(ch.session);
    _exit(0);
  }
  close(fuse_fd);

  set_env(image, mountpoint, argv[0]);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = forward_signal;
  sigemptyset(&sa.sa_mask);
  const int forwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (size_t i = 0; i < sizeof forwarded / sizeof *forwarded; ++i)
    sigaction(forwarded[i], &sa, NULL);

  const pid_t child = fork();
  if (child == 0) exec_app(mountpoint, argc, argv);
  int status = 1 << 8;
  if (child > 0) {
    app_pid = child;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  } else {
    fail_errno("cannot start the application from", mountpoint);
  }
  lazy_unmount(mountpoint);
  rmdir(mountpoint);
  exit(ai_exit_status(status));
}

int main(int argc, char** argv) {
  char image[PATH_MAX];
  if (!realpath("/proc/self/exe", image)) {
    fail("cannot find its own file");
    return 127;
  }
  const int fd = open(image, O_RDONLY | O_CLOEXEC);
  const int64_t offset = fd < 0 ? -1 : ai_elf_end(fd);
  if (offset < 0 || !ai_is_squashfs(fd, offset)) {
    fail("no image is appended to this file");
    return 127;
  }

  switch (ai_action_of(argc, argv)) {
    case AI_VERSION:
      printf("orvalis AppImage runtime %s\n", RUNTIME_VERSION);
      return 0;
    case AI_EXTRACT:
      return extract_to(image, offset, "squashfs-root") == 0 ? 0 : 1;
    case AI_RUN:
      break;
  }

  run_mounted(image, offset, argc, argv);
  char appdir[PATH_MAX];
  if (cached_copy(fd, image, offset, appdir, sizeof appdir) != 0) return 127;
  close(fd);
  set_env(image, appdir, argv[0]);
  exec_app(appdir, argc, argv);
  return 127;
}
