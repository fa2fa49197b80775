/*
 * Signs, verifies and schema-checks XML on libxml2 trees, while hashes, signatures and certificate
 * data come from FpDFeSSL. Signing turns the text into a tree holding a signature template, fills
 * in the digest, the signature value and the certificate, and writes the tree back as text.
 * Verification checks the document's shape first, then the digest, then the signature over
 * SignedInfo with the certificate the document carries. Signing and verification share one
 * signature search, which raises when it finds nothing. Assinar, VerificarAssinatura and Validar
 * start the library before they parse.
 */
#include "dfe/XmlSignLibXml2.h"

#include <libxml/SAX2.h>
#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "dfe/AssinaturaConferida.h"
#include "dfe/XmlSignText.h"
#include "fiscal/DFeException.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Text.h"
#include "platform/xml/Canonico.h"
#include "platform/xml/Schema.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

// Compared as an exact string with a node's namespace URI, so the trailing # is part of it.
constexpr char kDSigNsLibXml2[] = "http://www.w3.org/2000/09/xmldsig#";
constexpr char kDeclaracaoUTF8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr char kErroParse[] = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"";
constexpr char kErroRaiz[] = "Erro: Falha ao localizar o nó Raiz";
constexpr char kErroNoAssinatura[] = "Erro: Falha ao localizar o nó de Assinatura";

const xmlChar* X(const char* s) {
  return reinterpret_cast<const xmlChar*>(s);
}
// libxml2 leaves names and URIs null where a node has none, and building a std::string from null
// is undefined; null therefore reads as empty.
std::string Texto(const xmlChar* s) {
  return s ? reinterpret_cast<const char*>(s) : "";
}

// Guards gLibXml2Iniciada and the one-time exit registration in IniciarLibXml2.
std::mutex gMutexLib;
bool gLibXml2Iniciada = false;

// ---- canonicalisation -------------------------------------------------------------------------

int NoDoAlvoC14N(void* conferida, xmlNode* no, xmlNode* pai) {
  // During canonicalisation libxml2 passes namespace declarations through the same node pointer,
  // but they are not real tree nodes and have no usable parent link. Such a declaration is
  // therefore visible exactly when the element that carries it, pai, is.
  xmlNode* atual = (no != nullptr && no->type == XML_NAMESPACE_DECL) ? pai : no;
  return NoDoAlvo(*static_cast<const TAssinaturaConferida*>(conferida), atual) ? 1 : 0;
}

std::string NomeLocalLibXml2(const std::string& nome) {
  // Only the part up to the first colon goes: "ds:Signature" gives "Signature", and a name without
  // a colon comes back unchanged.
  size_t p = nome.find(':');
  return p == std::string::npos ? nome : nome.substr(p + 1);
}

}  // namespace

void IniciarLibXml2() {
  // Runs on each call, ahead of the flag test and outside gMutexLib.
  xml::IniciarLibXml2();
  std::lock_guard lock(gMutexLib);
  if (gLibXml2Iniciada) return;
  // Outlives EncerrarLibXml2, which resets only the other flag, so stopping and starting again
  // does not register the exit handler twice.
  static bool registrado = false;
  if (!registrado) {
    registrado = true;
    std::atexit(EncerrarLibXml2);
  }
  gLibXml2Iniciada = true;
}

// Does nothing when the library is not started, so an explicit call followed by the one at exit
// releases the state once.
void EncerrarLibXml2() {
  std::lock_guard lock(gMutexLib);
  if (!gLibXml2Iniciada) return;
  xml::EncerrarLibXml2();
  gLibXml2Iniciada = false;
}

// ---- signature node search ----------------------------------------------------------------------

void TDFeSSLXmlSignLibXml2::AjustarParametrosAssinatura(std::string& SignatureNode,
                                                        std::string& SelectionNamespaces) {
  // Overwrites whatever the caller passed. Callers that still need their own values must hand in
  // copies, as XmlEstaAssinado, Assinar and VerificarAssinatura do.
  SignatureNode = "Signature";
  SelectionNamespaces = kDSigNsLibXml2;
}

