#include "dfe/DFeOpenSSL.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <sstream>
#include <vector>

#include "dfe/OpenSSLInit.h"
#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeException.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

struct LiberarBIO {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct LiberarPKCS12 {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct LiberarMdCtx {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using BIOPtr = std::unique_ptr<BIO, LiberarBIO>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, LiberarMdCtx>;

constexpr size_t kTamanhoBloco = 32768;

std::string Bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string LerBIO(BIO* bio) {
  char* dados = nullptr;
  long n = BIO_get_mem_data(bio, &dados);
  return n > 0 ? std::string(dados, static_cast<size_t>(n)) : std::string();
}

// Name parts separated by ", " (" + " inside a multi-valued part), no escaping. Strings come
// out as UTF-8, the text form of this system.
std::string NomeComoTexto(const X509_NAME* nome) {
  BIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return "";
  X509_NAME_print_ex(bio.get(), nome, 0, XN_FLAG_SEP_CPLUS_SPC | ASN1_STRFLGS_UTF8_CONVERT);
  return LerBIO(bio.get());
}

std::string TrimBytes(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  return s.substr(a, b - a);
}

// Content of the other-name value behind the object identifier whose last bytes are `padrao`
// (followed by the explicit tag [0]), searched byte-wise in the certificate's extensions.
// Lengths read from the certificate are clamped to the bytes present.
std::string ConteudoOtherName(X509* cert, const std::string& padrao) {
  for (int i = 0;; ++i) {
    X509_EXTENSION* ext = X509_get_ext(cert, i);
    if (ext == nullptr) return "";
    const ASN1_OCTET_STRING* valor = X509_EXTENSION_get_data(ext);
    std::string dados =
        Bytes(ASN1_STRING_get0_data(valor), static_cast<size_t>(ASN1_STRING_length(valor)));
    size_t p = dados.find(padrao);
    if (p == std::string::npos) continue;

    size_t inicio = p + padrao.size();
    if (inicio >= dados.size()) return "";
    size_t tamanho = static_cast<unsigned char>(dados[inicio]);
    std::string conteudo = dados.substr(inicio + 1, tamanho);
    // An OCTET STRING, as the certificate policies ask; the text strings some authorities use
    // instead are opened the same way (their tag and a short length would be trimmed anyway, a
    // length above 32 would not).
    if (conteudo.size() > 1 && (conteudo[0] == '\x04' || conteudo[0] == '\x0C' ||
                                conteudo[0] == '\x13' || conteudo[0] == '\x16')) {
      size_t n = static_cast<unsigned char>(conteudo[1]);
      conteudo = conteudo.substr(2, n);
    }
    return conteudo;
  }
}

std::string CNPJDasExtensoes(X509* cert) {
  std::string cnpj = TrimBytes(ConteudoOtherName(cert, std::string("\x01\x03\x03\xA0", 4)));
  cnpj = cnpj.substr(0, 14);
  if (cnpj.empty()) {
    // A holder's certificate: birth date (8 digits), then the CPF.
    std::string pessoa = TrimBytes(ConteudoOtherName(cert, std::string("\x01\x03\x01\xA0", 4)));
    if (pessoa.size() > 8) cnpj = pessoa.substr(8, 11);
  }
  // Read from bytes anyone can put in a certificate: digits or nothing.
  return std::all_of(cnpj.begin(), cnpj.end(), [](char c) { return c >= '0' && c <= '9'; })
             ? cnpj
             : std::string();
}

// UTCTime years follow RFC 5280 (50-99 are 19xx), and the time stays in UTC as written.
rtl::TDateTime DataDoASN1(const ASN1_TIME* tempo) {
  std::tm tm{};
  if (tempo == nullptr || ASN1_TIME_to_tm(tempo, &tm) != 1) return 0;
  rtl::TDateTime data = 0;
  if (!rtl::TryEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              tm.tm_sec, 0, data))
    return 0;
  return data;
}

// OpenSSL's name of a digest; empty for a value outside the enumeration.
std::string NomeDigestOpenSSL(TSSLDgst digest) {
  switch (digest) {
    case dgstMD2:
      return "md2";
    case dgstMD4:
      return "md4";
    case dgstMD5:
      return "md5";
    case dgstRMD160:
      return "rmd160";
    case dgstSHA:
      return "sha";
    case dgstSHA1:
      return "sha1";
    case dgstSHA256:
      return "sha256";
    case dgstSHA512:
      return "sha512";
  }
  return "";
}

const EVP_MD* ObterDigest(TSSLDgst digest) {
  std::string nome = NomeDigestOpenSSL(digest);
  const EVP_MD* md = ObterDigestOpenSSL(nome);
  // Also an algorithm OpenSSL names but no loaded provider implements.
  if (md == nullptr) throw EZefoDFeException("Erro ao carregar Digest: " + nome);
  return md;
}

// Key derivations a PKCS#12 file may ask for, counted in iterations over all of them. Files of
// other systems ask for a few thousand per derivation (at most some hundred thousand); the count
// is a number in the file, and OpenSSL would run any count it finds, for minutes or hours.
constexpr int64_t kLimiteIteracoesPFX = 2'000'000;

int64_t Iteracoes(const ASN1_INTEGER* valor) {
  if (valor == nullptr) return 1;
  int64_t n = 0;
  if (ASN1_INTEGER_get_int64(&n, valor) != 1) return kLimiteIteracoesPFX + 1;
  return n < 1 ? 1 : n;
}

template <typename T>
struct Desempacotado {
  T* p;
  void (*liberar)(T*);
  ~Desempacotado() {
    if (p != nullptr) liberar(p);
  }
};

// Iterations of one password-based algorithm (PKCS#12 and PKCS#5 v1 schemes, PBES2 with PBKDF2
// or scrypt); 0 for anything OpenSSL would refuse anyway.
int64_t IteracoesDoAlgoritmo(const X509_ALGOR* alg) {
  if (alg == nullptr || alg->algorithm == nullptr) return 0;
  if (OBJ_obj2nid(alg->algorithm) != NID_pbes2) {
    Desempacotado<PBEPARAM> pbe{
        static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)),
        PBEPARAM_free};
    return pbe.p != nullptr ? Iteracoes(pbe.p->iter) : 0;
  }
  Desempacotado<PBE2PARAM> pbe2{
      static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)),
      PBE2PARAM_free};
  if (pbe2.p == nullptr || pbe2.p->keyfunc == nullptr) return 0;
  const X509_ALGOR* kdf = pbe2.p->keyfunc;
  switch (OBJ_obj2nid(kdf->algorithm)) {
    case NID_id_pbkdf2: {
      Desempacotado<PBKDF2PARAM> p{static_cast<PBKDF2PARAM*>(ASN1_TYPE_unpack_sequence(
                                       ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter)),
                                   PBKDF2PARAM_free};
      return p.p != nullptr ? Iteracoes(p.p->iter) : 0;
    }
    case NID_id_scrypt: {
      Desempacotado<SCRYPT_PARAMS> p{static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(
                                         ASN1_ITEM_rptr(SCRYPT_PARAMS), kdf->parameter)),
                                     SCRYPT_PARAMS_free};
      if (p.p == nullptr) return 0;
      // Work grows with N * r * p.
      uint64_t n = 0, r = 0, par = 0;
      if (ASN1_INTEGER_get_uint64(&n, p.p->costParameter) != 1 ||
          ASN1_INTEGER_get_uint64(&r, p.p->blockSize) != 1 ||
          ASN1_INTEGER_get_uint64(&par, p.p->parallelizationParameter) != 1)
        return kLimiteIteracoesPFX + 1;
      const uint64_t limite = kLimiteIteracoesPFX + 1;
      uint64_t custo = std::min<uint64_t>(n, limite);
      custo = r != 0 && custo > limite / r ? limite : custo * r;
      custo = par != 0 && custo > limite / par ? limite : custo * par;
      return static_cast<int64_t>(std::min(custo, limite));
    }
    default:
      return 0;
  }
}

