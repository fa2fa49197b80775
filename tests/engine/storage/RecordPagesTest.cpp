// Records of a disk table in record pages: the page layout's sizes, slot reuse, the record
// manager against a std::map over seeded rounds on 4 KB and 32 KB pages (navigation, record
// numbers, the index check, the maps back to their start), the index rebuilt after its loss,
// and refused adds that leave everything as it was.
#include "engine/storage/RecordPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "tests/engine/core/NativeCode.h"
#include "tests/engine/storage/DiskTestSupport.h"
#include "tests/engine/storage/RecordManagerContract.h"

namespace disktest {
namespace {

using enginetest::CodeOf;
using qor::TQorBaseFieldManager;
using qor::TQorDiskRecordManager;
using qor::TQorNavigationInfo;
using qor::TQorPageItemID;

constexpr int32_t kTableID = 77;
constexpr TQorSessionID kS = TQorSessionID{1};

// One database file in memory with a table of one string field.
struct TTable {
  TTable(uint16_t pageSize, int32_t fieldSize) : fields(nullptr) {
    CreateDb(fs, name, {}, pageSize);
    db = OpenDb(fs, name);
    qor::TQorFieldDef& f = fields.FieldDefs()->AddCreated();
    f.Name = "S";
    f.SetFieldDefDataType(qor::aftString, fieldSize);
    fields.RecalcFieldOffsets();
    rm = std::make_unique<TQorDiskRecordManager>(*db.pm, fields, kTableID);
    rm->Init(fields.Defs().GetMemoryRecordBufferSize(), fields.Defs().GetDiskRecordBufferSize(), 1);
    rm->CreateRecordPageIndex();
    db.pm->ApplyChanges(TQorSessionID::System);
  }
  ~TTable() {
    rm.reset();
    // A test that stopped half way leaves its changes: they go first.
    db.pm->CancelChanges(kS);
    db.pm->CancelChanges(TQorSessionID::System);
    db.pm->Close();
  }
  // A memory record whose bytes all come from the generator (the flag byte says not null).
  std::vector<uint8_t> Record(std::mt19937& g) const {
    std::vector<uint8_t> r(static_cast<size_t>(rm->RecordBufferSize));
    for (auto& b : r) b = static_cast<uint8_t>(g());
    r[0] = 0;
    return r;
  }
  std::vector<bool> MapBits() {
    std::vector<bool> bits;
    for (int32_t n = 0; n < db.pm->TotalPageCount(); ++n) bits.push_back(InUse(*db.pm, n));
    return bits;
  }

