#include "engine/core/BTreePages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/core/MemoryManager.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/core/ValueConversion.h"

namespace qor {

namespace {

bool IsShortenable(TQorBaseFieldType t) {
  return IsStringBaseFieldType(t) || t == bftBytes || t == bftVarBytes;
}

// The value bytes a column's short keys may keep: a wide text keeps whole characters.
int32_t IndexedBytes(const TQorIndexColumn& column, const TQorFieldDef& field) {
  return IsWideStringBaseFieldType(field.BaseFieldType) ? column.MaxIndexedSize & ~1
                                                        : column.MaxIndexedSize;
}

// Characters of a text part that fit `bytes` value bytes; other types read their fixed size,
// which a part always holds whole.
int32_t BoundedLength(TQorBaseFieldType type, int32_t bytes, int32_t length) {
  if (!IsStringBaseFieldType(type) && type != bftBytes) return length;
  const int32_t capacity = IsWideStringBaseFieldType(type) ? bytes / 2 : bytes;
  return length < 0 ? capacity : std::min(length, capacity);
}

// Value bytes a short key part holds: a shortened text keeps its prefix, and its added bytes
// after it are written as zeros but take no part in a comparison.
int32_t WrittenBytes(const TQorKeyPart& part) {
  return part.ShortSize - part.AddedSize - 1;
}

// Whether a short key's shortened text part holds its whole value: null, or a terminating zero
// within the stored prefix. A byte string's zero ends nothing: its bytes after the prefix count.
bool EndsWithinPrefix(const TQorKeyPart& part, const uint8_t* key) {
  const uint8_t* mark = key + part.OffsetInShortKeyBuffer;
  if (*mark == 1) return true;
  if (part.DataType == bftBytes) return false;
  const int32_t prefix = WrittenBytes(part);
  if (!IsWideStringBaseFieldType(part.DataType))
    return std::memchr(mark + 1, 0, static_cast<size_t>(prefix)) != nullptr;
  for (int32_t i = 0; i + 1 < prefix; i += 2)
    if ((mark[1 + i] | mark[2 + i]) == 0) return true;
  return false;
}

template <class T>
T ReadKeyValue(const uint8_t* value) {
  T v;
  std::memcpy(&v, value, sizeof(T));
  return v;
}

template <class T>
int CompareStored(const uint8_t* value1, const uint8_t* value2) {
  T a, b;
  std::memcpy(&a, value1, sizeof(T));
  std::memcpy(&b, value2, sizeof(T));
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Integer parts are ordered here directly, as the general value comparison orders them (null
// first, equal to null), without its type dispatch: index searches spend most of their time
// comparing keys. False for other types. Each part starts with its null mark.
bool CompareIntegerPart(TQorBaseFieldType type, const uint8_t* part1, const uint8_t* part2,
                        int& result) {
  int (*compare)(const uint8_t*, const uint8_t*);
  switch (type) {
    case bftSignedInt8:
      compare = CompareStored<int8_t>;
      break;
    case bftSignedInt16:
      compare = CompareStored<int16_t>;
      break;
    case bftSignedInt32:
      compare = CompareStored<int32_t>;
      break;
    case bftSignedInt64:
      compare = CompareStored<int64_t>;
      break;
    case bftUnsignedInt8:
      compare = CompareStored<uint8_t>;
      break;
    case bftUnsignedInt16:
      compare = CompareStored<uint16_t>;
      break;
    case bftUnsignedInt32:
      compare = CompareStored<uint32_t>;
      break;
    default:
      return false;
  }
  const bool null1 = part1[0] == 1, null2 = part2[0] == 1;
  result = null1 || null2 ? (null1 == null2 ? 0 : (null1 ? -1 : 1)) : compare(part1 + 1, part2 + 1);
  return true;
}

// A real that is not a number has no place among the numbers (the value comparison takes it as
// equal to any of them), so a key could not be ordered around it and an entry holding one could
// not be found again: keys put it after every number, equal to another one. False where neither
// value is a NaN (or a part is null, or the type is no real): the value comparison orders them.
bool CompareNaNPart(TQorBaseFieldType type, const uint8_t* part1, const uint8_t* part2,
                    int& result) {
  if (part1[0] == 1 || part2[0] == 1) return false;
  auto isNaN = [type](const uint8_t* value) {
    switch (type) {
      case bftSingle:
        return std::isnan(ReadKeyValue<float>(value));
      case bftDouble:
      case bftCurrency:
        return std::isnan(ReadKeyValue<double>(value));
      case bftExtended: {
        long double v = 0;
        std::memcpy(&v, value, 10);
        return std::isnan(v);
      }
      default:
        return false;
    }
  };
  const bool nan1 = isNaN(part1 + 1), nan2 = isNaN(part2 + 1);
  if (!nan1 && !nan2) return false;
  result = nan1 == nan2 ? 0 : (nan1 ? 1 : -1);
  return true;
}

// The order CompareIntegerPart gives, for one type and direction, with no dispatch left.
template <class T, bool Descending>
int OrderIntegerPart(const uint8_t* part1, const uint8_t* part2) {
  const bool null1 = part1[0] == 1, null2 = part2[0] == 1;
  const int result = null1 || null2 ? (null1 == null2 ? 0 : (null1 ? -1 : 1))
                                    : CompareStored<T>(part1 + 1, part2 + 1);
  return Descending ? -result : result;
}

template <class T>
TQorKeyPartOrder IntegerPartOrder(bool descending) {
  return descending ? OrderIntegerPart<T, true> : OrderIntegerPart<T, false>;
}

// The in-place order of an integer part (the types CompareIntegerPart knows); null otherwise.
TQorKeyPartOrder IntegerPartOrder(TQorBaseFieldType type, bool descending) {
  switch (type) {
    case bftSignedInt8:
      return IntegerPartOrder<int8_t>(descending);
    case bftSignedInt16:
      return IntegerPartOrder<int16_t>(descending);
    case bftSignedInt32:
      return IntegerPartOrder<int32_t>(descending);
    case bftSignedInt64:
      return IntegerPartOrder<int64_t>(descending);
    case bftUnsignedInt8:
      return IntegerPartOrder<uint8_t>(descending);
    case bftUnsignedInt16:
      return IntegerPartOrder<uint16_t>(descending);
    case bftUnsignedInt32:
      return IntegerPartOrder<uint32_t>(descending);
    default:
      return nullptr;
  }
}

// Frees an engine key or record buffer when the scope ends.
struct TBufferGuard {
  uint8_t* p;
  ~TBufferGuard() { EngineMemoryManager().FreeAndNillMem(p); }
};

}  // namespace

// Only texts and byte strings are shortened: a number cut short could not be compared.
bool IndexColumnIsShortened(const TQorIndexColumn& column, const TQorFieldDef& field) {
  return IsShortenable(field.BaseFieldType) && IndexedBytes(column, field) < field.MemoryDataSize;
}

// A value takes the field's size less its terminating zero at most.
bool IndexColumnCutsValues(const TQorIndexColumn& column, const TQorFieldDef& field) {
  const int32_t terminator = IsWideStringBaseFieldType(field.BaseFieldType) ? 2 : 1;
  return IndexColumnIsShortened(column, field) &&
         IndexedBytes(column, field) < field.MemoryDataSize - terminator;
}

bool KeepWholeValuesInKeys(TQorIndexDef& def, const TQorFieldDefs& fields, int32_t pageDataSize) {
  std::vector<const TQorFieldDef*> columnFields;
  int64_t wholeSize = 0, fixedSize = 0, cutCount = 0;
  for (int32_t i = 0; i < def.ColumnCount(); ++i) {
    const TQorFieldDef* field = fields.GetFieldDefByName(def.GetIndexColumn(i).FieldName);
    if (field == nullptr) return false;
    columnFields.push_back(field);
    wholeSize += int64_t(field->MemoryDataSize) + 1;  // null mark and the whole value
    if (IndexColumnIsShortened(def.GetIndexColumn(i), *field))
      ++cutCount;
    else
      fixedSize += int64_t(field->MemoryDataSize) + 1;
  }
  if (cutCount == 0) return true;
  // The room InitAsRoot asks for: the fewest entries a page holds, with a node's or a leaf's
  // reference, whichever is longer.
  const int64_t room =
      (int64_t(pageDataSize) - TQorBTreePage::FixedFieldsSize) / TQorBTreePage::MinEntriesPerPage -
      std::max<int32_t>(RecordIDReferenceSize, TQorBTreePage::NodeReferenceSize);
  // Whole values where they fit; else the cut columns share the room left (a cut part holds its
  // null mark and two added bytes beside its start), each keeping at least what it had.
  const bool whole = wholeSize <= room;
  const int64_t share = whole ? INT32_MAX : (room - fixedSize) / cutCount - 3;
  for (int32_t i = 0; i < def.ColumnCount(); ++i) {
    TQorIndexColumn& column = def.GetIndexColumn(i);
    const TQorFieldDef& field = *columnFields[static_cast<size_t>(i)];
    if (!IndexColumnIsShortened(column, field)) continue;
    const int64_t kept = std::min<int64_t>(share, field.MemoryDataSize);
    if (kept > column.MaxIndexedSize) column.MaxIndexedSize = static_cast<int32_t>(kept);
  }
  return whole;
}

// ---- TQorBTreeKeyRef ------------------------------------------------------------------------

void TQorBTreeKeyRef::SetPartCount(int32_t value) {
  Parts.resize(std::max(0, value));
}

uint8_t* TQorBTreeKeyRef::AllocShortKeyBuffer() const {
  return static_cast<uint8_t*>(EngineMemoryManager().AllocMem(std::max(1, FShortKeySize)));
}

uint8_t* TQorBTreeKeyRef::AllocFullKeyBuffer() const {
  return static_cast<uint8_t*>(EngineMemoryManager().AllocMem(std::max(1, FFullKeySize)));
}

void TQorBTreeKeyRef::FreeAndNilKeyBuffer(uint8_t*& buffer) {
  EngineMemoryManager().FreeAndNillMem(buffer);
}

int32_t TQorBTreeKeyRef::CompareReferences(const uint8_t* reference1, const uint8_t* reference2,
                                           int32_t size) {
  if (size == RecordIDReferenceSize) {
    int32_t p1, p2;
    uint16_t i1, i2;
    std::memcpy(&p1, reference1, 4);
    std::memcpy(&p2, reference2, 4);
    std::memcpy(&i1, reference1 + 4, 2);
    std::memcpy(&i2, reference2 + 4, 2);
    if (p1 != p2) return p1 < p2 ? -1 : 1;
    return i1 == i2 ? 0 : (i1 < i2 ? -1 : 1);
  }
  for (int32_t i = 0; i < size; ++i)
    if (reference1[i] != reference2[i]) return reference1[i] < reference2[i] ? -1 : 1;
  return 0;
}

// ---- TQorRecordKeyRef -----------------------------------------------------------------------

void TQorRecordKeyRef::SetPartCount(int32_t value) {
  TQorBTreeKeyRef::SetPartCount(value);
  FCompareLengths.assign(Parts.size(), -1);
  FIntegerParts = false;
  FSingleIntegerOrder = nullptr;
}

void TQorRecordKeyRef::Assign(const TQorIndexDef& indexDef, TQorTableAccess* aTableData) {
  LTableData = aTableData;
  SetPartCount(indexDef.ColumnCount());
  FCompareFieldCount = PartCount();
  FShortKeySize = FFullKeySize = 0;
  if (aTableData == nullptr || aTableData->FieldManager() == nullptr)
    throw EQorException(err::IndexRecordBufferNil, msg::PointerIsNil);
  const TQorFieldDefs* fields = aTableData->FieldManager()->FieldDefs();
  if (fields == nullptr) throw EQorException(err::IndexFieldDefsNil, msg::PointerIsNil);
  int64_t shortOffset = 0, fullOffset = 0;
  for (int32_t i = 0; i < PartCount(); ++i) {
    const TQorIndexColumn& column = indexDef.GetIndexColumn(i);
    TQorKeyPart& part = Parts[static_cast<size_t>(i)];
    part.OffsetInShortKeyBuffer = static_cast<int32_t>(shortOffset);
    part.OffsetInFullKeyBuffer = static_cast<int32_t>(fullOffset);
    const int32_t fieldNo = fields->GetDefNumberByName(column.FieldName);
    if (fieldNo < 0)
      throw EQorException(err::IndexFieldNotFound, msg::CannotFindIndexField, {column.FieldName});
    const TQorFieldDef& field = fields->GetDef(fieldNo);
    if (IsBLOBBaseFieldType(field.BaseFieldType))
      throw EQorException(err::IndexBlobField, msg::CannotIndexBlob, {field.Name});
    if (column.MaxIndexedSize < 0)
      throw EQorException(err::IndexKeyPartInvalid, msg::FieldSizeOutOfRange,
                          {column.MaxIndexedSize});
    part.OffsetInRecordBuffer = field.MemoryOffset;
    part.FieldNo = fieldNo;
    if (IndexColumnIsShortened(column, field)) {
      part.AddedSize = 2;
      part.ShortSize = IndexedBytes(column, field) + 3;
    } else {
      part.AddedSize = 0;
      part.ShortSize = field.MemoryDataSize + 1;
    }
    part.FullSize = field.MemoryDataSize + 1;
    shortOffset += part.ShortSize;
    fullOffset += part.FullSize;
    if (fullOffset > UINT16_MAX)
      throw EQorException(err::IndexKeyPartInvalid, msg::FieldSizeOutOfRange,
                          {static_cast<long long>(fullOffset)});
    part.DataType = field.BaseFieldType;
    part.Descending = column.Descending;
    part.CaseInsensitive = column.CaseInsensitive;
    part.IntegerOrder = IntegerPartOrder(part.DataType, part.Descending);
  }
  FShortKeySize = static_cast<int32_t>(shortOffset);
  FFullKeySize = static_cast<int32_t>(fullOffset);
  FIntegerParts =
      !Parts.empty() && std::all_of(Parts.begin(), Parts.end(),
                                    [](const TQorKeyPart& p) { return p.IntegerOrder != nullptr; });
  FSingleIntegerOrder = FIntegerParts && PartCount() == 1 ? Parts[0].IntegerOrder : nullptr;
}

void TQorRecordKeyRef::MakeShortKeyFromRecordBuffer(const uint8_t* recordBuffer,
                                                    uint8_t* keyBuffer) {
  LRecordBuffer = recordBuffer;
  for (const TQorKeyPart& p : Parts) {
    const bool isNull = IsBitSet(p.FieldNo, recordBuffer);
    uint8_t* part = keyBuffer + p.OffsetInShortKeyBuffer;
    part[0] = isNull ? 1 : 0;
    if (isNull) continue;
    std::memcpy(part + 1, recordBuffer + p.OffsetInRecordBuffer,
                static_cast<size_t>(WrittenBytes(p)));
    // Stored pages hold zeros after a shortened prefix: a reused buffer must not leave its own.
    std::memset(part + 1 + WrittenBytes(p), 0, static_cast<size_t>(p.AddedSize));
  }
}

void TQorRecordKeyRef::MakeFullKeyFromRecordBuffer(const uint8_t* recordBuffer,
                                                   uint8_t* keyBuffer) const {
  for (const TQorKeyPart& p : Parts) {
    const bool isNull = IsBitSet(p.FieldNo, recordBuffer);
    keyBuffer[p.OffsetInFullKeyBuffer] = isNull ? 1 : 0;
    if (!isNull)
      std::memcpy(keyBuffer + p.OffsetInFullKeyBuffer + 1, recordBuffer + p.OffsetInRecordBuffer,
                  static_cast<size_t>(p.FullSize - 1));
  }
}

void TQorRecordKeyRef::MakeFullKeyFromRecordID(const TQorPageItemID& recordID, uint8_t* keyBuffer,
                                               TQorSessionID sessionID) const {
  if (LTableData == nullptr || LTableData->FieldManager() == nullptr ||
      LTableData->FieldManager()->FieldDefs() == nullptr || LTableData->RecordManager() == nullptr)
    throw EQorException(err::IndexRecordBufferNil, msg::PointerIsNil);
  const int32_t size = LTableData->FieldManager()->FieldDefs()->GetMemoryRecordBufferSize();
  TBufferGuard record{static_cast<uint8_t*>(EngineMemoryManager().AllocMem(std::max(1, size)))};
  TQorNavigationInfo info;
  info.GetRecordMode = grmCurrent;
  info.RecordID = recordID;
  info.RecordBuffer = record.p;
  LTableData->RecordManager()->GetRecordBuffer(sessionID, info);
  if (info.GetRecordResult != grrOK)
    throw EQorException(err::IndexRecordUnreadable, msg::CannotRetrieveRecord);
  MakeFullKeyFromRecordBuffer(record.p, keyBuffer);
}

int32_t TQorRecordKeyRef::ComparePart(const TQorKeyPart& part, const uint8_t* key1,
                                      const uint8_t* key2, bool shortKeys, int32_t length) const {
  const int32_t offset = shortKeys ? part.OffsetInShortKeyBuffer : part.OffsetInFullKeyBuffer;
  if (int result; CompareIntegerPart(part.DataType, key1 + offset, key2 + offset, result))
    return part.Descending ? -result : result;
  if (int result; CompareNaNPart(part.DataType, key1 + offset, key2 + offset, result))
    return part.Descending ? -result : result;
  const int32_t valueBytes = shortKeys ? WrittenBytes(part) : part.FullSize - 1;
  const void* value1 = key1 + offset + 1;
  const void* value2 = key2 + offset + 1;
  // Key parts sit at any byte; wide text is compared from aligned copies.
  std::u16string wide1, wide2;
  if (IsWideStringBaseFieldType(part.DataType)) {
    wide1.assign(static_cast<size_t>(valueBytes / 2), u'\0');
    wide2.assign(static_cast<size_t>(valueBytes / 2), u'\0');
    std::memcpy(wide1.data(), value1, wide1.size() * 2);
    std::memcpy(wide2.data(), value2, wide2.size() * 2);
    value1 = wide1.c_str();
    value2 = wide2.c_str();
  }
  const int result = CompareValueBuffersOrder(
      value1, value2, part.DataType, part.DataType, key1[offset] == 1, key2[offset] == 1,
      BoundedLength(part.DataType, valueBytes, length), part.CaseInsensitive);
  return part.Descending ? -result : result;
}

int32_t TQorRecordKeyRef::CompareFullKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2) {
  const int32_t n = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < n; ++i)
    if (const int32_t r = ComparePart(Parts[i], keyBuffer1, keyBuffer2, false, FCompareLengths[i]))
      return r;
  return 0;
}

int32_t TQorRecordKeyRef::CompareShortKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2,
                                           bool mayUseFullKeys, TQorSessionID sessionID,
                                           const uint8_t* reference1, const uint8_t* reference2) {
  const int32_t n = std::min(FCompareFieldCount, PartCount());
  if (FIntegerParts) {
    // No part is shortened, none reads a full key, and a partial comparison leaves integers
    // whole.
    for (int32_t i = 0; i < n; ++i) {
      const TQorKeyPart& part = Parts[i];
      const int32_t offset = part.OffsetInShortKeyBuffer;
      if (const int r = part.IntegerOrder(keyBuffer1 + offset, keyBuffer2 + offset)) return r;
    }
    return 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    const TQorKeyPart& part = Parts[i];
    const int32_t stored = WrittenBytes(part);
    const int32_t length = FCompareLengths[i] < 0 ? stored : std::min(FCompareLengths[i], stored);
    if (const int32_t r = ComparePart(part, keyBuffer1, keyBuffer2, true, length)) return r;
    if (part.AddedSize == 0) continue;
    if (!mayUseFullKeys) return 0;
    if (reference2 == nullptr) continue;
    // Values that both end within the stored prefix were compared whole.
    if (EndsWithinPrefix(part, keyBuffer1) && EndsWithinPrefix(part, keyBuffer2)) continue;
    TBufferGuard full1{AllocFullKeyBuffer()}, full2{AllocFullKeyBuffer()};
    auto recordID = [](const uint8_t* reference) {
      TQorPageItemID id{};
      std::memcpy(&id.PageNo, reference, 4);
      std::memcpy(&id.PageItemNo, reference + 4, 2);
      return id;
    };
    if (reference1 != nullptr) {
      MakeFullKeyFromRecordID(recordID(reference1), full1.p, sessionID);
    } else {
      if (LRecordBuffer == nullptr)
        throw EQorException(err::IndexRecordBufferNil, msg::PointerIsNil);
      MakeFullKeyFromRecordBuffer(LRecordBuffer, full1.p);
    }
    MakeFullKeyFromRecordID(recordID(reference2), full2.p, sessionID);
    return CompareFullKeys(full1.p, full2.p);
  }
  return 0;
}

