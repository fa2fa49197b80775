// The store-based certificate back ends: the Windows-shaped one and the COM-shaped one on top of
// it, against the OpenSSL back end, the openssl command and a SoftHSM2 token.
#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "dfe/DFeCapicom.h"
#include "dfe/DFeOpenSSL.h"
#include "dfe/DFeSSL.h"
#include "dfe/DFeWinCrypt.h"
#include "fiscal/CodePageUtil.h"
#include "fiscal/DFeException.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/Interacao.h"
#include "platform/rtl/Base64.h"
#include "platform/rtl/DataRoot.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "tests/platform/crypto/TokenTeste.h"

namespace dfe {
namespace {

using fiscal::EZefoDFeException;
using teste::ArquivoPki;
using teste::Aspas;
using teste::ExecutarOk;
using teste::LerArquivo;

using teste::Mensagem;

// The same bytes go to both back ends and, through a scratch file, to the openssl command, so a
// signature or digest can be compared across them. The accented letter makes the text longer in
// bytes than in characters.
const std::string kTexto = "<infCte Id=\"CTe35\">conteúdo a assinar</infCte>";

// ---- the platform context of the OpenSSL back end ----

TEST(OpenSSLContextoPlataforma, ContextHoldsCertificateAndKeyOfThePfx) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryOpenSSL);
  ssl.SetDadosPFX(LerArquivo(ArquivoPki("ee_cn_aes.pfx")));
  ssl.SetSenha("senha123");
  // No explicit load comes first: asking for the context reads the PFX, which is why
  // CertificadoLido is true right after.
  crypto::TCertContext* contexto = ssl.CertContextWinApi();
  ASSERT_NE(contexto, nullptr);
  EXPECT_TRUE(ssl.CertificadoLido());
  ASSERT_NE(contexto->ChavePrivada(), nullptr);
  // X509_check_private_key returns 1 only when the key belongs to the certificate, so a context
  // pairing the key with the CA that came in the same file would fail here.
  EXPECT_EQ(X509_check_private_key(contexto->Certificado(), contexto->ChavePrivada()), 1);
  EXPECT_EQ(GetCertBase64(*contexto), ssl.DadosCertificado().DERBase64());
  // The CA that came in the file is its chain.
  ASSERT_EQ(contexto->Cadeia().size(), 1u);
  // The same context until the certificate is unloaded.
  EXPECT_EQ(ssl.CertContextWinApi(), contexto);
}

// Three failures of the import, each with its own text: a good file with a bad password, data that
// is no PFX, and a file that opens with its password but yields no certificate with a key. The
// last one uses the right password, so the missing key is what it reports.
TEST(OpenSSLContextoPlataforma, WrongPasswordOrDataGiveTheImportTexts) {
  const std::string pfx = LerArquivo(ArquivoPki("ee_cn_aes.pfx"));
  std::unique_ptr<crypto::TCertStore> store;
  EXPECT_EQ(Mensagem([&] { PFXDataToCertContextWinApi(pfx, "errada", store); }),
            "PFXDataToCertContextWinApi: Senha informada está errada");
  EXPECT_EQ(Mensagem([&] { PFXDataToCertContextWinApi("não é PFX", "", store); }),
            "PFXDataToCertContextWinApi: DadosPFX informado não são válidos");
  EXPECT_EQ(Mensagem([&] {
              PFXDataToCertContextWinApi(LerArquivo(ArquivoPki("ee_cn_nokey.pfx")), "senha123",
                                         store);
            }),
            "PFXDataToCertContextWinApi: Falha ao localizar o Certificado com a Chave Privada.");
}

// ---- one PFX through both back ends ----

struct CasoPfx {
  // A file name inside the PKI folder, turned into a path by ArquivoPki.
  const char* arquivo;
  // Empty for a file that is opened without a password.
  const char* senha;
  const char* certificado;  // its DER file
  const char* cnpj;
  const char* serieWindows;  // the serial as the store back end shows it
};

// Makes the test below run once per CasoPfx, so a failure names the PFX that caused it.
class MesmoPfx : public ::testing::TestWithParam<CasoPfx> {};