  files::TMemoryFileSystem fs;
  std::string name = "/data/t.qdb";
  TOpen db;
  TQorBaseFieldManager fields;
  std::unique_ptr<TQorDiskRecordManager> rm;
};

using TModel = std::map<std::pair<int32_t, uint16_t>, std::vector<uint8_t>>;

std::pair<int32_t, uint16_t> Key(const TQorPageItemID& id) {
  return {qor::ToInt(id.PageNo), id.PageItemNo};
}

// Every record walked forward and back, read by id and by record number, against the model.
void CheckAgainstModel(TTable& t, const TModel& model, std::mt19937& g) {
  TQorDiskRecordManager& rm = *t.rm;
  ASSERT_EQ(rm.RecordCount, static_cast<int64_t>(model.size()));
  ASSERT_NO_THROW(rm.ValidateRecordPageIndex(kS));
  std::vector<uint8_t> buf(static_cast<size_t>(rm.RecordBufferSize));
  TQorNavigationInfo info;
  info.RecordBuffer = buf.data();
  for (auto mode : {qor::grmNext, qor::grmPrior}) {
    info.GetRecordMode = mode;
    info.FirstPosition = mode == qor::grmNext;
    info.LastPosition = mode == qor::grmPrior;
    std::vector<std::pair<int32_t, uint16_t>> seen;
    for (;;) {
      rm.GetRecordBuffer(kS, info);
      if (info.GetRecordResult != qor::grrOK) break;
      seen.push_back(Key(info.RecordID));
      ASSERT_EQ(buf, model.at(seen.back()));
    }
    // An empty table answers EOF either way.
    EXPECT_EQ(info.GetRecordResult,
              mode == qor::grmNext || model.empty() ? qor::grrEOF : qor::grrBOF);
    if (mode == qor::grmPrior) std::reverse(seen.begin(), seen.end());
    std::vector<std::pair<int32_t, uint16_t>> expected;
    for (const auto& [k, v] : model) expected.push_back(k);
    ASSERT_EQ(seen, expected);
  }
  // Record numbers of a sample, both ways.
  if (model.empty()) return;
  std::vector<std::pair<int32_t, uint16_t>> keys;
  for (const auto& [k, v] : model) keys.push_back(k);
  for (int i = 0; i < 40; ++i) {
    const size_t k = g() % keys.size();
    TQorPageItemID id{};
    rm.SetRecNo(kS, static_cast<int64_t>(k) + 1, id);
    ASSERT_EQ(Key(id), keys[k]);
    int64_t recNo = 0;
    rm.GetRecNo(kS, id, recNo);
    ASSERT_EQ(recNo, static_cast<int64_t>(k) + 1);
  }
}

TEST(RecordPages, RecordsPerPageAndTooLargeRecords) {
  struct Case {
    int32_t D, R, M;
  };
  for (const Case& c : {Case{4056, 100, 40}, Case{4056, 4054, 1}, Case{4056, 4055, 0},
                        Case{4056, 1, 3604}, Case{32728, 1, 29090}, Case{32728, 100, 326}}) {
    const int32_t m = TQorDiskRecordManager::RecordsPerPage(c.D, c.R);
    EXPECT_EQ(m, c.M) << c.D << " " << c.R;
    if (m > 0) {
      EXPECT_LE(qor::TQorSmallRecordPage::BitmapSize(m) + int64_t{m} * c.R, c.D);
    }
  }
  TTable t(4096, 10);
  EXPECT_EQ(CodeOf([&] { t.rm->Init(5000, 4056, 1); }), 20174);
}

TEST(RecordPages, MeetsTheRecordManagerContract) {
  TTable t(4096, 30);
  std::mt19937 g(5);
  std::vector<std::vector<uint8_t>> records;
  for (int i = 0; i < 100; ++i) records.push_back(t.Record(g));
  storagetest::CheckRecordManagerContract(*t.rm, records);
  t.db.pm->ApplyChanges(TQorSessionID{0});
}

// Slots: the lowest free one is taken again; the last record of a page takes the page with it;
// the approximate number of any record of ten is 5.
TEST(RecordPages, SlotsAreReusedAndEmptyPagesGo) {
  TTable t(4096, 97);  // R = 100 with the flag byte and the length
  TQorDiskRecordManager& rm = *t.rm;
  std::mt19937 g(1);
  std::vector<TQorPageItemID> ids;
  for (int i = 0; i < 10; ++i) {
    TQorPageItemID id{};
    ASSERT_TRUE(rm.AddRecord(kS, t.Record(g).data(), id));
    ids.push_back(id);
    EXPECT_EQ(id.PageItemNo, i);
  }
  EXPECT_EQ(rm.GetApproximateRecNo(kS, ids[3]), 5);
  ASSERT_TRUE(rm.DeleteRecord(kS, ids[4]));
  TQorPageItemID again{};
  ASSERT_TRUE(rm.AddRecord(kS, t.Record(g).data(), again));
  EXPECT_EQ(again, ids[4]);
  t.db.pm->ApplyChanges(kS);
  const int32_t page = qor::ToInt(ids[0].PageNo);
  EXPECT_TRUE(InUse(*t.db.pm, page));
  for (auto& id : ids) ASSERT_TRUE(rm.DeleteRecord(kS, id));
  t.db.pm->ApplyChanges(kS);
  EXPECT_EQ(rm.RecordCount, 0);
  EXPECT_FALSE(InUse(*t.db.pm, page));
  TQorNavigationInfo info;
  info.GetRecordMode = qor::grmNext;
  info.FirstPosition = true;
  rm.GetRecordBuffer(kS, info);
  EXPECT_EQ(info.GetRecordResult, qor::grrEOF);
}

// Seeded rounds of adds, updates and deletes, committed or rolled back in batches.
TEST(RecordPages, SeededRoundsAgreeWithAMap) {
  for (uint16_t pageSize : {uint16_t{4096}, uint16_t{32768}}) {
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "page " << pageSize << " seed " << seed);
      TTable t(pageSize, 90 + static_cast<int32_t>(seed) * 37);
      TQorDiskRecordManager& rm = *t.rm;
      const std::vector<bool> startBits = t.MapBits();
      std::mt19937 g(seed);
      TModel model;
      for (int batch = 0; batch < 8; ++batch) {
        TModel before = model;
        const int64_t countBefore = rm.RecordCount;
        const int32_t stateBefore = rm.TableState;
        const bool keep = batch % 4 != 3;
        const int adds = batch < 5 ? 600 : 50;
        for (int op = 0; op < adds + 300; ++op) {
          const uint32_t r = g() % 10;
          if (model.empty() || r < 5 || op < adds / 2) {
            auto rec = t.Record(g);
            TQorPageItemID id{};
            ASSERT_TRUE(rm.AddRecord(kS, rec.data(), id)) << rm.LastAddRecordError();
            ASSERT_TRUE(model.emplace(Key(id), rec).second);
          } else {
            auto it = model.begin();
            std::advance(it, static_cast<long>(g() % model.size()));
            TQorPageItemID id{qor::TQorPageNo{it->first.first}, it->first.second};
            if (r < 7) {
              auto rec = t.Record(g);
              ASSERT_TRUE(rm.UpdateRecord(kS, rec.data(), id));
              it->second = rec;
            } else {
              ASSERT_TRUE(rm.DeleteRecord(kS, id));
              model.erase(it);
            }
          }
        }
        if (keep) {
          t.db.pm->ApplyChanges(kS);
        } else {
          t.db.pm->CancelChanges(kS);
          rm.RecordCount = countBefore;
          rm.TableState = stateBefore;
          model = before;
        }
        CheckAgainstModel(t, model, g);
        if (testing::Test::HasFatalFailure()) return;
      }
      // Everything deleted: the maps are as they were before the first record.
      for (const auto& [k, v] : model) {
        TQorPageItemID id{qor::TQorPageNo{k.first}, k.second};
        ASSERT_TRUE(rm.DeleteRecord(kS, id));
      }
      model.clear();
      t.db.pm->ApplyChanges(kS);
      CheckAgainstModel(t, model, g);
      std::vector<bool> endBits = t.MapBits();
      endBits.resize(startBits.size(), false);
      EXPECT_EQ(endBits, startBits);
    }
  }
}

