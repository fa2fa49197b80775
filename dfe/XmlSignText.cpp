// Text work of the signature back ends: template insertion, normalisation of a library's signed
// text and the digest a signed text names. Plain substring searches, no parsing.
#include "dfe/XmlSignText.h"

#include <algorithm>
#include <cstring>

#include "dfe/DFeSSL.h"
#include "fiscal/DFeException.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Text.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

// Both prefixes end in "#", so what follows them in an Algorithm attribute is the bare algorithm
// name. RSA-SHA1 is defined under the first, RSA-SHA256 and RSA-SHA512 under the second.
constexpr std::string_view kDSigNsTexto = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view kDSigMoreNs = "http://www.w3.org/2001/04/xmldsig-more#";

void RemoverTodos(std::string& texto, char c) {
  texto.erase(std::remove(texto.begin(), texto.end(), c), texto.end());
}

}  // namespace

// Compacts the text within its own buffer: `lido` reads, `escrito` writes and never passes it, so
// the searches for the next break always see untouched text. For "a\r\nb" the pieces are "a", an
// empty one between CR and LF, and "b", which moves from index 3 to 1; the text is then cut to 2
// characters.
void RemoverQuebrasDeLinha(std::string& texto) {
  const size_t n = texto.size();
  size_t lf = texto.find('\n'), cr = texto.find('\r');
  if (lf == std::string::npos && cr == std::string::npos) return;
  if (std::all_of(texto.begin(), texto.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' '; }))
    return;
  // The pieces between breaks are moved down whole: a signed text has a handful of breaks.
  char* d = texto.data();
  size_t escrito = 0, lido = 0;
  while (lido < n) {
    // Each position is searched again only once reading has passed it. A kind of break that has
    // run out stays at npos, so the rest of the text is not scanned for it again on every round.
    if (lf != std::string::npos && lf < lido) lf = texto.find('\n', lido);
    if (cr != std::string::npos && cr < lido) cr = texto.find('\r', lido);
    const size_t fim = std::min(lf == std::string::npos ? n : lf, cr == std::string::npos ? n : cr);
    // Source and destination may overlap, hence memmove and not memcpy.
    if (escrito != lido) std::memmove(d + escrito, d + lido, fim - lido);
    escrito += fim - lido;
    lido = fim + 1;
  }
  texto.resize(escrito);
}

void CopiarSemQuebrasDeLinha(std::string_view texto, std::string& saida, size_t folga) {
  // Reserving first lets the copy and later insertions of up to `folga` characters share one
  // allocation. `texto` must not point into `saida`, whose buffer may be replaced here.
  saida.reserve(texto.size() + folga);
  saida.assign(texto);
  RemoverQuebrasDeLinha(saida);
}

void RemoverDeclaracao(std::string& xml) {
  const size_t inicio = xml.find("<?");
  if (inicio == std::string::npos) return;
  // Without a closing "?>" the text stays as it is.
  const size_t fim = xml.find("?>", inicio + 2);
  if (fim != std::string::npos) xml.erase(inicio, fim + 2 - inicio);
}

std::string TDFeSSLXmlSignClass::InserirModeloAssinatura(const std::string& ConteudoXML,
                                                         bool AddX509Data,
                                                         const std::string& docElement,
                                                         const std::string& IdSignature,
                                                         const std::string& IdAttr) {
  std::string uri = fiscal::ObterURIReferencia(ConteudoXML, IdAttr);
  std::string fim = "</" + docElement + ">";
  // The closing tag is matched literally, so `docElement` must carry its prefix if the text uses
  // one. The last occurrence counts; the template goes right in front of it, and the result ends
  // with that tag.
  size_t p = ConteudoXML.rfind(fim);
  if (p == std::string::npos) throw EZefoDFeException("Não encontrei final do elemento: " + fim);
  return ConteudoXML.substr(0, p) +
         fiscal::MontarModeloAssinatura(uri, AddX509Data, IdSignature, FpDFeSSL.SSLDgst()) + fim;
}

