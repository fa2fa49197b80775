// Several programs on one database file, each an engine worker with its own local session: tables
// created by four programs at once are all listed.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/dataset/WriterModel.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Worker.h"

namespace workertest {
namespace {

using testsupport::WorkerProcess;

// With a scale, the worker's lock pauses run that many times faster (the attempts stay as they
// are), so that a wait that must run out does so quickly.
std::unique_ptr<WorkerProcess> StartWorker(int waitScale = 1) {
  return std::make_unique<WorkerProcess>(
      std::vector<std::string>{TRELM_ENGINE_WORKER, "--wait-scale=" + std::to_string(waitScale)});
}

class DiskProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir / "shared.qdb";
    StartWorker()->Ok("createdb " + file);
  }
  // A worker connected to the file.
  std::unique_ptr<WorkerProcess> Open(const std::string& options = "") {
    auto w = StartWorker();
    const std::string answer = w->Ok("open " + file + (options.empty() ? "" : " " + options));
    EXPECT_NE(answer.find("repair=0"), std::string::npos) << answer;
    return w;
  }
  testsupport::ScratchDir dir;
  std::string file;
};

TEST_F(DiskProcessesTest, FourProgramsCreatingFiftyTablesEachAtOnceListAllTwoHundred) {
  std::vector<std::unique_ptr<WorkerProcess>> workers;
  for (int w = 0; w < 4; ++w) workers.push_back(Open());
  // Every program gets its fifty commands at once, so that the creations interleave.
  std::set<std::string> expected;
  for (int w = 0; w < 4; ++w) {
    std::string batch;
    for (int i = 0; i < 50; ++i) {
      const std::string name = "W" + std::to_string(w) + "_" + std::to_string(i);
      expected.insert(name);
      batch += "create " + name + " ID:int NAME:str:10 index=BYID:ID:unique\n";
    }
    batch.pop_back();
    workers[size_t(w)]->Send(batch);
  }
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 50; ++i) ASSERT_EQ(workers[size_t(w)]->ReadLine(), "ok") << w << " " << i;
  for (auto& w : workers) w->Ok("close");

  auto reader = Open();
  std::istringstream listed(reader->Ok("tables"));
  int count = 0;
  listed >> count;
  std::set<std::string> names;
  for (std::string n; listed >> n;) names.insert(n);
  EXPECT_EQ(count, 200);
  EXPECT_EQ(names, expected);
  // Each one opens, made by whichever program.
  EXPECT_EQ(reader->Ok("insert W3_49 ID=1 NAME=x"), "code=0");
  EXPECT_EQ(reader->Ok("count W0_0"), "0");
}

}  // namespace
}  // namespace workertest
