// AssetPath: the key of an asset in the asset manager, one byte string with
// '/' its only separator, following FilePath's textual rules exactly, plus
// stem(). It never touches the host file system.
#ifndef BASE_ASSET_PATH_H_
#define BASE_ASSET_PATH_H_

#include <string>

class AssetPath {
 public:
  static constexpr char kSeparators[] = "/";
  static constexpr char kCurrentDirectory[] = ".";
  static constexpr char kParentDirectory[] = "..";
  static constexpr char kExtensionSeparator = '.';

  AssetPath() = default;
  // Keeps the text as given: no normalisation.
  AssetPath(const std::string& path)
      : path_(path) {}  // NOLINT(google-explicit-constructor)

  // True only for '/'.
  static bool is_separator(char c);

  // True when the path is non-empty and begins with '/'.
  bool is_absolute() const;

  // The parent directory: "/a/b/" gives "/a", "a//b" gives "a", "a" and ""
  // give ".", "/" stays "/" and a leading "//" survives as its own root.
  [[nodiscard]] AssetPath directory_name() const;

  // The last component after stripping trailing separators: "/a/b/" gives
  // "b"; "/" and "//" give themselves; "" gives "".
  [[nodiscard]] AssetPath base_name() const;

  // The final extension of the last component, dot included ("a/b.tar.gz"
  // gives ".gz"); "" when there is none, and for "." and "..".
  [[nodiscard]] std::string extension() const;

  // The last component without its final extension: "a/b.tar.gz" gives
  // "b.tar", "a/.hidden" gives "", "a/.." gives "..", "/" gives "/".
  [[nodiscard]] std::string stem() const;

  // A copy without trailing separators, never shorter than one character;
  // exactly "//" is kept as it is ("///" gives "/").
  [[nodiscard]] AssetPath strip_trailing_separators() const;
  // The same, in place.
  void strip_trailing_separators_internal();

  // This path (trailing separators stripped) joined with `component` by one
  // '/'. The component is added unchanged, even when empty, "." or absolute.
  [[nodiscard]] AssetPath append(const std::string& component) const;
  [[nodiscard]] AssetPath append(const AssetPath& component) const;

  // The path text.
  std::string path_;
};

#endif  // BASE_ASSET_PATH_H_
