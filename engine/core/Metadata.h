// A table's schema: field, index and constraint definitions in ordered lists that own them, the
// layout of fields in a record buffer, the search for an index serving a sort order, and the
// stream form the table's metadata is stored in.
//
// Names are UTF-8 in memory; the stream holds them as Windows-1252 short texts (a length byte
// and up to 255 characters), so a longer name is cut when stored.
//
// Stream forms (little-endian, packed). Short text: 1 byte n, n bytes.
//   definition        Name (short text), ObjectID i32
//   field             definition, BaseFieldType u8, AdvancedFieldType u8, FieldSize i32,
//                     [BLOB types only: algorithm u8, mode u8, block size i32],
//                     AutoincIncrement, AutoincInitialValue, AutoincMinValue, AutoincMaxValue
//                     (i64 each), AutoincCycled u8, DefaultValue (TQorVariant's form)
//   index column      FieldName (short text), Descending u8, CaseInsensitive u8,
//                     MaxIndexedSize i32
//   index             definition, IndexType u8, Unique u8, Primary u8, ColumnCount i32,
//                     RootPageNo i32, ColumnCount columns
//   NOT NULL          definition, TableSchemaObjectID, TableObjectID, ColumnObjectID (i32 each),
//                     then TableSchemaName, TableName, ColumnName each as u8 m = n + 1 (0 means
//                     256) followed by the short text (n and n characters)
//   CHECK             NOT NULL's form, then MinValue and MaxValue (TQorVariant's form)
//   UNIQUE, PRIMARY   definition, TableSchemaObjectID, TableObjectID, IndexObjectID (i32 each),
//                     TableSchemaName, TableName, IndexName each as i32 m = n + 1 and the short
//                     text; column count i32; per column ColumnObjectID i32, i32 m and the
//                     short text of ColumnName
//   field list        count i32, the fields
//   index list        count of the permanent indexes i32, those indexes (temporary ones are
//                     never stored)
//   constraint list   count i32, per constraint its type u8 and its definition
//
// Reading checks what it is given: counts are bounded by the bytes left, each m must be n + 1,
// types must be known; a bad stream raises EQorException and leaves the list being read empty.
// Nothing here locks; a list and its definitions have one user at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Compression.h"
#include "engine/core/Expression.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/QorErrors.h"
#include "engine/core/QorVariant.h"
#include "engine/core/Streams.h"

namespace qor {

// A name as a stored short text would give it back: in Windows-1252 (other characters become
// "?") and cut at 255 characters; UTF-8.
std::string ToShortText(std::string_view name);

// What the SQL layer offers a field definition for its default value: whether the value is a
// default expression, and its parse. Without an SQL layer no value is an expression.
class TQorDefaultValueParser {
 public:
  virtual ~TQorDefaultValueParser() = default;
  virtual bool IsDefaultValueExpression(const TQorVariant& value) = 0;
  // The parsed expression; the caller owns it.
  virtual std::unique_ptr<TQorExpression> Parse(const TQorVariant& value) = 0;
};
// The parser the SQL layer registers for the process (null: none); not owned.
void SetDefaultValueParser(TQorDefaultValueParser* parser);

class TQorMetaObjectDef {
 public:
  TQorMetaObjectDef() = default;
  virtual ~TQorMetaObjectDef() = default;
  TQorMetaObjectDef(const TQorMetaObjectDef&) = delete;
  TQorMetaObjectDef& operator=(const TQorMetaObjectDef&) = delete;

  // Copies from a definition of the same class; another class raises.
  virtual void Assign(const TQorMetaObjectDef& source);
  virtual void LoadFromStream(TQorStream& stream);
  virtual void SaveToStream(TQorStream& stream) const;
  virtual const char* ClassName() const { return "TQorMetaObjectDef"; }

  std::string Name;
  int32_t ObjectID = -1;
  std::string SchemaName;  // not stored
  int32_t SchemaID = -1;   // not stored

 protected:
  explicit TQorMetaObjectDef(int32_t ids) : ObjectID(ids), SchemaID(ids) {}
  void AssignBase(const TQorMetaObjectDef& source);
};

class TQorFieldDef : public TQorMetaObjectDef {
 public:
  TQorFieldDef();
  ~TQorFieldDef() override;

  void Assign(const TQorMetaObjectDef& source) override;
  void LoadFromStream(TQorStream& stream) override;
  void SaveToStream(TQorStream& stream) const override;
  const char* ClassName() const override { return "TQorFieldDef"; }

