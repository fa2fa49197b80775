#include "cte/DistribuicaoDFe.h"

#include <algorithm>

#include "cte/TextoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/Decompress.h"
#include "fiscal/Leitor.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

// An NSU as the 15 digits the layout asks for: a text of 1 to 15 decimal digits zero-filled,
// anything else zero.
std::string NSU15(const std::string& texto) {
  const std::string t = rtl::Trim(texto);
  const bool numero = !t.empty() && t.size() <= 15 && fiscal::TextoEhNumerico(t);
  return fiscal::PreencherComZeros(numero ? t : "0", 15);
}

bool SoDigitos(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string ComDeclaracao(const std::string& grupo) {
  if (grupo.find("?xml version=\"1.0\" encoding=\"UTF-8\"?") != std::string::npos) return grupo;
  return kDeclaracao + grupo;
}

void LerProcCTe(fiscal::TLeitor& l, TdocZipCollectionItem& item) {
  item.XML = ComDeclaracao(l.Grupo);
  TresCTe& r = item.resCTe;
  // The key of the Id, in whatever form its author wrote the attribute (another order, single
  // quotes, blanks around "=").
  if (!l.rExtrai(2, "infCte").empty()) {
    const std::string id = l.rAtributo("Id=", "infCte").AsString();
    if (id.starts_with("CTe")) r.chCTe = id.substr(3);
  }
  if (!l.rExtrai(2, "emit").empty()) {
    r.CNPJCPF = l.rCampoCNPJCPF();
    r.xNome = l.rCampo(fiscal::tcStr, "xNome").AsString();
    r.IE = l.rCampo(fiscal::tcStr, "IE").AsString();
  }
  if (!l.rExtrai(2, "ide").empty()) r.dhEmi = l.rCampo(fiscal::tcDatHor, "dhEmi").AsDateTime();
  if (!l.rExtrai(2, "vPrest").empty()) r.vNF = l.rCampo(fiscal::tcDe2, "vTPrest").AsDouble();
  if (!l.rExtrai(2, "infProt").empty()) {
    r.digVal = l.rCampo(fiscal::tcStr, "digVal").AsString();
    r.dhRecbto = l.rCampo(fiscal::tcDatHor, "dhRecbto").AsDateTime();
    r.nProt = l.rCampo(fiscal::tcStr, "nProt").AsString();
    switch (l.rCampo(fiscal::tcInt, "cStat").AsInteger()) {
      case 100:
        r.cSitCTe = fiscal::snAutorizado;
        break;
      case 101:
        r.cSitCTe = fiscal::snCancelado;
        break;
      case 110:
        r.cSitCTe = fiscal::snDenegado;
        break;
      default:
        break;
    }
  }
}

void LerProcEvento(fiscal::TLeitor& l, TdocZipCollectionItem& item) {
  item.XML = ComDeclaracao(l.Grupo);
  TprocEvento& e = item.procEvento;
  e.Id = l.rAtributo("Id").AsString();
  e.cOrgao = l.rCampo(fiscal::tcInt, "cOrgao").AsInteger();
  e.tpAmb = fiscal::CodigoParaTipoAmbiente(l.rCampo(fiscal::tcStr, "tpAmb").AsString());
  // The author's own: one with a CPF writes no CNPJ, and the parties inside the details have
  // CNPJs of their own, which would file the event among another company's.
  const std::string inteiro = l.Grupo;
  l.Grupo = SemGrupos(inteiro, {"detEvento", "retEventoCTe"});
  e.CNPJ = l.rCampo(fiscal::tcStr, "CNPJ").AsString();
  l.Grupo = inteiro;
  e.chCTe = l.rCampo(fiscal::tcStr, "chCTe").AsString();
  // The event's dates written in another form are read as well as they can be: one odd date
  // must not set the whole event aside.
  e.dhEvento = DataInformativa(l, "dhEvento", fiscal::tcDatHor);
  std::string codigo;
  e.tpEvento = TipoEventoLido(l, codigo);
  e.codigoTpEvento =
      e.tpEvento == fiscal::teNaoConhecido ? rtl::Utf8Substr(codigo, 0, 6) : std::string();
  e.nSeqEvento = l.rCampo(fiscal::tcInt, "nSeqEvento").AsInteger();
  e.verEvento = l.rCampo(fiscal::tcStr, "verEvento").AsString();
  if (!l.rExtrai(2, "detEvento").empty()) {
    TprocEvento_DetEvento& d = e.detEvento;
    d.versao = l.rAtributo("versao").AsString();
    d.nProt = l.rCampo(fiscal::tcStr, "nProt").AsString();
    d.xJust = l.rCampo(fiscal::tcStr, "xJust").AsString();
    d.descEvento = l.rCampo(fiscal::tcStr, "descEvento").AsString();
    if (!l.rExtrai(3, "CTe").empty()) {
      d.CTe.chCTe = l.rCampo(fiscal::tcStr, "chCTe").AsString();
      d.CTe.modal = fiscal::CodigoParaModal(l.rCampo(fiscal::tcStr, "modal").AsString());
      d.CTe.dhEmi = DataInformativa(l, "dhEmi", fiscal::tcDatHor);
      d.CTe.nProt = l.rCampo(fiscal::tcStr, "nProt").AsString();
      d.CTe.dhRecbto = DataInformativa(l, "dhRecbto", fiscal::tcDatHor);
    }
    if (!l.rExtrai(3, "emit").empty()) {
      d.emit.CNPJ = l.rCampo(fiscal::tcStr, "CNPJ").AsString();
      d.emit.IE = l.rCampo(fiscal::tcStr, "IE").AsString();
      d.emit.xNome = l.rCampo(fiscal::tcStr, "xNome").AsString();
    }
  }
  if (!l.rExtrai(2, "retEventoCTe").empty()) {
    TprocEvento_RetInfEvento& r = e.RetinfEvento;
    r.Id = l.rAtributo("Id", "retEvento").AsString();
    r.tpAmb = fiscal::CodigoParaTipoAmbiente(l.rCampo(fiscal::tcStr, "tpAmb").AsString());
    r.verAplic = l.rCampo(fiscal::tcStr, "verAplic").AsString();
    r.cOrgao = l.rCampo(fiscal::tcInt, "cOrgao").AsInteger();
    r.cStat = l.rCampo(fiscal::tcInt, "cStat").AsInteger();
    r.xMotivo = l.rCampo(fiscal::tcStr, "xMotivo").AsString();
    r.chCTe = l.rCampo(fiscal::tcStr, "chCTe").AsString();
    std::string codigo;
    r.tpEvento = TipoEventoLido(l, codigo);
    r.xEvento = l.rCampo(fiscal::tcStr, "xEvento").AsString();
    r.nSeqEvento = l.rCampo(fiscal::tcInt, "nSeqEvento").AsInteger();
    r.CNPJDest = l.rCampo(fiscal::tcStr, "CNPJDest").AsString();
    r.dhRegEvento = DataInformativa(l, "dhRegEvento", fiscal::tcDatHor);
    r.nProt = l.rCampo(fiscal::tcStr, "nProt").AsString();
  }
}

// A text cut to at most 60 bytes, for the messages that quote the server; the cut never falls
// inside a character, which would leave the message no valid UTF-8.
std::string Citar(const std::string& texto) {
  std::string t = rtl::Utf8Cut(texto, 60);
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  return t;
}

// An NSU given as 1 to 15 decimal digits.
bool NSUValido(const std::string& texto) {
  const std::string t = rtl::Trim(texto);
  return !t.empty() && t.size() <= 15 && SoDigitos(t);
}

// The text between the start and the end tag of a group, whatever prefix its element carries; a
// '>' inside a quoted attribute value does not end the start tag. Empty for an empty element.
std::string ConteudoDoGrupo(const std::string& grupo) {
  char aspas = 0;
  size_t ini = std::string::npos;
  for (size_t i = 0; i < grupo.size() && ini == std::string::npos; ++i) {
    const char c = grupo[i];
    if (aspas != 0) {
      if (c == aspas) aspas = 0;
    } else if (c == '"' || c == '\'') {
      aspas = c;
    } else if (c == '>') {
      ini = i;
    }
  }
  const size_t fim = grupo.rfind("</");
  if (ini == std::string::npos || fim == std::string::npos || fim <= ini) return {};
  return grupo.substr(ini + 1, fim - ini - 1);
}

// Reads one docZip group into item; raises when the document cannot be read. restante is the
// room left for the unpacked documents of the answer.
void LerDocZip(fiscal::TLeitor& leitor, const std::string& grupo, size_t& restante,
               TdocZipCollectionItem& item) {
  item.NSU = leitor.rAtributo("NSU").AsString();
  const std::string nomeSchema = leitor.rAtributo("schema").AsString();
  item.schema = fiscal::NomeParaSchemaCTe(nomeSchema);
  // The Base64 text as its characters: a CDATA section or character references hold the same.
  const std::string b64 = fiscal::CaracteresDoValor(ConteudoDoGrupo(grupo));
  // The unpacked bytes are the document as its author wrote it (UTF-8): kept unchanged, so a
  // saved document is what was signed.
  item.InfZip =
      fiscal::DescompactarTexto(rtl::DecodificarBase64(b64), std::min(kLimiteDocZip, restante));
  restante -= item.InfZip.size();
  // A payload that unpacks soundly to nothing, or to blanks (a gzip of nothing, a zip whose first
  // entry is empty or a folder), holds no document: it is reported, not taken for one.
  if (rtl::Trim(item.InfZip).empty()) throw rtl::Exception("Documento compactado vazio");
  // Read as text: a document its author wrote in another encoding, which its declaration names,
  // is read and kept in UTF-8, as the declaration put before the processed document says. The
  // signature covers the characters, not their bytes; a UTF-8 document comes back unchanged.
  // Its comments are no content: an element commented out (another document's Id, the root's
  // end tag) would name the file or end the document kept. The signatures leave them out, and
  // blanks in front of a tag's '>' ("</cteProc >", another writer's form), which the tag reader
  // does not take, are no part of the canonical form either.
  fiscal::TLeitor doc;
  doc.Arquivo =
      fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(fiscal::TextoDoXML(item.InfZip)));
  doc.Grupo = doc.Arquivo;
  if (!doc.rExtrai(1, "cteProc").empty() || !doc.rExtrai(1, "cteOSProc").empty())
    LerProcCTe(doc, item);
  else if (!doc.rExtrai(1, "procEventoCTe").empty())
    LerProcEvento(doc, item);
  if (item.schema == fiscal::schErro)
    throw rtl::Exception("Schema desconhecido: \"" + Citar(nomeSchema) + "\"");
  const bool processado = item.schema == fiscal::schprocCTe ||
                          item.schema == fiscal::schprocCTeOS ||
                          item.schema == fiscal::schprocEventoCTe;
  if (processado && NomeArquivoDistribuicao(item).empty())
    throw rtl::Exception("Documento sem o grupo, a chave ou o identificador do schema \"" +
                         Citar(nomeSchema) + "\"");
}

}  // namespace

