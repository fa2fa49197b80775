#include "fiscal/ProcCTe.h"

#include <filesystem>
#include <string_view>
#include <vector>

#include "fiscal/FieldText.h"
#include "fiscal/Gerador.h"
#include "fiscal/Leitor.h"
#include "fiscal/StateCodes.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"

namespace fiscal {

namespace {

const char kNamespaceProcCTe[] = "http://www.portalfiscal.inf.br/cte";
const char kArquivoNaoEncontrado[] = "Arquivo não encontrado";
const char kNenhumValorProc[] = "Nenhum valor informado";

bool ArquivoExiste(const std::string& caminho) {
  std::error_code ec;
  return !caminho.empty() && std::filesystem::is_regular_file(caminho, ec);
}

bool Branco(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The key of a document: the digits of its Id attribute after the "CTe" prefix, the value in
// either kind of quotes (other systems write single ones) and blanks allowed around the "=".
std::string ChaveDoDocumento(const std::string& xml) {
  for (size_t p = xml.find("Id"); p != std::string::npos; p = xml.find("Id", p + 1)) {
    if (p == 0 || !Branco(xml[p - 1])) continue;
    size_t q = p + 2;
    while (q < xml.size() && Branco(xml[q])) ++q;
    if (q >= xml.size() || xml[q] != '=') continue;
    ++q;
    while (q < xml.size() && Branco(xml[q])) ++q;
    if (q >= xml.size()) break;
    const char aspas = xml[q];
    if ((aspas != '"' && aspas != '\'') || xml.compare(q + 1, 3, "CTe") != 0) continue;
    const size_t fim = xml.find(aspas, q + 4);
    return fim == std::string::npos ? std::string() : xml.substr(q + 4, fim - q - 4);
  }
  return {};
}

// The document element `raiz` as it stands in `xml`, start tag to end tag; empty when there is
// none or its start tag declares no namespace for it (the default one, or the prefix it is written
// under: another system's "<cte:CTe xmlns:cte=...>"). Its attributes may come in any order and
// on other lines (another system's "<CTeOS versao=... xmlns=...>"), its end tag may have blanks
// before its '>' ("</CTeOS\r\n>"), and it is copied unchanged, so its signature still holds.
// Its namespace prefix ("cte"), empty when unprefixed, is left in `prefixo`.
std::string ElementoDoDocumento(const std::string& xml, const std::string& raiz,
                                std::string& prefixo) {
  const TagDeElemento abre = InicioDeElemento(xml, raiz);
  prefixo.clear();
  if (!abre.Achada()) return {};
  prefixo = abre.prefixo;
  const size_t inicio = abre.pos;
  const size_t fimTag = xml.find('>', inicio);
  const TagDeElemento fecha = FimDeElementoQualificado(xml, abre.NomeQualificado(raiz), inicio);
  if (fimTag == std::string::npos || !fecha.Achada() || fimTag > fecha.pos) return {};
  const std::string_view tag(xml.data() + inicio, fimTag - inicio);
  return DeclaraPrefixo(tag, abre.prefixo) ? xml.substr(inicio, fecha.pos + fecha.tamanho - inicio)
                                           : std::string();
}

// The content of the first element `nome` of the text as written, its references kept, under a
// namespace prefix or not; with `comAtributos`, from right after its name, so that the start
// tag's attributes come first. Empty when the element is not there whole.
std::string ConteudoBruto(const std::string& texto, std::string_view nome,
                          bool comAtributos = false) {
  const TagDeElemento abre = InicioDeElemento(texto, nome);
  const size_t fimTag = abre.Achada() ? texto.find('>', abre.pos) : std::string::npos;
  if (fimTag == std::string::npos || texto[fimTag - 1] == '/') return {};
  const TagDeElemento fim = FimDeElementoQualificado(texto, abre.NomeQualificado(nome), fimTag);
  if (!fim.Achada()) return {};
  const size_t de = comAtributos ? abre.pos + abre.tamanho : fimTag + 1;
  return texto.substr(de, fim.pos - de);
}

// Property values are plain text; the reserved characters must not break the protocol element.
std::string TextoXML(const std::string& valor) {
  std::string out;
  out.reserve(valor.size());
  for (char c : valor) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The value as an attribute between double quotes holds it.
std::string AtributoXML(const std::string& valor) {
  return rtl::StringReplace(TextoXML(valor), "\"", "&quot;");
}

struct CampoProtocolo {
  const char* tag;
  std::string valor;
};

std::string MontarProtocolo(const std::string& versao, const std::string& id,
                            const std::vector<CampoProtocolo>& campos) {
  std::string xml = "<protCTe versao=\"" + versao + "\"><infProt";
  if (!id.empty()) xml += " Id=\"" + id + "\"";
  xml += ">";
  for (const CampoProtocolo& campo : campos)
    xml += std::string("<") + campo.tag + ">" + campo.valor + "</" + campo.tag + ">";
  return xml + "</infProt></protCTe>";
}

// A field of a reply's group, read as text; one whose character references do not decode is
// no value at all, so a damaged group is passed over like one that does not match.
std::string CampoDoGrupo(TLeitor& leitor, const std::string& tag) {
  try {
    return leitor.rCampo(tcStr, tag).AsString();
  } catch (const rtl::EConvertError&) {
    return {};
  }
}

const char* const kTagsProtocolo[] = {"tpAmb", "verAplic", "chCTe", "dhRecbto",
                                      "nProt", "digVal",   "cStat", "xMotivo"};

}  // namespace

TProcCTe::TProcCTe() : Gerador_(std::make_unique<TGerador>()) {}
TProcCTe::~TProcCTe() = default;

std::string TProcCTe::Campos() const {
  std::string t;
  for (const std::string& campo :
       {TipoAmbienteParaCodigo(tpAmb), verAplic, chCTe, DataHoraParaISO(dhRecbto), nProt, digVal,
        std::to_string(cStat), xMotivo, Id}) {
    t += campo;
    t += '\x1f';
  }
  return t;
}

bool TProcCTe::GerarXML() {
  TGerador& g = *Gerador_;
  g.ListaDeAlertas.Clear();
  // The output only ever holds what this call built.
  g.ArquivoFormatoXML.clear();
  // The declaration and the frame carry attributes, so no closing tag takes them out of the
  // alert path again: kept out of it, the alerts of a later call show no stale groups.
  g.TagsForaDoCaminho = "|?xml|cteProc|cteOSProc|";

  if (XML_CTe.empty() && XML_prot.empty()) {
    const bool comRecibo = !PathRetConsReciCTe.empty();
    const bool comSituacao = !PathRetConsSitCTe.empty();
    // The protocol number comes from the reply when there is one; built from the properties,
    // the caller's number is kept.
    if (comRecibo || comSituacao) nProt.clear();

    std::string documento;
    // Comments are no content, though the elements commented out in the files (an old document,
    // protocol or status) have the tags searched for.
    if (ArquivoExiste(PathCTe))
      documento = SemComentariosXML(LerArquivoXml(PathCTe));
    else
      g.wAlerta("XR04", "CTe", "CTe", kArquivoNaoEncontrado);

    chCTe = ChaveDoDocumento(documento);
    if (rtl::Trim(chCTe).empty())
      g.wAlerta("XR01", "ID/CTe", "Numero da chave do CTe", kNenhumValorProc);

    std::string protocolo;
    if (!comRecibo && !comSituacao) {
      if (chCTe.empty() && nProt.empty()) {
        g.wAlerta("XR06", "RECIBO/SITUAÇÃO", "RECIBO/SITUAÇÃO", kArquivoNaoEncontrado);
      } else {
        protocolo = MontarProtocolo(Versao, AtributoXML(Id),
                                    {{"tpAmb", TipoAmbienteParaCodigo(tpAmb)},
                                     {"verAplic", TextoXML(verAplic)},
                                     {"chCTe", TextoXML(chCTe)},
                                     {"dhRecbto", DataHoraParaISO(dhRecbto)},
                                     {"nProt", TextoXML(nProt)},
                                     {"digVal", TextoXML(digVal)},
                                     {"cStat", std::to_string(cStat)},
                                     {"xMotivo", TextoXML(xMotivo)}});
      }
    } else if (comRecibo && !comSituacao) {
      if (ArquivoExiste(PathRetConsReciCTe)) {
        TLeitor arquivo;
        arquivo.CarregarArquivo(PathRetConsReciCTe);
        // Blanks in front of a tag's '>' ("</protCTe >", another writer's form) go, as they
        // do nothing to the text's meaning nor its canonical form: the tag reader finds the
        // plain tags only.
        const std::string texto = SemBrancosNoFimDasTags(SemComentariosXML(arquivo.Arquivo));
        // The groups in order, as rExtrai(1, "protCTe", "", item) finds them for item 1, 2, ...:
        // each searched from the end of the one before, up to the next end tag, instead of
        // skipping all the groups before it again (an answer may hold a hundred thousand).
        // The answer may write them under a namespace prefix ("</ns2:protCTe>").
        TLeitor leitor;
        for (size_t inicio = 0; inicio < texto.size();) {
          const TagDeElemento fim = FimDeElemento(texto, "protCTe", inicio);
          const size_t tamanho =
              fim.Achada() ? fim.pos - inicio + fim.tamanho + 1 : std::string::npos;
          leitor.Arquivo.assign(texto, inicio, tamanho);
          const size_t deste = inicio;
          inicio = fim.Achada() ? fim.pos + fim.tamanho : texto.size();
          // Its prefix's declaration stays on the answer's root: the protocol declares it.
          const std::string grupo =
              ElementoComPrefixoDeclarado(leitor.rExtrai(1, "protCTe"), kNamespaceProcCTe);
          if (grupo.empty()) break;
          // A group written as one empty tag is an item alone: the next one starts behind it.
          if (leitor.Grupo.ends_with("/>"))
            inicio = deste + leitor.Arquivo.find(leitor.Grupo) + leitor.Grupo.size();
          // A group without a key never belongs to a document without one.
          if (!rtl::Trim(chCTe).empty() && CampoDoGrupo(leitor, "chCTe") == chCTe)
            nProt = CampoDoGrupo(leitor, "nProt");
          if (!rtl::Trim(nProt).empty()) {
            protocolo = grupo;
            g.ListaDeAlertas.Clear();
            break;
          }
          g.wAlerta("XR01", "PROTOCOLO/CTe", "Numero do protocolo", kNenhumValorProc);
        }
      } else {
        g.wAlerta("XR06", "PROTOCOLO", "PROTOCOLO", kArquivoNaoEncontrado);
      }
    } else if (comSituacao && !comRecibo) {
      if (ArquivoExiste(PathRetConsSitCTe)) {
        const std::string resposta = SemComentariosXML(LerArquivoXml(PathRetConsSitCTe));
        // Its elements as written, under a namespace prefix ("<ns2:cStat>") or not.
        const std::string status = rtl::Trim(ConteudoBruto(resposta, "cStat"));
        std::string origem;
        if (status == "101") origem = ConteudoBruto(resposta, "infCanc", true);
        if (origem.empty()) origem = ConteudoBruto(resposta, "infProt", true);
        std::vector<CampoProtocolo> campos;
        for (const char* tag : kTagsProtocolo) campos.push_back({tag, ConteudoBruto(origem, tag)});
        // The Id as the authority wrote it, between double quotes here.
        protocolo = MontarProtocolo(
            Versao, rtl::StringReplace(AtributoDaTag(origem, "Id"), "\"", "&quot;"), campos);
      } else {
        g.wAlerta("XR06", "SITUAÇÃO", "SITUAÇÃO", kArquivoNaoEncontrado);
      }
    }

    XML_CTe = documento;
    XML_prot = protocolo;
  }

  // Half a processed document is no processed document.
  if (XML_CTe.empty() != XML_prot.empty()) {
    if (XML_CTe.empty()) g.wAlerta("XR01", "CTe", "XML do CTe", kNenhumValorProc);
    if (XML_prot.empty()) g.wAlerta("XR01", "protCTe", "Protocolo do CTe", kNenhumValorProc);
  }
  if (g.ListaDeAlertas.Count() > 0 || XML_CTe.empty()) return false;

  // The document as its reader sees it: an element commented out before it is not it. Its
  // signature does not cover comments.
  const std::string documentoLido = SemComentariosXML(XML_CTe);
  chCTe = ChaveDoDocumento(documentoLido);
  const std::string modelo = ModeloDaChave(chCTe);
  const bool ehCTeOS = !modelo.empty() && modelo != "57";
  const std::string raiz = ehCTeOS ? "CTeOS" : "CTe";
  const std::string processado = ehCTeOS ? "cteOSProc" : "cteProc";

  std::string prefixo;
  const std::string elemento = ElementoDoDocumento(documentoLido, raiz, prefixo);
  if (elemento.empty()) {
    g.wAlerta("XR01", raiz, "XML do CTe", "Conteúdo inválido");
    return false;
  }

  // A document written under a prefix ("<cte:CTe xmlns:cte=...>", another system's) is wrapped
  // in an envelope of that prefix: a default namespace declared around it would enter the
  // canonical form of its signed part, so that a check of its signature where it stands (other
  // tools make it so) would fail. Its protocol then declares the default namespace it had in
  // the answer, unless it is written under a prefix of its own.
  std::string protocolo = XML_prot;
  std::string envelope = processado;
  std::string declaracao = " xmlns=\"" + std::string(kNamespaceProcCTe) + "\"";
  if (!prefixo.empty()) {
    envelope = prefixo + ":" + processado;
    declaracao = " xmlns:" + prefixo + "=\"" + kNamespaceProcCTe + "\"";
    g.TagsForaDoCaminho += envelope + "|";
    const TagDeElemento prot = InicioDeElemento(protocolo, "protCTe");
    const size_t fimTag = prot.Achada() ? protocolo.find('>', prot.pos) : std::string::npos;
    if (fimTag != std::string::npos && prot.prefixo.empty() &&
        !DeclaraPrefixo(std::string_view(protocolo).substr(prot.pos, fimTag - prot.pos), ""))
      protocolo.insert(prot.pos + prot.tamanho,
                       " xmlns=\"" + std::string(kNamespaceProcCTe) + "\"");
  }

  g.wGrupo("?xml version=\"1.0\" encoding=\"UTF-8\"?", "", false);
  g.wGrupo(envelope + " versao=\"" + Versao + "\"" + declaracao);
  g.wTexto(elemento);
  g.wTexto(protocolo);
  g.wGrupo("/" + envelope);
  return g.ListaDeAlertas.Count() == 0;
}

}  // namespace fiscal
