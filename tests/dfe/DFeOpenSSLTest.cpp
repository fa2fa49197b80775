#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "TestSupport.h"
#include "dfe/DFeOpenSSL.h"
#include "dfe/DFeSSL.h"
#include "dfe/DFeWinCrypt.h"
#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeException.h"
#include "platform/crypto/CertStore.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"

namespace dfe {
namespace {

using fiscal::EZefoDFeException;
using teste::ArquivoPki;
using teste::Aspas;
using teste::ExecutarOk;
using teste::LerArquivo;

using teste::Mensagem;

std::string Depois(const std::string& texto, const std::string& prefixo) {
  return texto.rfind(prefixo, 0) == 0 ? texto.substr(prefixo.size()) : "(no " + prefixo + ")";
}

std::string SemDoisPontos(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
  return s;
}

// "2030-12-31 23:59:59Z" as openssl writes it with -dateopt iso_8601.
rtl::TDateTime DataIso(const std::string& s) {
  int y, mo, d, h, mi, se;
  if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) != 6) return -1;
  return rtl::EncodeDateTime(y, mo, d, h, mi, se, 0);
}

class OpenSSLBackEnd : public ::testing::Test {
 protected:
  void SetUp() override { ssl.SetSSLCryptLib(cryOpenSSL); }
  void UsarPfx(const std::string& arquivo, const std::string& senha = "senha123") {
    ssl.SetArquivoPFX(ArquivoPki(arquivo));
    ssl.SetSenha(senha);
  }
  TDFeSSL ssl;
};

TEST_F(OpenSSLBackEnd, CertificateFieldsEqualTheOpensslOutput) {
  struct Caso {
    const char* certificado;
    const char* cnpj;
    const char* razaoSocial;
  } casos[] = {
      // The CN's number wins over the otherName's (99888777000166).
      {"ee_cn", "11222333000181", "TRANSPORTES TESTE LTDA"},
      {"ee_san", "11222333000181", "TRANSPORTES TESTE LTDA"},
      {"ee_printable", "11222333000181", "TRANSPORTES PRINTABLE LTDA"},
      // A holder's certificate: the CPF behind the birth date.
      {"ee_cpf", "52998224725", "FULANO DE TAL"},
      // Lengths beyond the extension's end are cut to what is there.
      {"ee_truncado", "123", "EXTENSAO TRUNCADA"},
      // Bytes that are no digits give no number at all.
      {"ee_lixo", "", "EXTENSAO INVALIDA"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.certificado);
    const std::string arquivo = Aspas(ArquivoPki(std::string(c.certificado) + ".crt"));
    const std::string x509 =
        "openssl x509 -noout -nameopt utf8,sep_comma_plus_space -in " + arquivo;
    std::string der = LerArquivo(ArquivoPki(std::string(c.certificado) + ".der"));
    ASSERT_TRUE(ssl.CarregarCertificadoPublico(rtl::CodificarBase64(der)));
    EXPECT_FALSE(ssl.CertificadoLido());

    const TDadosCertificado& d = ssl.DadosCertificado();
    EXPECT_EQ(d.NumeroSerie(), Depois(ExecutarOk(x509 + " -serial"), "serial="));
    std::string digital = ExecutarOk(x509 + " -fingerprint -sha1");
    EXPECT_EQ(d.ThumbPrint(), SemDoisPontos(digital.substr(digital.find('=') + 1)));
    EXPECT_EQ(d.SubjectName(), Depois(ExecutarOk(x509 + " -subject"), "subject="));
    EXPECT_EQ(d.IssuerName(), Depois(ExecutarOk(x509 + " -issuer"), "issuer="));
    EXPECT_EQ(d.DataVenc(),
              DataIso(Depois(ExecutarOk(x509 + " -enddate -dateopt iso_8601"), "notAfter=")));
    EXPECT_EQ(d.DERBase64(),
              ExecutarOk("openssl x509 -outform DER -in " + arquivo + " | base64 -w0"));
    EXPECT_EQ(d.CNPJ(), c.cnpj);
    EXPECT_EQ(d.RazaoSocial(), c.razaoSocial);
    EXPECT_EQ(d.Certificadora(), "AC TESTE");
    EXPECT_EQ(d.Tipo(), tpcDesconhecido);
  }
}

