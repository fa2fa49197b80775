// The store layer without a token: PFX checks and import, memory stores, key containers, and
// signatures in the Windows byte order checked by the openssl command.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/crypto/Capicom.h"
#include "platform/crypto/CertContext.h"
#include "platform/crypto/CertStore.h"
#include "platform/crypto/HashAssinatura.h"
#include "platform/crypto/Pkcs11.h"
#include "platform/crypto/UltimoErro.h"
#include "platform/rtl/DataRoot.h"
#include "tests/support/TestSupport.h"

namespace crypto {
namespace {

using testsupport::Quote;

std::string Executar(const std::string& comando) {
  auto r =
      testsupport::RunCommand("OPENSSL_CONF=/dev/null " + comando, testsupport::Stderr::Discard);
  EXPECT_EQ(r.status, 0) << comando;
  return r.output;
}

// A key, its self-signed certificate and a PFX of both with password "s3nha".
class Pfx : public ::testing::Test {
 protected:
  void SetUp() override {
    Executar(
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=TESTE -set_serial 0x80 "
        "-keyout " +
        Quote(pasta / "k.pem") + " -out " + Quote(pasta / "c.pem"));
    Executar("openssl pkcs12 -export -passout pass:s3nha -inkey " + Quote(pasta / "k.pem") +
             " -in " + Quote(pasta / "c.pem") + " -out " + Quote(pasta / "a.pfx"));
    pfx = testsupport::ReadFile(pasta / "a.pfx");
  }
  testsupport::ScratchDir pasta;
  std::string pfx;
};

TEST_F(Pfx, ChecksAndImport) {
  EXPECT_TRUE(PFXIsPFXBlob(pfx));
  EXPECT_FALSE(PFXIsPFXBlob("0123"));
  EXPECT_FALSE(PFXIsPFXBlob(pfx.substr(0, pfx.size() / 2)));
  EXPECT_TRUE(PFXVerifyPassword(pfx, "s3nha"));
  // The password check says why it failed, as the import does.
  DefinirUltimoErro(erro::kNenhum);
  EXPECT_FALSE(PFXVerifyPassword(pfx, "S3nha"));
  EXPECT_EQ(UltimoErro(), erro::kSenhaInvalida);
  EXPECT_FALSE(PFXVerifyPassword("lixo", ""));
  EXPECT_EQ(UltimoErro(), erro::kDadosInvalidos);
  EXPECT_FALSE(PFXImportCertStore(pfx, "errada", true));
  EXPECT_EQ(UltimoErro(), erro::kSenhaInvalida);
  EXPECT_FALSE(PFXImportCertStore("lixo", "", true));
  EXPECT_EQ(UltimoErro(), erro::kDadosInvalidos);

  auto store = PFXImportCertStore(pfx, "s3nha", false);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->Certificados().size(), 1u);
  TCertContextPtr c = store->Certificados().front();
  // Serial 0x80 is stored with the 00 that keeps it positive.
  EXPECT_EQ(c->SerieBytes(), std::string("\x00\x80", 2));
  EXPECT_EQ(store->LocalizarPorSerie(std::string("\x00\x80", 2)), c);
  EXPECT_EQ(store->LocalizarPorSerie("\x80"), nullptr);
  EXPECT_EQ(UltimoErro(), erro::kNaoEncontrado);
  EXPECT_FALSE(c->ChaveExportavel());
  EXPECT_FALSE(PFXPodeExportar(*store));
  std::string saida;
  EXPECT_FALSE(PFXExportCertStore(*store, "x", saida));
  EXPECT_EQ(UltimoErro(), erro::kEstadoChaveInvalido);