// Loads one PFX into two facades, compares the descriptions field by field, then lets each side
// sign and has both sides and the openssl command check the result. The command is the outside
// reference: two back ends sharing one mistake would still agree with each other.
TEST_P(MesmoPfx, BothBackEndsDescribeAndSignAlike) {
  const CasoPfx& caso = GetParam();
  TDFeSSL aberto, windows;
  aberto.SetSSLCryptLib(cryOpenSSL);
  windows.SetSSLCryptLib(cryWinCrypt);
  for (TDFeSSL* ssl : {&aberto, &windows}) {
    ssl->SetDadosPFX(LerArquivo(ArquivoPki(caso.arquivo)));
    ssl->SetSenha(caso.senha);
    ssl->CarregarCertificado();
  }
  const TDadosCertificado& a = aberto.DadosCertificado();
  const TDadosCertificado& w = windows.DadosCertificado();
  EXPECT_EQ(w.ThumbPrint(), a.ThumbPrint());
  EXPECT_EQ(w.DERBase64(), a.DERBase64());
  EXPECT_EQ(w.SubjectName(), a.SubjectName());
  EXPECT_EQ(w.RazaoSocial(), a.RazaoSocial());
  EXPECT_EQ(w.CNPJ(), a.CNPJ());
  EXPECT_EQ(w.CNPJ(), caso.cnpj);
  EXPECT_EQ(w.IssuerName(), a.IssuerName());
  // The serial is held against the text in the case and not against the OpenSSL back end, unlike
  // the fields above.
  EXPECT_EQ(w.NumeroSerie(), caso.serieWindows);
  EXPECT_EQ(w.Tipo(), tpcA1);
  // The thumbprint is what openssl calls the SHA-1 fingerprint.
  std::string impressao = ExecutarOk("openssl x509 -inform DER -noout -fingerprint -sha1 -in " +
                                     Aspas(ArquivoPki(caso.certificado)));
  // The command prints a label, an equals sign and colon-separated pairs. Cutting after the sign
  // and dropping the colons turns "Fingerprint=12:AB" into "12AB", the form ThumbPrint has.
  impressao = impressao.substr(impressao.find('=') + 1);
  impressao.erase(std::remove(impressao.begin(), impressao.end(), ':'), impressao.end());
  EXPECT_EQ(w.ThumbPrint(), impressao);

  testsupport::ScratchDir pasta;
  testsupport::WriteFile(pasta / "texto", kTexto);
  // The public key comes from the certificate's own DER file, not from what a back end loaded, so
  // a back end that picked the wrong key cannot pass the check below.
  ExecutarOk("openssl x509 -inform DER -noout -pubkey -in " + Aspas(ArquivoPki(caso.certificado)) +
             " > " + Aspas(pasta / "pub.pem"));
  for (TDFeSSL* assinante : {&aberto, &windows}) {
    // The last argument set to true asks for a signature made with the private key; the digest
    // tests leave it out and get the bare hash. Binary output is needed because the command reads
    // raw signature bytes from its file.
    const std::string assinatura = assinante->CalcHash(kTexto, dgstSHA256, outBinary, true);
    EXPECT_TRUE(aberto.ValidarHash(kTexto, dgstSHA256, assinatura, true));
    EXPECT_TRUE(windows.ValidarHash(kTexto, dgstSHA256, assinatura, true));
    // One added space changes the digest, so a check that accepted any well-formed signature would
    // be caught here.
    EXPECT_FALSE(windows.ValidarHash(kTexto + " ", dgstSHA256, assinatura, true));
    testsupport::WriteFile(pasta / "sig", assinatura);
    EXPECT_EQ(ExecutarOk("openssl dgst -sha256 -verify " + Aspas(pasta / "pub.pem") +
                         " -signature " + Aspas(pasta / "sig") + " " + Aspas(pasta / "texto")),
              "Verified OK");
  }
}

// The first two files carry the same certificate and share all expected values, so the container
// is what differs between them. The third adds an empty password and a serial with its top bit
// set.
INSTANTIATE_TEST_SUITE_P(
    Arquivos, MesmoPfx,
    ::testing::Values(
        CasoPfx{"ee_cn_aes.pfx", "senha123", "ee_cn.der", "11222333000181", "1200AB"},
        CasoPfx{"ee_cn_legacy.pfx", "senha123", "ee_cn.der", "11222333000181", "1200AB"},
        // Serial FF0012 needs a leading 00 byte to stay positive: the store shows it.
        CasoPfx{"ee_san_nopass.pfx", "", "ee_san.der", "11222333000181", "00FF0012"}));

TEST(WinCryptHash, DigestsMatchOpensslAndUnknownOnesAreRefused) {
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryWinCrypt);
  testsupport::ScratchDir pasta;
  testsupport::WriteFile(pasta / "texto", kTexto);
  // dgstSHA and dgstSHA1 are two names for one algorithm here, and both must match the command's
  // sha1.
  struct {
    TSSLDgst digest;
    const char* nome;
  } casos[] = {{dgstMD5, "md5"},
               {dgstSHA, "sha1"},
               {dgstSHA1, "sha1"},
               {dgstSHA256, "sha256"},
               {dgstSHA512, "sha512"}};
  for (const auto& c : casos) {
    std::string esperado =
        ExecutarOk("openssl dgst -" + std::string(c.nome) + " -r " + Aspas(pasta / "texto"));
    // With -r the command prints the hex digest, a space and the file name; what stands before the
    // first space is the digest.
    esperado = esperado.substr(0, esperado.find(' '));
    // openssl writes its hex in lower case, so the back end's text is brought to the same case
    // before comparing.
    EXPECT_EQ(rtl::LowerCase(ssl.CalcHash(kTexto, c.digest, outHexa)), esperado) << c.nome;
    // Without the signature argument, ValidarHash also accepts a value that has the digest with
    // other bytes around it. The "xx" and "yy" pin that down: an exact comparison would fail here.
    EXPECT_TRUE(
        ssl.ValidarHash(kTexto, c.digest, "xx" + ssl.CalcHash(kTexto, c.digest, outBinary) + "yy"));
  }
  // Two kinds of refusal with different texts: dgstRMD160 is turned down in the name of the back
  // end class, while dgstMD2 is reported as unsupported by the provider, with an error code.
  EXPECT_EQ(Mensagem([&] { ssl.CalcHash(kTexto, dgstRMD160, outHexa); }),
            "Digest dgstRMD160 não suportado em TDFeWinCrypt");
  EXPECT_EQ(Mensagem([&] { ssl.CalcHash(kTexto, dgstMD2, outHexa); }),
            "O Provedor de Criptografia não suporta o algoritmo: dgstMD2 , erro: $80090008");
}

