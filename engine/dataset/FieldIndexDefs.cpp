/*
 * Keeps ordered, owning lists of column and index definitions and copies them between the
 * application's form, the dataset layer's form and the engine's. On the way to the engine,
 * AdvIndexDefsToEngineIndexDefs builds the kind of index list from which AdvFieldDefsToEngineDefs
 * derives the key constraints; on the way back, constraints are folded into the columns they refer
 * to. The conversions of whole lists clear their target first, so after an exception it holds what
 * was converted up to then. Names are compared without regard to case, and several steps rely on
 * two lists having the same positions.
 */
#include "engine/dataset/FieldIndexDefs.h"

#include <algorithm>
#include <charconv>

#include "engine/core/QorErrors.h"
#include "platform/rtl/Text.h"

namespace qor {

namespace {

// The negative test has to come before the cast, which would turn -1 into a huge unsigned number.
// An empty list rejects every index.
void CheckPosition(int32_t index, size_t count) {
  if (index < 0 || static_cast<size_t>(index) >= count)
    throw EQorException(err::DefinitionIndexOutOfRange, msg::DefinitionIndexOutOfRange,
                        {index, static_cast<int64_t>(count)});
}

bool NameIn(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return rtl::AnsiSameText(n, name); });
}

// Joins with ";" so that SplitIndexFieldList can take the result apart again: A and B give "A;B".
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ';';
    out += item;
  }
  return out;
}

// The list split like Fields, but keeping empty items, so that positions match the columns.
std::vector<std::string> SplitKeepingPositions(std::string_view text) {
  std::vector<std::string> out;
  // Blank text means no sizes at all, not one empty item.
  if (rtl::Trim(text).empty()) return out;
  size_t start = 0;
  while (true) {
    size_t end = text.find_first_of(",;", start);
    // "10,,30" gives "10", "" and "30"; dropping the empty item would move 30 from the third
    // column to the second.
    out.emplace_back(rtl::Trim(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
    // The test follows the append so that the last item, which has no separator after it, is kept;
    // "10;" gives "10" and an empty item.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The whole text must be a number: from_chars stops at the first foreign character, so "20x"
// parses as 20 but fails the ptr test. Overflow is reported in ec, and empty text fails there too.
int32_t ParseMaxIndexedSize(const std::string& text) {
  int32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < 1 || value > 65535)
    throw EQorException(err::MaxIndexedSizeInvalid, msg::MaxIndexedSizeInvalid, {text});
  return value;
}

}  // namespace

std::string LimitObjectName(std::string_view name) {
  size_t chars = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The cut falls on
    // the first byte of the 256th character, so a multi-byte character is never split; the result
    // can be longer than 255 bytes.
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) {
      if (chars == 255) return std::string(name.substr(0, i));
      ++chars;
    }
  }
  return std::string(name);
}

std::vector<std::string> SplitIndexFieldList(std::string_view fields) {
  std::string text(fields);
  // Commas become semicolons first, so that both separators reach SplitFieldNames as the same one.
  // The work is done on a copy because the view's text must not change.
  std::replace(text.begin(), text.end(), ',', ';');
  return db::SplitFieldNames(text);
}

// ---- advanced field definitions ----

void TQorAdvFieldDef::Assign(const TQorAdvFieldDef& source) {
  if (&source == this) return;
  Name = source.Name;
  ObjectID = source.ObjectID;
  DataType = source.DataType;
  Required = source.Required;
  Size = source.Size;
  DefaultValue.Assign(source.DefaultValue, true);
  MinValue.Assign(source.MinValue, true);
  MaxValue.Assign(source.MaxValue, true);
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
  BLOBCompressionAlgorithm = source.BLOBCompressionAlgorithm;
  BLOBCompressionMode = source.BLOBCompressionMode;
  BLOBBlockSize = source.BLOBBlockSize;
}

// A const list still hands out a definition that can be changed. The reference stays good while
// the list grows, since the vector holds pointers, but ends when that entry is replaced, deleted
// or cleared.
TQorAdvFieldDef& TQorAdvFieldDefs::Defs(int32_t index) const {
  CheckPosition(index, defs_.size());
  return *defs_[static_cast<size_t>(index)];
}