bool TDFeSSLXmlSignLibXml2::NoCorresponde(const xmlNode* no, const std::string& nome,
                                          const std::string& namespaceURI) {
  // For a parsed element libxml2 keeps the local name here and the prefix in ns, so nome must come
  // without a prefix: "ds:Signature" would not match a ds:Signature element.
  if (no == nullptr || no->type != XML_ELEMENT_NODE || Texto(no->name) != nome) return false;
  if (namespaceURI.empty()) return true;
  // With a URI asked for, an element in no namespace does not match, even if its name does.
  return no->ns != nullptr && Texto(no->ns->href) == namespaceURI;
}

xmlNode* TDFeSSLXmlSignLibXml2::ProcurarNo(xmlNode* no, const std::string& nome,
                                           const std::string& namespaceURI) {
  if (no == nullptr) return nullptr;
  // A blank name matches the start node itself. Callers for whom blank means "not found" must test
  // it first, as CanonicalizarElemento does.
  if (rtl::Trim(nome).empty() || NoCorresponde(no, nome, namespaceURI)) return no;
  // Depth first, children before following siblings; no recursion, so depth costs no stack.
  xmlNode* atual = no->children;
  while (atual != nullptr) {
    if (NoCorresponde(atual, nome, namespaceURI)) return atual;
    // Only elements are descended into. An entity reference also has children in libxml2, but they
    // point to the entity's declaration, whose parent chain does not lead back to this subtree.
    if (atual->type == XML_ELEMENT_NODE && atual->children != nullptr) {
      atual = atual->children;
      continue;
    }
    // Climbs until some ancestor has a following sibling. In <a><b><c/></b><d/></a> searched from
    // a, the walk visits b and c, climbs from c to b and moves on to d; from d it reaches a and
    // stops. Reaching the start node ends the search, so its own siblings are not visited.
    while (atual != nullptr && atual->next == nullptr) {
      atual = atual->parent;
      if (atual == no) return nullptr;
    }
    if (atual != nullptr) atual = atual->next;
  }
  return nullptr;
}

xmlNode* TDFeSSLXmlSignLibXml2::LocalizarNoAssinatura(xmlDoc* doc, std::string& SignatureNode,
                                                      const std::string& infElement,
                                                      std::string& SelectionNamespaces) {
  xmlNode* raiz = xmlDocGetRootElement(doc);
  if (raiz == nullptr) throw EZefoDFeException(kErroRaiz);
  // Both strings are in-out: after this call the caller's variables hold the name and namespace
  // actually searched for.
  AjustarParametrosAssinatura(SignatureNode, SelectionNamespaces);

  std::string inf = NomeLocalLibXml2(infElement);
  xmlNode* escopo = raiz;
  if (!inf.empty()) {
    xmlNode* elemento = ProcurarNo(raiz, inf, "");
    if (elemento == nullptr) throw EZefoDFeException(kErroRaiz);
    xmlNode* pai = elemento->parent;
    // The signature normally sits beside the signed element, so the search starts at their common
    // parent. In <doc><inf/><Signature/></doc> with infElement "inf", the scope is doc. When the
    // element is the root, its parent is the document node, not an element, and the scope is the
    // element itself.
    escopo = (pai != nullptr && pai->type == XML_ELEMENT_NODE && !Texto(pai->name).empty())
                 ? pai
                 : elemento;
  }

  // The last child is tried before the deep search because ProcurarNo returns the first match in
  // document order, which could be a signature nested in an earlier child.
  xmlNode* no = xmlLastElementChild(escopo);
  if (!NoCorresponde(no, SignatureNode, SelectionNamespaces)) {
    no = ProcurarNo(escopo, SignatureNode, SelectionNamespaces);
    if (no == nullptr) {
      // Nothing under the scope matched, so the same two steps are repeated from the root.
      no = xmlLastElementChild(raiz);
      if (!NoCorresponde(no, SignatureNode, SelectionNamespaces))
        no = ProcurarNo(raiz, SignatureNode, SelectionNamespaces);
    }
  }
  if (no == nullptr) throw EZefoDFeException(kErroNoAssinatura);
  return no;
}

