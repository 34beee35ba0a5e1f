// A stand-in worker that records which file ran: it appends the base name of
// its own executable and a newline to "ran.txt" in its own directory, then
// exits 0.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

int main() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0) {
    return 90;
  }
  const std::string self(buffer, static_cast<size_t>(length));
  const size_t slash = self.rfind('/');
  const std::string dir = self.substr(0, slash);
  FILE* out = std::fopen((dir + "/ran.txt").c_str(), "a");
  if (!out) {
    return 91;
  }
  std::fprintf(out, "%s\n", self.substr(slash + 1).c_str());
  std::fclose(out);
  return 0;
}