void TQorAdvFieldDefs::SetDefs(int32_t index, std::unique_ptr<TQorAdvFieldDef> def) {
  // Both checks run before the replacement, so a failed call leaves the list as it was, and no
  // entry becomes null; the other methods dereference entries without testing them.
  CheckPosition(index, defs_.size());
  if (!def) throw EQorException(err::DefinitionNil, msg::DefinitionNil);
  defs_[static_cast<size_t>(index)] = std::move(def);
}

TQorAdvFieldDef& TQorAdvFieldDefs::AddFieldDef() {
  defs_.push_back(std::make_unique<TQorAdvFieldDef>());
  return *defs_.back();
}

// Appends without looking for an entry of the same name; with duplicates, Find and DeleteFieldDef
// reach the first one. Members without a parameter here, such as the default value and the autoinc
// range, keep their initial values.
TQorAdvFieldDef& TQorAdvFieldDefs::Add(std::string_view name, TQorAdvancedFieldType dataType,
                                       int32_t size, bool required,
                                       TQorCompressionAlgorithm blobCompressionAlgorithm,
                                       uint8_t blobCompressionMode) {
  auto& def = AddFieldDef();
  def.Name = std::string(name);
  def.DataType = dataType;
  def.Size = size;
  def.Required = required;
  def.BLOBCompressionAlgorithm = blobCompressionAlgorithm;
  def.BLOBCompressionMode = blobCompressionMode;
  return def;
}

TQorAdvFieldDef* TQorAdvFieldDefs::Find(std::string_view name) const {
  const std::string upper = rtl::AnsiUpperCase(name);
  for (const auto& def : defs_)
    if (rtl::AnsiUpperCase(def->Name) == upper) return def.get();
  return nullptr;
}

void TQorAdvFieldDefs::DeleteFieldDef(std::string_view fieldName) {
  const std::string upper = rtl::AnsiUpperCase(fieldName);
  for (auto it = defs_.begin(); it != defs_.end(); ++it) {
    if (rtl::AnsiUpperCase((*it)->Name) == upper) {
      // Frees the definition, so pointers from Find to it become invalid. The loop has to end here
      // because erase invalidates the iterator; a later duplicate stays in the list.
      defs_.erase(it);
      return;
    }
  }
  throw EQorException(err::AdvFieldDefNotFound, msg::FieldNotFound, {std::string(fieldName)});
}

void TQorAdvFieldDefs::Assign(const TQorAdvFieldDefs& source) {
  // Without this test, assigning a list to itself would clear the source before it is copied.
  if (&source == this) return;
  Clear();
  for (const auto& def : source.defs_) AddFieldDef().Assign(*def);
}

// ---- advanced index definitions ----

TQorAdvIndexDef& TQorAdvIndexDefs::Defs(int32_t index) const {
  CheckPosition(index, defs_.size());
  return *defs_[static_cast<size_t>(index)];
}

// Follows the same rules as the field list: the position is checked first, then null, and the old
// definition is freed when the new one takes its place.
void TQorAdvIndexDefs::SetDefs(int32_t index, std::unique_ptr<TQorAdvIndexDef> def) {
  CheckPosition(index, defs_.size());
  if (!def) throw EQorException(err::DefinitionNil, msg::DefinitionNil);
  defs_[static_cast<size_t>(index)] = std::move(def);
}

TQorAdvIndexDef& TQorAdvIndexDefs::AddIndexDef() {
  defs_.push_back(std::make_unique<TQorAdvIndexDef>());
  return *defs_.back();
}

