// The console launcher's process entry. An error that escapes the launcher
// (archive, string table, variant detection) ends the process with status
// 255 instead of an abort. Most errors have logged themselves; the rest (a
// malformed archive or language file) are logged here, so that every failure
// leaves one line saying why.
#include <exception>

#include "base/error.h"
#include "base/logging.h"
#include "launcher/launcher.h"

int main(int argc, char** argv) {
  try {
    return launcher_main(argc, argv);
  } catch (const base::LoggedError&) {
  } catch (const base::CheckException&) {
  } catch (const std::exception& error) {
    logging::LogMessage("src/launcher/main", 18, logging::kLogError).stream() << error.what();
  } catch (...) {
  }
  return 255;
}
