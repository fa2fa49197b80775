#include "app/Configuracao.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/Caminhos.h"
#include "app/Frm_CTe.h"
#include "dfe/Configuracoes.h"
#include "fiscal/FiscalEnums.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/IniFile.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Dialogs.h"

namespace app {
namespace {

// The scrambler's multiplier and addend.
constexpr std::uint16_t kM = 0x7A61;
constexpr std::uint16_t kA = 0x3C95;

std::uint16_t Avancar(std::uint16_t key, unsigned x) {
  return static_cast<std::uint16_t>((key + x) * kM + kA);
}

int DigitoHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Pasta: a folder's text, which must be absolute. Senha: a password scrambled; SenhaAberta: one
// kept as it is typed (what the Windows workstation's files hold), blanks around it too.
enum class TipoDoCampo { Texto, Pasta, Grupo, Marca, Senha, SenhaAberta, Memo };

struct Chave {
  const char* nome;
  TipoDoCampo tipo;
  const char* padrao;  // nullptr: the data root's "Logs" folder
};

// Read and written in this order.
constexpr Chave kChaves[] = {
    {"EdtCaminho", TipoDoCampo::Texto, ""},
    {"EdtSenha", TipoDoCampo::SenhaAberta, ""},
    {"EdtNumSerie", TipoDoCampo::Texto, ""},
    {"RdGrpTipoDACTe", TipoDoCampo::Grupo, "0"},
    {"RdGrpFormaEmissao", TipoDoCampo::Grupo, "0"},
    {"EdtLogoMarca", TipoDoCampo::Texto, ""},
    {"EdtPathLogs", TipoDoCampo::Pasta, nullptr},
    {"ChkBxSalvar", TipoDoCampo::Marca, "S"},
    {"RdGrpTipoAmb", TipoDoCampo::Grupo, "0"},
    {"CmbBxWebServiceUF", TipoDoCampo::Texto, "SP"},
    {"ChkBxVisualizar", TipoDoCampo::Marca, "S"},
    {"EdtProxyHost", TipoDoCampo::Texto, ""},
    {"EdtProxyPorta", TipoDoCampo::Texto, ""},
    {"EdtProxyUser", TipoDoCampo::Texto, ""},
    {"EdtProxySenha", TipoDoCampo::SenhaAberta, ""},
    {"EdtCNPJ", TipoDoCampo::Texto, ""},
    {"EdtInscEstd", TipoDoCampo::Texto, ""},
    {"EdtRazSoc", TipoDoCampo::Texto, ""},
    {"EdtNomeFant", TipoDoCampo::Texto, ""},
    {"EdtTel", TipoDoCampo::Texto, ""},
    {"EdtCEP", TipoDoCampo::Texto, ""},
    {"EdtLogr", TipoDoCampo::Texto, ""},
    {"EdtNum", TipoDoCampo::Texto, ""},
    {"EdtCmpl", TipoDoCampo::Texto, ""},
    {"EdtBairro", TipoDoCampo::Texto, ""},
    {"EdtUF", TipoDoCampo::Texto, ""},
    {"EdtMunc", TipoDoCampo::Texto, ""},
    {"EdtCod", TipoDoCampo::Texto, ""},
    {"CmbBxPais", TipoDoCampo::Texto, ""},
    {"EdtSmtpHost", TipoDoCampo::Texto, ""},
    {"EdtSmtpPort", TipoDoCampo::Texto, ""},
    {"EdtSmtpUser", TipoDoCampo::Texto, ""},
    {"EdtSmtpPass", TipoDoCampo::Senha, ""},
    {"EdtEmailAssunto", TipoDoCampo::Texto, ""},
    {"ChkBxEmailSSL", TipoDoCampo::Marca, "S"},
    {"ChkBxSMTP_TLS", TipoDoCampo::Marca, "S"},
    {"MemoEmailMsg", TipoDoCampo::Memo, ""},
};

std::string Padrao(const Chave& c) {
  return c.padrao != nullptr ? std::string(c.padrao) : NaPastaDeDados("Logs");
}

QString QConfig(const std::string& texto) {
  return QString::fromStdString(texto);
}

// A value as one line of the file: a line break would end it there, and what followed would be
// read as another key or section. A single-line edit keeps the breaks of a pasted text but
// shows each as a blank, so that is what is kept.
std::string EmUmaLinha(std::string valor) {
  for (char& c : valor)
    if (c == '\r' || c == '\n') c = ' ';
  return valor;
}

// A password kept as it is typed. The file drops the blanks around a value, so a password with
// a blank at either end (a character it holds like any other) is written between double quotes,
// which the reader takes off, as the system's own profile reader does; so is one that the reader
// would otherwise take them off. Any other password, and what older files hold, is read as it is.
bool BrancoNaPonta(std::string_view v) {
  return !v.empty() && (static_cast<unsigned char>(v.front()) <= ' ' ||
                        static_cast<unsigned char>(v.back()) <= ' ');
}

bool EntreAspas(std::string_view v) {
  return v.size() >= 2 && v.front() == '"' && v.back() == '"';
}

std::string SenhaDoArquivo(const std::string& valor) {
  if (!EntreAspas(valor)) return valor;
  const std::string_view dentro = std::string_view(valor).substr(1, valor.size() - 2);
  return BrancoNaPonta(dentro) || EntreAspas(dentro) ? std::string(dentro) : valor;
}

std::string SenhaParaOArquivo(const std::string& senha) {
  return BrancoNaPonta(senha) || SenhaDoArquivo(senha) != senha ? "\"" + senha + "\"" : senha;
}

// The file a settings path names: where a link leads (a link to a link too, or to a file not
// made yet), else the path itself. The new text replaces that file, so the link stays and every
// program reaching the file through it reads the change; replacing the link itself left the file
// it named as it was.
std::string ArquivoDoLink(const std::string& caminho) {
  std::string arquivo = files::NomeAtravesDosLinks(caminho);
  if (arquivo.empty())
    throw rtl::EInOutError("Não foi possível gravar " + caminho +
                           " (link): " + std::strerror(errno));
  return arquivo;
}

}  // namespace

std::string CaminhoDoIni(const std::string& arquivo) {
  return arquivo.find('/') == std::string::npos ? ArquivoDoPrograma(arquivo) : arquivo;
}

std::string LerIni(const std::string& arquivo, const std::string& secao, const std::string& chave,
                   const std::string& padrao) {
  rtl::TMemIniFile ini(CaminhoDoIni(arquivo));
  return ini.ReadString(secao, chave, padrao);
}

void GravarIni(const std::string& arquivo, const std::string& secao, const std::string& chave,
               const std::string& valor) {
  const std::string caminho = CaminhoDoIni(arquivo);
  const TTravaIni trava(caminho);
  rtl::TMemIniFile ini(caminho);
  ini.WriteString(secao, chave, EmUmaLinha(valor));
  SalvarIniInteiro(caminho, ini.GetText());
}

TTravaIni::TTravaIni(const std::string& caminho) {
  std::string pasta = std::filesystem::path(ArquivoDoLink(caminho)).parent_path().string();
  if (pasta.empty()) pasta = ".";
  fd_ = ::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int erro = errno;
  if (fd_ >= 0) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      erro = errno;
      ::close(fd_);
      fd_ = -1;
      break;
    }
  }
  if (fd_ < 0)
    throw rtl::EInOutError("Não foi possível gravar " + caminho +
                           " (travar): " + std::strerror(erro));
}

