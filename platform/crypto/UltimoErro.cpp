#include "platform/crypto/UltimoErro.h"

#include <cstdio>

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
  char texto[9];
  std::snprintf(texto, sizeof texto, "%08X", codigo);
  return texto;
}

}  // namespace crypto
