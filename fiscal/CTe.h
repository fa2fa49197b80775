// The CT-e document model: the root `TCTe` and its general groups (identification, complement,
// parties, service value, taxes, complementary and annulment references, authorised
// downloaders). The objects hold values only; the writer and the reader give them meaning.
#pragma once

#include <memory>
#include <string>

#include "fiscal/CTeCollection.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/CTeNorm.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/ProcCTe.h"
#include "fiscal/Signature.h"
#include "platform/rtl/DateTime.h"

namespace fiscal {

// Address of a party (sender, dispatcher, receiver, consignee, service taker).
class TEndereco : public TCTePersistent {
 public:
  std::string xLgr;
  std::string nro;
  std::string xCpl;
  std::string xBairro;
  int cMun = 0;
  std::string xMun;
  // Held as a number, so leading zeros are lost: 01001000 is kept as 1001000 and has to be padded
  // back to eight digits when it is shown or written as text.
  int CEP = 0;
  std::string UF;
  int cPais = 0;
  std::string xPais;
};

// Service taker that is one of the parties.
class TToma03 : public TCTePersistent {
 public:
  // `{}` gives the enumeration's zero value, not a "not set" state, so an untouched object already
  // carries some taker code.
  TpcteTomador Toma{};
};

// Service taker that is none of the parties.
class TToma4 : public TCTePersistent {
 public:
  TpcteTomador toma{};
  std::string CNPJCPF;
  std::string IE;
  std::string xNome;
  std::string xFant;
  std::string fone;
  // The pointer is made with the object and is not replaced, so no null check is needed and the
  // reference stays valid as long as this object lives. The const overload is what keeps a const
  // parent read-only, since `unique_ptr` by itself would still give mutable access.
  TEndereco& enderToma() { return *enderToma_; }
  const TEndereco& enderToma() const { return *enderToma_; }
  std::string email;

 private:
  std::unique_ptr<TEndereco> enderToma_ = std::make_unique<TEndereco>();
};

// State the carriage passes through.
class TinfPercursoCollectionItem : public TCTePersistent {
 public:
  // Read by `TCTeCollection::SetItem` and `Assign` for the text of the assignment error; an item
  // class without it fails to compile as soon as one of the two is used.
  static constexpr char ClassName[] = "TinfPercursoCollectionItem";
  std::string UFPer;
};

// The named type adds no members: adding, index checks and ownership all come from the template.
// Each item has its own allocation, so a reference returned by `Add` survives later additions, but
// not `Clear` or `Delete` of that item.
class TinfPercursoCollection : public TCTeCollection<TinfPercursoCollectionItem> {};

// Attributes of the document element.
class TInfCTe : public TCTePersistent {
 public:
  std::string Id;     // "CTe" followed by the 44-digit access key; set by the writer
  double versao = 0;  // layout version, 2.00 or 3.00
  // The version attribute as written: versao="3.00"; versao="2.00" while no version is set.
  std::string VersaoStr() const;
};

// Identification of the document.
class TIde : public TCTePersistent {
 public:
  int cUF = 0;
  int cCT = 0;
  int CFOP = 0;
  std::string natOp;
  TpcteFormaPagamento forPag{};
  int modelo = 0;
  int serie = 0;
  int nCT = 0;
  // Carries no UTC offset itself. `fusoDhEmi` has to be set or cleared along with it, or a changed
  // date would go out with the offset of the earlier one.
  rtl::TDateTime dhEmi = 0;
  // The UTC offsets ("-05:00") a document read from XML gave its dhEmi and dhCont, written again
  // with them so that the signed text stays the same wherever the document is taken up; empty
  // for a document made here, which takes the configured offset.
  std::string fusoDhEmi;
  std::string fusoDhCont;
  TpcnTipoImpressao tpImp{};
  TpcnTipoEmissao tpEmis{};
  int cDV = 0;
  TpcnTipoAmbiente tpAmb{};
  TpcteTipoCTe tpCTe{};
  TpcnProcessoEmissao procEmi{};
  std::string verProc;
  // Named explicitly rather than left to `{}`, so the start value is "no" whatever the order of
  // the enumeration.
  TIndicador indGlobalizado = tiNao;
  std::string refCTe;
  int cMunEnv = 0;
  std::string xMunEnv;
  std::string UFEnv;
  TpcteModal modal{};
  TpcteTipoServico tpServ{};
  int cMunIni = 0;
  std::string xMunIni;
  std::string UFIni;
  int cMunFim = 0;
  std::string xMunFim;
  std::string UFFim;
  TpcteRetira retira{};
  std::string xDetRetira;
  TpcnindIEDest indIEToma{};
  // Both taker groups exist at all times and nothing in this class records which one applies, so
  // their presence says nothing about which one the document uses.
  TToma03& toma03() { return *toma03_; }
  const TToma03& toma03() const { return *toma03_; }
  TToma4& toma4() { return *toma4_; }
  const TToma4& toma4() const { return *toma4_; }
  TinfPercursoCollection& infPercurso() { return *infPercurso_; }
  const TinfPercursoCollection& infPercurso() const { return *infPercurso_; }
  // Goes through `Assign`, so it can only empty the list: a `value` with even one item raises the
  // assignment error and leaves the list unchanged. To put states in, call `infPercurso().Add()`
  // and fill the item it returns.
  void SetinfPercurso(const TinfPercursoCollection& value) { infPercurso_->Assign(value); }
  rtl::TDateTime dhCont = 0;
  std::string xJust;

