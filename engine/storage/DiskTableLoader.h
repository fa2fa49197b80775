// The bulk copy of one disk table into a disk table made a moment ago from its definitions (the
// database rebuilds and the table component's CopyTable into another file): records go onto the
// new table's pages in their stored form, page after page, each page written once; BLOB values
// go in their stored (compressed) form; the indexes are built at the end, each in one sorted
// pass. What a record post would check is checked all the same: NOT NULL, CHECK and the null
// primary key per record, the unique and primary keys by the index builds (a repeated key
// refuses the whole build). Autoincrement fields are kept, a null one given the next value, and
// each counter goes on from the higher of the source's and the values copied.
//
// Pages are written in the destination cursor's session and committed when Commit or Finish
// says; a failure leaves the uncommitted pages to Cancel. Both tables must be safe from other
// programs meanwhile: each file opened exclusively or by this program alone, or the table opened
// exclusively by its cursor (Applies checks it). Not thread-safe: the table objects serialise
// calls. Errors: EQorException.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/BTreeRecordIndex.h"
#include "engine/core/Cursor.h"
#include "engine/core/Pages.h"

namespace qor {

class TQorDiskTableData;
class TQorTableData;

class TQorDiskTableLoader {
 public:
  // Whether the bulk copy applies to the two open cursors: disk tables both, neither shared
  // with another program, the destination without records and its session in no transaction,
  // both storing records alike (the same fields at the same places, BLOB columns compressed
  // alike).
  // Each cursor comes with its table object.
  static bool Applies(TQorCursor& source, TQorTableData* from, TQorCursor& dest,
                      TQorTableData* into);

  // 41219 when Applies does not hold.
  TQorDiskTableLoader(TQorCursor& source, TQorTableData* from, TQorCursor& dest,
                      TQorTableData* into);
  TQorDiskTableLoader(const TQorDiskTableLoader&) = delete;
  TQorDiskTableLoader& operator=(const TQorDiskTableLoader&) = delete;

  // Called with the record's number (from 1) and the reason for a record that a post would
  // refuse; the record is left out. The handler may raise to end the copy.
  using TRefused = std::function<void(int64_t recordNo, const std::string& why)>;

  // Copies the records of the source's next pages until about maxRecords more were read; false
  // once the source has no more. A page that cannot be read raises before anything of it is
  // written: the records copied so far stay whole.
  bool CopyRecords(int64_t maxRecords, const TRefused& refused);
  // Whether the last failure of CopyRecords was the source's (a page that could not be read
  // or walked to) rather than the destination's.
  bool ReadFailed() const { return readFailed_; }
  // Source records read (copied or refused) so far, and the source's count when it began.
  int64_t RecordsRead() const { return read_; }
  int64_t SourceRecordCount() const { return sourceCount_; }
  // Bytes written since the last commit, for the caller to bound a transaction by.
  int64_t UncommittedBytes() const { return uncommitted_; }

  // What a whole copy (CopyAll) tells its caller and asks of it.
  struct TCopyEvents {
    TRefused refused;
    // A source page that could not be read, with the number of the first record not read and
    // the failure: true leaves the page's records out and goes on at the next page the record
    // page index names (the copy ends with what was read when the index itself cannot be
    // walked), false raises the failure.
    std::function<bool(int64_t recordNo, const std::string& what)> unreadable;
    // After each step: false stops the copy; what was copied is committed, and its indexes built
    // only when indexesWhenStopped.
    std::function<bool()> step;
    bool indexesWhenStopped = true;
    // With it, a repeated key refused by an index build gives back what came since the last
    // commit and answers false (records committed before stay without index entries, for the
    // caller to empty); without it the refusal raises.
    bool tolerateRepeatedKey = false;
  };
  // The whole copy, in steps of a few thousand records, committed every 64 MB written and at the
  // end with the indexes. Any failure it raises has given back what came since the last commit.
  bool CopyAll(const TCopyEvents& events);

  // Commits the records written so far (the table's counters with them).
  void Commit();
  // The counters, then every index built from the records, all committed. A failure (a
  // repeated key of a unique index) leaves Cancel to give back what came since the last
  // commit; records committed before stay without index entries, for the caller to empty.
  void Finish();
  // Gives back what was written since the last commit.
  void Cancel();

 private:
  void LoadSourcePage(TQorPageNo pageNo);
  void Append(uint8_t* diskRecord, int64_t recordNo, const TRefused& refused);
  // Adds the written record's entries to the gathered ones of each index.
  void GatherKeys(const uint8_t* diskRecord, TQorPageItemID id);
  // Copies the record's BLOB values into the destination, its ids changed to theirs; false when
  // a value is refused (the values already stored for it are deleted again).
  void CopyBlobs(uint8_t* diskRecord);
  // Moves on to a new destination page, counting the one filled.
  void NextIntoPage();
  // Gives back the pages numbered for records that did not come.
  void ReleaseSpares();
  // Enters the page being filled into the record page index for the records added since.
  void CountOpenPage();
  void SaveCounters();

  TQorCursor& dest_;
  TQorDiskTableData& from_;
  TQorDiskTableData& into_;
  TQorSessionID fromSession_;
  TQorSessionID intoSession_;
  int32_t recordSize_ = 0;   // stored record bytes, the same in both tables
  int32_t intoPerPage_ = 0;  // records a destination page holds
  int32_t fromPerPage_ = 0;
  bool checkPerRecord_ = false;  // NOT NULL, CHECK, null primary keys or autoincrements
  std::vector<int32_t> blobFields_;
  std::vector<std::vector<int32_t>> primaryKeys_;  // field numbers of each primary key
  std::vector<uint8_t> memory_;                    // a memory record buffer for the checks
  std::vector<uint8_t> pageRecords_;               // the stored records of one source page
  int32_t pageRecordCount_ = 0;
  bool started_ = false, ended_ = false, readFailed_ = false;
  TQorPageNo fromPage_ = TQorPageNo::None;
  // The source page being read, while it is: the one a failure of the read leaves out.
  TQorPageNo loadingPage_ = TQorPageNo::None;
  // The destination page being filled, the records on it and those counted in the index.
  TQorPageNo intoPage_ = TQorPageNo::None;
  int32_t onPage_ = 0, counted_ = 0;
  TQorPagePin open_;               // the page being filled, while a copy step runs
  std::vector<TQorPageNo> spare_;  // numbered pages not yet filled, from nextSpare_
  size_t nextSpare_ = 0;
  int64_t read_ = 0, added_ = 0, sourceCount_ = 0, uncommitted_ = 0;
  std::vector<int64_t> sourceCounters_;
  // Per index definition of the destination, the entries gathered while the records are
  // written, for its build; none for an index built by reading the records back (a temporary
  // or other kind of index, or one whose entries passed their share of memory). All are
  // dropped when written records are given back.
  std::vector<std::unique_ptr<TQorBTreeRecordIndex::TSortedLoad>> loads_;
};

}  // namespace qor
