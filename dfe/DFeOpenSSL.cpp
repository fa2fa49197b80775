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
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <istream>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

#include "dfe/DFeWinCrypt.h"
#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeException.h"
#include "platform/crypto/OpenSSLInit.h"
#include "platform/crypto/Pkcs12.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

namespace dfe {

using fiscal::EZefoDFeException;

namespace {

using BIOPtr = rtl::CHandle<BIO, BIO_free>;
using MdCtxPtr = rtl::CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;

constexpr size_t kTamanhoBloco = 32768;

std::string Bytes(const unsigned char* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), n);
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
  const EVP_MD* md = crypto::ObterDigestOpenSSL(nome);
  // Also an algorithm OpenSSL names but no loaded provider implements.
  if (md == nullptr) throw EZefoDFeException("Erro ao carregar Digest: " + nome);
  return md;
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
  // Not cleared first: only what was read is digested.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kTamanhoBloco);
  while (stream) {
    stream.read(buffer.get(), static_cast<std::streamsize>(kTamanhoBloco));
    std::streamsize lidos = stream.gcount();
    if (lidos < 1) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(lidos));
  }
  // A read that failed ends the loop as the end does: the digest of a part is no digest.
  if (stream.bad()) throw rtl::EInOutError("Stream read error");
  return ctx;
}

}  // namespace

TDFeOpenSSL::TDFeOpenSSL(TDFeSSL& dfeSSL) : TDFeSSLCryptClass(dfeSSL) {
  crypto::IniciarOpenSSL();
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
  contextoWinApi_.reset();
  storeWinApi_.reset();
}

crypto::TCertContext* TDFeOpenSSL::CertContextWinApi() {
  if (!certificadoLido_) CarregarCertificado();
  if (!contextoWinApi_)
    contextoWinApi_ =
        PFXDataToCertContextWinApi(FpDFeSSL.DadosPFX(), FpDFeSSL.Senha(), storeWinApi_);
  return contextoWinApi_.get();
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

  struct stat estado {};
  bool usarArquivo =
      !arquivo.empty() && ::stat(arquivo.c_str(), &estado) == 0 && S_ISREG(estado.st_mode);
  if (!usarArquivo && FpDFeSSL.DadosPFX().empty())
    throw EZefoDFeException("Arquivo: " + arquivo + " não encontrado, e DadosPFX não informado");

  if (usarArquivo) {
    const TEstadoArquivo lido{arquivo,
                              estado.st_dev,
                              estado.st_ino,
                              estado.st_size,
                              estado.st_mtim.tv_sec,
                              estado.st_mtim.tv_nsec,
                              estado.st_ctim.tv_sec,
                              estado.st_ctim.tv_nsec};
    // A verification unloads the certificate, so a workstation that signs and checks document
    // after document comes here every time: the file is read again only when it may have
    // changed since the facade got its bytes.
    if (!(lido == arquivoLido_) || FpDFeSSL.DadosPFX() != pfxLido_ || pfxLido_.empty()) {
      arquivoLido_ = {};
      FpDFeSSL.SetDadosPFX(LerArquivoPFX(arquivo));
      // A file changed within the same tick of the file system's clock as it was read keeps
      // its times: only a file whose times lie well before the reading is taken as unchanged.
      const std::time_t agora = std::time(nullptr);
      if (lido.ctime + 1 < agora && lido.mtime + 1 < agora) arquivoLido_ = lido;
    }
  }

  if (FpDFeSSL.DadosPFX().empty()) throw EZefoDFeException("Erro ao Carregar Certificado");

  if (!LerPFX(FpDFeSSL.DadosPFX(), FpDFeSSL.Senha())) {
    arquivoLido_ = {};
    DescarregarCertificado();
    throw EZefoDFeException(
        "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada");
  }
  certificadoLido_ = true;
}

bool TDFeOpenSSL::LerPFX(const std::string& dados, const std::string& senha) {
  chavePrivada_.reset();
  std::string senhaLida = crypto::ResumoSHA256(senha);
  if (!pfxLido_.empty() && dados == pfxLido_ && senhaLida == pfxSenha_) {
    Liberar();
    chavePrivada_.reset(MaisUmaReferencia(pfxChave_.get()));
    certificado_.reset(MaisUmaReferencia(pfxCertificado_.get()));
    DadosCertificado() = pfxDados_;
    return true;
  }

  crypto::ChavePtr chave;
  crypto::X509Ptr cert;
  const crypto::TResultadoPKCS12 lido = crypto::LerPKCS12(dados, senha, chave, cert);
  if (lido == crypto::TResultadoPKCS12::Ilegivel || lido == crypto::TResultadoPKCS12::Recusado)
    return false;
  Liberar();
  chavePrivada_ = std::move(chave);
  certificado_ = std::move(cert);
  if (lido != crypto::TResultadoPKCS12::Lido) return false;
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

  // OpenSSL keeps the magnitude and marks the sign by the type: a negative serial number takes
  // its "-", as `openssl x509 -serial` shows it, or -5 would read as the 5 of another certificate.
  const ASN1_INTEGER* serie = X509_get0_serialNumber(cert);
  dados.SetNumeroSerie(
      (ASN1_STRING_type(serie) == V_ASN1_NEG_INTEGER ? "-" : "") +
      fiscal::BinarioParaHex(
          Bytes(ASN1_STRING_get0_data(serie), static_cast<size_t>(ASN1_STRING_length(serie)))));

  unsigned char sha1[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha1(), sha1, &n) == 1)
    dados.SetThumbPrint(fiscal::BinarioParaHex(Bytes(sha1, n)));

  dados.SetSubjectName(crypto::NomeComoTexto(X509_get_subject_name(cert)));
  if (dados.CNPJ().empty()) dados.SetCNPJ(CNPJDasExtensoes(cert));
  dados.SetDataVenc(DataDoASN1(X509_get0_notAfter(cert)));
  dados.SetIssuerName(crypto::NomeComoTexto(X509_get_issuer_name(cert)));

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

  // The signature is an RSA one (PKCS #1 v1.5): another key (an EC one) would sign all the
  // same, in a form nobody reading it expects.
  if (Assina && EVP_PKEY_get_base_id(chavePrivada_.get()) != EVP_PKEY_RSA)
    throw EZefoDFeException("Erro ao assinar com a Chave Privada do Certificado");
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
  // The same text as last time gives the same bytes: no need to decode it again.
  if (publicoCertificado_ && DadosX509Base64 == publico64_) {
    certificado_.reset(MaisUmaReferencia(publicoCertificado_.get()));
    DadosCertificado() = publicoDados_;
    return true;
  }
  std::string der = rtl::DecodificarBase64(DadosX509Base64);
  if (der.empty()) return false;
  if (der != publicoDER_) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert == nullptr) return false;
    publicoCertificado_.reset(cert);
    publicoDER_ = der;
    publico64_ = DadosX509Base64;
    certificado_.reset(MaisUmaReferencia(publicoCertificado_.get()));
    LerInfoCertificado();
    publicoDados_ = DadosCertificado();
    return true;
  }
  certificado_.reset(MaisUmaReferencia(publicoCertificado_.get()));
  DadosCertificado() = publicoDados_;
  publico64_ = DadosX509Base64;
  return true;
}

}  // namespace dfe
