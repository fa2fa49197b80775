/*
 * Holds the installed dialogs in function-local statics, created on first use; getters lend a
 * pointer that stays valid only until the next replacement.
 */
#include "platform/crypto/Interacao.h"

namespace crypto {

namespace {
std::unique_ptr<ISeletorCertificado>& Seletor() {
  static std::unique_ptr<ISeletorCertificado> seletor;
  return seletor;
}
std::unique_ptr<IPedidoPIN>& Pedido() {
  static std::unique_ptr<IPedidoPIN> pedido;
  return pedido;
}
}  // namespace

ISeletorCertificado* SeletorCertificado() {
  return Seletor().get();
}

std::unique_ptr<ISeletorCertificado> DefinirSeletorCertificado(
    std::unique_ptr<ISeletorCertificado> seletor) {
  // After the swap the parameter holds the previous dialog, whose ownership passes to the caller.
  std::swap(Seletor(), seletor);
  return seletor;
}

IPedidoPIN* PedidoPIN() {
  return Pedido().get();
}

std::unique_ptr<IPedidoPIN> DefinirPedidoPIN(std::unique_ptr<IPedidoPIN> pedido) {
  std::swap(Pedido(), pedido);
  return pedido;
}

}  // namespace crypto
