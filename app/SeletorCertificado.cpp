/*
 * Shows certificates in a modal table and hands back the chosen one, and asks for a token's PIN.
 * Selecionar builds the dialog, whose rows are filled by the three text functions, and turns the
 * selected row back into an entry of the caller's list. This relies on row i standing for
 * certificate i, so the table must not be sorted or filtered. Cancelling either question gives a
 * plain negative answer, nullptr or false.
 */
#include "app/SeletorCertificado.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QVBoxLayout>

#include "dfe/DFeWinCrypt.h"
#include "platform/rtl/DateFormat.h"

namespace app {

QString TitularDoCertificado(const crypto::TCertContext& contexto) {
  const X509_NAME* nome = X509_get_subject_name(contexto.Certificado());
  // Starting from -1 searches from the first entry, so the first common name is taken when there
  // are several.
  const int i = X509_NAME_get_index_by_NID(nome, NID_commonName, -1);
  if (i >= 0) {
    const ASN1_STRING* valor = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i));
    // OpenSSL allocates this buffer and the caller must free it, which is done once QString has
    // copied the bytes. A negative length means the conversion failed, and the whole subject is
    // used instead.
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, valor);
    if (n >= 0) {
      QString r = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
      OPENSSL_free(utf8);
      return r;
    }
  }
  return QString::fromStdString(dfe::GetSubjectName(contexto));
}

QString SerieDoCertificado(const crypto::TCertContext& contexto) {
  return QString::fromStdString(dfe::GetSerialNumber(contexto));
}

QString ValidadeDoCertificado(const crypto::TCertContext& contexto) {
  const rtl::TDateTime fim = dfe::GetNotAfter(&contexto);
  // A date of 0 is treated as no date and leaves the cell empty.
  return fim == 0 ? QString() : QString::fromStdString(rtl::FormatDateTime("dd/mm/yyyy", fim));
}

TDlgCertificados::TDlgCertificados(const std::vector<crypto::TCertContextPtr>& certificados,
                                   const QString& titulo, const QString& texto, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("DlgCertificados"));
  setWindowTitle(titulo);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(texto, this));
  tabela_ = new QTableWidget(static_cast<int>(certificados.size()), 3, this);
  tabela_->setObjectName(QStringLiteral("TblCertificados"));
  tabela_->setHorizontalHeaderLabels({QStringLiteral("Titular"),
                                      QString::fromUtf8("Número de Série"),
                                      QStringLiteral("Validade")});
  tabela_->setSelectionBehavior(QAbstractItemView::SelectRows);
  tabela_->setSelectionMode(QAbstractItemView::SingleSelection);
  tabela_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tabela_->verticalHeader()->hide();
  for (int i = 0; i < static_cast<int>(certificados.size()); ++i) {
    // Each pointer is dereferenced without a test, so the list must not contain null.
    const crypto::TCertContext& c = *certificados[static_cast<size_t>(i)];
    // The table takes ownership of its items.
    tabela_->setItem(i, 0, new QTableWidgetItem(TitularDoCertificado(c)));
    tabela_->setItem(i, 1, new QTableWidgetItem(SerieDoCertificado(c)));
    tabela_->setItem(i, 2, new QTableWidgetItem(ValidadeDoCertificado(c)));
  }
  tabela_->resizeColumnsToContents();
  tabela_->horizontalHeader()->setStretchLastSection(true);
  // Preselecting the first row lets OK work at once; an empty list has no row to select.
  if (!certificados.empty()) tabela_->selectRow(0);
  layout->addWidget(tabela_);
  auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(botoes, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // A double click on a row counts as OK.
  connect(tabela_, &QTableWidget::cellDoubleClicked, this, &QDialog::accept);
  layout->addWidget(botoes);
  resize(620, 280);
}

int TDlgCertificados::Escolhido() const {
  const auto linhas = tabela_->selectionModel()->selectedRows();
  return linhas.isEmpty() ? -1 : linhas.front().row();
}

crypto::TCertContextPtr QtSeletorCertificado::Selecionar(
    const std::vector<crypto::TCertContextPtr>& certificados, const std::string& titulo,
    const std::string& texto) {
  // The active window becomes the parent, so the dialog opens over it.
  TDlgCertificados dialogo(certificados, QString::fromStdString(titulo),
                           QString::fromStdString(texto), QApplication::activeWindow());
  if (dialogo.exec() != QDialog::Accepted) return nullptr;
  const int i = dialogo.Escolhido();
  // OK with no row selected arrives here as -1 and is answered like a cancel.
  if (i < 0 || i >= static_cast<int>(certificados.size())) return nullptr;
  return certificados[static_cast<size_t>(i)];
}

bool QtPedidoPIN::PedirPIN(const std::string& token, std::string& pin) {
  bool ok = false;
  const QString texto = QInputDialog::getText(
      QApplication::activeWindow(), QStringLiteral("PIN"),
      QString::fromUtf8("Informe o PIN de ") + QString::fromStdString(token) + QStringLiteral(":"),
      QLineEdit::Password, QString(), &ok);
  // An empty PIN counts as a refusal, and `pin` is written only when the result is true.
  if (!ok || texto.isEmpty()) return false;
  pin = texto.toStdString();
  return true;
}

}  // namespace app