// Serial numbers that another issuer gave: negative ones (which the profile forbids but old
// issuers wrote), one whose top bit is set, zero and a long one. Each reads as openssl shows it,
// so -5 and 5 are two certificates, not one.
TEST_F(OpenSSLBackEnd, SerialNumbersOfEverySignReadAsOpensslShowsThem) {
  testsupport::ScratchDir pasta;
  const std::string chave = pasta / "k.pem";
  ExecutarOk("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + Aspas(chave) +
             " 2>/dev/null");
  const std::string seriais[] = {"-5", "5", "-0x80", "0x80", "0", "-0x0123456789ABCDEF0123"};
  std::set<std::string> lidos;
  for (const std::string& serial : seriais) {
    SCOPED_TRACE(serial);
    const std::string crt = pasta / "c.pem";
    ExecutarOk("openssl req -x509 -key " + Aspas(chave) + " -out " + Aspas(crt) +
               " -subj /CN=SERIE -days 10 -set_serial " + serial);
    const std::string der =
        ExecutarOk("openssl x509 -outform DER -in " + Aspas(crt) + " | base64 -w0");
    ASSERT_TRUE(ssl.CarregarCertificadoPublico(der));
    EXPECT_EQ(ssl.DadosCertificado().NumeroSerie(),
              Depois(ExecutarOk("openssl x509 -noout -serial -in " + Aspas(crt)), "serial="));
    lidos.insert(ssl.DadosCertificado().NumeroSerie());
  }
  EXPECT_EQ(lidos.size(), std::size(seriais));
}

TEST_F(OpenSSLBackEnd, ExpiryDatesFollowTheirAsn1Form) {
  struct Caso {
    const char* certificado;
    rtl::TDateTime vencimento;
  } casos[] = {
      {"ee_cn", rtl::EncodeDateTime(2030, 12, 31, 23, 59, 59, 0)},  // UTCTime
      {"ee_san", rtl::EncodeDateTime(2051, 6, 30, 12, 0, 0, 0)},    // GeneralizedTime
      {"ee_printable", rtl::EncodeDateTime(2049, 12, 31, 23, 59, 59, 0)},
      // UTCTime "99": 1999, long expired, whatever the current century.
      {"ee_cpf", rtl::EncodeDateTime(1999, 12, 31, 23, 59, 59, 0)},
  };
  for (const auto& c : casos) {
    std::string der = LerArquivo(ArquivoPki(std::string(c.certificado) + ".der"));
    ASSERT_TRUE(ssl.CarregarCertificadoPublico(rtl::CodificarBase64(der)));
    EXPECT_EQ(ssl.DadosCertificado().DataVenc(), c.vencimento) << c.certificado;
  }
  EXPECT_FALSE(ssl.CarregarCertificadoPublico(rtl::CodificarBase64("not a certificate")));
  EXPECT_EQ(ssl.DadosCertificado().NumeroSerie(), "");
}

TEST_F(OpenSSLBackEnd, PfxFilesOfEveryFormLoad) {
  struct Caso {
    const char* arquivo;
    const char* senha;
  } casos[] = {
      {"ee_cn_aes.pfx", "senha123"},
      {"ee_cn_legacy.pfx", "senha123"},  // RC2-40: needs the legacy provider
      {"ee_san_nopass.pfx", ""},
  };
  for (const auto& c : casos) {
    UsarPfx(c.arquivo, c.senha);
    ssl.CarregarCertificado();
    EXPECT_TRUE(ssl.CertificadoLido()) << c.arquivo;
    EXPECT_EQ(ssl.DadosPFX(), LerArquivo(ArquivoPki(c.arquivo))) << c.arquivo;
    EXPECT_EQ(ssl.CertCNPJ(), "11222333000181") << c.arquivo;
  }
  UsarPfx("ee_cn_legacy.pfx");
  EXPECT_EQ(ssl.CertNumeroSerie(), "1200AB");
  // A loaded back end that is replaced releases what it holds (the leak check would tell).
  ssl.SetSSLCryptLib(cryWinCrypt);
  EXPECT_FALSE(ssl.CertificadoLido());
}

