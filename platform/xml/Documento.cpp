#include "platform/xml/Documento.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/rtl/Text.h"

namespace xml {

namespace {

std::mutex gMutex;
bool gIniciada = false;

// What the handlers see while a text is parsed (the parser's _private).
struct TEstadoLeitura {
  // The first reference to an entity the document does not declare. libxml2 takes it for a
  // warning when the DOCTYPE names an external DTD (which is never loaded here) and leaves the
  // reference out of the text; the text is refused instead, as when there is no external DTD.
  bool naoDeclarada = false;
  int linha = 0;
  int coluna = 0;
  std::string motivo;
  // The first fatal error: the parser goes on after it, and what it reports later only follows
  // from it. Namespace errors (a prefix not declared) are not fatal: the text is still read.
  int primeiroCodigo = 0;
  int primeiraLinha = 0;
  int primeiraColuna = 0;
  std::string primeiroMotivo;
  size_t copiado = 0;      // bytes the references to entities have copied
  size_t declaracoes = 0;  // of attributes
  // Namespace declarations of each open element and their sum.
  std::vector<int> namespaces;
  size_t namespacesEmEscopo = 0;
  std::string excesso;  // the message of the bound the parse stopped at
};

TEstadoLeitura* Estado(void* ctxt) {
  return ctxt == nullptr
             ? nullptr
             : static_cast<TEstadoLeitura*>(static_cast<xmlParserCtxtPtr>(ctxt)->_private);
}

// Problems come back through the result, never on the standard error output.
void Silencio(void*, xmlError* e) {
  TEstadoLeitura* estado = e != nullptr ? Estado(e->ctxt) : nullptr;
  if (estado == nullptr) return;
  if (e->level == XML_ERR_FATAL && e->code != 0 && estado->primeiroCodigo == 0) {
    estado->primeiroCodigo = e->code;
    estado->primeiraLinha = e->line;
    estado->primeiraColuna = e->int2;
    estado->primeiroMotivo = e->message != nullptr ? e->message : "XML mal formado";
  }
  if (e->code != XML_WAR_UNDECLARED_ENTITY || estado->naoDeclarada) return;
  estado->naoDeclarada = true;
  estado->linha = e->line;
  estado->coluna = e->int2;
  estado->motivo = e->message != nullptr ? e->message : "Entidade não declarada";
}

// Every reference to an entity looks it up here (and each declaration, in the subset); beyond
// the bound the parse stops.
xmlEntityPtr ObterEntidade(void* ctx, const xmlChar* nome) {
  xmlEntityPtr entidade = xmlSAX2GetEntity(ctx, nome);
  TEstadoLeitura* estado = Estado(ctx);
  if (entidade == nullptr || estado == nullptr || static_cast<xmlParserCtxtPtr>(ctx)->inSubset != 0)
    return entidade;
  // The replacement and the text it is appended to.
  const xmlNode* antes = static_cast<xmlParserCtxtPtr>(ctx)->node != nullptr
                             ? static_cast<xmlParserCtxtPtr>(ctx)->node->last
                             : nullptr;
  estado->copiado += static_cast<size_t>(std::max(entidade->length, 0));
  if (antes != nullptr && antes->type == XML_TEXT_NODE)
    estado->copiado += static_cast<size_t>(xmlStrlen(antes->content));
  if (estado->copiado > kCopiaPorEntidades) {
    estado->excesso = "Erro: XML com referências a entidades demais";
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    return nullptr;
  }
  return entidade;
}

void DeclararAtributo(void* ctx, const xmlChar* elemento, const xmlChar* nome, int tipo, int padrao,
                      const xmlChar* valor, xmlEnumerationPtr lista) {
  TEstadoLeitura* estado = Estado(ctx);
  if (estado != nullptr && ++estado->declaracoes > kDeclaracoesDeAtributos) {
    xmlFreeEnumeration(lista);
    estado->excesso = "Erro: DTD com mais de " + std::to_string(kDeclaracoesDeAtributos) +
                      " declarações de atributos";
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    return;
  }
  xmlSAX2AttributeDecl(ctx, elemento, nome, tipo, padrao, valor, lista);
}

void AbrirElemento(void* ctx, const xmlChar* nome, const xmlChar* prefixo, const xmlChar* uri,
                   int nNamespaces, const xmlChar** namespaces, int nAtributos, int nPadrao,
                   const xmlChar** atributos) {
  xmlSAX2StartElementNs(ctx, nome, prefixo, uri, nNamespaces, namespaces, nAtributos, nPadrao,
                        atributos);
  TEstadoLeitura* estado = Estado(ctx);
  if (estado == nullptr) return;
  estado->namespaces.push_back(std::max(nNamespaces, 0));
  estado->namespacesEmEscopo += estado->namespaces.back();
  if (estado->namespacesEmEscopo > kNamespacesEmEscopo && estado->excesso.empty()) {
    estado->excesso = "Erro: XML com mais de " + std::to_string(kNamespacesEmEscopo) +
                      " declarações de namespace em escopo";
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
  }
}

void FecharElemento(void* ctx, const xmlChar* nome, const xmlChar* prefixo, const xmlChar* uri) {
  xmlSAX2EndElementNs(ctx, nome, prefixo, uri);
  TEstadoLeitura* estado = Estado(ctx);
  if (estado == nullptr || estado->namespaces.empty()) return;
  estado->namespacesEmEscopo -= estado->namespaces.back();
  estado->namespaces.pop_back();
}

void SemAviso(void*, const char*, ...) {}

// The text the parser reads, a piece at a time.
struct TLeituraDeMemoria {
  std::string_view resto;
};

int LerDaMemoria(void* contexto, char* destino, int tamanho) {
  auto* leitura = static_cast<TLeituraDeMemoria*>(contexto);
  const size_t n = std::min(leitura->resto.size(), static_cast<size_t>(std::max(tamanho, 0)));
  std::memcpy(destino, leitura->resto.data(), n);
  leitura->resto.remove_prefix(n);
  return static_cast<int>(n);
}

// External entities are never declared, so they can never be expanded or fetched.
void DeclararEntidade(void* ctx, const xmlChar* name, int type, const xmlChar* publicId,
                      const xmlChar* systemId, xmlChar* content) {
  if (type == XML_INTERNAL_GENERAL_ENTITY || type == XML_INTERNAL_PARAMETER_ENTITY)
    xmlSAX2EntityDecl(ctx, name, type, publicId, systemId, content);
}

void SemSubconjuntoExterno(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}

xmlParserInputPtr SemEntidadeExterna(void*, const xmlChar*, const xmlChar*) {
  return nullptr;
}

int Acrescentar(void* saida, const char* bytes, int n) {
  static_cast<std::string*>(saida)->append(bytes, static_cast<size_t>(n));
  return n;
}

int Fechar(void*) {
  return 0;
}

// ---- plain documents written straight from the tree ---------------------------------------------
// libxml2's writer goes through an output buffer a few bytes at a time, which for a document of a
// few kilobytes costs several times the walk. Documents of the plain kind (a UTF-8 declaration,
// one root element; below it elements, attributes of text and text only) are written here by the
// same rules; anything else goes to libxml2.

bool SoCaracteres(std::string_view s, std::string_view permitidos) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
          permitidos.find(c) != std::string_view::npos))
      return false;
  return true;
}

