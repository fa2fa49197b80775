/*
 * Fills in and checks XML digital signatures in libxml2 trees, with OpenSSL doing the hashing and
 * the RSA work. setSignature picks the Signature element, which sign and verify then share, so it
 * has to come first. A key comes from a provider's container or from a certificate embedded in the
 * XML. Both sign and verify resolve each Reference to a node set, canonicalise it and digest it.
 * sign writes the digests into SignedInfo before it signs that element's canonical bytes; verify
 * recomputes the digests and then checks the signature value. Input outside the supported
 * algorithms and reference forms raises EErroDom.
 */
#include "platform/xml/AssinaturaDigital.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string_view>

#include "platform/crypto/CertContext.h"
#include "platform/crypto/UltimoErro.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Handle.h"
#include "platform/xml/Canonico.h"
#include "platform/xml/Documento.h"

namespace xml {

namespace {

using MdCtxPtr = rtl::CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;

constexpr std::string_view kDSigNs = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kEnveloped = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
constexpr std::string_view kC14N = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
constexpr std::string_view kC14NComentarios =
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments";
constexpr std::string_view kExcC14N = "http://www.w3.org/2001/10/xml-exc-c14n#";
constexpr std::string_view kExcC14NComentarios =
    "http://www.w3.org/2001/10/xml-exc-c14n#WithComments";
// Hostile templates cost in proportion to what they hold.
constexpr size_t kMaximoReferencias = 32;
constexpr size_t kMaximoTransformacoes = 4;

const xmlChar* X(const char* s) {
  return reinterpret_cast<const xmlChar*>(s);
}

// Matches by namespace URI and not by prefix, so `ds:Signature` and a Signature in a default
// namespace both pass. Null gives false, which lets callers test a pointer without checking it
// first.
bool DSig(const xmlNode* no, std::string_view local) {
  return no != nullptr && no->type == XML_ELEMENT_NODE && Nome(no->name) == local &&
         no->ns != nullptr && Nome(no->ns->href) == kDSigNs;
}

// Direct children only, in document order; the whitespace text between the elements of an indented
// template is dropped.
std::vector<xmlNode*> Elementos(xmlNode* no) {
  std::vector<xmlNode*> filhos;
  for (xmlNode* f = no->children; f != nullptr; f = f->next)
    if (f->type == XML_ELEMENT_NODE) filhos.push_back(f);
  return filhos;
}

// The first match among the direct children, so an element of the same name deeper down is not
// found. `no` must not be null.
xmlNode* Filho(xmlNode* no, std::string_view local) {
  for (xmlNode* f = no->children; f != nullptr; f = f->next)
    if (DSig(f, local)) return f;
  return nullptr;
}

// libxml2 hands back an allocated copy, freed here once it is in the string. A missing attribute
// and an empty one both give "", so a caller that must tell them apart has to ask xmlHasNsProp, as
// ElementoDoId does.
std::string Atributo(const xmlNode* no, const char* nome) {
  xmlChar* v = xmlGetNoNsProp(no, X(nome));
  std::string r = v == nullptr ? std::string() : reinterpret_cast<const char*>(v);
  xmlFree(v);
  return r;
}

// The text of the node and its descendants joined together; the copy libxml2 allocates is freed
// here.
std::string Conteudo(const xmlNode* no) {
  xmlChar* v = xmlNodeGetContent(no);
  std::string r = v == nullptr ? std::string() : reinterpret_cast<const char*>(v);
  xmlFree(v);
  return r;
}

// The EVP_MD returned belongs to OpenSSL and is not freed. An empty URI, as from a missing
// Algorithm attribute, ends in the exception too; the URI is cut to 100 characters so that a huge
// one does not fill the message.
const EVP_MD* DigestDaUri(std::string_view uri) {
  if (uri == "http://www.w3.org/2000/09/xmldsig#sha1") return EVP_sha1();
  if (uri == "http://www.w3.org/2001/04/xmlenc#sha256") return EVP_sha256();
  if (uri == "http://www.w3.org/2001/04/xmlenc#sha512") return EVP_sha512();
  throw EErroDom("Algoritmo de digest não suportado: " + std::string(uri.substr(0, 100)));
}

// These URIs name the key type and the hash together, but only the hash is returned.
const EVP_MD* MetodoDaUri(std::string_view uri) {
  if (uri == "http://www.w3.org/2000/09/xmldsig#rsa-sha1") return EVP_sha1();
  if (uri == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256") return EVP_sha256();
  if (uri == "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512") return EVP_sha512();
  throw EErroDom("Algoritmo de assinatura não suportado: " + std::string(uri.substr(0, 100)));
}

// Canonicalisation of a transform or method URI: mode and comments; false when it is none.
bool ModoC14N(std::string_view uri, int& modo, bool& comentarios) {
  // `modo` and `comentarios` are written only on a match, so a caller's defaults survive a URI
  // that is not a canonicalisation.
  if (uri == kC14N || uri == kC14NComentarios) {
    modo = XML_C14N_1_0;
    comentarios = uri == kC14NComentarios;
    return true;
  }
  if (uri == kExcC14N || uri == kExcC14NComentarios) {
    modo = XML_C14N_EXCLUSIVE_1_0;
    comentarios = uri == kExcC14NComentarios;
    return true;
  }
  return false;
}

// The result is raw bytes, not Base64: 20 for SHA-1, 32 for SHA-256. They may include zero bytes,
// hence the string built with an explicit length.
std::string Resumo(const EVP_MD* md, std::string_view bytes) {
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), resumo, &n, md, nullptr) != 1)
    throw EErroDom("Falha ao calcular o digest");
  return std::string(reinterpret_cast<const char*>(resumo), n);
}