TTravaIni::~TTravaIni() {
  ::close(fd_);  // lets the lock go
}

int TomarProximoNumero(const std::string& arquivo) {
  constexpr int kUltimoNumero = 99999999;
  const std::string caminho = CaminhoDoIni(arquivo);
  const TTravaIni trava(caminho);
  rtl::TMemIniFile ini(caminho);
  std::string proximo = ini.ReadString(kSecaoConfig, kChaveProximoNumero, "1");
  if (proximo.empty()) proximo = "1";
  const int numero = rtl::StrToInt(proximo);
  // The access key holds the code in eight digits, and the CT-e component takes zero or less for
  // "no code" and draws one: such a value (typed into the file by hand) is refused as it is, and
  // the last code is followed by the first.
  if (numero < 1 || numero > kUltimoNumero)
    throw rtl::EConvertError("'" + proximo + "' não é um código numérico de 1 a " +
                             std::to_string(kUltimoNumero) + " (" + kSecaoConfig + "/" +
                             kChaveProximoNumero + " de " + caminho + ")");
  ini.WriteString(kSecaoConfig, kChaveProximoNumero,
                  std::to_string(numero == kUltimoNumero ? 1 : numero + 1));
  SalvarIniInteiro(caminho, ini.GetText());
  return numero;
}

