/*
 * Carries state and events from a dataset through a data source to its links, and edit requests
 * back the other way. Dataset events enter at the source's DataEvent, which caches a state change
 * before telling the links and drops other events while the source is inactive. Links hear an
 * event before the source's own handlers do, and turn it into calls of their virtual methods. Each
 * link keeps firstRecord_, its offset into the dataset's record window, and shifts it so that the
 * active record stays among its bufferCount_ rows. The master link builds on this to tell a detail
 * dataset when to follow or let go.
 */
#include "platform/dataset/DataSource.h"

#include <algorithm>

namespace db {

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  Destroying();
  NotifyRemoval();
  // Walks a copy, because SetDataSource(nullptr) erases the link from dataLinks_. The links go
  // before the dataset does, so their ActiveChanged can still reach it.
  for (TDataLink* l : std::vector<TDataLink*>(dataLinks_)) l->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  // Checked before anything is detached, so a refused dataset leaves the source as it was.
  if (dataSet && dataSet->IsLinkedTo(this))
    DatabaseError("Circular datalinks are not allowed", this);
  if (dataSet_) {
    dataSet_->RemoveDataSource(this);
    RemoveFreeNotification(dataSet_);
  }
  dataSet_ = dataSet;
  if (dataSet_) {
    FreeNotification(dataSet_);
    dataSet_->AddDataSource(this);
  }
  UpdateState();
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == dataSet_) {
    dataSet_ = nullptr;
    UpdateState();
  }
}

void TDataSource::SetEnabled(bool value) {
  enabled_ = value;
  UpdateState();
}

void TDataSource::Edit() {
  // Tests the cached state_, which is dsInactive while the source is disabled, so a disabled
  // source never starts an edit.
  if (AutoEdit && state_ == TDataSetState::dsBrowse && dataSet_) dataSet_->Edit();
}

bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
  return dataSet && dataSet->IsLinkedTo(const_cast<TDataSource*>(this));
}

void TDataSource::UpdateState() {
  SetState(enabled_ && dataSet_ ? dataSet_->State() : TDataSetState::dsInactive);
}

void TDataSource::SetState(TDataSetState value) {
  if (state_ == value) return;
  const TDataSetState prior = state_;
  // Stored before the links are told, since they read State() while handling the event.
  state_ = value;
  NotifyDataLinks(TDataEvent::deUpdateState, 0);
  if (OnStateChange) OnStateChange(*this);
  // Leaving dsInactive also counts as a data change, with no single field to name; a move from
  // dsBrowse to dsEdit fires only OnStateChange.
  if (prior == TDataSetState::dsInactive && OnDataChange) OnDataChange(*this, nullptr);
}

