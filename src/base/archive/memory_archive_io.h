// MemoryArchiveIO: an ArchiveIO over archive bytes held in memory, with the
// seek and read rules of StreamArchiveIO, so that an archive can be opened
// without a file (the fuzz targets and tests do).
#ifndef BASE_ARCHIVE_MEMORY_ARCHIVE_IO_H_
#define BASE_ARCHIVE_MEMORY_ARCHIVE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/archive/stream_archive_io.h"

class MemoryArchiveIO : public ArchiveIO {
 public:
  // Serves `bytes`, which the object keeps.
  explicit MemoryArchiveIO(std::string bytes);
  // Serves the `size` bytes at `data` without a copy: they must outlive the
  // object and stay unchanged while it is used.
  MemoryArchiveIO(const char* data, size_t size);
  ~MemoryArchiveIO() override;

  // As StreamArchiveIO: a failed read or seek sticks, a seek past the end
  // succeeds and the next read fails, a seek clears end of file only.
  bool good() override;
  bool read(void* ptr, int size) override;
  bool seek(int position) override;
  int read_some(void* ptr, int size) override;
  int64_t size() override;

 private:
  std::string owned_;
  std::string_view bytes_;
  int64_t position_ = 0;
  bool eof_ = false;
  bool failed_ = false;
};

#endif  // BASE_ARCHIVE_MEMORY_ARCHIVE_IO_H_