 private:
  std::unique_ptr<TToma03> toma03_ = std::make_unique<TToma03>();
  std::unique_ptr<TToma4> toma4_ = std::make_unique<TToma4>();
  std::unique_ptr<TinfPercursoCollection> infPercurso_ = std::make_unique<TinfPercursoCollection>();
};

// Service taker of a CT-e OS.
class TToma : public TCTePersistent {
 public:
  std::string CNPJCPF;
  std::string IE;
  std::string xNome;
  std::string xFant;
  std::string fone;
  TEndereco& enderToma() { return *enderToma_; }
  const TEndereco& enderToma() const { return *enderToma_; }
  std::string email;

 private:
  std::unique_ptr<TEndereco> enderToma_ = std::make_unique<TEndereco>();
};

// Place the cargo passes through.
class TPassCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TPassCollectionItem";
  std::string xPass;
};

class TPassCollection : public TCTeCollection<TPassCollectionItem> {};

// Flow of the cargo.
class TFluxo : public TCTePersistent {
 public:
  std::string xOrig;
  TPassCollection& pass() { return *pass_; }
  const TPassCollection& pass() const { return *pass_; }
  // Succeeds only for an empty source, which clears the list, or for the list itself, which is
  // left alone. Places are added through `pass().Add()` and keep the order in which they were
  // added.
  void Setpass(const TPassCollection& value) { pass_->Assign(value); }
  std::string xDest;
  std::string xRota;

 private:
  std::unique_ptr<TPassCollection> pass_ = std::make_unique<TPassCollection>();
};

// Delivery without a date.
class TSemData : public TCTePersistent {
 public:
  // Kept apart from `TEntrega::TipoData`: setting one does not change the other, so a caller that
  // fills this group has to set both.
  TpcteTipoDataPeriodo tpPer{};
};

// Delivery on, until or from a date.
class TComData : public TCTePersistent {
 public:
  TpcteTipoDataPeriodo tpPer{};
  rtl::TDateTime dProg = 0;
};

// Delivery within a period.
class TNoPeriodo : public TCTePersistent {
 public:
  TpcteTipoDataPeriodo tpPer{};
  rtl::TDateTime dIni = 0;
  rtl::TDateTime dFim = 0;
};

// Delivery without a time.
class TSemHora : public TCTePersistent {
 public:
  TpcteTipoHorarioIntervalo tpHor{};
};

// Delivery at, until or from a time.
class TComHora : public TCTePersistent {
 public:
  TpcteTipoHorarioIntervalo tpHor{};
  rtl::TDateTime hProg = 0;
};

