/*
 * Keeps a dataset's rows in memory: LoadRow packs variants into one flat byte string per row, with
 * BLOB contents beside it, and the TDataSet overrides browse, edit and filter those rows and link
 * them to a master. InternalOpen works out the column layout that record buffers then share.
 * GetRecord moves cursor_ through rows_ and copies a visible row into a buffer, the field methods
 * work on that buffer, and InternalPost copies it back. Rows are found again by Id rather than
 * position, since inserts and deletes shift positions. The field definitions must be in place
 * before LoadRow and still give the same row size at opening.
 */
#include "platform/dataset/MemDataSet.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Text.h"

namespace db {

// What a TRecordBuffer points to. It owns strings, so it must be made with new and released with
// delete, not treated as raw memory.
struct TMemDataSet::Buf {
  uint64_t Id = 0;
  TBookmarkFlag Flag = TBookmarkFlag::bfCurrent;
  std::string Bytes;  // the row's data, then the calculated area
  // One entry per column, indexed like offsets_; entries of columns that are no BLOB stay empty.
  std::vector<std::string> Blobs;
};

TMemDataSet::TMemDataSet(TComponent* owner) : TDataSet(owner), masterLink_(this) {
  masterLink_.OnMasterChange = [this] { MasterChanged(); };
  masterLink_.OnMasterDisable = [this] { MasterChanged(); };
}

// Closes here because, once the base destructor runs, virtual calls no longer reach this class's
// overrides and its members are gone.
TMemDataSet::~TMemDataSet() {
  Destroying();
  Close();
}

// A source that itself depends on this dataset is refused before the link changes; nullptr skips
// that test and detaches the master.
void TMemDataSet::SetMasterSource(TDataSource* source) {
  if (source && IsLinkedTo(source)) DatabaseError("Circular datalinks are not allowed", this);
  masterLink_.SetDataSource(source);
}

// MasterMatches reads the master's values afresh for each row, so nothing cached has to be dropped
// here; going to the first row is enough to show the new detail rows.
void TMemDataSet::MasterChanged() {
  if (!Active()) return;
  CheckBrowseMode();
  First();
}

// ---------------------------------------------------------------- store

long TMemDataSet::IndexOf(uint64_t id) const {
  // Ids grow with the row's position in load order but inserts break that; a linear search
  // keeps the fixture plain.
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Id == id) return static_cast<long>(i);
  return -1;
}

namespace {

// A whole number for a column of a narrow integer type: one it cannot hold is refused, as its
// field refuses it, rather than stored wrapped around.
int64_t WholeInRange(const rtl::Variant& value, int64_t min, int64_t max, const std::string& name) {
  // The range is tested on 64 bits, before the caller narrows the value: 40000 for an ftSmallint
  // column raises here, where a bare cast would store -25536.
  const int64_t v = value.AsInt64();
  if (v < min || v > max)
    throw rtl::ERangeError(std::to_string(v) + " is not a valid value for field '" + name +
                           "'. The allowed range is " + std::to_string(min) + " to " +
                           std::to_string(max));
  return v;
}

// Bytes of a column's value in a row; 0 for a type no field class serves (ftADT, ftCursor, ...),
// whose column holds no value, as no field is made for it.
int ColumnNativeSize(const TFieldDef& def) {
  // The field is made just to be asked for its size and is destroyed on return.
  const std::unique_ptr<TField> made = CreateFieldForType(def.DataType, def.Size);
  return made ? made->NativeSize() : 0;
}

}  // namespace

