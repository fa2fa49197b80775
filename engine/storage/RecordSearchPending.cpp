// Stand-ins for the record search until its own file joins the library: each refuses with
// 40802, so that a restricted view, Locate and FindKey fail loudly instead of answering wrong.
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/storage/TableData.h"

namespace qor {

namespace {
[[noreturn]] void Missing() {
  throw EQorException(err::RecordSearchMissing, msg::SearchNotBuilt);
}
}  // namespace

bool TQorTableData::FindRecordByConditions(TQorCursor&, TQorExpression*, bool, TQorRecordBitmap*,
                                           TQorPageItemID*, bool, bool,
                                           const TQorScanSearchCondition*) {
  Missing();
}
bool TQorTableData::IsRecordInRange(TQorCursor&) {
  Missing();
}
bool TQorTableData::IsRecordAccepted(TQorCursor&) {
  Missing();
}
bool TQorTableData::GetIndexPositionByRecordID(TQorSessionID, int32_t, TQorKeyPath&,
                                               const TQorPageItemID&) {
  Missing();
}
void TQorTableData::GetRecordIDByIndexPosition(TQorSessionID, int32_t, TQorPageItemID&,
                                               const TQorKeyPath&) {
  Missing();
}
int64_t TQorTableData::GetBitmapRecNoByIndexPosition(int32_t, const TQorKeyPath&) {
  Missing();
}
void TQorTableData::GetIndexPositionByBitmapRecNo(int32_t, TQorKeyPath&, int64_t) {
  Missing();
}

}  // namespace qor
