#include "reports/ZefoCTeDACTeRL.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "cte/Conhecimentos.h"
#include "cte/EventoCTe.h"
#include "cte/Inutilizacao.h"
#include "fiscal/TextUtil.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Text.h"
#include "reports/CTeDAEventoRL.h"
#include "reports/DACTeRLRetrato.h"
#include "reports/DACTeRLRetratoA5.h"

namespace reports {
namespace {

// The folder of the PDF files, made when it does not exist yet (a folder just set, or the
// program's own "pdf"), with its trailing separator.
std::string PastaDosPDF(const std::string& pasta) {
  const std::string caminho = files::CaminhoComBarra(pasta);
  files::CriarPasta(caminho);
  return caminho;
}

// Writes a PDF (through `gravar`, given the file to write) under `nome` in the folder of the PDF
// files. The folder may be shared and the names are foreseeable: the PDF is made in a folder of
// our own, made new beside the name, and then moved under the name, so that whatever stands
// there or is put there meanwhile (a link to a file elsewhere) is replaced, never written
// through nor followed. A pipe or a folder under the name is refused. A report cancelled by its
// handler writes no PDF, and nothing under the name changes.
void GravarPDF(const std::string& pasta, const std::string& nome,
               const std::function<void(const std::string&)>& gravar) {
  const std::string caminho = PastaDosPDF(pasta);
  const std::string arquivo = caminho + nome;
  files::LiberarNomeDeArquivo(arquivo);
  std::string modelo = caminho + "." + nome + ".XXXXXX";
  if (!::mkdtemp(modelo.data())) {
    const int erro = errno;
    // A folder that takes nothing new may still let its PDFs be written again: the PDF then
    // replaces its earlier file as it always did.
    std::error_code ec;
    if ((erro == EACCES || erro == EPERM) &&
        std::filesystem::is_regular_file(std::filesystem::symlink_status(arquivo, ec))) {
      gravar(arquivo);
      return;
    }
    throw rtl::EInOutError("Não foi possível gravar o arquivo " + arquivo + ": " +
                           std::strerror(erro));
  }
  struct Remover {
    std::string pasta;
    ~Remover() {
      std::error_code ec;
      std::filesystem::remove_all(pasta, ec);
    }
  } privada{modelo};
  const std::string novo = modelo + "/" + nome;
  gravar(novo);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(novo, ec))) return;
  auto falha = [&](int erro) {
    throw rtl::EInOutError("Não foi possível gravar o arquivo " + arquivo + ": " +
                           std::strerror(erro));
  };
  // An earlier PDF under the name gives the new one its permissions and group (one kept private
  // stays private, one the users of a group share stays theirs), and the new one is on the disk
  // before it takes the name: a power cut must not leave an empty file where the PDF was.
  const int fd = ::open(novo.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) falha(errno);
  struct stat antigo {};
  bool ok = true;
  if (::lstat(arquivo.c_str(), &antigo) == 0 && S_ISREG(antigo.st_mode))
    ok = files::KeepModeAndGroup(fd, antigo);
  ok = ok && ::fsync(fd) == 0;
  const int erro = errno;
  ::close(fd);
  if (!ok) falha(erro);
  if (::rename(novo.c_str(), arquivo.c_str()) != 0) falha(errno);
  // The folder too: else a power cut may leave the name on the earlier PDF, or on none.
  if (!files::SyncFolderOf(arquivo)) falha(errno);
}

TfrmDACTeRLClass Layout(fiscal::TpcnTamanhoPapel tamanho) {
  return tamanho == fiscal::tpA5 ? &TfrmDACTeRLRetratoA5::Criar : &TfrmDACTeRLRetrato::Criar;
}

// The given document, or every loaded one in collection order.
std::vector<const fiscal::TCTe*> Documentos(fiscal::TCTe* ACTe, cte::TZefoCTe* componente) {
  if (ACTe) return {ACTe};
  std::vector<const fiscal::TCTe*> todos;
  if (!componente) return todos;
  for (int i = 0; i < componente->Conhecimentos().Count(); ++i)
    todos.push_back(&componente->Conhecimentos().Items(i).CTe());
  return todos;
}

// The first loaded document whose key is the event's, or none.
const fiscal::TCTe* DocumentoDoEvento(cte::TZefoCTe& componente,
                                      const cte::TInfEventoCollectionItem& evento) {
  for (int i = 0; i < componente.Conhecimentos().Count(); ++i) {
    const fiscal::TCTe& cte = componente.Conhecimentos().Items(i).CTe();
    if (fiscal::ExtrairDigitos(cte.infCTe().Id) == evento.InfEvento.chCTe) return &cte;
  }
  return nullptr;
}

}  // namespace