// The node set of a reference: what lies inside `alvo` and, with the enveloped transform,
// outside the signature.
struct TConjunto {
  // Either an element or the document itself cast to a node; `excluido` stays null when the
  // reference has no enveloped transform.
  xmlNode* alvo = nullptr;
  xmlNode* excluido = nullptr;
};

// Called by the canonicaliser to ask whether a node belongs to the set. A namespace declaration is
// an xmlNs with no parent link of its own, so its walk starts at `pai`. The walk goes on to the
// top even after meeting `alvo`, because the excluded signature wins wherever it stands: text in a
// SignatureValue inside the target meets Signature first and gives 0. With the document as target,
// the last step up from the root element is the one that matches.
int NoConjunto(void* dados, xmlNode* no, xmlNode* pai) {
  const auto* c = static_cast<const TConjunto*>(dados);
  bool dentro = false;
  for (xmlNode* n = (no != nullptr && no->type == XML_NAMESPACE_DECL) ? pai : no; n != nullptr;
       n = n->parent) {
    if (n == c->excluido) return 0;
    if (n == c->alvo) dentro = true;
  }
  return dentro ? 1 : 0;
}

// The element a same-document reference names: by a registered ID, else by the one attribute
// Id, ID or id of that value in the document.
xmlNode* ElementoDoId(xmlDoc* doc, const std::string& id) {
  // An ID registered with libxml2 settles the search at once; the scan of the tree below runs only
  // when there is none.
  if (xmlAttr* a = xmlGetID(doc, X(id.c_str())); a != nullptr && a->parent != nullptr)
    return a->parent;
  xmlNode* achado = nullptr;
  xmlNode* raiz = xmlDocGetRootElement(doc);
  // A walk in document order without recursion, so deep nesting does not use up the stack. An
  // empty document has no root and falls through to null.
  for (xmlNode* no = raiz; no != nullptr;) {
    if (no->type == XML_ELEMENT_NODE) {
      for (const char* nome : {"Id", "ID", "id"}) {
        // The presence test comes first because Atributo cannot tell a missing attribute from an
        // empty one.
        if (xmlHasNsProp(no, X(nome), nullptr) != nullptr && Atributo(no, nome) == id) {
          // One element carrying the value in both Id and id counts once; a second element with it
          // is refused, since the reference would no longer name one thing.
          if (achado != nullptr && achado != no)
            throw EErroDom("Mais de um elemento com o identificador \"" + id.substr(0, 100) + "\"");
          achado = no;
        }
      }
      if (no->children != nullptr) {
        no = no->children;
        continue;
      }
    }
    while (no != nullptr && no != raiz && no->next == nullptr) no = no->parent;
    // The climb has stopped at an ancestor with a next sibling, or at the root, where the walk
    // ends. Comments beside the root element are therefore not visited.
    no = (no == nullptr || no == raiz) ? nullptr : no->next;
  }
  return achado;
}

