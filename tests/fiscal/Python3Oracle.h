// Runs a python3 script (standard library and Debian's python3 modules) and returns what it
// printed, so tests can compare against answers computed outside this code base.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace fiscal::testing {

inline std::string RunPython3(const std::string& script) {
  char path[] = "/tmp/fiscal_py_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return {};
  }
  size_t written = 0;
  while (written < script.size()) {
    const ssize_t n = write(fd, script.data() + written, script.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(fd);
  std::string out;
  if (FILE* pipe = popen(("/usr/bin/python3 " + std::string(path)).c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int rc = pclose(pipe);
    EXPECT_EQ(rc, 0) << "python3 failed for:\n" << script;
  } else {
    ADD_FAILURE() << "popen failed";
  }
  unlink(path);
  return out;
}

}  // namespace fiscal::testing
