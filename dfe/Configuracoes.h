// Configuration of a fiscal-document component: four parts (general options, web services,
// certificate, files), INI storage, and the settings that the owner's security facade needs,
// pushed into it as they are set.
//
// Objects are built in two phases: construct, then Inicializar() (the part factories are
// virtual so a document family can put its own classes in); CriarConfiguracoes does both. Not
// thread-safe: a configuration lives on the thread of its component.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dfe/SSLTypes.h"
#include "fiscal/Component.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/TimeZone.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/StringList.h"

namespace dfe {

class TConfiguracoes;
class TDFeSSL;
class TZefoDFe;

// Default template of the XML writer's alerts.
inline constexpr const char* kFormatoAlertaPadrao =
    "TAG:%TAGNIVEL% ID:%ID%/%TAG%(%DESCRICAO%) - %MSG%.";

class TGeralConf {
 public:
  explicit TGeralConf(TConfiguracoes& AConfiguracoes) : fpConfiguracoes(AConfiguracoes) {}
  virtual ~TGeralConf() = default;
  TGeralConf(const TGeralConf&) = delete;
  TGeralConf& operator=(const TGeralConf&) = delete;

  virtual void Assign(const TGeralConf& DeGeralConf);
  virtual void GravarIni(rtl::TMemIniFile& AIni) const;
  virtual void LerIni(const rtl::TMemIniFile& AIni);

  // The combined choice sets the three single ones; a single one recomputes it (libCustom when
  // the three match no row).
  TSSLLib SSLLib() const { return sslLib_; }
  void SetSSLLib(TSSLLib value);
  TSSLCryptLib SSLCryptLib() const { return sslCryptLib_; }
  void SetSSLCryptLib(TSSLCryptLib value);
  TSSLHttpLib SSLHttpLib() const { return sslHttpLib_; }
  void SetSSLHttpLib(TSSLHttpLib value);
  TSSLXmlSignLib SSLXmlSignLib() const { return sslXmlSignLib_; }
  void SetSSLXmlSignLib(TSSLXmlSignLib value);

  fiscal::TpcnTipoEmissao FormaEmissao = fiscal::teNormal;
  int FormaEmissaoCodigo() const;
  // Save the request and answer messages.
  bool Salvar = true;
  bool ExibirErroSchema = true;
  bool RetirarAcentos = true;
  bool RetirarEspacos = true;
  bool IdentarXML = false;
  bool ValidarDigest = true;

  // The stored template when it holds at least one placeholder, else the default.
  std::string FormatoAlerta() const;
  void SetFormatoAlerta(std::string value) { formatoAlerta_ = std::move(value); }

 protected:
  TConfiguracoes& fpConfiguracoes;

 private:
  void AtualizarSSLLib();

  TSSLLib sslLib_ = libNone;
  TSSLCryptLib sslCryptLib_ = cryNone;
  TSSLHttpLib sslHttpLib_ = httpNone;
  TSSLXmlSignLib sslXmlSignLib_ = xsNone;
  bool suspenso_ = false;
  std::string formatoAlerta_ = kFormatoAlertaPadrao;
};

class TWebServicesConf {
 public:
  explicit TWebServicesConf(TConfiguracoes& AConfiguracoes);
  virtual ~TWebServicesConf();
  TWebServicesConf(const TWebServicesConf&) = delete;
  TWebServicesConf& operator=(const TWebServicesConf&) = delete;

  // The two sources of the service-address table: the file at IniServicos (its lines joined by
  // CR LF; empty when there is no file) and the resource named ResourceName (raises
  // rtl::EResNotFound when the program carries none).
  virtual std::string LerTabelaDoArquivo();
  virtual std::string LerTabelaDoRecurso();
  virtual void Assign(const TWebServicesConf& DeWebServicesConf);
  virtual void GravarIni(rtl::TMemIniFile& AIni) const;
  virtual void LerIni(const rtl::TMemIniFile& AIni);
  // Params from the file, else from the resource.
  virtual void LerParams();

  // State abbreviation; an unknown one (letter case counts) is ignored.
  const std::string& UF() const { return uf_; }
  void SetUF(const std::string& value);
  int UFCodigo() const { return ufCodigo_; }
  fiscal::TpcnTipoAmbiente Ambiente = fiscal::taHomologacao;
  int AmbienteCodigo() const { return Ambiente == fiscal::taProducao ? 1 : 2; }
  bool Visualizar = false;
  // Save the SOAP envelopes and whole answers.
  bool Salvar = false;