// Values are taken in the order of the field definitions; missing ones at the end become null and
// surplus ones are ignored. The row is appended last, so a value that raises leaves rows_ as it
// was and merely uses up an Id.
void TMemDataSet::LoadRow(const std::vector<rtl::Variant>& values) {
  FieldDefs().Update();
  const int n = FieldDefs().Count();
  Row row;
  row.Id = nextId_++;
  row.Blobs.resize(static_cast<size_t>(n));
  for (int c = 0; c < n; ++c) {
    const TFieldDef& def = FieldDefs().Items(c);
    std::unique_ptr<TField> f = CreateFieldForType(def.DataType, def.Size);
    const rtl::Variant v =
        c < static_cast<int>(values.size()) ? values[static_cast<size_t>(c)] : rtl::Variant::Null();
    // Such a column still takes its one flag byte, because InternalOpen and RowText count a size
    // of 0 plus 1 for it.
    if (!f) {
      if (!v.IsNull() && !v.IsEmpty())
        DatabaseErrorFmt("Field '%s' is of an unknown type", def.Name, this);
      row.Data.push_back('\0');
      continue;
    }
    // A slot is a flag byte, 0 for null and 1 for a value, followed by the field's native bytes.
    // It starts zeroed, so a null needs no further work and a short text is already terminated.
    std::string slot(static_cast<size_t>(f->NativeSize()) + 1, '\0');
    if (!v.IsNull() && !v.IsEmpty()) {
      slot[0] = 1;
      char* out = slot.data() + 1;
      switch (def.DataType) {
        case ftSmallint: {
          const auto x = static_cast<int16_t>(WholeInRange(v, -32768, 32767, def.Name));
          std::memcpy(out, &x, 2);
          break;
        }
        case ftWord: {
          const auto x = static_cast<uint16_t>(WholeInRange(v, 0, 65535, def.Name));
          std::memcpy(out, &x, 2);
          break;
        }
        case ftInteger:
        case ftAutoInc: {
          const int32_t x = v.AsInteger();
          std::memcpy(out, &x, 4);
          break;
        }
        case ftLargeint: {
          const int64_t x = v.AsInt64();
          std::memcpy(out, &x, 8);
          break;
        }
        case ftFloat:
        case ftCurrency: {
          const double x = v.AsDouble();
          std::memcpy(out, &x, 8);
          break;
        }
        case ftBCD:
        case ftFMTBcd: {
          const int64_t x = v.AsCurrency().Raw();
          std::memcpy(out, &x, 8);
          break;
        }
        case ftBoolean: {
          const int16_t x = v.AsBoolean() ? 1 : 0;
          std::memcpy(out, &x, 2);
          break;
        }
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftTimeStamp: {
          const double x = v.AsDateTime();
          // Dates go through DataConvert instead of being copied as a double, so that the slot
          // holds the form the field works with.
          DataConvert(f.get(), &x, out, true);
          break;
        }
        case ftBytes:
        case ftVarBytes: {
          // Bytes as their field keeps them: up to Size of them, all kept, after a 16-bit
          // length for ftVarBytes.
          const std::string bytes = v.AsString();
          // For example, 6 bytes for an ftVarBytes column of Size 4 are stored as the length 4
          // followed by the first 4 bytes.
          const size_t n = std::min(bytes.size(), static_cast<size_t>(f->Size()));
          if (def.DataType == ftVarBytes) {
            const auto length = static_cast<uint16_t>(n);
            std::memcpy(out, &length, 2);
            out += 2;
          }
          std::memcpy(out, bytes.data(), n);
          break;
        }
        default:
          if (IsBlobType(def.DataType)) {
            // The contents go beside the row; in the slot a BLOB has just its flag set.
            row.Blobs[static_cast<size_t>(c)] = v.AsString();
          } else {
            // The column holds as many characters as the field made for it (a text column
            // defined without a size holds the field's default).
            const auto chars = static_cast<size_t>(f->Size());
            std::string text = v.AsString();
            if (rtl::Utf8Length(text) > chars) text = rtl::Utf8Substr(text, 0, chars);
            // slot.size() counts the flag and the final zero, so the limit leaves both alone: with
            // a native size of 11 the slot has 12 bytes and at most 10 are copied.
            std::memcpy(out, text.data(), std::min(text.size(), slot.size() - 2));
          }
      }
    }
    row.Data += slot;
  }
  rows_.push_back(std::move(row));
}

