/*
 * Keeps the settings of a TZefoDFe component in four sections: general, web services, certificates
 * and file folders. With an owner, setters for connection, signing and certificate values pass
 * them on to its TDFeSSL facade; without one the values are just stored. TConfiguracoes makes the
 * sections in Inicializar, which must run before they are used, and hands Assign, GravarIni and
 * LerIni to them in turn. Settings common to the program go to one fixed INI section, the others
 * to the section named by SessaoIni and nowhere when that name is empty. The service-address table
 * comes from a file or from a built-in resource, and GetPath turns the folder switches into a
 * directory that it also creates.
 */
#include "dfe/Configuracoes.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

#include "dfe/DFeSSL.h"
#include "dfe/ZefoDFe.h"
#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeException.h"
#include "fiscal/TextUtil.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DataRoot.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "resources/Resources.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

// Section of the values that do not depend on SessaoIni; they are written and read even when no
// session is named.
constexpr const char* kSecaoDFe = "DFe";
// Own keys of the two message-saving switches; files written before they existed carry only
// "Salvar", which then sets them too.
constexpr const char* kChaveSalvarGeral = "Geral.Salvar";
// The plain "Salvar" key in the same session section belongs to TArquivosConf, so this switch and
// the general one need names of their own or the three would overwrite each other.
constexpr const char* kChaveSalvarWS = "WebServices.Salvar";
// A table file larger than this is not a service-address table.
constexpr std::uintmax_t kTamanhoMaximoTabela = 16u << 20;
constexpr size_t kDigitosCNPJ = 14;

// Rows of the combined back-end choice.
struct LinhaSSLLib {
  TSSLLib lib;
  TSSLCryptLib crypt;
  TSSLHttpLib http;
  TSSLXmlSignLib xmlSign;
};
// The combinations of the three parts differ from row to row, so a search by parts finds one row
// at most; the two Capicom rows, for example, differ just in the HTTP part. libCustom has no row:
// it stands for a mix that is not listed.
constexpr std::array<LinhaSSLLib, 5> kTabelaSSLLib{{
    {libNone, cryNone, httpNone, xsNone},
    {libOpenSSL, cryOpenSSL, httpOpenSSL, xsXmlSec},
    {libCapicom, cryCapicom, httpWinINet, xsMsXmlCapicom},
    {libCapicomPelvoSoap, cryCapicom, httpIndy, xsMsXmlCapicom},
    {libWinCrypt, cryWinCrypt, httpWinHttp, xsMsXml},
}};

// Stored ordinals outside the enumeration are ignored: the setting keeps its value.
template <class E>
E LerOrdinal(const rtl::TMemIniFile& ini, std::string_view secao, std::string_view chave, E atual,
             E ultimo) {
  // The current value serves as the default, so an absent key changes nothing. With a last ordinal
  // of 4, a stored 4 is taken, while 5 or -1 leaves the setting as it was. The enumeration must
  // run from 0 to ultimo without gaps, since the numbers between are cast unchecked.
  const int v = ini.ReadInteger(secao, chave, static_cast<int>(atual));
  if (v < 0 || v > static_cast<int>(ultimo)) return atual;
  return static_cast<E>(v);
}

// A wait in milliseconds; a negative one (which as unsigned would be weeks) keeps the current.
// A wait is a count of milliseconds of 32 bits without sign: what does not fit (a negative one,
// one beyond some 49 days) is ignored and the former wait stays.
unsigned LerEspera(const rtl::TMemIniFile& ini, std::string_view secao, std::string_view chave,
                   unsigned atual) {
  // The default of -1 sends an absent key down the same path as a negative one. 4294967295 is the
  // largest wait taken; 4294967296 leaves the former one. Read as 64 bits, so that such a number
  // is seen whole before it is judged.
  const long long v = ini.ReadInt64(secao, chave, -1);
  return v < 0 || v > std::numeric_limits<uint32_t>::max() ? atual : static_cast<unsigned>(v);
}

// Trims a folder and ends it with one slash: "/a/b" gives "/a/b/", and "/a/b/" is unchanged, so
// repeated calls are harmless. Empty stays empty, as a lone slash would name the root and would
// also hide that no folder was set.
std::string ComBarraFinal(const std::string& caminho) {
  std::string p = rtl::Trim(caminho);
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

}  // namespace

// ---- TGeralConf ----

void TGeralConf::SetSSLLib(TSSLLib value) {
  if (value == sslLib_) return;
  // While this is set, the three part setters below do not recompute sslLib_; otherwise it would
  // pass through libCustom whenever the parts match no row halfway through the change.
  suspenso_ = true;
  try {
    // For a value without a row, such as libCustom, the loop sets nothing: the parts stay as they
    // are and just the combined choice is stored.
    for (const LinhaSSLLib& l : kTabelaSSLLib) {
      if (l.lib != value) continue;
      SetSSLCryptLib(l.crypt);
      SetSSLHttpLib(l.http);
      SetSSLXmlSignLib(l.xmlSign);
    }
  } catch (...) {
    // The flag must be cleared on this path too, or later part setters would stop updating the
    // combined choice.
    suspenso_ = false;
    throw;
  }
  suspenso_ = false;
  sslLib_ = value;
}

