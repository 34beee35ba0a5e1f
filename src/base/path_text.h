// The textual path rules shared by FilePath, ArchivePath and AssetPath: one
// byte string with '/' its only separator. Nothing here touches the file
// system.
#ifndef BASE_PATH_TEXT_H_
#define BASE_PATH_TEXT_H_

#include <cstddef>
#include <string>

namespace base::path_text {

// The length of path[0, length) once its trailing separators are stripped:
// never below one character, and exactly "//" stays as it is.
size_t stripped_length(const std::string& path, size_t length);

// Strips trailing separators in place ("a//" gives "a", "///" gives "/").
void strip_trailing_separators(std::string& path);

// The parent directory: "/a/b/" gives "/a", "a" and "" give ".", "/" stays
// "/" and a leading "//" survives as its own root.
std::string directory_name(const std::string& path);

// The last component after stripping trailing separators: "/a/b/" gives "b";
// "/" and "//" give themselves.
std::string base_name(const std::string& path);

// The position of the extension dot in `name`: npos for "." and "..", else
// the last '.', npos when there is none.
size_t extension_separator_position(const std::string& name);

// The final extension of the last component, dot included; "" when none.
std::string extension(const std::string& path);

// `path` (trailing separators stripped) joined with `component` by one '/';
// the component is added unchanged.
std::string append(const std::string& path, const std::string& component);

}  // namespace base::path_text

#endif  // BASE_PATH_TEXT_H_