bool TDFeSSLXmlSignLibXml2::XmlEstaAssinado(const std::string& ConteudoXML,
                                            std::string SignatureNode,
                                            const std::string& infElement,
                                            std::string SelectionNamespaces) {
  // The adjusted name is needed for the text test, while the parameters stay as they are for
  // LocalizarNoAssinatura to adjust.
  std::string nome = SignatureNode, ns = SelectionNamespaces;
  AjustarParametrosAssinatura(nome, ns);
  // An element's name always appears in the text: without it there is nothing to parse for.
  if (nome.empty() || ConteudoXML.find(nome) == std::string::npos) return false;

  DocXmlPtr doc = LerDocumentoXml(ConteudoXML);
  if (!doc) return false;
  try {
    xmlNode* no = LocalizarNoAssinatura(doc.get(), SignatureNode, infElement, SelectionNamespaces);
    // "Signed" means only that a signature element is present; its values are not looked at. A
    // template with empty values counts too, so Assinar fills it and does not insert a second one.
    return no != nullptr && Texto(no->name) == SignatureNode;
  } catch (const std::exception&) {
    // LocalizarNoAssinatura reports a missing signature or a missing infElement by raising; here
    // both simply mean "not signed".
    return false;
  }
}

// ---- canonicalisation ---------------------------------------------------------------------------

std::string TDFeSSLXmlSignLibXml2::CanonicalizarNo(xmlDoc* doc, xmlNode* no) {
  if (no == nullptr) throw EZefoDFeException("Nenhum elemento encontrado");
  return Canonicalizar(doc, xml::NaSubarvore, no);
}

std::string TDFeSSLXmlSignLibXml2::CanonicalizarSignedInfo(xmlDoc* doc, xmlNode* no) {
  if (no == nullptr) throw EZefoDFeException("Nenhum elemento encontrado");
  std::string saida;
  if (!xml::CanonicalizarSubarvore(doc, no, saida))
    throw EZefoDFeException("Erro ao aplicar transformação C14N");
  return saida;
}

std::string TDFeSSLXmlSignLibXml2::Canonicalizar(xmlDoc* doc, xmlC14NIsVisibleCallback visivel,
                                                 void* dados) {
  // dados reaches the callback as its first argument, so it must have the type that callback casts
  // to: a node for NaSubarvore, a TAssinaturaConferida for NoDoAlvoC14N.
  std::string saida;
  if (!xml::Canonicalizar(doc, visivel, dados, saida))
    throw EZefoDFeException("Erro ao aplicar transformação C14N");
  return saida;
}

std::string TDFeSSLXmlSignLibXml2::CanonicalizarElemento(xmlDoc* doc, const std::string& nome) {
  std::string local = NomeLocalLibXml2(rtl::Trim(nome));
  xmlNode* raiz = xmlDocGetRootElement(doc);
  // A blank name must not reach ProcurarNo, which would return the root and make the whole
  // document the digest's content. Null makes CanonicalizarNo raise.
  xmlNode* no = local.empty() ? nullptr : ProcurarNo(raiz, local, "");
  return CanonicalizarNo(doc, no);
}

// ---- signing ------------------------------------------------------------------------------------

