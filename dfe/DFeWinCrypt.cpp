/*
 * Implements a certificate back end over the store layer, with free functions that read one
 * certificate context and a class that holds the loaded one. Loading takes PFX bytes, a PFX file
 * or a serial number, in that order, fills the certificate data and hands the password to a
 * hardware token as its PIN. Signing and verifying share one path: the digest is mapped to an
 * algorithm id, the stream is hashed in blocks, and failures get the last error code appended.
 * Unloading comes first in each loading, since it withdraws the PIN and drops the store, the
 * certificate and the cached PFX.
 */
#include "dfe/DFeWinCrypt.h"

#include <openssl/asn1.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <istream>
#include <set>
#include <sstream>
#include <vector>

#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeException.h"
#include "fiscal/DigestType.h"
#include "platform/crypto/HashAssinatura.h"
#include "platform/crypto/Interacao.h"
#include "platform/crypto/UltimoErro.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

constexpr size_t kTamanhoBlocoWin = 32768;
constexpr uint32_t kSemPropriedadeChave = 0x8009200B;  // a certificate without a key
// The two values are told apart by their lowest bit: GetCertIsHardware computes 1 & 1 = 1 for
// hardware and 2 & 1 = 0 for software.
constexpr uint32_t kImplementacaoHardware = 1;
constexpr uint32_t kImplementacaoSoftware = 2;
constexpr uint32_t kParametroImplementacao = 3;

// Serial numbers whose PIN was handed to their token, exactly: one entry per serial.
std::set<std::string>& ListaPIN() {
  // One set for the whole process, so a second object that loads the same serial does not hand the
  // PIN over again.
  static std::set<std::string> lista;
  return lista;
}

// A digest without a name is shown by its enum number, so the error texts built from this still
// tell which one was asked for.
std::string NomeDigest(TSSLDgst digest) {
  const char* nome = fiscal::NomeDoDigest(digest);
  return nome ? std::string(nome) : std::to_string(static_cast<int>(digest));
}

// 0 for a digest the Windows services do not know.
uint32_t AlgIdDoDigest(TSSLDgst digest) {
  // dgstSHA and dgstSHA1 share one id. CalcHash and ValidarHash test for 0 and raise before they
  // touch the stream or the certificate.
  switch (digest) {
    case dgstMD2:
      return crypto::algid::kMD2;
    case dgstMD4:
      return crypto::algid::kMD4;
    case dgstMD5:
      return crypto::algid::kMD5;
    case dgstSHA:
    case dgstSHA1:
      return crypto::algid::kSHA1;
    case dgstSHA256:
      return crypto::algid::kSHA256;
    case dgstSHA512:
      return crypto::algid::kSHA512;
    default:
      return 0;
  }
}

// Runs a hashing step; any failure is raised again with the thread's last error appended, as
// the Windows back end reports the steps after choosing the algorithm.
template <typename F>
auto ComUltimoErro(F&& passo) -> decltype(passo()) {
  // The return type follows the step, so the same wrapper serves the text of CalcHash and the bool
  // of ValidarHash. The last error is read only in the handler, so a step that wants a certain
  // code in the message must set it just before it throws.
  try {
    return passo();
  } catch (const rtl::Exception& e) {
    throw EZefoDFeException(e.Message() + " , erro: $" + GetLastErrorAsHexaStr());
  }
}

// A digest of the stream's whole content, read from its start in pieces of 32 KiB.
std::unique_ptr<crypto::THash> ResumirStreamWin(std::istream& stream, TSSLDgst digest) {
  auto hash = crypto::THash::Criar(AlgIdDoDigest(digest));
  if (!hash) {
    // Only a refused algorithm gets a text naming the digest. The other failures give just the
    // name of the step, and ComUltimoErro adds the code.
    if (crypto::UltimoErro() == crypto::erro::kAlgoritmoInvalido)
      throw EZefoDFeException("O Provedor de Criptografia não suporta o algoritmo: " +
                              NomeDigest(digest));
    throw EZefoDFeException("CryptCreateHash");
  }
  // A stream already read to its end keeps its fail bit, and seekg does not move while that is
  // set; without the clear, a second pass over the same stream would hash nothing.
  stream.clear();
  stream.seekg(0, std::ios::beg);
  std::vector<char> buffer(kTamanhoBlocoWin);
  // The last, short read sets the end and fail bits, yet its bytes are still counted by gcount and
  // added before the loop stops. A stream of 70000 bytes goes in as 32768, 32768 and 4464; an
  // empty one leaves at the first read and gives the digest of no bytes.
  while (stream) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize lidos = stream.gcount();
    if (lidos < 1) break;
    if (!hash->Adicionar(std::string_view(buffer.data(), static_cast<size_t>(lidos))))
      throw EZefoDFeException("CryptHashData");
  }
  // A read that failed ends the loop as the end does: the digest of a part is no digest.
  if (stream.bad()) throw rtl::EInOutError("Stream read error");
  return hash;
}

