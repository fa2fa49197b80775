// Transport modal groups of a document: road, road for a CT-e OS, air, waterway, rail, pipeline
// and multimodal. All of them exist in every document; `modal` of the identification says which
// one is written.
#pragma once

#include <memory>
#include <string>

#include "fiscal/CTeCollection.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/FiscalEnums.h"
#include "platform/rtl/DateTime.h"

namespace fiscal {

// Issuer of a road transport order.
class TEmiOCC : public TCTePersistent {
 public:
  // Kept as text so that leading zeros survive; a CNPJ beginning with "00" would lose those digits
  // in an integer.
  std::string CNPJ;
  std::string cInt;
  std::string IE;
  std::string UF;
  std::string fone;
};

// Road transport order (ordem de coleta).
class TOccCollectionItem : public TCTePersistent {
 public:
  // The text is written out by hand, so renaming the class does not change it; keep the two in
  // step.
  static constexpr char ClassName[] = "TOccCollectionItem";
  std::string serie;
  // Being an integer, it cannot keep leading zeros: "000123" and "123" both end up as 123.
  int nOcc = 0;
  rtl::TDateTime dEmi = 0;
  TEmiOCC& emiOcc() { return *emiOcc_; }
  // A const unique_ptr still gives mutable access to what it points to, so the const in this
  // return type is what keeps a read-only order from exposing a writable issuer.
  const TEmiOCC& emiOcc() const { return *emiOcc_; }

 private:
  // Created together with the order and not replaced by any accessor, which is why emiOcc()
  // dereferences it without a null check. The order owns the issuer, so references from emiOcc()
  // must not outlive the order.
  std::unique_ptr<TEmiOCC> emiOcc_ = std::make_unique<TEmiOCC>();
};

// A class of its own rather than an alias, so it can be forward declared and is not
// interchangeable with another collection, even one derived from the same template.
class TOccCollection : public TCTeCollection<TOccCollectionItem> {};

// Toll voucher.
class TValePedCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TValePedCollectionItem";
  std::string CNPJForn;
  std::string nCompra;
  std::string CNPJPg;
  // A binary double cannot hold most cent amounts exactly (0.10 is already an approximation), so
  // round before comparing totals.
  double vValePed = 0;
};

class TValePedCollection : public TCTeCollection<TValePedCollectionItem> {};

// Owner of a third party's vehicle.
class TProp : public TCTePersistent {
 public:
  std::string CNPJCPF;
  std::string RNTRC;
  std::string xNome;
  std::string IE;
  std::string UF;
  // This is a TpcteProp, a different enumeration from the TpcteTipoPropriedade that the vehicle
  // holds under the same field name; the two cannot be assigned to each other.
  TpcteProp tpProp{};
};

// Road vehicle.
class TVeicCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TVeicCollectionItem";
  std::string cInt;
  std::string RENAVAM;
  std::string placa;
  // Weight and capacities are whole numbers. Assigning a double cuts the fraction without
  // rounding, so 27.9 is stored as 27.
  int tara = 0;
  int capKG = 0;
  int capM3 = 0;
  // Starts as tpProprio, the zero value, so a vehicle that nobody classified looks the same as one
  // marked as the issuer's own.
  TpcteTipoPropriedade tpProp{};
  TpcteTipoVeiculo tpVeic{};
  TpcteTipoRodado tpRod{};
  TpcteTipoCarroceria tpCar{};
  // State of the vehicle itself; the owner has a separate UF inside Prop(), and setting one leaves
  // the other as it was.
  std::string UF;
  // The owner object exists for every vehicle, including tpProprio ones, so its existence says
  // nothing about ownership. Decide by tpProp or by the owner's fields.
  TProp& Prop() { return *Prop_; }
  const TProp& Prop() const { return *Prop_; }

 private:
  std::unique_ptr<TProp> Prop_ = std::make_unique<TProp>();
};

class TVeicCollection : public TCTeCollection<TVeicCollectionItem> {};

// Seal of the road cargo.
class TLacRodoCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TLacRodoCollectionItem";
  std::string nLacre;
};

// Its items have the same single field as those of TLacreCollection, yet the two lists are
// unrelated types: one belongs to the road modal, the other to a container.
class TLacRodoCollection : public TCTeCollection<TLacRodoCollectionItem> {};

// Driver.
class TMotoCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TMotoCollectionItem";
  std::string xNome;
  std::string CPF;
};

class TMotoCollection : public TCTeCollection<TMotoCollectionItem> {};

// Road modal.
class TRodo : public TCTePersistent {
 public:
  TRodo();
  // Declaring the destructor suppresses the implicit move operations, and the unique_ptr members
  // delete the copy ones. A TRodo can therefore be neither copied nor moved; transfer its content
  // through the fields and the list setters.
  ~TRodo();

