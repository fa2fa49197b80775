// Reading a CT-e from its INI form into a document's model.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "cte/ConfiguracoesCTe.h"
#include "cte/Conhecimentos.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

using fiscal::TCTe;

// The value kinds of the form, each with the default a missing key takes.
class LeitorIni {
 public:
  explicit LeitorIni(const rtl::TMemIniFile& ini) : ini_(ini) {}

  bool Existe(std::string_view s, std::string_view k) const { return ini_.ValueExists(s, k); }
  std::string Texto(std::string_view s, std::string_view k, std::string_view def = "") const {
    return ini_.ReadString(s, k, def);
  }
  int Inteiro(std::string_view s, std::string_view k, int def = 0) const {
    return ini_.ReadInteger(s, k, def);
  }
  // An integer that must be one: anything else raises the conversion error.
  int InteiroEstrito(std::string_view s, std::string_view k) const {
    return rtl::StrToInt(Texto(s, k, "0"));
  }
  double Numero(std::string_view s, std::string_view k) const {
    return fiscal::TextoParaNumeroOuPadrao(Texto(s, k), 0);
  }
  // Money and quantities are held to four decimals.
  double Valor(std::string_view s, std::string_view k) const {
    return std::round(Numero(s, k) * 10000.0) / 10000.0;
  }
  rtl::TDateTime Data(std::string_view s, std::string_view k) const {
    const std::string t = Texto(s, k, "0");
    if (t.empty() || t == "0") return 0;
    return fiscal::TextoParaDataHora(t);
  }
  // A text that is not a time raises the conversion error.
  rtl::TDateTime Hora(std::string_view s, std::string_view k) const {
    const std::string t = Texto(s, k, "0");
    return t == "0" ? 0 : rtl::StrToTime(t);
  }

  // One repeated group: sections `prefixo` + a counted index from 1 while the loop key is
  // neither missing nor "FIM" (nor empty, for the groups that end so). The index width bounds
  // the count.
  template <class F>
  void Grupo(const std::string& prefixo, std::string_view chave, bool terminaVazio, F&& ler,
             int digitos = 3) const {
    const int maximo = digitos == 2 ? 99 : 999;
    for (int i = 1; i <= maximo; ++i) {
      const std::string secao = prefixo + Indice(i, digitos);
      const std::string v = Texto(secao, chave, "FIM");
      if (v == "FIM" || (terminaVazio && v.empty())) break;
      ler(secao, i, v);
    }
  }

  static std::string Indice(int i, int digitos = 3) {
    char b[8];
    std::snprintf(b, sizeof b, "%0*d", digitos, i);
    return b;
  }

 private:
  const rtl::TMemIniFile& ini_;
};

// The address keys shared by every party with an address.
void LerEndereco(const LeitorIni& l, const std::string& s, fiscal::TEndereco& e, int cPaisPadrao,
                 std::string_view xPaisPadrao, bool xCplSeNaoVazio = false) {
  e.xLgr = l.Texto(s, "xLgr");
  e.nro = l.Texto(s, "nro");
  const std::string xCpl = l.Texto(s, "xCpl");
  if (!xCplSeNaoVazio || !xCpl.empty()) e.xCpl = xCpl;
  e.xBairro = l.Texto(s, "xBairro");
  e.cMun = l.Inteiro(s, "cMun");
  e.xMun = l.Texto(s, "xMun");
  e.CEP = l.Inteiro(s, "CEP");
  e.UF = l.Texto(s, "UF");
  e.cPais = l.Inteiro(s, "cPais", cPaisPadrao);
  e.xPais = l.Texto(s, "xPais", xPaisPadrao);
}

// The identity keys of a party; the optional ones exist only on some parties.
template <class TParte>
void LerParte(const LeitorIni& l, const std::string& s, TParte& p) {
  p.CNPJCPF = l.Texto(s, "CNPJCPF");
  p.IE = l.Texto(s, "IE");
  p.xNome = l.Texto(s, "xNome");
  if constexpr (requires { p.xFant; }) p.xFant = l.Texto(s, "xFant");
  p.fone = l.Texto(s, "fone");
  p.email = l.Texto(s, "email");
  if constexpr (requires { p.ISUF; }) p.ISUF = l.Texto(s, "ISUF");
}