// The field lists and sizes are stored as given; they are split and checked later, in
// BuildEngineIndexDef. So a wrong field name raises nothing here.
TQorAdvIndexDef& TQorAdvIndexDefs::Add(std::string_view name, std::string_view fields,
                                       unsigned options, bool temporary,
                                       std::string_view descFields, std::string_view caseInsFields,
                                       std::string_view maxIndexedSizes) {
  auto& def = AddIndexDef();
  def.Name = std::string(name);
  def.Fields = std::string(fields);
  def.Options = options;
  def.Temporary = temporary;
  def.DescFields = std::string(descFields);
  def.CaseInsFields = std::string(caseInsFields);
  def.MaxIndexedSizes = std::string(maxIndexedSizes);
  return def;
}

TQorAdvIndexDef* TQorAdvIndexDefs::Find(std::string_view name) const {
  const std::string upper = rtl::AnsiUpperCase(name);
  for (const auto& def : defs_)
    if (rtl::AnsiUpperCase(def->Name) == upper) return def.get();
  return nullptr;
}

void TQorAdvIndexDefs::DeleteIndexDef(std::string_view indexName) {
  const std::string upper = rtl::AnsiUpperCase(indexName);
  for (auto it = defs_.begin(); it != defs_.end(); ++it) {
    if (rtl::AnsiUpperCase((*it)->Name) == upper) {
      // Removes the first match and must leave the loop at once, as the iterator is no longer
      // valid.
      defs_.erase(it);
      return;
    }
  }
  throw EQorException(err::AdvIndexDefNotFound, msg::IndexNameNotFound, {std::string(indexName)});
}

void TQorAdvIndexDefs::Update() {
  // A list made without an owner has nobody to ask, and Update then does nothing.
  if (owner_) owner_->UpdateIndexDefs();
}

void TQorAdvIndexDefs::Assign(const TQorAdvIndexDefs& source, bool skipTemporaryIndexes) {
  // Protects the source from the Clear below. It also means that assigning a list to itself with
  // skipTemporaryIndexes removes nothing.
  if (&source == this) return;
  Clear();
  for (const auto& def : source.defs_) {
    // The name counts as well as the flag: "MyTemporaryIdx" is skipped even when its Temporary is
    // false.
    if (skipTemporaryIndexes &&
        (def->Temporary || rtl::AnsiUpperCase(def->Name).find("TEMPORARY") != std::string::npos))
      continue;
    AddIndexDef().Assign(*def);
  }
}

// ---- conversions ----

void FieldDefsToEngineFieldDefs(const db::TFieldDefs& fieldDefs, TQorFieldDefs& engineDefs) {
  engineDefs.Clear();
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const auto& src = fieldDefs.Items(i);
    auto& def = engineDefs.AddCreated();
    // Name, type and size are what passes over; Required is not carried, since this conversion
    // fills no constraint list.
    def.Name = LimitObjectName(src.Name);
    def.SetFieldDefDataType(FieldTypeToAdvancedFieldType(src.DataType), src.Size);
  }
}

void AdvFieldDefsToFieldDefs(const TQorAdvFieldDefs& advDefs, db::TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < advDefs.Count(); ++i) {
    const auto& src = advDefs.Defs(i);
    // Defaults, limits, autoinc settings and BLOB settings are not passed on, so a trip through
    // TFieldDefs and back loses them.
    fieldDefs.Add(src.Name, AdvancedFieldTypeToFieldType(src.DataType), src.Size, src.Required);
  }
}

void FieldDefsToAdvFieldDefs(const db::TFieldDefs& fieldDefs, TQorAdvFieldDefs& advDefs) {
  // The new definitions take the initial values of TQorAdvFieldDef for everything TFieldDefs does
  // not supply here.
  advDefs.Clear();
  for (int i = 0; i < fieldDefs.Count(); ++i) {
    const auto& src = fieldDefs.Items(i);
    advDefs.Add(src.Name, FieldTypeToAdvancedFieldType(src.DataType), src.Size, src.Required);
  }
}