TEST_F(OpenSSLBackEnd, LoadingFailuresAndTheirMessages) {
  const std::string semCertificado =
      "Certificado não informado.\r\nUtilize \"ArquivoPFX\" ou \"DadosPFX\"";
  const std::string porNumero =
      "TDFeOpenSSL não suporta carga de Certificado pelo número de série.\r\n"
      "Utilize \"ArquivoPFX\" ou \"DadosPFX\"";
  const std::string senhaErrada =
      "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada";
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  teste::GravarArquivo(pasta + "/vazio.pfx", "");
  teste::GravarArquivo(pasta + "/lixo.pfx", "isto não é um PKCS#12");

  struct Caso {
    std::function<void()> preparar;
    std::string mensagem;
  } casos[] = {
      {[] {}, semCertificado},
      {[&] { ssl.SetNumeroSerie("1200ab"); }, porNumero},
      {[&] { ssl.SetArquivoPFX(pasta + "/nao.pfx"); },
       "Arquivo: " + pasta + "/nao.pfx não encontrado, e DadosPFX não informado"},
      {[&] { ssl.SetArquivoPFX(pasta + "/vazio.pfx"); }, "Erro ao Carregar Certificado"},
      {[&] { ssl.SetArquivoPFX(pasta + "/lixo.pfx"); }, senhaErrada},
      {[&] { UsarPfx("ee_cn_aes.pfx", "errada"); }, senhaErrada},
      {[&] { UsarPfx("ee_cn_legacy.pfx", "errada"); }, senhaErrada},
      // A PFX holding only the certificate gives no certificate to sign with either.
      {[&] { UsarPfx("ee_cn_nokey.pfx"); }, senhaErrada},
  };
  for (const auto& c : casos) {
    ssl.Clear();
    ssl.SetSSLCryptLib(cryOpenSSL);
    c.preparar();
    EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }), c.mensagem);
    EXPECT_FALSE(ssl.CertificadoLido()) << c.mensagem;
    EXPECT_EQ(ssl.DadosCertificado().NumeroSerie(), "") << c.mensagem;
  }
}

// A file chosen by mistake as the certificate (a backup, a disk image) is refused without being
// read into memory, by both back ends that read certificate files; one within the limit that is
// no certificate still gives the usual texts.
TEST(PfxGrande, AFileFarLargerThanAnyCertificateIsNotRead) {
  testsupport::ScratchDir scratch;
  const std::string grande = scratch.Path().string() + "/backup.pfx";
  teste::GravarArquivo(grande, LerArquivo(ArquivoPki("ee_cn_aes.pfx")));
  std::filesystem::resize_file(grande, 256u << 20);  // sparse: costs no disk
  const std::string limite = scratch.Path().string() + "/limite.pfx";
  teste::GravarArquivo(limite, "");
  std::filesystem::resize_file(limite, kTamanhoMaximoPFX);
  const std::string grandeDemais = "Erro ao ler informações do Certificado.\r\nArquivo: " + grande +
                                   " é grande demais para um certificado";
  const struct {
    TSSLCryptLib lib;
    std::string arquivo, mensagem;
  } casos[] = {
      {cryOpenSSL, grande, grandeDemais},
      {cryWinCrypt, grande, grandeDemais},
      {cryOpenSSL, limite,
       "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada"},
      {cryWinCrypt, limite, "PFXDataToCertContextWinApi: DadosPFX informado não são válidos"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo + (c.lib == cryOpenSSL ? " (OpenSSL)" : " (WinCrypt)"));
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(c.lib);
    ssl.SetArquivoPFX(c.arquivo);
    ssl.SetSenha("senha123");
    EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }), c.mensagem);
    EXPECT_FALSE(ssl.CertificadoLido());
    EXPECT_LE(ssl.DadosPFX().size(), kTamanhoMaximoPFX);
  }
}