// Cuts spaces and control bytes (0 to 32) at both ends. The unsigned casts keep accented bytes,
// which would be negative, and so below 32, where char is signed. A text made only of such bytes
// becomes empty.
std::string TrimBytesWin(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  return s.substr(a, b - a);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Functions of the unit

std::string GetLastErrorAsHexaStr(uint32_t codigo) {
  return crypto::ErroComoHexa(codigo == 0 ? crypto::UltimoErro() : codigo);
}

std::string GetProviderErrorMessage(uint32_t codigo) {
  // Resolved once here, so that the case chosen and the code shown in the default text belong to
  // the same error.
  if (codigo == 0) codigo = crypto::UltimoErro();
  switch (codigo) {
    case crypto::erro::kProvedorInexistente:
      return "Provedor de Criptografia não encontrado. Verifique a configuração do Certificado";
    case crypto::erro::kRecipienteInvalido:
      return "O recipiente da chave não pôde ser aberto";
    case crypto::erro::kChaveCorrompida:
      return "Estrutura de Chave obtida no Provedor de Criptografia está corrompida";
    default:
      return "Falha em obter Provedor de Criptografia do Certificado. Erro: " +
             GetLastErrorAsHexaStr(codigo);
  }
}

// CarregarCertificado compares this text exactly with the configured NumeroSerie, and it is also
// the key in ListaPIN. The bytes 00 A1 2B give "00A12B", which neither "A12B" nor "00a12b"
// matches.
std::string GetSerialNumber(const crypto::TCertContext& contexto) {
  return fiscal::BinarioParaHex(contexto.SerieBytes());
}

std::string GetHashSHA1(const crypto::TCertContext& contexto) {
  std::string hash = contexto.HashSHA1();
  if (hash.empty()) throw EZefoDFeException("GetHashSHA1: Erro obtendo \"CERT_HASH_PROP_ID\"");
  return fiscal::BinarioParaHex(hash);
}

// The name returned by OpenSSL still belongs to the certificate, so it is only read here and must
// not be freed; the same holds for the issuer below.
std::string GetSubjectName(const crypto::TCertContext& contexto) {
  return crypto::NomeComoTexto(X509_get_subject_name(contexto.Certificado()));
}

std::string GetIssuerName(const crypto::TCertContext& contexto) {
  return crypto::NomeComoTexto(X509_get_issuer_name(contexto.Certificado()));
}

rtl::TDateTime GetNotAfter(const crypto::TCertContext* contexto) {
  return contexto != nullptr ? crypto::FimDaValidadeLocal(contexto->Certificado()) : 0;
}

bool GetCertIsHardware(const crypto::TCertContext& contexto) {
  // A missing key raises instead of answering false; LerInfoCertificado relies on this to record
  // an unknown type rather than A1.
  if (!contexto.TemChavePrivada())
    throw EZefoDFeException(GetProviderErrorMessage(kSemPropriedadeChave));
  return (GetCSPProviderParamDWord(contexto, kParametroImplementacao) & 1) != 0;
}

uint32_t GetCSPProviderParamDWord(const crypto::TCertContext& contexto, uint32_t parametro) {
  // An unknown parameter and a certificate without a key raise with the same fixed code, not with
  // the thread's last error.
  if (parametro != kParametroImplementacao || !contexto.TemChavePrivada())
    throw EZefoDFeException("GetCSPProviderParamDWord. Erro:" +
                            GetLastErrorAsHexaStr(crypto::erro::kArgumentoInvalido));
  return contexto.ChaveEmHardware() ? kImplementacaoHardware : kImplementacaoSoftware;
}

uint32_t GetCNGProviderParamDWord(const crypto::TCertContext& contexto,
                                  const std::string& propriedade) {
  constexpr uint32_t kNaoSuportado = 0x80090029;
  if (propriedade != "Impl Type" || !contexto.TemChavePrivada())
    throw EZefoDFeException("GetCNGProviderParamDWord. Erro: " +
                            GetLastErrorAsHexaStr(kNaoSuportado));
  return contexto.ChaveEmHardware() ? kImplementacaoHardware : kImplementacaoSoftware;
}

crypto::TInfoProvedor GetProviderInfo(const crypto::TCertContext& contexto) {
  if (!contexto.TemChavePrivada())
    throw EZefoDFeException(GetProviderErrorMessage(kSemPropriedadeChave));
  return contexto.InfoProvedor();
}

std::string GetCertExtensionName(const crypto::TCertContext& contexto, const std::string& oid) {
  using NomesPtr = rtl::CHandle<GENERAL_NAMES, GENERAL_NAMES_free>;
  int critico = 0;
  // The handle frees the decoded list on every return. The entries looked at below point into that
  // list, so the value is copied out before leaving. An absent extension and one that does not
  // decode both give null, and so an empty text.
  NomesPtr nomes(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(contexto.Certificado(), NID_subject_alt_name, &critico, nullptr)));
  if (!nomes) return "";
  for (int i = 0; i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
    const GENERAL_NAME* nome = sk_GENERAL_NAME_value(nomes.get(), i);
    if (nome->type != GEN_OTHERNAME) continue;
    char texto[80];
    // The last argument asks for the dotted number even when OpenSSL knows a name for the
    // identifier, because oid is compared in that form, as in "2.16.76.1.3.3".
    if (OBJ_obj2txt(texto, sizeof texto, nome->d.otherName->type_id, 1) <= 0 || oid != texto)
      continue;
    // An OCTET STRING, as the certificate policies ask, gives its content; so do the text
    // strings some authorities use instead (as in the OpenSSL back end), else their tag and a
    // length above 32 would stay in front of the number. The decoder has checked every length,
    // so only bytes present are taken. Any other type gives its encoding.
    const ASN1_TYPE* tipo = nome->d.otherName->value;
    std::string valor;
    switch (tipo->type) {
      case V_ASN1_OCTET_STRING:
      case V_ASN1_UTF8STRING:
      case V_ASN1_PRINTABLESTRING:
      case V_ASN1_IA5STRING:
        // Pointer and length are taken together, since the content may hold zero bytes and need
        // not end in one.
        valor.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(tipo->value.asn1_string)),
                     static_cast<size_t>(ASN1_STRING_length(tipo->value.asn1_string)));
        break;
      default: {
        // With a null pointer i2d_ASN1_TYPE allocates the buffer itself, so it has to be released
        // here. A failed encoding leaves valor empty, and freeing null does nothing.
        unsigned char* der = nullptr;
        int n = i2d_ASN1_TYPE(tipo, &der);
        if (n > 0) valor.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(n));
        OPENSSL_free(der);
      }
    }
    // The first entry with the identifier decides, even when its value is empty; later ones are
    // not looked at.
    return TrimBytesWin(valor);
  }
  return "";
}