// Levels of bags inside bags; files of other systems use one.
constexpr int kNiveisPFX = 8;

int64_t IteracoesDasBolsas(const STACK_OF(PKCS12_SAFEBAG) * bolsas, int nivel) {
  int64_t total = 0;
  for (int i = 0; bolsas != nullptr && i < sk_PKCS12_SAFEBAG_num(bolsas); ++i) {
    const PKCS12_SAFEBAG* bolsa = sk_PKCS12_SAFEBAG_value(bolsas, i);
    switch (PKCS12_SAFEBAG_get_nid(bolsa)) {
      case NID_pkcs8ShroudedKeyBag: {
        const X509_ALGOR* alg = nullptr;
        if (const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bolsa))
          X509_SIG_get0(sig, &alg, nullptr);
        total += IteracoesDoAlgoritmo(alg);
        break;
      }
      case NID_safeContentsBag:
        // OpenSSL descends into every level and derives keys wherever it finds them: a nesting
        // deeper than any file holds is refused rather than left uncounted.
        if (nivel >= kNiveisPFX) return kLimiteIteracoesPFX + 1;
        total += IteracoesDasBolsas(PKCS12_SAFEBAG_get0_safes(bolsa), nivel + 1);
        break;
      default:
        break;
    }
    if (total > kLimiteIteracoesPFX) break;
  }
  return total;
}