void SalvarIniInteiro(const std::string& caminho, const std::string& texto) {
  const std::string arquivo = ArquivoDoLink(caminho);
  auto falha = [&](const char* etapa, int erro) {
    throw rtl::EInOutError("Não foi possível gravar " + caminho + " (" + etapa +
                           "): " + std::strerror(erro));
  };
  // A file already there lends the new one its permissions and group: one shared by the
  // workstations of a group stays readable by them after each save. A folder that takes no new
  // file (the program's own, kept by whoever installed it) still lets a file it holds be written
  // where it is, as the system's profile routines always did.
  struct stat antigo {};
  const bool novo = ::stat(arquivo.c_str(), &antigo) != 0;
  files::TReplacementFile substituto(arquivo);
  if (!substituto.Create()) falha("criar", substituto.LastError());
  // A file made for the first time is readable and writable by its owner only: it holds the
  // passwords.
  const int fd = substituto.Descriptor();
  if (fd < 0) falha("criar", substituto.LastError());
  if (novo && ::fchmod(fd, 0600) != 0) falha("criar", errno);
  if (!substituto.Write(texto)) falha("escrever", substituto.LastError());
  if (!substituto.Commit()) falha("substituir", substituto.LastError());
}

std::string Encrypt(const std::string& S, std::uint16_t Key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string resultado;
  resultado.reserve(S.size() * 2);
  for (unsigned char c : S) {
    const unsigned x = (c ^ (Key >> 8)) & 0xFFu;
    resultado += kHex[x >> 4];
    resultado += kHex[x & 0xFu];
    Key = Avancar(Key, x);
  }
  return resultado;
}

std::string Decrypt(const std::string& S, std::uint16_t Key) {
  std::string resultado;
  resultado.reserve(S.size() / 2);
  for (std::size_t i = 0; i + 1 < S.size(); i += 2) {
    const int alto = DigitoHex(S[i]);
    const int baixo = DigitoHex(S[i + 1]);
    if (alto < 0 || baixo < 0)
      throw rtl::EConvertError("'" + S.substr(i, 2) + "' is not a valid hexadecimal value");
    const unsigned x = static_cast<unsigned>(alto * 16 + baixo);
    resultado += static_cast<char>((x ^ (Key >> 8)) & 0xFFu);
    Key = Avancar(Key, x);
  }
  return resultado;
}

std::string EscaparLinhas(const std::string& texto) {
  std::string r;
  r.reserve(texto.size());
  for (char c : texto) {
    if (c == '\\')
      r += "\\\\";
    else if (c == '\n')
      r += "\\n";
    else if (c == '\r')
      r += "\\r";
    else
      r += c;
  }
  return r;
}

std::string DesescaparLinhas(const std::string& texto) {
  std::string r;
  r.reserve(texto.size());
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c == '\\' && i + 1 < texto.size()) {
      const char d = texto[i + 1];
      if (d == '\\' || d == 'n' || d == 'r') {
        r += d == 'n' ? '\n' : d == 'r' ? '\r' : '\\';
        ++i;
        continue;
      }
    }
    r += c;
  }
  return r;
}