// ---- request ----

bool TDistDFeInt::GerarXML() {
  Gerador.ArquivoFormatoXML.clear();
  Gerador.wGrupo("cteDadosMsg");
  Gerador.wGrupo("distDFeInt xmlns=\"" + std::string(kNamespaceCTe) + "\" versao=\"" + Versao +
                 "\"");
  Gerador.wCampo(fiscal::tcStr, "A03", "tpAmb", 1, 1, 1, fiscal::TipoAmbienteParaCodigo(tpAmb),
                 "Identificação do Ambiente");
  Gerador.wCampo(fiscal::tcInt, "A04", "cUFAutor", 2, 2, 1, cUFAutor, "***");
  Gerador.wCampoCNPJCPF("A05", "A06", CNPJCPF);
  if (!NSU.empty()) {
    Gerador.wGrupo("consNSU");
    Gerador.wCampo(fiscal::tcStr, "A10", "NSU", 1, 15, 1, NSU15(NSU), "NSU específico");
    Gerador.wGrupo("/consNSU");
  } else {
    Gerador.wGrupo("distNSU");
    Gerador.wCampo(fiscal::tcStr, "A08", "ultNSU", 1, 15, 1, NSU15(ultNSU),
                   "Último NSU recebido pela Empresa");
    Gerador.wGrupo("/distNSU");
  }
  Gerador.wGrupo("/distDFeInt");
  Gerador.wGrupo("/cteDadosMsg");
  return Gerador.ListaDeAlertas.Count() == 0;
}