  const std::string& ProxyHost() const { return proxyHost_; }
  void SetProxyHost(const std::string& value);
  const std::string& ProxyPort() const { return proxyPort_; }
  void SetProxyPort(const std::string& value);
  const std::string& ProxyUser() const { return proxyUser_; }
  void SetProxyUser(const std::string& value);
  const std::string& ProxyPass() const { return proxyPass_; }
  void SetProxyPass(const std::string& value);
  // Milliseconds.
  int TimeOut() const { return timeOut_; }
  void SetTimeOut(int value);
  TSSLType SSLType() const { return sslType_; }
  void SetSSLType(TSSLType value);
  // 0 or less becomes 5.
  int Tentativas() const { return tentativas_; }
  void SetTentativas(int value) { tentativas_ = value <= 0 ? 5 : value; }
  // Milliseconds; below 1000 becomes 1000.
  unsigned IntervaloTentativas() const { return intervaloTentativas_; }
  void SetIntervaloTentativas(unsigned value) {
    intervaloTentativas_ = value < 1000 ? 1000 : value;
  }
  unsigned AguardarConsultaRet = 0;
  bool AjustaAguardaConsultaRet = false;
  std::string QuebradeLinha = "|";
  fiscal::TTimeZoneConf& TimeZoneConf() { return *timeZoneConf_; }
  const fiscal::TTimeZoneConf& TimeZoneConf() const { return *timeZoneConf_; }
  // The service-address table as INI text lines.
  rtl::TStringList& Params() { return params_; }
  const rtl::TStringList& Params() const { return params_; }
  void SetParams(const rtl::TStringList& value) { params_.Assign(value); }
  std::string ResourceName = "ZefoServicos";

 protected:
  TConfiguracoes& fpConfiguracoes;

 private:
  std::string uf_ = "SP";
  int ufCodigo_ = 35;
  std::string proxyHost_, proxyPort_, proxyUser_, proxyPass_;
  int timeOut_ = 5000;
  TSSLType sslType_ = LT_all;
  int tentativas_ = 5;
  unsigned intervaloTentativas_ = 1000;
  std::unique_ptr<fiscal::TTimeZoneConf> timeZoneConf_;
  rtl::TStringList params_;
};

class TCertificadosConf {
 public:
  explicit TCertificadosConf(TConfiguracoes& AConfiguracoes) : fpConfiguracoes(AConfiguracoes) {}
  virtual ~TCertificadosConf() = default;
  TCertificadosConf(const TCertificadosConf&) = delete;
  TCertificadosConf& operator=(const TCertificadosConf&) = delete;

  virtual void Assign(const TCertificadosConf& DeCertificadosConf);
  virtual void GravarIni(rtl::TMemIniFile& AIni) const;
  virtual void LerIni(const rtl::TMemIniFile& AIni);

  const std::string& ArquivoPFX() const { return arquivoPFX_; }
  void SetArquivoPFX(const std::string& value);
  // PFX bytes. Given here (not empty), they stay with the owner's facade whatever file or serial
  // number is set after them, as they do when the settings are read at start.
  const std::string& DadosPFX() const { return dadosPFX_; }
  void SetDadosPFX(const std::string& value);
  // Stored without blanks, upper-cased and trimmed.
  const std::string& NumeroSerie() const { return numeroSerie_; }
  void SetNumeroSerie(const std::string& value);
  // The plain password; it is kept scrambled under a key made of the time of setting.
  std::string Senha() const;
  void SetSenha(const std::string& value);
  const std::string& SenhaEmbaralhada() const { return senha_; }
  const std::string& ChaveSenha() const { return chaveSenha_; }
  // Refuse to transmit with an expired certificate.
  bool VerificarValidade = true;

 protected:
  TConfiguracoes& fpConfiguracoes;

 private:
  // Hands the PFX data given here back to the facade where it lacks it.
  void DevolverDadosPFX();

  std::string arquivoPFX_, dadosPFX_, numeroSerie_, senha_, chaveSenha_;
};

// Ordinals are saved: keep the order.
enum TTagOrdenacaoPath { opNenhum, opCNPJ, opModelo, opData, opLiteral };

class TOrdenacaoPathItem {
 public:
  TTagOrdenacaoPath Item = opNenhum;
  void Assign(const TOrdenacaoPathItem& source) { Item = source.Item; }
  std::string GetDisplayName() const;
};

// The order of the folders GetPath adds.
class TOrdenacaoPath {
 public:
  TOrdenacaoPathItem& Add();
  int Count() const { return static_cast<int>(items_.size()); }
  // Raises rtl::EListError outside 0..Count()-1.
  TOrdenacaoPathItem& Items(int index);
  const TOrdenacaoPathItem& Items(int index) const;
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<TOrdenacaoPathItem>> items_;
};

class TArquivosConf {
 public:
  explicit TArquivosConf(TConfiguracoes& AConfiguracoes) : fpConfiguracoes(AConfiguracoes) {}
  virtual ~TArquivosConf() = default;
  TArquivosConf(const TArquivosConf&) = delete;
  TArquivosConf& operator=(const TArquivosConf&) = delete;

