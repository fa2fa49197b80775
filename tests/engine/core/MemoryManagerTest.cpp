/*
 * Checks TQorMemoryManager through its public calls: the bytes it lays around a block, how the
 * size table picks a method, what it refuses and with which code and text, and how its running
 * total follows requests and releases. Except for the last two, the tests build their own manager,
 * so a total starts at 0 and can be compared exactly. The last one works on the shared engine
 * manager and compares with a total taken beforehand.
 */
#include "engine/core/MemoryManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "engine/core/QorException.h"

namespace qor {
namespace {

// Runs f, which must raise EQorException, and answers it.
template <class F>
EQorException Raised(F&& f) {
  try {
    f();
  } catch (const EQorException& e) {
    return e;
  }
  // ADD_FAILURE records the failure without leaving the function, so a value must still be
  // returned; code 0 then fails the caller's comparison too.
  ADD_FAILURE() << "no EQorException";
  return EQorException(0, "none");
}

// Copies a block with its bookkeeping: 9 bytes ahead of the data and 4 behind it, so 10 data bytes
// give 23. The pointer must be a live block of the manager, as both ends lie outside the data.
std::vector<unsigned char> Around(const void* data, int64_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  return std::vector<unsigned char>(p - 9, p + size + 4);
}

TEST(MemoryManager, BlockLayoutForEveryMethod) {
  for (uint8_t method : {0, 1, 2}) {
    SCOPED_TRACE(int(method));
    TQorMemoryManager mm(0, {{2147483647, method}});
    void* p = mm.AllocMem(10);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << "data keeps the heap's alignment";
    // The size as a little-endian 32-bit number, the method byte, a four-byte marker, ten data
    // bytes zeroed by AllocMem, then the four-byte end marker.
    const std::vector<unsigned char> expected = {10,   0, 0, 0,    method, 0xAC, 0xCC, 0xCA,
                                                 0xAC, 0, 0, 0,    0,      0,    0,    0,
                                                 0,    0, 0, 0xCE, 0xAC,   0xCE, 0xAC};
    EXPECT_EQ(Around(p, 10), expected);
    EXPECT_EQ(mm.GetMemoryBufferSize(p), 10);
    EXPECT_EQ(mm.TotalMemAllocated(), 10);
    EXPECT_EQ(mm.AllocationCount(), 1u);
    mm.FreeAndNillMem(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(mm.TotalMemAllocated(), 0);
  }
}

TEST(MemoryManager, SizeTableIsSearchedFromTheLastRow) {
  // The bookkeeping adds 9 + 4 = 13 bytes before the table is consulted. Size 37 gives 50 and fits
  // the last row; 38 gives 51 and moves on to the row of 1000, which still takes 987. Size 988
  // gives 1001, above all three limits, and falls to the first row.
  TQorMemoryManager mm(0, {{100, 1}, {1000, 2}, {50, 0}});
  struct Case {
    int64_t size;
    uint8_t method;
  } cases[] = {{37, 0}, {38, 2}, {987, 2}, {988, 1}};  // raw size = size + 13
  for (const Case& c : cases) {
    void* p = mm.GetMem(c.size);
    // The header ends with a four-byte marker, so the method byte sits five bytes ahead of the
    // data.
    EXPECT_EQ(static_cast<unsigned char*>(p)[-5], c.method) << c.size;
    mm.FreeMem(p);
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, RefusedSizesLeaveTheTotal) {
  // Method 7 does not exist, but only the request for 8 bytes gets as far as finding that out; the
  // other sizes are refused by themselves.
  TQorMemoryManager mm(0, {{2147483647, 7}});
  struct Case {
    int64_t size;
    int32_t code;
    const char* message;
  } cases[] = {
      {0, 30286, "Cannot allocate 0 bytes - Native error: 30286"},
      {-1, 30015, "GetMem error: Invalid block size -1 - Native error: 30015"},
      {2147483635, 30015, "GetMem error: Invalid block size 2147483635 - Native error: 30015"},
      {int64_t(1) << 40, 30015,
       "GetMem error: Invalid block size 1099511627776 - Native error: 30015"},
      {8, 30015,
       "GetMem error: Unknown GetMem method type: 7 - Native error: 30340 - Native error: 30015"},
  };
  for (const Case& c : cases) {
    for (bool zeroed : {false, true}) {
      // Both entry points must refuse with the same code and text, so nothing in the message may
      // depend on zeroing.
      const EQorException e = Raised([&] { zeroed ? mm.AllocMem(c.size) : mm.GetMem(c.size); });
      EXPECT_EQ(e.NativeError(), c.code);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
  EXPECT_EQ(mm.AllocationCount(), 0u);
}

TEST(MemoryManager, LargestBlockIsAllowed) {
  // Mapped pages are only touched where the markers go.
  TQorMemoryManager mm(0, {{2147483647, 1}});
  // 2147483634 + 13 is 2147483647, the largest signed 32-bit number; one byte more is among the
  // refused sizes above.
  void* p = mm.GetMem(TQorMemoryManager::MaxBlockSize);
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 2147483634);
  mm.FreeMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, OverrunIsReportedAfterRelease) {
  TQorMemoryManager mm;
  void* keep = mm.GetMem(5);
  char* p = static_cast<char*>(mm.GetMem(10));
  // Index 10 is the first byte of the end marker, which is checked only when the block is
  // released.
  p[10] = 'x';
  const EQorException e = Raised([&] { mm.FreeAndNillMem(p); });
  EXPECT_EQ(e.Message(), "Memory overrun detected - Native error: 30137");
  EXPECT_EQ(p, nullptr);
  // The damaged block is given back before the error is raised: the total falls from 15 to 5 and
  // the pointer is already null.
  EXPECT_EQ(mm.TotalMemAllocated(), 5);
  mm.FreeMem(keep);
}

TEST(MemoryManager, ForeignAndNullPointers) {
  TQorMemoryManager mm;
  // The pointer is set 16 bytes into the array so that reading the 9 header bytes ahead of it
  // stays inside; the zeros there do not match the marker.
  alignas(16) unsigned char foreign[32] = {};
  void* f = foreign + 16;
  const struct {
    std::function<void()> call;
    int32_t code;
    const char* message;
  } cases[] = {
      {[&] { mm.FreeAndNillMem(f); }, 30001, "Invalid pointer - Native error: 30001"},
      {[&] { mm.FreeMem(f); }, 30001, "Invalid pointer - Native error: 30001"},
      {[&] { mm.GetMemoryBufferSize(f); }, 30005, "Invalid pointer - Native error: 30005"},
      {[&] { mm.ReallocMem(f, 20); }, 30014,
       "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014"},
      {[&] {
         void* n = nullptr;
         mm.FreeAndNillMem(n);
       },
       30138, "FreeAndNillMem error: Nil pointer - Native error: 30138"},
      {[&] { mm.FreeMem(nullptr); }, 30138,
       "FreeAndNillMem error: Nil pointer - Native error: 30138"},
      {[&] {
         void* n = nullptr;
         // Unlike realloc in C, a null pointer is no request for a new block; it is refused like a
         // foreign one.
         mm.ReallocMem(n, 4);
       },
       30014, "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014"},
  };
  for (const auto& c : cases) {
    const EQorException e = Raised(c.call);
    EXPECT_EQ(e.NativeError(), c.code);
    EXPECT_EQ(e.Message(), c.message);
  }
  // A refused pointer is left as it was, even by FreeAndNillMem, and asking the size of null
  // answers 0 instead of raising.
  EXPECT_EQ(f, foreign + 16);
  EXPECT_EQ(mm.GetMemoryBufferSize(nullptr), 0);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// Whether the thread sanitizer is built in: it reports a read of released memory as well.
#if defined(__SANITIZE_THREAD__)
#define MEMORY_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MEMORY_TEST_TSAN 1
#endif
#endif

TEST(MemoryManager, StalePointerIsRefused) {
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN) || defined(MEMORY_TEST_TSAN)
  GTEST_SKIP() << "reads a released block, which the address and thread sanitizers report by "
                  "themselves";
#else
  // Mapped-out pages would fault; a heap block stays readable after release.
  TQorMemoryManager mm;
  void* p = mm.GetMem(64);
  void* stale = p;
  mm.FreeMem(p);
  // A second release gives the same code as a foreign pointer, and the 64 bytes must not be taken
  // off the total twice.
  EXPECT_EQ(Raised([&] { mm.FreeMem(stale); }).NativeError(), 30001);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
#endif
}

TEST(MemoryManager, ReallocKeepsLeadingBytes) {
  TQorMemoryManager mm;
  char* p = static_cast<char*>(mm.GetMem(10));
  std::memcpy(p, "0123456789", 10);
  // The data may move, so the pointer is passed by reference and updated. Bytes 10 to 19 are the
  // tail that has to be zero.
  mm.ReallocMemAndClearTail(p, 20);
  EXPECT_EQ(std::string(p, 20), std::string("0123456789") + std::string(10, '\0'));
  EXPECT_EQ(mm.GetMemoryBufferSize(p), 20);
  EXPECT_EQ(mm.TotalMemAllocated(), 20);
  mm.ReallocMem(p, 4);
  EXPECT_EQ(std::string(p, 4), "0123");
  EXPECT_EQ(mm.TotalMemAllocated(), 4);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, FailedReallocLeavesNoLeak) {
  // Old and new block count together while the data is copied. So 40 + 30 = 70 breaks the limit of
  // 64 although the block would shrink, while 40 + 8 = 48 passes and the damage shows only when
  // the old block is released.
  TQorMemoryManager mm(64);
  char* p = static_cast<char*>(mm.GetMem(40));
  std::memcpy(p, "abc", 3);
  // Beyond the limit: the old block stays as it was.
  EXPECT_EQ(Raised([&] { mm.ReallocMem(p, 30); }).Message(),
            "ReallocMem error: Memory limit exceeded (Limit = 64 bytes) - Native error: 30004 - "
            "Native error: 30014");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 3), "abc");
  EXPECT_EQ(mm.TotalMemAllocated(), 40);
  // An overrun old block: released, the copy of it released too, the pointer null.
  p[40] = 0;
  EXPECT_EQ(Raised([&] { mm.ReallocMem(p, 8); }).Message(),
            "ReallocMem error: Memory overrun detected - Native error: 30137 - Native error: "
            "30014");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, LimitCountsRequestedBytes) {
  TQorMemoryManager mm(100);
  void* a = mm.GetMem(90);
  void* b = mm.GetMem(10);
  // 90 + 10 fills the limit exactly, as the 13 bookkeeping bytes of each block are not counted;
  // one more byte is refused.
  const EQorException e = Raised([&] { mm.GetMem(1); });
  EXPECT_EQ(e.Message(), "Memory limit exceeded (Limit = 100 bytes) - Native error: 30004");
  EXPECT_EQ(mm.TotalMemAllocated(), 100);
  // The answer is the limit itself, not what remains of it, since all 100 bytes are handed out
  // here.
  EXPECT_EQ(mm.GetFreeMemorySize(), 100);
  EXPECT_GT(mm.FreeSystemMemorySize(), 100);
  mm.FreeMem(a);
  mm.FreeMem(b);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

TEST(MemoryManager, TotalIsExactAfterManyThreads) {
  TQorMemoryManager mm;
  TQorMemoryManager limited(4096);
  std::atomic<int64_t> keptBytes{0};
  std::atomic<int64_t> held{0};  // bytes granted by the limited manager and not yet freed
  std::atomic<int64_t> peak{0};
  // Sized before the threads start, so each thread writes only its own element and no lock is
  // needed.
  std::vector<std::vector<void*>> kept(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rnd(t);
      std::vector<void*> live;
      for (int i = 0; i < 4000; ++i) {
        // Two draws in three allocate, so the live list tends to grow and blocks remain for the
        // count at the end.
        if (live.empty() || rnd() % 3 != 0) {
          live.push_back(mm.GetMem(1 + rnd() % 200));
        } else {
          const size_t k = rnd() % live.size();
          mm.FreeMem(live[k]);
          live[k] = live.back();
          live.pop_back();
        }
        // Racing for the last bytes under a limit never passes it.
        try {
          const int64_t size = 1 + rnd() % 1000;
          void* q = limited.GetMem(size);
          int64_t seen = held += size, old = peak.load();
          // Raises the peak to the value seen; a failed exchange reloads old, and the loop ends
          // once another thread has stored as much or more.
          while (seen > old && !peak.compare_exchange_weak(old, seen)) {
          }
          // Lowered before the release, just as it is raised after the grant, so held never
          // exceeds what is really granted. In the other order a second thread could be given the
          // freed bytes while they still counted, and the peak could pass 4096 wrongly.
          held -= size;
          limited.FreeMem(q);
        } catch (const EQorException& e) {
          EXPECT_EQ(e.NativeError(), 30004);
        }
      }
      for (void* p : live) keptBytes += mm.GetMemoryBufferSize(p);
      kept[t] = std::move(live);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mm.TotalMemAllocated(), keptBytes.load());
  EXPECT_LE(peak.load(), 4096);
  EXPECT_EQ(limited.TotalMemAllocated(), 0);
  for (auto& live : kept)
    for (void* p : live) mm.FreeMem(p);
  EXPECT_EQ(mm.TotalMemAllocated(), 0);
}

// Every page manager and temporary table of every session's thread asks for the free memory,
// which the manager also keeps as the system's figure; the figure was written unguarded.
TEST(MemoryManager, FreeMemoryIsAskedFromManyThreadsAtOnce) {
  TQorMemoryManager mm;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_GT(mm.GetFreeMemorySize(), 0);
        EXPECT_GT(mm.FreeSystemMemorySize(), 0);
      }
    });
  for (auto& th : threads) th.join();
}

TEST(MemoryManager, SafeMoveOverlapsBothWays) {
  for (int from : {0, 1, 2, 3, 4, 9}) {
    for (int to : {0, 1, 2, 3, 4, 9}) {
      unsigned char buf[24];
      for (int i = 0; i < 24; ++i) buf[i] = static_cast<unsigned char>(i);
      // Each byte holds its own index, so a wrong copy direction shows. Moving from 0 to 4 front
      // to back would overwrite byte 4 before it is read, and byte 8 would get 0 instead of 4.
      SafeMove(buf + from, buf + to, 10);
      for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[to + i], from + i) << from << "->" << to;
    }
  }
  unsigned char one = 5;
  SafeMove(&one, &one, 0);
  // A count of zero or less must return before the pointers are used.
  SafeMove(nullptr, nullptr, -3);
  EXPECT_EQ(one, 5);
}

TEST(MemoryManager, EngineManagerAndOwningPointer) {
  TQorMemoryManager& mm = EngineMemoryManager();
  EXPECT_EQ(&mm, &EngineMemoryManager());
  // Other code in the process may hold engine memory, so only the difference is compared; the
  // owning pointer gives its 33 bytes back at the end of the scope.
  const int64_t before = mm.TotalMemAllocated();
  {
    QorMemPtr<char> p(static_cast<char*>(mm.AllocMem(33)));
    EXPECT_EQ(mm.TotalMemAllocated(), before + 33);
  }
  EXPECT_EQ(mm.TotalMemAllocated(), before);
}

}  // namespace
}  // namespace qor
