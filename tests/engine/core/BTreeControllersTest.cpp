#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/BTreePages.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/engine/core/PageStorageDouble.h"

namespace {

using namespace qor;
using enginetest::CodeOf;
using enum TQorSearchCondition;

constexpr TQorSessionID S0{0};

using pagetest::TSizedStorage;

// Records of one int32 column and one text column of digits (digits order the same in the
// text order and in bytes, so the model can compare them plainly).
class TTable : public TQorTableData, public TQorFieldManager, public TQorRecordManager {
 public:
  TTable() {
    for (auto [name, type, size] : {std::tuple{"n", bftSignedInt32, 0}, {"s", bftVarchar, 12}}) {
      TQorFieldDef& f = Fields.AddCreated();
      f.Name = name;
      f.SetFieldDefDataType(type, size);
    }
    Fields.RecalcFieldOffsets();
  }
  TQorFieldManager* FieldManager() override { return this; }
  TQorRecordManager* RecordManager() override { return this; }
  TQorFieldDefs* FieldDefs() override { return &Fields; }
  void GetRecordBuffer(TQorSessionID, TQorNavigationInfo& info) override {
    const int32_t n = info.RecordID.PageNo;
    if (n < 0 || n >= static_cast<int32_t>(Records.size())) return;
    std::memcpy(info.RecordBuffer, Records[n].data(), Records[n].size());
    info.GetRecordResult = grrOK;
  }
  // null: the column is null.
  int32_t Add(std::optional<int32_t> n, std::optional<std::string> s) {
    std::vector<uint8_t> r(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
    if (n)
      std::memcpy(r.data() + Fields.GetDef(0).MemoryOffset, &*n, 4);
    else
      SetBitValue(true, 0, r.data());
    if (s)
      std::memcpy(r.data() + Fields.GetDef(1).MemoryOffset, s->data(), s->size());
    else
      SetBitValue(true, 1, r.data());
    Records.push_back(r);
    Values.push_back({n, s});
    return static_cast<int32_t>(Records.size()) - 1;
  }
  TQorFieldDefs Fields;
  std::vector<std::vector<uint8_t>> Records;
  std::vector<std::pair<std::optional<int32_t>, std::optional<std::string>>> Values;
};

std::string Reference(int32_t record) {
  std::string r(6, '\0');
  std::memcpy(r.data(), &record, 4);
  return r;
}

// One tree on one storage, opened from its root for each operation.
struct TTree {
  TTree(TQorPageManager& storage, TQorRecordKeyRef& ref) : Storage(storage), Ref(ref) {
    auto root = TQorBTreePage::AddIndexPage(storage, ref, S0);
    root->InitAsRoot();
    Root = root->PageNo();
    TQorBTreePage::PutIndexPage(std::move(root));
  }
  template <class F>
  auto WithRoot(F f) {
    auto root = TQorBTreePage::GetIndexPage(Storage, Ref, S0, Root);
    struct Put {
      std::unique_ptr<TQorBTreePage>& p;
      ~Put() { TQorBTreePage::PutIndexPage(std::move(p)); }
    } put{root};
    return f(*root);
  }
  std::vector<uint8_t> Key(TTable& t, int32_t record) {
    std::vector<uint8_t> k(static_cast<size_t>(Ref.ShortKeySize()), 0);
    Ref.MakeShortKeyFromRecordBuffer(t.Records[record].data(), k.data());
    return k;
  }
  void Insert(TTable& t, int32_t record) {
    const auto k = Key(t, record);
    const std::string r = Reference(record);
    WithRoot([&](TQorBTreePage& root) {
      TQorKeyPath path;
      root.Controller().InsertLeafEntry(S0, k.data(), reinterpret_cast<const uint8_t*>(r.data()),
                                        path);
    });
  }
  bool Delete(TTable& t, int32_t record) {
    const auto k = Key(t, record);
    const std::string r = Reference(record);
    return WithRoot([&](TQorBTreePage& root) {
      TQorKeyPath path;
      return root.Controller().DeleteLeafEntry(S0, k.data(),
                                               reinterpret_cast<const uint8_t*>(r.data()), path);
    });
  }
  void Check() {
    WithRoot([&](TQorBTreePage& root) {
      TQorKeyPath path;
      root.Controller().CheckIntegrity(S0, path);
    });
  }
  // Record numbers in tree order, walking the leaf level from the first leaf.
  std::vector<int32_t> Scan() {
    std::vector<int32_t> out;
    int32_t leaf = WithRoot([&](TQorBTreePage& root) {
      TQorKeyPath path;
      return root.Controller().GetFirstPosition(S0, path) ? path.Items[path.Count - 1].PageNo : -1;
    });
    for (int guard = 0; leaf != -1 && guard < 1000000; ++guard) {
      auto page = TQorBTreePage::GetIndexPage(Storage, Ref, S0, TQorPageNo(leaf));
      for (int32_t i = 0; i < page->EntryCount(); ++i) {
        int32_t r;
        std::memcpy(&r, page->GetPReference(i), 4);
        out.push_back(r);
      }
      leaf = page->RightPageNo();
      TQorBTreePage::PutIndexPage(std::move(page));
    }
    return out;
  }
  // The record found by a condition search, -1 when none.
  int32_t Find(TTable& t, int32_t probe, bool first, TQorSearchCondition op) {
    const auto k = Key(t, probe);
    return WithRoot([&](TQorBTreePage& root) {
      TQorKeyPath path;
      if (!root.FindByCondition(S0, first, k.data(), op, path)) return -1;
      auto leaf = TQorBTreePage::GetIndexPage(Storage, Ref, S0,
                                              TQorPageNo(path.Items[path.Count - 1].PageNo));
      int32_t r;
      std::memcpy(&r, leaf->GetPReference(path.Items[path.Count - 1].EntryNo), 4);
      TQorBTreePage::PutIndexPage(std::move(leaf));
      return r;
    });
  }
  TQorPageManager& Storage;
  TQorRecordKeyRef& Ref;
  TQorPageNo Root;
};

// The model's order: nulls first, then values (descending when asked), then record number.
struct TModelOrder {
  const TTable* t;
  int column;
  bool descending;
  // -1, 0, 1 by key only.
  int Key(int32_t a, int32_t b) const {
    auto cmp = [](const auto& x, const auto& y) {
      if (!x || !y) return !x && !y ? 0 : (!x ? -1 : 1);
      return *x < *y ? -1 : (*y < *x ? 1 : 0);
    };
    const int c = column == 0 ? cmp(t->Values[a].first, t->Values[b].first)
                              : cmp(t->Values[a].second, t->Values[b].second);
    return descending ? -c : c;
  }
  bool operator()(int32_t a, int32_t b) const {
    const int c = Key(a, b);
    return c != 0 ? c < 0 : a < b;
  }
};

// Seeded inserts and deletes of duplicate-heavy keys against a std::set of record numbers in
// the model's order; the check and a full scan after every batch; condition searches against
// the model; it ends with an empty root leaf and the engine memory it started with.
void RunModel(uint16_t pageSize, int column, bool descending, int32_t maxIndexed, int operations,
              uint32_t seed) {
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TSizedStorage storage(pageSize);
    TTable t;
    TQorIndexDef def;
    def.SetColumnCount(1);
    def.GetIndexColumn(0) = {column == 0 ? "n" : "s", descending, false, maxIndexed};
    TQorRecordKeyRef ref;
    ref.Assign(def, &t);
    ref.SetReferenceSize(RecordIDReferenceSize);
    TTree tree(storage, ref);
    const TModelOrder order{&t, column, descending};
    std::set<int32_t, TModelOrder> model(order);
    std::mt19937 random(seed);
    auto newRecord = [&] {
      const int v = static_cast<int>(random() % 40);
      if (v == 0) return t.Add(std::nullopt, std::nullopt);
      return t.Add(v - 20, "1234" + std::to_string(v % 7) + std::string(v % 3, '9'));
    };
    for (int op = 0; op < operations; ++op) {
      if (model.empty() || random() % 100 < 55) {
        const int32_t r = newRecord();
        tree.Insert(t, r);
        model.insert(r);
      } else {
        auto it = model.begin();
        std::advance(it, random() % model.size());
        ASSERT_TRUE(tree.Delete(t, *it)) << "op " << op;
        ASSERT_FALSE(tree.Delete(t, *it)) << "deleted twice, op " << op;
        model.erase(it);
      }
      if (op % 500 == 499 || op == operations - 1) {
        tree.Check();
        ASSERT_EQ(tree.Scan(), std::vector<int32_t>(model.begin(), model.end())) << "op " << op;
        for (int probe = 0; probe < 20; ++probe) {
          const int32_t key = newRecord();
          for (auto cond : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
            for (bool first : {true, false}) {
              auto matches = [&](int32_t r) {
                const int c = order.Key(r, key);
                switch (cond) {
                  case scEqual:
                    return c == 0;
                  case scLower:
                    return c < 0;
                  case scGreater:
                    return c > 0;
                  case scLowerEqual:
                    return c <= 0;
                  default:
                    return c >= 0;
                }
              };
              std::vector<int32_t> hits;
              for (int32_t r : model)
                if (matches(r)) hits.push_back(r);
              const int32_t found = tree.Find(t, key, first, cond);
              if (hits.empty()) {
                EXPECT_EQ(found, -1) << int(cond) << first;
              } else if (found < 0) {
                ADD_FAILURE() << "missed: cond " << int(cond) << " first " << first;
              } else {
                // Among equal keys any may come first; the key must be the extreme one.
                const int32_t want = first ? hits.front() : hits.back();
                EXPECT_EQ(order.Key(found, want), 0)
                    << int(cond) << first << " found " << found << " want " << want << " probe "
                    << key << " values " << t.Values[found].first.value_or(-999) << " "
                    << t.Values[want].first.value_or(-999) << " "
                    << t.Values[key].first.value_or(-999);
              }
            }
          }
        }
      }
    }
    while (!model.empty()) {
      ASSERT_TRUE(tree.Delete(t, *model.begin()));
      model.erase(model.begin());
    }
    tree.Check();
    tree.WithRoot([&](TQorBTreePage& root) {
      EXPECT_TRUE(root.IsLeaf());
      EXPECT_EQ(root.EntryCount(), 0);
    });
    storage.ApplyChanges(S0);
    EXPECT_LE(storage.AllocatedCount(), 1u) << "released pages";
    storage.Close();
  }
  EXPECT_EQ(EngineMemoryManager().TotalMemAllocated(), memoryBefore);
}

TEST(BTreeModel, IntegersOnSmallPages) {
  RunModel(128, 0, false, 20, 6000, 1);
}
TEST(BTreeModel, DescendingIntegersOn4KPages) {
  RunModel(4096, 0, true, 20, 8000, 2);
}
TEST(BTreeModel, TruncatedTextsOnSmallPages) {
  RunModel(160, 1, false, 4, 6000, 3);
}

}  // namespace