// Window side.

namespace {

// The text of an edit or combo of the window.
std::string TextoDe(const TFrm_TrelmCTe& janela, const char* nome) {
  if (auto* e = janela.Controle<QLineEdit>(nome)) return e->text().toStdString();
  if (auto* c = janela.Controle<QComboBox>(nome)) return widgets::ComboText(c);
  return {};
}

bool Marcado(const TFrm_TrelmCTe& janela, const char* nome) {
  auto* c = janela.Controle<QCheckBox>(nome);
  return c != nullptr && c->isChecked();
}

int ItemDe(const TFrm_TrelmCTe& janela, const char* nome) {
  auto* g = janela.Controle<widgets::TRadioGroup>(nome);
  return g != nullptr ? g->ItemIndex() : -1;
}

// Puts one stored value into its control; raises rtl::EConvertError on a malformed value
// before touching the control.
void PorNoControle(const TFrm_TrelmCTe& janela, const Chave& c, const std::string& valor) {
  switch (c.tipo) {
    case TipoDoCampo::SenhaAberta:
      if (auto* e = janela.Controle<QLineEdit>(c.nome)) e->setText(QConfig(SenhaDoArquivo(valor)));
      break;
    case TipoDoCampo::Texto:
    case TipoDoCampo::Pasta:
      if (auto* e = janela.Controle<QLineEdit>(c.nome))
        e->setText(QConfig(valor));
      else if (auto* cb = janela.Controle<QComboBox>(c.nome))
        widgets::SetComboText(cb, valor);
      break;
    case TipoDoCampo::Grupo: {
      const int item = rtl::StrToInt(valor);
      if (auto* g = janela.Controle<widgets::TRadioGroup>(c.nome)) g->SetItemIndex(item);
      break;
    }
    case TipoDoCampo::Marca:
      if (auto* m = janela.Controle<QCheckBox>(c.nome)) m->setChecked(valor == "S");
      break;
    case TipoDoCampo::Senha: {
      // The scrambled bytes are the text's: a file written where the text was Windows-1252 (an
      // accented password of the Windows workstation's file) reads as that.
      std::string senha = Decrypt(valor, kChaveSenha);
      if (!rtl::IsValidUtf8(senha)) senha = rtl::Cp1252ToUtf8(senha);
      if (auto* e = janela.Controle<QLineEdit>(c.nome)) e->setText(QConfig(senha));
      break;
    }
    case TipoDoCampo::Memo:
      if (auto* m = janela.Controle<QPlainTextEdit>(c.nome))
        m->setPlainText(QConfig(DesescaparLinhas(valor)));
      break;
  }
}

// The documents and PDFs are saved in the folder of the settings. One that is not absolute (the
// "C:\Trelm\TrelmCTe\Logs" of a file of the Windows workstation, or a name typed alone) would
// be taken from whatever folder the program was started in, a folder of that odd name made
// there: such a value is refused like any malformed one, and the default stays. Empty stays
// empty (no folder chosen).
void ExigirPastaAbsoluta(const Chave& c, const std::string& valor) {
  if (c.tipo == TipoDoCampo::Pasta && !valor.empty() && !std::filesystem::path(valor).is_absolute())
    throw rtl::EConvertError("'" + valor + "' não é o caminho completo de uma pasta");
}

// The value a control stores, in the form in which it is read.
std::string ValorDoControle(const TFrm_TrelmCTe& janela, const Chave& c) {
  switch (c.tipo) {
    case TipoDoCampo::Texto:
    case TipoDoCampo::Pasta:
      return TextoDe(janela, c.nome);
    case TipoDoCampo::Grupo:
      return rtl::IntToStr(ItemDe(janela, c.nome));
    case TipoDoCampo::Marca:
      return Marcado(janela, c.nome) ? "S" : "N";
    case TipoDoCampo::Senha:
      return Encrypt(TextoDe(janela, c.nome), kChaveSenha);
    case TipoDoCampo::SenhaAberta:
      return SenhaParaOArquivo(TextoDe(janela, c.nome));
    case TipoDoCampo::Memo:
      if (auto* m = janela.Controle<QPlainTextEdit>(c.nome))
        return EscaparLinhas(m->toPlainText().toStdString());
      return {};
  }
  return {};
}

}  // namespace

