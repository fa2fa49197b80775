// What every record store promises the table object, as one check that each engine's tests run
// on their own store: live counts, a TableState that grows with every change (unless the store
// is append-only), record ids in physical order, moves at both ends, and reads of removed
// records that fail without touching the caller's buffer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/storage/TableData.h"

namespace storagetest {

// records: the buffers to store (each of the store's RecordBufferSize bytes); at least three.
inline void CheckRecordManagerContract(qor::TQorBaseRecordManager& store,
                                       const std::vector<std::vector<uint8_t>>& records,
                                       bool appendOnly = false) {
  using namespace qor;
  const TQorSessionID session{0};
  ASSERT_GE(records.size(), 3u);
  const int64_t count0 = store.RecordCount;
  int32_t state = store.TableState;
  std::vector<TQorPageItemID> ids;
  for (const auto& r : records) {
    TQorPageItemID id{TQorPageNo::None, 0};
    ASSERT_TRUE(store.AddRecord(session, r.data(), id));
    if (!appendOnly) {
      EXPECT_GT(store.TableState, state);
    }
    state = store.TableState;
    ids.push_back(id);
  }
  EXPECT_EQ(store.RecordCount, count0 + static_cast<int64_t>(records.size()));
  for (size_t i = 1; i < ids.size(); ++i) {
    EXPECT_EQ(store.CompareRecordID(ids[i - 1], ids[i]), -1);
    EXPECT_EQ(store.CompareRecordID(ids[i], ids[i - 1]), 1);
    EXPECT_EQ(store.CompareRecordID(ids[i], ids[i]), 0);
  }

  std::vector<uint8_t> buffer(static_cast<size_t>(store.RecordBufferSize), 0);
  TQorNavigationInfo info;
  info.RecordBuffer = buffer.data();
  // Every record read back by its id.
  for (size_t i = 0; i < ids.size(); ++i) {
    info.GetRecordMode = grmCurrent;
    info.RecordID = ids[i];
    info.FirstPosition = info.LastPosition = false;
    store.GetRecordBuffer(session, info);
    ASSERT_EQ(info.GetRecordResult, grrOK);
    EXPECT_EQ(buffer, records[i]);
  }
  // From before the first record forward, and from after the last backward.
  auto walk = [&](TQorGetRecordMode mode) {
    std::vector<TQorPageItemID> seen;
    info.GetRecordMode = mode;
    info.FirstPosition = mode == grmNext;
    info.LastPosition = mode == grmPrior;
    for (;;) {
      store.GetRecordBuffer(session, info);
      if (info.GetRecordResult != grrOK) break;
      seen.push_back(info.RecordID);
    }
    EXPECT_EQ(info.GetRecordResult, mode == grmNext ? grrEOF : grrBOF);
    return seen;
  };
  std::vector<TQorPageItemID> forward = walk(grmNext);
  std::vector<TQorPageItemID> backward = walk(grmPrior);
  EXPECT_EQ(static_cast<int64_t>(forward.size()), store.RecordCount);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
  if (appendOnly) return;

  // Change and remove the middle record.
  std::vector<uint8_t> changed = records[0];
  TQorPageItemID middle = ids[1];
  ASSERT_TRUE(store.UpdateRecord(session, changed.data(), middle));
  EXPECT_GT(store.TableState, state);
  state = store.TableState;
  ASSERT_TRUE(store.DeleteRecord(session, middle));
  EXPECT_GT(store.TableState, state);
  EXPECT_EQ(store.RecordCount, count0 + static_cast<int64_t>(records.size()) - 1);
  std::fill(buffer.begin(), buffer.end(), uint8_t{0x5A});
  const std::vector<uint8_t> untouched = buffer;
  info.GetRecordMode = grmCurrent;
  info.RecordID = ids[1];
  info.FirstPosition = info.LastPosition = false;
  store.GetRecordBuffer(session, info);
  EXPECT_EQ(info.GetRecordResult, grrError);
  EXPECT_EQ(buffer, untouched);
  // Moving on from the removed record reaches its neighbours.
  info.GetRecordMode = grmNext;
  info.RecordID = ids[0];
  store.GetRecordBuffer(session, info);
  ASSERT_EQ(info.GetRecordResult, grrOK);
  EXPECT_EQ(info.RecordID, ids[2]);
  TQorPageItemID again = ids[1];
  EXPECT_FALSE(store.DeleteRecord(session, again));
  EXPECT_GE(store.GetApproximateRecNo(session, ids[2]), 1);
}

}  // namespace storagetest
