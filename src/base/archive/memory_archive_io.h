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

class MemoryArchiveIO : public PositionedArchiveIO {
 public:
  // Serves `bytes`, which the object keeps.
  explicit MemoryArchiveIO(std::string bytes);
  // Serves the `size` bytes at `data` without a copy: they must outlive the
  // object and stay unchanged while it is used.
  MemoryArchiveIO(const char* data, size_t size);
  ~MemoryArchiveIO() override;

  int64_t size() override;

 private:
  int read_at(void* ptr, int size, int64_t position) override;

  std::string owned_;
  std::string_view bytes_;
};

#endif  // BASE_ARCHIVE_MEMORY_ARCHIVE_IO_H_