// `X509DER` is the certificate as Base64 text, put in verbatim; when empty, the certificates the
// library wrote are used. Tags are matched without a prefix, and the edits start from the last
// SignatureValue, leaving earlier signatures alone.
std::string TDFeSSLXmlSignClass::AjustarXMLAssinado(const std::string& ConteudoXML,
                                                    const std::string& X509DER) {
  std::string xml = ConteudoXML;
  if (!fiscal::DeclaraUTF8(xml)) xml = fiscal::XMLSemDeclaracao(xml);
  RemoverTodos(xml, '\n');
  RemoverTodos(xml, '\r');

  const std::string valorIni = "<SignatureValue>";
  size_t pValor = xml.rfind(valorIni);
  if (pValor != std::string::npos) {
    if (!X509DER.empty()) {
      const std::string dataIni = "<X509Data>", dataFim = "</X509Data>";
      const std::string keyIni = "<KeyInfo>", keyFim = "</KeyInfo>";
      size_t pIni = xml.find(dataIni, pValor);
      size_t pFim = xml.rfind(dataFim);
      if (pIni != std::string::npos && pFim != std::string::npos && pFim > pIni) {
        xml = xml.substr(0, pIni + dataIni.size()) + "<X509Certificate>" + X509DER +
              "</X509Certificate>" + xml.substr(pFim);
      } else {
        // No usable X509Data pair: the whole content of KeyInfo gives way to a new X509Data.
        pIni = xml.find(keyIni, pValor);
        pFim = xml.rfind(keyFim);
        if (pIni != std::string::npos && pFim != std::string::npos && pFim > pIni)
          xml = xml.substr(0, pIni + keyIni.size()) + "<X509Data><X509Certificate>" + X509DER +
                "</X509Certificate></X509Data>" + xml.substr(pFim);
      }
    } else {
      // Of several embedded certificates only the last stays.
      const std::string certIni = "<X509Certificate>";
      size_t primeiro = xml.find(certIni, pValor);
      if (primeiro != std::string::npos) {
        size_t ultimo = xml.rfind(certIni);
        // Cuts from the first certificate's opening tag to the last one's: A, B, C leaves C. With
        // a single certificate both positions are equal and nothing changes.
        xml = xml.substr(0, primeiro) + xml.substr(ultimo);
      }
    }
  }

  // Libraries wrap the signature value; the value must come back in one piece.
  pValor = xml.rfind(valorIni);
  if (pValor != std::string::npos) {
    size_t pKey = xml.find("</KeyInfo>", pValor);
    if (pKey != std::string::npos) {
      auto inicio = xml.begin() + static_cast<std::ptrdiff_t>(pValor);
      auto fim = xml.begin() + static_cast<std::ptrdiff_t>(pKey);
      // std::remove shifts the kept characters forward within the range only, so the erase stops
      // at `fim` and the text from "</KeyInfo>" on is untouched. The range takes in the
      // certificate as well as the signature value.
      xml.erase(std::remove(inicio, fim, ' '), fim);
    }
  }
  return xml;
}

// The digest is derived from SignatureMethod, not from DigestMethod: an Algorithm ending in
// "#rsa-sha256" gives dgstSHA256. Case does not matter, as the name is lowered before it is
// compared.
TSSLDgst TDFeSSLXmlSignClass::ObterDigestDoXML(const std::string& ConteudoXML) {
  const std::string marcador = "SignatureMethod Algorithm=\"";
  std::string algoritmo =
      rtl::LowerCase(fiscal::TextoEntre(ConteudoXML, marcador + std::string(kDSigNsTexto), "\""));
  if (algoritmo.empty())
    algoritmo =
        rtl::LowerCase(fiscal::TextoEntre(ConteudoXML, marcador + std::string(kDSigMoreNs), "\""));
  // Still empty means neither namespace matched; a name that was found but is not handled raises
  // the other message below.
  if (algoritmo.empty())
    throw EZefoDFeException("Não foi possivel recuperar o \"Digest Algorithm\" do XML");
  if (algoritmo == "rsa-sha1") return dgstSHA1;
  if (algoritmo == "rsa-sha256") return dgstSHA256;
  if (algoritmo == "rsa-sha512") return dgstSHA512;
  throw EZefoDFeException("Digest Algorithm, \"" + algoritmo + "\" não suportado");
}

}  // namespace dfe
