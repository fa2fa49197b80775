// Copying document 0 of ZefoCTe1 into the form and the data module's tables.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "app/DM1.h"
#include "app/Frm_CTe.h"
#include "app/MapasCTe.h"
#include "cte/Conhecimentos.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/TextUtil.h"
#include "platform/rtl/Accents.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/Controls.h"

namespace app {

using namespace mapas;

namespace {

std::string Dinheiro(double v) {
  return rtl::FormatFloat("0.00", v);
}
// No date is an empty edit: a text of 30/12/1899 would be taken for a date.
std::string Data(rtl::TDateTime d) {
  return d == 0 ? std::string() : rtl::DateToStr(d);
}
std::string Hora(rtl::TDateTime h) {
  return rtl::TimeToStr(h);
}
std::string UF(const std::string& sigla) {
  return std::to_string(fiscal::SiglaUFParaCodigo(sigla));
}
bool Isento(const std::string& ie) {
  return rtl::AnsiUpperCase(ie) == "ISENTO";
}

// Writing the form's controls by name.
class Escritor {
 public:
  explicit Escritor(TFrm_TrelmCTe& j) : j_(j) {}

  QLineEdit* Edit(const std::string& nome) const {
    auto* e = j_.Controle<QLineEdit>(nome.c_str());
    if (e == nullptr) throw rtl::Exception("Controle não encontrado: " + nome);
    return e;
  }
  void Texto(const std::string& nome, const std::string& valor) const {
    Edit(nome)->setText(QString::fromStdString(valor));
  }
  void Int(const std::string& nome, int valor) const { Texto(nome, std::to_string(valor)); }
  void Combo(const std::string& nome, const std::string& valor) const {
    if (auto* c = j_.Controle<QComboBox>(nome.c_str())) widgets::SetComboText(c, valor);
  }
  void Marcar(const std::string& nome, bool valor) const {
    if (auto* b = j_.Controle<QAbstractButton>(nome.c_str())) b->setChecked(valor);
  }
  void Item(const char* nome, int item) const {
    if (auto* g = j_.Controle<widgets::TRadioGroup>(nome)) g->SetItemIndex(item);
  }
  void Memo(const char* nome, const std::string& valor) const {
    if (auto* m = j_.Controle<QPlainTextEdit>(nome)) m->setPlainText(QString::fromStdString(valor));
  }
  template <class E, size_t N>
  void Escolha(const char* nome, const Opcao<E> (&tabela)[N], E valor) const {
    if (const char* t = TextoDe(tabela, valor)) Combo(nome, t);
  }

