// libFuzzer target of the municipality list reader: any bytes as an imported CSV file. Reading
// never raises; every line it accepts fits TABELA_MUNC (a valid code under its state, texts within
// their columns and storable), its codes are unique, and every refusal says something.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/Municipios.h"
#include "fiscal/StateCodes.h"
#include "platform/rtl/Text.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

bool Cabe(const std::string& texto) {
  if (!rtl::IsValidUtf8(texto) || rtl::Utf8Length(texto) > app::kTamanhoNomeMunicipio) return false;
  for (char32_t cp : rtl::Utf8Decode(texto))
    if (cp < 0x20 || rtl::UnicodeToCp1252(cp) < 0) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // With and without the header, so that the lines themselves are reached.
  for (const std::string& csv :
       {std::string(bytes),
        "CODMUNCIBGE,MUNC,GRAFIA_ALTERNATIVA,GRAFIA_SEM_ACENTO,CODUF\n" + std::string(bytes)}) {
    std::vector<std::string> recusas;
    const std::vector<app::TMunicipio> lidos = app::LerMunicipios(csv, recusas);
    std::set<std::string> codigos;
    for (const app::TMunicipio& m : lidos) {
      Require(m.CODMUNCIBGE.size() == 7 &&
              fiscal::CodigoMunicipioEhValido(std::stoll(m.CODMUNCIBGE)));
      Require(m.CODUF == m.CODMUNCIBGE.substr(0, 2));
      Require(!m.MUNC.empty() && Cabe(m.MUNC) && Cabe(m.GRAFIA_ALTERNATIVA) &&
              Cabe(m.GRAFIA_SEM_ACENTO) && !m.GRAFIA_SEM_ACENTO.empty());
      Require(codigos.insert(m.CODMUNCIBGE).second);
    }
    for (const std::string& r : recusas) Require(!r.empty());
  }
  return 0;
}
