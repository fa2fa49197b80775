/*
 * Builds a small fixed-size dialog that shows a processing notice over a red "Aguarde." label; it
 * has no timer or logic of its own, so its caller must show and close it.
 */
#include "app/Aguarde.h"

#include <QFont>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/widgets/Controls.h"

namespace app {

// The flags ask for a title bar but no close button.
TFrmAguarde::TFrmAguarde(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("FrmAguarde"));
  setWindowTitle(QStringLiteral("Trelm"));
  setFont(QFont(QStringLiteral("Liberation Sans"), 8));
  setFixedSize(337, 123);
  setCursor(Qt::WaitCursor);
  auto* layout = new QVBoxLayout(this);
  auto* painel = new QLabel(QString::fromUtf8("EM PROCESSAMENTO..."), this);
  painel->setObjectName(QStringLiteral("PnlProcessamento"));
  painel->setAlignment(Qt::AlignCenter);
  painel->setFrameShape(QFrame::Panel);
  painel->setFrameShadow(QFrame::Raised);
  // Stretch 1 against the label's default 0 gives this panel the spare height.
  layout->addWidget(painel, 1);
  auto* aguarde = new QLabel(QStringLiteral("Aguarde."), this);
  aguarde->setObjectName(QStringLiteral("LblAguarde"));
  aguarde->setAlignment(Qt::AlignCenter);
  // font() yields a copy, so changes take effect only through setFont.
  QFont negrito = aguarde->font();
  negrito.setBold(true);
  negrito.setPointSize(12);
  aguarde->setFont(negrito);
  widgets::SetFontColor(aguarde, Qt::red);
  layout->addWidget(aguarde);
}

}  // namespace app