// New records fill each page before the next is taken; the page the last record went to is
// used again only while its directory entry still names it with the records it holds: an entry
// taken out behind the record manager's back (its counters unchanged) sends the next record to
// the search, which finds the free slot of the first page.
TEST(RecordPages, NewRecordsFillEachPageAndARememberedPageIsCheckedFirst) {
  TTable t(4096, 97);
  TQorDiskRecordManager& rm = *t.rm;
  const int32_t m = rm.MaxRecordsOnPage();
  std::mt19937 g(8);
  std::vector<TQorPageItemID> ids;
  for (int i = 0; i < 3 * m + 5; ++i) {
    TQorPageItemID id{};
    ASSERT_TRUE(rm.AddRecord(kS, t.Record(g).data(), id)) << rm.LastAddRecordError();
    ids.push_back(id);
  }
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i].PageNo, ids[i - i % size_t(m)].PageNo) << i;
    EXPECT_EQ(ids[i].PageItemNo, int32_t(i % size_t(m))) << i;
  }
  ASSERT_NO_THROW(rm.ValidateRecordPageIndex(kS));
  const TQorPageItemID freed = ids[2];
  ASSERT_TRUE(rm.DeleteRecord(kS, ids[2]));
  TQorPageItemID id{};
  ASSERT_TRUE(rm.AddRecord(kS, t.Record(g).data(), id));
  EXPECT_EQ(id.PageNo, ids.back().PageNo) << "the last page is looked at first";
  const int64_t count = rm.RecordCount;
  const int32_t state = rm.TableState;
  rm.RecordPageIndex().DeleteRecord(kS, id.PageNo, 0);
  ASSERT_EQ(rm.RecordCount, count);
  ASSERT_EQ(rm.TableState, state);
  ASSERT_TRUE(rm.AddRecord(kS, t.Record(g).data(), id));
  EXPECT_EQ(id, freed);
  t.db.pm->ApplyChanges(kS);
}

