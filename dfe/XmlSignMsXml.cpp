/*
 * Signs, verifies and validates XML through MSXML-style document and signature objects. Two
 * signers differ in where the private key comes from: the Windows certificate context, or the
 * CAPICOM certificate and its store. Both go through PrepararAssinatura, which settles the
 * defaults, inserts a template if needed, loads the text and binds the signature element; then a
 * provider key signs the document in place. Verification uses the same defaults but checks the
 * document's shape first and takes the public key from the certificate in the signature.
 */
#include "dfe/XmlSignMsXml.h"

#include <exception>

#include "dfe/AssinaturaConferida.h"
#include "dfe/DFeCapicom.h"
#include "dfe/DFeWinCrypt.h"
#include "fiscal/DFeException.h"
#include "fiscal/DFeUtil.h"
#include "platform/rtl/Text.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

// An XPath expression, not an element name. Its ds prefix resolves only if SelectionNamespaces
// declares it, which DefinirPadroesMsXml sees to.
constexpr char kNoAssinaturaPadrao[] = ".//ds:Signature";
// Used with provider type 1 in the second attempt of Assinar; Windows looks providers up by this
// exact name.
constexpr char kProvedorEnhanced[] = "Microsoft Enhanced Cryptographic Provider v1.0";

// The text as the original passes it on: a COM failure raises that call's error.
[[noreturn]] void Relancar(const std::exception& e) {
  // Only the message survives; the original exception type is lost. Being noreturn, it can end a
  // catch block in functions that must return a value.
  throw EZefoDFeException(e.what());
}

// The signature element the expression selects, or null (also for a node that is none).
xmlNode* SelecionarAssinatura(xml::TDOMDocument& documento, xml::TMXDigitalSignature& assinatura,
                              const std::string& SignatureNode) {
  // Outside the try, so an error in the expression itself reaches the caller. Only the refusal of
  // the selected node by setSignature is swallowed, and then signature() is still null because
  // callers pass a fresh signature object.
  xmlNode* no = documento.selectSingleNode(SignatureNode);
  try {
    if (no != nullptr) assinatura.setSignature(no);
  } catch (const xml::EErroDom&) {
  }
  return assinatura.signature();
}

}  // namespace

// Empty arguments get the defaults. A list of the caller's own, such as xmlns:a='urn:x', gets the
// signature declaration and a space put before it. One that already begins with that declaration
// stays as it is, so a second call changes nothing.
void DefinirPadroesMsXml(std::string& SignatureNode, std::string& SelectionNamespaces) {
  if (SignatureNode.empty()) SignatureNode = kNoAssinaturaPadrao;
  const std::string declaracao = kDeclaracaoDSig;
  if (SelectionNamespaces.empty())
    SelectionNamespaces = declaracao;
  else if (SelectionNamespaces.compare(0, declaracao.size(), declaracao) != 0)
    SelectionNamespaces = declaracao + " " + SelectionNamespaces;
}

void TDFeSSLXmlSignMsXml::CarregarComModelo(
    const std::string& ConteudoXML, const std::string& docElement, const std::string& SignatureNode,
    const std::string& SelectionNamespaces, const std::string& IdSignature,
    const std::string& IdAttr, xml::TDOMDocument& documento) {
  // The text stays UTF-8: held in an 8-bit code page, every character outside it would come out
  // as "?" in the signed document.
  std::string xml = ConteudoXML;
  // The template is left out only when the text already has a signature and the default expression
  // is in use; with any other expression it is inserted even into a text that has one.
  if (!fiscal::ContemAssinatura(xml) || SignatureNode != kNoAssinaturaPadrao)
    xml = InserirModeloAssinatura(xml, false, docElement, IdSignature, IdAttr);
  // These settings govern loading, so they come before loadXML. Without async the document is
  // complete when the call returns, and preserved white space matters because blanks between
  // elements are part of the canonical form that gets signed.
  documento.async = false;
  documento.validateOnParse = false;
  documento.preserveWhiteSpace = true;
  if (!documento.loadXML(xml)) throw EZefoDFeException("Não foi possível carregar XML\r\n" + xml);
  try {
    // Must be set before the first selectSingleNode with a prefix, or ds would be unknown to the
    // expression.
    documento.setProperty("SelectionNamespaces", SelectionNamespaces);
  } catch (const xml::EErroDom& e) {
    Relancar(e);
  }
}