cte::TZefoCTe& TZefoCTeDACTeRL::Componente() const {
  cte::TZefoCTe* componente = ZefoCTE();
  if (!componente) throw cte::EZefoCTeException("Componente CT-e não associado.");
  return *componente;
}

void TZefoCTeDACTeRL::ImprimirDACTE(fiscal::TCTe* ACTe) {
  const TfrmDACTeRLClass classe = Layout(TamanhoPapel);
  for (const fiscal::TCTe* cte : Documentos(ACTe, ZefoCTE()))
    TfrmDACTeRL::Imprimir(classe, this, cte, Logo, Email, ImprimirHoraSaida, ExpandirLogoMarca,
                          ImprimirHoraSaida_Hora, ExibirResumoCanhoto, Fax, NumCopias, Sistema,
                          Site, Usuario, MostrarPreview, MostrarStatus, MargemSuperior,
                          MargemInferior, MargemEsquerda, MargemDireita, Impressora, PosCanhoto,
                          CTeCancelada, EPECEnviado, PrintDialog);
}

void TZefoCTeDACTeRL::ImprimirDACTEPDF(fiscal::TCTe* ACTe) {
  const TfrmDACTeRLClass classe = Layout(TamanhoPapel);
  for (const fiscal::TCTe* cte : Documentos(ACTe, ZefoCTE())) {
    // Read anew for each document: the folder may gain sub-folders of its own.
    GravarPDF(PathPDF(), fiscal::ExtrairDigitos(cte->infCTe().Id) + "-cte.pdf",
              [&](const std::string& arquivo) {
                TfrmDACTeRL::SavePDF(classe, this, arquivo, cte, Logo, Email, ImprimirHoraSaida,
                                     ExpandirLogoMarca, ImprimirHoraSaida_Hora, ExibirResumoCanhoto,
                                     Fax, MostrarStatus, NumCopias, Sistema, Site, Usuario,
                                     MargemSuperior, MargemInferior, MargemEsquerda, MargemDireita,
                                     PosCanhoto, CTeCancelada, EPECEnviado);
              });
  }
}

void TZefoCTeDACTeRL::ImprimirEVENTO(fiscal::TCTe*) {
  cte::TZefoCTe& componente = Componente();
  const auto& eventos = componente.EventoCTe().Evento;
  for (int i = 0; i < eventos.Count(); ++i) {
    const auto& evento = eventos.Items(i);
    TfrmCTeDAEventoRL::Imprimir(&TfrmCTeDAEventoRLRetrato::Criar, evento, Logo, NumCopias, Sistema,
                                Usuario, MostrarPreview, MargemSuperior, MargemInferior,
                                MargemEsquerda, MargemDireita, Impressora,
                                DocumentoDoEvento(componente, evento));
  }
}

void TZefoCTeDACTeRL::ImprimirEVENTOPDF(fiscal::TCTe*) {
  cte::TZefoCTe& componente = Componente();
  const auto& eventos = componente.EventoCTe().Evento;
  for (int i = 0; i < eventos.Count(); ++i) {
    const auto& evento = eventos.Items(i);
    cte::TZefoCTeDACTEClass* impressora = componente.DACTE() ? componente.DACTE() : this;
    GravarPDF(impressora->PathPDF(), cte::NomeArquivoPDFEvento(evento),
              [&](const std::string& arquivo) {
                TfrmCTeDAEventoRL::SavePDF(&TfrmCTeDAEventoRLRetrato::Criar, evento, Logo, arquivo,
                                           Sistema, Usuario, MargemSuperior, MargemInferior,
                                           MargemEsquerda, MargemDireita,
                                           DocumentoDoEvento(componente, evento));
              });
  }
}

void TZefoCTeDACTeRL::ImprimirINUTILIZACAO(fiscal::TCTe*) {
  TfrmCTeDAInutRL::Imprimir(&TfrmCTeDAInutRLRetrato::Criar, Componente(), Logo, NumCopias, Sistema,
                            Usuario, MostrarPreview, MargemSuperior, MargemInferior, MargemEsquerda,
                            MargemDireita, Impressora, nullptr);
}

void TZefoCTeDACTeRL::ImprimirINUTILIZACAOPDF(fiscal::TCTe*) {
  cte::TZefoCTe& componente = Componente();
  // Only the identifier's digits name the file: an ID read from a file may hold separators.
  GravarPDF(PathPDF(), fiscal::ExtrairDigitos(componente.InutCTe().ID) + "-procInutCTe.pdf",
            [&](const std::string& arquivo) {
              TfrmCTeDAInutRL::SavePDF(&TfrmCTeDAInutRLRetrato::Criar, componente, Logo, arquivo,
                                       Sistema, Usuario, MargemSuperior, MargemInferior,
                                       MargemEsquerda, MargemDireita, nullptr);
            });
}

}  // namespace reports
