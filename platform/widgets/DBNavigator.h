// A row of buttons that moves and edits a dataset through a data source: first, prior, next,
// last, insert, delete, edit, post, cancel and refresh. Each button is enabled only when its
// operation makes sense in the dataset's state (no "prior" on the first row, no "post" outside
// editing, nothing that changes a dataset that may not be changed). Delete asks first. Errors
// of the operations show once through the dialog seam. GUI thread only.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

class QToolButton;

namespace db {
class TDataSource;
}  // namespace db

namespace widgets {

enum class TNavigateBtn {
  nbFirst,
  nbPrior,
  nbNext,
  nbLast,
  nbInsert,
  nbDelete,
  nbEdit,
  nbPost,
  nbCancel,
  nbRefresh
};
constexpr int kNavigateButtons = 10;

class TDBNavigator : public QWidget {
 public:
  explicit TDBNavigator(QWidget* parent = nullptr);
  ~TDBNavigator() override;

  void SetDataSource(db::TDataSource* source);
  db::TDataSource* DataSource() const;
  // Whether Delete asks "Excluir registro?" first (it does by default).
  bool ConfirmDelete = true;

  // What clicking the button does, as the user's click would (disabled buttons do nothing).
  void BtnClick(TNavigateBtn button);
  QToolButton* Button(TNavigateBtn button) const;

 private:
  class Link;
  void UpdateButtons();
  std::unique_ptr<Link> link_;
  std::array<QToolButton*, kNavigateButtons> buttons_{};
};

}  // namespace widgets