// A file or stream that fails when read (a folder opened as a file) gives no digest: each back
// end raised nothing and gave the digest of the bytes read before the failure, here none.
TEST(HashDeArquivo, AReadThatFailsGivesNoDigest) {
  testsupport::ScratchDir pasta;
  for (const TSSLCryptLib lib : {cryOpenSSL, cryWinCrypt}) {
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(lib);
    EXPECT_THROW(ssl.CalcHashArquivo(pasta.Path().string(), dgstSHA256), rtl::Exception) << lib;
    std::ifstream fluxo(pasta.Path(), std::ios::binary);
    // Opening the folder has to succeed, or the checks below would be about a stream that was
    // never open instead of one that fails while being read.
    ASSERT_TRUE(fluxo.is_open());
    EXPECT_THROW(ssl.CalcHash(&fluxo, dgstSHA256), rtl::Exception) << lib;
    // The stream has already been through the failed read above, and the validating path must
    // raise as well, not answer false as it would for a digest that differs.
    EXPECT_THROW((void)ssl.ValidarHash(&fluxo, dgstSHA256, "h"), rtl::Exception) << lib;
  }
}

TEST(WinCryptPublico, PublicCertificateVerifiesAndCarriesItsNumber) {
  testsupport::ScratchDir pasta;
  rtl::DefinirPastaDeDados(pasta.Path().string() + "/");
  // A company number far longer than a length byte can say: the decoder's length holds.
  ExecutarOk(
      "OPENSSL_CONF=/dev/null openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
      "/CN=LONGO -keyout " +
      Aspas(pasta / "longo.key") + " -outform DER -out " + Aspas(pasta / "longo.der") +
      " -addext 'subjectAltName=otherName:2.16.76.1.3.3;OCTETSTRING:11222333000181" +
      std::string(186, '9') + "' 2>/dev/null");
  // Numbers written with their punctuation, or bytes that are no digits, are no numbers: as in
  // the OpenSSL back end, not their first characters taken for one.
  for (const char* nome : {"formatado", "pessoa_formatada"}) {
    // The first number has 18 characters, so taking its first 14 would give "11.222.333/000". The
    // second puts eight digits before a CPF that carries its own punctuation. Both must come out
    // as an empty number.
    const std::string outro = std::string(nome) == "formatado"
                                  ? "2.16.76.1.3.3;UTF8:11.222.333/0001-81"
                                  : "2.16.76.1.3.1;UTF8:01011980529.982.247-25";
    ExecutarOk(
        "OPENSSL_CONF=/dev/null openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
        "/CN=FORMATADO -keyout " +
        Aspas(pasta / "f.key") + " -outform DER -out " +
        Aspas(pasta / (std::string(nome) + ".der")) +
        " -addext 'subjectAltName=otherName:" + outro + "' 2>/dev/null");
  }
  // The paths are kept as std::string because they are built as temporaries; a const char* into
  // one would dangle by the time the loop runs. The number in longo.der is the 14 expected digits
  // followed by 186 nines, 200 in all, and the first 14 are what must be returned.
  struct {
    std::string der;
    const char* cnpj;
  } casos[] = {{ArquivoPki("ee_cn.der"), "11222333000181"},
               {ArquivoPki("ee_san.der"), "11222333000181"},
               {ArquivoPki("ee_printable.der"), "11222333000181"},
               {ArquivoPki("ee_cpf.der"), "52998224725"},
               {ArquivoPki("ee_truncado.der"), ""},
               {ArquivoPki("ee_lixo.der"), ""},
               {pasta / "longo.der", "11222333000181"},
               {pasta / "formatado.der", ""},
               {pasta / "pessoa_formatada.der", ""}};
  TDFeSSL ssl;
  ssl.SetSSLCryptLib(cryWinCrypt);
  for (const auto& c : casos) {
    // One facade loads the whole table in turn, so the empty number expected for ee_truncado.der,
    // right after the CPF of ee_cpf.der, also shows that nothing is left over from the previous
    // certificate. Damaged number fields do not make the load itself fail.
    ASSERT_TRUE(ssl.CarregarCertificadoPublico(rtl::CodificarBase64(LerArquivo(c.der)))) << c.der;
    EXPECT_EQ(ssl.DadosCertificado().CNPJ(), c.cnpj) << c.der;
    // A public certificate does not count as the loaded one, which is the state the signing
    // certificate sets.
    EXPECT_FALSE(ssl.CertificadoLido());
  }
  TDFeSSL openssl;
  openssl.SetSSLCryptLib(cryOpenSSL);
  for (const char* nome : {"formatado.der", "pessoa_formatada.der"}) {
    ASSERT_TRUE(openssl.CarregarCertificadoPublico(rtl::CodificarBase64(LerArquivo(pasta / nome))));
    EXPECT_EQ(openssl.DadosCertificado().CNPJ(), "") << nome;
  }

  // A signature of the OpenSSL back end checks against the public certificate alone.
  TDFeSSL assinante;
  assinante.SetSSLCryptLib(cryOpenSSL);
  assinante.SetDadosPFX(LerArquivo(ArquivoPki("ee_cn_aes.pfx")));
  assinante.SetSenha("senha123");
  const std::string assinatura = assinante.CalcHash(kTexto, dgstSHA1, outBinary, true);
  ASSERT_TRUE(
      ssl.CarregarCertificadoPublico(rtl::CodificarBase64(LerArquivo(ArquivoPki("ee_cn.der")))));
  // The crypt class is called directly with a stream. Dereferencing the unique_ptr gives an lvalue
  // that a non-const reference can bind to, and the temporary lives until the end of the full
  // expression.
  EXPECT_TRUE(ssl.SSLCryptClass().ValidarHash(*std::make_unique<std::istringstream>(kTexto),
                                              dgstSHA1, assinatura, true));
  // Bytes that are no certificate give false and not an exception.
  EXPECT_FALSE(ssl.CarregarCertificadoPublico(rtl::CodificarBase64("não é certificado")));
  rtl::DefinirPastaDeDados("");
}

