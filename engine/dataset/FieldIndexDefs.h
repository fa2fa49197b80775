// A table's columns and indexes in the form an application fills in before it creates or
// restructures a table, and the conversions between that form, the dataset layer's TFieldDefs /
// TIndexDefs and the engine's own field, index and constraint definitions.
//
// Field lists ("A;B", "A,B") are split at ";" after every "," has become ";". A primary index
// becomes a PRIMARY KEY constraint named "C_PK$<col>$<col>...", a unique one a UNIQUE
// constraint "C_Unique$<col>..."; a Required column a NOT NULL constraint and a column with a
// minimum or maximum a CHECK constraint (neither for a temporary table). Names are cut at 255
// characters. Failures raise EQorException with the codes in QorErrors.h. Not thread-safe: a
// list and its definitions have one user at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/Compression.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/Metadata.h"
#include "engine/core/QorVariant.h"
#include "engine/core/Streams.h"
#include "platform/dataset/FieldDefs.h"

namespace qor {

class TQorAdvFieldDef {
 public:
  TQorAdvFieldDef() = default;
  TQorAdvFieldDef(const TQorAdvFieldDef&) = delete;
  TQorAdvFieldDef& operator=(const TQorAdvFieldDef&) = delete;
  // Every field; the three values by value.
  void Assign(const TQorAdvFieldDef& source);

  std::string Name;
  int32_t ObjectID = -1;
  TQorAdvancedFieldType DataType = aftUnknown;
  bool Required = false;
  int32_t Size = 0;
  TQorVariant DefaultValue;
  TQorVariant MinValue;
  TQorVariant MaxValue;
  int64_t AutoincIncrement = 1;
  int64_t AutoincInitialValue = 0;
  int64_t AutoincMinValue = 0;
  int64_t AutoincMaxValue = INT64_MAX;
  bool AutoincCycled = false;
  TQorCompressionAlgorithm BLOBCompressionAlgorithm = acaNone;
  uint8_t BLOBCompressionMode = 0;
  int32_t BLOBBlockSize = TQorStream::DefaultBlockSize;
};

class TQorAdvFieldDefs {
 public:
  TQorAdvFieldDefs() = default;
  TQorAdvFieldDefs(const TQorAdvFieldDefs&) = delete;
  TQorAdvFieldDefs& operator=(const TQorAdvFieldDefs&) = delete;

  int32_t Count() const { return static_cast<int32_t>(defs_.size()); }
  // A position outside the list raises 41401.
  TQorAdvFieldDef& Defs(int32_t index) const;
  // Frees the definition it replaces.
  void SetDefs(int32_t index, std::unique_ptr<TQorAdvFieldDef> def);
  TQorAdvFieldDef& AddFieldDef();
  TQorAdvFieldDef& Add(std::string_view name, TQorAdvancedFieldType dataType, int32_t size = 0,
                       bool required = false,
                       TQorCompressionAlgorithm blobCompressionAlgorithm = acaNone,
                       uint8_t blobCompressionMode = 0);
  // The first whose name equals ignoring case; null when none.
  TQorAdvFieldDef* Find(std::string_view name) const;
  // 30349 when none has the name.
  void DeleteFieldDef(std::string_view fieldName);
  void Clear() { defs_.clear(); }
  void Assign(const TQorAdvFieldDefs& source);
  void Swap(TQorAdvFieldDefs& other) noexcept { defs_.swap(other.defs_); }

 private:
  std::vector<std::unique_ptr<TQorAdvFieldDef>> defs_;
};

class TQorAdvIndexDef {
 public:
  void Assign(const TQorAdvIndexDef& source) { *this = source; }

  std::string Name;
  std::string Fields;
  std::string DescFields;
  std::string CaseInsFields;
  unsigned Options = 0;  // db::TIndexOption bits
  bool Temporary = false;
  std::string MaxIndexedSizes;
};

// The dataset an index list belongs to: what Update asks.
class TQorIndexDefsOwner {
 public:
  virtual ~TQorIndexDefsOwner() = default;
  virtual void UpdateIndexDefs() = 0;
};

class TQorAdvIndexDefs {
 public:
  explicit TQorAdvIndexDefs(TQorIndexDefsOwner* owner = nullptr) : owner_(owner) {}
  TQorAdvIndexDefs(const TQorAdvIndexDefs&) = delete;
  TQorAdvIndexDefs& operator=(const TQorAdvIndexDefs&) = delete;

