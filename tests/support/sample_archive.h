// Loads the build's sample archive (vantorell.qarx, with the English string
// table and the device database) into the process-wide asset manager.
#ifndef SUPPORT_SAMPLE_ARCHIVE_H_
#define SUPPORT_SAMPLE_ARCHIVE_H_

namespace testing_support {

// Points the launcher's directory at the build tree and loads the sample
// archive once per process.
void load_sample_archive();

}  // namespace testing_support

#endif  // SUPPORT_SAMPLE_ARCHIVE_H_
