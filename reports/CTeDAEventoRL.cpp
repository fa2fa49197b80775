/*
 * Lays out two portrait A4 reports and prints, previews or saves them as PDF: one for a CT-e
 * event, one for the voiding of a range of CT-e numbers. The static Imprimir and SavePDF get a
 * form from the factory they are given, let Preparar store the data in it and then run its report.
 * Layouts are built once by CriarLayout, before any data is known; the bands' BeforePrint handlers
 * read the data through the form while pages are being made. Corrections that overflow their box
 * in the event report pass through a small dataset to a detail band, with continuacao_ and
 * linhasImpressas_ telling later pages what to head them with.
 */
#include "reports/CTeDAEventoRL.h"

#include <algorithm>

#include "cte/Inutilizacao.h"
#include "cte/ZefoCTe.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/TextUtil.h"
#include "fiscal/Validator.h"
#include "platform/report/Printer.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/NumberFormat.h"
#include "reports/Desenho.h"

namespace reports {

using namespace desenho;
using report::TBand;
using report::TBandType;

namespace {

// Width in pixels the event report's bands are designed to. Positions below are written against
// it, and the report's BeforePrint scales them down when the margins leave less. The voiding
// report takes its width from the page instead.
constexpr double kW = 741;
// The corrections' table: column edges, captions, the designed size of its text and the smallest
// size it is set in to keep a letter on one page (that of the conditions of use above it).
constexpr double kColunasCorrecao[5] = {0, 60, 220, 380, kW};
constexpr const char* kTitulosCorrecao[4] = {"ITEM", "GRUPO", "CAMPO", "VALOR"};
constexpr double kTamanhoCorrecao = 11;
constexpr double kTamanhoMinimoCorrecao = 9;

// Title and key words of a PDF made with the document's data; without one they keep their
// design values.
void InformarDocumento(report::TPDFFilter& filtro, const std::string& titulo,
                       const fiscal::TCTe* cte) {
  if (!cte) return;
  const std::string numero = Numero9(cte->ide().nCT);
  filtro.DocumentInfo.Title = titulo + numero;
  filtro.DocumentInfo.KeyWords =
      "Número:" + numero +
      "; Data de emissão: " + fiscal::DataParaTexto(cte->ide().dhEmi, "DD/MM/YYYY") +
      "; Destinatário: " + cte->dest().xNome + "; CNPJ: " + cte->dest().CNPJCPF;
}

void ImprimirOuMostrar(report::TReport& relatorio, const std::string& impressora, int copias,
                       bool preview) {
  // The printer choice is the process's: a printer named here stays chosen for later prints.
  if (!impressora.empty()) report::Printer().PrinterName = impressora;
  // Zero or a negative number of copies prints one. Like the printer's name, the count is set on
  // the shared printer object.
  report::Printer().Copies = std::max(1, copias);
  relatorio.PrintDialog = false;
  if (preview)
    relatorio.Preview();
  else
    relatorio.Print();
}

// The value labels of one party's block, kept so that PreencherBloco can fill them at print time.
// The band owns the labels; these pointers are valid as long as it is.
struct TBlocoParte {
  TLabel* nome = nullptr;
  TLabel* cnpj = nullptr;
  TLabel* endereco = nullptr;
  TLabel* bairro = nullptr;
  TLabel* cep = nullptr;
  TLabel* municipio = nullptr;
  TLabel* fone = nullptr;
  TLabel* ie = nullptr;
};

// Draws the empty block, 120 high: a title line, then three rows of fields 34 high at 18, 52 and
// 86, so the last row ends at 120, level with the frame. The two bands that use it are created
// with that same height.
TBlocoParte MontarBloco(TBand& b, const char* titulo, const char* legendaCNPJ) {
  TBlocoParte p;
  Moldura(b, 0, 0, kW, 120);
  Texto(b, 2, 2, kW - 4, 14, titulo, 11, kTimes, true);
  p.nome = &Campo(b, 0, 18, 541, 34, "NOME / RAZÃO SOCIAL", 11);
  p.cnpj = &Campo(b, 541, 18, kW - 541, 34, legendaCNPJ, 11);
  p.endereco = &Campo(b, 0, 52, 441, 34, "ENDEREÇO", 11);
  p.bairro = &Campo(b, 441, 52, 200, 34, "BAIRRO", 11);
  p.cep = &Campo(b, 641, 52, kW - 641, 34, "CEP", 11);
  p.municipio = &Campo(b, 0, 86, 341, 34, "MUNICÍPIO", 11);
  p.fone = &Campo(b, 341, 86, 200, 34, "FONE / FAX", 11);
  p.ie = &Campo(b, 541, 86, kW - 541, 34, "INSCRIÇÃO ESTADUAL", 11);
  return p;
}

// A template because issuer, sender, receiver and the others have types of their own, with
// addresses of their own, that share the member names read here. The document number and the
// telephone are passed apart since they sit in different places: the issuer has CNPJ and keeps the
// telephone in its address, the other parties have CNPJCPF and a telephone of their own.
template <class TParty, class TEnder>
void PreencherBloco(const TBlocoParte& p, const TParty& parte, const std::string& cnpjcpf,
                    const TEnder& e, const std::string& fone) {
  p.nome->Caption = parte.xNome;
  p.cnpj->Caption = fiscal::MascararCNPJOuCPF(cnpjcpf);
  p.endereco->Caption = Juntar({Logradouro(e), e.xCpl}, " - ");
  p.bairro->Caption = e.xBairro;
  p.cep->Caption = Cep(e.CEP);
  p.municipio->Caption = MunicipioUF(e);
  p.fone->Caption = fiscal::MascararTelefone(fone, "");
  p.ie->Caption = parte.IE;
}

// Whatever is not production is labelled as without fiscal value, so an unset or unexpected
// environment does not pass for a valid one.
std::string Ambiente(fiscal::TpcnTipoAmbiente tpAmb) {
  return tpAmb == fiscal::taProducao ? "PRODUÇÃO" : "HOMOLOGAÇÃO - SEM VALOR FISCAL";
}

}  // namespace

// ---- event report ----------------------------------------------------------------------------

TfrmCTeDAEventoRL::TfrmCTeDAEventoRL()
    : cdsDocumentos_(std::make_unique<report::TClientDataSet>()),
      Datasource1_(std::make_unique<report::TDataSource>()),
      RLPDFFilter1_(std::make_unique<report::TPDFFilter>()),
      RLCTeEvento_(std::make_unique<report::TReport>()) {
  // The documents dataset of the design: never filled, bound to nothing the report runs over.
  const char* campos[6] = {"TIPO_1", "CNPJCPF_1", "DOCUMENTO_1",
                           "TIPO_2", "CNPJCPF_2", "DOCUMENTO_2"};
  const int larguras[6] = {14, 70, 33, 14, 70, 33};
  for (int i = 0; i < 6; ++i) cdsDocumentos_->AddFieldDef(campos[i], larguras[i]);
  cdsDocumentos_->CreateDataSet();
  Datasource1_->SetDataSet(cdsDocumentos_.get());
  // Design margins in millimetres; the portrait layout replaces them with the form's own before
  // printing.
  RLCTeEvento_->Margins = {7, 7, 7, 7};
  RLPDFFilter1_->DisplayName = "Documento PDF";
}

TfrmCTeDAEventoRL::~TfrmCTeDAEventoRL() {
  RLCTeEvento_.reset();
  cdsDocumentos_.reset();
}

// Stores addresses, not copies, of the event and the CT-e: both must outlive the form, whose
// handlers read them while the report runs. The margins are only stored here and reach the report
// in its BeforePrint. A null ACTe leaves FCTe as the factory set it, and bands that need a CT-e
// are then skipped.
std::unique_ptr<TfrmCTeDAEventoRL> TfrmCTeDAEventoRL::Preparar(
    TClasse Classe, const cte::TInfEventoCollectionItem& AEventoCTe, const std::string& ALogo,
    const std::string& ASistema, const std::string& AUsuario, double AMargemSuperior,
    double AMargemInferior, double AMargemEsquerda, double AMargemDireita,
    const fiscal::TCTe* ACTe) {
  std::unique_ptr<TfrmCTeDAEventoRL> form = Classe();
  form->FEventoCTe = &AEventoCTe;
  form->FLogo = ALogo;
  form->FSistema = ASistema;
  form->FUsuario = AUsuario;
  form->FMargemSuperior = AMargemSuperior;
  form->FMargemInferior = AMargemInferior;
  form->FMargemEsquerda = AMargemEsquerda;
  form->FMargemDireita = AMargemDireita;
  if (ACTe) form->FCTe = ACTe;
  return form;
}

void TfrmCTeDAEventoRL::Imprimir(TClasse Classe, const cte::TInfEventoCollectionItem& AEventoCTe,
                                 const std::string& ALogo, int ANumCopias,
                                 const std::string& ASistema, const std::string& AUsuario,
                                 bool AMostrarPreview, double AMargemSuperior,
                                 double AMargemInferior, double AMargemEsquerda,
                                 double AMargemDireita, const std::string& AImpressora,
                                 const fiscal::TCTe* ACTe) {
  auto form = Preparar(Classe, AEventoCTe, ALogo, ASistema, AUsuario, AMargemSuperior,
                       AMargemInferior, AMargemEsquerda, AMargemDireita, ACTe);
  form->FNumCopias = ANumCopias;
  form->FMostrarPreview = AMostrarPreview;
  form->FImpressora = AImpressora;
  // The form is local and is destroyed on return, after the print or preview call has come back.
  ImprimirOuMostrar(form->RLCTeEvento(), AImpressora, ANumCopias, AMostrarPreview);
}

void TfrmCTeDAEventoRL::SavePDF(TClasse Classe, const cte::TInfEventoCollectionItem& AEventoCTe,
                                const std::string& ALogo, const std::string& AFile,
                                const std::string& ASistema, const std::string& AUsuario,
                                double AMargemSuperior, double AMargemInferior,
                                double AMargemEsquerda, double AMargemDireita,
                                const fiscal::TCTe* ACTe) {
  auto form = Preparar(Classe, AEventoCTe, ALogo, ASistema, AUsuario, AMargemSuperior,
                       AMargemInferior, AMargemEsquerda, AMargemDireita, ACTe);
  InformarDocumento(form->RLPDFFilter1(), "DACTE - Conhecimento nº ", ACTe);
  form->RLPDFFilter1().FileName = AFile;
  // Pages have to be prepared before the filter can write them, and the file name and document
  // data are set on the filter before it runs.
  form->RLCTeEvento().Prepare();
  form->RLPDFFilter1().FilterPages(form->RLCTeEvento());
}

// The controls whose content, visibility or size the handlers change after the layout is built;
// the bands own them. `correcao` holds the columns of the fixed corrections box, while `linha`,
// `divisor` and `linhaMoldura` belong to the single row reused for corrections that do not fit
// there. Four columns have three lines between them, hence three dividers.
struct TfrmCTeDAEventoRLRetrato::TControles {
  TLabel* titulo[3] = {};
  TLabel* modelo = nullptr;
  TLabel* serie = nullptr;
  TLabel* numero = nullptr;
  TLabel* emissao = nullptr;
  TLabel* chave = nullptr;
  report::TBarcode128C* barras = nullptr;
  TBlocoParte emitente, tomador;
  TLabel* eventoTitulo = nullptr;
  TLabel* orgao = nullptr;
  TLabel* ambiente = nullptr;
  TLabel* dhEvento = nullptr;
  TLabel* tipoEvento = nullptr;
  TLabel* descricao = nullptr;
  TLabel* sequencia = nullptr;
  TLabel* status = nullptr;
  TLabel* protocolo = nullptr;
  TLabel* condicoesTitulo = nullptr;
  TMemo* condicoes = nullptr;
  TLabel* homologacao = nullptr;
  TMemo* correcao[4] = {};
  TMemo* linha[4] = {};
  TDraw* divisor[3] = {};
  TDraw* linhaMoldura = nullptr;
  TLabel* sistema = nullptr;
};

// Defined here, not in the class, because destroying c_ needs the complete TControles, which this
// source file alone defines.
TfrmCTeDAEventoRLRetrato::~TfrmCTeDAEventoRLRetrato() = default;

// Has the signature TClasse calls for, so it can be passed to Imprimir or SavePDF. The layout is
// built after construction, on the heap object whose address the handlers capture; the form must
// not be moved afterwards.
std::unique_ptr<TfrmCTeDAEventoRL> TfrmCTeDAEventoRLRetrato::Criar() {
  auto form = std::make_unique<TfrmCTeDAEventoRLRetrato>();
  form->CriarLayout();
  return form;
}

// Answers the code to print when the event must not be treated as its tpEvento says, and an empty
// text when it may. Callers use the emptiness as the test, so a type that is unknown has to give
// some text, if only "?".
std::string TfrmCTeDAEventoRLRetrato::CodigoDesconhecido() const {
  const cte::TInfEvento& ev = FEventoCTe->InfEvento;
  // A type without a code here: the code read, else the one its Id carries.
  if (fiscal::TpEventoParaCodigo(ev.tpEvento).empty()) {
    if (!ev.codigoTpEvento.empty()) return ev.codigoTpEvento;
    // The Id is "ID" followed by the six digits of the type: "ID123456..." gives "123456". A
    // shorter or non-numeric piece is refused and ends as "?".
    const std::string codigo = ev.Id.starts_with("ID") ? ev.Id.substr(2, 6) : std::string();
    return codigo.size() == 6 && fiscal::TextoEhNumerico(codigo) ? codigo : std::string("?");
  }
  // An event typed as a correction letter is checked against its own Id. If the Id carries six
  // other digits, those are returned and the event is printed as unknown, not as a correction. An
  // Id under 8 characters (2 of prefix and 6 of code), without the prefix or without digits there
  // proves nothing, and the type stands.
  if (ev.tpEvento != fiscal::teCCe || ev.Id.size() < 8 || !ev.Id.starts_with("ID")) return {};
  const std::string codigo = ev.Id.substr(2, 6);
  if (!fiscal::TextoEhNumerico(codigo) || codigo == fiscal::TpEventoParaCodigo(fiscal::teCCe))
    return {};
  return codigo;
}

std::string TfrmCTeDAEventoRLRetrato::DescricaoDoEvento() const {
  // A type the table gives a code but no description (an event of another system) is described
  // by the description it carries.
  try {
    return FEventoCTe->InfEvento.DescEvento();
  } catch (const cte::EventoException&) {
    return FEventoCTe->InfEvento.detEvento().descEvento;
  }
}

// Takes the name the authority's reply gives; failing that, the carried description for an unknown
// code or DescricaoDoEvento for a known one. The unknown case is tested first so that an event
// mistyped as a correction letter is not named after it. If all are blank the title is "EVENTO".
std::string TfrmCTeDAEventoRLRetrato::TituloEvento() const {
  std::string nome = rtl::Trim(FEventoCTe->RetInfEvento.xEvento);
  if (nome.empty() && !CodigoDesconhecido().empty())
    nome = rtl::Trim(FEventoCTe->InfEvento.detEvento().descEvento);
  else if (nome.empty())
    nome = rtl::Trim(DescricaoDoEvento());
  return nome.empty() ? std::string("EVENTO") : rtl::AnsiUpperCase(nome);
}

// Builds the bands in the order they are listed and hooks their handlers; nothing of the event is
// read yet, since Preparar sets it later. Column headers come back on new pages, which is why most
// of them test continuacao_.
void TfrmCTeDAEventoRLRetrato::CriarLayout() {
  c_ = std::make_unique<TControles>();
  TControles& c = *c_;
  report::TReport& r = RLCTeEvento();
  r.PageSetup.PaperSize = report::TPaperSize::fpA4;
  // Drives the detail band: one row for each correction that did not fit in the box, holding its
  // index. With no rows the report has no correction lines after the box.
  cdsCorrecoes_ = std::make_unique<report::TClientDataSet>();
  cdsCorrecoes_->AddFieldDef("INDICE", 10);
  cdsCorrecoes_->CreateDataSet();
  dsCorrecoes_ = std::make_unique<report::TDataSource>();
  dsCorrecoes_->SetDataSet(cdsCorrecoes_.get());
  r.SetDataSource(dsCorrecoes_.get());
  // Runs before any band and clears what an earlier run of the same form left, so overflow rows
  // are not added twice. The corrections box fills the dataset afterwards, ahead of the detail
  // band that reads it.
  r.BeforePrint = [this](report::TReport& rel, bool&) {
    cdsCorrecoes_->EmptyDataSet();
    continuacao_ = false;
    linhasImpressas_ = 0;
    rel.Title = "Evento: " + Numero9(FEventoCTe->InfEvento.nSeqEvento);
    // The form's margins are a tenth of the report's millimetres: 0.7 becomes 7 mm. The order is
    // left, top, right, bottom, and the assignment must precede BandWidthPx below, which depends
    // on it.
    rel.Margins = {FMargemEsquerda * 10, FMargemSuperior * 10, FMargemDireita * 10,
                   FMargemInferior * 10};
    // Margins wider than the design's ran its right side (frames, the key's barcode) off the
    // page: the bands are drawn narrower, as wide as the margins leave.
    const double escala = std::clamp(rel.BandWidthPx() / kW, 0.0, 1.0);
    // Scales from the recorded design values, not the current ones, so repeated runs do not shrink
    // the controls further. With 700 pixels left the factor is 700/741, about 0.945: a field at
    // 541 and 200 wide goes to about 511 and 189. The factor stops at 1, so a wider band is not
    // filled, and heights and font sizes stay as designed.
    for (const TDesenho& d : desenho_) {
      d.controle->Left = d.esquerda * escala;
      d.controle->Width = d.largura * escala;
    }
  };
  // A type not known here is none of those the bands treat on their own.
  auto tipo = [this] {
    return CodigoDesconhecido().empty() ? FEventoCTe->InfEvento.tpEvento : fiscal::teNaoConhecido;
  };

  {
    TBand& b = r.AddBand(TBandType::btHeader, "rlb_01_Titulo", 73);
    Moldura(b, 0, 0, kW, 73);
    c.titulo[0] = &Texto(b, 0, 6, kW, 20, "CARTA DE CORREÇÃO ELETRÔNICA", 16, kTimes, true,
                         TAlignment::taCenter);
    c.titulo[1] = &Texto(b, 0, 30, kW, 14,
                         "Não possui valor fiscal, simples representação da CC-e indicada abaixo.",
                         11, kTimes, false, TAlignment::taCenter);
    c.titulo[2] = &Texto(b, 0, 50, kW, 14,
                         "CONSULTE A AUTENTICIDADE DA CARTA DE CORREÇÃO ELETRÔNICA NO SITE DA "
                         "SEFAZ AUTORIZADORA.",
                         11, kTimes, false, TAlignment::taCenter);
    // The captions set above are the design's; this handler replaces all three at each printing of
    // the header.
    b.BeforePrint = [this, tipo](TBand&, bool&) {
      static const struct {
        fiscal::TpcnTpEvento tipo;
        const char* linhas[3];
      } kTitulos[] = {
          {fiscal::teCCe,
           {"CARTA DE CORREÇÃO ELETRÔNICA",
            "Não possui valor fiscal, simples representação da CC-e indicada abaixo.",
            "CONSULTE A AUTENTICIDADE DA CARTA DE CORREÇÃO ELETRÔNICA NO SITE DA SEFAZ "
            "AUTORIZADORA."}},
          {fiscal::teCancelamento,
           {"CANCELAMENTO",
            "Não possui valor fiscal, simples representação do Cancelamento indicado abaixo.",
            "CONSULTE A AUTENTICIDADE DO CANCELAMENTO NO SITE DA SEFAZ AUTORIZADORA."}},
          {fiscal::teEPEC,
           {"EVENTO PRÉVIO DE EMISSÃO EM CONTINGÊNCIA - EPEC",
            "Não possui valor fiscal, simples representação da EPEC indicada abaixo.",
            "CONSULTE A AUTENTICIDADE DA EPEC NO SITE DA SEFAZ VIRTUAL DE CONTINGÊNCIA DO "
            "RS/SP."}},
          {fiscal::tePrestDesacordo,
           {"PRESTAÇÃO DE SERVIÇO EM DESACORDO",
            "Não possui valor fiscal, simples representação do evento indicado abaixo.",
            "CONSULTE A AUTENTICIDADE DA PRESTAÇÃO DE SERVIÇO EM DESACORDO NO SITE DA SEFAZ "
            "AUTORIZADORA."}},
      };
      // Any other event is named by its own description, never as a correction letter.
      const std::string nome = TituloEvento();
      c_->titulo[0]->Caption = nome;
      c_->titulo[1]->Caption =
          "Não possui valor fiscal, simples representação do evento indicado abaixo.";
      c_->titulo[2]->Caption = "CONSULTE A AUTENTICIDADE DO EVENTO NO SITE DA SEFAZ AUTORIZADORA.";
      // The generic captions are already in place, so a type found in the table overrides all
      // three lines and any other keeps them.
      for (const auto& t : kTitulos)
        if (t.tipo == tipo())
          for (int i = 0; i < 3; ++i) c_->titulo[i]->Caption = t.linhas[i];
    };
  }
  {
    TBand& b = r.AddBand(TBandType::btTitle, "rlb_02_Documento", 90);
    Moldura(b, 0, 0, kW, 90);
    Texto(b, 2, 2, 400, 14, "CONHECIMENTO DE TRANSPORTE ELETRÔNICO - CT-e", 11, kTimes, true);
    c.modelo = &Campo(b, 0, 18, 60, 34, "MODELO", 11);
    c.serie = &Campo(b, 60, 18, 60, 34, "SÉRIE", 11);
    c.numero = &Campo(b, 120, 18, 120, 34, "NÚMERO", 11);
    c.emissao = &Campo(b, 240, 18, 160, 34, "DATA E HORA DE EMISSÃO", 11);
    c.chave = &Campo(b, 0, 52, 400, 38, "Chave de acesso", 11);
    c.barras = &b.Add<report::TBarcode128C>(410, 20, 325, 60);
    b.BeforePrint = [this](TBand&, bool& p) {
      // Without a CT-e there is nothing to identify, and the whole band is left out.
      p = FCTe != nullptr;
      if (!p) return;
      const fiscal::TCTe& cte = *FCTe;
      c_->modelo->Caption = std::to_string(cte.ide().modelo);
      c_->serie->Caption = std::to_string(cte.ide().serie);
      c_->numero->Caption = Numero9(cte.ide().nCT);
      c_->emissao->Caption = fiscal::DataHoraParaTexto(cte.ide().dhEmi);
      // Keeps the digits of the Id alone, which drops its "CTe" prefix and leaves the access key.
      const std::string chave = fiscal::ExtrairDigitos(cte.infCTe().Id);
      c_->chave->Caption = fiscal::AgruparChaveAcesso(chave);
      // The barcode is given a complete key of 44 digits or nothing; Code 128 C encodes digits in
      // pairs, so the length matters. The text field above still shows whatever digits there were.
      c_->barras->SetCaption(chave.size() == 44 ? chave : "");
    };
  }
  {
    TBand& b = r.AddBand(TBandType::btColumnHeader, "rlb_03_Emitente", 120);
    c.emitente = MontarBloco(b, "EMITENTE", "CNPJ");
    b.BeforePrint = [this](TBand&, bool& p) {
      // Printed until the overflow rows begin; from then on new pages carry the short continuation
      // heading in place of the party and event blocks.
      p = FCTe != nullptr && !continuacao_;
      if (p)
        PreencherBloco(c_->emitente, FCTe->emit(), FCTe->emit().CNPJ, FCTe->emit().enderEmit(),
                       FCTe->emit().enderEmit().fone);
    };
  }
  {
    TBand& b = r.AddBand(TBandType::btColumnHeader, "rlb_04_Tomador", 120);
    c.tomador = MontarBloco(b, "TOMADOR DO SERVIÇO", "CNPJ / CPF");
    b.BeforePrint = [this](TBand&, bool& p) {
      p = FCTe != nullptr && !continuacao_;
      if (!p) return;
      const fiscal::TCTe& cte = *FCTe;
      const TBlocoParte& t = c_->tomador;
      // Some paths below fill nothing (another model, or a role not listed), so the labels are
      // emptied first rather than keep an earlier content.
      for (TLabel* l : {t.nome, t.cnpj, t.endereco, t.bairro, t.cep, t.municipio, t.fone, t.ie})
        l->Caption.clear();
      // Model 67 carries its taker as a party of its own. Model 57 either describes the taker in
      // full in toma4, recognised by its name being filled, or just names a role in toma03 that
      // points to a party already in the document.
      if (cte.ide().modelo == 67) {
        PreencherBloco(t, cte.toma(), cte.toma().CNPJCPF, cte.toma().enderToma(), cte.toma().fone);
      } else if (cte.ide().modelo == 57) {
        const auto& toma4 = cte.ide().toma4();
        if (!toma4.xNome.empty()) {
          PreencherBloco(t, toma4, toma4.CNPJCPF, toma4.enderToma(), toma4.fone);
        } else {
          // The role selects whose data is copied into the block: sender, dispatcher, receiver or
          // addressee. Another value leaves the block blank, though the band still prints.
          switch (cte.ide().toma03().Toma) {
            case fiscal::tmRemetente:
              PreencherBloco(t, cte.rem(), cte.rem().CNPJCPF, cte.rem().enderReme(),
                             cte.rem().fone);
              break;
            case fiscal::tmExpedidor:
              PreencherBloco(t, cte.exped(), cte.exped().CNPJCPF, cte.exped().enderExped(),
                             cte.exped().fone);
              break;
            case fiscal::tmRecebedor:
              PreencherBloco(t, cte.receb(), cte.receb().CNPJCPF, cte.receb().enderReceb(),
                             cte.receb().fone);
              break;
            case fiscal::tmDestinatario:
              PreencherBloco(t, cte.dest(), cte.dest().CNPJCPF, cte.dest().enderDest(),
                             cte.dest().fone);
              break;
            default:
              break;
          }
        }
      }
    };
  }
  {
    TBand& b = r.AddBand(TBandType::btColumnHeader, "rlb_05_Evento", 120);
    Moldura(b, 0, 0, kW, 120);
    c.eventoTitulo = &Texto(b, 2, 2, kW - 4, 14, "", 11, kTimes, true);
    c.orgao = &Campo(b, 0, 18, 100, 34, "ORGÃO", 11);
    c.ambiente = &Campo(b, 100, 18, 300, 34, "AMBIENTE", 11);
    c.dhEvento = &Campo(b, 400, 18, kW - 400, 34, "DATA E HORA DE EMISSÃO DO EVENTO", 11);
    c.tipoEvento = &Campo(b, 0, 52, 100, 34, "EVENTO", 11);
    c.descricao = &Campo(b, 100, 52, 500, 34, "DESCRIÇÃO DO EVENTO", 11);
    c.sequencia = &Campo(b, 600, 52, kW - 600, 34, "SEQUÊNCIA DO EVENTO", 11);
    c.status = &Campo(b, 0, 86, 441, 34, "STATUS", 11);
    c.protocolo = &Campo(b, 441, 86, kW - 441, 34, "N° PROTOCOLO", 11);
    b.BeforePrint = [this, tipo](TBand&, bool& p) {
      p = !continuacao_;
      if (!p) return;
      const cte::TInfEvento& ev = FEventoCTe->InfEvento;
      const cte::TRetInfEvento& ret = FEventoCTe->RetInfEvento;
      // Uses the checked type, not ev.tpEvento, so an event whose Id contradicts its type falls to
      // the default and is titled by its own name.
      switch (tipo()) {
        case fiscal::teCancelamento:
          c_->eventoTitulo->Caption = "CANCELAMENTO";
          break;
        case fiscal::teEPEC:
          c_->eventoTitulo->Caption = "EVENTO PRÉVIO DE EMISSÃO EM CONTINGÊNCIA";
          break;
        case fiscal::tePrestDesacordo:
          c_->eventoTitulo->Caption = "PRESTAÇÃO DE SERVIÇO EM DESACORDO";
          break;
        case fiscal::teCCe:
          c_->eventoTitulo->Caption = "CARTA DE CORREÇÃO ELETRÔNICA";
          break;
        default:
          c_->eventoTitulo->Caption = TituloEvento();
          break;
      }
      // An event read without its authority, whose key names no state, prints none; so does an
      // EPEC whose key names a state no contingency service covers (no authority, 0).
      c_->orgao->Caption.clear();
      try {
        if (const int32_t orgao = ev.cOrgao(); orgao != 0)
          c_->orgao->Caption = std::to_string(orgao);
      } catch (const cte::EventoException&) {
      }
      c_->ambiente->Caption = Ambiente(ev.tpAmb);
      // No date (0) prints none.
      auto dataHora = [](rtl::TDateTime d) {
        return d != 0 ? fiscal::DataHoraParaTexto(d) : std::string();
      };
      c_->dhEvento->Caption = dataHora(ev.dhEvento);
      // For an unknown code the table is not consulted: both the code and the description come
      // from what the event itself carries. Asking TipoEvento() here would describe the type the
      // check has just rejected.
      if (const std::string codigo = CodigoDesconhecido(); !codigo.empty()) {
        c_->tipoEvento->Caption = codigo;
        c_->descricao->Caption = ev.detEvento().descEvento;
      } else {
        c_->tipoEvento->Caption = ev.TipoEvento();
        c_->descricao->Caption = DescricaoDoEvento();
      }
      c_->sequencia->Caption = std::to_string(ev.nSeqEvento);
      c_->status->Caption = std::to_string(ret.cStat) + " - " + ret.xMotivo;
      c_->protocolo->Caption = Juntar({ret.nProt, dataHora(ret.dhRegEvento)}, " ");
    };
  }
  {
    // The memo takes 18 to 108 and the homologation warning 110 to 134, so the warning can be
    // shown or hidden without moving the text.
    TBand& b = r.AddBand(TBandType::btColumnHeader, "rlb_06_Condicoes", 137);
    Moldura(b, 0, 0, kW, 137);
    c.condicoesTitulo = &Texto(b, 2, 2, kW - 4, 14, "CONDICÕES DE USO", 11, kTimes, true);
    c.condicoes = &Memo(b, 4, 18, kW - 8, 90, 9, kTimes, false);
    c.homologacao = &Texto(b, 0, 110, kW, 24, "AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL", 18,
                           kArial, true, TAlignment::taCenter);
    b.BeforePrint = [this, tipo](TBand&, bool& p) {
      if (continuacao_) {
        p = false;
        return;
      }
      const cte::TInfEvento& ev = FEventoCTe->InfEvento;
      const cte::TDetEvento& det = ev.detEvento();
      const bool homologacao = ev.tpAmb == fiscal::taHomologacao;
      // The warning follows the event's environment for all types, apart from which text the memo
      // above it holds.
      c_->homologacao->Visible = homologacao;
      c_->condicoes->Visible = true;
      std::vector<std::string>& l = c_->condicoes->Lines;
      // The memo is reused between runs, and the default branch below returns without assigning
      // lines.
      l.clear();
      switch (tipo()) {
        case fiscal::teCCe:
          c_->condicoesTitulo->Caption = "CONDIÇÕES DE USO";
          l = {
              "A Carta de Correção e disciplinada pelo Art. 58-B do CONVENIO/SINIEF 06/89: Fica "
              "permitida a utilizacao de carta de correcao, para regularização",
              "de erro ocorrido na emissão de documentos fiscais relativos a prestação de "
              "serviço de transporte, desde que o erro nao esteja relacionado com:",
              "I - as variaveis que determinam o valor do imposto tais como: base de calculo, "
              "alíquota, diferença de preço, quantidade, valor da prestação;",
              "II - a correção de dados cadastrais que implique mudanca do emitente, tomador, "
              "remetente ou do destinatário;",
              "III - a data de emissão ou de saída."};
          break;
        case fiscal::teCancelamento:
          c_->condicoesTitulo->Caption = "DESCRIÇÃO";
          l = {"Protocolo do CTe Cancelado: " + det.nProt,
               "Motivo do Cancelamento    : " + det.xJust,
               "Chave do CTe Cancelado    : " + ev.chCTe};
          break;
        case fiscal::teEPEC: {
          c_->condicoesTitulo->Caption = "DESCRIÇÃO";
          // Two decimals and at least one digit before them, with no thousands separator; the
          // decimal mark comes from the format settings.
          auto valor = [](const rtl::Currency& v) {
            return rtl::FormatCurr("#0.00", v, rtl::FormatSettings());
          };
          l = {"Motivo do EPEC     : " + det.xJust, "Valor do ICMS      : " + valor(det.vICMS),
               "Valor da Prestação : " + valor(det.vTPrest),
               "Valor da Carga     : " + valor(det.vCarga),
               "UF de inicio/fim da prestação: " + det.UFIni + " / " + det.UFFim};
          break;
        }
        case fiscal::tePrestDesacordo:
          c_->condicoesTitulo->Caption = "JUSTIFICATIVA";
          l = {det.xOBS};
          break;
        default:
          // Other types print the band in homologation only, over a hidden memo.
          c_->condicoesTitulo->Caption = "CONDICÕES DE USO";
          c_->condicoes->Visible = false;
          p = homologacao;
          return;
      }
      p = true;
    };
  }
  {
    // A box of fixed height: captions at 18, text from 28 to 348, column lines from 16 down to the
    // frame's end at 352. What does not fit is not cut but handed on through cdsCorrecoes_ to the
    // detail band.
    TBand& b = r.AddBand(TBandType::btColumnHeader, "rlb_07_Correcao", 352);
    Moldura(b, 0, 0, kW, 352);
    Texto(b, 2, 2, kW - 4, 14, "CORREÇÃO", 11, kTimes, true);
    const double* ls = kColunasCorrecao;
    // Each column lies between two neighbouring edges with 2 pixels free on either side: the first
    // is 56 wide at 2, the last 357 wide at 382. No line is drawn at the first edge, where the
    // frame already is.
    for (int i = 0; i < 4; ++i) {
      Legenda(b, ls[i] + 2, 18, ls[i + 1] - ls[i] - 4, kTitulosCorrecao[i]);
      c.correcao[i] =
          &Memo(b, ls[i] + 2, 28, ls[i + 1] - ls[i] - 4, 320, kTamanhoCorrecao, kTimes, false);
      c.correcao[i]->MinFontSize = kTamanhoMinimoCorrecao;
      if (i) LinhaV(b, ls[i], 16, 336);
    }
    LinhaH(b, 0, 16, kW);
    b.BeforePrint = [this, tipo](TBand&, bool& p) {
      // Only correction letters have this box, and it is not repeated once the overflow rows have
      // started.
      p = tipo() == fiscal::teCCe && !continuacao_;
      if (!p) return;
      TMemo* const(&colunas)[4] = c_->correcao;
      const auto& correcoes = FEventoCTe->InfEvento.detEvento().infCorrecao();
      const int total = correcoes.Count();
      // Text of one cell by correction and column, shared by the measuring and the filling below
      // so that both work on the same values.
      auto celula = [&](int linha, int coluna) -> std::string {
        const auto& k = correcoes.Items(linha);
        switch (coluna) {
          case 0:
            return std::to_string(k.nroItemAlterado);
          case 1:
            return k.grupoAlterado;
          case 2:
            return k.campoAlterado;
          default:
            return k.valorAlterado;
        }
      };
      // The first `quantas` corrections laid out from `tamanho` down; true when the box holds
      // them.
      auto montar = [&](int quantas, double tamanho) {
        // Every attempt starts from empty memos at the given size, so it can be repeated with
        // fewer corrections without traces of the last one.
        for (TMemo* m : colunas) {
          m->Lines.clear();
          m->Font.Size = tamanho;
        }
        for (int i = 0; i < quantas; ++i)
          for (int k = 0; k < 4; ++k) colunas[k]->Lines.push_back(celula(i, k));
        // A long value wraps: the item, group and field of each correction stay on its first
        // line.
        AlinharColunas({colunas[0], colunas[1], colunas[2], colunas[3]});
        // Measured after the alignment, which may change the text's height. The slack of 0.01
        // keeps a rounding difference from rejecting a text that fits exactly.
        for (const TMemo* m : colunas)
          if (AlturaTexto(*m) > m->Height + 0.01) return false;
        return true;
      };
      // The usual case: everything fits, the dataset stays empty and no detail row follows.
      if (montar(total, kTamanhoCorrecao)) return;
      // Not even at the smallest readable size: the box takes the corrections that fit at that
      // size, and the rest follow in rows of their own.
      const double linha = AlturaLinha(colunas[0]->Font);
      int cabem = 0;
      for (int usadas = 0; cabem < total; ++cabem) {
        int maior = 1;
        for (int k = 0; k < 4; ++k)
          maior = std::max(maior, LinhasQuebradas(*colunas[k], celula(cabem, k)));
        if ((usadas + maior) * linha > colunas[0]->Height + 0.01) break;
        usadas += maior;
      }
      while (cabem > 0 && !montar(cabem, kTamanhoMinimoCorrecao)) --cabem;
      // The loop above verifies the estimate with a real layout and gives up one correction at a
      // time. If not even the first fits, this call empties the memos of the failed attempt, and
      // the box prints without text while all corrections go to the rows.
      if (cabem == 0) montar(0, kTamanhoMinimoCorrecao);
      // Stores the positions, as text, of the corrections left over, in their order: with 5 in all
      // and 2 in the box, the rows are 2, 3 and 4. The detail band uses the position to fetch the
      // correction again.
      for (int i = cabem; i < total; ++i) {
        cdsCorrecoes_->Append();
        cdsCorrecoes_->FieldByName("INDICE").SetAsString(std::to_string(i));
        cdsCorrecoes_->Post();
      }
    };
  }
  {
    // Heads the rows of corrections on the pages they go on to.
    TBand& b = r.AddBand(TBandType::btColumnHeader, "rlb_07_CorrecaoContinua", 30);
    Moldura(b, 0, 0, kW, 30);
    Texto(b, 2, 2, kW - 4, 14, "CORREÇÃO (CONTINUAÇÃO)", 11, kTimes, true);
    const double* ls = kColunasCorrecao;
    for (int i = 0; i < 4; ++i) {
      Legenda(b, ls[i] + 2, 18, ls[i + 1] - ls[i] - 4, kTitulosCorrecao[i]);
      if (i) LinhaV(b, ls[i], 16, 14);
    }
    LinhaH(b, 0, 16, kW);
    b.BeforePrint = [this](TBand&, bool& p) {
      // On the first page continuacao_ is still false, so the rows that follow the box directly
      // get no second heading. The count of printed rows stops the heading on a page where no row
      // is left to come, such as one holding just the closing band.
      p = continuacao_ && linhasImpressas_ < cdsCorrecoes_->RecordCount();
    };
  }
  {
    // One correction the box above could not hold, in the box's columns at its smallest size.
    TBand& b = r.AddBand(TBandType::btDetail, "rlb_07_CorrecaoLinha", 20);
    // Framed as wide as the box above, whatever the margins leave to the band.
    c.linhaMoldura = &Moldura(b, 0, 0, kW, 20);
    const double* ls = kColunasCorrecao;
    for (int i = 0; i < 4; ++i) {
      c.linha[i] =
          &Memo(b, ls[i] + 2, 2, ls[i + 1] - ls[i] - 4, 16, kTamanhoMinimoCorrecao, kTimes, false);
      c.linha[i]->MinFontSize = kTamanhoMinimoCorrecao;
      // The lines are kept, shifted by one since the first edge has none, because their height has
      // to follow the row's.
      if (i) c.divisor[i - 1] = &LinhaV(b, ls[i], 0, 20);
    }
    b.BeforePrint = [this](TBand& band, bool&) {
      // Set by the first overflow row, after the first page's headers have printed; later pages
      // then show just the continuation heading above the rows.
      continuacao_ = true;
      const auto& correcoes = FEventoCTe->InfEvento.detEvento().infCorrecao();
      const auto& k = correcoes.Items(std::stoi(cdsCorrecoes_->FieldByName("INDICE").AsString()));
      const std::string celulas[4] = {std::to_string(k.nroItemAlterado), k.grupoAlterado,
                                      k.campoAlterado, k.valorAlterado};
      // The tallest cell decides the height of the whole row.
      double altura = 0;
      for (int i = 0; i < 4; ++i) {
        c_->linha[i]->Lines = {celulas[i]};
        altura = std::max(altura, AlturaTexto(*c_->linha[i]));
      }
      // A row never runs past a page that holds only it: a longer value is cut there.
      report::TReport& rel = band.Report();
      // Height a row may take on a page of its own. The band is made 4 taller than its text, so
      // taking 8 off leaves 4 pixels spare.
      double pagina = rel.PageHeightPx() - report::MmToPx(rel.Margins.TopMargin) -
                      report::MmToPx(rel.Margins.BottomMargin) - 8;
      // Takes off the bands that share such a page: at their design heights the header (73), the
      // two footers (16 and 13) and the continuation heading (30), 132 in all. The other column
      // headers are not counted because they are suppressed by then.
      for (const auto& outra : rel.Bands())
        if (outra->BandType() == TBandType::btHeader ||
            outra->BandType() == TBandType::btColumnFooter ||
            outra->Name == "rlb_07_CorrecaoContinua")
          pagina -= outra->Height;
      // Rounded up with one pixel to spare, then held between 16 and the page's limit. A text 30.2
      // high gives 32 and a band of 36; one of 12 gives 16 and a band of 20, the designed size.
      // The lower bound is applied last, so it holds even if the margins leave almost no page.
      altura = std::max(16.0, std::min(std::ceil(altura) + 1, pagina));
      // The same controls serve all rows, so their heights are set anew each time; otherwise a
      // short row after a long one would keep the long one's height.
      for (TMemo* m : c_->linha) m->Height = altura;
      for (TDraw* d : c_->divisor) d->Height = altura + 4;
      c_->linhaMoldura->Height = altura + 4;
      band.Height = altura + 4;
    };
    // Counted after printing, so a row still to be printed remains pending for the continuation
    // heading's test.
    b.AfterPrint = [this](TBand&) { ++linhasImpressas_; };
  }
  // Two empty footers that just keep space at the foot of the column; their heights enter the row
  // limit calculated above.
  r.AddBand(TBandType::btColumnFooter, "rlb_08_HeaderItens", 16);
  r.AddBand(TBandType::btColumnFooter, "RLb_09_Itens", 13);
  {
    TBand& b = r.AddBand(TBandType::btSummary, "rlb_10_Sistema", 19);
    b.AlignToBottom = true;
    ImpressaoEm(b, 0, 4, 300, 12, 8);
    c.sistema = &Texto(b, 300, 4, kW - 300, 12, "", 8, kTimes, false, TAlignment::taRightJustify);
    // Read at print time because the system and user names are stored in the form after the layout
    // is built.
    b.BeforePrint = [this](TBand&, bool&) { c_->sistema->Caption = FSistema + " - " + FUsuario; };
  }
  // Records the design position and width of the controls for the scaling in the report's
  // BeforePrint. It has to stay last: a control added after it would keep its full width on narrow
  // pages. The list is only appended to, so the layout must be built once per form.
  for (const auto& banda : r.Bands())
    for (const auto& controle : banda->Controls())
      desenho_.push_back({controle.get(), controle->Left, controle->Width});
}

// ---- inutilização report ---------------------------------------------------------------------

TfrmCTeDAInutRL::TfrmCTeDAInutRL()
    : cdsItens_(std::make_unique<report::TClientDataSet>()),
      DataSource1_(std::make_unique<report::TDataSource>()),
      RLPDFFilter1_(std::make_unique<report::TPDFFilter>()),
      RLCTeInut_(std::make_unique<report::TReport>()) {
  // One row, so that the detail band prints once.
  cdsItens_->AddFieldDef("CODIGO", 60);
  cdsItens_->CreateDataSet();
  cdsItens_->LogChanges = false;
  cdsItens_->Append();
  cdsItens_->FieldByName("CODIGO").SetAsString("1");
  cdsItens_->Post();
  DataSource1_->SetDataSet(cdsItens_.get());
  RLCTeInut_->SetDataSource(DataSource1_.get());
  // Set in the constructor because the derived layout computes its column widths from the page
  // width these margins leave.
  RLCTeInut_->Margins = {10, 10, 10, 10};
  RLPDFFilter1_->DisplayName = "Documento PDF";
}

// Released from user to used: the report first, then the source it reads, then the dataset behind
// that source.
TfrmCTeDAInutRL::~TfrmCTeDAInutRL() {
  RLCTeInut_.reset();
  DataSource1_.reset();
  cdsItens_.reset();
}

// Keeps a pointer to the component, whose voiding data is read when the detail band prints; the
// component must outlive the form and already hold the reply. The margins are not taken here,
// unlike in the event report.
std::unique_ptr<TfrmCTeDAInutRL> TfrmCTeDAInutRL::Preparar(TClasse Classe, cte::TZefoCTe& AZefoCTe,
                                                           const std::string& ALogo,
                                                           const std::string& ASistema,
                                                           const std::string& AUsuario,
                                                           const fiscal::TCTe* ACTe) {
  std::unique_ptr<TfrmCTeDAInutRL> form = Classe();
  form->FZefoCTe = &AZefoCTe;
  form->FLogo = ALogo;
  form->FSistema = ASistema;
  form->FUsuario = AUsuario;
  if (ACTe) form->FCTe = ACTe;
  return form;
}

void TfrmCTeDAInutRL::Imprimir(TClasse Classe, cte::TZefoCTe& AZefoCTe, const std::string& ALogo,
                               int ANumCopias, const std::string& ASistema,
                               const std::string& AUsuario, bool AMostrarPreview,
                               double AMargemSuperior, double AMargemInferior,
                               double AMargemEsquerda, double AMargemDireita,
                               const std::string& AImpressora, const fiscal::TCTe* ACTe) {
  auto form = Preparar(Classe, AZefoCTe, ALogo, ASistema, AUsuario, ACTe);
  // Stored only: the layout keeps its own margins.
  form->FMargemSuperior = AMargemSuperior;
  form->FMargemInferior = AMargemInferior;
  form->FMargemEsquerda = AMargemEsquerda;
  form->FMargemDireita = AMargemDireita;
  form->FNumCopias = ANumCopias;
  form->FMostrarPreview = AMostrarPreview;
  form->FImpressora = AImpressora;
  form->RLCTeInut().Prepare();
  ImprimirOuMostrar(form->RLCTeInut(), AImpressora, ANumCopias, AMostrarPreview);
}

void TfrmCTeDAInutRL::SavePDF(TClasse Classe, cte::TZefoCTe& AZefoCTe, const std::string& ALogo,
                              const std::string& AFile, const std::string& ASistema,
                              const std::string& AUsuario, double AMargemSuperior,
                              double AMargemInferior, double AMargemEsquerda, double AMargemDireita,
                              const fiscal::TCTe* ACTe) {
  auto form = Preparar(Classe, AZefoCTe, ALogo, ASistema, AUsuario, ACTe);
  // Kept in the form but not read by this layout, so the PDF has the same 10 mm margins whatever
  // is passed.
  form->FMargemSuperior = AMargemSuperior;
  form->FMargemInferior = AMargemInferior;
  form->FMargemEsquerda = AMargemEsquerda;
  form->FMargemDireita = AMargemDireita;
  // The pages must exist before FilterPages writes them; the document data below concerns the
  // filter alone and just has to precede that call.
  form->RLCTeInut().Prepare();
  InformarDocumento(form->RLPDFFilter1(), "Inutilização - Conhecimento nº ", ACTe);
  form->RLPDFFilter1().FileName = AFile;
  form->RLPDFFilter1().FilterPages(form->RLCTeInut());
}

// The labels and the memo that the handlers fill at print time, owned by their bands. Fixed texts
// and frames are not kept because nothing changes them after the layout.
struct TfrmCTeDAInutRLRetrato::TControles {
  TLabel* orgao = nullptr;
  TLabel* ambiente = nullptr;
  TLabel* ano = nullptr;
  TLabel* modelo = nullptr;
  TLabel* serie = nullptr;
  TLabel* numeracao = nullptr;
  TLabel* status = nullptr;
  TLabel* protocolo = nullptr;
  TMemo* justificativa = nullptr;
  TLabel* rodape = nullptr;
};

// Placed after TControles for the same reason as in the event form: c_ can be destroyed only where
// that type is complete.
TfrmCTeDAInutRLRetrato::~TfrmCTeDAInutRLRetrato() = default;

std::unique_ptr<TfrmCTeDAInutRL> TfrmCTeDAInutRLRetrato::Criar() {
  auto form = std::make_unique<TfrmCTeDAInutRLRetrato>();
  form->CriarLayout();
  return form;
}

// Unlike the event layout, this one fits the page when it is built and has no scaling at print
// time. Paper and margins must therefore be settled before the width is read, and changing them
// later would not move the controls.
void TfrmCTeDAInutRLRetrato::CriarLayout() {
  c_ = std::make_unique<TControles>();
  TControles& c = *c_;
  report::TReport& r = RLCTeInut();
  r.PageSetup.PaperSize = report::TPaperSize::fpA4;
  r.BeforePrint = [](report::TReport& rel, bool&) { rel.Title = "Inutilização"; };
  const double w = r.BandWidthPx();
  {
    TBand& b = r.AddBand(TBandType::btTitle, "rlb_01_Titulo", 61);
    b.Borders.SetAll(true);
    Texto(b, 0, 6, w, 20, "INUTILIZAÇÃO DE NUMERAÇÃO DO CT-E", 16, kTimes, true,
          TAlignment::taCenter);
    Texto(b, 0, 28, w, 14,
          "Não possui valor fiscal, simples representação do fato indicado abaixo.", 11, kTimes,
          false, TAlignment::taCenter);
    Texto(b, 0, 44, w, 14, "CONSULTE A AUTENTICIDADE NO SITE DA SEFAZ AUTORIZADORA.", 11, kTimes,
          false, TAlignment::taCenter);
  }
  {
    TBand& b = r.AddBand(TBandType::btDetail, "rlb_03_Inutilizacao", 220);
    b.Borders.SetAll(true);
    Texto(b, 2, 2, w - 4, 14, "INUTILIZAÇÃO DE NUMERAÇÃO", 11, kTimes, true);
    // One framed field, 34 high: the caption 1 below its top, the value 12 below it. It answers
    // the value's label, which the handler fills later; the caption is not needed again.
    auto campo = [&](double l, double t, double largura, const char* titulo) -> TLabel& {
      Moldura(b, l, t, largura, 34);
      Legenda(b, l + 2, t + 1, largura - 4, titulo);
      return Texto(b, l + 2, t + 12, largura - 4, 18, "", 13, kTimes);
    };
    // The rows are laid on a grid of four equal columns; wider fields take two or three of them,
    // and each row adds up to the full width.
    const double q = w / 4;
    c.orgao = &campo(0, 18, q, "ORGÃO");
    c.ambiente = &campo(q, 18, 3 * q, "AMBIENTE");
    c.ano = &campo(0, 52, q, "ANO");
    c.modelo = &campo(q, 52, q, "MODELO");
    c.serie = &campo(2 * q, 52, q, "SÉRIE");
    c.numeracao = &campo(3 * q, 52, q, "NÚMERAÇÃO INUTILIZADA");
    c.status = &campo(0, 86, 2 * q, "STATUS");
    c.protocolo = &campo(2 * q, 86, 2 * q, "Nº PROTOCOLO");
    Moldura(b, 0, 120, w, 100);
    Legenda(b, 2, 121, w - 4, "JUSTIFICATIVA");
    c.justificativa = &Memo(b, 2, 132, w - 4, 86, 13, kTimes, false);
    // Prints what the authority answered rather than what was asked; the environment is the one
    // value taken from the request.
    b.BeforePrint = [this](TBand&, bool&) {
      const cte::TinutCTe& inut = FZefoCTe->InutCTe();
      const cte::TRetInutCTe& ret = inut.RetInutCTe;
      c_->orgao->Caption = std::to_string(ret.cUF);
      c_->ambiente->Caption = Ambiente(inut.tpAmb);
      c_->ano->Caption = std::to_string(ret.ano);
      c_->modelo->Caption = std::to_string(ret.Modelo);
      c_->serie->Caption = std::to_string(ret.Serie);
      // First and last number of the range, as in "10 a 15"; a single voided number is printed as
      // "7 a 7".
      c_->numeracao->Caption = std::to_string(ret.nCTIni) + " a " + std::to_string(ret.nCTFin);
      c_->status->Caption = std::to_string(ret.cStat) + " - " + ret.xMotivo;
      // No date (0) prints none.
      c_->protocolo->Caption =
          ret.nProt + (ret.dhRecbto != 0 ? " " + rtl::DateTimeToStr(ret.dhRecbto) : "");
      c_->justificativa->Lines = {ret.xJust};
    };
  }
  {
    TBand& b = r.AddBand(TBandType::btFooter, "rlb_07_Rodape", 32);
    LinhaH(b, 0, 4, w);
    ImpressaoEm(b, 0, 8, 300, 12, 8);
    c.rodape = &Texto(b, 300, 8, w - 300, 12, "", 8, kTimes, false, TAlignment::taRightJustify);
    b.BeforePrint = [this](TBand&, bool&) {
      // The default text appears when both names are empty; if either is given, the two are joined
      // with the dash.
      c_->rodape->Caption = FSistema.empty() && FUsuario.empty() ? "Relatório gerado pelo TrelmCTe"
                                                                 : FSistema + " - " + FUsuario;
    };
  }
}

}  // namespace reports
