// The in-memory engine's stores: page numbers handed out lowest free first with changes stored at
// once, the page manager's stream form against an independent reader and against cut and
// flipped streams, and the record store's slots, delete flags and record numbers against a
// plain model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/storage/MemoryStores.h"
#include "tests/engine/storage/RecordManagerContract.h"
#include "tests/support/PythonOracle.h"

namespace {

using namespace qor;

// Every call below that takes a session passes this one, so a change and the ApplyChanges or
// CancelChanges that follows it belong to the same session.
constexpr TQorSessionID S0{0};

// Turns an engine error into its native code and a normal return into 0, so comparing with a
// nonzero code also fails when nothing was raised. Exceptions of other types pass through and fail
// the test.
int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQorException& e) {
    return e.NativeError();
  }
  return 0;
}

// The page manager with its cache size reachable, so tests can make every read go to storage.
class TPages : public TQorMemoryPageManager {
 public:
  using TQorPageManager::SetCacheCapacity;
  ~TPages() override { Close(); }
  // Adds one page, fills it with a single byte value, commits it and returns its number. There is
  // no MarkDirty here: a new page works directly on the stored buffer, so the bytes are in the
  // store as soon as they are written.
  int32_t Add(uint8_t fill) {
    TQorPagePin pin = AddPage(S0, TQorPageType::ptTableIndex);
    std::memset(pin->PageBuffer(), fill, PageSize());
    const int32_t n = ToInt(pin->PageNo());
    // The pin is given up before the commit, and the page number is read first because the pin
    // can't be used after Reset.
    pin.Reset();
    ApplyChanges(S0);
    return n;
  }
  // Commits straight away, so the number is free for the next Add.
  void Remove(int32_t n) {
    RemovePage(S0, TQorPageNo{n});
    ApplyChanges(S0);
  }
  // Reads through GetPage, which refuses numbers not in use, while StoredPage looks directly at
  // the stored bytes. The byte is returned by value because the pin ends with the call.
  uint8_t Byte(int32_t n, int at) {
    TQorPagePin pin = GetPage(S0, TQorPageNo{n}, TQorPageType::ptAny, TQorSynchronize::No);
    return pin->PageBuffer()[at];
  }
};

TEST(MemoryPageManager, NumbersLowestFreeFirstAndReusedPagesComeBackEmpty) {
  TPages pages;
  EXPECT_EQ(pages.PageSize(), 4096);
  EXPECT_EQ(pages.PageHeaderSize(), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pages.Add(uint8_t(0x10 + i)), i);
  EXPECT_EQ(pages.PageCount(), 6);
  EXPECT_EQ(pages.AllocatedPageCount(), 50) << "the map grows by 50 numbers";
  // 4 is released before 1, so a manager that handed numbers out in the order of release would
  // give 4 next and fail the check below.
  pages.Remove(4);
  pages.Remove(1);
  EXPECT_EQ(pages.PageCount(), 4);
  TQorPagePin pin = pages.AddPage(S0, TQorPageType::ptTableIndex);
  EXPECT_EQ(ToInt(pin->PageNo()), 1) << "the lowest free number first";
  // Page 1 was filled with 0x11 before its removal, so any byte left over from its earlier use
  // would show here.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(pin->PageBuffer()[i], 0) << "a reused page is empty";
  EXPECT_FALSE(pin->OwnBuffer()) << "the page works on the stored buffer";
  pin.Reset();
  pages.ApplyChanges(S0);
  // Of the released numbers 1 and 4, 1 is taken again by now, so 4 comes next. After that nothing
  // below 6 is free and the count goes on after 0 to 5.
  EXPECT_EQ(pages.Add(0x77), 4);
  EXPECT_EQ(pages.Add(0x78), 6);
  EXPECT_EQ(pages.LastAllocatedPageNo(), 6);
  // Every page of a table with all of its pages removed comes back from 0 upwards.
  for (int n = 0; n <= 6; ++n) pages.Remove(n);
  EXPECT_EQ(pages.PageCount(), 0);
  for (int n = 0; n <= 6; ++n) EXPECT_EQ(pages.Add(1), n);
}