// Reads a stored row by its position in rows_, past any filter, master link or edit in progress. A
// null gives an empty text, a type other than text, BLOB, ftInteger or ftAutoInc gives "?", and a
// row out of range raises std::out_of_range.
std::string TMemDataSet::RowText(size_t row, int column) const {
  const TFieldDef& def = const_cast<TMemDataSet*>(this)->FieldDefs().Items(column);
  if (IsBlobType(def.DataType)) return rows_.at(row).Blobs[static_cast<size_t>(column)];
  // Offsets exist while open; closed, walk the columns.
  size_t offset = 0;
  for (int c = 0; c < column; ++c) {
    const TFieldDef& d = const_cast<TMemDataSet*>(this)->FieldDefs().Items(c);
    offset += static_cast<size_t>(ColumnNativeSize(d)) + 1;
  }
  const char* slot = rows_.at(row).Data.data() + offset;
  if (!slot[0]) return {};
  // Stops at the zero that LoadRow and SetFieldData leave after a text.
  if (IsStringType(def.DataType)) return std::string(slot + 1);
  if (def.DataType == ftInteger || def.DataType == ftAutoInc) {
    int32_t x;
    std::memcpy(&x, slot + 1, 4);
    return std::to_string(x);
  }
  return "?";
}

// ---------------------------------------------------------------- opening

void TMemDataSet::InternalOpen() {
  // The definitions must be current before fields are created and bound to them, and the layout
  // must be complete before the first buffer is allocated below.
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // The three vectors are filled by push_back, so a second opening would otherwise append to the
  // old layout.
  offsets_.clear();
  slotSizes_.clear();
  slotChars_.clear();
  int offset = 0;
  for (int c = 0; c < FieldDefs().Count(); ++c) {
    const TFieldDef& def = FieldDefs().Items(c);
    const std::unique_ptr<TField> made = CreateFieldForType(def.DataType, def.Size);
    const int size = made ? made->NativeSize() : 0;
    offsets_.push_back(offset);
    slotSizes_.push_back(size);
    slotChars_.push_back(made ? made->Size() : 0);
    // The extra byte is the null flag: columns of 4 and 2 native bytes get offsets 0 and 5 and
    // make a record of 8 bytes.
    offset += size + 1;
  }
  recordSize_ = offset;
  // GetRecord and Visible copy a row's whole Data into a buffer sized from recordSize_, so a
  // longer row, loaded under other definitions, would run past its end.
  for (const Row& r : rows_)
    if (static_cast<int>(r.Data.size()) != recordSize_)
      DatabaseError("Rows do not match the field definitions", this);
  // A bookmark's data is the row's Id and nothing else.
  SetBookmarkSize(sizeof(uint64_t));
  scratch_ = AllocRecordBuffer();
  // -1 stands before the first row and rows_.size() after the last; GetRecord steps from either.
  cursor_ = -1;
  open_ = true;
}

// The rows stay in rows_, so a dataset opened again shows what was loaded and posted before.
void TMemDataSet::InternalClose() {
  EndBlobWrites();
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  if (scratch_) FreeRecordBuffer(scratch_);
  open_ = false;
}

// Needs recordSize_ and offsets_, so it can be called only once InternalOpen has computed the
// layout.
TRecordBuffer TMemDataSet::AllocRecordBuffer() {
  auto* b = new Buf;
  b->Bytes.assign(static_cast<size_t>(recordSize_ + CalcFieldsSize()), '\0');
  b->Blobs.resize(offsets_.size());
  return reinterpret_cast<TRecordBuffer>(b);
}

// The caller's pointer is cleared too, so that InternalClose, which tests scratch_, does not free
// it twice.
void TMemDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete B(buffer);
  buffer = nullptr;
}

// The calculated values follow the row's own bytes; posting copies just the first recordSize_
// bytes and so never stores them.
char* TMemDataSet::CalcFieldsArea(TRecordBuffer buffer) const {
  return B(buffer)->Bytes.data() + recordSize_;
}

// ---------------------------------------------------------------- visibility

