// Groups of a normal or substitute CT-e and of a CT-e OS: cargo, documents carried with their
// transport and cargo units, previous documents, insurance, dangerous goods, new vehicles,
// billing, substitution, globalised and linked services, and the service of a CT-e OS.
#pragma once

#include <memory>
#include <string>

#include "fiscal/CTeCollection.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/CTeModals.h"
#include "fiscal/FiscalEnums.h"
#include "platform/rtl/DateTime.h"

namespace fiscal {

// Quantity of the cargo.
class TInfQCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TInfQCollectionItem";
  TUnidMed cUnid{};
  std::string tpMed;
  double qCarga = 0;
};

class TInfQCollection : public TCTeCollection<TInfQCollectionItem> {};

// Cargo.
class TInfCarga : public TCTePersistent {
 public:
  double vCarga = 0;
  std::string proPred;
  std::string xOutCat;
  TInfQCollection& infQ() { return *infQ_; }
  const TInfQCollection& infQ() const { return *infQ_; }
  void SetinfQ(const TInfQCollection& value) { infQ_->Assign(value); }
  double vCargaAverb = 0;

 private:
  std::unique_ptr<TInfQCollection> infQ_ = std::make_unique<TInfQCollection>();
};

// Seal of a cargo unit.
class TlacUnidCargaCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TlacUnidCargaCollectionItem";
  std::string nLacre;
};

class TlacUnidCargaCollection : public TCTeCollection<TlacUnidCargaCollectionItem> {};

// Cargo unit; one item class serves the four cargo-unit lists.
class TinfUnidCargaCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TinfUnidCargaCollectionItem";
  TpcnUnidCarga tpUnidCarga{};
  std::string idUnidCarga;
  TlacUnidCargaCollection& lacUnidCarga() { return *lacUnidCarga_; }
  const TlacUnidCargaCollection& lacUnidCarga() const { return *lacUnidCarga_; }
  void SetlacUnidCarga(std::unique_ptr<TlacUnidCargaCollection> value) {
    TakeList(lacUnidCarga_, std::move(value));
  }
  double qtdRat = 0;

 private:
  std::unique_ptr<TlacUnidCargaCollection> lacUnidCarga_ =
      std::make_unique<TlacUnidCargaCollection>();
};

class TinfUnidCargaCollection : public TCTeCollection<TinfUnidCargaCollectionItem> {};

class TinfUnidCargaNFCollection : public TCTeCollection<TinfUnidCargaCollectionItem> {};

class TinfUnidCargaNFeCollection : public TCTeCollection<TinfUnidCargaCollectionItem> {};

class TinfUnidCargaOutrosCollection : public TCTeCollection<TinfUnidCargaCollectionItem> {};

// Seal of a transport unit.
class TlacUnidTranspCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TlacUnidTranspCollectionItem";
  std::string nLacre;
};

class TlacUnidTranspCollection : public TCTeCollection<TlacUnidTranspCollectionItem> {};

// Transport unit; one item class serves the three transport-unit lists.
class TinfUnidTranspCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TinfUnidTranspCollectionItem";
  TpcnUnidTransp tpUnidTransp{};
  std::string idUnidTransp;
  TlacUnidTranspCollection& lacUnidTransp() { return *lacUnidTransp_; }
  const TlacUnidTranspCollection& lacUnidTransp() const { return *lacUnidTransp_; }
  void SetlacUnidTransp(std::unique_ptr<TlacUnidTranspCollection> value) {
    TakeList(lacUnidTransp_, std::move(value));
  }
  TinfUnidCargaCollection& infUnidCarga() { return *infUnidCarga_; }
  const TinfUnidCargaCollection& infUnidCarga() const { return *infUnidCarga_; }
  void SetinfUnidCarga(std::unique_ptr<TinfUnidCargaCollection> value) {
    TakeList(infUnidCarga_, std::move(value));
  }
  double qtdRat = 0;

 private:
  std::unique_ptr<TlacUnidTranspCollection> lacUnidTransp_ =
      std::make_unique<TlacUnidTranspCollection>();
  std::unique_ptr<TinfUnidCargaCollection> infUnidCarga_ =
      std::make_unique<TinfUnidCargaCollection>();
};