// ---- folder stores ----

// The data root in a scratch folder, with the personal store of the current user holding ee_cn
// (exportable) and ee_san (not exportable) added through the layer, and ee_outro put there by
// the openssl command as a plain entry.
class StoreDePastas : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data root comes first because the store opened below lives under it; opened earlier, the
    // store would be looked up under another root.
    rtl::DefinirPastaDeDados(dados.Path().string() + "/");
    // No token module: the personal store holds the folder's certificates alone.
    crypto::DefinirModuloPKCS11(dados / "sem-modulo.so");
    // The last argument is the read-only flag. It must be false here, since a store opened with
    // true refuses Adicionar.
    auto store = crypto::TCertStore::AbrirSistema(crypto::TLocalStore::UsuarioAtual, "My", false);
    ASSERT_TRUE(store);
    // The last argument says whether the key may be exported later. It is true for ee_cn and false
    // for ee_san, and the export test depends on that difference.
    auto cn = crypto::PFXImportCertStore(LerArquivo(ArquivoPki("ee_cn_aes.pfx")), "senha123", true);
    auto san = crypto::PFXImportCertStore(LerArquivo(ArquivoPki("ee_san_nopass.pfx")), "", false);
    ASSERT_TRUE(cn && san);
    // The end-entity certificate is expected as the last one of the imported store; ee_cn_aes.pfx
    // also brings its CA, which must not be the entry added.
    ASSERT_TRUE(store->Adicionar(cn->Certificados().back()));
    ASSERT_TRUE(store->Adicionar(san->Certificados().back()));
    // The command does not create folders, so this has to follow the steps that opened and filled
    // the store. The password is empty, and the entry is expected to be listed without any
    // password being given.
    ExecutarOk("OPENSSL_CONF=/dev/null openssl pkcs12 -export -passout pass: -in " +
               Aspas(ArquivoPki("ee_outro.crt")) + " -inkey " + Aspas(ArquivoPki("outro.key")) +
               " -out " + Aspas(dados / "certificados/CurrentUser/My/outro.pfx"));
    ssl.SetSSLCryptLib(cryWinCrypt);
  }
  // Both settings outlive the fixture object, so they are put back here; otherwise later tests
  // would work on a scratch folder that is gone.
  void TearDown() override {
    rtl::DefinirPastaDeDados("");
    crypto::DefinirModuloPKCS11("");
  }

  // Declared before ssl and therefore destroyed after it, so the folder still exists while the
  // facade is torn down.
  testsupport::ScratchDir dados;
  TDFeSSL ssl;
};

