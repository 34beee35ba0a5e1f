/*
 * Returns paths fixed when the tests are compiled: the build and source trees come from macros,
 * and the helper programs folder and the packer are fixed sub-paths of the build tree.
 */
#include "support/build_paths.h"

namespace testing_support {

std::string build_dir() { return VANTORELL_BUILD_DIR; }

std::string source_dir() { return VANTORELL_SOURCE_DIR; }

std::string programs_dir() { return std::string(VANTORELL_BUILD_DIR) + "/tests/programs"; }

std::string packer_path() { return std::string(VANTORELL_BUILD_DIR) + "/tools/qarx_pack"; }

}  // namespace testing_support