class TinfUnidTranspNFCollection : public TCTeCollection<TinfUnidTranspCollectionItem> {};

class TinfUnidTranspNFeCollection : public TCTeCollection<TinfUnidTranspCollectionItem> {};

class TinfUnidTranspOutrosCollection : public TCTeCollection<TinfUnidTranspCollectionItem> {};

// Paper invoice carried.
class TInfNFCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TInfNFCollectionItem";
  std::string nRoma;
  std::string nPed;
  TpcteModeloNF modelo{};
  std::string serie;
  std::string nDoc;
  rtl::TDateTime dEmi = 0;
  double vBC = 0;
  double vICMS = 0;
  double vBCST = 0;
  double vST = 0;
  double vProd = 0;
  double vNF = 0;
  int nCFOP = 0;
  double nPeso = 0;
  std::string PIN;
  rtl::TDateTime dPrev = 0;
  TinfUnidTranspNFCollection& infUnidTransp() { return *infUnidTransp_; }
  const TinfUnidTranspNFCollection& infUnidTransp() const { return *infUnidTransp_; }
  void SetinfUnidTransp(std::unique_ptr<TinfUnidTranspNFCollection> value) {
    TakeList(infUnidTransp_, std::move(value));
  }
  TinfUnidCargaNFCollection& infUnidCarga() { return *infUnidCarga_; }
  const TinfUnidCargaNFCollection& infUnidCarga() const { return *infUnidCarga_; }
  void SetinfUnidCarga(std::unique_ptr<TinfUnidCargaNFCollection> value) {
    TakeList(infUnidCarga_, std::move(value));
  }

 private:
  std::unique_ptr<TinfUnidTranspNFCollection> infUnidTransp_ =
      std::make_unique<TinfUnidTranspNFCollection>();
  std::unique_ptr<TinfUnidCargaNFCollection> infUnidCarga_ =
      std::make_unique<TinfUnidCargaNFCollection>();
};

class TInfNFCollection : public TCTeCollection<TInfNFCollectionItem> {};

// Electronic invoice carried, by its key.
class TInfNFeCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TInfNFeCollectionItem";
  std::string chave;
  std::string PIN;
  rtl::TDateTime dPrev = 0;
  TinfUnidTranspNFeCollection& infUnidTransp() { return *infUnidTransp_; }
  const TinfUnidTranspNFeCollection& infUnidTransp() const { return *infUnidTransp_; }
  void SetinfUnidTransp(std::unique_ptr<TinfUnidTranspNFeCollection> value) {
    TakeList(infUnidTransp_, std::move(value));
  }
  TinfUnidCargaNFeCollection& infUnidCarga() { return *infUnidCarga_; }
  const TinfUnidCargaNFeCollection& infUnidCarga() const { return *infUnidCarga_; }
  void SetinfUnidCarga(std::unique_ptr<TinfUnidCargaNFeCollection> value) {
    TakeList(infUnidCarga_, std::move(value));
  }

 private:
  std::unique_ptr<TinfUnidTranspNFeCollection> infUnidTransp_ =
      std::make_unique<TinfUnidTranspNFeCollection>();
  std::unique_ptr<TinfUnidCargaNFeCollection> infUnidCarga_ =
      std::make_unique<TinfUnidCargaNFeCollection>();
};

class TInfNFeCollection : public TCTeCollection<TInfNFeCollectionItem> {};

