// An XML-Signature object shaped after the COM digital-signature object the original platform
// signs with: it works on a Signature element already in a document (its template), computes
// every reference's digest and the signature value with a key, writes the certificates into
// KeyInfo, and verifies such a signature. Keys come from the certificate layer, by provider type,
// provider and container name, or from a certificate element of the document.
//
// Supported, as the fiscal layouts use them: references to "" or "#id" (an attribute named Id,
// ID or id, or a registered ID), the enveloped-signature, Canonical XML 1.0 and exclusive
// canonicalisation transforms (with or without comments; no InclusiveNamespaces list), SHA-1,
// SHA-256 and SHA-512 digests, RSA PKCS#1 v1.5 signatures with them. Anything else raises. A
// failure raises EErroDom with its text. One object is used by one thread; it refers to the
// document's nodes without owning them.
#pragma once

#include <libxml/tree.h>
#include <openssl/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/Capicom.h"
#include "platform/crypto/Pkcs12.h"
#include "platform/xml/Dom.h"

namespace xml {

// What `sign` writes into KeyInfo: nothing new, or the certificates (X509Data).
constexpr int kNoInfo = 0;
constexpr int kCertificates = 2;

// A key of the signature object: a private key (signing) or a public one (verifying), with the
// certificates that belong to it, the key's own first.
struct TXMLDSigKey {
  crypto::ChavePtr chave;
  std::vector<crypto::X509Ptr> certificados;
};
using TXMLDSigKeyPtr = std::shared_ptr<TXMLDSigKey>;

class TMXDigitalSignature {
 public:
  // The Signature element (XML-Signature namespace) to sign or verify; raises for any other
  // node.
  void setSignature(xmlNode* no);
  xmlNode* signature() const { return assinatura_; }

  // The certificates `sign` writes into KeyInfo: the store's, the one of the key last; null: the
  // key's own.
  void setStore(const crypto::capicom::TStore* store) { store_ = store; }
  const crypto::capicom::TStore* store() const { return store_; }

  // The private key of a container of the certificate layer. Raises "Provider type not
  // supported" for a provider type the layer does not have, and the layer's failure otherwise.
  // The platform's RSA providers share their containers: a software container is found through
  // the full RSA provider type (1) under any provider name but the token's.
  TXMLDSigKeyPtr createKeyFromCSP(uint32_t tipoProvedor, const std::string& provedor,
                                  const std::string& recipiente, int flags);
  // The public key of an X509Certificate element (or of the first one inside an X509Data or
  // KeyInfo element). Null when the node holds no readable certificate.
  TXMLDSigKeyPtr createKeyFromNode(xmlNode* no);

  // Signs the signature element's template: every DigestValue, then SignatureValue, then
  // KeyInfo as asked. Returns the key.
  TXMLDSigKeyPtr sign(const TXMLDSigKeyPtr& chave, int keyInfo);
  // Checks every reference's digest and the signature value with the key; returns it, or raises
  // with the reason.
  TXMLDSigKeyPtr verify(const TXMLDSigKeyPtr& chave);

 private:
  xmlNode* assinatura_ = nullptr;
  const crypto::capicom::TStore* store_ = nullptr;
};

}  // namespace xml
