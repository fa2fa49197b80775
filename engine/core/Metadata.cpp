/*
 * Converts field, index and constraint definitions to and from their stored bytes, copies them,
 * and keeps them in lists that own them. Each class writes fixed-width numbers and length-prefixed
 * names in one order and loads them in the same order, so a change to one side has to be mirrored
 * in the other. A list stores its count first and creates its items through InternalAddCreated or
 * AddOfType, both when loading and when copying. Counts are checked against the bytes left in the
 * stream before room for the items is taken. Field sizes follow from type and length, while
 * offsets depend on the whole list and are set by RecalcFieldOffsets. The one piece of changeable
 * state shared by all definitions is the default value parser.
 */
#include "engine/core/Metadata.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "engine/core/BTreePages.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorException.h"
#include "engine/core/ValueBuffers.h"
#include "platform/rtl/Text.h"

namespace qor {

// WriteValue and ReadValue copy the raw bytes of a number with no swapping, so on a big-endian
// machine the same code would store and read every number reversed.
static_assert(std::endian::native == std::endian::little, "stored forms are little-endian");

namespace {

// Not owned, and null until SetDefaultValueParser is called. While it is null,
// RebuildDefaultValueExpr leaves a field without an expression, even when its default value is
// one.
TQorDefaultValueParser* defaultValueParser = nullptr;

// Stores exactly sizeof(T) bytes. Callers spell out T because it fixes the stored width: an enum
// or a flag passed without it would be written at whatever size its own type has.
template <class T>
void WriteValue(TQorStream& stream, T value, TQorError code) {
  WriteBufferToStream(&value, sizeof(T), stream, code);
}

// Counterpart of WriteValue: T has to be the type used when saving, or each later read starts at
// the wrong byte.
template <class T>
T ReadValue(TQorStream& stream, TQorError code) {
  T value{};
  ReadBufferFromStream(&value, sizeof(T), stream, code);
  return value;
}

// Bounds stored counts and text sizes before they are used. A position beyond the end counts as 0
// bytes left, so the limits derived from it are never negative.
int64_t BytesLeft(TQorStream& stream) {
  return std::max<int64_t>(0, stream.GetSize() - stream.Position());
}

// The Windows-1252 bytes of a name as a short text holds them.
std::string ShortTextBytes(std::string_view name) {
  std::string bytes = rtl::Utf8ToCp1252(name);
  // The cut comes after the conversion because the limit counts stored bytes. A name of 255
  // accented letters can take 510 bytes in UTF-8, yet it is 255 bytes here and is kept whole.
  if (bytes.size() > 255) bytes.resize(255);
  return bytes;
}

// Writes one length byte, then the characters with no terminator: "abc" takes 4 bytes and an empty
// name takes a single 0 byte. The length fits its byte because ShortTextBytes stops at 255.
void WriteShortText(TQorStream& stream, std::string_view name, TQorError lengthCode,
                    TQorError charsCode) {
  const std::string bytes = ShortTextBytes(name);
  WriteValue<uint8_t>(stream, static_cast<uint8_t>(bytes.size()), lengthCode);
  WriteBufferToStream(bytes.data(), static_cast<int32_t>(bytes.size()), stream, charsCode);
}

// Here n counts stored bytes; the returned UTF-8 text can be longer. Callers take n from a single
// length byte, so it lies between 0 and 255 and needs no check before the buffer is made.
std::string ReadChars(TQorStream& stream, int32_t n, TQorError code) {
  std::string bytes(static_cast<size_t>(n), '\0');
  ReadBufferFromStream(bytes.data(), n, stream, code);
  return rtl::Cp1252ToUtf8(bytes);
}

// The length needs no comparison with the bytes left, since even a wrong one asks for at most 255
// bytes; the read itself then reports a stream that is too short.
std::string ReadShortText(TQorStream& stream, TQorError lengthCode, TQorError charsCode) {
  const uint8_t n = ReadValue<uint8_t>(stream, lengthCode);
  return ReadChars(stream, n, charsCode);
}

// A short text after its stored size m = n + 1; m was read already and must fit 1 to 256.
std::string ReadSizedShortText(TQorStream& stream, int64_t m, TQorError code) {
  // Since m covers the length byte and the characters, it can be compared directly with what is
  // left in the stream. For "abc" m is 4, followed by the byte 3 and three characters. The -1 in
  // the error stands for a length that was not read yet.
  if (m < 1 || m > 256 || m > BytesLeft(stream))
    throw EQorException(err::StoredMetadataTextInvalid, msg::StoredTextInvalid,
                        {static_cast<long long>(m), -1});
  const uint8_t n = ReadValue<uint8_t>(stream, code);
  // The two stored sizes repeat the same fact, so a disagreement means the reader is not standing
  // at the start of a text. Raising here stops it from taking other data for a name.
  if (n + 1 != m)
    throw EQorException(err::StoredMetadataTextInvalid, msg::StoredTextInvalid,
                        {static_cast<long long>(m), static_cast<int>(n)});
  return ReadChars(stream, n, code);
}

// The definition as a T: the exact class is a comparison of type ids, where dynamic_cast walks
// the class tree at every definition copied (several per table open); a derived class still
// takes the walk.
template <class T>
const T* DefAs(const TQorMetaObjectDef& d) {
  if (typeid(d) == typeid(T)) return static_cast<const T*>(&d);
  return dynamic_cast<const T*>(&d);
}

// Gives the source as a T or raises with both class names. The Assign methods call it before they
// change a member, so a source of the wrong class leaves the target as it was.
template <class T>
const T& SourceAs(const TQorMetaObjectDef& source, const TQorMetaObjectDef& target) {
  const T* s = DefAs<T>(source);
  if (s == nullptr)
    throw EQorException(err::MetadataClassMismatch, msg::MetadataClassMismatch,
                        {source.ClassName(), target.ClassName()});
  return *s;
}

}  // namespace

// Passes a name through the stored form and back, which gives the text a later load would return:
// cut to 255 characters and limited to what Windows-1252 can hold. Names treated this way compare
// equal before and after a save.
std::string ToShortText(std::string_view name) {
  return rtl::Cp1252ToUtf8(ShortTextBytes(name));
}

// The parser stays the caller's and has to outlive its use here. Setting it does not revisit
// existing fields; their expressions change at the next RebuildDefaultValueExpr. Null switches
// parsing off.
void SetDefaultValueParser(TQorDefaultValueParser* parser) {
  defaultValueParser = parser;
}

// ---- TQorMetaObjectDef ----------------------------------------------------------------------

void TQorMetaObjectDef::AssignBase(const TQorMetaObjectDef& source) {
  Name = source.Name;
  ObjectID = source.ObjectID;
  SchemaName = source.SchemaName;
  SchemaID = source.SchemaID;
}

void TQorMetaObjectDef::Assign(const TQorMetaObjectDef& source) {
  AssignBase(source);
}

// Derived classes call this first, so the name and the id lead each stored definition. SchemaName
// and SchemaID are not written.
void TQorMetaObjectDef::SaveToStream(TQorStream& stream) const {
  WriteShortText(stream, Name, err::MetaObjectSaveNameSizeWrite, err::MetaObjectSaveNameWrite);
  WriteValue<int32_t>(stream, ObjectID, err::MetaObjectSaveIDWrite);
}

// Leaves SchemaName and SchemaID as they were, since the stream does not hold them; whoever needs
// them after a load has to set them.
void TQorMetaObjectDef::LoadFromStream(TQorStream& stream) {
  Name = ReadShortText(stream, err::MetaObjectLoadNameSizeRead, err::MetaObjectLoadNameRead);
  ObjectID = ReadValue<int32_t>(stream, err::MetaObjectLoadIDRead);
}

// ---- TQorFieldDef ---------------------------------------------------------------------------

TQorFieldDef::TQorFieldDef() = default;
TQorFieldDef::~TQorFieldDef() = default;

// Sets both type members together so that they stay a matching pair, then derives the sizes. The
// type is checked before anything is stored, so a refused type leaves the field unchanged. Offsets
// are not touched: the list needs RecalcFieldOffsets afterwards.
void TQorFieldDef::SetFieldDefDataType(TQorAdvancedFieldType advancedFieldType, int32_t fieldSize) {
  const TQorBaseFieldType base = AdvancedFieldTypeToBaseFieldType(advancedFieldType);
  if (base == bftUnknown)
    throw EQorException(err::FieldDefAdvancedTypeUnsupported, msg::UnsupportedDataType,
                        {AdvancedFieldTypeToSQLName(advancedFieldType)});
  AdvancedFieldType = advancedFieldType;
  BaseFieldType = base;
  FieldSize = fieldSize;
  CalcDataSizes();
}

// The same steps starting from the base type: the advanced type is the one the mapping names for
// it, and replaces whatever advanced type the field had before.
void TQorFieldDef::SetFieldDefDataType(TQorBaseFieldType baseFieldType, int32_t fieldSize) {
  const TQorAdvancedFieldType advanced = BaseFieldTypeToAdvancedFieldType(baseFieldType);
  if (advanced == aftUnknown)
    throw EQorException(err::FieldDefBaseTypeUnsupported, msg::UnsupportedDataType,
                        {BaseFieldTypeToSQLName(baseFieldType)});
  BaseFieldType = baseFieldType;
  FieldSize = fieldSize;
  AdvancedFieldType = advanced;
  CalcDataSizes();
}

// Has to follow every change of BaseFieldType or FieldSize. A BLOB field takes 6 bytes in the disk
// record whatever its length, while other types take the same room on disk as in memory. This is
// why the two kinds of offset can drift apart after a BLOB field.
void TQorFieldDef::CalcDataSizes() {
  MemoryDataSize = DataSizeOfBaseType(BaseFieldType, FieldSize);
  DiskDataSize = IsBLOBBaseFieldType(BaseFieldType) ? 6 : MemoryDataSize;
}

// The old expression goes first, so if the parser raises, or the new value is a plain one, the
// field has no expression rather than one that belongs to an earlier default value.
void TQorFieldDef::RebuildDefaultValueExpr() {
  DefaultValueExpr.reset();
  if (defaultValueParser != nullptr && defaultValueParser->IsDefaultValueExpression(DefaultValue))
    DefaultValueExpr = defaultValueParser->Parse(DefaultValue);
}

void TQorFieldDef::Assign(const TQorMetaObjectDef& source) {
  const auto& s = SourceAs<TQorFieldDef>(source, *this);
  // Copying a field onto itself ends here, before DefaultValue would be assigned from itself.
  if (&s == this) return;
  AssignBase(s);
  BaseFieldType = s.BaseFieldType;
  AdvancedFieldType = s.AdvancedFieldType;
  FieldSize = s.FieldSize;
  DiskDataSize = s.DiskDataSize;
  MemoryDataSize = s.MemoryDataSize;
  // Offsets are copied as they stand and hold only in a list with the same fields in the same
  // order. Adding the copy to another list calls for RecalcFieldOffsets.
  DiskOffset = s.DiskOffset;
  MemoryOffset = s.MemoryOffset;
  DefaultValue.Assign(s.DefaultValue, true);
  // The expression is parsed again from the copied value instead of being taken from the source,
  // so each definition has one of its own.
  RebuildDefaultValueExpr();
  BLOBCompressionAlgorithm = s.BLOBCompressionAlgorithm;
  BLOBCompressionMode = s.BLOBCompressionMode;
  BLOBBlockSize = s.BLOBBlockSize;
  AutoincIncrement = s.AutoincIncrement;
  AutoincInitialValue = s.AutoincInitialValue;
  AutoincMinValue = s.AutoincMinValue;
  AutoincMaxValue = s.AutoincMaxValue;
  AutoincCycled = s.AutoincCycled;
}

// Sizes and offsets are left out because they can be worked out again after a load. The base type
// precedes the BLOB settings since the reader needs it to know whether those 6 bytes are present
// at all.
void TQorFieldDef::SaveToStream(TQorStream& stream) const {
  TQorMetaObjectDef::SaveToStream(stream);
  WriteValue<uint8_t>(stream, BaseFieldType, err::FieldDefSaveBaseTypeWrite);
  WriteValue<uint8_t>(stream, AdvancedFieldType, err::FieldDefSaveAdvancedTypeWrite);
  WriteValue<int32_t>(stream, FieldSize, err::FieldDefSaveSizeWrite);
  if (IsBLOBBaseFieldType(BaseFieldType)) {
    WriteValue<uint8_t>(stream, BLOBCompressionAlgorithm, err::FieldDefSaveBlobAlgorithmWrite);
    WriteValue<uint8_t>(stream, BLOBCompressionMode, err::FieldDefSaveBlobModeWrite);
    WriteValue<int32_t>(stream, BLOBBlockSize, err::FieldDefSaveBlobBlockSizeWrite);
  }
  WriteValue<int64_t>(stream, AutoincIncrement, err::FieldDefSaveAutoincIncrementWrite);
  WriteValue<int64_t>(stream, AutoincInitialValue, err::FieldDefSaveAutoincInitialValueWrite);
  WriteValue<int64_t>(stream, AutoincMinValue, err::FieldDefSaveAutoincMinValueWrite);
  WriteValue<int64_t>(stream, AutoincMaxValue, err::FieldDefSaveAutoincMaxValueWrite);
  WriteValue<uint8_t>(stream, AutoincCycled ? 1 : 0, err::FieldDefSaveAutoincCycledWrite);
  DefaultValue.SaveToStream(stream);
}

void TQorFieldDef::LoadFromStream(TQorStream& stream) {
  TQorMetaObjectDef::LoadFromStream(stream);
  const uint8_t base = ReadValue<uint8_t>(stream, err::FieldDefLoadBaseTypeRead);
  const uint8_t advanced = ReadValue<uint8_t>(stream, err::FieldDefLoadAdvancedTypeRead);
  // Both bytes are tested before they are cast, so no value above the last known type gets into
  // the enums. When both are out of range, the error reports the base type.
  if (base > bftBFile || advanced > aftGuid)
    throw EQorException(err::StoredMetadataTypeInvalid, msg::StoredTypeInvalid,
                        {base > bftBFile ? base : advanced});
  BaseFieldType = static_cast<TQorBaseFieldType>(base);
  AdvancedFieldType = static_cast<TQorAdvancedFieldType>(advanced);
  FieldSize = ReadValue<int32_t>(stream, err::FieldDefLoadSizeRead);
  // For other types the stream holds no BLOB settings, and the members keep the values they had
  // before the load.
  if (IsBLOBBaseFieldType(BaseFieldType)) {
    BLOBCompressionAlgorithm = static_cast<TQorCompressionAlgorithm>(
        ReadValue<uint8_t>(stream, err::FieldDefLoadBlobAlgorithmRead));
    BLOBCompressionMode = ReadValue<uint8_t>(stream, err::FieldDefLoadBlobModeRead);
    BLOBBlockSize = ReadValue<int32_t>(stream, err::FieldDefLoadBlobBlockSizeRead);
  }
  AutoincIncrement = ReadValue<int64_t>(stream, err::FieldDefLoadAutoincIncrementRead);
  AutoincInitialValue = ReadValue<int64_t>(stream, err::FieldDefLoadAutoincInitialValueRead);
  AutoincMinValue = ReadValue<int64_t>(stream, err::FieldDefLoadAutoincMinValueRead);
  AutoincMaxValue = ReadValue<int64_t>(stream, err::FieldDefLoadAutoincMaxValueRead);
  AutoincCycled = ReadValue<uint8_t>(stream, err::FieldDefLoadAutoincCycledRead) != 0;
  DefaultValue.SetNull();
  DefaultValue.LoadFromStream(stream);
  RebuildDefaultValueExpr();
  // Needs the type and length read above. The offsets are still old at this point, because they
  // depend on the fields that come before this one in the list.
  CalcDataSizes();
}

// ---- TQorIndexDef ---------------------------------------------------------------------------

void TQorIndexDef::SetColumnCount(int32_t count) {
  // A negative count is refused before the cast, which would turn it into a huge unsigned number.
  // Otherwise the leading columns are kept, added ones get default values, and shrinking drops
  // columns from the end.
  if (count < 0)
    throw EQorException(err::MetadataItemNumberInvalid, msg::InvalidItemNumber,
                        {count, ColumnCount()});
  columns_.resize(static_cast<size_t>(count));
}

const TQorIndexColumn& TQorIndexDef::GetIndexColumn(int32_t index) const {
  if (index < 0 || index >= ColumnCount())
    throw EQorException(err::MetadataItemNumberInvalid, msg::InvalidItemNumber,
                        {index, ColumnCount()});
  return columns_[static_cast<size_t>(index)];
}

// Goes through the const version so that the range check exists once. Casting the const away is
// allowed because this overload can only be called on an object that is not const.
TQorIndexColumn& TQorIndexDef::GetIndexColumn(int32_t index) {
  return const_cast<TQorIndexColumn&>(std::as_const(*this).GetIndexColumn(index));
}

// The three lists run in parallel, one entry per column. Both lengths are checked before the old
// columns are cleared, so a mismatch leaves the index as it was.
void TQorIndexDef::AssignByNames(const std::vector<std::string>& fieldNames,
                                 const std::vector<std::string>& ascDescList,
                                 const std::vector<std::string>& caseSensitivityList) {
  const auto n = static_cast<long long>(fieldNames.size());
  if (ascDescList.size() != fieldNames.size())
    throw EQorException(err::IndexColumnsAscDescLength, msg::DifferentListLengths,
                        {n, static_cast<long long>(ascDescList.size())});
  if (caseSensitivityList.size() != fieldNames.size())
    throw EQorException(err::IndexColumnsCaseLength, msg::DifferentListLengths,
                        {n, static_cast<long long>(caseSensitivityList.size())});
  columns_.clear();
  // Only the exact words "DESC" and "NO_CASE" set a flag. Any other text, "desc" in small letters
  // included, gives an ascending or case-sensitive column without an error.
  for (size_t i = 0; i < fieldNames.size(); ++i)
    columns_.push_back(
        {fieldNames[i], ascDescList[i] == "DESC", caseSensitivityList[i] == "NO_CASE", 20});
}

// Also copies the state that SaveToStream does not write, such as Temporary, SessionID and
// NeedRebuild, so a copy in memory carries more than a save followed by a load.
void TQorIndexDef::Assign(const TQorMetaObjectDef& source) {
  const auto& s = SourceAs<TQorIndexDef>(source, *this);
  if (&s == this) return;
  AssignBase(s);
  IndexType = s.IndexType;
  Unique = s.Unique;
  Primary = s.Primary;
  RootPageNo = s.RootPageNo;
  columns_ = s.columns_;
  Temporary = s.Temporary;
  SessionID = s.SessionID;
  TableState = s.TableState;
  NeedRebuild = s.NeedRebuild;
}

// The column count and the root page come before the columns, so the loader has read all the fixed
// parts by the time it judges the count.
void TQorIndexDef::SaveToStream(TQorStream& stream) const {
  TQorMetaObjectDef::SaveToStream(stream);
  WriteValue<uint8_t>(stream, IndexType, err::IndexDefSaveTypeWrite);
  WriteValue<uint8_t>(stream, Unique ? 1 : 0, err::IndexDefSaveUniqueWrite);
  WriteValue<uint8_t>(stream, Primary ? 1 : 0, err::IndexDefSavePrimaryWrite);
  WriteValue<int32_t>(stream, ColumnCount(), err::IndexDefSaveColumnCountWrite);
  WriteValue<int32_t>(stream, RootPageNo, err::IndexDefSaveRootPageWrite);
  for (const TQorIndexColumn& c : columns_) {
    WriteShortText(stream, c.FieldName, err::IndexDefSaveColumnNameSizeWrite,
                   err::IndexDefSaveColumnNameWrite);
    WriteValue<uint8_t>(stream, c.Descending ? 1 : 0, err::IndexDefSaveDescendingWrite);
    WriteValue<uint8_t>(stream, c.CaseInsensitive ? 1 : 0, err::IndexDefSaveCaseInsensitiveWrite);
    WriteValue<int32_t>(stream, c.MaxIndexedSize, err::IndexDefSaveMaxIndexedSizeWrite);
  }
}

void TQorIndexDef::LoadFromStream(TQorStream& stream) {
  // Smallest stored column: 1 length byte of an empty name, 2 flag bytes and 4 bytes of
  // MaxIndexedSize.
  constexpr int32_t minColumnSize = 7;
  TQorMetaObjectDef::LoadFromStream(stream);
  const uint8_t type = ReadValue<uint8_t>(stream, err::IndexDefLoadTypeRead);
  if (type > itAnotherOne)
    throw EQorException(err::StoredMetadataTypeInvalid, msg::StoredTypeInvalid, {type});
  IndexType = static_cast<TQorIndexType>(type);
  Unique = ReadValue<uint8_t>(stream, err::IndexDefLoadUniqueRead) != 0;
  Primary = ReadValue<uint8_t>(stream, err::IndexDefLoadPrimaryRead) != 0;
  const int32_t count = ReadValue<int32_t>(stream, err::IndexDefLoadColumnCountRead);
  RootPageNo = ReadValue<int32_t>(stream, err::IndexDefLoadRootPageRead);
  // Stops a damaged count from reserving a huge vector. With 70 bytes left at most 10 columns can
  // follow, so a count of 11 raises. RootPageNo has to be read before this test, or its 4 bytes
  // would be counted as room for columns.
  if (count < 0 || count > BytesLeft(stream) / minColumnSize)
    throw EQorException(err::StoredMetadataCountInvalid, msg::StoredCountInvalid,
                        {count, static_cast<long long>(BytesLeft(stream))});
  columns_.assign(static_cast<size_t>(count), {});
  for (TQorIndexColumn& c : columns_) {
    c.FieldName =
        ReadShortText(stream, err::IndexDefLoadColumnNameSizeRead, err::IndexDefLoadColumnNameRead);
    c.Descending = ReadValue<uint8_t>(stream, err::IndexDefLoadDescendingRead) != 0;
    c.CaseInsensitive = ReadValue<uint8_t>(stream, err::IndexDefLoadCaseInsensitiveRead) != 0;
    c.MaxIndexedSize = ReadValue<int32_t>(stream, err::IndexDefLoadMaxIndexedSizeRead);
  }
  // Temporary indexes are skipped when a list is saved, so an index that comes from a stream is a
  // permanent one. This also resets the flag when an existing object is loaded again.
  Temporary = false;
}

// ---- Constraints ----------------------------------------------------------------------------

void TQorConstraintDefNotNull::SetNames(std::string_view columnName, std::string_view tableName,
                                        std::string_view schemaName) {
  ColumnName = ToShortText(columnName);
  TableName = ToShortText(tableName);
  SchemaName = ToShortText(schemaName);
}

void TQorConstraintDefNotNull::Assign(const TQorMetaObjectDef& source) {
  const auto& s = SourceAs<TQorConstraintDefNotNull>(source, *this);
  if (&s == this) return;
  AssignBase(s);
  ConstraintType = s.ConstraintType;
  TableSchemaName = s.TableSchemaName;
  TableSchemaObjectID = s.TableSchemaObjectID;
  TableName = s.TableName;
  TableObjectID = s.TableObjectID;
  ColumnName = s.ColumnName;
  ColumnObjectID = s.ColumnObjectID;
}

// Writes the part shared by NOT NULL and CHECK constraints, with the caller's error codes. Codes 0
// to 2 belong to the three ids; after them each name has a pair, its size at 3 + 2i and its text
// at 4 + 2i, so the last name uses 7 and 8.
void TQorConstraintDefNotNull::SaveNamed(TQorStream& stream, const TQorError (&codes)[9]) const {
  TQorMetaObjectDef::SaveToStream(stream);
  WriteValue<int32_t>(stream, TableSchemaObjectID, codes[0]);
  WriteValue<int32_t>(stream, TableObjectID, codes[1]);
  WriteValue<int32_t>(stream, ColumnObjectID, codes[2]);
  const std::string* names[] = {&TableSchemaName, &TableName, &ColumnName};
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = ShortTextBytes(*names[i]);
    // m = n + 1 in one byte: a 255-character name stores 0 for 256.
    WriteValue<uint8_t>(stream, static_cast<uint8_t>(bytes.size() + 1), codes[3 + 2 * i]);
    // Writes the length byte n and the characters behind m. A column named "ID" is stored as 3, 2,
    // I, D. Both sizes come from ShortTextBytes, so they agree even for a name that is cut.
    WriteShortText(stream, *names[i], codes[4 + 2 * i], codes[4 + 2 * i]);
  }
}