  std::string RNTRC;
  rtl::TDateTime dPrev = 0;
  // Starts as ltNao, whose ordinal is 0.
  TpcteLotacao lota{};
  std::string CIOT;
  TOccCollection& occ() { return *occ_; }
  const TOccCollection& occ() const { return *occ_; }
  // Passes the argument to the Assign of the list already owned. The list object stays the same,
  // so references obtained earlier from occ() still refer to it, and the caller keeps its own
  // list. The other setters of this class work the same way.
  void Setocc(const TOccCollection& value) { occ_->Assign(value); }
  TValePedCollection& valePed() { return *valePed_; }
  const TValePedCollection& valePed() const { return *valePed_; }
  void SetvalePed(const TValePedCollection& value) { valePed_->Assign(value); }
  TVeicCollection& veic() { return *veic_; }
  const TVeicCollection& veic() const { return *veic_; }
  void Setveic(const TVeicCollection& value) { veic_->Assign(value); }
  TLacRodoCollection& lacRodo() { return *lacRodo_; }
  const TLacRodoCollection& lacRodo() const { return *lacRodo_; }
  void SetlacRodo(const TLacRodoCollection& value) { lacRodo_->Assign(value); }
  TMotoCollection& moto() { return *moto_; }
  const TMotoCollection& moto() const { return *moto_; }
  void Setmoto(const TMotoCollection& value) { moto_->Assign(value); }

 private:
  // Each list is created with the modal, so a road group without orders, tolls, vehicles, seals or
  // drivers has empty lists, not null pointers.
  std::unique_ptr<TOccCollection> occ_ = std::make_unique<TOccCollection>();
  std::unique_ptr<TValePedCollection> valePed_ = std::make_unique<TValePedCollection>();
  std::unique_ptr<TVeicCollection> veic_ = std::make_unique<TVeicCollection>();
  std::unique_ptr<TLacRodoCollection> lacRodo_ = std::make_unique<TLacRodoCollection>();
  std::unique_ptr<TMotoCollection> moto_ = std::make_unique<TMotoCollection>();
};

// Owner of the vehicle of a CT-e OS.
class TPropOS : public TCTePersistent {
 public:
  std::string CNPJCPF;
  std::string TAF;
  std::string NroRegEstadual;
  std::string xNome;
  std::string IE;
  std::string UF;
  TpcteProp tpProp{};
};

// Vehicle of a CT-e OS.
class TVeicOS : public TCTePersistent {
 public:
  std::string placa;
  std::string RENAVAM;
  // There is no setter for the owner; fill it in place, as in veic().prop().xNome = name.
  TPropOS& prop() { return *prop_; }
  const TPropOS& prop() const { return *prop_; }
  std::string UF;

 private:
  std::unique_ptr<TPropOS> prop_ = std::make_unique<TPropOS>();
};

// Road modal of a CT-e OS.
class TRodoOS : public TCTePersistent {
 public:
  // Stored separately from the fields of the same name in TPropOS: filling TAF or NroRegEstadual
  // here does not fill the owner's.
  std::string TAF;
  std::string NroRegEstadual;
  // A single vehicle, unlike the list in TRodo, so there is nothing to add or count before filling
  // it.
  TVeicOS& veic() { return *veic_; }
  const TVeicOS& veic() const { return *veic_; }

 private:
  std::unique_ptr<TVeicOS> veic_ = std::make_unique<TVeicOS>();
};

// Air freight tariff.
class TTarifa : public TCTePersistent {
 public:
  std::string CL;
  std::string cTar;
  double vTar = 0;
};

// Handling information of air cargo.
class TpInfManuCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TpInfManuCollectionItem";
  // Starts as imCEEAV. An unlisted code also converts to imCEEAV, so only the converter's ok flag
  // tells a real one apart. In layout 2.00 the values imPI965 to imPI970 have no code and give an
  // empty text.
  TpInfManu nInfManu{};
};

class TpInfManuCollection : public TCTeCollection<TpInfManuCollectionItem> {};

// Nature of the air cargo.
class TNatCarga : public TCTePersistent {
 public:
  std::string xDime;
  TpInfManuCollection& cinfManu() { return *cinfManu_; }
  const TpInfManuCollection& cinfManu() const { return *cinfManu_; }
  // Goes through Assign on the owned list, so the list object behind cinfManu() is kept.
  void SetcinfManu(const TpInfManuCollection& value) { cinfManu_->Assign(value); }
  std::string cIMP;

 private:
  std::unique_ptr<TpInfManuCollection> cinfManu_ = std::make_unique<TpInfManuCollection>();
};

