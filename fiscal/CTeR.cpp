#include "fiscal/CTeR.h"

#include <string_view>

#include "fiscal/CTeRCampos.h"
#include "fiscal/DFeException.h"
#include "fiscal/FieldText.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"

namespace fiscal {
namespace {

using namespace LerCampo;

template <class TEnder>
void LerEnderecoBase(TLeitor& l, TEnder& e) {
  e.xLgr = Texto(l, "xLgr");
  e.nro = Texto(l, "nro");
  e.xCpl = Texto(l, "xCpl");
  e.xBairro = Texto(l, "xBairro");
  e.cMun = Inteiro(l, "cMun");
  e.xMun = Texto(l, "xMun");
  e.CEP = Inteiro(l, "CEP");
  e.UF = Texto(l, "UF");
}

// The party addresses (the current group is the address group).
void LerEndereco(TLeitor& l, TEndereco& e) {
  LerEnderecoBase(l, e);
  e.cPais = Inteiro(l, "cPais");
  e.xPais = Texto(l, "xPais");
}

template <class TLocal>
void LerLocal(TLeitor& l, TLocal& local) {
  local.CNPJCPF = l.rCampoCNPJCPF();
  local.xNome = Texto(l, "xNome");
  local.xLgr = Texto(l, "xLgr");
  local.nro = Texto(l, "nro");
  local.xCpl = Texto(l, "xCpl");
  local.xBairro = Texto(l, "xBairro");
  local.cMun = Inteiro(l, "cMun");
  local.xMun = Texto(l, "xMun");
  local.UF = Texto(l, "UF");
}

// The xCampo attribute of an ObsCont or ObsFisco group, read from the group's own start tag
// (in either quotes, blanks allowed around "=", other attributes before it): a group without
// one has none, rather than taking the next group's. The writer escapes the value, so its
// entities are decoded.
std::string XCampo(const std::string& grupo, const std::string& elemento) {
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // The element's name, under a namespace prefix or not.
  if (grupo.empty() || grupo[0] != '<') return {};
  size_t fimNome = 1;
  while (fimNome < grupo.size() && !branco(grupo[fimNome]) && grupo[fimNome] != '>' &&
         grupo[fimNome] != '/')
    ++fimNome;
  const std::string_view nomeElemento = std::string_view(grupo).substr(1, fimNome - 1);
  const size_t doisPontos = nomeElemento.rfind(':');
  if (nomeElemento.substr(doisPontos == std::string_view::npos ? 0 : doisPontos + 1) != elemento)
    return {};
  // The start tag ends at the first '>' outside a quoted value: XML lets a value hold one as it
  // stands ("Faixa > 10").
  size_t fimTag = fimNome;
  for (char aspas = 0; fimTag < grupo.size() && (aspas != 0 || grupo[fimTag] != '>'); ++fimTag) {
    if (aspas == 0 && (grupo[fimTag] == '"' || grupo[fimTag] == '\''))
      aspas = grupo[fimTag];
    else if (grupo[fimTag] == aspas)
      aspas = 0;
  }
  if (fimTag >= grupo.size()) return {};
  return DecodificarEntidadesXML(
      AtributoDaTag(std::string_view(grupo).substr(fimNome, fimTag - fimNome), "xCampo"));
}

}  // namespace

TCTeR::TCTeR(TCTe& AOwner) : CTe_(AOwner), Leitor_(std::make_unique<TLeitor>()) {}

TCTeR::~TCTeR() = default;

bool TCTeR::LerXml() {
  TLeitor& l = *Leitor_;
  // Other systems write blanks in front of a tag's '>' ("<xNome >", "</CTe\n>"); the tag reader
  // and the groups cut here by hand look for the tags without them. A comment is no content,
  // though the elements commented out inside one are tags to the tag reader.
  l.Arquivo = SemBrancosNoFimDasTags(SemComentariosXML(l.Arquivo));
  l.Grupo = l.Arquivo;

  CTe_.infCTe().Id = l.rAtributo("Id=", "infCte").AsString();
  if (ExtrairDigitos(CTe_.infCTe().Id).empty())
    throw EZefoDFeException(TextoNativo("Não encontrei o atributo: Id"));

  versao_ = TextoParaNumeroOuPadrao(l.rAtributo("versao=", "infCte").AsString(), -1);
  CTe_.infCTe().versao = versao_;
  if (versao_ == -1) throw EZefoDFeException(TextoNativo("Não encontrei o atributo: versao"));

  LerIde();
  LerCompl();
  LerEmit();
  if (Versao3()) LerToma();
  LerRem();
  LerExped();
  LerReceb();
  LerDest();
  LerVPrest();
  LerImp();
  LerInfCTeNorm();
  LerInfCteComp();
  LerInfCteAnu();
  LerAutXML();

  l.Grupo = l.Arquivo;
  LerAssinatura();
  LerProtCTe();
  return true;
}

void TCTeR::LerIde() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "ide").empty()) return;
  TIde& ide = CTe_.ide();
  ide.cUF = Inteiro(l, "cUF");
  ide.cCT = InteiroEstrito(l, "cCT");
  ide.CFOP = InteiroEstrito(l, "CFOP");
  ide.natOp = Texto(l, "natOp");
  if (!Versao3()) ide.forPag = CodigoParaFormaPagamento(Texto(l, "forPag"));
  ide.modelo = InteiroEstrito(l, "mod");
  ide.serie = Inteiro(l, "serie");
  ide.nCT = Inteiro(l, "nCT");
  ide.dhEmi = DataHora(l, "dhEmi");
  ide.fusoDhEmi = FusoDaDataHora(Texto(l, "dhEmi"));
  ide.tpImp = CodigoParaTipoImpressao(Texto(l, "tpImp"));
  ide.tpEmis = CodigoParaTipoEmissao(Texto(l, "tpEmis"));
  ide.cDV = Inteiro(l, "cDV");
  ide.tpAmb = CodigoParaTipoAmbiente(Texto(l, "tpAmb"));
  ide.tpCTe = CodigoParaTipoCTe(Texto(l, "tpCTe"));
  ide.procEmi = CodigoParaProcessoEmissao(Texto(l, "procEmi"));
  ide.verProc = Texto(l, "verProc");
  if (Versao3()) ide.indGlobalizado = Texto(l, "indGlobalizado") == "1" ? tiSim : tiNao;
  ide.refCTe = Texto(l, "refCTE");
  ide.cMunEnv = Inteiro(l, "cMunEnv");
  ide.xMunEnv = Texto(l, "xMunEnv");
  ide.UFEnv = Texto(l, "UFEnv");
  ide.modal = CodigoParaModal(Texto(l, "modal"));
  ide.tpServ = CodigoParaTipoServico(Texto(l, "tpServ"));
  ide.cMunIni = Inteiro(l, "cMunIni");
  ide.xMunIni = Texto(l, "xMunIni");
  ide.UFIni = Texto(l, "UFIni");
  ide.cMunFim = Inteiro(l, "cMunFim");
  ide.xMunFim = Texto(l, "xMunFim");
  ide.UFFim = Texto(l, "UFFim");
  ide.retira = CodigoParaRetira(Texto(l, "retira"));
  ide.xDetRetira = Texto(l, "xDetRetira");
  ide.dhCont = DataHora(l, "dhCont");
  ide.fusoDhCont = FusoDaDataHora(Texto(l, "dhCont"));
  ide.xJust = Texto(l, "xJust");
  if (Versao3()) ide.indIEToma = CodigoParaIndIEDest(Texto(l, "indIEToma"));

  ParaCadaGrupo(l.Nivel(1), "infPercurso",
                [&](TLeitor& item) { ide.infPercurso().Add().UFPer = Texto(item, "UFPer"); });

  // The taker: both names of the 3-form group are in use whatever the version.
  l.rExtrai(1, "ide");
  if (!l.rExtrai(2, "toma03").empty() || !l.rExtrai(2, "toma3").empty())
    ide.toma03().Toma = CodigoParaTomador(Texto(l, "toma"));

  l.rExtrai(1, "ide");
  if (!l.rExtrai(2, "toma4").empty()) {
    TToma4& toma4 = ide.toma4();
    toma4.toma = CodigoParaTomador(Texto(l, "toma"));
    ide.toma03().Toma = toma4.toma;
    toma4.CNPJCPF = l.rCampoCNPJCPF();
    toma4.IE = Texto(l, "IE");
    toma4.xNome = Texto(l, "xNome");
    toma4.xFant = Texto(l, "xFant");
    toma4.fone = Texto(l, "fone");
    toma4.email = Texto(l, "email");
    if (!l.rExtrai(3, "enderToma").empty()) LerEndereco(l, toma4.enderToma());
  }
}