int32_t TQorRecordKeyRef::CompareShortKeysWithFullKeys(const uint8_t* keyBuffer1,
                                                       const uint8_t* keyBuffer2,
                                                       const uint8_t* fullKeyBuffer1,
                                                       const uint8_t* fullKeyBuffer2) {
  const int32_t n = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < n; ++i) {
    const TQorKeyPart& part = Parts[i];
    const int32_t stored = WrittenBytes(part);
    const int32_t length = FCompareLengths[i] < 0 ? stored : std::min(FCompareLengths[i], stored);
    if (const int32_t r = ComparePart(part, keyBuffer1, keyBuffer2, true, length)) return r;
    if (part.AddedSize == 0) continue;
    if (EndsWithinPrefix(part, keyBuffer1) && EndsWithinPrefix(part, keyBuffer2)) continue;
    return CompareFullKeys(fullKeyBuffer1, fullKeyBuffer2);
  }
  return 0;
}

bool TQorRecordKeyRef::HasShortenedParts() const {
  for (const TQorKeyPart& part : Parts)
    if (part.AddedSize != 0) return true;
  return false;
}

void TQorRecordKeyRef::SetPartialCompare(const uint8_t* recordBuffer, bool partialCompare) {
  FCompareLengths.assign(Parts.size(), -1);
  if (!partialCompare) return;
  for (size_t i = 0; i < Parts.size(); ++i) {
    const TQorKeyPart& p = Parts[i];
    if (!IsStringBaseFieldType(p.DataType) || IsBitSet(p.FieldNo, recordBuffer)) continue;
    const uint8_t* value = recordBuffer + p.OffsetInRecordBuffer;
    const int32_t bytes = p.FullSize - 1;
    int32_t length = 0;
    if (IsWideStringBaseFieldType(p.DataType)) {
      while (length * 2 + 1 < bytes && (value[length * 2] | value[length * 2 + 1]) != 0) ++length;
    } else {
      while (length < bytes && value[length] != 0) ++length;
    }
    FCompareLengths[i] = length;
  }
}

