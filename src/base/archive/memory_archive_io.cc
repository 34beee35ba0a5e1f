#include "base/archive/memory_archive_io.h"

#include <algorithm>
#include <cstring>
#include <utility>

MemoryArchiveIO::MemoryArchiveIO(std::string bytes)
    : owned_(std::move(bytes)), bytes_(owned_) {}

MemoryArchiveIO::MemoryArchiveIO(const char* data, size_t size)
    : bytes_(data, size) {}

MemoryArchiveIO::~MemoryArchiveIO() = default;

int MemoryArchiveIO::read_at(void* ptr, int size, int64_t position) {
  const int64_t available =
      std::max<int64_t>(0, static_cast<int64_t>(bytes_.size()) - position);
  const int got = static_cast<int>(std::min<int64_t>(available, size));
  if (got > 0) {
    memcpy(ptr, bytes_.data() + position, static_cast<size_t>(got));
  }
  return got;
}

int64_t MemoryArchiveIO::size() {
  return static_cast<int64_t>(bytes_.size());
}
