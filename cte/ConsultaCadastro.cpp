/*
 * Asks a state's registry about one taxpayer and turns the answer into fields a caller can read.
 * TConsCad writes the request and TRetConsCad parses the answer, while TCTeConsultaCadastro feeds
 * the first and checks and copies from the second. DefinirURL has to run before DefinirDadosMsg
 * and MontarUFSoap, because it fills in an empty UF and sets the VersaoServico that the request
 * carries. TratarResposta then compares the parsed answer with the UF and identification asked
 * before it copies the status fields.
 */
#include "cte/ConsultaCadastro.h"

#include "cte/TextoCTe.h"
#include "cte/ZefoCTe.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

// Serves both as the xmlns of ConsCad and as the start of the service name in
// DefinirServicoEAction, so a change here alters both.
constexpr char kNamespaceNFe[] = "http://www.portalfiscal.inf.br/nfe";

}  // namespace

// ---- request ----

bool TConsCad::GerarXML() {
  // Empties the text first, so a second call on the same writer does not append to the earlier
  // request.
  Gerador.ArquivoFormatoXML.clear();
  Gerador.wGrupo("ConsCad xmlns=\"" + std::string(kNamespaceNFe) + "\" versao=\"" + Versao + "\"");
  Gerador.wGrupo("infCons");
  Gerador.wCampo(fiscal::tcStr, "GP04", "xServ", 8, 8, 1, "CONS-CAD", "Descrição do serviço");
  Gerador.wCampo(fiscal::tcStr, "GP05", "UF", 2, 2, 1, UF, "Sigla da UF");
  // With all three empty no identification is written, and infCons then holds just xServ and UF.
  if (!IE.empty())
    Gerador.wCampo(fiscal::tcStr, "GP06", "IE", 2, 14, 1, IE, "Inscrição Estadual");
  else if (!CNPJ.empty())
    Gerador.wCampoCNPJCPF("GP07", "CNPJ", CNPJ);
  else if (!CPF.empty())
    Gerador.wCampoCNPJCPF("GP08", "CPF", CPF);
  Gerador.wGrupo("/infCons");
  Gerador.wGrupo("/ConsCad");
  return Gerador.ListaDeAlertas.Count() == 0;
}

// ---- answer ----