// Collection or delivery place.
template <class TLocal>
void LerLocal(const LeitorIni& l, const std::string& s, TLocal& p) {
  p.CNPJCPF = l.Texto(s, "CNPJCPF");
  p.xNome = l.Texto(s, "xNome");
  p.xLgr = l.Texto(s, "xLgr");
  p.nro = l.Texto(s, "nro");
  p.xCpl = l.Texto(s, "xCpl");
  p.xBairro = l.Texto(s, "xBairro");
  p.cMun = l.Inteiro(s, "cMun");
  p.xMun = l.Texto(s, "xMun");
  p.UF = l.Texto(s, "UF");
}

void LerIde(const LeitorIni& l, TCTe& c, TConfiguracoesCTe& conf) {
  const std::string s = "ide";
  fiscal::TIde& ide = c.ide();
  ide.cCT = l.Inteiro(s, "cCT");
  ide.CFOP = l.Inteiro(s, "CFOP");
  ide.natOp = l.Texto(s, "natOp");
  ide.forPag = fiscal::CodigoParaFormaPagamento(l.Texto(s, "forPag", "0"));
  // Without a model the configured one stays: a CT-e form never names an NF-e model.
  ide.modelo = l.Inteiro(s, "mod", conf.Geral().ModeloDFCodigo());
  conf.Geral().SetModeloDF(fiscal::CodigoParaModeloCTe(rtl::IntToStr(ide.modelo)));
  ide.serie = l.Inteiro(s, "serie", 1);
  ide.nCT = l.Inteiro(s, "nCT");
  ide.dhEmi = l.Data(s, "dhEmi");
  ide.tpImp = fiscal::CodigoParaTipoImpressao(l.Texto(s, "tpImp", "1"));
  ide.tpEmis = fiscal::CodigoParaTipoEmissao(
      l.Texto(s, "tpemis", rtl::IntToStr(conf.Geral().FormaEmissaoCodigo())));
  ide.tpAmb = fiscal::CodigoParaTipoAmbiente(
      l.Texto(s, "tpAmb", fiscal::TipoAmbienteParaCodigo(conf.WebServices().Ambiente)));
  ide.tpCTe = fiscal::CodigoParaTipoCTe(l.Texto(s, "tpCTe", "0"));
  ide.procEmi = fiscal::CodigoParaProcessoEmissao(l.Texto(s, "procEmi", "0"));
  ide.verProc = l.Texto(s, "verProc", "ZefoCTe");
  ide.refCTe = l.Texto(s, "refCTe");
  ide.cMunEnv = l.Inteiro(s, "cMunEnv");
  ide.xMunEnv = l.Texto(s, "xMunEnv");
  ide.UFEnv = l.Texto(s, "UFEnv");
  ide.modal = fiscal::CodigoParaModal(l.Texto(s, "modal", "01"));
  ide.tpServ = fiscal::CodigoParaTipoServico(l.Texto(s, "tpServ", "0"));
  ide.cMunIni = l.Inteiro(s, "cMunIni");
  ide.xMunIni = l.Texto(s, "xMunIni");
  ide.UFIni = l.Texto(s, "UFIni");
  ide.cMunFim = l.Inteiro(s, "cMunFim");
  ide.xMunFim = l.Texto(s, "xMunFim");
  ide.UFFim = l.Texto(s, "UFFim");
  ide.retira = fiscal::CodigoParaRetira(l.Texto(s, "retira", "0"));
  if (const std::string t = l.Texto(s, "xDetRetira"); !t.empty()) ide.xDetRetira = t;
  ide.dhCont = l.Data(s, "dhCont");
  ide.xJust = l.Texto(s, "xJust");
  ide.indGlobalizado = fiscal::CodigoParaIndicador(l.Texto(s, "indGlobalizado", "0"));
  ide.indIEToma = fiscal::CodigoParaIndIEDest(l.Texto(s, "indIEToma", "1"));
  ide.toma03().Toma = fiscal::CodigoParaTomador(l.Texto("toma3", "toma", "0"));
  l.Grupo("infPercurso", "UFPer", true, [&](const std::string&, int, const std::string& v) {
    ide.infPercurso().Add().UFPer = v;
  });

  const std::string t4 = "toma4";
  if (!l.Texto(t4, "xNome").empty()) {
    fiscal::TToma4& t = ide.toma4();
    t.toma = fiscal::CodigoParaTomador(l.Texto(t4, "toma", "0"));
    LerParte(l, t4, t);
    LerEndereco(l, t4, t.enderToma(), 0, "");
  }
}

