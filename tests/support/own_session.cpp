// setsid(1) for the tests' shell commands, which a Mac does not have:
//   own_session PROGRAM [ARG...]
// runs PROGRAM (looked up in PATH) in a session of its own, so it leaves its shell's process
// group and outlives a kill of that group. A group leader cannot start a session: it forks
// first, and the child goes on. Exits 127 when the program cannot be run.
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: own_session PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  if (::setsid() < 0) {
    const pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid > 0) return 0;
    if (::setsid() < 0) return 127;
  }
  ::execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
