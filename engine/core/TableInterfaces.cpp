/*
 * Supplies the few shared bodies behind the abstract table and index classes: narrowing a bitmap
 * number, choosing a page manager and keeping an index's own copy of its definition.
 */
#include "engine/core/TableInterfaces.h"

#include <limits>

#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"

namespace qor {

int32_t TQorRecordBitmapAccess::BitNoOfIndexPosition(const TQorKeyPath& indexPos,
                                                     int32_t maxEntriesPerPage) {
  // Computed in 64 bits so that the range can be checked before narrowing: 2147483647 passes,
  // 2147483648 raises.
  const int64_t n = indexPos.GetBitmapRecNoByIndexPosition(maxEntriesPerPage);
  if (n < 0 || n > std::numeric_limits<int32_t>::max())
    throw EQorException(err::BitmapRecNoOverflow, msg::KeyPathRecNoOverflow);
  return static_cast<int32_t>(n);
}

TQorPageManager& TQorIndexManagerAccess::GetPageManager(const TQorIndex& index) const {
  const bool temporary = index.IndexDef() != nullptr && index.IndexDef()->Temporary;
  TQorPageManager* manager = temporary ? FTemporaryPageManager : FPageManager;
  if (manager == nullptr) throw EQorException(err::IndexPageManagerNil, msg::NilPointerOccured);
  return *manager;
}

void TQorIndex::CreateIndex(TQorCursor*, TQorIndexDef& aIndexDef) {
  // Replacing the definition by its own copy would free the object the caller's reference still
  // names.
  if (&aIndexDef == FIndexDef.get()) return;
  auto copy = std::make_unique<TQorIndexDef>();
  copy->Assign(aIndexDef);
  FIndexDef = std::move(copy);
}

void TQorIndex::OpenIndex(const TQorIndexDef& aIndexDef) {
  auto copy = std::make_unique<TQorIndexDef>();
  copy->Assign(aIndexDef);
  FIndexDef = std::move(copy);
}

}  // namespace qor