bool TMemDataSet::MasterMatches(const Row& row) const {
  // With no active link, or no master fields, the rows are not restricted.
  if (!masterLink_.Active() || masterLink_.Fields().empty()) return true;
  const std::vector<std::string> names = SplitFieldNames(DetailFields);
  const auto& masters = masterLink_.Fields();
  // Detail and master fields are paired by position, up to the shorter list.
  for (size_t k = 0; k < masters.size() && k < names.size(); ++k) {
    TField* detail = FindField(names[k]);
    // A name without a field, or a field not bound to a column, puts no condition on the row.
    if (!detail || detail->FieldNo() <= 0) continue;
    TField* master = masters[k];
    const char* slot = Slot(row.Data, detail->FieldNo() - 1);
    std::string value(static_cast<size_t>(master->NativeSize()) + 1, '\0');
    const bool has = master->GetData(value.data());
    if (!has || !slot[0]) {
      // Null matches null; a null on one side alone rules the row out.
      if (has != (slot[0] != 0)) return false;
      continue;
    }
    // For a text the length includes its zero, which keeps a prefix from matching: detail "AB"
    // compares three bytes and differs from master "ABC" at the third.
    const size_t length = ValueLength(*detail, slot + 1);
    if (length > value.size() || std::memcmp(value.data(), slot + 1, length) != 0) return false;
  }
  return true;
}

// Tests the master link first, as that needs no copying. For the filter the row is put into
// scratch_, whose former contents are lost, so nothing may rely on scratch_ across a call.
bool TMemDataSet::Visible(size_t row) {
  const Row& r = rows_[row];
  if (!MasterMatches(r)) return false;
  if (!Filtered()) return true;
  Buf* s = B(scratch_);
  std::memcpy(s->Bytes.data(), r.Data.data(), r.Data.size());
  s->Blobs = r.Blobs;
  s->Id = r.Id;
  return RecordMatchesFilter(scratch_, false);
}

namespace {

// The terms of a filter text, joined by " and " (in any case) outside quoted text.
std::vector<std::string> FilterTerms(const std::string& filter) {
  // Splits A='x and y' AND B=2 into A='x and y' and B=2: the first "and" is inside quotes and
  // stays in its term.
  std::vector<std::string> terms(1);
  bool quoted = false;
  for (size_t i = 0; i < filter.size(); ++i) {
    if (filter[i] == '\'') quoted = !quoted;  // a doubled quote leaves and enters again
    if (!quoted && rtl::SameText(std::string_view(filter).substr(i, 5), " and ")) {
      terms.emplace_back();
      // Together with the loop's own increment this skips the five characters of " and ".
      i += 4;
      continue;
    }
    terms.back().push_back(filter[i]);
  }
  // An empty text gives no terms rather than one empty term, which would have no operator.
  if (terms.size() == 1 && terms[0].empty()) terms.clear();
  return terms;
}

}  // namespace

// The base class decides first; then the filter text must hold as well. Each term is a field name,
// = or <>, and a value, and all terms must be true.
bool TMemDataSet::RecordMatchesFilter(TRecordBuffer buffer, bool force) {
  if (!TDataSet::RecordMatchesFilter(buffer, force)) return false;
  if (!(Filtered() || force) || Filter().empty()) return true;
  // The fields read from the buffer under test while it is swapped in. Both the state and the
  // previous buffer must be put back on every way out, hence the catch that rethrows: an unknown
  // field or a bad term raises in between.
  const TDataSetState saved = SetTempState(TDataSetState::dsFilter);
  TRecordBuffer previous = SwapFilterBuffer(buffer);
  bool accept = true;
  try {
    for (const std::string& term : FilterTerms(Filter())) {
      if (!accept) break;
      // The operator is the first outside the quoted value.
      const std::string head = term.substr(0, term.find('\''));
      const bool notEqual = head.find("<>") != std::string::npos;
      const size_t op = notEqual ? head.find("<>") : head.find('=');
      if (op == std::string::npos) DatabaseError("Bad filter expression", this);
      const std::string name = rtl::Trim(term.substr(0, op));
      std::string value = rtl::Trim(term.substr(op + (notEqual ? 2 : 1)));
      // Takes off the outer quotes and halves doubled ones, so 'O''Neil' becomes O'Neil. An
      // unquoted value is used as it stands.
      if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        value = rtl::StringReplace(value.substr(1, value.size() - 2), "''", "'", true, false);
      // The comparison is between texts, for numeric fields too, so the value must be spelled as
      // AsString gives it.
      std::string have = FieldByName(name).AsString();
      const bool partial =
          !(FilterOptions() & foNoPartialCompare) && !value.empty() && value.back() == '*';
      // With Sm* the value becomes "Sm" and "Smith" is cut to its first two bytes, so they are
      // equal. Under foNoPartialCompare the star is an ordinary character.
      if (partial) {
        value.pop_back();
        have = have.substr(0, value.size());
      }
      const bool equal =
          (FilterOptions() & foCaseInsensitive) ? rtl::AnsiSameText(have, value) : have == value;
      // For = the term holds when the texts are equal, for <> when they differ.
      accept = equal != notEqual;
    }
  } catch (...) {
    SwapFilterBuffer(previous);
    RestoreState(saved);
    throw;
  }
  SwapFilterBuffer(previous);
  RestoreState(saved);
  return accept;
}