TEST_F(StoreDePastas, FoldersAreTheUsersAloneAndListEveryEntry) {
  for (const char* pasta :
       {"certificados", "certificados/CurrentUser", "certificados/CurrentUser/My"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dados / pasta).c_str(), &st), 0);
    // The mask drops the file type bits; 0700 leaves access to the owner alone, on the parent
    // folders as well as on the store itself.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << pasta;
  }
  ssl.LerCertificadosStore();
  std::vector<std::string> series;
  for (int i = 0; i < ssl.ListaCertificados().Count(); ++i)
    series.push_back(ssl.ListaCertificados()[i].NumeroSerie());
  // The order in which entries are listed is not part of the check, so the serials are sorted as
  // text before comparing.
  std::sort(series.begin(), series.end());
  EXPECT_EQ(series, (std::vector<std::string>{"00FF0012", "0100", "1200AB"}));
  // The store name is case-insensitive; another location is another folder.
  ssl.SetStoreName("my");
  ssl.LerCertificadosStore();
  // Still three and not six: a new reading replaces the list instead of adding to it.
  EXPECT_EQ(ssl.ListaCertificados().Count(), 3);
  ssl.SetStoreLocation(slLocalMachine);
  ssl.LerCertificadosStore();
  EXPECT_EQ(ssl.ListaCertificados().Count(), 0);
}

// What is typed is compared without its blanks and regardless of case, so " 12 00 ab" finds
// 1200AB. Leading zeros do count, as the failing lookup further down shows.
TEST_F(StoreDePastas, SerialNumberFindsTheEntryAsTyped) {
  struct {
    const char* digitado;
    const char* cnpj;
  } casos[] = {{" 12 00 ab", "11222333000181"},
               {"00 ff 00 12", "11222333000181"},
               {"0100", "11444777000161"}};
  for (const auto& c : casos) {
    ssl.SetNumeroSerie(c.digitado);
    ssl.CarregarCertificado();
    EXPECT_TRUE(ssl.CertificadoLido()) << c.digitado;
    EXPECT_EQ(ssl.CertCNPJ(), c.cnpj) << c.digitado;
    EXPECT_EQ(ssl.CertTipo(), tpcA1);
  }
  // Without its leading 00 the serial is not the one the store shows.
  ssl.SetNumeroSerie("FF0012");
  EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }), "Certificado \"FF0012\" não encontrado!");
  // The loop above left a certificate loaded. After a failed lookup the facade must report none,
  // or a caller could go on signing with the previous one.
  EXPECT_FALSE(ssl.CertificadoLido());
  ssl.SetNumeroSerie("");
  EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }),
            "DadosPFX, ArquivoPFX ou NumeroSerie não especificados !");
}

// The three sources hold three different certificates, so the serial that comes back tells which
// one was used: 1200AB from the data, 0100 from the file, 00FF0012 from the store. Each source is
// then emptied to let the next one through.
TEST_F(StoreDePastas, PfxDataWinsOverPfxFileWhichWinsOverSerial) {
  const std::string outroPfx = dados / "outro-senha.pfx";
  ExecutarOk("OPENSSL_CONF=/dev/null openssl pkcs12 -export -passout pass:senha123 -in " +
             Aspas(ArquivoPki("ee_outro.crt")) + " -inkey " + Aspas(ArquivoPki("outro.key")) +
             " -out " + Aspas(outroPfx));
  ssl.SetSenha("senha123");
  ssl.SetNumeroSerie("00FF0012");
  ssl.SetArquivoPFX(outroPfx);
  ssl.SetDadosPFX(LerArquivo(ArquivoPki("ee_cn_aes.pfx")));
  // CertNumeroSerie loads on demand, so a changed source must drop the certificate loaded before
  // it. Without that, the next two checks would still see 1200AB.
  EXPECT_EQ(ssl.CertNumeroSerie(), "1200AB");
  ssl.SetDadosPFX("");
  EXPECT_EQ(ssl.CertNumeroSerie(), "0100");
  ssl.SetArquivoPFX("");
  // The serial typed at the start is still in place: loading from data or from a file must not
  // overwrite it, or this step would look for another certificate.
  EXPECT_EQ(ssl.CertNumeroSerie(), "00FF0012");
  ssl.SetArquivoPFX(dados / "nao-existe.pfx");
  // The serial is still set and would be found, yet a missing file is an error of its own and
  // there is no falling back to the store.
  EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }),
            "Arquivo: " + dados / "nao-existe.pfx" + " não encontrado");
  ssl.SetArquivoPFX("");
  ssl.SetDadosPFX(LerArquivo(ArquivoPki("ee_cn_aes.pfx")));
  ssl.SetSenha("errada");
  EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }),
            "PFXDataToCertContextWinApi: Senha informada está errada");
}

