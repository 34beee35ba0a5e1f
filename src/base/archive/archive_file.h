// The extents of a resource archive: ArchiveDirectory (its 64-byte name
// records) and ArchiveFile (bytes read on demand through the owning
// archive's stream). Extents are made and owned by an Archive.
#ifndef BASE_ARCHIVE_ARCHIVE_FILE_H_
#define BASE_ARCHIVE_ARCHIVE_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

class Archive;

// Extent table flags.
constexpr int32_t kExtentDirectory = 0;
constexpr int32_t kExtentFile = 1;

class ArchiveExtent {
 public:
  ArchiveExtent(Archive* archive, int32_t idx, int32_t offset, int32_t length);
  ArchiveExtent(const ArchiveExtent&) = delete;
  ArchiveExtent& operator=(const ArchiveExtent&) = delete;
  virtual ~ArchiveExtent();

  virtual bool is_directory() const { return false; }
  virtual bool is_file() const { return false; }

  Archive* archive() const { return archive_; }
  int32_t idx() const { return idx_; }
  int32_t offset() const { return offset_; }
  int32_t length() const { return length_; }

 protected:
  Archive* archive_;
  int32_t idx_;
  int32_t offset_;
  int32_t length_;
};

// One 64-byte directory record: the child's extent index and its name,
// at most 59 bytes, NUL-terminated (byte 63 of the record is always 0).
struct ArchiveDirectoryEntry {
  static constexpr int kSize = 64;
  static constexpr int kNameSize = 60;

  int32_t extent_index;
  char name[kNameSize];

  // The name's bytes before the first NUL.
  std::string name_string() const;
  // True when the name is exactly `other`, byte for byte.
  bool name_equals(const std::string& other) const;
};

class ArchiveDirectory : public ArchiveExtent {
 public:
  using ArchiveExtent::ArchiveExtent;
  ~ArchiveDirectory() override;

  bool is_directory() const override { return true; }

  // True when a record is named `name` (bytewise, case-sensitive).
  bool exists(const std::string& name) const;
  // The extent of the first record named `name`; null when there is none,
  // or when that record names no extent of the archive.
  ArchiveExtent* find(const std::string& name) const;

  // The records in file order; directories that share their offset and
  // record count share one vector.
  const std::vector<ArchiveDirectoryEntry>& entries() const;

 private:
  friend class Archive;

  // Owned by the archive; null until the records are read.
  const std::vector<ArchiveDirectoryEntry>* entries_ = nullptr;
};

class ArchiveFile : public ArchiveExtent {
 public:
  using ArchiveExtent::ArchiveExtent;
  ~ArchiveFile() override;

  bool is_file() const override { return true; }

  // Reads the whole file into `ptr`, which must hold length() bytes. True on
  // success; a failed seek or read logs and throws std::runtime_error.
  virtual bool load(unsigned char* ptr);
  // Throws what load() would throw, leaving the stream as load() would, when
  // the file's bytes cannot all lie in the archive (a negative offset, or an
  // extent past the archive's end): a corrupt length is refused before a
  // buffer is made for it.
  void check_in_archive();
  // Reads `size` bytes from `offset` bytes into the file. The caller keeps
  // offset + size within the file; failures throw as for load().
  virtual bool read(unsigned char* ptr, int size, int offset);
};

#endif  // BASE_ARCHIVE_ARCHIVE_FILE_H_