// The facade is told before the field is stored, here and in the next two setters: if it throws,
// the stored part and the combined choice keep their values.
void TGeralConf::SetSSLCryptLib(TSSLCryptLib value) {
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetSSLCryptLib(value);
  sslCryptLib_ = value;
  AtualizarSSLLib();
}

void TGeralConf::SetSSLHttpLib(TSSLHttpLib value) {
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetSSLHttpLib(value);
  sslHttpLib_ = value;
  AtualizarSSLLib();
}

void TGeralConf::SetSSLXmlSignLib(TSSLXmlSignLib value) {
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetSSLXmlSignLib(value);
  sslXmlSignLib_ = value;
  AtualizarSSLLib();
}

// Derives the combined choice from the three parts. cryOpenSSL, httpOpenSSL and xsXmlSec give
// libOpenSSL; changing the HTTP part alone to httpWinHttp matches no row and leaves libCustom.
void TGeralConf::AtualizarSSLLib() {
  if (suspenso_) return;
  sslLib_ = libCustom;
  for (const LinhaSSLLib& l : kTabelaSSLLib) {
    if (l.crypt == sslCryptLib_ && l.http == sslHttpLib_ && l.xmlSign == sslXmlSignLib_) {
      sslLib_ = l.lib;
      return;
    }
  }
}

// The conversion gives the code as text and std::stoi turns it into a number, so it must start
// with digits: stoi throws std::invalid_argument on other text.
int TGeralConf::FormaEmissaoCodigo() const {
  return std::stoi(fiscal::TipoEmissaoParaCodigo(FormaEmissao));
}

// A format without at least one of these markers would give alerts that say nothing of the case at
// hand, so the default is returned in its place. The stored text is not changed, but GravarIni and
// Assign take their value from here and so pass on the default.
std::string TGeralConf::FormatoAlerta() const {
  for (const char* marca : {"%TAGNIVEL%", "%TAG%", "%ID%", "%MSG%", "%DESCRICAO%"}) {
    if (formatoAlerta_.find(marca) != std::string::npos) return formatoAlerta_;
  }
  return kFormatoAlertaPadrao;
}

// SetSSLLib alone is not enough: for libCustom it sets no part. The three setters after it carry
// the actual parts over, and the last of them leaves the combined choice that fits.
void TGeralConf::Assign(const TGeralConf& de) {
  SetSSLLib(de.SSLLib());
  SetSSLCryptLib(de.SSLCryptLib());
  SetSSLHttpLib(de.SSLHttpLib());
  SetSSLXmlSignLib(de.SSLXmlSignLib());
  FormaEmissao = de.FormaEmissao;
  Salvar = de.Salvar;
  ExibirErroSchema = de.ExibirErroSchema;
  SetFormatoAlerta(de.FormatoAlerta());
  RetirarAcentos = de.RetirarAcentos;
  RetirarEspacos = de.RetirarEspacos;
  IdentarXML = de.IdentarXML;
  ValidarDigest = de.ValidarDigest;
}

// The combined choice is not written: LerIni gets it back from the three parts, so the file cannot
// hold a combination that contradicts them.
void TGeralConf::GravarIni(rtl::TMemIniFile& ini) const {
  ini.WriteInteger(kSecaoDFe, "SSLCryptLib", sslCryptLib_);
  ini.WriteInteger(kSecaoDFe, "SSLHttpLib", sslHttpLib_);
  ini.WriteInteger(kSecaoDFe, "SSLXmlSignLib", sslXmlSignLib_);
  const std::string& s = fpConfiguracoes.SessaoIni();
  if (s.empty()) return;
  ini.WriteInteger(s, "FormaEmissao", FormaEmissao);
  ini.WriteBool(s, kChaveSalvarGeral, Salvar);
  ini.WriteBool(s, "ExibirErroSchema", ExibirErroSchema);
  ini.WriteString(s, "FormatoAlerta", FormatoAlerta());
  ini.WriteBool(s, "RetirarAcentos", RetirarAcentos);
  ini.WriteBool(s, "RetirarEspacos", RetirarEspacos);
  ini.WriteBool(s, "IdentarXML", IdentarXML);
  ini.WriteBool(s, "ValidarDigest", ValidarDigest);
}

