// The workstation program: creates the main window, the data module (which opens the database
// file, making it on the first start) and the wait form, and runs the loop until the main window
// closes. A data module that cannot be made (a file it cannot open or create) ends the program
// with its error in a box, which names the database file; so does a data folder that cannot be
// made. SIGTERM and SIGINT close it the same way, so the program always ends through the loop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "app/Aguarde.h"
#include "app/BancoDeDados.h"
#include "app/CadPJPF.h"
#include "app/Caminhos.h"
#include "app/DM1.h"
#include "app/Frm_CTe.h"
#include "app/JanelasMotor.h"
#include "app/PesqMun.h"
#include "app/SeletorCertificado.h"
#include "platform/rtl/Prompter.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/PrintSink.h"

namespace {

int g_sinal[2] = {-1, -1};

void AoSinal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = write(g_sinal[1], &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
  widgets::Application aplicacao(argc, argv);
  QApplication::setApplicationName(QStringLiteral("TrelmCTe"));
  try {
    app::PrepararPastaDeDados();
  } catch (const std::exception& e) {
    // Shown as well as written: started from the desktop, no one reads standard error.
    std::fprintf(stderr, "TrelmCTe: %s\n", e.what());
    widgets::GetDialogs().ShowError(e.what());
    return 1;
  }
  // The system's notices (web-service summaries and the like) become message boxes.
  rtl::SetPrompter(std::make_unique<widgets::DialogPrompter>());
  // Previews, the print dialog, printing and progress as windows of this program.
  report::SetPrintSink(std::make_unique<widgets::QtPrintSink>());
  // The certificate chooser and the token PIN as dialogs of this program.
  crypto::DefinirSeletorCertificado(std::make_unique<app::QtSeletorCertificado>());
  crypto::DefinirPedidoPIN(std::make_unique<app::QtPedidoPIN>());
  // The database engine's progress form and password dialog as windows of this program.
  app::InstalarJanelasDoMotor();

  std::unique_ptr<QSocketNotifier> notificador;
  if (pipe2(g_sinal, O_CLOEXEC | O_NONBLOCK) == 0) {
    notificador = std::make_unique<QSocketNotifier>(g_sinal[0], QSocketNotifier::Read);
    QObject::connect(notificador.get(), &QSocketNotifier::activated, &aplicacao, [] {
      char c;
      while (read(g_sinal[0], &c, 1) > 0) {
      }
      QApplication::closeAllWindows();
      QApplication::quit();
    });
    struct sigaction acao {};
    acao.sa_handler = AoSinal;
    sigemptyset(&acao.sa_mask);
    sigaction(SIGTERM, &acao, nullptr);
    sigaction(SIGINT, &acao, nullptr);
  }

  int resultado = 0;
  {
    // Made after the window, as the start order has it, but going after it: the window's grids
    // let the tables go first.
    std::unique_ptr<app::TDM1> dm1;
    app::TFrm_TrelmCTe principal;
    app::Frm_TrelmCTe = &principal;
    app::TPesqMunicipios pesqMunicipios(principal);
    app::PesqMunicipios = &pesqMunicipios;
    try {
      dm1 = std::make_unique<app::TDM1>();
    } catch (const std::exception& e) {
      // The engine's errors tell what failed, not on which file ("Decrypt page error. Check CRC
      // failed."): the operator is told it is the database and where it lives, to bring a copy
      // back. The program's own errors name it already.
      std::string mensagem = e.what();
      const std::string arquivo = app::ArquivoDoBanco();
      if (mensagem.find(arquivo) == std::string::npos)
        mensagem = "Não foi possível abrir o banco de dados " + arquivo + ": " + mensagem;
      std::fprintf(stderr, "TrelmCTe: %s\n", mensagem.c_str());
      widgets::GetDialogs().ShowError(mensagem);
      app::PesqMunicipios = nullptr;
      app::Frm_TrelmCTe = nullptr;
      return 1;
    }
    app::DM1 = dm1.get();
    principal.LigarGrades();
    app::TPesqCadPJPF pesqCadPJPF(principal, dm1->QuryPFPJ(), dm1->DSCadPFPJ());
    app::PesqCadPJPF = &pesqCadPJPF;
    app::TFrmAguarde aguarde;
    app::FrmAguarde = &aguarde;
    principal.show();
    resultado = QApplication::exec();
    app::FrmAguarde = nullptr;
    app::PesqCadPJPF = nullptr;
    app::PesqMunicipios = nullptr;
  }
  app::RemoverJanelasDoMotor();
  crypto::DefinirPedidoPIN(nullptr);
  crypto::DefinirSeletorCertificado(nullptr);
  rtl::SetPrompter(nullptr);
  report::SetPrintSink(nullptr);
  return resultado;
}