void TMemDataSet::SetFiltered(bool value) {
  // Taken before the base class stores the new value, after which the two could not be told apart.
  const bool changed = value != Filtered();
  if (Active() && changed) CheckBrowseMode();
  TDataSet::SetFiltered(value);
  if (Active() && changed) First();
}

void TMemDataSet::SetFilterText(const std::string& text) {
  if (Active()) CheckBrowseMode();
  TDataSet::SetFilterText(text);
  // While filtering is off the new text changes nothing visible, so the position is kept.
  if (Active() && Filtered()) First();
}

// ---------------------------------------------------------------- records

TGetResult TMemDataSet::GetRecord(TRecordBuffer buffer, TGetMode mode, bool) {
  // Rows that are not visible are stepped over. Running off an end parks cursor_ just outside it,
  // so the opposite direction starts from there: with three rows, gmNext from row 2 leaves 3 and
  // returns grEOF, and gmPrior then goes back to row 2.
  const auto size = static_cast<long>(rows_.size());
  switch (mode) {
    case TGetMode::gmCurrent:
      if (cursor_ < 0 || cursor_ >= size || !Visible(static_cast<size_t>(cursor_)))
        return TGetResult::grError;
      break;
    case TGetMode::gmNext: {
      long i = std::max(cursor_ + 1, 0L);
      while (i < size && !Visible(static_cast<size_t>(i))) ++i;
      cursor_ = std::min(i, size);
      if (i >= size) return TGetResult::grEOF;
      break;
    }
    case TGetMode::gmPrior: {
      long i = std::min(cursor_ - 1, size - 1);
      while (i >= 0 && !Visible(static_cast<size_t>(i))) --i;
      cursor_ = std::max(i, -1L);
      if (i < 0) return TGetResult::grBOF;
      break;
    }
  }
  const Row& r = rows_[static_cast<size_t>(cursor_)];
  Buf* b = B(buffer);
  b->Id = r.Id;
  b->Flag = TBookmarkFlag::bfCurrent;
  std::memcpy(b->Bytes.data(), r.Data.data(), r.Data.size());
  // Strings that are already equal are left in place, which spares copying large BLOBs again.
  for (size_t i = 0; i < r.Blobs.size(); ++i)
    if (b->Blobs[i] != r.Blobs[i]) b->Blobs[i] = r.Blobs[i];
  // Comes last, since calculated fields are worked out from the row's data now in the buffer.
  GetCalcFields(buffer);
  return TGetResult::grOK;
}

// Blanks the stored columns, leaving the calculated area and the bookmark flag alone. The BLOB
// strings are emptied but their number is kept, as it must match the columns.
void TMemDataSet::InternalInitRecord(TRecordBuffer buffer) {
  Buf* b = B(buffer);
  b->Id = 0;
  std::fill(b->Bytes.begin(), b->Bytes.begin() + recordSize_, '\0');
  for (auto& s : b->Blobs) s.clear();
}