void TCTeR::LerCompl() {
  TLeitor& l = *Leitor_;
  TCompl& compl_ = CTe_.Compl();
  // No delivery plan unless the document has one. Left as they were, a fresh model's first
  // values ("no date", "no time") would make the writer add a plan the document never had.
  TEntrega& entrega = compl_.Entrega();
  entrega.TipoData = tdNaoInformado;
  entrega.TipoHora = thNaoInformado;
  if (l.rExtrai(1, "compl").empty()) return;
  compl_.xCaracAd = Texto(l, "xCaracAd");
  compl_.xCaracSer = Texto(l, "xCaracSer");
  compl_.xEmi = Texto(l, "xEmi");
  compl_.origCalc = Texto(l, "origCalc");
  compl_.destCalc = Texto(l, "destCalc");
  compl_.xObs = Texto(l, "xObs");

  if (!l.rExtrai(2, "fluxo").empty()) {
    TFluxo& fluxo = compl_.fluxo();
    fluxo.xOrig = Texto(l, "xOrig");
    fluxo.xDest = Texto(l, "xDest");
    fluxo.xRota = Texto(l, "xRota");
    ParaCadaGrupo(l.Nivel(2), "pass",
                  [&](TLeitor& item) { fluxo.pass().Add().xPass = Texto(item, "xPass"); });
  }

  if (!l.rExtrai(2, "Entrega").empty()) {
    if (!l.rExtrai(3, "semData").empty()) {
      entrega.TipoData = tdSemData;
      entrega.semData().tpPer = CodigoParaTipoDataPeriodo(Texto(l, "tpPer"));
    }
    if (!l.rExtrai(3, "comData").empty()) {
      entrega.TipoData = tdNaData;
      entrega.comData().tpPer = CodigoParaTipoDataPeriodo(Texto(l, "tpPer"));
      entrega.comData().dProg = Data(l, "dProg");
    }
    if (!l.rExtrai(3, "noPeriodo").empty()) {
      entrega.TipoData = tdNoPeriodo;
      entrega.noPeriodo().tpPer = CodigoParaTipoDataPeriodo(Texto(l, "tpPer"));
      entrega.noPeriodo().dIni = Data(l, "dIni");
      entrega.noPeriodo().dFim = Data(l, "dFim");
    }
    if (!l.rExtrai(3, "semHora").empty()) {
      entrega.TipoHora = thSemHorario;
      entrega.semHora().tpHor = CodigoParaTipoHorarioIntervalo(Texto(l, "tpHor"));
    }
    if (!l.rExtrai(3, "comHora").empty()) {
      entrega.TipoHora = thNoHorario;
      entrega.comHora().tpHor = CodigoParaTipoHorarioIntervalo(Texto(l, "tpHor"));
      entrega.comHora().hProg = Hora(l, "hProg");
    }
    if (!l.rExtrai(3, "noInter").empty()) {
      entrega.TipoHora = thNoIntervalo;
      entrega.noInter().tpHor = CodigoParaTipoHorarioIntervalo(Texto(l, "tpHor"));
      entrega.noInter().hIni = Hora(l, "hIni");
      entrega.noInter().hFim = Hora(l, "hFim");
    }
  }

  ParaCadaGrupo(l.Nivel(1), "ObsCont", [&](TLeitor& item) {
    TObsContCollectionItem& obs = compl_.ObsCont().Add();
    obs.xTexto = Texto(item, "xTexto");
    obs.xCampo = XCampo(item.Grupo, "ObsCont");
  });
  ParaCadaGrupo(l.Nivel(1), "ObsFisco", [&](TLeitor& item) {
    TObsFiscoCollectionItem& obs = compl_.ObsFisco().Add();
    obs.xTexto = Texto(item, "xTexto");
    obs.xCampo = XCampo(item.Grupo, "ObsFisco");
  });
}