// A run of new pages (as a sorted index load asks for) takes released numbers first, then new
// ones in a row; every page is empty and has a buffer of its own, also where the run's
// buffers came as one block, and stays apart from its neighbours after writes. A cancelled
// run gives its numbers back, and the next run gets them again, empty.
TEST(MemoryPageManager, RunsOfPagesAreNumberedLowestFirstAndComeBackEmpty) {
  // The total is read before any manager exists. The inner block ends the managers, pins and
  // stream before it is compared again, so a buffer that is not given back shows as a difference.
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TPages pages;
    for (int i = 0; i < 5; ++i) pages.Add(uint8_t(0x30 + i));
    pages.Remove(3);
    pages.Remove(1);
    // Pages 0, 2 and 4 are in use at the start. The run of 3 gets 1, 3 and 5, the run of 70 gets 6
    // to 75 and the run of 600 gets 76 to 675, so the later runs consist of new numbers only.
    for (const int32_t count : {3, 70, 600}) {
      SCOPED_TRACE(count);
      // Must be read before AddPages, which moves it; the expected new numbers start one above
      // this value.
      const int32_t last = pages.LastAllocatedPageNo();
      std::vector<TQorPagePin> run = pages.AddPages(S0, TQorPageType::ptTableIndex, count);
      ASSERT_EQ(run.size(), size_t(count));
      std::vector<int32_t> numbers;
      for (TQorPagePin& pin : run) {
        numbers.push_back(ToInt(pin->PageNo()));
        for (int b = 0; b < 4096; ++b) ASSERT_EQ(pin->PageBuffer()[b], 0) << numbers.back();
      }
      std::vector<int32_t> expected;
      if (count == 3) expected = {1, 3, 5};
      for (int32_t n = last + 1; expected.size() < size_t(count); ++n) expected.push_back(n);
      EXPECT_EQ(numbers, expected);
      for (size_t i = 0; i < run.size(); ++i) {
        // The fill runs from 1 to 251 and is therefore not zero, and two neighbouring pages get
        // different values. A write that ran over into the next page, or one that was lost, shows
        // at the first or last byte.
        std::memset(run[i]->PageBuffer(), int(i % 251) + 1, 4096);
        run[i].MarkDirty();
      }
      // The stored bytes are compared before ApplyChanges, which shows that the writes are in the
      // store without waiting for a commit.
      for (size_t i = 0; i < run.size(); ++i) {
        const uint8_t* stored = pages.StoredPage(numbers[i]);
        ASSERT_EQ(stored[0], uint8_t(i % 251 + 1));
        ASSERT_EQ(stored[4095], uint8_t(i % 251 + 1));
      }
      // Lets go of the pins on the run before its pages are cancelled or committed.
      run.clear();
      if (count == 70) {
        // Cancelled: the numbers are free again and come back, empty, to the next run.
        pages.CancelChanges(S0);
        // Six pages remain: the three left from the setup and the three committed by the first
        // run.
        EXPECT_EQ(pages.PageCount(), 6);
        // These pages had been filled with nonzero bytes before the cancel, so the zeros sampled
        // below show that the buffers were cleared. This second run is what the ApplyChanges after
        // the block commits, once its pins are gone.
        std::vector<TQorPagePin> again = pages.AddPages(S0, TQorPageType::ptTableIndex, count);
        EXPECT_EQ(ToInt(again.front()->PageNo()), expected.front());
        EXPECT_EQ(ToInt(again.back()->PageNo()), expected.back());
        for (TQorPagePin& pin : again)
          for (int b = 0; b < 4096; b += 511) ASSERT_EQ(pin->PageBuffer()[b], 0);
      }
      pages.ApplyChanges(S0);
    }
    EXPECT_EQ(pages.PageCount(), 5 - 2 + 3 + 70 + 600);
    // Saved and loaded again, the pages keep their bytes.
    TQorMemoryStream stream;
    pages.SaveToStream(stream);
    stream.SetPosition(0);
    TPages copy;
    copy.LoadFromStream(stream);
    // By now the numbers 0 to 675 are all in use without a gap, so the loop can ask for each
    // stored page without checking whether it is in use.
    for (int32_t n = 0; n <= pages.LastAllocatedPageNo(); ++n)
      ASSERT_EQ(std::memcmp(copy.StoredPage(n), pages.StoredPage(n), 4096), 0) << n;
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

TEST(MemoryPageManager, ChangesAreStoredAtOnceAndReadBackPastTheCache) {
  TPages pages;
  pages.SetCacheCapacity(0);
  // 120 pages take the map past its first 50 numbers and past 100, so pages stored before a growth
  // are read back after it.
  for (int i = 0; i < 120; ++i) pages.Add(uint8_t(i));
  for (int i = 0; i < 120; ++i) EXPECT_EQ(pages.Byte(i, 4095), uint8_t(i));
  // A page enlarged for a while owns a copy; the commit stores it.
  {
    TQorPagePin pin = pages.GetPage(S0, TQorPageNo{7}, TQorPageType::ptAny, TQorSynchronize::No);
    pin->EnlargePageBuffer(5000);
    // Offset 100 lies within the 4096 bytes that are stored and held 7 before. The write goes to
    // the page's own copy, so 0xEE reaches the store only through the mark and the commit.
    pin->PageBuffer()[100] = 0xEE;
    pin.MarkDirty();
  }
  pages.ApplyChanges(S0);
  EXPECT_EQ(pages.StoredPage(7)[100], 0xEE);
}

TEST(MemoryPageManager, PagesNotInUseAreRefused) {
  TPages pages;
  pages.Add(1);
  pages.Add(2);
  pages.Remove(1);
  // Page 1 was released, while 9 lies inside the map of 50 numbers but was not handed out. Both
  // are refused with the same code.
  EXPECT_EQ(CodeOf([&] { pages.Byte(1, 0); }), 10392);
  EXPECT_EQ(CodeOf([&] { pages.Byte(9, 0); }), 10392);
  EXPECT_EQ(CodeOf([&] { pages.Remove(1); }), 41101) << "a free number is not released twice";
  // The refused release must not lower the count a second time; page 0 is the one still in use.
  EXPECT_EQ(pages.PageCount(), 1);
}

std::string Saved(TQorMemoryPageManager& pages) {
  TQorMemoryStream s;
  pages.SaveToStream(s);
  return std::string(reinterpret_cast<const char*>(s.Buffer()), size_t(s.GetSize()));
}

// An empty string leaves the stream empty, which is what a cut at byte 0 needs. Otherwise the
// position goes back to the start, because writing moved it to the end.
void Load(TQorMemoryPageManager& pages, const std::string& bytes) {
  TQorMemoryStream s;
  if (!bytes.empty()) s.Write(bytes.data(), int32_t(bytes.size()));
  s.SetPosition(0);
  pages.LoadFromStream(s);
}

// Three pages in use, one released, with distinct contents.
void FillSample(TPages& pages) {
  // Pages 0 to 3 are filled with 0xA0 to 0xA3. Page 2 is then released, and page 3 carries text in
  // bytes 10 to 19, copied without a closing zero.
  for (int i = 0; i < 4; ++i) pages.Add(uint8_t(0xA0 + i));
  pages.Remove(2);
  TQorPagePin pin = pages.GetPage(S0, TQorPageNo{3}, TQorPageType::ptAny, TQorSynchronize::No);
  std::memcpy(pin->PageBuffer() + 10, "page three", 10);
  pin.MarkDirty();
  pin.Reset();
  pages.ApplyChanges(S0);
}

TEST(MemoryPageManagerStream, AnIndependentReaderSeesTheLayout) {
  TPages pages;
  FillSample(pages);
  const std::string bytes = Saved(pages);
  // The header takes 20 bytes, then come two 4-byte numbers for the map, its bits with the lowest
  // bit first, and the pages. With 50 numbers the map has (50 + 7) / 8 = 7 bytes, so the pages
  // start at 28 + 7 = 35. A page is stored for each number of the map, used or not, which gives 35
  // + 50 * 4096 = 204835 bytes.
  const std::string script = R"(
import struct, sys
b = sys.stdin.buffer.read()
count, last, by, psize, hsize, inuse = struct.unpack_from('<iiiHHi', b, 0)
bits, setbits = struct.unpack_from('<ii', b, 20)
nbytes = (bits + 7) // 8
m = b[28:28 + nbytes]
used = [n for n in range(bits) if m[n // 8] >> (n % 8) & 1]
pages = b[28 + nbytes:]
print(count, last, by, psize, hsize, inuse, bits, setbits, len(pages) == count * psize)
print(' '.join(str(n) for n in used))
print(' '.join('%02x' % pages[n * psize] for n in range(4)), pages[3 * psize + 10:3 * psize + 20].decode())
)";
  const auto lines = testsupport::Lines(testsupport::RunPython(script, bytes));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "50 3 50 4096 0 3 50 3 True");
  EXPECT_EQ(lines[1], "0 1 3");
  // The released page 2 still shows a2: its old bytes are written to the stream, and only the map
  // tells that the number is free.
  EXPECT_EQ(lines[2], "a0 a1 a2 a3 page three");

  TPages loaded;
  loaded.Add(0x55);  // replaced by the load
  Load(loaded, bytes);
  EXPECT_EQ(loaded.PageCount(), 3);
  EXPECT_EQ(loaded.LastAllocatedPageNo(), 3);
  EXPECT_EQ(loaded.Byte(3, 12), 'g');
  EXPECT_EQ(loaded.Byte(0, 0), 0xA0);
  EXPECT_EQ(loaded.Add(1), 2) << "the released number is the next one handed out";
  // The loaded manager now has one page more in use, yet the size is equal because it depends on
  // the 50 numbers of the map and not on how many are in use.
  EXPECT_EQ(Saved(pages).size(), Saved(loaded).size());
}

// Overwrites four bytes in place in the machine's own byte order. The caller must keep at + 4
// within the string, which is not checked here.
void Put32(std::string& b, size_t at, int32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}
void Put16(std::string& b, size_t at, uint16_t v) {
  std::memcpy(b.data() + at, &v, 2);
}

// Each case changes a good stream so that one check refuses it with its own code, and the target
// must come out of the failed load with its old page intact.
TEST(MemoryPageManagerStream, StoredValuesThatDoNotFitAreRefusedInFieldOrder) {
  TPages pages;
  FillSample(pages);
  const std::string good = Saved(pages);
  struct TCase {
    const char* name;
    std::function<void(std::string&)> change;
    int32_t code;
  };
  // Offset of the map's bit count; the count of set bits follows at 24 and the bits at 28. Setting
  // 0x04 in byte 28 marks the released page 2, so four bits are set where both counts say three.
  const size_t map = 20;
  const TCase cases[] = {
      {"negative page count", [](std::string& b) { Put32(b, 0, -1); }, 10369},
      {"map size differs from the count", [](std::string& b) { Put32(b, 0, 49); }, 10369},
      {"last page beyond the map", [](std::string& b) { Put32(b, 4, 50); }, 10370},
      {"last page below one in use", [](std::string& b) { Put32(b, 4, 1); }, 10370},
      {"growth step 0", [](std::string& b) { Put32(b, 8, 0); }, 10371},
      {"page size 4095", [](std::string& b) { Put16(b, 12, 4095); }, 10372},
      {"a page header", [](std::string& b) { Put16(b, 14, 40); }, 10373},
      {"more pages in use than numbers", [](std::string& b) { Put32(b, 16, 51); }, 10374},
      {"set bits disagree with the count", [](std::string& b) { Put32(b, 16, 2); }, 10374},
      {"a set bit more in the map", [](std::string& b) { b[map + 8] |= 0x04; }, 10374},
      {"a huge count with few bytes",
       [](std::string& b) {
         // Both counts are changed together, so they still agree and the load gets past that
         // comparison. The map alone would then need 50,000,000 bytes, far more than the stream
         // holds.
         Put32(b, 0, 400000000);
         Put32(b, map, 400000000);
       },
       40105},
      {"pages cut short", [](std::string& b) { b.resize(b.size() - 1); }, 10375},
  };
  for (const TCase& c : cases) {
    std::string bytes = good;
    c.change(bytes);
    TPages target;
    target.Add(0x42);
    // Taken after the target has its page, so that the page's memory counts as already there and
    // only what a refused load leaves behind would change the total.
    const int64_t before = EngineMemoryManager().TotalMemAllocated();
    EXPECT_EQ(CodeOf([&] { Load(target, bytes); }), c.code) << c.name;
    EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), before) << c.name;
    EXPECT_EQ(target.PageCount(), 1) << c.name << ": the manager stays as it was";
    EXPECT_EQ(target.Byte(0, 0), 0x42) << c.name;
  }
}