void TMemDataSet::GetBookmarkData(TRecordBuffer buffer, void* data) const {
  std::memcpy(data, &B(buffer)->Id, sizeof(uint64_t));
}

void TMemDataSet::SetBookmarkData(TRecordBuffer buffer, const void* data) {
  if (data) std::memcpy(&B(buffer)->Id, data, sizeof(uint64_t));
}

TBookmarkFlag TMemDataSet::GetBookmarkFlag(TRecordBuffer buffer) const {
  return B(buffer)->Flag;
}

void TMemDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  B(buffer)->Flag = flag;
}

// Raises when the row has been deleted, leaving cursor_ where it was; InternalSetToRecord quietly
// stays put instead.
void TMemDataSet::InternalGotoBookmark(const void* data) {
  uint64_t id;
  std::memcpy(&id, data, sizeof id);
  const long i = IndexOf(id);
  if (i < 0) DatabaseError("Record not found", this);
  cursor_ = i;
}

void TMemDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  const long i = IndexOf(B(buffer)->Id);
  if (i >= 0) cursor_ = i;
}

// The Id is the last eight bytes of the bookmark. A row that exists but is hidden by the filter or
// the master link counts as not valid.
bool TMemDataSet::BookmarkValid(const TBookmark& bookmark) {
  if (!TDataSet::BookmarkValid(bookmark)) return false;
  uint64_t id;
  std::memcpy(&id, bookmark.data() + bookmark.size() - sizeof id, sizeof id);
  const long i = IndexOf(id);
  return i >= 0 && Visible(static_cast<size_t>(i));
}

void TMemDataSet::InternalPost() {
  TDataSet::InternalPost();
  // Lets a caller provoke failing posts: with RefusePosts at 2 the next two raise and the third
  // goes through. It happens before rows_ is touched, so the stored row is unchanged.
  if (RefusePosts > 0) {
    --RefusePosts;
    DatabaseError("Record locked by another user", this);
  }
  Buf* b = B(ActiveBuffer());
  if (State() == TDataSetState::dsInsert) {
    InternalAddRecord(ActiveBuffer(), b->Flag == TBookmarkFlag::bfEOF);
    EndBlobWrites();
    return;
  }
  // An edited row is looked up by its Id, as cursor_ may have moved since the edit began.
  const long i = IndexOf(b->Id);
  if (i < 0) DatabaseError("Record not found", this);
  Row& r = rows_[static_cast<size_t>(i)];
  r.Data.assign(b->Bytes.data(), static_cast<size_t>(recordSize_));
  r.Blobs = b->Blobs;
  cursor_ = i;
  EndBlobWrites();
}

// A buffer flagged bfInserted carries the Id of the row to insert before: with Ids 1, 2, 3 and a
// buffer Id of 2, the new row 4 gives the order 1, 4, 2, 3. Without such a row the place is
// cursor_, clamped to the rows there are.
void TMemDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  Buf* b = B(buffer);
  Row row;
  row.Id = nextId_++;
  row.Data.assign(b->Bytes.data(), static_cast<size_t>(recordSize_));
  row.Blobs = b->Blobs;
  long at = static_cast<long>(rows_.size());
  if (!append) {
    const long before = b->Flag == TBookmarkFlag::bfInserted ? IndexOf(b->Id) : -1;
    at = before >= 0 ? before : std::clamp(cursor_, 0L, static_cast<long>(rows_.size()));
  }
  rows_.insert(rows_.begin() + at, std::move(row));
  cursor_ = at;
}

void TMemDataSet::InternalDelete() {
  const long i = IndexOf(B(ActiveBuffer())->Id);
  if (i < 0) DatabaseError("Record not found", this);
  rows_.erase(rows_.begin() + i);
  // This index now belongs to the row that followed, or equals rows_.size() when the last one was
  // deleted.
  cursor_ = i;
}

