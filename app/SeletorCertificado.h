// The certificate layer's questions as Qt dialogs: the chooser lists the certificates of a
// store (holder, serial number, end of validity) and the token PIN is asked in a password box.
// Installed by the program at start-up. GUI thread only.
#pragma once

#include <QDialog>
#include <vector>

#include "platform/crypto/Interacao.h"

class QTableWidget;

namespace app {

// The chooser's window: one row per certificate, the first selected; OK takes the selected row.
class TDlgCertificados : public QDialog {
 public:
  TDlgCertificados(const std::vector<crypto::TCertContextPtr>& certificados, const QString& titulo,
                   const QString& texto, QWidget* parent = nullptr);
  // -1 when none is selected.
  int Escolhido() const;
  QTableWidget* Tabela() const { return tabela_; }

 private:
  QTableWidget* tabela_;
};

// The common name of the certificate's subject (the whole subject when it has none), its
// serial as the certificate layer writes it and the last day of validity as dd/mm/yyyy.
QString TitularDoCertificado(const crypto::TCertContext& contexto);
QString SerieDoCertificado(const crypto::TCertContext& contexto);
QString ValidadeDoCertificado(const crypto::TCertContext& contexto);

class QtSeletorCertificado : public crypto::ISeletorCertificado {
 public:
  crypto::TCertContextPtr Selecionar(const std::vector<crypto::TCertContextPtr>& certificados,
                                     const std::string& titulo, const std::string& texto) override;
};

class QtPedidoPIN : public crypto::IPedidoPIN {
 public:
  bool PedirPIN(const std::string& token, std::string& pin) override;
};

}  // namespace app