  // 30007 for a column type without a storage type.
  void SetFieldDefDataType(TQorAdvancedFieldType advancedFieldType, int32_t fieldSize);
  // 30008 for a storage type without a column type.
  void SetFieldDefDataType(TQorBaseFieldType baseFieldType, int32_t fieldSize);
  void CalcDataSizes();
  // Frees the parsed default and parses DefaultValue again when the SQL layer says it is an
  // expression.
  void RebuildDefaultValueExpr();

  TQorBaseFieldType BaseFieldType = bftUnknown;
  TQorAdvancedFieldType AdvancedFieldType = aftUnknown;
  int32_t FieldSize = 0;
  int32_t DiskDataSize = 0;
  int32_t MemoryDataSize = 0;
  int32_t DiskOffset = 0;
  int32_t MemoryOffset = 0;
  int32_t FieldNoReference = 0;
  TQorVariant DefaultValue;
  std::unique_ptr<TQorExpression> DefaultValueExpr;
  TQorCompressionAlgorithm BLOBCompressionAlgorithm{};
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = 102400;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
};

struct TQorIndexColumn {
  std::string FieldName;
  bool Descending = false;
  bool CaseInsensitive = false;
  int32_t MaxIndexedSize = 0;
};

enum TQorIndexType : uint8_t { itBTree = 0, itAnotherOne = 1 };

class TQorIndexDef : public TQorMetaObjectDef {
 public:
  TQorIndexDef() : TQorMetaObjectDef(0) {}

  void Assign(const TQorMetaObjectDef& source) override;
  void LoadFromStream(TQorStream& stream) override;
  void SaveToStream(TQorStream& stream) const override;
  const char* ClassName() const override { return "TQorIndexDef"; }

  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  // New columns are empty, ascending, case-sensitive with MaxIndexedSize 0; a negative count
  // raises.
  void SetColumnCount(int32_t count);
  // A number outside the columns raises.
  TQorIndexColumn& GetIndexColumn(int32_t index);
  const TQorIndexColumn& GetIndexColumn(int32_t index) const;
  // One column per item: "DESC" descending, "NO_CASE" case-insensitive (exactly those texts),
  // MaxIndexedSize 20. 10278/10279 when the lists differ in length.
  void AssignByNames(const std::vector<std::string>& fieldNames,
                     const std::vector<std::string>& ascDescList,
                     const std::vector<std::string>& caseSensitivityList);

  TQorIndexType IndexType = itBTree;
  bool Unique = false;
  bool Primary = false;
  int32_t RootPageNo = -1;
  bool Temporary = false;                         // not stored
  TQorSessionID SessionID = TQorSessionID::None;  // not stored
  int32_t TableState = 0;                         // not stored
  bool NeedRebuild = false;                       // not stored

 private:
  std::vector<TQorIndexColumn> columns_;
};

enum TQorConstraintType : uint8_t { ctPK = 0, ctFK = 1, ctUnique = 2, ctNotNull = 3, ctCheck = 4 };

class TQorConstraintDef : public TQorMetaObjectDef {
 public:
  TQorConstraintType ConstraintType;

 protected:
  TQorConstraintDef(TQorConstraintType type, int32_t ids)
      : TQorMetaObjectDef(ids), ConstraintType(type) {}
};

class TQorConstraintDefNotNull : public TQorConstraintDef {
 public:
  TQorConstraintDefNotNull() : TQorConstraintDef(ctNotNull, 0) {}

  void Assign(const TQorMetaObjectDef& source) override;
  void LoadFromStream(TQorStream& stream) override;
  void SaveToStream(TQorStream& stream) const override;
  const char* ClassName() const override { return "TQorConstraintDefNotNull"; }
  // ColumnName and TableName as short texts; schemaName becomes this definition's SchemaName.
  void SetNames(std::string_view columnName, std::string_view tableName,
                std::string_view schemaName);

  std::string TableSchemaName;
  int32_t TableSchemaObjectID = 0;
  std::string TableName;
  int32_t TableObjectID = 0;
  std::string ColumnName;
  int32_t ColumnObjectID = 0;

 protected:
  TQorConstraintDefNotNull(TQorConstraintType type) : TQorConstraintDef(type, 0) {}
  // The stream codes of the subclass: ids, then the m and the text of each name.
  void SaveNamed(TQorStream& stream, const TQorError (&codes)[9]) const;
  void LoadNamed(TQorStream& stream, const TQorError (&codes)[9]);
};

class TQorConstraintDefCheck : public TQorConstraintDefNotNull {
 public:
  TQorConstraintDefCheck() : TQorConstraintDefNotNull(ctCheck) {}