// Fills the columns and rebuilds the constraint list in one pass: first NOT NULL and CHECK column
// by column, then the keys in index order. The index list must be complete before the call,
// because key constraints are read from it.
void AdvFieldDefsToEngineDefs(const TQorAdvFieldDefs& advDefs, TQorFieldDefs& fieldDefs,
                              const TQorIndexDefs& indexDefs, bool temporary,
                              TQorConstraintDefs& constraintDefs) {
  fieldDefs.Clear();
  constraintDefs.Clear();
  for (int32_t i = 0; i < advDefs.Count(); ++i) {
    const auto& src = advDefs.Defs(i);
    auto& def = fieldDefs.AddCreated();
    def.Name = LimitObjectName(src.Name);
    def.SetFieldDefDataType(src.DataType, src.Size);
    def.BLOBCompressionAlgorithm = src.BLOBCompressionAlgorithm;
    def.BLOBCompressionMode = src.BLOBCompressionMode;
    // Zero or a negative block size stands for the default one.
    def.BLOBBlockSize = src.BLOBBlockSize > 0 ? src.BLOBBlockSize : TQorStream::DefaultBlockSize;
    def.AutoincIncrement = src.AutoincIncrement;
    def.AutoincInitialValue = src.AutoincInitialValue;
    def.AutoincMinValue = src.AutoincMinValue;
    def.AutoincMaxValue = src.AutoincMaxValue;
    def.AutoincCycled = src.AutoincCycled;
    def.DefaultValue.Assign(src.DefaultValue, true);
    // Leaves out just the NOT NULL and CHECK constraints of a temporary table; the index loop
    // below still runs and adds its keys.
    if (temporary) continue;
    if (src.Required) {
      auto& notNull = constraintDefs.AddNotNull();
      notNull.ColumnName = def.Name;
    }
    // One limit is enough for a CHECK constraint; the other is then copied as null. A column with
    // a minimum of 1 and no maximum gets a check with MinValue 1 and a null MaxValue.
    if (!src.MinValue.IsNull() || !src.MaxValue.IsNull()) {
      auto& check = constraintDefs.AddCheck();
      check.ColumnName = def.Name;
      check.MinValue.Assign(src.MinValue, true);
      check.MaxValue.Assign(src.MaxValue, true);
    }
  }
  for (int32_t i = 0; i < indexDefs.Count(); ++i)
    CreateConstraintDefFromIndexDef(indexDefs.GetIndexDef(i), constraintDefs);
}

TQorConstraintDefUnique* CreateConstraintDefFromIndexDef(const TQorIndexDef& indexDef,
                                                         TQorConstraintDefs& constraintDefs) {
  TQorConstraintDefUnique* constraint = nullptr;
  std::string name;
  // Primary is tested first, so an index flagged both primary and unique yields one constraint,
  // the primary key.
  if (indexDef.Primary) {
    constraint = &constraintDefs.AddPK();
    name = "C_PK";
  } else if (indexDef.Unique) {
    constraint = &constraintDefs.AddUnique();
    name = "C_Unique";
  } else {
    return nullptr;
  }
  // Name and object id tie the constraint to the index it came from.
  constraint->IndexName = indexDef.Name;
  constraint->IndexObjectID = indexDef.ObjectID;
  for (int32_t i = 0; i < indexDef.ColumnCount(); ++i) {
    const auto& column = indexDef.GetIndexColumn(i);
    constraint->Columns.push_back(TQorConstraintColumn{column.FieldName, 0});
    // A primary index on A and B gets the name "C_PK$A$B". The length limit is applied after the
    // loop, to the finished name.
    name += '$';
    name += column.FieldName;
  }
  constraint->Name = LimitObjectName(name);
  return constraint;
}

