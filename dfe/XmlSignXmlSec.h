// Enveloped XML signatures with the xmlsec library and its OpenSSL engine (linked directly).
// The private key reaches xmlsec as the certificate back end's PKCS#12 data with the password,
// so any back end that can deliver PFX data serves. The library's inclusive canonicalisation and
// RSA signature classes are replaced by copies that skip work whose outcome is already known.
#pragma once

#include <set>
#include <string>

#include "dfe/XmlSignLibXml2.h"

struct _xmlSecDSigCtx;
struct _xmlSecKey;
struct _xmlSecKeysMngr;

namespace dfe {

// Process-wide xmlsec state, set up on first use (with libxml2) and released at exit.
void IniciarXmlSec(const std::string& engine = "openssl");
void EncerrarXmlSec();

class TDFeSSLXmlSignXmlSec : public TDFeSSLXmlSignLibXml2 {
 public:
  explicit TDFeSSLXmlSignXmlSec(TDFeSSL& dfeSSL);
  ~TDFeSSLXmlSignXmlSec() override;

  std::string ClassName() const override { return "TDFeSSLXmlSignXmlSec"; }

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
  // The caller's element name (without prefix) and namespace, the XML-Signature ones when empty.
  void AjustarParametrosAssinatura(std::string& SignatureNode,
                                   std::string& SelectionNamespaces) override;

 private:
  void CriarContextoAssinatura();
  void LiberarContextoAssinatura();
  // Signs the tree of ConteudoXML, or ConteudoXML parsed when there is none. With idsNaArvore
  // the text has no DOCTYPE and the identifiers are registered on the tree.
  std::string AssinarComXmlSec(const std::string& ConteudoXML, DocXmlPtr doc,
                               const std::string& SignatureNode, const std::string& infElement,
                               const std::string& SelectionNamespaces, const std::string& IdAttr,
                               bool idsNaArvore);
  // As XmlEstaAssinado, handing over the tree it read when the answer is yes.
  bool EstaAssinado(const std::string& ConteudoXML, const std::string& SignatureNode,
                    const std::string& infElement, const std::string& SelectionNamespaces,
                    DocXmlPtr& doc);

  _xmlSecDSigCtx* contexto_ = nullptr;
  // Keys are decoded once and lent to each signature context: decoding a key or certificate
  // costs about as much as a signature. The private key read from the PFX is kept while the
  // PFX and the (scrambled) password stay the same; both are kept by the facade anyway.
  _xmlSecKey* chave_ = nullptr;
  // The same key without the PFX's certificates: the signed text gets the signer's certificate
  // afterwards anyway, so xmlsec need not encode and write them first.
  _xmlSecKey* chaveSemCertificados_ = nullptr;
  // Their type (private, public), read when they are loaded.
  unsigned int tipoChave_ = 0;
  unsigned int tipoChaveSemCertificados_ = 0;
  unsigned int tipoChaveEmUso_ = 0;
  std::string chavePFX_;
  std::string chaveSenha_;
  std::string chaveSenhaChave_;
  // The last document certificate's public key, with its DER and the Base64 text it came from.
  _xmlSecKey* chavePublica_ = nullptr;
  unsigned int tipoChavePublica_ = 0;
  std::string chavePublicaDER_;
  std::string chavePublicaBase64_;
  // Setting a keys manager up reads the system's trusted certificates, which costs far more
  // than a verification; one serves every verification of this signer, holding the document
  // certificates seen so far (the key checked is the document's own, set on the context).
  _xmlSecKeysMngr* gerenciador_ = nullptr;
  std::set<std::string> certificadosNoGerenciador_;
};

// Makes the identifier attribute of the referenced element an ID through an internal DOCTYPE,
// placed behind the XML declaration (or instruction) that opens the text, or at its start.
std::string MontarDocType(const std::string& infElement, const std::string& IdAttr);
std::string InserirDocType(const std::string& ConteudoXML, const std::string& DocType);

}  // namespace dfe