// Air modal.
class TAereo : public TCTePersistent {
 public:
  // An integer, so leading zeros are lost, whereas nOCA below is text and keeps them.
  int nMinu = 0;
  std::string nOCA;
  rtl::TDateTime dPrevAereo = 0;
  std::string xLAgEmi;
  std::string IdT;
  TTarifa& tarifa() { return *tarifa_; }
  const TTarifa& tarifa() const { return *tarifa_; }
  // Reaches the handling codes in two steps, natCarga().cinfManu(); both objects exist from
  // construction.
  TNatCarga& natCarga() { return *natCarga_; }
  const TNatCarga& natCarga() const { return *natCarga_; }

 private:
  std::unique_ptr<TTarifa> tarifa_ = std::make_unique<TTarifa>();
  std::unique_ptr<TNatCarga> natCarga_ = std::make_unique<TNatCarga>();
};

// Barge.
class TBalsaCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TBalsaCollectionItem";
  std::string xBalsa;
};

class TBalsaCollection : public TCTeCollection<TBalsaCollectionItem> {};

// Seal of a container.
class TLacreCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TLacreCollectionItem";
  std::string nLacre;
};

class TLacreCollection : public TCTeCollection<TLacreCollectionItem> {};

// Paper invoice in a container.
class TInfNFAquavCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TInfNFAquavCollectionItem";
  std::string serie;
  std::string nDoc;
  double unidRat = 0;
};

class TInfNFAquavCollection : public TCTeCollection<TInfNFAquavCollectionItem> {};

// Electronic invoice in a container.
class TInfNFeAquavCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TInfNFeAquavCollectionItem";
  std::string chave;
  double unidRat = 0;
};

class TInfNFeAquavCollection : public TCTeCollection<TInfNFeAquavCollectionItem> {};

// Documents carried in a container.
class TInfDocAquav : public TCTePersistent {
 public:
  TInfNFAquavCollection& infNF() { return *infNF_; }
  const TInfNFAquavCollection& infNF() const { return *infNF_; }
  // Takes ownership: the caller must pass the list with std::move and no longer has it afterwards,
  // unlike the Assign setters, which leave the caller's list in place. Fetch the list again
  // through infNF() after the call instead of using an older reference.
  void SetinfNF(std::unique_ptr<TInfNFAquavCollection> value) {
    TakeList(infNF_, std::move(value));
  }
  TInfNFeAquavCollection& infNFe() { return *infNFe_; }
  const TInfNFeAquavCollection& infNFe() const { return *infNFe_; }
  void SetinfNFe(std::unique_ptr<TInfNFeAquavCollection> value) {
    TakeList(infNFe_, std::move(value));
  }

 private:
  std::unique_ptr<TInfNFAquavCollection> infNF_ = std::make_unique<TInfNFAquavCollection>();
  std::unique_ptr<TInfNFeAquavCollection> infNFe_ = std::make_unique<TInfNFeAquavCollection>();
};

// Container.
class TdetContCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TdetContCollectionItem";
  std::string nCont;
  TLacreCollection& Lacre() { return *Lacre_; }
  const TLacreCollection& Lacre() const { return *Lacre_; }
  void SetLacre(std::unique_ptr<TLacreCollection> value) { TakeList(Lacre_, std::move(value)); }
  // Leads to two separate invoice lists. A container with two seals and one electronic invoice has
  // two entries in Lacre(), none in infDoc().infNF() and one in infDoc().infNFe().
  TInfDocAquav& infDoc() { return *infDoc_; }
  const TInfDocAquav& infDoc() const { return *infDoc_; }

 private:
  std::unique_ptr<TLacreCollection> Lacre_ = std::make_unique<TLacreCollection>();
  std::unique_ptr<TInfDocAquav> infDoc_ = std::make_unique<TInfDocAquav>();
};

class TdetContCollection : public TCTeCollection<TdetContCollectionItem> {};

// Waterway modal.
class TAquav : public TCTePersistent {
 public:
  TAquav();
  // As with TRodo, the declared destructor and the unique_ptr members leave this class without
  // copy or move.
  ~TAquav();

  double vPrest = 0;
  double vAFRMM = 0;
  std::string nBooking;
  std::string nCtrl;
  std::string xNavio;
  TBalsaCollection& balsa() { return *balsa_; }
  const TBalsaCollection& balsa() const { return *balsa_; }
  // The two lists of this class are set differently: barges go through Assign on the owned list,
  // while SetdetCont takes over the caller's list.
  void Setbalsa(const TBalsaCollection& value) { balsa_->Assign(value); }
  std::string nViag;
  TpcteDirecao direc{};
  std::string prtEmb;
  std::string prtTrans;
  std::string prtDest;
  // Assigning this does not clear tpNavAusente. When giving a navigation type to a group that was
  // read without one, also set the flag to false, or the new value is treated as absent.
  TTipoNavegacao tpNav{};
  // Set when a read document carries no tpNav (optional in 3.00): nothing is printed or written
  // for it then, instead of the enumeration's first value.
  bool tpNavAusente = false;
  std::string irin;
  TdetContCollection& detCont() { return *detCont_; }
  const TdetContCollection& detCont() const { return *detCont_; }
  void SetdetCont(std::unique_ptr<TdetContCollection> value) {
    TakeList(detCont_, std::move(value));
  }