// The digest a reference's DigestValue must hold.
std::string DigestDaReferencia(xmlDoc* doc, xmlNode* assinatura, xmlNode* referencia) {
  const std::string uri = Atributo(referencia, "URI");
  TConjunto conjunto;
  // "" takes the whole document and "#abc" the element with the identifier abc. A lone "#" or an
  // external address is refused, so nothing is fetched from outside the document.
  if (uri.empty()) {
    conjunto.alvo = reinterpret_cast<xmlNode*>(doc);
  } else if (uri[0] == '#' && uri.size() > 1) {
    conjunto.alvo = ElementoDoId(doc, uri.substr(1));
    if (conjunto.alvo == nullptr)
      throw EErroDom("Elemento da referência não encontrado: " + uri.substr(0, 100));
  } else {
    throw EErroDom("URI de referência não suportada: " + uri.substr(0, 100));
  }
  // A node set has to become bytes before it is digested; inclusive C14N 1.0 is what XMLDSig
  // prescribes when no transform names another form.
  int modo = XML_C14N_1_0;
  if (xmlNode* transforms = Filho(referencia, "Transforms")) {
    const std::vector<xmlNode*> lista = Elementos(transforms);
    if (lista.size() > kMaximoTransformacoes) throw EErroDom("Transformações demais na referência");
    // The transforms are not run one after another: each adjusts the settings of the single
    // canonicalisation below. With enveloped-signature followed by exclusive C14N, the first sets
    // `excluido` and the second changes `modo`.
    for (xmlNode* t : lista) {
      const std::string alg = Atributo(t, "Algorithm");
      if (!DSig(t, "Transform")) throw EErroDom("Elemento inesperado em Transforms");
      // Parameters (the exclusive form's InclusiveNamespaces) would change what is digested.
      if (xmlFirstElementChild(t) != nullptr)
        throw EErroDom("Transformação com parâmetros não suportada: " + alg.substr(0, 100));
      if (alg == kEnveloped) {
        // Without this the digest would cover the Signature that holds it, and writing DigestValue
        // or SignatureValue would make it wrong at once.
        conjunto.excluido = assinatura;
      } else if (bool c = false; ModoC14N(alg, modo, c)) {
        // The references supported ("" and "#id") leave comments out of their node set, so
        // a canonicalisation "with comments" finds none to write.
      } else {
        throw EErroDom("Transformação não suportada: " + alg.substr(0, 100));
      }
    }
  }
  xmlNode* metodo = Filho(referencia, "DigestMethod");
  if (metodo == nullptr) throw EErroDom("Referência sem DigestMethod");
  const EVP_MD* md = DigestDaUri(Atributo(metodo, "Algorithm"));
  std::string canonico;
  if (!Canonicalizar(doc, NoConjunto, &conjunto, modo, false, canonico))
    throw EErroDom("Falha ao canonicalizar a referência " + uri.substr(0, 100));
  return Resumo(md, canonico);
}

// The bytes that are signed. In sign this must run after the DigestValues are written, as they are
// part of SignedInfo.
std::string SignedInfoCanonico(xmlDoc* doc, xmlNode* signedInfo) {
  xmlNode* metodo = Filho(signedInfo, "CanonicalizationMethod");
  if (metodo == nullptr) throw EErroDom("SignedInfo sem CanonicalizationMethod");
  int modo = XML_C14N_1_0;
  bool comentarios = false;
  const std::string alg = Atributo(metodo, "Algorithm");
  if (!ModoC14N(alg, modo, comentarios))
    throw EErroDom("Canonicalização não suportada: " + alg.substr(0, 100));
  // Parameters are refused here for the same reason as in a Transform: they would change the
  // bytes, and ignoring them would give a signature others cannot confirm.
  if (xmlFirstElementChild(metodo) != nullptr)
    throw EErroDom("Canonicalização com parâmetros não suportada: " + alg.substr(0, 100));
  std::string canonico;
  // Comments count here, unlike in a reference. Inclusive C14N without comments has a routine of
  // its own; the three other combinations go through Canonicalizar with NaSubarvore as the filter.
  const bool feito = modo == XML_C14N_1_0 && !comentarios
                         ? CanonicalizarSubarvore(doc, signedInfo, canonico)
                         : Canonicalizar(doc, NaSubarvore, signedInfo, modo, comentarios, canonico);
  if (!feito) throw EErroDom("Falha ao canonicalizar SignedInfo");
  return canonico;
}