// The parts go through their setters, so that the facade follows and the combined choice is
// derived again; it may be libCustom until the third one is read.
void TGeralConf::LerIni(const rtl::TMemIniFile& ini) {
  SetSSLCryptLib(LerOrdinal(ini, kSecaoDFe, "SSLCryptLib", sslCryptLib_, cryWinCrypt));
  SetSSLHttpLib(LerOrdinal(ini, kSecaoDFe, "SSLHttpLib", sslHttpLib_, httpIndy));
  SetSSLXmlSignLib(LerOrdinal(ini, kSecaoDFe, "SSLXmlSignLib", sslXmlSignLib_, xsLibXml2));
  const std::string& s = fpConfiguracoes.SessaoIni();
  if (s.empty()) return;
  FormaEmissao = LerOrdinal(ini, s, "FormaEmissao", FormaEmissao, fiscal::teOffLine);
  // The inner read is the default of the outer one: the switch's own key wins, then "Salvar", then
  // the current value.
  Salvar = ini.ReadBool(s, kChaveSalvarGeral, ini.ReadBool(s, "Salvar", Salvar));
  ExibirErroSchema = ini.ReadBool(s, "ExibirErroSchema", ExibirErroSchema);
  SetFormatoAlerta(ini.ReadString(s, "FormatoAlerta", FormatoAlerta()));
  RetirarAcentos = ini.ReadBool(s, "RetirarAcentos", RetirarAcentos);
  RetirarEspacos = ini.ReadBool(s, "RetirarEspacos", RetirarEspacos);
  IdentarXML = ini.ReadBool(s, "IdentarXML", IdentarXML);
  ValidarDigest = ini.ReadBool(s, "ValidarDigest", ValidarDigest);
}

// ---- TWebServicesConf ----

TWebServicesConf::TWebServicesConf(TConfiguracoes& AConfiguracoes)
    : fpConfiguracoes(AConfiguracoes), timeZoneConf_(std::make_unique<fiscal::TTimeZoneConf>()) {}

TWebServicesConf::~TWebServicesConf() = default;

// The abbreviation and its numeric code change together or not at all. One that SiglaUFParaCodigo
// answers with a negative code is ignored without an error, and the former state stays.
void TWebServicesConf::SetUF(const std::string& value) {
  if (value == uf_) return;
  const int codigo = fiscal::SiglaUFParaCodigo(value);
  if (codigo < 0) return;
  uf_ = value;
  ufCodigo_ = codigo;
}

// This setter and those after it up to SetSSLType reach the facade just when the value changes.
// The field is stored first, so it holds the new value even if the facade throws.
void TWebServicesConf::SetProxyHost(const std::string& value) {
  if (value == proxyHost_) return;
  proxyHost_ = value;
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetProxyHost(value);
}

void TWebServicesConf::SetProxyPort(const std::string& value) {
  if (value == proxyPort_) return;
  proxyPort_ = value;
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetProxyPort(value);
}

void TWebServicesConf::SetProxyUser(const std::string& value) {
  if (value == proxyUser_) return;
  proxyUser_ = value;
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetProxyUser(value);
}

void TWebServicesConf::SetProxyPass(const std::string& value) {
  if (value == proxyPass_) return;
  proxyPass_ = value;
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetProxyPass(value);
}

void TWebServicesConf::SetTimeOut(int value) {
  if (value == timeOut_) return;
  timeOut_ = value;
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetTimeOut(value);
}

void TWebServicesConf::SetSSLType(TSSLType value) {
  if (value == sslType_) return;
  sslType_ = value;
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetSSLType(value);
}

// Empty text means that the file gave no table, and LerParams then turns to the resource: no path,
// no regular file there, or a file without content. A file that exists but is too large, or whose
// size cannot be read, throws instead of being passed over.
std::string TWebServicesConf::LerTabelaDoArquivo() {
  const std::string arquivo = fpConfiguracoes.Arquivos().IniServicos();
  std::error_code ec;
  if (arquivo.empty() || !std::filesystem::is_regular_file(arquivo, ec)) return {};
  const auto tamanho = std::filesystem::file_size(arquivo, ec);
  if (ec || tamanho > kTamanhoMaximoTabela)
    throw EZefoDFeException("Arquivo de serviços inválido: " + arquivo);
  // Loaded after the size check, so an oversized file is refused before its content takes memory.
  rtl::TStringList linhas;
  linhas.LoadFromFile(arquivo);
  // Lines are joined with CR LF between them and none after the last: "a" and "b" become "a", CR
  // LF, "b".
  std::string texto;
  for (int i = 0; i < linhas.Count(); ++i) {
    if (i > 0) texto += "\r\n";
    texto += linhas[i];
  }
  return texto;
}

// The last source of the table, so a missing resource throws: there is nothing further to fall
// back on.
std::string TWebServicesConf::LerTabelaDoRecurso() {
  const auto dados = resources::AcharRecurso(ResourceName);
  if (!dados) throw rtl::EResNotFound("Resource " + ResourceName + " not found");
  return fiscal::AnsiParaTexto(*dados);
}

// The file replaces the resource as a whole; the two are not merged, so a file with a few entries
// hides the rest of the built-in table. The current table is replaced after the reading, and an
// exception there leaves it as it was.
void TWebServicesConf::LerParams() {
  std::string texto = LerTabelaDoArquivo();
  if (texto.empty()) texto = LerTabelaDoRecurso();
  params_.SetText(texto);
}