// ---- TQorPageKeyRef -------------------------------------------------------------------------

TQorPageKeyRef::TQorPageKeyRef() {
  SetPartCount(1);
  Parts[0].ShortSize = Parts[0].FullSize = 4;
  Parts[0].DataType = bftSignedInt32;
  FShortKeySize = FFullKeySize = 4;
  FReferenceSize = 2;
  FCompareFieldCount = 1;
}

int32_t TQorPageKeyRef::CompareFullKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2) {
  return CompareStored<int32_t>(keyBuffer1, keyBuffer2);
}

// ---- TQorBTreePage --------------------------------------------------------------------------

std::unique_ptr<TQorBTreePage> TQorBTreePage::AddIndexPage(TQorPageManager& pageManager,
                                                           TQorBTreeKeyRef& keyRef,
                                                           TQorSessionID sessionID) {
  auto view = std::make_unique<TQorBTreePage>(
      pageManager.AddPage(sessionID, TQorPageType::ptTableIndex), &keyRef);
  view->Init();
  return view;
}

std::vector<std::unique_ptr<TQorBTreePage>> TQorBTreePage::AddIndexPages(
    TQorPageManager& pageManager, TQorBTreeKeyRef& keyRef, TQorSessionID sessionID, int32_t count) {
  std::vector<TQorPagePin> pins =
      pageManager.AddPages(sessionID, TQorPageType::ptTableIndex, count);
  std::vector<std::unique_ptr<TQorBTreePage>> views;
  views.reserve(pins.size());
  for (TQorPagePin& pin : pins) {
    views.push_back(std::make_unique<TQorBTreePage>(std::move(pin), &keyRef));
    views.back()->Init();
  }
  return views;
}