void TDataSource::NotifyDataLinks(TDataEvent event, intptr_t info) {
  // Links may leave the list while they are told (a detail closing); the copy keeps the walk.
  for (TDataLink* l : std::vector<TDataLink*>(dataLinks_))
    if (std::find(dataLinks_.begin(), dataLinks_.end(), l) != dataLinks_.end())
      l->DataEvent(event, info);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // Handled ahead of the inactive test, because this event is what brings the source out of
  // dsInactive.
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (state_ == TDataSetState::dsInactive) return;
  NotifyDataLinks(event, info);
  switch (event) {
    case TDataEvent::deFieldChange:
      if (OnDataChange) OnDataChange(*this, reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deRecordChange:
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange:
      if (OnDataChange) OnDataChange(*this, nullptr);
      break;
    case TDataEvent::deUpdateRecord:
      if (OnUpdateData) OnUpdateData(*this);
      break;
    default:
      break;
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  dataLinks_.push_back(link);
  // Starting inactive makes the UpdateState that follows in SetDataSource see a change and run
  // ActiveChanged when the source is active.
  link->active_ = false;
  if (dataSet_) dataSet_->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  dataLinks_.erase(std::remove(dataLinks_.begin(), dataLinks_.end(), link), dataLinks_.end());
  if (dataSet_ && !dataSet_->HasState(csDestroying)) dataSet_->UpdateBufferCount();
}

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink() {
  // Detaches without SetActive: the derived part is already destroyed, so its ActiveChanged could
  // not run.
  if (dataSource_) {
    dataSource_->RemoveDataLink(this);
    dataSource_ = nullptr;
  }
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == dataSource_) return;
  // Only a detail link names a dataset of its own, so only such a link can close a circle.
  if (TDetailDataLink* detail = dynamic_cast<TDetailDataLink*>(this)) {
    TDataSet* ds = detail->DetailDataSet();
    if (ds && source && ds->IsLinkedTo(source))
      DatabaseError("Circular datalinks are not allowed", ds);
  }
  if (dataSource_) {
    // Runs while dataSource_ still points to the old source, so ActiveChanged can look at what is
    // being left.
    SetActive(false);
    dataSource_->RemoveDataLink(this);
  }
  dataSource_ = source;
  if (dataSource_) {
    dataSource_->AddDataLink(this);
    UpdateState();
  }
}

void TDataLink::UpdateState() {
  SetActive(dataSource_ && dataSource_->Enabled() &&
            dataSource_->State() != TDataSetState::dsInactive);
  const bool editing = dataSource_ && (dataSource_->State() == TDataSetState::dsEdit ||
                                       dataSource_->State() == TDataSetState::dsInsert);
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::SetActive(bool value) {
  if (active_ == value) return;
  active_ = value;
  // The range is settled first, so ActiveChanged already sees a valid firstRecord_.
  if (value) UpdateRange();
  ActiveChanged();
}

void TDataLink::SetBufferCount(int value) {
  if (value < 1) value = 1;
  if (value == bufferCount_) return;
  bufferCount_ = value;
  if (TDataSet* ds = DataSet()) {
    // The dataset's window is resized first, because UpdateRange reads its bufferCount_.
    ds->UpdateBufferCount();
    if (active_) UpdateRange();
  }
}

// Moves firstRecord_ as little as needed to keep the active record in view. With a window of 10,
// active record 7 and 3 rows here, min is 5 and max is 7: a firstRecord_ of 0 becomes 5 and the
// active record shows in row 2.
void TDataLink::UpdateRange() {
  TDataSet* ds = DataSet();
  if (!ds) return;
  const int active = ds->activeRecord_;
  int min = std::max(0, active - bufferCount_ + 1);
  int max = std::max(0, ds->bufferCount_ - bufferCount_);
  if (max > active) max = active;
  if (firstRecord_ < min) firstRecord_ = min;
  if (firstRecord_ > max) firstRecord_ = max;
}

int TDataLink::ActiveRecord() const {
  TDataSet* ds = DataSet();
  if (!ds || dataSource_->State() == TDataSetState::dsSetKey) return 0;
  return ds->activeRecord_ - firstRecord_;
}

void TDataLink::SetActiveRecord(int value) {
  TDataSet* ds = DataSet();
  if (!ds || dataSource_->State() == TDataSetState::dsSetKey) return;
  const int target = value + firstRecord_;
  // A target outside the records is ignored; max(1, ...) still admits 0 when there are none.
  if (target >= 0 && target < std::max(1, ds->recordCount_)) ds->activeRecord_ = target;
}

TBookmark TDataLink::RowBookmark(int row) const {
  TDataSet* ds = DataSet();
  // RecordCount() leaves firstRecord_ out of account, hence the last test: with 6 records,
  // firstRecord_ 3 and 4 rows, row 3 passes the count but would mean record 6.
  if (!ds || !active_ || dataSource_->State() == TDataSetState::dsSetKey || row < 0 ||
      row >= RecordCount() || row + firstRecord_ >= ds->recordCount_)
    return {};
  return ds->BufferBookmark(ds->buffers_[static_cast<size_t>(row + firstRecord_)]);
}

int TDataLink::RecordCount() const {
  TDataSet* ds = DataSet();
  if (!ds) return 0;
  if (dataSource_->State() == TDataSetState::dsSetKey) return 1;
  return std::min(ds->recordCount_, bufferCount_);
}

bool TDataLink::Edit() {
  if (!ReadOnly && dataSource_) dataSource_->Edit();
  // editing_ changes only in UpdateState, so the result tells whether the edit state has reached
  // this link, not whether it was asked for.
  return editing_;
}

void TDataLink::UpdateRecord() {
  // While set, field changes made by UpdateData do not come back as RecordChanged; it is cleared
  // on an exception too.
  updating_ = true;
  try {
    UpdateData();
  } catch (...) {
    updating_ = false;
    throw;
  }
  updating_ = false;
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  if (event == TDataEvent::deUpdateState) {
    UpdateState();
    return;
  }
  if (!active_) return;
  switch (event) {
    case TDataEvent::deFieldChange:
    case TDataEvent::deRecordChange:
      if (!updating_) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case TDataEvent::deDataSetChange:
    case TDataEvent::deDataSetScroll:
    case TDataEvent::deLayoutChange: {
      int count = 0;
      if (dataSource_->State() != TDataSetState::dsSetKey) {
        const int active = DataSet()->activeRecord_;
        // For a scroll, info is how far the records moved within the window. With firstRecord_ 2,
        // 3 rows, info -1 and active record 4, first is 1 and last is 3, so count is 1 and
        // firstRecord_ returns to 2.
        const int first =
            firstRecord_ + (event == TDataEvent::deDataSetScroll ? static_cast<int>(info) : 0);
        const int last = first + bufferCount_ - 1;
        if (active > last)
          count = active - last;
        else if (active < first)
          count = active - first;
        firstRecord_ = first + count;
        // A window that shrank (rows deleted) leaves no empty rows above the first shown.
        if (firstRecord_ < 0) firstRecord_ = 0;
      }
      if (event == TDataEvent::deDataSetChange)
        DataSetChanged();
      else if (event == TDataEvent::deDataSetScroll)
        DataSetScrolled(count);
      else
        LayoutChanged();
      break;
    }
    case TDataEvent::deUpdateRecord:
      UpdateRecord();
      break;
    case TDataEvent::deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case TDataEvent::deFocusControl:
      FocusControl(reinterpret_cast<TField*>(info));
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- TMasterDataLink

void TMasterDataLink::SetFieldNames(std::string_view names) {
  fieldNames_ = std::string(names);
  // Looks the new names up at once, which may fire a master event if the detail is open.
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  // Emptied first, so no field pointers of a closed master are kept.
  fields_.clear();
  if (Active() && DataSet()) fields_ = DataSet()->GetFieldList(fieldNames_);
  if (!dataSet_ || !dataSet_->Active() || dataSet_->HasState(csDestroying)) return;
  // An active master for which no fields were found is treated like a closed one.
  if (Active() && !fields_.empty()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (dataSet_ && dataSet_->Active()) dataSet_->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  if (!DataSource() || DataSource()->State() == TDataSetState::dsSetKey) return;
  if (!dataSet_ || !dataSet_->Active() || fields_.empty()) return;
  // A null field stands for the whole record and passes; a change to a field outside fields_
  // leaves the detail alone.
  if (field && std::find(fields_.begin(), fields_.end(), field) == fields_.end()) return;
  if (OnMasterChange) OnMasterChange();
}

}  // namespace db
