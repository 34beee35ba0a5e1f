// The console launcher's process entry. An error that escapes the launcher
// (archive, string table, variant detection) ends the process with status
// 255 instead of an abort; the launcher adds no text of its own to what the
// failing code logged.
#include "launcher/launcher.h"

int main(int argc, char** argv) {
  try {
    return launcher_main(argc, argv);
  } catch (...) {
    return 255;
  }
}
