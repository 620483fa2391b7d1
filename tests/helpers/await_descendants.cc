// `await_descendants <program> [args...]` (Linux): runs the program, then waits until every
// process it started has ended as well, detached starts included (they are handed to us as
// their nearest reaper instead of to init). Exits with the program's own exit code (128 + the
// signal when a signal ended it, 127 when it could not be started).
//
// End-to-end tests use it to show that a program started nothing: once this has returned,
// anything the program started has run to its end and written whatever it writes.

#include <errno.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
    return 125;
  pid_t program;
  if (posix_spawnp(&program, argv[1], nullptr, nullptr, argv + 1, environ) != 0)
    return 127;
  int code = 127;
  while (true) {
    int status = 0;
    pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0) {
      if (errno == EINTR)
        continue;
      break;  // ECHILD: nothing of ours is left
    }
    if (ended == program)
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return code;
}