// A certificate file that opens but fails when read (a folder; a file whose first page reads as an
// I/O error) raises instead of giving the bytes read before the failure, here none.
TEST(PfxIlegivel, AReadThatFailsIsNoShorterCertificate) {
  testsupport::ScratchDir scratch;
  EXPECT_THROW(LerArquivoPFX(scratch.Path().string()), rtl::EInOutError);
  if (std::filesystem::exists("/proc/self/mem"))
    EXPECT_THROW(LerArquivoPFX("/proc/self/mem"), rtl::EInOutError);
}

// The PFX of the test PKI (or the one given) with one iteration count raised: the MAC's, or (MAC
// made again when the file has one, so the password still checks) the key derivation of its
// encrypted certificate part.
std::string PfxComIteracoes(bool naMac, int64_t iteracoes,
                            const std::string& dados = LerArquivo(ArquivoPki("ee_cn_aes.pfx"))) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(dados.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(dados.size()));
  EXPECT_NE(p12, nullptr);
  if (naMac) {
    const ASN1_INTEGER* iter = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &iter, p12);
    ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(iter), iteracoes);
  } else {
    STACK_OF(PKCS7)* partes = PKCS12_unpack_authsafes(p12);
    for (int i = 0; i < sk_PKCS7_num(partes); ++i) {
      PKCS7* parte = sk_PKCS7_value(partes, i);
      if (OBJ_obj2nid(parte->type) != NID_pkcs7_encrypted) continue;
      X509_ALGOR* alg = parte->d.encrypted->enc_data->algorithm;
      auto* pbe2 = static_cast<PBE2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
      auto* kdf = static_cast<PBKDF2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter));
      ASN1_INTEGER_set_int64(kdf->iter, iteracoes);
      ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf, &pbe2->keyfunc->parameter);
      ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbe2, &alg->parameter);
      PBKDF2PARAM_free(kdf);
      PBE2PARAM_free(pbe2);
    }
    const bool comMac = PKCS12_mac_present(p12) == 1;
    PKCS12_pack_authsafes(p12, partes);
    sk_PKCS7_pop_free(partes, PKCS7_free);
    if (comMac) PKCS12_set_mac(p12, "senha123", -1, nullptr, 0, 2048, nullptr);
  }
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  std::string saida(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  PKCS12_free(p12);
  return saida;
}

TEST_F(OpenSSLBackEnd, PfxAskingForEndlessKeyDerivationsIsRefusedAtOnce) {
  const std::string senhaErrada =
      "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada";
  ssl.SetSenha("senha123");
  for (bool naMac : {true, false}) {
    SCOPED_TRACE(naMac ? "MAC" : "encrypted part");
    ssl.SetDadosPFX(PfxComIteracoes(naMac, int64_t{1} << 28));
    // Deriving the keys would take hours, far past the test's time limit: the file is refused
    // before any derivation.
    EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }), senhaErrada);
    EXPECT_FALSE(ssl.CertificadoLido());
  }
  // A few hundred thousand iterations, as some systems export, still load.
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  ExecutarOk("OPENSSL_CONF=/dev/null openssl pkcs12 -export -iter 300000 -in " +
             Aspas(ArquivoPki("ee_cn.crt")) + " -inkey " + Aspas(ArquivoPki("ee.key")) +
             " -passout pass:senha123 -out " + Aspas(pasta + "/lento.pfx"));
  ssl.SetDadosPFX(LerArquivo(pasta + "/lento.pfx"));
  ssl.CarregarCertificado();
  EXPECT_EQ(ssl.CertCNPJ(), "11222333000181");
}