TEST_F(StoreDePastas, NonExportableEntrySignsButIsNotExported) {
  ssl.SetNumeroSerie("00FF0012");
  const std::string assinatura = ssl.CalcHash(kTexto, dgstSHA1, outBinary, true);
  // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
  EXPECT_EQ(assinatura.size(), 256u);
  EXPECT_TRUE(ssl.ValidarHash(kTexto, dgstSHA1, assinatura, true));
  EXPECT_THROW(ssl.SSLCryptClass().CertPFXData(), fiscal::EZefoDFeExceptionNoPrivateKey);
  try {
    // EXPECT_THROW does not hand over the exception, so the call is made again to read its text.
    // Should nothing be thrown, the check above is what fails.
    ssl.SSLCryptClass().CertPFXData();
  } catch (const fiscal::EZefoDFeExceptionNoPrivateKey& e) {
    EXPECT_STREQ(e.what(), "Certificado não permite Exportar Chave Privada.");
  }

  // An exportable entry comes out with its key and its chain, and the openssl command reads it.
  ssl.SetNumeroSerie("1200AB");
  // The password set here becomes the one of the exported PFX, as the command's -passin shows.
  ssl.SetSenha("outra");
  const std::string pfx = ssl.SSLCryptClass().CertPFXData();
  testsupport::WriteFile(dados / "exportado.pfx", pfx);
  const std::string lido = ExecutarOk("openssl pkcs12 -in " + Aspas(dados / "exportado.pfx") +
                                      " -passin pass:outra -nodes 2>/dev/null");
  EXPECT_NE(lido.find("PRIVATE KEY"), std::string::npos);
  // The subject of the CA, not of the certificate: finding it proves that the chain was written
  // along with the key.
  EXPECT_NE(lido.find("subject=C = BR, O = ICP-Brasil, OU = Autoridade Certificadora Teste"),
            std::string::npos);
}

TEST_F(StoreDePastas, HostileEntriesAndNamesAreRefusedOrSkipped) {
  const std::string my = dados / "certificados/CurrentUser/My";
  testsupport::WriteFile(my + "/lixo.pfx", "não é PKCS#12");
  // One byte over the limit for an entry, the smallest size that is too large.
  testsupport::WriteFile(my + "/grande.pfx", std::string(crypto::kMaxTamanhoEntrada + 1, '\x30'));
  // The link leads to a PFX that can be read with an empty password, so its content is no reason
  // for leaving it out.
  std::filesystem::create_symlink(ArquivoPki("ee_san_nopass.pfx"), my + "/link.pfx");
  auto store = crypto::TCertStore::AbrirSistema(crypto::TLocalStore::UsuarioAtual, "My", true);
  ASSERT_TRUE(store);
  // Three are the entries SetUp placed. The bad ones neither count nor keep the store from
  // opening.
  EXPECT_EQ(store->Certificados().size(), 3u);
  // A store name becomes part of a folder path, so an empty name, or one with a separator or a
  // parent step, must give no store at all; opening it could reach outside the data root.
  for (const char* nome : {"", "..", "a/b", "../../etc"}) {
    EXPECT_FALSE(crypto::TCertStore::AbrirSistema(crypto::TLocalStore::UsuarioAtual, nome, true))
        << nome;
  }
  EXPECT_FALSE(crypto::TCertStore::AbrirSistema(crypto::TLocalStore::ActiveDirectory, "My", true));
  // A read-only store adds nothing.
  EXPECT_FALSE(store->Adicionar(store->Certificados().front()));
}

// ---- the selection dialog ----

class SeletorRoteirizado : public crypto::ISeletorCertificado {
 public:
  explicit SeletorRoteirizado(std::string serie, int* chamadas)
      : serie_(std::move(serie)), chamadas_(chamadas) {}
  // Stands in for the user: counts the call and picks the certificate whose serial is serie_. A
  // null result means cancelled, and an empty serie_ leads there because it equals none of the
  // fixture's serials.
  crypto::TCertContextPtr Selecionar(const std::vector<crypto::TCertContextPtr>& certificados,
                                     const std::string&, const std::string&) override {
    ++*chamadas_;
    for (const auto& c : certificados)
      if (GetSerialNumber(*c) == serie_) return c;
    return nullptr;
  }

 private:
  std::string serie_;
  // Borrowed, not owned. The counter has to outlive the installed chooser.
  int* chamadas_;
};

// Installs a scripted chooser for the length of a block and puts the previous one back at its end,
// even when an assertion leaves the test early. It cannot be copied or moved, which keeps the
// address of chamadas handed to the chooser valid.
struct SeletorNoEscopo {
  SeletorNoEscopo(const std::string& serie) {
    anterior =
        crypto::DefinirSeletorCertificado(std::make_unique<SeletorRoteirizado>(serie, &chamadas));
  }
  // Runs before the members are destroyed, so the chooser holding a pointer to chamadas is
  // replaced while the counter still exists.
  ~SeletorNoEscopo() { crypto::DefinirSeletorCertificado(std::move(anterior)); }
  std::unique_ptr<crypto::ISeletorCertificado> anterior;
  int chamadas = 0;
};