// Values the facade must know go through their setters, which inform the facade of this
// configuration and not that of the source. The time zone object is copied into, so the two
// configurations do not share it.
void TWebServicesConf::Assign(const TWebServicesConf& de) {
  ResourceName = de.ResourceName;
  Visualizar = de.Visualizar;
  SetUF(de.UF());
  Ambiente = de.Ambiente;
  SetProxyHost(de.ProxyHost());
  SetProxyPort(de.ProxyPort());
  SetProxyUser(de.ProxyUser());
  SetProxyPass(de.ProxyPass());
  AguardarConsultaRet = de.AguardarConsultaRet;
  SetTentativas(de.Tentativas());
  SetIntervaloTentativas(de.IntervaloTentativas());
  AjustaAguardaConsultaRet = de.AjustaAguardaConsultaRet;
  Salvar = de.Salvar;
  params_.Assign(de.Params());
  SetTimeOut(de.TimeOut());
  SetSSLType(de.SSLType());
  QuebradeLinha = de.QuebradeLinha;
  timeZoneConf_->Assign(de.TimeZoneConf());
}

void TWebServicesConf::GravarIni(rtl::TMemIniFile& ini) const {
  ini.WriteString(kSecaoDFe, "UF", uf_);
  ini.WriteInteger(kSecaoDFe, "TimeZone.Modo", timeZoneConf_->ModoDeteccao());
  ini.WriteString(kSecaoDFe, "TimeZone.Str", timeZoneConf_->TimeZoneStr());
  ini.WriteString(kSecaoDFe, "Proxy.Host", proxyHost_);
  ini.WriteString(kSecaoDFe, "Proxy.Port", proxyPort_);
  ini.WriteString(kSecaoDFe, "Proxy.User", proxyUser_);
  // Scrambled with the host as it will be read back: the file drops the blanks around a value,
  // and a password scrambled with a host typed with them came back as other bytes.
  ini.WriteString(
      kSecaoDFe, "Proxy.Pass",
      rtl::CodificarBase64(fiscal::EmbaralharComChave(proxyPass_, rtl::Trim(proxyHost_))));
  // From here on the values belong to one session; the proxy, state and time zone above are common
  // to all sessions in the file.
  const std::string& s = fpConfiguracoes.SessaoIni();
  if (s.empty()) return;
  ini.WriteInteger(s, "Ambiente", Ambiente);
  ini.WriteBool(s, "Visualizar", Visualizar);
  ini.WriteBool(s, kChaveSalvarWS, Salvar);
  ini.WriteBool(s, "AjustaAguardaConsultaRet", AjustaAguardaConsultaRet);
  // Written whole: as a 32-bit signed number a wait over some 24 days went out negative and was
  // lost when read back.
  ini.WriteInt64(s, "AguardarConsultaRet", AguardarConsultaRet);
  ini.WriteInteger(s, "Timeout", timeOut_);
  ini.WriteInt64(s, "IntervaloTentativas", intervaloTentativas_);
  ini.WriteInteger(s, "Tentativas", tentativas_);
  ini.WriteInteger(s, "SSLType", sslType_);
  ini.WriteString(s, "QuebradeLinha", QuebradeLinha);
}

// Current values are the defaults of nearly every read, so a file with few keys changes little
// else. Waits, ordinals and the state are checked before they replace a value.
void TWebServicesConf::LerIni(const rtl::TMemIniFile& ini) {
  SetUF(ini.ReadString(kSecaoDFe, "UF", uf_));
  timeZoneConf_->SetModoDeteccao(
      LerOrdinal(ini, kSecaoDFe, "TimeZone.Modo", timeZoneConf_->ModoDeteccao(), fiscal::tzManual));
  try {
    timeZoneConf_->SetTimeZoneStr(
        ini.ReadString(kSecaoDFe, "TimeZone.Str", timeZoneConf_->TimeZoneStr()));
  } catch (const rtl::Exception&) {
    // A malformed offset keeps the former text; the rest of the file is still read.
  }
  // The host must be set before the password is read: it is the key that undoes the scrambling.
  // GravarIni used the trimmed host, which is the form the file gives back.
  SetProxyHost(ini.ReadString(kSecaoDFe, "Proxy.Host", proxyHost_));
  SetProxyPort(ini.ReadString(kSecaoDFe, "Proxy.Port", proxyPort_));
  SetProxyUser(ini.ReadString(kSecaoDFe, "Proxy.User", proxyUser_));
  SetProxyPass(fiscal::EmbaralharComChave(
      rtl::DecodificarBase64(ini.ReadString(kSecaoDFe, "Proxy.Pass", "")), proxyHost_));
  const std::string& s = fpConfiguracoes.SessaoIni();
  if (s.empty()) return;
  Ambiente = LerOrdinal(ini, s, "Ambiente", Ambiente, fiscal::taHomologacao);
  Visualizar = ini.ReadBool(s, "Visualizar", Visualizar);
  Salvar = ini.ReadBool(s, kChaveSalvarWS, ini.ReadBool(s, "Salvar", Salvar));
  AjustaAguardaConsultaRet = ini.ReadBool(s, "AjustaAguardaConsultaRet", AjustaAguardaConsultaRet);
  AguardarConsultaRet = LerEspera(ini, s, "AguardarConsultaRet", AguardarConsultaRet);
  SetTimeOut(ini.ReadInteger(s, "Timeout", timeOut_));
  SetIntervaloTentativas(LerEspera(ini, s, "IntervaloTentativas", intervaloTentativas_));
  SetTentativas(ini.ReadInteger(s, "Tentativas", tentativas_));
  SetSSLType(LerOrdinal(ini, s, "SSLType", sslType_, LT_SSHv2));
  QuebradeLinha = ini.ReadString(s, "QuebradeLinha", QuebradeLinha);
}