TEST(MemoryPageManagerStream, CutOrFlippedStreamsRaiseOnlyEngineErrors) {
  TPages pages;
  FillSample(pages);
  const std::string good = Saved(pages);
  // Loads the bytes into a fresh manager and uses it if the load passes. An engine error is an
  // accepted outcome, while any other standard exception is reported together with the change that
  // caused it.
  auto tryLoad = [&](const std::string& bytes, const std::string& what) {
    TPages target;
    try {
      Load(target, bytes);
      // A load that passes leaves a manager that works.
      target.SetCacheCapacity(0);
      // The bound comes from the loaded manager and not from the sample, since a changed stream
      // that still loads may describe other pages.
      for (int32_t n = 0; n < target.AllocatedPageCount(); ++n)
        if (target.IsPageInUse(n)) target.Byte(n, 0);
      target.Add(1);
    } catch (const EQorException&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << ": " << e.what();
    }
  };
  // The first 64 bytes, which hold the header, the map and the start of page 0, are cut at each
  // position. Beyond them a step of 509 keeps the run short and still lands at varying places
  // within the pages.
  for (size_t cut = 0; cut < good.size(); cut += (cut < 64 ? 1 : 509))
    tryLoad(good.substr(0, cut), "cut at " + std::to_string(cut));
  std::mt19937 rng(47);
  // 48 bytes cover the 35 before the pages and a little of page 0. The masks change the lowest
  // bit, the highest bit, which is the sign in a number's top byte, and all bits at once.
  for (size_t at = 0; at < 48; ++at)
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::string bytes = good;
      bytes[at] = char(uint8_t(bytes[at]) ^ mask);
      tryLoad(bytes, "flip at " + std::to_string(at));
    }
  for (int i = 0; i < 200; ++i) {
    std::string bytes = good;
    bytes[rng() % 48] = char(rng());
    bytes[rng() % 48] = char(rng());
    tryLoad(bytes, "random flips " + std::to_string(i));
  }
}

