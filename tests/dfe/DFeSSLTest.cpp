/*
 * Exercises the TDFeSSL facade without real certificates, network or signing, by putting fake back
 * ends behind it. The fixture registers makers for the fakes, builds a facade, and each test picks
 * back ends through the setters, then checks what the facade returned and what reached the fake.
 * Both sides meet in one Registro: the fakes write counters and received data to it, and tests
 * write to it the answers the fakes should give. Because the maker registry outlives a fixture,
 * whatever a test registers has to be put back before it ends.
 */
#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <sstream>

#include "TestSupport.h"
#include "dfe/DFeSSL.h"
#include "fiscal/DFeException.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

namespace dfe {
namespace {

using fiscal::EZefoDFeException;

// What the fakes saw, shared with the test body.
struct Registro {
  // The counters grow for the whole test, across back end replacements, so tests compare either
  // running totals or a difference taken around one call.
  int cargas = 0;
  int descargas = 0;
  int assinaturas = 0;
  // Raw bytes of the last stream handed to FakeCrypt::CalcHash, which shows what the facade built
  // from a string, list, stream or file.
  std::string conteudoHash;
  std::string ultimoMime;
  // Returned unchanged by FakeXmlSign::Assinar, whatever XML it receives; set it before calling
  // Assinar on the facade.
  std::string assinado = "<a/>";
  // Copied into the certificate data at load time. After changing it, unload the certificate, or
  // the value from the earlier load stays in use.
  std::string cnpj = "11222333000181";
  TSSLHttpLib bibliotecaHttp = httpNone;
};

// Stands in for a certificate store and hash engine. Operations it does not override, such as
// ValidarHash and CarregarCertificadoPublico, keep the base behaviour of raising, and some tests
// rely on that.
class FakeCrypt : public TDFeSSLCryptClass {
 public:
  FakeCrypt(TDFeSSL& ssl, Registro& r) : TDFeSSLCryptClass(ssl), r_(r) {}
  std::string ClassName() const override { return "FakeCrypt"; }
  void CarregarCertificado() override {
    ++r_.cargas;
    DadosCertificado().SetNumeroSerie("0A");
    DadosCertificado().SetCNPJ(r_.cnpj);
    // The fake has to raise the loaded flag itself; without it CertificadoLido() would stay false
    // and each later use would look like a first load.
    certificadoLido_ = true;
  }
  void DescarregarCertificado() override {
    ++r_.descargas;
    // This class does not reset the loaded flag, so the base call is what makes the next read load
    // again.
    TDFeSSLCryptClass::DescarregarCertificado();
  }
  // Reads from the stream's current position without rewinding, so a facade that forgot to rewind
  // would be seen in conteudoHash. The digest is fixed and ignores the input.
  std::string CalcHash(std::istream& s, TSSLDgst, bool) override {
    r_.conteudoHash.assign(std::istreambuf_iterator<char>(s), std::istreambuf_iterator<char>());
    // The explicit length is required: the first byte is zero, and building from a plain C string
    // would stop there and give an empty result.
    return std::string("\x00\xFF\x10", 3);
  }

 private:
  Registro& r_;
};

class FakeHttp : public TDFeSSLHttpClass {
 public:
  FakeHttp(TDFeSSL& ssl, Registro& r, TSSLHttpLib lib) : TDFeSSLHttpClass(ssl), r_(r) {
    // Recorded on construction, not on sending, so it tells which value the maker received as soon
    // as the back end is built.
    r_.bibliotecaHttp = lib;
  }
  std::string ClassName() const override { return "FakeHttp"; }
  std::string Enviar(const std::string& xml, const std::string&, const std::string&,
                     const std::string& mime) override {
    r_.ultimoMime = mime;
    // Echoes the XML behind a prefix, which lets a test see that the body went through the facade
    // unaltered.
    return "resposta:" + xml;
  }

 private:
  Registro& r_;
};

// Signs nothing: it counts the call and hands back the prepared text. Validar is not overridden,
// so reaching it raises the base class message.
class FakeXmlSign : public TDFeSSLXmlSignClass {
 public:
  FakeXmlSign(TDFeSSL& ssl, Registro& r) : TDFeSSLXmlSignClass(ssl), r_(r) {}
  std::string ClassName() const override { return "FakeXmlSign"; }
  std::string Assinar(const std::string&, const std::string&, const std::string&,
                      const std::string&, const std::string&, const std::string&,
                      const std::string&) override {
    ++r_.assinaturas;
    return r_.assinado;
  }

