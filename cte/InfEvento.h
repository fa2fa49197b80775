// The event model of the CT-e: one event's identification and author (TInfEvento), its
// type-specific details (TDetEvento with its correction and GTV lists) and the authority's answer
// to one event (TRetInfEvento), with the event vocabulary (descriptions, six-digit codes, titles)
// and the rule that picks the receiving authority (cOrgao).
//
// Every holder owns the objects and lists it holds; nothing here is copied implicitly. Not
// thread-safe. Reading DescEvento, TipoEvento or cOrgao may raise EventoException.
#pragma once

#include <cstdint>
#include <string>

#include "fiscal/CTeCollection.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/FiscalEnums.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

namespace cte {

class EventoException : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

// The title of an event type; "Não Definido" for the types without one. Never raises.
std::string DescricaoTipoEvento(fiscal::TpcnTpEvento TipoEvento);

// The conditions of use that every correction letter carries (572 characters).
const std::string& XCondUsoCCe();

class TInfCorrecaoCollectionItem : public fiscal::TCTePersistent {
 public:
  static constexpr const char* ClassName = "TInfCorrecaoCollectionItem";
  std::string grupoAlterado;
  std::string campoAlterado;
  std::string valorAlterado;
  // Item within a repeated group; 0 when not applicable.
  int32_t nroItemAlterado = 0;
};
using TInfCorrecaoCollection = fiscal::TCTeCollection<TInfCorrecaoCollectionItem>;

class TInfEspecieCollectionItem : public fiscal::TCTePersistent {
 public:
  static constexpr const char* ClassName = "TInfEspecieCollectionItem";
  fiscal::TEspecie tpEspecie = fiscal::teNumerario;
  rtl::Currency vEspecie;
};
using TInfEspecieCollection = fiscal::TCTeCollection<TInfEspecieCollectionItem>;

class TInfRemDest : public fiscal::TCTePersistent {
 public:
  std::string CNPJCPF;
  std::string IE;
  std::string UF;
  std::string xNome;
};

class TInfGTVCollectionItem : public fiscal::TCTePersistent {
 public:
  static constexpr const char* ClassName = "TInfGTVCollectionItem";
  std::string nDoc;
  std::string id;
  std::string serie;
  std::string subserie;
  rtl::TDateTime dEmi = 0;
  int32_t nDV = 0;
  rtl::Currency qCarga;
  TInfEspecieCollection infEspecie;
  TInfRemDest rem;
  TInfRemDest dest;
  std::string placa;
  std::string UF;
  std::string RNTRC;
};
using TInfGTVCollection = fiscal::TCTeCollection<TInfGTVCollectionItem>;

// The details of every event type in one record; each type uses its own subset.
class TDetEvento : public fiscal::TCTePersistent {
 public:
  std::string descEvento;
  std::string nProt;
  std::string xJust;
  // The justification as an event read from XML gave it: written again unchanged while xJust
  // still holds it (it was signed so). Any other goes out through the 8-bit code page, whose
  // characters are all the authority takes in a justification.
  std::string xJustLido;
  std::string xOBS;
  rtl::Currency vICMS;
  rtl::Currency vTPrest;
  rtl::Currency vCarga;
  fiscal::TpcteTomador toma = fiscal::tmRemetente;
  std::string UF;
  std::string CNPJCPF;
  std::string IE;
  fiscal::TpcteModal modal{};
  std::string UFIni;
  std::string UFFim;
  fiscal::TpcteTipoCTe tpCTe = fiscal::tcNormal;
  rtl::TDateTime dhEmi = 0;
  // The UTC offset ("-05:00") an event read from XML gave its dhEmi; empty for one made here,
  // which takes the configured offset.
  std::string fusoDhEmi;
  std::string xRegistro;
  std::string nDoc;

  TInfCorrecaoCollection& infCorrecao() { return infCorrecao_; }
  const TInfCorrecaoCollection& infCorrecao() const { return infCorrecao_; }
  // Replaces the owned list by copies of the given items.
  void SetinfCorrecao(const TInfCorrecaoCollection& value);

  // Whatever is written, the field holds the fixed conditions of use of the correction letter.
  const std::string& xCondUso() const { return xCondUso_; }
  void SetxCondUso(const std::string& value);

  TInfGTVCollection& infGTV() { return infGTV_; }
  const TInfGTVCollection& infGTV() const { return infGTV_; }

 private:
  TInfCorrecaoCollection infCorrecao_;
  std::string xCondUso_;
  TInfGTVCollection infGTV_;
};

// One event's identification; owns its details.
class TInfEvento : public fiscal::TCTePersistent {
 public:
  std::string Id;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  // CNPJ (14 digits) or CPF (11) of the event's author.
  std::string CNPJ;
  std::string chCTe;
  rtl::TDateTime dhEvento = 0;
  // The UTC offset an event read from XML gave its dhEvento, written again with it so that the
  // signed text stays the same wherever the event is taken up; empty for an event made here,
  // which takes the configured offset of its authority's state.
  std::string fusoDhEvento;
  fiscal::TpcnTpEvento tpEvento = fiscal::teCCe;
  // The code read for a type not known here (tpEvento is then fiscal::teNaoConhecido), kept to
  // be shown; empty otherwise, and for an event that named no type.
  std::string codigoTpEvento;
  int32_t nSeqEvento = 0;
  std::string versaoEvento;

  TDetEvento& detEvento() { return detEvento_; }
  const TDetEvento& detEvento() const { return detEvento_; }

  // The receiving authority. EPEC: chosen by the key's state (the contingency services), the
  // stored value ignored. Others: the stored value, else the key's state; raises
  // EventoException "Campo cOrgao não informado." when neither gives a number.
  int32_t cOrgao() const;
  void SetcOrgao(int32_t value) { cOrgao_ = value; }
  // The stored value, as set.
  int32_t cOrgaoInformado() const { return cOrgao_; }

  // Raises EventoException "Descrição do Evento não Implementado!" for the types without one.
  std::string DescEvento() const;
  // The six-digit code; raises EventoException "Tipo do Evento não Implementado!" when the type
  // has none.
  std::string TipoEvento() const;

 private:
  int32_t cOrgao_ = 0;
  TDetEvento detEvento_;
};

// The authority's answer to one event.
class TRetInfEvento : public fiscal::TCTePersistent {
 public:
  std::string Id;
  fiscal::TpcnTipoAmbiente tpAmb = fiscal::taProducao;
  std::string verAplic;
  int32_t cOrgao = 0;
  int32_t cStat = 0;
  std::string xMotivo;
  std::string chCTe;
  fiscal::TpcnTpEvento tpEvento = fiscal::teCCe;
  std::string xEvento;
  int32_t nSeqEvento = 0;
  std::string CNPJDest;
  std::string emailDest;
  rtl::TDateTime dhRegEvento = 0;
  // The event's protocol number.
  std::string nProt;
  // The answer's infEvento group as read (bytes).
  std::string XML;
  std::string NomeArquivo;
};

// Copies an answer's fields; the file name stays the target's own.
void CopiarRetInfEvento(const TRetInfEvento& de, TRetInfEvento& para);

}  // namespace cte
