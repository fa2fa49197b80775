#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "app/Caminhos.h"
#include "app/Configuracao.h"
#include "app/Frm_CTe.h"
#include "platform/rtl/DataRoot.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/IniFile.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Dialogs.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using widgets::ScriptedDialogs;

std::string Utf8Repetido(const std::string& parte, std::size_t vezes) {
  std::string r;
  for (std::size_t i = 0; i < vezes; ++i) r += parte;
  return r;
}

TEST(Embaralhador, CadaByteDoTextoVoltaInteiro) {
  // 300 characters, "ç" and "€" among them (two and three bytes in UTF-8).
  const std::string longa = Utf8Repetido("aç€Z ", 60);
  const struct {
    const char* nome;
    std::string senha;
  } casos[] = {{"vazia", ""},
               {"um caractere", "x"},
               {"128 caracteres", std::string(128, 'k')},
               {"256 caracteres", std::string(256, 'q')},
               {"300 caracteres com ç e €", longa}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string guardada = app::Encrypt(c.senha, app::kChaveSenha);
    ASSERT_EQ(guardada.size(), 2 * c.senha.size());
    for (char d : guardada) EXPECT_TRUE((d >= '0' && d <= '9') || (d >= 'A' && d <= 'F')) << d;
    EXPECT_EQ(app::Decrypt(guardada, app::kChaveSenha), c.senha);
  }
  // The mask runs: equal characters do not give equal pairs.
  const std::string aa = app::Encrypt("aaaa", app::kChaveSenha);
  EXPECT_NE(aa.substr(0, 2), aa.substr(2, 2));
  // Lower-case digits read too; a trailing single digit is ignored.
  const std::string e = app::Encrypt("ok", app::kChaveSenha);
  EXPECT_EQ(app::Decrypt(QString::fromStdString(e).toLower().toStdString(), app::kChaveSenha),
            "ok");
  EXPECT_EQ(app::Decrypt(e + "7", app::kChaveSenha), "ok");
  EXPECT_THROW(app::Decrypt("4G", app::kChaveSenha), rtl::EConvertError);
  EXPECT_THROW(app::Decrypt(e + "Z1", app::kChaveSenha), rtl::EConvertError);
}

TEST(LinhasEscapadas, VoltamComoEram) {
  for (const std::string t : {"", "uma", "a\nb\r\nc\n", "c:\\pasta\\novo\\n", "\\", "fim\\"}) {
    const std::string e = app::EscaparLinhas(t);
    EXPECT_EQ(e.find('\n'), std::string::npos);
    EXPECT_EQ(e.find('\r'), std::string::npos);
    EXPECT_EQ(app::DesescaparLinhas(e), t) << e;
  }
  // A stray backslash of a hand-written file stays.
  EXPECT_EQ(app::DesescaparLinhas("a\\tb\\"), "a\\tb\\");
}

TEST(Ini, UmaChaveLidaEGravadaSemPerderAsOutras) {
  testsupport::ScratchDir pasta;
  app::DefinirPastaDoPrograma(pasta.Path().string() + "/");
  const fs::path ini = pasta.Path() / app::kArquivoIni;
  EXPECT_EQ(app::LerIni(app::kArquivoIni, app::kSecaoUltmEnvio, app::kChavePathXML, "/padrao"),
            "/padrao");
  EXPECT_FALSE(fs::exists(ini));
  app::GravarIni(app::kArquivoIni, app::kSecaoConfig, app::kChaveProximoNumero, "42");
  app::GravarIni(app::kArquivoIni, app::kSecaoUltmEnvio, app::kChavePathXML, "/srv/xml");
  app::GravarIni(app::kArquivoIni, app::kSecaoConfig, app::kChaveProximoNumero, "43");
  EXPECT_EQ(app::LerIni(app::kArquivoIni, app::kSecaoConfig, app::kChaveProximoNumero, "1"), "43");
  EXPECT_EQ(app::LerIni(app::kArquivoIni, app::kSecaoUltmEnvio, app::kChavePathXML, ""),
            "/srv/xml");
  struct stat st {};
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A full path is taken as it is.
  const std::string outro = (pasta.Path() / "outro.ini").string();
  app::GravarIni(outro, "S", "K", "v");
  EXPECT_EQ(app::LerIni(outro, "S", "K", ""), "v");
  // Where nothing can be created: an error naming the file.
  EXPECT_THROW(app::GravarIni((pasta.Path() / "nao/existe.ini").string(), "S", "K", "v"),
               rtl::EInOutError);
  app::DefinirPastaDoPrograma("");
}

// The settings file kept elsewhere (a folder the workstations share) and reached by a link in
// the program's folder: each write goes to that file and the link stays. Writing over the link
// left the shared file as it was, so the other workstations never saw the change, and the next
// numeric code was taken from a private copy.
TEST(Ini, PorUmLinkGravaNoArquivoAondeEleLeva) {
  testsupport::ScratchDir pasta;
  fs::create_directories(pasta.Path() / "programa");
  fs::create_directories(pasta.Path() / "comum");
  app::DefinirPastaDoPrograma((pasta.Path() / "programa").string() + "/");
  const fs::path link = pasta.Path() / "programa" / app::kArquivoIni;
  const fs::path comum = pasta.Path() / "comum" / "TrelmCte.ini";
  const auto Arquivos = [](const fs::path& p) {
    return std::distance(fs::directory_iterator(p), fs::directory_iterator());
  };
  // Through a link to a link, both relative, to a file not made yet and to an existing one.
  for (const bool existe : {false, true}) {
    SCOPED_TRACE(existe ? "arquivo existente" : "arquivo por fazer");
    fs::remove(comum);
    fs::remove(link);
    fs::remove(pasta.Path() / "comum" / "outro.ini");
    if (existe) std::ofstream(comum) << "[Config]\r\nProximoNumero=7\r\n";
    fs::create_symlink("TrelmCte.ini", pasta.Path() / "comum" / "outro.ini");
    fs::create_symlink("../comum/outro.ini", link);

    app::GravarIni(app::kArquivoIni, app::kSecaoUltmEnvio, app::kChavePathXML, "/srv/xml");
    EXPECT_EQ(app::TomarProximoNumero(app::kArquivoIni), existe ? 7 : 1);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(pasta.Path() / "comum" / "outro.ini"));
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(comum)));
    const rtl::TMemIniFile lido(comum.string());
    EXPECT_EQ(lido.ReadString(app::kSecaoUltmEnvio, app::kChavePathXML, ""), "/srv/xml");
    EXPECT_EQ(lido.ReadString(app::kSecaoConfig, app::kChaveProximoNumero, ""), existe ? "8" : "2");
    EXPECT_EQ(Arquivos(pasta.Path() / "programa"), 1);  // no scratch file left on either side
    EXPECT_EQ(Arquivos(pasta.Path() / "comum"), 2);
  }
  // A link that leads back to itself is refused, naming the file.
  fs::remove(link);
  fs::create_symlink(app::kArquivoIni, link);
  EXPECT_THROW(app::GravarIni(app::kArquivoIni, "S", "K", "v"), rtl::EInOutError);
  app::DefinirPastaDoPrograma("");
}

