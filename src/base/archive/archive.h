// Archive: the reader of a resource archive file. It reads the extent table
// and every directory's records once when opened, resolves absolute paths
// to extents, walks all files depth first, and leaves file bytes on disk
// until an ArchiveFile is loaded. It never writes.
#ifndef BASE_ARCHIVE_ARCHIVE_H_
#define BASE_ARCHIVE_ARCHIVE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/archive/archive_file.h"
#include "base/archive/archive_path.h"
#include "base/archive/stream_archive_io.h"

class Archive {
 public:
  // The header field that holds the extent table's offset.
  static constexpr int kExtentTablePointerOffset = 4;
  static constexpr int kExtentRecordSize = 16;
  // Directories nested deeper than this are refused by the walk.
  static constexpr int kMaxDirectoryDepth = 1024;
  // Paths longer than a host path (4,096 bytes) are refused by the walk,
  // which keeps every key short enough to match without running out of
  // stack, and keys no longer than a packed tree's.
  static constexpr size_t kMaxPathLength = 4096;
  // The most directory records one walk takes, "." and ".." included, when
  // the caller sets no lower bound; the archive's own bound below applies
  // as well.
  static constexpr uint64_t kMaxWalkRecords = uint64_t{1} << 26;

  // Bounds that keep the work of opening and walking an archive in
  // proportion to its size, in bytes (the source's size, or 2^31 when the
  // source cannot tell). An archive packed from a tree takes each directory
  // record once, so its records take no more bytes than the archive, and
  // its file paths are shorter than a host path (4,096 bytes) while each
  // file costs 80 bytes of records: a 51st of the bounds below at most.
  //
  // Directory records held after opening, directories that share their
  // offset and record count counted once: two per 64 bytes of archive,
  // plus kDirectoryRecordAllowance.
  static constexpr uint64_t kDirectoryRecordsPerRecordSize = 2;
  static constexpr uint64_t kDirectoryRecordAllowance = 4096;
  // Directory records one walk takes: 16 per 64 bytes of archive, plus
  // kWalkRecordAllowance. A directory named by several records is walked
  // once per name, within this bound.
  static constexpr uint64_t kWalkRecordsPerRecordSize = 16;
  static constexpr uint64_t kWalkRecordAllowance = uint64_t{1} << 16;
  // Bytes of the file paths one walk reports: 128 per byte of archive,
  // plus kWalkPathByteAllowance.
  static constexpr uint64_t kWalkPathBytesPerByte = 128;
  static constexpr uint64_t kWalkPathByteAllowance = uint64_t{1} << 20;

  using WalkFunction =
      std::function<void(Archive*, ArchiveFile*, ArchivePath&)>;

  // Opens the archive file `name` (looked up by StreamArchiveIO) and reads
  // its tables. A file that cannot be opened gives an archive that is not
  // good; a file that cannot be read as an archive throws
  // std::runtime_error: a failed read or seek, a directory record whose
  // byte 63 is not 0 ("bad archive"), a negative table or extent length, an
  // extent 0 that is not a directory, or more directory records than
  // directory_record_limit() ("bad archive: ...").
  explicit Archive(const std::string& name);
  // Opens the archive that `io` serves, as above; an `io` that is not good
  // gives an archive that is not good.
  explicit Archive(std::unique_ptr<ArchiveIO> io);
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  // Destroys the extents, files last first, then directories last first,
  // then closes the file.
  virtual ~Archive();

  // True when the file is open and its stream has not failed.
  bool good() const;

  // The extent named by the absolute `path` ("/" is the root), or null.
  // A relative path logs an error and gives null. A path whose parent is
  // itself other than "/" (such as "//") names nothing.
  ArchiveExtent* find(const ArchivePath& path) const;

  // Calls `function` once per file, depth first in record order, with the
  // file's path relative to the root ("l10n/en.json"). Records named "."
  // and ".." are skipped. A directory named by several records is walked
  // under each name, so its files are reported once per path. Throws
  // "unknown type" for a record whose extent is neither a directory nor a
  // file, and "bad archive: ..." for a record naming no extent, a directory
  // containing itself or an ancestor, nesting deeper than
  // kMaxDirectoryDepth, a path longer than kMaxPathLength, a walk taking
  // more directory records than `max_records` or walk_record_limit(), or
  // file paths longer in all than walk_path_byte_limit().
  void walk(WalkFunction function, uint64_t max_records = kMaxWalkRecords);

  // The bounds above for this archive.
  uint64_t directory_record_limit() const;
  uint64_t walk_record_limit() const;
  uint64_t walk_path_byte_limit() const;
  // The directory records held: each record of directories that share their
  // offset and record count counted once.
  size_t directory_records_held() const { return directory_records_held_; }

  // The I/O object, still owned by the archive; null when not good.
  ArchiveIO* io() const { return io_.get(); }
  // The extent at `index` in table order; null when out of range or when
  // the record's flags were neither directory nor file.
  ArchiveExtent* extent(int32_t index) const;
  // The number of extent records read.
  size_t extent_count() const { return extents_.size(); }
  // The number of directory records, "." and ".." aside, that name a file,
  // counting the records of directories that share them once: what a walk
  // reports when no directory is shared.
  size_t file_record_count() const;
  // Extent 0; null when not good.
  ArchiveDirectory* root() const { return root_; }

 private:
  struct WalkState;

  void read_tables();
  bool read_int32(int32_t* value);
  // Appends the extent that a 16-byte table record describes.
  void add_extent(int32_t index, const unsigned char* record);
  void walk_internal(ArchiveDirectory* directory,
                     ArchivePath& path,
                     WalkFunction& function,
                     WalkState* state);

  std::unique_ptr<ArchiveIO> io_;
  // The extents in table order (null for unknown flags); the objects live
  // in the two pools below, which never move them.
  std::vector<ArchiveExtent*> extents_;
  std::deque<ArchiveFile> files_;
  std::deque<ArchiveDirectory> directories_;
  // The directory records, one block per distinct offset and record count;
  // directories point at their block.
  std::deque<std::vector<ArchiveDirectoryEntry>> record_blocks_;
  size_t directory_records_held_ = 0;
  // The size the bounds are taken from.
  uint64_t size_for_bounds_ = 0;
  ArchiveDirectory* root_ = nullptr;
};

#endif  // BASE_ARCHIVE_ARCHIVE_H_