std::string GetCNPJFromExtensions(const crypto::TCertContext& contexto) {
  // Keeps at most 14 characters. The CPF is tried only when this is empty: a CNPJ entry with a
  // letter in it ends as an empty result, not as the CPF.
  std::string cnpj = GetCertExtensionName(contexto, "2.16.76.1.3.3").substr(0, 14);
  if (cnpj.empty()) {
    // A holder's certificate: birth date (8 digits), then the CPF.
    std::string pessoa = GetCertExtensionName(contexto, "2.16.76.1.3.1");
    // The size test matters because substr raises for a start beyond the end. From
    // "3112199900000000191" the first 8 digits are skipped and the next 11 give "00000000191".
    if (pessoa.size() > 8) cnpj = pessoa.substr(8, 11);
  }
  // Read from bytes anyone can put in a certificate: digits or nothing, as the OpenSSL back end
  // reads them.
  return std::all_of(cnpj.begin(), cnpj.end(), [](char c) { return c >= '0' && c <= '9'; })
             ? cnpj
             : std::string();
}

std::string GetCertBase64(const crypto::TCertContext& contexto) {
  return rtl::CodificarBase64(contexto.DER());
}

crypto::TCertContextPtr PFXDataToCertContextWinApi(const std::string& dados,
                                                   const std::string& senha,
                                                   std::unique_ptr<crypto::TCertStore>& store) {
  // The checks run from format to password to import, so that each kind of failure gets its own
  // text; the import is tried only with data and password already accepted.
  if (!crypto::PFXIsPFXBlob(dados))
    throw EZefoDFeException("PFXDataToCertContextWinApi: DadosPFX informado não são válidos");
  if (!crypto::PFXVerifyPassword(dados, senha)) {
    // A file asking for more key derivation than any real one is refused unread: its data,
    // not the password, is what is wrong.
    if (crypto::UltimoErro() == crypto::erro::kDadosInvalidos)
      throw EZefoDFeException("PFXDataToCertContextWinApi: DadosPFX informado não são válidos");
    throw EZefoDFeException("PFXDataToCertContextWinApi: Senha informada está errada");
  }
  store = crypto::PFXImportCertStore(dados, senha, true);
  if (!store)
    throw EZefoDFeException("PFXDataToCertContextWinApi: Falha em \"PFXImportCertStore\" Erro: " +
                            GetLastErrorAsHexaStr());
  // Issuer certificates in the same PFX carry no key and are passed over; the first one with a key
  // is taken as the holder's.
  for (const auto& contexto : store->Certificados()) {
    if (contexto->TemChavePrivada()) return contexto;
  }
  throw EZefoDFeException(
      "PFXDataToCertContextWinApi: Falha ao localizar o Certificado com a Chave Privada.");
}