namespace {

// The visible definition that refers to the physical column with that object id.
TQorAdvFieldDef* AdvDefOfColumn(const TQorFieldDefs& visibleDefs, const TQorFieldDefs& physicalDefs,
                                const TQorAdvFieldDefs& advDefs, int32_t columnObjectID,
                                TQorError missing) {
  // An id unknown to the physical columns raises the caller's error code. A column that exists but
  // is not among the visible ones gives null, which the callers take as nothing to mark.
  const auto* physical = physicalDefs.GetDefByObjectId(columnObjectID);
  if (!physical) throw EQorException(missing, msg::FieldNoNotFound, {columnObjectID});
  for (int32_t i = 0; i < visibleDefs.Count(); ++i) {
    const auto& visible = visibleDefs.GetDef(i);
    // A visible definition matches by its own object id or, when that is negative, by
    // FieldNoReference, a position in physicalDefs. With ObjectID -1 and FieldNoReference 2 it
    // matches if physical definition 2 is the one found above. The range tests must precede
    // GetDef.
    if (visible.ObjectID == columnObjectID ||
        (visible.ObjectID < 0 && visible.FieldNoReference >= 0 &&
         visible.FieldNoReference < physicalDefs.Count() &&
         &physicalDefs.GetDef(visible.FieldNoReference) == physical))
      return &advDefs.Defs(i);
  }
  return nullptr;
}

}  // namespace

void EngineDefsToAdvFieldDefs(const TQorFieldDefs& visibleDefs, const TQorFieldDefs& physicalDefs,
                              const TQorConstraintDefs& constraintDefs, TQorAdvFieldDefs& advDefs) {
  advDefs.Clear();
  for (int32_t i = 0; i < visibleDefs.Count(); ++i) {
    const auto& src = visibleDefs.GetDef(i);
    // Adds one definition per visible column in the same order; AdvDefOfColumn later uses a
    // position in visibleDefs as a position in advDefs.
    auto& def = advDefs.AddFieldDef();
    def.Name = src.Name;
    def.ObjectID = src.ObjectID;
    def.DataType = src.AdvancedFieldType;
    // A GUID column reports size 0 whatever size the engine stores for it.
    def.Size = src.AdvancedFieldType == aftGuid ? 0 : src.FieldSize;
    def.AutoincIncrement = src.AutoincIncrement;
    def.AutoincInitialValue = src.AutoincInitialValue;
    def.AutoincMinValue = src.AutoincMinValue;
    def.AutoincMaxValue = src.AutoincMaxValue;
    def.AutoincCycled = src.AutoincCycled;
    // The stored value is checked as a number before it is used as an enumerator; anything outside
    // 1 to 3 becomes acaNone.
    const auto algorithm = static_cast<uint8_t>(src.BLOBCompressionAlgorithm);
    def.BLOBCompressionAlgorithm = algorithm >= 1 && algorithm <= 3
                                       ? static_cast<TQorCompressionAlgorithm>(algorithm)
                                       : acaNone;
    def.BLOBCompressionMode = src.BLOBCompressionMode;
    def.BLOBBlockSize = src.BLOBBlockSize;
    def.DefaultValue.Assign(src.DefaultValue, true);
  }
  for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
    const auto& constraint = constraintDefs.GetDef(i);
    switch (constraint.ConstraintType) {
      // Keys change no column definition here; they are described by the index list.
      case ctPK:
      case ctUnique:
        break;
      case ctNotNull: {
        const auto& notNull = static_cast<const TQorConstraintDefNotNull&>(constraint);
        // The cast relies on ConstraintType telling the actual class, as the case label has just
        // checked.
        if (auto* def = AdvDefOfColumn(visibleDefs, physicalDefs, advDefs, notNull.ColumnObjectID,
                                       err::NotNullColumnMissing))
          def->Required = true;
        break;
      }
      case ctCheck: {
        const auto& check = static_cast<const TQorConstraintDefCheck&>(constraint);
        if (auto* def = AdvDefOfColumn(visibleDefs, physicalDefs, advDefs, check.ColumnObjectID,
                                       err::CheckColumnMissing)) {
          def->MinValue.Assign(check.MinValue, true);
          def->MaxValue.Assign(check.MaxValue, true);
        }
        break;
      }
      default:
        // Raised in the second pass, so advDefs already holds all the columns by then.
        throw EQorException(err::ConstraintKindNotImplemented, msg::NotImplementedYet);
    }
  }
}

