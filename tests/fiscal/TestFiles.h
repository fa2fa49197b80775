// Small helpers the fiscal tests share, under the names these tests use: a scratch folder,
// whole-file reads and writes, and running the outside tools used as oracles.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace fiscal::test {

using testsupport::Quote;
using testsupport::ScratchDir;

inline std::string ReadBytes(const std::filesystem::path& path) {
  return testsupport::ReadFile(path);
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  testsupport::WriteFile(path, bytes);
}

// Runs a shell command; returns its exit status and fills `output` with what it wrote to stdout
// and stderr.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
  testsupport::CommandResult r = testsupport::RunCommand(command);
  if (output) *output = std::move(r.output);
  return r.status;
}

}  // namespace fiscal::test
