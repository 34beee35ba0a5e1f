// The "archive" database file system: a read-only VFS whose files are assets
// of the asset manager. Opening a file takes the asset's in-memory copy of the
// whole file and every read is a copy from it; nothing goes to disk.
//
// Left out on purpose, since the files are immutable archive contents:
// - writing and truncation: refused with SQLITE_IOERR_WRITE/_TRUNCATE, and
//   every open reports SQLITE_OPEN_READONLY whatever it asked for;
// - locking and change detection: the files carry SQLITE_IOCAP_IMMUTABLE, so
//   locks succeed without doing anything and no lock is ever reserved;
// - deletion and syncing: succeed without doing anything;
// - journals, WAL, shared memory and memory mapping: version-1 methods only;
// - nameless temporary files: refused with SQLITE_CANTOPEN, this file system
//   serves archive assets only.
// Loading libraries, randomness, sleeping, the clock and the last system
// error are passed on to the default file system.
//
// The engine's randomness function sqlite3_randomness is also defined here:
// a per-thread RC4 generator keyed with a fixed key, so that every thread of
// every run draws the same byte sequence. It takes the place of the engine's
// own function through the dynamic linker: the engine is linked as a shared
// library that calls its public sqlite3_randomness through the symbol table,
// and the program's definition comes first.
#include "base/archive/archive_vfs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include <sqlite3.h>

#include "base/asset_manager.h"

