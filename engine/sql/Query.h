// The query component: a dataset over the result of its SQL text. The text is run by a
// statement processor made when the query is prepared; parameters come from Params or, for a
// detail query, from the current record of the master dataset named by DataSource. A result
// whose operator tree is a single table is live when RequestLive is set: rows edited through the
// query land in that table.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/dataset/DataSet.h"
#include "engine/sql/SqlStatements.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/Filer.h"
#include "platform/dataset/Params.h"
#include "platform/rtl/StringList.h"

namespace qor {

class TQorQuery;

// The link to a detail query's master: a move or a whole-record change reruns the query.
class TQorQueryDataLink : public db::TDetailDataLink {
 public:
  explicit TQorQueryDataLink(TQorQuery& query) : query_(query) {}
  db::TDataSet* DetailDataSet() const override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(db::TField* field) override;
  void CheckBrowseMode() override;

 private:
  TQorQuery& query_;
};

class TQorQuery : public TQorDataSet {
 public:
  explicit TQorQuery(db::TComponent* owner = nullptr);
  ~TQorQuery() override;

  // The SQL lines; a change closes and unprepares the query and parses the parameters again.
  rtl::TStringList& SQL() { return sql_; }
  // Replaces the lines when the text differs (the query stays open otherwise).
  void SetSQL(const std::string& text);
  db::TParams& Params() { return params_; }
  // Values of same-named parameters are copied.
  void SetParams(const db::TParams& value) { params_.AssignValues(value); }
  db::TParam& ParamByName(std::string_view name) { return params_.ParamByName(name); }
  int ParamCount() const { return params_.Count(); }
  bool ParamCheck = true;
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool value);
  // The text as last parsed for parameters (markers replaced by "?").
  const std::string& Text() const { return text_; }
  // A statement's bytes kept with the query when it is streamed (the property "Data"); the
  // engine runs the SQL text, not these. Any change of the SQL drops them.
  const std::optional<std::string>& SQLBinary() const { return sqlBinary_; }
  void SetSQLBinary(std::optional<std::string> bytes) { sqlBinary_ = std::move(bytes); }

  // Streamed with a form: the dataset's properties; SQL, ParamCheck and RequestLive when they
  // differ from the ancestor's (or the defaults); DataSource, by the name of a data source of
  // the same owner, found when the form has been read (Loaded; EReadError when the owner has
  // no data source of that name); "Data" when there are SQLBinary bytes, "ParamData" (the
  // parameters with their names, types and values) when they differ from the ancestor's or, without
  // one, when there are any.
  void DefinePublished(db::TFiler& filer) override;
  void DefineProperties(db::TFiler& filer) override;
  void Loaded() override;

  db::TDataSource* DataSource() const { return dataLink_.DataSource(); }
  // "Circular datalinks are not allowed" for a source linked to this query.
  void SetDataSource(db::TDataSource* source);
  db::TDataSource* GetDataSource() const override { return dataLink_.DataSource(); }

  bool Prepared() const { return prepared_; }
  // Prepare or UnPrepare, so that a query prepared by its property holds its database as one
  // prepared by the call does.
  void SetPrepared(bool value) { value ? Prepare() : UnPrepare(); }
  void Prepare();
  void UnPrepare();
  // Runs the statement without a result (the query must be closed).
  void ExecSQL();
  // While prepared the processor's count; otherwise the last one kept (-1 when unknown or
  // after a result set).
  int64_t RowsAffected() const;
  TQorSQLProcessor* StmtHandle() const { return processor_.get(); }
  // Also true while the open result is not live.
  bool ReadOnly() const { return TQorDataSet::ReadOnly() || resultReadOnly_; }

  // For a provider: ExecSQL; the parameters (copied when any are given, and the query closed);
  // a text that is not empty replaces the SQL; the table of a one-table SELECT; the inherited
  // order, else the one of the text's ORDER BY.
  void PSExecute() override { ExecSQL(); }
  const db::TParams* PSGetParams() override { return &params_; }
  void PSSetParams(const db::TParams& params) override;
  void PSSetCommandText(const std::string& text) override;
  std::string PSGetTableName() override;
  std::unique_ptr<db::TIndexDef> PSGetDefaultOrder() override;

  void Disconnect() override;
  void SetDBFlag(TQorDBFlag flag, bool value) override;
  // The master's fields named by the parameters, and those of this query of the same names.
  void GetDetailLinkFields(std::vector<db::TField*>& masterFields,
                           std::vector<db::TField*>& detailFields);
  // The master moved: the query runs again with the new values.
  void RefreshParams();

 protected:
  void OpenCursor() override;
  bool GetCanModify() const override { return !ReadOnly(); }
  void InternalRefresh() override;

 private:
  void SQLChanged();
  // The text the engine runs: the lines joined by their line break, except where SetSQL gave
  // the text and nothing changed the lines since; a line break inside quotes is then kept as
  // written, as a value written over two lines holds it.
  std::string SQLText() const;
  // Makes or frees the statement processor (30141 for a query holding a cursor).
  void ChangePrepared(bool value);
  // Opening (true) gives the result cursor; execution gives null.
  TQorCursor* ExecuteStatement(bool open);
  void SetParamsFromMaster();
  void HandParamsToProcessor();

  rtl::TStringList sql_;
  db::TParams params_;
  TQorQueryDataLink dataLink_{*this};
  // The result table a reopen of the same text may take over; before the processor, so that
  // the processor's statement gives its table back before the keeper goes.
  TQorResultTableKeeper resultKeeper_;
  std::unique_ptr<TQorLocalSQLProcessor> processor_;
  std::string text_;
  // The text SetSQL gave, as SQLText runs it, until the lines change by other means.
  std::optional<std::string> writtenSQL_;
  bool settingSQL_ = false;
  std::optional<std::string> sqlBinary_;
  // The DataSource named by a stream, until Loaded finds it.
  std::optional<std::string> streamedDataSource_;
  bool requestLive_ = false;
  bool prepared_ = false;
  bool executing_ = false;
  bool takeRowsAffected_ = false;
  int64_t rowsAffected_ = -1;
  bool destroying_ = false;
  bool resultReadOnly_ = false;
};

}  // namespace qor
