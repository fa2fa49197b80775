// Enveloped XML signatures built by hand on libxml2: the referenced element is canonicalised
// (Canonical XML 1.0) and the digest and RSA signature come from the facade's certificate back
// end, so any certificate back end serves. Also verifies such signatures and validates against
// XML Schema files (compiled schemas are kept between validations).
#pragma once

#include <libxml/c14n.h>
#include <libxml/tree.h>

#include <memory>
#include <string>

#include "dfe/DFeSSL.h"
#include "platform/xml/Documento.h"

namespace dfe {

using xml::DocXmlPtr;
using xml::LerDocumentoXml;

// Process-wide library state (with the compiled schemas kept here), set up on first use and
// released at exit.
void IniciarLibXml2();
void EncerrarLibXml2();

class TDFeSSLXmlSignLibXml2 : public TDFeSSLXmlSignClass {
 public:
  explicit TDFeSSLXmlSignLibXml2(TDFeSSL& dfeSSL) : TDFeSSLXmlSignClass(dfeSSL) {}

  std::string ClassName() const override { return "TDFeSSLXmlSignLibXml2"; }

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

  // The element looked for is always Signature in the XML-Signature namespace here.
  virtual void AjustarParametrosAssinatura(std::string& SignatureNode,
                                           std::string& SelectionNamespaces);

 protected:
  // The signature element: the last child of infElement's parent, or a descendant of it, or
  // the root's last child, or any descendant of the root. Raises when none matches.
  xmlNode* LocalizarNoAssinatura(xmlDoc* doc, std::string& SignatureNode,
                                 const std::string& infElement, std::string& SelectionNamespaces);
  // An element whose name is exactly `nome` and, with a non-empty URI, whose namespace is it.
  static bool NoCorresponde(const xmlNode* no, const std::string& nome,
                            const std::string& namespaceURI);
  // The node itself (also for a blank name) or its first matching descendant in document order.
  static xmlNode* ProcurarNo(xmlNode* no, const std::string& nome, const std::string& namespaceURI);
  bool XmlEstaAssinado(const std::string& ConteudoXML, std::string SignatureNode,
                       const std::string& infElement, std::string SelectionNamespaces);
  // Canonical form (XML 1.0, inclusive, without comments) of the first element of that local
  // name (a prefix is ignored), as a document subset.
  std::string CanonicalizarElemento(xmlDoc* doc, const std::string& nome);
  std::string CanonicalizarNo(xmlDoc* doc, xmlNode* no);
  // The same for a small subtree (a SignedInfo), without walking the rest of the document.
  std::string CanonicalizarSignedInfo(xmlDoc* doc, xmlNode* no);
  // Canonical form of the node set the callback admits.
  static std::string Canonicalizar(xmlDoc* doc, xmlC14NIsVisibleCallback visivel, void* dados);

  // Messages of the schema validation, which the xmlsec signer words differently.
  struct TextosValidacao {
    std::string semDocumento;
    std::string semSchema;
    std::string semContextoSchema;
    std::string schemaInvalido;
    std::string semContextoValidacao;
    std::string erroIndefinido;
  };
  bool ValidarComSchema(const std::string& ConteudoXML, const std::string& ArqSchema,
                        std::string& MsgErro, const TextosValidacao& textos);
};

using xml::GravarDocumentoXml;

}  // namespace dfe