 private:
  TFrm_TrelmCTe& j_;
};

// The grids show the rewritten tables from their first row.
void NoInicio(TDM1& dm) {
  for (const std::string& nome : TDM1::NomesDasTabelas()) dm.TabelaPorNome(nome)->First();
}

// One row appended and posted per call of `preencher`.
template <class F>
void NovaLinha(db::TDataSet& t, F&& preencher) {
  t.Append();
  preencher(t);
  t.Post();
}

void PorTexto(db::TDataSet& t, const char* campo, const std::string& valor) {
  t.FieldByName(campo).SetAsString(valor);
}
void PorData(db::TDataSet& t, const char* campo, rtl::TDateTime d) {
  if (d != 0) t.FieldByName(campo).SetAsDateTime(d);
}
void PorNumero(db::TDataSet& t, const char* campo, double v) {
  t.FieldByName(campo).SetAsFloat(v);
}

void PreencherParte(const Escritor& w, const Parte& p, const ParteDoModelo& m, bool tomador) {
  const std::string pre = p.prefixo;
  auto E = [&](const char* campo) { return "Edt" + pre + campo; };
  w.Combo(p.combo, p.com);
  w.Texto(E("RazSoc"), *m.xNome);
  if (m.xFant != nullptr) w.Texto(E("NomeFant"), *m.xFant);
  for (const auto& c : kEnderecoTexto) w.Texto(E(c.campo), m.ender->*c.membro);
  w.Int(E("Cod"), m.ender->cMun);
  // Eight digits, as the document writes it: a CEP of the 0 range read as a bare number is none.
  w.Texto(p.cep, m.ender->CEP > 0 ? fiscal::InteiroComZeros(m.ender->CEP, 8)
                                  : std::to_string(m.ender->CEP));
  w.Texto(E("UF"), UF(m.ender->UF));
  w.Combo("CmbBx" + pre + "Pais",
          tomador && m.ender->cPais == 1058 ? std::string("BRASIL") : m.ender->xPais);
  w.Texto(E("CpfCnpj"), *m.CNPJCPF);
  // "ISENTO" is the party's exemption: the box says so and the edit reads it.
  const bool isento = Isento(*m.IE);
  w.Marcar("ChkBx" + pre + "Isento", isento);
  w.Texto(E("InscEstd"), isento ? std::string("ISENTO") : *m.IE);
  w.Texto(E("Tel"), *m.fone);
  if (m.ISUF != nullptr) w.Texto("EdtDestInscSuframa", *m.ISUF);
}

// The texts of a document that go into the tables' text columns, each with its tag, as the
// filling below writes them.
std::vector<std::pair<const char*, std::string>> TextosDasTabelas(const fiscal::TCTe& c) {
  std::vector<std::pair<const char*, std::string>> t;
  auto por = [&t](const char* tag, const std::string& texto) { t.emplace_back(tag, texto); };
  const fiscal::TInfCTeNorm& norm = c.infCTeNorm();
  for (int i = 0; i < norm.docAnt().emiDocAnt().Count(); ++i) {
    const auto& emi = norm.docAnt().emiDocAnt()[i];
    for (const auto& [tag, texto] : {std::pair{"CNPJ", &emi.CNPJCPF}, std::pair{"IE", &emi.IE},
                                     std::pair{"UF", &emi.UF}, std::pair{"xNome", &emi.xNome}})
      por(tag, *texto);
    for (int k = 0; k < emi.idDocAnt().Count(); ++k) {
      const auto& id = emi.idDocAnt()[k];
      for (int e = 0; e < id.idDocAntEle().Count(); ++e) {
        por("chCTe", id.idDocAntEle()[e].chCTe);
        por("chave", id.idDocAntEle()[e].chave);
      }
      for (int p = 0; p < id.idDocAntPap().Count(); ++p) {
        por("serie", id.idDocAntPap()[p].serie);
        por("subser", id.idDocAntPap()[p].subser);
      }
    }
  }
  const fiscal::TInfDoc& docs = norm.infDoc();
  for (int i = 0; i < docs.infNF().Count(); ++i) {
    const auto& nf = docs.infNF()[i];
    for (const auto& [tag, texto] :
         {std::pair{"nRoma", &nf.nRoma}, std::pair{"nPed", &nf.nPed}, std::pair{"serie", &nf.serie},
          std::pair{"nDoc", &nf.nDoc}, std::pair{"PIN", &nf.PIN}})
      por(tag, *texto);
  }
  for (int i = 0; i < docs.infNFe().Count(); ++i) {
    por("chave", docs.infNFe()[i].chave);
    por("PIN", docs.infNFe()[i].PIN);
  }
  for (int i = 0; i < docs.infOutros().Count(); ++i) {
    por("descOutros", docs.infOutros()[i].descOutros);
    por("nDoc", docs.infOutros()[i].nDoc);
  }
  for (int i = 0; i < norm.infCarga().infQ().Count(); ++i)
    por("tpMed", norm.infCarga().infQ()[i].tpMed);
  for (int i = 0; i < norm.seg().Count(); ++i) {
    const auto& s = norm.seg()[i];
    for (const auto& [tag, texto] :
         {std::pair{"xSeg", &s.xSeg}, std::pair{"nApol", &s.nApol}, std::pair{"nAver", &s.nAver}})
      por(tag, *texto);
  }
  for (int i = 0; i < norm.peri().Count(); ++i) {
    const auto& p = norm.peri()[i];
    for (const auto& [tag, texto] :
         {std::pair{"nONU", &p.nONU}, std::pair{"xNomeAE", &p.xNomeAE},
          std::pair{"xClaRisco", &p.xClaRisco}, std::pair{"grEmb", &p.grEmb},
          std::pair{"qTotProd", &p.qTotProd}, std::pair{"qVolTipo", &p.qVolTipo},
          std::pair{"pontoFulgor", &p.pontoFulgor}})
      por(tag, *texto);
  }
  for (int i = 0; i < norm.veicNovos().Count(); ++i) {
    const auto& v = norm.veicNovos()[i];
    for (const auto& [tag, texto] : {std::pair{"chassi", &v.chassi}, std::pair{"cCor", &v.cCor},
                                     std::pair{"xCor", &v.xCor}, std::pair{"cMod", &v.cMod}})
      por(tag, *texto);
  }
  // The duplicates come only with their invoice.
  if (!norm.cobr().fat().nFat.empty())
    for (int i = 0; i < norm.cobr().dup().Count(); ++i) por("nDup", norm.cobr().dup()[i].nDup);
  for (int i = 0; i < norm.rodo().moto().Count(); ++i) {
    por("CPF", norm.rodo().moto()[i].CPF);
    por("xNome", norm.rodo().moto()[i].xNome);
  }
  return t;
}

// A party the document does not have: its "Sem ..." choice, which empties its edits.
void SemParte(const Escritor& w, const Parte& p, fiscal::TpcteTipoServico servico) {
  w.Combo(p.combo, servico == fiscal::tsMultimodal ? p.semMultimodal : p.semRedespacho);
}

}  // namespace

void TFrm_TrelmCTe::PreencherCamposComValoresDeZefoCTe1() {
  const Escritor w(*this);
  TDM1& dm = DM();
  // The form edits the CT-e: a CT-e OS has its own taker, service and modal, which the form has
  // no place for, and would come back as a CT-e of another taker. It is refused before anything
  // of the form or of the tables changes.
  if (zefoCTe1_->Conhecimentos().Count() > 0 &&
      zefoCTe1_->Conhecimentos().Items(0).CTe().ide().modelo == 67)
    throw rtl::Exception(
        "O documento é um CT-e OS (modelo 67), que o formulário não edita: nada foi carregado.");
  // Likewise a modal the form's combo has no entry for: the combo would keep its choice and the
  // document would be made again as a CT-e of that other modal, without its own modal group.
  if (zefoCTe1_->Conhecimentos().Count() > 0) {
    const fiscal::TpcteModal modal = zefoCTe1_->Conhecimentos().Items(0).CTe().ide().modal;
    if (TextoDe(kModal, modal) == nullptr)
      throw rtl::Exception("O documento é de um modal (" + fiscal::ModalParaCodigo(modal) +
                           ") que o formulário não edita: nada foi carregado.");
    // And an ICMS group none of the form's situations makes (another state's, the Simples
    // Nacional's): the situation and amounts of the last document would stay and go out.
    const fiscal::TpcnCSTIcms cst = zefoCTe1_->Conhecimentos().Items(0).CTe().imp().ICMS().SituTrib;
    if (std::none_of(std::begin(kSituacoesIcms), std::end(kSituacoesIcms),
                     [cst](const SituacaoIcms& s) { return s.cst == cst; }))
      throw rtl::Exception("O documento tem o ICMS num grupo (" +
                           std::string(cst == fiscal::cstICMSSN ? "ICMSSN"
                                       : cst == fiscal::cstICMSOutraUF
                                           ? "ICMSOutraUF"
                                           : fiscal::CSTIcmsParaCodigo(cst)) +
                           ") que o formulário não edita: nada foi carregado.");
  }
  // The form has a fixed number of value components and observation pairs: a document with more
  // is refused, not shown and then made again without the rest.
  if (zefoCTe1_->Conhecimentos().Count() > 0) {
    const fiscal::TCTe& doc = zefoCTe1_->Conhecimentos().Items(0).CTe();
    const struct {
      int quantos;
      int cabem;
      const char* oque;
    } limites[] = {
        {doc.vPrest().Comp().Count(), kParesComponente, "componentes do valor da prestação"},
        {doc.Compl().ObsCont().Count(), kParesObservacao, "observações do contribuinte"},
        {doc.Compl().ObsFisco().Count(), kParesObservacao, "observações para o fisco"},
    };
    for (const auto& l : limites)
      if (l.quantos > l.cabem)
        throw rtl::Exception("O documento tem " + std::to_string(l.quantos) + " " + l.oque +
                             " e o formulário comporta " + std::to_string(l.cabem) +
                             ": nada foi carregado.");
    // The form takes a billing by its invoice number: a document whose invoice has none (it is
    // optional), or that has duplicates without an invoice, would come in without its billing and
    // be made again without it.
    const fiscal::TCobr& cobr = doc.infCTeNorm().cobr();
    if (cobr.fat().nFat.empty() && (cobr.fat().vOrig != 0 || cobr.fat().vDesc != 0 ||
                                    cobr.fat().vLiq != 0 || cobr.dup().Count() > 0))
      throw rtl::Exception(
          "O documento tem cobrança sem número de fatura, que o formulário não comporta: nada foi "
          "carregado.");
    // The tables keep the characters of Windows-1252 only: any other (an emoji, a CJK ideograph)
    // would be stored as "?" and go out so in the document made again, where typed into a grid
    // it is refused. A letter and a combining accent count as the letter they make.
    for (const auto& [tag, texto] : TextosDasTabelas(doc))
      for (char32_t cp : rtl::Utf8Decode(rtl::ComposeAccents(texto))) {
        if (rtl::UnicodeToCp1252(cp) >= 0) continue;
        std::string caractere;
        rtl::Utf8Append(caractere, cp);
        throw rtl::Exception("O texto \"" + texto + "\" (" + tag +
                             ") do documento tem o caractere \"" + caractere +
                             "\", que o banco de dados não guarda: nada foi carregado.");
      }
  }
  VG_Importar_XML_ApagarUltmInformacoes = true;
  w.Combo("CmbBxExpedidor", "Sem Expedidor");
  w.Combo("CmbBxRecebedor", "Sem Recebedor");
  w.Combo("CmbBxDestinatario", "Com Destinatário");
  if (zefoCTe1_->Conhecimentos().Count() == 0) return;
  fiscal::TCTe& c = zefoCTe1_->Conhecimentos().Items(0).CTe();
  const fiscal::TIde& ide = c.ide();

  // Identification.
  w.Texto("EdtUFEmisCTe", UF(ide.UFEnv));
  w.Texto("EdtMuncEmisCTe", ide.xMunEnv);
  w.Int("EdtCodEmisCTe", ide.cMunEnv);
  w.Int("EdtCFOP", ide.CFOP);
  w.Texto("EdtNatOp", ide.natOp);
  w.Escolha("CmbBxFormPgto", kFormaPagamento, ide.forPag);
  w.Int("EdtSerieCTe", ide.serie);
  w.Int("EdtNCT", ide.nCT);
  w.Escolha("CmbBxImprDACTE", kImpressao, ide.tpImp);
  w.Escolha("CmbBxFormEmis", kFormaEmissao, ide.tpEmis);
  w.Item("RdGrpTipoAmb", ide.tpAmb == fiscal::taProducao ? 0 : 1);
  w.Escolha("CmbBxFinalEmis", kFinalidade, ide.tpCTe);
  w.Texto("EdtChaveAcesCTe", ide.refCTe);
  w.Int("EdtCod", ide.cMunEnv);
  w.Texto("EdtMunc", ide.xMunEnv);
  w.Texto("EdtUF", UF(ide.UFEnv));
  w.Escolha("CmbBxModal", kModal, ide.modal);
  w.Escolha("CmbBxTpServ", kTipoServico, ide.tpServ);
  w.Int("EdtCodInicPrest", ide.cMunIni);
  w.Texto("EdtMuncInicPrest", ide.xMunIni);
  w.Texto("EdtUFInicPrest", UF(ide.UFIni));
  w.Int("EdtCodTermPrest", ide.cMunFim);
  w.Texto("EdtMuncTermPrest", ide.xMunFim);
  w.Texto("EdtUFTermPrest", UF(ide.UFFim));
  w.Item("RdGrpRecebRetira", ide.retira == fiscal::rtSim ? 0 : 1);
  w.Memo("MemoDetalhes", ide.xDetRetira);

  // The service taker: one of the parties, or its own data.
  w.Escolha("CmbBxTomador", kTomador, ide.toma03().Toma);
  if (ide.toma4().toma == fiscal::tmOutros)
    PreencherParte(w, kTomadorOutros, kTomadorOutros.modelo(c), true);

  // Complement, delivery forecast, observations.
  const fiscal::TCompl& compl_ = c.Compl();
  w.Texto("EdtCaracAdicTransp", compl_.xCaracAd);
  w.Texto("EdtCaracAdicServ", compl_.xCaracSer);
  w.Texto("EdtFuncEmisCTe", compl_.xEmi);
  {
    const fiscal::TEntrega& e = compl_.Entrega();
    w.Escolha("CmbBxPrevDt", kPrevisaoData, e.TipoData);
    for (const char* n : {"EdtPrevDtData", "EdtPrevDtInicio", "EdtPrevDtFim"}) w.Texto(n, "");
    switch (e.TipoData) {
      case fiscal::tdNaData:
      case fiscal::tdAteData:
      case fiscal::tdApartirData:
        w.Texto("EdtPrevDtData", Data(e.comData().dProg));
        break;
      case fiscal::tdNoPeriodo:
        w.Texto("EdtPrevDtInicio", Data(e.noPeriodo().dIni));
        w.Texto("EdtPrevDtFim", Data(e.noPeriodo().dFim));
        break;
      default:
        break;
    }
    // The combo keeps the entry of the document's kind of time.
    w.Escolha("CmbBxPrevHr", kPrevisaoHora, e.TipoHora);
    for (const char* n : {"EdtPrevHrHora", "EdtPrevHrInicio", "EdtPrevHrFim"}) w.Texto(n, "");
    switch (e.TipoHora) {
      case fiscal::thNoHorario:
      case fiscal::thAteHorario:
      case fiscal::thApartirHorario:
        w.Texto("EdtPrevHrHora", Hora(e.comHora().hProg));
        break;
      case fiscal::thNoIntervalo:
        w.Texto("EdtPrevHrInicio", Hora(e.noInter().hIni));
        w.Texto("EdtPrevHrFim", Hora(e.noInter().hFim));
        break;
      default:
        break;
    }
  }
  w.Texto("EdtMuncOrgCalcFrt", compl_.origCalc);
  w.Texto("EdtMuncDestCalcFrt", compl_.destCalc);
  w.Memo("MemoObservGerais", compl_.xObs);
  // Pairs beyond the document's entries are emptied: the next generation would send them.
  for (int n = 1; n <= kParesObservacao; ++n) {
    const std::string i = std::to_string(n);
    const bool cont = n <= compl_.ObsCont().Count();
    w.Texto("EdtObservIdent" + i, cont ? compl_.ObsCont()[n - 1].xCampo : "");
    w.Texto("EdtObservConteudo" + i, cont ? compl_.ObsCont()[n - 1].xTexto : "");
    const bool fisco = n <= compl_.ObsFisco().Count();
    w.Texto("EdtObservIdentFisc" + i, fisco ? compl_.ObsFisco()[n - 1].xCampo : "");
    w.Texto("EdtObservConteudoFisc" + i, fisco ? compl_.ObsFisco()[n - 1].xTexto : "");
  }

  // Previous transport documents: every issuer, each with every document.
  fiscal::TInfCTeNorm& norm = c.infCTeNorm();
  dm.EsvaziarTabela(dm.TbDocAnt2());
  dm.EsvaziarTabela(dm.TbDocAnt());
  for (int i = 0; i < norm.docAnt().emiDocAnt().Count(); ++i) {
    const auto& emi = norm.docAnt().emiDocAnt()[i];
    NovaLinha(dm.TbDocAnt(), [&](db::TDataSet& t) {
      PorTexto(t, "CNPJCPF", emi.CNPJCPF);
      PorTexto(t, "IE", emi.IE);
      PorTexto(t, "UF", emi.UF);
      PorTexto(t, "RazaoSocial", emi.xNome);
    });
    for (int k = 0; k < emi.idDocAnt().Count(); ++k) {
      const auto& id = emi.idDocAnt()[k];
      for (int e = 0; e < id.idDocAntEle().Count(); ++e)
        NovaLinha(dm.TbDocAnt2(), [&](db::TDataSet& t) {
          const auto& ele = id.idDocAntEle()[e];
          PorTexto(t, "Chave", ele.chCTe.empty() ? ele.chave : ele.chCTe);
        });
      for (int p = 0; p < id.idDocAntPap().Count(); ++p) {
        const auto& pap = id.idDocAntPap()[p];
        NovaLinha(dm.TbDocAnt2(), [&](db::TDataSet& t) {
          if (const char* codigo = TextoDe(kDocumentoAnterior, pap.tpDoc))
            PorTexto(t, "TipoDoc", codigo);
          PorTexto(t, "Serie", pap.serie);
          PorTexto(t, "SubSerie", pap.subser);
          if (pap.nDoc != 0) t.FieldByName("NumrDoc").SetAsInteger(pap.nDoc);
          PorData(t, "DtEmissao", pap.dEmi);
        });
      }
    }
  }

  // Parties and the documents carried.
  const fiscal::TpcteTipoServico servico = ide.tpServ;
  auto parte = [&](const Parte& p) {
    ParteDoModelo m = p.modelo(c);
    if (m.xNome->empty())
      SemParte(w, p, servico);
    else
      PreencherParte(w, p, m, false);
  };
  parte(kRemetente);
  fiscal::TInfDoc& docs = norm.infDoc();
  dm.EsvaziarTabela(dm.TbInfNF());
  for (int i = 0; i < docs.infNF().Count(); ++i) {
    const auto& nf = docs.infNF()[i];
    NovaLinha(dm.TbInfNF(), [&](db::TDataSet& t) {
      PorTexto(t, "nRoma", nf.nRoma);
      PorTexto(t, "nPed", nf.nPed);
      PorTexto(t, "Serie", nf.serie);
      PorTexto(t, "nDoc", nf.nDoc);
      PorTexto(t, "PIN", nf.PIN);
      PorTexto(t, "mod", nf.modelo == fiscal::moNFProdutor ? "04" : "01");
      PorData(t, "dEmi", nf.dEmi);
      PorData(t, "dPrev", nf.dPrev);
      PorNumero(t, "vBC", nf.vBC);
      PorNumero(t, "vIcms", nf.vICMS);
      PorNumero(t, "vBCST", nf.vBCST);
      PorNumero(t, "vST", nf.vST);
      PorNumero(t, "vProd", nf.vProd);
      PorNumero(t, "vNF", nf.vNF);
      PorNumero(t, "nPeso", nf.nPeso);
      t.FieldByName("nCFOP").SetAsInteger(nf.nCFOP);
    });
  }
  dm.EsvaziarTabela(dm.TbInfNFe());
  for (int i = 0; i < docs.infNFe().Count(); ++i) {
    const auto& nfe = docs.infNFe()[i];
    NovaLinha(dm.TbInfNFe(), [&](db::TDataSet& t) {
      PorTexto(t, "Chave", nfe.chave);
      PorTexto(t, "PIN", nfe.PIN);
      PorData(t, "dPrev", nfe.dPrev);
    });
  }
  dm.EsvaziarTabela(dm.TbInfOutros());
  for (int i = 0; i < docs.infOutros().Count(); ++i) {
    const auto& o = docs.infOutros()[i];
    NovaLinha(dm.TbInfOutros(), [&](db::TDataSet& t) {
      // The kind's own code: "99" for all but a declaration made an NFC-e another document.
      PorTexto(t, "tpDoc", fiscal::TipoDocumentoParaCodigo(o.tpDoc));
      if (o.tpDoc == fiscal::tdOutros) PorTexto(t, "descOutros", o.descOutros);
      PorTexto(t, "nDoc", o.nDoc);
      PorData(t, "dEmi", o.dEmi);
      PorNumero(t, "VDocFisc", o.vDocFisc);
      PorData(t, "dPrev", o.dPrev);
    });
  }
  parte(kDestinatario);
  parte(kExpedidor);
  parte(kRecebedor);

  // Values and components.
  w.Texto("EdtVlrTotalPrestServ", Dinheiro(c.vPrest().vTPrest));
  w.Texto("EdtVlrRecb", Dinheiro(c.vPrest().vRec));
  for (int n = 1; n <= kParesComponente; ++n) {
    const std::string i = std::to_string(n);
    const bool tem = n <= c.vPrest().Comp().Count();
    w.Texto("EdtNomeComponente" + i, tem ? c.vPrest().Comp()[n - 1].xNome : "");
    w.Texto("EdtVlrComponente" + i, tem ? Dinheiro(c.vPrest().Comp()[n - 1].vComp) : "");
  }

  // ICMS: the first situation of the document's kind, with its amounts.
  fiscal::TICMS& icms = c.imp().ICMS();
  for (const SituacaoIcms& s : kSituacoesIcms) {
    if (s.cst != icms.SituTrib) continue;
    w.Combo("CmbBxIcmsCST", s.texto);
    for (const char* n :
         {"EdtIcmsPercRedBc", "EdtIcmsVlrBC", "EdtIcmsAliq", "EdtValorIcms", "EdtVlrCredPres"})
      w.Texto(n, "");
    for (int k = 0; k < s.quantos; ++k)
      w.Texto(s.valores[k].edit, Dinheiro(s.valores[k].campo(icms)));
    break;
  }

  // Cargo, insurance, dangerous goods, new vehicles.
  const fiscal::TInfCarga& carga = norm.infCarga();
  w.Texto("EdtInfCrgVlrCrg", Dinheiro(carga.vCarga));
  w.Texto("EdtInfCrgProdPred", carga.proPred);
  w.Texto("EdtInfCrgOutrCaracProd", carga.xOutCat);
  dm.EsvaziarTabela(dm.TbInfCargaCTe());
  for (int i = 0; i < carga.infQ().Count(); ++i) {
    const auto& q = carga.infQ()[i];
    NovaLinha(dm.TbInfCargaCTe(), [&](db::TDataSet& t) {
      if (const char* codigo = TextoDe(kUnidadeMedida, q.cUnid)) PorTexto(t, "CodUnidMed", codigo);
      PorTexto(t, "TipoMedida", q.tpMed);
      PorNumero(t, "Qtde", q.qCarga);
    });
  }
  dm.EsvaziarTabela(dm.TbSeguroCarga());
  for (int i = 0; i < norm.seg().Count(); ++i) {
    const auto& s = norm.seg()[i];
    NovaLinha(dm.TbSeguroCarga(), [&](db::TDataSet& t) {
      if (const char* codigo = TextoDe(kResponsavelSeguro, s.respSeg)) PorTexto(t, "Resp", codigo);
      PorTexto(t, "Seguradora", s.xSeg);
      PorTexto(t, "Apolice", s.nApol);
      PorTexto(t, "Averbacao", s.nAver);
      PorNumero(t, "VlrCarga", s.vCarga);
    });
  }
  dm.EsvaziarTabela(dm.TbProdPerig());
  for (int i = 0; i < norm.peri().Count(); ++i) {
    const auto& p = norm.peri()[i];
    NovaLinha(dm.TbProdPerig(), [&](db::TDataSet& t) {
      PorTexto(t, "nONU", p.nONU);
      PorTexto(t, "xNomeAE", p.xNomeAE);
      PorTexto(t, "xClaRisco", p.xClaRisco);
      PorTexto(t, "grEmb", p.grEmb);
      PorTexto(t, "qTotProd", p.qTotProd);
      PorTexto(t, "qVolTipo", p.qVolTipo);
      PorTexto(t, "PontoFulgor", p.pontoFulgor);
    });
  }
  dm.EsvaziarTabela(dm.TbVeicNovos());
  for (int i = 0; i < norm.veicNovos().Count(); ++i) {
    const auto& v = norm.veicNovos()[i];
    NovaLinha(dm.TbVeicNovos(), [&](db::TDataSet& t) {
      PorTexto(t, "Chassi", v.chassi);
      PorTexto(t, "cCor", v.cCor);
      PorTexto(t, "xCor", v.xCor);
      PorTexto(t, "cMod", v.cMod);
      PorNumero(t, "vUnit", v.vUnit);
      PorNumero(t, "vFrete", v.vFrete);
    });
  }

  // Substitute CT-e.
  const fiscal::TInfCteSub& sub = norm.infCteSub();
  if (!sub.chCte.empty()) {
    w.Texto("EdtChvAcessCteSubst", sub.chCte);
    const fiscal::TTomaICMS& t = sub.tomaICMS();
    // A taker that pays ICMS is chosen by the document's reference: a window where the choice
    // was not made (the next start's) would leave the reference out and make the document again
    // with an empty one.
    if (!t.refCte.empty() || !t.refNFe.empty() || !t.refNF().CNPJCPF.empty())
      w.Marcar("RdBttnTomadContribICMS", true);
    auto* contrib = Controle<QRadioButton>("RdBttnTomadContribICMS");
    if (contrib != nullptr && contrib->isChecked()) {
      for (const char* n :
           {"RdBttnChvAcessCTeTomad", "RdBttnChvAcessNFeTomad", "RdBttnInfNFeCTeTomad"})
        w.Marcar(n, false);
      if (!t.refCte.empty()) {
        w.Marcar("RdBttnChvAcessCTeTomad", true);
        w.Texto("EdtChvAcessCTeTomad", t.refCte);
      }
      if (!t.refNFe.empty()) {
        w.Marcar("RdBttnChvAcessNFeTomad", true);
        w.Texto("EdtChvAcessNFeTomad", t.refNFe);
      }
      if (!t.refNF().CNPJCPF.empty()) {
        const fiscal::TRefNF& nf = t.refNF();
        w.Marcar("RdBttnInfNFeCTeTomad", true);
        w.Texto("EdtInfNFeCTeTomadCpfCnpj", nf.CNPJCPF);
        w.Combo("CmbBxInfNFeCTeTomadMod", nf.modelo);
        // A value of 0 is an empty edit, never the earlier document's value left in it.
        auto inteiro = [](int v) { return v != 0 ? std::to_string(v) : std::string(); };
        w.Texto("EdtInfNFeCTeTomadSerie", inteiro(nf.serie));
        w.Texto("EdtInfNFeCTeTomadSubSerie", inteiro(nf.subserie));
        w.Texto("EdtInfNFeCTeTomadNum", inteiro(nf.nro));
        w.Texto("EdtInfNFeCTeTomadVlr", nf.valor != 0 ? Dinheiro(nf.valor) : std::string());
        w.Texto("EdtInfNFeCTeTomadDtEmis", Data(nf.dEmi));
      }
    }
    w.Marcar("RdBttnTomadNaoContribICMS", false);
    // Layout 2.00 keeps the annulment CT-e's key in tomaNaoICMS, later layouts in infCteSub.
    const std::string anulacao =
        sub.refCteAnu.empty() ? sub.tomaNaoICMS().refCteAnu : sub.refCteAnu;
    if (!anulacao.empty()) {
      w.Marcar("RdBttnTomadNaoContribICMS", true);
      w.Texto("EdtChvAcessCTeAnula", anulacao);
    }
  } else {
    // No substitution: the key of an earlier document's would make the next generation send
    // this one as its substitute.
    w.Texto("EdtChvAcessCteSubst", "");
  }

  // Billing.
  dm.EsvaziarTabela(dm.TbDup());
  const fiscal::TCobr& cobr = norm.cobr();
  if (!cobr.fat().nFat.empty()) {
    w.Texto("EdtNumCobrfatura", cobr.fat().nFat);
    w.Texto("EdtVlrOrigCobrFatura", Dinheiro(cobr.fat().vOrig));
    w.Texto("EdtVlrDescCobrFatura", Dinheiro(cobr.fat().vDesc));
    w.Texto("EdtVlrLiquidCobrFatura", Dinheiro(cobr.fat().vLiq));
    for (int i = 0; i < cobr.dup().Count(); ++i) {
      const auto& d = cobr.dup()[i];
      NovaLinha(dm.TbDup(), [&](db::TDataSet& t) {
        PorTexto(t, "nDup", d.nDup);
        PorData(t, "dVenc", d.dVenc);
        PorNumero(t, "vDup", d.vDup);
      });
    }
  } else {
    // No invoice: the edits keep none of an earlier document's, which the next generation
    // would send with this one.
    for (const char* n : {"EdtNumCobrfatura", "EdtVlrOrigCobrFatura", "EdtVlrDescCobrFatura",
                          "EdtVlrLiquidCobrFatura"})
      w.Texto(n, "");
  }

  // Complement and annulment references.
  w.Texto("EdtChvAcessCTeComp", c.infCteComp().chave);
  // An annulment's key and date, or none: an earlier document's would go with this one.
  w.Texto("EdtChvAcessCTeAnular", c.infCteAnu().chCTe);
  w.Texto("EdtDtEmisDeclaraTomad", c.infCteAnu().chCTe.empty() ? "" : Data(c.infCteAnu().dEmi));

  // Road modal.
  const fiscal::TRodo& rodo = norm.rodo();
  w.Texto("EdtRNTRC", rodo.RNTRC);
  w.Texto("EdtDtPrevEntrg", Data(rodo.dPrev));
  w.Combo("CmbBxIndicLotacao", rodo.lota == fiscal::ltSim ? "SIM" : "NÃO");
  w.Texto("EdtCIOT", rodo.CIOT);
  dm.EsvaziarTabela(dm.TbMoto());
  for (int i = 0; i < rodo.moto().Count(); ++i) {
    const auto& m = rodo.moto()[i];
    NovaLinha(dm.TbMoto(), [&](db::TDataSet& t) {
      PorTexto(t, "CPF", m.CPF);
      PorTexto(t, "Nome", m.xNome);
    });
  }
  NoInicio(dm);
}

}  // namespace app