// ---- TCertificadosConf ----

// The facade drops its PFX data when its file or serial number changes (they may be bytes it read
// from the former file). PFX data given here is still this configuration's, as what it saves and
// what a restart reads shows: the facade gets it back, or it would sign with nothing, or with the
// certificate of the file or the serial number instead.
void TCertificadosConf::DevolverDadosPFX() {
  TDFeSSL* ssl = fpConfiguracoes.SSLDoDono();
  // Comparing first spares the facade a needless reload when it still has the same bytes. With no
  // PFX data stored here nothing is given back, and the file or the serial number stays the
  // source.
  if (ssl && !dadosPFX_.empty() && ssl->DadosPFX() != dadosPFX_) ssl->SetDadosPFX(dadosPFX_);
}

// The order matters: the facade drops its PFX data on receiving the new file, so the data can be
// given back only after that call.
void TCertificadosConf::SetArquivoPFX(const std::string& value) {
  if (value == arquivoPFX_) return;
  arquivoPFX_ = value;
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetArquivoPFX(value);
  DevolverDadosPFX();
}

void TCertificadosConf::SetDadosPFX(const std::string& value) {
  // Equal data is no reason to return at once: the facade may have dropped its copy since, and
  // setting the same bytes again restores it.
  if (value == dadosPFX_) {
    DevolverDadosPFX();
    return;
  }
  dadosPFX_ = value;
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetDadosPFX(value);
}

// Normalised before the comparison, so "0a1b" and "0A1B" count as the same number. Without this,
// another spelling would make the facade drop what it holds for no real change.
void TCertificadosConf::SetNumeroSerie(const std::string& value) {
  const std::string ns = rtl::Trim(rtl::UpperCase(rtl::StringReplace(value, " ", "")));
  if (ns == numeroSerie_) return;
  numeroSerie_ = ns;
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetNumeroSerie(ns);
  DevolverDadosPFX();
}

// The password is held scrambled and rebuilt on each call. senha_ and chaveSenha_ form a pair: one
// replaced without the other gives a different password.
std::string TCertificadosConf::Senha() const {
  return fiscal::EmbaralharComChave(senha_, chaveSenha_);
}

// GuardarSenha fills the pair; the facade receives the plain value, and just when GuardarSenha
// returns true.
void TCertificadosConf::SetSenha(const std::string& value) {
  if (!GuardarSenha(value, senha_, chaveSenha_)) return;
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetSenha(value);
}

// The PFX data goes first. The serial number and file setters give the stored data back to the
// facade, and that must be the source's data by then, not the former one. An empty source likewise
// clears it first, so nothing old is returned.
void TCertificadosConf::Assign(const TCertificadosConf& de) {
  SetDadosPFX(de.DadosPFX());
  SetSenha(de.Senha());
  SetNumeroSerie(de.NumeroSerie());
  SetArquivoPFX(de.ArquivoPFX());
  VerificarValidade = de.VerificarValidade;
}

// PFX data, scrambled password and key are raw bytes, which a line of text could not carry
// unchanged, hence Base64. The password and its key must both be written, as neither gives the
// password alone.
void TCertificadosConf::GravarIni(rtl::TMemIniFile& ini) const {
  ini.WriteString(kSecaoDFe, "ArquivoPFX", arquivoPFX_);
  ini.WriteString(kSecaoDFe, "NumeroSerie", numeroSerie_);
  ini.WriteString(kSecaoDFe, "DadosPFX", rtl::CodificarBase64(dadosPFX_));
  ini.WriteString(kSecaoDFe, "Senha", rtl::CodificarBase64(senha_));
  ini.WriteString(kSecaoDFe, "FK", rtl::CodificarBase64(chaveSenha_));
  ini.WriteBool(kSecaoDFe, "VerificarValidade", VerificarValidade);
}