void TCTeR::LerEmit() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "emit").empty()) return;
  TEmit& emit = CTe_.emit();
  emit.CNPJ = Texto(l, "CNPJ");
  emit.IE = Texto(l, "IE");
  emit.IEST = Texto(l, "IEST");
  emit.xNome = Texto(l, "xNome");
  emit.xFant = Texto(l, "xFant");
  if (!l.rExtrai(2, "enderEmit").empty()) {
    TEnderEmit& ender = emit.enderEmit();
    LerEnderecoBase(l, ender);
    ender.fone = Texto(l, "fone");
  }
}

void TCTeR::LerToma() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "toma").empty()) return;
  TToma& toma = CTe_.toma();
  toma.CNPJCPF = l.rCampoCNPJCPF();
  toma.IE = Texto(l, "IE");
  toma.xNome = Texto(l, "xNome");
  toma.xFant = Texto(l, "xFant");
  toma.fone = Texto(l, "fone");
  toma.email = Texto(l, "email");
  if (!l.rExtrai(2, "enderToma").empty()) LerEndereco(l, toma.enderToma());
}

void TCTeR::LerRem() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "rem").empty()) return;
  TRem& rem = CTe_.rem();
  // The stop tag keeps the collection place's document and name from standing in for the
  // sender's own.
  rem.CNPJCPF = l.rCampoCNPJCPF("locColeta");
  rem.IE = Texto(l, "IE");
  rem.xNome = Texto(l, "xNome", "locColeta");
  rem.xFant = Texto(l, "xFant");
  rem.fone = Texto(l, "fone");
  rem.email = Texto(l, "email");
  if (!l.rExtrai(2, "enderReme").empty()) LerEndereco(l, rem.enderReme());
  if (!l.rExtrai(2, "locColeta").empty()) LerLocal(l, rem.locColeta());
  if (!AntesDe200()) return;

  // Layouts before 2.00 list the documents carried under the sender.
  TInfDoc& doc = CTe_.infCTeNorm().infDoc();
  ParaCadaGrupo(l.Nivel(1), "infNFe", [&](TLeitor& item) {
    TInfNFeCollectionItem& nfe = doc.infNFe().Add();
    nfe.chave = Texto(item, "chave");
    nfe.PIN = Texto(item, "PIN");
  });
  ParaCadaGrupo(l.Nivel(1), "infNF", [&](TLeitor& item) {
    TInfNFCollectionItem& nf = doc.infNF().Add();
    nf.nRoma = Texto(item, "nRoma");
    nf.nPed = Texto(item, "nPed");
    nf.modelo = CodigoParaModeloNF(Texto(item, "mod"));
    nf.serie = Texto(item, "serie");
    nf.nDoc = TextoBruto(item, "nDoc");
    nf.dEmi = Data(item, "dEmi");
    nf.vBC = Valor(item, "vBC");
    nf.vICMS = Valor(item, "vICMS");
    nf.vBCST = Valor(item, "vBCST");
    nf.vST = Valor(item, "vST");
    nf.vProd = Valor(item, "vProd");
    nf.vNF = Valor(item, "vNF");
    nf.nCFOP = Inteiro(item, "nCFOP");
    nf.nPeso = Valor(item, "nPeso");
    nf.PIN = Texto(item, "PIN");
  });
  ParaCadaGrupo(l.Nivel(1), "infOutros", [&](TLeitor& item) {
    TInfOutrosCollectionItem& outro = doc.infOutros().Add();
    outro.tpDoc = CodigoParaTipoDocumento(Texto(item, "tpDoc"));
    outro.descOutros = Texto(item, "descOutros");
    outro.nDoc = Texto(item, "nDoc");
    outro.dEmi = Data(item, "dEmi");
    outro.vDocFisc = Valor(item, "vDocFisc");
  });
}