// A PFX of the test PKI's key and certificate whose key bag sits `niveis` safe-contents bags
// deep, derived with `iteracoes` iterations (a count too large to run is written into the bag
// after it was made with one: the file then claims it, which is all a refusal needs).
std::string PfxAninhado(int niveis, int64_t iteracoes) {
  auto der = [](const std::string& cabeca, const std::string& corpo) {
    std::string t = cabeca;
    const size_t n = corpo.size();
    if (n < 128) {
      t += static_cast<char>(n);
    } else {
      std::string bytes;
      for (size_t m = n; m > 0; m >>= 8) bytes.insert(bytes.begin(), static_cast<char>(m & 0xFF));
      t += static_cast<char>(0x80 | bytes.size());
      t += bytes;
    }
    return t + corpo;
  };
  FILE* f = std::fopen(ArquivoPki("ee.key").c_str(), "r");
  EVP_PKEY* chave = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(chave);
  PKCS12_SAFEBAG* bolsa = PKCS12_SAFEBAG_create_pkcs8_encrypt(
      NID_pbe_WithSHA1And3_Key_TripleDES_CBC, "senha123", -1, nullptr, 0,
      iteracoes > 100'000 ? 1 : static_cast<int>(iteracoes), p8);
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bolsa), &alg, nullptr);
  auto* pbe =
      static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter));
  ASN1_INTEGER_set_int64(pbe->iter, iteracoes);
  ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), pbe, &const_cast<X509_ALGOR*>(alg)->parameter);
  PBEPARAM_free(pbe);
  unsigned char* bytes = nullptr;
  int n = i2d_PKCS12_SAFEBAG(bolsa, &bytes);
  std::string bag(reinterpret_cast<char*>(bytes), static_cast<size_t>(n));
  OPENSSL_free(bytes);
  PKCS12_SAFEBAG_free(bolsa);
  // SafeBag ::= SEQUENCE { safeContentsBag, [0] SEQUENCE OF SafeBag }
  const std::string oid("\x06\x0B\x2A\x86\x48\x86\xF7\x0D\x01\x0C\x0A\x01\x06", 13);
  for (int i = 0; i < niveis; ++i) bag = der("\x30", oid + der("\xA0", der("\x30", bag)));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(bag.data());
  PKCS12_SAFEBAG* externa = d2i_PKCS12_SAFEBAG(nullptr, &p, static_cast<long>(bag.size()));
  EXPECT_NE(externa, nullptr);

  f = std::fopen(ArquivoPki("ee_cn.crt").c_str(), "r");
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  STACK_OF(PKCS12_SAFEBAG)* chaves = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(chaves, externa);
  STACK_OF(PKCS12_SAFEBAG)* certificados = sk_PKCS12_SAFEBAG_new_null();
  sk_PKCS12_SAFEBAG_push(certificados, PKCS12_SAFEBAG_create_cert(cert));
  STACK_OF(PKCS7)* partes = sk_PKCS7_new_null();
  sk_PKCS7_push(partes, PKCS12_pack_p7data(certificados));
  sk_PKCS7_push(partes, PKCS12_pack_p7data(chaves));
  PKCS12* p12 = PKCS12_add_safes(partes, 0);
  PKCS12_set_mac(p12, "senha123", -1, nullptr, 0, 2048, nullptr);
  bytes = nullptr;
  n = i2d_PKCS12(p12, &bytes);
  std::string saida(reinterpret_cast<char*>(bytes), static_cast<size_t>(n));
  OPENSSL_free(bytes);
  PKCS12_free(p12);
  sk_PKCS7_pop_free(partes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(chaves, PKCS12_SAFEBAG_free);
  sk_PKCS12_SAFEBAG_pop_free(certificados, PKCS12_SAFEBAG_free);
  X509_free(cert);
  PKCS8_PRIV_KEY_INFO_free(p8);
  EVP_PKEY_free(chave);
  return saida;
}

// However deep the key bag sits, its derivation is counted before any is run: seventeen levels
// down with 2^31 - 1 iterations (hours of work) is refused at once.
TEST_F(OpenSSLBackEnd, PfxWithADeeplyNestedKeyBagIsBoundedToo) {
  const std::string senhaErrada =
      "Erro ao ler informações do Certificado.\r\nProvavelmente a senha está errada";
  ssl.SetSenha("senha123");
  for (int niveis : {1, 17}) {
    SCOPED_TRACE(niveis);
    ssl.SetDadosPFX(PfxAninhado(niveis, (int64_t{1} << 31) - 1));
    EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }), senhaErrada);
  }
  // A key two levels down with an ordinary count loads.
  ssl.SetDadosPFX(PfxAninhado(2, 2048));
  ssl.CarregarCertificado();
  EXPECT_EQ(ssl.CertCNPJ(), "11222333000181");
}