// Other document carried.
class TInfOutrosCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TInfOutrosCollectionItem";
  TpcteTipoDocumento tpDoc{};
  std::string descOutros;
  std::string nDoc;
  rtl::TDateTime dEmi = 0;
  double vDocFisc = 0;
  rtl::TDateTime dPrev = 0;
  TinfUnidTranspOutrosCollection& infUnidTransp() { return *infUnidTransp_; }
  const TinfUnidTranspOutrosCollection& infUnidTransp() const { return *infUnidTransp_; }
  void SetinfUnidTransp(std::unique_ptr<TinfUnidTranspOutrosCollection> value) {
    TakeList(infUnidTransp_, std::move(value));
  }
  TinfUnidCargaOutrosCollection& infUnidCarga() { return *infUnidCarga_; }
  const TinfUnidCargaOutrosCollection& infUnidCarga() const { return *infUnidCarga_; }
  void SetinfUnidCarga(std::unique_ptr<TinfUnidCargaOutrosCollection> value) {
    TakeList(infUnidCarga_, std::move(value));
  }

 private:
  std::unique_ptr<TinfUnidTranspOutrosCollection> infUnidTransp_ =
      std::make_unique<TinfUnidTranspOutrosCollection>();
  std::unique_ptr<TinfUnidCargaOutrosCollection> infUnidCarga_ =
      std::make_unique<TinfUnidCargaOutrosCollection>();
};

class TInfOutrosCollection : public TCTeCollection<TInfOutrosCollectionItem> {};

// Documents carried.
class TInfDoc : public TCTePersistent {
 public:
  TInfNFCollection& infNF() { return *infNF_; }
  const TInfNFCollection& infNF() const { return *infNF_; }
  void SetinfNF(const TInfNFCollection& value) { infNF_->Assign(value); }
  TInfNFeCollection& infNFe() { return *infNFe_; }
  const TInfNFeCollection& infNFe() const { return *infNFe_; }
  void SetinfNFe(const TInfNFeCollection& value) { infNFe_->Assign(value); }
  TInfOutrosCollection& infOutros() { return *infOutros_; }
  const TInfOutrosCollection& infOutros() const { return *infOutros_; }
  void SetinfOutros(const TInfOutrosCollection& value) { infOutros_->Assign(value); }

 private:
  std::unique_ptr<TInfNFCollection> infNF_ = std::make_unique<TInfNFCollection>();
  std::unique_ptr<TInfNFeCollection> infNFe_ = std::make_unique<TInfNFeCollection>();
  std::unique_ptr<TInfOutrosCollection> infOutros_ = std::make_unique<TInfOutrosCollection>();
};

// Previous paper transport document.
class TIdDocAntPapCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TIdDocAntPapCollectionItem";
  TpcteTipoDocumentoAnterior tpDoc{};
  std::string serie;
  std::string subser;
  int nDoc = 0;
  rtl::TDateTime dEmi = 0;
};

class TIdDocAntPapCollection : public TCTeCollection<TIdDocAntPapCollectionItem> {};

// Previous electronic transport document (key named chave in 2.00, chCTe in 3.00).
class TIdDocAntEleCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TIdDocAntEleCollectionItem";
  std::string chave;
  std::string chCTe;
};

class TIdDocAntEleCollection : public TCTeCollection<TIdDocAntEleCollectionItem> {};

// One set of previous documents.
class TIdDocAntCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TIdDocAntCollectionItem";
  TIdDocAntPapCollection& idDocAntPap() { return *idDocAntPap_; }
  const TIdDocAntPapCollection& idDocAntPap() const { return *idDocAntPap_; }
  void SetidDocAntPap(const TIdDocAntPapCollection& value) { idDocAntPap_->Assign(value); }
  TIdDocAntEleCollection& idDocAntEle() { return *idDocAntEle_; }
  const TIdDocAntEleCollection& idDocAntEle() const { return *idDocAntEle_; }
  void SetidDocAntEle(const TIdDocAntEleCollection& value) { idDocAntEle_->Assign(value); }

 private:
  std::unique_ptr<TIdDocAntPapCollection> idDocAntPap_ = std::make_unique<TIdDocAntPapCollection>();
  std::unique_ptr<TIdDocAntEleCollection> idDocAntEle_ = std::make_unique<TIdDocAntEleCollection>();
};

