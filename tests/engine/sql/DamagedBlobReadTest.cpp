// BLOB values of a database file whose stored form was damaged: whatever size a damaged value
// states, reading it through its field, its stream, the dataset or a query raises the engine's
// error for its first bad block, or refuses a size that no value holds, without first asking
// for the memory the value states; a condition failing on such a value leaves no stream open
// behind it.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/core/QorException.h"
#include "engine/dataset/Database.h"
#include "engine/dataset/Table.h"
#include "engine/sql/Query.h"
#include "platform/dataset/Fields.h"
#include "platform/rtl/Stream.h"
#include "tests/engine/core/NativeCode.h"
#include "tests/support/TestSupport.h"

namespace damaged_blob_read {
namespace {

using namespace qor;
using enginetest::CodeOf;

std::string Slurp(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void Spill(const std::string& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
template <class T>
T At(const std::string& s, size_t p) {
  T v;
  std::memcpy(&v, s.data() + p, sizeof v);
  return v;
}
template <class T>
void Put(std::string& s, size_t p, T v) {
  std::memcpy(s.data() + p, &v, sizeof v);
}

// A file of one table, DOCS (ID, Doc: a BLOB compressed with ZLIB in blocks of the given size),
// holding one row whose value is kPlain random bytes; the stored value is found in the file by
// its entry (NumBlocks, DataSize, UncompressedSize) followed by the header of its one block
// (CompressedSize, UncompressedSize, Crc32, OffsetToNextHeader), for a test to damage it.
class DamagedBlobRead : public ::testing::Test {
 protected:
  static constexpr int64_t kPlain = 1500;
  static constexpr int32_t kBlock = 2147483647;

  void MakeFile(int32_t blockSize) {
    std::string plain(kPlain, '\0');
    std::mt19937 g(11);
    for (char& c : plain) c = static_cast<char>(g());
    TQorDatabase database;
    database.SetDatabaseName("DAMAGED_BLOB");
    database.SetDatabaseFileName(file);
    database.CreateDatabase();
    database.Open();
    TQorTable t;
    t.SetDatabaseName("DAMAGED_BLOB");
    t.SetTableName("DOCS");
    t.AdvFieldDefs().Add("ID", aftInteger);
    t.AdvFieldDefs().Add("Doc", aftBlob, 0, false, acaZLIB, 6).BLOBBlockSize = blockSize;
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName("ID").SetAsInteger(1);
    t.CreateBlobStream(&t.FieldByName("Doc"), db::TBlobStreamMode::bmWrite)
        ->WriteBuffer(plain.data(), kPlain);
    t.Post();
    t.Close();
    database.Close();
    bytes = Slurp(file);
    for (size_t p = 16; p + 28 <= bytes.size() && at == 0; ++p)
      if (At<int64_t>(bytes, p) == kPlain && At<int32_t>(bytes, p + 12) == kPlain &&
          At<int64_t>(bytes, p - 8) == int64_t{At<int32_t>(bytes, p + 8)} + 20 &&
          At<int64_t>(bytes, p + 20) == At<int64_t>(bytes, p - 8))
        at = p;
    ASSERT_NE(at, 0u) << "the stored value was not found";
  }
  // The column's blocks are as large as a block can be (a size its definition allows), and the
  // value is rewritten as that many one-byte blocks, each stating a full block: each header
  // agrees with the count, and the first block cannot be decompressed. The size stated.
  int64_t StateFullBlocks(int32_t blocks) {
    Put<int32_t>(bytes, at - 12, blocks);
    Put<int64_t>(bytes, at, int64_t{blocks} * kBlock);
    for (int32_t i = 0; i < blocks; ++i) {
      const size_t h = at + 8 + size_t(i) * 21;
      Put<int32_t>(bytes, h, 1);
      Put<int32_t>(bytes, h + 4, kBlock);
      Put<uint32_t>(bytes, h + 8, 0);
      Put<int64_t>(bytes, h + 12, 21);
      bytes[h + 20] = 3;
    }
    return int64_t{blocks} * kBlock;
  }
  // Writes the damaged bytes and opens the table on them.
  void Open() {
    Spill(file, bytes);
    database.SetDatabaseName("DAMAGED_BLOB");
    database.SetDatabaseFileName(file);
    database.Open();
    table.SetDatabaseName("DAMAGED_BLOB");
    table.SetTableName("DOCS");
    table.Open();
  }
  void TearDown() override {
    table.Close();
    database.Close();
  }

  testsupport::ScratchDir dir;
  std::string file = dir.File("damaged.qdb");
  std::string bytes;
  size_t at = 0;  // of the entry's UncompressedSize
  TQorDatabase database;
  TQorTable table;
};

// A value stating some hundred gigabytes in a few kilobytes of block headers.
TEST_F(DamagedBlobRead, AValueStatingMoreThanMemoryHoldsFailsAtItsFirstBlock) {
  MakeFile(kBlock);
  const int32_t blocks = static_cast<int32_t>(At<int64_t>(bytes, at - 8) / 21);
  ASSERT_GT(blocks, 50);
  const int64_t stated = StateFullBlocks(blocks);
  Open();
  db::TField& doc = table.FieldByName("Doc");
  // Opened, the value states what its blocks claim.
  EXPECT_EQ(table.CreateBlobStream(&doc, db::TBlobStreamMode::bmRead)->GetSize(), stated);
  TQorQuery query;
  query.SetDatabaseName("DAMAGED_BLOB");
  struct Road {
    const char* what;
    std::function<void()> read;
  };
  // Through the field, a value stating more than the machine's memory is refused as a stream
  // read error before anything is asked for; one that states less fails at its first block.
  for (const auto& read : std::vector<std::function<void()>>{
           [&] { (void)doc.AsString(); },
           [&] { (void)table.CreateBlobStream(&doc, db::TBlobStreamMode::bmRead)->ReadAll(); }}) {
    try {
      read();
      ADD_FAILURE() << "the value was read";
    } catch (const EQorException& e) {
      EXPECT_EQ(e.NativeError(), 10087);
    } catch (const rtl::EReadError&) {
    }
  }
  const Road roads[] = {
      {"the dataset's value",
       [&] {
         TQorVariant value;
         table.GetFieldValue(value, 1, false);
       }},
      {"a query's result",
       [&] {
         query.Close();
         query.SetSQL("SELECT ID, Doc FROM DOCS ORDER BY ID DESC");
         query.Open();
       }},
  };
  // Read whole into one value, more than a value's 32-bit size holds is refused before any
  // block is read.
  for (const Road& road : roads) {
    SCOPED_TRACE(road.what);
    EXPECT_EQ(CodeOf(road.read), 40213);
  }
  query.Close();
}

// A value stating a few gigabytes, less than the machine's memory: read through its field it
// fails at its first block having taken memory for what its blocks gave, not for what it states
// (the process's peak of resident memory grows by far less).
TEST_F(DamagedBlobRead, AValueReadThroughItsFieldTakesNoMemoryForWhatItOnlyStates) {
  MakeFile(kBlock);
  const int64_t stated = StateFullBlocks(2);
  Open();
  db::TField& doc = table.FieldByName("Doc");
  const auto peak = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return int64_t{usage.ru_maxrss} * 1024;
  };
  const int64_t before = peak();
  try {
    (void)doc.AsString();
    ADD_FAILURE() << "the value was read";
  } catch (const EQorException& e) {
    EXPECT_EQ(e.NativeError(), 10087);
  } catch (const rtl::EReadError&) {
    // A machine with less memory than the value states.
  }
  EXPECT_LT(peak() - before, stated / 4);
}

// A value stating more bytes than a value's signed 32-bit size holds is refused (40213) before
// any of it is read, through the dataset's value and through a condition that reads it, instead
// of being read and cut to the low bits of its size; the condition gives its stream back.
TEST_F(DamagedBlobRead, AValuePastWhatAValueHoldsIsRefusedBeforeItIsRead) {
  MakeFile(kBlock);
  const int64_t stated = StateFullBlocks(2);
  ASSERT_GT(stated, int64_t{INT32_MAX});
  Open();
  TQorVariant value;
  EXPECT_EQ(CodeOf([&] { table.GetFieldValue(value, 1, false); }), 40213);
  table.SetFilter("Doc = 'x'");
  EXPECT_EQ(CodeOf([&] { table.SetFilteredValue(true); }), 40213);
  ASSERT_NE(table.Handle(), nullptr);
  EXPECT_EQ(table.Handle()->BLOBStreams.size(), 0u);
}

// A filter that reads a value whose block fails its checksum raises at each evaluation, and
// gives the value's stream back to the table each time: none stays open holding its copy of
// the stored value until the table closes.
TEST_F(DamagedBlobRead, AFilterFailingOnAValueLeavesNoStreamOpen) {
  MakeFile(102400);
  Put<uint32_t>(bytes, at + 16, At<uint32_t>(bytes, at + 16) ^ 0x10000u);
  Open();
  table.SetFilter("Doc = 'x'");
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(CodeOf([&] {
                table.SetFilteredValue(false);
                table.SetFilteredValue(true);
              }),
              10089);
    ASSERT_NE(table.Handle(), nullptr);
    EXPECT_EQ(table.Handle()->BLOBStreams.size(), 0u);
  }
}

}  // namespace
}  // namespace damaged_blob_read
