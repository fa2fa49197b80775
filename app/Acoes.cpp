// The action buttons of the main window: transmitting, saving and importing the document being
// edited, the services, printing and mail, the step log of the DACTE actions and the mail
// events that drive the wait form. Every box, input box and file dialog goes through
// widgets::GetDialogs(); services, printing and mail run here, on the GUI thread.
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTextBrowser>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <system_error>

#include "app/Aguarde.h"
#include "app/Caminhos.h"
#include "app/Configuracao.h"
#include "app/DM1.h"
#include "app/Frm_CTe.h"
#include "cte/Conhecimentos.h"
#include "cte/Consulta.h"
#include "cte/ConsultaCadastro.h"
#include "cte/EnvEvento.h"
#include "cte/EventoCTe.h"
#include "cte/Inutilizacao.h"
#include "cte/Recepcao.h"
#include "cte/RetEventoCTe.h"
#include "cte/StatusServico.h"
#include "fiscal/FiscalEnums.h"
#include "fiscal/StateCodes.h"
#include "fiscal/TextUtil.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Text.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/Handler.h"

namespace app {
namespace {

constexpr const char* kFiltroCTe =
    "Arquivos CTe (*-cte.xml)|*-cte.xml|Arquivos XML (*.xml)|*.xml|Todos os Arquivos (*.*)|*.*";
constexpr const char* kFiltroEvento =
    "Arquivos Evento (*-procEventoCTe.xml)|*-procEventoCTe.xml|Arquivos XML (*.xml)|*.xml|"
    "Todos os Arquivos (*.*)|*.*";
constexpr const char* kFiltroInut =
    "Arquivos ProcInutCTe (*-ProcInutCTe.xml)|*-ProcInutCTe.xml|Arquivos XML (*.xml)|*.xml|"
    "Todos os Arquivos (*.*)|*.*";
constexpr const char* kMsgModelo = "Modelo do CT-e não informado corretamente.";
constexpr const char* kTituloInutilizacao = "WebServices Inutilização ";
constexpr const char* kTituloCadastro = "WebServices Consulta Cadastro ";
// The page "Dados" of the answer pages.
constexpr int kPaginaDados = 5;

QString Q(const std::string& texto) {
  return QString::fromStdString(texto);
}

std::string Pasta(const std::string& arquivo) {
  return std::filesystem::path(arquivo).parent_path().string();
}

widgets::IDialogs& Dialogos() {
  return widgets::GetDialogs();
}

// An input box that ends the action on Cancel.
std::string Perguntar(const std::string& titulo, const std::string& prompt,
                      std::string valor = "") {
  if (!Dialogos().InputBox(titulo, prompt, valor)) throw rtl::EAbort("Cancelado");
  return valor;
}

}  // namespace

void TFrm_TrelmCTe::LigarAcoes() {
  const struct {
    const char* nome;
    void (TFrm_TrelmCTe::*acao)();
  } botoes[] = {
      {"BttnTransmitirAtual", &TFrm_TrelmCTe::BttnTransmitirAtualClick},
      {"btnImprimir", &TFrm_TrelmCTe::btnImprimirClick},
      {"btnEnviarEmail", &TFrm_TrelmCTe::btnEnviarEmailClick},
      {"btnStatusServ", &TFrm_TrelmCTe::btnStatusServClick},
      {"btnConsCad", &TFrm_TrelmCTe::btnConsCadClick},
      {"btnConsultarChave", &TFrm_TrelmCTe::btnConsultarChaveClick},
      {"btnConsultar", &TFrm_TrelmCTe::btnConsultarClick},
      {"btnConsultarRecibo", &TFrm_TrelmCTe::btnConsultarReciboClick},
      {"btnEnvEPEC", &TFrm_TrelmCTe::btnEnvEPECClick},
      {"btnInutilizar", &TFrm_TrelmCTe::btnInutilizarClick},
      {"btnImprimirInut", &TFrm_TrelmCTe::btnImprimirInutClick},
      {"btnCancCTe", &TFrm_TrelmCTe::btnCancCTeClick},
      {"btnEnviarEventoEmail", &TFrm_TrelmCTe::btnEnviarEventoEmailClick},
      {"btnImprimirEvento", &TFrm_TrelmCTe::btnImprimirEventoClick},
      {"BttnSalvarXML", &TFrm_TrelmCTe::BttnSalvarXMLClick},
      {"BttnImportarXML", &TFrm_TrelmCTe::BttnImportarXMLClick},
      {"Button1", &TFrm_TrelmCTe::Button1Click},
  };
  for (const auto& b : botoes)
    widgets::OnClick(Controle<QPushButton>(b.nome), [this, acao = b.acao] { ExecutarAcao(acao); });

  dfe::TZefoMail& mail = *zefoMail1_;
  mail.OnBeforeMailProcess = [this](dfe::TZefoMail&) { ZefoMail1BeforeMailProcess(); };
  mail.OnMailProcess = [this](const dfe::TZefoMail&, dfe::TMailStatus estado) {
    ZefoMail1MailProcess(estado);
  };
  mail.OnAfterMailProcess = [this](dfe::TZefoMail&) { ZefoMail1AfterMailProcess(); };
  mail.OnMailException = [this](const dfe::TZefoMail&, const std::exception& e, bool& lancar) {
    ZefoMail1MailException(e, lancar);
  };
}

void TFrm_TrelmCTe::ExecutarAcao(void (TFrm_TrelmCTe::*acao)()) {
  if (acaoEmCurso_) return;
  acaoEmCurso_ = true;
  struct Fim {
    bool& emCurso;
    ~Fim() { emCurso = false; }
  } fim{acaoEmCurso_};
  (this->*acao)();
}

// ---- Helpers -------------------------------------------------------------------------------

namespace {

std::string TextoDoEdit(const TFrm_TrelmCTe& janela, const char* nome) {
  auto* e = janela.Controle<QLineEdit>(nome);
  return e != nullptr ? e->text().toStdString() : std::string();
}

std::string TextoDoMemo(const TFrm_TrelmCTe& janela, const char* nome) {
  auto* m = janela.Controle<QPlainTextEdit>(nome);
  return m != nullptr ? m->toPlainText().toStdString() : std::string();
}

// Whether the authority registered the request: one of its statuses of a registration, with
// the protocol number that proves it.
bool RegistroComProtocolo(int cStat, std::initializer_list<int> registrados,
                          const std::string& protocolo) {
  return std::find(registrados.begin(), registrados.end(), cStat) != registrados.end() &&
         !rtl::Trim(protocolo).empty();
}

// The whole number typed in an input box, which the call that takes it holds in 32 bits; a
// text that is none, or one beyond 32 bits, is refused naming the box's field.
int32_t InteiroDoCampo(const std::string& campo, const std::string& texto) {
  // Decimal digits only: the conversion also took "$A" and "0x0A" as 10, so a number typed by
  // mistake voided another one.
  const std::string t = rtl::Trim(texto);
  const size_t inicio = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  const bool decimal =
      t.size() > inicio && std::all_of(t.begin() + static_cast<long>(inicio), t.end(),
                                       [](char c) { return c >= '0' && c <= '9'; });
  long long valor = 0;
  if (!decimal || !rtl::TryStrToInt64(t, valor))
    throw rtl::EConvertError("O campo " + campo + " deve ser um número inteiro: \"" + texto + "\"");
  if (valor < std::numeric_limits<int32_t>::min() || valor > std::numeric_limits<int32_t>::max())
    throw rtl::EConvertError("O campo " + campo + " está fora do intervalo aceito: \"" + texto +
                             "\"");
  return static_cast<int32_t>(valor);
}

// The model's text must have exactly two characters.
bool ModeloValido(const TFrm_TrelmCTe& janela) {
  auto* e = janela.Controle<QLineEdit>("EdtModeloCTe");
  return e != nullptr && e->text().size() == 2;
}

}  // namespace

void TFrm_TrelmCTe::LoadXML(QPlainTextEdit* MyMemo, QTextBrowser* MyWebBrowser) {
  QString texto = MyMemo->toPlainText();
  if (!texto.isEmpty()) texto += QLatin1Char('\n');
  const QString nome = Q(ArquivoDoPrograma("temp.xml"));
  // Written beside and renamed over the old answer: a failure keeps the old one whole.
  QSaveFile arquivo(nome);
  if (!arquivo.open(QIODevice::WriteOnly) || arquivo.write(texto.toUtf8()) < 0 || !arquivo.commit())
    throw rtl::EInOutError("Não foi possível gravar " + nome.toStdString() + ": " +
                           arquivo.errorString().toStdString());
  if (MyWebBrowser == wbResposta_) MostrarRespostaXML();
}

void TFrm_TrelmCTe::MostrarResposta(const std::string& RetWS, const std::string& RetornoWS) {
  Controle<QPlainTextEdit>("MemoResp")->setPlainText(Q(RetWS));
  Controle<QPlainTextEdit>("memoRespWS")->setPlainText(Q(RetornoWS));
  MostrarNaPaginaXML();
}

void TFrm_TrelmCTe::MostrarNaPaginaXML() {
  auto* memo = Controle<QPlainTextEdit>("MemoResp");
  try {
    LoadXML(memo, wbResposta_);
  } catch (const rtl::EInOutError& e) {
    wbResposta_->setPlainText(Q(std::string(e.what()) + "\n\n") + memo->toPlainText());
  }
}

void TFrm_TrelmCTe::AcrescentarDados(std::initializer_list<std::string> linhas) {
  auto* dados = Controle<QPlainTextEdit>("MemoDados");
  for (const std::string& linha : linhas) dados->appendPlainText(Q(linha));
}

bool TFrm_TrelmCTe::EscolherCTe(const std::string& titulo, const std::string& pasta,
                                std::string& arquivo) {
  *openDialog1_ = widgets::FileDialogOptions{titulo, "*-cte.xml", kFiltroCTe, pasta, ""};
  if (!Dialogos().OpenFile(*openDialog1_, arquivo)) return false;
  openDialog1_->FileName = arquivo;
  return true;
}

void TFrm_TrelmCTe::CarregarCTe(const std::string& arquivo) {
  cte::TConhecimentos& documentos = zefoCTe1_->Conhecimentos();
  documentos.Clear();
  if (!documentos.LoadFromFile(arquivo, false))
    throw rtl::Exception("Nenhum CT-e encontrado no arquivo " + arquivo);
}

bool TFrm_TrelmCTe::EscolherEvento(std::string& arquivo) {
  *openDialog1_ =
      widgets::FileDialogOptions{"Selecione o Evento", "*-procEventoCTe.xml", kFiltroEvento,
                                 zefoCTe1_->Configuracoes().Arquivos().PathSalvar(), ""};
  if (!Dialogos().OpenFile(*openDialog1_, arquivo)) return false;
  openDialog1_->FileName = arquivo;
  return true;
}

bool TFrm_TrelmCTe::DocumentosInformados() {
  for (db::TDataSet* tabela : {&DM().TbInfNF(), &DM().TbInfNFe(), &DM().TbInfOutros()}) {
    if (!tabela->Active()) tabela->Open();
    if (!tabela->IsEmpty()) return true;
  }
  return false;
}

bool TFrm_TrelmCTe::SalvarLog(const std::string& P_Arquivo, const std::string& P_Texto,
                              bool Resetar) {
  try {
    const std::string caminho = ArquivoDoPrograma(P_Arquivo);
    std::ofstream log(
        caminho, Resetar ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
    if (!log) return false;
    std::string texto = P_Texto;
    // One step, one line.
    for (char& c : texto)
      if (c == '\r' || c == '\n') c = ' ';
    const rtl::TDateTime agora = rtl::Now();
    log << rtl::DateToStr(agora) << " - " << rtl::TimeToStr(agora) << ": " << texto << "\n";
    log.close();
    return static_cast<bool>(log);
  } catch (...) {
    return false;
  }
}

// ---- Transmitting, saving and importing ------------------------------------------------------

void TFrm_TrelmCTe::BttnTransmitirAtualClick() {
  lbelCapsLockTransmissao_->setVisible(true);
  if (TextoDoEdit(*this, "EdtRNTRC").empty() || TextoDoEdit(*this, "EdtDtPrevEntrg").empty()) {
    Dialogos().ShowInformation("Aba Rodoviário não preenchida (Geral) completamente.");
    return;
  }
  if (!DocumentosInformados()) {
    Dialogos().ShowInformation("Aba CT-Normal --> Aba --> Inf. Documentos não preenchida.");
    return;
  }
  const std::string numero =
      Perguntar("WebServices Enviar", "Numero do Conhecimento", TextoDoEdit(*this, "EdtNCT"));
  const std::string lote = Perguntar("WebServices Enviar", "Numero do Lote", "1");

  cte::TZefoCTe& cte = *zefoCTe1_;
  cte.Conhecimentos().Clear();
  if (!ModeloValido(*this)) {
    Dialogos().ShowInformation(kMsgModelo);
    return;
  }
  GerarCTe(numero);
  StatusCapsLock();
  cte::TCTeRetRecepcao& retorno = cte.WebServices().Retorno();
  // The receipt of an earlier batch is no receipt of this one, which may fail before it goes.
  retorno.Recibo.clear();
  // The receipt answer and its summary under "Dados"; a query that got no answer leaves the
  // answer pages as they were.
  const auto mostrar = [&](const std::string& protocolo) {
    if (!retorno.RetWS.empty()) MostrarResposta(retorno.RetWS, retorno.RetWS);
    pageControl2_->setCurrentIndex(kPaginaDados);
    AcrescentarDados({"", "Envio CTe", "tpAmb: " + fiscal::TipoAmbienteParaCodigo(retorno.TpAmb),
                      "verAplic: " + retorno.verAplic, "cStat: " + rtl::IntToStr(retorno.cStat),
                      "cUF: " + rtl::IntToStr(retorno.cUF), "xMotivo: " + retorno.xMotivo,
                      "xMsg: " + retorno.Msg, "Recibo: " + rtl::Trim(retorno.Recibo),
                      "Protocolo: " + protocolo});
  };
  try {
    // The batch number goes as typed: the component takes up to 15 digits and names the fault
    // of any other text.
    if (!cte.Enviar(lote, true)) return;
  } catch (const rtl::EAbort&) {
    throw;
  } catch (const std::exception& e) {
    // A failure once the authority has authorised the document (its processed file not saved,
    // the DACTE not printed) is no failed send: shown as one, the document would be sent again
    // and its number go out under another key. The authorisation is shown with the failure, and
    // the document stays loaded.
    const cte::Conhecimento* autorizado = nullptr;
    for (int i = 0; i < cte.Conhecimentos().Count() && autorizado == nullptr; ++i)
      if (cte.Conhecimentos().Items(i).Confirmado()) autorizado = &cte.Conhecimentos().Items(i);
    if (autorizado != nullptr) {
      const std::string protocolo = autorizado->CTe().procCTe().nProt;
      mostrar(protocolo);
      Dialogos().ShowError("CT-e autorizado, protocolo " + protocolo +
                           ": não o transmita de novo.\rChave: " + autorizado->NumID() +
                           "\rFalha depois da autorização: " + e.what());
      return;
    }
    // A batch received whose result was never read (still processing, 105, when the queries ran
    // out, or no answer to the query) may yet be authorised: its receipt and key are what the
    // operator needs to ask for it, where sending the number again would issue it twice.
    const std::string recibo = rtl::Trim(retorno.Recibo);
    if (recibo.empty() || (retorno.cStat != 105 && retorno.cStat != 0) ||
        cte.Conhecimentos().Count() == 0)
      throw;
    mostrar("");
    Dialogos().ShowError("Lote recebido, recibo " + recibo +
                         ", sem resultado: consulte a situação do CT-e antes de transmiti-lo de "
                         "novo.\rChave: " +
                         cte.Conhecimentos().Items(0).NumID() + "\r" + e.what());
    return;
  }
  mostrar(retorno.Protocolo);
  cte.Conhecimentos().Clear();
}

void TFrm_TrelmCTe::BttnSalvarXMLClick() {
  const std::string pasta = NaPastaDeDados("XMLs");
  files::CriarPasta(pasta);
  saveDialog1_->InitialDir = pasta;
  if (!ModeloValido(*this)) {
    Dialogos().ShowInformation(kMsgModelo);
    return;
  }
  try {
    GerarCTe(TextoDoEdit(*this, "EdtNCT"));
  } catch (const rtl::EAbort&) {
    throw;
  } catch (const std::exception& e) {
    // A half-filled document is never written: it would replace the next start's form.
    Dialogos().ShowInformation(std::string("Cód. 1: Erro na geração do XML do CTe.\rMensagem "
                                           "original: ") +
                               e.what());
    throw rtl::EAbort("Cód. 1");
  }
  std::string arquivo;
  if (!Dialogos().SaveFile(*saveDialog1_, arquivo)) return;
  saveDialog1_->FileName = arquivo;
  try {
    cte::Conhecimento& documento = zefoCTe1_->Conhecimentos().Items(0);
    documento.GravarXML(arquivo);
    documento.GravarXML(NaPastaDeDados("UltmCTe.xml"));
  } catch (const rtl::EAbort&) {
    throw;
  } catch (const std::exception& e) {
    Dialogos().ShowInformation(std::string("Cód. 2: Erro na gravação do XML do CTe.\rMensagem "
                                           "original: ") +
                               e.what());
  }
}

void TFrm_TrelmCTe::BttnImportarXMLClick() {
  const std::string inicio =
      LerIni(kArquivoIni, kSecaoUltmEnvio, kChavePathXML, NaPastaDeDados("XMLs"));
  std::string arquivo;
  if (!EscolherCTe("Selecione o CTe", inicio, arquivo)) return;
  GravarIni(kArquivoIni, kSecaoUltmEnvio, kChavePathXML, Pasta(arquivo));
  CarregarCTe(arquivo);
  PreencherCamposComValoresDeZefoCTe1();
}

// ---- Services --------------------------------------------------------------------------------

void TFrm_TrelmCTe::btnStatusServClick() {
  cte::TCTeStatusServico& status = zefoCTe1_->WebServices().StatusServico();
  status.Executar();
  MostrarResposta(status.RetWS, status.RetWS);
  pageControl2_->setCurrentIndex(kPaginaDados);
  AcrescentarDados({"", "Status Serviço", "tpAmb: " + fiscal::TipoAmbienteParaCodigo(status.tpAmb),
                    "verAplic: " + status.verAplic, "cStat: " + rtl::IntToStr(status.cStat),
                    "xMotivo: " + status.xMotivo, "cUF: " + rtl::IntToStr(status.cUF),
                    "dhRecbto: " + rtl::DateTimeToStr(status.dhRecbto),
                    "tMed: " + rtl::IntToStr(status.TMed),
                    "dhRetorno: " + rtl::DateTimeToStr(status.dhRetorno), "xObs: " + status.xObs});
}

void TFrm_TrelmCTe::btnConsultarClick() {
  std::string arquivo;
  if (!EscolherCTe("Selecione o CTe", zefoCTe1_->Configuracoes().Arquivos().PathSalvar(), arquivo))
    return;
  CarregarCTe(arquivo);
  zefoCTe1_->Consultar("");
  cte::TCTeConsulta& consulta = zefoCTe1_->WebServices().Consulta();
  Dialogos().ShowInformation(consulta.Protocolo);
  Controle<QPlainTextEdit>("MemoResp")->setPlainText(Q(consulta.RetWS));
  Controle<QPlainTextEdit>("memoRespWS")->setPlainText(Q(consulta.RetWS));
  Controle<QPlainTextEdit>("MemoDados")->setPlainText(Q(consulta.RetCTeDFe));
  MostrarNaPaginaXML();
}

void TFrm_TrelmCTe::btnConsultarChaveClick() {
  const std::string chave = Perguntar("WebServices Consultar", "Chave do CT-e:");
  // The service keeps its key when given the one it holds: an empty box, before any key was
  // asked for, was no invalid key to it, and the failure spoke of an empty state instead.
  if (rtl::Trim(chave).empty()) throw rtl::Exception("Chave \"" + chave + "\" inválida.");
  cte::TCTeConsulta& consulta = zefoCTe1_->WebServices().Consulta();
  consulta.SetCTeChave(chave);
  consulta.Executar();
  MostrarResposta(consulta.RetWS, consulta.RetornoWS);
}

void TFrm_TrelmCTe::btnConsultarReciboClick() {
  const std::string digitado = Perguntar("Consultar Recibo Lote", "Número do Recibo");
  // A receipt is the authority's number of 15 digits. An empty box or another text went out all
  // the same, to be refused for its schema, and what the failure told was of no use.
  const std::string recibo = rtl::Trim(digitado);
  if (recibo.size() != 15 || !fiscal::TextoEhNumerico(recibo))
    throw rtl::Exception("Número do Recibo inválido: \"" + digitado + "\"");
  cte::TCTeRecibo& servico = zefoCTe1_->WebServices().Recibo();
  servico.Recibo = recibo;
  servico.Executar();
  MostrarResposta(servico.RetWS, servico.RetWS);
}

void TFrm_TrelmCTe::btnConsCadClick() {
  // A state typed in small letters or between blanks is that state: as typed, "sp" found its
  // service but went out with the state code 0, and " SP " found no service.
  const std::string uf =
      rtl::UpperCase(rtl::Trim(Perguntar(kTituloCadastro, "UF do Documento a ser Consultado:")));
  const std::string digitado = Perguntar(kTituloCadastro, "Documento(CPF/CNPJ)");
  const std::string documento = fiscal::ExtrairDigitos(digitado);
  // Only a CPF or a CNPJ names a taxpayer: a text without digits set no identification and the
  // one of the consultation before went out again, whose answer was shown as this one's; any
  // other number was refused by the authority after the trip.
  if (!(documento.size() == 11 && fiscal::CPFEhValido(documento)) &&
      !(documento.size() == 14 && fiscal::CNPJEhValido(documento)))
    throw rtl::Exception("Documento(CPF/CNPJ) inválido: \"" + digitado + "\"");
  cte::TCTeConsultaCadastro& cadastro = zefoCTe1_->WebServices().ConsultaCadastro();
  cadastro.UF = uf;
  if (documento.size() < 12)
    cadastro.SetCPF(documento);
  else
    cadastro.SetCNPJ(documento);
  cadastro.Executar();
  MostrarResposta(cadastro.RetWS, cadastro.RetWS);
  Dialogos().ShowInformation(cadastro.xMotivo);
  // The reader keeps one blank entry for an answer without any.
  const cte::TInfCadCollection& entradas = cadastro.RetConsCad().InfCad;
  if (entradas.Count() > 0) {
    const cte::TInfCadCollectionItem& primeira = entradas.Items(0);
    if (!primeira.xNome.empty() || !primeira.IE.empty() || !primeira.CNPJ.empty() ||
        !primeira.CPF.empty())
      Dialogos().ShowInformation(primeira.xNome);
  }
}

void TFrm_TrelmCTe::btnCancCTeClick() {
  std::string arquivo;
  if (!EscolherCTe("Selecione o CTe a ser Cancelado",
                   zefoCTe1_->Configuracoes().Arquivos().PathSalvar(), arquivo))
    return;
  CarregarCTe(arquivo);
  const std::string justificativa = Perguntar("Cancelamento do CTe:", "Justificativa");

  cte::TZefoCTe& cte = *zefoCTe1_;
  const fiscal::TCTe& documento = cte.Conhecimentos().Items(0).CTe();
  const std::string& id = documento.infCTe().Id;
  cte.EventoCTe().Evento.Clear();
  cte::TInfEvento& evento = cte.EventoCTe().Evento.Add().InfEvento;
  evento.nSeqEvento = 1;
  evento.chCTe = id.size() > 3 ? id.substr(3, 44) : std::string();
  evento.CNPJ = TextoDoEdit(*this, "EdtCNPJ");
  // Only the issuer cancels its document: an event in another CNPJ's name would be signed and
  // sent to be refused, or registered for an author that is not the issuer.
  const std::string autor = fiscal::ExtrairDigitos(evento.CNPJ);
  if (!autor.empty() && evento.chCTe.size() == 44 && autor != evento.chCTe.substr(6, 14))
    throw rtl::Exception("O CNPJ " + autor + " não é o do emitente do CT-e (" +
                         evento.chCTe.substr(6, 14) + ").\rChave: " + evento.chCTe);
  evento.dhEvento = rtl::Now();
  evento.tpEvento = fiscal::teCancelamento;
  evento.detEvento().xJust = rtl::Trim(justificativa);
  evento.detEvento().nProt = documento.procCTe().nProt;
  cte::TCTeEnvEvento& envio = cte.WebServices().EnvEvento();
  try {
    if (!cte.EnviarEvento(1)) return;
  } catch (const rtl::EAbort&) {
    throw;
  } catch (const std::exception& e) {
    // A failure once the authority has registered the cancellation (its processed event not
    // saved) is no failed cancellation: told only of the failure, the operator would let the
    // cancelled document travel.
    const cte::TRetInfEvento& r = cte.EventoCTe().Evento.Items(0).RetInfEvento;
    if (!RegistroComProtocolo(r.cStat, {134, 135, 136}, r.nProt)) throw;
    MostrarResposta(envio.RetWS, envio.RetWS);
    Dialogos().ShowError("Cancelamento registrado (" + rtl::IntToStr(r.cStat) + "), protocolo " +
                         r.nProt + ".\rFalha depois do registro: " + e.what());
    return;
  }

  MostrarResposta(envio.RetWS, envio.RetWS);
  // The event's own result: the answer's, or the registered event the component took when the
  // authority refused a duplicate of one whose answer was lost.
  const cte::TRetInfEvento& resultado = cte.EventoCTe().Evento.Items(0).RetInfEvento;
  Dialogos().ShowInformation(rtl::IntToStr(resultado.cStat));
  Dialogos().ShowInformation(resultado.nProt);
}

void TFrm_TrelmCTe::btnInutilizarClick() {
  const std::string ano = Perguntar(kTituloInutilizacao, "Ano");
  const std::string modelo = Perguntar(kTituloInutilizacao, "Modelo");
  const std::string serie = Perguntar(kTituloInutilizacao, "Serie");
  const std::string inicial = Perguntar(kTituloInutilizacao, "Número Inicial");
  const std::string final_ = Perguntar(kTituloInutilizacao, "Número Final");
  const std::string justificativa = Perguntar(kTituloInutilizacao, "Justificativa");
  const int32_t nAno = InteiroDoCampo("Ano", ano);
  const int32_t nModelo = InteiroDoCampo("Modelo", modelo);
  const int32_t nSerie = InteiroDoCampo("Serie", serie);
  const int32_t nInicial = InteiroDoCampo("Número Inicial", inicial);
  const int32_t nFinal = InteiroDoCampo("Número Final", final_);
  cte::TCTeInutilizacao& inutilizacao = zefoCTe1_->WebServices().Inutilizacao();
  // The status of an earlier range is none of this one's, which may fail before it goes.
  inutilizacao.cStat = 0;
  try {
    zefoCTe1_->WebServices().Inutiliza(TextoDoEdit(*this, "EdtCNPJ"), justificativa, nAno, nModelo,
                                       nSerie, nInicial, nFinal);
  } catch (const rtl::EAbort&) {
    throw;
  } catch (const std::exception& e) {
    // As a cancellation: a range voided whose processed file was not saved is voided.
    if (!RegistroComProtocolo(inutilizacao.cStat, {102}, inutilizacao.Protocolo)) throw;
    MostrarResposta(inutilizacao.RetWS, inutilizacao.RetWS);
    Dialogos().ShowError("Inutilização registrada, protocolo " + inutilizacao.Protocolo +
                         ".\rFalha depois do registro: " + e.what());
    return;
  }
  MostrarResposta(inutilizacao.RetWS, inutilizacao.RetWS);
}

// ---- Printing --------------------------------------------------------------------------------

void TFrm_TrelmCTe::ImprimirDACTeComLog(const std::string& log, bool pdf) {
  const std::string inicio = LerIni(kArquivoIni, kSecaoUltmImpressaoDACTE, kChavePathXML,
                                    zefoCTe1_->Configuracoes().Arquivos().PathSalvar());
  std::string arquivo;
  if (!EscolherCTe("Selecione o CTe", inicio, arquivo)) return;
  GravarIni(kArquivoIni, kSecaoUltmImpressaoDACTE, kChavePathXML, Pasta(arquivo));

  cte::TConhecimentos& documentos = zefoCTe1_->Conhecimentos();
  SalvarLog(log, "Limpando informações anteriores", true);
  documentos.Clear();
  SalvarLog(log, "Carregando XML", false);
  CarregarCTe(arquivo);
  if (pdf) {
    SalvarLog(log, "Imprimindo XML em PDF", false);
    documentos.ImprimirPDF();
  } else {
    SalvarLog(log, "Validando Regras de Negócios", false);
    std::string erros;
    documentos.ValidarRegrasdeNegocios(erros);
    SalvarLog(log, "Regras: " + erros, false);
    SalvarLog(log, "Imprimindo XML", false);
    documentos.Imprimir();
  }
  SalvarLog(log, "Final da rotina de impressão", false);
}

void TFrm_TrelmCTe::btnImprimirClick() {
  ImprimirDACTeComLog("ImpressaoCTe.log", false);
}

void TFrm_TrelmCTe::Button1Click() {
  ImprimirDACTeComLog("ImpressaoPDF.log", true);
}

void TFrm_TrelmCTe::btnImprimirEventoClick() {
  cte::TZefoCTe& cte = *zefoCTe1_;
  cte.Conhecimentos().Clear();
  std::string arquivo;
  if (EscolherCTe("Selecione o CTe", cte.Configuracoes().Arquivos().PathSalvar(), arquivo))
    CarregarCTe(arquivo);
  std::string evento;
  if (!EscolherEvento(evento)) return;
  cte.EventoCTe().Evento.Clear();
  cte.EventoCTe().LerXML(evento);
  if (cte.EventoCTe().Evento.Count() == 0)
    throw rtl::Exception("Nenhum evento encontrado no arquivo " + evento);
  cte.ImprimirEvento();
}

void TFrm_TrelmCTe::btnImprimirInutClick() {
  *openDialog1_ =
      widgets::FileDialogOptions{"Selecione o ProcInutCTe", "*-ProcInutCTe.xml", kFiltroInut,
                                 zefoCTe1_->Configuracoes().Arquivos().PathSalvar(), ""};
  std::string arquivo;
  if (!Dialogos().OpenFile(*openDialog1_, arquivo)) return;
  openDialog1_->FileName = arquivo;
  // A file of something else would print an empty inutilização, or the one read before.
  if (!zefoCTe1_->InutCTe().LerXML(arquivo))
    throw rtl::Exception("Nenhuma inutilização encontrada no arquivo " + arquivo);
  zefoCTe1_->ImprimirInutilizacao();
}

// ---- Mail ------------------------------------------------------------------------------------

void TFrm_TrelmCTe::btnEnviarEmailClick() {
  const std::string destino = Perguntar("Enviar Email", "Email de destino");
  std::string arquivo;
  if (!EscolherCTe("Selecione o CTe", zefoCTe1_->Configuracoes().Arquivos().PathSalvar(), arquivo))
    return;
  CarregarCTe(arquivo);
  rtl::TStringList mensagem;
  mensagem.SetText(TextoDoMemo(*this, "MemoEmailMsg"));
  zefoCTe1_->Conhecimentos().Items(0).EnviarEmail(destino, TextoDoEdit(*this, "EdtEmailAssunto"),
                                                  &mensagem, false);
}

void TFrm_TrelmCTe::btnEnviarEventoEmailClick() {
  const std::string destino = Perguntar("Enviar Email", "Email de destino");
  cte::TZefoCTe& cte = *zefoCTe1_;
  std::string arquivo;
  if (EscolherCTe("Selecione o CTe", cte.Configuracoes().Arquivos().PathSalvar(), arquivo))
    CarregarCTe(arquivo);
  std::string evento;
  if (!EscolherEvento(evento)) return;
  cte.EventoCTe().Evento.Clear();
  cte.EventoCTe().LerXML(evento);
  if (cte.EventoCTe().Evento.Count() == 0)
    throw rtl::Exception("Nenhum evento encontrado no arquivo " + evento);
  // The event travels as its report's PDF, with the subject and text of the "Email" page.
  rtl::TStringList mensagem;
  mensagem.SetText(TextoDoMemo(*this, "MemoEmailMsg"));
  cte.EnviarEmailEvento(destino, TextoDoEdit(*this, "EdtEmailAssunto"), &mensagem);
}

void TFrm_TrelmCTe::btnEnvEPECClick() {
  Dialogos().ShowInformation("Aplicativo não configurado para emissão de EPEC.");
}

void TFrm_TrelmCTe::ZefoMail1BeforeMailProcess() {
  if (FrmAguarde == nullptr) return;
  FrmAguarde->setWindowTitle(QStringLiteral("Enviando email..."));
  FrmAguarde->show();
  FrmAguarde->repaint();
  QCoreApplication::processEvents();
}

void TFrm_TrelmCTe::ZefoMail1MailProcess(dfe::TMailStatus aStatus) {
  if (aStatus == dfe::TMailStatus::pmsDone)
    Dialogos().ShowInformation("Email enviado com sucesso.");
  QCoreApplication::processEvents();
}

void TFrm_TrelmCTe::ZefoMail1AfterMailProcess() {
  if (FrmAguarde != nullptr) FrmAguarde->close();
}

void TFrm_TrelmCTe::ZefoMail1MailException(const std::exception& E, bool& ThrowIt) {
  Dialogos().ShowInformation(std::string("Erro ao enviar o email.\rMensagem:") + E.what());
  if (FrmAguarde != nullptr) FrmAguarde->close();
  ThrowIt = true;
}

}  // namespace app