 private:
  Registro& r_;
};

// Registers the fakes under values nobody else uses here, and restores the registry after.
class Facade : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each Registrar call returns the maker it displaces, kept here for TearDown. The makers
    // capture the fixture and pass on a reference to its Registro.
    crypt_ = RegistrarSSLCryptLib(cryCapicom, [this](TDFeSSL& s, TSSLCryptLib) {
      return std::unique_ptr<TDFeSSLCryptClass>(std::make_unique<FakeCrypt>(s, r));
    });
    auto http = [this](TDFeSSL& s, TSSLHttpLib lib) {
      return std::unique_ptr<TDFeSSLHttpClass>(std::make_unique<FakeHttp>(s, r, lib));
    };
    winInet_ = RegistrarSSLHttpLib(httpWinINet, http);
    winHttp_ = RegistrarSSLHttpLib(httpWinHttp, http);
    xmlSign_ = RegistrarSSLXmlSignLib(xsMsXml, [this](TDFeSSL& s, TSSLXmlSignLib) {
      return std::unique_ptr<TDFeSSLXmlSignClass>(std::make_unique<FakeXmlSign>(s, r));
    });
    ssl = std::make_unique<TDFeSSL>();
  }
  void TearDown() override {
    // The facade goes first, while the record its back ends refer to is still alive. Putting the
    // old makers back then removes the lambdas holding this fixture's pointer, which would
    // otherwise dangle in the next test.
    ssl.reset();
    RegistrarSSLCryptLib(cryCapicom, crypt_);
    RegistrarSSLHttpLib(httpWinINet, winInet_);
    RegistrarSSLHttpLib(httpWinHttp, winHttp_);
    RegistrarSSLXmlSignLib(xsMsXml, xmlSign_);
  }
  // A new facade starts with all three choices at none, so tests that need working back ends call
  // this first. ClearRestoresDefaults shows that Clear() undoes it.
  void UsarFakes() {
    ssl->SetSSLCryptLib(cryCapicom);
    ssl->SetSSLHttpLib(httpWinINet);
    ssl->SetSSLXmlSignLib(xsMsXml);
  }

  // Declared before the facade so that it is destroyed after it, even if TearDown did not run.
  Registro r;
  std::unique_ptr<TDFeSSL> ssl;

 private:
  TFabricaCrypt crypt_;
  TFabricaHttp winInet_, winHttp_;
  TFabricaXmlSign xmlSign_;
};

using teste::Mensagem;

// With nothing chosen, the accessors still give an object, the abstract base class, rather than a
// null reference; the certificate counts as unloaded.
TEST_F(Facade, DefaultsAndAbstractBackEnds) {
  EXPECT_EQ(ssl->SSLCryptLib(), cryNone);
  EXPECT_EQ(ssl->SSLHttpLib(), httpNone);
  EXPECT_EQ(ssl->SSLXmlSignLib(), xsNone);
  EXPECT_EQ(ssl->SSLDgst(), dgstSHA1);
  EXPECT_EQ(ssl->SSLType(), LT_all);
  EXPECT_EQ(ssl->StoreLocation(), slCurrentUser);
  EXPECT_EQ(ssl->StoreName(), "My");
  EXPECT_EQ(ssl->TimeOut(), 5000);
  EXPECT_TRUE(ssl->UseCertificateHTTP());
  EXPECT_EQ(ssl->SSLCryptClass().ClassName(), "TDFeSSLCryptClass");
  EXPECT_EQ(ssl->SSLHttpClass().ClassName(), "TDFeSSLHttpClass");
  EXPECT_EQ(ssl->SSLXmlSignClass().ClassName(), "TDFeSSLXmlSignClass");
  EXPECT_FALSE(ssl->CertificadoLido());
  EXPECT_EQ(ssl->HTTPResultCode(), 0);
  EXPECT_EQ(ssl->InternalErrorCode(), 0);
}