std::string ExportCertStoreToPFXData(const crypto::TCertContextPtr& contexto,
                                     const std::string& senha) {
  auto store = crypto::TCertStore::CriarMemoria();
  if (!store->Adicionar(contexto))
    throw EZefoDFeException(
        "ExportCertStoreToPFXData: Falha Importanto Certificado na Store. Erro: " +
        GetLastErrorAsHexaStr());
  // Has its own exception type, so a caller can tell a key that may not leave its store from other
  // export failures. It is tested before the chain is gathered.
  if (!crypto::PFXPodeExportar(*store))
    throw fiscal::EZefoDFeExceptionNoPrivateKey("Certificado não permite Exportar Chave Privada.");
  // The chain as far as known: issuers as contexts of their own, without keys.
  for (X509* emissor : crypto::CadeiaDoCertificado(*contexto)) {
    // The holder's certificate is already in the store with its key; adding it again from the
    // chain would put in a copy without one.
    if (emissor == contexto->Certificado()) continue;
    // The handle in dados releases one reference when it goes, so it must be given its own;
    // otherwise it would give up the one the chain's holder counts on.
    X509_up_ref(emissor);
    crypto::TDadosContexto dados;
    dados.certificado.reset(emissor);
    store->Adicionar(crypto::CriarContexto(std::move(dados)));
  }
  std::string pfx;
  if (!crypto::PFXExportCertStore(*store, senha, pfx))
    throw EZefoDFeException("ExportCertStoreToPFXData: Falha em \"PFXExportCertStoreEx\" Erro: " +
                            GetLastErrorAsHexaStr());
  return pfx;
}

// An absent token counts as success, like 0. A wrong or blocked PIN raises whatever reportarTodos
// says; other codes pass in silence unless it is true.
void CheckPINError(uint32_t codigo, bool reportarTodos) {
  switch (codigo) {
    case 0:
    case crypto::erro::kSemToken:
      return;
    case crypto::erro::kPINErrado:
      throw EZefoDFeException(
          "O cartão não pode ser acessado porque o PIN errado foi apresentado.");
    case crypto::erro::kPINBloqueado:
      throw EZefoDFeException(
          "O cartão não pode ser acessado porque o número máximo de tentativas de entrada de "
          "PIN foi atingido");
    default:
      if (reportarTodos)
        throw EZefoDFeException("Falha ao Definir PIN do Certificado. Erro: " +
                                GetLastErrorAsHexaStr(codigo));
  }
}

void SetCertificatePIN(const crypto::TCertContext& contexto, const std::string& PIN,
                       bool reportarTodos) {
  if (!contexto.TemChavePrivada())
    throw EZefoDFeException(GetProviderErrorMessage(kSemPropriedadeChave));
  // A software key has no token to receive the PIN, so the call ends quietly here; only a missing
  // key is an error.
  if (!contexto.ChaveEmHardware()) return;
  CheckPINError(crypto::DefinirPIN(contexto, PIN), reportarTodos);
}