class TIdDocAntCollection : public TCTeCollection<TIdDocAntCollectionItem> {};

// Issuer of previous transport documents.
class TEmiDocAntCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TEmiDocAntCollectionItem";
  std::string CNPJCPF;
  std::string IE;
  std::string UF;
  std::string xNome;
  TIdDocAntCollection& idDocAnt() { return *idDocAnt_; }
  const TIdDocAntCollection& idDocAnt() const { return *idDocAnt_; }
  void SetidDocAnt(const TIdDocAntCollection& value) { idDocAnt_->Assign(value); }

 private:
  std::unique_ptr<TIdDocAntCollection> idDocAnt_ = std::make_unique<TIdDocAntCollection>();
};

class TEmiDocAntCollection : public TCTeCollection<TEmiDocAntCollectionItem> {};

// Previous transport documents.
class TDocAnt : public TCTePersistent {
 public:
  TEmiDocAntCollection& emiDocAnt() { return *emiDocAnt_; }
  const TEmiDocAntCollection& emiDocAnt() const { return *emiDocAnt_; }
  void SetemiDocAnt(const TEmiDocAntCollection& value) { emiDocAnt_->Assign(value); }

 private:
  std::unique_ptr<TEmiDocAntCollection> emiDocAnt_ = std::make_unique<TEmiDocAntCollection>();
};

// Insurance.
class TSegCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TSegCollectionItem";
  TpcteRspSeg respSeg{};
  std::string xSeg;
  std::string nApol;
  std::string nAver;
  double vCarga = 0;
};

class TSegCollection : public TCTeCollection<TSegCollectionItem> {};

// Dangerous goods.
class TPeriCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TPeriCollectionItem";
  std::string nONU;
  std::string xNomeAE;
  std::string xClaRisco;
  std::string grEmb;
  std::string qTotProd;
  std::string qVolTipo;
  std::string pontoFulgor;
  std::string qTotEmb;
  TpUniMed uniAP{};
};

class TPeriCollection : public TCTeCollection<TPeriCollectionItem> {};

// New vehicle carried.
class TVeicNovosCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TVeicNovosCollectionItem";
  std::string chassi;
  std::string cCor;
  std::string xCor;
  std::string cMod;
  double vUnit = 0;
  double vFrete = 0;
};

class TVeicNovosCollection : public TCTeCollection<TVeicNovosCollectionItem> {};

// Invoice of the service.
class TFat : public TCTePersistent {
 public:
  std::string nFat;
  double vOrig = 0;
  double vDesc = 0;
  double vLiq = 0;
};

// Instalment.
class TDupCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TDupCollectionItem";
  std::string nDup;
  rtl::TDateTime dVenc = 0;
  double vDup = 0;
};

class TDupCollection : public TCTeCollection<TDupCollectionItem> {};

// Billing.
class TCobr : public TCTePersistent {
 public:
  TFat& fat() { return *fat_; }
  const TFat& fat() const { return *fat_; }
  TDupCollection& dup() { return *dup_; }
  const TDupCollection& dup() const { return *dup_; }
  void Setdup(const TDupCollection& value) { dup_->Assign(value); }

 private:
  std::unique_ptr<TFat> fat_ = std::make_unique<TFat>();
  std::unique_ptr<TDupCollection> dup_ = std::make_unique<TDupCollection>();
};

// Invoice of a service taker that pays ICMS, referenced by a substitute CT-e.
class TRefNF : public TCTePersistent {
 public:
  std::string CNPJCPF;
  std::string modelo;
  int serie = 0;
  int subserie = 0;
  int nro = 0;
  double valor = 0;
  rtl::TDateTime dEmi = 0;
};