// Through the CryptoAPI back end the same files are refused as what they are, data no real
// certificate file holds, not as a wrong password; the right password still opens an ordinary
// file and a wrong one is still named so.
TEST(PfxCustoso, CryptoApiRefusesEndlessKeyDerivationsAsBadData) {
  const std::string invalidos = "PFXDataToCertContextWinApi: DadosPFX informado não são válidos";
  const std::string senhaErrada = "PFXDataToCertContextWinApi: Senha informada está errada";
  testsupport::ScratchDir scratch;
  const std::string semMac = scratch.Path().string() + "/semmac.pfx";
  ExecutarOk("OPENSSL_CONF=/dev/null openssl pkcs12 -export -nomac -certpbe AES-256-CBC -in " +
             Aspas(ArquivoPki("ee_cn.crt")) + " -inkey " + Aspas(ArquivoPki("ee.key")) +
             " -passout pass:senha123 -out " + Aspas(semMac));
  std::unique_ptr<crypto::TCertStore> store;
  const struct {
    const char* nome;
    std::string pfx, senha, mensagem;
  } casos[] = {
      {"MAC, right password", PfxComIteracoes(true, int64_t{1} << 28), "senha123", invalidos},
      {"MAC, wrong password", PfxComIteracoes(true, int64_t{1} << 28), "errada", invalidos},
      {"no MAC, encrypted part", PfxComIteracoes(false, int64_t{1} << 28, LerArquivo(semMac)),
       "senha123", invalidos},
      {"encrypted part, MAC checks", PfxComIteracoes(false, int64_t{1} << 28), "senha123",
       "PFXDataToCertContextWinApi: Falha em \"PFXImportCertStore\" Erro: 80092002"},
      {"nested key bag", PfxAninhado(17, (int64_t{1} << 31) - 1), "senha123",
       "PFXDataToCertContextWinApi: Falha em \"PFXImportCertStore\" Erro: 80092002"},
      {"ordinary file, wrong password", LerArquivo(ArquivoPki("ee_cn_aes.pfx")), "errada",
       senhaErrada},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Mensagem([&] { PFXDataToCertContextWinApi(c.pfx, c.senha, store); }), c.mensagem);
  }
  for (const std::string& pfx : {LerArquivo(ArquivoPki("ee_cn_aes.pfx")), LerArquivo(semMac)})
    EXPECT_NE(PFXDataToCertContextWinApi(pfx, "senha123", store), nullptr);
}

TEST_F(OpenSSLBackEnd, AnExistingFileWinsOverDadosPfxAndAMissingOneIsNoError) {
  ssl.SetArquivoPFX(ArquivoPki("ee_cn_aes.pfx"));
  ssl.SetDadosPFX("bytes que não servem");
  ssl.SetSenha("senha123");
  ssl.CarregarCertificado();
  EXPECT_EQ(ssl.DadosPFX(), LerArquivo(ArquivoPki("ee_cn_aes.pfx")));

  ssl.SetArquivoPFX("/nao/existe.pfx");
  ssl.SetDadosPFX(LerArquivo(ArquivoPki("ee_san_nopass.pfx")));
  ssl.SetSenha("");
  ssl.CarregarCertificado();
  EXPECT_TRUE(ssl.CertificadoLido());
  EXPECT_EQ(ssl.CertNumeroSerie(), "FF0012");
}

