// A child for the process tests. When PROCESS_PROBE_OUT names a file, writes
// its argument vector there (the count, then each entry, each followed by a
// NUL). Then "exit N" ends with status N, "signal N" raises signal N, and
// anything else ends with status 0.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (const char* out = getenv("PROCESS_PROBE_OUT")) {
    if (FILE* file = fopen(out, "wb")) {
      fprintf(file, "%d", argc);
      fputc('\0', file);
      for (int i = 0; i < argc; ++i) {
        fwrite(argv[i], 1, strlen(argv[i]) + 1, file);
      }
      fclose(file);
    }
  }
  if (argc >= 3 && strcmp(argv[1], "exit") == 0) {
    return atoi(argv[2]);
  }
  if (argc >= 3 && strcmp(argv[1], "signal") == 0) {
    signal(atoi(argv[2]), SIG_DFL);
    raise(atoi(argv[2]));
    return 100;
  }
  return 0;
}
