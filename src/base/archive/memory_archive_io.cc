#include "base/archive/memory_archive_io.h"

#include <algorithm>
#include <cstring>
#include <utility>

MemoryArchiveIO::MemoryArchiveIO(std::string bytes)
    : owned_(std::move(bytes)), bytes_(owned_) {}

MemoryArchiveIO::MemoryArchiveIO(const char* data, size_t size)
    : bytes_(data, size) {}

MemoryArchiveIO::~MemoryArchiveIO() = default;

bool MemoryArchiveIO::good() {
  return !eof_ && !failed_;
}

bool MemoryArchiveIO::read(void* ptr, int size) {
  read_some(ptr, size);
  return good();
}

bool MemoryArchiveIO::seek(int position) {
  eof_ = false;
  if (position < 0 || !good()) {
    failed_ = true;
    return false;
  }
  position_ = position;
  return true;
}

int MemoryArchiveIO::read_some(void* ptr, int size) {
  if (size < 0 || !good()) {
    failed_ = true;
    return 0;
  }
  const int64_t available =
      std::max<int64_t>(0, static_cast<int64_t>(bytes_.size()) - position_);
  const int got = static_cast<int>(std::min<int64_t>(available, size));
  if (got > 0) {
    memcpy(ptr, bytes_.data() + position_, static_cast<size_t>(got));
    position_ += got;
  }
  if (got < size) {
    eof_ = true;
    failed_ = true;
  }
  return got;
}

int64_t MemoryArchiveIO::size() {
  return static_cast<int64_t>(bytes_.size());
}