  int32_t Count() const { return static_cast<int32_t>(defs_.size()); }
  TQorAdvIndexDef& Defs(int32_t index) const;  // 41401 outside the list
  void SetDefs(int32_t index, std::unique_ptr<TQorAdvIndexDef> def);
  TQorAdvIndexDef& AddIndexDef();
  TQorAdvIndexDef& Add(std::string_view name, std::string_view fields, unsigned options = 0,
                       bool temporary = false, std::string_view descFields = {},
                       std::string_view caseInsFields = {}, std::string_view maxIndexedSizes = {});
  TQorAdvIndexDef* Find(std::string_view name) const;
  // 20190 when none has the name.
  void DeleteIndexDef(std::string_view indexName);
  void Clear() { defs_.clear(); }
  void Update();
  // With skipTemporaryIndexes, definitions marked Temporary and those whose upper-case name
  // holds "TEMPORARY" are left out.
  void Assign(const TQorAdvIndexDefs& source, bool skipTemporaryIndexes = false);

 private:
  TQorIndexDefsOwner* owner_;
  std::vector<std::unique_ptr<TQorAdvIndexDef>> defs_;
};

// The names of a field list: "," and ";" both separate; blanks around names are dropped.
std::vector<std::string> SplitIndexFieldList(std::string_view fields);
// At most 255 characters (UTF-8).
std::string LimitObjectName(std::string_view name);

void FieldDefsToEngineFieldDefs(const db::TFieldDefs& fieldDefs, TQorFieldDefs& engineDefs);
void AdvFieldDefsToFieldDefs(const TQorAdvFieldDefs& advDefs, db::TFieldDefs& fieldDefs);
void FieldDefsToAdvFieldDefs(const db::TFieldDefs& fieldDefs, TQorAdvFieldDefs& advDefs);
void AdvFieldDefsToEngineDefs(const TQorAdvFieldDefs& advDefs, TQorFieldDefs& fieldDefs,
                              const TQorIndexDefs& indexDefs, bool temporary,
                              TQorConstraintDefs& constraintDefs);
// NOT NULL and CHECK constraints name their column by object id among physicalDefs (30032,
// 30031 when absent); kinds other than the four raise 30039.
void EngineDefsToAdvFieldDefs(const TQorFieldDefs& visibleDefs, const TQorFieldDefs& physicalDefs,
                              const TQorConstraintDefs& constraintDefs, TQorAdvFieldDefs& advDefs);
void EngineDefsToFieldDefs(const TQorFieldDefs& visibleDefs,
                           const TQorConstraintDefs& constraintDefs, db::TFieldDefs& fieldDefs);
void AdvIndexDefsToIndexDefs(const TQorAdvIndexDefs& advDefs, db::TIndexDefs& indexDefs);
void IndexDefsToAdvIndexDefs(const db::TIndexDefs& indexDefs, TQorAdvIndexDefs& advDefs);
// fieldDefs names the columns an index may use.
void AdvIndexDefsToEngineIndexDefs(const TQorAdvIndexDefs& advDefs, const db::TFieldDefs& fieldDefs,
                                   TQorIndexDefs& engineDefs);
void EngineIndexDefsToAdvIndexDefs(const TQorIndexDefs& engineDefs, TQorAdvIndexDefs& advDefs);
// The PRIMARY KEY or UNIQUE constraint an index stands for, appended; null for another index.
TQorConstraintDefUnique* CreateConstraintDefFromIndexDef(const TQorIndexDef& indexDef,
                                                         TQorConstraintDefs& constraintDefs);
// Fills one engine index definition: 20048 without a name, 20049 without fields, 20050 for a
// field fieldDefs lacks, 41402 for a maximum indexed size that is not a number from 1 to 65535.
void BuildEngineIndexDef(TQorIndexDef& indexDef, std::string_view name, std::string_view fields,
                         const db::TFieldDefs& fieldDefs, std::string_view maxIndexedSizes,
                         std::string_view caseInsFields, std::string_view descFields,
                         bool temporary, unsigned options);
bool FieldDefExists(const db::TFieldDefs& fieldDefs, std::string_view name);

}  // namespace qor