TEST_F(StoreDePastas, ChooserLoadsItsChoiceAndCancelLeavesNothingLoaded) {
  for (TSSLCryptLib lib : {cryWinCrypt, cryCapicom}) {
    ssl.SetSSLCryptLib(lib);
    {
      // The block ends before the next chooser is installed, so each one restores the one it found
      // and has a count of its own.
      SeletorNoEscopo seletor("0100");
      EXPECT_EQ(ssl.SelecionarCertificado(), "0100");
      EXPECT_EQ(seletor.chamadas, 1);
      EXPECT_TRUE(ssl.CertificadoLido());
      // The choice is written back to the serial number property, so a later load finds the same
      // certificate without asking again.
      EXPECT_EQ(ssl.NumeroSerie(), "0100");
      EXPECT_EQ(ssl.DadosCertificado().CNPJ(), "11444777000161");
    }
    {
      SeletorNoEscopo seletor("");  // cancels
      // The serial chosen in the block above is still set; clearing it first leaves a cancelled
      // dialog with nothing to fall back on.
      ssl.SetNumeroSerie("");
      EXPECT_EQ(ssl.SelecionarCertificado(), "");
      EXPECT_EQ(seletor.chamadas, 1);
      EXPECT_FALSE(ssl.CertificadoLido());
      EXPECT_EQ(ssl.DadosCertificado().NumeroSerie(), "");
    }
  }
}

// ---- the COM-shaped back end ----

TEST_F(StoreDePastas, CapicomDescribesFromTheCertificateObjectAndKeepsItAlone) {
  ssl.SetSSLCryptLib(cryCapicom);
  // The reference form of the cast throws std::bad_cast if the facade holds another back end, so
  // it must come after the library was set.
  auto& capicom = dynamic_cast<TDFeCapicom&>(ssl.SSLCryptClass());
  ssl.SetNumeroSerie("00FF0012");
  ssl.CarregarCertificado();
  ASSERT_NE(capicom.Certificado(), nullptr);
  EXPECT_EQ(capicom.Certificado()->SerialNumber(), "00FF0012");
  EXPECT_EQ(capicom.GetCNPJFromCapicomExtensions(), "11222333000181");
  EXPECT_EQ(ssl.CertCNPJ(), "11222333000181");
  EXPECT_EQ(ssl.CertTipo(), tpcA1);
  ASSERT_NE(capicom.Store(), nullptr);
  auto guardados = capicom.Store()->Certificates();
  // The personal store has three entries, while the store kept by the back end holds just the
  // loaded one. Its Item counts from 1, as COM collections do.
  ASSERT_EQ(guardados.Count(), 1);
  EXPECT_EQ(guardados.Item(1).SerialNumber(), "00FF0012");
  EXPECT_EQ(GetCNGProviderParamDWord(*capicom.Certificado()->Contexto(), "Impl Type"), 2u);
  EXPECT_EQ(
      Mensagem([&] { GetCNGProviderParamDWord(*capicom.Certificado()->Contexto(), "Outra"); }),
      "GetCNGProviderParamDWord. Erro: 80090029");
  // The signer names the key by provider and container; the layer finds it again.
  auto chave = capicom.Certificado()->PrivateKey();
  crypto::ChavePtr achada = crypto::AbrirChaveDoRecipiente(
      chave.ProviderType(), chave.ProviderName(), chave.ContainerName());
  ASSERT_TRUE(achada);
  EXPECT_EQ(X509_check_private_key(capicom.Certificado()->Contexto()->Certificado(), achada.get()),
            1);

  // The extension text the CNPJ is read from.
  bool achou = false;
  for (const auto& e : capicom.Certificado()->Extensions()) {
    if (e.OID() != "2.5.29.17") continue;
    achou = true;
    EXPECT_NE(e.Format(true).find("2.16.76.1.3.3=04 0e 31 31 32 32 32 33 33 33 30 30 30 31 38 31"),
              std::string::npos)
        << e.Format(true);
  }
  EXPECT_TRUE(achou);

  // Unloading releases the certificate and the store that kept it. The reference to the back end
  // itself stays usable, since the facade still owns it.
  ssl.DescarregarCertificado();
  EXPECT_EQ(capicom.Certificado(), nullptr);
  EXPECT_EQ(capicom.Store(), nullptr);
}

