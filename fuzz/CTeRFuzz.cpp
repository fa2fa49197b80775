// libFuzzer target of the CT-e XML reader: any text may be refused only with the reader's
// documented errors; any other exception aborts, and the sanitizers catch the rest.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fiscal/CTeR.h"
#include "fiscal/DFeException.h"
#include "platform/rtl/Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fiscal::TCTe cte;
  fiscal::TCTeR leitor(cte);
  leitor.Leitor().Arquivo.assign(reinterpret_cast<const char*>(data), size);
  try {
    leitor.LerXml();
  } catch (const fiscal::EZefoDFeException&) {
  } catch (const rtl::EConvertError&) {
  }
  return 0;
}