void TQorConstraintDefNotNull::LoadNamed(TQorStream& stream, const TQorError (&codes)[9]) {
  TQorMetaObjectDef::LoadFromStream(stream);
  TableSchemaObjectID = ReadValue<int32_t>(stream, codes[0]);
  TableObjectID = ReadValue<int32_t>(stream, codes[1]);
  ColumnObjectID = ReadValue<int32_t>(stream, codes[2]);
  std::string* names[] = {&TableSchemaName, &TableName, &ColumnName};
  for (int i = 0; i < 3; ++i) {
    // A stored 0 stands for 256, the one size that does not fit a byte. Without turning it back, a
    // name of 255 characters would be refused as too short.
    const uint8_t m = ReadValue<uint8_t>(stream, codes[3 + 2 * i]);
    *names[i] = ReadSizedShortText(stream, m == 0 ? 256 : m, codes[4 + 2 * i]);
  }
}

// The order of this table and the three below is fixed by the indexes used in SaveNamed and
// LoadNamed: three ids, then size and text for schema, table and column. Swapping entries would
// leave the data intact but report the wrong place on failure.
constexpr TQorError notNullWriteCodes[9] = {
    err::NotNullSaveSchemaIDWrite,   err::NotNullSaveTableIDWrite,
    err::NotNullSaveColumnIDWrite,   err::NotNullSaveSchemaNameSizeWrite,
    err::NotNullSaveSchemaNameWrite, err::NotNullSaveTableNameSizeWrite,
    err::NotNullSaveTableNameWrite,  err::NotNullSaveColumnNameSizeWrite,
    err::NotNullSaveColumnNameWrite};
