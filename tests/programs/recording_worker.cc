// Stands in for a worker in the launcher's tests. It writes its argument
// vector, each element followed by a NUL byte, to "<argv[0]>.args", then
// reads "<argv[0]>.status": "exit N" (or just N) ends it with status N,
// "signal N" kills it with signal N, "sigchld" ends it with 10 when SIGCHLD
// has its default disposition and 11 when not; without that file it exits 0.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 1 || !argv[0])
    return 99;
  const std::string self = argv[0];

  std::ofstream args(self + ".args", std::ios::binary | std::ios::trunc);
  for (int i = 0; i < argc; ++i)
    args << argv[i] << '\0';
  args.close();
  if (!args)
    return 98;

  std::ifstream status_file(self + ".status");
  if (!status_file)
    return 0;
  std::string word;
  status_file >> word;
  int number = 0;
  if (word == "exit" || word == "signal") {
    status_file >> number;
  } else {
    number = std::atoi(word.c_str());
  }
  if (word == "sigchld") {
    struct sigaction action = {};
    sigaction(SIGCHLD, nullptr, &action);
    return action.sa_handler == SIG_DFL ? 10 : 11;
  }
  if (word == "signal") {
    signal(number, SIG_DFL);
    raise(number);
    return 97;
  }
  return number;
}
