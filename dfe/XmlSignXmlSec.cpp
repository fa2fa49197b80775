#include "dfe/XmlSignXmlSec.h"

#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/list.h>
#include <xmlsec/nodeset.h>
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <libxml/c14n.h>
#include <libxml/hash.h>
#include <libxml/valid.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dfe/OpenSSLInit.h"
#include "fiscal/DFeException.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Text.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

constexpr char kDeclaracaoUTF8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr char kErroParse[] = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"";
constexpr char kErroCtx[] = "Erro: Falha ao criar Ctx \"xmlSecDSigCtxCreate\"";
// Certificates one keys manager holds before a new one takes its place.
constexpr size_t kCertificadosPorGerenciador = 256;

std::mutex gMutexXmlSec;
std::string gEngine;

std::string Texto(const xmlChar* s) {
  return s ? reinterpret_cast<const char*>(s) : "";
}

const xmlSecByte* Bytes(const std::string& s) {
  return reinterpret_cast<const xmlSecByte*>(s.data());
}

// The text without any line break, in `saida` (room is kept for what the signer inserts); a
// text of blanks only stays as it is.
void CopiarSemQuebrasDeLinha(std::string_view texto, std::string& saida, size_t folga) {
  saida.reserve(texto.size() + folga);
  saida.assign(texto);
  if (saida.find('\n') == std::string::npos && saida.find('\r') == std::string::npos) return;
  if (std::all_of(saida.begin(), saida.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
    return;
  saida.erase(
      std::remove_if(saida.begin(), saida.end(), [](char c) { return c == '\r' || c == '\n'; }),
      saida.end());
}

// Takes out the first "<?...?>" of the text, where it is, as fiscal::XMLSemDeclaracao does.
void RemoverDeclaracao(std::string& xml) {
  const size_t inicio = xml.find("<?");
  if (inicio == std::string::npos) return;
  const size_t fim = xml.find("?>", inicio + 2);
  if (fim != std::string::npos) xml.erase(inicio, fim + 2 - inicio);
}

// The DOCTYPE goes behind the XML declaration (or instruction) that opens the text, else at its
// very start; after a byte-order mark either way. A "?>" further in (an instruction, a comment or
// text inside the document) is no place for it.
void ColocarDocType(std::string& xml, const std::string& docType) {
  const size_t inicio = xml.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  size_t posicao = inicio;
  if (xml.compare(inicio, 2, "<?") == 0) {
    const size_t fim = xml.find("?>", inicio + 2);
    if (fim != std::string::npos && xml.find('<', inicio + 1) > fim) posicao = fim + 2;
  }
  xml.insert(posicao, docType);
}

// ---- identifiers --------------------------------------------------------------------------------
// xmlsec finds the referenced element by ID, and the identifier attribute becomes one through a
// DOCTYPE put in front of the text. Parsing that DTD, keeping its tables and checking the type
// of every attribute against them costs about a sixth of the parse. Where it makes no difference
// the same attributes are registered on the tree after parsing, in document order, instead.

bool NomeSimples(std::string_view nome) {
  auto letra = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (nome.empty() || !letra(nome.front()) || nome.back() == ':') return false;
  int doisPontos = 0;
  for (char c : nome) {
    if (c == ':') {
      ++doisPontos;
    } else if (!letra(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.') {
      return false;
    }
  }
  return doisPontos <= 1;
}

// No DOCTYPE of its own (beside which ours makes the text unreadable) and plain names, so that
// ours would parse as meant: then the text reads the same with it as without it, identifiers
// aside.
bool DocTypeDispensavel(std::string_view xml, const std::string& elemento,
                        const std::string& atributo) {
  return NomeSimples(elemento) && NomeSimples(atributo) &&
         xml.find("!DOCTYPE") == std::string_view::npos;
}

bool MesmoNomeQualificado(const xmlNs* ns, const xmlChar* local, std::string_view nome) {
  std::string_view nomeLocal = reinterpret_cast<const char*>(local);
  if (ns == nullptr || ns->prefix == nullptr) return nomeLocal == nome;
  std::string_view prefixo = reinterpret_cast<const char*>(ns->prefix);
  return nome.size() == prefixo.size() + 1 + nomeLocal.size() &&
         nome.substr(0, prefixo.size()) == prefixo && nome[prefixo.size()] == ':' &&
         nome.substr(prefixo.size() + 1) == nomeLocal;
}

void SemAvisoDeValidacao(void*, const char*, ...) {}

// The attributes the DOCTYPE would have made IDs. False when the outcome could differ: the tree
// has IDs of its own (xml:id), whose order against these would count, or a value is one the DTD
// would have normalised or left out (empty, with entity parts, blanks at the ends or doubled).
bool RegistrarIds(xmlDoc* doc, const std::string& elemento, const std::string& atributo) {
  if (doc->ids != nullptr) return false;
  // A table for the few identifiers there are; the library's own would have room for 256.
  doc->ids = xmlHashCreateDict(4, doc->dict);
  xmlValidCtxt avisos{};
  avisos.error = SemAvisoDeValidacao;
  avisos.warning = SemAvisoDeValidacao;
  xmlNode* raiz = xmlDocGetRootElement(doc);
  for (xmlNode* no = raiz; no != nullptr;) {
    if (no->type == XML_ELEMENT_NODE && MesmoNomeQualificado(no->ns, no->name, elemento)) {
      for (xmlAttr* a = no->properties; a != nullptr; a = a->next) {
        if (!MesmoNomeQualificado(a->ns, a->name, atributo)) continue;
        if (a->children == nullptr || a->children->type != XML_TEXT_NODE ||
            a->children->next != nullptr || a->children->content == nullptr)
          return false;
        std::string_view valor = reinterpret_cast<const char*>(a->children->content);
        if (valor.empty() || valor.front() == ' ' || valor.back() == ' ' ||
            valor.find("  ") != std::string_view::npos)
          return false;
        xmlAddID(&avisos, doc, a->children->content, a);
      }
    }
    // Document order, without recursion.
    if (no->type == XML_ELEMENT_NODE && no->children != nullptr) {
      no = no->children;
      continue;
    }
    while (no != nullptr && no != raiz && no->next == nullptr) no = no->parent;
    no = (no == nullptr || no == raiz) ? nullptr : no->next;
  }
  return true;
}

bool MesmaLetra(char a, char b) {
  auto maiuscula = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  return maiuscula(a) == maiuscula(b);
}

// Position of the tag (ASCII letters in any case), npos when absent.
size_t ProcurarSemCaixa(std::string_view texto, std::string_view tag, size_t inicio) {
  if (tag.empty() || texto.size() < tag.size()) return std::string_view::npos;
  for (size_t p = texto.find(tag[0], inicio);
       p != std::string_view::npos && p + tag.size() <= texto.size();
       p = texto.find(tag[0], p + 1)) {
    size_t i = 1;
    while (i < tag.size() && MesmaLetra(texto[p + i], tag[i])) ++i;
    if (i == tag.size()) return p;
  }
  return std::string_view::npos;
}

// Content of the first <nome> element, the letters of its tags in any case: what
// fiscal::ExtrairConteudoTag answers ignoring case, without an upper-cased copy of the document
// (its case mapping keeps every ASCII byte in place and never makes one of other bytes).
std::string_view ConteudoTagSemCaixa(std::string_view xml, const std::string& nome) {
  const std::string abre = "<" + nome + ">";
  const size_t p = ProcurarSemCaixa(xml, abre, 0);
  if (p == std::string_view::npos) return {};
  const size_t inicio = p + abre.size();
  const size_t fim = ProcurarSemCaixa(xml, "</" + nome + ">", inicio);
  if (fim == std::string_view::npos) return xml.substr(inicio);
  return xml.substr(inicio, fim - inicio);
}

// ---- canonicalisation ---------------------------------------------------------------------------
// xmlsec asks, for every element, attribute, namespace and text node it canonicalises, whether
// the node is in the reference's node set, and answers by walking from the node up to the root,
// once per node set (the referenced element's tree, less the signature's), scanning each level.
// Those walks cost about as much as the canonicalisation itself. For node sets made only of
// whole trees of elements (what same-document references, the enveloped transform and the
// signed information give), a node that is not itself one of the sets' elements has the answer
// of its parent element: the answers given for elements are kept, and the library is asked only
// for the elements that start a tree, the document's root and the odd node.
class VisibilidadeC14N {
 public:
  // False when the node set has another shape; the library then answers every node.
  bool Preparar(xmlSecNodeSetPtr conjunto) {
    conjunto_ = conjunto;
    bool soIntersecoes = true;
    xmlSecNodeSetPtr atual = conjunto;
    do {
      soIntersecoes = soIntersecoes && atual->op == xmlSecNodeSetIntersection;
      switch (atual->type) {
        case xmlSecNodeSetNormal:
          // The whole document: every node is in it.
          if (atual->nodes != nullptr) return false;
          break;
        case xmlSecNodeSetTree:
        case xmlSecNodeSetTreeWithoutComments:
        case xmlSecNodeSetTreeInvert:
        case xmlSecNodeSetTreeWithoutCommentsInvert:
          if (atual->nodes != nullptr)
            for (int i = 0; i < atual->nodes->nodeNr; ++i) {
              xmlNodePtr no = atual->nodes->nodeTab[i];
              if (no == nullptr || no->type != XML_ELEMENT_NODE) return false;
              raizes_.push_back(no);
            }
          if (apice_ == nullptr && atual->nodes != nullptr && atual->nodes->nodeNr == 1 &&
              (atual->type == xmlSecNodeSetTree || atual->type == xmlSecNodeSetTreeWithoutComments))
            apice_ = atual->nodes->nodeTab[0];
          break;
        default:
          return false;
      }
      atual = atual->next;
    } while (atual != conjunto && atual != nullptr);
    if (!soIntersecoes) apice_ = nullptr;
    return atual == conjunto;
  }

  // The element whose tree holds every node of the set (it meets one element's tree and nothing
  // more), or null.
  xmlNodePtr Apice() const { return apice_; }

  static int Visivel(void* dados, xmlNodePtr no, xmlNodePtr pai) {
    auto* self = static_cast<VisibilidadeC14N*>(dados);
    // Nothing may leave through the library's frames.
    try {
      return self->Responder(no, pai);
    } catch (...) {
      return xmlSecNodeSetContains(self->conjunto_, no, pai);
    }
  }

 private:
  int Responder(xmlNodePtr no, xmlNodePtr pai) {
    if (no == nullptr) return xmlSecNodeSetContains(conjunto_, no, pai);
    int resposta = 0;
    switch (no->type) {
      case XML_ELEMENT_NODE:
        if (Conhecida(no, resposta)) return resposta;
        if (EhRaiz(no) || !DoPai(pai, resposta))
          resposta = xmlSecNodeSetContains(conjunto_, no, pai);
        Guardar(no, resposta);
        return resposta;
      case XML_ATTRIBUTE_NODE:
      case XML_NAMESPACE_DECL:
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (DoPai(pai, resposta)) return resposta;
        return xmlSecNodeSetContains(conjunto_, no, pai);
      default:
        // Comments (some sets leave them out), processing instructions and the rest.
        return xmlSecNodeSetContains(conjunto_, no, pai);
    }
  }

  bool EhRaiz(xmlNodePtr no) const {
    for (xmlNodePtr r : raizes_)
      if (r == no) return true;
    return false;
  }

  // The answer already given for the parent element.
  bool DoPai(xmlNodePtr pai, int& resposta) {
    if (pai == nullptr || pai->type != XML_ELEMENT_NODE) return false;
    if (pai == ultimo_) {
      resposta = ultimaResposta_;
      return true;
    }
    if (!Conhecida(pai, resposta)) return false;
    ultimo_ = pai;
    ultimaResposta_ = resposta;
    return true;
  }

  // Answers by element in an open-addressing table, kept at most half full.
  static size_t Posicao(xmlNodePtr no, size_t mascara) {
    auto v = reinterpret_cast<uintptr_t>(no);
    return static_cast<size_t>((v >> 4) * 0x9E3779B97F4A7C15ull >> 20) & mascara;
  }

  bool Conhecida(xmlNodePtr no, int& resposta) const {
    if (tabela_.empty()) return false;
    const size_t mascara = tabela_.size() - 1;
    for (size_t i = Posicao(no, mascara);; i = (i + 1) & mascara) {
      if (tabela_[i].first == no) {
        resposta = tabela_[i].second;
        return true;
      }
      if (tabela_[i].first == nullptr) return false;
    }
  }

  void Guardar(xmlNodePtr no, int resposta) {
    if (2 * (guardadas_ + 1) > tabela_.size()) {
      std::vector<std::pair<xmlNodePtr, int>> antiga(std::max<size_t>(256, 2 * tabela_.size()));
      antiga.swap(tabela_);
      guardadas_ = 0;
      for (const auto& [n, r] : antiga)
        if (n != nullptr) Guardar(n, r);
    }
    const size_t mascara = tabela_.size() - 1;
    size_t i = Posicao(no, mascara);
    while (tabela_[i].first != nullptr && tabela_[i].first != no) i = (i + 1) & mascara;
    if (tabela_[i].first == nullptr) ++guardadas_;
    tabela_[i] = {no, resposta};
  }

  xmlSecNodeSetPtr conjunto_ = nullptr;
  xmlNodePtr apice_ = nullptr;
  std::vector<xmlNodePtr> raizes_;
  std::vector<std::pair<xmlNodePtr, int>> tabela_;
  size_t guardadas_ = 0;
  xmlNodePtr ultimo_ = nullptr;
  int ultimaResposta_ = 0;
};

// The canonicalisation walks the whole document, asking for every node; for the signed
// information, which is all the signature signs, that is about ten times the nodes written. While
// the node set lies inside one element's tree, the document shows only the path down to that
// element for the time of the walk: every ancestor with that one child, the element with no
// siblings. What is written is the same (the namespaces and xml: attributes in scope are found
// through the parents, which stay); the links are put back before the tree is used again.
class CaminhoAte {
 public:
  // Leaves the document as it is when it cannot keep what it changes.
  CaminhoAte(xmlDocPtr doc, xmlNodePtr alvo) noexcept {
    if (doc == nullptr || alvo == nullptr || alvo->doc != doc) return;
    xmlNodePtr topo = reinterpret_cast<xmlNodePtr>(doc);
    size_t niveis = 0;
    for (xmlNodePtr n = alvo; n != topo; n = n->parent, ++niveis)
      if (n->parent == nullptr || (n->parent != topo && n->parent->type != XML_ELEMENT_NODE))
        return;
    try {
      guardados_.reserve(niveis);
    } catch (...) {
      return;
    }
    for (xmlNodePtr n = alvo; n != topo; n = n->parent) {
      xmlNodePtr pai = n->parent;
      guardados_.push_back({pai, pai->children, pai->last, n, n->prev, n->next});
      pai->children = pai->last = n;
      n->prev = n->next = nullptr;
    }
  }
  ~CaminhoAte() {
    for (auto g = guardados_.rbegin(); g != guardados_.rend(); ++g) {
      g->pai->children = g->filhos;
      g->pai->last = g->ultimo;
      g->no->prev = g->anterior;
      g->no->next = g->proximo;
    }
  }
  CaminhoAte(const CaminhoAte&) = delete;
  CaminhoAte& operator=(const CaminhoAte&) = delete;

 private:
  struct Ligacoes {
    xmlNodePtr pai, filhos, ultimo, no, anterior, proximo;
  };
  std::vector<Ligacoes> guardados_;
};

// ---- library classes with a method of ours ---------------------------------------------------
// A copy of one of xmlsec's transform classes (same name, URI and use) put in the library's place
// in its list of transforms, so that the library makes its objects with it. The objects are the
// library's own, and so are the methods this signer does not replace: they are called with the
// object showing the library's class, as they check it.
template <class Marca>
struct ClasseTrocada {
  static inline struct _xmlSecTransformKlass classe {};
  static inline xmlSecTransformId original = nullptr;

  struct ComoOriginal {
    explicit ComoOriginal(xmlSecTransformPtr t) : transform(t) { t->id = original; }
    ~ComoOriginal() { transform->id = &classe; }
    xmlSecTransformPtr transform;
  };

  template <class F>
  struct Metodo;
  template <class R, class... A>
  struct Metodo<R (*)(xmlSecTransformPtr, A...)> {
    template <R (*_xmlSecTransformKlass::*M)(xmlSecTransformPtr, A...)>
    static R Original(xmlSecTransformPtr t, A... a) {
      ComoOriginal como(t);
      return (original->*M)(t, a...);
    }
  };

  // The copy, every method the library's; the caller then replaces its own.
  static void Copiar(xmlSecTransformId id) {
    original = id;
    classe = *id;
#define TRELM_ORIGINAL(m) \
  classe.m =              \
      id->m ? &Metodo<decltype(classe.m)>::template Original<&_xmlSecTransformKlass::m> : nullptr
    TRELM_ORIGINAL(initialize);
    TRELM_ORIGINAL(finalize);
    TRELM_ORIGINAL(readNode);
    TRELM_ORIGINAL(writeNode);
    TRELM_ORIGINAL(setKeyReq);
    TRELM_ORIGINAL(setKey);
    TRELM_ORIGINAL(verify);
    TRELM_ORIGINAL(getDataType);
    TRELM_ORIGINAL(pushBin);
    TRELM_ORIGINAL(popBin);
    TRELM_ORIGINAL(pushXml);
    TRELM_ORIGINAL(popXml);
    TRELM_ORIGINAL(execute);
#undef TRELM_ORIGINAL
  }

  static void Registrar() {
    xmlSecPtrListPtr lista = xmlSecTransformIdsGet();
    for (xmlSecSize i = 0; i < xmlSecPtrListGetSize(lista); ++i)
      if (xmlSecPtrListGetItem(lista, i) == static_cast<const void*>(original))
        xmlSecPtrListSet(lista, const_cast<_xmlSecTransformKlass*>(&classe), i);
  }
};

// xmlsec's inclusive Canonical XML without comments (the layouts' method), writing node sets
// with the visibility above.
struct MarcaC14N;
using C14N = ClasseTrocada<MarcaC14N>;

int C14NEscreverNos(xmlSecTransformPtr t, xmlSecNodeSetPtr nos, xmlSecTransformCtxPtr ctx) {
  VisibilidadeC14N visibilidade;
  bool preparada = false;
  // Called by the library: nothing may leave through its frames.
  try {
    preparada = nos != nullptr && nos->doc != nullptr && visibilidade.Preparar(nos);
  } catch (...) {
    preparada = false;
  }
  if (!preparada)
    return C14N::Metodo<xmlSecTransformPushXmlMethod>::Original<&_xmlSecTransformKlass::pushXml>(
        t, nos, ctx);
  switch (t->status) {
    case xmlSecTransformStatusNone:
      t->status = xmlSecTransformStatusWorking;
      break;
    case xmlSecTransformStatusWorking:
    case xmlSecTransformStatusFinished:
      return 0;
    default:
      return -1;
  }
  // Written into the next transform, or kept when this one is the last.
  xmlOutputBufferPtr saida = t->next != nullptr ? xmlSecTransformCreateOutputBuffer(t->next, ctx)
                                                : xmlSecBufferCreateOutputBuffer(&t->outBuf);
  if (saida == nullptr) return -1;
  int resultado;
  {
    CaminhoAte caminho(nos->doc, visibilidade.Apice());
    resultado = xmlC14NExecute(nos->doc, VisibilidadeC14N::Visivel, &visibilidade, XML_C14N_1_0,
                               nullptr, 0, saida);
  }
  int fechamento = xmlOutputBufferClose(saida);
  if (resultado < 0 || fechamento < 0) return -1;
  t->status = xmlSecTransformStatusFinished;
  return 0;
}

static_assert(std::is_same_v<xmlSecKeyDataType, unsigned int>,
              "key types are kept as unsigned int");

// The RSA signature methods of the layouts. Before using the key set on the context, the library
// checks its type (private to sign, public to verify), which OpenSSL 3 answers by exporting the
// modulus and exponents, at about a tenth of a signature's cost. The signer reads the type of
// each of its keys once, when it loads it, and while it signs or verifies with that key the
// requirement it is known to meet is not asked again; anyone else's keys are checked as usual.
thread_local xmlSecKeyDataType tTipoDaChave = xmlSecKeyDataTypeUnknown;

struct TipoDaChaveEmUso {
  explicit TipoDaChaveEmUso(xmlSecKeyDataType tipo) { tTipoDaChave = tipo; }
  ~TipoDaChaveEmUso() { tTipoDaChave = xmlSecKeyDataTypeUnknown; }
  TipoDaChaveEmUso(const TipoDaChaveEmUso&) = delete;
  TipoDaChaveEmUso& operator=(const TipoDaChaveEmUso&) = delete;
};

template <class Classe>
int RequisitosDaChave(xmlSecTransformPtr t, xmlSecKeyReqPtr requisitos) {
  int resultado =
      Classe::template Metodo<xmlSecTransformSetKeyRequirementsMethod>::template Original<
          &_xmlSecTransformKlass::setKeyReq>(t, requisitos);
  if (resultado >= 0 && requisitos != nullptr && requisitos->keyType != xmlSecKeyDataTypeUnknown &&
      (tTipoDaChave & requisitos->keyType) != 0)
    requisitos->keyType = xmlSecKeyDataTypeUnknown;
  return resultado;
}

struct MarcaRsaSha1;
struct MarcaRsaSha256;
struct MarcaRsaSha512;

template <class Classe>
void TrocarAssinaturaRsa(xmlSecTransformId id) {
  if (id == nullptr) return;
  Classe::Copiar(id);
  if (id->setKeyReq != nullptr) Classe::classe.setKeyReq = RequisitosDaChave<Classe>;
  Classe::Registrar();
}

// Puts the classes above in the library's places (again after a restart).
void TrocarClasses() {
  C14N::Copiar(xmlSecTransformInclC14NId);
  C14N::classe.pushXml = C14N::original->pushXml ? C14NEscreverNos : nullptr;
  C14N::Registrar();
  TrocarAssinaturaRsa<ClasseTrocada<MarcaRsaSha1>>(xmlSecTransformRsaSha1Id);
  TrocarAssinaturaRsa<ClasseTrocada<MarcaRsaSha256>>(xmlSecTransformRsaSha256Id);
  TrocarAssinaturaRsa<ClasseTrocada<MarcaRsaSha512>>(xmlSecTransformRsaSha512Id);
}

// A verification context, with the key it was lent taken back before it goes.
struct DSigCtx {
  xmlSecDSigCtxPtr p = nullptr;
  ~DSigCtx() {
    if (p == nullptr) return;
    p->signKey = nullptr;
    xmlSecDSigCtxDestroy(p);
  }
};

// A signed document from outside may only point inside itself and use the algorithms of the
// fiscal layouts: no fetching of URIs, no XPath or XSLT transforms.
void RestringirVerificacao(xmlSecDSigCtxPtr ctx) {
  ctx->enabledReferenceUris = static_cast<xmlSecTransformUriType>(
      xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
  ctx->keyInfoReadCtx.retrievalMethodCtx.enabledUris = static_cast<xmlSecTransformUriType>(
      xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument);
  const xmlSecTransformId c14n[] = {
      xmlSecTransformInclC14NId, xmlSecTransformInclC14NWithCommentsId, xmlSecTransformExclC14NId,
      xmlSecTransformExclC14NWithCommentsId};
  for (xmlSecTransformId id : c14n) {
    xmlSecDSigCtxEnableReferenceTransform(ctx, id);
    xmlSecDSigCtxEnableSignatureTransform(ctx, id);
  }
  xmlSecDSigCtxEnableReferenceTransform(ctx, &C14N::classe);
  xmlSecDSigCtxEnableSignatureTransform(ctx, &C14N::classe);
  for (xmlSecTransformId id : {xmlSecTransformEnvelopedId, xmlSecTransformSha1Id,
                               xmlSecTransformSha256Id, xmlSecTransformSha512Id})
    xmlSecDSigCtxEnableReferenceTransform(ctx, id);
  for (xmlSecTransformId id : std::initializer_list<xmlSecTransformId>{
           xmlSecTransformRsaSha1Id, xmlSecTransformRsaSha256Id, xmlSecTransformRsaSha512Id,
           &ClasseTrocada<MarcaRsaSha1>::classe, &ClasseTrocada<MarcaRsaSha256>::classe,
           &ClasseTrocada<MarcaRsaSha512>::classe})
    xmlSecDSigCtxEnableSignatureTransform(ctx, id);
}

// Each reference and each transform of it goes over the document again, and the signed
// information is part of the document: a forged one with thousands of them costs the square of
// its size. The layouts' signatures hold one reference with two transforms, about ten elements.
constexpr int kElementosSignedInfo = 64;

bool AssinaturaExcessiva(xmlNode* assinatura) {
  xmlNode* signedInfo = xmlFirstElementChild(assinatura);
  if (signedInfo == nullptr) return false;
  int elementos = 0;
  for (xmlNode* no = signedInfo->children; no != nullptr;) {
    if (no->type == XML_ELEMENT_NODE && ++elementos > kElementosSignedInfo) return true;
    // Document order, without recursion.
    if (no->type == XML_ELEMENT_NODE && no->children != nullptr) {
      no = no->children;
      continue;
    }
    while (no != nullptr && no != signedInfo && no->next == nullptr) no = no->parent;
    no = (no == nullptr || no == signedInfo) ? nullptr : no->next;
  }
  return false;
}

}  // namespace

void IniciarXmlSec(const std::string& engine) {
  IniciarLibXml2();
  IniciarOpenSSL();
  std::lock_guard lock(gMutexXmlSec);
  if (!gEngine.empty()) return;
  // Errors reach the caller through the results; the library's own report would only go to
  // the standard error output.
  xmlSecErrorsDefaultCallbackEnableOutput(0);
  if (xmlSecInit() < 0) throw EZefoDFeException("Falha ao inicializar Biblioteca XMLSec.");
  if (xmlSecCheckVersionExt(1, 2, 20, xmlSecCheckVersionABICompatible) != 1)
    throw EZefoDFeException("Essa version da Biblioteca XMLSec não é compatível com o Zefo.");
  // Base64 values in one piece (0 is refused, hence a line longer than any value): the signed
  // text loses its line breaks afterwards, and a digest wrapped inside the signed SignedInfo
  // (SHA-512 is longer than a line) would then no longer match the signature.
  xmlSecBase64SetDefaultLineSize(1 << 20);
  // The OpenSSL engine is linked in: there is no library to load for it.
  if (xmlSecCryptoAppInit(nullptr) < 0 || xmlSecCryptoInit() < 0)
    throw EZefoDFeException(
        rtl::Format("Falha ao inicializar a Biblioteca de Criptografia do XMLSec [%s]", {engine}));
  TrocarClasses();
  static bool registrado = false;
  if (!registrado) {
    registrado = true;
    std::atexit(EncerrarXmlSec);
  }
  gEngine = engine;
}

void EncerrarXmlSec() {
  {
    std::lock_guard lock(gMutexXmlSec);
    if (gEngine.empty()) return;
    xmlSecCryptoShutdown();
    xmlSecCryptoAppShutdown();
    xmlSecShutdown();
    gEngine.clear();
  }
  EncerrarLibXml2();
}

std::string MontarDocType(const std::string& infElement, const std::string& IdAttr) {
  std::string atributo = fiscal::TextoOuPadrao(IdAttr, "Id", true);
  std::string modelo = "<!DOCTYPE test [<!ATTLIST &infElement& &IdAttribute& ID #IMPLIED>]>";
  modelo = rtl::StringReplace(modelo, "&infElement&", infElement, false);
  return rtl::StringReplace(modelo, "&IdAttribute&", atributo, false);
}

std::string InserirDocType(const std::string& ConteudoXML, const std::string& DocType) {
  std::string xml;
  xml.reserve(ConteudoXML.size() + DocType.size());
  xml = ConteudoXML;
  ColocarDocType(xml, DocType);
  return xml;
}

TDFeSSLXmlSignXmlSec::TDFeSSLXmlSignXmlSec(TDFeSSL& dfeSSL) : TDFeSSLXmlSignLibXml2(dfeSSL) {}

TDFeSSLXmlSignXmlSec::~TDFeSSLXmlSignXmlSec() {
  LiberarContextoAssinatura();
  if (chave_ != nullptr) xmlSecKeyDestroy(chave_);
  if (chaveSemCertificados_ != nullptr) xmlSecKeyDestroy(chaveSemCertificados_);
  if (chavePublica_ != nullptr) xmlSecKeyDestroy(chavePublica_);
  if (gerenciador_ != nullptr) xmlSecKeysMngrDestroy(gerenciador_);
}

void TDFeSSLXmlSignXmlSec::AjustarParametrosAssinatura(std::string& SignatureNode,
                                                       std::string& SelectionNamespaces) {
  if (SignatureNode.empty()) {
    SignatureNode = Texto(xmlSecNodeSignature);
  } else if (size_t p = SignatureNode.find(':'); p != std::string::npos) {
    SignatureNode = SignatureNode.substr(p + 1);
  }

  const std::string ns = Texto(xmlSecDSigNs);
  if (SelectionNamespaces.empty()) {
    SelectionNamespaces = ns;
    return;
  }
  std::string entreAspas;
  if (size_t a = SelectionNamespaces.find('"'); a != std::string::npos) {
    size_t b = SelectionNamespaces.find('"', a + 1);
    if (b != std::string::npos) entreAspas = SelectionNamespaces.substr(a + 1, b - a - 1);
  }
  SelectionNamespaces = entreAspas.rfind(ns, 0) == 0 ? entreAspas : ns + " " + entreAspas;
}

void TDFeSSLXmlSignXmlSec::LiberarContextoAssinatura() {
  if (contexto_ == nullptr) return;
  contexto_->signKey = nullptr;  // lent, not given
  xmlSecDSigCtxDestroy(contexto_);
  contexto_ = nullptr;
}

void TDFeSSLXmlSignXmlSec::CriarContextoAssinatura() {
  IniciarXmlSec();
  LiberarContextoAssinatura();
  FpDFeSSL.CarregarCertificadoSeNecessario();
  contexto_ = xmlSecDSigCtxCreate(nullptr);
  if (contexto_ == nullptr) throw EZefoDFeException(kErroCtx);

  std::string pfx = FpDFeSSL.SSLCryptClass().CertPFXData();
  if (pfx.empty()) throw EZefoDFeException("Erro: Falha ao ler DadosPFX");
  if (chave_ == nullptr || pfx != chavePFX_ || FpDFeSSL.SenhaEmbaralhada() != chaveSenha_ ||
      FpDFeSSL.ChaveSenha() != chaveSenhaChave_) {
    if (chave_ != nullptr) xmlSecKeyDestroy(chave_);
    if (chaveSemCertificados_ != nullptr) xmlSecKeyDestroy(chaveSemCertificados_);
    chave_ = chaveSemCertificados_ = nullptr;
    chavePFX_.clear();
    std::string senha = FpDFeSSL.Senha();
    chave_ =
        xmlSecCryptoAppKeyLoadMemory(Bytes(pfx), static_cast<xmlSecSize>(pfx.size()),
                                     xmlSecKeyDataFormatPkcs12, senha.c_str(), nullptr, nullptr);
    if (chave_ == nullptr)
      throw EZefoDFeException("Erro: Falha ao ler a Chave Privada de DadosPFX");
    if (xmlSecKeyPtr semCertificados = xmlSecKeyCreate()) {
      xmlSecKeyDataPtr valor = xmlSecKeyDataDuplicate(xmlSecKeyGetValue(chave_));
      if (valor == nullptr || xmlSecKeySetValue(semCertificados, valor) < 0) {
        if (valor != nullptr) xmlSecKeyDataDestroy(valor);
        xmlSecKeyDestroy(semCertificados);
      } else {
        chaveSemCertificados_ = semCertificados;
        tipoChaveSemCertificados_ = xmlSecKeyGetType(chaveSemCertificados_);
      }
    }
    tipoChave_ = xmlSecKeyGetType(chave_);
    chavePFX_ = std::move(pfx);
    chaveSenha_ = FpDFeSSL.SenhaEmbaralhada();
    chaveSenhaChave_ = FpDFeSSL.ChaveSenha();
  }
  // Without the signer's certificate to put in afterwards, xmlsec writes the PFX's ones.
  bool certificadoDepois =
      chaveSemCertificados_ != nullptr && !FpDFeSSL.DadosCertificado().DERBase64().empty();
  contexto_->signKey = certificadoDepois ? chaveSemCertificados_ : chave_;
  tipoChaveEmUso_ = certificadoDepois ? tipoChaveSemCertificados_ : tipoChave_;
}

bool TDFeSSLXmlSignXmlSec::EstaAssinado(const std::string& ConteudoXML,
                                        const std::string& SignatureNode,
                                        const std::string& infElement,
                                        const std::string& SelectionNamespaces, DocXmlPtr& doc) {
  doc.reset();
  std::string nome = SignatureNode, ns = SelectionNamespaces;
  AjustarParametrosAssinatura(nome, ns);
  // An element's name always appears in the text: without it there is nothing to parse for.
  if (nome.empty() || ConteudoXML.find(nome) == std::string::npos) return false;

  DocXmlPtr lido = LerDocumentoXml(ConteudoXML);
  if (!lido) return false;
  try {
    std::string nomeNo = SignatureNode, nsNo = SelectionNamespaces;
    xmlNode* no = LocalizarNoAssinatura(lido.get(), nomeNo, infElement, nsNo);
    if (no == nullptr || Texto(no->name) != nomeNo) return false;
  } catch (const std::exception&) {
    return false;
  }
  doc = std::move(lido);
  return true;
}

std::string TDFeSSLXmlSignXmlSec::AssinarComXmlSec(const std::string& ConteudoXML, DocXmlPtr doc,
                                                   const std::string& SignatureNode,
                                                   const std::string& infElement,
                                                   const std::string& SelectionNamespaces,
                                                   const std::string& IdAttr, bool idsNaArvore) {
  if (rtl::Trim(ConteudoXML).empty()) return "";
  struct Liberar {
    TDFeSSLXmlSignXmlSec& self;
    ~Liberar() { self.LiberarContextoAssinatura(); }
  } liberar{*this};

  CriarContextoAssinatura();
  if (!doc) doc = LerDocumentoXml(ConteudoXML);
  if (!doc) throw EZefoDFeException(kErroParse);
  if (idsNaArvore &&
      !RegistrarIds(doc.get(), infElement, fiscal::TextoOuPadrao(IdAttr, "Id", true))) {
    doc = LerDocumentoXml(InserirDocType(ConteudoXML, MontarDocType(infElement, IdAttr)));
    if (!doc) throw EZefoDFeException(kErroParse);
  }

  std::string nome = SignatureNode, ns = SelectionNamespaces;
  xmlNode* assinatura = LocalizarNoAssinatura(doc.get(), nome, infElement, ns);
  int resultado;
  {
    TipoDaChaveEmUso tipo(tipoChaveEmUso_);
    resultado = xmlSecDSigCtxSign(contexto_, assinatura);
  }
  if (resultado < 0)
    throw EZefoDFeException(rtl::Format("Erro %d: Falha ao assinar o Documento", {resultado}) +
                            "\r\n" + xmlSecErrorsGetMsg(2));
  return GravarDocumentoXml(doc.get());
}

std::string TDFeSSLXmlSignXmlSec::Assinar(
    const std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
    const std::string& SignatureNode, const std::string& SelectionNamespaces,
    const std::string& IdSignature, const std::string& IdAttr) {
  IniciarXmlSec();
  std::string docType = infElement.empty() ? std::string() : MontarDocType(infElement, IdAttr);
  // The line breaks the result loses must not be part of what is signed either. The text is
  // worked on in place, with room for the declaration, the DOCTYPE and the signature.
  std::string xml;
  CopiarSemQuebrasDeLinha(ConteudoXML, xml, sizeof kDeclaracaoUTF8 + docType.size() + 2048);
  bool declaracaoAdicionada = !fiscal::DeclaraUTF8(xml);
  if (declaracaoAdicionada) {
    RemoverDeclaracao(xml);
    xml.insert(0, kDeclaracaoUTF8);
  }
  const bool idsNaArvore =
      !docType.empty() &&
      DocTypeDispensavel(xml, infElement, fiscal::TextoOuPadrao(IdAttr, "Id", true));
  if (!docType.empty() && !idsNaArvore) ColocarDocType(xml, docType);

  // A text that already holds its signature element is signed as it was read here.
  DocXmlPtr doc;
  if (!EstaAssinado(xml, SignatureNode, infElement, SelectionNamespaces, doc))
    xml = InserirModeloAssinatura(xml, true, docElement, IdSignature, IdAttr);

  std::string saida = AssinarComXmlSec(xml, std::move(doc), SignatureNode, infElement,
                                       SelectionNamespaces, IdAttr, idsNaArvore);
  // Normalised while it still has its UTF-8 declaration: without one the normalisation would
  // take the text's first processing instruction for a declaration and drop it.
  saida = AjustarXMLAssinado(saida, FpDFeSSL.DadosCertificado().DERBase64());
  if (declaracaoAdicionada) RemoverDeclaracao(saida);
  if (!docType.empty())
    if (size_t p = saida.find(docType); p != std::string::npos) saida.erase(p, docType.size());
  return saida;
}

bool TDFeSSLXmlSignXmlSec::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                               const std::string& infElement,
                                               const std::string& SignatureNode,
                                               const std::string& SelectionNamespaces,
                                               const std::string& IdSignature,
                                               const std::string& IdAttr) {
  MsgErro.clear();
  IniciarXmlSec();
  const std::string_view certificado = ConteudoTagSemCaixa(ConteudoXML, "X509Certificate");

  // The manager keeps every certificate loaded into it: a new one now and then, so that the
  // documents of many issuers (or forged ones by the thousand) do not make it grow without end.
  if (gerenciador_ != nullptr && certificadosNoGerenciador_.size() >= kCertificadosPorGerenciador) {
    xmlSecKeysMngrDestroy(gerenciador_);
    gerenciador_ = nullptr;
    certificadosNoGerenciador_.clear();
  }
  if (gerenciador_ == nullptr) {
    xmlSecKeysMngrPtr novo = xmlSecKeysMngrCreate();
    if (novo == nullptr) {
      MsgErro = "Erro: Falha ao criar Gerenciador de Chaves \"xmlSecKeysMngrCreate\"";
      return false;
    }
    if (xmlSecCryptoAppDefaultKeysMngrInit(novo) < 0) {
      xmlSecKeysMngrDestroy(novo);
      MsgErro =
          "Erro: Falha ao inicializar o Gerenciador de Chaves "
          "\"xmlSecCryptoAppDefaultKeysMngrInit\"";
      return false;
    }
    gerenciador_ = novo;
  }
  // The certificate of the last verification is already in the manager, with its key decoded.
  const bool mesmoCertificado = chavePublica_ != nullptr && certificado == chavePublicaBase64_;
  std::string der;
  if (!mesmoCertificado) {
    der = rtl::DecodificarBase64(certificado);
    std::string idCertificado = der.empty() ? std::string() : ResumoSHA256(der);
    if (der.empty() || (certificadosNoGerenciador_.count(idCertificado) == 0 &&
                        xmlSecCryptoAppKeysMngrCertLoadMemory(
                            gerenciador_, Bytes(der), static_cast<xmlSecSize>(der.size()),
                            xmlSecKeyDataFormatCertDer, xmlSecKeyDataTypeTrusted) < 0)) {
      MsgErro = "Erro: Falha ao ler informação do Certificado no Gerenciador de Chaves";
      return false;
    }
    certificadosNoGerenciador_.insert(std::move(idCertificado));
  }

  const std::string atributo = fiscal::TextoOuPadrao(IdAttr, "Id", true);
  const bool idsNaArvore =
      !infElement.empty() && DocTypeDispensavel(ConteudoXML, infElement, atributo);
  DocXmlPtr doc =
      LerDocumentoXml(infElement.empty() || idsNaArvore
                          ? ConteudoXML
                          : InserirDocType(ConteudoXML, MontarDocType(infElement, IdAttr)));
  if (doc && idsNaArvore && !RegistrarIds(doc.get(), infElement, atributo))
    doc = LerDocumentoXml(InserirDocType(ConteudoXML, MontarDocType(infElement, IdAttr)));
  if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
    MsgErro = kErroParse;
    return false;
  }

  xmlNode* assinatura = nullptr;
  try {
    std::string nome = SignatureNode, ns = SelectionNamespaces;
    assinatura = LocalizarNoAssinatura(doc.get(), nome, infElement, ns);
  } catch (const std::exception& e) {
    MsgErro = e.what();
    return false;
  }

  if (AssinaturaExcessiva(assinatura)) {
    MsgErro = "Erro: Falha na verificação da Assinatura";
    return false;
  }

  DSigCtx ctx;
  ctx.p = xmlSecDSigCtxCreate(gerenciador_);
  if (ctx.p == nullptr) {
    MsgErro = kErroCtx;
    return false;
  }
  RestringirVerificacao(ctx.p);
  if (!mesmoCertificado) {
    if (chavePublica_ == nullptr || der != chavePublicaDER_) {
      if (chavePublica_ != nullptr) xmlSecKeyDestroy(chavePublica_);
      chavePublica_ = nullptr;
      chavePublicaDER_.clear();
      chavePublicaBase64_.clear();
      chavePublica_ =
          xmlSecCryptoAppKeyLoadMemory(Bytes(der), static_cast<xmlSecSize>(der.size()),
                                       xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
      if (chavePublica_ == nullptr) {
        MsgErro = "Erro: Falha ao ler a Chave Publica do Certificado";
        return false;
      }
      tipoChavePublica_ = xmlSecKeyGetType(chavePublica_);
      chavePublicaDER_ = std::move(der);
    }
    chavePublicaBase64_ = certificado;
  }
  ctx.p->signKey = chavePublica_;
  int verificacao;
  {
    TipoDaChaveEmUso tipo(tipoChavePublica_);
    verificacao = xmlSecDSigCtxVerify(ctx.p, assinatura);
  }
  if (verificacao < 0) {
    MsgErro = "Erro: Falha na verificação da Assinatura";
    return false;
  }
  if (ctx.p->status == xmlSecDSigStatusSucceeded) return true;
  MsgErro = "Erro: Assinatura é inválida";
  return false;
}

bool TDFeSSLXmlSignXmlSec::Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                                   std::string& MsgErro) {
  static const TextosValidacao textos{
      "Erro: unable to parse",
      "Erro: Schema não pode ser carregado ou está corrompido",
      "Erro: unable to create a parser context for the schema",
      "Error: the schema itself is not valid",
      "Error: unable to create a validation context for the schema",
      "",
  };
  IniciarXmlSec();
  return ValidarComSchema(ConteudoXML, ArqSchema, MsgErro, textos);
}

}  // namespace dfe