void LerCompl(const LeitorIni& l, TCTe& c) {
  const std::string s = "compl";
  fiscal::TCompl& co = c.Compl();
  co.xCaracAd = l.Texto(s, "xCaracAd");
  co.xCaracSer = l.Texto(s, "xCaracSer");
  co.xEmi = l.Texto(s, "xEmi");
  co.fluxo().xOrig = l.Texto(s, "xOrig");
  co.fluxo().xDest = l.Texto(s, "xDest");
  co.fluxo().xRota = l.Texto(s, "xRota");
  l.Grupo("PASS", "xPass", true, [&](const std::string&, int, const std::string& v) {
    co.fluxo().pass().Add().xPass = v;
  });

  fiscal::TEntrega& e = co.Entrega();
  e.TipoData = fiscal::CodigoParaTipoDataPeriodo(l.Texto(s, "TipoData", "0"));
  const auto tpPer = [&] { return fiscal::CodigoParaTipoDataPeriodo(l.Texto(s, "tpPer", "0")); };
  switch (e.TipoData) {
    case fiscal::tdSemData:
      e.semData().tpPer = tpPer();
      break;
    case fiscal::tdNaData:
    case fiscal::tdAteData:
    case fiscal::tdApartirData:
      e.comData().tpPer = tpPer();
      e.comData().dProg = l.Data(s, "dProg");
      break;
    case fiscal::tdNoPeriodo:
      e.noPeriodo().tpPer = tpPer();
      e.noPeriodo().dIni = l.Data(s, "dIni");
      e.noPeriodo().dFim = l.Data(s, "dFim");
      break;
    default:
      break;
  }
  e.TipoHora = fiscal::CodigoParaTipoHorarioIntervalo(l.Texto(s, "TipoHora", "0"));
  const auto tpHor = [&] {
    return fiscal::CodigoParaTipoHorarioIntervalo(l.Texto(s, "tpHor", "0"));
  };
  switch (e.TipoHora) {
    case fiscal::thSemHorario:
      e.semHora().tpHor = tpHor();
      break;
    case fiscal::thNoHorario:
    case fiscal::thAteHorario:
    case fiscal::thApartirHorario:
      e.comHora().tpHor = tpHor();
      e.comHora().hProg = l.Hora(s, "hProg");
      break;
    case fiscal::thNoIntervalo:
      e.noInter().tpHor = tpHor();
      e.noInter().hIni = l.Hora(s, "hIni");
      e.noInter().hFim = l.Hora(s, "hFim");
      break;
    default:
      break;
  }
  co.origCalc = l.Texto(s, "origCalc");
  co.destCalc = l.Texto(s, "destCalc");
  co.xObs = l.Texto(s, "xObs");

  // Both observation lists take "Campo"/"Texto", or the x-prefixed keys when those are missing.
  const auto obs = [&](const std::string& stem, auto& lista) {
    for (int i = 1; i <= 999; ++i) {
      const std::string sec = stem + LeitorIni::Indice(i);
      const std::string campo =
          l.Existe(sec, "Campo") ? l.Texto(sec, "Campo") : l.Texto(sec, "xCampo", "FIM");
      if (campo == "FIM" || campo.empty()) break;
      auto& item = lista.Add();
      item.xCampo = campo;
      item.xTexto = l.Existe(sec, "Texto") ? l.Texto(sec, "Texto") : l.Texto(sec, "xTexto");
    }
  };
  obs("ObsCont", co.ObsCont());
  obs("ObsFisco", co.ObsFisco());
}