constexpr TQorError notNullReadCodes[9] = {
    err::NotNullLoadSchemaIDRead,   err::NotNullLoadTableIDRead,
    err::NotNullLoadColumnIDRead,   err::NotNullLoadSchemaNameSizeRead,
    err::NotNullLoadSchemaNameRead, err::NotNullLoadTableNameSizeRead,
    err::NotNullLoadTableNameRead,  err::NotNullLoadColumnNameSizeRead,
    err::NotNullLoadColumnNameRead};
constexpr TQorError checkWriteCodes[9] = {
    err::CheckSaveSchemaIDWrite,   err::CheckSaveTableIDWrite,
    err::CheckSaveColumnIDWrite,   err::CheckSaveSchemaNameSizeWrite,
    err::CheckSaveSchemaNameWrite, err::CheckSaveTableNameSizeWrite,
    err::CheckSaveTableNameWrite,  err::CheckSaveColumnNameSizeWrite,
    err::CheckSaveColumnNameWrite};
constexpr TQorError checkReadCodes[9] = {
    err::CheckLoadSchemaIDRead,   err::CheckLoadTableIDRead,
    err::CheckLoadColumnIDRead,   err::CheckLoadSchemaNameSizeRead,
    err::CheckLoadSchemaNameRead, err::CheckLoadTableNameSizeRead,
    err::CheckLoadTableNameRead,  err::CheckLoadColumnNameSizeRead,
    err::CheckLoadColumnNameRead};