namespace {

// The record registered with the engine: the engine's structure first, then
// the default file system that everything but files is passed on to.
struct ArchiveVfs {
  sqlite3_vfs base;
  sqlite3_vfs* parent_vfs;
};

// The engine allocates szOsFile bytes for a file and runs no constructor or
// destructor: xOpen places the object in them and xClose ends it.
struct ArchiveVfsFile {
  sqlite3_file base;
  std::shared_ptr<Asset> asset;
};

sqlite3_vfs* parent_of(sqlite3_vfs* vfs) {
  return reinterpret_cast<ArchiveVfs*>(vfs)->parent_vfs;
}

ArchiveVfsFile* file_of(sqlite3_file* file) {
  return reinterpret_cast<ArchiveVfsFile*>(file);
}

// --- File methods ---

// Ends the file object; the engine frees its memory afterwards. Also called
// for a file whose open failed, which holds no asset.
int archive_close(sqlite3_file* file) {
  file_of(file)->~ArchiveVfsFile();
  return SQLITE_OK;
}

// Fills `amount` bytes of `buffer` from `offset`. A read that runs past the
// end copies what exists, zero-fills the rest and reports a short read; one
// that starts past the end is an error and leaves buffer untouched.
int archive_read(sqlite3_file* file,
                 void* buffer,
                 int amount,
                 sqlite3_int64 offset) {
  const std::shared_ptr<Asset>& asset = file_of(file)->asset;
  if (!asset || amount < 0 || offset < 0)
    return SQLITE_IOERR_READ;
  const sqlite3_int64 size = asset->size_;
  if (offset > size)
    return SQLITE_IOERR_READ;
  const sqlite3_int64 n = std::min<sqlite3_int64>(size - offset, amount);
  auto* out = static_cast<unsigned char*>(buffer);
  if (n > 0)
    std::memcpy(out, asset->data_.get() + offset, static_cast<size_t>(n));
  if (n < amount) {
    std::memset(out + n, 0, static_cast<size_t>(amount - n));
    return SQLITE_IOERR_SHORT_READ;
  }
  return SQLITE_OK;
}

int archive_write(sqlite3_file*, const void*, int, sqlite3_int64) {
  return SQLITE_IOERR_WRITE;
}

int archive_truncate(sqlite3_file*, sqlite3_int64) {
  return SQLITE_IOERR_TRUNCATE;
}

int archive_sync(sqlite3_file*, int) {
  return SQLITE_OK;
}

int archive_file_size(sqlite3_file* file, sqlite3_int64* size) {
  const std::shared_ptr<Asset>& asset = file_of(file)->asset;
  *size = asset ? static_cast<sqlite3_int64>(asset->size_) : 0;
  return SQLITE_OK;
}

int archive_lock(sqlite3_file*, int) {
  return SQLITE_OK;
}

int archive_unlock(sqlite3_file*, int) {
  return SQLITE_OK;
}

int archive_check_reserved_lock(sqlite3_file*, int* result) {
  *result = 0;
  return SQLITE_OK;
}

// No file control is understood; the engine falls back to its defaults.
int archive_file_control(sqlite3_file*, int, void*) {
  return SQLITE_NOTFOUND;
}

// 0 lets the engine use its default sector size.
int archive_sector_size(sqlite3_file*) {
  return 0;
}

// Immutable: the engine opens the file read-only and skips locking and
// change detection.
int archive_device_characteristics(sqlite3_file*) {
  return SQLITE_IOCAP_IMMUTABLE;
}

const sqlite3_io_methods archive_io_methods = {
    1,  // iVersion: no shared memory, no fetch/unfetch.
    archive_close,
    archive_read,
    archive_write,
    archive_truncate,
    archive_sync,
    archive_file_size,
    archive_lock,
    archive_unlock,
    archive_check_reserved_lock,
    archive_file_control,
    archive_sector_size,
    archive_device_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// --- File-system methods ---

// Opens the asset `name`. The methods pointer is set before anything else,
// so the engine calls xClose on a failed open as well. A missing asset (the
// asset manager has logged it) is SQLITE_CANTOPEN; so is a nameless
// temporary file, which this file system cannot hold.
int archive_open(sqlite3_vfs*,
                 const char* name,
                 sqlite3_file* file,
                 int,
                 int* out_flags) {
  auto* archive_file = new (file) ArchiveVfsFile();
  archive_file->base.pMethods = &archive_io_methods;
  if (!name)
    return SQLITE_CANTOPEN;
  try {
    archive_file->asset = AssetManager::instance().find(AssetPath(name));
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  } catch (...) {
    // No exception may cross the engine's C frames.
    return SQLITE_CANTOPEN;
  }
  if (out_flags)
    *out_flags = SQLITE_OPEN_READONLY;
  return SQLITE_OK;
}

int archive_delete(sqlite3_vfs*, const char*, int) {
  return SQLITE_OK;
}

// Nothing is writable; any other question is whether the asset exists.
int archive_access(sqlite3_vfs*, const char* name, int flags, int* result) {
  *result = 0;
  if (flags == SQLITE_ACCESS_READWRITE)
    return SQLITE_OK;
  try {
    *result = AssetManager::instance().exists(AssetPath(name)) ? 1 : 0;
  } catch (...) {
    return SQLITE_IOERR_ACCESS;
  }
  return SQLITE_OK;
}

// Names are used as given: relative, never resolved against a directory.
// The rest of `out` is filled with NUL bytes. A name that does not fit
// (with its NUL) is cut and refused, so the engine never reads an
// unterminated name.
int archive_fullpathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (size <= 0)
    return SQLITE_CANTOPEN;
  std::strncpy(out, name, static_cast<size_t>(size));
  if (out[size - 1] != '\0') {
    out[size - 1] = '\0';
    return SQLITE_CANTOPEN;
  }
  return SQLITE_OK;
}

void* archive_dlopen(sqlite3_vfs* vfs, const char* filename) {
  sqlite3_vfs* parent = parent_of(vfs);
  return parent->xDlOpen ? parent->xDlOpen(parent, filename) : nullptr;
}

void archive_dlerror(sqlite3_vfs* vfs, int size, char* message) {
  sqlite3_vfs* parent = parent_of(vfs);
  if (parent->xDlError)
    parent->xDlError(parent, size, message);
}

void (*archive_dlsym(sqlite3_vfs* vfs,
                     void* handle,
                     const char* symbol))(void) {
  sqlite3_vfs* parent = parent_of(vfs);
  return parent->xDlSym ? parent->xDlSym(parent, handle, symbol) : nullptr;
}

void archive_dlclose(sqlite3_vfs* vfs, void* handle) {
  sqlite3_vfs* parent = parent_of(vfs);
  if (parent->xDlClose)
    parent->xDlClose(parent, handle);
}

// The default file system is required to have the following four.
int archive_randomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* parent = parent_of(vfs);
  return parent->xRandomness(parent, size, out);
}

