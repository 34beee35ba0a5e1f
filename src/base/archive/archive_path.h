// ArchivePath: a path inside a resource archive, held as one byte string
// with '/' its only separator. It follows FilePath's textual rules exactly
// (parent, last component, extension, stripping, joining) and never touches
// the host file system.
#ifndef BASE_ARCHIVE_ARCHIVE_PATH_H_
#define BASE_ARCHIVE_ARCHIVE_PATH_H_

#include <cstddef>
#include <string>

class ArchivePath {
 public:
  static constexpr char kSeparators[] = "/";
  static constexpr char kCurrentDirectory[] = ".";
  static constexpr char kParentDirectory[] = "..";
  static constexpr char kExtensionSeparator = '.';

  ArchivePath() = default;
  // Keeps the text as given: no normalisation.
  ArchivePath(const std::string& path)
      : path_(path) {}  // NOLINT(google-explicit-constructor)

  // True only for '/'.
  static bool is_separator(char c);

  // True when the path is non-empty and begins with '/'.
  bool is_absolute() const;

  // The parent directory: "/a/b/" gives "/a", "a//b" gives "a", "a" and ""
  // give ".", "/" stays "/" and a leading "//" survives as its own root.
  [[nodiscard]] ArchivePath directory_name() const;

  // The last component after stripping trailing separators: "/a/b/" gives
  // "b"; "/" and "//" give themselves; "" gives "".
  [[nodiscard]] ArchivePath base_name() const;

  // The final extension of the last component, dot included; "" when there
  // is none, and for "." and "..".
  [[nodiscard]] std::string extension() const;

  // A copy without trailing separators, never shorter than one character;
  // exactly "//" is kept as it is ("///" gives "/").
  [[nodiscard]] ArchivePath strip_trailing_separators() const;
  // The same, in place.
  void strip_trailing_separators_internal();

  // This path (trailing separators stripped) joined with `component` by one
  // '/'. The component is added unchanged, even when empty, "." or absolute:
  // "a" + "/b" gives "a//b", "a/" + "" gives "a", "" + "a" gives "a".
  [[nodiscard]] ArchivePath append(const std::string& component) const;
  [[nodiscard]] ArchivePath append(const ArchivePath& component) const;

  // The path text.
  std::string path_;
};

#endif  // BASE_ARCHIVE_ARCHIVE_PATH_H_