TEST_F(Facade, AbstractBackEndsRefuseWithTheirMessages) {
  std::istringstream dados("x");
  auto& crypt = ssl->SSLCryptClass();
  auto& http = ssl->SSLHttpClass();
  auto& sign = ssl->SSLXmlSignClass();
  // Starts non-empty so that the final check can tell that the output text was cleared even though
  // the calls raised.
  std::string msg = "antes";
  struct Caso {
    std::function<void()> f;
    const char* mensagem;
  } casos[] = {
      {[&] { crypt.CalcHash(dados, dgstSHA1, false); },
       "\"CalcHash\" não suportado em: TDFeSSLCryptClass"},
      {[&] { (void)crypt.ValidarHash(dados, dgstSHA1, "h", false); },
       "\"ValidarHash\" não suportado em: TDFeSSLCryptClass"},
      {[&] { crypt.SelecionarCertificado(); },
       "\"SelecionarCertificado\" não suportado em: TDFeSSLCryptClass"},
      {[&] { crypt.LerCertificadosStore(); },
       "\"LerCertificadosStore\" não suportado em: TDFeSSLCryptClass"},
      {[&] { (void)crypt.CarregarCertificadoPublico("MII"); },
       "\"CarregarCertificadoPublico\" não suportado em: TDFeSSLCryptClass"},
      {[&] { http.ConfigurarHTTP("u", "a", "m"); },
       "Método \"ConfigurarHTTP\" não implementado em: TDFeSSLHttpClass"},
      {[&] { http.Enviar("x", "u", "a", "m"); },
       "Método \"Enviar\" não implementado em: TDFeSSLHttpClass"},
      {[&] { ssl->Assinar("<a Id=\"1\"/>", "a", "a"); },
       "TDFeSSLXmlSignClass.Assinar, não implementado"},
      {[&] { sign.Validar("<a/>", "s.xsd", msg); },
       "\"Validar\" não suportado em: TDFeSSLXmlSignClass"},
      {[&] { ssl->VerificarAssinatura("<a/>", msg); },
       "\"ValidarAssinatura\" não suportado em: TDFeSSLXmlSignClass"},
  };
  // Mensagem runs the callable and returns the text of the exception it raised. Wording differs
  // between back ends and even between methods of one class, so each is compared in full.
  for (const auto& c : casos) EXPECT_EQ(Mensagem(c.f), c.mensagem);
  EXPECT_EQ(msg, "");
}

TEST_F(Facade, BackEndsComeFromTheRegistryAndAreReplacedOnlyOnChange) {
  ssl->SetSSLCryptLib(cryCapicom);
  // The address is kept to prove identity: setting the same value again must not rebuild the back
  // end, since that would lose the loaded certificate.
  TDFeSSLCryptClass* primeiro = &ssl->SSLCryptClass();
  EXPECT_EQ(primeiro->ClassName(), "FakeCrypt");
  ssl->CarregarCertificado();
  ssl->SetSSLCryptLib(cryCapicom);
  EXPECT_EQ(&ssl->SSLCryptClass(), primeiro);
  EXPECT_TRUE(ssl->CertificadoLido());

  // A value nobody registered: the abstract base takes the place, unloaded.
  TFabricaCrypt winCrypt = RegistrarSSLCryptLib(cryWinCrypt, {});
  // This replaces the back end, so primeiro must not be used from here on.
  ssl->SetSSLCryptLib(cryWinCrypt);
  // The real maker goes back at once, before any assertion; the built-in check further down needs
  // it, as do later tests.
  RegistrarSSLCryptLib(cryWinCrypt, winCrypt);
  EXPECT_EQ(ssl->SSLCryptLib(), cryWinCrypt);
  EXPECT_EQ(ssl->SSLCryptClass().ClassName(), "TDFeSSLCryptClass");
  EXPECT_FALSE(ssl->CertificadoLido());

  // The two Windows HTTP choices share a maker, told apart by the value it is given.
  ssl->SetSSLHttpLib(httpWinHttp);
  EXPECT_EQ(ssl->SSLHttpClass().ClassName(), "FakeHttp");
  EXPECT_EQ(r.bibliotecaHttp, httpWinHttp);
  ssl->SetSSLHttpLib(httpWinINet);
  // Read without asking for SSLHttpClass(), so it also shows that the setter builds the back end
  // immediately.
  EXPECT_EQ(r.bibliotecaHttp, httpWinINet);

  // The built-in makers.
  ssl->SetSSLCryptLib(cryOpenSSL);
  EXPECT_EQ(ssl->SSLCryptClass().ClassName(), "TDFeOpenSSL");
  // Works because cryOpenSSL was chosen in between. Had cryWinCrypt still been the current value,
  // the setter would have kept the abstract object created above.
  ssl->SetSSLCryptLib(cryWinCrypt);
  EXPECT_EQ(ssl->SSLCryptClass().ClassName(), "TDFeWinCrypt");
  ssl->SetSSLXmlSignLib(xsLibXml2);
  EXPECT_EQ(ssl->SSLXmlSignClass().ClassName(), "TDFeSSLXmlSignLibXml2");
  ssl->SetSSLXmlSignLib(xsXmlSec);
  EXPECT_EQ(ssl->SSLXmlSignClass().ClassName(), "TDFeSSLXmlSignXmlSec");
}