void TCTeR::LerExped() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "exped").empty()) return;
  TExped& exped = CTe_.exped();
  exped.CNPJCPF = l.rCampoCNPJCPF();
  exped.IE = Texto(l, "IE");
  exped.xNome = Texto(l, "xNome");
  exped.fone = Texto(l, "fone");
  exped.email = Texto(l, "email");
  if (!l.rExtrai(2, "enderExped").empty()) LerEndereco(l, exped.enderExped());
}

void TCTeR::LerReceb() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "receb").empty()) return;
  TReceb& receb = CTe_.receb();
  receb.CNPJCPF = l.rCampoCNPJCPF();
  receb.IE = Texto(l, "IE");
  receb.xNome = Texto(l, "xNome");
  receb.fone = Texto(l, "fone");
  receb.email = Texto(l, "email");
  if (!l.rExtrai(2, "enderReceb").empty()) LerEndereco(l, receb.enderReceb());
}

void TCTeR::LerDest() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "dest").empty()) return;
  TDest& dest = CTe_.dest();
  dest.CNPJCPF = l.rCampoCNPJCPF("locEnt");
  dest.IE = Texto(l, "IE");
  dest.xNome = Texto(l, "xNome", "locEnt");
  dest.fone = Texto(l, "fone");
  dest.ISUF = Texto(l, "ISUF");
  dest.email = Texto(l, "email");
  if (!l.rExtrai(2, "enderDest").empty()) LerEndereco(l, dest.enderDest());
  if (!l.rExtrai(2, "locEnt").empty()) LerLocal(l, dest.locEnt());
}