void TQorConstraintDefNotNull::SaveToStream(TQorStream& stream) const {
  SaveNamed(stream, notNullWriteCodes);
}
void TQorConstraintDefNotNull::LoadFromStream(TQorStream& stream) {
  LoadNamed(stream, notNullReadCodes);
}

// The shared members are copied by the NOT NULL version, which accepts this source because a CHECK
// definition is also one of those. Only the two bounds are added here.
void TQorConstraintDefCheck::Assign(const TQorMetaObjectDef& source) {
  const auto& s = SourceAs<TQorConstraintDefCheck>(source, *this);
  if (&s == this) return;
  TQorConstraintDefNotNull::Assign(s);
  MinValue.Assign(s.MinValue, true);
  MaxValue.Assign(s.MaxValue, true);
}

void TQorConstraintDefCheck::SaveToStream(TQorStream& stream) const {
  SaveNamed(stream, checkWriteCodes);
  MinValue.SaveToStream(stream);
  MaxValue.SaveToStream(stream);
}

// The bounds have no marker telling them apart, so the minimum has to be read before the maximum,
// as they were saved.
void TQorConstraintDefCheck::LoadFromStream(TQorStream& stream) {
  LoadNamed(stream, checkReadCodes);
  MinValue.LoadFromStream(stream);
  MaxValue.LoadFromStream(stream);
}