  // Adding the same certificate replaces it.
  auto memoria = TCertStore::CriarMemoria("m");
  ASSERT_TRUE(memoria->Adicionar(c));
  ASSERT_TRUE(memoria->Adicionar(PFXImportCertStore(pfx, "s3nha", true)->Certificados().front()));
  ASSERT_EQ(memoria->Certificados().size(), 1u);
  EXPECT_TRUE(memoria->Certificados().front()->ChaveExportavel());
  ASSERT_TRUE(PFXExportCertStore(*memoria, "nova", saida));
  EXPECT_TRUE(PFXVerifyPassword(saida, "nova"));
}

// The COM-shaped loading names what is wrong with the file by the same codes as the import: a
// file far larger than any certificate is refused unread as one that holds no PFX, not reported
// as missing.
TEST_F(Pfx, CapicomLoadSaysWhatIsWrongWithTheFile) {
  const auto escrever = [&](const char* nome, const std::string& bytes, uintmax_t tamanho) {
    const std::filesystem::path p = pasta / nome;
    testsupport::WriteFile(p, bytes);
    if (tamanho > 0) std::filesystem::resize_file(p, tamanho);  // sparse: costs no disk
    return p.string();
  };
  const struct {
    std::string arquivo, senha;
    uint32_t codigo;
  } casos[] = {
      {pasta / "falta.pfx", "s3nha", 0x80070002},  // "file not found" as COM reports it
      {escrever("grande.pfx", pfx, 64u << 20), "s3nha", erro::kDadosInvalidos},
      {escrever("limite.pfx", pfx, kMaxTamanhoEntrada + 1), "s3nha", erro::kDadosInvalidos},
      {escrever("lixo.pfx", "não é PFX", 0), "s3nha", erro::kDadosInvalidos},
      {escrever("certo.pfx", pfx, 0), "errada", erro::kSenhaInvalida},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo);
    capicom::TCertificate certificado;
    try {
      certificado.Load(c.arquivo, c.senha, 0, capicom::kChaveUsuarioAtual);
      ADD_FAILURE() << "loaded";
    } catch (const capicom::EComErro& e) {
      EXPECT_EQ(e.Codigo(), c.codigo);
    }
    EXPECT_FALSE(certificado.Carregado());
  }
  capicom::TCertificate certificado;
  certificado.Load(pasta / "certo.pfx", "s3nha", 0, capicom::kChaveUsuarioAtual);
  EXPECT_EQ(certificado.SerialNumber(), "0080");
}

TEST_F(Pfx, FolderStoreKeepsWhatIsAddedAcrossOpenings) {
  rtl::DefinirPastaDeDados(pasta.Path().string() + "/");
  DefinirModuloPKCS11(pasta / "sem-modulo.so");
  {
    auto store = TCertStore::AbrirSistema(TLocalStore::MaquinaLocal, "Teste", false);
    ASSERT_TRUE(store);
    auto comChave = PFXImportCertStore(pfx, "s3nha", false)->Certificados().front();
    ASSERT_TRUE(store->Adicionar(comChave));
    // The certificate alone, as a store of certificates without keys holds it.
    TDadosContexto so;
    so.certificado.reset(X509_dup(comChave->Certificado()));
    ASSERT_TRUE(store->Adicionar(CriarContexto(std::move(so))));
    EXPECT_EQ(store->Certificados().size(), 1u);
  }
  auto lido = TCertStore::AbrirSistema(TLocalStore::MaquinaLocal, "teste", true);
  ASSERT_TRUE(lido);
  ASSERT_EQ(lido->Certificados().size(), 1u);
  EXPECT_FALSE(lido->Certificados().front()->TemChavePrivada());
  {
    auto store = TCertStore::AbrirSistema(TLocalStore::MaquinaLocal, "Teste", false);
    ASSERT_TRUE(store->Adicionar(PFXImportCertStore(pfx, "s3nha", false)->Certificados().front()));
  }
  lido = TCertStore::AbrirSistema(TLocalStore::MaquinaLocal, "Teste", true);
  ASSERT_EQ(lido->Certificados().size(), 1u);
  EXPECT_TRUE(lido->Certificados().front()->TemChavePrivada());
  EXPECT_FALSE(lido->Certificados().front()->ChaveExportavel());
  // The entry is the user's alone.
  auto r = testsupport::RunCommand("stat -c %a " +
                                   Quote(pasta / "certificados/LocalMachine/Teste") + "/*.pfx");
  EXPECT_EQ(r.output, "600\n");
  DefinirModuloPKCS11("");
  rtl::DefinirPastaDeDados("");
}

