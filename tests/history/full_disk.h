// A disk with no room left, for SQLite in this process: while a FullDisk lives, the default VFS is
// the real one underneath except that no file can grow. A write past a file's end fails the way
// the real VFS reports ENOSPC (SQLITE_FULL), and the shared-memory index of a WAL database
// cannot be created or extended (SQLITE_IOERR_SHMSIZE with errno ENOSPC), exactly as on a full
// file system. Reads, locks and writes inside a file's present size work as usual.
#pragma once

#include <sqlite3.h>

#include <cerrno>

namespace history_test {

class FullDisk {
 public:
  FullDisk() : base_(sqlite3_vfs_find(nullptr)) {
    vfs_ = *base_;
    vfs_.iVersion = 1;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.zName = "history-test-full-disk";
    vfs_.pAppData = this;
    vfs_.xOpen = &open;
    vfs_.xGetLastError = &last_error;
    sqlite3_vfs_register(&vfs_, 1);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  ~FullDisk() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }

 private:
  struct File {
    sqlite3_file self;
    sqlite3_file* real;
    FullDisk* disk;
  };

  static FullDisk* of(sqlite3_file* f) { return reinterpret_cast<File*>(f)->disk; }
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  int no_room(int code) {
    errno_ = ENOSPC;
    return code;
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out) {
    auto* disk = static_cast<FullDisk*>(vfs->pAppData);
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->disk = disk;
    file->self.pMethods = nullptr;
    const int rc = disk->base_->xOpen(disk->base_, name, file->real, flags, out);
    if (file->real->pMethods != nullptr) file->self.pMethods = &disk->methods();
    return rc;
  }

  static int last_error(sqlite3_vfs* vfs, int n, char* text) {
    auto* disk = static_cast<FullDisk*>(vfs->pAppData);
    if (disk->errno_ != 0) return disk->errno_;
    return disk->base_->xGetLastError(disk->base_, n, text);
  }

  static int close(sqlite3_file* f) {
    sqlite3_file* r = real(f);
    return r->pMethods->xClose(r);
  }
  static int read(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    sqlite3_file* r = real(f);
    return r->pMethods->xRead(r, buf, amount, offset);
  }
  static int write(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
    sqlite3_file* r = real(f);
    sqlite3_int64 size = 0;
    if (const int rc = r->pMethods->xFileSize(r, &size); rc != SQLITE_OK) return rc;
    if (offset + amount > size) return of(f)->no_room(SQLITE_FULL);
    return r->pMethods->xWrite(r, buf, amount, offset);
  }
  static int truncate(sqlite3_file* f, sqlite3_int64 size) {
    sqlite3_file* r = real(f);
    sqlite3_int64 now = 0;
    if (const int rc = r->pMethods->xFileSize(r, &now); rc != SQLITE_OK) return rc;
    if (size > now) return of(f)->no_room(SQLITE_FULL);
    return r->pMethods->xTruncate(r, size);
  }
  static int sync(sqlite3_file* f, int flags) {
    sqlite3_file* r = real(f);
    return r->pMethods->xSync(r, flags);
  }
  static int file_size(sqlite3_file* f, sqlite3_int64* size) {
    sqlite3_file* r = real(f);
    return r->pMethods->xFileSize(r, size);
  }
  static int lock(sqlite3_file* f, int level) {
    sqlite3_file* r = real(f);
    return r->pMethods->xLock(r, level);
  }
  static int unlock(sqlite3_file* f, int level) {
    sqlite3_file* r = real(f);
    return r->pMethods->xUnlock(r, level);
  }
  static int check_reserved(sqlite3_file* f, int* out) {
    sqlite3_file* r = real(f);
    return r->pMethods->xCheckReservedLock(r, out);
  }
  static int file_control(sqlite3_file* f, int op, void* arg) {
    sqlite3_file* r = real(f);
    // Growing a file ahead of time is refused like any other growth.
    if (op == SQLITE_FCNTL_SIZE_HINT) return SQLITE_OK;
    return r->pMethods->xFileControl(r, op, arg);
  }
  static int sector_size(sqlite3_file* f) {
    sqlite3_file* r = real(f);
    return r->pMethods->xSectorSize(r);
  }
  static int device(sqlite3_file* f) {
    sqlite3_file* r = real(f);
    return r->pMethods->xDeviceCharacteristics(r);
  }
  // A region of the index that does not exist yet would need room to be created.
  static int shm_map(sqlite3_file* f, int page, int page_size, int extend, void volatile** out) {
    sqlite3_file* r = real(f);
    const int rc = r->pMethods->xShmMap(r, page, page_size, 0, out);
    if (rc != SQLITE_OK || *out != nullptr || extend == 0) return rc;
    return of(f)->no_room(SQLITE_IOERR_SHMSIZE);
  }
  static int shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    sqlite3_file* r = real(f);
    return r->pMethods->xShmLock(r, offset, n, flags);
  }
  static void shm_barrier(sqlite3_file* f) {
    sqlite3_file* r = real(f);
    r->pMethods->xShmBarrier(r);
  }
  static int shm_unmap(sqlite3_file* f, int remove) {
    sqlite3_file* r = real(f);
    return r->pMethods->xShmUnmap(r, remove);
  }

  const sqlite3_io_methods& methods() {
    static const sqlite3_io_methods m = {
        .iVersion = 2,
        .xClose = &close,
        .xRead = &read,
        .xWrite = &write,
        .xTruncate = &truncate,
        .xSync = &sync,
        .xFileSize = &file_size,
        .xLock = &lock,
        .xUnlock = &unlock,
        .xCheckReservedLock = &check_reserved,
        .xFileControl = &file_control,
        .xSectorSize = &sector_size,
        .xDeviceCharacteristics = &device,
        .xShmMap = &shm_map,
        .xShmLock = &shm_lock,
        .xShmBarrier = &shm_barrier,
        .xShmUnmap = &shm_unmap,
        .xFetch = nullptr,
        .xUnfetch = nullptr,
    };
    return m;
  }

  sqlite3_vfs* base_;
  sqlite3_vfs vfs_{};
  int errno_ = 0;
};

}  // namespace history_test
