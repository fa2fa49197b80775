// What is wrong with a web-service answer that holds no readable result: read from the raw
// answer as text (it may be empty, HTML or a SOAP fault), so that a failed call says why instead
// of failing with no text. The answer comes from a server and is not trusted: the texts returned
// are bounded in size.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dfe {

// The reason of a SOAP fault in the answer (SOAP 1.2 Reason/Text, SOAP 1.1 faultstring), with
// its entities decoded, trimmed and cut to a few hundred characters; "(sem motivo)" for a fault
// that gives none; empty when the answer holds no fault.
std::string MotivoSoapFault(std::string_view resposta);

// The defect of an answer in which none of `elementos` (the names of the result element, in the
// order tried) holds any text: "resposta vazia", "resposta não é XML", "SOAP Fault: <reason>",
// "resposta com o elemento <name> vazio" or "resposta sem o elemento <names joined by " ou ">".
// The HTTP status follows as " (HTTP <n>)" when it is known (above 0).
std::string DefeitoResposta(std::string_view resposta, const std::vector<std::string>& elementos,
                            int statusHttp);

}  // namespace dfe