namespace {

// A tree of integer keys on 128-byte pages: ten entries a leaf.
struct TSmallIntTree {
  TSmallIntTree() : storage(128) {
    TQorIndexDef def;
    def.SetColumnCount(1);
    def.GetIndexColumn(0) = {"n", false, false, 20};
    ref.Assign(def, &t);
    ref.SetReferenceSize(RecordIDReferenceSize);
    tree = std::make_unique<TTree>(storage, ref);
  }
  ~TSmallIntTree() {
    storage.CancelChanges(S0);
    storage.Close();
  }
  int32_t Insert(int32_t v) {
    const int32_t r = t.Add(v, "x");
    tree->Insert(t, r);
    return r;
  }
  // Entry counts of the leaves from left to right.
  std::vector<int32_t> LeafCounts() {
    std::vector<int32_t> counts;
    int32_t leaf = tree->WithRoot([&](TQorBTreePage& root) {
      TQorKeyPath path;
      return root.Controller().GetFirstPosition(S0, path) ? path.Items[path.Count - 1].PageNo : -1;
    });
    while (leaf != -1) {
      auto page = TQorBTreePage::GetIndexPage(storage, ref, S0, TQorPageNo(leaf));
      counts.push_back(page->EntryCount());
      leaf = page->RightPageNo();
      TQorBTreePage::PutIndexPage(std::move(page));
    }
    return counts;
  }
  TSizedStorage storage;
  TTable t;
  TQorRecordKeyRef ref;
  std::unique_ptr<TTree> tree;
};

TEST(BTreeControllers, RootSplitKeepsItsPageAndHandsTheUpperHalfRight) {
  TSmallIntTree s;
  for (int v = 1; v <= 11; ++v) s.Insert(v);
  s.tree->WithRoot([&](TQorBTreePage& root) {
    EXPECT_EQ(root.PageNo(), s.tree->Root);
    EXPECT_FALSE(root.IsLeaf());
    EXPECT_EQ(root.EntryCount(), 2);
  });
  EXPECT_EQ(s.LeafCounts(), (std::vector<int32_t>{5, 6}));
  s.tree->Check();
}

TEST(BTreeControllers, EqualKeysKeepReferenceOrderAndDeleteExactly) {
  TSmallIntTree s;
  std::vector<int32_t> records;
  for (int i = 0; i < 25; ++i) records.push_back(s.Insert(7));
  EXPECT_EQ(s.tree->Scan(), records);
  const int32_t other = s.t.Add(7, "x");  // same key, a reference not in the tree
  EXPECT_FALSE(s.tree->Delete(s.t, other));
  EXPECT_TRUE(s.tree->Delete(s.t, records[12]));
  records.erase(records.begin() + 12);
  EXPECT_EQ(s.tree->Scan(), records);
  s.tree->Check();
}

// A leaf emptied between two full neighbours is merged away instead of staying as an empty
// page that searches and walks would meet.
TEST(BTreeControllers, AnEmptiedLeafBetweenFullNeighboursGoes) {
  TSmallIntTree s;
  std::vector<int32_t> middle;
  for (int v = 1; v <= 16; ++v) {
    const int32_t r = s.Insert(v);
    if (v >= 6 && v <= 10) middle.push_back(r);
  }
  for (int v = -4; v <= 0; ++v) s.Insert(v);
  for (int v = 17; v <= 20; ++v) s.Insert(v);
  ASSERT_EQ(s.LeafCounts(), (std::vector<int32_t>{10, 5, 10}));
  for (int32_t r : middle) ASSERT_TRUE(s.tree->Delete(s.t, r));
  EXPECT_EQ(s.LeafCounts(), (std::vector<int32_t>{10, 10}));
  s.tree->Check();
  s.storage.ApplyChanges(S0);
  EXPECT_EQ(s.storage.AllocatedCount(), 3u);  // the root and two leaves
}

TEST(BTreeControllers, IntegrityCheckFindsDisorderBrokenLinksAndCycles) {
  struct Case {
    const char* what;
    std::function<void(TSmallIntTree&, TQorBTreePage& root)> spoil;
    int32_t code;
  } cases[] = {
      {"leaf keys swapped",
       [](TSmallIntTree& s, TQorBTreePage& root) {
         auto leaf =
             TQorBTreePage::GetIndexPage(s.storage, s.ref, S0, TQorPageNo(root.ChildPageNo(0)));
         std::vector<uint8_t> k(leaf->GetPKey(0), leaf->GetPKey(0) + leaf->KeyPrefixSize());
         leaf->UpdateKey(0, leaf->GetPKey(1));
         leaf->UpdateKey(1, k.data());
         TQorBTreePage::PutIndexPage(std::move(leaf));
       },
       20028},
      {"left link",
       [](TSmallIntTree& s, TQorBTreePage& root) {
         auto leaf =
             TQorBTreePage::GetIndexPage(s.storage, s.ref, S0, TQorPageNo(root.ChildPageNo(1)));
         leaf->SetLeftPageNo(-1);
         TQorBTreePage::PutIndexPage(std::move(leaf));
       },
       20033},
      // The first child's right link no longer names the second child: found before any loop.
      {"child is the root",
       [](TSmallIntTree&, TQorBTreePage& root) {
         const int32_t self = ToInt(root.PageNo());
         std::memcpy(root.GetPReference(1), &self, 4);
       },
       20034},
  };
  for (const Case& c : cases) {
    TSmallIntTree s;
    for (int v = 1; v <= 30; ++v) s.Insert(v);
    s.tree->Check();
    s.tree->WithRoot([&](TQorBTreePage& root) { c.spoil(s, root); });
    EXPECT_EQ(CodeOf([&] { s.tree->Check(); }), c.code) << c.what;
  }
}

}  // namespace
