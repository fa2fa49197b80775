// Three writer programs change rows with BLOBs of a database file (each a table of its own, or
// one table they share), in transactions and outside them, reporting each commit once it returned;
// a random writer is killed (SIGKILL) at a random moment and started again, 200 times. After each
// kill the other writers pause and a fresh program opens the file: no repair asked, every reported
// commit there whole, of the killed writer's last announced transaction all or nothing, and the
// tables' structures sound.
//
// Under the sanitizers a fixed, seeded tenth of the kills runs (each costs a few program starts
// there); TRELM_FULL_MODEL=1 runs all.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/dataset/WriterModel.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Worker.h"

namespace workertest {
namespace {

using std::chrono::milliseconds;
using testsupport::WorkerProcess;

constexpr int kWriters = 3;

int Kills() {
  constexpr int full = 200;
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
  if (std::getenv("TRELM_FULL_MODEL") == nullptr) return full / 10;
#endif
  return full;
}

std::string TableOf(int w, bool shared) {
  return shared ? std::string("CRASH") : "CRASH" + std::to_string(w);
}

class TCrashRun {
 public:
  // Each writer writes its own keys (w, w + 3, ...): of a table of its own, or of one table
  // the three share under the table and record locks. Mode as the worker's writer takes it.
  TCrashRun(std::string file, bool shared, int mode = 0)
      : file_(std::move(file)), shared_(shared), mode_(mode) {}

  void Create() {
    WorkerProcess w({TRELM_ENGINE_WORKER});
    w.Ok("createdb " + file_);
    w.Ok("open " + file_);
    for (int i = 0; i < (shared_ ? 1 : kWriters); ++i)
      w.Ok("create " + TableOf(i, shared_) +
           " K:int W:int V:int T:str:20 B:blob index=BYK:K:unique index=BYWV:W,V");
    w.Ok("close");
  }

  void StartWriter(int w, uint64_t seed) {
    auto p = std::make_unique<WorkerProcess>(std::vector<std::string>{TRELM_ENGINE_WORKER});
    p->Ok("open " + file_);
    p->Send("writer " + TableOf(w, shared_) + " " + std::to_string(w) + " " + std::to_string(seed) +
            " " + std::to_string(model_.NextNo(w)) + " " + std::to_string(mode_));
    const std::string first = p->ReadLine();
    if (first != "writing") throw std::runtime_error("writer " + std::to_string(w) + ": " + first);
    writers_[size_t(w)] = std::move(p);
  }

  // Feeds the model what the writers report for about `ms` milliseconds.
  void Drain(int ms) {
    const auto until = std::chrono::steady_clock::now() + milliseconds(ms);
    do {
      bool any = false;
      for (int w = 0; w < kWriters; ++w) {
        std::string line;
        while (writers_[size_t(w)] && writers_[size_t(w)]->TryReadLine(line, milliseconds(0))) {
          model_.Feed(w, line);
          any = true;
        }
      }
      if (!any) std::this_thread::sleep_for(milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
  }

  void Kill(int w) {
    WorkerProcess& p = *writers_[size_t(w)];
    p.Kill();
    // What it wrote before it died still counts.
    for (std::string line; p.TryReadLine(line, milliseconds(2000));) model_.Feed(w, line);
    writers_[size_t(w)].reset();
  }

  void Pause(int w) {
    WorkerProcess& p = *writers_[size_t(w)];
    p.Send("pause");
    for (std::string line; (line = p.ReadLine()) != "paused";) model_.Feed(w, line);
  }
  void Resume(int w) { writers_[size_t(w)]->Send("resume"); }

  // A fresh program's view of the file against the model; "" when they agree.
  std::string Verify() {
    WorkerProcess v({TRELM_ENGINE_WORKER});
    const std::string opened = v.Ok("open " + file_);
    if (opened.find("repair=0") == std::string::npos) return "opened with " + opened;
    std::vector<std::string> rows;
    for (int w = 0; w < (shared_ ? 1 : kWriters); ++w) {
      const std::string table = TableOf(w, shared_);
      const std::string check = v.Call("check " + table);
      if (check != "ok") return table + ": " + check;
      for (std::string& r : ScanRows(v.Ok("scan " + table))) rows.push_back(std::move(r));
    }
    v.Ok("close");
    return model_.CheckAndSettle(rows);
  }

  // Each writer finishes the transaction it is in, then leaves; what it reported up to then
  // counts.
  void StopAll() {
    for (int w = 0; w < kWriters; ++w) {
      auto& p = writers_[size_t(w)];
      if (!p) continue;
      p->Send("quit");
      // A paused writer answers the "quit" itself.
      for (std::string line; p->TryReadLine(line, milliseconds(60000));)
        if (line != "ok") model_.Feed(w, line);
      p->Stop();
      p.reset();
    }
  }

  TWriterModel& Model() { return model_; }

 private:
  std::string file_;
  bool shared_;
  int mode_;
  TWriterModel model_;
  std::unique_ptr<WorkerProcess> writers_[kWriters];
};

// Runs the writers, kills one of them `kills` times and checks the file after each kill.
void RunKills(bool shared, int kills, uint32_t seed) {
  testsupport::ScratchDir dir;
  TCrashRun run(dir / "crash.qdb", shared);
  run.Create();
  std::mt19937 random(seed);
  uint64_t writerSeed = seed;
  for (int w = 0; w < kWriters; ++w) run.StartWriter(w, writerSeed++);
  for (int kill = 0; kill < kills; ++kill) {
    SCOPED_TRACE(kill);
    const int victim = int(random() % kWriters);
    run.Drain(int(random() % 120));
    run.Kill(victim);
    for (int w = 0; w < kWriters; ++w)
      if (w != victim) run.Pause(w);
    const std::string found = run.Verify();
    ASSERT_EQ(found, "") << "after killing writer " << victim;
    run.StartWriter(victim, writerSeed++);
    for (int w = 0; w < kWriters; ++w)
      if (w != victim) run.Resume(w);
  }
  run.StopAll();
  ASSERT_EQ(run.Verify(), "");
  const TWriterModel& m = run.Model();
  std::printf("%d kills: %d commits reported, %d refused, %d finished but unreported\n", kills,
              m.Commits(), m.Refusals(), m.LandedUnreported());
  // The writers did work between the kills.
  EXPECT_GT(m.Commits(), kills);
}

// Each writer on a table of its own: the kills land in every kind of change and commit.
TEST(DiskCrashTest, WritersKilledAtRandomLeaveEveryReportedCommitWhole) {
  RunKills(false, Kills(), 20508);
}

// The three on one table, taking turns under its locks: slower (the writers wait for each
// other), so a tenth of the kills, all of them with TRELM_FULL_MODEL=1.
TEST(DiskCrashTest, WritersSharingOneTableKilledAtRandomLeaveItWhole) {
  const int kills = std::getenv("TRELM_FULL_MODEL") != nullptr ? 200 : Kills() / 10;
  RunKills(true, kills, 20509);
}

}  // namespace
}  // namespace workertest
