/*
 * Checks that a component's settings survive being written to INI text, read back and copied, and
 * that the facade behind SSL() ends up with the same values. Most tests build fresh components,
 * set or read values on one, carry them across with GravarIni and LerIni or with Assign, then
 * compare both the configuration and the facade. Others feed hand-written INI text to see how bad,
 * old or out-of-range entries are treated. The last tests cover the default paths, the folders
 * GetPath builds and creates, and the loading of a services parameter file.
 */
#include "dfe/Configuracoes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "ComponenteTeste.h"
#include "TestSupport.h"
#include "dfe/ZefoDFe.h"
#include "fiscal/DFeException.h"
#include "platform/rtl/DateTime.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/TestSupport.h"

namespace dfe {
namespace {

namespace fs = std::filesystem;
using teste::DFeTeste;

std::unique_ptr<DFeTeste> NovoComponente() {
  return CriarComponente<DFeTeste>();
}

// Every setting off its default, so a lost one shows.
void ConfigurarTudo(TConfiguracoes& c, const std::string& pasta) {
  TGeralConf& g = c.Geral();
  // This one call chooses the crypt, HTTP and XML signing back ends together, which is why the
  // round-trip test can expect cryOpenSSL from the facade.
  g.SetSSLLib(libOpenSSL);
  g.FormaEmissao = fiscal::teSVCRS;
  g.Salvar = false;
  g.ExibirErroSchema = false;
  g.SetFormatoAlerta("%TAG%: %MSG%");
  g.RetirarAcentos = false;
  g.RetirarEspacos = false;
  g.IdentarXML = true;
  g.ValidarDigest = false;
  TWebServicesConf& w = c.WebServices();
  w.SetUF("MG");
  w.Ambiente = fiscal::taProducao;
  w.Visualizar = true;
  w.Salvar = true;
  w.SetProxyHost("proxy.local");
  w.SetProxyPort("3128");
  w.SetProxyUser("usuario");
  // The semicolon and percent sign have a special meaning to some INI readers, so a password
  // holding them shows whether what is stored survives such characters.
  w.SetProxyPass("p@ss;%x");
  w.SetTimeOut(12000);
  w.SetSSLType(LT_TLSv1_2);
  w.SetTentativas(9);
  w.SetIntervaloTentativas(2500);
  w.AguardarConsultaRet = 3000;
  w.AjustaAguardaConsultaRet = true;
  w.QuebradeLinha = "#";
  w.TimeZoneConf().SetModoDeteccao(fiscal::tzManual);
  w.TimeZoneConf().SetTimeZoneStr("-04:00");
  TCertificadosConf& ce = c.Certificados();
  ce.SetArquivoPFX(teste::ArquivoPki("ee_cn_aes.pfx"));
  ce.SetNumeroSerie("12 00 ab");
  ce.SetSenha("senha123");
  ce.VerificarValidade = false;
  TArquivosConf& a = c.Arquivos();
  a.SetPathSalvar(pasta + "/salvar");
  a.SetPathSchemas(pasta + "/schemas");
  a.SetIniServicos(pasta + "/servicos.ini");
  a.Salvar = false;
  a.AdicionarLiteral = true;
  a.SepararPorCNPJ = true;
  a.SepararPorModelo = true;
  a.SepararPorAno = true;
  // Turning day folders on turns month folders on as well. That is why the round-trip test expects
  // SepararPorMes to be true although it is not set here.
  a.SetSepararPorDia(true);
}

// Writes the settings to an INI held in memory and returns its text, so two configurations can be
// compared in one step across whatever GravarIni stores. A setting that GravarIni does not write
// would go unnoticed here.
std::string Texto(const TConfiguracoes& c) {
  rtl::TMemIniFile ini;
  c.GravarIni(ini);
  return ini.GetText();
}

TEST(Configuracoes, SavedSettingsReadBackIntoAFreshComponent) {
  testsupport::ScratchDir dir;
  auto origem = NovoComponente();
  ConfigurarTudo(origem->Configuracoes(), dir.Path().string());
  rtl::TMemIniFile gravado(dir / "conf.ini");
  origem->Configuracoes().GravarIni(gravado);
  // The in-memory INI reaches the disk here. The destination opens the same path with a new
  // object, so without this step it would not find the saved keys.
  gravado.UpdateFile();

  auto destino = NovoComponente();
  destino->Configuracoes().LerIni(rtl::TMemIniFile(dir / "conf.ini"));
  EXPECT_EQ(Texto(destino->Configuracoes()), Texto(origem->Configuracoes()));
  const TConfiguracoes& c = destino->Configuracoes();
  EXPECT_EQ(c.Geral().SSLLib(), libOpenSSL);
  EXPECT_EQ(c.Certificados().Senha(), "senha123");
  EXPECT_EQ(c.WebServices().ProxyPass(), "p@ss;%x");
  // The test sets the state only by its letters, \"MG\"; the numeric code 31 has to be derived
  // from them again after reading.
  EXPECT_EQ(c.WebServices().UFCodigo(), 31);
  EXPECT_EQ(c.Arquivos().SepararPorMes(), true);
  // The facade got the settings, the password among them, so the certificate loads.
  EXPECT_EQ(destino->SSL().SSLCryptLib(), cryOpenSSL);
  // The proxy password and timeout are asked of the facade as well as of the configuration,
  // because reading has to pass them on for requests to use them.
  EXPECT_EQ(destino->SSL().ProxyPass(), "p@ss;%x");
  EXPECT_EQ(destino->SSL().TimeOut(), 12000);
  // The serial number would send the facade to a certificate store; the file is what we test.
  destino->Configuracoes().Certificados().SetNumeroSerie("");
  // Asking for the CNPJ makes the facade open the PFX file, so a right answer also proves that the
  // file path and its password both came back.
  EXPECT_EQ(destino->SSL().CertCNPJ(), "11222333000181");

  // An independent INI reader finds every key written, with the same values.
  const std::string lista = testsupport::RunPython(R"(
import configparser, sys
c = configparser.ConfigParser(interpolation=None, strict=True)
c.optionxform = str
c.read_string(sys.stdin.read())
for s in c.sections():
    for k, v in c[s].items():
        print(s + "|" + k + "=" + v)
)",
                                                   gravado.GetText());
  // The expected list is built by walking sections and keys in stored order. Python's configparser
  // keeps insertion order too, so the plain string comparison checks names, values and order at
  // once. On that side, optionxform keeps the case of the keys, strict rejects duplicates, and
  // switching interpolation off leaves percent signs alone.
  std::string esperado;
  for (const std::string& s : gravado.ReadSections()) {
    for (const std::string& k : gravado.ReadSection(s))
      esperado += s + "|" + k + "=" + gravado.ReadString(s, k, "") + "\n";
  }
  EXPECT_EQ(lista, esperado);
  // Three separate Salvar flags share the CTe section under different keys. ConfigurarTudo makes
  // the web services one true and the other two false, so a mix-up between it and either of the
  // others would show.
  EXPECT_NE(lista.find("CTe|Geral.Salvar=0\n"), std::string::npos) << lista;
  EXPECT_NE(lista.find("CTe|WebServices.Salvar=1\n"), std::string::npos);
  EXPECT_NE(lista.find("CTe|Salvar=0\n"), std::string::npos);
}

TEST(Configuracoes, ReadingHandsTheNewPasswordToTheFacade) {
  testsupport::ScratchDir dir;
  auto origem = NovoComponente();
  origem->Configuracoes().Certificados().SetSenha("senha123");
  rtl::TMemIniFile ini;
  origem->Configuracoes().GravarIni(ini);

  auto destino = NovoComponente();
  // The facade already holds another password before reading, so the check fails if LerIni updates
  // the configuration alone.
  destino->Configuracoes().Certificados().SetSenha("antiga");
  destino->Configuracoes().LerIni(ini);
  EXPECT_EQ(destino->SSL().Senha(), "senha123");
}

// The proxy password is scrambled with the host as its key. A host typed with a blank before or
// after it is read back without (the file drops the blanks around a value), and the password
// came back as other bytes: the proxy then refused every request.
TEST(Configuracoes, TheProxyPasswordReadsBackWhateverBlanksSurroundTheHost) {
  // Returns what a component with this host and password would save. The host is set first, then
  // the password, and the result stays in memory.
  const auto Gravado = [](const std::string& host, const std::string& senha) {
    auto comp = NovoComponente();
    comp->Configuracoes().WebServices().SetProxyHost(host);
    comp->Configuracoes().WebServices().SetProxyPass(senha);
    rtl::TMemIniFile ini;
    comp->Configuracoes().GravarIni(ini);
    return ini;
  };
  // The password mixes ASCII, accented letters, a character of four UTF-8 bytes and a final blank.
  // The final blank would be lost if the value were stored in clear, since the file drops blanks
  // around a value.
  const std::string senha = "s3nh@ çã 𝄞 ";
  const std::string semBrancos = Gravado("proxy.local", senha).ReadString("DFe", "Proxy.Pass", "");
  for (const std::string host :
       {"proxy.local", " proxy.local", "proxy.local  ", "\tproxy.local "}) {
    SCOPED_TRACE("[" + host + "]");
    rtl::TMemIniFile ini;
    // Going through text makes the parser read the values as it would from a file, dropping the
    // blanks around the host. That is the condition under which the key used for writing and the
    // one used for reading could differ.
    ini.SetText(Gravado(host, senha).GetText());
    auto lido = NovoComponente();
    lido->Configuracoes().LerIni(ini);
    EXPECT_EQ(lido->Configuracoes().WebServices().ProxyHost(), "proxy.local");
    EXPECT_EQ(lido->Configuracoes().WebServices().ProxyPass(), senha);
    EXPECT_EQ(lido->SSL().ProxyPass(), senha);
    // Stored as for the host without blanks, which files already hold.
    EXPECT_EQ(ini.ReadString("DFe", "Proxy.Pass", ""), semBrancos);
  }
}

// The facade drops its PFX data when its serial number or file changes. Settings holding PFX data
// read a second time with another serial number or file (the settings page saved and read again,
// the serial number then set by hand as the workstation does, or settings copied from another
// component) left the facade with none while the configuration still showed and saved them: the
// next document could not be signed, or was signed with the file's certificate.
TEST(Configuracoes, PfxDataGivenStayWithTheFacadeWhateverIsSetAfterThem) {
  const std::string pfx = teste::LerArquivo(teste::ArquivoPki("ee_cn_aes.pfx"));
  const std::string outro = teste::ArquivoPki("ee_san_nopass.pfx");
  // Settings with PFX data and its password, OpenSSL back ends, no file, no serial number.
  const auto Gravado = [&](const std::string& numeroSerie, const std::string& arquivo) {
    auto comp = NovoComponente();
    TConfiguracoes& c = comp->Configuracoes();
    c.Geral().SetSSLLib(libOpenSSL);
    // The PFX data and password go in before the serial number and file, since setting either of
    // those afterwards is what can make the facade drop the data.
    c.Certificados().SetDadosPFX(pfx);
    c.Certificados().SetSenha("senha123");
    c.Certificados().SetNumeroSerie(numeroSerie);
    c.Certificados().SetArquivoPFX(arquivo);
    rtl::TMemIniFile ini;
    c.GravarIni(ini);
    return ini;
  };
  struct Caso {
    const char* nome;
    // The change applied once the component already holds working PFX data; the checks after it
    // are the same for each case.
    std::function<void(TConfiguracoes&)> depois;
  } casos[] = {
      {"read again with a serial number",
       [&](TConfiguracoes& c) { c.LerIni(Gravado("12 00 ab", "")); }},
      {"read again with a file",
       [&](TConfiguracoes& c) { c.LerIni(Gravado("", "/nao/existe.pfx")); }},
      {"serial number set after reading",
       [](TConfiguracoes& c) { c.Certificados().SetNumeroSerie("1200AB"); }},
      {"file set after reading",
       [](TConfiguracoes& c) { c.Certificados().SetArquivoPFX("/nao/existe.pfx"); }},
      {"copied from settings with a serial number",
       [&](TConfiguracoes& c) {
         // This source component is destroyed when the lambda returns, so the checks that follow
         // also show that the copied settings do not depend on it.
         auto outroComp = NovoComponente();
         outroComp->Configuracoes().LerIni(Gravado("1200AB", ""));
         c.Assign(outroComp->Configuracoes());
       }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto comp = NovoComponente();
    TConfiguracoes& c = comp->Configuracoes();
    c.LerIni(Gravado("", ""));
    // Confirms that the certificate loads before the change is made. It is an ASSERT because the
    // later checks would say nothing about the change if the starting point were already broken.
    ASSERT_EQ(comp->SSL().CertCNPJ(), "11222333000181");
    caso.depois(c);
    // Comparing inside EXPECT_TRUE keeps a failure from printing the whole binary PFX content, as
    // EXPECT_EQ would.
    EXPECT_TRUE(c.Certificados().DadosPFX() == pfx);
    EXPECT_TRUE(comp->SSL().DadosPFX() == pfx);
    // The certificate was loaded by the check above. Unloading it forces the next CertCNPJ call to
    // load again from what the facade now holds, instead of answering from the certificate already
    // in memory.
    comp->SSL().DescarregarCertificado();
    std::string cnpj;
    EXPECT_EQ(teste::Mensagem([&] { cnpj = comp->SSL().CertCNPJ(); }), "(nothing raised)");
    EXPECT_EQ(cnpj, "11222333000181");
  }

  // An existing file still wins over the data with OpenSSL, as at start.
  auto comp = NovoComponente();
  comp->Configuracoes().LerIni(Gravado("", ""));
  // The second PFX file has no password, so the one read with the data has to be emptied before
  // the file can be opened.
  comp->Configuracoes().Certificados().SetSenha("");
  comp->Configuracoes().Certificados().SetArquivoPFX(outro);
  EXPECT_EQ(comp->SSL().CertCNPJ(), "11222333000181");
  // Both certificates carry the same CNPJ, so the line above cannot tell them apart. The serial
  // number FF0012 is what shows that the file was used and not the data.
  EXPECT_EQ(comp->SSL().CertNumeroSerie(), "FF0012");
}

TEST(Configuracoes, AnOldSingleSalvarKeySetsAllThree) {
  for (bool valor : {false, true}) {
    auto comp = NovoComponente();
    TConfiguracoes& c = comp->Configuracoes();
    // Each flag starts at the opposite of the value in the file, so it passes only if reading
    // changes it. Running with both false and true also rules out a default that happens to match.
    c.Geral().Salvar = !valor;
    c.WebServices().Salvar = !valor;
    c.Arquivos().Salvar = !valor;
    rtl::TMemIniFile ini;
    ini.SetText(std::string("[CTe]\nSalvar=") + (valor ? "1" : "0") + "\n");
    c.LerIni(ini);
    EXPECT_EQ(c.Geral().Salvar, valor);
    EXPECT_EQ(c.WebServices().Salvar, valor);
    EXPECT_EQ(c.Arquivos().Salvar, valor);
  }
}

TEST(Configuracoes, BadStoredValuesAreIgnoredAndReadingGoesOn) {
  auto comp = NovoComponente();
  TConfiguracoes& c = comp->Configuracoes();
  // These values are set beforehand so that the bad time zone entries, mode 7 and text \"abc\",
  // have something known to leave untouched. The old proxy password is there to be emptied, as the
  // text below has no key for it.
  c.WebServices().TimeZoneConf().SetModoDeteccao(fiscal::tzManual);
  c.WebServices().TimeZoneConf().SetTimeZoneStr("-03:00");
  c.WebServices().SetProxyPass("velha");
  rtl::TMemIniFile ini;
  ini.SetText(
      "[DFe]\nSSLCryptLib=99\nSSLHttpLib=-1\nUF=XX\nTimeZone.Modo=7\nTimeZone.Str=abc\n"
      "Proxy.Host=depois\n[CTe]\nFormaEmissao=40\nAmbiente=2\nSSLType=12\nTentativas=0\n"
      "Timeout=9000\n");
  c.LerIni(ini);
  EXPECT_EQ(c.Geral().SSLCryptLib(), cryNone);
  EXPECT_EQ(c.Geral().SSLHttpLib(), httpNone);
  // The test does not set a state itself, so after \"XX\" is refused the component still has the
  // one it was created with.
  EXPECT_EQ(c.WebServices().UF(), "SP");
  EXPECT_EQ(c.WebServices().TimeZoneConf().ModoDeteccao(), fiscal::tzManual);
  EXPECT_EQ(c.WebServices().TimeZoneConf().TimeZoneStr(), "-03:00");
  EXPECT_EQ(c.Geral().FormaEmissao, fiscal::teNormal);
  EXPECT_EQ(c.WebServices().Ambiente, fiscal::taHomologacao);
  EXPECT_EQ(c.WebServices().SSLType(), LT_all);
  EXPECT_EQ(c.WebServices().Tentativas(), 5);
  // Keys after the bad ones were read; a missing proxy password empties it.
  EXPECT_EQ(c.WebServices().ProxyHost(), "depois");
  EXPECT_EQ(c.WebServices().TimeOut(), 9000);
  EXPECT_EQ(c.WebServices().ProxyPass(), "");
}

// A negative wait typed into the file would be taken as some 49 days between receipt queries;
// such a value is ignored like any other bad one and the former wait stays.
TEST(Configuracoes, NegativeStoredWaitsKeepTheFormerOnes) {
  struct Caso {
    const char* linhas;
    unsigned aguardar, intervalo;
  };
  // Each case starts from 3000 and 2500. A key that is absent or negative leaves its starting
  // value, as in the first row, where -1 is refused and the interval is not mentioned. Zero is
  // treated differently by the two: the receipt wait accepts it, while the interval between
  // attempts is raised to 1000.
  const Caso casos[] = {
      {"AguardarConsultaRet=-1\n", 3000, 2500},
      {"IntervaloTentativas=-1\n", 3000, 2500},
      {"AguardarConsultaRet=-2147483648\nIntervaloTentativas=-2147483648\n", 3000, 2500},
      {"AguardarConsultaRet=0\nIntervaloTentativas=0\n", 0, 1000},
      {"AguardarConsultaRet=7000\nIntervaloTentativas=4000\n", 7000, 4000},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.linhas);
    auto comp = NovoComponente();
    TWebServicesConf& w = comp->Configuracoes().WebServices();
    w.AguardarConsultaRet = 3000;
    w.SetIntervaloTentativas(2500);
    rtl::TMemIniFile ini;
    ini.SetText(std::string("[CTe]\n") + caso.linhas);
    comp->Configuracoes().LerIni(ini);
    EXPECT_EQ(w.AguardarConsultaRet, caso.aguardar);
    EXPECT_EQ(w.IntervaloTentativas(), caso.intervalo);
  }
}

// Waits are milliseconds of 32 bits without sign: one of some 25 to 49 days was saved as a
// negative number, which the next start ignored. Each comes back as it was saved; the file
// holds the number itself, which a wait beyond the 32 bits cannot be.
TEST(Configuracoes, LongWaitsReadBackAsSaved) {
  // The values sit around the limits: 2147483647 is the largest signed 32-bit number, 2147483648
  // the first that would turn negative, and 4294967295 the largest unsigned one. The list starts
  // at 1000 because a shorter interval, such as zero, would not come back as given.
  const unsigned esperas[] = {1000, 2147483647u, 2147483648u, 3000000000u, 4294967295u};
  for (const unsigned espera : esperas) {
    SCOPED_TRACE(espera);
    auto origem = NovoComponente();
    TWebServicesConf& w = origem->Configuracoes().WebServices();
    w.AguardarConsultaRet = espera;
    w.SetIntervaloTentativas(espera);
    rtl::TMemIniFile ini;
    origem->Configuracoes().GravarIni(ini);
    // Checking the stored text, and not just the value read back, catches a sign error that
    // reading might undo: 3000000000 written as a signed 32-bit number would appear as
    // -1294967296.
    EXPECT_EQ(ini.ReadString("CTe", "AguardarConsultaRet", ""), std::to_string(espera));
    EXPECT_EQ(ini.ReadString("CTe", "IntervaloTentativas", ""), std::to_string(espera));
    auto destino = NovoComponente();
    destino->Configuracoes().LerIni(ini);
    EXPECT_EQ(destino->Configuracoes().WebServices().AguardarConsultaRet, espera);
    EXPECT_EQ(destino->Configuracoes().WebServices().IntervaloTentativas(), espera);
  }
  auto comp = NovoComponente();
  TWebServicesConf& w = comp->Configuracoes().WebServices();
  w.AguardarConsultaRet = 3000;
  w.SetIntervaloTentativas(2500);
  rtl::TMemIniFile ini;
  // 4294967296 is one past the largest 32-bit value and would become 0 if cut to 32 bits, which
  // the receipt wait accepts. Both entries must therefore be refused before any narrowing, leaving
  // 3000 and 2500.
  ini.SetText("[CTe]\nAguardarConsultaRet=4294967296\nIntervaloTentativas=99999999999999\n");
  comp->Configuracoes().LerIni(ini);
  EXPECT_EQ(w.AguardarConsultaRet, 3000u);
  EXPECT_EQ(w.IntervaloTentativas(), 2500u);
}

TEST(Configuracoes, AssignCopiesEverySetting) {
  testsupport::ScratchDir dir;
  auto origem = NovoComponente();
  ConfigurarTudo(origem->Configuracoes(), dir.Path().string());
  // ConfigurarTudo does not touch the folder order, so an entry is added here and its copy is
  // checked separately at the end.
  origem->Configuracoes().Arquivos().OrdenacaoPath().Add().Item = opLiteral;
  auto destino = NovoComponente();
  destino->Configuracoes().Assign(origem->Configuracoes());

  // The entries for the certificate password are removed before the two texts are compared, so
  // equality is not asked of their stored form. The password itself is checked in clear right
  // after, in the configuration and in the facade.
  const auto semSenha = [](const TConfiguracoes& c) {
    rtl::TMemIniFile ini;
    c.GravarIni(ini);
    ini.DeleteKey("DFe", "Senha");
    ini.DeleteKey("DFe", "FK");
    return ini.GetText();
  };
  EXPECT_EQ(semSenha(destino->Configuracoes()), semSenha(origem->Configuracoes()));
  EXPECT_EQ(destino->Configuracoes().Certificados().Senha(), "senha123");
  EXPECT_EQ(destino->SSL().Senha(), "senha123");
  EXPECT_EQ(destino->Configuracoes().WebServices().TimeZoneConf().TimeZoneStr(), "-04:00");
  ASSERT_EQ(destino->Configuracoes().Arquivos().OrdenacaoPath().Count(), 1);
  EXPECT_EQ(destino->Configuracoes().Arquivos().OrdenacaoPath().Items(0).Item, opLiteral);
}

TEST(Configuracoes, CombinedBackEndChoice) {
  auto comp = NovoComponente();
  TGeralConf& g = comp->Configuracoes().Geral();
  // One combined choice and the three separate back ends it must select, both in the configuration
  // and in the facade.
  struct Linha {
    TSSLLib lib;
    TSSLCryptLib crypt;
    TSSLHttpLib http;
    TSSLXmlSignLib xs;
  } linhas[] = {
      {libOpenSSL, cryOpenSSL, httpOpenSSL, xsXmlSec},
      {libCapicom, cryCapicom, httpWinINet, xsMsXmlCapicom},
      {libCapicomPelvoSoap, cryCapicom, httpIndy, xsMsXmlCapicom},
      {libWinCrypt, cryWinCrypt, httpWinHttp, xsMsXml},
      {libNone, cryNone, httpNone, xsNone},
  };
  for (const Linha& l : linhas) {
    SCOPED_TRACE(l.lib);
    g.SetSSLLib(l.lib);
    EXPECT_EQ(g.SSLCryptLib(), l.crypt);
    EXPECT_EQ(g.SSLHttpLib(), l.http);
    EXPECT_EQ(g.SSLXmlSignLib(), l.xs);
    EXPECT_EQ(comp->SSL().SSLCryptLib(), l.crypt);
    EXPECT_EQ(comp->SSL().SSLHttpLib(), l.http);
    EXPECT_EQ(comp->SSL().SSLXmlSignLib(), l.xs);
  }
  g.SetSSLLib(libCapicom);
  // Changing one back end by itself leaves a trio that matches none of the combined choices, so
  // SSLLib reports libCustom. Putting the former signing library back completes the Capicom trio
  // again, and SSLLib returns to libCapicom.
  g.SetSSLXmlSignLib(xsLibXml2);
  EXPECT_EQ(g.SSLLib(), libCustom);
  EXPECT_EQ(comp->SSL().SSLXmlSignLib(), xsLibXml2);
  g.SetSSLXmlSignLib(xsMsXmlCapicom);
  EXPECT_EQ(g.SSLLib(), libCapicom);
}

TEST(Configuracoes, DefaultPathsFollowTheDataRootAndTheExecutable) {
  testsupport::ScratchDir dir;
  // The data root has to be set before the component is created, because the default save path is
  // expected to come from it. Being declared after the scratch folder, this object is destroyed
  // first, so the root is reset before that folder goes.
  teste::PastaDeDadosTemporaria raiz(dir.Path().string());
  auto comp = NovoComponente();
  const TArquivosConf& a = comp->Configuracoes().Arquivos();
  // On Linux this link leads to the running test program, whose folder is where the default
  // schemas and services table are looked for.
  const std::string exe = fs::canonical("/proc/self/exe").parent_path().string() + "/";
  EXPECT_EQ(a.PathSalvar(), dir.Path().string() + "/Docs/");
  EXPECT_EQ(a.PathSchemas(), exe + "Schemas/");
  // The file name is built from the ResourceName that ConfTeste gives its web services settings,
  // with the .ini extension added.
  EXPECT_EQ(a.IniServicos(), exe + "ZefoCTeServicos.ini");
  // Without an owner nothing is filled in.
  TConfiguracoes solta(nullptr);
  solta.Inicializar();
  EXPECT_EQ(solta.Arquivos().PathSalvar(), "");
}

TEST(Configuracoes, GetPathBuildsAndCreatesTheFolder) {
  testsupport::ScratchDir dir;
  // A month and day of one digit each show the zero padding: 7 March 2018 gives \"201803\" when
  // the month stands alone, \"03\" below a year folder, and \"07\" for the day.
  const rtl::TDateTime data = rtl::EncodeDate(2018, 3, 7);
  struct Caso {
    const char* nome;
    std::function<void(TArquivosConf&)> ajustar;
    std::string literal;
    std::string esperado;  // below the base folder
  } casos[] = {
      {"month only", [](TArquivosConf& a) { a.SetSepararPorMes(true); }, "", "/201803"},
      {"year and month",
       [](TArquivosConf& a) {
         a.SepararPorAno = true;
         a.SetSepararPorMes(true);
       },
       "", "/2018/03"},
      {"day sets month", [](TArquivosConf& a) { a.SetSepararPorDia(true); }, "", "/201803/07"},
      {"year only", [](TArquivosConf& a) { a.SepararPorAno = true; }, "", "/2018"},
      {"cnpj, model, literal",
       [](TArquivosConf& a) {
         // The model folder is \"CTe\" and the literal \"CTeOS\", so both appear below the CNPJ
         // folder. The literal is left out only when it equals the model folder, as the next case
         // shows.
         a.SepararPorCNPJ = true;
         a.SepararPorModelo = true;
         a.AdicionarLiteral = true;
       },
       "CTeOS", "/11222333000181/CTe/CTeOS"},
      {"literal not repeated",
       [](TArquivosConf& a) {
         a.SepararPorModelo = true;
         a.AdicionarLiteral = true;
       },
       "CTe", "/CTe"},
      {"nothing to add keeps the separator", [](TArquivosConf&) {}, "CTe", "/"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto comp = NovoComponente();
    TArquivosConf& a = comp->Configuracoes().Arquivos();
    // Each case gets a base folder named after itself, so a folder created by one case cannot
    // satisfy the directory check of another.
    const std::string base = dir / c.nome;
    a.SetPathSalvar(base);
    c.ajustar(a);
    // An empty first argument makes GetPath start from PathSalvar. The CNPJ is passed with its
    // punctuation and becomes digits in the path: 11.222.333/0001-81 gives 11222333000181.
    const std::string p = a.GetPath("", c.literal, "11.222.333/0001-81", data);
    EXPECT_EQ(p, base + c.esperado);
    EXPECT_TRUE(fs::is_directory(p));
  }
}

TEST(Configuracoes, GetPathKeepsTheOrderItFilledOnce) {
  testsupport::ScratchDir dir;
  auto comp = NovoComponente();
  TArquivosConf& a = comp->Configuracoes().Arquivos();
  a.SepararPorCNPJ = true;
  // The first call fills the folder order from the flags set at that moment, here the CNPJ alone.
  EXPECT_EQ(a.GetPath(dir / "x", "", "11222333000181"), dir / "x/11222333000181");
  a.SepararPorCNPJ = false;
  // The flag is now off, but the order filled earlier still decides, so the CNPJ folder remains.
  EXPECT_EQ(a.GetPath(dir / "x", "", "11222333000181"), dir / "x/11222333000181");
  a.OrdenacaoPath().Clear();
  // Clearing the order makes the next call fill it from the flags again. None is on, so the folder
  // passed in comes back unchanged, without the trailing separator seen when the base was
  // PathSalvar.
  EXPECT_EQ(a.GetPath(dir / "x", "", "11222333000181"), dir / "x");
}

TEST(Configuracoes, DayAndMonthFlagsFollowEachOther) {
  auto comp = NovoComponente();
  TArquivosConf& a = comp->Configuracoes().Arquivos();
  a.SetSepararPorDia(true);
  EXPECT_TRUE(a.SepararPorMes());
  // Day folders depend on month folders, so turning the month off must turn the day off too;
  // otherwise a day could appear in a path with no month.
  a.SetSepararPorMes(false);
  EXPECT_FALSE(a.SepararPorDia());
}

TEST(Configuracoes, LerParamsNeedsAnExistingFile) {
  testsupport::ScratchDir dir;
  auto comp = NovoComponente();
  try {
    comp->Configuracoes().LerParams(dir / "nao.ini");
    // FAIL leaves the test at once, so a call that wrongly succeeds is reported here and the
    // checks further down do not run on its result.
    FAIL() << "no exception";
  } catch (const fiscal::EZefoDFeException& e) {
    EXPECT_EQ(std::string(e.what()), "Arquivo de Parâmetro não encontrado: " + (dir / "nao.ini"));
  }
  teste::GravarArquivo(dir / "sim.ini", "[CTe_SP_P]\r\nCTeRecepcao=u\r\n");
  comp->Configuracoes().LerParams(dir / "sim.ini");
  // Params holds the lines of the file, so the section header and its single key count as two.
  EXPECT_EQ(comp->Configuracoes().WebServices().Params().Count(), 2);

  // A file past the services table's bound (16 MiB) is refused as that table is, the table read
  // before kept; it was read whole, however large.
  const std::string grande = dir / "grande.ini";
  teste::GravarArquivo(grande, "[CTe_RJ_P]\r\nCTeRecepcao=v\r\n");
  // Growing a file this way fills the added part with zero bytes. The size becomes 16777217 bytes,
  // one past the bound, while the valid section stays at the start, so size is the reason for the
  // refusal.
  std::filesystem::resize_file(grande, (std::uintmax_t{16} << 20) + 1);
  try {
    comp->Configuracoes().LerParams(grande);
    FAIL() << "no exception";
  } catch (const fiscal::EZefoDFeException& e) {
    EXPECT_EQ(std::string(e.what()), "Arquivo de Parâmetro inválido: " + grande);
  }
  EXPECT_EQ(comp->Configuracoes().WebServices().Params().Count(), 2);
  // At the bound it is still read.
  std::filesystem::resize_file(grande, std::uintmax_t{16} << 20);
  comp->Configuracoes().LerParams(grande);
  // The first line is now the RJ section, which shows that a successful load replaces the SP table
  // read before and does not append to it.
  EXPECT_EQ(comp->Configuracoes().WebServices().Params().Strings(0), "[CTe_RJ_P]");
}

}  // namespace
}  // namespace dfe