void TQorConstraintDefUnique::Assign(const TQorMetaObjectDef& source) {
  const auto& s = SourceAs<TQorConstraintDefUnique>(source, *this);
  if (&s == this) return;
  AssignBase(s);
  ConstraintType = s.ConstraintType;
  TableSchemaName = s.TableSchemaName;
  TableSchemaObjectID = s.TableSchemaObjectID;
  TableName = s.TableName;
  TableObjectID = s.TableObjectID;
  IndexName = s.IndexName;
  IndexObjectID = s.IndexObjectID;
  Columns = s.Columns;
}

namespace {

// m = n + 1 as a signed 32-bit number, then the short text.
void WriteSizedShortText(TQorStream& stream, std::string_view name, TQorError code) {
  // Unlike SaveNamed, m takes 4 bytes here, so the 256 of a 255-character name is stored as it is
  // and needs no special case when loading. The two forms cannot be exchanged.
  WriteValue<int32_t>(stream, static_cast<int32_t>(ShortTextBytes(name).size() + 1), code);
  WriteShortText(stream, name, code, code);
}

}  // namespace

void TQorConstraintDefUnique::SaveToStream(TQorStream& stream) const {
  TQorMetaObjectDef::SaveToStream(stream);
  WriteValue<int32_t>(stream, TableSchemaObjectID, err::UniqueSaveSchemaIDWrite);
  WriteValue<int32_t>(stream, TableObjectID, err::UniqueSaveTableIDWrite);
  WriteValue<int32_t>(stream, IndexObjectID, err::UniqueSaveIndexIDWrite);
  WriteSizedShortText(stream, TableSchemaName, err::UniqueSaveSchemaNameWrite);
  WriteSizedShortText(stream, TableName, err::UniqueSaveTableNameWrite);
  WriteSizedShortText(stream, IndexName, err::UniqueSaveIndexNameWrite);
  // The count stands directly before the columns, which lets the loader compare it with the bytes
  // left.
  WriteValue<int32_t>(stream, static_cast<int32_t>(Columns.size()),
                      err::UniqueSaveColumnCountWrite);
  for (const TQorConstraintColumn& c : Columns) {
    WriteValue<int32_t>(stream, c.ColumnObjectID, err::UniqueSaveColumnWrite);
    WriteSizedShortText(stream, c.ColumnName, err::UniqueSaveColumnWrite);
  }
}

