#include "base/archive/stream_archive_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"

namespace {

constexpr char kSourceFile[] = "src/base/archive/stream_archive_io";

// Opens `path` for reading when it is a regular file (after following
// links) and sets `size` to its length; -1 otherwise. O_NONBLOCK keeps the
// open of a FIFO without a writer from waiting for one; it changes nothing
// for a regular file.
int open_regular_file(const std::string& path, int64_t* size) {
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return -1;
  }
  struct stat status;
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return -1;
  }
  *size = static_cast<int64_t>(status.st_size);
  return fd;
}

}  // namespace

StreamArchiveIO::StreamArchiveIO(const std::string& name) {
  FilePath path =
      PathService::get(kPathExecutableDirectory).append(FilePath(name));
  if (!path.exists()) {
    path = PathService::get(kPathResources).append(FilePath(name));
    if (!path.exists()) {
      logging::LogMessage(kSourceFile, 21, logging::kLogWarning).stream()
          << "Could not find archive";
    }
  }
  fd_ = open_regular_file(path.path_, &size_);
  if (fd_ < 0) {
    logging::LogMessage(kSourceFile, 27, logging::kLogWarning).stream()
        << "Could not open archive file at " << path.path_;
    set_failed();
  }
}

StreamArchiveIO::~StreamArchiveIO() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

int64_t StreamArchiveIO::size() {
  return size_;
}

int StreamArchiveIO::read_at(void* ptr, int size, int64_t position) {
  auto* out = static_cast<unsigned char*>(ptr);
  int got = 0;
  while (got < size) {
    const ssize_t n = pread(fd_, out + got, static_cast<size_t>(size - got),
                            static_cast<off_t>(position + got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<int>(n);
  }
  return got;
}

bool PositionedArchiveIO::good() {
  return !eof_ && !failed_;
}

bool PositionedArchiveIO::read(void* ptr, int size) {
  read_some(ptr, size);
  return good();
}

bool PositionedArchiveIO::seek(int position) {
  eof_ = false;
  if (position < 0 || !good()) {
    failed_ = true;
    return false;
  }
  position_ = position;
  return true;
}

int PositionedArchiveIO::read_some(void* ptr, int size) {
  if (size < 0 || !good()) {
    failed_ = true;
    return 0;
  }
  const int got = size > 0 ? read_at(ptr, size, position_) : 0;
  position_ += got;
  if (got < size) {
    eof_ = true;
    failed_ = true;
  }
  return got;
}