// Moves settings away from their defaults first, so that Clear() has something to undo. The
// password's key must go along with the password, while the AntesDeAssinar callback survives.
TEST_F(Facade, ClearRestoresDefaultsButKeepsTheHandler) {
  UsarFakes();
  ssl->SetSSLDgst(dgstSHA256);
  ssl->SetStoreName("Outro");
  ssl->SetTimeOut(1);
  ssl->SetUseCertificateHTTP(false);
  ssl->SetProxyHost("proxy");
  ssl->SetSenha("segredo");
  ssl->SetNumeroSerie("ab");
  ssl->AntesDeAssinar = [](std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&) {};
  ssl->Clear();
  EXPECT_EQ(ssl->SSLCryptLib(), cryNone);
  EXPECT_EQ(ssl->SSLXmlSignClass().ClassName(), "TDFeSSLXmlSignClass");
  EXPECT_EQ(ssl->SSLHttpClass().ClassName(), "TDFeSSLHttpClass");
  EXPECT_EQ(ssl->SSLDgst(), dgstSHA1);
  EXPECT_EQ(ssl->StoreName(), "My");
  EXPECT_EQ(ssl->TimeOut(), 5000);
  EXPECT_TRUE(ssl->UseCertificateHTTP());
  EXPECT_EQ(ssl->ProxyHost(), "");
  EXPECT_EQ(ssl->Senha(), "");
  EXPECT_EQ(ssl->ChaveSenha(), "");
  EXPECT_EQ(ssl->NumeroSerie(), "");
  EXPECT_TRUE(static_cast<bool>(ssl->AntesDeAssinar));
}

TEST_F(Facade, SettingsThatUnloadTheCertificate) {
  UsarFakes();
  // The rows depend on their order: each "same" row repeats the value left by the row before it.
  // For the serial number, " 0a 1b " is stored as "0A1B"; the typed text is compared with that,
  // differs, and unloads again, whereas "0A1B" matches and leaves the certificate loaded.
  struct Caso {
    const char* nome;
    std::function<void()> mudar;
    bool descarrega;
  } casos[] = {
      {"ArquivoPFX", [&] { ssl->SetArquivoPFX("a.pfx"); }, true},
      {"same ArquivoPFX", [&] { ssl->SetArquivoPFX("a.pfx"); }, false},
      {"DadosPFX", [&] { ssl->SetDadosPFX("bytes"); }, true},
      {"same DadosPFX", [&] { ssl->SetDadosPFX("bytes"); }, false},
      {"Senha", [&] { ssl->SetSenha("s1"); }, true},
      {"same Senha", [&] { ssl->SetSenha("s1"); }, false},
      {"NumeroSerie", [&] { ssl->SetNumeroSerie(" 0a 1b "); }, true},
      // The typed text differs from the stored, normalised one: a change again.
      {"same typed NumeroSerie", [&] { ssl->SetNumeroSerie(" 0a 1b "); }, true},
      {"stored NumeroSerie", [&] { ssl->SetNumeroSerie("0A1B"); }, false},
  };
  for (const auto& c : casos) {
    ssl->CarregarCertificado();
    // Taken after loading, so that only unloads caused by the setter are counted.
    int antes = r.descargas;
    c.mudar();
    EXPECT_EQ(r.descargas - antes, c.descarrega ? 1 : 0) << c.nome;
    EXPECT_EQ(ssl->CertificadoLido(), !c.descarrega) << c.nome;
  }
  EXPECT_EQ(ssl->NumeroSerie(), "0A1B");

  // PFX bytes held in memory give way when another certificate source is chosen. They are set a
  // second time because the file name has just emptied them, and the serial number must do the
  // same.
  ssl->SetDadosPFX("pfx");
  ssl->SetArquivoPFX("b.pfx");
  EXPECT_EQ(ssl->DadosPFX(), "");
  ssl->SetDadosPFX("pfx");
  ssl->SetNumeroSerie("CD");
  EXPECT_EQ(ssl->DadosPFX(), "");
}