TEST(RecordPages, RebuildRestoresALostIndex) {
  TTable t(4096, 200);
  TQorDiskRecordManager& rm = *t.rm;
  std::mt19937 g(9);
  TModel model;
  for (int i = 0; i < 500; ++i) {
    auto rec = t.Record(g);
    TQorPageItemID id{};
    ASSERT_TRUE(rm.AddRecord(kS, rec.data(), id));
    model.emplace(Key(id), rec);
  }
  for (int i = 0; i < 120; ++i) {
    auto it = model.begin();
    std::advance(it, static_cast<long>(g() % model.size()));
    TQorPageItemID id{qor::TQorPageNo{it->first.first}, it->first.second};
    ASSERT_TRUE(rm.DeleteRecord(kS, id));
    model.erase(it);
  }
  t.db.pm->ApplyChanges(kS);
  // The index is lost: an empty one in its place and the count gone.
  rm.RecordPageIndex().CreateIndex(kS);
  rm.RecordCount = 0;
  t.db.pm->ApplyChanges(kS);
  rm.RebuildRecordPageIndex(kS);
  t.db.pm->ApplyChanges(kS);
  CheckAgainstModel(t, model, g);
}

// The maps say which pages are in use, whatever the head counts as its last page in use: a
// head damaged to count none (or fewer than the maps hold) does not make a rebuild pass over
// the table's record pages.
TEST(RecordPages, RebuildFindsThePagesTheMapsHoldWhateverTheHeadCounts) {
  // Small pages: the records reach past the first map page's range.
  TTable t(512, 200);
  TQorDiskRecordManager& rm = *t.rm;
  std::mt19937 g(5);
  TModel model;
  for (int i = 0; i < 8000; ++i) {
    auto rec = t.Record(g);
    TQorPageItemID id{};
    ASSERT_TRUE(rm.AddRecord(kS, rec.data(), id));
    model.emplace(Key(id), rec);
  }
  // Low pages freed, which the rebuild's new index then takes.
  for (int i = 0; i < 2000; ++i) {
    TQorPageItemID id{qor::TQorPageNo{model.begin()->first.first}, model.begin()->first.second};
    ASSERT_TRUE(rm.DeleteRecord(kS, id));
    model.erase(model.begin());
  }
  t.db.pm->ApplyChanges(kS);
  rm.RecordPageIndex().CreateIndex(kS);
  rm.RecordCount = 0;
  t.db.pm->ApplyChanges(kS);
  ASSERT_GT(t.db.pm->TotalPageCount(), t.db.pm->FreeSpaceManager()->PFSPagesAddressed());
  const int32_t none = -1;
  t.db.pm->DatabaseFile().WriteBuffer(&none, 4, t.db.pm->OffsetToDBHeader() + 34,
                                      qor::err::WriteDBHeaderFailed);
  rm.RebuildRecordPageIndex(kS);
  t.db.pm->ApplyChanges(kS);
  EXPECT_EQ(rm.RecordCount, static_cast<int64_t>(model.size()));
  CheckAgainstModel(t, model, g);
}

