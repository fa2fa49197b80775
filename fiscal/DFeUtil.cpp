/*
 * Composes and groups access keys, builds and inspects signature markup, looks up municipalities
 * and loads INI content. Both municipality lookups find the state's file through
 * ArquivoMunicipios, then read it again on each call through LerLinhasMunicipios, as nothing is
 * cached. The signature template takes its algorithm pair from AlgoritmosDoDigest. Random numeric
 * codes rely on the generator having been seeded during static initialization.
 */
#include "fiscal/DFeUtil.h"

#include <string>
#include <vector>

#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeException.h"
#include "fiscal/Leitor.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "fiscal/Validator.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

const char kNamespaceXmlDsig[] = "http://www.w3.org/2000/09/xmldsig#";
const char kC14N[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
const char kEnveloped[] = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";

// The two identifiers must name the same hash, since one goes into SignatureMethod and the other
// into DigestMethod of the same template.
struct Algoritmos {
  const char* assinatura;
  const char* digest;
};

// Gives a printable name for the error message; a null pointer joined to a std::string would be
// undefined behaviour.
const char* NomeDigest(TSSLDgst digest) {
  const char* nome = NomeDoDigest(digest);
  return nome ? nome : "?";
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

// The municipality file of the state, found whatever the letter case of its name; empty when
// there is none.
std::string ArquivoMunicipios(const std::string& siglaUF, const std::string& pasta) {
  const std::string base =
      files::CaminhoComBarra(pasta.empty() ? files::PastaDoAplicativo() + "MunIBGE" : pasta);
  rtl::TStringList encontrados;
  files::ListarArquivos(base + "MunIBGE-UF" + rtl::IntToStr(CodigoDaSiglaUF(siglaUF)) + ".txt",
                        encontrados, true);
  return encontrados.Count() > 0 ? encontrados[0] : std::string();
}

// A state's municipality list is some tens of kilobytes (the largest under a thousand lines); a
// larger file is no such list, and is refused before it is held whole.
constexpr size_t kTamanhoMaximoMunicipios = size_t{1} << 20;

std::vector<std::string> LerLinhasMunicipios(const std::string& arquivo) {
  const std::string bytes = rtl::ReadFileBytes(arquivo, kTamanhoMaximoMunicipios);
  if (bytes.size() > kTamanhoMaximoMunicipios)
    throw rtl::EInOutError("Arquivo maior que o limite de " +
                           std::to_string(kTamanhoMaximoMunicipios) + " bytes: " + arquivo);
  rtl::TStringList linhas;
  linhas.SetText(rtl::TStringList::DecodeBytes(bytes));
  return linhas.Items();
}

// Applied to both the name sought and the line of the file, so the two are compared in the same
// form.
std::string SemAcentoMaiusculo(const std::string& texto) {
  return rtl::UpperCase(RemoverAcentuacao(texto));
}

// Seeds the process generator once at start-up, so numeric codes differ between runs.
[[maybe_unused]] const bool kSemeado = [] {
  rtl::Randomize();
  return true;
}();

}  // namespace

std::string ComporChaveAcesso(int codigoUF, const std::string& documentoEmitente, int serie,
                              rtl::TDateTime dataEmissao, int numero, int tipoEmissao,
                              int codigoNumerico, int modelo) {
  if (codigoNumerico < -2) throw EZefoDFeException("Código Numérico inválido, Chave não Gerada");
  // Both -1 and 0 enter the drawing loop as 0, and a draw of 0 is repeated. Only -2 skips the loop
  // and keeps the zeros.
  long long codigo = codigoNumerico == -1 ? 0 : codigoNumerico;
  if (codigo == -2) {
    codigo = 0;
  } else {
    while (codigo == 0) codigo = rtl::Random(99999999);
  }

  const rtl::DateParts data = rtl::DecodeDate(dataEmissao);
  // With each number within its width, the parts add up to 2 + 2 + 2 + 14 + 2 + 3 + 9 + 1 + 8 = 43
  // digits. An issue date in September 2024 contributes 24 and then 09. The order is fixed,
  // because readers of the key find each part by its position.
  std::string chave = InteiroComZeros(codigoUF, 2) + InteiroComZeros(data.year % 100, 2) +
                      InteiroComZeros(data.month, 2) +
                      rtl::Copy(ExtrairDigitos(documentoEmitente) + "00000000000000", 1, 14) +
                      InteiroComZeros(modelo, 2) + InteiroComZeros(serie, 3) +
                      InteiroComZeros(numero, 9) + InteiroComZeros(tipoEmissao, 1) +
                      InteiroComZeros(codigo, 8);
  // The check digit is computed over the parts already joined, so it has to come last; it brings
  // 43 digits to 44.
  return chave + DigitoModulo11(chave, 2, 9);
}

std::string AgruparChaveAcesso(const std::string& chave) {
  const std::string digitos = ExtrairDigitos(chave);
  std::string resultado;
  // A key of 44 digits gives 11 blocks, each followed by a blank, and the trim removes the last
  // one. A final block shorter than four digits is kept as it is.
  for (size_t i = 0; i < digitos.size(); i += 4) resultado += digitos.substr(i, 4) + " ";
  return rtl::Trim(resultado);
}

std::string LerNomeMunicipioIBGE(const std::string& siglaUF, int codigoMunicipio,
                                 const std::string& pasta) {
  const std::string arquivo = ArquivoMunicipios(siglaUF, pasta);
  if (arquivo.empty()) return {};
  const std::string codigo = rtl::IntToStr(codigoMunicipio);
  // The first line holding the code's digits wins, and what is left of it without the code is the
  // name.
  for (const std::string& linha : LerLinhasMunicipios(arquivo)) {
    if (linha.find(codigo) != std::string::npos)
      return rtl::Trim(rtl::StringReplace(linha, codigo, "", false));
  }
  return {};
}

int LerCodigoMunicipioIBGE(const std::string& nomeMunicipio, const std::string& siglaUF,
                           const std::string& pasta) {
  const std::string arquivo = ArquivoMunicipios(siglaUF, pasta);
  if (arquivo.empty()) return 0;
  const std::string nome = SemAcentoMaiusculo(nomeMunicipio);
  for (const std::string& linha : LerLinhasMunicipios(arquivo)) {
    // The columns are counted from 1: the code fills 1 to 7, a separator stands in 8 and the name
    // starts in 9. In "3550308 SAO PAULO" the name is found at 9 and the copy yields 3550308.
    const std::string texto = SemAcentoMaiusculo(linha);
    // Only the start column is compared: a name also matches a longer one beginning with it.
    if (rtl::Pos(nome, texto) == 9) return rtl::StrToInt(rtl::Trim(rtl::Copy(texto, 1, 7)));
  }
  return 0;
}

void CarregarIniDeArquivoOuTexto(const std::string& arquivoOuTexto, rtl::TMemIniFile& ini) {
  rtl::TStringList linhas;
  // A line feed rules out a file name before the disk is consulted. Empty text also takes the
  // other branch and is loaded as empty content.
  if (arquivoOuTexto.find('\n') == std::string::npos && !arquivoOuTexto.empty() &&
      files::ExisteArquivoPorMascara(arquivoOuTexto)) {
    // The form holds one document, as its XML does, and is bounded as that is.
    linhas.SetText(rtl::TStringList::DecodeBytes(LerBytesArquivoXml(arquivoOuTexto)));
  } else {
    // Escaped bytes may spell UTF-8 or Windows-1252 text; both are read as the files are.
    linhas.SetText(rtl::TStringList::DecodeBytes(DecodificarEscapesHex(arquivoOuTexto)));
  }
  // Reached only once reading and decoding have succeeded, so an exception from either leaves the
  // INI untouched.
  ini.SetStrings(linhas);
}

bool ContemAssinatura(const std::string& xml) {
  // The match ends with the element name, so whatever attributes follow do not matter.
  return rtl::LowerCase(xml).find("<signature") != std::string::npos;
}

std::string MontarModeloAssinatura(const std::string& uri, bool comCertificado,
                                   const std::string& atributos, TSSLDgst digest) {
  // Resolved first, so an unsupported digest throws before any markup is built.
  const Algoritmos alg = AlgoritmosDoDigest(digest);
  // An empty URI stays empty, which in XML-Signature refers to the whole document that holds the
  // signature; otherwise the "#" points to the element with that identifier.
  const std::string referencia = uri.empty() ? std::string() : "#" + uri;
  std::string s;
  // The attributes are pasted right after a closing quote, so a non-empty text must begin with its
  // own blank.
  s += std::string("<Signature xmlns=\"") + kNamespaceXmlDsig + "\"" + atributos + ">";
  s += "<SignedInfo>";
  s += std::string("<CanonicalizationMethod Algorithm=\"") + kC14N + "\" />";
  s += std::string("<SignatureMethod Algorithm=\"") + alg.assinatura + "\" />";
  s += "<Reference URI=\"" + referencia + "\">";
  s += "<Transforms>";
  // This transform takes the signature element itself out of the digested data, so filling in its
  // values later does not change the digest. Canonicalization follows, to turn what remains into
  // bytes.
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
  // Positions count from 1, and p + 2 is still within the attribute name or on its equals sign,
  // before the opening quote.
  const size_t inicio = rtl::Pos("\"", xml, p + 2);
  if (inicio == 0) throw EZefoDFeException("Não encontrei inicio do URI: aspas inicial");
  const size_t fim = rtl::Pos("\"", xml, inicio + 1);
  if (fim == 0) throw EZefoDFeException("Não encontrei inicio do URI: aspas final");
  // The position of the opening quote, counted from 1, is also the index from 0 of the character
  // after it. With quotes at 7 and 10, the value starts at index 7 and has 10 - 7 - 1 = 2
  // characters.
  return xml.substr(inicio, fim - inicio - 1);
}

}  // namespace fiscal
