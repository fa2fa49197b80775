/*
 * Keeps one error code per thread, zero until set, so a failure on one thread never overwrites
 * another's.
 */
#include "platform/crypto/UltimoErro.h"

#include "platform/rtl/Text.h"

namespace crypto {

namespace {
thread_local uint32_t tUltimoErro = 0;
}

uint32_t UltimoErro() {
  return tUltimoErro;
}

void DefinirUltimoErro(uint32_t codigo) {
  tUltimoErro = codigo;
}

std::string ErroComoHexa(uint32_t codigo) {
  return rtl::IntToHex(codigo, 8);
}

}  // namespace crypto
