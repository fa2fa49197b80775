// The normal-CT-e block of the reader: cargo, documents carried and their units, previous
// documents, insurance, the modals, dangerous goods, new vehicles, billing, substitution and the
// linked services.
#include "fiscal/CTeR.h"
#include "fiscal/CTeRCampos.h"

namespace fiscal {
namespace {

using namespace LerCampo;

// The text without its first group `tag` (start tag through end tag; to the end of the text
// when the end tag is missing), written plainly or under a namespace prefix.
std::string SemGrupo(const std::string& texto, const std::string& tag) {
  // Stays npos until a real start tag is found, and then the text is returned whole. A match
  // counts only when the name ends there, so a longer name that begins with the tag is passed
  // over.
  size_t inicio = std::string::npos;
  for (size_t p = texto.find(tag); p != std::string::npos; p = texto.find(tag, p + 1)) {
    const size_t depois = p + tag.size();
    if (depois >= texto.size()) break;
    const char c = texto[depois];
    if (c != '>' && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ':') continue;
    // "<tag:" stands as it ever did: the tag itself as a prefix.
    inicio = c == ':' && p > 0 && texto[p - 1] == '<' ? p - 1 : InicioDaMarca(texto, p, false);
    if (inicio != std::string::npos) break;
  }
  if (inicio == std::string::npos) return texto;
  size_t tamanho = 0;
  // The cut runs to the first end tag behind the start tag, so the group must not contain another
  // group of its own name.
  const size_t p = FimDoGrupo(texto, tag, inicio, tamanho);
  if (p == std::string::npos) return texto.substr(0, inicio);
  return texto.substr(0, inicio) + texto.substr(p + tamanho);
}

// The last end tag of `tag`, plain or under a namespace prefix; npos when there is none.
size_t UltimoFim(const std::string& texto, const std::string& tag) {
  size_t ultimo = std::string::npos;
  size_t tamanho = 0;
  // The sum p + tamanho is evaluated before the call sets tamanho to 0, so each search starts
  // right behind the end tag just found.
  for (size_t p = FimDoGrupo(texto, tag, 0, tamanho); p != std::string::npos;
       p = FimDoGrupo(texto, tag, p + tamanho, tamanho))
    ultimo = p;
  return ultimo;
}

// The transport unit's own qtdRat follows its cargo units, which carry elements of the same
// name: only a last </qtdRat> behind the last </infUnidCarga> is the unit's.
double QtdRatDaUnidade(const std::string& grupo) {
  // The closing bracket in the search text ties the match to a tag without attributes and makes p
  // plus its length the first character of the content.
  static const std::string nome = "qtdRat>";
  // Both searches run over the whole unit, so it does not matter how many cargo units it has. With
  // two of them and no qtdRat of its own, the last qtdRat ends before the last infUnidCarga does,
  // and the result is 0 rather than a cargo unit's share.
  const size_t fimCarga = UltimoFim(grupo, "infUnidCarga");
  const size_t fecha = UltimoFim(grupo, "qtdRat");
  // The test for npos on fimCarga matters: npos is the largest size_t, so without it a unit with
  // no cargo units would fail the comparison and give 0.
  if (fecha == std::string::npos || (fimCarga != std::string::npos && fecha <= fimCarga)) return 0;
  // Its start tag, the last one before it.
  for (size_t p = grupo.rfind(nome, fecha); p != std::string::npos && p > 0;
       p = grupo.rfind(nome, p - 1)) {
    // The same text also matches inside an end tag; InicioDaMarca refuses that because a slash,
    // not the opening bracket, stands before the name.
    if (InicioDaMarca(grupo, p, false) == std::string::npos) continue;
    // With the start tag at 0 and one digit of content, p is 1, de is 8 and fecha is 9, so one
    // character is converted. The comparison with fecha keeps the unsigned length from wrapping
    // around. The result is rounded to four decimals by ValorDeTexto.
    const size_t de = p + nome.size();  // the start of the content
    // Character references and CDATA sections read here as in any other number of the document.
    return de <= fecha ? ValorDeTexto(CaracteresDoValor(grupo.substr(de, fecha - de))) : 0;
  }
  return 0;
}

// Cargo units in the group text `pai`.
template <class TLista>
void LerUnidCarga(const std::string& pai, TLista& lista) {
  ParaCadaGrupo(pai, "infUnidCarga", [&](TLeitor& l) {
    TinfUnidCargaCollectionItem& unid = lista.Add();
    unid.tpUnidCarga = CodigoParaUnidCarga(Texto(l, "tpUnidCarga"));
    unid.idUnidCarga = Texto(l, "idUnidCarga");
    unid.qtdRat = Real(l, "qtdRat");
    // The nested walk uses a reader of its own, so l stays on the cargo unit while its seals are
    // read.
    ParaCadaGrupo(l.Nivel(1), "lacUnidCarga", [&](TLeitor& lacre) {
      unid.lacUnidCarga().Add().nLacre = Texto(lacre, "nLacre");
    });
  });
}

// Units of one document carried, whose group text is `documento`.
template <class TTransp, class TCarga>
void LerUnidades(const std::string& documento, TTransp& transporte, TCarga& carga) {
  // Set by the first transport unit found. The walks find groups at any depth, so the cargo units
  // of a document with two transport units would otherwise be listed twice, once under their unit
  // and once in carga. With transport units present, carga therefore receives nothing.
  bool temTransporte = false;
  ParaCadaGrupo(documento, "infUnidTransp", [&](TLeitor& l) {
    temTransporte = true;
    TinfUnidTranspCollectionItem& unid = transporte.Add();
    unid.tpUnidTransp = CodigoParaUnidTransp(Texto(l, "tpUnidTransp"));
    unid.idUnidTransp = Texto(l, "idUnidTransp");
    // Takes the whole unit text instead of calling Real, which would return the first qtdRat of
    // the group, and that one may belong to a cargo unit.
    unid.qtdRat = QtdRatDaUnidade(l.Grupo);
    ParaCadaGrupo(l.Nivel(1), "lacUnidTransp", [&](TLeitor& lacre) {
      unid.lacUnidTransp().Add().nLacre = Texto(lacre, "nLacre");
    });
    LerUnidCarga(l.Nivel(1), unid.infUnidCarga());
  });
  // Cargo units inside transport units are not the document's own.
  if (!temTransporte) LerUnidCarga(documento, carga);
}

// The documents carried, in the group text `infDoc`.
void LerInfNF(const std::string& infDoc, TInfNFCollection& lista) {
  // Neighbouring infNFe groups are not picked up, because a group name has to match in full.
  ParaCadaGrupo(infDoc, "infNF", [&](TLeitor& l) {
    TInfNFCollectionItem& nf = lista.Add();
    nf.nRoma = Texto(l, "nRoma");
    nf.nPed = Texto(l, "nPed");
    nf.modelo = CodigoParaModeloNF(Texto(l, "mod"));
    nf.serie = Texto(l, "serie");
    // Kept with its entities as written, as in LerInfDocRef; the nDoc of infOutros is decoded
    // instead.
    nf.nDoc = TextoBruto(l, "nDoc");
    nf.dEmi = Data(l, "dEmi");
    nf.vBC = Valor(l, "vBC");
    nf.vICMS = Valor(l, "vICMS");
    nf.vBCST = Valor(l, "vBCST");
    nf.vST = Valor(l, "vST");
    nf.vProd = Valor(l, "vProd");
    nf.vNF = Valor(l, "vNF");
    nf.nCFOP = Inteiro(l, "nCFOP");
    nf.nPeso = Valor(l, "nPeso");
    nf.PIN = Texto(l, "PIN");
    // A missing date is stored as 0. In layouts before 2.00 this value is replaced later by the
    // one LerRodo reads.
    nf.dPrev = Data(l, "dPrev");
    LerUnidades(l.Nivel(1), nf.infUnidTransp(), nf.infUnidCarga());
  });
}

void LerInfNFe(const std::string& infDoc, TInfNFeCollection& lista) {
  ParaCadaGrupo(infDoc, "infNFe", [&](TLeitor& l) {
    TInfNFeCollectionItem& nfe = lista.Add();
    nfe.chave = Texto(l, "chave");
    nfe.PIN = Texto(l, "PIN");
    nfe.dPrev = Data(l, "dPrev");
    LerUnidades(l.Nivel(1), nfe.infUnidTransp(), nfe.infUnidCarga());
  });
}

void LerInfOutros(const std::string& infDoc, TInfOutrosCollection& lista) {
  ParaCadaGrupo(infDoc, "infOutros", [&](TLeitor& l) {
    TInfOutrosCollectionItem& outro = lista.Add();
    outro.tpDoc = CodigoParaTipoDocumento(Texto(l, "tpDoc"));
    outro.descOutros = Texto(l, "descOutros");
    outro.nDoc = Texto(l, "nDoc");
    outro.dEmi = Data(l, "dEmi");
    outro.vDocFisc = Valor(l, "vDocFisc");
    outro.dPrev = Data(l, "dPrev");
    LerUnidades(l.Nivel(1), outro.infUnidTransp(), outro.infUnidCarga());
  });
}

// The document's own infDoc, looked for with the modal cut out: a waterway container carries an
// infDoc of its own that must not stand in for a missing one.
void LerInfDoc(const std::string& textoNorm, TInfDoc& doc) {
  // A separate reader is needed because its source text is replaced by the shortened one; the main
  // reader keeps its text and its level 1 for the blocks read afterwards.
  TLeitor l;
  l.Arquivo = SemGrupo(textoNorm, "infModal");
  if (l.rExtrai(1, "infDoc").empty()) return;
  // The three walks leave l where it is, so each starts from the same infDoc text. The model holds
  // one list per kind, and the order between different kinds is not kept.
  LerInfNF(l.Nivel(1), doc.infNF());
  LerInfNFe(l.Nivel(1), doc.infNFe());
  LerInfOutros(l.Nivel(1), doc.infOutros());
}

void LerInfServico(TLeitor& l, TinfServico& servico) {
  // The pattern of the blocks below: rExtrai(2) searches inside the level 1 group and makes what
  // it finds the current group, from which Texto and Valor then read. When the group is missing
  // the function returns early and the model part stays as it was.
  if (l.rExtrai(2, "infServico").empty()) return;
  servico.xDescServ = Texto(l, "xDescServ");
  servico.qCarga = Valor(l, "qCarga");
}

void LerInfDocRef(const std::string& norm, TinfDocRefCollection& lista) {
  ParaCadaGrupo(norm, "infDocRef", [&](TLeitor& l) {
    TinfDocRefCollectionItem& ref = lista.Add();
    // Entities stay as written here too, while serie and subserie are decoded.
    ref.nDoc = TextoBruto(l, "nDoc");
    ref.serie = Texto(l, "serie");
    ref.subserie = Texto(l, "subserie");
    ref.dEmi = Data(l, "dEmi");
    ref.vDoc = Valor(l, "vDoc");
  });
}

void LerInfCarga(TLeitor& l, TInfCarga& carga) {
  if (l.rExtrai(2, "infCarga").empty()) return;
  carga.vCarga = Valor(l, "vCarga");
  carga.proPred = Texto(l, "proPred");
  carga.xOutCat = Texto(l, "xOutCat");
  carga.vCargaAverb = Valor(l, "vCargaAverb");
  // Started from level 2, so only the quantities inside infCarga are taken.
  ParaCadaGrupo(l.Nivel(2), "infQ", [&](TLeitor& item) {
    TInfQCollectionItem& q = carga.infQ().Add();
    // The unit is its number; one outside the six takes the first, as the code converters do.
    const int unidade = InteiroEstrito(item, "cUnid");
    // The range is checked before the cast, so the model cannot receive a value outside the
    // enumeration. A number beyond uMMBTU becomes uM3, whereas a missing or non-numeric cUnid has
    // already raised in the line above and ended the read.
    q.cUnid = unidade >= uM3 && unidade <= uMMBTU ? static_cast<TUnidMed>(unidade) : uM3;
    q.tpMed = Texto(item, "tpMed");
    q.qCarga = Valor(item, "qCarga");
  });
}

void LerDocAnt(TLeitor& l, TDocAnt& docAnt, bool versao3) {
  if (l.rExtrai(2, "docAnt").empty()) return;
  // Three walks are nested here: issuer, its idDocAnt groups, and the paper or electronic
  // documents in each. Every walk has its own reader with its group at level 1, which is why the
  // inner ones all start from Nivel(1).
  ParaCadaGrupo(l.Nivel(2), "emiDocAnt", [&](TLeitor& emiLeitor) {
    TEmiDocAntCollectionItem& emi = docAnt.emiDocAnt().Add();
    emi.CNPJCPF = emiLeitor.rCampoCNPJCPF();
    emi.IE = Texto(emiLeitor, "IE");
    emi.UF = Texto(emiLeitor, "UF");
    emi.xNome = Texto(emiLeitor, "xNome");
    // The end tags of idDocAntPap and idDocAntEle do not close this group, although their names
    // start with idDocAnt, because the whole name is compared.
    ParaCadaGrupo(emiLeitor.Nivel(1), "idDocAnt", [&](TLeitor& idLeitor) {
      TIdDocAntCollectionItem& id = emi.idDocAnt().Add();
      ParaCadaGrupo(idLeitor.Nivel(1), "idDocAntPap", [&](TLeitor& item) {
        TIdDocAntPapCollectionItem& pap = id.idDocAntPap().Add();
        pap.tpDoc = CodigoParaTipoDocumentoAnterior(Texto(item, "tpDoc"));
        pap.serie = Texto(item, "serie");
        pap.subser = Texto(item, "subser");
        pap.nDoc = Inteiro(item, "nDoc");
        pap.dEmi = Data(item, "dEmi");
      });
      // Paper and electronic documents go to separate lists: a group with paper, electronic, paper
      // ends up with two in the first and one in the second, each in document order.
      ParaCadaGrupo(idLeitor.Nivel(1), "idDocAntEle", [&](TLeitor& item) {
        TIdDocAntEleCollectionItem& ele = id.idDocAntEle().Add();
        // The element name depends on the layout, and so does the model field: from 3.00 on chCTe
        // is filled and chave left alone, before that the reverse.
        if (versao3)
          ele.chCTe = Texto(item, "chCTe");
        else
          ele.chave = Texto(item, "chave");
      });
    });
  });
}

// The insurance groups of the normal-CT-e group itself: the multimodal group carries a "seg" of
// its own (the operator's insurance, without a party responsible) that is no such item.
void LerSeg(const std::string& norm, TSegCollection& lista) {
  // The walk finds groups at any depth, so leaving the modal in place would add its seg as an
  // extra item.
  ParaCadaGrupo(SemGrupo(norm, "infModal"), "seg", [&](TLeitor& l) {
    TSegCollectionItem& seg = lista.Add();
    seg.respSeg = CodigoParaRspSeg(Texto(l, "respSeg"));
    seg.xSeg = Texto(l, "xSeg");
    seg.nApol = Texto(l, "nApol");
    seg.nAver = Texto(l, "nAver");
    seg.vCarga = Valor(l, "vCarga");
  });
}

void LerRodo(TLeitor& l, TInfCTeNorm& norm, bool antesDe200) {
  // A document of another modal has no rodo group and returns here, so the copying of the forecast
  // date below is skipped as well.
  if (l.rExtrai(2, "rodo").empty()) return;
  TRodo& rodo = norm.rodo();
  rodo.RNTRC = Texto(l, "RNTRC");
  rodo.dPrev = Data(l, "dPrev");
  rodo.lota = CodigoParaLotacao(Texto(l, "lota"));
  rodo.CIOT = Texto(l, "CIOT");
  if (antesDe200) {
    // Those layouts carry the forecast date once, here, for every document read so far.
    TInfDoc& doc = norm.infDoc();
    // Overwrites whatever date was read with the document. This relies on LerInfDoc having filled
    // the three lists before; with empty lists the loops would do nothing and the date would reach
    // only rodo.
    for (int i = 0; i < doc.infNFe().Count(); ++i) doc.infNFe()[i].dPrev = rodo.dPrev;
    for (int i = 0; i < doc.infNF().Count(); ++i) doc.infNF()[i].dPrev = rodo.dPrev;
    for (int i = 0; i < doc.infOutros().Count(); ++i) doc.infOutros()[i].dPrev = rodo.dPrev;
  }

  // Nothing below moves l, so this remains the rodo group for all five walks.
  const std::string& texto = l.Nivel(2);
  ParaCadaGrupo(texto, "occ", [&](TLeitor& item) {
    TOccCollectionItem& occ = rodo.occ().Add();
    occ.serie = Texto(item, "serie");
    occ.nOcc = Inteiro(item, "nOcc");
    occ.dEmi = Data(item, "dEmi");
    // Moves the item's current group into emiOcc. The order's own serie, nOcc and dEmi must be
    // read before it, since every later read on item looks inside the issuer.
    if (!item.rExtrai(2, "emiOcc").empty()) {
      TEmiOCC& emi = occ.emiOcc();
      emi.CNPJ = Texto(item, "CNPJ");
      emi.cInt = Texto(item, "cInt");
      emi.IE = Texto(item, "IE");
      emi.UF = Texto(item, "UF");
      emi.fone = Texto(item, "fone");
    }
  });
  ParaCadaGrupo(texto, "valePed", [&](TLeitor& item) {
    TValePedCollectionItem& vale = rodo.valePed().Add();
    vale.CNPJForn = Texto(item, "CNPJForn");
    vale.nCompra = Texto(item, "nCompra");
    vale.CNPJPg = Texto(item, "CNPJPg");
    vale.vValePed = Valor(item, "vValePed");
  });
  ParaCadaGrupo(texto, "veic", [&](TLeitor& item) {
    TVeicCollectionItem& veic = rodo.veic().Add();
    veic.cInt = Texto(item, "cInt");
    veic.RENAVAM = Texto(item, "RENAVAM");
    veic.placa = Texto(item, "placa");
    veic.tara = Inteiro(item, "tara");
    veic.capKG = Inteiro(item, "capKG");
    veic.capM3 = Inteiro(item, "capM3");
    // The vehicle's own tpProp and UF precede its owner group.
    veic.tpProp = CodigoParaTipoPropriedade(Texto(item, "tpProp"));
    veic.tpVeic = CodigoParaTipoVeiculo(Texto(item, "tpVeic"));
    veic.tpRod = CodigoParaTipoRodado(Texto(item, "tpRod"));
    veic.tpCar = CodigoParaTipoCarroceria(Texto(item, "tpCar"));
    veic.UF = Texto(item, "UF");
    // From here on item reads from the owner group, so all the vehicle's own fields have to be
    // taken above this line.
    if (!item.rExtrai(2, "prop").empty()) {
      TProp& prop = veic.Prop();
      prop.CNPJCPF = item.rCampoCNPJCPF();
      prop.RNTRC = Texto(item, "RNTRC");
      prop.xNome = Texto(item, "xNome");
      prop.IE = Texto(item, "IE");
      prop.UF = Texto(item, "UF");
      // Inside the owner group tpProp is converted with a different function than the vehicle's
      // own element of that name; the two are not interchangeable.
      prop.tpProp = CodigoParaProp(Texto(item, "tpProp"));
    }
  });
  ParaCadaGrupo(texto, "lacRodo",
                [&](TLeitor& item) { rodo.lacRodo().Add().nLacre = Texto(item, "nLacre"); });
  ParaCadaGrupo(texto, "moto", [&](TLeitor& item) {
    TMotoCollectionItem& moto = rodo.moto().Add();
    moto.xNome = Texto(item, "xNome");
    moto.CPF = Texto(item, "CPF");
  });
}

void LerRodoOS(TLeitor& l, TRodoOS& rodoOS) {
  if (l.rExtrai(2, "rodoOS").empty()) return;
  // The owner repeats TAF, NroRegEstadual and UF; the carrier's and the vehicle's own are read
  // with the owner group cut out, so a missing one is not taken from the owner.
  l.Grupo = SemGrupo(l.Grupo, "prop");
  rodoOS.TAF = Texto(l, "TAF");
  rodoOS.NroRegEstadual = Texto(l, "NroRegEstadual");
  // Searches level 2, which the cut of Grupo above did not touch. Without a vehicle there is no
  // owner to read either.
  if (l.rExtrai(3, "veic").empty()) return;
  TVeicOS& veic = rodoOS.veic();
  veic.placa = Texto(l, "placa");
  veic.RENAVAM = Texto(l, "RENAVAM");
  // Only the current group is shortened; level 3 keeps the owner, and rExtrai(4) below still finds
  // it. A vehicle without UF whose owner has "SP" thus gets an empty UF, and "SP" goes to the
  // owner alone.
  l.Grupo = SemGrupo(l.Grupo, "prop");
  veic.UF = Texto(l, "UF");
  if (l.rExtrai(4, "prop").empty()) return;
  TPropOS& prop = veic.prop();
  prop.CNPJCPF = l.rCampoCNPJCPF();
  prop.TAF = Texto(l, "TAF");
  prop.NroRegEstadual = Texto(l, "NroRegEstadual");
  prop.xNome = Texto(l, "xNome");
  prop.IE = Texto(l, "IE");
  prop.UF = Texto(l, "UF");
  prop.tpProp = CodigoParaProp(Texto(l, "tpProp"));
}

void LerAereo(TLeitor& l, TAereo& aereo, bool versao3) {
  if (l.rExtrai(2, "aereo").empty()) return;
  aereo.nMinu = Inteiro(l, "nMinu");
  aereo.nOCA = Texto(l, "nOCA");
  aereo.dPrevAereo = Data(l, "dPrevAereo");
  aereo.xLAgEmi = Texto(l, "xLAgEmi");
  aereo.IdT = Texto(l, "IdT");
  // The fields of aereo itself are read above, before the current group moves to tarifa. Level 2
  // is unchanged by that move, so natCarga can be found next to tarifa afterwards.
  if (!l.rExtrai(3, "tarifa").empty()) {
    TTarifa& tarifa = aereo.tarifa();
    tarifa.CL = Texto(l, "CL");
    tarifa.cTar = Texto(l, "cTar");
    tarifa.vTar = Valor(l, "vTar");
  }
  if (!l.rExtrai(3, "natCarga").empty()) {
    TNatCarga& nat = aereo.natCarga();
    nat.xDime = Texto(l, "xDime");
    nat.cIMP = Texto(l, "cIMP");
    // Empties the list first, so that it holds only the codes of this document; the other lists in
    // this block are appended to.
    nat.cinfManu().Clear();
    ParaCadaGrupo(l.Nivel(3), "cInfManu", [&](TLeitor& item) {
      // The repeated group is the field itself: the item's group is one cInfManu element, and
      // reading the same name from it gives its content.
      const std::string codigo = Texto(item, "cInfManu");
      // The layout decides which code table applies, since the same written code is converted by a
      // different function before 3.00.
      nat.cinfManu().Add().nInfManu =
          versao3 ? CodigoParaInfManu(codigo) : CodigoParaInfManu200(codigo);
    });
  }
}

void LerAquav(TLeitor& l, TAquav& aquav) {
  if (l.rExtrai(2, "aquav").empty()) return;
  aquav.vPrest = Valor(l, "vPrest");
  aquav.vAFRMM = Valor(l, "vAFRMM");
  aquav.nBooking = Texto(l, "nBooking");
  aquav.nCtrl = Texto(l, "nCtrl");
  aquav.xNavio = Texto(l, "xNavio");
  aquav.nViag = Texto(l, "nViag");
  aquav.direc = CodigoParaDirecao(Texto(l, "direc"));
  aquav.prtEmb = Texto(l, "prtEmb");
  aquav.prtTrans = Texto(l, "prtTrans");
  aquav.prtDest = Texto(l, "prtDest");
  // Kept as text first, because the converted value alone could not tell a missing or empty
  // element from a written one; tpNavAusente records that difference.
  const std::string tpNav = Texto(l, "tpNav");
  aquav.tpNavAusente = tpNav.empty();
  aquav.tpNav = CodigoParaTipoNavegacao(tpNav);
  aquav.irin = Texto(l, "irin");
  ParaCadaGrupo(l.Nivel(2), "balsa",
                [&](TLeitor& item) { aquav.balsa().Add().xBalsa = Texto(item, "xBalsa"); });
  ParaCadaGrupo(l.Nivel(2), "detCont", [&](TLeitor& contLeitor) {
    TdetContCollectionItem& cont = aquav.detCont().Add();
    cont.nCont = Texto(contLeitor, "nCont");
    // The layout's schema spells the seal group "lacre"; files written before followed the
    // model and spelt it "Lacre".
    bool lacrado = false;
    // Names are compared with their case, so each spelling needs its own walk. A container with
    // two "lacre" groups gives two seals and the second walk is skipped; "Lacre" is tried only
    // when the first found none.
    for (const char* tag : {"lacre", "Lacre"}) {
      if (lacrado) break;
      ParaCadaGrupo(contLeitor.Nivel(1), tag, [&](TLeitor& item) {
        lacrado = true;
        cont.Lacre().Add().nLacre = Texto(item, "nLacre");
      });
    }
    // Leaves only this container's callback; the walk goes on with the next container. The seals
    // must be read before this call, although they start from level 1 and not from the group found
    // here.
    if (contLeitor.rExtrai(2, "infDoc").empty()) return;
    ParaCadaGrupo(contLeitor.Nivel(2), "infNF", [&](TLeitor& item) {
      TInfNFAquavCollectionItem& nf = cont.infDoc().infNF().Add();
      nf.serie = Texto(item, "serie");
      nf.nDoc = Texto(item, "nDoc");
      // Taken without rounding, unlike the money fields, so a share with more than four decimals
      // keeps them.
      nf.unidRat = Real(item, "unidRat");
    });
    ParaCadaGrupo(contLeitor.Nivel(2), "infNFe", [&](TLeitor& item) {
      TInfNFeAquavCollectionItem& nfe = cont.infDoc().infNFe().Add();
      nfe.chave = Texto(item, "chave");
      nfe.unidRat = Real(item, "unidRat");
    });
  });
}

void LerFerrov(TLeitor& l, TFerrov& ferrov) {
  if (l.rExtrai(2, "ferrov").empty()) return;
  ferrov.tpTraf = CodigoParaTipoTrafego(Texto(l, "tpTraf"));
  ferrov.fluxo = Texto(l, "fluxo");
  ferrov.idTrem = Texto(l, "idTrem");
  ferrov.vFrete = Valor(l, "vFrete");
  // Only the current group moves to trafMut. The walks below start from level 2, which is still
  // the whole ferrov group.
  if (!l.rExtrai(3, "trafMut").empty()) {
    ferrov.trafMut().respFat = CodigoParaTrafegoMutuo(Texto(l, "respFat"));
    ferrov.trafMut().ferrEmi = CodigoParaTrafegoMutuo(Texto(l, "ferrEmi"));
  }
  ParaCadaGrupo(l.Nivel(2), "ferroEnv", [&](TLeitor& item) {
    TFerroEnvCollectionItem& env = ferrov.ferroEnv().Add();
    env.CNPJ = Texto(item, "CNPJ");
    env.cInt = Texto(item, "cInt");
    env.IE = Texto(item, "IE");
    env.xNome = Texto(item, "xNome");
    // Ends the callback for this railway only. Its own CNPJ, IE and xNome are read above, before
    // the address becomes the current group.
    if (item.rExtrai(2, "enderFerro").empty()) return;
    TEnderFerro& ender = env.enderFerro();
    ender.xLgr = Texto(item, "xLgr");
    ender.nro = Texto(item, "nro");
    ender.xCpl = Texto(item, "xCpl");
    ender.xBairro = Texto(item, "xBairro");
    ender.cMun = Inteiro(item, "cMun");
    ender.xMun = Texto(item, "xMun");
    // Only the digits count and the result is a number: "01001-000" becomes 1001000, without the
    // leading zero.
    ender.CEP = Inteiro(item, "CEP");
    ender.UF = Texto(item, "UF");
  });
  ParaCadaGrupo(l.Nivel(2), "detVag", [&](TLeitor& item) {
    TDetVagCollectionItem& vag = ferrov.detVag().Add();
    vag.nVag = Inteiro(item, "nVag");
    vag.cap = Valor(item, "cap");
    vag.tpVag = Texto(item, "tpVag");
    vag.pesoR = Valor(item, "pesoR");
    vag.pesoBC = Valor(item, "pesoBC");
  });
}

void LerDuto(TLeitor& l, TDuto& duto) {
  if (l.rExtrai(2, "duto").empty()) return;
  // The amount is rounded to four decimals and a missing one is 0; the two dates are also 0 when
  // missing but raise when malformed.
  duto.vTar = Valor(l, "vTar");
  duto.dIni = Data(l, "dIni");
  duto.dFim = Data(l, "dFim");
}

void LerMultimodal(TLeitor& l, TMultimodal& multimodal) {
  if (l.rExtrai(2, "multimodal").empty()) return;
  multimodal.COTM = Texto(l, "COTM");
  multimodal.indNegociavel = CodigoParaIndNegociavel(Texto(l, "indNegociavel"));
}

void LerPeri(const std::string& norm, TPeriCollection& lista) {
  ParaCadaGrupo(norm, "peri", [&](TLeitor& l) {
    TPeriCollectionItem& peri = lista.Add();
    peri.nONU = Texto(l, "nONU");
    peri.xNomeAE = Texto(l, "xNomeAE");
    peri.xClaRisco = Texto(l, "xClaRisco");
    peri.grEmb = Texto(l, "grEmb");
    // The quantities of dangerous goods are held as text, so nothing here rounds them or refuses
    // them for their form.
    peri.qTotProd = Texto(l, "qTotProd");
    peri.qVolTipo = Texto(l, "qVolTipo");
    peri.pontoFulgor = Texto(l, "pontoFulgor");
    peri.qTotEmb = Texto(l, "qTotEmb");
    peri.uniAP = CodigoParaUniMed(Texto(l, "uniAP"));
  });
}

void LerVeicNovos(const std::string& norm, TVeicNovosCollection& lista) {
  ParaCadaGrupo(norm, "veicNovos", [&](TLeitor& l) {
    TVeicNovosCollectionItem& veic = lista.Add();
    veic.chassi = Texto(l, "chassi");
    veic.cCor = Texto(l, "cCor");
    veic.xCor = Texto(l, "xCor");
    veic.cMod = Texto(l, "cMod");
    // Both amounts are rounded to four decimals, and a missing one is stored as 0.
    veic.vUnit = Valor(l, "vUnit");
    veic.vFrete = Valor(l, "vFrete");
  });
}

void LerCobr(TLeitor& l, TCobr& cobr) {
  if (l.rExtrai(2, "cobr").empty()) return;
  // The fat group is not entered: its fields are found from cobr because the elements read from
  // dup have other names.
  TFat& fat = cobr.fat();
  fat.nFat = Texto(l, "nFat");
  fat.vOrig = Valor(l, "vOrig");
  fat.vDesc = Valor(l, "vDesc");
  fat.vLiq = Valor(l, "vLiq");
  // Instalments come from level 2, the whole cobr group, and are appended in document order.
  ParaCadaGrupo(l.Nivel(2), "dup", [&](TLeitor& item) {
    TDupCollectionItem& dup = cobr.dup().Add();
    dup.nDup = Texto(item, "nDup");
    dup.dVenc = Data(item, "dVenc");
    dup.vDup = Valor(item, "vDup");
  });
}

void LerInfCteSub(TLeitor& l, TInfCteSub& sub, bool versao3) {
  if (l.rExtrai(2, "infCteSub").empty()) return;
  sub.chCte = Texto(l, "chCte");
  // Before 3.00 refCteAnu is taken only from tomaNaoICMS, further down.
  if (versao3) sub.refCteAnu = Texto(l, "refCteAnu");
  if (!l.rExtrai(3, "tomaICMS").empty()) {
    TTomaICMS& toma = sub.tomaICMS();
    toma.refNFe = Texto(l, "refNFe");
    toma.refCte = Texto(l, "refCte");
    // Searches inside tomaICMS at level 3, so it can run only after that group was found. Both
    // keys are read before it because it moves the current group.
    if (!l.rExtrai(4, "refNF").empty()) {
      TRefNF& ref = toma.refNF();
      ref.CNPJCPF = l.rCampoCNPJCPF();
      // The model number stays text here, while LerInfNF converts the same element to a code.
      ref.modelo = Texto(l, "mod");
      ref.serie = Inteiro(l, "serie");
      ref.subserie = Inteiro(l, "subserie");
      ref.nro = Inteiro(l, "nro");
      ref.valor = Valor(l, "valor");
      ref.dEmi = Data(l, "dEmi");
    }
  }
  // Starts again from level 2, so it works whether or not tomaICMS was found.
  if (!l.rExtrai(3, "tomaNaoICMS").empty()) sub.tomaNaoICMS().refCteAnu = Texto(l, "refCteAnu");
  // The indicator follows both sub-groups, in the substitution group itself.
  l.Grupo = l.Nivel(2);
  const std::string indicador = Texto(l, "indAlteraToma");
  // An absent indicator leaves the model's value untouched instead of running an empty text
  // through the converter.
  if (!indicador.empty()) sub.indAlteraToma = CodigoParaIndicador(indicador);
}

}  // namespace

// Reads the block in a fixed order. Functions that are given l move its level 2 and up; those
// given only the text walk it with readers of their own. A document without infCTeNorm, such as a
// complement, leaves the model part as it was.
void TCTeR::LerInfCTeNorm() {
  TLeitor& l = *Leitor_;
  if (l.rExtrai(1, "infCTeNorm").empty()) return;
  // Level 1 stays the normal-CT-e group throughout: only levels 2 and up change below.
  const std::string& texto = l.Nivel(1);
  TInfCTeNorm& norm = CTe_.infCTeNorm();
  // Read first, while the current group is still the whole block; the next call may move it to
  // infServico.
  norm.refCTeCanc = Texto(l, "refCTeCanc");
  LerInfServico(l, norm.infServico());
  LerInfDocRef(texto, norm.infDocRef());
  LerInfCarga(l, norm.infCarga());
  // Has to come before LerRodo, which in layouts before 2.00 writes its forecast date into the
  // documents listed here.
  LerInfDoc(texto, norm.infDoc());
  LerDocAnt(l, norm.docAnt(), Versao3());
  LerSeg(texto, norm.seg());
  // Modals are tried one after another without a look at the modal code: those that are missing
  // return at once and change nothing.
  LerRodo(l, norm, AntesDe200());
  LerRodoOS(l, norm.rodoOS());
  LerAereo(l, norm.aereo(), Versao3());
  LerAquav(l, norm.aquav());
  LerFerrov(l, norm.ferrov());
  LerDuto(l, norm.duto());
  LerMultimodal(l, norm.multimodal());
  LerPeri(texto, norm.peri());
  LerVeicNovos(texto, norm.veicNovos());
  LerCobr(l, norm.cobr());
  LerInfCteSub(l, norm.infCteSub(), Versao3());
  if (!l.rExtrai(2, "infGlobalizado").empty()) norm.infGlobalizado().xObs = Texto(l, "xObs");
  if (!l.rExtrai(2, "infServVinc").empty()) {
    // Adds one linked service per group; without infServVinc the list is not touched.
    ParaCadaGrupo(l.Nivel(2), "infCTeMultimodal", [&](TLeitor& item) {
      norm.infServVinc().infCTeMultimodal().Add().chCTeMultimodal = Texto(item, "chCTeMultimodal");
    });
  }
}

}  // namespace fiscal