// ---- answer ----

bool TRetDistDFeInt::LerXml() {
  XML = Leitor.Arquivo;
  // A comment is no content, though an element commented out inside one is a tag to the tag
  // reader. The answer is kept as received.
  Leitor.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(Leitor.Arquivo));
  Leitor.Grupo = Leitor.Arquivo;
  if (Leitor.rExtrai(1, "retDistDFeInt").empty()) return false;
  try {
    versao = Leitor.rAtributo("versao", "retDistDFeInt").AsString();
    tpAmb = fiscal::CodigoParaTipoAmbiente(Leitor.rCampo(fiscal::tcStr, "tpAmb").AsString());
    verAplic = Leitor.rCampo(fiscal::tcStr, "verAplic").AsString();
    cStat = Leitor.rCampo(fiscal::tcInt, "cStat").AsInteger();
    xMotivo = Leitor.rCampo(fiscal::tcStr, "xMotivo").AsString();
    dhResp = DataInformativa(Leitor, "dhResp", fiscal::tcDatHor);
    ultNSU = Leitor.rCampo(fiscal::tcStr, "ultNSU").AsString();
    maxNSU = Leitor.rCampo(fiscal::tcStr, "maxNSU").AsString();
    size_t restante = kLimiteDistribuicao;
    for (int n = 1;; ++n) {
      const std::string grupo = Leitor.rExtrai(2, "docZip", "", n);
      if (grupo.empty()) break;
      if (docZip.Count() == kMaxDocZip) {
        cortado_ = true;
        break;
      }
      TdocZipCollectionItem& item = docZip.Add();
      // One document that cannot be read fails alone: the others of the answer are read, and
      // this one is reported with its docZip element as received.
      try {
        LerDocZip(Leitor, grupo, restante, item);
      } catch (const std::exception& e) {
        item.Erro = e.what();
      }
      if (!item.Erro.empty()) {
        item.Bruto = grupo;
        item.XML.clear();
        item.resCTe = TresCTe();
        item.procEvento = TprocEvento();
      }
    }
  } catch (const std::exception& e) {
    throw rtl::Exception(e.what());
  }
  return true;
}

