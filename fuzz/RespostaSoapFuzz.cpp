// libFuzzer target of the reading of a web service's answer that holds no result: any bytes as
// the answer. The reason of a fault is bounded and never cut inside a character, and the defect
// named is one of the documented texts, with the HTTP status after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dfe/RespostaSoap.h"
#include "fuzz/FuzzCheck.h"
#include "platform/rtl/Text.h"

namespace {

using fuzzcheck::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string_view resposta(reinterpret_cast<const char*>(data), size);
  const bool utf8 = rtl::IsValidUtf8(std::string(resposta));

  const std::string motivo = dfe::MotivoSoapFault(resposta);
  Check(motivo.size() <= 300 + 3, "a fault's reason is bounded");
  if (utf8) Check(rtl::IsValidUtf8(motivo), "a reason is cut between characters");

  const std::string defeito =
      dfe::DefeitoResposta(resposta, {"retConsSitCTe", "nfeResultMsg"}, 503);
  Check(defeito.ends_with(" (HTTP 503)"), "the status follows the defect");
  Check(defeito.starts_with("resposta vazia") || defeito.starts_with("resposta não é XML") ||
            defeito.starts_with("SOAP Fault: ") ||
            defeito.starts_with("resposta com o elemento ") ||
            defeito.starts_with("resposta sem o elemento retConsSitCTe ou nfeResultMsg"),
        "a documented defect");
  Check(defeito.size() <= 400, "the defect is bounded");
  if (!motivo.empty())
    Check(defeito.starts_with("SOAP Fault: ") || defeito.starts_with("resposta"),
          "a fault is named as one");
  return 0;
}
