// The read-only database file system "archive", which serves database files
// straight from the asset manager's in-memory copies of archive files, and
// the helpers beside the engine's per-thread randomness function (defined in
// archive_vfs.cc: every thread draws the same fixed byte sequence).
#ifndef BASE_ARCHIVE_ARCHIVE_VFS_H_
#define BASE_ARCHIVE_ARCHIVE_VFS_H_

#include <pthread.h>

// Registers the "archive" file system with the database engine, once per
// process and not as the default. Returns an SQLite result code; every call
// after the first returns SQLITE_OK (0) without registering again.
int archive_vfs_register();

// Thread-local-storage helpers beside the randomness function. tls_alloc
// returns a new key whose destructor is sqlite3_free, or 0 when none could be
// made; tls_set_value returns 0 on success.
pthread_key_t tls_alloc();
void* tls_get_value(pthread_key_t key);
int tls_set_value(pthread_key_t key, void* value);

#endif  // BASE_ARCHIVE_ARCHIVE_VFS_H_