  void Assign(const TQorMetaObjectDef& source) override;
  void LoadFromStream(TQorStream& stream) override;
  void SaveToStream(TQorStream& stream) const override;
  const char* ClassName() const override { return "TQorConstraintDefCheck"; }

  TQorVariant MinValue;
  TQorVariant MaxValue;
};

struct TQorConstraintColumn {
  std::string ColumnName;
  int32_t ColumnObjectID = 0;
};

class TQorConstraintDefUnique : public TQorConstraintDef {
 public:
  TQorConstraintDefUnique() : TQorConstraintDef(ctUnique, -1) {}

  void Assign(const TQorMetaObjectDef& source) override;
  void LoadFromStream(TQorStream& stream) override;
  void SaveToStream(TQorStream& stream) const override;
  const char* ClassName() const override { return "TQorConstraintDefUnique"; }

  std::string TableSchemaName;
  int32_t TableSchemaObjectID = 0;
  std::string TableName;
  int32_t TableObjectID = 0;
  std::string IndexName;
  int32_t IndexObjectID = 0;
  std::vector<TQorConstraintColumn> Columns;

 protected:
  explicit TQorConstraintDefUnique(TQorConstraintType type) : TQorConstraintDef(type, -1) {}
};

class TQorConstraintDefPrimary : public TQorConstraintDefUnique {
 public:
  TQorConstraintDefPrimary() : TQorConstraintDefUnique(ctPK) {}
  const char* ClassName() const override { return "TQorConstraintDefPrimary"; }
};

// An ordered list that owns its definitions.
class TQorMetaObjectDefs {
 public:
  TQorMetaObjectDefs() = default;
  virtual ~TQorMetaObjectDefs() = default;
  TQorMetaObjectDefs(const TQorMetaObjectDefs&) = delete;
  TQorMetaObjectDefs& operator=(const TQorMetaObjectDefs&) = delete;

  virtual int32_t GetCount() const { return static_cast<int32_t>(FDefsList.size()); }
  int32_t Count() const { return GetCount(); }
  // Appends without copying; the position. A definition of another class than the list holds
  // raises.
  virtual int32_t Add(std::unique_ptr<TQorMetaObjectDef> item);
  // A new definition of the list's class, appended. 30339 in a list that cannot make one.
  virtual TQorMetaObjectDef& InternalAddCreated();
  virtual void LoadFromStream(TQorStream& stream);
  virtual void SaveToStream(TQorStream& stream) const;
  // Clear, then a copy of each source definition; 10424 for a name already copied.
  virtual void Assign(const TQorMetaObjectDefs& source);
  virtual void Delete(int32_t index);
  virtual void Insert(int32_t index, std::unique_ptr<TQorMetaObjectDef> def);
  virtual void Move(int32_t curIndex, int32_t newIndex);
  virtual void Clear() { FDefsList.clear(); }
  virtual const char* ClassName() const { return "TQorMetaObjectDefs"; }

  // A position outside the list raises. Inline: record operations read definitions per field.
  TQorMetaObjectDef& GetDef(int32_t index) const {
    if (static_cast<size_t>(index) >= FDefsList.size()) CheckIndex(index, false);
    return *FDefsList[static_cast<size_t>(index)];
  }
  // Frees the definition it replaces.
  void SetDef(int32_t index, std::unique_ptr<TQorMetaObjectDef> def);
  // Names compare upper-cased; -1 or null when none.
  int32_t GetDefNumberByName(std::string_view name) const;
  TQorMetaObjectDef* GetDefByName(std::string_view name) const;
  int32_t GetDefNumberByObjectId(int32_t id) const;
  TQorMetaObjectDef* GetDefByObjectId(int32_t id) const;

  int32_t FLoadedItemCount = 0;

 protected:
  // Whether the list may hold the definition.
  virtual bool Holds(const TQorMetaObjectDef&) const { return true; }
  // The smallest stored size of one item, to bound a stored count.
  virtual int32_t MinStoredItemSize() const { return 5; }
  void CheckIndex(int32_t index, bool allowEnd) const;
  // Reads and bounds a stored count.
  int32_t ReadCount(TQorStream& stream);
  std::vector<std::unique_ptr<TQorMetaObjectDef>> FDefsList;
};

class TQorFieldDefs : public TQorMetaObjectDefs {
 public:
  // Final, so that record operations reading the count per field call no virtual function.
  int32_t GetCount() const final { return static_cast<int32_t>(FDefsList.size()); }
  int32_t Count() const { return GetCount(); }
  TQorMetaObjectDef& InternalAddCreated() override;
  const char* ClassName() const override { return "TQorFieldDefs"; }
  virtual void RecalcFieldOffsets();