TEST_F(OpenSSLBackEnd, DigestsEqualOpensslDgst) {
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  // More than one 32 KiB piece, not a multiple of it.
  std::string dados;
  for (int i = 0; i < 100000; ++i) dados += static_cast<char>((i * 7919) % 251);
  teste::GravarArquivo(pasta + "/dados.bin", dados);
  struct Caso {
    TSSLDgst digest;
    const char* nome;
  } casos[] = {{dgstMD4, "md4"},   {dgstMD5, "md5"},       {dgstRMD160, "rmd160"},
               {dgstSHA1, "sha1"}, {dgstSHA256, "sha256"}, {dgstSHA512, "sha512"}};
  for (const auto& c : casos) {
    std::string esperado =
        ExecutarOk("openssl dgst -provider legacy -provider default -" + std::string(c.nome) +
                   " -r " + Aspas(pasta + "/dados.bin") + " | cut -d' ' -f1");
    EXPECT_EQ(ssl.CalcHash(dados, c.digest, outHexa), rtl::UpperCase(esperado)) << c.nome;
  }
  // No bytes at all: the back end gives the digest of nothing (the facade refuses first).
  std::istringstream vazio("");
  EXPECT_EQ(fiscal::BinarioParaHex(ssl.SSLCryptClass().CalcHash(vazio, dgstSHA1, false)),
            "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");

  EXPECT_EQ(Mensagem([&] { ssl.CalcHash(dados, dgstSHA, outHexa); }),
            "Erro ao carregar Digest: sha");
  EXPECT_EQ(Mensagem([&] { ssl.CalcHash(dados, dgstMD2, outHexa); }),
            "Erro ao carregar Digest: md2");
  EXPECT_EQ(Mensagem([&] { ssl.CalcHash(dados, static_cast<TSSLDgst>(99), outHexa); }),
            "Erro ao carregar Digest: ");
}

TEST_F(OpenSSLBackEnd, SignaturesEqualOpensslDgstSign) {
  UsarPfx("ee_cn_legacy.pfx");
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  const std::string mensagem = "<SignedInfo>conteúdo a assinar</SignedInfo>";
  teste::GravarArquivo(pasta + "/m.txt", mensagem);
  for (const char* nome : {"sha1", "sha256", "sha512"}) {
    TSSLDgst digest = std::string(nome) == "sha1"     ? dgstSHA1
                      : std::string(nome) == "sha256" ? dgstSHA256
                                                      : dgstSHA512;
    std::string esperado =
        ExecutarOk("openssl dgst -" + std::string(nome) + " -sign " + Aspas(ArquivoPki("ee.key")) +
                   " " + Aspas(pasta + "/m.txt") + " | base64 -w0");
    std::string assinatura = ssl.CalcHash(mensagem, digest, outBase64, true);
    EXPECT_EQ(assinatura, esperado) << nome;
    EXPECT_TRUE(ssl.ValidarHash(mensagem, digest, rtl::DecodificarBase64(assinatura), true))
        << nome;
    std::string alterada = rtl::DecodificarBase64(assinatura);
    alterada[10] = static_cast<char>(alterada[10] ^ 1);
    EXPECT_FALSE(ssl.ValidarHash(mensagem, digest, alterada, true)) << nome;
    EXPECT_FALSE(ssl.ValidarHash(mensagem + " ", digest, rtl::DecodificarBase64(assinatura), true));
  }
}

TEST_F(OpenSSLBackEnd, ValidarHashFindsTheDigestAmongOtherBytes) {
  std::string resumo = ssl.CalcHash(std::string("abc"), dgstSHA256, outBinary);
  EXPECT_TRUE(ssl.ValidarHash(std::string("abc"), dgstSHA256, resumo));
  EXPECT_TRUE(ssl.ValidarHash(std::string("abc"), dgstSHA256, "prefixo" + resumo + "sufixo"));
  EXPECT_FALSE(ssl.ValidarHash(std::string("abd"), dgstSHA256, resumo));
  EXPECT_FALSE(ssl.ValidarHash(std::string("abc"), dgstSHA256, resumo.substr(1)));
}

TEST_F(OpenSSLBackEnd, NoStoreToChooseFrom) {
  EXPECT_EQ(Mensagem([&] { ssl.SelecionarCertificado(); }),
            "\"SelecionarCertificado\" não suportado em: TDFeOpenSSL");
  EXPECT_EQ(Mensagem([&] { ssl.LerCertificadosStore(); }),
            "\"LerCertificadosStore\" não suportado em: TDFeOpenSSL");
}

