// Runs a python3 script as an independent oracle for tests: the script reads `input` on stdin
// and its stdout is returned. Fails the calling test when python3 cannot run the script.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

inline std::string RunPython(const std::string& script, const std::string& input = {}) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/trelm-oracle-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) {
    ADD_FAILURE() << "cannot create a temporary folder";
    return {};
  }
  const fs::path folder(dir);
  std::ofstream(folder / "oracle.py", std::ios::binary) << script;
  std::ofstream(folder / "input", std::ios::binary) << input;
  const std::string cmd = "/usr/bin/python3 '" + (folder / "oracle.py").string() + "' < '" +
                          (folder / "input").string() + "'";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (rc != 0) ADD_FAILURE() << "python3 oracle failed with status " << rc;
  } else {
    ADD_FAILURE() << "cannot start python3";
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
  return out;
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