  TQorFieldDef& GetDef(int32_t index) const {
    return static_cast<TQorFieldDef&>(TQorMetaObjectDefs::GetDef(index));
  }
  TQorFieldDef& AddCreated() { return static_cast<TQorFieldDef&>(InternalAddCreated()); }
  TQorFieldDef* GetFieldDefByName(std::string_view name) const {
    return static_cast<TQorFieldDef*>(GetDefByName(name));
  }
  int32_t GetMemoryRecordBufferSize() const;
  int32_t GetDiskRecordBufferSize() const;

 protected:
  bool Holds(const TQorMetaObjectDef& d) const override;
  int32_t MinStoredItemSize() const override { return 46; }
};

class TQorIndexDefs : public TQorMetaObjectDefs, public TQorIndexDefsView {
 public:
  TQorMetaObjectDef& InternalAddCreated() override;
  void SaveToStream(TQorStream& stream) const override;
  const char* ClassName() const override { return "TQorIndexDefs"; }

  virtual TQorIndexDef& GetIndexDef(int32_t index) const {
    return static_cast<TQorIndexDef&>(GetDef(index));
  }
  virtual void SetIndexDef(int32_t index, std::unique_ptr<TQorIndexDef> def) {
    SetDef(index, std::move(def));
  }
  TQorIndexDef& AddCreated() { return static_cast<TQorIndexDef&>(InternalAddCreated()); }
  TQorIndexDef* GetIndexDefByName(std::string_view name) const {
    return static_cast<TQorIndexDef*>(GetDefByName(name));
  }
  // The ObjectID of the first index whose leading columns serve the ordering, -1 when none; a
  // stored index keeping only the starts of a text column's values serves no order of it.
  // Null lists raise 10389 to 10391, lists of other lengths 10276/10277.
  int32_t FindIndex(const std::vector<std::string>* fieldNames,
                    const std::vector<std::string>* ascDescList,
                    const std::vector<std::string>* caseSensitivityList, TQorSessionID sessionID,
                    const TQorFieldDefs& fieldDefs) const;
  bool IsIndexExists(const std::vector<std::string>* fieldNames,
                     const std::vector<std::string>* ascDescList,
                     const std::vector<std::string>* caseSensitivityList, TQorSessionID sessionID,
                     const TQorFieldDefs& fieldDefs) const {
    return FindIndex(fieldNames, ascDescList, caseSensitivityList, sessionID, fieldDefs) != -1;
  }

  // What the scan-condition code asks.
  const TQorIndexDef* GetDefByObjectId(int32_t objectID) const override {
    return static_cast<const TQorIndexDef*>(TQorMetaObjectDefs::GetDefByObjectId(objectID));
  }
  int32_t ColumnCount(const TQorIndexDef& def) const override { return def.ColumnCount(); }
  int32_t IndexDefCount() const override { return Count(); }
  const TQorIndexDef* IndexDefAt(int32_t index) const override { return &GetIndexDef(index); }

 protected:
  bool Holds(const TQorMetaObjectDef& d) const override;
  int32_t MinStoredItemSize() const override { return 16; }
};

class TQorConstraintDefs : public TQorMetaObjectDefs {
 public:
  void LoadFromStream(TQorStream& stream) override;
  void SaveToStream(TQorStream& stream) const override;
  // Clear, then a copy of each source constraint made by its type; 30035 for another type.
  void Assign(const TQorMetaObjectDefs& source) override;
  const char* ClassName() const override { return "TQorConstraintDefs"; }

  TQorConstraintDef& GetDef(int32_t index) const {
    return static_cast<TQorConstraintDef&>(TQorMetaObjectDefs::GetDef(index));
  }
  TQorConstraintDefNotNull& AddNotNull();
  TQorConstraintDefCheck& AddCheck();
  TQorConstraintDefPrimary& AddPK();
  TQorConstraintDefUnique& AddUnique();

 protected:
  bool Holds(const TQorMetaObjectDef& d) const override;
  int32_t MinStoredItemSize() const override { return 21; }

 private:
  // The new constraint of that type, appended; 30316 for another type.
  TQorConstraintDef& AddOfType(TQorConstraintType type, TQorError code, const char* text);
};

}  // namespace qor