std::string TDFeSSLXmlSignLibXml2::Assinar(
    const std::string& ConteudoXML, const std::string& docElement, const std::string& infElement,
    const std::string& SignatureNode, const std::string& SelectionNamespaces,
    const std::string& IdSignature, const std::string& IdAttr) {
  IniciarLibXml2();
  // The line breaks the result loses must not be part of what is signed either, or an
  // indented document would come out with a signature that does not verify.
  std::string xml;
  CopiarSemQuebrasDeLinha(ConteudoXML, xml, sizeof kDeclaracaoUTF8);
  // Remembered until the end: a declaration put in here for parsing is taken out of the result
  // again.
  bool declaracaoAdicionada = !fiscal::DeclaraUTF8(xml);
  if (declaracaoAdicionada) {
    // A document can hold only one declaration, so one that does not pass the UTF-8 test goes
    // before the new one is inserted.
    RemoverDeclaracao(xml);
    xml.insert(0, kDeclaracaoUTF8);
  }

  if (!XmlEstaAssinado(xml, SignatureNode, infElement, SelectionNamespaces))
    xml = InserirModeloAssinatura(xml, true, docElement, IdSignature, IdAttr);

  DocXmlPtr doc = LerDocumentoXml(xml);
  if (!doc) throw EZefoDFeException(kErroParse);

  std::string nomeAssinatura = SignatureNode, ns = SelectionNamespaces;
  xmlNode* assinatura = LocalizarNoAssinatura(doc.get(), nomeAssinatura, infElement, ns);
  if (assinatura == nullptr) throw EZefoDFeException(kErroNoAssinatura);

  // The last argument of CalcHash tells a plain digest (false) from a signature (true, used below
  // for SignedInfo). An empty infElement ends here with an exception.
  std::string digest = FpDFeSSL.CalcHash(CanonicalizarElemento(doc.get(), infElement),
                                         FpDFeSSL.SSLDgst(), outBase64, false);
  xmlNode* digestValue = ProcurarNo(assinatura, "DigestValue", "");
  if (digestValue == nullptr) throw EZefoDFeException("Node DigestValue não encontrado");
  // Must happen before SignedInfo is canonicalised: DigestValue lies inside it, and the signature
  // has to cover the final digest.
  xmlNodeSetContent(digestValue, X(digest.c_str()));

  std::string signedInfo =
      CanonicalizarSignedInfo(doc.get(), ProcurarNo(assinatura, "SignedInfo", ""));
  std::string valor = FpDFeSSL.CalcHash(signedInfo, FpDFeSSL.SSLDgst(), outBase64, true);
  xmlNode* signatureValue = ProcurarNo(assinatura, "SignatureValue", "");
  if (signatureValue == nullptr) throw EZefoDFeException("Node SignatureValue não encontrado");
  // SignatureValue and X509Certificate lie outside SignedInfo, so writing them now leaves the
  // signed bytes unchanged.
  xmlNodeSetContent(signatureValue, X(valor.c_str()));

  xmlNode* certificado = ProcurarNo(assinatura, "X509Certificate", "");
  if (certificado == nullptr) throw EZefoDFeException("X509Certificate não encontrado.");
  xmlNodeSetContent(certificado, X(FpDFeSSL.DadosCertificado().DERBase64().c_str()));

  std::string saida = GravarDocumentoXml(doc.get());
  doc.reset();
  if (declaracaoAdicionada) RemoverDeclaracao(saida);
  // The input's own breaks were gone before the digest was taken, so this does not alter the
  // signed content.
  RemoverQuebrasDeLinha(saida);
  return saida;
}

// ---- verification -------------------------------------------------------------------------------