// Delivery within a time interval.
class TNoInter : public TCTePersistent {
 public:
  TpcteTipoHorarioIntervalo tpHor{};
  rtl::TDateTime hIni = 0;
  rtl::TDateTime hFim = 0;
};

// Planned delivery; TipoData and TipoHora choose which date and time group is written.
class TEntrega : public TCTePersistent {
 public:
  // Chooses among the first three groups. Single dates share `comData`: code "2" reads as
  // `tdAteData` and belongs there with `tdNaData` and `tdApartirData`, while "4", `tdNoPeriodo`,
  // belongs to `noPeriodo`.
  TpcteTipoDataPeriodo TipoData{};
  // Independent of `TipoData`, so a delivery can combine a date period with an open hour:
  // `tdNoPeriodo` together with `thSemHorario`.
  TpcteTipoHorarioIntervalo TipoHora{};
  // All six groups exist whatever the two types say. Changing `TipoData` or `TipoHora` does not
  // reset a group filled earlier; its values stay in memory.
  TSemData& semData() { return *semData_; }
  const TSemData& semData() const { return *semData_; }
  TComData& comData() { return *comData_; }
  const TComData& comData() const { return *comData_; }
  TNoPeriodo& noPeriodo() { return *noPeriodo_; }
  const TNoPeriodo& noPeriodo() const { return *noPeriodo_; }
  TSemHora& semHora() { return *semHora_; }
  const TSemHora& semHora() const { return *semHora_; }
  TComHora& comHora() { return *comHora_; }
  const TComHora& comHora() const { return *comHora_; }
  TNoInter& noInter() { return *noInter_; }
  const TNoInter& noInter() const { return *noInter_; }

 private:
  std::unique_ptr<TSemData> semData_ = std::make_unique<TSemData>();
  std::unique_ptr<TComData> comData_ = std::make_unique<TComData>();
  std::unique_ptr<TNoPeriodo> noPeriodo_ = std::make_unique<TNoPeriodo>();
  std::unique_ptr<TSemHora> semHora_ = std::make_unique<TSemHora>();
  std::unique_ptr<TComHora> comHora_ = std::make_unique<TComHora>();
  std::unique_ptr<TNoInter> noInter_ = std::make_unique<TNoInter>();
};

// Observation of the taxpayer (xCampo is written as an attribute).
class TObsContCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TObsContCollectionItem";
  std::string xCampo;
  std::string xTexto;
};

// Same fields as the tax authority's list, yet a different item type, so neither list can be
// passed to the other's setter.
class TObsContCollection : public TCTeCollection<TObsContCollectionItem> {};

// Observation for the tax authority (xCampo is written as an attribute).
class TObsFiscoCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TObsFiscoCollectionItem";
  std::string xCampo;
  std::string xTexto;
};

class TObsFiscoCollection : public TCTeCollection<TObsFiscoCollectionItem> {};

// Complementary data.
class TCompl : public TCTePersistent {
 public:
  std::string xCaracAd;
  std::string xCaracSer;
  std::string xEmi;
  TFluxo& fluxo() { return *fluxo_; }
  const TFluxo& fluxo() const { return *fluxo_; }
  TEntrega& Entrega() { return *Entrega_; }
  const TEntrega& Entrega() const { return *Entrega_; }
  std::string origCalc;
  std::string destCalc;
  std::string xObs;
  TObsContCollection& ObsCont() { return *ObsCont_; }
  const TObsContCollection& ObsCont() const { return *ObsCont_; }
  void SetObsCont(const TObsContCollection& value) { ObsCont_->Assign(value); }
  TObsFiscoCollection& ObsFisco() { return *ObsFisco_; }
  const TObsFiscoCollection& ObsFisco() const { return *ObsFisco_; }
  void SetObsFisco(const TObsFiscoCollection& value) { ObsFisco_->Assign(value); }

 private:
  std::unique_ptr<TFluxo> fluxo_ = std::make_unique<TFluxo>();
  std::unique_ptr<TEntrega> Entrega_ = std::make_unique<TEntrega>();
  std::unique_ptr<TObsContCollection> ObsCont_ = std::make_unique<TObsContCollection>();
  std::unique_ptr<TObsFiscoCollection> ObsFisco_ = std::make_unique<TObsFiscoCollection>();
};