void TQorConstraintDefUnique::LoadFromStream(TQorStream& stream) {
  // Smallest stored column: 4 bytes of id, 4 bytes of text size and 1 length byte of an empty
  // name.
  constexpr int32_t minColumnSize = 9;
  TQorMetaObjectDef::LoadFromStream(stream);
  TableSchemaObjectID = ReadValue<int32_t>(stream, err::UniqueLoadSchemaIDRead);
  TableObjectID = ReadValue<int32_t>(stream, err::UniqueLoadTableIDRead);
  IndexObjectID = ReadValue<int32_t>(stream, err::UniqueLoadIndexIDRead);
  // The size is an argument, so it is read before the function reads the text behind it. A
  // negative stored size needs no test here, as ReadSizedShortText refuses anything below 1.
  TableSchemaName =
      ReadSizedShortText(stream, ReadValue<int32_t>(stream, err::UniqueLoadSchemaNameSizeRead),
                         err::UniqueLoadSchemaNameRead);
  TableName =
      ReadSizedShortText(stream, ReadValue<int32_t>(stream, err::UniqueLoadTableNameSizeRead),
                         err::UniqueLoadTableNameRead);
  IndexName =
      ReadSizedShortText(stream, ReadValue<int32_t>(stream, err::UniqueLoadIndexNameSizeRead),
                         err::UniqueLoadIndexNameRead);
  const int32_t count = ReadValue<int32_t>(stream, err::UniqueLoadColumnCountRead);
  // With 20 bytes left no more than 2 columns can follow, so a count of 3 raises before Columns is
  // resized.
  if (count < 0 || count > BytesLeft(stream) / minColumnSize)
    throw EQorException(err::StoredMetadataCountInvalid, msg::StoredCountInvalid,
                        {count, static_cast<long long>(BytesLeft(stream))});
  Columns.assign(static_cast<size_t>(count), {});
  for (TQorConstraintColumn& c : Columns) {
    c.ColumnObjectID = ReadValue<int32_t>(stream, err::UniqueLoadColumnIDRead);
    c.ColumnName =
        ReadSizedShortText(stream, ReadValue<int32_t>(stream, err::UniqueLoadColumnNameSizeRead),
                           err::UniqueLoadColumnNameRead);
  }
}

// ---- TQorMetaObjectDefs ---------------------------------------------------------------------

void TQorMetaObjectDefs::CheckIndex(int32_t index, bool allowEnd) const {
  if (index < 0 || index > GetCount() || (index == GetCount() && !allowEnd))
    throw EQorException(err::MetadataItemNumberInvalid, msg::InvalidItemNumber,
                        {index, GetCount()});
}

// Appends through Insert, so the class check applies here too. The list takes the item over, and
// if the check fails the item is destroyed with the parameter.
int32_t TQorMetaObjectDefs::Add(std::unique_ptr<TQorMetaObjectDef> item) {
  Insert(GetCount(), std::move(item));
  return GetCount() - 1;
}

// Creates an item of the list's class, appends it and returns it for the caller to fill. Assign
// and LoadFromStream rely on it, so a list that uses them has to override this version, which just
// raises.
TQorMetaObjectDef& TQorMetaObjectDefs::InternalAddCreated() {
  throw EQorException(err::MetaDefsCannotCreate, msg::MethodNotOverrided,
                      {"InternalAddCreated", ClassName()});
}

// The definition that stood at this index is destroyed, so pointers to it obtained from the lookup
// methods become invalid.
void TQorMetaObjectDefs::SetDef(int32_t index, std::unique_ptr<TQorMetaObjectDef> def) {
  CheckIndex(index, false);
  if (def == nullptr || !Holds(*def))
    throw EQorException(err::MetadataClassMismatch, msg::MetadataClassMismatch,
                        {def ? def->ClassName() : "nil", ClassName()});
  FDefsList[static_cast<size_t>(index)] = std::move(def);
}

// The vector holds pointers, so the definitions themselves stay at their addresses when it grows
// or shifts, and references to them remain valid. Their indexes from this position on go up by
// one.
void TQorMetaObjectDefs::Insert(int32_t index, std::unique_ptr<TQorMetaObjectDef> def) {
  CheckIndex(index, true);
  if (def == nullptr || !Holds(*def))
    throw EQorException(err::MetadataClassMismatch, msg::MetadataClassMismatch,
                        {def ? def->ClassName() : "nil", ClassName()});
  FDefsList.insert(FDefsList.begin() + index, std::move(def));
}

void TQorMetaObjectDefs::Delete(int32_t index) {
  CheckIndex(index, false);
  FDefsList.erase(FDefsList.begin() + index);
}

// The new index counts in the finished list. Moving 0 to 2 in A B C D first leaves B C D, then
// gives B C A D. The highest index allowed is the end of the shortened list, so moving an item to
// the last place works. The erase leaves spare capacity, so the insert needs no new memory.
void TQorMetaObjectDefs::Move(int32_t curIndex, int32_t newIndex) {
  CheckIndex(curIndex, false);
  CheckIndex(newIndex, false);
  std::unique_ptr<TQorMetaObjectDef> def = std::move(FDefsList[static_cast<size_t>(curIndex)]);
  FDefsList.erase(FDefsList.begin() + curIndex);
  FDefsList.insert(FDefsList.begin() + newIndex, std::move(def));
}

// Looks from the front and returns the first match, or -1. The comparison ignores case, so names
// that differ only by case count as the same definition.
int32_t TQorMetaObjectDefs::GetDefNumberByName(std::string_view name) const {
  for (size_t i = 0; i < FDefsList.size(); ++i)
    if (rtl::AnsiSameText(FDefsList[i]->Name, name)) return static_cast<int32_t>(i);
  return -1;
}

// The list keeps ownership. The pointer is null when the name is not found, and is valid until
// that definition is deleted, replaced or cleared.
TQorMetaObjectDef* TQorMetaObjectDefs::GetDefByName(std::string_view name) const {
  const int32_t i = GetDefNumberByName(name);
  return i < 0 ? nullptr : FDefsList[static_cast<size_t>(i)].get();
}

int32_t TQorMetaObjectDefs::GetDefNumberByObjectId(int32_t id) const {
  for (size_t i = 0; i < FDefsList.size(); ++i)
    if (FDefsList[i]->ObjectID == id) return static_cast<int32_t>(i);
  return -1;
}

TQorMetaObjectDef* TQorMetaObjectDefs::GetDefByObjectId(int32_t id) const {
  const int32_t i = GetDefNumberByObjectId(id);
  return i < 0 ? nullptr : FDefsList[static_cast<size_t>(i)].get();
}

// Makes deep copies, each created by this list and filled by the item's own Assign. The test for
// self-assignment has to come before Clear, which would otherwise empty the source.
void TQorMetaObjectDefs::Assign(const TQorMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  FDefsList.reserve(source.FDefsList.size());
  for (const auto& def : source.FDefsList) {
    // Compares with the names copied so far, so the second of two equal names raises. The list is
    // not cleared then and holds the items before it.
    if (GetDefNumberByName(def->Name) >= 0)
      throw EQorException(err::FieldDefsDuplicateName, msg::DuplicateFieldName, {def->Name});
    InternalAddCreated().Assign(*def);
  }
}