 private:
  std::unique_ptr<TBalsaCollection> balsa_ = std::make_unique<TBalsaCollection>();
  std::unique_ptr<TdetContCollection> detCont_ = std::make_unique<TdetContCollection>();
};

// Mutual rail traffic.
class TTrafMut : public TCTePersistent {
 public:
  // Both fields start as tmOrigem. The tm prefix is shared with TpcteTomador, whose values, such
  // as tmRemetente, do not fit here.
  TpcteTrafegoMutuo respFat{};
  TpcteTrafegoMutuo ferrEmi{};
};

// Address of a railway (no country, no phone).
class TEnderFerro : public TCTePersistent {
 public:
  std::string xLgr;
  std::string nro;
  std::string xCpl;
  std::string xBairro;
  int cMun = 0;
  std::string xMun;
  // Stored as a number, so a postal code starting with zero loses it: "01001000" becomes 1001000
  // and must be padded to eight digits when turned back into text. Never write such a code as a
  // literal with the leading zero, since C++ reads 01001000 as octal, giving 262656.
  int CEP = 0;
  std::string UF;
};

// Railway involved in the carriage.
class TFerroEnvCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TFerroEnvCollectionItem";
  std::string CNPJ;
  std::string cInt;
  std::string IE;
  std::string xNome;
  TEnderFerro& enderFerro() { return *enderFerro_; }
  const TEnderFerro& enderFerro() const { return *enderFerro_; }

 private:
  std::unique_ptr<TEnderFerro> enderFerro_ = std::make_unique<TEnderFerro>();
};

class TFerroEnvCollection : public TCTeCollection<TFerroEnvCollectionItem> {};

// Wagon.
class TDetVagCollectionItem : public TCTePersistent {
 public:
  static constexpr char ClassName[] = "TDetVagCollectionItem";
  int nVag = 0;
  double cap = 0;
  std::string tpVag;
  double pesoR = 0;
  double pesoBC = 0;
};

class TDetVagCollection : public TCTeCollection<TDetVagCollectionItem> {};

// Rail modal.
class TFerrov : public TCTePersistent {
 public:
  TFerrov();
  // Prevents copying and moving for the same reasons as in TRodo.
  ~TFerrov();

  TpcteTipoTrafego tpTraf{};
  // Present whatever tpTraf holds, so check tpTraf, which starts as ttProprio, to learn whether
  // the traffic is mutual.
  TTrafMut& trafMut() { return *trafMut_; }
  const TTrafMut& trafMut() const { return *trafMut_; }
  std::string fluxo;
  std::string idTrem;
  double vFrete = 0;
  TFerroEnvCollection& ferroEnv() { return *ferroEnv_; }
  const TFerroEnvCollection& ferroEnv() const { return *ferroEnv_; }
  // Keeps the owned list object and hands it the new content through Assign, as SetdetVag does for
  // the wagons.
  void SetferroEnv(const TFerroEnvCollection& value) { ferroEnv_->Assign(value); }
  TDetVagCollection& detVag() { return *detVag_; }
  const TDetVagCollection& detVag() const { return *detVag_; }
  void SetdetVag(const TDetVagCollection& value) { detVag_->Assign(value); }

 private:
  std::unique_ptr<TTrafMut> trafMut_ = std::make_unique<TTrafMut>();
  std::unique_ptr<TFerroEnvCollection> ferroEnv_ = std::make_unique<TFerroEnvCollection>();
  std::unique_ptr<TDetVagCollection> detVag_ = std::make_unique<TDetVagCollection>();
};

// Pipeline modal.
class TDuto : public TCTePersistent {
 public:
  double vTar = 0;
  // Both dates start at 0 and are independent; nothing here orders them, so a caller that needs
  // dIni before dFim must check it.
  rtl::TDateTime dIni = 0;
  rtl::TDateTime dFim = 0;
};

// Multimodal carriage.
class TMultimodal : public TCTePersistent {
 public:
  std::string COTM;
  // Starts as inNaoNegociavel, so a negotiable document must be marked explicitly.
  TpcnindNegociavel indNegociavel{};
};

}  // namespace fiscal