struct LiberarBolsas {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * p) const {
    sk_PKCS12_SAFEBAG_pop_free(p, PKCS12_SAFEBAG_free);
  }
};
using BolsasPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), LiberarBolsas>;

// Whether reading the file costs an acceptable number of iterations: its MAC, its encrypted
// parts and the keys in them (those inside encrypted parts are seen after decrypting them,
// which the count up to that point already bounds).
bool CustoPFXAceitavel(const PKCS12* p12, const std::string& senha) {
  int64_t total = 0;
  if (PKCS12_mac_present(p12)) {
    const ASN1_INTEGER* iteracoes = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iteracoes, p12);
    total += Iteracoes(iteracoes);
    if (total > kLimiteIteracoesPFX) return false;
  }
  std::unique_ptr<STACK_OF(PKCS7), void (*)(STACK_OF(PKCS7)*)> partes(
      PKCS12_unpack_authsafes(p12), [](STACK_OF(PKCS7) * p) { sk_PKCS7_pop_free(p, PKCS7_free); });
  for (int i = 0; partes && i < sk_PKCS7_num(partes.get()); ++i) {
    PKCS7* parte = sk_PKCS7_value(partes.get(), i);
    BolsasPtr bolsas;
    switch (OBJ_obj2nid(parte->type)) {
      case NID_pkcs7_data:
        bolsas.reset(PKCS12_unpack_p7data(parte));
        break;
      case NID_pkcs7_encrypted:
        if (parte->d.encrypted == nullptr || parte->d.encrypted->enc_data == nullptr) break;
        total += IteracoesDoAlgoritmo(parte->d.encrypted->enc_data->algorithm);
        if (total > kLimiteIteracoesPFX) return false;
        bolsas.reset(PKCS12_unpack_p7encdata(parte, senha.c_str(), -1));
        if (!bolsas && senha.empty()) bolsas.reset(PKCS12_unpack_p7encdata(parte, nullptr, 0));
        break;
      default:
        break;
    }
    total += IteracoesDasBolsas(bolsas.get(), 0);
    if (total > kLimiteIteracoesPFX) return false;
  }
  // Failed decryptions leave their errors behind; the parse that follows reports its own.
  ERR_clear_error();
  return true;
}

X509* MaisUmaReferencia(X509* x) {
  if (x != nullptr) X509_up_ref(x);
  return x;
}

EVP_PKEY* MaisUmaReferencia(EVP_PKEY* k) {
  if (k != nullptr) EVP_PKEY_up_ref(k);
  return k;
}

// Digest context fed with the whole stream from its start, in pieces of 32 KiB.
MdCtxPtr ResumirStream(std::istream& stream, TSSLDgst digest) {
  const EVP_MD* md = ObterDigest(digest);
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
    throw EZefoDFeException("Erro ao carregar Digest: " + NomeDigestOpenSSL(digest));

  stream.clear();
  stream.seekg(0, std::ios::beg);
  std::vector<char> buffer(kTamanhoBloco);
  while (stream) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize lidos = stream.gcount();
    if (lidos < 1) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(lidos));
  }
  return ctx;
}

}  // namespace

