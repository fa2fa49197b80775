/*
 * Prints a freight document (DACTE) on portrait A4 sheets, although the names say A5. CriarLayout
 * must run before any print: it creates the bands, keeps pointers to their controls in c_ and
 * gives most bands a handler. When the report starts, RLCTeBeforePrint resets the counters, loads
 * the document rows and sets the height of the modal footers. The handlers then decide band by
 * band whether to print and write the captions from the current document. They share three pieces
 * of state: aberturas_ tells page 1's opening from later sheets, Linhas_ counts detail rows and
 * paginaMarca_ remembers the sheet that already carries the status mark.
 */
#include "reports/DACTeRLRetratoA5.h"

#include <algorithm>
#include <functional>

#include "cte/ZefoCTe.h"
#include "fiscal/CTeEnums.h"
#include "fiscal/DFeUtil.h"
#include "fiscal/TextUtil.h"
#include "fiscal/Validator.h"
#include "platform/report/Image.h"
#include "platform/rtl/DateFormat.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/NumberFormat.h"
#include "platform/rtl/Text.h"
#include "reports/Desenho.h"

namespace reports {

using namespace desenho;
using report::TBand;
using report::TBandType;

namespace {

constexpr double kWA5 = 741;  // band width: A4 less two 7 mm margins
// Counts detail rows, not documents: a row holds two documents side by side, so a full set of four
// rows shows eight.
constexpr int kLinhasPorPagina = 4;
constexpr double kTamanhoComponentes = 7;  // px, the value components' size as designed

// One string for the whole process, written by ProtocoloCTe and read by PreencherProtocolo for
// DPEC emission. A value set for one document stays in force for the next until it is replaced.
std::string& ProtocoloCompartilhadoA5() {
  static std::string protocolo;
  return protocolo;
}

constexpr const char* kDeclaracaoA5 =
    "DECLARO QUE RECEBI OS VOLUMES DESTE CONHECIMENTO EM PERFEITO ESTADO PELO QUE DOU POR "
    "CUMPRIDO O PRESENTE CONTRATO DE TRANSPORTE";

// The two labels of a stub whose text changes with the document. MontarReciboA5 sets both
// pointers; the struct does not own the labels.
struct TReciboA5 {
  TLabel* numero = nullptr;
  TLabel* serie = nullptr;
};

// A receipt stub from `topo`: the declaration, name, ID, signature, arrival and departure boxes
// and the document's number box.
TReciboA5 MontarReciboA5(TBand& b, double topo) {
  TReciboA5 r;
  Texto(b, 0, topo, kWA5, 10, kDeclaracaoA5, 7, kTimes, false, TAlignment::taCenter);
  // The boxes start 11 px under the declaration and are 44 px high. With `topo` 2 they run from 13
  // to 57, with `topo` 6 from 17 to 61, which leaves room for the cut line in both stub bands.
  const double t = topo + 11;
  Moldura(b, 0, t, 190, 22);
  Legenda(b, 2, t + 1, 186, "NOME");
  Moldura(b, 0, t + 22, 190, 22);
  Legenda(b, 2, t + 23, 186, "RG");
  Moldura(b, 190, t, 190, 44);
  Legenda(b, 192, t + 34, 186, "ASSINATURA / CARIMBO", TAlignment::taCenter);
  for (int i = 0; i < 2; ++i) {
    Moldura(b, 380, t + 22 * i, 130, 22);
    Legenda(b, 382, t + 22 * i + 1, 126, i == 0 ? "CHEGADA DATA/HORA" : "SAÍDA DATA/HORA");
  }
  Moldura(b, 510, t, kWA5 - 510, 44);
  Texto(b, 512, t + 2, kWA5 - 514, 14, "CT-E", 11, kArial, true, TAlignment::taCenter);
  r.numero = &Texto(b, 512, t + 17, kWA5 - 514, 12, "", 9, kArial, true, TAlignment::taCenter);
  r.serie = &Texto(b, 512, t + 30, kWA5 - 514, 12, "", 9, kArial, true, TAlignment::taCenter);
  return r;
}

// The lines of a memo box: each item's "campo: texto", "<BR>" and ';' breaking lines.
std::vector<std::string> LinhasDeObs(std::vector<std::string> linhas) {
  return QuebrarPontoEVirgula(linhas);
}

// Value labels of one party block. MontarParte sets all eight, and PreencherParte and LimparParte
// use them without a null check, so a new field has to be added in all three places.
struct TParteA5 {
  TLabel* nome = nullptr;
  TLabel* endereco = nullptr;
  TLabel* municipio = nullptr;
  TLabel* cep = nullptr;
  TLabel* cnpj = nullptr;
  TLabel* ie = nullptr;
  TLabel* pais = nullptr;
  TLabel* fone = nullptr;
};

// A party block of four lines at (l, t).
TParteA5 MontarParte(TBand& b, double l, double t, double w, const char* titulo) {
  TParteA5 p;
  Moldura(b, l, t, w, 37);
  Legenda(b, l + 2, t + 1, 60, titulo);
  p.nome = &Valor(b, l + 62, t + 1, w - 64, 9, 7, true);
  Legenda(b, l + 2, t + 10, 60, "ENDEREÇO");
  p.endereco = &Valor(b, l + 62, t + 10, w - 64, 9, 7);
  Legenda(b, l + 2, t + 19, 60, "MUNICÍPIO");
  p.municipio = &Valor(b, l + 62, t + 19, w - 164, 9, 7);
  Legenda(b, l + w - 100, t + 19, 20, "CEP");
  p.cep = &Valor(b, l + w - 80, t + 19, 78, 9, 7);
  Legenda(b, l + 2, t + 28, 40, "CNPJ/CPF");
  p.cnpj = &Valor(b, l + 40, t + 28, 80, 9, 7);
  Legenda(b, l + 122, t + 28, 14, "IE");
  p.ie = &Valor(b, l + 134, t + 28, 70, 9, 7);
  Legenda(b, l + 206, t + 28, 24, "PAIS");
  p.pais = &Valor(b, l + 228, t + 28, 50, 9, 7);
  Legenda(b, l + 280, t + 28, 24, "FONE");
  p.fone = &Valor(b, l + 302, t + 28, w - 304, 9, 7);
  return p;
}

// Layout 3.00 moved or dropped some fields. This test decides whether the payment form and the
// full load are shown, and where the expected delivery date is read.
bool Versao3(const fiscal::TCTe& cte) {
  return cte.infCTe().versao >= 3;
}

void LimparParte(const TParteA5& p) {
  for (TLabel* lb : {p.nome, p.endereco, p.municipio, p.cep, p.cnpj, p.ie, p.pais, p.fone})
    lb->Caption.clear();
}

// A template because sender and recipient, and their addresses, come from different types with the
// same member names. All eight captions are overwritten, so nothing of an earlier document
// remains.
template <class TParty, class TEnder>
void PreencherParte(const TParteA5& p, const TParty& parte, const TEnder& e) {
  p.nome->Caption = parte.xNome;
  p.endereco->Caption = EnderecoUmaLinha(e);
  p.municipio->Caption = MunicipioUF(e);
  p.cep->Caption = Cep(e.CEP);
  p.cnpj->Caption = fiscal::MascararCNPJOuCPF(parte.CNPJCPF);
  p.ie->Caption = parte.IE;
  p.pais->Caption = e.xPais;
  p.fone->Caption = fiscal::MascararTelefone(parte.fone, "");
}

}  // namespace

// Pointers to the controls that the print handlers change. CriarLayout fills them, and they stay
// valid only as long as the report keeps the bands and controls they point to.
struct TfrmDACTeRLRetratoA5::TControles {
  // Bands in the order of their creation, under the name they were given; Banda searches this
  // list.
  std::vector<std::pair<std::string, TBand*>> bandas;
  // The modal footers are kept by name because RLCTeBeforePrint sets their heights for each
  // document.
  TBand* rlb_11_ModRodLot104 = nullptr;
  TBand* rlb_12_ModAereo = nullptr;
  TBand* rlb_13_ModAquaviario = nullptr;
  TBand* rlb_14_ModFerroviario = nullptr;
  TBand* rlb_15_ModDutoviario = nullptr;