  virtual void Assign(const TArquivosConf& DeArquivosConf);
  virtual void GravarIni(rtl::TMemIniFile& AIni) const;
  virtual void LerIni(const rtl::TMemIniFile& AIni);
  // Builds the folder for a saved file from APath (PathSalvar when empty) and the folders of
  // OrdenacaoPath, creates it and returns it (see the source for the trailing separator).
  // Data 0 means now. Raises rtl::EInOutError when the folder cannot be created.
  virtual std::string GetPath(const std::string& APath, const std::string& ALiteral,
                              const std::string& CNPJ = "", rtl::TDateTime Data = 0,
                              const std::string& ModeloDescr = "");

  // With an owner, an empty path reads as its default, which is then stored: PathSalvar the
  // data root plus "Docs", PathSchemas the executable's folder plus "Schemas" (both trimmed and
  // ending with a separator), IniServicos the executable's folder plus the resource name and
  // ".ini".
  std::string PathSalvar() const;
  void SetPathSalvar(const std::string& value) { pathSalvar_ = value; }
  std::string PathSchemas() const;
  void SetPathSchemas(const std::string& value) { pathSchemas_ = value; }
  std::string IniServicos() const;
  void SetIniServicos(const std::string& value) { iniServicos_ = value; }

  bool Salvar = true;
  bool AdicionarLiteral = false;
  bool SepararPorCNPJ = false;
  bool SepararPorModelo = false;
  bool SepararPorAno = false;
  // Clearing the month clears the day; setting the day sets the month.
  bool SepararPorMes() const { return separarPorMes_; }
  void SetSepararPorMes(bool value);
  bool SepararPorDia() const { return separarPorDia_; }
  void SetSepararPorDia(bool value);
  // Filled from the flags by the first GetPath when empty, and kept.
  TOrdenacaoPath& OrdenacaoPath() { return ordenacaoPath_; }
  const TOrdenacaoPath& OrdenacaoPath() const { return ordenacaoPath_; }

 protected:
  TConfiguracoes& fpConfiguracoes;

 private:
  mutable std::string pathSalvar_, pathSchemas_, iniServicos_;
  bool separarPorMes_ = false;
  bool separarPorDia_ = false;
  TOrdenacaoPath ordenacaoPath_;
};

class TConfiguracoes {
 public:
  // The owner must be a TZefoDFe or nothing; raises fiscal::EZefoDFeException otherwise.
  explicit TConfiguracoes(fiscal::TZefoComponent* AOwner);
  virtual ~TConfiguracoes();
  TConfiguracoes(const TConfiguracoes&) = delete;
  TConfiguracoes& operator=(const TConfiguracoes&) = delete;

  // Second phase: creates the four parts through the factories.
  void Inicializar();

  TZefoDFe* Owner() const { return owner_; }
  // The owner's facade, or nothing without an owner.
  TDFeSSL* SSLDoDono() const;

  TGeralConf& Geral() const { return *geral_; }
  TWebServicesConf& WebServices() const { return *webServices_; }
  TCertificadosConf& Certificados() const { return *certificados_; }
  TArquivosConf& Arquivos() const { return *arquivos_; }
  // INI section of the document family; empty in the base.
  const std::string& SessaoIni() const { return sessaoIni_; }

  virtual void Assign(const TConfiguracoes& DeConfiguracoes);
  virtual void GravarIni(rtl::TMemIniFile& AIni) const;
  virtual void LerIni(const rtl::TMemIniFile& AIni);
  // The file's lines become the service-address table; raises when the file does not exist.
  void LerParams(const std::string& NomeArqParams);

 protected:
  virtual std::unique_ptr<TGeralConf> CriarGeralConf();
  virtual std::unique_ptr<TWebServicesConf> CriarWebServicesConf();
  virtual std::unique_ptr<TCertificadosConf> CriarCertificadosConf();
  virtual std::unique_ptr<TArquivosConf> CriarArquivosConf();

  std::string sessaoIni_;

 private:
  TZefoDFe* owner_ = nullptr;
  std::unique_ptr<TGeralConf> geral_;
  std::unique_ptr<TWebServicesConf> webServices_;
  std::unique_ptr<TCertificadosConf> certificados_;
  std::unique_ptr<TArquivosConf> arquivos_;
};

// Constructs a configuration (of the family's class T) and runs its second phase.
template <class T = TConfiguracoes>
std::unique_ptr<T> CriarConfiguracoes(fiscal::TZefoComponent* AOwner) {
  auto conf = std::make_unique<T>(AOwner);
  conf->Inicializar();
  return conf;
}

}  // namespace dfe