// Returns between 1 and 32 references in document order; 33 are refused. None at all is an error
// because the signature would then cover no content.
std::vector<xmlNode*> Referencias(xmlNode* signedInfo) {
  std::vector<xmlNode*> referencias;
  for (xmlNode* f : Elementos(signedInfo))
    if (DSig(f, "Reference")) referencias.push_back(f);
  if (referencias.empty()) throw EErroDom("SignedInfo sem Reference");
  if (referencias.size() > kMaximoReferencias) throw EErroDom("Referências demais em SignedInfo");
  return referencias;
}

// Given a null pointer, i2d_X509 allocates the buffer itself, which must go back through
// OPENSSL_free.
std::string DER(X509* certificado) {
  unsigned char* der = nullptr;
  const int n = i2d_X509(certificado, &der);
  if (n <= 0) return "";
  std::string r(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return r;
}

// Compares public parts only, so it works with a private `chave`. EVP_PKEY_eq also has negative
// results, for keys of different types among others, hence the test for exactly 1. The certificate
// keeps ownership of `publica`.
bool DaChave(X509* certificado, EVP_PKEY* chave) {
  const EVP_PKEY* publica = X509_get0_pubkey(certificado);
  return publica != nullptr && EVP_PKEY_eq(publica, chave) == 1;
}

}  // namespace

// Keeps the pointer without copying the node, so the document must outlive the calls to sign and
// verify. Null or another element raises, and the element set before stays.
void TMXDigitalSignature::setSignature(xmlNode* no) {
  if (!DSig(no, "Signature")) throw EErroDom("O nó informado não é um elemento Signature");
  assinatura_ = no;
}

// Opens the key of a named container; the last argument is ignored. Only the key is filled in, not
// its certificates, so signing with kCertificates then relies on the store.
TXMLDSigKeyPtr TMXDigitalSignature::createKeyFromCSP(uint32_t tipoProvedor,
                                                     const std::string& provedor,
                                                     const std::string& recipiente, int) {
  if (tipoProvedor != crypto::kProvedorRSAFull && tipoProvedor != crypto::kProvedorRSAAES)
    throw EErroDom("Provider type not supported: " + std::to_string(tipoProvedor));
  crypto::ChavePtr chave = crypto::AbrirChaveDoRecipiente(tipoProvedor, provedor, recipiente);
  // A container asked for under the older RSA provider type is tried again under the software AES
  // provider. The token's provider is left out of this second try, as its container names a key on
  // that device.
  if (!chave && tipoProvedor == crypto::kProvedorRSAFull && provedor != crypto::kNomeProvedorToken)
    chave = crypto::AbrirChaveDoRecipiente(crypto::kProvedorRSAAES, crypto::kNomeProvedorSoftware,
                                           recipiente);
  if (!chave)
    throw EErroDom("Falha ao abrir a chave do recipiente \"" + recipiente.substr(0, 200) +
                   "\". Erro: " + crypto::ErroComoHexa(crypto::UltimoErro()));
  auto resultado = std::make_shared<TXMLDSigKey>();
  resultado->chave = std::move(chave);
  return resultado;
}

// Returns null, rather than raising, when there is no certificate element, its bytes do not parse
// or its public key cannot be read. The key holds only the public half: it serves verify, not
// sign.
TXMLDSigKeyPtr TMXDigitalSignature::createKeyFromNode(xmlNode* no) {
  // The node itself, or the first certificate element below it in document order.
  xmlNode* certificado = DSig(no, "X509Certificate") ? no : nullptr;
  for (xmlNode* n = no != nullptr ? no->children : nullptr; n != nullptr && !certificado;) {
    if (DSig(n, "X509Certificate")) {
      // Setting `certificado` ends the loop through its condition.
      certificado = n;
    } else if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
      n = n->children;
      continue;
    } else {
      while (n != nullptr && n != no && n->next == nullptr) n = n->parent;
      // The climb stops at `no`, so the search does not stray into the siblings of the node given.
      n = (n == nullptr || n == no) ? nullptr : n->next;
    }
  }
  if (certificado == nullptr) return nullptr;
  const std::string der = rtl::DecodificarBase64(Conteudo(certificado));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  crypto::X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // d2i_X509 moves `p` past what it parsed. Ending anywhere but at the end of the data means extra
  // bytes after the certificate, and these are refused.
  if (!x509 || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return nullptr;
  auto chave = std::make_shared<TXMLDSigKey>();
  // X509_get_pubkey returns a reference of its own, which the key object now releases; it stays
  // valid apart from the certificate.
  chave->chave.reset(X509_get_pubkey(x509.get()));
  if (!chave->chave) return nullptr;
  chave->certificados.push_back(std::move(x509));
  return chave;
}