// A rebuild over a readable index gives that index's pages back (a tree of more than one
// level here); an index that lists another table's pages is not this table's and stays whole.
TEST(RecordPages, RebuildReleasesTheOldIndexOfThisTableOnly) {
  TTable t(4096, 200);
  TQorDiskRecordManager& rm = *t.rm;
  TQorDiskRecordManager other(*t.db.pm, t.fields, kTableID + 1);
  other.Init(t.fields.Defs().GetMemoryRecordBufferSize(), t.fields.Defs().GetDiskRecordBufferSize(),
             1);
  other.CreateRecordPageIndex();
  t.db.pm->ApplyChanges(TQorSessionID::System);
  std::mt19937 g(12);
  TModel model, otherModel;
  for (int i = 0; i < 16000; ++i) {
    auto rec = t.Record(g);
    TQorPageItemID id{};
    TQorDiskRecordManager& to = i % 8 == 0 ? other : rm;
    ASSERT_TRUE(to.AddRecord(kS, rec.data(), id));
    (i % 8 == 0 ? otherModel : model).emplace(Key(id), rec);
  }
  t.db.pm->ApplyChanges(kS);
  auto used = [&] {
    const std::vector<bool> bits = t.MapBits();
    return std::count(bits.begin(), bits.end(), true);
  };
  const auto before = used();
  rm.RebuildRecordPageIndex(kS);
  t.db.pm->ApplyChanges(kS);
  EXPECT_EQ(used(), before);
  CheckAgainstModel(t, model, g);
  // The table's index is taken to be the other table's tree (damaged metadata).
  rm.RecordPageIndex().OpenIndex(qor::TQorPageNo{other.RecordPageIndex().RootPageNo()});
  rm.RebuildRecordPageIndex(kS);
  t.db.pm->ApplyChanges(kS);
  CheckAgainstModel(t, model, g);
  ASSERT_NO_THROW(other.ValidateRecordPageIndex(kS));
  for (const auto& [k, v] : otherModel) {
    std::vector<uint8_t> buf(v.size());
    TQorNavigationInfo info;
    info.RecordBuffer = buf.data();
    info.RecordID = TQorPageItemID{qor::TQorPageNo{k.first}, k.second};
    other.GetRecordBuffer(kS, info);
    ASSERT_EQ(info.GetRecordResult, qor::grrOK);
    ASSERT_EQ(buf, v);
  }
  int64_t recNo = 0;
  const auto last = std::prev(otherModel.end())->first;
  other.GetRecNo(kS, TQorPageItemID{qor::TQorPageNo{last.first}, last.second}, recNo);
  EXPECT_EQ(recNo, static_cast<int64_t>(otherModel.size()));
  t.db.pm->ApplyChanges(kS);
}

// A refused add answers false with the reason, and the counts, the table state, the page and
// the index are as they were.
TEST(RecordPages, ARefusedAddChangesNothing) {
  TTable t(4096, 97);
  TQorDiskRecordManager& rm = *t.rm;
  std::mt19937 g(3);
  TModel model;
  TQorPageItemID id{};
  for (int i = 0; i < rm.MaxRecordsOnPage(); ++i) {
    auto rec = t.Record(g);
    ASSERT_TRUE(rm.AddRecord(kS, rec.data(), id));
    model.emplace(Key(id), rec);
  }
  t.db.pm->ApplyChanges(kS);
  const int32_t page = qor::ToInt(id.PageNo);
  const int32_t pages = t.db.pm->TotalPageCount();
  // The index says the full page has room (it and the page disagree): 20141 from the page.
  rm.RecordPageIndex().DeleteRecord(kS, id.PageNo, rm.MaxRecordsOnPage() - 1);
  t.db.pm->ApplyChanges(kS);
  const int64_t count = rm.RecordCount;
  const int32_t state = rm.TableState;
  TQorPageItemID untouched{qor::TQorPageNo{-5}, 9};
  EXPECT_FALSE(rm.AddRecord(kS, t.Record(g).data(), untouched));
  EXPECT_NE(rm.LastAddRecordError().find("20141"), std::string::npos) << rm.LastAddRecordError();
  EXPECT_EQ(rm.RecordCount, count);
  EXPECT_EQ(rm.TableState, state);
  EXPECT_EQ(untouched, (TQorPageItemID{qor::TQorPageNo{-5}, 9}));
  int64_t recNo = 0;
  rm.RecordPageIndex().GetRecNoByRecord(kS, id.PageNo, 0, recNo);  // the page is still listed
  t.db.pm->ApplyChanges(kS);
  EXPECT_EQ(t.db.pm->TotalPageCount(), pages);
  // Without an index tree: refused by the index, and no page is left behind in the session.
  rm.RecordPageIndex().OpenIndex(qor::TQorPageNo::None);
  EXPECT_FALSE(rm.AddRecord(kS, t.Record(g).data(), untouched));
  EXPECT_NE(rm.LastAddRecordError().find("Native error: 2011"), std::string::npos)
      << rm.LastAddRecordError();
  EXPECT_EQ(rm.RecordCount, count);
  const qor::TQorSessionPageInfo* info = t.db.pm->FindSession(kS);
  EXPECT_TRUE(info == nullptr || info->AddedPageNumbers.ItemCount() == 0);
  EXPECT_TRUE(InUse(*t.db.pm, page));
}

}  // namespace
}  // namespace disktest
