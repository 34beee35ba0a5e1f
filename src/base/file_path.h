// FilePath: a host file-system path held as one byte string, '/' its only
// separator. The textual operations (parent, last component, extension,
// joining) never touch the file system; exists() and make() do.
#ifndef BASE_FILE_PATH_H_
#define BASE_FILE_PATH_H_

#include <string>

class FilePath {
 public:
  static constexpr char kSeparators[] = "/";
  static constexpr char kCurrentDirectory[] = ".";
  static constexpr char kParentDirectory[] = "..";
  static constexpr char kExtensionSeparator = '.';

  FilePath() = default;
  // Keeps the text as given: no normalisation.
  FilePath(const std::string& path) : path_(path) {}  // NOLINT(google-explicit-constructor)

  // True only for '/'.
  static bool is_separator(char c);

  // True when the path is non-empty and begins with '/'.
  bool is_absolute() const;

  // True when stat() succeeds on the path: a file, a directory, a device...
  // Symbolic links are followed, so a dangling link does not exist.
  bool exists() const;

  // Creates the directory and each missing ancestor (mode 0775 less the
  // file-creation mask). True when the path already exists, whatever it
  // names, or when every directory could be made; on a failure directories
  // made before stay.
  bool make() const;

  // The parent directory: "/a/b/" gives "/a", "a//b" gives "a", "a" and ""
  // give ".", "/" stays "/" and a leading "//" survives as its own root.
  [[nodiscard]] FilePath directory_name() const;

  // The last component after stripping trailing separators: "/a/b/" gives
  // "b"; "/" and "//" give themselves; "" gives "".
  [[nodiscard]] FilePath base_name() const;

  // The final extension of the last component, dot included ("a.tar.gz"
  // gives ".gz", ".bashrc" gives ".bashrc"); "" when there is none, and for
  // "." and "..".
  [[nodiscard]] std::string extension() const;

  // The path cut just before its final extension's dot ("a.tar.gz" gives
  // "a.tar", ".bashrc" gives ""); an unchanged copy when extension() is "".
  [[nodiscard]] FilePath remove_final_extension() const;

  // A copy without trailing separators, never shorter than one character;
  // exactly "//" is kept as it is ("///" gives "/").
  [[nodiscard]] FilePath strip_trailing_separators() const;
  // The same, in place.
  void strip_trailing_separators_internal();

  // This path (trailing separators stripped) joined with `component` by one
  // '/'. The component is added unchanged, even when empty, "." or absolute:
  // "a" + "/b" gives "a//b", "a/" + "" gives "a", "" + "a" gives "a".
  [[nodiscard]] FilePath append_native(const std::string& component) const;
  [[nodiscard]] FilePath append(const FilePath& component) const;

  // The path text.
  std::string path_;
};

#endif  // BASE_FILE_PATH_H_