// Two programs adding the same certificate at once each write their own new file: the one
// caught half-way by the other (here a file standing where the other's new file would be) is
// left alone, not deleted under it, and the entry written is whole and the user's alone.
TEST_F(Pfx, AddingLeavesAnotherWritersNewFileAlone) {
  rtl::DefinirPastaDeDados(pasta.Path().string() + "/");
  DefinirModuloPKCS11(pasta / "sem-modulo.so");
  struct Restaurar {
    ~Restaurar() {
      DefinirModuloPKCS11("");
      rtl::DefinirPastaDeDados("");
    }
  } restaurar;
  const std::filesystem::path loja = pasta / "certificados/LocalMachine/Teste";
  auto comChave = PFXImportCertStore(pfx, "s3nha", true)->Certificados().front();
  {
    auto store = TCertStore::AbrirSistema(TLocalStore::MaquinaLocal, "Teste", false);
    ASSERT_TRUE(store->Adicionar(comChave));
  }
  std::vector<std::filesystem::path> entradas;
  for (const auto& e : std::filesystem::directory_iterator(loja)) entradas.push_back(e.path());
  ASSERT_EQ(entradas.size(), 1u);
  const std::filesystem::path entrada = entradas.front();
  const std::filesystem::path doOutro = entrada.string() + ".tmp";
  testsupport::WriteFile(doOutro, "metade do outro");
  {
    auto store = TCertStore::AbrirSistema(TLocalStore::MaquinaLocal, "Teste", false);
    ASSERT_TRUE(store->Adicionar(comChave));
  }
  EXPECT_EQ(testsupport::ReadFile(doOutro), "metade do outro");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(loja),
                          std::filesystem::directory_iterator()),
            2);
  EXPECT_EQ(std::filesystem::status(entrada).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto lido = TCertStore::AbrirSistema(TLocalStore::MaquinaLocal, "Teste", true);
  ASSERT_EQ(lido->Certificados().size(), 1u);
  EXPECT_TRUE(lido->Certificados().front()->TemChavePrivada());
}

// Store names match ignoring the case of ASCII letters alone, in every locale: under an 8-bit
// desktop one, the bytes of "Ã£" and of "ャ" in UTF-8 lowered alike, and one store's
// certificates were read as the other's.
TEST_F(Pfx, StoreNamesMatchAlikeInEveryLocale) {
  rtl::DefinirPastaDeDados(pasta.Path().string() + "/");
  DefinirModuloPKCS11(pasta / "sem-modulo.so");
  struct Restaurar {
    ~Restaurar() {
      DefinirModuloPKCS11("");
      rtl::DefinirPastaDeDados("");
    }
  } restaurar;
  {
    auto store = TCertStore::AbrirSistema(TLocalStore::MaquinaLocal, "Loja\xC3\x83\xA3", false);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->Adicionar(PFXImportCertStore(pfx, "s3nha", false)->Certificados().front()));
  }
  const auto contar = [](const std::string& nome) {
    auto store = TCertStore::AbrirSistema(TLocalStore::MaquinaLocal, nome, true);
    return store ? store->Certificados().size() : size_t{99};
  };
  EXPECT_EQ(contar("LOJA\xC3\x83\xA3"), 1u);
  EXPECT_EQ(contar("Loja\xE3\x83\xA3"), 0u);
  {
    testsupport::ScopedLatin1Ctype latin1;
    TRELM_REQUIRE_LATIN1_CTYPE(latin1);
    ASSERT_NE(std::isalpha(0xC3), 0);  // the locale is in force
    EXPECT_EQ(contar("LOJA\xC3\x83\xA3"), 1u);
    EXPECT_EQ(contar("Loja\xE3\x83\xA3"), 0u);
  }
}

// A PKCS#12 file of the key in k.pem and the certificates given, none of them marked as the
// key's, protected by "s3nha".
std::string PfxDeChaveECertificados(const testsupport::ScratchDir& pasta,
                                    const std::vector<std::string>& certificados) {
  auto ler = [](const std::string& arquivo) {
    return rtl::CHandle<BIO, BIO_free>(BIO_new_file(arquivo.c_str(), "r"));
  };
  ChavePtr chave(PEM_read_bio_PrivateKey(ler(pasta / "k.pem").get(), nullptr, nullptr, nullptr));
  rtl::CHandle<STACK_OF(X509), [](STACK_OF(X509) * p) { sk_X509_pop_free(p, X509_free); }> pilha(
      sk_X509_new_null());
  for (const std::string& nome : certificados)
    sk_X509_push(pilha.get(),
                 PEM_read_bio_X509(ler(pasta / nome).get(), nullptr, nullptr, nullptr));
  rtl::CHandle<PKCS12, PKCS12_free> p12(
      PKCS12_create("s3nha", nullptr, chave.get(), nullptr, pilha.get(), 0, 0, 0, 0, 0));
  EXPECT_TRUE(p12);
  unsigned char* der = nullptr;
  const int n = i2d_PKCS12(p12.get(), &der);
  std::string bytes(reinterpret_cast<const char*>(der), n > 0 ? static_cast<size_t>(n) : 0);
  OPENSSL_free(der);
  return bytes;
}