// For the binary values the default is the current one encoded, so an absent key decodes to the
// same bytes. The PFX data comes last of the three sources: the setters before it may hand the
// former data back to the facade, and this call then replaces it.
void TCertificadosConf::LerIni(const rtl::TMemIniFile& ini) {
  SetArquivoPFX(ini.ReadString(kSecaoDFe, "ArquivoPFX", arquivoPFX_));
  SetNumeroSerie(ini.ReadString(kSecaoDFe, "NumeroSerie", numeroSerie_));
  SetDadosPFX(rtl::DecodificarBase64(
      ini.ReadString(kSecaoDFe, "DadosPFX", rtl::CodificarBase64(dadosPFX_))));
  // The file holds the password already scrambled, so the pair is filled directly; SetSenha would
  // treat these bytes as a plain password. Senha() must not be called until the key below is read
  // too.
  senha_ = rtl::DecodificarBase64(ini.ReadString(kSecaoDFe, "Senha", rtl::CodificarBase64(senha_)));
  chaveSenha_ =
      rtl::DecodificarBase64(ini.ReadString(kSecaoDFe, "FK", rtl::CodificarBase64(chaveSenha_)));
  // The facade must load the certificate with the password just read, not the former one.
  if (TDFeSSL* ssl = fpConfiguracoes.SSLDoDono()) ssl->SetSenha(Senha());
  VerificarValidade = ini.ReadBool(kSecaoDFe, "VerificarValidade", VerificarValidade);
}

// ---- TOrdenacaoPath ----

std::string TOrdenacaoPathItem::GetDisplayName() const {
  // Without a default branch, a value outside the enumeration ends in the same answer as opNenhum.
  switch (Item) {
    case opCNPJ:
      return "CNPJ";
    case opModelo:
      return "Modelo";
    case opData:
      return "Data";
    case opLiteral:
      return "Literal";
    case opNenhum:
      break;
  }
  return "(nenhum)";
}

// Items are held by pointer, so the returned reference stays valid when later additions make the
// vector grow; it ends when the item is removed.
TOrdenacaoPathItem& TOrdenacaoPath::Add() {
  items_.push_back(std::make_unique<TOrdenacaoPathItem>());
  return *items_.back();
}

// Valid indexes run from 0 to Count() - 1; the check comes before the cast, which would turn -1
// into a huge position.
TOrdenacaoPathItem& TOrdenacaoPath::Items(int index) {
  if (index < 0 || index >= Count()) rtl::ThrowListIndexError(index);
  return *items_[static_cast<size_t>(index)];
}

const TOrdenacaoPathItem& TOrdenacaoPath::Items(int index) const {
  if (index < 0 || index >= Count()) rtl::ThrowListIndexError(index);
  return *items_[static_cast<size_t>(index)];
}

// ---- TArquivosConf ----

std::string TArquivosConf::PathSalvar() const {
  // The default is worked out on first use and kept in the field, so even this const call writes
  // to the object. Without an owner an empty folder stays empty. A folder set without a final
  // slash gets it here, so callers can append a name directly.
  if (pathSalvar_.empty() && fpConfiguracoes.Owner()) pathSalvar_ = rtl::PastaDeDados() + "Docs";
  pathSalvar_ = ComBarraFinal(pathSalvar_);
  return pathSalvar_;
}

std::string TArquivosConf::PathSchemas() const {
  if (pathSchemas_.empty() && fpConfiguracoes.Owner())
    pathSchemas_ = rtl::PastaDoExecutavel() + "Schemas";
  pathSchemas_ = ComBarraFinal(pathSchemas_);
  return pathSchemas_;
}

std::string TArquivosConf::IniServicos() const {
  // The default name uses the ResourceName in force at the first call and is then kept, so
  // ResourceName must be set before this is first asked for. It also needs the web services
  // section to exist already.
  if (iniServicos_.empty() && fpConfiguracoes.Owner())
    iniServicos_ = rtl::PastaDoExecutavel() + fpConfiguracoes.WebServices().ResourceName + ".ini";
  return iniServicos_;
}

// A folder by day exists only inside one by month. Turning months off therefore turns days off,
// and turning days on in the next setter turns months on; turning days off leaves months alone.
void TArquivosConf::SetSepararPorMes(bool value) {
  separarPorMes_ = value;
  if (!value) separarPorDia_ = false;
}

void TArquivosConf::SetSepararPorDia(bool value) {
  separarPorDia_ = value;
  if (value) separarPorMes_ = true;
}