int archive_sleep(sqlite3_vfs* vfs, int microseconds) {
  sqlite3_vfs* parent = parent_of(vfs);
  return parent->xSleep(parent, microseconds);
}

int archive_currenttime(sqlite3_vfs* vfs, double* julian_day) {
  sqlite3_vfs* parent = parent_of(vfs);
  return parent->xCurrentTime(parent, julian_day);
}

int archive_getlasterror(sqlite3_vfs* vfs, int size, char* message) {
  sqlite3_vfs* parent = parent_of(vfs);
  return parent->xGetLastError(parent, size, message);
}

// --- Per-thread randomness ---

// One thread's RC4 state.
struct ThreadPrngState {
  unsigned char is_init;  // 1 once keyed; 0 before and after a reset.
  unsigned char i;
  unsigned char j;
  unsigned char s[256];
};

// The generator key is this block written 16 times in a row.
constexpr unsigned char kPrngKeyBlock[16] = {0x56, 0x41, 0x4e, 0x54, 0x4f, 0x52,
                                             0x45, 0x4c, 0x4c, 0x2d, 0x50, 0x52,
                                             0x4e, 0x47, 0x21, 0x00};

// The key whose slots hold each thread's state; sqlite3_free releases a
// state when its thread ends. 0 is a valid key on Linux, so its creation
// is recorded in its own flag.
pthread_key_t wsdPrngKey = 0;
std::atomic<bool> prng_key_created{false};

// Used only by a thread whose own state could not be made, under the
// engine's PRNG mutex.
ThreadPrngState fallback_state;

// Creates wsdPrngKey once. With the engine's core mutexes disabled the
// static mutex is a no-op, and sqlite3_mutex_enter/leave ignore a null one.
bool ensure_prng_key() {
  if (prng_key_created.load(std::memory_order_acquire))
    return true;
  sqlite3_mutex* mutex = sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_PRNG);
  sqlite3_mutex_enter(mutex);
  if (!prng_key_created.load(std::memory_order_relaxed) &&
      pthread_key_create(&wsdPrngKey, sqlite3_free) == 0) {
    prng_key_created.store(true, std::memory_order_release);
  }
  sqlite3_mutex_leave(mutex);
  return prng_key_created.load(std::memory_order_acquire);
}

// The calling thread's state, made zero-filled on its first call; null when
// it cannot be made.
ThreadPrngState* thread_prng_state() {
  if (!ensure_prng_key())
    return nullptr;
  auto* state = static_cast<ThreadPrngState*>(pthread_getspecific(wsdPrngKey));
  if (state)
    return state;
  state =
      static_cast<ThreadPrngState*>(sqlite3_malloc(sizeof(ThreadPrngState)));
  if (!state)
    return nullptr;
  std::memset(state, 0, sizeof(ThreadPrngState));
  if (pthread_setspecific(wsdPrngKey, state) != 0) {
    sqlite3_free(state);
    return nullptr;
  }
  return state;
}

