// Runs a python3 script as an independent oracle for tests: the script reads `input` on stdin
// and its stdout is returned. Fails the calling test when python3 cannot run the script.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace testsupport {

inline std::string RunPython(const std::string& script, const std::string& input = {}) {
  ScratchDir folder;
  WriteFile(folder / "oracle.py", script);
  WriteFile(folder / "input", input);
  const CommandResult r = RunCommand(
      "/usr/bin/python3 " + Quote(folder / "oracle.py") + " < " + Quote(folder / "input"),
      Stderr::Keep);
  if (r.status != 0) ADD_FAILURE() << "python3 oracle failed with status " << r.status;
  return r.output;
}

// Splits text at '\n' (no empty line after a final '\n').
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace testsupport