// Files other tools write: the right password opens each, a wrong one is told as such, and
// what the file holds is what the store shows.
TEST_F(Pfx, OtherFormsOpenWithTheirPasswordAlone) {
  Executar("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=OUTRO -keyout " +
           Quote(pasta / "o.pem") + " -out " + Quote(pasta / "o.crt"));
  auto exportar = [&](const std::string& opcoes) {
    Executar("openssl pkcs12 -export -passout pass:s3nha " + opcoes + " -out " +
             Quote(pasta / "f.pfx"));
    return testsupport::ReadFile(pasta / "f.pfx");
  };
  const std::string chave = " -inkey " + Quote(pasta / "k.pem");
  const std::string certificado = " -in " + Quote(pasta / "c.pem");
  struct {
    const char* nome;
    std::function<std::string()> arquivo;
    std::vector<std::string> certificados;  // subjects in the imported store
    bool comChave;                          // the key is carried by the certificate it goes with
    bool protegido = true;                  // anything in it is encrypted: a wrong password shows
  } casos[] = {
      {"no MAC", [&] { return exportar("-nomac" + chave + certificado); }, {"CN=TESTE"}, true},
      {"no MAC, legacy ciphers",
       [&] { return exportar("-nomac -legacy" + chave + certificado); },
       {"CN=TESTE"},
       true},
      {"certificates alone, no MAC",
       [&] { return exportar("-nomac -nokeys" + certificado); },
       {"CN=TESTE"},
       false,
       false},
      {"key alone", [&] { return exportar("-nocerts" + chave); }, {}, false},
      {"key and a stranger's certificate",
       [&] { return PfxDeChaveECertificados(pasta, {"o.crt"}); },
       {"CN=OUTRO"},
       false},
      {"key and its certificate after a stranger's",
       [&] {
         return PfxDeChaveECertificados(pasta, {"o.crt", "c.pem"});
       },
       {"CN=OUTRO", "CN=TESTE"},
       true},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const std::string arquivo = caso.arquivo();
    ASSERT_TRUE(PFXIsPFXBlob(arquivo));
    EXPECT_TRUE(PFXVerifyPassword(arquivo, "s3nha"));
    if (caso.protegido) {
      EXPECT_FALSE(PFXVerifyPassword(arquivo, "errada"));
      EXPECT_FALSE(PFXImportCertStore(arquivo, "errada", true));
      EXPECT_EQ(UltimoErro(), erro::kSenhaInvalida);
    }
    auto store = PFXImportCertStore(arquivo, "s3nha", true);
    ASSERT_TRUE(store) << std::hex << UltimoErro();
    std::vector<std::string> nomes;
    for (const auto& c : store->Certificados()) {
      nomes.push_back(NomeComoTexto(X509_get_subject_name(c->Certificado())));
      if (c->TemChavePrivada())
        EXPECT_EQ(X509_check_private_key(c->Certificado(), c->ChavePrivada()), 1);
    }
    EXPECT_EQ(nomes, caso.certificados);
    const bool algumaChave =
        std::any_of(store->Certificados().begin(), store->Certificados().end(),
                    [](const TCertContextPtr& c) { return c->TemChavePrivada(); });
    EXPECT_EQ(algumaChave, caso.comChave);
  }
}

