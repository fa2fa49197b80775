#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/BTreePages.h"
#include "engine/core/MemoryManager.h"
#include "engine/core/QorException.h"
#include "platform/locale/WideText.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/engine/PageStorageDouble.h"

namespace {

using namespace qor;
using enginetest::CodeOf;
using enginetest::KindOf;
using enum TQorSearchCondition;

constexpr TQorSessionID S0{0};

using pagetest::TSizedStorage;

// Records of an int32 column "n", a text column "s" of digits (digits order the same in the
// collation and in bytes, so the model compares them plainly) and a text column "c" of letters
// in mixed case, indexed case-insensitively (the model compares them in lower case).
class TTable : public TQorTableAccess, public TQorFieldManager, public TQorRecordManager {
 public:
  struct TValues {
    std::optional<int32_t> n;
    std::optional<std::string> s, c;
  };
  using TColumns = std::vector<std::tuple<const char*, TQorBaseFieldType, int32_t>>;
  explicit TTable(const TColumns& columns = {
                      {"n", bftSignedInt32, 0}, {"s", bftVarchar, 12}, {"c", bftVarchar, 12}}) {
    for (auto [name, type, size] : columns) {
      TQorFieldDef& f = Fields.AddCreated();
      f.Name = name;
      f.SetFieldDefDataType(type, size);
    }
    Fields.RecalcFieldOffsets();
  }
  // A record of the value bytes of every column, none null.
  int32_t AddBytes(const std::vector<std::string>& values) {
    std::vector<uint8_t> r(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
    for (size_t i = 0; i < values.size(); ++i)
      std::memcpy(r.data() + Fields.GetDef(static_cast<int32_t>(i)).MemoryOffset, values[i].data(),
                  values[i].size());
    Records.push_back(r);
    Values.emplace_back();
    return static_cast<int32_t>(Records.size()) - 1;
  }
  TQorFieldManager* FieldManager() override { return this; }
  TQorRecordManager* RecordManager() override { return this; }
  TQorFieldDefs* FieldDefs() override { return &Fields; }
  void GetRecordBuffer(TQorSessionID, TQorNavigationInfo& info) override {
    const int32_t n = ToInt(info.RecordID.PageNo);
    if (n < 0 || n >= static_cast<int32_t>(Records.size())) return;
    std::memcpy(info.RecordBuffer, Records[n].data(), Records[n].size());
    info.GetRecordResult = grrOK;
  }
  // null: the column is null.
  int32_t Add(std::optional<int32_t> n, std::optional<std::string> s,
              std::optional<std::string> c = std::nullopt) {
    std::vector<uint8_t> r(static_cast<size_t>(Fields.GetMemoryRecordBufferSize()), 0);
    if (n)
      std::memcpy(r.data() + Fields.GetDef(0).MemoryOffset, &*n, 4);
    else
      SetBitValue(true, 0, r.data());
    int32_t field = 1;
    for (const auto* text : {&s, &c}) {
      if (*text)
        std::memcpy(r.data() + Fields.GetDef(field).MemoryOffset, (*text)->data(), (*text)->size());
      else
        SetBitValue(true, field, r.data());
      ++field;
    }
    Records.push_back(r);
    Values.push_back({n, s, c});
    return static_cast<int32_t>(Records.size()) - 1;
  }
  TQorFieldDefs Fields;
  std::vector<std::vector<uint8_t>> Records;
  std::vector<TValues> Values;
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

// One column of a model index: column 0 "n", 1 "s", 2 "c" (case-insensitive).
struct TModelPart {
  int column;
  bool descending;
  int32_t maxIndexed;
};

// The model's key order: per part nulls first, then values, the whole part reversed when
// descending; "c" compares in lower case.
struct TModelOrder {
  const TTable* t;
  std::vector<TModelPart> parts;
  // -1, 0, 1 by key only.
  int Key(int32_t a, int32_t b) const {
    auto cmp = [](const auto& x, const auto& y) {
      if (!x || !y) return !x && !y ? 0 : (!x ? -1 : 1);
      return *x < *y ? -1 : (*y < *x ? 1 : 0);
    };
    auto lower = [](const std::optional<std::string>& v) {
      if (!v) return v;
      std::string l = *v;
      for (char& ch : l) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return std::optional<std::string>(l);
    };
    const TTable::TValues &x = t->Values[a], &y = t->Values[b];
    for (const TModelPart& p : parts) {
      const int c = p.column == 0   ? cmp(x.n, y.n)
                    : p.column == 1 ? cmp(x.s, y.s)
                                    : cmp(lower(x.c), lower(y.c));
      if (c != 0) return p.descending ? -c : c;
    }
    return 0;
  }
  bool operator()(int32_t a, int32_t b) const { return Key(a, b) < 0; }
};

// Letters in mixed case, several spellings of one word, so that a case-insensitive index holds
// many equal keys whose full values differ beyond a short prefix.
const char* const kWords[] = {"abc",     "ABC", "Abd",   "abD",    "ab",     "AB",     "abcdefg",
                              "ABCDEFH", "b",   "B",     "Bcdefg", "bCDEfG", "zz",     "Zz",
                              "abcdefG", "a",   "xyzXY", "XYZxy",  "mnop",   "MNOPqr", "mNoP"};

// Operations of a model run: the given number in optimised builds, a fifth under the
// sanitizers (CI time), unless TRELM_FULL_MODEL asks for the full run there too.
int Operations(int full) {
#if defined(__SANITIZE_ADDRESS__) || defined(TRELM_ASAN)
  if (std::getenv("TRELM_FULL_MODEL") == nullptr) return full / 5;
#endif
  return full;
}

// Seeded inserts and deletes of duplicate-heavy keys against a std::multiset of record numbers
// in the model's key order (equal keys in insertion order, which is record order, as the tree
// keeps them); the integrity check and a full scan after every batch; the first and last match
// of every condition against the multiset's bounds; it ends with an empty root leaf and the
// engine memory it started with.
void RunModel(uint16_t pageSize, std::vector<TModelPart> parts, int operations, uint32_t seed,
              unsigned insertPercent = 55) {
  const int64_t memoryBefore = EngineMemoryManager().TotalMemAllocated();
  {
    TSizedStorage storage(pageSize);
    TTable t;
    TQorIndexDef def;
    def.SetColumnCount(static_cast<int32_t>(parts.size()));
    for (size_t i = 0; i < parts.size(); ++i)
      def.GetIndexColumn(static_cast<int32_t>(i)) = {std::string(1, "nsc"[parts[i].column]),
                                                     parts[i].descending, parts[i].column == 2,
                                                     parts[i].maxIndexed};
    TQorRecordKeyRef ref;
    ref.Assign(def, &t);
    ref.SetReferenceSize(RecordIDReferenceSize);
    TTree tree(storage, ref);
    const TModelOrder order{&t, parts};
    std::multiset<int32_t, TModelOrder> model(order);
    std::vector<int32_t> live;  // the same records, for picking one at random
    std::mt19937 random(seed);
    auto newRecord = [&] {
      const int v = static_cast<int>(random() % 40);
      if (v == 0) return t.Add(std::nullopt, std::nullopt, std::nullopt);
      return t.Add(v - 20, "1234" + std::to_string(v % 7) + std::string(v % 3, '9'),
                   kWords[(v * 7) % std::size(kWords)]);
    };
    auto eraseFromModel = [&](int32_t r) {
      auto [lo, hi] = model.equal_range(r);
      while (lo != hi && *lo != r) ++lo;
      ASSERT_NE(lo, hi) << "record " << r << " not in the model";
      model.erase(lo);
    };
    for (int op = 0; op < operations; ++op) {
      if (live.empty() || random() % 100 < insertPercent) {
        const int32_t r = newRecord();
        tree.Insert(t, r);
        model.insert(r);
        live.push_back(r);
      } else {
        const size_t at = random() % live.size();
        const int32_t r = live[at];
        live[at] = live.back();
        live.pop_back();
        ASSERT_TRUE(tree.Delete(t, r)) << "op " << op;
        ASSERT_FALSE(tree.Delete(t, r)) << "deleted twice, op " << op;
        eraseFromModel(r);
      }
      if (op % 500 == 499 || op == operations - 1) {
        tree.Check();
        ASSERT_EQ(tree.Scan(), std::vector<int32_t>(model.begin(), model.end())) << "op " << op;
        for (int probe = 0; probe < 20; ++probe) {
          const int32_t key = newRecord();
          const auto lo = model.lower_bound(key), hi = model.upper_bound(key);
          const auto begin = model.begin(), end = model.end();
          auto at = [&](bool ok, auto it) { return ok ? *it : -1; };
          for (auto cond : {scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual}) {
            for (bool first : {true, false}) {
              int32_t want = -1;
              switch (cond) {
                case scEqual:
                  want = first ? at(lo != hi, lo) : at(lo != hi, std::prev(hi));
                  break;
                case scLower:
                  want = first ? at(begin != lo, begin) : at(lo != begin, std::prev(lo));
                  break;
                case scGreater:
                  want = first ? at(hi != end, hi) : at(hi != end, std::prev(end));
                  break;
                case scLowerEqual:
                  want = first ? at(begin != hi, begin) : at(hi != begin, std::prev(hi));
                  break;
                default:
                  want = first ? at(lo != end, lo) : at(lo != end, std::prev(end));
                  break;
              }
              EXPECT_EQ(tree.Find(t, key, first, cond), want)
                  << "op " << op << " condition " << int(cond) << " first " << first;
            }
          }
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
    for (int32_t r : live) {
      ASSERT_TRUE(tree.Delete(t, r));
      eraseFromModel(r);
    }
    EXPECT_TRUE(model.empty());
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
  RunModel(128, {{0, false, 20}}, 6000, 1);
}
TEST(BTreeModel, DescendingIntegersOn4KPages) {
  RunModel(4096, {{0, true, 20}}, 8000, 2);
}
TEST(BTreeModel, TruncatedTextsOnSmallPages) {
  RunModel(160, {{1, false, 4}}, 6000, 3);
}
// With the three above, 200,000 operations in an optimised build.
TEST(BTreeModel, IntegersAndNullsOn4KPages) {
  RunModel(4096, {{0, false, 20}}, Operations(40000), 4, 52);
}
TEST(BTreeModel, TruncatedTextsOn4KPages) {
  RunModel(4096, {{1, false, 4}}, Operations(30000), 5, 52);
}
TEST(BTreeModel, DescendingTruncatedTextsOnSmallPages) {
  RunModel(160, {{1, true, 3}}, Operations(30000), 6);
}
TEST(BTreeModel, CaseInsensitiveTruncatedDescendingTextsOnSmallPages) {
  RunModel(160, {{2, true, 3}}, Operations(40000), 7);
}
TEST(BTreeModel, CaseInsensitiveTextThenDescendingIntegerOnSmallPages) {
  RunModel(256, {{2, false, 4}, {0, true, 20}}, Operations(40000), 8);
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The collation's Portuguese word list (accents, case, hyphens, blanks, digits, ordinals),
// inserted in a shuffled order into an index on a Windows-1252 text column and one on a wide
// text column, scans in the list's committed order; a descending index scans it reversed.
TEST(BTreeCollation, AnIndexOnTheWordListScansInItsCommittedOrder) {
  const std::string dir = std::string(TRELM_SOURCE_DIR) + "/tests/platform/locale/fixtures/";
  std::vector<std::string> words = ReadLines(dir + "palavras.txt");
  const std::vector<std::string> expected = ReadLines(dir + "palavras_ordenadas.txt");
  ASSERT_EQ(words.size(), expected.size());
  std::shuffle(words.begin(), words.end(), std::mt19937(87));
  TTable t({{"w", bftVarchar, 40}, {"u", bftWideVarchar, 40}});
  for (const std::string& w : words) {
    const std::u16string wide = locale::Utf8ToUtf16(w);
    t.AddBytes({locale::Utf16ToCp1252(wide),
                std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)});
  }
  for (const char* column : {"w", "u"}) {
    for (uint16_t pageSize : {uint16_t{512}, uint16_t{4096}}) {
      for (bool descending : {false, true}) {
        TSizedStorage storage(pageSize);
        TQorIndexDef def;
        def.SetColumnCount(1);
        def.GetIndexColumn(0) = {column, descending, false, 100};
        TQorRecordKeyRef ref;
        ref.Assign(def, &t);
        ref.SetReferenceSize(RecordIDReferenceSize);
        {
          TTree tree(storage, ref);
          for (int32_t r = 0; r < static_cast<int32_t>(words.size()); ++r) tree.Insert(t, r);
          tree.Check();
          std::vector<std::string> scanned;
          for (int32_t r : tree.Scan()) scanned.push_back(words[r]);
          std::vector<std::string> want = expected;
          if (descending) std::reverse(want.begin(), want.end());
          EXPECT_EQ(scanned, want) << column << " " << pageSize << " " << descending;
        }
        storage.CancelChanges(S0);
        storage.Close();
      }
    }
  }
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
    EXPECT_EQ(KindOf([&] { s.tree->Check(); }), TQorErrorKind::Corruption) << c.what;
  }
}

// A storage that counts page gets and ends a walk past a limit, so that a walk gone
// exponential fails at once rather than running for hours.
class TGetLimitStorage : public TSizedStorage {
 public:
  using TSizedStorage::TSizedStorage;
  TQorPage* GrantPage(TQorSessionID sessionID, TQorPageNo pageNo, TQorPageType pageType,
                      TQorSynchronize synchronizeAllowed) override {
    if (++Gets > Limit) throw std::runtime_error("walk passed the page get limit");
    return TSizedStorage::GrantPage(sessionID, pageNo, pageType, synchronizeAllowed);
  }
  int64_t Gets = 0, Limit = 10000;
};

// Damaged pages whose links and keys look sound, but the two nodes of each level both name the
// two pages of the level below, down to two empty leaves: 61 pages, 2^30 paths from the root.
struct TSharedChildren {
  static constexpr int Levels = 29;
  TSharedChildren() {
    std::vector<int32_t> below = AddPair(true, {});
    for (int level = 0; level < Levels; ++level) below = AddPair(false, below);
    Root = AddPage(false, below);
  }
  ~TSharedChildren() {
    storage.CancelChanges(S0);
    storage.Close();
  }
  int32_t AddPage(bool leaf, const std::vector<int32_t>& children, int32_t left = -1,
                  int32_t right = -1) {
    auto page = TQorBTreePage::AddIndexPage(storage, ref, S0);
    page->Init();
    page->SetIsLeaf(leaf);
    page->SetIsRoot(!leaf && left == -1 && right == -1);
    page->SetKeyPrefixSize(4);
    page->SetEntryCount(static_cast<uint16_t>(children.size()));
    for (size_t i = 0; i < children.size(); ++i) {
      std::memset(page->GetPKey(static_cast<int32_t>(i)), 0, 4);
      std::memcpy(page->GetPReference(static_cast<int32_t>(i)), &children[i], 4);
    }
    page->SetLeftPageNo(left);
    page->SetRightPageNo(right);
    const int32_t n = ToInt(page->PageNo());
    TQorBTreePage::PutIndexPage(std::move(page));
    return n;
  }
  // Two neighbours naming the same children; the storage hands out numbers in turn.
  std::vector<int32_t> AddPair(bool leaf, const std::vector<int32_t>& children) {
    const int32_t first = static_cast<int32_t>(storage.AllocatedCount());
    AddPage(leaf, children, -1, first + 1);
    AddPage(leaf, children, first, -1);
    return {first, first + 1};
  }
  TGetLimitStorage storage{128};
  TQorPageKeyRef ref;
  int32_t Root = -1;
};

// Every walk that may try several children of a node comes to a page a second time only in
// damaged pages; it raises there instead of trying every path (the limit ends a walk that does).
TEST(BTreeControllers, WalksThroughSharedChildrenRaiseInsteadOfTryingEveryPath) {
  using TWalk = std::function<void(TQorBTreePage&, TQorKeyPath&)>;
  const uint8_t zero[4] = {}, reference[2] = {1, 0};
  auto search = [&](bool first, const uint8_t* key, TQorSearchCondition op) -> TWalk {
    return [=](TQorBTreePage& root, TQorKeyPath& path) {
      root.FindByCondition(S0, first, key, op, path);
    };
  };
  const std::vector<std::pair<const char*, TWalk>> walks = {
      {"first, no condition", search(true, nullptr, scNone)},
      {"last, no condition", search(false, nullptr, scNone)},
      {"first equal", search(true, zero, scEqual)},
      {"last equal", search(false, zero, scEqual)},
      {"first greater or equal", search(true, zero, scGreaterEqual)},
      {"last lower or equal", search(false, zero, scLowerEqual)},
      {"entry", [&](TQorBTreePage& root,
                    TQorKeyPath& path) { root.Controller().FindEntry(S0, zero, reference, path); }},
      {"integrity",
       [](TQorBTreePage& root, TQorKeyPath& path) { root.Controller().CheckIntegrity(S0, path); }},
  };
  for (const auto& entry : walks) {
    // Named copies: clang 14 cannot capture a structured binding.
    const char* what = entry.first;
    const TWalk& walk = entry.second;
    TSharedChildren dag;
    auto root = TQorBTreePage::GetIndexPage(dag.storage, dag.ref, S0, TQorPageNo(dag.Root));
    TQorKeyPath path;
    int32_t code = 0;
    try {
      // clang 14 cannot capture a structured binding; the init-capture names it.
      code = CodeOf([&, &walk = walk] { walk(*root, path); });
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << what << ": " << e.what();
    }
    EXPECT_EQ(code, err::IndexPageReachedTwice) << what;
    EXPECT_LT(dag.storage.Gets, 2 * dag.storage.AllocatedCount()) << what;
    TQorBTreePage::PutIndexPage(std::move(root));
  }
}

}  // namespace