void LerEmitente(const LeitorIni& l, TCTe& c) {
  const std::string s = "emit";
  fiscal::TEmit& e = c.emit();
  e.CNPJ = l.Texto(s, "CNPJ");
  e.IE = l.Texto(s, "IE");
  e.xNome = l.Texto(s, "xNome");
  e.xFant = l.Texto(s, "xFant");
  fiscal::TEnderEmit& a = e.enderEmit();
  a.xLgr = l.Texto(s, "xLgr");
  a.nro = l.Texto(s, "nro");
  a.xCpl = l.Texto(s, "xCpl");
  a.xBairro = l.Texto(s, "xBairro");
  a.cMun = l.Inteiro(s, "cMun");
  a.xMun = l.Texto(s, "xMun");
  a.CEP = l.Inteiro(s, "CEP");
  a.UF = l.Texto(s, "UF");
  a.fone = l.Texto(s, "fone");
  c.ide().cUF = l.Inteiro("ide", "cUF", fiscal::CodigoDaSiglaUF(a.UF));
}

void LerRemetenteETomador(const LeitorIni& l, TCTe& c) {
  LerParte(l, "rem", c.rem());
  LerEndereco(l, "rem", c.rem().enderReme(), 1058, "BRASIL");
  LerLocal(l, "locColeta", c.rem().locColeta());
  if (!l.Texto("toma", "CNPJCPF").empty()) {
    LerParte(l, "toma", c.toma());
    LerEndereco(l, "toma", c.toma().enderToma(), 1058, "");
  }
}

void LerDemaisPartes(const LeitorIni& l, TCTe& c) {
  LerParte(l, "Exped", c.exped());
  LerEndereco(l, "Exped", c.exped().enderExped(), 1058, "BRASIL");
  LerParte(l, "Receb", c.receb());
  LerEndereco(l, "Receb", c.receb().enderReceb(), 1058, "BRASIL");
  LerParte(l, "Dest", c.dest());
  LerEndereco(l, "Dest", c.dest().enderDest(), 1058, "BRASIL", true);
  LerLocal(l, "locEnt", c.dest().locEnt());
}

void LerValores(const LeitorIni& l, TCTe& c) {
  c.vPrest().vTPrest = l.Valor("vPrest", "vTPrest");
  c.vPrest().vRec = l.Valor("vPrest", "vRec");
  l.Grupo("Comp", "xNome", false, [&](const std::string& s, int, const std::string& v) {
    fiscal::TCompCollectionItem& item = c.vPrest().Comp().Add();
    item.xNome = v;
    item.vComp = l.Valor(s, "vComp");
  });
}