void TFrm_TrelmCTe::CarregarConfigEmail() {
  dfe::TZefoMail& mail = *zefoMail1_;
  mail.Host = TextoDe(*this, "EdtSmtpHost");
  mail.Port = TextoDe(*this, "EdtSmtpPort");
  mail.Username = TextoDe(*this, "EdtSmtpUser");
  mail.Password = TextoDe(*this, "EdtSmtpPass");
  mail.Subject = TextoDe(*this, "EdtEmailAssunto");
  mail.SetSSL = Marcado(*this, "ChkBxEmailSSL");
  mail.SetTLS = Marcado(*this, "ChkBxSMTP_TLS");
  if (auto* m = Controle<QPlainTextEdit>("MemoEmailMsg"))
    mail.Body().SetText(m->toPlainText().toStdString());
}

void TFrm_TrelmCTe::LerArquivoDeConfiguracao() {
  CarregarConfigEmail();

  // A malformed value costs its own control only: it gets its default, the rest is read and
  // applied, and the user hears of it once.
  const rtl::TMemIniFile ini(CaminhoDoIni(kArquivoIni));
  std::string invalidos;
  for (const Chave& c : kChaves) {
    const std::string padrao = Padrao(c);
    const std::string valor = ini.ReadString(kSecaoConfig, c.nome, padrao);
    try {
      if (valor != padrao) ExigirPastaAbsoluta(c, valor);
      PorNoControle(*this, c, valor);
    } catch (const rtl::EConvertError&) {
      invalidos += std::string("\n") + c.nome + "=" + valor;
      PorNoControle(*this, c, padrao);
    }
  }

  CarregarConfigEmail();

  cte::TZefoCTe& cte = *zefoCTe1_;
  auto& conf = cte.Configuracoes();
  conf.Certificados().SetNumeroSerie(TextoDe(*this, "EdtNumSerie"));

  static constexpr fiscal::TpcnTipoEmissao kFormas[] = {
      fiscal::teNormal, fiscal::teDPEC, fiscal::teFSDA, fiscal::teSVCRS, fiscal::teSVCSP};
  const int forma = ItemDe(*this, "RdGrpFormaEmissao");
  if (forma >= 0 && forma < static_cast<int>(std::size(kFormas)))
    conf.Geral().FormaEmissao = kFormas[forma];

  const std::string pasta = TextoDe(*this, "EdtPathLogs");
  conf.Geral().Salvar = Marcado(*this, "ChkBxSalvar");
  conf.Arquivos().SetPathSalvar(pasta);

  auto& ws = conf.WebServices();
  // A state typed in small letters or between blanks is that state, and the combo shows it as the
  // component takes it: as typed, "rj" named no state and São Paulo's services stayed in use.
  // A text that still names none is left to the component, which keeps its own.
  if (auto* uf = Controle<QComboBox>("CmbBxWebServiceUF")) {
    const std::string sigla = rtl::UpperCase(rtl::Trim(widgets::ComboText(uf)));
    if (fiscal::SiglaUFParaCodigo(sigla) >= 0) widgets::SetComboText(uf, sigla);
  }
  ws.SetUF(TextoDe(*this, "CmbBxWebServiceUF"));
  // None chosen leaves the component's own: an unknown code would read as the production one.
  const int ambiente = ItemDe(*this, "RdGrpTipoAmb");
  if (ambiente >= 0) ws.Ambiente = fiscal::CodigoParaTipoAmbiente(rtl::IntToStr(ambiente + 1));
  ws.Visualizar = Marcado(*this, "ChkBxVisualizar");
  ws.SetProxyHost(TextoDe(*this, "EdtProxyHost"));
  ws.SetProxyPort(TextoDe(*this, "EdtProxyPorta"));
  ws.SetProxyUser(TextoDe(*this, "EdtProxyUser"));
  ws.SetProxyPass(TextoDe(*this, "EdtProxySenha"));

  if (cte::TZefoCTeDACTEClass* dacte = cte.DACTE()) {
    dacte->TipoDACTE =
        fiscal::CodigoParaTipoImpressao(rtl::IntToStr(ItemDe(*this, "RdGrpTipoDACTe") + 1));
    dacte->Logo = TextoDe(*this, "EdtLogoMarca");
    dacte->SetPathPDF(pasta);
    dacte->TamanhoPapel = fiscal::tpA4_2vias;
  }

  if (!invalidos.empty())
    widgets::GetDialogs().ShowError("Valores inválidos em " + std::string(kArquivoIni) +
                                    "; os campos abaixo ficaram com o valor padrão:" + invalidos);
}