xml::TXMLDSigKeyPtr TDFeSSLXmlSignMsXml::CriarChaveDoCSP(xml::TMXDigitalSignature& assinatura,
                                                         uint32_t tipoProvedor,
                                                         const std::string& provedor,
                                                         const std::string& recipiente) {
  return assinatura.createKeyFromCSP(tipoProvedor, provedor, recipiente, 0);
}

std::string TDFeSSLXmlSignMsXml::AssinarDocumento(xml::TMXDigitalSignature& assinatura,
                                                  const xml::TXMLDSigKeyPtr& chave,
                                                  xml::TDOMDocument& documento) {
  xml::TXMLDSigKeyPtr resultado;
  try {
    // The flag asks for the key's certificates to be written into KeyInfo, so they must be
    // attached to the key before this call.
    resultado = assinatura.sign(chave, xml::kCertificates);
  } catch (const xml::EErroDom& e) {
    Relancar(e);
  }
  // Signing can also fail without an exception, by returning no key.
  if (!resultado) throw EZefoDFeException("Assinatura Falhou.");
  // The signature was written into the node bound to the signature object, so documento must be
  // the one that node belongs to.
  return documento.xml();
}

void TDFeSSLXmlSignMsXml::PrepararAssinatura(
    const std::string& ConteudoXML, const std::string& docElement, const std::string& SignatureNode,
    const std::string& SelectionNamespaces, const std::string& IdSignature,
    const std::string& IdAttr, const char* semAssinatura, xml::TDOMDocument& documento,
    xml::TMXDigitalSignature& assinatura) {
  // Comes first because both signers read the certificate right after this method returns.
  FpDFeSSL.CarregarCertificadoSeNecessario();
  std::string no = SignatureNode, ns = SelectionNamespaces;
  DefinirPadroesMsXml(no, ns);
  CarregarComModelo(ConteudoXML, docElement, no, ns, IdSignature, IdAttr, documento);
  try {
    // Each signer supplies its own text for this failure through semAssinatura.
    if (SelecionarAssinatura(documento, assinatura, no) == nullptr)
      throw EZefoDFeException(semAssinatura);
  } catch (const xml::EErroDom& e) {
    Relancar(e);
  }
}