void EngineDefsToFieldDefs(const TQorFieldDefs& visibleDefs,
                           const TQorConstraintDefs& constraintDefs, db::TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < visibleDefs.Count(); ++i) {
    const auto& src = visibleDefs.GetDef(i);
    const db::TFieldType type = AdvancedFieldTypeToFieldType(src.AdvancedFieldType);
    // Size is passed on for string and byte types and is 0 for the others. GUID is excluded
    // separately, so it gets 0 even if IsStringType accepts it.
    const bool sized = (db::IsStringType(type) || type == db::ftBytes || type == db::ftVarBytes) &&
                       type != db::ftGuid;
    // Required starts as false and is set below, once the NOT NULL constraints are read.
    fieldDefs.Add(src.Name, type, sized ? src.FieldSize : 0, false);
  }
  for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
    const auto& constraint = constraintDefs.GetDef(i);
    if (constraint.ConstraintType != ctNotNull) continue;
    const auto& notNull = static_cast<const TQorConstraintDefNotNull&>(constraint);
    // Looks by object id first and by column name if that fails. A constraint whose column is not
    // visible is passed over, whereas EngineDefsToAdvFieldDefs raises an error for an unknown id.
    int32_t position = visibleDefs.GetDefNumberByObjectId(notNull.ColumnObjectID);
    if (position < 0) position = visibleDefs.GetDefNumberByName(notNull.ColumnName);
    if (position < 0) continue;
    // The position found in visibleDefs is valid here because fieldDefs was filled from it one to
    // one. An autoinc column stays not required despite its constraint.
    auto& def = fieldDefs.Items(position);
    if (def.DataType != db::ftAutoInc) def.Required = true;
  }
}

void AdvIndexDefsToIndexDefs(const TQorAdvIndexDefs& advDefs, db::TIndexDefs& indexDefs) {
  indexDefs.Clear();
  for (int32_t i = 0; i < advDefs.Count(); ++i) {
    const auto& src = advDefs.Defs(i);
    auto& def = indexDefs.Add(src.Name, src.Fields, src.Options);
    def.DescFields = src.DescFields;
    def.CaseInsFields = src.CaseInsFields;
    const std::string fields = rtl::AnsiUpperCase(rtl::Trim(src.Fields));
    // The option is set when the list names the same fields in the same order: Fields "A;B" with
    // DescFields "a;b" sets it, "B" or "B;A" does not. Text is compared, so "A,B" differs from
    // "A;B".
    if (rtl::AnsiUpperCase(rtl::Trim(src.DescFields)) == fields) def.Options |= db::ixDescending;
    if (rtl::AnsiUpperCase(rtl::Trim(src.CaseInsFields)) == fields)
      def.Options |= db::ixCaseInsensitive;
  }
}

void IndexDefsToAdvIndexDefs(const db::TIndexDefs& indexDefs, TQorAdvIndexDefs& advDefs) {
  advDefs.Clear();
  for (int i = 0; i < indexDefs.Count(); ++i) {
    const auto& src = indexDefs.Items(i);
    // Temporary becomes false and MaxIndexedSizes stays empty, so BuildEngineIndexDef will later
    // use 20 for every column of such an index.
    advDefs.Add(src.Name, src.Fields, src.Options, false, src.DescFields, src.CaseInsFields);
  }
}