  TReciboA5 reciboTopo, reciboRodape;

  report::TImage* logo = nullptr;
  TLabel* emitNome = nullptr;
  TMemo* emitDados = nullptr;
  TLabel* modal = nullptr;
  TLabel* modelo = nullptr;
  TLabel* serie = nullptr;
  TLabel* numero = nullptr;
  TLabel* emissao = nullptr;
  report::TBarcode128C* barras = nullptr;
  TLabel* chave = nullptr;
  // The caption is kept as well as the value because it changes with the emission type: protocol
  // number, contingency data or DPEC registration number.
  TLabel* protocoloLegenda = nullptr;
  TLabel* protocolo = nullptr;
  TLabel* tomador = nullptr;
  TLabel* formaPagamento = nullptr;
  TLabel* consulta = nullptr;

  TLabel* cfop = nullptr;
  TLabel* origem = nullptr;
  TLabel* destino = nullptr;
  TParteA5 rem, dest;

  TLabel* proPred = nullptr;
  TLabel* outCat = nullptr;
  TLabel* vMerc = nullptr;
  // Same order as the buckets in PreencherCarga: gross weight, base weight, measured weight, cubic
  // metres, other units.
  TLabel* quantidade[5] = {};
  TLabel* seguro[4] = {};
  TLabel* situTrib = nullptr;

  TLabel* compChave = nullptr;
  TLabel* compValor = nullptr;

  // compNome[i] and compValorCol[i] form one column pair: line n of the first names the amount on
  // line n of the second, so lines must be added to both together.
  TMemo* compNome[3] = {};
  TMemo* compValorCol[3] = {};
  TGeometriaBanda valoresDesenho;  // the band as designed, before it grows
  TLabel* vTPrest = nullptr;
  TLabel* vRec = nullptr;

  TLabel* rntrc = nullptr;
  TLabel* ciot = nullptr;
  TLabel* lotacao = nullptr;
  TLabel* dataPrevista = nullptr;
  TLabel* legislacao = nullptr;
  TMemo* obs = nullptr;
  TMemo* fisco = nullptr;
  TLabel* marca = nullptr;
  TLabel* marcaFolha = nullptr;  // the status mark of a sheet without the observations

  // First index the half of the row, left then right; second the column: type, issuer's CNPJ/CPF,
  // document number.
  report::TDBText* campos[2][3] = {};

  TLabel* caracAd = nullptr;
  TLabel* nOCA = nullptr;
  TLabel* tarifa = nullptr;
  TLabel* minuta = nullptr;
  TLabel* retira = nullptr;
  TLabel* navio = nullptr;
  TLabel* portos = nullptr;