int32_t TQorMetaObjectDefs::ReadCount(TQorStream& stream) {
  const int32_t count = ReadValue<int32_t>(stream, err::MetaDefsLoadCountRead);
  // MinStoredItemSize must not exceed the smallest item the list can really store, or valid data
  // would be refused; a lower value merely makes the limit looser.
  if (count < 0 || count > BytesLeft(stream) / MinStoredItemSize())
    throw EQorException(err::StoredMetadataCountInvalid, msg::StoredCountInvalid,
                        {count, static_cast<long long>(BytesLeft(stream))});
  FLoadedItemCount = count;
  return count;
}

// Either loads the whole list or leaves it empty. The previous items are gone in both cases, and
// the exception passes on unchanged after the half-read items are removed.
void TQorMetaObjectDefs::LoadFromStream(TQorStream& stream) {
  Clear();
  try {
    const int32_t count = ReadCount(stream);
    for (int32_t i = 0; i < count; ++i) InternalAddCreated().LoadFromStream(stream);
  } catch (...) {
    Clear();
    throw;
  }
}

// Items carry no type mark in this form; the loader knows their class from the list alone. A list
// with mixed classes needs a form of its own, as TQorConstraintDefs has.
void TQorMetaObjectDefs::SaveToStream(TQorStream& stream) const {
  WriteValue<int32_t>(stream, GetCount(), err::MetaDefsSaveCountWrite);
  for (const auto& def : FDefsList) def->SaveToStream(stream);
}

// ---- TQorFieldDefs --------------------------------------------------------------------------

bool TQorFieldDefs::Holds(const TQorMetaObjectDef& d) const {
  return DefAs<TQorFieldDef>(d) != nullptr;
}

TQorMetaObjectDef& TQorFieldDefs::InternalAddCreated() {
  auto def = std::make_unique<TQorFieldDef>();
  // The reference is taken before the pointer is moved away. It stays good because the move hands
  // over the pointer and not the object.
  TQorMetaObjectDef& ref = *def;
  Add(std::move(def));
  return ref;
}

namespace {

// Bitmap of ceil(n / 8) bytes, then the fields' data; a sum past 32 bits raises.
int32_t RecordBufferSize(const TQorFieldDefs& defs, int32_t TQorFieldDef::*size) {
  // Asked at every field access: the count is read once, not through its virtual call per field.
  const int32_t count = defs.GetCount();
  // The bitmap has one bit per field, rounded up to whole bytes: 8 fields need 1 byte, 9 need 2,
  // and none need 0. The sum is kept in 64 bits so that it can pass the 32-bit limit and be tested
  // afterwards.
  int64_t total = (count + 7) / 8;
  for (int32_t i = 0; i < count; ++i) total += defs.GetDef(i).*size;
  if (total > INT32_MAX)
    throw EQorException(err::FieldSizeOutOfRange, msg::FieldSizeOutOfRange,
                        {static_cast<long long>(total)});
  return static_cast<int32_t>(total);
}

}  // namespace

// Call it after fields are loaded, added, moved or removed, or change their type. Fields lie
// without gaps in list order behind the bitmap: three fields of 4, 8 and 2 bytes start at 1, 5 and
// 13, and the record takes 15 bytes. Memory and disk offsets are kept apart because BLOB fields
// differ in size between the two.
void TQorFieldDefs::RecalcFieldOffsets() {
  // Checks the totals first, so that no offset below wraps.
  RecordBufferSize(*this, &TQorFieldDef::MemoryDataSize);
  RecordBufferSize(*this, &TQorFieldDef::DiskDataSize);
  int32_t memory = (GetCount() + 7) / 8, disk = memory;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TQorFieldDef& f = GetDef(i);
    f.MemoryOffset = memory;
    f.DiskOffset = disk;
    memory += f.MemoryDataSize;
    disk += f.DiskDataSize;
  }
}

// Added up again from the current sizes at each call, so it is right even before
// RecalcFieldOffsets has run, although the offsets may not be.
int32_t TQorFieldDefs::GetMemoryRecordBufferSize() const {
  return RecordBufferSize(*this, &TQorFieldDef::MemoryDataSize);
}

int32_t TQorFieldDefs::GetDiskRecordBufferSize() const {
  return RecordBufferSize(*this, &TQorFieldDef::DiskDataSize);
}

// ---- TQorIndexDefs --------------------------------------------------------------------------

bool TQorIndexDefs::Holds(const TQorMetaObjectDef& d) const {
  return DefAs<TQorIndexDef>(d) != nullptr;
}

TQorMetaObjectDef& TQorIndexDefs::InternalAddCreated() {
  auto def = std::make_unique<TQorIndexDef>();
  TQorMetaObjectDef& ref = *def;
  Add(std::move(def));
  return ref;
}

// The permanent indexes are counted first because the loader reads exactly as many items as the
// count says. Of 5 indexes with 2 temporary ones, 3 is written; writing 5 would make it read past
// the last index.
void TQorIndexDefs::SaveToStream(TQorStream& stream) const {
  int32_t permanent = 0;
  for (int32_t i = 0; i < GetCount(); ++i) permanent += GetIndexDef(i).Temporary ? 0 : 1;
  WriteValue<int32_t>(stream, permanent, err::IndexDefsSaveCountWrite);
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i).Temporary) GetIndexDef(i).SaveToStream(stream);
}