// ---------------------------------------------------------------------------------------------
// TDFeWinCrypt

TDFeWinCrypt::TDFeWinCrypt(TDFeSSL& dfeSSL) : TDFeSSLCryptClass(dfeSSL) {
  TDFeSSLCryptClass::Clear();
}

TDFeWinCrypt::~TDFeWinCrypt() {
  // Unloading here also withdraws a PIN handed to the token. Nothing may escape, since an
  // exception leaving a destructor ends the program.
  try {
    TDFeWinCrypt::DescarregarCertificado();
  } catch (...) {
  }
}

crypto::TCertContext* TDFeWinCrypt::CertContextWinApi() {
  // Tests the flag and not the pointer: CarregarCertificadoPublico fills certificado_ without
  // setting the flag, so with the flag unset this loads the configured certificate in place of the
  // public one.
  if (!certificadoLido_) CarregarCertificado();
  return certificado_.get();
}

std::string TDFeWinCrypt::CertPFXData() {
  if (pfxData_.empty()) {
    // Loading must come before the test of DadosPFX, because it may fill that from ArquivoPFX; the
    // export is then needed only for a certificate found in a store. The result is kept until
    // Liberar.
    CarregarCertificadoSeNecessario();
    if (!FpDFeSSL.DadosPFX().empty())
      pfxData_ = FpDFeSSL.DadosPFX();
    else
      pfxData_ = ExportCertStoreToPFXData(certificado_, FpDFeSSL.Senha());
  }
  return pfxData_;
}

void TDFeWinCrypt::AbrirStore() {
  // A store already open is kept as it is, even if the configured name or location has changed
  // since; Liberar has to drop it before new settings count.
  if (store_) return;
  const auto local = FpDFeSSL.StoreLocation() == slLocalMachine ? crypto::TLocalStore::MaquinaLocal
                                                                : crypto::TLocalStore::UsuarioAtual;
  store_ = crypto::TCertStore::AbrirSistema(local, FpDFeSSL.StoreName(), true);
  if (!store_)
    throw EZefoDFeException(
        "TDFeWinCrypt. Erro ao abrir StoreName: " + FpDFeSSL.StoreName() +
        " Location: " + std::to_string(static_cast<int>(FpDFeSSL.StoreLocation())));
}

// Clears the cached PFX too, or CertPFXData would go on returning the previous certificate.
// arquivoLido_ and dadosDoArquivo_ stay on purpose: CarregarCertificado comes through here first
// and then needs them to tell whether DadosPFX came from the file.
void TDFeWinCrypt::Liberar() {
  certificado_.reset();
  store_.reset();
  pfxData_.clear();
}

