#include "dfe/RespostaSoap.h"

#include <algorithm>

#include "fiscal/XmlText.h"
#include "platform/rtl/Text.h"
#include "platform/rtl/TextView.h"

namespace dfe {

namespace {

// A fault reason longer than this is cut: it only goes into a message.
constexpr size_t kMaxMotivo = 300;

bool Espaco(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool CharNome(char c) {
  return rtl::IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.';
}

// Position of the first start tag of the local name `nome` (with or without a prefix) from
// `de`; npos when there is none.
size_t InicioTag(std::string_view t, std::string_view nome, size_t de = 0) {
  for (size_t p = t.find(nome, de); p != std::string_view::npos; p = t.find(nome, p + 1)) {
    const size_t q = p + nome.size();
    if (q >= t.size() || !(Espaco(t[q]) || t[q] == '>' || t[q] == '/')) continue;
    // Back over a prefix to the '<' of a start tag.
    size_t a = p;
    if (a > 0 && t[a - 1] == ':') {
      --a;
      while (a > 0 && CharNome(t[a - 1])) --a;
    }
    if (a > 0 && t[a - 1] == '<') return a - 1;
  }
  return std::string_view::npos;
}

// Trimmed text content of the first element of the local name `nome` from `de`: the text up to
// the next '<' after its start tag; empty when missing or self-closed.
std::string TextoDe(std::string_view t, std::string_view nome, size_t de = 0) {
  const size_t p = InicioTag(t, nome, de);
  if (p == std::string_view::npos) return {};
  const size_t fim = t.find('>', p);
  if (fim == std::string_view::npos || t[fim - 1] == '/') return {};
  const size_t fecha = t.find('<', fim + 1);
  return rtl::Trim(std::string(t.substr(
      fim + 1, fecha == std::string_view::npos ? std::string_view::npos : fecha - fim - 1)));
}

std::string_view SemEspacosIniciais(std::string_view t) {
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  while (!t.empty() && Espaco(t.front())) t.remove_prefix(1);
  return t;
}

}  // namespace

std::string MotivoSoapFault(std::string_view respostaRecebida) {
  // A comment is no content, though a fault commented out inside one has the tags searched for.
  const std::string semComentarios = fiscal::SemComentariosXML(respostaRecebida);
  const std::string_view resposta = semComentarios;
  const size_t fault = InicioTag(resposta, "Fault");
  if (fault == std::string_view::npos) return {};
  std::string motivo;
  const size_t reason = InicioTag(resposta, "Reason", fault);
  if (reason != std::string_view::npos) motivo = TextoDe(resposta, "Text", reason);
  if (motivo.empty()) motivo = TextoDe(resposta, "faultstring", fault);
  motivo = rtl::Trim(fiscal::TratarEntidadesXML(motivo));
  if (motivo.empty()) return "(sem motivo)";
  if (motivo.size() > kMaxMotivo) motivo = rtl::Utf8Cut(motivo, kMaxMotivo) + "...";
  return motivo;
}

std::string DefeitoResposta(std::string_view resposta, const std::vector<std::string>& elementos,
                            int statusHttp) {
  const std::string http = statusHttp > 0 ? " (HTTP " + std::to_string(statusHttp) + ")" : "";
  const std::string_view inicio = SemEspacosIniciais(resposta);
  if (inicio.empty()) return "resposta vazia" + http;
  // A comment is no content, though it may hold the tags searched for below ("<html>", an old
  // result or fault commented out).
  const std::string semComentarios = fiscal::SemComentariosXML(inicio);
  resposta = semComentarios;
  const std::string_view conteudo = SemEspacosIniciais(resposta);
  const std::string cabeca = rtl::LowerCase(std::string(conteudo.substr(0, 512)));
  if (inicio.front() != '<' || (!conteudo.empty() && conteudo.front() != '<') ||
      cabeca.find("<html") != std::string::npos ||
      cabeca.find("<!doctype html") != std::string::npos)
    return "resposta não é XML" + http;
  const std::string fault = MotivoSoapFault(resposta);
  if (!fault.empty()) return "SOAP Fault: " + fault + http;
  for (const std::string& e : elementos)
    if (InicioTag(resposta, e) != std::string_view::npos)
      return "resposta com o elemento " + e + " vazio" + http;
  std::string nomes;
  for (const std::string& e : elementos) nomes += (nomes.empty() ? "" : " ou ") + e;
  return "resposta sem o elemento " + nomes + http;
}

}  // namespace dfe
