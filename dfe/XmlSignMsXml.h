// Signature back ends shaped after the original platform's XML DOM and digital-signature
// objects (platform/xml): the template goes into the text, the document is loaded, the signature
// object computes the digests and the signature with the key of the certificate back end's
// container and writes the certificates. TDFeSSLXmlSignMsXml takes the key through the
// certificate context's provider; TDFeSSLXmlSignMsXmlCapicom through TDFeCapicom's certificate
// object and store. Texts stay UTF-8 throughout. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "dfe/DFeSSL.h"
#include "platform/xml/AssinaturaDigital.h"
#include "platform/xml/Dom.h"

namespace dfe {

// The XML-Signature prefix declaration the defaults use (45 characters).
inline constexpr char kDeclaracaoDSig[] = "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"";

// Defaults of the search parameters: ".//ds:Signature", and the "ds" declaration in front of a
// SelectionNamespaces that does not start with it.
void DefinirPadroesMsXml(std::string& SignatureNode, std::string& SelectionNamespaces);

class TDFeSSLXmlSignMsXml : public TDFeSSLXmlSignClass {
 public:
  explicit TDFeSSLXmlSignMsXml(TDFeSSL& dfeSSL) : TDFeSSLXmlSignClass(dfeSSL) {}

  std::string ClassName() const override { return "TDFeSSLXmlSignMsXml"; }

  std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                      const std::string& infElement, const std::string& SignatureNode,
                      const std::string& SelectionNamespaces, const std::string& IdSignature,
                      const std::string& IdAttr) override;
  bool Validar(const std::string& ConteudoXML, const std::string& ArqSchema,
               std::string& MsgErro) override;
  bool VerificarAssinatura(const std::string& ConteudoXML, std::string& MsgErro,
                           const std::string& infElement, const std::string& SignatureNode,
                           const std::string& SelectionNamespaces, const std::string& IdSignature,
                           const std::string& IdAttr) override;

 protected:
  // The template added when needed, the text loaded and the selection namespaces set. Raises
  // "Não foi possível carregar XML" and the text when it does not load.
  void CarregarComModelo(const std::string& ConteudoXML, const std::string& docElement,
                         const std::string& SignatureNode, const std::string& SelectionNamespaces,
                         const std::string& IdSignature, const std::string& IdAttr,
                         xml::TDOMDocument& documento);
  // The certificate loaded, the search defaults applied, the text loaded with its template and
  // the signature object set on its Signature node; raises semAssinatura when there is none.
  void PrepararAssinatura(const std::string& ConteudoXML, const std::string& docElement,
                          const std::string& SignatureNode, const std::string& SelectionNamespaces,
                          const std::string& IdSignature, const std::string& IdAttr,
                          const char* semAssinatura, xml::TDOMDocument& documento,
                          xml::TMXDigitalSignature& assinatura);
  // The signature object's key of a container; a separate step so that the provider's answer
  // can be examined.
  virtual xml::TXMLDSigKeyPtr CriarChaveDoCSP(xml::TMXDigitalSignature& assinatura,
                                              uint32_t tipoProvedor, const std::string& provedor,
                                              const std::string& recipiente);
  // Signs with keyInfo "certificates" and returns the document's text as UTF-8; raises
  // "Assinatura Falhou." when no key comes back.
  std::string AssinarDocumento(xml::TMXDigitalSignature& assinatura,
                               const xml::TXMLDSigKeyPtr& chave, xml::TDOMDocument& documento);
};

class TDFeSSLXmlSignMsXmlCapicom : public TDFeSSLXmlSignMsXml {
 public:
  explicit TDFeSSLXmlSignMsXmlCapicom(TDFeSSL& dfeSSL) : TDFeSSLXmlSignMsXml(dfeSSL) {}

  std::string ClassName() const override { return "TDFeSSLXmlSignMsXmlCapicom"; }

  std::string Assinar(const std::string& ConteudoXML, const std::string& docElement,
                      const std::string& infElement, const std::string& SignatureNode,
                      const std::string& SelectionNamespaces, const std::string& IdSignature,
                      const std::string& IdAttr) override;
};

}  // namespace dfe