bool TRetDistDFeInt::LerXMLFromFile(const std::string& CaminhoArquivo) {
  Leitor.Arquivo = fiscal::TextoDoXML(LerArquivoMensagem(CaminhoArquivo));
  return LerXml();
}

std::string TRetDistDFeInt::NSUSeguinte(const std::string& UltNSUPedido) const {
  const std::string pedido = NSU15(UltNSUPedido);
  if ((cStat != 137 && cStat != 138) || !NSUValido(ultNSU)) return pedido;
  std::string seguinte = NSU15(ultNSU);
  if (cortado_) {
    // Only as far as the documents read: the rest is asked again.
    const std::string& ultimo = docZip.Items(docZip.Count() - 1).NSU;
    if (!NSUValido(ultimo)) return pedido;
    seguinte = std::min(seguinte, NSU15(ultimo));
  }
  return std::max(seguinte, pedido);
}

bool TRetDistDFeInt::HaMais(const std::string& UltNSUPedido) const {
  const std::string seguinte = NSUSeguinte(UltNSUPedido);
  if (cStat != 138 || seguinte == NSU15(UltNSUPedido)) return false;
  return cortado_ || (NSUValido(maxNSU) && seguinte < NSU15(maxNSU));
}

std::string NomeArquivoDistribuicaoErro(const TdocZipCollectionItem& item) {
  if (item.Erro.empty() || !NSUValido(item.NSU)) return {};
  return NSU15(item.NSU) + "-docZip.xml";
}

std::string NomeArquivoDistribuicao(const TdocZipCollectionItem& item) {
  if (item.XML.empty()) return {};
  switch (item.schema) {
    case fiscal::schprocCTe:
    case fiscal::schprocCTeOS: {
      const std::string& chave = item.resCTe.chCTe;
      if (chave.size() == 44 && SoDigitos(chave)) return chave + "-cte.xml";
      return {};
    }
    case fiscal::schprocEventoCTe: {
      const std::string& id = item.procEvento.Id;
      if (id.size() == 54 && id.starts_with("ID") && SoDigitos(std::string_view(id).substr(2)))
        return id.substr(2) + "-procEventoCTe.xml";
      return {};
    }
    default:
      return {};
  }
}

// ---- service ----

void TDistribuicaoDFe::Clear() {
  TCTeWebService::Clear();
  AplicarServico(TServicoCTe::DistribuicaoDFe);
  BodyElement = "cteDistDFeInteresse";
  HeaderElement.clear();
  retDistDFeInt_ = std::make_unique<TRetDistDFeInt>();
}

void TDistribuicaoDFe::DefinirURL() {
  VersaoServico.clear();
  URL.clear();
  TConfiguracoesCTe& conf = FPZefoCTe.Configuracoes();
  double versao = fiscal::VersaoCTeParaNumero(conf.Geral().VersaoDF());
  FPZefoCTe.LerServicoDeParams(FPZefoCTe.GetNomeModeloDFe(), "AN", conf.WebServices().Ambiente,
                               "CTeDistribuicaoDFe", versao, URL);
  VersaoServico = fiscal::NumeroParaTexto(versao, '.', "0.00");
}

void TDistribuicaoDFe::DefinirServicoEAction() {
  DefinirServicoEActionDe(TServicoCTe::DistribuicaoDFe);
}