std::unique_ptr<TQorBTreePage> TQorBTreePage::GetIndexPage(TQorPageManager& pageManager,
                                                           TQorBTreeKeyRef& keyRef,
                                                           TQorSessionID sessionID,
                                                           TQorPageNo pageNo) {
  return std::make_unique<TQorBTreePage>(pageManager, keyRef, sessionID, pageNo);
}

void TQorBTreePage::Init() {
  std::memset(PageData(), 0, FixedFieldsSize);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
}

void TQorBTreePage::InitAsRoot() {
  Init();
  SetIsRoot(true);
  SetIsLeaf(true);
  SetHasKeys(true);
  if (LKeyRef->ShortKeySize() < 0 || LKeyRef->ShortKeySize() > UINT16_MAX ||
      FixedFieldsSize + MinEntriesPerPage *
                            static_cast<int64_t>(
                                LKeyRef->ShortKeySize() +
                                std::max<int32_t>(LKeyRef->ReferenceSize(), NodeReferenceSize)) >
          PageDataSize())
    throw EQorException(err::IndexPageTooSmall, msg::InvalidIndexPage);
  SetKeyPrefixSize(static_cast<uint16_t>(LKeyRef->ShortKeySize()));
}

void TQorBTreePage::CheckTransfer(const TQorBTreePage& source, int32_t startNo, int32_t count,
                                  int32_t resultCount, bool keepsHeader) const {
  const int64_t capacity =
      (OwnBuffer() ? EngineMemoryManager().GetMemoryBufferSize(PageBuffer()) : PageSize()) -
      (PageData() - PageBuffer());
  if (startNo < 0 || count < 0 || startNo + count > source.EntryCount() ||
      (keepsHeader &&
       (source.EntrySize() != EntrySize() || source.EntriesOffset() != EntriesOffset())) ||
      resultCount > UINT16_MAX ||
      source.EntriesOffset() + static_cast<int64_t>(resultCount) * source.EntrySize() > capacity)
    throw EQorException(err::IndexEntryRangeInvalid, msg::InternalIndexError);
}

