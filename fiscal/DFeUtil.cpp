#include "fiscal/DFeUtil.h"

#include "fiscal/DFeException.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

const char kNamespaceXmlDsig[] = "http://www.w3.org/2000/09/xmldsig#";
const char kC14N[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const char kEnveloped[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

struct Algoritmos {
  const char* assinatura;
  const char* digest;
};

const char* NomeDigest(TSSLDgst digest) {
  switch (digest) {
    case dgstMD2:
      return "dgstMD2";
    case dgstMD4:
      return "dgstMD4";
    case dgstMD5:
      return "dgstMD5";
    case dgstRMD160:
      return "dgstRMD160";
    case dgstSHA:
      return "dgstSHA";
    case dgstSHA1:
      return "dgstSHA1";
    case dgstSHA256:
      return "dgstSHA256";
    case dgstSHA512:
      return "dgstSHA512";
  }
  return "?";
}

// A template naming RSA-SHA1 for a signature made with another digest would not verify, so
// only the digests with published identifiers are accepted.
Algoritmos AlgoritmosDoDigest(TSSLDgst digest) {
  switch (digest) {
    case dgstSHA1:
      return {"http://www.w3.org/2000/09/xmldsig#rsa-sha1",
              "http://www.w3.org/2000/09/xmldsig#sha1"};
    case dgstSHA256:
      return {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
              "http://www.w3.org/2001/04/xmlenc#sha256"};
    case dgstSHA512:
      return {"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512",
              "http://www.w3.org/2001/04/xmlenc#sha512"};
    default:
      throw EZefoDFeException(std::string("Digest ") + NomeDigest(digest) +
                              " não suportado no modelo de assinatura");
  }
}

}  // namespace

bool ContemAssinatura(const std::string& xml) {
  return rtl::LowerCase(xml).find("<signature") != std::string::npos;
}

std::string MontarModeloAssinatura(const std::string& uri, bool comCertificado,
                                   const std::string& atributos, TSSLDgst digest) {
  const Algoritmos alg = AlgoritmosDoDigest(digest);
  const std::string referencia = uri.empty() ? std::string() : "#" + uri;
  std::string s;
  s += std::string("<Signature xmlns=\"") + kNamespaceXmlDsig + "\"" + atributos + ">";
  s += "<SignedInfo>";
  s += std::string("<CanonicalizationMethod Algorithm=\"") + kC14N + "\" />";
  s += std::string("<SignatureMethod Algorithm=\"") + alg.assinatura + "\" />";
  s += "<Reference URI=\"" + referencia + "\">";
  s += "<Transforms>";
  s += std::string("<Transform Algorithm=\"") + kEnveloped + "\" />";
  s += std::string("<Transform Algorithm=\"") + kC14N + "\" />";
  s += "</Transforms>";
  s += std::string("<DigestMethod Algorithm=\"") + alg.digest + "\" />";
  s += "<DigestValue></DigestValue>";
  s += "</Reference>";
  s += "</SignedInfo>";
  s += "<SignatureValue></SignatureValue>";
  s += "<KeyInfo>";
  if (comCertificado) s += "<X509Data><X509Certificate></X509Certificate></X509Data>";
  s += "</KeyInfo>";
  s += "</Signature>";
  return s;
}

std::string ObterURIReferencia(const std::string& xml, const std::string& nomeAtributo) {
  const std::string busca = (nomeAtributo.empty() ? std::string("Id") : nomeAtributo) + "=";
  const size_t p = rtl::Pos(busca, xml);
  if (p == 0) return {};
  const size_t inicio = rtl::Pos("\"", xml, p + 2);
  if (inicio == 0) throw EZefoDFeException("Não encontrei inicio do URI: aspas inicial");
  const size_t fim = rtl::Pos("\"", xml, inicio + 1);
  if (fim == 0) throw EZefoDFeException("Não encontrei inicio do URI: aspas final");
  return xml.substr(inicio, fim - inicio - 1);
}

}  // namespace fiscal
