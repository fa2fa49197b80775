#include "platform/xml/Dom.h"

#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include "platform/rtl/Handle.h"
#include "platform/rtl/TextView.h"

namespace xml {

namespace {

using XPathCtxPtr = rtl::CHandle<xmlXPathContext, xmlXPathFreeContext>;
using XPathObjPtr = rtl::CHandle<xmlXPathObject, xmlXPathFreeObject>;

void SemErro(void*, xmlError*) {}

bool Branco(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// xmlns:p="uri" declarations separated by blanks; false on anything else.
bool LerDeclaracoes(std::string_view texto,
                    std::vector<std::pair<std::string, std::string>>& saida) {
  saida.clear();
  size_t i = 0;
  while (true) {
    while (i < texto.size() && Branco(texto[i])) ++i;
    if (i >= texto.size()) return true;
    if (texto.compare(i, 6, "xmlns:") != 0) return false;
    i += 6;
    const size_t igual = texto.find('=', i);
    if (igual == std::string_view::npos || igual == i) return false;
    std::string prefixo(texto.substr(i, igual - i));
    for (char c : prefixo)
      if (!(rtl::IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.')) return false;
    i = igual + 1;
    if (i >= texto.size() || (texto[i] != '"' && texto[i] != '\'')) return false;
    const size_t fim = texto.find(texto[i], i + 1);
    if (fim == std::string_view::npos) return false;
    saida.emplace_back(std::move(prefixo), std::string(texto.substr(i + 1, fim - i - 1)));
    i = fim + 1;
  }
}

}  // namespace

TDOMDocument::TDOMDocument() {
  IniciarLibXml2();
}

bool TDOMDocument::loadXML(std::string_view texto) {
  doc_.reset();
  parseError_ = TParseError{};
  TErroParse erro;
  TOpcoesLeitura opcoes;
  opcoes.manterBrancos = preserveWhiteSpace;
  opcoes.validarDTD = validateOnParse;
  doc_ = LerDocumentoXml(texto, opcoes, erro);
  if (doc_ && xmlDocGetRootElement(doc_.get()) == nullptr) {
    doc_.reset();
    erro.codigo = XML_ERR_DOCUMENT_EMPTY;
    erro.motivo = "Documento sem elemento raiz";
  }
  if (doc_) return true;
  parseError_.errorCode = erro.codigo != 0 ? erro.codigo : XML_ERR_DOCUMENT_EMPTY;
  parseError_.line = erro.linha;
  parseError_.linepos = erro.coluna;
  parseError_.reason = erro.motivo;
  return false;
}

void TDOMDocument::setProperty(const std::string& nome, const std::string& valor) {
  if (nome != "SelectionNamespaces") throw EErroDom("Propriedade desconhecida: " + nome);
  std::vector<std::pair<std::string, std::string>> prefixos;
  if (!LerDeclaracoes(valor, prefixos))
    throw EErroDom("SelectionNamespaces inválido: " + valor.substr(0, 200));
  selectionNamespaces_ = valor;
  prefixos_ = std::move(prefixos);
}

xmlNode* TDOMDocument::selectSingleNode(const std::string& xpath, xmlNode* contexto) const {
  if (!doc_) return nullptr;
  XPathCtxPtr ctx(xmlXPathNewContext(doc_.get()));
  if (!ctx) throw EErroDom("Falha ao criar o contexto XPath");
  // Errors come back as the exception below, never on the standard error output.
  ctx->error = SemErro;
  for (const auto& [prefixo, uri] : prefixos_)
    if (xmlXPathRegisterNs(ctx.get(), reinterpret_cast<const xmlChar*>(prefixo.c_str()),
                           reinterpret_cast<const xmlChar*>(uri.c_str())) != 0)
      throw EErroDom("Falha ao declarar o prefixo " + prefixo);
  XPathObjPtr r(
      xmlXPathNodeEval(contexto != nullptr ? contexto : reinterpret_cast<xmlNode*>(doc_.get()),
                       reinterpret_cast<const xmlChar*>(xpath.c_str()), ctx.get()));
  if (!r) throw EErroDom("Expressão XPath inválida: " + xpath);
  if (r->type != XPATH_NODESET || r->nodesetval == nullptr || r->nodesetval->nodeNr == 0)
    return nullptr;
  xmlNode* no = r->nodesetval->nodeTab[0];
  return no->type == XML_NAMESPACE_DECL ? nullptr : no;
}

TParseError TDOMDocument::validate() {
  TParseError e;
  if (!doc_) {
    e.errorCode = XML_ERR_DOCUMENT_EMPTY;
    e.reason = "Nenhum documento carregado";
    return e;
  }
  if (schemas_ == nullptr) {
    e.errorCode = XML_SCHEMAV_CVC_ELT_1;
    e.reason = "Nenhum schema associado ao documento";
    return e;
  }
  e.errorCode = schemas_->validate(doc_.get(), e.reason);
  return e;
}

std::string TDOMDocument::xml() const {
  return doc_ ? SerializarDocumento(doc_.get(), XML_SAVE_NO_DECL) : std::string();
}

}  // namespace xml