void TFrm_TrelmCTe::BttnSalvarConfiguracoesClick() {
  const std::string caminho = CaminhoDoIni(kArquivoIni);
  // The other sections and keys of the file (last folders, next number) are kept, also when
  // another running copy changes them meanwhile.
  const TTravaIni trava(caminho);
  rtl::TMemIniFile ini(caminho);
  for (const Chave& c : kChaves)
    ini.WriteString(kSecaoConfig, c.nome, EmUmaLinha(ValorDoControle(*this, c)));
  SalvarIniInteiro(caminho, ini.GetText());
  CarregarConfigEmail();
}

namespace {

constexpr const char* kFiltroPFX = "Arquivos PFX (*.pfx)|*.pfx|Todos os Arquivos (*.*)|*.*";
constexpr const char* kFiltroBMP = "Arquivos BMP (*.bmp)|*.bmp|Todos os Arquivos (*.*)|*.*";

void PorTexto(const TFrm_TrelmCTe& janela, const char* nome, const std::string& texto) {
  if (auto* e = janela.Controle<QLineEdit>(nome)) e->setText(QConfig(texto));
}

}  // namespace

bool TFrm_TrelmCTe::EscolherArquivoDoPrograma(const char* titulo, const char* extensao,
                                              const char* filtro, const char* edit) {
  // The window's one open dialog takes these settings; later actions set their own.
  *openDialog1_ = widgets::FileDialogOptions{titulo, extensao, filtro, PastaDoPrograma(), ""};
  std::string escolhido;
  if (!widgets::GetDialogs().OpenFile(*openDialog1_, escolhido)) return false;
  openDialog1_->FileName = escolhido;
  PorTexto(*this, edit, escolhido);
  return true;
}

void TFrm_TrelmCTe::SBttnCaminhoCertClick() {
  EscolherArquivoDoPrograma("Selecione o Certificado", "*.pfx", kFiltroPFX, "EdtCaminho");
}

void TFrm_TrelmCTe::SBttnLogoMarcaClick() {
  EscolherArquivoDoPrograma("Selecione o Logo", "*.bmp", kFiltroBMP, "EdtLogoMarca");
}

void TFrm_TrelmCTe::SBttnPathSalvarClick() {
  std::string inicio = TextoDe(*this, "EdtPathLogs");
  if (inicio.empty()) inicio = PastaDoPrograma();
  std::string escolhida;
  if (widgets::GetDialogs().SelectFolder("Selecione a Pasta", inicio, escolhida))
    PorTexto(*this, "EdtPathLogs", escolhida);
}

void TFrm_TrelmCTe::SBttnGetCertClick() {
  PorTexto(*this, "EdtNumSerie", zefoCTe1_->SSL().SelecionarCertificado());
}

}  // namespace app
