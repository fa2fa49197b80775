// The statements that define tables and indexes and those that control transactions:
// CREATE / DROP / TRUNCATE / ALTER / RENAME TABLE, CREATE / DROP INDEX, START TRANSACTION,
// COMMIT and ROLLBACK. They do no work of their own on a database file: each turns its text
// into calls of a table component (TQorTable) with advanced field and index definitions, or of
// the query's database component.
//
// Every statement checks that nothing follows its last word: CREATE, DROP and TRUNCATE TABLE
// raise 30246, the others 20260 ("End of SQL command expected, ..."). Execution failures of
// CREATE, DROP, TRUNCATE and ALTER TABLE are wrapped in the statement's own code (30248, 30250,
// 30491, 30265) around the component's message; the index and transaction statements let the
// component's errors through. The components a statement makes are freed in every case. One
// statement object belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/Compression.h"
#include "engine/core/FieldTypes.h"
#include "engine/core/QorVariant.h"
#include "engine/sql/SqlStatements.h"

namespace qor {

// One column as written in SQL. Each setting has a flag saying whether the text gave it, so
// that ALTER TABLE MODIFY changes only what was written.
class TSQLFieldDef {
 public:
  std::string FieldName;
  bool CreateIfNotExists = false;
  bool newFieldType = false;
  TQorAdvancedFieldType FieldType = aftUnknown;
  bool newLength = false;
  int32_t Length = 0;
  bool newRequired = false;
  bool Required = false;
  bool newAutoincIncrement = false;
  int64_t AutoincIncrement = 1;
  bool newAutoincLastValue = false;
  int64_t AutoincLastValue = 0;
  bool newAutoincMinValue = false;
  int64_t AutoincMinValue = 0;
  bool newAutoincMaxValue = false;
  int64_t AutoincMaxValue = INT64_MAX;
  bool newAutoincCycled = false;
  bool AutoincCycled = false;
  bool newBlobBlockSize = false;
  int32_t BlobBlockSize = 0;
  bool newBlobCompressionAlgorithm = false;
  TQorCompressionAlgorithm BlobCompressionAlgorithm = acaNone;
  bool newBlobCompressionMode = false;
  uint8_t BlobCompressionMode = 0;
  bool newDefaultValue = false;
  TQorVariant DefaultValue;
  bool newMinValue = false;
  TQorVariant MinValue;
  bool newMaxValue = false;
  TQorVariant MaxValue;

  // Copies the settings the text gave into an advanced field definition.
  void ApplyTo(TQorAdvFieldDef& def) const;
};

class TSQLFieldDefs {
 public:
  TSQLFieldDef& AddCreated() { return *items_.emplace_back(std::make_unique<TSQLFieldDef>()); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TSQLFieldDef& Items(int32_t index) const { return *items_.at(static_cast<size_t>(index)); }

 private:
  std::vector<std::unique_ptr<TSQLFieldDef>> items_;
};

struct TSQLIndexField {
  std::string FieldName;
  bool desc = false;
  bool nocase = false;
};

// A key written in a table's element list (PRIMARY KEY, UNIQUE, INDEX).
struct TSQLIndexEntry {
  std::string IndexName;
  bool Unique = false;
  bool Primary = false;
  std::vector<TSQLIndexField> IndexFields;
};

// The base of the table statements: the table's name and the column and key definitions.
class TQorDDLTableManipulation : public TQorSQLCommand {
 public:
  std::string Password;
  std::string DatabaseName;  // a database file name; empty for the query's database
  std::string TableName;
  std::string TableAlias;
  bool InMemory = false;
  TSQLFieldDefs SQLFieldDefs;
  std::vector<TSQLIndexEntry> IndexEntries;

 protected:
  using TQorSQLCommand::TQorSQLCommand;
  // The element list from its "(" (30226) to its ")"; the token after it becomes current.
  void ParseElementList();
  // Raises endCode with the "Unexpected token" text when a token is left in the command.
  void CheckCommandEnd(int32_t endCode);
  // The table component for the statement's table and, for a database file, the database
  // component made for it; with columns, the advanced field definitions are the statement's.
  void PrepareTable(std::unique_ptr<TQorDatabase>& database, std::unique_ptr<TQorTable>& table,
                    bool withColumns);
  // The key entries as index definitions of the table (advanced and restructure forms).
  void AddIndexEntries(TQorTable& table) const;