void TQorBTreePage::CopyFrom(const TQorBTreePage& source, int32_t startNo, int32_t count) {
  CheckTransfer(source, startNo, count, count, false);
  std::memcpy(PageData(), source.PageData(), static_cast<size_t>(source.EntriesOffset()));
  std::memmove(GetPKey(0), source.GetPKey(startNo), static_cast<size_t>(count * EntrySize()));
  SetEntryCount(static_cast<uint16_t>(count));
}

void TQorBTreePage::AppendFrom(const TQorBTreePage& source, int32_t startNo, int32_t count) {
  CheckTransfer(source, startNo, count, EntryCount() + count, true);
  std::memmove(GetPKey(EntryCount()), source.GetPKey(startNo),
               static_cast<size_t>(count * EntrySize()));
  SetEntryCount(static_cast<uint16_t>(EntryCount() + count));
}

void TQorBTreePage::InsertFrom(const TQorBTreePage& source, int32_t startNo, int32_t count) {
  CheckTransfer(source, startNo, count, EntryCount() + count, true);
  std::memmove(GetPKey(count), GetPKey(0), static_cast<size_t>(EntryCount() * EntrySize()));
  std::memmove(GetPKey(0), source.GetPKey(startNo), static_cast<size_t>(count * EntrySize()));
  SetEntryCount(static_cast<uint16_t>(EntryCount() + count));
}