TEST_F(StoreDePastas, CapicomReadsCnpjAndCpfOfTheFixturesAndRefusesPfxData) {
  struct {
    const char* crt;
    const char* chave;
    const char* esperado;
  } casos[] = {{"ee_cn.crt", "ee.key", "11222333000181"},
               {"ee_san.crt", "ee.key", "11222333000181"},
               {"ee_printable.crt", "ee.key", "11222333000181"},
               {"ee_cpf.crt", "ee.key", "52998224725"}};
  ssl.SetSSLCryptLib(cryCapicom);
  ssl.SetSenha("senha123");
  for (const auto& c : casos) {
    // Every certificate is packed into a file of its own, so setting the path changes the source
    // on each pass and CertCNPJ reads the new file.
    const std::string pfx = dados / (std::string(c.crt) + ".pfx");
    ExecutarOk("OPENSSL_CONF=/dev/null openssl pkcs12 -export -passout pass:senha123 -in " +
               Aspas(ArquivoPki(c.crt)) + " -inkey " + Aspas(ArquivoPki(c.chave)) + " -out " +
               Aspas(pfx));
    ssl.SetArquivoPFX(pfx);
    EXPECT_EQ(ssl.CertCNPJ(), c.esperado) << c.crt;
  }
  ssl.SetArquivoPFX("");
  ssl.SetDadosPFX(LerArquivo(ArquivoPki("ee_cn_aes.pfx")));
  // PFX data is refused outright with a text that points to the two other sources; there is no
  // attempt to load it.
  EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }),
            "TDFeCapicom não suporta carga de Certificado por DadosPFX.\r\n"
            "Utilize \"NumeroSerie\" ou \"ArquivoPFX\"");
  EXPECT_FALSE(ssl.CertificadoLido());
  ssl.SetDadosPFX("");
  EXPECT_EQ(Mensagem([&] { ssl.CarregarCertificado(); }),
            "DadosPFX, ArquivoPFX ou NumeroSerie não especificados !");
  // The active-directory location is refused by the store layer.
  ssl.SetNumeroSerie("1200AB");
  ssl.SetStoreLocation(slActiveDirectory);
  // This error comes from the store layer in its own exception type, not as one of the texts
  // checked above.
  EXPECT_THROW(ssl.CarregarCertificado(), crypto::capicom::EComErro);
}

}  // namespace
}  // namespace dfe

namespace dfe {
namespace {

// A certificate file replaced after it was read (a renewed certificate copied over the old one)
// is read again at the next loading, as the OpenSSL back end does, and the whole description,
// the certificate text the signers put in documents included, is the new certificate's.
TEST(StoreBackEndPfxFile, AFileReplacedAfterItWasReadIsReadAgain) {
  testsupport::ScratchDir pasta;
  // One path serves both certificates and is set once per facade, so nothing but the file's
  // content tells the back end of the change.
  const std::string arquivo = pasta / "certificado.pfx";
  // ee_san is packed again under the password the facade already has, so the second load needs no
  // new setting.
  ExecutarOk("OPENSSL_CONF=/dev/null openssl pkcs12 -export -in " +
             Aspas(ArquivoPki("ee_san.crt")) + " -inkey " + Aspas(ArquivoPki("ee.key")) +
             " -passout pass:senha123 -out " + Aspas(pasta / "renovado.pfx"));
  const std::string antigo64 = rtl::CodificarBase64(LerArquivo(ArquivoPki("ee_cn.der")));
  const std::string novo64 = rtl::CodificarBase64(LerArquivo(ArquivoPki("ee_san.der")));
  for (TSSLCryptLib lib : {cryWinCrypt, cryCapicom}) {
    SCOPED_TRACE(lib);
    // Written at the start of each pass because the previous one left the renewed certificate in
    // the file.
    teste::GravarArquivo(arquivo, LerArquivo(ArquivoPki("ee_cn_aes.pfx")));
    TDFeSSL ssl;
    ssl.SetSSLCryptLib(lib);
    ssl.SetArquivoPFX(arquivo);
    ssl.SetSenha("senha123");
    ssl.CarregarCertificado();
    EXPECT_EQ(ssl.DadosCertificado().NumeroSerie(), "1200AB");
    EXPECT_EQ(ssl.DadosCertificado().DERBase64(), antigo64);
    // The file is read again at a new load, so the old certificate has to be unloaded first.
    ssl.DescarregarCertificado();

    teste::GravarArquivo(arquivo, LerArquivo(pasta / "renovado.pfx"));
    ssl.CarregarCertificado();
    EXPECT_EQ(ssl.DadosCertificado().NumeroSerie(), "00FF0012");
    EXPECT_EQ(ssl.DadosCertificado().DERBase64(), novo64);
    // DadosPFX now returns the bytes read from the file. They must not count as data given by the
    // caller: data wins over the file, so the old bytes would have hidden the renewed certificate.
    // Comparing inside EXPECT_TRUE keeps binary content out of a failure message.
    EXPECT_TRUE(ssl.DadosPFX() == LerArquivo(arquivo));
    ASSERT_NE(ssl.CertContextWinApi(), nullptr);
    EXPECT_EQ(GetCertBase64(*ssl.CertContextWinApi()), novo64);

    // PFX data given by the caller still wins over the file.
    ssl.SetDadosPFX(LerArquivo(ArquivoPki("ee_cn_aes.pfx")));
    // Left out for the COM-shaped back end, which refuses PFX data with an exception.
    if (lib == cryWinCrypt) {
      ssl.CarregarCertificado();
      EXPECT_EQ(ssl.DadosCertificado().DERBase64(), antigo64);
    }
  }
}

}  // namespace
}  // namespace dfe