void TDFeOpenSSL::LiberarChave::operator()(EVP_PKEY* p) const {
  EVP_PKEY_free(p);
}
void TDFeOpenSSL::LiberarX509::operator()(X509* p) const {
  X509_free(p);
}

TDFeOpenSSL::TDFeOpenSSL(TDFeSSL& dfeSSL) : TDFeSSLCryptClass(dfeSSL) {
  IniciarOpenSSL();
  TDFeSSLCryptClass::Clear();
}

TDFeOpenSSL::~TDFeOpenSSL() {
  Liberar();
  pfxChave_.reset();
  pfxCertificado_.reset();
  publicoCertificado_.reset();
}

void TDFeOpenSSL::Liberar() {
  chavePrivada_.reset();
  certificado_.reset();
}

void* TDFeOpenSSL::CertContextWinApi() {
  if (!certificadoLido_) CarregarCertificado();
  return nullptr;
}

void TDFeOpenSSL::DescarregarCertificado() {
  Liberar();
  TDFeSSLCryptClass::DescarregarCertificado();
}

void TDFeOpenSSL::CarregarCertificado() {
  DescarregarCertificado();

  const std::string arquivo = FpDFeSSL.ArquivoPFX();
  if (arquivo.empty() && FpDFeSSL.DadosPFX().empty()) {
    if (FpDFeSSL.NumeroSerie().empty())
      throw EZefoDFeException(
          "Certificado não informado.\r\nUtilize \"ArquivoPFX\" ou \"DadosPFX\"");
    throw EZefoDFeException(
        "TDFeOpenSSL não suporta carga de Certificado pelo número de série.\r\n"
        "Utilize \"ArquivoPFX\" ou \"DadosPFX\"");
  }

  std::error_code ec;
  bool usarArquivo = !arquivo.empty() && std::filesystem::is_regular_file(arquivo, ec);
  if (!usarArquivo && FpDFeSSL.DadosPFX().empty())
    throw EZefoDFeException("Arquivo: " + arquivo + " não encontrado, e DadosPFX não informado");

  if (usarArquivo) {
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) throw rtl::EInOutError("Cannot open file \"" + arquivo + "\"");
    std::ostringstream dados;
    dados << in.rdbuf();
    FpDFeSSL.SetDadosPFX(dados.str());
  }

  if (FpDFeSSL.DadosPFX().empty()) throw EZefoDFeException("Erro ao Carregar Certificado");

  if (!LerPFX(FpDFeSSL.DadosPFX(), FpDFeSSL.Senha())) {
    DescarregarCertificado();
    throw EZefoDFeException(
        "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada");
  }
  certificadoLido_ = true;
}