// The key is the time of day when the password is set: 13:04:05 and 67 ms become "130405067", with
// each part padded with zeros.
TEST_F(Facade, PasswordIsKeptScrambledUnderATimeKey) {
  auto antigo = rtl::SetClock(
      std::make_unique<rtl::FixedClock>(rtl::EncodeDateTime(2024, 5, 6, 13, 4, 5, 67)));
  ssl->SetSenha("senha123");
  // Restored before the assertions, so the fixed time cannot leak into other tests. The key read
  // afterwards still carries it, as it was taken in SetSenha.
  rtl::SetClock(std::move(antigo));
  EXPECT_EQ(ssl->ChaveSenha(), "130405067");
  EXPECT_EQ(ssl->Senha(), "senha123");
  EXPECT_NE(ssl->SenhaEmbaralhada(), "senha123");
  // Scrambling keeps the length: eight characters in, eight out.
  EXPECT_EQ(ssl->SenhaEmbaralhada().size(), 8u);

  // A stored scrambled form and its key give the password back.
  TDFeSSL outro;
  // A second facade that never saw the plain password recovers it, so the scrambled text and its
  // key must be stored together.
  outro.DefinirSenhaEmbaralhada(ssl->SenhaEmbaralhada(), ssl->ChaveSenha());
  EXPECT_EQ(outro.Senha(), "senha123");
}

TEST_F(Facade, AssinarKeepsTheInputsUtf8Declaration) {
  UsarFakes();
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  // The input decides whether the result has a declaration; the back end's own is dropped. With a
  // UTF-8 input and a back end answering with a bare version="1.0" declaration, the result carries
  // the input's declaration once. An input with none, or with ISO-8859-1, gives a result without
  // one.
  struct Caso {
    std::string entrada, doBackEnd, esperado;
  } casos[] = {
      {decl + "<a/>", "<a>s</a>", decl + "<a>s</a>"},
      {decl + "<a/>", "<?xml version=\"1.0\"?><a>s</a>", decl + "<a>s</a>"},
      {decl + "<a/>", decl + "<a>s</a>", decl + "<a>s</a>"},
      {"<a/>", "<a>s</a>", "<a>s</a>"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "<a>s</a>", "<a>s</a>"},
      // A signed text has no line breaks: a declaration spread over lines comes back in one.
      {"<?xml \r\nversion=\"1.0\" encoding=\"UTF-8\"?>\n<a/>", decl + "<a>s</a>",
       decl + "<a>s</a>"},
  };
  for (const auto& c : casos) {
    r.assinado = c.doBackEnd;
    EXPECT_EQ(ssl->Assinar(c.entrada, "a", "a"), c.esperado) << c.entrada;
  }
}

TEST_F(Facade, AntesDeAssinarCanTakeOverTheSigning) {
  UsarFakes();
  r.assinado = "<a>assinado</a>";
  std::string visto;
  // This handler only looks. As it leaves xml unchanged, signing continues in the back end.
  ssl->AntesDeAssinar = [&](std::string& xml, const std::string& doc, const std::string& inf,
                            const std::string&, const std::string&,
                            const std::string&) { visto = doc + "/" + inf; };
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  EXPECT_EQ(ssl->Assinar(decl + "<a/>", "doc", "inf"), decl + "<a>assinado</a>");
  EXPECT_EQ(visto, "doc/inf");
  EXPECT_EQ(r.assinaturas, 1);

  // A handler that changes xml is taken to have signed it: its text is returned as it stands,
  // without the input's declaration, and the signer's count remains 1.
  ssl->AntesDeAssinar = [](std::string& xml, const std::string&, const std::string&,
                           const std::string&, const std::string&,
                           const std::string&) { xml = "<a>pelo evento</a>"; };
  EXPECT_EQ(ssl->Assinar(decl + "<a/>", "doc", "inf"), "<a>pelo evento</a>");
  EXPECT_EQ(r.assinaturas, 1);
}