void TDFeWinCrypt::CarregarCertificado() {
  DescarregarCertificado();
  Clear();

  const std::string& arquivo = FpDFeSSL.ArquivoPFX();
  // PFX data this back end read from the file stands for the file: it is read again, so that a
  // file replaced since (a renewed certificate copied over the old one) is the one loaded, as at
  // the first reading. Data the caller gave still wins, and a file gone leaves what was read.
  const bool lidosDoArquivo = !arquivo.empty() && arquivo == arquivoLido_ &&
                              !FpDFeSSL.DadosPFX().empty() &&
                              FpDFeSSL.DadosPFX() == dadosDoArquivo_;
  // On the first loading DadosPFX is empty and the file is read into it. On the second, DadosPFX
  // equals dadosDoArquivo_ and the path is unchanged, so the file is read again. If the caller has
  // set other bytes meanwhile, the comparison fails and those bytes are used without touching the
  // file.
  if ((FpDFeSSL.DadosPFX().empty() || lidosDoArquivo) && !arquivo.empty()) {
    // With the error code argument, a path that cannot be examined counts as no file instead of
    // raising a filesystem exception.
    std::error_code ec;
    if (std::filesystem::is_regular_file(arquivo, ec)) {
      std::string lidos = LerArquivoPFX(arquivo);
      // Path and bytes are recorded together with what goes into the facade; the next loading
      // compares both to recognise its own data.
      arquivoLido_ = arquivo;
      dadosDoArquivo_ = lidos;
      FpDFeSSL.SetDadosPFX(lidos);
    } else if (!lidosDoArquivo) {
      throw EZefoDFeException("Arquivo: " + arquivo + " não encontrado");
    }
  }

  if (!FpDFeSSL.DadosPFX().empty()) {
    certificado_ = PFXDataToCertContextWinApi(FpDFeSSL.DadosPFX(), FpDFeSSL.Senha(), store_);
  } else {
    const std::string& serie = FpDFeSSL.NumeroSerie();
    if (serie.empty())
      throw EZefoDFeException("DadosPFX, ArquivoPFX ou NumeroSerie não especificados !");
    AbrirStore();
    for (const auto& contexto : store_->Certificados()) {
      if (GetSerialNumber(*contexto) == serie) {
        certificado_ = contexto;
        break;
      }
    }
    if (!certificado_) throw EZefoDFeException("Certificado \"" + serie + "\" não encontrado!");
  }
  if (!certificado_) throw EZefoDFeException("Certificado Digital não encontrado!");

  // The type is asked for here because the PIN step below depends on it.
  LerInfoCertificado(DadosCertificado(), *certificado_, true);
  certificadoLido_ = true;

  const std::string serie = DadosCertificado().NumeroSerie();
  const std::string senha = FpDFeSSL.Senha();
  // The facade's password doubles as the PIN of an A3 token. It is handed over once per serial
  // while that serial stays in ListaPIN. Passing false lets only a wrong or blocked PIN stop the
  // loading.
  if (DadosCertificado().Tipo() == tpcA3 && !senha.empty() && !ListaPIN().count(serie)) {
    try {
      SetCertificatePIN(*certificado_, senha, false);
    } catch (const EZefoDFeException&) {
      // With the password emptied, the next loading skips this step rather than present the same
      // refused PIN again and bring the card closer to being blocked.
      FpDFeSSL.SetSenha("");
      throw;
    }
    ListaPIN().insert(serie);
  }
}

void TDFeWinCrypt::DescarregarCertificado() {
  // The PIN is withdrawn before Liberar, because SetCertificatePIN needs the context and the
  // serial comes from the certificate data. Only serials in ListaPIN are concerned, so a PIN that
  // was not handed over here is left alone.
  if (certificado_) {
    const std::string serie = DadosCertificado().NumeroSerie();
    if (ListaPIN().count(serie)) {
      try {
        // A failure, such as a token already pulled out, does not stop the unloading. The serial
        // leaves the list either way, so the next loading hands the PIN over again.
        SetCertificatePIN(*certificado_, "", true);
      } catch (...) {
      }
      ListaPIN().erase(serie);
    }
  }
  Liberar();
  TDFeSSLCryptClass::DescarregarCertificado();
}

void TDFeWinCrypt::LerInfoCertificado(TDadosCertificado& dados,
                                      const crypto::TCertContext& contexto, bool comTipo) {
  dados.Clear();
  if (comTipo) {
    try {
      dados.SetTipo(GetCertIsHardware(contexto) ? tpcA3 : tpcA1);
    } catch (const rtl::Exception&) {
      // A certificate without a key ends here and keeps the rest of its data; only its type stays
      // unknown.
      dados.SetTipo(tpcDesconhecido);
    }
  }
  dados.SetNumeroSerie(GetSerialNumber(contexto));
  dados.SetThumbPrint(GetHashSHA1(contexto));
  dados.SetSubjectName(GetSubjectName(contexto));
  // The extensions are read only when the CNPJ is still empty after the setters above.
  if (dados.CNPJ().empty()) dados.SetCNPJ(GetCNPJFromExtensions(contexto));
  dados.SetDataVenc(GetNotAfter(&contexto));
  dados.SetIssuerName(GetIssuerName(contexto));
  dados.SetDERBase64(GetCertBase64(contexto));
}

