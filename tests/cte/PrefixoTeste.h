// Texts of other systems that write every element of the CT-e namespace under a prefix.
#pragma once

#include <string>

namespace cte::teste {

inline constexpr char kNamespaceCTe[] = "http://www.portalfiscal.inf.br/cte";

// The text with every element of the CT-e namespace written under `prefixo` (the signature's
// elements, in their own namespace, stay as they are), the default declaration made a prefixed
// one.
inline std::string Prefixado(const std::string& xml, const std::string& prefixo) {
  const std::string padrao = std::string(" xmlns=\"") + kNamespaceCTe + "\"";
  const std::string comPrefixo = " xmlns:" + prefixo + "=\"" + kNamespaceCTe + "\"";
  std::string saida;
  int assinatura = 0;  // depth inside a Signature element
  for (size_t i = 0; i < xml.size();) {
    if (xml[i] != '<' || i + 1 >= xml.size() || xml[i + 1] == '?' || xml[i + 1] == '!') {
      saida += xml[i++];
      continue;
    }
    const bool fim = xml[i + 1] == '/';
    const size_t inicioNome = i + (fim ? 2 : 1);
    const size_t fimNome = xml.find_first_of(" \t\r\n/>", inicioNome);
    const std::string nome = xml.substr(inicioNome, fimNome - inicioNome);
    const size_t fimTag = xml.find('>', fimNome);
    std::string resto = xml.substr(fimNome, fimTag + 1 - fimNome);
    const bool vazio = resto.size() >= 2 && resto[resto.size() - 2] == '/';
    if (!fim && nome == "Signature") ++assinatura;
    if (assinatura == 0) {
      for (size_t p = resto.find(padrao); p != std::string::npos; p = resto.find(padrao))
        resto.replace(p, padrao.size(), comPrefixo);
      saida += std::string(fim ? "</" : "<") + prefixo + ":" + nome + resto;
    } else {
      saida += std::string(fim ? "</" : "<") + nome + resto;
    }
    if ((fim || vazio) && nome == "Signature") --assinatura;
    i = fimTag + 1;
  }
  return saida;
}

}  // namespace cte::teste