// Sending loads the certificate when HTTP is set to use one and none is loaded yet; the second
// send reuses it. An omitted MIME type becomes the SOAP 1.2 one.
TEST_F(Facade, EnviarLoadsTheCertificateAndDefaultsTheMimeType) {
  UsarFakes();
  EXPECT_EQ(ssl->Enviar("<x/>", "https://h/ws", "acao"), "resposta:<x/>");
  EXPECT_EQ(r.ultimoMime, "application/soap+xml; charset=utf-8");
  EXPECT_EQ(r.cargas, 1);
  ssl->Enviar("<x/>", "https://h/ws", "acao", "text/xml");
  EXPECT_EQ(r.ultimoMime, "text/xml");
  EXPECT_EQ(r.cargas, 1);

  // Unloading matters here: with the certificate still loaded, an unchanged count would prove
  // nothing about the switch.
  ssl->DescarregarCertificado();
  ssl->SetUseCertificateHTTP(false);
  ssl->Enviar("<x/>", "https://h/ws", "acao");
  EXPECT_EQ(r.cargas, 1);
}

TEST_F(Facade, HashOutputsAndChecks) {
  UsarFakes();
  EXPECT_EQ(ssl->CalcHash(std::string("abc"), dgstSHA1, outHexa), "00FF10");
  EXPECT_EQ(r.conteudoHash, "abc");
  // The bytes 00 FF 10 split into the six-bit groups 0, 15, 60 and 16, which Base64 writes as A,
  // P, 8 and Q.
  EXPECT_EQ(ssl->CalcHash(std::string("abc"), dgstSHA1, outBase64), "AP8Q");
  EXPECT_EQ(ssl->CalcHash(std::string("abc"), dgstSHA1, outBinary), std::string("\x00\xFF\x10", 3));

  rtl::TStringList lista;
  lista.Add("um");
  lista.Add("dois");
  ssl->CalcHash(lista, dgstSHA1);
  // A list is hashed as text with CRLF after every item, including the last, so the digest differs
  // from that of the items merely joined.
  EXPECT_EQ(r.conteudoHash, "um\r\ndois\r\n");

  // A stream is hashed from its start, wherever it stands.
  std::istringstream stream("conteudo");
  // Without a rewind the fake would record "eudo", the text from offset 4 on.
  stream.seekg(4);
  ssl->CalcHash(&stream, dgstSHA1);
  EXPECT_EQ(r.conteudoHash, "conteudo");

  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  teste::GravarArquivo(pasta + "/a.bin", "do arquivo");
  ssl->CalcHashArquivo(pasta + "/a.bin", dgstSHA1);
  EXPECT_EQ(r.conteudoHash, "do arquivo");
  EXPECT_THROW(ssl->CalcHashArquivo(pasta + "/nao-existe", dgstSHA1), rtl::EInOutError);

  // Null and empty input have separate messages. FakeCrypt inherits a ValidarHash that raises "não
  // suportado", so getting these texts instead shows that the arguments are checked before the
  // back end is called.
  std::istringstream vazio("");
  EXPECT_EQ(Mensagem([&] { ssl->CalcHash(nullptr, dgstSHA1); }), "Stream inválido");
  EXPECT_EQ(Mensagem([&] { ssl->CalcHash(&vazio, dgstSHA1); }), "Stream vazio");
  EXPECT_EQ(Mensagem([&] { ssl->CalcHash(std::string(), dgstSHA1); }), "Stream vazio");
  EXPECT_EQ(Mensagem([&] { (void)ssl->ValidarHash(nullptr, dgstSHA1, "h"); }), "Stream inválido");
  EXPECT_EQ(Mensagem([&] { (void)ssl->ValidarHash(std::string(), dgstSHA1, "h"); }),
            "Stream vazio");
  EXPECT_EQ(Mensagem([&] { (void)ssl->ValidarHash(std::string("x"), dgstSHA1, ""); }),
            "Hash vazio");
}