void TCTeR::LerVPrest() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "vPrest").empty()) return;
  TVPrest& vPrest = CTe_.vPrest();
  vPrest.vTPrest = Valor(l, "vTPrest");
  vPrest.vRec = Valor(l, "vRec");
  ParaCadaGrupo(l.Nivel(1), "Comp", [&](TLeitor& item) {
    TCompCollectionItem& comp = vPrest.Comp().Add();
    comp.xNome = Texto(item, "xNome");
    comp.vComp = Valor(item, "vComp");
  });
}

void TCTeR::LerImp() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "imp").empty()) return;
  TImp& imp = CTe_.imp();
  imp.vTotTrib = Valor(l, "vTotTrib");
  imp.infAdFisco = Texto(l, "infAdFisco");

  // Each variant counts only with its own CST, so the last matching one decides.
  if (!l.rExtrai(2, "ICMS").empty()) {
    TICMS& icms = imp.ICMS();
    if (!l.rExtrai(3, "ICMS00").empty() && Texto(l, "CST") == "00") {
      icms.SituTrib = cst00;
      TCST00& g = icms.ICMS00();
      g.CST = CodigoParaCSTIcms(Texto(l, "CST"));
      g.vBC = Valor(l, "vBC");
      g.pICMS = Valor(l, "pICMS");
      g.vICMS = Valor(l, "vICMS");
    }
    if (!l.rExtrai(3, "ICMS20").empty() && Texto(l, "CST") == "20") {
      icms.SituTrib = cst20;
      TCST20& g = icms.ICMS20();
      g.CST = CodigoParaCSTIcms(Texto(l, "CST"));
      g.pRedBC = Valor(l, "pRedBC");
      g.vBC = Valor(l, "vBC");
      g.pICMS = Valor(l, "pICMS");
      g.vICMS = Valor(l, "vICMS");
    }
    if (!l.rExtrai(3, "ICMS45").empty()) {
      const std::string cst = Texto(l, "CST");
      if (cst == "40" || cst == "41" || cst == "51") {
        icms.SituTrib = CodigoParaCSTIcms(cst);
        icms.ICMS45().CST = CodigoParaCSTIcms(cst);
      }
    }
    if (!l.rExtrai(3, "ICMS60").empty() && Texto(l, "CST") == "60") {
      icms.SituTrib = cst60;
      TCST60& g = icms.ICMS60();
      g.CST = CodigoParaCSTIcms(Texto(l, "CST"));
      g.vBCSTRet = Valor(l, "vBCSTRet");
      g.vICMSSTRet = Valor(l, "vICMSSTRet");
      g.pICMSSTRet = Valor(l, "pICMSSTRet");
      g.vCred = Valor(l, "vCred");
    }
    if (!l.rExtrai(3, "ICMS90").empty() && Texto(l, "CST") == "90") {
      icms.SituTrib = cst90;
      TCST90& g = icms.ICMS90();
      g.CST = CodigoParaCSTIcms(Texto(l, "CST"));
      g.pRedBC = Valor(l, "pRedBC");
      g.vBC = Valor(l, "vBC");
      g.pICMS = Valor(l, "pICMS");
      g.vICMS = Valor(l, "vICMS");
      g.vCred = Valor(l, "vCred");
    }
    if (!l.rExtrai(3, "ICMSOutraUF").empty() && Texto(l, "CST") == "90") {
      icms.SituTrib = cstICMSOutraUF;
      TICMSOutraUF& g = icms.ICMSOutraUF();
      g.CST = CodigoParaCSTIcms(Texto(l, "CST"));
      g.pRedBCOutraUF = Valor(l, "pRedBCOutraUF");
      g.vBCOutraUF = Valor(l, "vBCOutraUF");
      g.pICMSOutraUF = Valor(l, "pICMSOutraUF");
      g.vICMSOutraUF = Valor(l, "vICMSOutraUF");
    }
    if (!l.rExtrai(3, "ICMSSN").empty()) {
      icms.SituTrib = cstICMSSN;
      icms.ICMSSN().indSN = Inteiro(l, "indSN");
    }
  }

  if (!l.rExtrai(2, "ICMSUFFim").empty()) {
    TICMSUFFim& g = imp.ICMSUFFim();
    g.vBCUFFim = Valor(l, "vBCUFFim");
    g.pFCPUFFim = Valor(l, "pFCPUFFim");
    g.pICMSUFFim = Valor(l, "pICMSUFFim");
    g.pICMSInter = Valor(l, "pICMSInter");
    g.pICMSInterPart = Valor(l, "pICMSInterPart");
    g.vFCPUFFim = Valor(l, "vFCPUFFim");
    g.vICMSUFFim = Valor(l, "vICMSUFFim");
    g.vICMSUFIni = Valor(l, "vICMSUFIni");
  }
  if (!l.rExtrai(2, "infTribFed").empty()) {
    TinfTribFed& g = imp.infTribFed();
    g.vPIS = Valor(l, "vPIS");
    g.vCOFINS = Valor(l, "vCOFINS");
    g.vIR = Valor(l, "vIR");
    g.vINSS = Valor(l, "vINSS");
    g.vCSLL = Valor(l, "vCSLL");
  }
}

