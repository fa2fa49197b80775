// Seams through which the certificate layer asks the user: the certificate selection dialog and
// the PIN of a token. The workstation installs its dialogs; tests install scripted answers. With
// nothing installed the chooser answers "cancelled" and no PIN is asked for. Not synchronised:
// install them at start-up or from the thread that uses the layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/CertContext.h"

namespace crypto {

class ISeletorCertificado {
 public:
  virtual ~ISeletorCertificado() = default;
  // Shows the certificates; returns the chosen one, or null when the user cancelled.
  virtual TCertContextPtr Selecionar(const std::vector<TCertContextPtr>& certificados,
                                     const std::string& titulo, const std::string& texto) = 0;
};

class IPedidoPIN {
 public:
  virtual ~IPedidoPIN() = default;
  // Asks the PIN of the token named `token`; false when the user gave none.
  virtual bool PedirPIN(const std::string& token, std::string& pin) = 0;
};

ISeletorCertificado* SeletorCertificado();
// Installs a replacement (null removes it) and returns the previous one.
std::unique_ptr<ISeletorCertificado> DefinirSeletorCertificado(
    std::unique_ptr<ISeletorCertificado> seletor);

IPedidoPIN* PedidoPIN();
std::unique_ptr<IPedidoPIN> DefinirPedidoPIN(std::unique_ptr<IPedidoPIN> pedido);

}  // namespace crypto