bool Utf8(std::string_view codificacao) {
  return rtl::SameText(codificacao, "UTF-8") || rtl::SameText(codificacao, "UTF8");
}

bool DocumentoSimples(xmlDoc* doc) {
  if (doc->type != XML_DOCUMENT_NODE || doc->intSubset != nullptr || doc->extSubset != nullptr ||
      doc->encoding == nullptr || !Utf8(Nome(doc->encoding)) ||
      (doc->version != nullptr && !SoCaracteres(Nome(doc->version), ".")) || doc->standalone < -2 ||
      doc->standalone > 1)
    return false;
  xmlNode* raiz = doc->children;
  if (raiz == nullptr || raiz->type != XML_ELEMENT_NODE || raiz->next != nullptr) return false;
  for (xmlNode* no = raiz; no != nullptr;) {
    if (no->type == XML_ELEMENT_NODE) {
      if (no->ns != nullptr && no->ns->prefix != nullptr && no->ns->prefix[0] == '\0') return false;
      for (const xmlNs* ns = no->nsDef; ns != nullptr; ns = ns->next)
        if (ns->type != XML_LOCAL_NAMESPACE || Nome(ns->href).find('"') != std::string_view::npos)
          return false;
      for (const xmlAttr* a = no->properties; a != nullptr; a = a->next) {
        if (a->type != XML_ATTRIBUTE_NODE || a->doc != doc) return false;
        for (const xmlNode* t = a->children; t != nullptr; t = t->next)
          if (t->type != XML_TEXT_NODE) return false;
      }
      if (no->children != nullptr) {
        no = no->children;
        continue;
      }
    } else if (no->type != XML_TEXT_NODE || no->name == xmlStringTextNoenc) {
      return false;
    }
    while (no != raiz && no->next == nullptr) no = no->parent;
    no = no == raiz ? nullptr : no->next;
  }
  return true;
}