bool TDFeSSLXmlSignLibXml2::VerificarAssinatura(const std::string& ConteudoXML,
                                                std::string& MsgErro, const std::string& infElement,
                                                const std::string& SignatureNode,
                                                const std::string& SelectionNamespaces,
                                                const std::string& IdSignature,
                                                const std::string& IdAttr) {
  MsgErro.clear();
  IniciarLibXml2();
  // Whatever happens, the certificate used here is not left in place of the signer's.
  struct Descarregar {
    TDFeSSL& ssl;
    // Runs on the early returns and on exceptions too, hence also when no certificate was loaded
    // here. Callers that go on to sign need to load theirs again.
    ~Descarregar() { ssl.DescarregarCertificado(); }
  } descarregar{FpDFeSSL};

  DocXmlPtr doc = LerDocumentoXml(ConteudoXML, MsgErro);
  if (!MsgErro.empty()) return false;
  if (!doc) {
    MsgErro = kErroParse;
    return false;
  }
  if (xmlDocGetRootElement(doc.get()) == nullptr) {
    MsgErro = kErroRaiz;
    return false;
  }

  std::string nomeAssinatura = SignatureNode, ns = SelectionNamespaces;
  // The node returned is not used. The call raises when there is no signature, so that case leaves
  // as an exception and not as false with a message.
  LocalizarNoAssinatura(doc.get(), nomeAssinatura, infElement, ns);
  TAssinaturaConferida c;
  // Fills c with the target, the digest, the signature data and the certificate that the steps
  // below use; an empty message means the shape was accepted.
  MsgErro = ConferirDocumentoAssinado(ConteudoXML, doc.get(), infElement, IdAttr, c);
  if (!MsgErro.empty()) return false;

  // A reference to the element itself covers what the shape check has just canonicalised (the
  // signature lies beside the element, never inside it).
  const std::string canonico =
      c.alvo == c.assinado ? std::move(c.canonico) : Canonicalizar(doc.get(), NoDoAlvoC14N, &c);
  if (!FpDFeSSL.ValidarHash(canonico, c.digest, c.digestValue, false)) {
    MsgErro = rtl::Format("DigestValue não confere. Conteúdo de \"%s\" foi alterado", {infElement});
    return false;
  }
  // Only the certificate of the signature's own KeyInfo.
  // As the document writes it when it holds no blanks: encoding the decoded bytes again would
  // only give the same text back.
  const bool semBrancos = std::none_of(c.certificado64.begin(), c.certificado64.end(), [](char b) {
    return b == ' ' || b == '\t' || b == '\r' || b == '\n';
  });
  // Must precede the last ValidarHash, which checks the signature against the public key loaded
  // here.
  if (!FpDFeSSL.CarregarCertificadoPublico(semBrancos ? c.certificado64
                                                      : rtl::CodificarBase64(c.certificadoDER))) {
    MsgErro = "Erro: Falha ao ler a Chave Publica do Certificado";
    return false;
  }
  std::string signedInfo = CanonicalizarSignedInfo(doc.get(), c.signedInfo);
  // A signature that does not match gives false with MsgErro still empty, so callers must read the
  // return value.
  return FpDFeSSL.ValidarHash(signedInfo, c.metodo, c.signatureValue, true);
}

// ---- schema validation --------------------------------------------------------------------------

bool TDFeSSLXmlSignLibXml2::Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                                    std::string& MsgErro) {
  // Filled by position: the order must follow the fields of TextosValidacao, or failures would be
  // reported with each other's messages.
  static const TextosValidacao textos{
      kErroParse,
      "Erro: Schema não pode ser carregado ou está corrompido",
      "Erro: Não foi possivel criar um contexto para o Schema",
      "Erro: Schema inválido",
      "Error: não foi possivel criar um contexto de validação para o Schema",
      "Erro indefinido, ao validar o Documento com o Schema",
  };
  IniciarLibXml2();
  return ValidarComSchema(ConteudoXML, ArqSchema, MsgErro, textos);
}

bool TDFeSSLXmlSignLibXml2::ValidarComSchema(const std::string& ConteudoXML,
                                             const std::string& ArqSchema, std::string& MsgErro,
                                             const TextosValidacao& textos) {
  DocXmlPtr doc = LerDocumentoXml(ConteudoXML, MsgErro);
  if (!MsgErro.empty()) return false;
  if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
    MsgErro = textos.semDocumento;
    return false;
  }

  // A compiled schema serves until its file changes.
  xml::TFalhaSchema falha;
  // The local keeps the compiled schema alive while its raw pointer is used for validation.
  const auto schema = xml::SchemaCompilado(ArqSchema, falha);
  switch (falha) {
    case xml::TFalhaSchema::Arquivo:
      MsgErro = textos.semSchema;
      return false;
    case xml::TFalhaSchema::Contexto:
      MsgErro = textos.semContextoSchema;
      return false;
    case xml::TFalhaSchema::Invalido:
      MsgErro = textos.schemaInvalido;
      return false;
    case xml::TFalhaSchema::Nenhuma:
      break;
  }
  const xml::TResultadoValidacao r = xml::ValidarComSchema(schema.get(), doc.get());
  if (r.semContexto) {
    MsgErro = textos.semContextoValidacao;
    return false;
  }
  if (r.codigo == 0) return true;
  // A recorded error shows its code and reason, as in "1871 - reason"; without one only the
  // generic text is available.
  if (r.registrado)
    MsgErro = std::to_string(r.codigo) + " - " + r.motivo;
  else
    MsgErro = textos.erroIndefinido;
  return false;
}

}  // namespace dfe
