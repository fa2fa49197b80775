// libFuzzer target of the pages of disk tables and the database's internal files: a database
// made once (system directory, table list, a multi-page compressed internal file, record pages
// and their index, small and large BLOB values) is damaged by the input and read back through
// the page views and internal files. Anything may be refused, but only with EQorException;
// nothing may hang, allocate past the file or read past a buffer. Input: byte 0 picks the page,
// bytes 1-2 the offset in it, byte 3 bit 0 reads with checksums ignored; the rest overwrites
// the file from there.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/BlobPages.h"
#include "engine/storage/DiskPageManager.h"
#include "engine/storage/InternalFiles.h"
#include "engine/storage/RecordPages.h"
#include "platform/files/FileSeam.h"
#include "platform/rtl/Clock.h"

namespace {

using namespace qor;

// Changes are kept per session: kSys owns the system files and the empty indexes, kS the records
// and BLOBs. Each session needs its own ApplyChanges or CancelChanges.
constexpr TQorSessionID kSys = TQorSessionID::System;
constexpr TQorSessionID kS{1};
const std::string kName = "/fuzz/t.qdb";

// Holds the closed file's bytes with the page numbers and BLOB ids needed to find its parts again.
// They are taken while the file is whole, so a run can go straight to a structure even when the
// input has damaged the pages that lead to it.
struct TBase {
  std::string image;
  int32_t internalFile = -1, tableList = -1, recordRoot = -1, blobRoot = -1;
  std::vector<TQorPageItemID> blobs;
  int32_t recordSize = 0;
};

// One text field of 60 is enough to give records a layout. The manager is built once and stays
// reachable through the static pointer, and Base and Exercise share it, so records are read with
// the layout they were written with.
TQorBaseFieldManager& Fields() {
  static TQorBaseFieldManager* fields = [] {
    auto* f = new TQorBaseFieldManager(nullptr);
    TQorFieldDef& d = f->FieldDefs()->AddCreated();
    d.Name = "S";
    d.SetFieldDefDataType(aftString, 60);
    f->RecalcFieldOffsets();
    return f;
  }();
  return *fields;
}

const TBase& Base() {
  static TBase base = [] {
    rtl::SetSleeper(std::make_unique<rtl::CountingSleeper>());
    TBase b;
    files::TMemoryFileSystem fs;
    TQorDiskPageManager pm(fs);
    // The page size 4096 must agree with the arithmetic in LLVMFuzzerTestOneInput, which skips 380
    // bytes and then counts in steps of 4096.
    pm.CreateAndOpenDatabase(kName, {}, 4096, 8);
    TQorSystemDirectory dir(pm);
    dir.CreateDirectory();
    TQorTableListFile list(pm);
    b.tableList = list.CreateFile();
    list.AddTable(5, "T", 0, 0, 0);
    list.Save();
    dir.CreateFile(dbftTablesList, b.tableList);
    dir.SaveDirectory();
    TQorInternalDBTransactedAccessFile file(pm, TQorPageType::ptTableMetaData);
    file.CreateFile(kSys);
    std::vector<uint8_t> text(30000);
    // 7 and 251 share no factor, so the pattern runs through 251 different values before it
    // repeats.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>(i * 7 % 251);
    file.WriteFile(kSys, text.data(), static_cast<int32_t>(text.size()), acaZLIB, 1);
    b.internalFile = file.StartPageNo();
    pm.ApplyChanges(kSys);

    TQorDiskRecordManager rm(pm, Fields(), 5);
    rm.Init(Fields().Defs().GetMemoryRecordBufferSize(), Fields().Defs().GetDiskRecordBufferSize(),
            1);
    rm.CreateRecordPageIndex();
    pm.ApplyChanges(kSys);
    b.recordSize = rm.RecordBufferSize;
    std::vector<uint8_t> rec(static_cast<size_t>(rm.RecordBufferSize), 0);
    for (int i = 0; i < 200; ++i) {
      // The counter stays below 200 and fits in the byte, so no two records are equal.
      rec[1] = static_cast<uint8_t>(i);
      TQorPageItemID id{};
      rm.AddRecord(kS, rec.data(), id);
    }
    b.recordRoot = rm.RecordPageIndex().RootPageNo();
    TQorDiskBlobManager bm(pm, 5);
    bm.CreateBlobPageIndex();
    pm.ApplyChanges(kSys);
    // With pages of 4096 bytes, 10 and 300 are shorter than a page, while 5000 and 20000 are
    // longer than one.
    for (int64_t size : {10, 300, 5000, 20000}) {
      std::vector<uint8_t> v(static_cast<size_t>(size), 3);
      b.blobs.push_back(bm.StoreBlob(kS, v.data(), size, 1, size));
    }
    b.blobRoot = bm.BlobPageIndex().RootPageNo();
    pm.ApplyChanges(kS);
    pm.CloseDatabase();
    pm.Close();
    // Copied after both closes, so the image is what a later OpenDatabase would find in the file.
    b.image = fs.Contents(kName);
    return b;
  }();
  return base;
}

// Each part has its own try block, so a refusal in one still lets the next ones run on the same
// damaged file.
void Exercise(TQorDiskPageManager& pm, const TBase& b) {
  try {
    TQorInternalDBTransactedAccessFile file(pm, TQorPageType::ptTableMetaData);
    file.OpenFile(b.internalFile);
    // Exactly the length Base wrote, so a read that trusted a larger damaged length would overrun
    // this block.
    std::vector<uint8_t> out(30000);
    file.ReadFile(kS, out.data(), 30000, true);
  } catch (const EQorException&) {
  }
  try {
    TQorSystemDirectory dir(pm);
    dir.LoadDirectory();
    TQorTableListFile list(pm);
    list.OpenFile(b.tableList);
    std::vector<std::string> names;
    list.GetTablesList(names);
  } catch (const EQorException&) {
  }
  try {
    TQorDiskRecordManager rm(pm, Fields(), 5);
    rm.Init(b.recordSize, Fields().Defs().GetDiskRecordBufferSize(), 1);
    rm.RecordPageIndex().OpenIndex(static_cast<TQorPageNo>(b.recordRoot));
    // The manager is new and is told the count here; it must match the 200 records Base adds.
    rm.RecordCount = 200;
    std::vector<uint8_t> buf(static_cast<size_t>(b.recordSize));
    TQorNavigationInfo info;
    info.RecordBuffer = buf.data();
    info.GetRecordMode = grmNext;
    info.FirstPosition = true;
    // Twice the number of records: a damaged index whose pages lead back to each other still ends
    // the loop.
    for (int i = 0; i < 400; ++i) {
      rm.GetRecordBuffer(kS, info);
      if (info.GetRecordResult != grrOK) break;
    }
    rm.ValidateRecordPageIndex(kS);
  } catch (const EQorException&) {
  }
  TQorDiskBlobManager bm(pm, 5);
  bm.BlobPageIndex().OpenIndex(static_cast<TQorPageNo>(b.blobRoot));
  for (const TQorPageItemID& id : b.blobs) {
    try {
      TQorStoredBlob blob;
      bm.ReadBlob(kS, id, blob);
      // Asks the same page for item 255 in place of the stored item number.
      TQorPageItemID old{id.PageNo, 255};
      bm.ReadBlob(kS, old, blob);
    } catch (const EQorException&) {
    }
  }
  try {
    // The last id is the 20000-byte value, so the delete has the longest BLOB to follow. It comes
    // after the reads, which need the value in place.
    bm.DeleteBlob(kS, b.blobs.back());
  } catch (const EQorException&) {
  }
  pm.CancelChanges(kS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TBase& b = Base();
  if (size < 4) return 0;
  std::string image = b.image;
  const size_t pages = (image.size() - 380) / 4096;
  // With 10 pages, data[0] = 23 picks page 3; data[1] = 0x34 and data[2] = 0x12 make 4660, which
  // is 564 modulo 4096, so writing starts at 380 + 12288 + 564 = 13232. The first 380 bytes are
  // never touched.
  const size_t at = 380 + (data[0] % pages) * 4096 + ((data[1] | data[2] << 8) % 4096);
  // Long inputs run on into the following pages but stop at the end of the image, so its size
  // never changes.
  for (size_t i = 4; i < size && at + i - 4 < image.size(); ++i)
    image[at + i - 4] = static_cast<char>(data[i]);
  // A new file system for every run keeps damage from carrying over to the next one.
  files::TMemoryFileSystem fs;
  fs.Put(kName, image);
  TQorDiskPageManager pm(fs);
  bool readOnly = false, repair = false, multiUser = false;
  try {
    pm.OpenDatabase(kName, {}, readOnly, repair, false, multiUser);
  } catch (const EQorException&) {
    return 0;
  }
  // Set after the open, which therefore runs without this choice. With checksum errors ignored,
  // damaged bytes get past that test and reach the code that reads the pages.
  pm.SetIgnoreCRCErrors((data[3] & 1) != 0);
  Exercise(pm, b);
  pm.CancelChanges(kS);
  pm.CancelChanges(kSys);
  return 0;
}