TEST_F(OpenSSLBackEnd, PublicCertificateReplacesTheSignersAndTheSignerComesBack) {
  UsarPfx("ee_cn_aes.pfx");
  EXPECT_EQ(ssl.CertNumeroSerie(), "1200AB");
  std::string der = LerArquivo(ArquivoPki("ee_san.der"));
  ASSERT_TRUE(ssl.CarregarCertificadoPublico(rtl::CodificarBase64(der)));
  EXPECT_EQ(ssl.DadosCertificado().NumeroSerie(), "FF0012");
  EXPECT_FALSE(ssl.CertificadoLido());
  // Signing loads the PFX again.
  std::string a = ssl.CalcHash(std::string("x"), dgstSHA256, outBase64, true);
  EXPECT_TRUE(ssl.CertificadoLido());
  EXPECT_EQ(ssl.DadosCertificado().NumeroSerie(), "1200AB");
  EXPECT_EQ(a, ssl.CalcHash(std::string("x"), dgstSHA256, outBase64, true));
}

// RFC 2104 against python3's hmac, with the key lengths around the block sizes.
TEST_F(OpenSSLBackEnd, HmacEqualsPython) {
  std::string mensagem = "mensagem para autenticar";
  for (size_t tamanho : {0u, 64u, 65u, 128u, 129u, 200u}) {
    std::string chave;
    for (size_t i = 0; i < tamanho; ++i) chave += static_cast<char>((i * 37 + 11) % 256);
    for (auto [digest, nome] : {std::pair{dgstMD5, "md5"}, std::pair{dgstSHA1, "sha1"},
                                std::pair{dgstSHA256, "sha256"}, std::pair{dgstSHA512, "sha512"}}) {
      std::string esperado = ExecutarOk(
          "/usr/bin/python3 -c 'import hmac,sys; print(hmac.new(bytes.fromhex(sys.argv[1]), "
          "bytes.fromhex(sys.argv[2]), sys.argv[3]).hexdigest())' '" +
          fiscal::BinarioParaHex(chave) + "' " + fiscal::BinarioParaHex(mensagem) + " " + nome);
      EXPECT_EQ(fiscal::BinarioParaHex(ssl.CalcHMAC(mensagem, chave, digest)),
                rtl::UpperCase(esperado))
          << nome << " key of " << tamanho;
    }
  }
}

}  // namespace
}  // namespace dfe

namespace dfe {
namespace {

// After each verification the signer's certificate is loaded again; its file is read again
// only when it may have changed, and a change made after it was read is always seen.
TEST(OpenSSLPfxFile, AFileReplacedAfterItWasReadIsReadAgain) {
  testsupport::ScratchDir pasta;
  const std::string arquivo = pasta / "certificado.pfx";
  testsupport::WriteFile(arquivo, teste::LerArquivo(teste::ArquivoPki("ee_cn_aes.pfx")));
  teste::ExecutarOk("openssl pkcs12 -export -in " + teste::Aspas(teste::ArquivoPki("ee_san.crt")) +
                    " -inkey " + teste::Aspas(teste::ArquivoPki("ee.key")) +
                    " -passout pass:senha123 -out " + teste::Aspas(pasta / "outro.pfx"));
  // Times of the file's last change well before the reading: its bytes are then kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetArquivoPFX(arquivo);
  ssl.SetSenha("senha123");
  for (int i = 0; i < 2; ++i) {
    ssl.CarregarCertificado();
    EXPECT_EQ(ssl.CertNumeroSerie(), "1200AB");
    ssl.DescarregarCertificado();
  }
  std::filesystem::copy_file(pasta / "outro.pfx", arquivo,
                             std::filesystem::copy_options::overwrite_existing);
  ssl.CarregarCertificado();
  EXPECT_EQ(ssl.CertNumeroSerie(), "FF0012");
  EXPECT_TRUE(ssl.DadosPFX() == teste::LerArquivo(pasta / "outro.pfx"));
}

}  // namespace
}  // namespace dfe