std::string TArquivosConf::GetPath(const std::string& APath, const std::string& ALiteral,
                                   const std::string& CNPJ, rtl::TDateTime Data,
                                   const std::string& ModeloDescr) {
  std::string dir = APath.empty() ? PathSalvar() : APath;
  // An order that already has items is used as it stands. An empty one is filled from the switches
  // in the sequence CNPJ, model, date, literal, which is the nesting of the folders from the
  // outside in.
  if (ordenacaoPath_.Count() == 0) {
    if (SepararPorCNPJ) ordenacaoPath_.Add().Item = opCNPJ;
    if (SepararPorModelo) ordenacaoPath_.Add().Item = opModelo;
    if (SepararPorAno || separarPorMes_ || separarPorDia_) ordenacaoPath_.Add().Item = opData;
    if (AdicionarLiteral) ordenacaoPath_.Add().Item = opLiteral;
  }
  // Adds one level, with a slash only where one is missing. An empty start gets none, so the path
  // stays relative instead of beginning at the root.
  const auto acrescentar = [&dir](const std::string& parte) {
    if (!dir.empty() && dir.back() != '/') dir += '/';
    dir += parte;
  };
  TZefoDFe* dono = fpConfiguracoes.Owner();
  for (int i = 0; i < ordenacaoPath_.Count(); ++i) {
    switch (ordenacaoPath_.Items(i).Item) {
      case opCNPJ: {
        // The number may come from a file of another system: no more digits than a CNPJ has,
        // so that the folder can be made.
        std::string digitos = fiscal::ExtrairDigitos(CNPJ).substr(0, kDigitosCNPJ);
        // Without digits in the argument, the certificate's number stands in. When that gives none
        // either, or there is no owner, the level is left out.
        if (digitos.empty() && dono) digitos = fiscal::ExtrairDigitos(dono->SSL().CertCNPJ());
        if (!digitos.empty()) acrescentar(digitos);
        break;
      }
      case opModelo: {
        std::string modelo = ModeloDescr;
        if (modelo.empty() && dono) modelo = dono->GetNomeModeloDFe();
        acrescentar(modelo);
        break;
      }
      case opData: {
        // A date of 0 means that none was given, and the current moment is used.
        const rtl::TDateTime data = Data == 0 ? rtl::Now() : Data;
        // For 5 March 2024 with year, month and day on, this adds "2024/03/05". Without the year
        // the month carries it, "202403/05", so the same month of two years does not share a
        // folder.
        if (SepararPorAno) acrescentar(rtl::FormatDateTime("yyyy", data));
        if (separarPorMes_) {
          acrescentar(rtl::FormatDateTime(SepararPorAno ? "mm" : "yyyymm", data));
          if (separarPorDia_) acrescentar(rtl::FormatDateTime("dd", data));
        }
        break;
      }
      case opLiteral: {
        // The literal is not added when the path already ends with it: "/d/Evento/" and "Evento"
        // stay as they are. The final slash is dropped from a copy, so the comparison sees the
        // name.
        std::string semBarra = dir;
        if (!semBarra.empty() && semBarra.back() == '/') semBarra.pop_back();
        if (!ALiteral.empty() && !semBarra.ends_with(ALiteral)) acrescentar(ALiteral);
        break;
      }
      case opNenhum:
        break;
    }
  }
  // Asking for a path also creates it, so this is not a mere query. The result ends with a slash
  // only when the base had one and no level was added; callers must not count on it.
  files::CriarPasta(dir);
  return dir;
}

// The getters of the source supply its defaults, so a folder it never set arrives here as an
// explicit one. Old order items are cleared first, or the copied ones would be appended to them.
void TArquivosConf::Assign(const TArquivosConf& de) {
  SetPathSalvar(de.PathSalvar());
  SetPathSchemas(de.PathSchemas());
  SetIniServicos(de.IniServicos());
  Salvar = de.Salvar;
  AdicionarLiteral = de.AdicionarLiteral;
  SepararPorCNPJ = de.SepararPorCNPJ;
  SepararPorModelo = de.SepararPorModelo;
  SepararPorAno = de.SepararPorAno;
  SetSepararPorMes(de.SepararPorMes());
  SetSepararPorDia(de.SepararPorDia());
  ordenacaoPath_.Clear();
  for (int i = 0; i < de.OrdenacaoPath().Count(); ++i)
    ordenacaoPath_.Add().Assign(de.OrdenacaoPath().Items(i));
}

// Folders are written through their getters, so defaults become fixed paths in the file. The order
// of the levels is not written; the switches are.
void TArquivosConf::GravarIni(rtl::TMemIniFile& ini) const {
  const std::string& s = fpConfiguracoes.SessaoIni();
  if (s.empty()) return;
  ini.WriteBool(s, "Salvar", Salvar);
  ini.WriteString(s, "PathSalvar", PathSalvar());
  ini.WriteString(s, "PathSchemas", PathSchemas());
  ini.WriteString(s, "IniServicos", IniServicos());
  ini.WriteBool(s, "AdicionarLiteral", AdicionarLiteral);
  ini.WriteBool(s, "SepararPorCNPJ", SepararPorCNPJ);
  ini.WriteBool(s, "SepararPorModelo", SepararPorModelo);
  ini.WriteBool(s, "SepararPorAno", SepararPorAno);
  ini.WriteBool(s, "SepararPorMes", separarPorMes_);
  ini.WriteBool(s, "SepararPorDia", separarPorDia_);
}