 private:
  void ParseColumn();
  void ParseColumnType(TSQLFieldDef& def);
  void ParseAutoincOptions(TSQLFieldDef& def);
  void ParseDefault(TSQLFieldDef& def, bool& defaultSeen);
  // Index columns from "(" to ")"; the token after it becomes current.
  void ParseIndexColumns(TSQLIndexEntry& entry);
  // The next token as a signed 64-bit integer (30292 for another token, 30291 out of range);
  // endCode at the end of the command.
  int64_t ReadInteger(int32_t endCode);
};

class TQorDDLCreateTable : public TQorDDLTableManipulation {
 public:
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  bool FCreateIfNotExists = false;

 private:
  friend class TQorSQLCommand;
  using TQorDDLTableManipulation::TQorDDLTableManipulation;
};

class TQorDDLDropTable : public TQorDDLTableManipulation {
 public:
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  bool IfExists = false;

 private:
  friend class TQorSQLCommand;
  using TQorDDLTableManipulation::TQorDDLTableManipulation;
};

class TQorDDLTruncateTable : public TQorDDLTableManipulation {
 public:
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;

 private:
  friend class TQorSQLCommand;
  using TQorDDLTableManipulation::TQorDDLTableManipulation;
};

enum TAlterType : uint8_t { atAdd, atDrop, atModify, atRenameColumn, atRenameTable };

// ADD, DROP and MODIFY rebuild the table: a new table is made under a name of its own, the
// rows are copied into it column by column (a renamed column keeps its data), and only then
// does it replace the old one; a failure before that point leaves the old table as it was.
class TQorDDLAlterTable : public TQorDDLTableManipulation {
 public:
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;

  TAlterType AlterType = atAdd;
  std::string NewPassword;
  bool NewEncrypted = false;
  std::vector<std::string> DropColumnNamesList;
  std::vector<std::string> RenameColumnOldNamesList;
  std::vector<std::string> RenameColumnNewNamesList;
  std::string NewTableName;

 protected:
  friend class TQorSQLCommand;
  using TQorDDLTableManipulation::TQorDDLTableManipulation;

 private:
  void Execute();
};

class TQorDDLRenameTable : public TQorDDLAlterTable {
 public:
  void Parse() override;

 private:
  friend class TQorSQLCommand;
  using TQorDDLAlterTable::TQorDDLAlterTable;
};

class TQorDDLCreateIndex : public TQorSQLCommand {
 public:
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;

  bool Unique = false;
  std::string IndexName, DatabaseFileName, TableName, TableAlias, Password;
  bool InMemory = false;
  std::vector<TSQLIndexField> IndexFields;

 private:
  friend class TQorSQLCommand;
  using TQorSQLCommand::TQorSQLCommand;
};

class TQorDDLDropIndex : public TQorSQLCommand {
 public:
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;

  std::string IndexName, DatabaseFileName, TableName, TableAlias, Password;
  bool InMemory = false;

 private:
  friend class TQorSQLCommand;
  using TQorSQLCommand::TQorSQLCommand;
};

// The transaction statements act on the query's database component (attached for the time of
// the statement when the query holds none).
class TQorSQLStartTransaction : public TQorSQLCommand {
 public:
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;

 private:
  friend class TQorSQLCommand;
  using TQorSQLCommand::TQorSQLCommand;
};

// COMMIT [WORK] [FLUSH]: FLUSH also flushes the file buffers.
class TQorSQLCommit : public TQorSQLCommand {
 public:
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;
  bool FFlush = false;

 private:
  friend class TQorSQLCommand;
  using TQorSQLCommand::TQorSQLCommand;
};

// ROLLBACK [WORK].
class TQorSQLRollback : public TQorSQLCommand {
 public:
  void Parse() override;
  void ExecSQL(TQorDataSet* query, bool isRoot, bool requestLive, bool& readOnly,
               TQorAO* parentQueryAO, TQorCursor* parentCursor) override;

 private:
  friend class TQorSQLCommand;
  using TQorSQLCommand::TQorSQLCommand;
};

}  // namespace qor