// The settings file shared by the workstations of a group, its permissions and group set so by
// whoever installed it, stays so after each write: made anew, readable by its writer alone and
// in the writer's own group, it kept the other workstations' users out of the settings and of
// the next numeric code.
TEST(Ini, CadaGravacaoMantemAsPermissoesEOGrupoDoArquivo) {
  testsupport::ScratchDir pasta;
  app::DefinirPastaDoPrograma(pasta.Path().string() + "/");
  const fs::path ini = pasta.Path() / app::kArquivoIni;
  std::ofstream(ini) << "[Config]\r\nProximoNumero=7\r\n";
  // Without a group the file may be given, the group is checked as the user's.
  const gid_t grupo = testsupport::OtherGroup();
  ASSERT_EQ(chown(ini.c_str(), static_cast<uid_t>(-1), grupo), 0);
  int numero = 7;
  for (const mode_t modo : {0640, 0660, 0644, 0600}) {
    SCOPED_TRACE(modo);
    ASSERT_EQ(chmod(ini.c_str(), modo), 0);
    app::GravarIni(app::kArquivoIni, app::kSecaoUltmEnvio, app::kChavePathXML, "/srv/xml");
    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, modo);
    EXPECT_EQ(st.st_gid, grupo);
    EXPECT_EQ(app::TomarProximoNumero(app::kArquivoIni), numero++);
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, modo);
    EXPECT_EQ(st.st_gid, grupo);
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(pasta.Path()), fs::directory_iterator()), 1);
  app::DefinirPastaDoPrograma("");
}

// The settings file beside the program, in a folder its users may not add files to (the program's
// own, kept by whoever installed it) but writable by them as the installer set it: each save
// failed ("criar"), so no setting and no numeric code could be kept. The file is now written where
// it stands, and nothing else is left in the folder. The writer runs in a process of its own, under
// another user when the test runs as root, whom a folder's permissions do not stop.
TEST(Ini, UmaPastaQueNaoAceitaArquivosNovosAindaTemSeuArquivoGravado) {
  const bool root = geteuid() == 0;
  testsupport::ScratchDir pasta;
  if (root)
    for (fs::path p = pasta.Path().parent_path(); p != p.root_path(); p = p.parent_path())
      if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
        GTEST_SKIP() << "the other user cannot reach " << p;
  fs::permissions(pasta.Path(), fs::perms::all);
  const fs::path programa = pasta.Path() / "programa";
  fs::create_directory(programa);
  const std::string ini = (programa / app::kArquivoIni).string();
  std::ofstream(ini) << "[Config]\r\nProximoNumero=7\r\n";
  ASSERT_EQ(chmod(ini.c_str(), 0666), 0);
  ASSERT_EQ(chmod(programa.c_str(), 0555), 0);
  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    if (root && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                 setresuid(65534, 65534, 65534) != 0))
      _exit(2);
    try {
      app::GravarIni(ini, app::kSecaoUltmEnvio, app::kChavePathXML, "/srv/xml");
      _exit(app::TomarProximoNumero(ini) == 7 ? 0 : 3);
    } catch (...) {
      _exit(1);
    }
  }
  int estado = 0;
  ASSERT_EQ(waitpid(filho, &estado, 0), filho);
  ASSERT_EQ(chmod(programa.c_str(), 0755), 0);
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
  EXPECT_EQ(app::LerIni(ini, app::kSecaoUltmEnvio, app::kChavePathXML, ""), "/srv/xml");
  EXPECT_EQ(app::LerIni(ini, app::kSecaoConfig, app::kChaveProximoNumero, ""), "8");
  struct stat st {};
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  EXPECT_EQ(std::distance(fs::directory_iterator(programa), fs::directory_iterator()), 1);
}

// A key typed twice into the file (a line added by hand below the one the program writes) reads
// as its first value, as the system's profile reader takes it: the running code comes from the
// line the program keeps writing, and the other line stays as it was typed.
TEST(Ini, UmaChaveRepetidaValeSeuPrimeiroValor) {
  testsupport::ScratchDir pasta;
  app::DefinirPastaDoPrograma(pasta.Path().string() + "/");
  const fs::path ini = pasta.Path() / app::kArquivoIni;
  std::ofstream(ini) << "[Config]\r\nProximoNumero=41\r\nEdtCNPJ=1\r\nProximoNumero=7\r\n";
  EXPECT_EQ(app::LerIni(app::kArquivoIni, app::kSecaoConfig, app::kChaveProximoNumero, ""), "41");
  EXPECT_EQ(app::TomarProximoNumero(app::kArquivoIni), 41);
  EXPECT_EQ(app::TomarProximoNumero(app::kArquivoIni), 42);
  EXPECT_EQ(app::LerIni(app::kArquivoIni, app::kSecaoConfig, app::kChaveProximoNumero, ""), "43");
  std::ifstream f(ini, std::ios::binary);
  const std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(texto, "[Config]\r\nProximoNumero=43\r\nEdtCNPJ=1\r\nProximoNumero=7\r\n");
  app::DefinirPastaDoPrograma("");
}