void TDistribuicaoDFe::DefinirDadosMsg() {
  TDistDFeInt dist;
  dist.tpAmb = FPZefoCTe.Configuracoes().WebServices().Ambiente;
  dist.cUFAutor = cUFAutor;
  dist.CNPJCPF = CNPJCPF;
  dist.ultNSU = ultNSU;
  dist.NSU = NSU;
  dist.Versao = VersaoServico;
  AplicarOpcoesGerador(dist.Gerador.Opcoes());
  dist.GerarXML();
  DadosMsg = dist.Gerador.ArquivoFormatoXML;
}

bool TDistribuicaoDFe::TratarResposta() {
  RetWS = SepararResultado(TServicoCTe::DistribuicaoDFe);
  retDistDFeInt_->Leitor.Arquivo = RetWS;
  bool lida = retDistDFeInt_->LerXml();
  if (!lida) {
    // A server that sends the message as escaped text: the documents are Base64, which the
    // decoding leaves as they are.
    retDistDFeInt_ = std::make_unique<TRetDistDFeInt>();
    retDistDFeInt_->Leitor.Arquivo = fiscal::TratarEntidadesXML(RetWS);
    lida = retDistDFeInt_->LerXml();
  }
  ExigirMensagem(lida, "retDistDFeInt");
  TArquivosConfCTe& arq = FPZefoCTe.Configuracoes().Arquivos();
  for (size_t i = 0; i < retDistDFeInt_->docZip.Count(); ++i) {
    const TdocZipCollectionItem& item = retDistDFeInt_->docZip.Items(i);
    if (!item.Erro.empty()) {
      // Kept aside as received, for a person to look at; nothing of it is trusted.
      const std::string nome = NomeArquivoDistribuicaoErro(item);
      if (!nome.empty() && arq.Salvar)
        FPZefoCTe.Gravar(nome, item.Bruto, arq.GetPathDownload("", "", rtl::Now()), true);
      continue;
    }
    const std::string nome = NomeArquivoDistribuicao(item);
    if (nome.empty() || !arq.Salvar) continue;
    const rtl::TDateTime data = arq.EmissaoPathCTe ? item.resCTe.dhEmi : rtl::Now();
    // The party's number may name a folder: no more digits than a CNPJ has, so that the
    // folder can be made.
    const std::string cnpj =
        fiscal::ExtrairDigitos(item.schema == fiscal::schprocEventoCTe ? item.procEvento.CNPJ
                                                                       : item.resCTe.CNPJCPF)
            .substr(0, 14);
    const std::string pasta = item.schema == fiscal::schprocEventoCTe
                                  ? arq.GetPathEvento(item.procEvento.tpEvento, cnpj, data)
                                  : arq.GetPathDownload(item.resCTe.xNome, cnpj, data);
    FPZefoCTe.Gravar(nome, item.XML, pasta, true);
  }
  // The answer stays as read above. Read once more with its entities expanded, markup that a
  // text of the server quotes (escaped, as XML asks) would become elements of the answer and
  // could stand for its status, its NSU or its documents.
  Msg = retDistDFeInt_->xMotivo;
  for (size_t i = 0; i < retDistDFeInt_->docZip.Count(); ++i) {
    const TdocZipCollectionItem& item = retDistDFeInt_->docZip.Items(i);
    if (item.Erro.empty()) continue;
    Msg += "\r\nDocumento do NSU " + (NSUValido(item.NSU) ? NSU15(item.NSU) : "inválido") +
           " não lido: " + Citar(item.Erro);
  }
  return ServicoCTe(TServicoCTe::DistribuicaoDFe).Sucesso(retDistDFeInt_->cStat);
}

std::string TDistribuicaoDFe::MontarTextoLog() {
  const TRetDistDFeInt& r = *retDistDFeInt_;
  return "Versão Layout: " + r.versao +
         " \r\nAmbiente: " + fiscal::TipoAmbienteParaCodigo(r.tpAmb) +
         " \r\nVersão Aplicativo: " + r.verAplic +
         " \r\nStatus Código: " + std::to_string(r.cStat) + " \r\nStatus Descrição: " + r.xMotivo +
         " \r\nResposta: " + DataHoraOuVazio(r.dhResp) + " \r\nÚltimo NSU: " + r.ultNSU +
         " \r\nMáximo NSU: " + r.maxNSU + " \r\n";
}

std::string TDistribuicaoDFe::MontarTextoErro(const std::exception&) {
  return "WebService Distribuição de DFe:\r\n- Inativo ou Inoperante tente novamente.";
}

}  // namespace cte
