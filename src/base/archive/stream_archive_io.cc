#include "base/archive/stream_archive_io.h"

#include <ios>

#include "base/file_path.h"
#include "base/logging.h"
#include "base/path_service.h"

namespace {

constexpr char kSourceFile[] = "src/base/archive/stream_archive_io";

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
  file_stream_.open(path.path_, std::ios::in | std::ios::binary);
  if (!file_stream_.good()) {
    logging::LogMessage(kSourceFile, 27, logging::kLogWarning).stream()
        << "Could not open archive file at " << path.path_;
    file_stream_.close();
    file_stream_.setstate(std::ios::failbit);
  }
}

StreamArchiveIO::~StreamArchiveIO() = default;

int64_t StreamArchiveIO::size() {
  if (size_ == -2) {
    size_ = -1;
    if (good()) {
      const std::streampos here = file_stream_.tellg();
      file_stream_.seekg(0, std::ios::end);
      const std::streampos end = file_stream_.tellg();
      file_stream_.seekg(here);
      if (file_stream_.good() && end >= 0) size_ = static_cast<int64_t>(end);
    }
  }
  return size_;
}

bool StreamArchiveIO::good() {
  return file_stream_.is_open() && file_stream_.good();
}

bool StreamArchiveIO::read(void* ptr, int size) {
  if (size < 0) {
    file_stream_.setstate(std::ios::failbit);
    return false;
  }
  file_stream_.read(static_cast<char*>(ptr),
                    static_cast<std::streamsize>(size));
  return file_stream_.good();
}

bool StreamArchiveIO::seek(int position) {
  file_stream_.clear(file_stream_.rdstate() & ~std::ios::eofbit);
  if (position < 0) {
    file_stream_.setstate(std::ios::failbit);
    return false;
  }
  file_stream_.seekg(static_cast<std::streamoff>(position), std::ios::beg);
  return file_stream_.good();
}

int StreamArchiveIO::read_some(void* ptr, int size) {
  if (size < 0) {
    file_stream_.setstate(std::ios::failbit);
    return 0;
  }
  file_stream_.read(static_cast<char*>(ptr),
                    static_cast<std::streamsize>(size));
  return static_cast<int>(file_stream_.gcount());
}
