#include "dfe/XmlSignXmlSec.h"

#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/strings.h>
#include <xmlsec/transforms.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <cstdlib>
#include <mutex>

#include "dfe/Base64.h"
#include "dfe/OpenSSLInit.h"
#include "fiscal/DFeException.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Text.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

constexpr char kDeclaracaoUTF8[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr char kErroParse[] = "Erro: Falha ao interpretar o XML \"xmlParseDoc\"";
constexpr char kErroCtx[] = "Erro: Falha ao criar Ctx \"xmlSecDSigCtxCreate\"";

std::mutex gMutexXmlSec;
std::string gEngine;

std::string Texto(const xmlChar* s) {
  return s ? reinterpret_cast<const char*>(s) : "";
}

const xmlSecByte* Bytes(const std::string& s) {
  return reinterpret_cast<const xmlSecByte*>(s.data());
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
  for (xmlSecTransformId id : {xmlSecTransformEnvelopedId, xmlSecTransformSha1Id,
                               xmlSecTransformSha256Id, xmlSecTransformSha512Id})
    xmlSecDSigCtxEnableReferenceTransform(ctx, id);
  for (xmlSecTransformId id :
       {xmlSecTransformRsaSha1Id, xmlSecTransformRsaSha256Id, xmlSecTransformRsaSha512Id})
    xmlSecDSigCtxEnableSignatureTransform(ctx, id);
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
  size_t p = ConteudoXML.find("?>");
  if (p == std::string::npos) return DocType + ConteudoXML;
  std::string xml = ConteudoXML;
  xml.insert(p + 2, DocType);
  return xml;
}

TDFeSSLXmlSignXmlSec::TDFeSSLXmlSignXmlSec(TDFeSSL& dfeSSL) : TDFeSSLXmlSignLibXml2(dfeSSL) {}

TDFeSSLXmlSignXmlSec::~TDFeSSLXmlSignXmlSec() {
  LiberarContextoAssinatura();
  if (chave_ != nullptr) xmlSecKeyDestroy(chave_);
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
  std::string senha = FpDFeSSL.Senha();
  std::string id = ResumoSHA256(pfx + '\0' + senha);
  if (chave_ == nullptr || id != chavePFX_) {
    if (chave_ != nullptr) xmlSecKeyDestroy(chave_);
    chavePFX_.clear();
    chave_ =
        xmlSecCryptoAppKeyLoadMemory(Bytes(pfx), static_cast<xmlSecSize>(pfx.size()),
                                     xmlSecKeyDataFormatPkcs12, senha.c_str(), nullptr, nullptr);
    if (chave_ == nullptr)
      throw EZefoDFeException("Erro: Falha ao ler a Chave Privada de DadosPFX");
    chavePFX_ = id;
  }
  contexto_->signKey = chave_;
}

std::string TDFeSSLXmlSignXmlSec::AssinarComXmlSec(const std::string& ConteudoXML,
                                                   const std::string& SignatureNode,
                                                   const std::string& infElement,
                                                   const std::string& SelectionNamespaces) {
  if (rtl::Trim(ConteudoXML).empty()) return "";
  struct Liberar {
    TDFeSSLXmlSignXmlSec& self;
    ~Liberar() { self.LiberarContextoAssinatura(); }
  } liberar{*this};

  CriarContextoAssinatura();
  DocXmlPtr doc = LerDocumentoXml(ConteudoXML);
  if (!doc) throw EZefoDFeException(kErroParse);

  std::string nome = SignatureNode, ns = SelectionNamespaces;
  xmlNode* assinatura = LocalizarNoAssinatura(doc.get(), nome, infElement, ns);
  int resultado = xmlSecDSigCtxSign(contexto_, assinatura);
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
  // The line breaks the result loses must not be part of what is signed either.
  std::string xml = fiscal::TrocarQuebrasDeLinha(ConteudoXML, "");
  bool declaracaoAdicionada = !fiscal::DeclaraUTF8(xml);
  if (declaracaoAdicionada) xml = kDeclaracaoUTF8 + fiscal::XMLSemDeclaracao(xml);

  std::string docType;
  if (!infElement.empty()) {
    docType = MontarDocType(infElement, IdAttr);
    xml = InserirDocType(xml, docType);
  }

  if (!XmlEstaAssinado(xml, SignatureNode, infElement, SelectionNamespaces))
    xml = InserirModeloAssinatura(xml, true, docElement, IdSignature, IdAttr);

  std::string saida = AssinarComXmlSec(xml, SignatureNode, infElement, SelectionNamespaces);
  if (declaracaoAdicionada) saida = fiscal::XMLSemDeclaracao(saida);
  saida = AjustarXMLAssinado(saida, FpDFeSSL.DadosCertificado().DERBase64());
  if (!docType.empty()) saida = rtl::StringReplace(saida, docType, "", false);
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
  std::string certificado = fiscal::ExtrairConteudoTag(ConteudoXML, "X509Certificate", true);
  std::string xml = ConteudoXML;
  if (!infElement.empty()) xml = InserirDocType(xml, MontarDocType(infElement, IdAttr));
  std::string der = DecodificarBase64(certificado);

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
  std::string idCertificado = ResumoSHA256(der);
  if (der.empty() || (certificadosNoGerenciador_.count(idCertificado) == 0 &&
                      xmlSecCryptoAppKeysMngrCertLoadMemory(
                          gerenciador_, Bytes(der), static_cast<xmlSecSize>(der.size()),
                          xmlSecKeyDataFormatCertDer, xmlSecKeyDataTypeTrusted) < 0)) {
    MsgErro = "Erro: Falha ao ler informação do Certificado no Gerenciador de Chaves";
    return false;
  }
  certificadosNoGerenciador_.insert(idCertificado);

  DocXmlPtr doc = LerDocumentoXml(xml);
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

  DSigCtx ctx;
  ctx.p = xmlSecDSigCtxCreate(gerenciador_);
  if (ctx.p == nullptr) {
    MsgErro = kErroCtx;
    return false;
  }
  RestringirVerificacao(ctx.p);
  if (chavePublica_ == nullptr || der != chavePublicaDER_) {
    if (chavePublica_ != nullptr) xmlSecKeyDestroy(chavePublica_);
    chavePublicaDER_.clear();
    chavePublica_ =
        xmlSecCryptoAppKeyLoadMemory(Bytes(der), static_cast<xmlSecSize>(der.size()),
                                     xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
    if (chavePublica_ == nullptr) {
      MsgErro = "Erro: Falha ao ler a Chave Publica do Certificado";
      return false;
    }
    chavePublicaDER_ = der;
  }
  ctx.p->signKey = chavePublica_;
  if (xmlSecDSigCtxVerify(ctx.p, assinatura) < 0) {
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