TEST_F(Pfx, FolderStoreWritesNothingThroughLinksLeftInItsFolder) {
  rtl::DefinirPastaDeDados(pasta.Path().string() + "/");
  DefinirModuloPKCS11(pasta / "sem-modulo.so");
  auto contexto = PFXImportCertStore(pfx, "s3nha", false)->Certificados().front();
  const std::filesystem::path folder = pasta.Path() / "certificados/CurrentUser/My";
  {
    auto store = TCertStore::AbrirSistema(TLocalStore::UsuarioAtual, "My", false);
    ASSERT_TRUE(store);
    // Links where the entry and its marker are written before they take their names.
    const std::string entrada = HexaMaiusculo(contexto->HashSHA1());
    testsupport::WriteFile(pasta / "fora-entrada", "intocado");
    testsupport::WriteFile(pasta / "fora-marcador", "intocado");
    std::filesystem::create_symlink(pasta / "fora-entrada", folder / (entrada + ".pfx.tmp"));
    std::filesystem::create_symlink(pasta / "fora-marcador",
                                    folder / (entrada + ".naoexportavel.tmp"));
    EXPECT_TRUE(store->Adicionar(contexto));
  }
  // The key did not leave the folder, and the entry is a file of the store.
  EXPECT_EQ(testsupport::ReadFile(pasta / "fora-entrada"), "intocado");
  EXPECT_EQ(testsupport::ReadFile(pasta / "fora-marcador"), "intocado");
  auto lido = TCertStore::AbrirSistema(TLocalStore::UsuarioAtual, "My", true);
  ASSERT_TRUE(lido);
  ASSERT_EQ(lido->Certificados().size(), 1u);
  EXPECT_TRUE(lido->Certificados().front()->TemChavePrivada());
  EXPECT_FALSE(lido->Certificados().front()->ChaveExportavel());
  DefinirModuloPKCS11("");
  rtl::DefinirPastaDeDados("");
}

TEST_F(Pfx, KeyContainersAreFoundWhileTheirContextLives) {
  auto store = PFXImportCertStore(pfx, "s3nha", true);
  ASSERT_TRUE(store);
  TInfoProvedor info = store->Certificados().front()->InfoProvedor();
  EXPECT_EQ(info.tipo, kProvedorRSAAES);
  ChavePtr chave = AbrirChaveDoRecipiente(info.tipo, info.provedor, info.recipiente);
  ASSERT_TRUE(chave);
  EXPECT_EQ(EVP_PKEY_eq(chave.get(), store->Certificados().front()->ChavePrivada()), 1);
  EXPECT_FALSE(AbrirChaveDoRecipiente(info.tipo, "Outro provedor", info.recipiente));
  EXPECT_EQ(UltimoErro(), erro::kProvedorInexistente);
  store.reset();
  EXPECT_FALSE(AbrirChaveDoRecipiente(info.tipo, info.provedor, info.recipiente));
  EXPECT_EQ(UltimoErro(), erro::kRecipienteInvalido);
}

TEST_F(Pfx, SignaturesComeLeastSignificantByteFirst) {
  auto store = PFXImportCertStore(pfx, "s3nha", true);
  ASSERT_TRUE(store);
  const TCertContext& c = *store->Certificados().front();
  const std::string texto = "texto assinado";
  struct {
    uint32_t alg;
    const char* nome;
  } casos[] = {{algid::kSHA1, "sha1"}, {algid::kSHA256, "sha256"}, {algid::kSHA512, "sha512"}};
  for (const auto& caso : casos) {
    auto hash = THash::Criar(caso.alg);
    ASSERT_TRUE(hash);
    hash->Adicionar(texto);
    const std::string resumo = hash->Valor();
    std::string assinatura;
    ASSERT_TRUE(AssinarHash(c, caso.alg, resumo, assinatura));
    EXPECT_TRUE(VerificarAssinaturaHash(c.Certificado(), caso.alg, resumo, assinatura));
    EXPECT_FALSE(VerificarAssinaturaHash(c.Certificado(), caso.alg, resumo,
                                         std::string(assinatura.rbegin(), assinatura.rend())));
    testsupport::WriteFile(pasta / "texto", texto);
    testsupport::WriteFile(pasta / "sig", std::string(assinatura.rbegin(), assinatura.rend()));
    Executar("openssl x509 -pubkey -noout -in " + Quote(pasta / "c.pem") + " > " +
             Quote(pasta / "pub.pem"));
    EXPECT_EQ(Executar("openssl dgst -" + std::string(caso.nome) + " -verify " +
                       Quote(pasta / "pub.pem") + " -signature " + Quote(pasta / "sig") + " " +
                       Quote(pasta / "texto")),
              "Verified OK\n")
        << caso.nome;
  }
  EXPECT_FALSE(THash::Criar(0x8009));
  EXPECT_EQ(UltimoErro(), erro::kAlgoritmoInvalido);
}

}  // namespace
}  // namespace crypto