void TQorBTreePage::UpdateKey(int32_t position, const uint8_t* key) {
  std::memcpy(GetPKey(position), key, KeyPrefixSize());
}

void TQorBTreePage::UpdateReference(int32_t position, const uint8_t* reference) {
  std::memcpy(GetPReference(position), reference, static_cast<size_t>(ReferenceSize()));
}

int32_t TQorBTreePage::ChildPageNo(int32_t position) const {
  int32_t n;
  std::memcpy(&n, GetPReference(position), 4);
  return n;
}

void TQorBTreePage::CheckStoredPage() const {
  // A page given back to the free space is in no tree: a child or neighbour number that names
  // one is damage, and what the page holds may be reused by anything.
  if (LPageManager->IsReleasedPage(*LPage))
    throw EQorException(err::IndexPageInvalid, msg::InvalidIndexPage);
  // A content already found sound for this key layout, unchanged since, is not walked again.
  const int32_t layout = LKeyRef->ShortKeySize() + 1;
  if (LPage->CheckedLayout() == layout) return;
  const uint8_t* d = PageData();
  const bool valid =
      d[0] <= 1 && d[1] <= 1 && d[10] <= 1 && d[11] == 0 && PagePrefixSize() == 0 &&
      KeyPrefixSize() == LKeyRef->ShortKeySize() && LeftPageNo() >= -1 && RightPageNo() >= -1 &&
      EntriesOffset() + static_cast<int64_t>(EntryCount()) * EntrySize() <= PageDataSize();
  // A stored node always leads somewhere.
  if (!valid || (!IsLeaf() && EntryCount() == 0))
    throw EQorException(err::IndexPageInvalid, msg::InvalidIndexPage);
  if (!IsLeaf()) {
    // One pass gathering the sign bits of the child numbers (little-endian: the last of their
    // 4 bytes), no call or branch per entry.
    const uint8_t* sign = GetPReference(0) + 3;
    const int32_t step = EntrySize();
    uint8_t signs = 0;
    for (int32_t i = EntryCount(); i > 0; --i, sign += step) signs |= *sign;
    if (signs & 0x80) throw EQorException(err::IndexPageInvalid, msg::InvalidIndexPage);
  }
  LPage->SetCheckedLayout(layout);
}

}  // namespace qor
