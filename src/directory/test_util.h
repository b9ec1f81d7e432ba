// Helpers shared by the directory tests.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace quarnel::testing {

// Runs `body` in a forked child process and returns its exit code (or -1
// when it did not exit normally). The child leaves through _exit so that no
// test-framework teardown runs twice.
inline int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ToString(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace quarnel::testing
