// A data-aware grid: the rows of a dataset, seen through a data link, in a table view. The view
// holds only the rows the link sees (as many as fit on the screen); its vertical scroll bar and
// the keys move the dataset, which reads the records that come into view. Painting reads the
// window's record buffers and never the dataset's records.
//
// Keys: Up and Down move a row (Down past the last row appends one, when the dataset may be
// changed), Page Up and Page Down a screen, Ctrl+Home and Ctrl+End to the ends, Insert inserts a
// row, Ctrl+Delete deletes the current one after asking, Escape cancels the row being edited.
// The wheel, over the rows or the bar, moves the current row as many rows a notch as the
// desktop scrolls lines, never past the ends.
// Typing starts editing a cell; the row is posted when the dataset leaves it (moving, the
// navigator's post, CheckBrowseMode). A column with a pick list edits with a drop-down list of
// its entries; the field keeps what it can hold of the entry chosen, so "01-KG" is stored "01" in
// a two-character field. Any other text typed or pasted that is longer than its text field is
// refused, naming the column, rather than cut (a letter and a combining accent count as the one
// letter stored). Every error (a refused post, a text the field
// does not take) shows once through the dialog seam. GUI thread only.
#pragma once

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

class QAbstractItemModel;
class QScrollBar;
class QTableView;

namespace db {
class TDataSource;
class TField;
}  // namespace db

namespace widgets {

struct TColumn {
  std::string FieldName;  // matched without regard to case
  std::string Title;      // empty: the field's display label
  int Width = 0;          // pixels; 0: the view's default
  std::vector<std::string> PickList;
  bool ReadOnly = false;
};

class TDBGrid : public QWidget {
 public:
  explicit TDBGrid(QWidget* parent = nullptr);
  ~TDBGrid() override;

  // nullptr unbinds the grid.
  void SetDataSource(db::TDataSource* source);
  db::TDataSource* DataSource() const;
  // No columns: one column per visible field of the dataset, in field order.
  void SetColumns(std::vector<TColumn> columns);
  const std::vector<TColumn>& Columns() const;
  // The grid as a whole refuses edits (the dataset may still be changed elsewhere).
  void SetReadOnly(bool value);
  bool ReadOnly() const;

  // The field shown in a column; nullptr when the dataset is closed or has no such field.
  db::TField* ColumnField(int column) const;
  // The column the cursor stands in.
  int SelectedIndex() const;
  void SetSelectedIndex(int column);

  // The pieces, for layouts and tests: the table view (its model's rows are the link's rows)
  // and the scroll bar that moves the dataset.
  QTableView* View() const;
  QAbstractItemModel* Model() const;
  QScrollBar* ScrollBar() const;

 protected:
  // The view's resizing sets how many rows the link sees.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace widgets