// Windows over a scratch program folder and data root, with scripted dialogs.
class ConfiguracaoTest : public testing::Test {
 protected:
  void SetUp() override {
    app::DefinirPastaDoPrograma(scratch_.Path().string() + "/");
    rtl::DefinirPastaDeDados((scratch_.Path() / "dados/").string());
    auto d = std::make_unique<ScriptedDialogs>();
    dialogos_ = d.get();
    anteriores_ = widgets::SetDialogs(std::move(d));
  }
  void TearDown() override {
    janela_.reset();
    widgets::SetDialogs(std::move(anteriores_));
    rtl::DefinirPastaDeDados("");
    app::DefinirPastaDoPrograma("");
  }

  fs::path Ini() const { return scratch_.Path() / "TrelmCte.ini"; }
  void EscreverIni(const std::string& texto) const { std::ofstream(Ini()) << texto; }
  std::string LerArquivo() const {
    std::ifstream f(Ini(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string t = s.str();
    std::erase(t, '\r');  // the INI writer ends its lines with CR LF
    return t;
  }
  app::TFrm_TrelmCTe& Abrir() {
    janela_.reset();
    janela_ = std::make_unique<app::TFrm_TrelmCTe>();
    return *janela_;
  }
  std::vector<ScriptedDialogs::Entry> Erros() const {
    std::vector<ScriptedDialogs::Entry> r;
    for (const auto& e : dialogos_->Shown)
      if (e.kind == "error") r.push_back(e);
    return r;
  }

  QLineEdit* E(const char* n) { return janela_->Controle<QLineEdit>(n); }
  QCheckBox* K(const char* n) { return janela_->Controle<QCheckBox>(n); }
  QComboBox* CB(const char* n) { return janela_->Controle<QComboBox>(n); }
  widgets::TRadioGroup* G(const char* n) { return janela_->Controle<widgets::TRadioGroup>(n); }
  QPlainTextEdit* M(const char* n) { return janela_->Controle<QPlainTextEdit>(n); }
  void Salvar() { janela_->Controle<QPushButton>("BttnSalvarConfiguracoes")->click(); }

  // Every setting of the page as "name=value", values as the controls show them.
  std::map<std::string, std::string> Controles() {
    std::map<std::string, std::string> r;
    for (auto* e : janela_->Controle<QWidget>("TbShtConfig")->findChildren<QWidget*>()) {
      const std::string n = e->objectName().toStdString();
      if (auto* l = qobject_cast<QLineEdit*>(e); l != nullptr && !n.empty())
        r[n] = l->text().toStdString();
      else if (auto* c = qobject_cast<QComboBox*>(e))
        r[n] = widgets::ComboText(c);
      else if (auto* k = qobject_cast<QCheckBox*>(e))
        r[n] = k->isChecked() ? "marcado" : "-";
      else if (auto* g = dynamic_cast<widgets::TRadioGroup*>(e))
        r[n] = std::to_string(g->ItemIndex());
      else if (auto* m = qobject_cast<QPlainTextEdit*>(e))
        r[n] = m->toPlainText().toStdString();
    }
    return r;
  }

  testsupport::ScratchDir scratch_;
  ScriptedDialogs* dialogos_ = nullptr;
  std::unique_ptr<widgets::IDialogs> anteriores_;
  std::unique_ptr<app::TFrm_TrelmCTe> janela_;
};

TEST_F(ConfiguracaoTest, SemArquivoOsPadroes) {
  auto& j = Abrir();
  const std::map<std::string, std::string> esperado = {
      {"EdtCaminho", ""},
      {"EdtSenha", ""},
      {"EdtNumSerie", ""},
      {"RdGrpTipoDACTe", "0"},
      {"RdGrpFormaEmissao", "0"},
      {"EdtLogoMarca", ""},
      {"EdtPathLogs", rtl::PastaDeDados() + "Logs"},
      {"ChkBxSalvar", "marcado"},
      {"RdGrpTipoAmb", "0"},
      {"CmbBxWebServiceUF", "SP"},
      {"ChkBxVisualizar", "marcado"},
      {"EdtProxyHost", ""},
      {"EdtProxyPorta", ""},
      {"EdtProxyUser", ""},
      {"EdtProxySenha", ""},
      {"EdtCNPJ", ""},
      {"EdtInscEstd", ""},
      {"EdtRazSoc", ""},
      {"EdtNomeFant", ""},
      {"EdtTel", ""},
      {"EdtCEP", ""},
      {"EdtLogr", ""},
      {"EdtNum", ""},
      {"EdtCmpl", ""},
      {"EdtBairro", ""},
      {"EdtUF", ""},
      {"EdtMunc", ""},
      {"EdtCod", ""},
      {"CmbBxPais", ""},
      {"EdtSmtpHost", ""},
      {"EdtSmtpPort", ""},
      {"EdtSmtpUser", ""},
      {"EdtSmtpPass", ""},
      {"EdtEmailAssunto", ""},
      {"ChkBxEmailSSL", "marcado"},
      {"ChkBxSMTP_TLS", "marcado"},
      {"MemoEmailMsg", ""},
  };
  EXPECT_EQ(Controles(), esperado);
  EXPECT_TRUE(dialogos_->Shown.empty());
  EXPECT_FALSE(fs::exists(Ini()));  // reading writes nothing

  EXPECT_EQ(j.ZefoMail1().Host, "");
  EXPECT_EQ(j.ZefoMail1().Port, "");
  EXPECT_TRUE(j.ZefoMail1().SetSSL);
  EXPECT_TRUE(j.ZefoMail1().SetTLS);
  auto& conf = j.ZefoCTe1().Configuracoes();
  EXPECT_EQ(conf.WebServices().Ambiente, fiscal::taProducao);
  EXPECT_EQ(conf.WebServices().UF(), "SP");
  EXPECT_TRUE(conf.WebServices().Visualizar);
  EXPECT_EQ(conf.Geral().FormaEmissao, fiscal::teNormal);
  EXPECT_TRUE(conf.Geral().Salvar);
  EXPECT_EQ(conf.Arquivos().PathSalvar(), rtl::PastaDeDados() + "Logs/");
  EXPECT_EQ(j.ZefoCTeDACTeRL1().TipoDACTE, fiscal::tiRetrato);
  EXPECT_EQ(j.ZefoCTeDACTeRL1().TamanhoPapel, fiscal::tpA4_2vias);
  EXPECT_EQ(j.ZefoCTeDACTeRL1().PathPDF(), rtl::PastaDeDados() + "Logs/");
}

TEST_F(ConfiguracaoTest, SalvarENovaJanelaTrazemCadaControle) {
  // Other sections of the file are kept by the save.
  EscreverIni("[UltmEnvio]\nPathXML=/srv/xml\n[Config]\nProximoNumero=41\n");
  const mode_t modo = 0640;
  fs::permissions(Ini(), static_cast<fs::perms>(modo));
  Abrir();
  const std::string senha = Utf8Repetido("aç€Z ", 60);  // 300 characters
  const std::string corpo = "Prezado cliente,\nsegue o CT-e em anexo.\nAtenciosamente \\ Trelm";
  int n = 0;
  for (auto* e : janela_->Controle<QWidget>("TbShtConfig")->findChildren<QLineEdit*>())
    if (!e->objectName().isEmpty()) e->setText(QString("valor %1").arg(++n));
  E("EdtPathLogs")->setText("/srv/pasta í 𝄞");  // a folder is a full path
  E("EdtSmtpPass")->setText(QString::fromStdString(senha));
  M("MemoEmailMsg")->setPlainText(QString::fromStdString(corpo));
  widgets::SetComboText(CB("CmbBxWebServiceUF"), "RS");
  widgets::SetComboText(CB("CmbBxPais"), "Brasil");
  for (const char* k : {"ChkBxSalvar", "ChkBxVisualizar", "ChkBxEmailSSL"}) K(k)->setChecked(false);
  K("ChkBxSMTP_TLS")->setChecked(true);
  G("RdGrpTipoDACTe")->SetItemIndex(1);
  G("RdGrpFormaEmissao")->SetItemIndex(4);
  G("RdGrpTipoAmb")->SetItemIndex(1);
  const auto antes = Controles();
  Salvar();
  EXPECT_TRUE(dialogos_->Shown.empty());

  const std::string texto = LerArquivo();
  EXPECT_NE(texto.find("PathXML=/srv/xml"), std::string::npos);
  EXPECT_NE(texto.find("ProximoNumero=41"), std::string::npos);
  EXPECT_NE(texto.find("EdtSmtpPass=" + app::Encrypt(senha, app::kChaveSenha) + "\n"),
            std::string::npos);
  EXPECT_EQ(app::Encrypt(senha, app::kChaveSenha).size(), 2 * senha.size());
  EXPECT_EQ(texto.find("ç"), std::string::npos);  // the password only scrambled
  // The keys in the order they are read; the body on one line.
  EXPECT_LT(texto.find("EdtCaminho="), texto.find("EdtSenha="));
  EXPECT_LT(texto.find("EdtCod="), texto.find("CmbBxPais="));
  EXPECT_LT(texto.find("ChkBxSMTP_TLS=S"), texto.find("MemoEmailMsg="));
  EXPECT_NE(texto.find("RdGrpTipoAmb=1\n"), std::string::npos);
  EXPECT_NE(texto.find("ChkBxSalvar=N\n"), std::string::npos);
  // The file keeps the permissions it had.
  struct stat st {};
  ASSERT_EQ(stat(Ini().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, modo);
  // No scratch file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.Path()), fs::directory_iterator()), 1);

  auto& j = Abrir();
  EXPECT_EQ(Controles(), antes);
  EXPECT_EQ(E("EdtSmtpPass")->text().toStdString(), senha);
  EXPECT_EQ(M("MemoEmailMsg")->toPlainText().toStdString(), corpo);
  EXPECT_EQ(j.ZefoMail1().Password, senha);
  EXPECT_EQ(j.ZefoMail1().Body().Count(), 3);
  EXPECT_TRUE(dialogos_->Shown.empty());
  // The "Email" tab as it comes back, kept in the build tree for a look.
  janela_->Controle<QTabWidget>("PgCtrlPrinc")->setCurrentIndex(1);
  janela_->Controle<QTabWidget>("PgCtrlConfig")->setCurrentIndex(4);
  janela_->show();
  const fs::path png = fs::path(TRELM_BINARY_DIR) / "test-data" / "ConfigEmail.png";
  fs::create_directories(png.parent_path());
  EXPECT_TRUE(janela_->grab().save(QString::fromStdString(png.string())));

  // An empty password is stored empty.
  E("EdtSmtpPass")->clear();
  Salvar();
  EXPECT_NE(LerArquivo().find("EdtSmtpPass=\n"), std::string::npos);
}

TEST_F(ConfiguracaoTest, UmValorMalFormadoCustaSoSeuControle) {
  const struct {
    const char* linha;
    const char* controle;
  } casos[] = {{"RdGrpTipoAmb=x", "RdGrpTipoAmb"}, {"EdtSmtpPass=4G1A", "EdtSmtpPass"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.linha);
    dialogos_->Shown.clear();
    // The malformed line first: a key written twice reads as its first value.
    EscreverIni(std::string("[Config]\n") + c.linha +
                "\nRdGrpTipoAmb=1\nEdtSmtpPass=" + app::Encrypt("boa", app::kChaveSenha) +
                "\nCmbBxWebServiceUF=RJ\nEdtProxyHost=proxy.local\nEdtCNPJ=11222333000181\n"
                "EdtSmtpHost=smtp.local\nMemoEmailMsg=linha 1\\nlinha 2\n");
    auto& j = Abrir();
    const auto erros = Erros();
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_NE(erros[0].text.find(c.linha), std::string::npos) << erros[0].text;
    EXPECT_EQ(dialogos_->Shown.size(), 1u);
    if (std::string(c.controle) == "RdGrpTipoAmb") {
      EXPECT_EQ(G("RdGrpTipoAmb")->ItemIndex(), 0);
      EXPECT_EQ(j.ZefoCTe1().Configuracoes().WebServices().Ambiente, fiscal::taProducao);
    } else {
      EXPECT_EQ(E("EdtSmtpPass")->text(), "");
      EXPECT_EQ(j.ZefoMail1().Password, "");
    }
    // The keys after it were read and applied.
    EXPECT_EQ(j.ZefoCTe1().Configuracoes().WebServices().UF(), "RJ");
    EXPECT_EQ(j.ZefoCTe1().Configuracoes().WebServices().ProxyHost(), "proxy.local");
    EXPECT_EQ(E("EdtCNPJ")->text(), "11222333000181");
    EXPECT_EQ(j.ZefoMail1().Host, "smtp.local");
    EXPECT_EQ(M("MemoEmailMsg")->toPlainText(), "linha 1\nlinha 2");
    // The creation runs on past the reading (the field-state pass, then the flags).
    j.VG_JaCarregouUltmCte = true;
    j.FormCreate();
    EXPECT_FALSE(j.VG_JaCarregouUltmCte);
  }
}

// The SMTP password scrambled from Windows-1252 bytes, as a file of the Windows workstation has
// an accented one, reads as the same letters; saved again it comes back the same.
TEST_F(ConfiguracaoTest, UmaSenhaEmbaralhadaEmWindows1252VoltaComSuasLetras) {
  EscreverIni("[Config]\nEdtSmtpPass=" + app::Encrypt("Ma\xE7\xE3-\x80 1", app::kChaveSenha) +
              "\n");
  auto& j = Abrir();
  EXPECT_EQ(E("EdtSmtpPass")->text().toStdString(), "Maçã-€ 1");
  EXPECT_EQ(j.ZefoMail1().Password, "Maçã-€ 1");
  EXPECT_TRUE(dialogos_->Shown.empty());
  j.BttnSalvarConfiguracoesClick();
  EXPECT_EQ(app::LerIni(app::kArquivoIni, "Config", "EdtSmtpPass", ""),
            app::Encrypt("Maçã-€ 1", app::kChaveSenha));
  auto& k = Abrir();
  EXPECT_EQ(k.ZefoMail1().Password, "Maçã-€ 1");
}

TEST_F(ConfiguracaoTest, ValoresChegamAosComponentesPorSeusSetters) {
  EscreverIni(
      "[Config]\nRdGrpTipoAmb=1\nRdGrpFormaEmissao=3\nCmbBxWebServiceUF=XX\nRdGrpTipoDACTe=1\n"
      "EdtLogoMarca=/srv/logo.bmp\nEdtPathLogs=  /srv/trelm/logs  \nChkBxSalvar=N\n"
      "ChkBxVisualizar=s\nEdtNumSerie=0A1B2C\n");
  auto& j = Abrir();
  auto& conf = j.ZefoCTe1().Configuracoes();
  EXPECT_EQ(conf.WebServices().Ambiente, fiscal::taHomologacao);
  EXPECT_EQ(conf.Geral().FormaEmissao, fiscal::teSVCRS);
  EXPECT_EQ(CB("CmbBxWebServiceUF")->currentText(), "XX");
  EXPECT_EQ(conf.WebServices().UF(), "SP");  // not one of the 27: the component keeps its own
  EXPECT_FALSE(conf.Geral().Salvar);
  EXPECT_FALSE(conf.WebServices().Visualizar);  // only "S" checks
  EXPECT_EQ(conf.Certificados().NumeroSerie(), "0A1B2C");
  auto& dacte = j.ZefoCTeDACTeRL1();
  EXPECT_EQ(dacte.TipoDACTE, fiscal::tiPaisagem);
  EXPECT_EQ(dacte.Logo, "/srv/logo.bmp");
  EXPECT_EQ(dacte.PathPDF(), "/srv/trelm/logs/");
  EXPECT_EQ(dacte.TamanhoPapel, fiscal::tpA4_2vias);
  EXPECT_TRUE(dialogos_->Shown.empty());

  // Past the last item selects the last; a negative number none, which leaves the emission
  // form as the component has it.
  EscreverIni("[Config]\nRdGrpTipoAmb=9\nRdGrpFormaEmissao=-1\n");
  auto& k = Abrir();
  EXPECT_EQ(G("RdGrpTipoAmb")->ItemIndex(), 1);
  EXPECT_EQ(G("RdGrpFormaEmissao")->ItemIndex(), -1);
  EXPECT_EQ(k.ZefoCTe1().Configuracoes().Geral().FormaEmissao, fiscal::teNormal);

  // No environment chosen is not the production one: documents with legal effect go there only
  // when the user picks it. The component keeps its own, as for the emission form.
  EscreverIni("[Config]\nRdGrpTipoAmb=-1\n");
  auto& m = Abrir();
  EXPECT_EQ(G("RdGrpTipoAmb")->ItemIndex(), -1);
  EXPECT_EQ(m.ZefoCTe1().Configuracoes().WebServices().Ambiente, fiscal::taHomologacao);
  EXPECT_TRUE(dialogos_->Shown.empty());
}

// The folder of the documents and PDFs from a file of the Windows workstation, or typed as a
// bare name: taken as it stood, the documents went into a folder of that odd name made in
// whatever folder the program was started from. Such a value is reported and the default stays;
// a full path, with its blanks and separators, and an empty value are taken.
TEST_F(ConfiguracaoTest, UmaPastaQueNaoEhCaminhoCompletoFicaComOPadrao) {
  const std::string padrao = rtl::PastaDeDados() + "Logs";
  const struct {
    std::string valor;
    bool recusado;
    std::string pdf;  // the printer's folder
  } casos[] = {
      {"C:\\Trelm\\TrelmCTe\\Logs", true, padrao + "/"},
      {"logs", true, padrao + "/"},
      {"../logs", true, padrao + "/"},
      {"~/logs", true, padrao + "/"},
      {"/srv/Ação 𝄞/logs/", false, "/srv/Ação 𝄞/logs/"},
      {"/srv/a/../logs", false, "/srv/a/../logs/"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    dialogos_->Shown.clear();
    EscreverIni("[Config]\r\nEdtPathLogs=" + c.valor + "\r\nEdtCNPJ=11222333000181\r\n");
    auto& j = Abrir();
    const auto erros = Erros();
    ASSERT_EQ(erros.size(), c.recusado ? 1u : 0u);
    if (c.recusado)
      EXPECT_NE(erros[0].text.find("EdtPathLogs=" + c.valor), std::string::npos) << erros[0].text;
    EXPECT_EQ(E("EdtPathLogs")->text().toStdString(), c.recusado ? padrao : c.valor);
    EXPECT_EQ(j.ZefoCTe1().Configuracoes().Arquivos().PathSalvar(), c.pdf);
    EXPECT_EQ(j.ZefoCTeDACTeRL1().PathPDF(), c.pdf);
    EXPECT_EQ(E("EdtCNPJ")->text(), "11222333000181");  // the keys after it are read
  }
  // No folder chosen stays so.
  dialogos_->Shown.clear();
  EscreverIni("[Config]\r\nEdtPathLogs=\r\n");
  Abrir();
  EXPECT_TRUE(dialogos_->Shown.empty());
  EXPECT_EQ(E("EdtPathLogs")->text(), "");
}

// The web services' state typed into its combo in small letters or between blanks is that state,
// and the combo shows it as the component takes it: kept as typed, "rj" was no abbreviation, so
// the component kept São Paulo's services while the page read "rj", and the status query and every
// document of a workstation in Rio de Janeiro went to São Paulo.
TEST_F(ConfiguracaoTest, OEstadoDosServicosDigitadoEmMinusculasOuEntreBrancos) {
  const struct {
    const char* gravado;
    const char* uf;
  } casos[] = {{"rj", "RJ"}, {" MG ", "MG"}, {"\tpr", "PR"}, {"RS", "RS"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.gravado);
    EscreverIni(std::string("[Config]\nCmbBxWebServiceUF=") + c.gravado + "\n");
    auto& j = Abrir();
    EXPECT_EQ(j.ZefoCTe1().Configuracoes().WebServices().UF(), c.uf);
    EXPECT_EQ(CB("CmbBxWebServiceUF")->currentText().toStdString(), c.uf);
  }
  EXPECT_TRUE(dialogos_->Shown.empty());
}

TEST_F(ConfiguracaoTest, SalvarAplicaOEmailJaEORestoNoProximoInicio) {
  auto& j = Abrir();
  E("EdtSmtpHost")->setText("smtp.novo");
  E("EdtSmtpPort")->setText("587");
  G("RdGrpTipoAmb")->SetItemIndex(1);
  E("EdtNumSerie")->setText("FFEE");
  widgets::SetComboText(CB("CmbBxWebServiceUF"), "MG");
  Salvar();
  EXPECT_EQ(j.ZefoMail1().Host, "smtp.novo");
  EXPECT_EQ(j.ZefoMail1().Port, "587");
  auto& conf = j.ZefoCTe1().Configuracoes();
  EXPECT_EQ(conf.WebServices().Ambiente, fiscal::taProducao);
  EXPECT_EQ(conf.Certificados().NumeroSerie(), "");
  EXPECT_EQ(conf.WebServices().UF(), "SP");

  auto& k = Abrir();
  EXPECT_EQ(k.ZefoCTe1().Configuracoes().WebServices().Ambiente, fiscal::taHomologacao);
  EXPECT_EQ(k.ZefoCTe1().Configuracoes().Certificados().NumeroSerie(), "FFEE");
  EXPECT_EQ(k.ZefoCTe1().Configuracoes().WebServices().UF(), "MG");
}

// The serial number of the file reaches the component through its setter, which makes the signer
// drop PFX data: a component given PFX data kept them in its settings, but signed without them
// once the file was read again.
TEST_F(ConfiguracaoTest, ONumeroDeSerieLidoNaoTiraDoAssinadorOsDadosPFX) {
  EscreverIni("[Config]\nEdtNumSerie=0A1B\n");
  auto& j = Abrir();
  auto& cert = j.ZefoCTe1().Configuracoes().Certificados();
  cert.SetDadosPFX("bytes do PFX");
  EscreverIni("[Config]\nEdtNumSerie=FF EE\n");
  j.LerConfiguracoesIniciais();
  EXPECT_EQ(cert.NumeroSerie(), "FFEE");
  EXPECT_EQ(j.ZefoCTe1().SSL().NumeroSerie(), "FFEE");
  EXPECT_EQ(cert.DadosPFX(), "bytes do PFX");
  EXPECT_EQ(j.ZefoCTe1().SSL().DadosPFX(), "bytes do PFX");
}

TEST_F(ConfiguracaoTest, SalvarSemPoderGravarDeixaOArquivoAntigo) {
  const std::string antigo = "[Config]\nEdtSmtpHost=antigo\n";
  EscreverIni(antigo);
  Abrir();
  E("EdtSmtpHost")->setText("novo");
  E("EdtRazSoc")->setText(QString(400, 'R'));
  // A file-size limit stops the write part-way, even for a user the folder's modes do not stop.
  struct rlimit antes {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &antes), 0);
  struct rlimit limite = antes;
  limite.rlim_cur = 200;
  auto sinal = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
  Salvar();
  setrlimit(RLIMIT_FSIZE, &antes);
  signal(SIGXFSZ, sinal);

  const auto erros = Erros();
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_NE(erros[0].text.find("TrelmCte.ini"), std::string::npos) << erros[0].text;
  EXPECT_EQ(LerArquivo(), antigo);
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_.Path()), fs::directory_iterator()), 1);
}