bool TRetConsCad::LerXML() {
  // An exception from any field ends the read with false. Fields and entries read up to that point
  // stay filled, so they mean nothing unless the result is true.
  try {
    // A comment is no content, though an element commented out inside one is a tag to the tag
    // reader; blanks in front of a tag's '>' ("</cStat >", another writer's form) change
    // neither its meaning nor its canonical form, while the tag reader finds plain tags only.
    Leitor.Arquivo = fiscal::SemBrancosNoFimDasTags(fiscal::SemComentariosXML(Leitor.Arquivo));
    // The versao attribute sits on the root, so it is read while Grupo is still the whole text,
    // before rExtrai moves on to infCons.
    Leitor.Grupo = Leitor.Arquivo;
    versao = Leitor.rAtributo("versao").AsString();
    if (Leitor.rExtrai(1, "infCons").empty()) return false;
    // The entries inside infCons repeat some of its field names (UF and the identification, of
    // which infCons holds only the one asked): infCons's fields are read with the entries left
    // out, so that one it lacks is not taken from an entry, and one after them is still read.
    Leitor.Grupo = SemGrupos(Leitor.Grupo, {"infCad"});
    verAplic = Leitor.rCampo(fiscal::tcStr, "verAplic").AsString();
    cStat = Leitor.rCampo(fiscal::tcInt, "cStat").AsInteger();
    xMotivo = Leitor.rCampo(fiscal::tcStr, "xMotivo").AsString();
    UF = Leitor.rCampo(fiscal::tcStr, "UF").AsString();
    IE = Leitor.rCampo(fiscal::tcStr, "IE").AsString();
    CNPJ = Leitor.rCampo(fiscal::tcStr, "CNPJ").AsString();
    CPF = Leitor.rCampo(fiscal::tcStr, "CPF").AsString();
    dhCons = DataInformativa(Leitor, "dhCons", fiscal::tcDatHor);
    cUF = Leitor.rCampo(fiscal::tcInt, "cUF").AsInteger();
    // Drops the entries of an earlier read, which the loop would otherwise add to.
    InfCad.Clear();
    // Occurrences count from 1 and the first one missing ends the list: with three entries, n = 4
    // comes back empty and stops the loop. Grupo lost its infCad groups above, so the loop relies
    // on rExtrai not searching that trimmed text.
    for (int n = 1; InfCad.Count() < kMaxInfCad; ++n) {
      if (Leitor.rExtrai(2, "infCad", "", n).empty()) break;
      // The reference holds until the next Add, which may move the vector's items; it must not be
      // kept beyond this pass.
      TInfCadCollectionItem& c = InfCad.Add();
      c.IE = Leitor.rCampo(fiscal::tcStr, "IE").AsString();
      c.CNPJ = Leitor.rCampo(fiscal::tcStr, "CNPJ").AsString();
      c.CPF = Leitor.rCampo(fiscal::tcStr, "CPF").AsString();
      c.UF = Leitor.rCampo(fiscal::tcStr, "UF").AsString();
      c.cSit = Leitor.rCampo(fiscal::tcInt, "cSit").AsInteger();
      c.indCredNFe = Leitor.rCampo(fiscal::tcInt, "indCredNFe").AsInteger();
      c.indCredCTe = Leitor.rCampo(fiscal::tcInt, "indCredCTe").AsInteger();
      c.xNome = Leitor.rCampo(fiscal::tcStr, "xNome").AsString();
      c.xFant = Leitor.rCampo(fiscal::tcStr, "xFant").AsString();
      c.xRegApur = Leitor.rCampo(fiscal::tcStr, "xRegApur").AsString();
      c.CNAE = Leitor.rCampo(fiscal::tcInt, "CNAE").AsInteger();
      c.dIniAtiv = DataInformativa(Leitor, "dIniAtiv", fiscal::tcDat);
      c.dUltSit = DataInformativa(Leitor, "dUltSit", fiscal::tcDat);
      c.dBaixa = DataInformativa(Leitor, "dBaixa", fiscal::tcDat);
      c.IEUnica = Leitor.rCampo(fiscal::tcStr, "IEUnica").AsString();
      c.IEAtual = Leitor.rCampo(fiscal::tcStr, "IEAtual").AsString();
      c.xLgr = Leitor.rCampo(fiscal::tcStr, "xLgr").AsString();
      c.nro = Leitor.rCampo(fiscal::tcStr, "nro").AsString();
      c.xCpl = Leitor.rCampo(fiscal::tcStr, "xCpl").AsString();
      c.xBairro = Leitor.rCampo(fiscal::tcStr, "xBairro").AsString();
      c.cMun = Leitor.rCampo(fiscal::tcInt, "cMun").AsInteger();
      c.xMun = Leitor.rCampo(fiscal::tcStr, "xMun").AsString();
      // Held as a number, so leading zeros are gone: 01310100 becomes 1310100, and showing it
      // takes padding to eight digits.
      c.CEP = Leitor.rCampo(fiscal::tcInt, "CEP").AsInteger();
    }
    // Items(0) can thus be used after any successful read, as at() would throw on an empty list. A
    // count of 1 is therefore no proof that a registration was found; cStat tells that.
    if (InfCad.Count() == 0) InfCad.Add();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ---- service ----

void TCTeConsultaCadastro::Clear() {
  // UF and the identification are left as they are, so the same query can be repeated after a
  // Clear.
  TCTeWebService::Clear();
  AplicarServico(TServicoCTe::ConsultaCadastro);
  verAplic.clear();
  cStat = 0;
  xMotivo.clear();
  versao.clear();
  DhCons = 0;
  if (TConfiguracoesCTe* conf = ConfiguracoesCTe()) cUF = conf->WebServices().UFCodigo();
  // Replaces the reader object, so a reference taken earlier from RetConsCad() is no longer valid.
  retConsCad_ = std::make_unique<TRetConsCad>();
}

void TCTeConsultaCadastro::SetIE(const std::string& value) {
  ie_ = value;
  // An empty value clears its own field alone: SetIE("") after SetCNPJ leaves the CNPJ in place.
  if (!value.empty()) cnpj_.clear(), cpf_.clear();
}

void TCTeConsultaCadastro::SetCNPJ(const std::string& value) {
  cnpj_ = value;
  if (!value.empty()) ie_.clear(), cpf_.clear();
}

void TCTeConsultaCadastro::SetCPF(const std::string& value) {
  cpf_ = value;
  if (!value.empty()) ie_.clear(), cnpj_.clear();
}

void TCTeConsultaCadastro::DefinirURL() {
  VersaoServico.clear();
  URL.clear();
  TConfiguracoesCTe& conf = FPZefoCTe.Configuracoes();
  // Once filled, UF no longer follows the configuration; a later change there counts only after UF
  // is emptied.
  if (UF.empty()) UF = conf.WebServices().UF();
  double versao = fiscal::VersaoCTeParaNumero(conf.Geral().VersaoDF());
  FPZefoCTe.LerServicoDeParams(FPZefoCTe.GetNomeModeloDFe(), UF, conf.WebServices().Ambiente,
                               "CTeConsultaCadastro", versao, URL);
  // Formatted with two decimals and a point, so 3 gives "3.00"; DefinirDadosMsg puts this text in
  // the request's versao attribute.
  VersaoServico = fiscal::NumeroParaTexto(versao, '.', "0.00");
}

void TCTeConsultaCadastro::DefinirServicoEAction() {
  Servico = std::string(kNamespaceNFe) + "/wsdl/CadConsultaCadastro2";
  SoapAction = Servico;
}

void TCTeConsultaCadastro::DefinirDadosMsg() {
  TConsCad cons;
  cons.UF = UF;
  cons.IE = ie_;
  cons.CNPJ = cnpj_;
  cons.CPF = cpf_;
  cons.Versao = VersaoServico;
  // The options must reach the writer before GerarXML, which writes the text in one go.
  AplicarOpcoesGerador(cons.Gerador.Opcoes());
  cons.GerarXML();
  DadosMsg = cons.Gerador.ArquivoFormatoXML;
}

void TCTeConsultaCadastro::MontarEnvelopeSoap() {
  // The registry belongs to the NF-e layout: its header and body elements are the NF-e ones.
  HeaderElement = "nfeCabecMsg";
  // Both element names are set before the base method runs, since it builds the envelope.
  BodyElement = "nfeDadosMsg";
  TCTeWebService::MontarEnvelopeSoap();
  // Added last because an XML declaration is allowed only at the very start of the text.
  EnvelopeSoap = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + EnvelopeSoap;
}

std::string TCTeConsultaCadastro::MontarUFSoap() {
  // For "SP" this gives a cUF of 35.
  return "<cUF>" + std::to_string(fiscal::CodigoDaSiglaUF(UF)) + "</cUF>";
}

bool TCTeConsultaCadastro::TratarResposta() {
  RetWS = SepararResultado(TServicoCTe::ConsultaCadastro);
  retConsCad_->Leitor.Arquivo = TextoDaResposta(RetWS, {"retConsCad", "infCons"});
  ExigirMensagem(retConsCad_->LerXML(), "retConsCad");
  // A registry found for another state or identification than the one asked is another
  // taxpayer's. What it does not echo names nobody; a refusal (which may write the authority's
  // own state) finds no registry anyway.
  const TRetConsCad& r = *retConsCad_;
  // Decided by the answer's cStat; the comparisons below apply only when it counts as success.
  const bool encontrado = ServicoCTe(TServicoCTe::ConsultaCadastro).Sucesso(r.cStat);
  // Trims and shortens what the server sent before an error message quotes it.
  const auto limpo = [](const std::string& t) { return rtl::Utf8Cut(rtl::Trim(t), 20); };
  if (encontrado && !rtl::Trim(r.UF).empty() &&
      rtl::UpperCase(rtl::Trim(r.UF)) != rtl::UpperCase(rtl::Trim(UF)))
    FalharResposta("resposta de outro contribuinte (UF " + limpo(r.UF) + ", pedida " + UF + ")");
  const struct {
    const char* campo;
    const std::string &pedido, &respondido;
  } identificacoes[] = {{"IE", ie_, r.IE}, {"CNPJ", cnpj_, r.CNPJ}, {"CPF", cpf_, r.CPF}};
  // Only digits are compared, so "12.345-6" matches "123456". The setters leave at most one
  // identification filled, and empty ones are skipped.
  for (const auto& i : identificacoes)
    if (encontrado && !i.pedido.empty() && !rtl::Trim(i.respondido).empty() &&
        fiscal::ExtrairDigitos(i.respondido) != fiscal::ExtrairDigitos(i.pedido))
      FalharResposta("resposta de outro contribuinte (" + std::string(i.campo) + " " +
                     limpo(i.respondido) + ", pedido " + i.pedido + ")");
  // Copied after the checks; the registration entries are not copied and stay reachable through
  // RetConsCad().
  versao = retConsCad_->versao;
  verAplic = retConsCad_->verAplic;
  cStat = retConsCad_->cStat;
  xMotivo = retConsCad_->xMotivo;
  DhCons = retConsCad_->dhCons;
  cUF = retConsCad_->cUF;
  Msg = xMotivo;
  return ServicoCTe(TServicoCTe::ConsultaCadastro).Sucesso(cStat);
}

std::string TCTeConsultaCadastro::MontarTextoLog() {
  // The UF logged comes from the cUF of the answer, not from the UF asked.
  return "Versão Layout: " + versao + " \r\nVersão Aplicativo: " + verAplic +
         " \r\nStatus Código: " + std::to_string(cStat) + " \r\nStatus Descrição: " + xMotivo +
         " \r\nUF: " + fiscal::SiglaDoCodigoUF(cUF) +
         " \r\nConsulta: " + fiscal::DataHoraParaTexto(DhCons, "DD/MM/YYYY hh:nn:ss") + " \r\n";
}

}  // namespace cte