// The RC4 key schedule. Output starts with i = 0 and j as the schedule
// leaves it.
void key_prng(ThreadPrngState* state) {
  unsigned char key[256];
  for (size_t block = 0; block < sizeof(key); block += sizeof(kPrngKeyBlock))
    std::memcpy(key + block, kPrngKeyBlock, sizeof(kPrngKeyBlock));
  state->i = 0;
  state->j = 0;
  for (int k = 0; k < 256; ++k)
    state->s[k] = static_cast<unsigned char>(k);
  for (int k = 0; k < 256; ++k) {
    state->j = static_cast<unsigned char>(state->j + state->s[k] + key[k]);
    std::swap(state->s[k], state->s[state->j]);
  }
  state->is_init = 1;
}

// Resets `state` for a count of 0 or less or a null buffer, else writes
// `count` bytes of the RC4 output to `buffer`.
void draw(ThreadPrngState* state, int count, void* buffer) {
  if (count <= 0 || !buffer) {
    state->is_init = 0;
    return;
  }
  if (!state->is_init)
    key_prng(state);
  auto* out = static_cast<unsigned char*>(buffer);
  for (int n = 0; n < count; ++n) {
    state->i = static_cast<unsigned char>(state->i + 1);
    state->j = static_cast<unsigned char>(state->j + state->s[state->i]);
    std::swap(state->s[state->i], state->s[state->j]);
    out[n] = state->s[static_cast<unsigned char>(state->s[state->i] +
                                                 state->s[state->j])];
  }
}

}  // namespace

int archive_vfs_register() {
  static bool initialized = false;
  if (initialized)
    return SQLITE_OK;
  initialized = true;

  auto* vfs = static_cast<ArchiveVfs*>(sqlite3_malloc(sizeof(ArchiveVfs)));
  if (!vfs)
    return SQLITE_NOMEM;
  sqlite3_vfs* parent = sqlite3_vfs_find(nullptr);
  if (!parent) {
    sqlite3_free(vfs);
    return SQLITE_ERROR;
  }
  std::memset(vfs, 0, sizeof(ArchiveVfs));
  vfs->base.iVersion = 1;
  vfs->base.szOsFile = sizeof(ArchiveVfsFile);
  vfs->base.mxPathname = parent->mxPathname;
  vfs->base.zName = "archive";
  vfs->base.xOpen = archive_open;
  vfs->base.xDelete = archive_delete;
  vfs->base.xAccess = archive_access;
  vfs->base.xFullPathname = archive_fullpathname;
  vfs->base.xDlOpen = archive_dlopen;
  vfs->base.xDlError = archive_dlerror;
  vfs->base.xDlSym = archive_dlsym;
  vfs->base.xDlClose = archive_dlclose;
  vfs->base.xRandomness = archive_randomness;
  vfs->base.xSleep = archive_sleep;
  vfs->base.xCurrentTime = archive_currenttime;
  vfs->base.xGetLastError = archive_getlasterror;
  vfs->parent_vfs = parent;
  return sqlite3_vfs_register(&vfs->base, 0);
}

pthread_key_t tls_alloc() {
  pthread_key_t key = 0;
  if (pthread_key_create(&key, sqlite3_free) != 0)
    return 0;
  return key;
}

void* tls_get_value(pthread_key_t key) {
  return pthread_getspecific(key);
}

int tls_set_value(pthread_key_t key, void* value) {
  return pthread_setspecific(key, value);
}

// The engine's randomness function: `count` bytes of the calling thread's
// generator into `buffer`, or, for a count of 0 or less or a null buffer, a
// reset of that thread's generator so that its next request starts the
// sequence again. The engine calls it itself (randomblob(), temporary names,
// and a reset when it sees a new process id).
void sqlite3_randomness(int count, void* buffer) {
  if (sqlite3_initialize() != SQLITE_OK)
    return;
  if (ThreadPrngState* state = thread_prng_state()) {
    draw(state, count, buffer);
    return;
  }
  sqlite3_mutex* mutex = sqlite3_mutex_alloc(SQLITE_MUTEX_STATIC_PRNG);
  sqlite3_mutex_enter(mutex);
  draw(&fallback_state, count, buffer);
  sqlite3_mutex_leave(mutex);
}