TEST_F(ConfiguracaoTest, BotoesAoLadoDosCampos) {
  auto& j = Abrir();
  const std::string pasta = app::PastaDoPrograma();
  const struct {
    const char* botao;
    const char* edit;
    widgets::FileDialogOptions opcoes;
  } casos[] = {
      {"SBttnCaminhoCert",
       "EdtCaminho",
       {"Selecione o Certificado", "*.pfx",
        "Arquivos PFX (*.pfx)|*.pfx|Todos os Arquivos (*.*)|*.*", pasta, ""}},
      {"SBttnLogoMarca",
       "EdtLogoMarca",
       {"Selecione o Logo", "*.bmp", "Arquivos BMP (*.bmp)|*.bmp|Todos os Arquivos (*.*)|*.*",
        pasta, ""}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.botao);
    E(c.edit)->setText("antes");
    dialogos_->FileAnswers = {std::nullopt, "/srv/escolhido"};
    janela_->Controle<QPushButton>(c.botao)->click();
    EXPECT_EQ(E(c.edit)->text(), "antes");  // cancelled
    const auto& o = dialogos_->LastFileOptions;
    EXPECT_EQ(o.Title, c.opcoes.Title);
    EXPECT_EQ(o.DefaultExt, c.opcoes.DefaultExt);
    EXPECT_EQ(o.Filter, c.opcoes.Filter);
    EXPECT_EQ(o.InitialDir, c.opcoes.InitialDir);
    janela_->Controle<QPushButton>(c.botao)->click();
    EXPECT_EQ(E(c.edit)->text(), "/srv/escolhido");
    EXPECT_EQ(j.OpenDialog1().Title, c.opcoes.Title);  // the window's one open dialog
  }

  dialogos_->Shown.clear();
  dialogos_->FileAnswers = {std::nullopt, "/srv/nova"};
  janela_->Controle<QPushButton>("SBttnPathSalvar")->click();
  EXPECT_EQ(E("EdtPathLogs")->text().toStdString(), rtl::PastaDeDados() + "Logs");
  janela_->Controle<QPushButton>("SBttnPathSalvar")->click();
  EXPECT_EQ(E("EdtPathLogs")->text(), "/srv/nova");
  ASSERT_EQ(dialogos_->Shown.size(), 2u);
  EXPECT_EQ(dialogos_->Shown[0].kind, "folder");
  // Nothing of it is applied before the next start.
  EXPECT_EQ(j.ZefoCTeDACTeRL1().PathPDF(), rtl::PastaDeDados() + "Logs/");
}