// Address of the issuer (no country, with phone).
class TEnderEmit : public TCTePersistent {
 public:
  // Has no common base with `TEndereco` beyond `TCTePersistent`, so code written for a party's
  // address does not accept this one, and a field needed by both has to be added twice.
  std::string xLgr;
  std::string nro;
  std::string xCpl;
  std::string xBairro;
  int cMun = 0;
  std::string xMun;
  int CEP = 0;
  std::string UF;
  std::string fone;
};

// Issuer.
class TEmit : public TCTePersistent {
 public:
  // Text, not a number, so a CNPJ that begins with zeros keeps all its digits, unlike the integer
  // `CEP` in the address.
  std::string CNPJ;
  std::string IE;
  std::string IEST;
  std::string xNome;
  std::string xFant;
  TEnderEmit& enderEmit() { return *enderEmit_; }
  const TEnderEmit& enderEmit() const { return *enderEmit_; }

 private:
  std::unique_ptr<TEnderEmit> enderEmit_ = std::make_unique<TEnderEmit>();
};

// Pick-up place.
class TLocColeta : public TCTePersistent {
 public:
  // Holds either number without a flag for which one. Written in full, the length tells them
  // apart: 14 characters for a CNPJ, 11 for a CPF.
  std::string CNPJCPF;
  std::string xNome;
  std::string xLgr;
  std::string nro;
  std::string xCpl;
  std::string xBairro;
  int cMun = 0;
  std::string xMun;
  std::string UF;
};

// Delivery place.
class TLocEnt : public TCTePersistent {
 public:
  std::string CNPJCPF;
  std::string xNome;
  std::string xLgr;
  std::string nro;
  std::string xCpl;
  std::string xBairro;
  int cMun = 0;
  std::string xMun;
  std::string UF;
};

// Sender.
class TRem : public TCTePersistent {
 public:
  std::string CNPJCPF;
  std::string IE;
  std::string xNome;
  std::string xFant;
  std::string fone;
  TEndereco& enderReme() { return *enderReme_; }
  const TEndereco& enderReme() const { return *enderReme_; }
  std::string email;
  // Present in every sender, so a document without a separate pick-up place is one whose fields
  // here are blank, not one with a missing object.
  TLocColeta& locColeta() { return *locColeta_; }
  const TLocColeta& locColeta() const { return *locColeta_; }

 private:
  std::unique_ptr<TEndereco> enderReme_ = std::make_unique<TEndereco>();
  std::unique_ptr<TLocColeta> locColeta_ = std::make_unique<TLocColeta>();
};

// Dispatcher.
class TExped : public TCTePersistent {
 public:
  std::string CNPJCPF;
  std::string IE;
  std::string xNome;
  std::string fone;
  TEndereco& enderExped() { return *enderExped_; }
  const TEndereco& enderExped() const { return *enderExped_; }
  std::string email;

 private:
  std::unique_ptr<TEndereco> enderExped_ = std::make_unique<TEndereco>();
};

// Receiver.
class TReceb : public TCTePersistent {
 public:
  std::string CNPJCPF;
  std::string IE;
  std::string xNome;
  std::string fone;
  TEndereco& enderReceb() { return *enderReceb_; }
  const TEndereco& enderReceb() const { return *enderReceb_; }
  std::string email;

 private:
  std::unique_ptr<TEndereco> enderReceb_ = std::make_unique<TEndereco>();
};

// Consignee.
class TDest : public TCTePersistent {
 public:
  std::string CNPJCPF;
  std::string IE;
  std::string xNome;
  std::string fone;
  std::string ISUF;
  TEndereco& enderDest() { return *enderDest_; }
  const TEndereco& enderDest() const { return *enderDest_; }
  std::string email;
  TLocEnt& locEnt() { return *locEnt_; }
  const TLocEnt& locEnt() const { return *locEnt_; }

 private:
  std::unique_ptr<TEndereco> enderDest_ = std::make_unique<TEndereco>();
  std::unique_ptr<TLocEnt> locEnt_ = std::make_unique<TLocEnt>();
};

