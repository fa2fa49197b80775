// What both signers check of a signed document before any digest or key work, so that what the
// tag reader reads is exactly what the signature covers, and hostile text costs time and memory
// in proportion to its size. Not thread-safe per document; holds pointers into the caller's tree.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dfe/SSLTypes.h"
#include "platform/xml/Documento.h"

namespace dfe {

struct TAssinaturaConferida {
  xmlNode* assinado = nullptr;    // the element read (infCte, infEvento, ...)
  xmlNode* assinatura = nullptr;  // its Signature
  xmlNode* signedInfo = nullptr;
  xmlNode* keyInfo = nullptr;
  // What the reference covers: the signed element or, for URI "", the whole document (the
  // signature itself is always left out).
  xmlNode* alvo = nullptr;
  xmlAttr* atributoId = nullptr;  // the signed element's identifier when the URI names it
  TSSLDgst digest = dgstSHA1;     // DigestMethod
  TSSLDgst metodo = dgstSHA1;     // the digest of SignatureMethod
  std::string digestValue;        // decoded
  std::string signatureValue;     // decoded
  std::string certificadoDER;     // of KeyInfo/X509Data, an RSA key of 2048 bits or more
  std::string certificado64;      // the same as the document writes it (Base64, blanks allowed)
  std::string canonico;           // the signed element's canonical form (Canonical XML 1.0)
};

// Checks the text and its tree (parsed from exactly that text by xml::LerDocumentoXml, so the
// text is within its limits) against the layouts' shape: no
// DOCTYPE, comment or instruction other than the leading declaration; exactly one infElement
// (local name, any case; when empty, the element the reference names), preceded in the text by
// nothing but its ancestors' start tags; beside it only its "Supl" group and one Signature of
// SignedInfo, SignatureValue and KeyInfo/X509Data/X509Certificate; one Reference to "" or to the
// element's identifier; the layouts' algorithms only; strict Base64. Empty when it passes (c is
// then filled), else the message.
std::string ConferirDocumentoAssinado(std::string_view texto, xmlDoc* doc,
                                      const std::string& infElement, const std::string& idAttr,
                                      TAssinaturaConferida& c);

// A signed document to verify on its own and the element its signature covers.
struct TParteAssinada {
  std::string texto;
  std::string infElement;
};

// The signed documents a text holds, when it is not verified as it stands (partes empty): a
// processed event ("procEvento...") gives itself with infElement and its answer when the
// authority signed it; an answer that carries processed events (a consultation's) gives each
// signed document it carries, as a text of its own with the namespace declarations it
// inherits, an event by its infEvento and a protocol by its infProt. Around them the answer may
// hold nothing the tag reader could take for markup. Empty when it passes, else the message.
std::string PartesAssinadas(const std::string& texto, const std::string& infElement,
                            std::vector<TParteAssinada>& partes);

// Whether no is inside c.alvo and outside c.assinatura: the node set the reference digests.
bool NoDoAlvo(const TAssinaturaConferida& c, const xmlNode* no);

}  // namespace dfe