// ---- records ---------------------------------------------------------------------------------

constexpr int32_t kRecSize = 12;

// The value sits in the first four bytes and the other eight stay zero.
std::vector<uint8_t> Rec(int32_t v) {
  std::vector<uint8_t> r(kRecSize, 0);
  std::memcpy(r.data(), &v, 4);
  return r;
}

// Returns the slot of the new record, which the store passes in the page number. The item number
// starts at 7, so finding 0 afterwards shows that AddRecord set it.
int32_t Add(TQorMemoryRecordManager& m, int32_t v) {
  TQorPageItemID id{TQorPageNo::None, 7};
  EXPECT_TRUE(m.AddRecord(S0, Rec(v).data(), id));
  EXPECT_EQ(id.PageItemNo, 0);
  return ToInt(id.PageNo);
}

bool Delete(TQorMemoryRecordManager& m, int32_t slot) {
  TQorPageItemID id{TQorPageNo{slot}, 0};
  return m.DeleteRecord(S0, id);
}

// Makes one move and returns its result, with the record's first four bytes in value and its slot
// in slot. With first or last set, the move starts before the first or after the last record and
// from does not matter. As from is passed by value, a caller may give the same variable for from
// and slot.
TQorGetRecordResult Fetch(TQorMemoryRecordManager& m, TQorGetRecordMode mode, int32_t from,
                          int32_t& value, int32_t& slot, bool first = false, bool last = false) {
  uint8_t buffer[kRecSize] = {};
  TQorNavigationInfo info;
  info.GetRecordMode = mode;
  info.RecordID = {TQorPageNo{from}, 0};
  info.RecordBuffer = buffer;
  info.FirstPosition = first;
  info.LastPosition = last;
  m.GetRecordBuffer(S0, info);
  std::memcpy(&value, buffer, 4);
  slot = ToInt(info.RecordID.PageNo);
  return info.GetRecordResult;
}

