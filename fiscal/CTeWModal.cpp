// CT-e writer: the modal frame and the road, CT-e OS road, air, water, rail, pipeline and
// multimodal groups.
#include "fiscal/CTeW.h"
#include "fiscal/CTeWUtil.h"

#include <algorithm>

#include "fiscal/FieldText.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/Text.h"

namespace fiscal {
namespace {

using ctew::Data;
using ctew::Id;
using ctew::Vazio;

// These two texts are field descriptions, passed beside the item id and the tag. The road and CT-e
// OS road groups share them, so a change of wording here reaches each field that uses them.
constexpr char kRNTRC[] = "Registro Nacional de Transportadores Rodoviários de Carga";
constexpr char kCodigoUF[] = "Código do UF (Unidade da Federação)";

}  // namespace

// Opens infModal, writes exactly one modal group chosen by the two-digit code of ide.modal, and
// closes it. A code outside "01" to "06" matches no branch and leaves infModal empty, with no
// alert from here. VersaoDF must already hold the document version, because it picks both the
// versaoModal attribute here and, through the version tests, the shape of the groups below.
void TCTeW::GerarInfModal() {
  const TIde& ide = CTe_.ide();
  // The attribute travels inside the group name, while the closing call further down gives only
  // the bare name with a slash. Grupo calls have to stay paired like this on every path, or the
  // XML nesting breaks.
  Grupo("infModal versaoModal=\"" + VersaoLayoutModal(VersaoDF, ide.modal) + "\"", "#366");
  const std::string codigo = ModalParaCodigo(ide.modal);
  if (codigo == "01") {
    // Road is the one modal that depends on the document model: 57 gets rodo from the rodo() data,
    // and any other model gets rodoOS from the separate rodoOS() data.
    if (Modelo57())
      GerarRodo();
    else
      GerarRodoOS();
  } else if (codigo == "02") {
    GerarAereo();
  } else if (codigo == "03") {
    GerarAquav();
  } else if (codigo == "04") {
    GerarFerrov();
  } else if (codigo == "05") {
    GerarDuto();
  } else if (codigo == "06") {
    GerarMultimodal();
  }
  Grupo("/infModal");
}

// Road ---------------------------------------------------------------------------------------

void TCTeW::GerarRodo() {
  // In version 3 the group shrinks to RNTRC and the collection orders. The older form adds the
  // expected date, the full-load indicator, CIOT, toll vouchers and seals, and also vehicles and
  // drivers when the load is a full one.
  const TRodo& rodo = CTe_.infCTeNorm().rodo();
  const bool formaAntiga = !Versao3();
  Grupo("rodo", "#01");
  // The first pair of limits applies to the literal "ISENTO", which is six characters long, and
  // the second to a number, which must have eight digits once everything else is stripped.
  CampoIsentoOuDigitos("#02", "RNTRC", rodo.RNTRC, 6, 6, 8, 8, kRNTRC);
  if (formaAntiga) {
    Campo(tcDat, "#03", "dPrev", 10, 10, 1, Data(rodo.dPrev), "Data prevista de entrega");
    Campo(tcStr, "#04", "lota", 1, 1, 1, LotacaoParaCodigo(rodo.lota), "Indicador de lotação");
    Campo(tcStr, "#05", "CIOT", 12, 12, 0, rodo.CIOT,
          "Código Identificador da Operação de Transporte");
  }
  GerarOcc();
  if (formaAntiga) {
    GerarValePed();
    // Vehicles and drivers both hang on lota, but the seals stand between them in the element
    // order. That is why the same test appears twice; merging the two would move lacRodo out of
    // its place. Vehicles and drivers in the model are left out when lota is anything but ltSim.
    if (rodo.lota == ltSim) GerarVeic();
    GerarLacre();
    if (rodo.lota == ltSim) GerarMoto();
  }
  Grupo("/rodo");
}

void TCTeW::GerarOcc() {
  const TOccCollection& occ = CTe_.infCTeNorm().rodo().occ();
  // An empty collection writes nothing, since the group is opened inside the loop. Each order
  // nests its issuer in emiOcc, which has to be closed before occ.
  for (int i = 0; i < occ.Count(); ++i) {
    const TEmiOCC& emi = occ[i].emiOcc();
    Grupo("occ", "#06");
    Campo(tcStr, "#07", "serie", 1, 3, 0, occ[i].serie, "Série do Documento Fiscal");
    Campo(tcInt, "#08", "nOcc", 1, 6, 1, occ[i].nOcc, "Número da Ordem de Coleta");
    Campo(tcDat, "#09", "dEmi", 10, 10, 1, Data(occ[i].dEmi), "Data de emissão");
    Grupo("emiOcc", "#10");
    Gerador().wCampoCNPJ("#11", emi.CNPJ, 1058, true);
    Campo(tcStr, "#12", "cInt", 1, 10, 0, emi.cInt, "Código interno do emitente");
    // The element carries only the digits, so "12.345-6" is written as "123456", while the check
    // receives the registration as stored, together with the issuer's state, whose rules decide
    // whether it is valid.
    Campo(tcStr, "#13", "IE", 2, 14, 1, ExtrairDigitos(emi.IE), "Inscrição Estadual");
    ChecarIE(emi.IE, emi.UF, "#13");
    Campo(tcStr, "#14", "UF", 2, 2, 1, emi.UF, kCodigoUF);
    ChecarUF(emi.UF, "#14", "UF", "Sigla da UF");
    Campo(tcStr, "#15", "fone", 7, 12, 0, ExtrairDigitos(emi.fone), "Telefone");
    Grupo("/emiOcc");
    Grupo("/occ");
  }
  // The cap is checked after the loop and does not cut the list: with 11 orders all 11 occ groups
  // are written and one alert is recorded. The other collections here with a cap follow the same
  // pattern.
  ChecarOcorrencias(occ.Count(), "10", "#06", "occ", "Ordens de Coleta associados");
}

void TCTeW::GerarValePed() {
  const TValePedCollection& vale = CTe_.infCTeNorm().rodo().valePed();
  for (int i = 0; i < vale.Count(); ++i) {
    Grupo("valePed", "#16");
    Campo(tcStr, "#17", "CNPJForn", 14, 14, 1, vale[i].CNPJForn, "CNPJ(MF)");
    Campo(tcStr, "#18", "nCompra", 1, 20, 1, vale[i].nCompra, "Número do Comprovante de Compra");
    Campo(tcStr, "#19", "CNPJPg", 14, 14, 0, vale[i].CNPJPg, "CNPJ(MF)");
    Campo(tcDe2, "#20", "vValePed", 1, 15, 1, vale[i].vValePed, "Valor do Vale-Pedagio");
    Grupo("/valePed");
  }
  ChecarOcorrencias(vale.Count(), "990", "#16", "valePed", "Valor do Vale-Pedagio");
}

void TCTeW::GerarVeic() {
  // Called only for a full load in the older layouts. Each vehicle may carry its owner in a nested
  // prop group, which must come after the vehicle's own UF.
  const TVeicCollection& veic = CTe_.infCTeNorm().rodo().veic();
  for (int i = 0; i < veic.Count(); ++i) {
    const TVeicCollectionItem& v = veic[i];
    const TProp& prop = v.Prop();
    Grupo("veic", "#21");
    Campo(tcStr, "#22", "cInt", 1, 10, 0, v.cInt, "Código interno do Veículo");
    Campo(tcStr, "#23", "RENAVAM", 9, 11, 1, v.RENAVAM, "RENAVAM");
    Campo(tcStr, "#24", "placa", 1, 7, 1, v.placa, "Placa do Veículo");
    Campo(tcInt, "#25", "tara", 1, 6, 1, v.tara, "Tara em KG");
    Campo(tcInt, "#26", "capKG", 1, 6, 1, v.capKG, "Capacidade em KG");
    Campo(tcInt, "#27", "capM3", 1, 3, 1, v.capM3, "Capacidade em M3");
    // The vehicle and its owner both have a tpProp element, but the values come from different
    // enumerations with their own converters: TipoPropriedadeParaCodigo here and PropParaCodigo
    // inside prop. They are not interchangeable.
    Campo(tcStr, "#28", "tpProp", 1, 1, 1, TipoPropriedadeParaCodigo(v.tpProp),
          "Tipo de Proprietário");
    Campo(tcStr, "#29", "tpVeic", 1, 1, 1, TipoVeiculoParaCodigo(v.tpVeic), "Tipo de Veículo");
    Campo(tcStr, "#30", "tpRod", 2, 2, 1, TipoRodadoParaCodigo(v.tpRod), "Tipo de Rodado");
    Campo(tcStr, "#31", "tpCar", 2, 2, 1, TipoCarroceriaParaCodigo(v.tpCar), "Tipo de Carroceria");
    Campo(tcStr, "#32", "UF", 2, 2, 1, v.UF, kCodigoUF);
    ChecarUF(v.UF, "#32", "UF", "Sigla da UF");
    // Any one of document, RNTRC or name opens the owner group, and from then on its required
    // fields are all passed to the writer. With only a name filled in, the missing document and
    // RNTRC are therefore handled as missing required fields. An owner with just an IE or a tpProp
    // does not open the group.
    if (!Vazio(prop.CNPJCPF) || !Vazio(prop.RNTRC) || !Vazio(prop.xNome)) {
      Grupo("prop", "#33");
      Gerador().wCampoCNPJCPF("#34", "#35", prop.CNPJCPF, true, true);
      CampoIsentoOuDigitos("#36", "RNTRC", prop.RNTRC, 6, 6, 8, 8, kRNTRC);
      Campo(tcStr, "#37", "xNome", 2, 60, 1, prop.xNome, "Razão Social ou Nome");
      // The owner's IE and UF stand together in the layout, or not at all.
      if (!Vazio(prop.IE)) {
        CampoIsentoOuDigitos("#38", "IE", prop.IE, 0, 14, 2, 14, "Inscrição Estadual");
        // The comparison is exact, matching the rule in CampoIsentoOuDigitos. An exempt owner has
        // no registration number to validate, so the state check is skipped; any other text, even
        // "isento" in lower case, goes through it.
        if (prop.IE != "ISENTO") ChecarIE(prop.IE, prop.UF, "#38");
        Campo(tcStr, "#39", "UF", 2, 2, 1, prop.UF, kCodigoUF);
        ChecarUF(prop.UF, "#39", "UF", "Sigla da UF");
      }
      Campo(tcStr, "#40", "tpProp", 1, 1, 1, PropParaCodigo(prop.tpProp), "Tipo de Proprietário");
      Grupo("/prop");
    }
    Grupo("/veic");
  }
  ChecarOcorrencias(veic.Count(), "4", "#21", "veic", "Veiculos");
}

void TCTeW::GerarLacre() {
  const TLacRodoCollection& lacres = CTe_.infCTeNorm().rodo().lacRodo();
  for (int i = 0; i < lacres.Count(); ++i) {
    Grupo("lacRodo", "#41");
    Campo(tcStr, "#42", "nLacre", 1, 20, 1, lacres[i].nLacre, "Número dos Lacres");
    Grupo("/lacRodo");
  }
  ChecarOcorrencias(lacres.Count(), "990", "#41", "lacRodo", "Grupo de lacres");
}

void TCTeW::GerarMoto() {
  // Like the vehicles, drivers are reached only for a full load in the older layouts.
  const TMotoCollection& moto = CTe_.infCTeNorm().rodo().moto();
  for (int i = 0; i < moto.Count(); ++i) {
    Grupo("moto", "#43");
    Campo(tcStr, "#44", "xNome", 2, 60, 1, moto[i].xNome, "Razão Social ou Nome");
    Campo(tcStr, "#45", "CPF", 11, 11, 1, moto[i].CPF, "CPF");
    Grupo("/moto");
  }
  ChecarOcorrencias(moto.Count(), "990", "#43", "moto", "Grupo de lacres");
}

void TCTeW::GerarRodoOS() {
  // The CT-e OS form holds at most one vehicle, so there is no loop and no count check, unlike the
  // road group of model 57.
  const TRodoOS& rodo = CTe_.infCTeNorm().rodoOS();
  const TVeicOS& veic = rodo.veic();
  const TPropOS& prop = veic.prop();
  Grupo("rodoOS", "#01");
  // TAF and NroRegEstadual are alternatives, and exactly one is passed on. TAF wins when both are
  // filled. When both are empty the required NroRegEstadual is the one reported as missing.
  if (!rodo.TAF.empty())
    Campo(tcStr, "#02", "TAF", 12, 12, 1, rodo.TAF, "Termo de Autorização de Fretamento");
  else
    Campo(tcStr, "#03", "NroRegEstadual", 25, 25, 1, rodo.NroRegEstadual,
          "Número do Registro Estadual");
  // The plate decides whether the vehicle exists for the document. Without it, RENAVAM, owner and
  // state are all left out, even when the model has them.
  if (!Vazio(veic.placa)) {
    Grupo("veic", "#04");
    Campo(tcStr, "#05", "placa", 1, 7, 1, veic.placa, "Placa do Veículo");
    Campo(tcStr, "#06", "RENAVAM", 9, 11, 0, veic.RENAVAM, "RENAVAM");
    // Only the document or the name opens the owner group here; a TAF or state registration number
    // alone does not. Inside, the same choice between TAF and NroRegEstadual is made again with
    // the owner's own values.
    if (!Vazio(prop.CNPJCPF) || !Vazio(prop.xNome)) {
      Grupo("prop", "#07");
      Gerador().wCampoCNPJCPF("#08", "#09", prop.CNPJCPF, true, true);
      if (!prop.TAF.empty())
        Campo(tcStr, "#10", "TAF", 12, 12, 1, prop.TAF, "Termo de Autorização de Fretamento");
      else
        Campo(tcStr, "#11", "NroRegEstadual", 25, 25, 1, prop.NroRegEstadual,
              "Número do Registro Estadual");
      Campo(tcStr, "#12", "xNome", 2, 60, 1, prop.xNome, "Razão Social ou Nome");
      // The owner's IE and UF stand together in the layout, or not at all.
      if (!Vazio(prop.IE)) {
        CampoIsentoOuDigitos("#13", "IE", prop.IE, 0, 14, 2, 14, "Inscrição Estadual");
        if (prop.IE != "ISENTO") ChecarIE(prop.IE, prop.UF, "#13");
        Campo(tcStr, "#14", "UF", 2, 2, 1, prop.UF, kCodigoUF);
        ChecarUF(prop.UF, "#14", "UF", "Sigla da UF");
      }
      Campo(tcStr, "#15", "tpProp", 1, 1, 1, PropParaCodigo(prop.tpProp), "Tipo de Proprietário");
      Grupo("/prop");
    }
    Campo(tcStr, "#16", "UF", 2, 2, 1, veic.UF, kCodigoUF);
    Grupo("/veic");
  }
  Grupo("/rodoOS");
}

// Air ----------------------------------------------------------------------------------------

void TCTeW::GerarAereo() {
  const TAereo& aereo = CTe_.infCTeNorm().aereo();
  const TNatCarga& nat = aereo.natCarga();
  const TTarifa& tarifa = aereo.tarifa();
  const bool v3 = Versao3();
  Grupo("aereo", "#01");
  Campo(tcInt, "#02", "nMinu", 9, 9, 0, aereo.nMinu, "Número da Minuta");
  Campo(tcStr, "#03", "nOCA", 11, 11, 0, aereo.nOCA, "Número Operacional do Conhecimento Aéreo");
  // Layout 3.00 requires the expected date: a missing one is reported instead of left out.
  Campo(tcDat, "#04", "dPrevAereo", 10, 10, v3 ? 1 : 0, Data(aereo.dPrevAereo),
        "Data prevista de entrega");
  if (Versao200()) {
    Campo(tcStr, "#05", "xLAgEmi", 1, 20, 0, aereo.xLAgEmi, "Identificação do Emissor");
    Campo(tcStr, "#06", "IdT", 1, 14, 0, aereo.IdT, "Identificação Interna do Tomador");
  }
  // The tariff and cargo-nature groups are lambdas because the layouts want them in opposite
  // orders. Each keeps its item ids wherever it is written, so #11 can come before #07.
  auto gerarTarifa = [&] {
    Grupo("tarifa", "#07");
    Campo(tcStr, "#08", "CL", 1, 2, 1, tarifa.CL, "Classe");
    Campo(tcStr, "#09", "cTar", 1, 4, 0, tarifa.cTar, "Código da Tarifa");
    Campo(tcDe2, "#10", "vTar", 1, 15, 1, tarifa.vTar, "Valor da Tarifa");
    Grupo("/tarifa");
  };
  auto gerarNatCarga = [&] {
    // Layout 3.00 requires the group even when it has nothing to hold.
    if (!v3 && Vazio(nat.xDime) && nat.cinfManu().Count() == 0 && Vazio(nat.cIMP)) return;
    // In the older layouts this point is reached only when there is a dimension, a handling entry
    // or a cIMP. In version 3 it is always reached, so natCarga may be written with no children.
    Grupo("natCarga", "#11");
    Campo(tcStr, "#12", "xDime", 5, 14, 0, nat.xDime, "Dimensão");
    for (int i = 0; i < nat.cinfManu().Count(); ++i) {
      // The two layouts have different code tables for the same enumeration, hence two converters
      // and a different minimum size. The code text is turned into an integer for the numeric
      // field, and text that is not a number becomes 0 instead of raising an error.
      const TpInfManu manuseio = nat.cinfManu()[i].nInfManu;
      if (v3)
        Campo(tcInt, "#13", "cInfManu", 2, 2, 0, rtl::StrToIntDef(InfManuParaCodigo(manuseio), 0),
              "Informações de Manuseio");
      else
        Campo(tcInt, "#13", "cInfManu", 1, 2, 0,
              rtl::StrToIntDef(InfManuParaCodigo200(manuseio), 0), "Informações de Manuseio");
    }
    // cIMP belongs to the older layouts only. It is required once the group is open, so a
    // dimension without a cIMP is treated as a missing field.
    if (!v3) Campo(tcStr, "#14", "cIMP", 3, 3, 1, nat.cIMP, "Carga Especial");
    Grupo("/natCarga");
  };
  // Version 3 puts the cargo nature first, then the tariff, and ends with the dangerous goods
  // inside the air group. The older layouts put the tariff first and have no dangerous goods at
  // this place.
  if (v3) {
    gerarNatCarga();
    gerarTarifa();
    GerarPeri();
  } else {
    gerarTarifa();
    gerarNatCarga();
  }
  Grupo("/aereo");
}

// Water --------------------------------------------------------------------------------------

void TCTeW::GerarAquav() {
  const TAquav& aquav = CTe_.infCTeNorm().aquav();
  // Version 2.00 adds the booking and control numbers, the three ports and a required tpNav in the
  // middle of the group. Other versions skip these, and version 3 writes tpNav near the end
  // instead.
  const bool v200 = Versao200();
  Grupo("aquav", "#01");
  Campo(tcDe2, "#02", "vPrest", 1, 15, 1, aquav.vPrest, "Valor da prestação BC do AFRMM");
  Campo(tcDe2, "#03", "vAFRMM", 1, 15, 1, aquav.vAFRMM, "Valor da AFRMM");
  if (v200) {
    Campo(tcStr, "#04", "nBooking", 1, 10, 0, aquav.nBooking, "Número do Booking");
    Campo(tcStr, "#05", "nCtrl", 1, 10, 0, aquav.nCtrl, "Número de Controle");
  }
  Campo(tcStr, "#06", "xNavio", 1, 60, 1, aquav.xNavio, "Identificação do Navio");
  // Barges are optional and stand between the ship and the voyage number. More than three still
  // get written, with one alert.
  for (int i = 0; i < aquav.balsa().Count(); ++i) {
    Grupo("balsa", "#07");
    Campo(tcStr, "#08", "xBalsa", 1, 60, 1, aquav.balsa()[i].xBalsa, "Identificador da Balsa");
    Grupo("/balsa");
  }
  ChecarOcorrencias(aquav.balsa().Count(), "3", "#07", "balsa", "Identificador da Balsa");
  Campo(tcStr, "#09", "nViag", 1, 10, 0, aquav.nViag, "Número da Viagem");
  Campo(tcStr, "#10", "direc", 1, 1, 1, DirecaoParaCodigo(aquav.direc), "Direção");
  if (v200) {
    Campo(tcStr, "#11", "prtEmb", 1, 60, 0, aquav.prtEmb, "Porto de Embarque");
    Campo(tcStr, "#12", "prtTrans", 1, 60, 0, aquav.prtTrans, "Porto de Transbordo");
    Campo(tcStr, "#13", "prtDest", 1, 60, 0, aquav.prtDest, "Porto de Destino");
    Campo(tcStr, "#14", "tpNav", 1, 1, 1, TipoNavegacaoParaCodigo(aquav.tpNav),
          "Tipo de Navegação");
  }
  Campo(tcStr, "#15", "irin", 1, 10, 1, aquav.irin, "Irin do navio sempre deverá ser informado");

  // Layout 2.00 has no containers: like the train and wagons of the 3.00 rail group, they have
  // no place in the document.
  const TdetContCollection& conteineres = aquav.detCont();
  // The version test sits in the loop condition, so for 2.00 the loop ends before its first pass.
  // The count check after the loop carries the same test, so that containers that were not written
  // cannot raise an alert.
  for (int i = 0; !v200 && i < conteineres.Count(); ++i) {
    const TdetContCollectionItem& cont = conteineres[i];
    const TInfDocAquav& doc = cont.infDoc();
    Grupo("detCont", "#16");
    Campo(tcStr, "#17", "nCont", 1, 20, 1, cont.nCont, "Identificação do Container");
    for (int j = 0; j < cont.Lacre().Count(); ++j) {
      // The water-modal schema spells the container's seal group in lower case.
      Grupo("lacre", "#18");
      Campo(tcStr, "#19", "nLacre", 1, 20, 1, cont.Lacre()[j].nLacre, "Número dos Lacres");
      Grupo("/lacre");
    }
    ChecarOcorrencias(cont.Lacre().Count(), "3", "#18", "Lacre", "Número dos Lacres");
    // infDoc is opened only when there is something to put in it, so a container without documents
    // has no empty group. Both kinds may be present, and the paper invoices are then written
    // before the NF-e. The caps apply per container and per kind: 600 of each raise no alert.
    if (doc.infNF().Count() > 0 || doc.infNFe().Count() > 0) {
      Grupo("infDoc", "#20");
      for (int j = 0; j < doc.infNF().Count(); ++j) {
        Grupo("infNF", "#21");
        Campo(tcStr, "#22", "serie", 1, 3, 1, doc.infNF()[j].serie, "Série do Documento Fiscal");
        Campo(tcEsp, "#23", "nDoc", 1, 20, 1, ExtrairDigitos(doc.infNF()[j].nDoc),
              "Número da Nota Fiscal");
        Campo(tcDe2, "#24", "unidRat", 1, 5, 0, doc.infNF()[j].unidRat, "Quantidade Rateada");
        Grupo("/infNF");
      }
      for (int j = 0; j < doc.infNFe().Count(); ++j) {
        const std::string desc = "Chave de acesso das NF-e referenciadas";
        Grupo("infNFe", "#25");
        // The key is written as digits only and must have 44 of them. A key with no digits is
        // caught by this required field, because ChecarChave examines only keys that have digits.
        Campo(tcStr, "#26", "chave", 44, 44, 1, ExtrairDigitos(doc.infNFe()[j].chave), desc);
        ChecarChave(doc.infNFe()[j].chave, "#26", "chave", desc);
        Campo(tcDe2, "#27", "unidRat", 1, 5, 0, doc.infNFe()[j].unidRat, "Quantidade Rateada");
        Grupo("/infNFe");
      }
      ChecarOcorrencias(doc.infNF().Count(), "999", "#21", "infNF", "Informações da Nota Fiscal");
      ChecarOcorrencias(doc.infNFe().Count(), "999", "#25", "infNFe", "Informações da Nota Fiscal");
      Grupo("/infDoc");
    }
    Grupo("/detCont");
  }
  if (!v200)
    ChecarOcorrencias(conteineres.Count(), "999", "#16", "detCont", "Detalhamento dos Containers");
  // This is the version 3 position of tpNav, after the containers. The field is optional here, and
  // tpNavAusente lets the model say that it was not given, which the enumeration value alone does
  // not show.
  if (Versao3() && !aquav.tpNavAusente)
    Campo(tcStr, "#28", "tpNav", 1, 1, 0, TipoNavegacaoParaCodigo(aquav.tpNav),
          "Tipo de Navegação");
  Grupo("/aquav");
}

// Rail ---------------------------------------------------------------------------------------

void TCTeW::GerarFerrov() {
  const TFerrov& ferrov = CTe_.infCTeNorm().ferrov();
  Grupo("ferrov", "#01");
  Campo(tcStr, "#02", "tpTraf", 1, 1, 1, TipoTrafegoParaCodigo(ferrov.tpTraf), "Tipo de Tráfego");
  // The mutual-traffic group is written for every kind of traffic; tpTraf does not control it.
  Grupo("trafMut", "#03");
  Campo(tcStr, "#04", "respFat", 1, 1, 1, TrafegoMutuoParaCodigo(ferrov.trafMut().respFat),
        "Responsável pelo Faturamento");
  Campo(tcStr, "#05", "ferrEmi", 1, 1, 1, TrafegoMutuoParaCodigo(ferrov.trafMut().ferrEmi),
        "Ferrovia Emitente do CTe");
  // Both branches write fluxo, vFrete and the railways, but in different places, so the order of
  // calls matters more than the ids: version 3 writes #08 and #09 before #06. This branch has to
  // close both trafMut and ferrov itself, because it returns before the older sequence below.
  if (Versao3()) {
    // Layout 3.00 moved the freight value and the railways involved into the mutual-traffic
    // group and dropped the train and the wagons; those two have no place in the document.
    Campo(tcDe2, "#08", "vFrete", 1, 15, 1, ferrov.vFrete, "Valor Total do Frete");
    GerarFerroEnv();
    Grupo("/trafMut");
    Campo(tcStr, "#06", "fluxo", 1, 10, 1, ferrov.fluxo, "Fluxo Ferroviário");
    Grupo("/ferrov");
    return;
  }
  Grupo("/trafMut");
  Campo(tcStr, "#06", "fluxo", 1, 10, 1, ferrov.fluxo, "Fluxo Ferroviário");
  Campo(tcStr, "#07", "idTrem", 1, 7, 0, ferrov.idTrem, "Identificação do Trem");
  Campo(tcDe2, "#08", "vFrete", 1, 15, 1, ferrov.vFrete, "Valor Total do Frete");
  GerarFerroEnv();
  GerarDetVag();
  Grupo("/ferrov");
}

void TCTeW::GerarFerroEnv() {
  const TFerroEnvCollection& ferrovias = CTe_.infCTeNorm().ferrov().ferroEnv();
  for (int i = 0; i < ferrovias.Count(); ++i) {
    const TFerroEnvCollectionItem& f = ferrovias[i];
    // An entry with neither CNPJ nor name counts as empty and is skipped. With just one of them
    // the whole railway is written, address included.
    if (Vazio(f.CNPJ) && Vazio(f.xNome)) continue;
    const TEnderFerro& ender = f.enderFerro();
    // AjustarMunicipioUF changes its arguments in place, so it works on copies and the address in
    // the model stays as it was. It must run before cMun, xMun and UF are written, since those
    // elements and their checks use the adjusted values.
    int cMun = ender.cMun;
    std::string xMun = ender.xMun;
    std::string uf = ender.UF;
    AjustarMunicipioUF(cMun, xMun, uf, 1058);
    Grupo("ferroEnv", "#09");
    Gerador().wCampoCNPJ("#10", f.CNPJ, 1058, true);
    Campo(tcStr, "#11", "cInt", 1, 10, 0, f.cInt, "Código interno da Ferrovia envolvida");
    // The IE element is required in form, so the test around it is what makes the registration
    // optional: a blank one is left out instead of being reported.
    if (!Vazio(f.IE)) {
      Campo(tcStr, "#12", "IE", 2, 14, 1, ExtrairDigitos(f.IE), "Inscrição Estadual");
      ChecarIE(f.IE, ender.UF, "#12");
    }
    Campo(tcStr, "#13", "xNome", 2, 60, 1, f.xNome, "Razão Social ou Nome");
    Grupo("enderFerro", "#14");
    Campo(tcStr, "#15", "xLgr", 2, 255, 1, ender.xLgr, "Logradouro");
    // Numero applies the AjustarTagNro option: with it on, a house number "7" is written as "007".
    Campo(tcStr, "#16", "nro", 1, 60, 0, Numero(ender.nro), "Número");
    Campo(tcStr, "#17", "xCpl", 1, 60, 0, ender.xCpl, "Complemento (Endereço)");
    Campo(tcStr, "#18", "xBairro", 2, 60, 0, ender.xBairro, "Bairro");
    Campo(tcInt, "#19", "cMun", 7, 7, 1, cMun, "Código do Município");
    ChecarMunicipio(cMun, "#19", "cMun", "Código do Município");
    Campo(tcStr, "#20", "xMun", 2, 60, 1, xMun, "Nome do Município");
    // The postal code is required in version 3 and optional before it.
    Campo(tcInt, "#21", "CEP", 8, 8, Versao3() ? 1 : 0, ender.CEP, "CEP");
    Campo(tcStr, "#22", "UF", 2, 2, 1, uf, "Sigla da UF");
    ChecarUF(uf, "#22", "UF", "Sigla da UF");
    Grupo("/enderFerro");
    Grupo("/ferroEnv");
  }
}

void TCTeW::GerarDetVag() {
  const TDetVagCollection& vagoes = CTe_.infCTeNorm().ferrov().detVag();
  // The layout writes a ton or more with three decimals and less than a ton with two ("0.75",
  // "75.500"); two decimals throughout made every wagon of a ton or more break the document. A
  // weight that two decimals would round up to a ton is written as the ton.
  const auto toneladas = [&](std::string_view id, std::string_view tag, int ocorrencias,
                             double valor, std::string_view descricao) {
    // The boundary is 0.995 because that is where two decimals would round to 1.00. A weight of
    // 0.997 takes the first branch, is raised to 1.0 and comes out as "1.000", whereas 0.99 stays
    // below and is written as "0.99". Without std::max the first branch would write "0.997", a
    // value under a ton with three decimals.
    if (valor >= 0.995)
      Campo(tcDe3, id, tag, 1, 6, ocorrencias, std::max(valor, 1.0), descricao);
    else
      Campo(tcDe2, id, tag, 1, 5, ocorrencias, valor, descricao);
  };
  for (int i = 0; i < vagoes.Count(); ++i) {
    Grupo("detVag", "#23");
    Campo(tcInt, "#24", "nVag", 8, 8, 1, vagoes[i].nVag, "Identificação do vagão");
    // Capacity may be left out, as its occurrence of 0 says, while the real weight and the weight
    // used for the freight are required for each wagon.
    toneladas("#25", "cap", 0, vagoes[i].cap, "Capacidade em Toneladas");
    Campo(tcStr, "#26", "tpVag", 3, 3, 0, vagoes[i].tpVag, "Tipo de Vagão");
    toneladas("#27", "pesoR", 1, vagoes[i].pesoR, "Peso Real em Toneladas");
    toneladas("#28", "pesoBC", 1, vagoes[i].pesoBC, "Peso Base de Calculo de Frete em Toneladas");
    Grupo("/detVag");
  }
  ChecarOcorrencias(vagoes.Count(), "990", "#23", "detVag", "Identificação do vagão");
}

// Pipeline and multimodal --------------------------------------------------------------------

void TCTeW::GerarDuto() {
  // The tariff is optional and keeps six decimals, unlike the two decimals of the air tariff. Both
  // dates are required, but their order is not compared here.
  const TDuto& duto = CTe_.infCTeNorm().duto();
  Grupo("duto", "#01");
  Campo(tcDe6, "#02", "vTar", 1, 15, 0, duto.vTar, "Valor da Tarifa");
  Campo(tcDat, "#03", "dIni", 10, 10, 1, Data(duto.dIni), "Data inicial");
  Campo(tcDat, "#04", "dFim", 10, 10, 1, Data(duto.dFim), "Data final");
  Grupo("/duto");
}

void TCTeW::GerarMultimodal() {
  // Both fields are required, so a multimodal document without its operator certificate number
  // gets an alert, not a shorter group.
  const TMultimodal& multimodal = CTe_.infCTeNorm().multimodal();
  Grupo("multimodal", "#01");
  Campo(tcStr, "#02", "COTM", 1, 255, 1, multimodal.COTM,
        "Número do Certificado do Operador de Transporte Multimodal");
  Campo(tcStr, "#03", "indNegociavel", 1, 1, 1, IndNegociavelParaCodigo(multimodal.indNegociavel),
        "Indicador Negociável");
  Grupo("/multimodal");
}

}  // namespace fiscal