// Completes the template in place and returns the key it was given. The steps are ordered:
// digests, then SignedInfo, then SignatureValue, then KeyInfo. An exception part-way leaves what
// was already written in the tree, so a failed document should not be used. With kNoInfo, an
// existing KeyInfo is left as it is.
TXMLDSigKeyPtr TMXDigitalSignature::sign(const TXMLDSigKeyPtr& chave, int keyInfo) {
  if (assinatura_ == nullptr) throw EErroDom("Nenhum elemento Signature informado");
  if (!chave || !chave->chave) throw EErroDom("Nenhuma chave informada para a assinatura");
  if (keyInfo != kNoInfo && keyInfo != kCertificates)
    throw EErroDom("Opção de KeyInfo não suportada: " + std::to_string(keyInfo));
  xmlDoc* doc = assinatura_->doc;
  xmlNode* signedInfo = Filho(assinatura_, "SignedInfo");
  xmlNode* valor = Filho(assinatura_, "SignatureValue");
  if (signedInfo == nullptr || valor == nullptr)
    throw EErroDom("Modelo de assinatura sem SignedInfo ou SignatureValue");

  for (xmlNode* referencia : Referencias(signedInfo)) {
    xmlNode* digestValue = Filho(referencia, "DigestValue");
    if (digestValue == nullptr) throw EErroDom("Referência sem DigestValue");
    const std::string digest = DigestDaReferencia(doc, assinatura_, referencia);
    // Replaces whatever the template held. xmlNodeSetContent expects escaped text, and Base64 has
    // no `&` or `<` to escape. A SHA-1 digest of 20 bytes becomes 28 characters.
    xmlNodeSetContent(digestValue, X(rtl::CodificarBase64(digest).c_str()));
  }

  xmlNode* metodo = Filho(signedInfo, "SignatureMethod");
  if (metodo == nullptr) throw EErroDom("SignedInfo sem SignatureMethod");
  const EVP_MD* md = MetodoDaUri(Atributo(metodo, "Algorithm"));
  // Every method known here is RSA: another key (an EC one) would sign all the same, and the
  // document would name a signature it does not carry.
  if (EVP_PKEY_get_base_id(chave->chave.get()) != EVP_PKEY_RSA)
    throw EErroDom("Falha ao assinar com a chave informada");
  const std::string canonico = SignedInfoCanonico(doc, signedInfo);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  size_t tamanho = 0;
  // The call with a null buffer only asks for the largest size the signature can take: 256 bytes
  // for a 2048-bit RSA key.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, chave->chave.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &tamanho,
                     reinterpret_cast<const unsigned char*>(canonico.data()), canonico.size()) != 1)
    throw EErroDom("Falha ao assinar com a chave informada");
  std::string assinatura(tamanho, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(assinatura.data()), &tamanho,
                     reinterpret_cast<const unsigned char*>(canonico.data()), canonico.size()) != 1)
    throw EErroDom("Falha ao assinar com a chave informada");
  // The second call put the length really written in `tamanho`.
  assinatura.resize(tamanho);
  xmlNodeSetContent(valor, X(rtl::CodificarBase64(assinatura).c_str()));

  // KeyInfo lies outside SignedInfo, so filling it after signing leaves the signed bytes alone. A
  // reference with the enveloped transform is not affected either, since its digest skips the
  // whole Signature.
  if (keyInfo == kCertificates) {
    // The store's certificates (the key's own last), else those that came with the key.
    std::vector<X509*> certificados;
    X509* daChave = nullptr;
    // Holds back the first certificate that matches the key and keeps the others in order: K, A, B
    // with K the key's own comes out as A, B, K. A second match stays among the others.
    auto juntar = [&](X509* c) {
      if (daChave == nullptr && DaChave(c, chave->chave.get()))
        daChave = c;
      else
        certificados.push_back(c);
    };
    // A store, once set, replaces the key's own certificates entirely: an empty one ends in the
    // exception below even if the key brought some. Its list is counted from 1.
    if (store_ != nullptr) {
      const crypto::capicom::TCertificates lista = store_->Certificates();
      for (int i = 1; i <= lista.Count(); ++i) juntar(lista.Item(i).Contexto()->Certificado());
    } else {
      for (const auto& c : chave->certificados) juntar(c.get());
    }
    if (daChave != nullptr) certificados.push_back(daChave);
    if (certificados.empty()) throw EErroDom("Nenhum certificado para KeyInfo");
    xmlNode* info = Filho(assinatura_, "KeyInfo");
    if (info == nullptr) {
      info = xmlNewDocNode(doc, assinatura_->ns, X("KeyInfo"), nullptr);
      // XMLDSig fixes the order of the children, with KeyInfo directly after SignatureValue.
      if (info == nullptr || xmlAddNextSibling(valor, info) == nullptr)
        throw EErroDom("Falha ao criar KeyInfo");
    }
    // Signing again must not pile up certificates, so old X509Data go first; other children of
    // KeyInfo stay. A node is unlinked before it is freed, and the search starts afresh because
    // the freed node's links are gone.
    for (xmlNode* antigo = Filho(info, "X509Data"); antigo != nullptr;
         antigo = Filho(info, "X509Data")) {
      xmlUnlinkNode(antigo);
      xmlFreeNode(antigo);
    }
    xmlNode* dados = xmlNewChild(info, assinatura_->ns, X("X509Data"), nullptr);
    if (dados == nullptr) throw EErroDom("Falha ao criar X509Data");
    for (X509* c : certificados)
      if (xmlNewChild(dados, assinatura_->ns, X("X509Certificate"),
                      X(rtl::CodificarBase64(DER(c)).c_str())) == nullptr)
        throw EErroDom("Falha ao criar X509Certificate");
  }
  return chave;
}