void LerImpostos(const LeitorIni& l, TCTe& c) {
  fiscal::TImp& imp = c.imp();
  const auto impOuICMS = [&](std::string_view k) {
    return std::string(l.Existe("Imp", k) ? "Imp" : "ICMS");
  };
  imp.vTotTrib = l.Valor(impOuICMS("vTotTrib"), "vTotTrib");
  imp.infAdFisco = l.Texto(impOuICMS("infAdFisco"), "infAdFisco");

  fiscal::TICMS& icms = imp.ICMS();
  // Each group present sets the situation; the last one read decides.
  const auto cst = [&](std::string_view s, fiscal::TpcnCSTIcms& campo) {
    const std::string t = l.Texto(s, "CST");
    if (t.empty()) return false;
    campo = fiscal::CodigoParaCSTIcms(t);
    icms.SituTrib = campo;
    return true;
  };
  if (auto& g = icms.ICMS00(); cst("ICMS00", g.CST)) {
    g.vBC = l.Valor("ICMS00", "vBC");
    g.pICMS = l.Numero("ICMS00", "pICMS");
    g.vICMS = l.Valor("ICMS00", "vICMS");
  }
  if (auto& g = icms.ICMS20(); cst("ICMS20", g.CST)) {
    g.pRedBC = l.Numero("ICMS20", "pRedBC");
    g.vBC = l.Valor("ICMS20", "vBC");
    g.pICMS = l.Numero("ICMS20", "pICMS");
    g.vICMS = l.Valor("ICMS20", "vICMS");
  }
  cst("ICMS45", icms.ICMS45().CST);
  if (auto& g = icms.ICMS60(); cst("ICMS60", g.CST)) {
    g.vBCSTRet = l.Valor("ICMS60", "vBCSTRet");
    g.vICMSSTRet = l.Valor("ICMS60", "vICMSSTRet");
    g.pICMSSTRet = l.Numero("ICMS60", "pICMSSTRet");
    g.vCred = l.Valor("ICMS60", "vCred");
  }
  if (auto& g = icms.ICMS90(); cst("ICMS90", g.CST)) {
    g.pRedBC = l.Numero("ICMS90", "pRedBC");
    g.vBC = l.Valor("ICMS90", "vBC");
    g.pICMS = l.Numero("ICMS90", "pICMS");
    g.vICMS = l.Valor("ICMS90", "vICMS");
    g.vCred = l.Valor("ICMS90", "vCred");
  }
  if (auto& g = icms.ICMSOutraUF(); cst("ICMSOutraUF", g.CST)) {
    g.pRedBCOutraUF = l.Numero("ICMSOutraUF", "pRedBCOutraUF");
    g.vBCOutraUF = l.Valor("ICMSOutraUF", "vBCOutraUF");
    g.pICMSOutraUF = l.Numero("ICMSOutraUF", "pICMSOutraUF");
    g.vICMSOutraUF = l.Valor("ICMSOutraUF", "vICMSOutraUF");
  }
  if (l.Inteiro("ICMSSN", "indSN") == 1) {
    icms.ICMSSN().indSN = 1;
    icms.SituTrib = fiscal::cstICMSSN;
  }
  if (const std::string s = "ICMSUFFim"; l.Numero(s, "pICMSInterPart") != 0) {
    fiscal::TICMSUFFim& u = imp.ICMSUFFim();
    u.vBCUFFim = l.Valor(s, "vBCUFFim");
    u.pFCPUFFim = l.Numero(s, "pFCPUFFim");
    u.pICMSUFFim = l.Numero(s, "pICMSUFFim");
    u.pICMSInter = l.Numero(s, "pICMSInter");
    u.pICMSInterPart = l.Numero(s, "pICMSInterPart");
    u.vFCPUFFim = l.Valor(s, "vFCPUFFim");
    u.vICMSUFFim = l.Valor(s, "vICMSUFFim");
    u.vICMSUFIni = l.Valor(s, "vICMSUFIni");
  }
  const std::string s = "infTribFed";
  fiscal::TinfTribFed& f = imp.infTribFed();
  f.vPIS = l.Valor(s, "vPIS");
  f.vCOFINS = l.Valor(s, "vCOFINS");
  f.vIR = l.Valor(s, "vIR");
  f.vINSS = l.Valor(s, "vINSS");
  f.vCSLL = l.Valor(s, "vCSLL");
}

}  // namespace

bool Conhecimento::LerArqIni(const std::string& AIniString) {
  rtl::TMemIniFile ini;
  fiscal::CarregarIniDeArquivoOuTexto(AIniString, ini);
  const LeitorIni l(ini);
  TConfiguracoesCTe& conf = Configuracoes();
  TCTe& c = *cte_;

  c.infCTe().versao = fiscal::TextoParaNumeroOuPadrao(
      l.Texto("infCTe", "versao", fiscal::VersaoCTeParaTexto(conf.Geral().VersaoDF())), 0);
  char versao[32] = "2.00";
  if (c.infCTe().versao > 0) std::snprintf(versao, sizeof versao, "%.2f", c.infCTe().versao);
  conf.Geral().SetVersaoDF(fiscal::TextoParaVersaoCTe(versao));

  LerIde(l, c, conf);
  LerCompl(l, c);
  LerEmitente(l, c);
  LerRemetenteETomador(l, c);
  LerDemaisPartes(l, c);
  LerValores(l, c);
  LerImpostos(l, c);

  GerarXML();
  return true;
}

bool TConhecimentos::LoadFromIni(const std::string& AIniString) {
  Add();
  try {
    itens_.back()->LerArqIni(AIniString);
  } catch (...) {
    // A form that fails half-way must not leave a document ready to be signed and sent.
    itens_.pop_back();
    throw;
  }
  return Count() > 0;
}

}  // namespace cte