  TLabel* sistema = nullptr;
};

// Defined here, where TControles is a complete type, because destroying the unique_ptr in c_ needs
// its full definition.
TfrmDACTeRLRetratoA5::~TfrmDACTeRLRetratoA5() = default;

// Inicializar is called on the finished object, when virtual calls reach this class; inside a base
// constructor they would not.
std::unique_ptr<TfrmDACTeRL> TfrmDACTeRLRetratoA5::Criar(fiscal::TZefoComponent* AOwner) {
  auto form = std::make_unique<TfrmDACTeRLRetratoA5>(AOwner);
  form->Inicializar();
  return form;
}

// Has to be called before a DPEC document is printed, since the header handler reads the value
// while printing. It applies to every form of this class, not just one.
void TfrmDACTeRLRetratoA5::ProtocoloCTe(const std::string& sProtocolo) {
  ProtocoloCompartilhadoA5() = sProtocolo;
}

// Exact, case-sensitive match on the name given in CriarLayout. An unknown name gives null, so
// callers have to check the result.
TBand* TfrmDACTeRLRetratoA5::Banda(const std::string& nome) const {
  for (const auto& [n, banda] : c_->bandas)
    if (n == nome) return banda;
  return nullptr;
}

// Has a meaning only while printing: it relies on the header handlers having reported their bands
// to aberturas_ since RLCTeBeforePrint restarted it.
bool TfrmDACTeRLRetratoA5::PrimeiraPagina() const {
  // Page 1's opening, wherever its boxes went: one pushed on to the next sheet still belongs
  // to it.
  return aberturas_.Primeira();
}

void TfrmDACTeRLRetratoA5::CarregarDocumentos() {
  CarregarDocumentosPadrao(true);
}

// Creates each band with its fixed captions and empty values. The handlers run long after this
// method returns, so they reach the controls through c_ and not through the local reference `c`,
// and they copy the small helper lambdas they use.
void TfrmDACTeRLRetratoA5::CriarLayout() {
  c_ = std::make_unique<TControles>();
  TControles& c = *c_;
  report::TReport& r = RLCTe();
  r.PageSetup.PaperSize = report::TPaperSize::fpA4;
  r.PageSetup.Orientation = report::TOrientation::poPortrait;
  r.Margins = {7, 7, 7, 7};
  r.BeforePrint = [this](report::TReport&, bool&) { RLCTeBeforePrint(); };
  // Running number of the header bands, copied into each handler. The ordinary stub gets 1, the
  // air stub 2 and the page header 3, so inserting a header band shifts the numbers of those after
  // it.
  int ordem = 0;
  // Adds a band, attaches its handler and lists it in `bandas`. `antes` may be null for a band
  // that needs no work before printing.
  auto banda = [&](TBandType tipo, const char* nome, double altura,
                   std::function<void(TBand&, bool&)> antes) -> TBand& {
    TBand& b = r.AddBand(tipo, nome, altura);
    if (tipo == TBandType::btHeader) {
      // The band is counted before its own handler runs, so that PrimeiraPagina already takes this
      // band into account when the handler asks.
      b.BeforePrint = [this, ordem = ++ordem, antes = std::move(antes)](TBand& band, bool& p) {
        aberturas_.Contar(RLCTe(), ordem);
        if (antes) antes(band, p);
      };
    } else {
      b.BeforePrint = std::move(antes);
    }
    c.bandas.emplace_back(nome, &b);
    return b;
  };
  // Both tests read the document at the time of the call, so one layout serves whichever document
  // is being printed.
  auto normal = [this] { return Documento().ide().tpCTe == fiscal::tcNormal; };
  auto aereo = [this] { return Documento().ide().modal == fiscal::mdAereo; };

  // Top stub.
  {
    TBand& b = banda(TBandType::btHeader, "rlb_01_Recibo", 69, [=, this](TBand& band, bool& p) {
      band.Enabled = normal();
      // The ordinary stub prints at the top only for a normal CT-e that is not by air and only if
      // the receipt position asks for it. The same position setting selects the foot stub, so at
      // most one of the two appears.
      p = band.Enabled && PrimeiraPagina() && !aereo() && FPosRecibo == fiscal::prCabecalho;
      if (!p) return;
      c_->reciboTopo.numero->Caption = "No " + Numero9(Documento().ide().nCT);
      c_->reciboTopo.serie->Caption = "SÉRIE: " + rtl::FormatFloat("000", Documento().ide().serie);
    });
    c.reciboTopo = MontarReciboA5(b, 2);
    // Dashed cut line: 4 px strokes every 8 px. The last one starts at 736 and ends at 740, inside
    // the 741 px band.
    for (double x = 0; x + 4 <= kWA5; x += 8) LinhaH(b, x, 62, 4);
  }
  // Air stub.
  {
    TBand& b =
        banda(TBandType::btHeader, "rlb_01_Recibo_Aereo", 146, [=, this](TBand& band, bool& p) {
          band.Enabled = normal();
          // Air documents get this stub whatever the receipt position says; the ordinary and foot
          // stubs both exclude them.
          p = band.Enabled && PrimeiraPagina() && aereo();
        });
    Texto(b, 0, 2, kWA5, 10, kDeclaracaoA5, 7, kTimes, false, TAlignment::taCenter);
    for (int i = 0; i < 2; ++i) {
      // Two boxes of 370 px with a 1 px gap: 0 to 370 and 371 to 741.
      const double l = i * 371.0, w = i == 0 ? 370.0 : kWA5 - 371;
      Moldura(b, l, 14, w, 126);
      Legenda(b, l + 2, 15, w - 4, i == 0 ? "EXPEDIDOR / REMETENTE" : "DESTINATÁRIO / RECEBEDOR",
              TAlignment::taCenter);
      Legenda(b, l + 2, 40, w - 4, "NOME");
      Legenda(b, l + 2, 70, w - 4, "RG / CPF");
      Legenda(b, l + 2, 100, w - 4, "ASSINATURA");
    }
  }
  // Header, on every page.
  {
    // The handler leaves `p` as it came and does not ask for the first page, so the header is
    // filled again each time the band comes up.
    TBand& b = banda(TBandType::btHeader, "rlb_02_Cabecalho", 172,
                     [this](TBand&, bool&) { PreencherCabecalho(); });
    Moldura(b, 0, 0, 335, 146);
    c.logo = &b.Add<report::TImage>(2, 2, 90, 70);
    c.logo->Scaled = true;
    c.logo->Center = true;
    c.emitNome = &Texto(b, 95, 4, 236, 24, "", 10, kArial, true, TAlignment::taCenter);
    c.emitNome->WordWrap = true;
    c.emitDados = &Memo(b, 95, 30, 236, 112, 7, kArial, false);
    c.emitDados->Alignment = TAlignment::taCenter;
    Moldura(b, 0, 146, 335, 26);
    c.consulta = &Texto(b, 2, 148, 331, 22,
                        "Consulta de autenticidade no portal nacional do CT-e, no site da Sefaz "
                        "Autorizadora, ou em http://www.cte.fazenda.gov.br/portal",
                        7, kTimes, false, TAlignment::taCenter);
    c.consulta->WordWrap = true;

    const double x = 335, w = kWA5 - x;
    Moldura(b, x, 0, w, 30);
    Texto(b, x + 2, 2, 200, 14, "DACTE", 12, kArial, true);
    Texto(b, x + 2, 16, 230, 12, "Documento Auxiliar do Conhecimento de Transporte Eletrônico", 7,
          kTimes);
    Moldura(b, x + 240, 0, w - 240, 30);
    Legenda(b, x + 242, 1, w - 244, "MODAL");
    c.modal = &Valor(b, x + 242, 12, w - 244, 14, 9, true);
    // Left edges of five boxes plus the right end: 335, 375, 415, 505, 565 and 741. Each width is
    // the difference to the next edge, for example 505 - 415 = 90 for the number.
    const double ls[6] = {x, x + 40, x + 80, x + 170, x + 230, kWA5};
    const char* titulos[5] = {"MODELO", "SÉRIE", "NÚMERO", "FOLHA", "DATA E HORA DE EMISSÃO"};
    // Parallel to `titulos`. The null entry is the sheet box, which gets its frame and caption in
    // the loop but is filled by the report's own page counter below.
    TLabel** destinos[5] = {&c.modelo, &c.serie, &c.numero, nullptr, &c.emissao};
    for (int i = 0; i < 5; ++i) {
      const double bw = ls[i + 1] - ls[i];
      Moldura(b, ls[i], 30, bw, 22);
      Legenda(b, ls[i] + 2, 31, bw - 4, titulos[i]);
      if (destinos[i]) *destinos[i] = &Valor(b, ls[i] + 2, 40, bw - 4, 11, 8);
    }
    // The page figures are known once the whole report is laid out.
    auto& folha = b.Add<report::TSystemInfo>(ls[3] + 2, 40, ls[4] - ls[3] - 4, 11);
    folha.Info = report::TInfoType::itPageOfPages;
    folha.Digits = 2;
    folha.Font.Size = 8;
    Moldura(b, x, 52, w, 36);
    c.barras = &b.Add<report::TBarcode128C>(x + 4, 56, 398, 28);
    // Quiet zones wide enough for readers between the box's rules.
    c.barras->Margin = report::MmToPx(3);
    Moldura(b, x, 88, w, 24);
    Legenda(b, x + 2, 89, w - 4, "CHAVE DE ACESSO");
    c.chave = &Valor(b, x + 2, 98, w - 4, 12, 9, true, TAlignment::taCenter);
    Moldura(b, x, 112, w, 34);
    c.protocoloLegenda = &Legenda(b, x + 2, 113, w - 4, "N° PROTOCOLO");
    c.protocolo = &Valor(b, x + 2, 126, w - 4, 14, 9, true, TAlignment::taCenter);
    Moldura(b, x, 146, 200, 26);
    Legenda(b, x + 2, 147, 196, "TOMADOR DO SERVIÇO");
    c.tomador = &Valor(b, x + 2, 157, 196, 12, 8);
    Moldura(b, x + 200, 146, w - 200, 26);
    Legenda(b, x + 202, 147, w - 204, "FORMA DE PAGAMENTO");
    c.formaPagamento = &Valor(b, x + 202, 157, w - 204, 12, 8);
  }
  // Parties.
  {
    // Captions are written only when the band is going to print; on later sheets the handler just
    // declines.
    TBand& b = banda(TBandType::btHeader, "rlb_03_DadosDACTe", 81, [this](TBand&, bool& p) {
      p = PrimeiraPagina();
      if (p) PreencherDados();
    });
    c.cfop = &Campo(b, 0, 0, kWA5, 22, "CFOP - NATUREZA DA OPERAÇÃO", 8);
    c.origem = &Campo(b, 0, 22, 371, 22, "ORIGEM DA PRESTAÇÃO", 8);
    c.destino = &Campo(b, 371, 22, kWA5 - 371, 22, "DESTINO DA PRESTAÇÃO", 8);
    c.rem = MontarParte(b, 0, 44, 371, "REMETENTE");
    c.dest = MontarParte(b, 371, 44, kWA5 - 371, "DESTINATÁRIO");
  }
  // Cargo, insurance and tax.
  {
    // Cargo data exists only for a normal CT-e, so other types disable the band. Its rows add up
    // to the height: 21 + 21 + 23 = 65.
    TBand& b =
        banda(TBandType::btHeader, "rlb_04_DadosNotaFiscal", 65, [=, this](TBand& band, bool& p) {
          band.Enabled = normal();
          p = band.Enabled && PrimeiraPagina();
          if (p) PreencherCarga();
        });
    c.proPred = &Campo(b, 0, 0, 280, 21, "PRODUTO PREDOMINANTE", 8);
    c.outCat = &Campo(b, 280, 0, 280, 21, "OUTRAS CARACTERÍSTICAS DA CARGA", 8);
    c.vMerc = &Campo(b, 560, 0, kWA5 - 560, 21, "VALOR TOTAL DA MERCADORIA", 8);
    const char* qs[5] = {"PESO BRUTO (KG)", "PESO BASE DE CÁLCULO (KG)", "PESO AFERIDO (KG)",
                         "CUBAGEM (M3)", "QTDE (VOL)"};
    for (int i = 0; i < 5; ++i)
      c.quantidade[i] = &Campo(b, i * (kWA5 / 5), 21, kWA5 / 5, 21, qs[i], 8);
    // Abbreviated where the full caption would not fit its narrow box.
    const char* ss[4] = {"NOME DA SEGURADORA", "RESPONSÁVEL", "Nº DA APÓLICE", "Nº DA AVERBAÇÃO"};
    // Edges of the four insurance boxes, giving widths of 110, 60, 70 and 70; the tax situation
    // starts where they end, at 310.
    const double lsg[5] = {0, 110, 170, 240, 310};
    for (int i = 0; i < 4; ++i)
      c.seguro[i] = &Campo(b, lsg[i], 42, lsg[i + 1] - lsg[i], 23, ss[i], 7);
    c.situTrib = &Campo(b, 310, 42, 171, 23, "SITUAÇÃO TRIBUTÁRIA", 7);
    const char* ts[5] = {"BASE CÁLC.", "ALÍQ. ICMS", "VALOR ICMS", "% RED.BC.CALC.", "ICMS ST"};
    for (int i = 0; i < 5; ++i) Campo(b, 481 + i * 52, 42, i == 4 ? kWA5 - 689 : 52, 23, ts[i], 7);
  }
  // Complement: filled for the record, never printed.
  {
    // Although it never prints, this is a header band like the others: it takes a number in the
    // opening count and is reported to aberturas_ before `p` is set to false.
    TBand& b = banda(TBandType::btHeader, "rlb_05_Complemento", 61, [this](TBand& band, bool& p) {
      band.Enabled = Documento().ide().tpCTe == fiscal::tcComplemento;
      c_->compChave->Caption = Documento().infCteComp().chave;
      c_->compValor->Caption = fiscal::FormatarComMascaraPadrao(3, Documento().vPrest().vTPrest);
      p = false;
    });
    c.compChave = &Campo(b, 0, 0, 500, 30, "CHAVE DO CT-E COMPLEMENTADO", 8);
    c.compValor = &Campo(b, 500, 0, kWA5 - 500, 30, "VALOR COMPLEMENTADO", 8);
  }
  // Values.
  {
    // The height has to be set here, before the band is placed. PreencherValores returns only the
    // growth over the designed 47 px, so the sum starts from the design again for each document.
    TBand& b =
        banda(TBandType::btHeader, "rlb_06_ValorPrestacao", 47, [this](TBand& band, bool& p) {
          p = PrimeiraPagina();
          if (!p) return;
          band.Height = 47 + PreencherValores();
        });
    Moldura(b, 0, 0, kWA5, 47);
    Legenda(b, 2, 1, 400, "COMPONENTES DO VALOR DA PRESTAÇÃO DE SERVIÇO");
    // Each pair is 185 px wide, so three end at 555, where the totals box begins. Rules are drawn
    // at 185 and 370 only.
    for (int i = 0; i < 3; ++i) {
      const double l = i * 185.0;
      if (i) LinhaV(b, l, 9, 38);
      c.compNome[i] = &Memo(b, l + 2, 9, 100, 38, kTamanhoComponentes, kArial, false);
      c.compValorCol[i] = &Memo(b, l + 105, 9, 76, 38, kTamanhoComponentes, kArial, false);
      c.compValorCol[i]->Alignment = TAlignment::taRightJustify;
    }
    LinhaV(b, 555, 0, 47);
    LinhaH(b, 555, 23, kWA5 - 555);
    Legenda(b, 557, 1, kWA5 - 559, "VALOR TOTAL DO SERVIÇO");
    c.vTPrest = &Texto(b, 557, 10, kWA5 - 561, 12, "", 9, kArial, true, TAlignment::taRightJustify);
    Legenda(b, 557, 24, kWA5 - 559, "VALOR A RECEBER");
    c.vRec = &Texto(b, 557, 33, kWA5 - 561, 12, "", 9, kArial, true, TAlignment::taRightJustify);
    // Comes after the last control of the band, so that the recorded design holds all of them.
    // PreencherValores grows the band from this record.
    c.valoresDesenho.Gravar(b);
  }
  // Observations: road data, the issuer's remarks, the tax authority's box.
  {
    TBand& b = banda(TBandType::btHeader, "rlb_09_Obs", 56, [this](TBand&, bool& p) {
      p = PrimeiraPagina();
      if (p) PreencherObs();
    });
    Moldura(b, 0, 0, 230, 56);
    Legenda(b, 2, 1, 104, "RNTRC DA EMPRESA");
    c.rntrc = &Valor(b, 106, 1, 122, 9, 7);
    Legenda(b, 2, 10, 104, "CIOT");
    c.ciot = &Valor(b, 106, 10, 122, 9, 7);
    Legenda(b, 2, 19, 104, "LOTAÇÃO");
    c.lotacao = &Valor(b, 106, 19, 122, 9, 7);
    Legenda(b, 2, 28, 104, "DATA PREVISTA DE ENTREGA");
    c.dataPrevista = &Valor(b, 106, 28, 122, 9, 7);
    c.legislacao =
        &Texto(b, 2, 38, 226, 17, "ESSE CT-e DE TRANSP. ATENDE LEGISLAÇÃO DE TRANSP. RODO.EM VIGOR",
               6, kTimes, true, TAlignment::taCenter);
    c.legislacao->WordWrap = true;
    Moldura(b, 230, 0, 340, 56);
    Legenda(b, 232, 1, 336, "Observações - Informações Complementares");
    c.obs = &Memo(b, 232, 10, 336, 45, 6, kArial, false);
    Moldura(b, 570, 0, kWA5 - 570, 56);
    Legenda(b, 572, 1, kWA5 - 574, "RESERVADO AO FISCO");
    c.fisco = &Memo(b, 572, 10, kWA5 - 574, 45, 6, kArial, false);
    c.marca = &Texto(b, 0, 18, kWA5, 24, "", 18, kArial, true, TAlignment::taCenter);
    // Light grey, so that text under the mark stays readable. The three colour bytes are equal, so
    // their order does not matter.
    c.marca->Font.Color = 0xC0C0C0;
    // Remembers the sheet on which the observations really came out, which need not be the first;
    // the rlb_Marca footer then leaves that sheet alone.
    b.AfterPrint = [this](TBand&) { paginaMarca_ = RLCTe().PageNumber(); };
  }
  // The status mark of every other sheet: those the list of documents goes on to, and those a
  // page 1 too long for its sheet ran on to, which carry no header; so that a sheet held alone
  // still says what the document is. A page footer without height of its own: it takes no room
  // from the body.
  {
    // The caption is emptied as well as the band being declined, so that no mark from an earlier
    // sheet or document is left in the label.
    TBand& b = banda(TBandType::btFooter, "rlb_Marca", 0, [this](TBand&, bool& p) {
      const int pagina = RLCTe().PageNumber();
      const std::string marca = Marca();
      p = !marca.empty() && paginaMarca_ != pagina;
      c_->marcaFolha->Caption = p ? marca : "";
    });
    // A negative top places the mark above the footer's own edge: it runs from 36 px to 12 px
    // above it, over the body.
    c.marcaFolha = &Texto(b, 0, -36, kWA5, 24, "", 18, kArial, true, TAlignment::taCenter);
    c.marcaFolha->Font.Color = c.marca->Font.Color;
  }
  // Column header over both halves, on every page.
  {
    TBand& b = banda(TBandType::btColumnHeader, "rlb_07_HeaderItens", 11, nullptr);
    b.Borders.SetAll(true);
    for (int i = 0; i < 2; ++i) {
      const double l = i * 371.0;
      Legenda(b, l + 2, 1, 60, "TP DOC.");
      Legenda(b, l + 64, 1, 120, "CNPJ/CPF EMITENTE");
      Legenda(b, l + 250, 1, 118, "SÉRIE/NRO. DOCUMENTO");
    }
  }
  // One line per row of the documents dataset.
  {
    // Only a normal CT-e lists documents. The row is prepared and counted before printing, and the
    // handler after printing decides on a page break.
    TBand& b = banda(TBandType::btDetail, "rlb_08_Itens", 16, [this](TBand& band, bool& p) {
      band.Enabled = Documento().ide().tpCTe == fiscal::tcNormal;
      p = band.Enabled;
      if (p) rlb_08_ItensBeforePrint(band);
    });
    b.AfterPrint = [this](TBand& band) { rlb_08_ItensAfterPrint(band); };
    LinhaV(b, 371, 0, 16);
    static const char* kCampos[3] = {"TIPO", "CNPJCPF", "DOCUMENTO"};
    for (int lado = 0; lado < 2; ++lado) {
      const double l = lado * 371.0;
      const double ls[3] = {l + 2, l + 64, l + 250};
      const double ws[3] = {60, 128, 118};
      for (int i = 0; i < 3; ++i) {
        auto& t = b.Add<report::TDBText>(ls[i], 2, ws[i], 12);
        t.Font.Size = 7;
        t.FitToBox = true;
        t.SetDataSource(&Datasource1());
        // Each dataset record carries both halves of a row, told apart by suffix: CNPJCPF_1 on the
        // left, CNPJCPF_2 on the right.
        t.DataField = std::string(kCampos[i]) + (lado == 0 ? "_1" : "_2");
        c.campos[lado][i] = &t;
      }
    }
  }
  // Modal footers, page 1 only; their heights are set when the report starts.
  auto rodapeModal = [&](const char* nome, fiscal::TpcteModal modal) -> TBand& {
    // `modal` and `normal` are copied into the handler, as both would be gone by the time the band
    // prints. Exactly the footer whose modal matches the document is enabled.
    return banda(TBandType::btColumnFooter, nome, 0, [=, this](TBand& band, bool& p) {
      band.Enabled = normal() && Documento().ide().modal == modal;
      p = band.Enabled && PrimeiraPagina();
    });
  };
  // The pipeline and rail footers have no controls, and RLCTeBeforePrint leaves their height at 0,
  // so they take no room.
  c.rlb_15_ModDutoviario = &rodapeModal("rlb_15_ModDutoviario", fiscal::mdDutoviario);
  c.rlb_14_ModFerroviario = &rodapeModal("rlb_14_ModFerroviario", fiscal::mdFerroviario);
  {
    TBand& b = rodapeModal("rlb_13_ModAquaviario", fiscal::mdAquaviario);
    c.rlb_13_ModAquaviario = &b;
    c.navio = &Campo(b, 0, 0, 371, 22, "IDENTIFICAÇÃO DO NAVIO / REBOCADOR", 8);
    c.portos = &Campo(b, 371, 0, kWA5 - 371, 22, "PORTO DE EMBARQUE / DESTINO", 8);
  }
  {
    TBand& b = rodapeModal("rlb_12_ModAereo", fiscal::mdAereo);
    c.rlb_12_ModAereo = &b;
    Moldura(b, 0, 0, kWA5, 69);
    Texto(b, 0, 1, kWA5, 11, "INFORMAÇÕES ESPECÍFICAS DO MODAL AÉREO", 8, kArial, true,
          TAlignment::taCenter);
    c.caracAd = &Campo(b, 0, 13, kWA5, 28, "CARACTERÍSTICAS ADICIONAIS DO SERVIÇO", 8);
    c.nOCA = &Campo(b, 0, 41, 185, 28, "NÚMERO OPERACIONAL CONHECIMENTO AÉREO", 8);
    c.tarifa = &Campo(b, 185, 41, 185, 28, "TARIFA (CLASSE / CÓDIGO / VALOR)", 8);
    c.minuta = &Campo(b, 370, 41, 185, 28, "MINUTA", 8);
    c.retira = &Campo(b, 555, 41, kWA5 - 555, 28, "RETIRA", 8);
  }
  {
    // RLCTeBeforePrint gives this band a height for road documents, yet PreencherValores does not
    // reserve room for it, because it counts visible bands only.
    TBand& b = banda(TBandType::btColumnFooter, "rlb_11_ModRodLot104", 0, nullptr);
    c.rlb_11_ModRodLot104 = &b;
    // Laid out hidden: the vehicles of a full load have no place on this layout.
    b.Visible = false;
  }
  // Foot stub and footer: once, after the last line, whatever page that is.
  {
    TBand& b = banda(TBandType::btSummary, "rlb_18_Recibo", 68, [=, this](TBand& band, bool& p) {
      band.Enabled = normal() && !aereo() && FPosRecibo == fiscal::prRodape;
      // A disabled stub also gives up its height, so that it claims no room at the end of the
      // report; the full 68 px are restored for the next document that needs it.
      band.Height = band.Enabled ? 68 : 0;
      p = band.Enabled;
      if (!p) return;
      c_->reciboRodape.numero->Caption = "N° " + Numero9(Documento().ide().nCT);
      c_->reciboRodape.serie->Caption =
          "SÉRIE: " + rtl::FormatFloat("000", Documento().ide().serie);
    });
    for (double x = 0; x + 4 <= kWA5; x += 8) LinhaH(b, x, 3, 4);
    c.reciboRodape = MontarReciboA5(b, 6);
  }
  {
    TBand& b = banda(TBandType::btSummary, "rlb_17_Sistema", 13,
                     [this](TBand&, bool&) { c_->sistema->Caption = FSistema + " - " + FUsuario; });
    ImpressaoEm(b, 0, 2, 300, 10, 7);
    c.sistema = &Texto(b, 300, 2, kWA5 - 300, 10, "", 7, kTimes, false, TAlignment::taRightJustify);
  }
}

// Puts the form back to its starting state, so that it can print one document after another. The
// rows are loaded and the footer heights set here because the bands rely on both as soon as they
// are laid out.
void TfrmDACTeRLRetratoA5::RLCTeBeforePrint() {
  TControles& c = *c_;
  Linhas_ = 0;
  aberturas_.Reiniciar();
  // Cleared so that a page number kept from an earlier print does not suppress the mark on the
  // same sheet of this one.
  paginaMarca_ = 0;
  CarregarDocumentos();
  // All five go to zero first, since the previous document may have had another modal; the switch
  // then raises only the one in use. PreencherValores later reserves room by these heights.
  for (TBand* b : {c.rlb_11_ModRodLot104, c.rlb_12_ModAereo, c.rlb_13_ModAquaviario,
                   c.rlb_14_ModFerroviario, c.rlb_15_ModDutoviario})
    b->Height = 0;
  switch (Documento().ide().modal) {
    case fiscal::mdRodoviario:
      c.rlb_11_ModRodLot104->Height = 108;
      break;
    case fiscal::mdAereo:
      c.rlb_12_ModAereo->Height = 69;
      break;
    case fiscal::mdAquaviario:
      c.rlb_13_ModAquaviario->Height = 22;
      break;
    default:
      break;
  }
  RLCTe().Title = "CT-e: " + Numero9(Documento().ide().nCT);
}

void TfrmDACTeRLRetratoA5::PreencherCabecalho() {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const fiscal::TIde& ide = cte.ide();
  // A file that is no readable image raises and stops the print.
  c.logo->Clear();
  if (!FLogo.empty()) c.logo->LoadFromFile(FLogo);
  // The logo takes over the whole issuer box, 330 by 142 px inside 335 by 146, and the issuer's
  // name and data are hidden, so they need no text in this case.
  if (FExpandirLogoMarca) {
    c.logo->Left = 2;
    c.logo->Top = 2;
    c.logo->Width = 330;
    c.logo->Height = 142;
    c.logo->Stretch = true;
    c.emitNome->Visible = c.emitDados->Visible = false;
  } else {
    c.emitNome->Visible = c.emitDados->Visible = true;
    // The text ends at 331 either way: 3 + 328 without a logo, 95 + 236 beside one.
    const double l = FLogo.empty() ? 3 : 95, w = FLogo.empty() ? 328 : 236;
    c.emitNome->Left = c.emitDados->Left = l;
    c.emitNome->Width = c.emitDados->Width = w;
    c.emitNome->Caption = cte.emit().xNome;
    std::vector<std::string>& d = c.emitDados->Lines;
    // Assigning replaces the old lines. As the header is filled again on later sheets, appending
    // instead would repeat the issuer's data and the URL.
    d = DadosEmitente();
    if (!rtl::Trim(FUrl).empty()) d.push_back(FUrl);
  }
  c.modal->Caption = fiscal::ModalParaDescricao(ide.modal);
  c.modelo->Caption = std::to_string(ide.modelo);
  c.serie->Caption = rtl::FormatFloat("000", ide.serie);
  c.numero->Caption = Numero9(ide.nCT);
  c.emissao->Caption = fiscal::DataHoraParaTexto(ide.dhEmi);
  const std::string chave = fiscal::ExtrairDigitos(cte.infCTe().Id);
  // An access key has 44 digits. With any other length the bars are left out, while the line below
  // still shows the digits there are.
  c.barras->SetCaption(chave.size() == 44 ? chave : "");
  c.chave->Caption = fiscal::AgruparChaveAcesso(chave);
  // A CT-e OS names its own taker; the payment form exists only before layout 3.00.
  if (ide.modelo == 67)
    c.tomador->Caption = cte.toma().xNome;
  else
    c.tomador->Caption = fiscal::TomadorParaDescricao(
        !ide.toma4().xNome.empty() ? ide.toma4().toma : ide.toma03().Toma);
  c.formaPagamento->Caption =
      Versao3(cte) ? std::string() : fiscal::FormaPagamentoParaDescricao(ide.forPag);
  PreencherProtocolo();
}

// Shows what proves the authorisation for the emission type: the protocol, the DPEC registration,
// or a contingency key as long as no confirmed status has come back.
void TfrmDACTeRLRetratoA5::PreencherProtocolo() {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const int status = cte.procCTe().cStat;
  auto normal = [&] {
    c.protocoloLegenda->Caption = LegendaProtocolo(status, "N° PROTOCOLO");
    c.protocolo->Caption = cte.procCTe().nProt + "   ";
    // A receipt time of 0 means none was given, so only the number is shown and not a meaningless
    // date.
    if (cte.procCTe().dhRecbto != 0)
      c.protocolo->Caption += rtl::DateTimeToStr(cte.procCTe().dhRecbto);
  };
  // Defaults come before the switch because its last branch writes nothing; without them such a
  // document would show the previous one's protocol.
  c.protocoloLegenda->Caption = "N° PROTOCOLO";
  c.protocolo->Caption.clear();
  switch (cte.ide().tpEmis) {
    case fiscal::teNormal:
    case fiscal::teSCAN:
      normal();
      break;
    case fiscal::teContingencia:
    case fiscal::teFSDA:
      // FS and FSDA contingency documents may be authorised later. Once the status is confirmed
      // they print like normal ones; until then the box carries the contingency key in groups.
      if (Confirmado(status)) {
        normal();
      } else {
        c.protocoloLegenda->Caption = "DADOS DO CT-E";
        c.protocolo->Caption =
            fiscal::AgruparChaveAcesso(cte::TZefoCTe::GerarChaveContingencia(cte));
      }
      break;
    case fiscal::teDPEC:
      c.protocoloLegenda->Caption = "NÚMERO DE REGISTRO DPEC";
      c.protocolo->Caption = ProtocoloCompartilhadoA5();
      break;
    default:
      break;
  }
}

void TfrmDACTeRLRetratoA5::PreencherDados() {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const fiscal::TIde& ide = cte.ide();
  c.cfop->Caption = rtl::FormatFloat("0000", ide.CFOP) + " - " + ide.natOp;
  c.origem->Caption = Trajeto(ide.xMunIni, ide.UFIni, ide.cMunIni);
  c.destino->Caption = Trajeto(ide.xMunFim, ide.UFFim, ide.cMunFim);
  PreencherParte(c.rem, cte.rem(), cte.rem().enderReme());
  PreencherParte(c.dest, cte.dest(), cte.dest().enderDest());
  // The boxes of a party the document lacks stay empty, whatever its address defaults hold.
  if (rtl::Trim(cte.rem().xNome).empty()) LimparParte(c.rem);
  if (rtl::Trim(cte.dest().xNome).empty()) LimparParte(c.dest);
}

// Sorts the cargo quantities into five boxes by unit and, for weights, by the name of the measure.
// Several quantities can share a box.
void TfrmDACTeRLRetratoA5::PreencherCarga() {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const auto& norm = cte.infCTeNorm();
  const auto& carga = norm.infCarga();
  c.proPred->Caption = carga.proPred;
  c.outCat->Caption = carga.xOutCat;
  c.vMerc->Caption.clear();
  std::vector<std::string> colunas[5];
  for (int i = 0; i < carga.infQ().Count(); ++i) {
    const auto& q = carga.infQ().Items(i);
    const std::string medida = rtl::AnsiUpperCase(rtl::Trim(q.tpMed));
    // Chooses the box for a weight already in kilograms. Case and outer spaces do not matter, but
    // only the names listed here are recognised; any other weight goes to the measured box, number
    // 2.
    auto peso = [&](double valor) {
      int coluna = 2;
      if (medida == "PESO BRUTO")
        coluna = 0;
      else if (medida == "PESO BASE DE CALCULO" || medida == "PESO BC")
        coluna = 1;
      colunas[coluna].push_back(fiscal::FormatarComMascaraPadrao(7, valor));
    };
    switch (q.cUnid) {
      case fiscal::uM3:
        colunas[3].push_back(fiscal::FormatarComMascaraPadrao(7, q.qCarga));
        break;
      case fiscal::uKG:
        peso(q.qCarga);
        break;
      case fiscal::uTON:
        // Tonnes are converted because the weight captions say KG: 1.5 t named "Peso Bruto" is
        // added to the gross weight box as 1500.
        peso(q.qCarga * 1000);
        break;
      default:
        // This box mixes units, so each amount carries its own abbreviation; in the others the
        // caption gives the unit.
        colunas[4].push_back(fiscal::FormatarComMascaraPadrao(7, q.qCarga) + " " +
                             fiscal::UnidMedParaSigla(q.cUnid));
        break;
    }
  }
  for (int i = 0; i < 5; ++i) {
    std::string texto;
    // Joins the values with " / " between them: one value stands alone, two read "a / b", and an
    // empty bucket leaves the box blank.
    for (const auto& v : colunas[i]) texto += (texto.empty() ? "" : " / ") + v;
    c.quantidade[i]->Caption = texto;
  }
  // Cleared first, because a document without insurance skips the block below. When there are
  // several policies, only the first is shown.
  for (TLabel* s : c.seguro) s->Caption.clear();
  if (norm.seg().Count() > 0) {
    const auto& s = norm.seg().Items(0);
    c.seguro[0]->Caption = s.xSeg;
    c.seguro[1]->Caption = fiscal::RspSegParaDescricao(s.respSeg);
    c.seguro[2]->Caption = s.nApol;
    c.seguro[3]->Caption = s.nAver;
  }
  const auto situ = cte.imp().ICMS().SituTrib;
  // The description starts with the code.
  c.situTrib->Caption = fiscal::CSTIcmsParaDescricao(situ);
}

// Fills the component columns and totals, fits the box to them and returns how many pixels it grew
// beyond 47. The caller must add that to the band height.
double TfrmDACTeRLRetratoA5::PreencherValores() {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const std::initializer_list<TMemo*> colunas = {c.compNome[0], c.compValorCol[0],
                                                 c.compNome[1], c.compValorCol[1],
                                                 c.compNome[2], c.compValorCol[2]};
  for (TMemo* coluna : colunas) coluna->Lines.clear();
  const auto& comps = cte.vPrest().Comp();
  // Three column pairs.
  for (int i = 0; i < comps.Count(); ++i) {
    // Components run across and then down: numbers 0, 1 and 2 fill the first row, and number 3
    // starts the second row in the first pair.
    c.compNome[i % 3]->Lines.push_back(comps.Items(i).xNome);
    c.compValorCol[i % 3]->Lines.push_back(
        fiscal::FormatarComMascaraPadrao(3, comps.Items(i).vComp));
  }
  // Past four rows the box grows, so that every component prints at its size, but no further
  // than a sheet holds with the observations under it: a longer list is set smaller, and cut at
  // the foot of its box, rather than running off the sheet. The rows are lined up in the box as
  // high as it may grow, and the box then takes the height they need.
  const report::TReport& r = RLCTe();
  // Must match the height given to rlb_09_Obs in CriarLayout; if that band changes, this number
  // has to follow.
  double reserva = 56;  // the observations box
  // Adds the footers that share the sheet. Only the current modal's footer has a height, so the
  // total is 56 + 69 = 125 for air, 56 + 22 = 78 for water and 56 for road, whose band is hidden.
  for (const auto& banda : r.Bands())
    if ((banda->BandType() == TBandType::btFooter ||
         banda->BandType() == TBandType::btColumnFooter) &&
        banda->Enabled && banda->Visible)
      reserva += std::max(0.0, banda->Height);
  // The last 47 is the box's own designed height, so `maximo` is pure growth. It is kept at 0 or
  // more because std::clamp below requires its upper bound not to be under the lower.
  const double maximo =
      std::max(0.0, std::floor(r.PageHeightPx() - report::MmToPx(r.Margins.TopMargin) -
                               report::MmToPx(r.Margins.BottomMargin) - reserva - 47));
  c.valoresDesenho.Crescer(47, maximo);
  // Back to the designed size, since a long list in an earlier document may have left the columns
  // in smaller type.
  for (TMemo* coluna : colunas) coluna->Font.Size = kTamanhoComponentes;
  AlinharColunas(colunas);
  double altura = 0;
  for (const TMemo* coluna : colunas) altura = std::max(altura, AlturaTexto(*coluna));
  // The columns are 38 px high by design, so only what exceeds that counts. Text 60.3 px high
  // needs 22.3, rounded up to 23, for a band of 70; text 30 px high gives 0.
  const double extra = std::clamp(std::ceil(altura - 38), 0.0, maximo);
  // Second call, now with the real growth. It works from the recorded design and not from the
  // enlarged box, so the two calls do not add up.
  c.valoresDesenho.Crescer(47, extra);
  c.vTPrest->Caption = fiscal::FormatarComMascaraPadrao(4, cte.vPrest().vTPrest);
  c.vRec->Caption = fiscal::FormatarComMascaraPadrao(4, cte.vPrest().vRec);
  return extra;
}

void TfrmDACTeRLRetratoA5::PreencherObs() {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const auto& rodo = cte.infCTeNorm().rodo();
  // Road data, and the road legislation line, only on a road document; full load exists only
  // before layout 3.00.
  const bool rodoviario = cte.ide().modal == fiscal::mdRodoviario;
  c.rntrc->Caption = rodoviario ? rodo.RNTRC : "";
  c.ciot->Caption = rodoviario ? rodo.CIOT : "";
  c.lotacao->Caption =
      rodoviario && !Versao3(cte) ? (rodo.lota == fiscal::ltSim ? "SIM" : "NÃO") : "";
  // Layout 3.00 keeps the expected date with the delivery data, older layouts in the road data. A
  // date of 0 means none and leaves the box blank.
  const rtl::TDateTime previsto = Versao3(cte) ? cte.Compl().Entrega().comData().dProg : rodo.dPrev;
  c.dataPrevista->Caption =
      rodoviario && previsto > 0 ? fiscal::DataParaTexto(previsto, "DD/MM/YYYY") : "";
  c.legislacao->Visible = rodoviario;

  const int status = cte.procCTe().cStat;
  const auto tpEmis = cte.ide().tpEmis;
  // The order of the box is fixed here: general remarks, then the issuer's named remarks, then any
  // contingency notice. "<BR>" is turned into line breaks before the text is split.
  std::vector<std::string> linhas = Linhas(TrocarBR(cte.Compl().xObs));
  for (int i = 0; i < cte.Compl().ObsCont().Count(); ++i) {
    const auto& o = cte.Compl().ObsCont().Items(i);
    for (auto& l : Linhas(TrocarBR(o.xCampo + ": " + o.xTexto))) linhas.push_back(std::move(l));
  }
  // Same condition as in PreencherProtocolo, so the notice appears exactly when the protocol box
  // shows the contingency key.
  if ((tpEmis == fiscal::teContingencia || tpEmis == fiscal::teFSDA) && !Confirmado(status))
    linhas.push_back("DACTE em Contingência - Impresso em decorrência de problemas técnicos.");
  if (tpEmis == fiscal::teDPEC)
    linhas.push_back(
        "DACTE em Contingência - DPEC regularmente recebida pela Receita Federal do Brasil");
  c.obs->Lines = LinhasDeObs(std::move(linhas));

  std::vector<std::string> fisco;
  for (int i = 0; i < cte.Compl().ObsFisco().Count(); ++i) {
    const auto& o = cte.Compl().ObsFisco().Items(i);
    for (auto& l : Linhas(TrocarBR(o.xCampo + ": " + o.xTexto))) fisco.push_back(std::move(l));
  }
  c.fisco->Lines = LinhasDeObs(std::move(fisco));

  const std::string marca = Marca();
  c.marca->Caption = marca;
  c.marca->Visible = !marca.empty();
  // The modal footers only decide whether to print; their text is written here, because this
  // header band comes before the column footers of the first page.
  PreencherModais();
}

// Both marks, the one over the observations and the one on the other sheets, take their text from
// here, so they agree.
std::string TfrmDACTeRLRetratoA5::Marca() const {
  return MarcaDeStatus(false);
}

// Writes the air and water fields without looking at the modal, as rodapeModal lets only the
// footer of the document's own modal print.
void TfrmDACTeRLRetratoA5::PreencherModais() {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const auto& aereo = cte.infCTeNorm().aereo();
  c.caracAd->Caption = cte.Compl().xCaracAd;
  c.nOCA->Caption = aereo.nOCA;
  c.tarifa->Caption = aereo.tarifa().CL + " / " + aereo.tarifa().cTar + " / " +
                      rtl::FormatFloat("###,###,##0.00", aereo.tarifa().vTar);
  // A minute number of 0 counts as absent and leaves the box blank; 42 is printed as 0000000042.
  c.minuta->Caption = aereo.nMinu > 0 ? rtl::FormatFloat("0000000000", aereo.nMinu) : "";
  c.retira->Caption = cte.ide().retira == fiscal::rtSim ? "SIM" : "NÃO";
  const auto& aquav = cte.infCTeNorm().aquav();
  c.navio->Caption = aquav.xNavio;
  c.portos->Caption = aquav.prtEmb + " / " + aquav.prtDest;
}

void TfrmDACTeRLRetratoA5::rlb_08_ItensBeforePrint(TBand&) {
  // Room for an access key in groups of four when the half has no series and number.
  for (int lado = 0; lado < 2; ++lado) {
    const std::string campo = lado == 0 ? "DOCUMENTO_1" : "DOCUMENTO_2";
    const bool documento = !rtl::Trim(cdsDocumentos().FieldByName(campo).AsString()).empty();
    // Set on every row, both ways, because the control keeps the width it had for the row before.
    c_->campos[lado][1]->Width = documento ? 128 : 325;
  }
  // Counted before printing, so that the handler after printing sees a total that includes the row
  // just printed.
  ++Linhas_;
}

void TfrmDACTeRLRetratoA5::rlb_08_ItensAfterPrint(TBand& band) {
  report::TClientDataSet& cds = cdsDocumentos();
  // Breaks after the fourth row since the last forced break, but only if records remain, so no
  // empty sheet follows the last one. Ten rows break after 4 and 8; exactly four rows do not break
  // at all.
  if (Linhas_ >= kLinhasPorPagina && cds.RecNo() < cds.RecordCount()) {
    // Restarted before the new page is opened, so that the next group of rows counts from zero.
    Linhas_ = 0;
    band.Height = 16;
    RLCTe().NewPage();
  }
}

}  // namespace reports