std::string TDFeWinCrypt::SelecionarCertificado() {
  std::string resultado;
  // Drops the memory store of an imported PFX as well, so that AbrirStore opens the configured
  // system store for the choice. The previous certificate is gone even if the user then cancels.
  DescarregarCertificado();
  AbrirStore();
  crypto::ISeletorCertificado* seletor = crypto::SeletorCertificado();
  crypto::TCertContextPtr escolhido;
  if (seletor != nullptr)
    escolhido = seletor->Selecionar(store_->Certificados(), "Selecione um Certificado",
                                    "Selecione o Certificado que deseja utilizar:");
  // Only the serial number is kept from the choice. The store is dropped and the certificate
  // loaded again by the ordinary path, which also fills the data and handles the PIN. No selector
  // and a cancelled choice both give an empty text.
  if (escolhido) resultado = GetSerialNumber(*escolhido);
  DescarregarCertificado();
  if (!resultado.empty()) {
    FpDFeSSL.SetNumeroSerie(resultado);
    CarregarCertificado();
  }
  return resultado;
}

void TDFeWinCrypt::LerCertificadosStore() {
  ListaCertificados().Clear();
  // A store that was open before the listing may belong to the loaded certificate, so only one
  // opened here is closed at the end.
  const bool estavaAberto = store_ != nullptr;
  AbrirStore();
  for (const auto& contexto : store_->Certificados())
    LerInfoCertificado(ListaCertificados().New(), *contexto, false);
  if (!estavaAberto) store_.reset();
}

bool TDFeWinCrypt::CarregarCertificadoPublico(const std::string& DadosX509Base64) {
  DescarregarCertificado();
  const std::string der = rtl::DecodificarBase64(DadosX509Base64);
  AbrirStore();
  // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and not the start
  // of the data.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  crypto::TDadosContexto dados;
  dados.certificado.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Bytes that are no certificate give false, with the previous certificate already unloaded.
  if (!dados.certificado) return false;
  // The context gets no key. It serves ValidarHash, which uses whatever certificate is present;
  // the type is not asked for, as it is decided from the key.
  certificado_ = crypto::CriarContexto(std::move(dados));
  LerInfoCertificado(DadosCertificado(), *certificado_, false);
  return !DadosCertificado().SubjectName().empty();
}

std::string TDFeWinCrypt::CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina) {
  const uint32_t algId = AlgIdDoDigest(Digest);
  if (algId == 0)
    throw EZefoDFeException("Digest " + NomeDigest(Digest) + " não suportado em " + ClassName());
  return ComUltimoErro([&] {
    if (Assina) {
      CarregarCertificadoSeNecessario();
      if (!certificado_)
        throw EZefoDFeException("Certificado não pode ser carregado po MS CryptoAPI");
      if (!certificado_->TemChavePrivada()) {
        // Sets the code that ComUltimoErro will append, so the message ends in the missing-key
        // code and not in that of some earlier call.
        crypto::DefinirUltimoErro(kSemPropriedadeChave);
        throw EZefoDFeException(GetProviderErrorMessage(kSemPropriedadeChave));
      }
    }
    const std::string resumo = ResumirStreamWin(AStream, Digest)->Valor();
    if (!Assina) return resumo;
    std::string assinatura;
    if (!crypto::AssinarHash(*certificado_, algId, resumo, assinatura))
      throw EZefoDFeException("CryptSignHash");
    // The signing layer gives the least significant byte first, so the bytes are turned round: 01
    // 02 03 becomes 03 02 01. ValidarHash turns them back before verifying; the two must change
    // together.
    return std::string(assinatura.rbegin(), assinatura.rend());
  });
}

bool TDFeWinCrypt::ValidarHash(std::istream& AStream, TSSLDgst Digest, const std::string& Hash,
                               bool Assinado) {
  const uint32_t algId = AlgIdDoDigest(Digest);
  if (algId == 0)
    throw EZefoDFeException("Digest " + NomeDigest(Digest) + " não suportado em " + ClassName());
  return ComUltimoErro([&] {
    // Tests the pointer, not the loaded flag, so a certificate set by CarregarCertificadoPublico
    // is used for the check and not replaced by the configured one.
    if (Assinado && !certificado_) CarregarCertificado();
    const std::string resumo = ResumirStreamWin(AStream, Digest)->Valor();
    if (Assinado)
      return crypto::VerificarAssinaturaHash(certificado_->Certificado(), algId, resumo,
                                             std::string(Hash.rbegin(), Hash.rend()));
    // The empty test is needed because find reports an empty text at position 0 of any string. A
    // 20-byte digest that starts at position 15 of a 35-byte Hash counts as a match.
    return !resumo.empty() && Hash.find(resumo) != std::string::npos;
  });
}

}  // namespace dfe
