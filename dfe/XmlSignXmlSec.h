// Enveloped XML signatures with the xmlsec library and its OpenSSL engine (linked directly).
// The private key reaches xmlsec as the certificate back end's PKCS#12 data with the password,
// so any back end that can deliver PFX data serves. Verification first checks the document's
// shape (see AssinaturaConferida.h), then lets xmlsec check the signature with the key of the
// certificate found there, through xmlsec's and libxml2's public calls only.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "dfe/XmlSignLibXml2.h"
#include "platform/rtl/Handle.h"

#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

namespace dfe {

using ChaveXmlSecPtr = rtl::CHandle<xmlSecKey, xmlSecKeyDestroy>;
using KeysMngrPtr = rtl::CHandle<xmlSecKeysMngr, xmlSecKeysMngrDestroy>;
using DSigCtxPtr = rtl::CHandle<xmlSecDSigCtx, xmlSecDSigCtxDestroy>;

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
  // A signature context on the signing key's manager, made again when the PFX or its password
  // changes (decoding a key costs about as much as a signature).
  DSigCtxPtr CriarContextoAssinatura();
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

  // The signing key (without the PFX's certificates when the signer's own is put in
  // afterwards) in a manager of its own, with what it was read from.
  KeysMngrPtr gerenciadorAssinatura_;
  std::string chavePFX_;
  std::string chaveSenha_;
  std::string chaveSenhaChave_;
  bool semCertificados_ = false;
  // The keys of the document certificates seen so far, by name; the manager is renewed now and
  // then, so that the documents of many issuers (or forged ones by the thousand) do not make it
  // grow without end.
  KeysMngrPtr gerenciadorVerificacao_;
  std::set<std::string> chavesNoGerenciador_;
};

// Makes the identifier attribute of the referenced element an ID through an internal DOCTYPE,
// placed behind the XML declaration (or instruction) that opens the text, or at its start.
std::string MontarDocType(const std::string& infElement, const std::string& IdAttr);
std::string InserirDocType(const std::string& ConteudoXML, const std::string& DocType);

}  // namespace dfe