// A settings file edited by hand, with a note after a section's name. Its keys were taken for
// none: the window showed the defaults, the numeric codes started again from 1 (codes already
// used), and the next save left the file without the remembered folder and the old number.
TEST_F(ConfiguracaoTest, UmaNotaAoLadoDoNomeDaSecaoNaoPerdeSuasChaves) {
  EscreverIni(
      "[Config] ; filial 2\r\nProximoNumero=500\r\nEdtCNPJ=11222333000181\r\n"
      "CmbBxWebServiceUF=RJ\r\n[UltmEnvio]   # última importação\r\nPathXML=/srv/xml\r\n");
  auto& j = Abrir();
  EXPECT_EQ(E("EdtCNPJ")->text(), "11222333000181");
  EXPECT_EQ(j.ZefoCTe1().Configuracoes().WebServices().UF(), "RJ");
  EXPECT_EQ(app::TomarProximoNumero(app::kArquivoIni), 500);
  Salvar();
  EXPECT_TRUE(dialogos_->Shown.empty());
  const rtl::TMemIniFile lido(Ini().string());
  EXPECT_EQ(lido.ReadString(app::kSecaoConfig, app::kChaveProximoNumero, ""), "501");
  EXPECT_EQ(lido.ReadString(app::kSecaoConfig, "EdtCNPJ", ""), "11222333000181");
  EXPECT_EQ(lido.ReadString(app::kSecaoUltmEnvio, app::kChavePathXML, ""), "/srv/xml");
  // The notes stay beside the names.
  const std::string texto = LerArquivo();
  EXPECT_EQ(texto.rfind("[Config] ; filial 2\n", 0), 0u) << texto;
  EXPECT_NE(texto.find("\n[UltmEnvio]   # última importação\nPathXML=/srv/xml\n"),
            std::string::npos)
      << texto;
}

