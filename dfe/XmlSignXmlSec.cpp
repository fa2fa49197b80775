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

#include "dfe/AssinaturaConferida.h"
#include "dfe/XmlSignText.h"
#include "fiscal/DFeException.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/crypto/OpenSSLInit.h"
#include "platform/crypto/Pkcs12.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Text.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

constexpr char kDeclaracaoUTF8XmlSec[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr char kErroParseXmlSec[] = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"";
constexpr char kErroCtx[] = "Erro: Falha ao criar Ctx \"xmlSecDSigCtxCreate\"";
// Certificates one keys manager holds before a new one takes its place.
constexpr size_t kCertificadosPorGerenciador = 256;

std::mutex gMutexXmlSec;
std::string gEngine;

const xmlChar* X(const std::string& s) {
  return reinterpret_cast<const xmlChar*>(s.c_str());
}

std::string TextoXmlSec(const xmlChar* s) {
  return s ? reinterpret_cast<const char*>(s) : "";
}

const xmlSecByte* Bytes(const std::string& s) {
  return reinterpret_cast<const xmlSecByte*>(s.data());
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

// The attributes the DOCTYPE would have made IDs. False when the outcome could differ: the tree
// has IDs of its own (xml:id), whose order against these would count, or a value is one the DTD
// would have normalised or left out (empty, with entity parts, blanks at the ends or doubled).
bool RegistrarIds(xmlDoc* doc, const std::string& elemento, const std::string& atributo) {
  if (doc->ids != nullptr) return false;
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
        // Without a validation context a repeated value is left out silently, the first kept.
        xmlAddID(nullptr, doc, a->children->content, a);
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

// ---- keys ---------------------------------------------------------------------------------------
// xmlsec finds the key of a signature through the context's keys manager: by the KeyName the
// signature names or, with none, the first key of the manager that meets the requirements.
// Setting a manager up reads the system's trusted certificates, which costs far more than a
// signature: the signer's manager holds its one key, the verifier's the keys of the document
// certificates seen so far, each named after its certificate's digest.
KeysMngrPtr NovoGerenciador() {
  KeysMngrPtr gerenciador(xmlSecKeysMngrCreate());
  if (gerenciador && xmlSecCryptoAppDefaultKeysMngrInit(gerenciador.get()) < 0) gerenciador.reset();
  return gerenciador;
}

bool EntregarChave(xmlSecKeysMngrPtr gerenciador, ChaveXmlSecPtr chave) {
  if (!chave || xmlSecCryptoAppDefaultKeysMngrAdoptKey(gerenciador, chave.get()) < 0) return false;
  chave.release();  // the manager owns it now
  return true;
}

// The key's value alone, without the certificates it was read with: xmlsec copies a key, its
// certificates included, each time the manager hands it out, and decoding a certificate again
// costs more than checking a signature. The key itself when its value cannot be taken apart.
ChaveXmlSecPtr SomenteValor(ChaveXmlSecPtr chave) {
  ChaveXmlSecPtr valorSo(xmlSecKeyCreate());
  xmlSecKeyDataPtr valor =
      valorSo ? xmlSecKeyDataDuplicate(xmlSecKeyGetValue(chave.get())) : nullptr;
  if (valor == nullptr) return chave;
  if (xmlSecKeySetValue(valorSo.get(), valor) < 0) {
    xmlSecKeyDataDestroy(valor);
    return chave;
  }
  return valorSo;
}

// Only the layouts' algorithms: inclusive Canonical XML 1.0, the enveloped-signature transform,
// SHA-1 or SHA-256 digests, RSA-SHA1 or RSA-SHA256 signatures (the document was checked for them
// before; this keeps xmlsec itself from running anything else).
void RestringirTransformacoes(xmlSecDSigCtxPtr ctx) {
  for (xmlSecTransformId id : {xmlSecTransformInclC14NId, xmlSecTransformEnvelopedId,
                               xmlSecTransformSha1Id, xmlSecTransformSha256Id})
    xmlSecDSigCtxEnableReferenceTransform(ctx, id);
  for (xmlSecTransformId id :
       {xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id, xmlSecTransformRsaSha256Id})
    xmlSecDSigCtxEnableSignatureTransform(ctx, id);
}

}  // namespace

void IniciarXmlSec(const std::string& engine) {
  IniciarLibXml2();
  crypto::IniciarOpenSSL();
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

TDFeSSLXmlSignXmlSec::~TDFeSSLXmlSignXmlSec() = default;

void TDFeSSLXmlSignXmlSec::AjustarParametrosAssinatura(std::string& SignatureNode,
                                                       std::string& SelectionNamespaces) {
  if (SignatureNode.empty()) {
    SignatureNode = TextoXmlSec(xmlSecNodeSignature);
  } else if (size_t p = SignatureNode.find(':'); p != std::string::npos) {
    SignatureNode = SignatureNode.substr(p + 1);
  }

  const std::string ns = TextoXmlSec(xmlSecDSigNs);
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

DSigCtxPtr TDFeSSLXmlSignXmlSec::CriarContextoAssinatura() {
  IniciarXmlSec();
  FpDFeSSL.CarregarCertificadoSeNecessario();
  std::string pfx = FpDFeSSL.SSLCryptClass().CertPFXData();
  if (pfx.empty()) throw EZefoDFeException("Erro: Falha ao ler DadosPFX");
  // Without the signer's certificate to put in afterwards, xmlsec writes the PFX's ones.
  const bool certificadoDepois = !FpDFeSSL.DadosCertificado().DERBase64().empty();
  if (!gerenciadorAssinatura_ || pfx != chavePFX_ || FpDFeSSL.SenhaEmbaralhada() != chaveSenha_ ||
      FpDFeSSL.ChaveSenha() != chaveSenhaChave_ || certificadoDepois != semCertificados_) {
    gerenciadorAssinatura_.reset();
    chavePFX_.clear();
    std::string senha = FpDFeSSL.Senha();
    ChaveXmlSecPtr chave(
        xmlSecCryptoAppKeyLoadMemory(Bytes(pfx), static_cast<xmlSecSize>(pfx.size()),
                                     xmlSecKeyDataFormatPkcs12, senha.c_str(), nullptr, nullptr));
    if (!chave) {
      // xmlsec opens only a file whose MAC checks with the password as given; the certificate
      // back ends also take one without a MAC, or with a MAC over no password. Such a file is
      // handed over again in the form xmlsec opens, with the same key and certificates.
      const std::string comMac = crypto::PKCS12ComMAC(pfx, senha);
      if (!comMac.empty())
        chave.reset(xmlSecCryptoAppKeyLoadMemory(
            Bytes(comMac), static_cast<xmlSecSize>(comMac.size()), xmlSecKeyDataFormatPkcs12,
            senha.c_str(), nullptr, nullptr));
    }
    if (!chave) throw EZefoDFeException("Erro: Falha ao ler a Chave Privada de DadosPFX");
    // The same key without the PFX's certificates: the signed text gets the signer's
    // certificate afterwards anyway, so xmlsec need not encode and write them first.
    if (certificadoDepois) chave = SomenteValor(std::move(chave));
    gerenciadorAssinatura_ = NovoGerenciador();
    if (!gerenciadorAssinatura_ || !EntregarChave(gerenciadorAssinatura_.get(), std::move(chave))) {
      gerenciadorAssinatura_.reset();
      throw EZefoDFeException(kErroCtx);
    }
    chavePFX_ = std::move(pfx);
    chaveSenha_ = FpDFeSSL.SenhaEmbaralhada();
    chaveSenhaChave_ = FpDFeSSL.ChaveSenha();
    semCertificados_ = certificadoDepois;
  }
  DSigCtxPtr contexto(xmlSecDSigCtxCreate(gerenciadorAssinatura_.get()));
  if (!contexto) throw EZefoDFeException(kErroCtx);
  // A signature element already in the text is signed as it stands: its references may name
  // the document or its elements only, never a file or an address to read.
  contexto->enabledReferenceUris = xmlSecTransformUriTypeEmpty | xmlSecTransformUriTypeSameDocument;
  return contexto;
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
    if (no == nullptr || TextoXmlSec(no->name) != nomeNo) return false;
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
  DSigCtxPtr contexto = CriarContextoAssinatura();
  if (!doc) doc = LerDocumentoXml(ConteudoXML);
  if (!doc) throw EZefoDFeException(kErroParseXmlSec);
  if (idsNaArvore &&
      !RegistrarIds(doc.get(), infElement, fiscal::TextoOuPadrao(IdAttr, "Id", true))) {
    doc = LerDocumentoXml(InserirDocType(ConteudoXML, MontarDocType(infElement, IdAttr)));
    if (!doc) throw EZefoDFeException(kErroParseXmlSec);
  }

  std::string nome = SignatureNode, ns = SelectionNamespaces;
  xmlNode* assinatura = LocalizarNoAssinatura(doc.get(), nome, infElement, ns);
  const int resultado = xmlSecDSigCtxSign(contexto.get(), assinatura);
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
  CopiarSemQuebrasDeLinha(ConteudoXML, xml, sizeof kDeclaracaoUTF8XmlSec + docType.size() + 2048);
  bool declaracaoAdicionada = !fiscal::DeclaraUTF8(xml);
  if (declaracaoAdicionada) {
    RemoverDeclaracao(xml);
    xml.insert(0, kDeclaracaoUTF8XmlSec);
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
  (void)IdSignature;
  MsgErro.clear();
  IniciarXmlSec();
  DocXmlPtr doc = LerDocumentoXml(ConteudoXML, MsgErro);
  if (!MsgErro.empty()) return false;
  if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
    MsgErro = kErroParseXmlSec;
    return false;
  }
  try {
    std::string nome = SignatureNode, ns = SelectionNamespaces;
    LocalizarNoAssinatura(doc.get(), nome, infElement, ns);
  } catch (const std::exception& e) {
    MsgErro = e.what();
    return false;
  }
  TAssinaturaConferida c;
  MsgErro = ConferirDocumentoAssinado(ConteudoXML, doc.get(), infElement, IdAttr, c);
  if (!MsgErro.empty()) return false;

  // The reference resolves to the element checked above and to no other.
  if (c.atributoId != nullptr) {
    xmlChar* valor = xmlNodeListGetString(doc.get(), c.atributoId->children, 1);
    xmlIDPtr id = valor == nullptr ? nullptr : xmlAddID(nullptr, doc.get(), valor, c.atributoId);
    xmlFree(valor);
    if (id == nullptr) {
      MsgErro = "Erro: Falha na verificação da Assinatura";
      return false;
    }
  }
  // The key is the checked certificate's, found by name in the manager: KeyInfo (outside what
  // is signed) is left naming it alone, so that xmlsec takes no key from anywhere else.
  const std::string nomeChave = rtl::CodificarBase64(crypto::ResumoSHA256(c.certificadoDER));
  if (gerenciadorVerificacao_ && chavesNoGerenciador_.size() >= kCertificadosPorGerenciador) {
    gerenciadorVerificacao_.reset();
    chavesNoGerenciador_.clear();
  }
  if (!gerenciadorVerificacao_) gerenciadorVerificacao_ = NovoGerenciador();
  if (!gerenciadorVerificacao_) {
    MsgErro = "Erro: Falha ao criar Gerenciador de Chaves \"xmlSecKeysMngrCreate\"";
    return false;
  }
  if (chavesNoGerenciador_.count(nomeChave) == 0) {
    ChaveXmlSecPtr chave(xmlSecCryptoAppKeyLoadMemory(
        Bytes(c.certificadoDER), static_cast<xmlSecSize>(c.certificadoDER.size()),
        xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr));
    // Found by name, the key's certificate plays no part in the check: its value is enough.
    if (chave) chave = SomenteValor(std::move(chave));
    if (!chave || xmlSecKeySetName(chave.get(), X(nomeChave)) < 0 ||
        !EntregarChave(gerenciadorVerificacao_.get(), std::move(chave))) {
      MsgErro = "Erro: Falha ao ler a Chave Publica do Certificado";
      return false;
    }
    chavesNoGerenciador_.insert(nomeChave);
  }
  xmlNode* dados = xmlFirstElementChild(c.keyInfo);
  xmlUnlinkNode(dados);
  xmlFreeNode(dados);
  if (xmlNewTextChild(c.keyInfo, c.keyInfo->ns, X("KeyName"), X(nomeChave)) == nullptr) {
    MsgErro = "Erro: Falha na verificação da Assinatura";
    return false;
  }

  DSigCtxPtr ctx(xmlSecDSigCtxCreate(gerenciadorVerificacao_.get()));
  if (!ctx) {
    MsgErro = kErroCtx;
    return false;
  }
  RestringirTransformacoes(ctx.get());
  if (xmlSecDSigCtxVerify(ctx.get(), c.assinatura) < 0) {
    MsgErro = "Erro: Falha na verificação da Assinatura";
    return false;
  }
  if (ctx->status == xmlSecDSigStatusSucceeded) return true;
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