void TCTeR::LerInfCteComp() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "infCteComp").empty()) return;
  CTe_.infCteComp().chave = Texto(l, Versao3() ? "chCTe" : "chave");
}

void TCTeR::LerInfCteAnu() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "infCteAnu").empty()) return;
  CTe_.infCteAnu().chCTe = Texto(l, "chCte");
  CTe_.infCteAnu().dEmi = Data(l, "dEmi");
}

void TCTeR::LerAutXML() {
  ParaCadaGrupo(Leitor_->Arquivo, "autXML",
                [&](TLeitor& item) { CTe_.autXML().Add().CNPJCPF = item.rCampoCNPJCPF(); });
}

void TCTeR::LerAssinatura() {
  TLeitor& l = *Leitor_;
  TSignature& s = CTe_.signature();
  s.URI = l.rAtributo("URI=", "Reference").AsString();
  s.DigestValue = Texto(l, "DigestValue");
  s.SignatureValue = Texto(l, "SignatureValue");
  s.X509Certificate = Texto(l, "X509Certificate");
}

void TCTeR::LerProtCTe() {
  TLeitor& l = *Leitor_;
  const std::string grupo = l.rExtrai(1, "protCTe");
  if (grupo.empty()) return;
  TProcCTe& p = CTe_.procCTe();
  p.Id = l.rAtributo("Id=", "infProt").AsString();
  p.tpAmb = CodigoParaTipoAmbiente(Texto(l, "tpAmb"));
  p.verAplic = Texto(l, "verAplic");
  p.chCTe = Texto(l, "chCTe");
  p.dhRecbto = DataHora(l, "dhRecbto");
  p.nProt = Texto(l, "nProt");
  p.digVal = Texto(l, "digVal");
  p.cStat = Inteiro(l, "cStat");
  p.xMotivo = Texto(l, "xMotivo");
  // Only an element written unprefixed stands as it is inside the processed document.
  const bool inteiro = grupo.starts_with("<protCTe") && grupo.ends_with("</protCTe>");
  p.XMLLido = inteiro ? grupo : std::string();
  p.CamposLidos = inteiro ? p.Campos() : std::string();
}

}  // namespace fiscal