bool TDFeOpenSSL::LerPFX(const std::string& dados, const std::string& senha) {
  chavePrivada_.reset();
  std::string senhaLida = ResumoSHA256(senha);
  if (!pfxLido_.empty() && dados == pfxLido_ && senhaLida == pfxSenha_) {
    Liberar();
    chavePrivada_.reset(MaisUmaReferencia(pfxChave_.get()));
    certificado_.reset(MaisUmaReferencia(pfxCertificado_.get()));
    DadosCertificado() = pfxDados_;
    return true;
  }

  // A negative length would make OpenSSL measure the bytes as a C string.
  if (dados.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  BIOPtr bio(BIO_new_mem_buf(dados.data(), static_cast<int>(dados.size())));
  if (!bio) return false;
  std::unique_ptr<PKCS12, LiberarPKCS12> p12(d2i_PKCS12_bio(bio.get(), nullptr));
  if (!p12) return false;
  if (!CustoPFXAceitavel(p12.get(), senha)) {
    ERR_clear_error();
    return false;
  }

  Liberar();
  EVP_PKEY* chave = nullptr;
  X509* cert = nullptr;
  int ok = PKCS12_parse(p12.get(), senha.c_str(), &chave, &cert, nullptr);
  chavePrivada_.reset(chave);
  certificado_.reset(cert);
  if (ok <= 0 || !certificado_) return false;
  LerInfoCertificado();

  pfxLido_ = dados;
  pfxSenha_ = senhaLida;
  pfxChave_.reset(MaisUmaReferencia(chavePrivada_.get()));
  pfxCertificado_.reset(MaisUmaReferencia(certificado_.get()));
  pfxDados_ = DadosCertificado();
  return true;
}

void TDFeOpenSSL::LerInfoCertificado() {
  X509* cert = certificado_.get();
  TDadosCertificado& dados = DadosCertificado();
  dados.Clear();

  const ASN1_INTEGER* serie = X509_get0_serialNumber(cert);
  dados.SetNumeroSerie(fiscal::BinarioParaHex(
      Bytes(ASN1_STRING_get0_data(serie), static_cast<size_t>(ASN1_STRING_length(serie)))));

  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha1(), sha1, &n) == 1)
    dados.SetThumbPrint(fiscal::BinarioParaHex(Bytes(sha1, n)));

  dados.SetSubjectName(NomeComoTexto(X509_get_subject_name(cert)));
  if (dados.CNPJ().empty()) dados.SetCNPJ(CNPJDasExtensoes(cert));
  dados.SetDataVenc(DataDoASN1(X509_get0_notAfter(cert)));
  dados.SetIssuerName(NomeComoTexto(X509_get_issuer_name(cert)));

  unsigned char* der = nullptr;
  int tamanho = i2d_X509(cert, &der);
  if (tamanho > 0) {
    dados.SetDERBase64(rtl::CodificarBase64(Bytes(der, static_cast<size_t>(tamanho))));
    OPENSSL_free(der);
  }
}

std::string TDFeOpenSSL::CalcHash(std::istream& AStream, TSSLDgst Digest, bool Assina) {
  if (Assina && !chavePrivada_) CarregarCertificado();
  // Without a key the signature would come out empty, which looks like success.
  if (Assina && !chavePrivada_)
    throw fiscal::EZefoDFeExceptionNoPrivateKey(
        "Falha ao obter a Chave Privada do Certificado para Assinatura.");

  MdCtxPtr ctx = ResumirStream(AStream, Digest);
  if (Assina) {
    std::string assinatura(static_cast<size_t>(EVP_PKEY_get_size(chavePrivada_.get())), '\0');
    unsigned int n = 0;
    if (EVP_SignFinal(ctx.get(), reinterpret_cast<unsigned char*>(assinatura.data()), &n,
                      chavePrivada_.get()) != 1)
      throw EZefoDFeException("Erro ao assinar com a Chave Privada do Certificado");
    assinatura.resize(n);
    return assinatura;
  }
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), resumo, &n) != 1) return "";
  return Bytes(resumo, n);
}

bool TDFeOpenSSL::ValidarHash(std::istream& AStream, TSSLDgst Digest, const std::string& Hash,
                              bool Assinado) {
  if (Assinado && !certificado_) CarregarCertificado();

  MdCtxPtr ctx = ResumirStream(AStream, Digest);
  if (Assinado) {
    EVP_PKEY* publica = X509_get0_pubkey(certificado_.get());
    return publica != nullptr &&
           EVP_VerifyFinal(ctx.get(), reinterpret_cast<const unsigned char*>(Hash.data()),
                           static_cast<unsigned int>(Hash.size()), publica) == 1;
  }
  unsigned char resumo[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx.get(), resumo, &n) != 1) return false;
  return Hash.find(Bytes(resumo, n)) != std::string::npos;
}

bool TDFeOpenSSL::CarregarCertificadoPublico(const std::string& DadosX509Base64) {
  DescarregarCertificado();
  std::string der = rtl::DecodificarBase64(DadosX509Base64);
  if (der.empty()) return false;
  if (der != publicoDER_) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) return false;
    publicoCertificado_.reset(cert);
    publicoDER_ = der;
    certificado_.reset(MaisUmaReferencia(publicoCertificado_.get()));
    LerInfoCertificado();
    publicoDados_ = DadosCertificado();
    return true;
  }
  certificado_.reset(MaisUmaReferencia(publicoCertificado_.get()));
  DadosCertificado() = publicoDados_;
  return true;
}

}  // namespace dfe