// Returns the key given when everything matches and raises otherwise, so the result is never null.
// The tree is only read. Both stages are needed: the signature value covers SignedInfo alone, and
// the digests inside it tie it to the content.
TXMLDSigKeyPtr TMXDigitalSignature::verify(const TXMLDSigKeyPtr& chave) {
  if (assinatura_ == nullptr) throw EErroDom("Nenhum elemento Signature informado");
  if (!chave || !chave->chave) throw EErroDom("Nenhuma chave informada para a verificação");
  xmlDoc* doc = assinatura_->doc;
  xmlNode* signedInfo = Filho(assinatura_, "SignedInfo");
  xmlNode* valor = Filho(assinatura_, "SignatureValue");
  if (signedInfo == nullptr || valor == nullptr)
    throw EErroDom("Assinatura sem SignedInfo ou SignatureValue");
  for (xmlNode* referencia : Referencias(signedInfo)) {
    xmlNode* digestValue = Filho(referencia, "DigestValue");
    if (digestValue == nullptr) throw EErroDom("Referência sem DigestValue");
    // Compared as decoded bytes, not as Base64 text.
    if (DigestDaReferencia(doc, assinatura_, referencia) !=
        rtl::DecodificarBase64(Conteudo(digestValue)))
      throw EErroDom("O digest da referência \"" + Atributo(referencia, "URI").substr(0, 100) +
                     "\" não confere: o conteúdo assinado foi alterado");
  }
  xmlNode* metodo = Filho(signedInfo, "SignatureMethod");
  if (metodo == nullptr) throw EErroDom("SignedInfo sem SignatureMethod");
  const EVP_MD* md = MetodoDaUri(Atributo(metodo, "Algorithm"));
  const std::string canonico = SignedInfoCanonico(doc, signedInfo);
  const std::string assinatura = rtl::DecodificarBase64(Conteudo(valor));
  MdCtxPtr ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify gives 1 only for a match; a mismatch and an internal failure both end in the
  // same exception.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, chave->chave.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.data()),
                       assinatura.size(), reinterpret_cast<const unsigned char*>(canonico.data()),
                       canonico.size()) != 1)
    throw EErroDom("O valor da assinatura não confere com a chave do certificado");
  return chave;
}

}  // namespace xml
