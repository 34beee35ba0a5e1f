#include "base/archive/archive.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/keyed_hash.h"
#include "base/logging.h"
#include "base/path_text.h"
#include "base/string_util.h"

namespace {

constexpr char kSourceFile[] = "src/base/archive/archive";

// Vectors are reserved up to this many slots from the counts in the file,
// and no more than the file holds from where they are read; a count larger
// than that fails at its read instead of reserving memory for it.
constexpr int32_t kMaxReserve = 1 << 16;
// Extent and directory records are read this many at a time.
constexpr int32_t kRecordsPerChunk = 1024;

constexpr uint8_t kOffPath = 0;
constexpr uint8_t kOnPath = 1;

int32_t decode_int32(const unsigned char* bytes) {
  const uint32_t value = static_cast<uint32_t>(bytes[0]) |
                         (static_cast<uint32_t>(bytes[1]) << 8) |
                         (static_cast<uint32_t>(bytes[2]) << 16) |
                         (static_cast<uint32_t>(bytes[3]) << 24);
  return static_cast<int32_t>(value);
}

// True for records named exactly "." or "..".
bool is_dot_name(const ArchiveDirectoryEntry& entry) {
  const char* name = entry.name;
  return name[0] == '.' &&
         (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The slots to reserve for `count` records of `record_size` bytes read from
// `offset` of a source of `size` bytes (-1 when not known).
int32_t reserve_count(int32_t count,
                      int64_t offset,
                      int record_size,
                      int64_t size) {
  int64_t fit = kMaxReserve;
  if (size >= 0) {
    fit = std::min(fit, std::max<int64_t>(0, (size - offset) / record_size));
  }
  return static_cast<int32_t>(std::min<int64_t>(count, fit));
}

[[noreturn]] void throw_bad_archive(const std::string& detail) {
  throw std::runtime_error("bad archive: " + detail);
}

}  // namespace

struct Archive::WalkState {
  // kOnPath for the directories between the root and the one being walked.
  std::vector<uint8_t> directories;
  int depth = 0;
  // Records the walk may still take.
  uint64_t records_left = 0;
  uint64_t max_records = 0;
  // Bytes of file paths the walk may still report.
  uint64_t path_bytes_left = 0;
  uint64_t max_path_bytes = 0;
  // The path handed to the function, a copy of the walk's own, so that the
  // function cannot change what later paths are built from.
  ArchivePath file_path;
};

Archive::Archive(const std::string& name)
    : Archive(std::make_unique<StreamArchiveIO>(name)) {}

Archive::Archive(std::unique_ptr<ArchiveIO> io) : io_(std::move(io)) {
  if (io_ == nullptr || !io_->good()) {
    io_.reset();
    return;
  }
  read_tables();
}

Archive::~Archive() {
  extents_.clear();
  while (!files_.empty()) {
    files_.pop_back();
  }
  while (!directories_.empty()) {
    directories_.pop_back();
  }
  io_.reset();
}

bool Archive::good() const {
  return io_ != nullptr && io_->good();
}

bool Archive::read_int32(int32_t* value) {
  unsigned char bytes[4];
  if (!io_->read(bytes, sizeof(bytes))) {
    return false;
  }
  *value = decode_int32(bytes);
  return true;
}

void Archive::read_tables() {
  const int64_t size = io_->size();
  size_for_bounds_ = size >= 0 ? static_cast<uint64_t>(size) : uint64_t{1} << 31;
  if (!io_->seek(kExtentTablePointerOffset)) {
    base::throw_error(kSourceFile, 94,
                      "io_->seek(kExtentTablePointerOffset) failed");
  }
  int32_t table_offset = 0;
  int32_t table_length = 0;
  if (!read_int32(&table_offset)) {
    base::throw_error(kSourceFile, 95, "io_->read(&table_offset) failed");
  }
  if (!read_int32(&table_length)) {
    base::throw_error(kSourceFile, 96, "io_->read(&table_length) failed");
  }
  if (!io_->good()) {
    base::throw_error(kSourceFile, 97, "io_->good() failed");
  }
  if (!io_->seek(table_offset)) {
    base::throw_error(kSourceFile, 99, "io_->seek(table_offset) failed");
  }
  if (table_length < 0) {
    throw_bad_archive(
        fmt::format("negative extent table length {}", table_length));
  }

  const int32_t count = table_length / kExtentRecordSize;
  extents_.reserve(
      reserve_count(count, table_offset, kExtentRecordSize, size));
  // Records are read a chunk at a time; a chunk cut short reports the
  // first field it could not fill, as reading field by field would. The
  // buffer only grows, so that it is cleared once.
  std::vector<unsigned char> chunk;
  for (int32_t first = 0; first < count; first += kRecordsPerChunk) {
    const int32_t records = std::min(kRecordsPerChunk, count - first);
    const int wanted = records * kExtentRecordSize;
    if (chunk.size() < static_cast<size_t>(wanted)) {
      chunk.resize(static_cast<size_t>(wanted));
    }
    const int got = io_->read_some(chunk.data(), wanted);
    const int complete = got / kExtentRecordSize;
    for (int32_t i = 0; i < complete; ++i) {
      add_extent(first + i,
                 chunk.data() + static_cast<size_t>(i) * kExtentRecordSize);
    }
    if (got < wanted) {
      static constexpr const char* kFieldMessages[] = {
          "io_->read(&flags) failed", "io_->read(&idx) failed",
          "io_->read(&offset) failed", "io_->read(&length) failed"};
      static constexpr int kFieldLines[] = {109, 110, 111, 112};
      const int field = (got % kExtentRecordSize) / 4;
      base::throw_error(kSourceFile, kFieldLines[field], kFieldMessages[field]);
    }
  }

  // Directories with the same offset and record count share one block of
  // records, read once; reading it again would give the same records. The
  // keys come from the archive, so they are hashed under a secret key.
  std::unordered_map<uint64_t, const std::vector<ArchiveDirectoryEntry>*,
                     base::KeyedHash>
      blocks;
  const uint64_t record_limit = directory_record_limit();
  for (ArchiveExtent* extent : extents_) {
    if (extent == nullptr || !extent->is_directory()) {
      continue;
    }
    ArchiveDirectory* directory = static_cast<ArchiveDirectory*>(extent);
    const int32_t record_count =
        directory->length() / ArchiveDirectoryEntry::kSize;
    const uint64_t block_key =
        (uint64_t{static_cast<uint32_t>(directory->offset())} << 32) |
        static_cast<uint32_t>(record_count);
    auto [block, added] = blocks.try_emplace(block_key, nullptr);
    if (!added) {
      directory->entries_ = block->second;
      continue;
    }
    std::vector<ArchiveDirectoryEntry>& records =
        record_blocks_.emplace_back();
    block->second = &records;
    directory->entries_ = &records;
    records.reserve(reserve_count(record_count, directory->offset(),
                                  ArchiveDirectoryEntry::kSize, size));
    if (!io_->seek(directory->offset())) {
      base::throw_error(kSourceFile, 135,
                        "io_->seek(directory->offset()) failed");
    }
    for (int32_t first = 0; first < record_count; first += kRecordsPerChunk) {
      const int32_t chunk_records =
          std::min(kRecordsPerChunk, record_count - first);
      const int wanted = chunk_records * ArchiveDirectoryEntry::kSize;
      if (chunk.size() < static_cast<size_t>(wanted)) {
        chunk.resize(static_cast<size_t>(wanted));
      }
      const int got = io_->read_some(chunk.data(), wanted);
      const int complete = got / ArchiveDirectoryEntry::kSize;
      if (directory_records_held_ + complete > record_limit) {
        throw_bad_archive(fmt::format(
            "the directories hold more than {} records", record_limit));
      }
      directory_records_held_ += complete;
      for (int32_t i = 0; i < complete; ++i) {
        const unsigned char* record =
            chunk.data() +
            static_cast<size_t>(i) * ArchiveDirectoryEntry::kSize;
        if (record[ArchiveDirectoryEntry::kSize - 1] != 0) {
          throw std::runtime_error("bad archive");
        }
        ArchiveDirectoryEntry& entry = records.emplace_back();
        entry.extent_index = decode_int32(record);
        memcpy(entry.name, record + 4, sizeof(entry.name));
      }
      if (got < wanted) {
        base::throw_error(kSourceFile, 139, "io_->read(&record) failed");
      }
    }
  }

  ArchiveExtent* root = extents_.empty() ? nullptr : extents_[0];
  if (root == nullptr || !root->is_directory()) {
    throw_bad_archive("extent 0 is not a directory");
  }
  root_ = static_cast<ArchiveDirectory*>(root);
}

void Archive::add_extent(int32_t index, const unsigned char* record) {
  const int32_t flags = decode_int32(record);
  const int32_t idx = decode_int32(record + 4);
  const int32_t offset = decode_int32(record + 8);
  const int32_t length = decode_int32(record + 12);
  if (flags == kExtentDirectory || flags == kExtentFile) {
    if (length < 0) {
      throw_bad_archive(
          fmt::format("extent {} has negative length {}", index, length));
    }
  }
  if (flags == kExtentDirectory) {
    extents_.push_back(&directories_.emplace_back(this, idx, offset, length));
  } else if (flags == kExtentFile) {
    extents_.push_back(&files_.emplace_back(this, idx, offset, length));
  } else {
    // Unknown flags keep an empty slot, so later indices stay in place.
    extents_.push_back(nullptr);
  }
}

ArchiveExtent* Archive::extent(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= extents_.size()) {
    return nullptr;
  }
  return extents_[index];
}

size_t Archive::file_record_count() const {
  size_t count = 0;
  for (const std::vector<ArchiveDirectoryEntry>& records : record_blocks_) {
    for (const ArchiveDirectoryEntry& entry : records) {
      const ArchiveExtent* child = extent(entry.extent_index);
      if (child != nullptr && child->is_file() && !is_dot_name(entry)) {
        ++count;
      }
    }
  }
  return count;
}

uint64_t Archive::directory_record_limit() const {
  return size_for_bounds_ / ArchiveDirectoryEntry::kSize *
             kDirectoryRecordsPerRecordSize +
         kDirectoryRecordAllowance;
}

uint64_t Archive::walk_record_limit() const {
  return size_for_bounds_ / ArchiveDirectoryEntry::kSize *
             kWalkRecordsPerRecordSize +
         kWalkRecordAllowance;
}

uint64_t Archive::walk_path_byte_limit() const {
  return size_for_bounds_ * kWalkPathBytesPerByte + kWalkPathByteAllowance;
}

ArchiveExtent* Archive::find(const ArchivePath& path) const {
  if (!path.is_absolute()) {
    logging::LogMessage(kSourceFile, 161, logging::kLogError).stream()
        << "relative paths are not supported";
    return nullptr;
  }
  if (root_ == nullptr) {
    return nullptr;
  }
  const std::string& text = path.path_;
  if (text.size() == 1) {
    return root_;
  }
  // Peel components off the end exactly as directory_name() and base_name()
  // do, then look them up from the root down. Working on positions keeps
  // long paths linear and the lookup free of recursion.
  std::vector<std::pair<size_t, size_t>> names;  // (start, length), last first.
  size_t end = base::path_text::stripped_length(text, text.size());
  while (end > 1) {
    const size_t last = text.rfind(ArchivePath::kSeparators[0], end - 1);
    if (last == end - 1) {
      // "//" is its own parent and names nothing here.
      return nullptr;
    }
    names.emplace_back(last + 1, end - last - 1);
    size_t parent_end = last;
    if (last == 0) {
      parent_end = 1;
    } else if (last == 1 && ArchivePath::is_separator(text[0])) {
      parent_end = 2;
    }
    end = base::path_text::stripped_length(text, parent_end);
  }
  if (names.empty()) {
    // A run of three or more '/' strips to "/", whose base name is "/".
    names.emplace_back(0, 1);
  }
  ArchiveExtent* current = root_;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (current == nullptr || !current->is_directory()) {
      return nullptr;
    }
    current = static_cast<ArchiveDirectory*>(current)->find(
        text.substr(it->first, it->second));
  }
  return current;
}

