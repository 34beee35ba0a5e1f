// Stands in for one of the suite's workers: prints its argument vector, one
// element per line, and exits 0.
#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) std::printf("%s\n", argv[i]);
  return 0;
}