void TArquivosConf::LerIni(const rtl::TMemIniFile& ini) {
  const std::string& s = fpConfiguracoes.SessaoIni();
  if (s.empty()) return;
  Salvar = ini.ReadBool(s, "Salvar", Salvar);
  // The raw fields are read and used as defaults, without the getters: an unset folder stays unset
  // here and gets its default and final slash when first asked for.
  pathSalvar_ = ini.ReadString(s, "PathSalvar", pathSalvar_);
  pathSchemas_ = ini.ReadString(s, "PathSchemas", pathSchemas_);
  iniServicos_ = ini.ReadString(s, "IniServicos", iniServicos_);
  AdicionarLiteral = ini.ReadBool(s, "AdicionarLiteral", AdicionarLiteral);
  SepararPorCNPJ = ini.ReadBool(s, "SepararPorCNPJ", SepararPorCNPJ);
  SepararPorModelo = ini.ReadBool(s, "SepararPorModelo", SepararPorModelo);
  SepararPorAno = ini.ReadBool(s, "SepararPorAno", SepararPorAno);
  // Month before day: a file with month 0 and day 1 ends with both on. The other way round, the
  // month setter would switch the day off again.
  SetSepararPorMes(ini.ReadBool(s, "SepararPorMes", separarPorMes_));
  SetSepararPorDia(ini.ReadBool(s, "SepararPorDia", separarPorDia_));
}

// ---- TConfiguracoes ----

TConfiguracoes::TConfiguracoes(fiscal::TZefoComponent* AOwner) {
  // A null owner is allowed and gives a free-standing configuration. One of another type is
  // refused here, since the facade and the model name are taken from TZefoDFe.
  if (AOwner) {
    owner_ = dynamic_cast<TZefoDFe*>(AOwner);
    if (!owner_) throw EZefoDFeException("Owner de TConfiguracoes deve ser do tipo TZefoDFe");
  }
}

TConfiguracoes::~TConfiguracoes() = default;

// The constructor leaves the sections unmade, so this has to run before any of them is used. The
// sections receive this object by reference and so must not outlive it.
void TConfiguracoes::Inicializar() {
  geral_ = CriarGeralConf();
  webServices_ = CriarWebServicesConf();
  certificados_ = CriarCertificadosConf();
  arquivos_ = CriarArquivosConf();
}

// Null without an owner, which is why callers test the result before use. The facade belongs to
// the owner and must not be deleted.
TDFeSSL* TConfiguracoes::SSLDoDono() const {
  return owner_ ? &owner_->SSL() : nullptr;
}

std::unique_ptr<TGeralConf> TConfiguracoes::CriarGeralConf() {
  return std::make_unique<TGeralConf>(*this);
}

std::unique_ptr<TWebServicesConf> TConfiguracoes::CriarWebServicesConf() {
  return std::make_unique<TWebServicesConf>(*this);
}

std::unique_ptr<TCertificadosConf> TConfiguracoes::CriarCertificadosConf() {
  return std::make_unique<TCertificadosConf>(*this);
}

std::unique_ptr<TArquivosConf> TConfiguracoes::CriarArquivosConf() {
  return std::make_unique<TArquivosConf>(*this);
}

// Only the four sections are copied; the owner stays, so the values reach this object's facade.
void TConfiguracoes::Assign(const TConfiguracoes& de) {
  Geral().Assign(de.Geral());
  WebServices().Assign(de.WebServices());
  Certificados().Assign(de.Certificados());
  Arquivos().Assign(de.Arquivos());
}

void TConfiguracoes::GravarIni(rtl::TMemIniFile& AIni) const {
  Geral().GravarIni(AIni);
  WebServices().GravarIni(AIni);
  Certificados().GravarIni(AIni);
  Arquivos().GravarIni(AIni);
}

// SessaoIni must name the same section as when the file was written; under another name the
// session's keys are absent and the current values mostly remain.
void TConfiguracoes::LerIni(const rtl::TMemIniFile& AIni) {
  Geral().LerIni(AIni);
  WebServices().LerIni(AIni);
  Certificados().LerIni(AIni);
  Arquivos().LerIni(AIni);
}

// Unlike the reading in TWebServicesConf, a missing file is an error here, with no resource to
// fall back on: the caller named this file. The current table is replaced only in the last step,
// after the checks and the loading.
void TConfiguracoes::LerParams(const std::string& NomeArqParams) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(NomeArqParams, ec))
    throw EZefoDFeException("Arquivo de Parâmetro não encontrado: " + NomeArqParams);
  // Bounded as the table read from the services file is: a larger file is no such table, and
  // read whole it would take that much memory.
  const auto tamanho = std::filesystem::file_size(NomeArqParams, ec);
  if (ec || tamanho > kTamanhoMaximoTabela)
    throw EZefoDFeException("Arquivo de Parâmetro inválido: " + NomeArqParams);
  rtl::TStringList linhas;
  linhas.LoadFromFile(NomeArqParams);
  WebServices().SetParams(linhas);
}

}  // namespace dfe