// A single-line edit keeps the line breaks of a text pasted into it (an address copied from a
// letter), and shows them as blanks. Saved as they were, they broke the file's line: the rest of
// the value came back as a key of its own, or as a section that took every later setting with it.
TEST_F(ConfiguracaoTest, UmTextoColadoComQuebrasDeLinhaVoltaInteiroSemLevarOsOutros) {
  Abrir();
  const struct {
    const char* controle;
    std::string colado;
    std::string lido;
  } casos[] = {
      {"EdtLogr", "Rua das Flores, 10\n[Outra]\nBloco B", "Rua das Flores, 10 [Outra] Bloco B"},
      {"EdtRazSoc", "Transportes\r\nEdtSmtpHost=intruso", "Transportes  EdtSmtpHost=intruso"},
      {"EdtCmpl", "Sala 2\rFundos", "Sala 2 Fundos"},
      {"EdtProxyHost", "proxy.local\n", "proxy.local"},
  };
  for (const auto& c : casos) E(c.controle)->setText(QString::fromStdString(c.colado));
  widgets::SetComboText(CB("CmbBxPais"), "Brasil\n[Config2]");
  E("EdtSmtpHost")->setText("smtp.local");
  K("ChkBxEmailSSL")->setChecked(false);
  M("MemoEmailMsg")->setPlainText("linha 1\nlinha 2");
  Salvar();
  EXPECT_TRUE(dialogos_->Shown.empty());

  auto& j = Abrir();
  for (const auto& c : casos) EXPECT_EQ(E(c.controle)->text().toStdString(), c.lido) << c.controle;
  EXPECT_EQ(widgets::ComboText(CB("CmbBxPais")), "Brasil [Config2]");
  // The settings after them are read as saved.
  EXPECT_EQ(E("EdtSmtpHost")->text(), "smtp.local");
  EXPECT_EQ(j.ZefoMail1().Host, "smtp.local");
  EXPECT_FALSE(K("ChkBxEmailSSL")->isChecked());
  EXPECT_EQ(M("MemoEmailMsg")->toPlainText(), "linha 1\nlinha 2");
  EXPECT_EQ(app::LerIni(app::kArquivoIni, "Outra", "EdtNum", "nenhum"), "nenhum");

  // The folder a single key remembers, likewise.
  app::GravarIni(app::kArquivoIni, app::kSecaoUltmEnvio, app::kChavePathXML,
                 "/srv/xml\n[Config]\nEdtSmtpHost=intruso");
  EXPECT_EQ(app::LerIni(app::kArquivoIni, app::kSecaoUltmEnvio, app::kChavePathXML, ""),
            "/srv/xml [Config] EdtSmtpHost=intruso");
  EXPECT_EQ(app::LerIni(app::kArquivoIni, app::kSecaoConfig, "EdtSmtpHost", ""), "smtp.local");
}

}  // namespace

