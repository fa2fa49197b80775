/*
 * Implements the component that ties the loaded CT-e documents, the web services, a linked DACTE
 * printer and the mail sending together. The public operations share one pattern: check the input,
 * fill the fields of a service object owned by the component, execute it, then read the outcome
 * back from that same object. Failures go either through GerarException, which a log handler may
 * take so that the call goes on to return false, or straight up as exceptions. The look-ups turn
 * configuration and XML content into service addresses, schema names and file names. Inicializar
 * must run before the operations that use the documents, events or services.
 */
#include "cte/ZefoCTe.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "cte/CTeWebServices.h"
#include "cte/Conhecimentos.h"
#include "cte/Consulta.h"
#include "cte/DistribuicaoDFe.h"
#include "cte/EnvEvento.h"
#include "cte/EventoCTe.h"
#include "cte/Inutilizacao.h"
#include "cte/Recepcao.h"
#include "cte/TextoCTe.h"
#include "fiscal/TextUtil.h"
#include "fiscal/XmlText.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/DataRoot.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"

namespace cte {

namespace {

constexpr char kNamespaceZefoCTe[] = "http://www.portalfiscal.inf.br/cte";

// Fixes the version at two decimals with a dot whatever the locale, because the text becomes part
// of schema file names: 3 gives "3.00".
std::string VersaoComoTexto(double versao) {
  return fiscal::NumeroParaTexto(versao, '.', "0.00");
}

}  // namespace

// ---- printer contract ----

void TZefoCTeDACTEClass::ImprimirDACTE(fiscal::TCTe*) {
  // The base bodies raise, so a printer that overrides just some of the operations fails loudly on
  // the rest instead of printing nothing.
  throw rtl::Exception("Imprimir");
}
void TZefoCTeDACTEClass::ImprimirDACTEPDF(fiscal::TCTe*) {
  throw rtl::Exception("ImprimirPDF");
}
void TZefoCTeDACTEClass::ImprimirEVENTO(fiscal::TCTe*) {
  throw rtl::Exception("Imprimir");
}
void TZefoCTeDACTEClass::ImprimirEVENTOPDF(fiscal::TCTe*) {
  throw rtl::Exception("ImprimirPDF");
}
void TZefoCTeDACTEClass::ImprimirINUTILIZACAO(fiscal::TCTe*) {
  throw rtl::Exception("Imprimir");
}
void TZefoCTeDACTEClass::ImprimirINUTILIZACAOPDF(fiscal::TCTe*) {
  throw rtl::Exception("ImprimirPDF");
}

// Keeps both ends of the link in step with TZefoCTe::SetDACTE. The own link is stored before
// either partner is called, since each partner may call back: moving a printer from A to B first
// stores B, then A drops the printer and sees that it no longer points to A, then B stores it and
// sees that it already points to B. Calling the partners first would recurse.
void TZefoCTeDACTEClass::SetZefoCTE(fiscal::TZefoComponent* componente) {
  if (componente == zefoCTE_.Get()) return;
  auto* value = dynamic_cast<TZefoCTe*>(componente);
  // The type is checked before the link changes, so a refused component leaves the old pairing
  // whole. A null component passes and just unlinks.
  if (componente && !value) throw rtl::Exception("DACTE deve ser do tipo TZefoCTE");
  TZefoCTe* antigo = zefoCTE_.Get();
  zefoCTE_.Set(value);
  if (antigo && antigo->DACTE() == this) antigo->SetDACTE(nullptr);
  if (value && value->DACTE() != this) value->SetDACTE(this);
}

std::string TZefoCTeDACTEClass::PathPDF() const {
  std::string pasta = rtl::Trim(pathPDF_);
  if (pasta.empty()) pasta = rtl::PastaDoExecutavel() + "pdf";
  TZefoCTe* componente = zefoCTE_.Get();
  // Sub-folders need a linked component with at least one document, as the first document supplies
  // the model, issuer and date. Otherwise the plain folder is returned even with the option on.
  if (UsarSeparadorPathPDF && componente && componente->Conhecimentos().Count() > 0) {
    const fiscal::TCTe& documento = componente->Conhecimentos().Items(0).CTe();
    TArquivosConfCTe& arquivos = componente->Configuracoes().Arquivos();
    // With EmissaoPathCTe the folder follows the emission date, so reprinting an old document
    // lands in the same place; without it the folder follows the day of the call.
    const rtl::TDateTime data = arquivos.EmissaoPathCTe ? documento.ide().dhEmi : rtl::Now();
    std::string literal;
    if (arquivos.AdicionarLiteral) {
      switch (documento.ide().modelo) {
        case 57:
          literal = "CTe";
          break;
        case 67:
          literal = "CTeOS";
          break;
        // A document whose model is still 0 takes the name of the configured model. Other unlisted
        // models leave the literal empty.
        case 0:
          literal = componente->GetNomeModeloDFe();
          break;
        default:
          break;
      }
    }
    pasta = arquivos.GetPath(pasta, literal, documento.emit().CNPJ, data, literal);
  }
  return files::CaminhoComBarra(pasta);
}

void TZefoCTeDACTEClass::SetPathPDF(const std::string& value) {
  pathPDF_ = files::CaminhoComBarra(value);
}

// ---- component ----

TZefoCTe::TZefoCTe() = default;

// Members are destroyed in reverse order of declaration, which would take the services before the
// documents. The explicit resets turn that round: documents first, then services.
TZefoCTe::~TZefoCTe() {
  // The documents and the services go before the configuration they read.
  conhecimentos_.reset();
  webServices_.reset();
}

// The accessors dereference these pointers without a check, so nothing that reaches the documents,
// events or services may be called before this has run. The base goes first, and the services are
// built last, when the objects they can reach through the component exist.
void TZefoCTe::Inicializar() {
  dfe::TZefoDFe::Inicializar();
  conhecimentos_ = std::make_unique<TConhecimentos>(this);
  eventoCTe_ = std::make_unique<TEventoCTe>();
  inutCTe_ = std::make_unique<TinutCTe>();
  retDistDFeInt_ = std::make_unique<TRetDistDFeInt>();
  webServices_ = std::make_unique<TWebServices>(*this);
}

// The outcome is read from the service object after the call rather than from what Inutiliza
// returns. A success status with a blank protocol therefore still gives false.
bool TZefoCTe::Inutilizar(const std::string& CNPJ, const std::string& AJustificativa, int32_t Ano,
                          int32_t Serie, int32_t NumeroInicial, int32_t NumeroFinal) {
  // The status of an earlier range is none of this one's, which may fail before it goes.
  TCTeInutilizacao& inutilizacao = WebServices().Inutilizacao();
  inutilizacao.cStat = 0;
  WebServices().Inutiliza(CNPJ, AJustificativa, Ano, Configuracoes().Geral().ModeloDFCodigo(),
                          Serie, NumeroInicial, NumeroFinal);
  // Voided only by the authority's status with the protocol number that proves it.
  return ServicoCTe(TServicoCTe::Inutilizacao).Sucesso(inutilizacao.cStat) &&
         !rtl::Trim(inutilizacao.Protocolo).empty();
}

// Works in two passes over the batch: the first checks every justification, the second completes
// the events in place. A bad justification in the last event thus stops the call before the first
// event is changed or a consultation is made.
bool TZefoCTe::EnviarEvento(int32_t idLote) {
  TInfEventoCollection& eventos = EventoCTe().Evento;
  const int m = eventos.Count();
  if (m <= 0) {
    GerarException("ERRO: Nenhum Evento adicionado ao Lote");
    // Reached when GerarException returns, that is, when the log handler took the report. The same
    // holds for the other returns that follow a report.
    return false;
  }
  // The limit is inclusive: 20 events pass, 21 are reported.
  if (m > 20) {
    GerarException(
        "ERRO: Conjunto de Eventos transmitidos (máximo de 20) excedido. Quantidade atual: " +
        std::to_string(m));
    return false;
  }
  // A justification the authority would refuse goes no further, not even to a consultation.
  for (int i = 0; i < m; ++i) {
    const TInfEvento& ev = eventos.Items(i).InfEvento;
    const std::string erro = ErroNaJustificativa(ev.tpEvento, ev.detEvento().xJust,
                                                 Configuracoes().Geral().RetirarEspacos);
    if (!erro.empty()) {
      GerarException(erro);
      return false;
    }
  }
  TCTeEnvEvento& servico = WebServices().EnvEvento();
  servico.idLote = idLote;
  TConhecimentos& docs = Conhecimentos();
  for (int i = 0; i < m; ++i) {
    TInfEvento& ev = eventos.Items(i).InfEvento;
    // Zero counts as not filled in and becomes the first sequence; a number given by the caller is
    // kept.
    if (ev.nSeqEvento == 0) ev.nSeqEvento = 1;
    // The environment is overwritten even when the caller set it, so an event cannot go out for an
    // environment other than the configured one.
    ev.tpAmb = Configuracoes().WebServices().Ambiente;
    // Without loaded documents there is nothing to complete from: the event goes with the key,
    // author and protocol its caller gave.
    if (docs.Count() == 0) continue;
    const std::string k = fiscal::ExtrairDigitos(ev.chCTe);
    // An event without a key falls to the first loaded document. For an event with one, d starts
    // at the count, which serves as "not found" until the search replaces it.
    int d = 0;
    if (!k.empty()) {
      d = docs.Count();
      for (int j = 0; j < docs.Count(); ++j)
        if (docs.Items(j).NumID() == k) {
          d = j;
          break;
        }
      if (d == docs.Count()) GerarException("Não existe CTe com a chave [" + k + "] carregado");
    }
    // A report taken by the log handler leaves d past the end: the bounds check raises.
    Conhecimento& doc = docs.Items(d);
    if (rtl::Trim(ev.CNPJ).empty()) ev.CNPJ = doc.CTe().emit().CNPJ;
    if (k.empty()) ev.chCTe = doc.NumID();
    // A cancellation needs the authorisation protocol. It is looked for in the event itself, then
    // in the loaded document, and as a last resort the authority is asked, which costs a web
    // service call for that event.
    if (rtl::Trim(ev.detEvento().nProt).empty() && ev.tpEvento == fiscal::teCancelamento) {
      ev.detEvento().nProt = doc.CTe().procCTe().nProt;
      if (rtl::Trim(ev.detEvento().nProt).empty()) {
        TCTeConsulta& consulta = WebServices().Consulta();
        consulta.SetCTeChave(ev.chCTe);
        if (!consulta.Executar()) {
          GerarException(consulta.Msg);
          // The events completed before this one keep their new values in the batch, but none has
          // been sent yet.
          return false;
        }
        ev.detEvento().nProt = consulta.Protocolo;
      }
    }
  }
  const bool ok = servico.Executar();
  if (!ok) GerarException(servico.Msg);
  return ok;
}

// Handles the documents one at a time, consultation and event together, and stops at the first
// failure. Documents before that one are already cancelled at the authority and are not rolled
// back, so a repeated call meets them again.
bool TZefoCTe::Cancelamento(const std::string& AJustificativa, int32_t ALote) {
  TConhecimentos& docs = Conhecimentos();
  if (docs.Count() == 0) {
    GerarException("ERRO: Nenhum CT-e Informado!");
    return false;
  }
  if (const std::string erro = ErroNaJustificativa(fiscal::teCancelamento, AJustificativa,
                                                   Configuracoes().Geral().RetirarEspacos);
      !erro.empty()) {
    GerarException(erro);
    return false;
  }
  TCTeConsulta& consulta = WebServices().Consulta();
  for (int i = 0; i < docs.Count(); ++i) {
    consulta.SetCTeChave(docs.Items(i).NumID());
    if (!consulta.Executar()) throw rtl::Exception(consulta.Msg);
    const std::string chave = fiscal::ExtrairDigitos(consulta.CTeChave());
    // The component's own event batch is reused with a single event per document. Events the
    // caller had put there are lost, and after the call it holds the last one built.
    EventoCTe().Evento.Clear();
    TInfEvento& ev = EventoCTe().Evento.Add().InfEvento;
    // The key starts with the two-digit state code: "35..." gives 35. The test guards std::stoi,
    // which raises on text that is not a number; an empty key gives 0.
    const std::string uf = chave.substr(0, 2);
    ev.SetcOrgao(fiscal::TextoEhNumerico(uf) && !uf.empty() ? std::stoi(uf) : 0);
    // After the state (2 digits) and the year and month (4), the key carries the issuer's 14-digit
    // document, hence position 6. The size test matters because substr raises when the position
    // lies beyond the end.
    ev.CNPJ = chave.size() > 6 ? chave.substr(6, 14) : std::string();
    ev.dhEvento = rtl::Now();
    ev.tpEvento = fiscal::teCancelamento;
    ev.chCTe = consulta.CTeChave();
    // Passing the protocol just consulted spares EnviarEvento its own search; it looks further
    // only if this is blank.
    ev.detEvento().nProt = consulta.Protocolo;
    ev.detEvento().xJust = AJustificativa;
    try {
      // False means the log handler took a report. The loop ends here, leaving the remaining
      // documents untouched.
      if (!EnviarEvento(ALote)) return false;
    } catch (const std::exception& e) {
      // Without the authority's text of a refusal (a transport or reading failure, or a
      // registration its answer does not prove) the failure's own text is raised, never an
      // empty one.
      const TRetEventoCTe& resposta = WebServices().EnvEvento().EventoRetorno();
      const bool recusa =
          !resposta.xMotivo.empty() && !ServicoCTe(TServicoCTe::EnvEvento).Sucesso(resposta.cStat);
      throw rtl::Exception(recusa ? resposta.xMotivo : std::string(e.what()));
    }
  }
  return true;
}

namespace {

// Shared by both distribution queries. All four fields are written each time, since the service
// object outlives the call and an NSU left from an earlier query would otherwise mix with a new
// ultNSU. The two callers fill one of them and blank the other.
bool Distribuir(TZefoCTe& cte, int32_t cUFAutor, const std::string& CNPJCPF,
                const std::string& ultNSU, const std::string& NSU) {
  TDistribuicaoDFe& dist = cte.WebServices().DistribuicaoDFe();
  dist.cUFAutor = cUFAutor;
  dist.CNPJCPF = CNPJCPF;
  dist.ultNSU = ultNSU;
  dist.NSU = NSU;
  const bool ok = dist.Executar();
  if (!ok) cte.GerarException(dist.Msg);
  return ok;
}

}  // namespace

bool TZefoCTe::DistribuicaoDFePorUltNSU(int32_t AcUFAutor, const std::string& ACNPJCPF,
                                        const std::string& AultNSU) {
  return Distribuir(*this, AcUFAutor, ACNPJCPF, AultNSU, "");
}

bool TZefoCTe::DistribuicaoDFePorNSU(int32_t AcUFAutor, const std::string& ACNPJCPF,
                                     const std::string& ANSU) {
  return Distribuir(*this, AcUFAutor, ACNPJCPF, "", ANSU);
}

// The header's Configuracoes() casts to TConfiguracoesCTe without a check, so the object made here
// has to be of that type.
std::unique_ptr<dfe::TConfiguracoes> TZefoCTe::InstanciarConfiguracoes() {
  return dfe::CriarConfiguracoes<TConfiguracoesCTe>(this);
}

// The mirror of TZefoCTeDACTEClass::SetZefoCTE. Storing the link before calling the partners is
// what ends the mutual calls; the printer displaced by the new one is told to let go of this
// component.
void TZefoCTe::SetDACTE(TZefoCTeDACTEClass* value) {
  if (value == dacte_.Get()) return;
  TZefoCTeDACTEClass* antigo = dacte_.Get();
  dacte_.Set(value);
  if (antigo && antigo->ZefoCTE() == this) antigo->SetZefoCTE(nullptr);
  if (value && value->ZefoCTE() != this) value->SetZefoCTE(this);
}

void TZefoCTe::SetStatus(fiscal::TStatusZefoCTe stNewStatus) {
  if (stNewStatus == status_) return;
  // Stored before the event fires, so a handler that reads Status() sees the new value and one
  // that sets the same status again does not loop.
  status_ = stNewStatus;
  if (OnStatusChange) OnStatusChange();
}

std::string TZefoCTe::GetNomeModeloDFe() const {
  return fiscal::ModeloCTeParaNome(Configuracoes().Geral().ModeloDF());
}

std::string TZefoCTe::GetNameSpaceURI() const {
  return kNamespaceZefoCTe;
}

std::string TZefoCTe::NomeServicoToNomeSchema(const std::string& NomeServico) const {
  bool ok = false;
  const fiscal::TLayOutCTe layout = fiscal::NomeServicoParaLayOutCTe(NomeServico, ok);
  // An unknown service name yields an empty text, which GerarNomeArqSchema passes on as an empty
  // file name.
  if (!ok) return {};
  return fiscal::SchemaCTeParaNome(fiscal::LayOutCTeParaSchemaCTe(layout));
}

void TZefoCTe::EnviarEmail(const std::string& sPara, const std::string& sAssunto,
                           const rtl::TStringList* sMensagem, const rtl::TStringList* sCC,
                           const rtl::TStringList* Anexos, std::istream* StreamCTe,
                           const std::string& NomeArq, const rtl::TStringList* sReplyTo) {
  SetStatus(fiscal::stCTeEmail);
  try {
    dfe::TZefoDFe::EnviarEmail(sPara, sAssunto, sMensagem, sCC, Anexos, StreamCTe, NomeArq,
                               sReplyTo);
  } catch (...) {
    // Back to idle before the exception travels on; otherwise the component would stay in the mail
    // status after a failed send.
    SetStatus(fiscal::stCTeIdle);
    throw;
  }
  SetStatus(fiscal::stCTeIdle);
}

void TZefoCTe::EnviarEmailComPDF(const std::string& sPara, const std::string& sAssunto,
                                 const rtl::TStringList* sMensagem, const rtl::TStringList* sCC,
                                 const rtl::TStringList* Anexos, std::istream* StreamCTe,
                                 const std::string& NomeArq, const rtl::TStringList* sReplyTo,
                                 const std::string& ArquivoPDF) {
  // The file is read before the status changes, so a missing or refused PDF raises with the status
  // as it was. What is mailed are these bytes, even if the file is replaced meanwhile. The
  // attachment is named by the last part of the path: "/pdf/a.pdf" arrives as "a.pdf".
  const std::vector<TAnexoLido> pdf{
      {std::filesystem::path(ArquivoPDF).filename().string(),
       rtl::ReadFileBytes(ArquivoPDF, SIZE_MAX, /*followLink=*/false)}};
  SetStatus(fiscal::stCTeEmail);
  try {
    EnviarEmailComAnexosLidos(sPara, sAssunto, sMensagem, sCC, Anexos, StreamCTe, NomeArq, sReplyTo,
                              pdf);
  } catch (...) {
    SetStatus(fiscal::stCTeIdle);
    throw;
  }
  SetStatus(fiscal::stCTeIdle);
}

namespace {

// What tells the file under a name apart from the one there before: a PDF is written beside its
// name and moved over it (another file), or rewritten in place (new times).
struct MarcaDeArquivo {
  bool existe = false;
  dev_t dispositivo = 0;
  ino_t inode = 0;
  off_t tamanho = 0;
  int64_t modificado = 0, alterado = 0;  // nanoseconds
  bool operator==(const MarcaDeArquivo&) const = default;
};

// lstat describes a link itself and not its target. Any failure of the call, not just a missing
// file, gives the default mark with existe false.
MarcaDeArquivo MarcaDe(const std::string& arquivo) {
  struct stat st {};
  if (::lstat(arquivo.c_str(), &st) != 0) return {};
  const auto ns = [](const timespec& t) {
    // The cast comes before the multiplication so that the product is computed in 64 bits. 2
    // seconds and 5 nanoseconds give 2000000005.
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return {true, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace

void TZefoCTe::EnviarEmailComPDFImpresso(
    const std::string& sPara, const std::string& sAssunto, const rtl::TStringList* sMensagem,
    const rtl::TStringList* sCC, const rtl::TStringList* Anexos, std::istream* StreamCTe,
    const std::string& NomeArq, const rtl::TStringList* sReplyTo, const std::string& ArquivoPDF,
    const std::function<void()>& imprimir) {
  // Must be taken before imprimir runs, as the comparison is the evidence that this call wrote the
  // file. With no earlier file, antes has existe false and any file that appears counts as new;
  // with one, an equal mark means it was left alone.
  const MarcaDeArquivo antes = MarcaDe(ArquivoPDF);
  imprimir();
  const MarcaDeArquivo depois = MarcaDe(ArquivoPDF);
  if (!depois.existe || depois == antes)
    throw EZefoCTeException("O PDF não foi gerado para o envio: " + ArquivoPDF);
  EnviarEmailComPDF(sPara, sAssunto, sMensagem, sCC, Anexos, StreamCTe, NomeArq, sReplyTo,
                    ArquivoPDF);
}

void TZefoCTe::EnviarEmailEvento(const std::string& sPara, const std::string& sAssunto,
                                 const rtl::TStringList* sMensagem, const rtl::TStringList* sCC,
                                 const rtl::TStringList* Anexos, const rtl::TStringList* sReplyTo) {
  // The path is formed before printing, so a missing printer or an empty batch raises before a PDF
  // is made. It has to match the name the printer writes, or the send is refused as not generated.
  const std::string pdf = files::CaminhoComBarra(ExigirDACTE().PathPDF()) +
                          NomeArquivoPDFEvento(EventoCTe().Evento.Items(0));
  EnviarEmailComPDFImpresso(sPara, sAssunto, sMensagem, sCC, Anexos, nullptr, "", sReplyTo, pdf,
                            [&] { ImprimirEventoPDF(); });
}

bool TZefoCTe::Enviar(const std::string& ALote, bool Imprimir) {
  const int n = Conhecimentos().Count();
  // A report the log handler takes still ends the call: nothing is signed or sent.
  if (n <= 0) {
    GerarException("ERRO: Nenhum CT-e adicionado ao Lote");
    return false;
  }
  // 50 documents pass, 51 are reported.
  if (n > 50) {
    GerarException(
        "ERRO: Conjunto de CT-e transmitidos (máximo de 50 CT-e) excedido. Quantidade atual: " +
        std::to_string(n));
    return false;
  }
  // The number names the saved files and travels in the batch: refused before any signing.
  const std::string lote = rtl::Trim(ALote);
  if (!NumeroLoteValido(lote))
    throw EZefoCTeException("Número do lote inválido: \"" + ALote +
                            "\". Informe de 1 a 15 dígitos.");
  // Signing comes before validation so that what is validated is the signed document. Both work on
  // the whole collection ahead of the first transmission.
  Conhecimentos().Assinar();
  Conhecimentos().Validar();
  const bool resultado = Configuracoes().Geral().ModeloDF() == fiscal::moCTeOS
                             ? WebServices().EnviaOS(lote)
                             : WebServices().Envia(lote);
  // Printing does not depend on resultado: each document is judged by its own confirmation, so in
  // a partly refused batch the accepted ones are still printed.
  if (DACTE() && Imprimir)
    for (int i = 0; i < Conhecimentos().Count(); ++i)
      if (Conhecimentos().Items(i).Confirmado()) Conhecimentos().Items(i).Imprimir();
  return resultado;
}

bool TZefoCTe::Consultar(const std::string& AChave) {
  if (Conhecimentos().Count() <= 0 && AChave.empty()) {
    GerarException("ERRO: Nenhum CT-e ou Chave Informada!");
    return false;
  }
  TCTeConsulta& consulta = WebServices().Consulta();
  // A call that read no answer (a failure the log handler took) leaves cStat 0: that is no
  // consultation done.
  if (!AChave.empty()) {
    // Asking for one key discards the loaded documents, including work not saved elsewhere. This
    // happens before the key is checked by the consultation.
    Conhecimentos().Clear();
    consulta.SetCTeChave(AChave);
    // Executar may return false although the authority answered, for instance with a refusal. Such
    // an answer has a cStat other than 0 and counts as a consultation done.
    if (!consulta.Executar() && consulta.cStat == 0) return false;
  } else {
    for (int i = 0; i < Conhecimentos().Count(); ++i) {
      consulta.SetCTeChave(Conhecimentos().Items(i).NumID());
      if (!consulta.Executar() && consulta.cStat == 0) return false;
    }
  }
  return true;
}

// The confirmed codes are a subset of the processed ones below: 110, 301 and 302 are processed but
// not confirmed. The cancelled codes belong to neither group.
bool TZefoCTe::cStatConfirmado(int AValue) {
  return AValue == 100 || AValue == 150;
}

bool TZefoCTe::cStatProcessado(int AValue) {
  switch (AValue) {
    case 100:
    case 110:
    case 150:
    case 301:
    case 302:
      return true;
    default:
      return false;
  }
}

bool TZefoCTe::cStatCancelado(int AValue) {
  return AValue == 101 || AValue == 151 || AValue == 155;
}

void TZefoCTe::LerServicoDeParams(fiscal::TLayOutCTe LayOutServico, double& Versao,
                                  std::string& URL) {
  const dfe::TWebServicesConf& ws = Configuracoes().WebServices();
  std::string uf;
  switch (Configuracoes().Geral().FormaEmissao) {
    case fiscal::teDPEC:
      // This emission form has no section of its own, so the contingency section is picked by the
      // configured state's code: 35 goes to SVC-RS, 31 to SVC-SP.
      switch (ws.UFCodigo()) {
        case 26:
        case 35:
        case 50:
        case 51:
          uf = "SVC-RS";
          break;
        default:
          uf = "SVC-SP";
          break;
      }
      break;
    case fiscal::teSVCAN:
      uf = "SVC-AN";
      break;
    case fiscal::teSVCRS:
      uf = "SVC-RS";
      break;
    case fiscal::teSVCSP:
      uf = "SVC-SP";
      break;
    default:
      uf = ws.UF();
      break;
  }
  // Whatever the caller had in Versao is replaced by the configured version before the base
  // look-up, which receives it as its starting point. URL is cleared likewise, so an address from
  // an earlier call cannot linger.
  Versao = fiscal::VersaoCTeParaNumero(Configuracoes().Geral().VersaoDF());
  URL.clear();
  dfe::TZefoDFe::LerServicoDeParams(GetNomeModeloDFe(), uf, ws.Ambiente,
                                    fiscal::LayOutCTeParaNomeServico(LayOutServico), Versao, URL);
}

// Unlike LerServicoDeParams, this ignores the emission form: in contingency it still reads the
// section of the configured state.
std::string TZefoCTe::LerVersaoDeParams(fiscal::TLayOutCTe LayOutServico) {
  const dfe::TWebServicesConf& ws = Configuracoes().WebServices();
  const double versao = dfe::TZefoDFe::LerVersaoDeParams(
      GetNomeModeloDFe(), ws.UF(), ws.Ambiente, fiscal::LayOutCTeParaNomeServico(LayOutServico),
      fiscal::VersaoCTeParaNumero(Configuracoes().Geral().VersaoDF()));
  return VersaoComoTexto(versao);
}

namespace {

// The content of the first element `nome` of the text, under a namespace prefix or not; empty
// when it is not there whole.
std::string_view ConteudoDoElemento(std::string_view xml, std::string_view nome) {
  // The result is a view into xml and is valid only as long as that text.
  // "<cte:tpEvento>110111</cte:tpEvento>" gives "110111".
  const TagDeElemento abre = InicioDeElemento(xml, nome);
  const size_t fimTag = abre.Achada() ? xml.find('>', abre.pos) : std::string_view::npos;
  // A start tag that is cut off or closes itself ("<infModal/>") has no content. Looking one
  // character back is within range, as the tag's own "<" comes before the ">".
  if (fimTag == std::string_view::npos || xml[fimTag - 1] == '/') return {};
  // The closing tag is sought under the same prefix as the opening one, so an element of the same
  // name in another prefix does not end it.
  const TagDeElemento fim = FimDeElementoQualificado(xml, abre.NomeQualificado(nome), fimTag);
  return fim.Achada() ? xml.substr(fimTag + 1, fim.pos - fimTag - 1) : std::string_view();
}

}  // namespace

fiscal::TSchemaCTe TZefoCTe::IdentificaSchema(const std::string& AXML) const {
  // The groups are found by their names, under a namespace prefix ("<cte:infCte") or not.
  if (InicioDeElemento(AXML, "infCte").Achada())
    return Configuracoes().Geral().ModeloDF() == fiscal::moCTeOS ? fiscal::schCTeOS
                                                                 : fiscal::schCTe;
  if (InicioDeElemento(AXML, "infInut").Achada()) return fiscal::schInutCTe;
  if (InicioDeElemento(AXML, "infEvento").Achada()) {
    bool ok = false;
    fiscal::TpcnTpEvento tipo = fiscal::CodigoParaTpEvento(
        rtl::Trim(std::string(ConteudoDoElemento(AXML, "tpEvento"))), ok);
    // A missing or unknown event code is treated as teCCe and so still leads to the event schema.
    // A code that is known but not in the list below gives schErro.
    if (!ok) tipo = fiscal::teCCe;
    switch (tipo) {
      case fiscal::teCCe:
      case fiscal::teCancelamento:
      case fiscal::teEPEC:
      case fiscal::teMultiModal:
        return fiscal::schEventoCTe;
      default:
        return fiscal::schErro;
    }
  }
  return fiscal::schErro;
}

fiscal::TSchemaCTe TZefoCTe::IdentificaSchemaModal(const std::string& AXML) const {
  // The group and the modal element in it are found by their names, under a namespace prefix
  // ("<cte:infModal>", as other systems write them) or not, whatever attributes their start tags
  // carry; a name that only begins another ("rodo" of "rodoOS") is not it.
  const std::string_view modal = ConteudoDoElemento(AXML, "infModal");
  static const struct {
    const char* nome;
    fiscal::TSchemaCTe schema;
  } kModais[] = {
      {"rodo", fiscal::schcteModalRodoviario},  {"rodoOS", fiscal::schcteModalRodoviarioOS},
      {"aereo", fiscal::schcteModalAereo},      {"aquav", fiscal::schcteModalAquaviario},
      {"duto", fiscal::schcteModalDutoviario},  {"ferrov", fiscal::schcteModalFerroviario},
      {"multimodal", fiscal::schcteMultiModal},
  };
  for (const auto& m : kModais)
    if (InicioDeElemento(modal, m.nome).Achada()) return m.schema;
  return fiscal::schErro;
}

fiscal::TSchemaCTe TZefoCTe::IdentificaSchemaEvento(const std::string&) const {
  return fiscal::schErro;
}

std::string TZefoCTe::GerarNomeArqSchema(fiscal::TLayOutCTe ALayOut, double VersaoServico) {
  const std::string nome = NomeServicoToNomeSchema(fiscal::LayOutCTeParaNomeServico(ALayOut));
  if (nome.empty()) return {};
  std::string arquivo;
  AchaArquivoSchema(nome, VersaoServico, arquivo);
  return arquivo;
}

std::string TZefoCTe::GerarNomeArqSchemaModal(const std::string& AXML, double VersaoServico) const {
  return GerarNomeArqSchemaEvento(IdentificaSchemaModal(AXML), VersaoServico);
}

// Joins folder, schema name and version, so version 3 ends the name with "_v3.00.xsd". Whether the
// file exists is left to the caller.
std::string TZefoCTe::GerarNomeArqSchemaEvento(fiscal::TSchemaCTe ASchemaEventoCTe,
                                               double VersaoServico) const {
  if (VersaoServico == 0) return {};
  return files::CaminhoComBarra(Configuracoes().Arquivos().PathSchemas()) +
         fiscal::SchemaCTeParaNome(ASchemaEventoCTe) + "_v" + VersaoComoTexto(VersaoServico) +
         ".xsd";
}

// The 35 digits before the check digit are: state (2), emission form (1), taker's document (14),
// total value (14), two tax flags (1 each) and day of emission (2). A change in the width of one
// part shifts all that follow and breaks the check digit.
std::string TZefoCTe::GerarChaveContingencia(const fiscal::TCTe& FCTe) {
  const fiscal::TIde& ide = FCTe.ide();
  // The taker's document and address. A taker of the "other" kind is the toma4 party even when
  // its document is blank, so the key keeps its 36 digits.
  const std::string* cnpjcpf = nullptr;
  // Every branch below sets both pointers, so the null start values do not reach the dereferences.
  // They point into FCTe, which outlives the call.
  const fiscal::TEndereco* ender = nullptr;
  if (ide.modelo == 67) {
    cnpjcpf = &FCTe.toma().CNPJCPF;
    ender = &FCTe.toma().enderToma();
  } else if (!ide.toma4().CNPJCPF.empty() || ide.toma03().Toma == fiscal::tmOutros) {
    cnpjcpf = &ide.toma4().CNPJCPF;
    ender = &ide.toma4().enderToma();
  } else {
    switch (ide.toma03().Toma) {
      case fiscal::tmRemetente:
        cnpjcpf = &FCTe.rem().CNPJCPF;
        ender = &FCTe.rem().enderReme();
        break;
      case fiscal::tmExpedidor:
        cnpjcpf = &FCTe.exped().CNPJCPF;
        ender = &FCTe.exped().enderExped();
        break;
      case fiscal::tmRecebedor:
        cnpjcpf = &FCTe.receb().CNPJCPF;
        ender = &FCTe.receb().enderReceb();
        break;
      // The recipient also stands in for any taker value not listed above, so a taker is always
      // found.
      default:
        cnpjcpf = &FCTe.dest().CNPJCPF;
        ender = &FCTe.dest().enderDest();
        break;
    }
  }
  const bool exterior = ender->UF == "EX";

  // The first two digits of a municipality code are its state: 3550308 gives "35". A code of 0
  // gives "00", which keeps the width, and a taker abroad gets "99" here and zeros for the
  // document.
  std::string chave =
      exterior ? "99" : fiscal::PreencherComZeros(std::to_string(ender->cMun).substr(0, 2), 2);
  switch (ide.tpEmis) {
    case fiscal::teContingencia:
    case fiscal::teDPEC:
      chave += '2';
      break;
    case fiscal::teFSDA:
      chave += '5';
      break;
    default:
      chave += '0';
      break;
  }
  // Punctuation in a document number would take the place of digits.
  chave += exterior ? std::string(14, '0')
                    : fiscal::PreencherComZeros(fiscal::ExtrairDigitos(*cnpjcpf), 14);
  // The two fixed decimals make the value count in cents once the dot is dropped: 1234.56 becomes
  // 123456, then is padded with zeros to 14 digits.
  chave += fiscal::PreencherComZeros(
      fiscal::ExtrairDigitos(fiscal::NumeroParaTexto(FCTe.vPrest().vTPrest, '.', "0.00")), 14);
  // The flags are '1' for a tax amount other than zero and '2' for none, first for ICMS00 and then
  // for the ICMS due to another state.
  chave += FCTe.imp().ICMS().ICMS00().vICMS != 0 ? '1' : '2';
  chave += FCTe.imp().ICMS().ICMSOutraUF().vICMSOutraUF != 0 ? '1' : '2';
  int ano = 0, mes = 0, dia = 0;
  rtl::DecodeDate(ide.dhEmi, ano, mes, dia);
  chave += fiscal::InteiroComZeros(dia, 2);

  const std::string digitos = fiscal::ExtrairDigitos(chave);
  int dv = 0;
  // With fewer than 35 digits the weights would read past the end of the text, so the check digit
  // stays 0.
  if (digitos.size() >= 35) {
    static constexpr char kPesos[] = "43298765432987654329876543298765432";
    int soma = 0;
    // The weights run from 2 to 9 from right to left and start over, which is why the table begins
    // in the middle of a run with 4, 3, 2.
    for (size_t i = 0; i < 35; ++i) soma += (digitos[i] - '0') * (kPesos[i] - '0');
    const int resto = soma % 11;
    // A sum of 260 leaves 7 and gives 4. Remainders 0 and 1 would give 11 and 10, which do not fit
    // in one digit, so both become 0.
    dv = resto <= 1 ? 0 : 11 - resto;
  }
  return chave + std::to_string(dv);
}

TZefoCTeDACTEClass& TZefoCTe::ExigirDACTE() const {
  if (!DACTE()) throw EZefoCTeException("Componente DACTE não associado.");
  return *DACTE();
}

void TZefoCTe::ImprimirEvento() {
  // The null document makes the printer take its data from the linked component, here the event
  // batch, so EventoCTe() must be filled beforehand. The PDF and inutilização variants below
  // follow the same convention.
  ExigirDACTE().ImprimirEVENTO(nullptr);
}
void TZefoCTe::ImprimirEventoPDF() {
  ExigirDACTE().ImprimirEVENTOPDF(nullptr);
}
void TZefoCTe::ImprimirInutilizacao() {
  ExigirDACTE().ImprimirINUTILIZACAO(nullptr);
}
void TZefoCTe::ImprimirInutilizacaoPDF() {
  ExigirDACTE().ImprimirINUTILIZACAOPDF(nullptr);
}

}  // namespace cte
