// The wait form the mail actions show while a message is sent.
#pragma once

#include <QDialog>

namespace app {

class TFrmAguarde : public QDialog {
 public:
  explicit TFrmAguarde(QWidget* parent = nullptr);
};

inline TFrmAguarde* FrmAguarde = nullptr;

}  // namespace app