std::string TDFeSSLXmlSignMsXml::Assinar(const std::string& ConteudoXML,
                                         const std::string& docElement, const std::string&,
                                         const std::string& SignatureNode,
                                         const std::string& SelectionNamespaces,
                                         const std::string& IdSignature,
                                         const std::string& IdAttr) {
  // The signature object refers to a node of documento. Locals are destroyed in reverse order, so
  // with this order the document outlives it.
  xml::TDOMDocument documento;
  xml::TMXDigitalSignature assinatura;
  PrepararAssinatura(ConteudoXML, docElement, SignatureNode, SelectionNamespaces, IdSignature,
                     IdAttr, "Erro ao encontrar nó para Assinatura", documento, assinatura);

  // The key of the certificate's container; a provider type the signature object refuses is
  // tried once more as the full RSA provider, which opens the same containers.
  xml::TXMLDSigKeyPtr chave;
  // Null when there is no Windows context. The key then stays empty, and the check after this
  // block raises before contexto is dereferenced further down.
  crypto::TCertContext* contexto = FpDFeSSL.CertContextWinApi();
  if (contexto != nullptr) {
    // Outside the try: an error in reading the provider data leaves as it is, unlike a refused
    // key.
    const crypto::TInfoProvedor info = GetProviderInfo(*contexto);
    try {
      chave = CriarChaveDoCSP(assinatura, info.tipo, info.provedor, info.recipiente);
    } catch (const std::exception& e) {
      // The refusal is recognised only by its message, compared in lower case; both fragments must
      // occur, in either order. Other errors are dropped here and end in the general message about
      // the private key.
      const std::string texto = rtl::LowerCase(e.what());
      if (texto.find("provider type") != std::string::npos &&
          texto.find("not supported") != std::string::npos) {
        try {
          // Only provider type and name change; the container must stay the same, or another key
          // would sign.
          chave = CriarChaveDoCSP(assinatura, 1, kProvedorEnhanced, info.recipiente);
        } catch (const std::exception&) {
        }
      }
    }
  }
  if (!chave || !chave->chave)
    throw EZefoDFeException("Falha ao obter a Chave Privada do Certificado para Assinatura.");
  // The provider knows the certificates of its container: they go into KeyInfo.
  for (const auto& c : contexto->Cadeia()) {
    // The vector takes over one reference for each pointer, while the context's chain keeps its
    // own. Without the extra reference the certificate would be freed twice.
    X509_up_ref(c.get());
    chave->certificados.emplace_back(c.get());
  }
  // The signer's own certificate goes in after the chain, with its own extra reference for the
  // same reason.
  X509_up_ref(contexto->Certificado());
  chave->certificados.emplace_back(contexto->Certificado());

  const std::string assinado = AssinarDocumento(assinatura, chave, documento);
  return AjustarXMLAssinado(assinado, FpDFeSSL.DadosCertificado().DERBase64());
}

std::string TDFeSSLXmlSignMsXmlCapicom::Assinar(const std::string& ConteudoXML,
                                                const std::string& docElement, const std::string&,
                                                const std::string& SignatureNode,
                                                const std::string& SelectionNamespaces,
                                                const std::string& IdSignature,
                                                const std::string& IdAttr) {
  // The pointer form of the cast gives null for another back end, so the wrong configuration is
  // reported before any document is loaded.
  auto* capicom = dynamic_cast<TDFeCapicom*>(&FpDFeSSL.SSLCryptClass());
  if (capicom == nullptr)
    throw EZefoDFeException("Erro de configuração. SSLCryptClass não é TDFeCapicom");
  xml::TDOMDocument documento;
  xml::TMXDigitalSignature assinatura;
  PrepararAssinatura(ConteudoXML, docElement, SignatureNode, SelectionNamespaces, IdSignature,
                     IdAttr, "É preciso carregar o template antes de assinar.", documento,
                     assinatura);
  // Checked only now because PrepararAssinatura is what loads the certificate when it is not
  // loaded yet.
  if (capicom->Certificado() == nullptr || capicom->Store() == nullptr)
    throw EZefoDFeException("Erro ao criar a chave do CSP.");
  xml::TXMLDSigKeyPtr chave;
  try {
    const crypto::capicom::TPrivateKey privada = capicom->Certificado()->PrivateKey();
    // No certificates are attached to the key by hand in this signer; the signature object is
    // given the store instead, before the key is created and used.
    assinatura.setStore(capicom->Store());
    chave = CriarChaveDoCSP(assinatura, privada.ProviderType(), privada.ProviderName(),
                            privada.ContainerName());
  } catch (const crypto::capicom::EComErro& e) {
    Relancar(e);
  } catch (const xml::EErroDom& e) {
    Relancar(e);
  }
  // A key object without an actual key inside counts as a failure too, as in the other signer.
  if (!chave || !chave->chave) throw EZefoDFeException("Erro ao criar a chave do CSP.");

  const std::string assinado = AssinarDocumento(assinatura, chave, documento);
  return AjustarXMLAssinado(assinado, "");
}