void BuildEngineIndexDef(TQorIndexDef& indexDef, std::string_view name, std::string_view fields,
                         const db::TFieldDefs& fieldDefs, std::string_view maxIndexedSizes,
                         std::string_view caseInsFields, std::string_view descFields,
                         bool temporary, unsigned options) {
  if (name.empty())
    throw EQorException(err::IndexNameEmpty, msg::InvalidIndexName, {std::string(name)});
  // The name, the field list and the existence of each field are checked before indexDef is
  // touched. Sizes are parsed in the loop below, so a wrong one raises when indexDef is already
  // partly filled.
  const auto names = SplitIndexFieldList(fields);
  if (names.empty())
    throw EQorException(err::IndexFieldsEmpty, msg::CannotFindIndexField, {std::string(fields)});
  const auto descNames = SplitIndexFieldList(descFields);
  const auto caseInsNames = SplitIndexFieldList(caseInsFields);
  const auto sizes = SplitKeepingPositions(maxIndexedSizes);
  for (const auto& field : names)
    if (!FieldDefExists(fieldDefs, field))
      throw EQorException(err::IndexFieldMissing, msg::CannotFindIndexField, {field});

  indexDef.Name = LimitObjectName(name);
  indexDef.IndexType = itBTree;
  indexDef.Unique = (options & db::ixUnique) != 0;
  indexDef.Primary = (options & db::ixPrimary) != 0;
  indexDef.Temporary = temporary;
  // The columns must exist before GetIndexColumn can reach them.
  indexDef.SetColumnCount(static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    auto& column = indexDef.GetIndexColumn(static_cast<int32_t>(i));
    column.FieldName = names[i];
    // A given list overrides the option: with Fields "A;B", DescFields "B" and ixDescending set, A
    // is ascending and B descending. Without a list the option applies to all columns.
    // Case-insensitivity below works the same way.
    column.Descending =
        descNames.empty() ? (options & db::ixDescending) != 0 : NameIn(descNames, names[i]);
    column.CaseInsensitive = caseInsNames.empty() ? (options & db::ixCaseInsensitive) != 0
                                                  : NameIn(caseInsNames, names[i]);
    // Sizes go by position, and a missing or empty one means 20: for A;B;C, "10,,30" gives 10, 20
    // and 30. Sizes beyond the last column are ignored without being parsed.
    column.MaxIndexedSize =
        i < sizes.size() && !sizes[i].empty() ? ParseMaxIndexedSize(sizes[i]) : 20;
  }
}

void AdvIndexDefsToEngineIndexDefs(const TQorAdvIndexDefs& advDefs, const db::TFieldDefs& fieldDefs,
                                   TQorIndexDefs& engineDefs) {
  engineDefs.Clear();
  for (int32_t i = 0; i < advDefs.Count(); ++i) {
    const auto& src = advDefs.Defs(i);
    // The definition joins the list after it is built, so a failure leaves the earlier indexes
    // there and frees this one.
    auto def = std::make_unique<TQorIndexDef>();
    BuildEngineIndexDef(*def, src.Name, src.Fields, fieldDefs, src.MaxIndexedSizes,
                        src.CaseInsFields, src.DescFields, src.Temporary, src.Options);
    engineDefs.Add(std::move(def));
  }
}

void EngineIndexDefsToAdvIndexDefs(const TQorIndexDefs& engineDefs, TQorAdvIndexDefs& advDefs) {
  advDefs.Clear();
  for (int32_t i = 0; i < engineDefs.Count(); ++i) {
    const auto& src = engineDefs.GetIndexDef(i);
    std::vector<std::string> fields, desc, caseIns, sizes;
    for (int32_t c = 0; c < src.ColumnCount(); ++c) {
      const auto& column = src.GetIndexColumn(c);
      fields.push_back(column.FieldName);
      if (column.Descending) desc.push_back(column.FieldName);
      if (column.CaseInsensitive) caseIns.push_back(column.FieldName);
      // Every column adds a size, so the joined text keeps its positions. Columns A and B, B
      // descending, both of size 20, become Fields "A;B", DescFields "B" and MaxIndexedSizes
      // "20;20".
      sizes.push_back(std::to_string(column.MaxIndexedSize));
    }
    // ixDescending and ixCaseInsensitive are not set, as the two name lists already carry that per
    // column.
    unsigned options = 0;
    if (src.Primary) options |= db::ixPrimary;
    if (src.Unique) options |= db::ixUnique;
    advDefs.Add(src.Name, Join(fields), options, src.Temporary, Join(desc), Join(caseIns),
                Join(sizes));
  }
}

// Compares upper-case forms, the same rule as Find, so an index may spell a column's name in
// another case.
bool FieldDefExists(const db::TFieldDefs& fieldDefs, std::string_view name) {
  const std::string upper = rtl::AnsiUpperCase(name);
  for (int i = 0; i < fieldDefs.Count(); ++i)
    if (rtl::AnsiUpperCase(fieldDefs.Items(i).Name) == upper) return true;
  return false;
}

}  // namespace qor