// Component of the service value.
class TCompCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TCompCollectionItem";
  std::string xNome;
  // A binary floating-point amount: 0.10 + 0.20 gives 0.30000000000000004, so a sum of components
  // has to be rounded before it is compared with a total.
  double vComp = 0;
};

class TCompCollection : public TCTeCollection<TCompCollectionItem> {};

// Value of the service.
class TVPrest : public TCTePersistent {
 public:
  // Stored, not computed: adding components of 100 and 20 to `Comp` leaves this at 0 until the
  // caller sets 120.
  double vTPrest = 0;
  double vRec = 0;
  TCompCollection& Comp() { return *Comp_; }
  const TCompCollection& Comp() const { return *Comp_; }
  void SetComp(const TCompCollection& value) { Comp_->Assign(value); }

 private:
  std::unique_ptr<TCompCollection> Comp_ = std::make_unique<TCompCollection>();
};

// ICMS, normal taxation.
class TCST00 : public TCTePersistent {
 public:
  // An ICMS group that has a `CST` keeps it apart from `TICMS::SituTrib`. The group is chosen by
  // `SituTrib`, so the caller has to set the two to agree.
  TpcnCSTIcms CST{};
  double vBC = 0;
  // A percentage from which `vICMS` is not derived: a base of 1000 at 12 still shows 0 in `vICMS`
  // until the caller stores 120.
  double pICMS = 0;
  double vICMS = 0;
};

// ICMS with a reduced base.
class TCST20 : public TCTePersistent {
 public:
  TpcnCSTIcms CST{};
  // Recorded only: setting it does not reduce `vBC`, which stays as the caller stored it. For a
  // base of 1000 reduced by 20, the caller stores 800 itself.
  double pRedBC = 0;
  double vBC = 0;
  double pICMS = 0;
  double vICMS = 0;
};

// ICMS exempt, not taxed or deferred.
class TCST45 : public TCTePersistent {
 public:
  TpcnCSTIcms CST{};
};

// ICMS charged before by tax substitution.
class TCST60 : public TCTePersistent {
 public:
  TpcnCSTIcms CST{};
  double vBCSTRet = 0;
  double vICMSSTRet = 0;
  double pICMSSTRet = 0;
  double vCred = 0;
};

// Other ICMS.
class TCST90 : public TCTePersistent {
 public:
  TpcnCSTIcms CST{};
  double pRedBC = 0;
  double vBC = 0;
  double pICMS = 0;
  double vICMS = 0;
  double vCred = 0;
};

// ICMS due to a state other than the issuer's.
class TICMSOutraUF : public TCTePersistent {
 public:
  TpcnCSTIcms CST{};
  double pRedBCOutraUF = 0;
  double vBCOutraUF = 0;
  double pICMSOutraUF = 0;
  double vICMSOutraUF = 0;
};

// Simplified tax regime.
class TICMSSN : public TCTePersistent {
 public:
  int indSN = 0;
};

// ICMS; SituTrib chooses which of the seven groups is written.
class TICMS : public TCTePersistent {
 public:
  // One enumeration serves the group choice and the inner `CST` fields. Setting it moves no
  // amounts: values entered in `ICMS00` stay there after a switch to another situation, and the
  // newly chosen group holds only what was put into it.
  TpcnCSTIcms SituTrib{};
  TCST00& ICMS00() { return *ICMS00_; }
  const TCST00& ICMS00() const { return *ICMS00_; }
  TCST20& ICMS20() { return *ICMS20_; }
  const TCST20& ICMS20() const { return *ICMS20_; }
  TCST45& ICMS45() { return *ICMS45_; }
  const TCST45& ICMS45() const { return *ICMS45_; }
  TCST60& ICMS60() { return *ICMS60_; }
  const TCST60& ICMS60() const { return *ICMS60_; }
  TCST90& ICMS90() { return *ICMS90_; }
  const TCST90& ICMS90() const { return *ICMS90_; }
  TICMSOutraUF& ICMSOutraUF() { return *ICMSOutraUF_; }
  const TICMSOutraUF& ICMSOutraUF() const { return *ICMSOutraUF_; }
  TICMSSN& ICMSSN() { return *ICMSSN_; }
  const TICMSSN& ICMSSN() const { return *ICMSSN_; }