void Archive::walk(WalkFunction function, uint64_t max_records) {
  if (root_ == nullptr) {
    return;
  }
  WalkState state;
  state.directories.assign(extents_.size(), kOffPath);
  state.directories[0] = kOnPath;
  state.max_records = std::min(max_records, walk_record_limit());
  state.records_left = state.max_records;
  state.max_path_bytes = walk_path_byte_limit();
  state.path_bytes_left = state.max_path_bytes;
  ArchivePath path;
  walk_internal(root_, path, function, &state);
}

// `path` is the one path of the whole walk: each child's name is added to
// it in place and taken off again, so that a directory costs the length of
// its name, not of its path. Only the paths of files are copied.
void Archive::walk_internal(ArchiveDirectory* directory,
                            ArchivePath& path,
                            WalkFunction& function,
                            WalkState* state) {
  std::string& text = path.path_;
  for (const ArchiveDirectoryEntry& entry : directory->entries()) {
    if (state->records_left == 0) {
      throw_bad_archive(fmt::format(
          "the walk takes more than {} directory records at \"{}\"",
          state->max_records, escape_control_bytes(text)));
    }
    --state->records_left;
    if (is_dot_name(entry)) {
      continue;
    }
    // What append() gives: the directory's path without its trailing
    // separators, one '/' unless either side is empty or the rest ends in
    // one, then the name. Only separators are cut, so they are put back.
    const size_t parent_length = text.size();
    const size_t kept =
        parent_length != 0 && text.back() == ArchivePath::kSeparators[0]
            ? base::path_text::stripped_length(text, parent_length)
            : parent_length;
    const size_t name_length = strnlen(entry.name, sizeof(entry.name));
    text.resize(kept);
    if (name_length != 0 && kept != 0 &&
        !ArchivePath::is_separator(text.back())) {
      text += ArchivePath::kSeparators[0];
    }
    text.append(entry.name, name_length);
    if (text.size() > kMaxPathLength) {
      throw_bad_archive(fmt::format("path longer than {} bytes at \"{}\"",
                                    kMaxPathLength,
                                    escape_control_bytes(text)));
    }
    if (entry.extent_index < 0 ||
        static_cast<size_t>(entry.extent_index) >= extents_.size()) {
      throw_bad_archive(fmt::format("\"{}\" names extent {} of a table of {}",
                                    escape_control_bytes(text),
                                    entry.extent_index,
                                    extents_.size()));
    }
    ArchiveExtent* child = extents_[entry.extent_index];
    if (child != nullptr && child->is_directory()) {
      // A directory shared by several parents is walked under each name;
      // only one on its own path is a cycle.
      uint8_t& mark = state->directories[entry.extent_index];
      if (mark == kOnPath) {
        throw_bad_archive(fmt::format(
            "directory \"{}\" contains itself or an ancestor",
            escape_control_bytes(text)));
      }
      if (state->depth >= kMaxDirectoryDepth) {
        throw_bad_archive(
            fmt::format("directories nested deeper than {} at \"{}\"",
                        kMaxDirectoryDepth, escape_control_bytes(text)));
      }
      mark = kOnPath;
      ++state->depth;
      walk_internal(static_cast<ArchiveDirectory*>(child), path, function,
                    state);
      --state->depth;
      mark = kOffPath;
    } else if (child != nullptr && child->is_file()) {
      if (text.size() > state->path_bytes_left) {
        throw_bad_archive(fmt::format(
            "the walk's file paths take more than {} bytes at \"{}\"",
            state->max_path_bytes, escape_control_bytes(text)));
      }
      state->path_bytes_left -= text.size();
      state->file_path.path_.assign(text);
      function(this, static_cast<ArchiveFile*>(child), state->file_path);
    } else {
      throw std::runtime_error("unknown type");
    }
    text.resize(kept);
    if (kept != parent_length) {
      text.append(parent_length - kept, ArchivePath::kSeparators[0]);
    }
  }
}
