// Writer of the CT-e (model 57) and CT-e OS (model 67) XML from the document model: the access
// key, the document root, every group of the layout, the signature element and the protocol of
// a processed document. Problems become alert lines of the XML writer, never exceptions.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "fiscal/CTe.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/Gerador.h"

namespace fiscal {

// The XML writer has an options class of the same name; this one belongs to the CT-e writer.
namespace pcteCTeW {

class TGeradorOpcoes {
 public:
  // Address numbers of one or two digits are zero-filled to three.
  bool AjustarTagNro = true;
  // A missing municipality code or name is looked up in the municipality files.
  bool NormatizarMunicipios = false;
  TpcnTagAssinatura GerarTagAssinatura = taSomenteSeAssinada;
  std::string PathArquivoMunicipios;
  // Adds the state and SUFRAMA registration checks.
  bool ValidarInscricoes = false;
  // Kept for the configuration; the CT-e has no service list.
  bool ValidarListaServicos = false;
};

}  // namespace pcteCTeW

class TCTeW {
 public:
  // The model is not owned; the writer changes it (key fields, party countries, autXML).
  explicit TCTeW(TCTe& AOwner);
  ~TCTeW();
  TCTeW(const TCTeW&) = delete;
  TCTeW& operator=(const TCTeW&) = delete;

  TGerador& Gerador() { return *Gerador_; }
  const TGerador& Gerador() const { return *Gerador_; }
  TCTe& CTe() { return CTe_; }
  const TCTe& CTe() const { return CTe_; }
  pcteCTeW::TGeradorOpcoes& Opcoes() { return *Opcoes_; }
  const pcteCTeW::TGeradorOpcoes& Opcoes() const { return *Opcoes_; }
  // Set by GerarXml from the document version; chooses the modal's layout version.
  TVersaoCTe VersaoDF = ve200;

  // Writes the document into Gerador().ArquivoFormatoXML (cleared first); true when no alert
  // was recorded. Raises EZefoDFeException for a numeric code below -2.
  bool GerarXml();

 private:
  // Item ids of one party of the shared shape; 0 marks an element the party does not have.
  struct TIdsParte;
  // The fields of one party of the shared shape, whatever its model class.
  struct TDadosParte;
  // Item ids of the transport and cargo units of one kind of document carried.
  struct TIdsUnidades;

  // Frame.
  std::string TextoProtocolo() const;
  void GerarInfCTe();
  void AjustarMunicipioUF(int& cMun, std::string& xMun, std::string& UF, int cPais) const;

  // Identification and complement.
  void GerarIde();
  void GerarToma03();
  void GerarInfPercurso();
  void GerarCompl();
  void GerarFluxo();
  void GerarEntrega();
  void GerarObsCont();
  void GerarObsFisco();

  // Parties.
  void GerarEmit();
  void GerarEnderEmit();
  void GerarToma4();
  void GerarToma();
  void GerarRem();
  void GerarExped();
  void GerarReceb();
  void GerarDest();
  void GerarParte(const TIdsParte& ids, const TDadosParte& parte);
  void GerarParteIE(const TIdsParte& ids, const TDadosParte& parte);
  void GerarEnderParte(const TIdsParte& ids, TEndereco& ender);

  // Values and taxes.
  void GerarVPrest();
  void GerarComp();
  void GerarImp();
  void GerarICMS();
  void GerarCST00();
  void GerarCST20();
  void GerarCST45();
  void GerarCST60();
  void GerarCST90();
  void GerarICMSOutraUF();
  void GerarICMSSN();
  void GerarICMSUFFim();
  void GerarInfTribFed();
  bool INSSObrigatorio() const;

  // Normal CT-e, cargo and documents.
  void GerarInfCTeNorm();
  void GerarInfCarga();
  void GerarInfQ();
  void GerarInfDoc();
  void GerarInfNF();
  void GerarInfNFe();
  void GerarInfOutros();
  void GerarUnidades(const TIdsUnidades& ids,
                     const TCTeCollection<TinfUnidTranspCollectionItem>& transporte,
                     const TCTeCollection<TinfUnidCargaCollectionItem>& carga);
  void GerarUnidCarga(const std::string& idGrupo, int primeiroId,
                      const TinfUnidCargaCollectionItem& unidade);
  void GerarDocAnt();
  void GerarSeg();
  void GerarInfServico();
  void GerarInfDocRef();