int TMemDataSet::GetRecordCount() const {
  if (!open_) return 0;
  // Visible writes to scratch_ and so is not const. The count is not cached: each call tests every
  // row, filter included.
  auto* self = const_cast<TMemDataSet*>(this);
  int n = 0;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (self->Visible(i)) ++n;
  return n;
}

// The number counts visible rows from 1: if those at positions 0, 2 and 3 are visible, the one at
// 3 is number 3. It is -1 while closed or inserting, without a buffer, or for a row that is not
// visible.
int TMemDataSet::GetRecNo() const {
  if (!open_ || State() == TDataSetState::dsInsert) return -1;
  TRecordBuffer buffer =
      State() == TDataSetState::dsCalcFields ? CalcBuffer() : GetActiveRecordBuffer();
  if (!buffer) return -1;
  auto* self = const_cast<TMemDataSet*>(this);
  int n = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (!self->Visible(i)) continue;
    ++n;
    if (rows_[i].Id == B(buffer)->Id) return n;
  }
  return -1;
}

void TMemDataSet::SetRecNoValue(int value) {
  CheckBrowseMode();
  int n = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    // The short circuit keeps hidden rows out of the count. A number no visible row has ends the
    // loop with no scroll events and the position unchanged.
    if (!Visible(i) || ++n != value) continue;
    DoBeforeScroll();
    cursor_ = static_cast<long>(i);
    Resync(rmCenter);
    DoAfterScroll();
    return;
  }
}

// ---------------------------------------------------------------- field data

size_t TMemDataSet::ValueLength(const TField& field, const char* value) const {
  // A column's value fills at most its own slot, whatever the size of the field reading it.
  const auto room = static_cast<size_t>(slotSizes_[static_cast<size_t>(field.FieldNo() - 1)]);
  // A text's length includes its zero, so "AB" gives 3; one that fills the slot without a zero
  // gives the whole slot.
  if (IsStringType(field.DataType())) {
    const void* zero = std::memchr(value, 0, room);
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - value) + 1 : room;
  }
  return room;
}

bool TMemDataSet::GetFieldData(TField* field, void* buffer) {
  if (field->FieldKind() != TFieldKind::fkData) return TDataSet::GetFieldData(field, buffer);
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record || field->FieldNo() <= 0) return false;
  const char* slot = Slot(B(record)->Bytes, field->FieldNo() - 1);
  if (!slot[0]) return false;
  // A null buffer merely asks whether there is a value, and a BLOB's contents are read through
  // CreateBlobStream.
  if (!buffer || field->IsBlob()) return true;
  // A persistent field may be of another size than its column: it gets what it can hold, a
  // text cut at a whole character and ended by its zero.
  const auto native = static_cast<size_t>(field->NativeSize());
  const char* value = slot + 1;
  if (IsStringType(field->DataType())) {
    std::string_view text(value, strnlen(value, ValueLength(*field, value)));
    std::string cut;
    if (rtl::Utf8Length(text) > static_cast<size_t>(field->Size())) {
      cut = rtl::Utf8Substr(text, 0, static_cast<size_t>(field->Size()));
      text = cut;
    }
    // The limit in characters may still allow more bytes than the buffer has, so one byte is kept
    // for the zero.
    text = text.substr(0, native - 1);
    std::memcpy(buffer, text.data(), text.size());
    static_cast<char*>(buffer)[text.size()] = 0;
    return true;
  }
  const size_t length = std::min(native, ValueLength(*field, value));
  std::memcpy(buffer, value, length);
  // A field wider than its column gets zeros for the rest, not whatever the caller's buffer held.
  std::memset(static_cast<char*>(buffer) + length, 0, native - length);
  return true;
}