 private:
  std::unique_ptr<TCST00> ICMS00_ = std::make_unique<TCST00>();
  std::unique_ptr<TCST20> ICMS20_ = std::make_unique<TCST20>();
  std::unique_ptr<TCST45> ICMS45_ = std::make_unique<TCST45>();
  std::unique_ptr<TCST60> ICMS60_ = std::make_unique<TCST60>();
  std::unique_ptr<TCST90> ICMS90_ = std::make_unique<TCST90>();
  std::unique_ptr<TICMSOutraUF> ICMSOutraUF_ = std::make_unique<TICMSOutraUF>();
  std::unique_ptr<TICMSSN> ICMSSN_ = std::make_unique<TICMSSN>();
};

// ICMS share of the destination state.
class TICMSUFFim : public TCTePersistent {
 public:
  // Rates, amounts and shares are independent fields. Nothing here checks that the parts add up,
  // so the caller computes the whole set before storing it.
  double vBCUFFim = 0;
  double pFCPUFFim = 0;
  double pICMSUFFim = 0;
  double pICMSInter = 0;
  double pICMSInterPart = 0;
  double vFCPUFFim = 0;
  double vICMSUFFim = 0;
  double vICMSUFIni = 0;
};

// Federal taxes.
class TinfTribFed : public TCTePersistent {
 public:
  double vPIS = 0;
  double vCOFINS = 0;
  double vIR = 0;
  double vINSS = 0;
  double vCSLL = 0;
};

// Taxes.
class TImp : public TCTePersistent {
 public:
  TICMS& ICMS() { return *ICMS_; }
  const TICMS& ICMS() const { return *ICMS_; }
  double vTotTrib = 0;
  std::string infAdFisco;
  TICMSUFFim& ICMSUFFim() { return *ICMSUFFim_; }
  const TICMSUFFim& ICMSUFFim() const { return *ICMSUFFim_; }
  TinfTribFed& infTribFed() { return *infTribFed_; }
  const TinfTribFed& infTribFed() const { return *infTribFed_; }

 private:
  std::unique_ptr<TICMS> ICMS_ = std::make_unique<TICMS>();
  std::unique_ptr<TICMSUFFim> ICMSUFFim_ = std::make_unique<TICMSUFFim>();
  std::unique_ptr<TinfTribFed> infTribFed_ = std::make_unique<TinfTribFed>();
};

// Complementary CT-e: key of the complemented document.
class TInfCteComp : public TCTePersistent {
 public:
  std::string chave;
};

// Annulment CT-e.
class TInfCteAnu : public TCTePersistent {
 public:
  std::string chCTe;
  rtl::TDateTime dEmi = 0;
};

// Party authorised to download the XML.
class TautXMLCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TautXMLCollectionItem";
  std::string CNPJCPF;
};

class TautXMLCollection : public TCTeCollection<TautXMLCollectionItem> {};

// One CT-e or CT-e OS document held in memory; the whole tree exists from construction.
class TCTe : public TCTePersistent {
 public:
  // The defaulted body does nothing itself; the member initialisers below build the groups in
  // declaration order. If one of them throws, the groups already made are freed before the
  // exception leaves.
  TCTe();
  // Not virtual, and neither is the base's, so an object has to be destroyed as a `TCTe`, not
  // through a `TCTePersistent` pointer. Members are freed in reverse order of declaration.
  ~TCTe();