bool TDFeSSLXmlSignMsXml::VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                                              const std::string& infElement,
                                              const std::string& SignatureNode,
                                              const std::string& SelectionNamespaces,
                                              const std::string&, const std::string& IdAttr) {
  MsgErro.clear();
  std::string no = SignatureNode, ns = SelectionNamespaces;
  DefinirPadroesMsXml(no, ns);
  xml::TDOMDocument documento;
  // The same loading rules as for signing: dropping white space here would change the canonical
  // form, and an intact document would fail its digest.
  documento.async = false;
  documento.validateOnParse = false;
  documento.preserveWhiteSpace = true;
  if (!documento.loadXML(ConteudoXML)) {
    MsgErro = "Não foi possível carregar o arquivo.";
    return false;
  }
  // What the tag reader reads must be exactly what the signature covers: the same shape check
  // as the other verifiers, before any digest.
  TAssinaturaConferida conferida;
  MsgErro =
      ConferirDocumentoAssinado(ConteudoXML, documento.documento(), infElement, IdAttr, conferida);
  if (!MsgErro.empty()) return false;

  xml::TMXDigitalSignature assinatura;
  xml::TXMLDSigKeyPtr chave;
  try {
    documento.setProperty("SelectionNamespaces", ns);
    // The node is also null when the expression selects something that is not a signature, so the
    // message names the expression used.
    if (SelecionarAssinatura(documento, assinatura, no) == nullptr) {
      MsgErro = "Não foi possível ler o nó de Assinatura (" + no + ")";
      return false;
    }
    // Searched from the bound signature and not from the document, so a certificate in another
    // signature is not picked up.
    xmlNode* certificado = documento.selectSingleNode(
        ".//ds:KeyInfo/ds:X509Data/ds:X509Certificate", assinatura.signature());
    if (certificado == nullptr) {
      MsgErro = "Erro ao ler <X509Data> da Assinatura";
      return false;
    }
    chave = assinatura.createKeyFromNode(certificado);
    if (!chave) {
      MsgErro = "Erro obter a Chave Publica de <X509Certificate>";
      return false;
    }
  } catch (const xml::EErroDom& e) {
    // DOM errors while the key is being prepared leave as exceptions, whereas errors in verify
    // below become false with a message.
    Relancar(e);
  }
  try {
    // Null means the signature does not match: the result is false and MsgErro stays empty, so an
    // empty message alone does not mean success.
    return assinatura.verify(chave) != nullptr;
  } catch (const std::exception& e) {
    MsgErro = std::string("Erro ao verificar assinatura do arquivo: ") + e.what();
    return false;
  }
}

bool TDFeSSLXmlSignMsXml::Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
                                  std::string& MsgErro) {
  MsgErro.clear();
  xml::TDOMDocument documento;
  xml::TXMLSchemaCache schemas;
  documento.async = false;
  documento.resolveExternals = false;
  // Unlike the loads for signing and verification, this one also validates while parsing, so such
  // errors can already surface in loadXML.
  documento.validateOnParse = true;
  if (!documento.loadXML(ConteudoXML)) {
    const xml::TParseError& e = documento.parseError();
    MsgErro = "Não foi possível carregar o arquivo.\r\nErr: " + std::to_string(e.errorCode) +
              ", Lin: " + std::to_string(e.line) + ", Pos: " + std::to_string(e.linepos) + " - " +
              e.reason;
    return false;
  }
  try {
    // The schema is filed under the facade's namespace, so NameSpaceURI must be that of the
    // document being validated.
    schemas.add(FpDFeSSL.NameSpaceURI(), ArqSchema);
  } catch (const std::exception& e) {
    Relancar(e);
  }
  // Passed by pointer: schemas has to stay alive until validate has run.
  documento.setSchemas(&schemas);
  const xml::TParseError e = documento.validate();
  // The reason is copied whatever the outcome; only the error code decides the result.
  MsgErro = e.reason;
  return e.errorCode == 0;
}

}  // namespace dfe