// Returns the ObjectID, not the position, of the first index whose leading columns fit the request
// in order, or -1. An index on A, B, C serves a request for A, B but not one for B alone. Empty
// lists ask for nothing, so the first index the session may use is returned.
int32_t TQorIndexDefs::FindIndex(const std::vector<std::string>* fieldNames,
                                 const std::vector<std::string>* ascDescList,
                                 const std::vector<std::string>* caseSensitivityList,
                                 TQorSessionID sessionID, const TQorFieldDefs& fieldDefs) const {
  if (fieldNames == nullptr)
    throw EQorException(err::IndexDefsFieldNamesNil, msg::NilPointerOccured);
  if (ascDescList == nullptr) throw EQorException(err::IndexDefsAscDescNil, msg::NilPointerOccured);
  if (caseSensitivityList == nullptr)
    throw EQorException(err::IndexDefsCaseNil, msg::NilPointerOccured);
  const auto n = static_cast<long long>(fieldNames->size());
  if (ascDescList->size() != fieldNames->size())
    throw EQorException(err::IndexDefsAscDescLength, msg::DifferentListLengths,
                        {n, static_cast<long long>(ascDescList->size())});
  if (caseSensitivityList->size() != fieldNames->size())
    throw EQorException(err::IndexDefsCaseLength, msg::DifferentListLengths,
                        {n, static_cast<long long>(caseSensitivityList->size())});
  for (int32_t d = 0; d < GetCount(); ++d) {
    const TQorIndexDef& index = GetIndexDef(d);
    // An index with fewer columns than requested cannot fit, and a temporary index is considered
    // only for the session that made it.
    if (index.ColumnCount() < n || (index.Temporary && index.SessionID != sessionID)) continue;
    bool matches = true;
    for (size_t i = 0; matches && i < fieldNames->size(); ++i) {
      const TQorIndexColumn& column = index.GetIndexColumn(static_cast<int32_t>(i));
      const std::string& direction = (*ascDescList)[i];
      const std::string& caseRule = (*caseSensitivityList)[i];
      // A name without a field definition gives null here; the column can still match by name and
      // direction, but the tests that depend on the field's type or size are passed over.
      const TQorFieldDef* field = fieldDefs.GetFieldDefByName((*fieldNames)[i]);
      // An exact-case request rules out a case-insensitive column only for text, as case makes no
      // difference to other values. "NO_CASE" is stricter and needs the flag whatever the type. A
      // direction other than "ASC" or "DESC" accepts both orders.
      const bool text = field != nullptr && IsStringBaseFieldType(field->BaseFieldType);
      // A stored index that keeps only the start of a column's values orders its entries by
      // those starts first: texts whose starts differ only by case or accents do not stand in
      // the order of the whole texts, so it gives no order of the values (a temporary index
      // keeps them whole, or the longest starts its pages hold, and is taken as it is).
      matches = rtl::AnsiUpperCase(column.FieldName) == rtl::AnsiUpperCase((*fieldNames)[i]) &&
                !(direction == "ASC" && column.Descending) &&
                !(direction == "DESC" && !column.Descending) &&
                !(text && caseRule == "CASE" && column.CaseInsensitive) &&
                !(caseRule == "NO_CASE" && !column.CaseInsensitive) &&
                !(field != nullptr && !index.Temporary && IndexColumnCutsValues(column, *field));
    }
    if (matches) return index.ObjectID;
  }
  return -1;
}

// ---- TQorConstraintDefs ---------------------------------------------------------------------

bool TQorConstraintDefs::Holds(const TQorMetaObjectDef& d) const {
  return DefAs<TQorConstraintDef>(d) != nullptr;
}

// The type decides the class to create, which a single InternalAddCreated could not do. The caller
// supplies the error for an unknown type, so that loading and copying report it differently. The
// new item is already in the list when it is returned, still to be filled.
TQorConstraintDef& TQorConstraintDefs::AddOfType(TQorConstraintType type, TQorError code,
                                                 const char* text) {
  std::unique_ptr<TQorConstraintDef> def;
  switch (type) {
    case ctPK:
      def = std::make_unique<TQorConstraintDefPrimary>();
      break;
    case ctUnique:
      def = std::make_unique<TQorConstraintDefUnique>();
      break;
    case ctNotNull:
      def = std::make_unique<TQorConstraintDefNotNull>();
      break;
    case ctCheck:
      def = std::make_unique<TQorConstraintDefCheck>();
      break;
    default:
      throw EQorException(code, text, {static_cast<int>(type)});
  }
  TQorConstraintDef& ref = *def;
  Add(std::move(def));
  return ref;
}

// The cast holds because AddOfType creates exactly this class for ctNotNull; the same pairing
// carries the three methods below. The error arguments are never used with these fixed types.
TQorConstraintDefNotNull& TQorConstraintDefs::AddNotNull() {
  return static_cast<TQorConstraintDefNotNull&>(
      AddOfType(ctNotNull, err::StoredConstraintTypeUnknown, msg::UnknownConstraintType));
}
TQorConstraintDefCheck& TQorConstraintDefs::AddCheck() {
  return static_cast<TQorConstraintDefCheck&>(
      AddOfType(ctCheck, err::StoredConstraintTypeUnknown, msg::UnknownConstraintType));
}
TQorConstraintDefPrimary& TQorConstraintDefs::AddPK() {
  return static_cast<TQorConstraintDefPrimary&>(
      AddOfType(ctPK, err::StoredConstraintTypeUnknown, msg::UnknownConstraintType));
}
TQorConstraintDefUnique& TQorConstraintDefs::AddUnique() {
  return static_cast<TQorConstraintDefUnique&>(
      AddOfType(ctUnique, err::StoredConstraintTypeUnknown, msg::UnknownConstraintType));
}

// Replaces the general version because each item needs a class chosen by its own type. Names are
// not compared here, so constraints with equal names are copied.
void TQorConstraintDefs::Assign(const TQorMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const auto* def = dynamic_cast<const TQorConstraintDef*>(&source.GetDef(i));
    // A definition that is no constraint gets -1, which fails the test below and raises before def
    // is used.
    const int type = def ? def->ConstraintType : -1;
    if (type != ctPK && type != ctUnique && type != ctNotNull && type != ctCheck)
      throw EQorException(err::ConstraintCopyUnsupported, msg::NotImplementedYet);
    AddOfType(def->ConstraintType, err::ConstraintCopyUnsupported, msg::NotImplementedYet)
        .Assign(*def);
  }
}

void TQorConstraintDefs::SaveToStream(TQorStream& stream) const {
  WriteValue<int32_t>(stream, GetCount(), err::MetaDefsSaveCountWrite);
  for (int32_t i = 0; i < GetCount(); ++i) {
    // The type byte stands ahead of the item because the loader has to create the right class
    // before that class can read its own data.
    WriteValue<uint8_t>(stream, GetDef(i).ConstraintType, err::ConstraintDefsSaveTypeWrite);
    GetDef(i).SaveToStream(stream);
  }
}

void TQorConstraintDefs::LoadFromStream(TQorStream& stream) {
  Clear();
  try {
    const int32_t count = ReadCount(stream);
    for (int32_t i = 0; i < count; ++i) {
      const auto type = static_cast<TQorConstraintType>(
          ReadValue<uint8_t>(stream, err::ConstraintDefsLoadTypeRead));
      // A byte that names none of the four types raises here, before any of the item is read.
      // Nothing tells how long an unknown item is, so it could not be skipped to reach the next
      // one.
      AddOfType(type, err::StoredConstraintTypeUnknown, msg::UnknownConstraintType)
          .LoadFromStream(stream);
    }
  } catch (...) {
    Clear();
    throw;
  }
}

}  // namespace qor