// Service taker that pays ICMS.
class TTomaICMS : public TCTePersistent {
 public:
  std::string refNFe;
  TRefNF& refNF() { return *refNF_; }
  const TRefNF& refNF() const { return *refNF_; }
  std::string refCte;

 private:
  std::unique_ptr<TRefNF> refNF_ = std::make_unique<TRefNF>();
};

// Service taker that does not pay ICMS.
class TTomaNaoICMS : public TCTePersistent {
 public:
  std::string refCteAnu;
};

// Substitute CT-e.
class TInfCteSub : public TCTePersistent {
 public:
  std::string chCte;
  std::string refCteAnu;
  TTomaICMS& tomaICMS() { return *tomaICMS_; }
  const TTomaICMS& tomaICMS() const { return *tomaICMS_; }
  TTomaNaoICMS& tomaNaoICMS() { return *tomaNaoICMS_; }
  const TTomaNaoICMS& tomaNaoICMS() const { return *tomaNaoICMS_; }
  TIndicador indAlteraToma = tiNao;

 private:
  std::unique_ptr<TTomaICMS> tomaICMS_ = std::make_unique<TTomaICMS>();
  std::unique_ptr<TTomaNaoICMS> tomaNaoICMS_ = std::make_unique<TTomaNaoICMS>();
};

// Globalised CT-e.
class TinfGlobalizado : public TCTePersistent {
 public:
  std::string xObs;
};

// Multimodal CT-e linked to the service.
class TinfCTeMultimodalCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TinfCTeMultimodalCollectionItem";
  std::string chCTeMultimodal;
};

class TinfCTeMultimodalCollection : public TCTeCollection<TinfCTeMultimodalCollectionItem> {};

// Linked multimodal service.
class TinfServVinc : public TCTePersistent {
 public:
  TinfCTeMultimodalCollection& infCTeMultimodal() { return *infCTeMultimodal_; }
  const TinfCTeMultimodalCollection& infCTeMultimodal() const { return *infCTeMultimodal_; }
  void SetinfCTeMultimodal(std::unique_ptr<TinfCTeMultimodalCollection> value) {
    TakeList(infCTeMultimodal_, std::move(value));
  }

 private:
  std::unique_ptr<TinfCTeMultimodalCollection> infCTeMultimodal_ =
      std::make_unique<TinfCTeMultimodalCollection>();
};

// Service of a CT-e OS.
class TinfServico : public TCTePersistent {
 public:
  std::string xDescServ;
  double qCarga = 0;
};

// Document referenced by a CT-e OS.
class TinfDocRefCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TinfDocRefCollectionItem";
  std::string nDoc;
  std::string serie;
  std::string subserie;
  rtl::TDateTime dEmi = 0;
  double vDoc = 0;
};

class TinfDocRefCollection : public TCTeCollection<TinfDocRefCollectionItem> {};

// Normal or substitute CT-e and CT-e OS: cargo, documents, modals, billing and service.
class TInfCTeNorm : public TCTePersistent {
 public:
  TInfCTeNorm();
  ~TInfCTeNorm();