// The writer's references: in text <, >, & and CR; in attribute values also the quote, tab and LF.
void Escapar(std::string& saida, std::string_view texto, bool atributo) {
  size_t inicio = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    const char* ref = nullptr;
    switch (texto[i]) {
      case '<':
        ref = "&lt;";
        break;
      case '>':
        ref = "&gt;";
        break;
      case '&':
        ref = "&amp;";
        break;
      case '\r':
        ref = "&#13;";
        break;
      case '"':
        ref = atributo ? "&quot;" : nullptr;
        break;
      case '\n':
        ref = atributo ? "&#10;" : nullptr;
        break;
      case '\t':
        ref = atributo ? "&#9;" : nullptr;
        break;
      default:
        break;
    }
    if (ref == nullptr) continue;
    saida.append(texto.data() + inicio, i - inicio);
    saida += ref;
    inicio = i + 1;
  }
  saida.append(texto.data() + inicio, texto.size() - inicio);
}

void EscreverNomeDoNo(std::string& saida, const xmlNs* ns, const xmlChar* nome) {
  if (ns != nullptr && ns->prefix != nullptr) {
    saida += Nome(ns->prefix);
    saida += ':';
  }
  saida += Nome(nome);
}

void EscreverElementos(std::string& saida, xmlNode* raiz) {
  for (xmlNode* no = raiz; no != nullptr;) {
    if (no->type == XML_ELEMENT_NODE) {
      saida += '<';
      EscreverNomeDoNo(saida, no->ns, no->name);
      for (const xmlNs* ns = no->nsDef; ns != nullptr; ns = ns->next) {
        if (ns->href == nullptr || Nome(ns->prefix) == "xml") continue;
        saida += ns->prefix == nullptr ? " xmlns" : " xmlns:";
        saida += Nome(ns->prefix);
        saida += "=\"";
        saida += Nome(ns->href);
        saida += '"';
      }
      for (const xmlAttr* a = no->properties; a != nullptr; a = a->next) {
        saida += ' ';
        EscreverNomeDoNo(saida, a->ns, a->name);
        saida += "=\"";
        for (const xmlNode* t = a->children; t != nullptr; t = t->next)
          Escapar(saida, Nome(t->content), true);
        saida += '"';
      }
      saida += '>';
      if (no->children != nullptr) {
        no = no->children;
        continue;
      }
      saida += "</";
      EscreverNomeDoNo(saida, no->ns, no->name);
      saida += '>';
    } else {
      Escapar(saida, Nome(no->content), false);
    }
    while (no != raiz && no->next == nullptr) {
      no = no->parent;
      saida += "</";
      EscreverNomeDoNo(saida, no->ns, no->name);
      saida += '>';
    }
    no = no == raiz ? nullptr : no->next;
  }
}

bool GravarDireto(xmlDoc* doc, std::string& saida) {
  if (doc == nullptr || !DocumentoSimples(doc)) return false;
  saida.reserve(8192);
  saida += "<?xml version=\"";
  saida += doc->version != nullptr ? Nome(doc->version) : "1.0";
  saida += "\" encoding=\"";
  saida += Nome(doc->encoding);
  saida += '"';
  if (doc->standalone == 0) saida += " standalone=\"no\"";
  if (doc->standalone == 1) saida += " standalone=\"yes\"";
  saida += "?>\n";
  EscreverElementos(saida, doc->children);
  saida += '\n';
  return true;
}

}  // namespace

std::string GravarDocumentoXml(xmlDoc* doc) {
  std::string saida;
  if (GravarDireto(doc, saida)) return saida;
  xmlSaveCtxtPtr save = xmlSaveToIO(Acrescentar, Fechar, &saida, nullptr, XML_SAVE_NO_EMPTY);
  if (save == nullptr) return "";
  xmlSaveDoc(save, doc);
  xmlSaveClose(save);
  return saida;
}

