// Where the build put the things tests run or read: the build tree (launcher,
// sample workers, sample archive, packer) and the source tree.
#ifndef SUPPORT_BUILD_PATHS_H_
#define SUPPORT_BUILD_PATHS_H_

#include <string>

namespace testing_support {

// The top of the build tree, holding vantorell, vantorell.qarx and the
// sample workers.
std::string build_dir();

// The top of the source tree.
std::string source_dir();

// The folder of the helper programs built from tests/programs/.
std::string programs_dir();

// The archive packer: qarx_pack -o OUT [--exclude GLOB]... DIR [PATH=FILE]...
std::string packer_path();

}  // namespace testing_support

#endif  // SUPPORT_BUILD_PATHS_H_