TEST(MemoryRecordManager, EdgeCasesOfSlotsAndRecordNumbers) {
  struct TCase {
    const char* name;
    std::function<void(TQorMemoryRecordManager&)> run;
  };
  const TCase cases[] = {
      {"after deleting the first eight, record 1 is the ninth",
       [](TQorMemoryRecordManager& m) {
         for (int i = 0; i < 20; ++i) Add(m, 100 + i);
         for (int i = 0; i < 8; ++i) ASSERT_TRUE(Delete(m, i));
         // The two directions count differently: GetRecordIDByRecNo starts at 0, while
         // GetRecNoByRecordID starts at 1. The same record is therefore 0 here and 1 on the next
         // line.
         EXPECT_EQ(m.GetRecordIDByRecNo(0), 8);
         EXPECT_EQ(m.GetRecNoByRecordID({TQorPageNo{8}, 0}), 1);
         EXPECT_EQ(m.FirstRecordID(), 8);
       }},
      {"deleting the last record and adding reuses its id; a middle hole stays",
       [](TQorMemoryRecordManager& m) {
         for (int i = 0; i < 5; ++i) Add(m, i);
         EXPECT_TRUE(Delete(m, 4));
         EXPECT_EQ(Add(m, 50), 4);
         EXPECT_TRUE(Delete(m, 2));
         EXPECT_EQ(Add(m, 51), 5);
         EXPECT_FALSE(m.IsLive(2));
         EXPECT_EQ(m.RecordCount, 5);
         // Slots 0, 1, 3, 4 and 5 are live, so index 2 steps over the hole and finds slot 3.
         EXPECT_EQ(m.GetRecordIDByRecNo(2), 3);
       }},
      {"after the last live record goes, the next add gets id 0",
       [](TQorMemoryRecordManager& m) {
         for (int i = 0; i < 3; ++i) Add(m, i);
         for (int i = 2; i >= 0; --i) EXPECT_TRUE(Delete(m, i));
         EXPECT_EQ(m.RecordCount, 0);
         EXPECT_EQ(Add(m, 9), 0);
         int32_t v, s;
         EXPECT_EQ(Fetch(m, grmNext, 0, v, s), grrEOF) << "slots 1 and 2 stay deleted";
       }},
      {"a deleted or unknown id is refused by every operation",
       [](TQorMemoryRecordManager& m) {
         for (int i = 0; i < 3; ++i) Add(m, i);
         EXPECT_TRUE(Delete(m, 1));
         int32_t v, s;
         EXPECT_EQ(Fetch(m, grmCurrent, 1, v, s), grrError);
         EXPECT_EQ(Fetch(m, grmCurrent, 3, v, s), grrError);
         EXPECT_FALSE(Delete(m, 1));
         EXPECT_FALSE(Delete(m, -1));
         EXPECT_FALSE(m.UpdateRecord(S0, Rec(5).data(), {TQorPageNo{1}, 0}));
         EXPECT_FALSE(m.UpdateRecord(S0, Rec(5).data(), {TQorPageNo{3}, 0}));
         EXPECT_TRUE(m.UpdateRecord(S0, Rec(5).data(), {TQorPageNo{2}, 0}));
         // The move from slot 0 skips the deleted slot 1 and finds slot 2 with its updated value.
         EXPECT_EQ(Fetch(m, grmNext, 0, v, s), grrOK);
         EXPECT_EQ(s, 2);
         EXPECT_EQ(v, 5);
       }},
      {"moves from the positions before the first and after the last",
       [](TQorMemoryRecordManager& m) {
         int32_t v, s;
         EXPECT_EQ(Fetch(m, grmNext, 0, v, s, true), grrEOF) << "an empty table";
         for (int i = 0; i < 3; ++i) Add(m, 10 + i);
         EXPECT_EQ(Fetch(m, grmNext, 0, v, s, true), grrOK);
         EXPECT_EQ(v, 10);
         EXPECT_EQ(Fetch(m, grmPrior, 0, v, s, true), grrBOF);
         EXPECT_EQ(Fetch(m, grmCurrent, 0, v, s, true), grrError);
         EXPECT_EQ(Fetch(m, grmPrior, 0, v, s, false, true), grrOK);
         EXPECT_EQ(v, 12);
         EXPECT_EQ(Fetch(m, grmNext, 0, v, s, false, true), grrEOF);
         EXPECT_EQ(Fetch(m, grmNext, 2, v, s), grrEOF);
         EXPECT_EQ(Fetch(m, grmPrior, 0, v, s), grrBOF);
       }},
      {"approximate record numbers stay within the records",
       [](TQorMemoryRecordManager& m) {
         for (int i = 0; i < 1000; ++i) Add(m, i);
         // Slots 0, 100, 200 up to 900 and the last one, 999, stay live, which makes 11 records.
         // Slot 500 is the sixth of them, and slot 1000 was not added.
         for (int i = 1; i < 999; ++i)
           if (i % 100 != 0) Delete(m, i);
         ASSERT_EQ(m.RecordCount, 11);
         EXPECT_EQ(m.GetApproximateRecNo(S0, {TQorPageNo{0}, 0}), 1);
         EXPECT_EQ(m.GetApproximateRecNo(S0, {TQorPageNo{500}, 0}), 6);
         EXPECT_EQ(m.GetApproximateRecNo(S0, {TQorPageNo{999}, 0}), 11);
         EXPECT_EQ(m.GetApproximateRecNo(S0, {TQorPageNo{1000}, 0}), -1);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQorMemoryRecordManager m(kRecSize, 4);
    c.run(m);
  }
  EXPECT_EQ(CodeOf([] { TQorMemoryRecordManager m(0, 10); }), 10011);
  // A record that no block can hold is refused, not wrapped into a small allocation.
  TQorMemoryRecordManager huge(std::numeric_limits<int32_t>::max(), 1000);
  TQorPageItemID id{};
  // One byte is enough as a source only because the add has to be refused before it copies a
  // record.
  uint8_t one = 0;
  EXPECT_FALSE(huge.AddRecord(S0, &one, id));
  EXPECT_EQ(huge.RecordCount, 0);
}

// Random adds, updates and deletes against a vector of live slots: record numbers both ways,
// moves both ways and the stored values agree after every step.
TEST(MemoryRecordManager, SeededModel) {
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TQorMemoryRecordManager m(kRecSize, 7);
    std::vector<std::pair<int32_t, int32_t>> model;  // (slot, value), by slot
    std::mt19937 rng(4701);
    for (int step = 0; step < 6000; ++step) {
      // Half of the steps add, two in ten update and three in ten delete, so the store grows on
      // the whole while holes keep appearing. An empty model forces an add, because the other two
      // need a record to pick.
      const unsigned op = rng() % 10;
      if (op < 5 || model.empty()) {
        const int32_t v = int32_t(rng());
        const int32_t slot = Add(m, v);
        // A new record goes one above the last live slot. Holes in the middle are not filled, but
        // deleted slots at the end are used again. This also keeps the model in slot order when
        // new entries go to its back.
        ASSERT_TRUE(model.empty() || slot == model.back().first + 1);
        model.emplace_back(slot, v);
      } else if (op < 7) {
        auto& e = model[rng() % model.size()];
        e.second = int32_t(rng());
        ASSERT_TRUE(m.UpdateRecord(S0, Rec(e.second).data(), {TQorPageNo{e.first}, 0}));
      } else {
        const size_t i = rng() % model.size();
        ASSERT_TRUE(Delete(m, model[i].first));
        model.erase(model.begin() + ptrdiff_t(i));
      }
      ASSERT_EQ(m.RecordCount, int64_t(model.size()));
      // The count is compared on each step; the full walk, which costs time for every row, runs on
      // each 97th step and whenever fewer than three rows are left.
      if (step % 97 == 0 || model.size() < 3) {
        for (size_t i = 0; i < model.size(); ++i) {
          ASSERT_EQ(m.GetRecordIDByRecNo(int64_t(i)), model[i].first) << step;
          ASSERT_EQ(m.GetRecNoByRecordID({TQorPageNo{model[i].first}, 0}), int64_t(i) + 1);
        }
        int32_t v, s, from = 0;
        size_t i = 0;
        for (auto r = Fetch(m, grmNext, 0, v, s, true); r == grrOK;
             r = Fetch(m, grmNext, from, v, s), ++i) {
          ASSERT_LT(i, model.size());
          ASSERT_EQ(s, model[i].first);
          ASSERT_EQ(v, model[i].second);
          from = s;
        }
        ASSERT_EQ(i, model.size());
        // Goes back with the same i, which stands at model.size() after the forward walk and must
        // reach 0. The --i inside the assertion is fine because gtest evaluates its arguments
        // once.
        for (auto r = Fetch(m, grmPrior, 0, v, s, false, true); r == grrOK;
             r = Fetch(m, grmPrior, from, v, s)) {
          ASSERT_GT(i, 0u);
          ASSERT_EQ(s, model[--i].first);
          from = s;
        }
        ASSERT_EQ(i, 0u);
      }
    }
    m.Empty(S0);
    EXPECT_EQ(m.RecordCount, 0);
    EXPECT_EQ(Add(m, 1), 0);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

// An emptied store keeps its blocks: nothing of the old rows shows through, and the rows that
// follow fill the same slots from 0 without allocating; all is given back with the store.
TEST(MemoryRecordManager, AnEmptiedStoreRefillsItsOwnBlocks) {
  constexpr int32_t kRows = 200000;  // several blocks of 12-byte records
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TQorMemoryRecordManager m(kRecSize, 64);
    for (int32_t v = 0; v < kRows; ++v) ASSERT_EQ(Add(m, v), v);
    // Leaves one hole near the start and one freed slot at the end, so Empty has to deal with
    // both; these slots are among those looked at below.
    ASSERT_TRUE(Delete(m, 5));
    ASSERT_TRUE(Delete(m, kRows - 1));
    const int32_t allocated = m.AllocatedRecordCount();
    // The second round empties a store that is already empty, which must give the same result.
    for (int round = 0; round < 2; ++round) {
      m.Empty(S0);
      EXPECT_EQ(m.RecordCount, 0);
      EXPECT_EQ(m.AllocatedRecordCount(), allocated) << "the blocks stay";
      for (int32_t slot : {0, 1, 5, 70000, kRows - 2, kRows - 1}) {
        EXPECT_FALSE(m.IsLive(slot)) << slot;
        EXPECT_EQ(m.RecordAt(slot), nullptr) << slot;
      }
      EXPECT_EQ(m.GetRecordIDByRecNo(0), -1);
      int32_t value = 0, slot = 0;
      EXPECT_NE(Fetch(m, grmNext, 0, value, slot, true, false), grrOK);
      EXPECT_NE(Fetch(m, grmPrior, 0, value, slot, false, true), grrOK);
    }
    const uint64_t allocations = EngineMemoryManager().AllocationCount();
    // Stores -v where v was before, so a row left from the first filling would fail the comparison
    // of value with -slot below. The allocation count is read just before, since growing would
    // raise it.
    for (int32_t v = 0; v < kRows; ++v) ASSERT_EQ(Add(m, -v), v);
    EXPECT_EQ(EngineMemoryManager().AllocationCount(), allocations);
    EXPECT_EQ(m.RecordCount, kRows);
    EXPECT_EQ(m.GetRecNoByRecordID({TQorPageNo{70000}, 0}), 70001);
    int32_t value = 0, slot = 0, count = 0;
    for (auto r = Fetch(m, grmNext, 0, value, slot, true, false); r == grrOK;
         r = Fetch(m, grmNext, slot, value, slot)) {
      ASSERT_EQ(value, -slot);
      ++count;
    }
    EXPECT_EQ(count, kRows);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

// Records large enough that a block holds two: the store grows block by block, and every
// record keeps its bytes, first to last, across the blocks' edges, after deletes and re-adds.
TEST(MemoryRecordManager, LargeRecordsSpreadOverBlocksKeepTheirBytes) {
  constexpr int32_t kBig = 300000;
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TQorMemoryRecordManager m(kBig, 1);
    // Fills the record with the value's low byte and puts the full value at both ends, so a record
    // cut short or shifted at the edge of a block does not compare equal.
    auto record = [&](int32_t v) {
      std::vector<uint8_t> r(kBig, uint8_t(v));
      std::memcpy(r.data(), &v, 4);
      std::memcpy(r.data() + kBig - 4, &v, 4);
      return r;
    };
    std::vector<std::pair<int32_t, int32_t>> model;  // (slot, value)
    for (int32_t v = 0; v < 9; ++v) {
      TQorPageItemID id{};
      ASSERT_TRUE(m.AddRecord(S0, record(v).data(), id));
      model.emplace_back(ToInt(id.PageNo), v);
    }
    // Nine records at two a block need five blocks, which gives ten slots.
    EXPECT_EQ(m.AllocatedRecordCount(), 10) << "two slots a block";
    ASSERT_TRUE(Delete(m, 3));
    ASSERT_TRUE(Delete(m, 8));
    // The higher index goes first; erasing index 3 first would move the entry for slot 8 down to
    // index 7.
    model.erase(model.begin() + 8);
    model.erase(model.begin() + 3);
    // Slot 7 is the last live one, so these three go to 8, 9 and 10, the last of which needs a
    // sixth block. Slot 3 stays a hole.
    for (int32_t v : {20, 21, 22}) {
      TQorPageItemID id{};
      ASSERT_TRUE(m.AddRecord(S0, record(v).data(), id));
      model.emplace_back(ToInt(id.PageNo), v);
    }
    ASSERT_TRUE(m.UpdateRecord(S0, record(30).data(), {TQorPageNo{5}, 0}));
    // Without slot 3 the model begins 0, 1, 2, 4, 5, so index 4 is slot 5.
    model[4].second = 30;
    EXPECT_EQ(model.back().first, 10) << "the slot above the last live record is taken again";
    std::vector<uint8_t> buffer(kBig);
    int32_t from = 0;
    size_t i = 0;
    // The step that clears first also counts the record just checked, so after the break i is the
    // number of records read.
    for (bool first = true;; first = false, ++i) {
      TQorNavigationInfo info;
      info.GetRecordMode = grmNext;
      info.FirstPosition = first;
      info.RecordID = {TQorPageNo{from}, 0};
      info.RecordBuffer = buffer.data();
      m.GetRecordBuffer(S0, info);
      if (info.GetRecordResult != grrOK) break;
      ASSERT_LT(i, model.size());
      from = ToInt(info.RecordID.PageNo);
      EXPECT_EQ(from, model[i].first);
      EXPECT_EQ(buffer, record(model[i].second)) << "slot " << from;
      const uint8_t* stored = m.RecordAt(from);
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(std::memcmp(stored, record(model[i].second).data(), kBig), 0);
    }
    EXPECT_EQ(i, model.size());
    m.Empty(S0);
    TQorPageItemID id{};
    ASSERT_TRUE(m.AddRecord(S0, record(1).data(), id));
    EXPECT_EQ(ToInt(id.PageNo), 0);
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

TEST(MemoryRecordManager, KeepsTheRecordStoreContract) {
  // The records are six bytes long to match the size given here, and they contain zero bytes in
  // the middle, so a store that stopped at a zero would lose data.
  TQorMemoryRecordManager store(6, 2);
  std::vector<std::vector<uint8_t>> records;
  for (uint8_t i = 1; i <= 5; ++i) records.push_back({i, 0, i, 0, 0, i});
  storagetest::CheckRecordManagerContract(store, records);
}

}  // namespace