  TInfCTe& infCTe() { return *infCTe_; }
  const TInfCTe& infCTe() const { return *infCTe_; }
  TIde& ide() { return *ide_; }
  const TIde& ide() const { return *ide_; }
  // `compl` is a reserved word of the language.
  TCompl& Compl() { return *Compl_; }
  const TCompl& Compl() const { return *Compl_; }
  TEmit& emit() { return *emit_; }
  const TEmit& emit() const { return *emit_; }
  // A taker at document level, separate from `ide().toma03()` and `ide().toma4()`; the three are
  // not kept in step.
  TToma& toma() { return *toma_; }
  const TToma& toma() const { return *toma_; }
  // Sender, dispatcher, receiver and consignee are created for every document. A party that takes
  // no part is simply left blank, so test a field such as `CNPJCPF`; the reference itself tells
  // nothing.
  TRem& rem() { return *rem_; }
  const TRem& rem() const { return *rem_; }
  TExped& exped() { return *exped_; }
  const TExped& exped() const { return *exped_; }
  TReceb& receb() { return *receb_; }
  const TReceb& receb() const { return *receb_; }
  TDest& dest() { return *dest_; }
  const TDest& dest() const { return *dest_; }
  TVPrest& vPrest() { return *vPrest_; }
  const TVPrest& vPrest() const { return *vPrest_; }
  TImp& imp() { return *imp_; }
  const TImp& imp() const { return *imp_; }
  // This group, `infCteComp` and `infCteAnu` exist together whatever `ide().tpCTe` says; changing
  // the type neither clears nor fills any of them.
  TInfCTeNorm& infCTeNorm() { return *infCTeNorm_; }
  const TInfCTeNorm& infCTeNorm() const { return *infCTeNorm_; }
  TInfCteComp& infCteComp() { return *infCteComp_; }
  const TInfCteComp& infCteComp() const { return *infCteComp_; }
  TInfCteAnu& infCteAnu() { return *infCteAnu_; }
  const TInfCteAnu& infCteAnu() const { return *infCteAnu_; }
  TautXMLCollection& autXML() { return *autXML_; }
  const TautXMLCollection& autXML() const { return *autXML_; }
  // Takes ownership by move, so unlike the `Assign` setters above it accepts a list with items,
  // and the caller's pointer is empty afterwards. The former list is freed at once: references got
  // earlier from `autXML()` or to its items become invalid. A null `value` leaves a new empty
  // list, so `autXML()` can still dereference the pointer.
  void SetautXML(std::unique_ptr<TautXMLCollection> value) { TakeList(autXML_, std::move(value)); }
  TProcCTe& procCTe() { return *procCTe_; }
  const TProcCTe& procCTe() const { return *procCTe_; }
  TSignature& signature() { return *signature_; }
  const TSignature& signature() const { return *signature_; }

 private:
  std::unique_ptr<TInfCTe> infCTe_ = std::make_unique<TInfCTe>();
  std::unique_ptr<TIde> ide_ = std::make_unique<TIde>();
  std::unique_ptr<TCompl> Compl_ = std::make_unique<TCompl>();
  std::unique_ptr<TEmit> emit_ = std::make_unique<TEmit>();
  std::unique_ptr<TToma> toma_ = std::make_unique<TToma>();
  std::unique_ptr<TRem> rem_ = std::make_unique<TRem>();
  std::unique_ptr<TExped> exped_ = std::make_unique<TExped>();
  std::unique_ptr<TReceb> receb_ = std::make_unique<TReceb>();
  std::unique_ptr<TDest> dest_ = std::make_unique<TDest>();
  std::unique_ptr<TVPrest> vPrest_ = std::make_unique<TVPrest>();
  std::unique_ptr<TImp> imp_ = std::make_unique<TImp>();
  std::unique_ptr<TInfCTeNorm> infCTeNorm_ = std::make_unique<TInfCTeNorm>();
  std::unique_ptr<TInfCteComp> infCteComp_ = std::make_unique<TInfCteComp>();
  std::unique_ptr<TInfCteAnu> infCteAnu_ = std::make_unique<TInfCteAnu>();
  // The one pointer of this class that is replaced after construction, through `SetautXML`; the
  // others keep the object made here until the document is destroyed.
  std::unique_ptr<TautXMLCollection> autXML_ = std::make_unique<TautXMLCollection>();
  std::unique_ptr<TProcCTe> procCTe_ = std::make_unique<TProcCTe>();
  std::unique_ptr<TSignature> signature_ = std::make_unique<TSignature>();
};

}  // namespace fiscal