// FakeXmlSign inherits the Validar that raises as unsupported; these messages therefore prove that
// the schema path is checked before the back end is reached.
TEST_F(Facade, ValidarChecksTheSchemaFileFirst) {
  UsarFakes();
  std::string msg;
  EXPECT_EQ(Mensagem([&] { ssl->Validar("<a/>", "", msg); }), "Arquivo de Schema não especificado");
  EXPECT_EQ(Mensagem([&] { ssl->Validar("<a/>", "/nao/existe.xsd", msg); }),
            "Arquivo \r\n/nao/existe.xsd\r\nNão encontrado");
}

TEST_F(Facade, CertificateDataLoadsOnFirstRead) {
  UsarFakes();
  // DadosCertificado() hands over the data as it is, without loading, while the Cert... readers
  // load on demand and then share that one load.
  EXPECT_EQ(ssl->DadosCertificado().NumeroSerie(), "");
  EXPECT_EQ(r.cargas, 0);
  EXPECT_EQ(ssl->CertCNPJ(), "11222333000181");
  EXPECT_EQ(r.cargas, 1);
  EXPECT_EQ(ssl->CertNumeroSerie(), "0A");
  EXPECT_EQ(r.cargas, 1);
  EXPECT_EQ(ssl->CertContextWinApi(), nullptr);
  EXPECT_EQ(r.cargas, 1);
}

TEST_F(Facade, CarregarCertificadoPublicoUnloadsFirst) {
  UsarFakes();
  ssl->CarregarCertificado();
  // An empty certificate gives false instead of raising, yet the one already loaded is gone by
  // then, so a failed call does not keep the old certificate.
  EXPECT_FALSE(ssl->CarregarCertificadoPublico(""));
  EXPECT_FALSE(ssl->CertificadoLido());
  // Non-empty data reaches the back end. The message comes from the base class but names
  // FakeCrypt, because it uses the virtual ClassName().
  EXPECT_EQ(Mensagem([&] { (void)ssl->CarregarCertificadoPublico("MII"); }),
            "\"CarregarCertificadoPublico\" não suportado em: FakeCrypt");
}

// Only the company root, the first eight digits, has to agree: 11222333000181 and 11222333000262
// share 11222333, while 11444777000161 does not. Punctuation is ignored, and the comparison is
// skipped unless both sides hold a CNPJ.
TEST_F(Facade, ValidarCNPJCertificado) {
  UsarFakes();
  struct Caso {
    const char* certificado;
    const char* documento;
    const char* mensagem;  // empty: passes
  } casos[] = {
      {"11222333000181", "11.222.333/0001-81", ""},
      // Another branch of the same company.
      {"11222333000181", "11222333000262", ""},
      {"11222333000181", "11444777000161",
       "O CNPJ do Documento é diferente do CNPJ do Certificado Digital"},
      // A CPF on the document, or a person's certificate: nothing to compare.
      {"11222333000181", "529.982.247-25", ""},
      {"52998224725", "11444777000161", ""},
      {"", "11444777000161", ""},
  };
  for (const auto& c : casos) {
    r.cnpj = c.certificado;
    // Forces the next check to load again and pick up this row's number.
    ssl->DescarregarCertificado();
    EXPECT_EQ(Mensagem([&] { ssl->ValidarCNPJCertificado(c.documento); }),
              *c.mensagem ? c.mensagem : "(nothing raised)")
        << c.certificado << " " << c.documento;
  }
  r.cnpj = "11222333000181";
  ssl->DescarregarCertificado();
  // The root matches, but the last check digit is 0 where 1 is valid, so the document number is
  // rejected for itself. Only the prefix is compared, along with the presence of some detail after
  // it.
  std::string m = Mensagem([&] { ssl->ValidarCNPJCertificado("11222333000180"); });
  EXPECT_EQ(m.rfind("Erro CNPJ Documento: ", 0), 0u) << m;
  EXPECT_GT(m.size(), std::string("Erro CNPJ Documento: ").size());
}

}  // namespace
}  // namespace dfe