std::string SerializarDocumento(xmlDoc* doc, int opcoes) {
  std::string saida;
  xmlSaveCtxtPtr save = xmlSaveToIO(Acrescentar, Fechar, &saida, "UTF-8", opcoes);
  if (save == nullptr) return "";
  xmlSaveDoc(save, doc);
  xmlSaveClose(save);
  return saida;
}

xmlOutputBufferPtr SaidaEmString(std::string& saida) {
  return xmlOutputBufferCreateIO(Acrescentar, Fechar, &saida, nullptr);
}

void IniciarLibXml2() {
  std::lock_guard lock(gMutex);
  if (gIniciada) return;
  xmlInitParser();
  // Schema includes and imports are read from local files only, never from the network.
  xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader);
  gIniciada = true;
}

void EncerrarLibXml2() {
  std::lock_guard lock(gMutex);
  if (!gIniciada) return;
  xmlCleanupParser();
  gIniciada = false;
}

namespace {

// The bytes that matter inside a start tag: quotes, "=" and the ends of the tag.
constexpr std::array<bool, 256> kMarcaDeTag = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'"', '\'', '=', '>', '<'}) t[c] = true;
  return t;
}();

}  // namespace

std::string ConferirLimitesXml(std::string_view texto) {
  if (texto.size() > kTamanhoMaximoXml)
    return "Erro: XML maior que o limite de " + std::to_string(kTamanhoMaximoXml) + " bytes";
  // Attributes (namespace declarations included) are counted by their "=" outside quotes
  // inside a start tag; comments, instructions and CDATA sections are skipped whole.
  size_t i = 0;
  const size_t n = texto.size();
  while ((i = texto.find('<', i)) != std::string_view::npos) {
    if (texto.compare(i, 4, "<!--") == 0) {
      const size_t f = texto.find("-->", i + 4);
      i = f == std::string_view::npos ? n : f + 3;
      continue;
    }
    if (texto.compare(i, 9, "<![CDATA[") == 0) {
      const size_t f = texto.find("]]>", i + 9);
      i = f == std::string_view::npos ? n : f + 3;
      continue;
    }
    if (i + 1 < n && (texto[i + 1] == '?' || texto[i + 1] == '!' || texto[i + 1] == '/')) {
      ++i;
      continue;
    }
    size_t atributos = 0;
    for (++i; i < n; ++i) {
      // Names and blanks are passed over by one table look-up a byte.
      while (i < n && !kMarcaDeTag[static_cast<unsigned char>(texto[i])]) ++i;
      if (i >= n) break;
      const char c = texto[i];
      if (c == '"' || c == '\'') {
        // A quoted value is skipped whole; unclosed, it runs to the end of the text.
        const size_t fecha = texto.find(c, i + 1);
        i = fecha == std::string_view::npos ? n : fecha;
      } else if (c == '=') {
        if (++atributos > kAtributosPorElemento)
          return "Erro: Elemento com mais de " + std::to_string(kAtributosPorElemento) +
                 " atributos";
      } else if (c == '>' || c == '<') {
        break;
      }
    }
  }
  return "";
}

DocXmlPtr LerDocumentoXml(std::string_view texto) {
  std::string erro;
  return LerDocumentoXml(texto, erro);
}

DocXmlPtr LerDocumentoXml(std::string_view texto, std::string& erroLimites) {
  TErroParse erro;
  DocXmlPtr doc = LerDocumentoXml(texto, TOpcoesLeitura{}, erro);
  erroLimites = erro.limites ? erro.motivo : std::string();
  return doc;
}

namespace {

// What libxml2 reported, or the given code and reason when it reported nothing.
void CopiarErro(TErroParse& erro, const xmlError* e, int codigo, const char* motivo) {
  erro.codigo = e != nullptr && e->code != 0 ? e->code : codigo;
  erro.linha = e != nullptr ? e->line : 0;
  erro.coluna = e != nullptr ? e->int2 : 0;
  erro.motivo = e != nullptr && e->message != nullptr ? e->message : motivo;
}

}  // namespace