  // Billing, substitution and linked services.
  void GerarCobr();
  void GerarCobrFat();
  void GerarCobrDup();
  void GerarInfCTeSub();
  void GerarInfGlobalizado();
  void GerarInfServVinc();
  void GerarRefCTeCanc();

  // Modals.
  void GerarInfModal();
  void GerarRodo();
  void GerarOcc();
  void GerarValePed();
  void GerarVeic();
  void GerarLacre();
  void GerarMoto();
  void GerarRodoOS();
  void GerarAereo();
  void GerarAquav();
  void GerarFerrov();
  void GerarFerroEnv();
  void GerarDetVag();
  void GerarDuto();
  void GerarMultimodal();

  // Dangerous goods, new vehicles, complement, annulment, authorised downloaders.
  void GerarPeri();
  void GerarVeicNovos();
  void GerarInfCTeComp();
  void GerarInfCTeAnu();
  void GerarAutXML();

  // Shared writing steps. A text value goes to the XML writer as it is; any other value as a
  // Variant.
  template <typename T>
  void Campo(TpcnTipoCampo tipo, std::string_view id, std::string_view tag, int min, int max,
             int ocorrencias, const T& valor, std::string_view descricao = {}) {
    if constexpr (std::is_same_v<T, rtl::Variant>)
      Gerador_->wCampoValor(tipo, id, tag, min, max, ocorrencias, valor, descricao);
    else if constexpr (std::is_convertible_v<const T&, std::string_view>)
      Gerador_->wCampoTexto(tipo, id, tag, min, max, ocorrencias, std::string_view(valor),
                            descricao);
    else
      Gerador_->wCampoValor(tipo, id, tag, min, max, ocorrencias, rtl::Variant(valor), descricao);
  }
  void Grupo(const std::string& tag, const std::string& id = "");
  void Alerta(std::string_view id, std::string_view tag, std::string_view descricao,
              std::string_view alerta);
  void ConteudoInvalido(std::string_view id, std::string_view tag, std::string_view descricao);
  // One alert when the count is above the cap (given as written in the alert, e.g. "02").
  void ChecarOcorrencias(int quantidade, std::string_view maximo, std::string_view id,
                         std::string_view tag, std::string_view descricao);
  // Key check, only for a key that has digits.
  void ChecarChave(std::string_view chave, std::string_view id, std::string_view tag,
                   std::string_view descricao);
  void ChecarUF(std::string_view uf, std::string_view id, std::string_view tag,
                std::string_view descricao);
  void ChecarMunicipio(int cMun, std::string_view id, std::string_view tag,
                       std::string_view descricao);
  void ChecarIE(const std::string& ie, const std::string& uf, std::string_view id);
  // dhEmi and dhCont: with the UTC offset in version 3 (fuso when given, else the configured
  // one), without it otherwise.
  void CampoDataHora(std::string_view id, std::string_view tag, rtl::TDateTime valor,
                     const std::string& fuso, std::string_view descricao);
  // RNTRC and owner IE: "ISENTO" exactly is kept, anything else is reduced to its digits.
  void CampoIsentoOuDigitos(std::string_view id, std::string_view tag, const std::string& valor,
                            int minIsento, int maxIsento, int minDigitos, int maxDigitos,
                            std::string_view descricao);
  std::string DataHoraComFuso(rtl::TDateTime valor, const std::string& fuso) const;
  std::string Numero(const std::string& nro) const;

  bool Versao200() const;
  bool Versao3() const;
  bool Modelo57() const;
  bool Modelo67() const;

  TCTe& CTe_;
  std::unique_ptr<TGerador> Gerador_;
  std::unique_ptr<pcteCTeW::TGeradorOpcoes> Opcoes_;
};

}  // namespace fiscal