void TMemDataSet::SetFieldData(TField* field, const void* buffer) {
  if (field->FieldKind() != TFieldKind::fkData) {
    TDataSet::SetFieldData(field, buffer);
    return;
  }
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!record || field->FieldNo() <= 0) DatabaseError("Dataset not in edit or insert mode", this);
  // Runs before the slot is touched, so a value it refuses leaves the record as it was.
  field->Validate(buffer);
  const auto column = static_cast<size_t>(field->FieldNo() - 1);
  char* slot = B(record)->Bytes.data() + offsets_[column];
  const auto room = static_cast<size_t>(slotSizes_[column]);
  slot[0] = buffer ? 1 : 0;
  // Clears the old value first: a shorter text leaves no remains, and the copy below, which stops
  // one byte early, finds its zero in place.
  std::memset(slot + 1, 0, room);
  if (buffer) {
    // The value is kept within the column's slot, a text cut at a whole character to the
    // column's size, whatever the size of the field writing it.
    const auto* p = static_cast<const char*>(buffer);
    if (IsStringType(field->DataType())) {
      std::string_view text(p, NativeValueLength(*field, p));
      // The terminator must not count as a character when the text is measured against the
      // column's size.
      if (!text.empty() && text.back() == 0) text.remove_suffix(1);
      const auto chars = static_cast<size_t>(slotChars_[column]);
      std::string cut;
      if (rtl::Utf8Length(text) > chars) {
        cut = rtl::Utf8Substr(text, 0, chars);
        text = cut;
      }
      std::memcpy(slot + 1, text.data(), std::min(text.size(), room - 1));
    } else {
      std::memcpy(slot + 1, p, std::min(NativeValueLength(*field, p), room));
    }
  }
  // Setting null has to drop the contents as well, since they are kept outside the slot.
  if (field->IsBlob() && !buffer)
    B(record)->Blobs[static_cast<size_t>(field->FieldNo() - 1)].clear();
  // Announced last, so that whoever reacts reads the new value.
  FieldDataChanged(field);
}

namespace {

// Reads the BLOB as it was; a writing stream puts its bytes into the record when it goes.
class BlobStream : public rtl::TMemoryStream {
 public:
  BlobStream(std::string bytes, std::function<void(const std::string&)> store)
      : rtl::TMemoryStream(bytes), store_(std::move(store)) {}
  // The base part still exists here, so Bytes() can be used. An exception leaving a destructor
  // would end the program, so it is handed to the application's handler.
  ~BlobStream() override {
    if (!store_) return;
    try {
      store_(Bytes());
    } catch (const std::exception& e) {
      ApplicationHandleException(e);
    }
  }

 private:
  std::function<void(const std::string&)> store_;
};

}  // namespace

// The caller owns the stream, which works on a copy of the contents. Writes reach the record only
// when the stream is destroyed, so that must happen before posting. bmWrite starts empty; the
// other modes start with the present contents.
std::unique_ptr<rtl::TStream> TMemDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  const bool writing = mode != TBlobStreamMode::bmRead;
  if (writing && State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert)
    DatabaseError("Dataset not in edit or insert mode", this);
  TRecordBuffer record = GetActiveRecordBuffer();
  // Without a record or a bound column the stream is empty and stores nothing, even when opened
  // for writing.
  if (!record || field->FieldNo() <= 0) return std::make_unique<rtl::TMemoryStream>();
  const auto column = static_cast<size_t>(field->FieldNo() - 1);
  std::string bytes = mode == TBlobStreamMode::bmWrite ? std::string() : B(record)->Blobs[column];
  if (!writing) return std::make_unique<rtl::TMemoryStream>(bytes);
  // A stream may outlive the edit or the dataset, and then the captured record and field may be
  // gone. The weak pointer detects a destroyed dataset and the serial an edit that has ended;
  // either way the bytes are dropped.
  const std::weak_ptr<uint64_t> edit = editSerial_;
  return std::make_unique<BlobStream>(
      std::move(bytes),
      [this, field, record, column, edit, serial = *editSerial_](const std::string& b) {
        const std::shared_ptr<uint64_t> current = edit.lock();
        if (!current || *current != serial) return;
        B(record)->Blobs[column] = b;
        // The null flag lives in the slot, so it is set along with the contents; an empty BLOB
        // becomes null.
        B(record)->Bytes[static_cast<size_t>(offsets_[column])] = b.empty() ? 0 : 1;
        FieldDataChanged(field);
      });
}

}  // namespace db
