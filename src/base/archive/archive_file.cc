#include "base/archive/archive_file.h"

#include <algorithm>
#include <cstring>

#include "base/archive/archive.h"
#include "base/archive/stream_archive_io.h"
#include "base/error.h"

namespace {

constexpr char kSourceFile[] = "src/base/archive/archive_file";

}  // namespace

ArchiveExtent::ArchiveExtent(Archive* archive,
                             int32_t idx,
                             int32_t offset,
                             int32_t length)
    : archive_(archive), idx_(idx), offset_(offset), length_(length) {}

ArchiveExtent::~ArchiveExtent() = default;

std::string ArchiveDirectoryEntry::name_string() const {
  return std::string(name, strnlen(name, kNameSize));
}

bool ArchiveDirectoryEntry::name_equals(const std::string& other) const {
  const size_t length = strnlen(name, kNameSize);
  return length == other.size() && memcmp(name, other.data(), length) == 0;
}

ArchiveDirectory::~ArchiveDirectory() = default;

const std::vector<ArchiveDirectoryEntry>& ArchiveDirectory::entries() const {
  static const std::vector<ArchiveDirectoryEntry> kNoEntries;
  return entries_ != nullptr ? *entries_ : kNoEntries;
}

bool ArchiveDirectory::exists(const std::string& name) const {
  for (const ArchiveDirectoryEntry& entry : entries()) {
    if (entry.name_equals(name)) {
      return true;
    }
  }
  return false;
}

ArchiveExtent* ArchiveDirectory::find(const std::string& name) const {
  for (const ArchiveDirectoryEntry& entry : entries()) {
    if (entry.name_equals(name)) {
      return archive_->extent(entry.extent_index);
    }
  }
  return nullptr;
}

ArchiveFile::~ArchiveFile() = default;

bool ArchiveFile::load(unsigned char* ptr) {
  if (!archive_->io()->seek(offset_)) {
    base::throw_error(kSourceFile, 28, "archive_->io()->seek(offset_) failed");
  }
  if (!archive_->io()->read(ptr, length_)) {
    base::throw_error(kSourceFile, 29,
                      "archive_->io()->read(ptr, length_) failed");
  }
  return true;
}

void ArchiveFile::check_in_archive() {
  ArchiveIO* io = archive_->io();
  const int64_t archive_size = io->size();
  const bool past_end = archive_size >= 0 && int64_t{offset_} + length_ > archive_size;
  if (offset_ >= 0 && !past_end) {
    return;
  }
  // The bytes cannot all be there. Fail as load() would, seek first, then a
  // read that runs out, but read what there is into a small buffer rather
  // than one of length_ bytes.
  if (!io->seek(offset_)) {
    base::throw_error(kSourceFile, 28, "archive_->io()->seek(offset_) failed");
  }
  unsigned char scratch[4096];
  for (int64_t remaining = length_; remaining > 0;) {
    const int chunk = static_cast<int>(std::min<int64_t>(remaining, sizeof scratch));
    if (io->read_some(scratch, chunk) < chunk) {
      break;
    }
    remaining -= chunk;
  }
  base::throw_error(kSourceFile, 29, "archive_->io()->read(ptr, length_) failed");
}

bool ArchiveFile::read(unsigned char* ptr, int size, int offset) {
  // The position is a 32-bit sum; wrap it explicitly rather than overflow.
  const int32_t position = static_cast<int32_t>(static_cast<uint32_t>(offset_) +
                                                static_cast<uint32_t>(offset));
  if (!archive_->io()->seek(position)) {
    base::throw_error(kSourceFile, 34,
                      "archive_->io()->seek(offset_ + offset) failed");
  }
  if (!archive_->io()->read(ptr, size)) {
    base::throw_error(kSourceFile, 35,
                      "archive_->io()->read(ptr, size) failed");
  }
  return true;
}