  TInfCarga& infCarga() { return *infCarga_; }
  const TInfCarga& infCarga() const { return *infCarga_; }
  TInfDoc& infDoc() { return *infDoc_; }
  const TInfDoc& infDoc() const { return *infDoc_; }
  TDocAnt& docAnt() { return *docAnt_; }
  const TDocAnt& docAnt() const { return *docAnt_; }
  TSegCollection& seg() { return *seg_; }
  const TSegCollection& seg() const { return *seg_; }
  void Setseg(std::unique_ptr<TSegCollection> value) { TakeList(seg_, std::move(value)); }
  TRodo& rodo() { return *rodo_; }
  const TRodo& rodo() const { return *rodo_; }
  TRodoOS& rodoOS() { return *rodoOS_; }
  const TRodoOS& rodoOS() const { return *rodoOS_; }
  TAereo& aereo() { return *aereo_; }
  const TAereo& aereo() const { return *aereo_; }
  TAquav& aquav() { return *aquav_; }
  const TAquav& aquav() const { return *aquav_; }
  TFerrov& ferrov() { return *ferrov_; }
  const TFerrov& ferrov() const { return *ferrov_; }
  TDuto& duto() { return *duto_; }
  const TDuto& duto() const { return *duto_; }
  TMultimodal& multimodal() { return *multimodal_; }
  const TMultimodal& multimodal() const { return *multimodal_; }
  TPeriCollection& peri() { return *peri_; }
  const TPeriCollection& peri() const { return *peri_; }
  void Setperi(std::unique_ptr<TPeriCollection> value) { TakeList(peri_, std::move(value)); }
  TVeicNovosCollection& veicNovos() { return *veicNovos_; }
  const TVeicNovosCollection& veicNovos() const { return *veicNovos_; }
  void SetveicNovos(std::unique_ptr<TVeicNovosCollection> value) {
    TakeList(veicNovos_, std::move(value));
  }
  TCobr& cobr() { return *cobr_; }
  const TCobr& cobr() const { return *cobr_; }
  TInfCteSub& infCteSub() { return *infCteSub_; }
  const TInfCteSub& infCteSub() const { return *infCteSub_; }
  TinfGlobalizado& infGlobalizado() { return *infGlobalizado_; }
  const TinfGlobalizado& infGlobalizado() const { return *infGlobalizado_; }
  TinfServVinc& infServVinc() { return *infServVinc_; }
  const TinfServVinc& infServVinc() const { return *infServVinc_; }
  TinfServico& infServico() { return *infServico_; }
  const TinfServico& infServico() const { return *infServico_; }
  TinfDocRefCollection& infDocRef() { return *infDocRef_; }
  const TinfDocRefCollection& infDocRef() const { return *infDocRef_; }
  void SetinfDocRef(std::unique_ptr<TinfDocRefCollection> value) {
    TakeList(infDocRef_, std::move(value));
  }
  std::string refCTeCanc;

 private:
  std::unique_ptr<TInfCarga> infCarga_ = std::make_unique<TInfCarga>();
  std::unique_ptr<TInfDoc> infDoc_ = std::make_unique<TInfDoc>();
  std::unique_ptr<TDocAnt> docAnt_ = std::make_unique<TDocAnt>();
  std::unique_ptr<TSegCollection> seg_ = std::make_unique<TSegCollection>();
  std::unique_ptr<TRodo> rodo_ = std::make_unique<TRodo>();
  std::unique_ptr<TRodoOS> rodoOS_ = std::make_unique<TRodoOS>();
  std::unique_ptr<TAereo> aereo_ = std::make_unique<TAereo>();
  std::unique_ptr<TAquav> aquav_ = std::make_unique<TAquav>();
  std::unique_ptr<TFerrov> ferrov_ = std::make_unique<TFerrov>();
  std::unique_ptr<TDuto> duto_ = std::make_unique<TDuto>();
  std::unique_ptr<TMultimodal> multimodal_ = std::make_unique<TMultimodal>();
  std::unique_ptr<TPeriCollection> peri_ = std::make_unique<TPeriCollection>();
  std::unique_ptr<TVeicNovosCollection> veicNovos_ = std::make_unique<TVeicNovosCollection>();
  std::unique_ptr<TCobr> cobr_ = std::make_unique<TCobr>();
  std::unique_ptr<TInfCteSub> infCteSub_ = std::make_unique<TInfCteSub>();
  std::unique_ptr<TinfGlobalizado> infGlobalizado_ = std::make_unique<TinfGlobalizado>();
  std::unique_ptr<TinfServVinc> infServVinc_ = std::make_unique<TinfServVinc>();
  std::unique_ptr<TinfDocRefCollection> infDocRef_ = std::make_unique<TinfDocRefCollection>();
  std::unique_ptr<TinfServico> infServico_ = std::make_unique<TinfServico>();
};

}  // namespace fiscal