namespace {

// A password is any characters, blanks at its ends too. The file drops the blanks around a value,
// so a certificate or proxy password typed with one came back without it at the next start, and
// the certificate or the proxy refused it. Passwords of files written before, quotes and all, read
// as they did.
TEST_F(ConfiguracaoTest, UmaSenhaComBrancosNasPontasVoltaComoFoiDigitada) {
  const struct {
    std::string senha;
    std::string noArquivo;
  } casos[] = {
      {" abc", "\" abc\""},
      {"abc  ", "\"abc  \""},
      {" ", "\" \""},
      {"\tx\t", "\"\tx\t\""},
      {"\"abc\"", "\"abc\""},
      {"\" x \"", "\"\" x \"\""},
      {"\"\"x\"\"", "\"\"\"x\"\"\""},
      {"a\"b", "a\"b"},
      {"\"", "\""},
      {"s3nh@ forte", "s3nh@ forte"},
      {"", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE("[" + c.senha + "]");
    Abrir();
    E("EdtSenha")->setText(QString::fromStdString(c.senha));
    E("EdtProxySenha")->setText(QString::fromStdString(c.senha));
    E("EdtProxyHost")->setText("proxy.local");
    Salvar();
    EXPECT_TRUE(dialogos_->Shown.empty());
    std::string texto = LerArquivo();
    texto.erase(std::remove(texto.begin(), texto.end(), '\r'), texto.end());
    EXPECT_NE(texto.find("\nEdtSenha=" + c.noArquivo + "\n"), std::string::npos) << texto;
    EXPECT_NE(texto.find("\nEdtProxySenha=" + c.noArquivo + "\n"), std::string::npos) << texto;

    auto& j = Abrir();
    EXPECT_EQ(E("EdtSenha")->text().toStdString(), c.senha);
    EXPECT_EQ(E("EdtProxySenha")->text().toStdString(), c.senha);
    EXPECT_EQ(j.ZefoCTe1().Configuracoes().WebServices().ProxyPass(), c.senha);
  }
  // Written by hand or by an older copy: quotes around a password without blanks stay.
  EscreverIni("[Config]\nEdtSenha=\"abc\"\nEdtProxySenha=  xyz  \n");
  Abrir();
  EXPECT_EQ(E("EdtSenha")->text().toStdString(), "\"abc\"");
  EXPECT_EQ(E("EdtProxySenha")->text().toStdString(), "xyz");
}

}  // namespace

namespace {

// The settings file is written whole by every save, every remembered folder and every document
// numbered: the notes a user typed into it went with the first of them.
TEST_F(ConfiguracaoTest, AsNotasDoArquivoFicamAposCadaGravacao) {
  EscreverIni(
      "; configurado pelo suporte em 12/2026\n"
      "[Config]\n"
      "# o número seguinte vem do sistema antigo\n"
      "ProximoNumero=500\n"
      "EdtSmtpHost=smtp.local\n"
      "[UltmEnvio]\n"
      "; pasta da rede\n"
      "PathXML=/srv/xml\n");
  Abrir();
  E("EdtSmtpHost")->setText("smtp.novo");
  Salvar();
  EXPECT_TRUE(dialogos_->Shown.empty());
  EXPECT_EQ(app::TomarProximoNumero(app::kArquivoIni), 500);
  app::GravarIni(app::kArquivoIni, app::kSecaoUltmEnvio, app::kChavePathXML, "/srv/outra");
  std::string texto = LerArquivo();
  texto.erase(std::remove(texto.begin(), texto.end(), '\r'), texto.end());
  EXPECT_EQ(texto.rfind("; configurado pelo suporte em 12/2026\n[Config]\n"
                        "# o número seguinte vem do sistema antigo\nProximoNumero=501\n",
                        0),
            0u)
      << texto;
  EXPECT_NE(texto.find("[UltmEnvio]\n; pasta da rede\nPathXML=/srv/outra\n"), std::string::npos)
      << texto;
  EXPECT_NE(texto.find("EdtSmtpHost=smtp.novo\n"), std::string::npos);
}

}  // namespace
