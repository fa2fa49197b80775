// libFuzzer target of a record index over damaged stored pages. A tree of 150 records (integer
// keys with duplicates) is built on 160-byte pages and stored; the input then overwrites stored
// bytes (triples of page, place and value) and a fresh index object is opened on the result. Its
// walks, record numbers, closest records, scans, DISTINCT, checks and changes may only raise
// EQorException: never read past a page, loop without end or leak engine memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "tests/support/engine/TableDoubles.h"

namespace {

using namespace qor;
using namespace tabletest;

constexpr TQorSessionID S0{0};
constexpr int32_t RecordCount = 150;

void Require(bool ok) {
  if (!ok) std::abort();
}

template <class F>
void Try(F f) {
  try {
    f();
  } catch (const EQorException&) {
  }
}

void Run(const uint8_t* data, size_t size) {
  TRecordTable table({{"n", aftInteger, 0}, {"s", aftString, 4}});
  TIndexManagerDouble manager(table, 160);
  TFakeSession session;
  TFakeCursor cursor(&table);
  cursor.Session = &session;
  cursor.InternalInitFieldDefs();
  for (int32_t i = 0; i < RecordCount; ++i) {
    std::vector<uint8_t> r = table.NewRecord();
    const int32_t n = i % 37;
    table.Set(r, 0, &n, 4);
    table.Set(r, 1, "ab", 3);
    table.Add(std::move(r));
  }
  TQorIndexDef def;
  def.ObjectID = 1;
  def.SetColumnCount(1);
  def.GetIndexColumn(0) = {"n", false, false, 20};
  {
    TQorBTreeRecordIndex builder(&manager);
    builder.CreateIndex(&cursor, def);
    manager.Storage.ApplyChanges(S0);
  }
  // Damage: each three input bytes (page, place, value) write one stored byte.
  const int32_t pages = static_cast<int32_t>(manager.Storage.AllocatedCount());
  for (size_t i = 0; i + 2 < size; i += 3) {
    const int32_t page = data[i] % pages;
    std::vector<uint8_t>& bytes = manager.Storage.StoredBytes(page);
    if (bytes.empty()) continue;
    bytes[data[i + 1] % bytes.size()] = data[i + 2];
  }

  TQorBTreeRecordIndex index(&manager);
  index.OpenIndex(def);
  std::vector<uint8_t> buffer(static_cast<size_t>(table.Fields.GetMemoryRecordBufferSize()));
  for (bool forward : {true, false}) {
    Try([&] {
      TQorIndexPositionCache cache;
      TQorNavigationInfo nav;
      nav.RecordBuffer = buffer.data();
      nav.GetRecordMode = forward ? grmNext : grmPrior;
      (forward ? nav.FirstPosition : nav.LastPosition) = true;
      for (int32_t steps = 0; steps <= RecordCount * 2; ++steps) {
        index.GetRecordBuffer(S0, nav, &cache, 1);
        if (nav.GetRecordResult != grrOK) return;
      }
      Require(false);  // more records than the table has: a walk that does not end
    });
  }
  // The closest records of one in a run of its key, as a cursor on a deleted record asks.
  for (bool forward : {true, false}) {
    Try([&] {
      std::vector<uint8_t> gone = table.Records[77];
      TQorNavigationInfo nav;
      nav.RecordBuffer = gone.data();
      nav.RecordID = TRecordTable::IdOf(77);
      nav.GetRecordMode = forward ? grmNext : grmPrior;
      index.GetClosestRecordBuffer(S0, nav, nullptr, 1);
    });
  }
  for (int64_t recNo : {int64_t(1), int64_t(75), int64_t(RecordCount), int64_t(RecordCount) + 1})
    Try([&] { index.GetRecordIDByRecNo(S0, recNo); });
  for (int32_t i : {0, 75, RecordCount - 1})
    Try([&] { index.GetRecNoByRecordID(S0, TRecordTable::IdOf(i), table.Records[i].data()); });
  Try([&] {
    TQorScanSearchCondition cond(TQorKeyBufferOwner::External);
    cond.Condition = TQorSearchCondition::scGreaterEqual;
    cond.KeyRecordBuffer = table.Records[5].data();
    cond.KeyFieldCount = 1;
    auto info = index.CreateSearchInfo();
    TQorPageItemID id{};
    for (int32_t steps = 0; steps <= RecordCount * 2; ++steps)
      if (!index.FindRecord(S0, steps == 0, true, &cond, nullptr, table.Records[5].data(), id,
                            info.get()))
        return;
    Require(false);
  });
  Try([&] {
    TBitsBitmap bitmap(index.GetMaxEntriesPerPage());
    bitmap.ShowAll(3);
    index.ApplyDistinctToRecordBitmap(S0, &bitmap, 1);
  });
  Try([&] { CheckIndexIntegrity(index, manager.Storage, S0); });
  for (int32_t i : {3, 40, 140}) {
    Try([&] {
      cursor.CurrentRecordBuffer = table.Records[i].data();
      cursor.CurrentRecordID = TRecordTable::IdOf(i);
      index.DeleteRecord(cursor);
      index.InsertRecord(cursor);
    });
  }
  cursor.CurrentRecordBuffer = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t before = EngineMemoryManager().TotalMemAllocated();
  Run(data, size);
  Require(EngineMemoryManager().TotalMemAllocated() == before);
  return 0;
}