DocXmlPtr LerDocumentoXml(std::string_view texto, const TOpcoesLeitura& opcoes, TErroParse& erro) {
  IniciarLibXml2();
  erro = TErroParse{};
  // Beyond the limits the parse would cost far more than the text's size.
  erro.motivo = ConferirLimitesXml(texto);
  if (!erro.motivo.empty()) {
    erro.codigo = XML_ERR_INTERNAL_ERROR;
    erro.limites = true;
    return nullptr;
  }
  // The parser gets a handler of our own, handed over through the context constructor (which
  // copies it): external entities are never declared, the external subset is never read, and
  // problems come back through the result, never on the standard error output. The project never
  // changes libxml2's process-wide defaults, so no DTD is loaded or validated either.
  xmlSAXHandler sax;
  xmlSAXVersion(&sax, 2);
  sax.entityDecl = DeclararEntidade;
  sax.getEntity = ObterEntidade;
  sax.attributeDecl = DeclararAtributo;
  sax.startElementNs = AbrirElemento;
  sax.endElementNs = FecharElemento;
  sax.externalSubset = SemSubconjuntoExterno;
  sax.resolveEntity = SemEntidadeExterna;
  sax.serror = Silencio;
  sax.warning = SemAviso;
  sax.error = SemAviso;
  sax.fatalError = SemAviso;
  // The whole text is read by the parser from memory (the encoding detected from its first
  // bytes). Not by the push parser: it leaves the carriage returns of line ends in CDATA sections
  // where the line ends should read as one line feed.
  TLeituraDeMemoria leitura{texto};
  xmlParserCtxtPtr ctxt =
      xmlCreateIOParserCtxt(&sax, nullptr, LerDaMemoria, nullptr, &leitura, XML_CHAR_ENCODING_NONE);
  if (ctxt == nullptr) {
    erro.codigo = XML_ERR_NO_MEMORY;
    erro.motivo = "Erro: Falha ao criar o contexto de leitura do XML";
    return nullptr;
  }
  TEstadoLeitura estado;
  ctxt->_private = &estado;
  xmlCtxtUseOptions(ctxt, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR |
                              XML_PARSE_NOWARNING |
                              (opcoes.manterBrancos ? 0 : XML_PARSE_NOBLANKS));
  xmlParseDocument(ctxt);
  DocXmlPtr doc(ctxt->myDoc);
  if (!estado.excesso.empty()) {
    doc.reset();
    erro.codigo = XML_ERR_INTERNAL_ERROR;
    erro.limites = true;
    erro.motivo = std::move(estado.excesso);
  } else if (!ctxt->wellFormed) {
    doc.reset();
    const xmlError* e = xmlCtxtGetLastError(ctxt);
    if (estado.primeiroCodigo != 0) {
      erro.codigo = estado.primeiroCodigo;
      erro.linha = estado.primeiraLinha;
      erro.coluna = estado.primeiraColuna;
      erro.motivo = std::move(estado.primeiroMotivo);
    } else {
      CopiarErro(erro, e, XML_ERR_DOCUMENT_EMPTY, "XML mal formado");
    }
  } else if (estado.naoDeclarada) {
    doc.reset();
    erro.codigo = XML_ERR_UNDECLARED_ENTITY;
    erro.linha = estado.linha;
    erro.coluna = estado.coluna;
    erro.motivo = std::move(estado.motivo);
  }
  xmlFreeParserCtxt(ctxt);
  // Validation on parse: against the document's own internal DTD only (nothing is loaded).
  if (doc && opcoes.validarDTD && xmlGetIntSubset(doc.get()) != nullptr) {
    xmlValidCtxtPtr v = xmlNewValidCtxt();
    if (v != nullptr) {
      v->error = SemAviso;
      v->warning = SemAviso;
      xmlResetLastError();
      // A DOCTYPE that also names an external DTD would have the validator load it from the
      // file or address it names: only the internal subset is checked then.
      xmlDtd* interno = xmlGetIntSubset(doc.get());
      const int valido = interno->ExternalID == nullptr && interno->SystemID == nullptr
                             ? xmlValidateDocument(v, doc.get())
                             : xmlValidateDtdFinal(v, doc.get()) == 1 &&
                                   xmlValidateDtd(v, doc.get(), interno) == 1;
      xmlFreeValidCtxt(v);
      if (valido != 1) {
        const xmlError* e = xmlGetLastError();
        CopiarErro(erro, e, XML_ERR_INTERNAL_ERROR, "Documento inválido");
        doc.reset();
      }
    }
  }
  // libxml2's reasons end in a line break.
  while (!erro.motivo.empty() && (erro.motivo.back() == '\n' || erro.motivo.back() == ' '))
    erro.motivo.pop_back();
  return doc;
}

}  // namespace xml
