#include "reports/DACTeRLRetrato.h"

#include "reports/Desenho.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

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

namespace reports {

using namespace desenho;
using report::TAlignment;
using report::TBand;
using report::TControlContainer;
using report::TDraw;
using report::TLabel;
using report::TMemo;

namespace {

constexpr double kWRetrato = 741;  // band width: A4 less two 7 mm margins
constexpr int kGeracaoLayout = 200;
constexpr int kLinhasPagina1 = 4;       // rows of two documents listed on page 1
constexpr int kLinhasContinuacao = 70;  // a continuation page stops once past this count
constexpr double kAlturaLinhaDoc = 12;
constexpr const char* kPortal = "http://www.cte.fazenda.gov.br/portal";

// Shared by every A4 form for the life of the program.
std::string& ProtocoloCompartilhado() {
  static std::string protocolo;
  return protocolo;
}
int& GeracaoCompartilhada() {
  static int geracao = 0;
  return geracao;
}

// The controls of a party block.
struct TParte {
  TLabel* legenda = nullptr;
  TLabel* nome = nullptr;
  TLabel* endereco1 = nullptr;
  TLabel* endereco2 = nullptr;
  TLabel* municipio = nullptr;
  TLabel* cep = nullptr;
  TLabel* cnpj = nullptr;
  TLabel* ie = nullptr;
  TLabel* paisLegenda = nullptr;
  TLabel* pais = nullptr;
  TLabel* fone = nullptr;
  void Limpar() {
    for (TLabel* lb : {nome, endereco1, endereco2, municipio, cep, cnpj, ie, pais, fone})
      if (lb) lb->Caption.clear();
  }
};

// A line of the list of transported documents: each field under its caption.
struct TLinhaDoc {
  TLabel* tipo = nullptr;
  TLabel* cnpjcpf = nullptr;
  TLabel* documento = nullptr;
};

// The receipt stub's document box and summary.
struct TRecibo {
  TLabel* tipo = nullptr;
  TLabel* numero = nullptr;
  TLabel* serie = nullptr;
  TLabel* resumo = nullptr;
};

constexpr const char* kDeclaracao =
    "DECLARO QUE RECEBI OS VOLUMES DESTE CONHECIMENTO EM PERFEITO ESTADO PELO QUE DOU POR "
    "CUMPRIDO O PRESENTE CONTRATO DE TRANSPORTE";

}  // namespace

struct TfrmDACTeRLRetrato::TControles {
  std::vector<std::pair<std::string, TBand*>> bandas;

  TBand* rlb_01_Recibo = nullptr;
  TBand* rlb_01_Recibo_Aereo = nullptr;
  TBand* rlb_02_Cabecalho = nullptr;
  TBand* rlb_03_DadosDACTe = nullptr;
  TBand* rlb_03_DadosDACTe_OS = nullptr;
  TBand* rlb_04_DadosNotaFiscal = nullptr;
  TBand* rlb_05_Complemento = nullptr;
  TBand* rlb_06_ProdutosPerigosos = nullptr;
  TBand* rlb_CTeOS_PrestacaoServico = nullptr;
  TBand* rlb_06_ValorPrestacao = nullptr;
  TBand* rlb_07_HeaderItens = nullptr;
  TBand* rlb_Fluxo_Carga = nullptr;
  TBand* rlb_06_VeiculosNovos = nullptr;
  TBand* rlb_09_Obs = nullptr;
  TBand* rlb_Dados_Seguradora = nullptr;
  TBand* rlb_10_ModRodFracionado = nullptr;
  TBand* rlb_11_ModRodLot104 = nullptr;
  TBand* rlb_11_ModRodLot103 = nullptr;  // the older arrangement; this layout never prints it
  TBand* rlb_12_ModAereo = nullptr;
  TBand* rlb_13_ModAquaviario = nullptr;
  TBand* rlb_14_ModFerroviario = nullptr;
  TBand* rlb_15_ModDutoviario = nullptr;
  TBand* rlb_16_DadosExcEmitente = nullptr;
  TBand* rlb_17_Sistema = nullptr;
  TBand* rlb_18_Recibo = nullptr;

  TRecibo reciboTopo, reciboRodape;

  // Header.
  report::TImage* logo = nullptr;
  TLabel* emitNome = nullptr;
  TMemo* emitDados = nullptr;
  TLabel* modal = nullptr;
  TLabel* modelo = nullptr;
  TLabel* serie = nullptr;
  TLabel* numero = nullptr;
  report::TSystemInfo* folha = nullptr;
  TLabel* emissao = nullptr;
  TLabel* suframa = nullptr;
  report::TBarcode128C* barras = nullptr;
  TLabel* chave = nullptr;
  TLabel* tipoCTe = nullptr;
  TLabel* tipoServico = nullptr;
  TLabel* caixa1Legenda = nullptr;
  TLabel* caixa1 = nullptr;
  TDraw* caixa1Divisor = nullptr;
  TLabel* caixa2Legenda = nullptr;
  TLabel* caixa2 = nullptr;
  TLabel* consulta = nullptr;
  TLabel* consulta2 = nullptr;
  report::TBarcode128C* barrasContingencia = nullptr;
  TDraw* protocoloDivisor = nullptr;
  TLabel* protocoloLegenda = nullptr;
  TLabel* protocolo = nullptr;

  // Parties.
  TLabel* cfop = nullptr;
  TLabel* origem = nullptr;
  TLabel* destino = nullptr;
  TParte rem, dest, exped, receb, toma;
  // CT-e OS route and taker.
  TLabel* inicioOS = nullptr;
  TLabel* terminoOS = nullptr;
  TLabel* percursoOS = nullptr;
  TParte tomaOS;

  // Cargo.
  TLabel* proPred = nullptr;
  TLabel* outCat = nullptr;
  TLabel* vCarga = nullptr;
  TLabel* qLegenda[5] = {};
  TMemo* qColuna[5] = {};
  TDraw* qDivisor[5] = {};
  report::TPanel* seguroPainel = nullptr;
  TMemo* seguro[4] = {};

  // Complement.
  TLabel* compChave = nullptr;
  TLabel* compValor = nullptr;

  // Dangerous goods, service of the CT-e OS, new vehicles.
  TMemo* peri[5] = {};
  TMemo* servico = nullptr;
  TMemo* veic[5] = {};

  // Values and taxes.
  TGeometriaBanda valoresDesenho;  // the band as designed, before it grows
  TMemo* compNome[3] = {};
  TMemo* compValorCol[3] = {};
  TLabel* vTPrest = nullptr;
  TLabel* vRec = nullptr;
  TLabel* situTrib = nullptr;
  TLabel* baseCalculo = nullptr;
  TLabel* aliquota = nullptr;
  TLabel* valorICMS = nullptr;
  TLabel* reducao = nullptr;
  TLabel* icmsST = nullptr;
  report::TPanel* tributosFederais = nullptr;
  TLabel* federal[5] = {};

  // Transported documents.
  // One line per listed row and half, 12 px apart.
  std::vector<TLinhaDoc> docLinhas[2];
  TDraw* docDivisor = nullptr;

  // Cargo flow, insurer.
  TLabel* fluxoOrigem = nullptr;
  TMemo* fluxoPassagem = nullptr;
  TGeometriaBanda fluxoDesenho;                 // the band as designed, before its boxes grow
  TGeometriaBanda lotacaoDesenho;               // the vehicles and toll band as designed
  TGeometriaBanda cargaDesenho, seguroDesenho;  // the cargo band and its insurance panel
  TLabel* fluxoDestino = nullptr;
  TMemo* segViagem[3] = {};

  // Observations.
  TDraw* obsMoldura = nullptr;
  TMemo* obs = nullptr;
  TLabel* marca = nullptr;
  TBand* rlb_Marca = nullptr;
  TLabel* marcaFolha = nullptr;  // the status mark of a sheet without the observations

  // Road.
  TLabel* rodTitulo = nullptr;
  TLabel* rntrcLegenda = nullptr;
  TLabel* rntrc = nullptr;
  TLabel* ciotLegenda = nullptr;
  TLabel* ciot = nullptr;
  TDraw* ciotDivisor = nullptr;
  TLabel* lotacaoLegenda = nullptr;
  TLabel* lotacao = nullptr;
  TDraw* lotacaoDivisor = nullptr;
  TLabel* dataPrevistaLegenda = nullptr;
  TLabel* dataPrevista = nullptr;
  TDraw* dataPrevistaDivisor = nullptr;
  TDraw* legislacaoDivisor = nullptr;
  TLabel* legislacao = nullptr;
  TLabel* cnpjOSLegenda = nullptr;
  TLabel* cnpjOS = nullptr;
  TMemo* veicTipo = nullptr;
  TMemo* veicPlaca = nullptr;
  TMemo* veicUF = nullptr;
  TMemo* veicRNTRC = nullptr;
  TMemo* pedForn = nullptr;
  TMemo* pedCompra = nullptr;
  TMemo* pedResp = nullptr;
  TLabel* motoNome = nullptr;
  TLabel* motoCPF = nullptr;
  TLabel* lacres = nullptr;

  // Air.
  TLabel* caracSer = nullptr;
  TLabel* caracAd = nullptr;
  TLabel* nOCA = nullptr;
  TLabel* trecho = nullptr;
  TLabel* tarifaCL = nullptr;
  TLabel* tarifaCodigo = nullptr;
  TLabel* tarifaValor = nullptr;
  TLabel* contaCorrente = nullptr;
  TLabel* minuta = nullptr;
  TLabel* lojaAgente = nullptr;
  TLabel* retira = nullptr;
  TLabel* detRetira = nullptr;

  // Water.
  TLabel* prtEmb = nullptr;
  TLabel* prtDest = nullptr;
  TLabel* navio = nullptr;
  TLabel* vBCAFRMM = nullptr;
  TLabel* vAFRMM = nullptr;
  TLabel* tpNav = nullptr;
  TLabel* direcao = nullptr;
  TLabel* balsas = nullptr;
  TLabel* conteineres = nullptr;

  // Reserved fields and footer.
  TDraw* reservadosMolduras[2] = {};
  TMemo* usoEmissor = nullptr;
  TMemo* reservadoFisco = nullptr;
  TLabel* dataHoraImpressao = nullptr;
  TLabel* sistema = nullptr;
};

TfrmDACTeRLRetrato::~TfrmDACTeRLRetrato() = default;

std::unique_ptr<TfrmDACTeRL> TfrmDACTeRLRetrato::Criar(fiscal::TZefoComponent* AOwner) {
  auto form = std::make_unique<TfrmDACTeRLRetrato>(AOwner);
  form->Inicializar();
  return form;
}

void TfrmDACTeRLRetrato::ProtocoloCTe(const std::string& sProtocolo) {
  ProtocoloCompartilhado() = sProtocolo;
}

TBand* TfrmDACTeRLRetrato::Banda(const std::string& nome) const {
  for (const auto& [n, banda] : c_->bandas)
    if (n == nome) return banda;
  return nullptr;
}

bool TfrmDACTeRLRetrato::Versao3() const {
  return Documento().infCTe().versao >= 3;
}

int TfrmDACTeRLRetrato::Modelo() const {
  return Documento().ide().modelo;
}

// ---- layout ----------------------------------------------------------------------------------

namespace {

// The boxes of a receipt stub, starting at `topo`.
TRecibo MontarRecibo(TBand& b, double topo) {
  TRecibo r;
  Moldura(b, 0, topo, 190, 22);
  Legenda(b, 2, topo + 1, 186, "NOME");
  Moldura(b, 0, topo + 22, 190, 22);
  Legenda(b, 2, topo + 23, 186, "RG");
  Moldura(b, 190, topo, 190, 44);
  Legenda(b, 192, topo + 34, 186, "ASSINATURA / CARIMBO", TAlignment::taCenter);
  for (int i = 0; i < 2; ++i) {
    const double t = topo + 22 * i;
    Moldura(b, 380, t, 130, 22);
    Legenda(b, 382, t + 1, 126, i == 0 ? "CHEGADA DATA/HORA" : "SAÍDA DATA/HORA");
    Texto(b, 382, t + 10, 126, 11, "__/__/__    __:__", 8, kArial, false, TAlignment::taCenter);
  }
  Moldura(b, 510, topo, kWRetrato - 510, 44);
  r.tipo =
      &Texto(b, 512, topo + 2, kWRetrato - 514, 14, "CT-E", 11, kArial, true, TAlignment::taCenter);
  r.numero =
      &Texto(b, 512, topo + 17, kWRetrato - 514, 12, "", 9, kArial, true, TAlignment::taCenter);
  r.serie =
      &Texto(b, 512, topo + 30, kWRetrato - 514, 12, "", 9, kArial, true, TAlignment::taCenter);
  return r;
}

// A dashed rule where the stub is cut off.
void LinhaDeCorte(TBand& b, double y) {
  for (double x = 0; x + 4 <= kWRetrato; x += 8) LinhaH(b, x, y, 4);
}

// A party block at (l, t), 64 px high.
TParte MontarParte(TBand& b, double l, double t, double w, const char* titulo,
                   const char* legendaPais) {
  TParte p;
  Moldura(b, l, t, w, 64);
  const double x = l + 2, v = l + 62;
  p.legenda = &Legenda(b, x, t + 2, 58, titulo);
  p.nome = &Valor(b, v, t + 2, w - 64, 10, 8, true);
  Legenda(b, x, t + 11, 58, "ENDEREÇO");
  p.endereco1 = &Valor(b, v, t + 11, w - 64, 10, 8);
  p.endereco2 = &Valor(b, v, t + 21, w - 64, 10, 8);
  Legenda(b, x, t + 31, 58, "MUNICÍPIO");
  p.municipio = &Valor(b, v, t + 31, w - 164, 10, 8);
  Legenda(b, l + w - 100, t + 31, 20, "CEP");
  p.cep = &Valor(b, l + w - 80, t + 31, 78, 10, 8);
  Legenda(b, x, t + 41, 58, "CNPJ/CPF");
  p.cnpj = &Valor(b, v, t + 41, 110, 10, 8);
  Legenda(b, l + 175, t + 41, 80, "INSCRIÇÃO ESTADUAL");
  p.ie = &Valor(b, l + 255, t + 41, w - 257, 10, 8);
  p.paisLegenda = &Legenda(b, x, t + 51, 58, legendaPais);
  p.pais = &Valor(b, v, t + 51, 110, 10, 8);
  Legenda(b, l + 175, t + 51, 80, "FONE");
  p.fone = &Valor(b, l + 255, t + 51, w - 257, 10, 8);
  return p;
}

// A caption and its value on one line of a taker's box.
struct TCampoDaParte {
  const char* legenda;
  double l, t, largura;    // the caption
  double v, larguraValor;  // the value, on the same line
  TLabel* TParte::*campo;
  bool negrito = false;
};

void MontarCampos(TBand& b, TParte& p, std::initializer_list<TCampoDaParte> campos) {
  for (const auto& campo : campos) {
    Legenda(b, campo.l, campo.t, campo.largura, campo.legenda);
    p.*campo.campo = &Valor(b, campo.v, campo.t, campo.larguraValor, 10, 8, campo.negrito);
  }
}

}  // namespace

void TfrmDACTeRLRetrato::CriarLayout() {
  c_ = std::make_unique<TControles>();
  TControles& c = *c_;
  report::TReport& r = RLCTe();
  r.PageSetup.PaperSize = report::TPaperSize::fpA4;
  r.PageSetup.Orientation = report::TOrientation::poPortrait;
  r.Margins = {7, 7, 7, 7};
  r.BeforePrint = [this](report::TReport&, bool& PrintIt) { RLCTeBeforePrint(PrintIt); };

  int ordem = 0;
  auto banda = [&](const char* nome, double altura,
                   void (TfrmDACTeRLRetrato::*antes)(TBand&, bool&)) -> TBand& {
    TBand& b = r.AddBand(report::TBandType::btHeader, nome, altura);
    ++ordem;
    b.BeforePrint = [this, antes, ordem](TBand& band, bool& PrintIt) {
      aberturas_.Contar(RLCTe(), ordem);
      (this->*antes)(band, PrintIt);
    };
    c.bandas.emplace_back(nome, &b);
    return b;
  };

  // 1. Receipt stub at the top.
  {
    TBand& b = banda("rlb_01_Recibo", 75, &TfrmDACTeRLRetrato::rlb_01_ReciboBeforePrint);
    c.rlb_01_Recibo = &b;
    b.AutoExpand = true;
    Texto(b, 0, 2, kWRetrato, 10, kDeclaracao, 7, kTimes, false, TAlignment::taCenter);
    c.reciboTopo = MontarRecibo(b, 14);
    // Laid out hidden: the top stub never shows the summary.
    c.reciboTopo.resumo = &Texto(b, 0, 58, kWRetrato, 0, "", 7, kTimes);
    c.reciboTopo.resumo->Visible = false;
    LinhaDeCorte(b, 68);
  }
  // 2. Air receipt stub.
  {
    TBand& b =
        banda("rlb_01_Recibo_Aereo", 130, &TfrmDACTeRLRetrato::rlb_01_Recibo_AereoBeforePrint);
    c.rlb_01_Recibo_Aereo = &b;
    Texto(b, 0, 2, kWRetrato, 10, kDeclaracao, 7, kTimes, false, TAlignment::taCenter);
    TMemo& m = Memo(b, 2, 14, kWRetrato - 4, 36, 7, kTimes, false);
    m.Alignment = TAlignment::taJustify;
    m.Lines = {
        "O Transporte coberto por este conhecimento se rege pelo código Brasileiro de "
        "Aeronáutica (Lei 7.565 de 19/12/1986), especificamente pelas regras relativas a "
        "responsabilidade Civil prevista nos artigos 193, 241, 244, 262 e 264, de cujo teor o "
        "Expedidor / Remetente declara concordar e ter plena ciência. O Expedidor / Remetente "
        "aceita como corretas todas as especificações impressas, manuscritas, datilografadas ou "
        "carimbadas neste conhecimento, certificando que os artigos perigosos descritos pela "
        "regulamentação da I.C.A.O. foram devidamente informados e acondicionados para "
        "transporte Aéreo."};
    for (int i = 0; i < 2; ++i) {
      const double l = i * 371.0, w = i == 0 ? 370.0 : kWRetrato - 371;
      // Boxes for handwriting: a caption line over three rows of 20 px.
      Moldura(b, l, 52, w, 73);
      Legenda(b, l + 2, 53, w - 4, i == 0 ? "EXPEDIDOR / REMETENTE" : "DESTINATÁRIO / RECEBEDOR",
              TAlignment::taCenter);
      Moldura(b, l, 63, w, 21);
      Legenda(b, l + 2, 64, w - 4, "NOME");
      Moldura(b, l, 84, w / 2, 20);
      Legenda(b, l + 2, 85, w / 2 - 4, "RG");
      Moldura(b, l + w / 2, 84, w / 2, 20);
      Legenda(b, l + w / 2 + 2, 85, w / 2 - 4, "DATA / HORA");
      Moldura(b, l, 104, w, 21);
      Legenda(b, l + 2, 105, w - 4, "ASSINATURA");
    }
  }
  // 3. Header.
  {
    TBand& b = banda("rlb_02_Cabecalho", 184, &TfrmDACTeRLRetrato::rlb_02_CabecalhoBeforePrint);
    c.rlb_02_Cabecalho = &b;
    // Every sheet says whose it is: a sheet that page 1 overflows to starts with the header too.
    b.RepeatOnBreak = true;
    b.AfterPrint = [this](TBand&) { paginaCabecalho_ = RLCTe().PageNumber(); };
    // Issuer.
    Moldura(b, 0, 0, 330, 120);
    c.logo = &b.Add<report::TImage>(3, 5, 94, 62);
    c.logo->Center = c.logo->Scaled = true;
    c.emitNome = &Texto(b, 100, 4, 227, 16, "", 12, kArial, true, TAlignment::taCenter);
    c.emitNome->WordWrap = true;
    c.emitDados = &Memo(b, 100, 22, 227, 95, 8, kArial, false);
    c.emitDados->Alignment = TAlignment::taCenter;
    // Type of document and of service, and the two boxes under them.
    c.tipoCTe = &Campo(b, 0, 120, 165, 28, "TIPO DO CT-E", 9, true);
    c.tipoServico = &Campo(b, 165, 120, 165, 28, "TIPO DO SERVIÇO", 9, true);
    Moldura(b, 0, 148, 330, 36);
    c.caixa1Legenda = &Legenda(b, 2, 149, 131, "");
    c.caixa1Legenda->WordWrap = true;
    c.caixa1Legenda->Height = 18;
    c.caixa1 = &Valor(b, 2, 168, 131, 14, 8, true);
    c.caixa1Divisor = &LinhaV(b, 135, 148, 36);
    c.caixa2Legenda = &Legenda(b, 137, 149, 191, "");
    c.caixa2 = &Texto(b, 137, 158, 191, 25, "", 7, kArial);
    c.caixa2->WordWrap = true;
    // Identification.
    Moldura(b, 332, 0, 150, 30);
    Texto(b, 334, 0, 146, 12, "DACTE", 11, kArial, true, TAlignment::taCenter);
    TLabel& sub =
        Texto(b, 334, 12, 146, 16, "Documento Auxiliar do Conhecimento de Transporte Eletrônico", 6,
              kTimes, false, TAlignment::taCenter);
    sub.WordWrap = true;
    Moldura(b, 482, 0, kWRetrato - 482, 30);
    Legenda(b, 484, 1, kWRetrato - 486, "MODAL", TAlignment::taCenter);
    c.modal = &Texto(b, 484, 11, kWRetrato - 486, 16, "", 11, kArial, true, TAlignment::taCenter);
    const struct {
      double l, w;
      const char* titulo;
      TLabel** destino;
    } ids[] = {{332, 36, "MODELO", &c.modelo},
               {368, 32, "SÉRIE", &c.serie},
               {400, 72, "NÚMERO", &c.numero},
               {472, 38, "FOLHA", nullptr},
               {510, 103, "DATA E HORA DE EMISSÃO", &c.emissao},
               {613, kWRetrato - 613, "INSC. SUFRAMA DO DESTINATÁRIO", &c.suframa}};
    for (const auto& id : ids) {
      Moldura(b, id.l, 30, id.w, 26);
      Legenda(b, id.l + 1, 31, id.w - 2, id.titulo, TAlignment::taCenter);
      if (id.destino)
        *id.destino =
            &Texto(b, id.l + 1, 42, id.w - 2, 12, "", 9, kArial, true, TAlignment::taCenter);
    }
    c.folha = &b.Add<report::TSystemInfo>(473, 42, 36, 12);
    c.folha->Info = report::TInfoType::itPageOfPages;
    c.folha->Digits = 2;
    c.folha->Font.Name = kArial;
    c.folha->Font.Size = 9;
    c.folha->Font.Bold = true;
    c.folha->Alignment = TAlignment::taCenter;
    // Access key.
    Moldura(b, 332, 56, kWRetrato - 332, 64);
    // Across the whole box, centred with its quiet zones.
    c.barras = &b.Add<report::TBarcode128C>(333, 60, kWRetrato - 334, 32);
    Legenda(b, 334, 93, kWRetrato - 336, "Chave de acesso", TAlignment::taCenter);
    c.chave = &Texto(b, 334, 103, kWRetrato - 336, 14, "", 9.5, kArial, true, TAlignment::taCenter);
    // Consultation lines, contingency barcode and protocol.
    Moldura(b, 332, 120, kWRetrato - 332, 64);
    c.consulta = &Legenda(b, 334, 121, kWRetrato - 336,
                          "Consulta de autenticidade no portal nacional do CT-e, no site da Sefaz",
                          TAlignment::taCenter);
    c.consulta2 = &Legenda(b, 334, 130, kWRetrato - 336,
                           std::string("Autorizadora, ou em ") + kPortal, TAlignment::taCenter);
    // The contingency key has a place of its own, clear of the key barcode, so both read.
    c.barrasContingencia = &b.Add<report::TBarcode128C>(333, 140, kWRetrato - 334, 22);
    c.protocoloDivisor = &LinhaH(b, 332, 163, kWRetrato - 332);
    c.protocoloLegenda = &Legenda(b, 334, 164, kWRetrato - 336, "", TAlignment::taCenter);
    c.protocolo =
        &Texto(b, 334, 172, kWRetrato - 336, 12, "", 9, kArial, true, TAlignment::taCenter);
  }
  // 4. Parties and route.
  {
    TBand& b = banda("rlb_03_DadosDACTe", 202, &TfrmDACTeRLRetrato::rlb_03_DadosDACTeBeforePrint);
    c.rlb_03_DadosDACTe = &b;
    c.cfop = &Campo(b, 0, 0, kWRetrato, 24, "CFOP - NATUREZA DA OPERAÇÃO");
    c.origem = &Campo(b, 0, 24, 370, 24, "ORIGEM DA PRESTAÇÃO");
    c.destino = &Campo(b, 370, 24, kWRetrato - 370, 24, "DESTINO DA PRESTAÇÃO");
    c.rem = MontarParte(b, 0, 48, 370, "REMETENTE", "PAÍS");
    c.dest = MontarParte(b, 370, 48, kWRetrato - 370, "DESTINATÁRIO", "PAIS");
    c.exped = MontarParte(b, 0, 112, 370, "EXPEDIDOR", "PAIS");
    c.receb = MontarParte(b, 370, 112, kWRetrato - 370, "RECEBEDOR", "PAÍS");
    // The taker on two lines.
    Moldura(b, 0, 176, kWRetrato, 26);
    MontarCampos(b, c.toma,
                 {{"TOMADOR DO SERVIÇO", 2, 177, 80, 84, 330, &TParte::nome, true},
                  {"MUNICÍPIO", 420, 177, 45, 465, 160, &TParte::municipio},
                  {"CEP", 628, 177, 20, 648, kWRetrato - 650, &TParte::cep},
                  {"ENDEREÇO", 2, 189, 40, 42, 248, &TParte::endereco1},
                  {"CNPJ/CPF", 292, 189, 38, 328, 92, &TParte::cnpj},
                  {"IE", 420, 189, 20, 436, 80, &TParte::ie},
                  {"PAÍS", 518, 189, 22, 540, 70, &TParte::pais},
                  {"FONE", 612, 189, 22, 634, kWRetrato - 636, &TParte::fone}});
  }
  // 5. Route and taker of a CT-e OS.
  {
    TBand& b =
        banda("rlb_03_DadosDACTe_OS", 69, &TfrmDACTeRLRetrato::rlb_03_DadosDACTe_OSBeforePrint);
    c.rlb_03_DadosDACTe_OS = &b;
    c.inicioOS = &Campo(b, 0, 0, 247, 24, "INÍCIO DA PRESTAÇÃO");
    c.terminoOS = &Campo(b, 247, 0, 247, 24, "TÉRMINO DA PRESTAÇÃO");
    c.percursoOS = &Campo(b, 494, 0, kWRetrato - 494, 24, "PERCURSO DO VEÍCULO");
    // A route through many states takes a second line rather than losing its last ones.
    c.percursoOS->WordWrap = true;
    Moldura(b, 0, 24, kWRetrato, 45);
    MontarCampos(b, c.tomaOS,
                 {{"TOMADOR DO SERVIÇO", 2, 25, 80, 84, 420, &TParte::nome, true},
                  {"ENDEREÇO", 2, 36, 40, 42, 460, &TParte::endereco1},
                  {"CEP", 506, 36, 20, 526, kWRetrato - 528, &TParte::cep},
                  {"MUNICÍPIO", 2, 47, 45, 48, 250, &TParte::municipio},
                  {"CNPJ/CPF", 300, 47, 38, 338, 120, &TParte::cnpj},
                  {"PAÍS", 506, 47, 20, 526, kWRetrato - 528, &TParte::pais},
                  {"INSCRIÇÃO ESTADUAL", 2, 58, 80, 82, 216, &TParte::ie},
                  {"FONE", 300, 58, 38, 338, 160, &TParte::fone}});
  }
  // 6. Cargo.
  {
    TBand& b =
        banda("rlb_04_DadosNotaFiscal", 90, &TfrmDACTeRLRetrato::rlb_04_DadosNotaFiscalBeforePrint);
    c.rlb_04_DadosNotaFiscal = &b;
    c.proPred = &Campo(b, 0, 0, 300, 24, "PRODUTO PREDOMINANTE");
    c.outCat = &Campo(b, 300, 0, 260, 24, "OUTRAS CARACTERÍSTICAS DA CARGA");
    c.vCarga = &Campo(b, 560, 0, kWRetrato - 560, 24, "VALOR TOTAL DA MERCADORIA", 9, true);
    Moldura(b, 0, 24, kWRetrato, 66);
    const char* titulos[5] = {"PESO BRUTO (Kg)", "PESO BASE CÁLC. (Kg)", "PESO AFERIDO (Kg)",
                              "CUBAGEM (M3)", "QTDE. VOLUMES (Unid)"};
    for (int i = 0; i < 5; ++i) {
      c.qLegenda[i] = &Legenda(b, 0, 25, 80, titulos[i]);
      c.qColuna[i] = &Memo(b, 0, 36, 80, 52, 8, kArial, false);
      if (i > 0) c.qDivisor[i] = &LinhaV(b, 0, 24, 66);
    }
    c.seguroPainel = &b.Add<report::TPanel>(410, 24, kWRetrato - 410, 66);
    const char* seguros[4] = {"NOME DA SEGURADORA", "RESPONSÁVEL", "NÚMERO DA APÓLICE",
                              "NÚMERO DA AVERBAÇÃO"};
    const double largura = (kWRetrato - 410) / 4;
    for (int i = 0; i < 4; ++i) {
      LinhaV(*c.seguroPainel, i * largura, 0, 66);
      TLabel& legenda = Legenda(*c.seguroPainel, i * largura + 2, 1, largura - 4, seguros[i]);
      legenda.WordWrap = true;
      legenda.Height = 18;
      c.seguro[i] = &Memo(*c.seguroPainel, i * largura + 2, 20, largura - 4, 44, 7, kArial, false);
    }
    c.cargaDesenho.Gravar(b);
    c.seguroDesenho.Gravar(*c.seguroPainel);
  }
  // 7. Complemented CT-e.
  {
    TBand& b = banda("rlb_05_Complemento", 81, &TfrmDACTeRLRetrato::rlb_05_ComplementoBeforePrint);
    c.rlb_05_Complemento = &b;
    Moldura(b, 0, 0, kWRetrato, 81);
    Texto(b, 0, 1, kWRetrato, 12, "CT-e COMPLEMENTADO", 9, kArial, true, TAlignment::taCenter);
    LinhaH(b, 0, 14, kWRetrato);
    for (int i = 0; i < 2; ++i) {
      const double l = i * 371.0;
      if (i) LinhaV(b, l, 14, 67);
      Legenda(b, l + 2, 15, 250, "CHAVE DO CT-E COMPLEMENTADO");
      Legenda(b, l + 260, 15, 100, "VALOR COMPLEMENTADO");
    }
    c.compChave = &Valor(b, 2, 26, 256, 12, 8);
    c.compValor = &Valor(b, 260, 26, 105, 12, 8);
  }
  // 8. Dangerous goods.
  {
    TBand& b = banda("rlb_06_ProdutosPerigosos", 83,
                     &TfrmDACTeRLRetrato::rlb_06_ProdutosPerigososBeforePrint);
    c.rlb_06_ProdutosPerigosos = &b;
    b.AutoExpand = true;
    b.Borders.SetAll(true);
    Texto(b, 0, 1, kWRetrato, 12, "INFORMAÇÕES SOBRE OS PRODUTOS PERIGOSOS", 9, kArial, true,
          TAlignment::taCenter);
    LinhaH(b, 0, 14, kWRetrato);
    const double ls[6] = {0, 80, 330, 530, 630, kWRetrato};
    const char* titulos[5] = {"NRO. ONU", "NOME APROPRIADO", "CLASSE/SUBCLASSE E RISCO SUBSIDIÁRIO",
                              "GRUPO DE EMBALAGEM", "QTDE TOTAL PRODUTO"};
    for (int i = 0; i < 5; ++i) {
      const double w = ls[i + 1] - ls[i];
      Legenda(b, ls[i] + 2, 15, w - 4, titulos[i]);
      c.peri[i] = &Memo(b, ls[i] + 2, 26, w - 4, 55, 8, kArial, false);
      c.peri[i]->Borders.DrawRight = i < 4;
    }
    c.peri[0]->Alignment = TAlignment::taCenter;
  }
  // 9. Service of a CT-e OS.
  {
    TBand& b = banda("rlb_CTeOS_PrestacaoServico", 77,
                     &TfrmDACTeRLRetrato::rlb_CTeOS_PrestacaoServicoBeforePrint);
    c.rlb_CTeOS_PrestacaoServico = &b;
    b.AutoExpand = true;
    b.Borders.SetAll(true);
    Texto(b, 0, 1, kWRetrato, 12, "INFORMAÇÕES DA PRESTAÇÃO DO SERVIÇO", 9, kArial, true,
          TAlignment::taCenter);
    LinhaH(b, 0, 14, kWRetrato);
    Legenda(b, 2, 15, 100, "QUANTIDADE");
    Legenda(b, 150, 15, 400, "DESCRIÇÃO DOS SERVIÇOS PRESTADOS");
    c.servico = &Memo(b, 2, 26, kWRetrato - 4, 49, 8, kArial, false);
  }
  // 10. Values and taxes.
  {
    TBand& b =
        banda("rlb_06_ValorPrestacao", 117, &TfrmDACTeRLRetrato::rlb_06_ValorPrestacaoBeforePrint);
    c.rlb_06_ValorPrestacao = &b;
    Moldura(b, 0, 0, kWRetrato, 70);
    Texto(b, 0, 1, kWRetrato, 11, "COMPONENTES DO VALOR DA PRESTAÇÃO DE SERVIÇO", 8, kArial, true,
          TAlignment::taCenter);
    LinhaH(b, 0, 13, kWRetrato);
    for (int i = 0; i < 3; ++i) {
      const double l = i * 185.0;
      if (i) LinhaV(b, l, 13, 57);
      Legenda(b, l + 2, 14, 100, "NOME");
      Legenda(b, l + 105, 14, 76, "VALOR", TAlignment::taRightJustify);
      c.compNome[i] = &Memo(b, l + 2, 23, 100, 46, 8, kArial, false);
      c.compValorCol[i] = &Memo(b, l + 105, 23, 76, 46, 8, kArial, false);
      c.compValorCol[i]->Alignment = TAlignment::taRightJustify;
    }
    LinhaV(b, 555, 13, 57);
    LinhaH(b, 555, 41, kWRetrato - 555);
    Legenda(b, 557, 14, kWRetrato - 559, "VALOR TOTAL DO SERVIÇO");
    c.vTPrest =
        &Texto(b, 557, 25, kWRetrato - 561, 14, "", 11, kArial, true, TAlignment::taRightJustify);
    Legenda(b, 557, 42, kWRetrato - 559, "VALOR A RECEBER");
    c.vRec =
        &Texto(b, 557, 53, kWRetrato - 561, 14, "", 11, kArial, true, TAlignment::taRightJustify);
    Moldura(b, 0, 70, kWRetrato, 47);
    Texto(b, 0, 71, kWRetrato, 11, "INFORMAÇÕES RELATIVAS AO IMPOSTO", 8, kArial, true,
          TAlignment::taCenter);
    LinhaH(b, 0, 83, kWRetrato);
    const double ls[7] = {0, 241, 341, 421, 521, 621, kWRetrato};
    const char* titulos[6] = {"SITUAÇÃO TRIBUTÁRIA", "BASE DE CÁLCULO", "ALÍQ. ICMS",
                              "VALOR ICMS",          "% RED.BC.CALC.",  "ICMS ST"};
    TLabel** destinos[6] = {&c.situTrib,  &c.baseCalculo, &c.aliquota,
                            &c.valorICMS, &c.reducao,     &c.icmsST};
    for (int i = 0; i < 6; ++i) {
      const double w = ls[i + 1] - ls[i];
      if (i) LinhaV(b, ls[i], 83, 34);
      Legenda(b, ls[i] + 2, 84, w - 4, titulos[i]);
      *destinos[i] = &Valor(b, ls[i] + 2, 97, w - 4, 14, 8);
    }
    // Federal taxes of a CT-e OS.
    c.tributosFederais = &b.Add<report::TPanel>(0, 117, kWRetrato, 27);
    c.tributosFederais->Borders.SetAll(true);
    const char* federais[5] = {"VALOR DO PIS", "VALOR COFINS", "VALOR DO IMPOSTO DE RENDA",
                               "VALOR DO INSS", "VALOR DO CSLL"};
    const double wf = kWRetrato / 5;
    for (int i = 0; i < 5; ++i) {
      if (i) LinhaV(*c.tributosFederais, i * wf, 0, 27);
      Legenda(*c.tributosFederais, i * wf + 2, 1, wf - 4, federais[i]);
      c.federal[i] = &Valor(*c.tributosFederais, i * wf + 2, 12, wf - 6, 13, 8, false,
                            TAlignment::taRightJustify);
    }
    c.valoresDesenho.Gravar(b);
  }
  // 11. Transported documents.
  {
    TBand& b = banda("rlb_07_HeaderItens", 81, &TfrmDACTeRLRetrato::rlb_07_HeaderItensBeforePrint);
    c.rlb_07_HeaderItens = &b;
    b.AutoExpand = true;
    b.Borders.SetAll(true);
    b.AfterPrint = [this](TBand& band) { rlb_07_HeaderItensAfterPrint(band); };
    Texto(b, 0, 1, kWRetrato, 11, "DOCUMENTOS ORIGINÁRIOS", 8, kArial, true, TAlignment::taCenter);
    LinhaH(b, 0, 13, kWRetrato);
    for (int i = 0; i < 2; ++i) {
      const double l = i * 371.0;
      Legenda(b, l + 2, 15, 80, "TP DOC.");
      Legenda(b, l + 88, 15, 140, "CNPJ/CPF EMITENTE");
      Legenda(b, l + 260, 15, 108, "SÉRIE/NRO. DOCUMENTO");
    }
    LinhaH(b, 0, 25, kWRetrato);
    for (int lado = 0; lado < 2; ++lado)
      for (int i = 0; i <= kLinhasContinuacao; ++i) {
        const double l = lado * 371.0, t = 27 + kAlturaLinhaDoc * i;
        auto campo = [&](double x, double w) {
          TLabel& lb = Texto(b, l + x, t, w, kAlturaLinhaDoc, "", 7, kTimes);
          lb.Layout = report::TVertLayout::tlCenter;
          lb.Visible = false;
          return &lb;
        };
        c.docLinhas[lado].push_back({campo(2, 84), campo(88, 170), campo(260, 108)});
      }
    c.docDivisor = &LinhaV(b, 371, 13, 68);
  }
  // 12. Cargo flow of air transport.
  {
    TBand& b = banda("rlb_Fluxo_Carga", 44, &TfrmDACTeRLRetrato::rlb_Fluxo_CargaBeforePrint);
    c.rlb_Fluxo_Carga = &b;
    b.AutoExpand = true;
    Moldura(b, 0, 0, kWRetrato, 13);
    Texto(b, 0, 1, kWRetrato, 11, "PREVISÃO DO FLUXO DA CARGA", 8, kArial, true,
          TAlignment::taCenter);
    const double w = kWRetrato / 3;
    c.fluxoOrigem =
        &Campo(b, 0, 13, w, 31, "SIGLA/CÓD. INT. DA FILIAL/PORTO/ESTAÇÃO/AEROPORTO DE ORIGEM", 8);
    Moldura(b, w, 13, w, 31);
    Legenda(b, w + 2, 14, w - 4, "SIGLA/CÓD. INT. DA FILIAL/PORTO/ESTAÇÃO/AEROPORTO DE PASSAGEM");
    c.fluxoPassagem = &Memo(b, w + 2, 24, w - 4, 19, 8, kArial, false);
    c.fluxoDestino = &Campo(b, 2 * w, 13, kWRetrato - 2 * w, 31,
                            "SIGLA/CÓD. INT. DA FILIAL/PORTO/ESTAÇÃO/AEROPORTO DE DESTINO", 8);
    c.fluxoDesenho.Gravar(b);
  }
  // 13. New vehicles.
  {
    TBand& b =
        banda("rlb_06_VeiculosNovos", 98, &TfrmDACTeRLRetrato::rlb_06_VeiculosNovosBeforePrint);
    c.rlb_06_VeiculosNovos = &b;
    b.AutoExpand = true;
    b.Borders.SetAll(true);
    Texto(b, 0, 1, kWRetrato, 11, "INFORMAÇÕES SOBRE OS VEÍCULOS NOVOS TRANSPORTADOS", 8, kArial,
          true, TAlignment::taCenter);
    LinhaH(b, 0, 13, kWRetrato);
    const double ls[6] = {0, 160, 330, 500, 620, kWRetrato};
    const char* titulos[5] = {"CHASSI", "COR", "MARCA/MODELO", "VR. UNIT. DO VEÍCULO",
                              "FRETE UNITARIO"};
    for (int i = 0; i < 5; ++i) {
      const double w = ls[i + 1] - ls[i];
      Legenda(b, ls[i] + 2, 14, w - 4, titulos[i]);
      c.veic[i] = &Memo(b, ls[i] + 2, 25, w - 4, 70, 8, kArial, false);
      c.veic[i]->Borders.DrawRight = i < 4;
    }
  }
  // 14. Observations and status mark.
  {
    TBand& b = banda("rlb_09_Obs", 68, &TfrmDACTeRLRetrato::rlb_09_ObsBeforePrint);
    c.rlb_09_Obs = &b;
    b.AutoExpand = true;
    c.obsMoldura = &Moldura(b, 0, 0, kWRetrato, 68);
    Texto(b, 0, 1, kWRetrato, 11, "OBSERVAÇÕES", 8, kArial, true, TAlignment::taCenter);
    c.obs = &Memo(b, 2, 13, kWRetrato - 4, 53, 8, kArial, false);
    c.marca = &Texto(b, 0, 20, kWRetrato, 34, "", 27, kTimes, true, TAlignment::taCenter);
    c.marca->Font.Color = 0x808080;  // grey, so the text under it stays readable
    c.marca->Visible = false;
    b.AfterPrint = [this](TBand&) { paginaMarca_ = RLCTe().PageNumber(); };
  }
  // The status mark of every other sheet that carries the header: observations too long for
  // what page 1 has left go to the next sheet, and a sheet held alone must still say what the
  // document is. A page footer without height of its own, so it takes no room from the body.
  {
    TBand& b = r.AddBand(report::TBandType::btFooter, "rlb_Marca", 0);
    c.rlb_Marca = &b;
    b.BeforePrint = [this](TBand& band, bool& PrintIt) { rlb_MarcaBeforePrint(band, PrintIt); };
    c.marcaFolha = &Texto(b, 0, -42, kWRetrato, 34, "", 27, kTimes, true, TAlignment::taCenter);
    c.marcaFolha->Font.Color = c.marca->Font.Color;
    c.bandas.emplace_back("rlb_Marca", &b);
  }
  // 15. Trip insurance.
  {
    TBand& b =
        banda("rlb_Dados_Seguradora", 44, &TfrmDACTeRLRetrato::rlb_Dados_SeguradoraBeforePrint);
    c.rlb_Dados_Seguradora = &b;
    b.AutoExpand = true;
    b.Borders.SetAll(true);
    Texto(b, 0, 1, kWRetrato, 11, "SEGURO DA VIAGEM", 8, kArial, true, TAlignment::taCenter);
    LinhaH(b, 0, 13, kWRetrato);
    const double ls[4] = {0, 150, 500, kWRetrato};
    const char* titulos[3] = {"RESPONSÁVEL", "NOME DA SEGURADORA", "NÚMERO DA APÓLICE"};
    for (int i = 0; i < 3; ++i) {
      Legenda(b, ls[i] + 2, 14, ls[i + 1] - ls[i] - 4, titulos[i]);
      c.segViagem[i] = &Memo(b, ls[i] + 2, 24, ls[i + 1] - ls[i] - 4, 18, 8, kArial, false);
    }
  }
  // 16. Road.
  {
    TBand& b = banda("rlb_10_ModRodFracionado", 44,
                     &TfrmDACTeRLRetrato::rlb_10_ModRodFracionadoBeforePrint);
    c.rlb_10_ModRodFracionado = &b;
    Moldura(b, 0, 0, kWRetrato, 13);
    c.rodTitulo = &Texto(b, 0, 1, kWRetrato, 11, "", 8, kArial, true, TAlignment::taCenter);
    Moldura(b, 0, 13, kWRetrato, 31);
    c.rntrcLegenda = &Legenda(b, 2, 14, 144, "RNTRC DA EMPRESA");
    c.rntrc = &Valor(b, 2, 25, 144, 14, 9, true);
    c.ciotDivisor = &LinhaV(b, 148, 13, 31);
    c.ciotLegenda = &Legenda(b, 154, 14, 140, "CIOT");
    c.ciot = &Valor(b, 154, 25, 140, 14, 9, true);
    c.lotacaoDivisor = &LinhaV(b, 296, 13, 31);
    c.lotacaoLegenda = &Legenda(b, 301, 14, 70, "LOTAÇÃO");
    c.lotacao = &Valor(b, 301, 25, 70, 14, 9, true);
    c.dataPrevistaDivisor = &LinhaV(b, 374, 13, 31);
    c.dataPrevistaLegenda = &Legenda(b, 378, 14, 112, "DATA PREVISTA DE ENTREGA");
    c.dataPrevista = &Valor(b, 378, 25, 112, 14, 9, true);
    c.legislacaoDivisor = &LinhaV(b, 492, 13, 31);
    c.legislacao = &Texto(b, 496, 15, kWRetrato - 498, 28,
                          "ESTE CONHECIMENTO DE TRANSPORTE ATENDE À LEGISLAÇÃO DE TRANSPORTE "
                          "RODOVIÁRIO EM VIGOR",
                          7, kTimes, true, TAlignment::taCenter);
    c.legislacao->WordWrap = true;
    c.cnpjOSLegenda = &Legenda(b, 597, 14, kWRetrato - 599, "CNPJ/CPF");
    c.cnpjOSLegenda->Visible = false;
    c.cnpjOS = &Valor(b, 597, 25, kWRetrato - 599, 14, 9, true);
    c.cnpjOS->Visible = false;
  }
  // 17. Road vehicles, toll, driver and seals (documents before 3.00).
  {
    TBand& b =
        banda("rlb_11_ModRodLot104", 107, &TfrmDACTeRLRetrato::rlb_11_ModRodLot104BeforePrint);
    c.rlb_11_ModRodLot104 = &b;
    b.Enabled = false;  // only the road band enables it
    b.AfterPrint = [this](TBand& band) { rlb_11_ModRodLot104AfterPrint(band); };
    Moldura(b, 0, 0, 370, 72);
    Texto(b, 0, 1, 370, 10, "IDENTIFICAÇÃO DO CONJ. TRANSPORTADOR", 7, kArial, true,
          TAlignment::taCenter);
    const double lv[4] = {2, 80, 180, 240};
    const char* tv[4] = {"TIPO", "PLACA", "UF", "RNTRC"};
    TMemo** dv[4] = {&c.veicTipo, &c.veicPlaca, &c.veicUF, &c.veicRNTRC};
    for (int i = 0; i < 4; ++i) {
      const double w = (i < 3 ? lv[i + 1] : 368.0) - lv[i] - 2;
      Legenda(b, lv[i], 12, w, tv[i]);
      *dv[i] = &Memo(b, lv[i], 22, w, 48, 8, kArial, false);
    }
    Moldura(b, 370, 0, kWRetrato - 370, 72);
    Texto(b, 370, 1, kWRetrato - 370, 10, "INFORMAÇÕES REFERENTES AO VALE-PEDÁGIO", 7, kArial, true,
          TAlignment::taCenter);
    const double lp[3] = {372, 496, 620};
    const char* tp[3] = {"CNPJ FORNECEDOR", "NÚMERO COMPROVANTE", "CNPJ RESPONSÁVEL"};
    TMemo** dp[3] = {&c.pedForn, &c.pedCompra, &c.pedResp};
    for (int i = 0; i < 3; ++i) {
      const double w = (i < 2 ? lp[i + 1] : kWRetrato) - lp[i] - 2;
      Legenda(b, lp[i], 12, w, tp[i]);
      *dp[i] = &Memo(b, lp[i], 22, w, 48, 8, kArial, false);
    }
    c.motoNome = &Campo(b, 0, 72, 250, 35, "NOME DO MOTORISTA", 8);
    c.motoCPF = &Campo(b, 250, 72, 120, 35, "CPF DO MOTORISTA", 8);
    c.lacres = &Campo(b, 370, 72, kWRetrato - 370, 35, "IDENTIFICAÇÃO DOS LACRES EM TRÂNSITO", 8);
    c.lacres->WordWrap = true;
    c.lotacaoDesenho.Gravar(b);
  }
  // The older arrangement of the same data, kept disabled: this layout is of a later generation.
  c.rlb_11_ModRodLot103 = nullptr;
  // 18. Air.
  {
    TBand& b = banda("rlb_12_ModAereo", 97, &TfrmDACTeRLRetrato::rlb_12_ModAereoBeforePrint);
    c.rlb_12_ModAereo = &b;
    Moldura(b, 0, 0, kWRetrato, 13);
    Texto(b, 0, 1, kWRetrato, 11, "INFORMAÇÕES ESPECÍFICAS DO MODAL AÉREO", 8, kArial, true,
          TAlignment::taCenter);
    c.caracSer = &Campo(b, 0, 13, 300, 28, "CARACTERISTICAS ADICIONAIS DO SERVIÇO", 8);
    c.caracAd = &Campo(b, 300, 13, 300, 28, "CARACTERISTICAS ADICIONAIS DO TRANSPORTE", 8);
    c.nOCA = &Campo(b, 600, 13, kWRetrato - 600, 28, "NÚMERO OPERACIONAL", 11, true);
    Moldura(b, 0, 41, 300, 28);
    Legenda(b, 2, 42, 296, "DADOS DA TARIFA", TAlignment::taCenter);
    const double lt[4] = {0, 75, 150, 225};
    const char* tt[4] = {"TRECHO", "CL", "CÓDIGO", "VALOR"};
    TLabel** dt[4] = {&c.trecho, &c.tarifaCL, &c.tarifaCodigo, &c.tarifaValor};
    for (int i = 0; i < 4; ++i) {
      if (i) LinhaV(b, lt[i], 50, 19);
      Legenda(b, lt[i] + 2, 50, 71, tt[i]);
      *dt[i] = &Valor(b, lt[i] + 2, 58, 71, 10, 7.5);
    }
    LinhaH(b, 0, 50, 300);
    c.contaCorrente = &Campo(b, 300, 41, 150, 28, "CONTA CORRENTE", 8);
    c.minuta = &Campo(b, 450, 41, 150, 28, "NÚMERO DA MINUTA", 8);
    c.lojaAgente = &Campo(b, 600, 41, kWRetrato - 600, 28, "LOJA OU AGENTE EMISSOR", 8);
    c.retira = &Campo(b, 0, 69, 100, 28, "RETIRA", 8);
    c.detRetira = &Campo(b, 100, 69, kWRetrato - 100, 28, "DADOS RELATIVOS A RETIRADA DA CARGA", 8);
  }
  // 19. Water.
  {
    TBand& b =
        banda("rlb_13_ModAquaviario", 92, &TfrmDACTeRLRetrato::rlb_13_ModAquaviarioBeforePrint);
    c.rlb_13_ModAquaviario = &b;
    Moldura(b, 0, 0, kWRetrato, 13);
    Texto(b, 0, 1, kWRetrato, 11, "DADOS ESPECÍFICOS DO MODAL AQUAVIÁRIO", 8, kArial, true,
          TAlignment::taCenter);
    c.prtEmb = &Campo(b, 0, 13, 247, 26, "PORTO DE EMBARQUE", 8);
    c.prtDest = &Campo(b, 247, 13, 247, 26, "PORTO DE DESTINO", 8);
    c.navio = &Campo(b, 494, 13, kWRetrato - 494, 26, "IDENTIFICAÇÃO DO NAVIO / REBOCADOR", 8);
    c.vBCAFRMM = &Campo(b, 0, 39, 185, 26, "VR DA B. DE CALC. AFRMM", 8);
    c.vAFRMM = &Campo(b, 185, 39, 185, 26, "VLR DO AFRMM", 8);
    c.tpNav = &Campo(b, 370, 39, 185, 26, "TIPO DE NAVEGAÇÃO", 8);
    c.direcao = &Campo(b, 555, 39, kWRetrato - 555, 26, "DIREÇÃO", 8);
    c.balsas = &Campo(b, 0, 65, 370, 27, "IDENTIFICAÇÃO DA(S) BALSA(S)", 8);
    // Three barges of long names take a second line.
    c.balsas->WordWrap = true;
    c.conteineres = &Campo(b, 370, 65, kWRetrato - 370, 27, "IDENTIFICAÇÃO DOS CONTEINERS", 8);
  }
  // 20, 21. Rail and pipeline: no content.
  c.rlb_14_ModFerroviario =
      &banda("rlb_14_ModFerroviario", 0, &TfrmDACTeRLRetrato::rlb_14_ModFerroviarioBeforePrint);
  c.rlb_15_ModDutoviario =
      &banda("rlb_15_ModDutoviario", 0, &TfrmDACTeRLRetrato::rlb_15_ModDutoviarioBeforePrint);
  // 22. Reserved fields.
  {
    TBand& b = banda("rlb_16_DadosExcEmitente", 70,
                     &TfrmDACTeRLRetrato::rlb_16_DadosExcEmitenteBeforePrint);
    c.rlb_16_DadosExcEmitente = &b;
    c.reservadosMolduras[0] = &Moldura(b, 0, 0, 450, 70);
    Legenda(b, 2, 1, 446, "USO EXCLUSIVO DO EMISSOR DO CT-E", TAlignment::taCenter);
    c.usoEmissor = &Memo(b, 2, 11, 446, 57, 7, kArial, false);
    c.reservadosMolduras[1] = &Moldura(b, 450, 0, kWRetrato - 450, 70);
    Legenda(b, 452, 1, kWRetrato - 454, "RESERVADO AO FISCO", TAlignment::taCenter);
    c.reservadoFisco = &Memo(b, 452, 11, kWRetrato - 454, 57, 7, kArial, false);
  }
  // 23. Footer.
  {
    TBand& b = banda("rlb_17_Sistema", 16, &TfrmDACTeRLRetrato::rlb_17_SistemaBeforePrint);
    c.rlb_17_Sistema = &b;
    c.dataHoraImpressao = &Texto(b, 2, 2, 360, 12, "", 7, kTimes);
    c.sistema =
        &Texto(b, 370, 2, kWRetrato - 372, 12, "", 7, kTimes, false, TAlignment::taRightJustify);
  }
  // 24. Receipt stub at the foot.
  {
    TBand& b = banda("rlb_18_Recibo", 97, &TfrmDACTeRLRetrato::rlb_18_ReciboBeforePrint);
    c.rlb_18_Recibo = &b;
    LinhaDeCorte(b, 6);
    Texto(b, 0, 12, kWRetrato, 10, kDeclaracao, 7, kTimes, false, TAlignment::taCenter);
    c.reciboRodape = MontarRecibo(b, 36);
    c.reciboRodape.resumo =
        &Texto(b, 0, 23, kWRetrato, 11, "", 7.5, kArial, true, TAlignment::taCenter);
  }
}

// ---- documents dataset --------------------------------------------------------------------

void TfrmDACTeRLRetrato::CarregarDocumentos() {
  CarregarDocumentosPadrao(false);
}

// ---- report and band handlers --------------------------------------------------------------

void TfrmDACTeRLRetrato::RLCTeBeforePrint(bool&) {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  aberturas_.Reiniciar();
  linhas_ = 0;
  proximaLinha_ = 0;
  linhasPagina1_ = 0;
  paginaCabecalho_ = paginaMarca_ = 0;
  GeracaoCompartilhada() = kGeracaoLayout;
  CarregarDocumentos();
  const auto& norm = cte.infCTeNorm();
  c.rlb_06_ProdutosPerigosos->Visible = norm.peri().Count() > 0;
  c.rlb_06_VeiculosNovos->Visible = norm.veicNovos().Count() > 0;
  const bool os = Modelo() == 67;
  c.tributosFederais->Visible = os;
  c.rlb_06_ValorPrestacao->Height = os ? 144 : 117;
  for (TBand* b : {c.rlb_10_ModRodFracionado, c.rlb_11_ModRodLot104, c.rlb_12_ModAereo,
                   c.rlb_13_ModAquaviario, c.rlb_14_ModFerroviario, c.rlb_15_ModDutoviario})
    b->Height = 0;
  switch (cte.ide().modal) {
    case fiscal::mdRodoviario:
      c.rlb_10_ModRodFracionado->Height = 44;
      if (norm.rodo().lota == fiscal::ltSim) c.rlb_11_ModRodLot104->Height = 107;
      break;
    case fiscal::mdAereo:
      c.rlb_12_ModAereo->Height = 97;
      break;
    case fiscal::mdAquaviario:
      c.rlb_13_ModAquaviario->Height = 92;
      break;
    default:
      break;
  }
  RLCTe().Title = "CT-e: " + Numero9(cte.ide().nCT);
}

namespace {

void PreencherRecibo(const TRecibo& r, const fiscal::TCTe& cte, bool os) {
  r.tipo->Caption = os ? "CT-E OS" : "CT-E";
  r.numero->Caption = "Nº " + Numero9(cte.ide().nCT);
  r.serie->Caption = "SÉRIE: " + std::to_string(cte.ide().serie);
}

bool TipoComRecibo(fiscal::TpcteTipoCTe tipo) {
  return tipo == fiscal::tcNormal || tipo == fiscal::tcComplemento;
}

// The room of a sheet under the header that heads every sheet, in whole px: the most a box
// that grows with its text may take.
double AbaixoDoCabecalho(const report::TReport& r, const TBand& cabecalho) {
  return std::floor(r.PageHeightPx() - report::MmToPx(r.Margins.TopMargin) -
                    report::MmToPx(r.Margins.BottomMargin) - cabecalho.Height);
}

// Lays out the rows of a list of one memo per column (its Lines filled) in memos as high as the
// rows take at `tamanho`, no lower than `desenho` and no higher than `maximo`: a list longer
// than that is set smaller, and cut at the foot of its box, rather than running off the sheet.
void AjustarLista(std::initializer_list<TMemo*> colunas, double tamanho, double desenho,
                  double maximo) {
  maximo = std::max(desenho, maximo);
  for (TMemo* coluna : colunas) {
    coluna->Font.Size = tamanho;
    coluna->Height = maximo;
  }
  AlinharColunas(colunas);
  double altura = desenho;
  for (const TMemo* coluna : colunas) altura = std::max(altura, std::ceil(AlturaTexto(*coluna)));
  for (TMemo* coluna : colunas) coluna->Height = std::min(altura, maximo);
}

}  // namespace

void TfrmDACTeRLRetrato::rlb_01_ReciboBeforePrint(TBand& band, bool& PrintIt) {
  const fiscal::TCTe& cte = Documento();
  band.Enabled = TipoComRecibo(cte.ide().tpCTe);
  PrintIt = band.Enabled && PrimeiraPagina() && cte.ide().modal != fiscal::mdAereo &&
            FPosRecibo == fiscal::prCabecalho;
  if (!PrintIt) return;
  PreencherRecibo(c_->reciboTopo, cte, Modelo() == 67);
  c_->reciboTopo.resumo->Caption = FResumoCanhoto ? TextoResumoCanhoto() : "";
}

void TfrmDACTeRLRetrato::rlb_01_Recibo_AereoBeforePrint(TBand& band, bool& PrintIt) {
  const fiscal::TCTe& cte = Documento();
  band.Enabled = TipoComRecibo(cte.ide().tpCTe);
  PrintIt = band.Enabled && PrimeiraPagina() && cte.ide().modal == fiscal::mdAereo;
}

void TfrmDACTeRLRetrato::rlb_02_CabecalhoBeforePrint(TBand&, bool&) {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const fiscal::TIde& ide = cte.ide();

  // Logo: a file, else the setting's own bytes; what cannot be read leaves the box empty.
  c.logo->Clear();
  const double emitLeft = FLogo.empty() ? 3 : 100, emitWidth = FLogo.empty() ? 324 : 227;
  c.emitNome->Left = c.emitDados->Left = emitLeft;
  c.emitNome->Width = c.emitDados->Width = emitWidth;
  if (!FLogo.empty()) {
    try {
      std::error_code erro;
      if (FLogo.size() < 4096 && std::filesystem::is_regular_file(FLogo, erro))
        c.logo->LoadFromFile(FLogo);
      else
        c.logo->LoadFromBytes(FLogo);
    } catch (const report::EImageError&) {
      c.logo->Clear();
    }
  }
  if (FExpandirLogoMarca) {
    c.emitNome->Visible = c.emitDados->Visible = false;
    c.logo->Left = 3;
    c.logo->Top = 5;
    c.logo->Width = 324;
    c.logo->Height = 115 - 5;
    c.logo->Stretch = true;
  } else {
    c.emitNome->Visible = c.emitDados->Visible = true;
    c.emitNome->Caption = cte.emit().xNome;
    // A long name takes a second line; the address lines start under it.
    report::TTextItem nome;
    nome.Text = c.emitNome->Caption;
    nome.Font = c.emitNome->Font;
    nome.WordWrap = true;
    nome.Box.width = c.emitNome->Width;
    c.emitNome->Height = std::clamp(std::ceil(report::MeasureText(nome).Height), 16.0, 30.0);
    c.emitDados->Top = c.emitNome->Top + c.emitNome->Height + 2;
    c.emitDados->Height = 117 - c.emitDados->Top;
    std::vector<std::string>& l = c.emitDados->Lines;
    l = DadosEmitente();
    if (!rtl::Trim(FUrl).empty()) l.push_back("SITE: " + FUrl);
    if (!rtl::Trim(FEmail).empty()) l.push_back("E-MAIL: " + FEmail);
  }

  c.modal->Caption = fiscal::ModalParaDescricao(ide.modal);
  c.modelo->Caption = std::to_string(ide.modelo);
  c.serie->Caption = std::to_string(ide.serie);
  c.numero->Caption = Numero9(ide.nCT);
  c.emissao->Caption = fiscal::DataHoraParaTexto(ide.dhEmi);
  c.suframa->Caption = cte.dest().ISUF;

  // A key that is not 44 digits would not make a barcode; the printed key still shows it.
  const std::string chave = fiscal::ExtrairDigitos(cte.infCTe().Id);
  c.barras->SetCaption(chave.size() == 44 ? chave : "");
  c.chave->Caption = fiscal::AgruparChaveAcesso(chave);

  c.tipoCTe->Caption = fiscal::TipoCTeParaDescricao(ide.tpCTe);
  c.tipoServico->Caption = fiscal::TipoServicoParaDescricao(ide.tpServ);
  if (Versao3()) {
    cabecalhoVersao30();
  } else {
    c.caixa1Legenda->Caption = "TOMADOR DO SERVIÇO";
    c.caixa2Legenda->Caption = "FORMA DE PAGAMENTO";
    c.caixa1->Caption = fiscal::TomadorParaDescricao(
        !ide.toma4().xNome.empty() ? ide.toma4().toma : ide.toma03().Toma);
    c.caixa2->Caption = fiscal::FormaPagamentoParaDescricao(ide.forPag);
  }
  ProtocoloEContingencia();
}

void TfrmDACTeRLRetrato::cabecalhoVersao30() {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const fiscal::TIde& ide = cte.ide();
  if (Modelo() == 67) {
    c.caixa1Legenda->Caption = "CÓDIGO FISCAL DE OPERAÇÕES E PRESTAÇÕES - NATUREZA DA OPERAÇÃO";
    c.caixa1Legenda->Width = 326;
    c.caixa1->Width = 326;
    c.caixa1->Caption = rtl::FormatFloat("0000", ide.CFOP) + " - " + ide.natOp;
    c.caixa1Divisor->Top = 148;
    c.caixa1Divisor->Height = 31;
    c.caixa1Divisor->Visible = false;
    c.caixa2Legenda->Caption.clear();
    c.caixa2->Caption.clear();
    return;
  }
  c.caixa1Legenda->Caption = "INDICADOR DO CT-E GLOBALIZADO";
  c.caixa2Legenda->Caption = "INFORMAÇÕES DO CT-E GLOBALIZADO";
  c.caixa1->Caption = ide.indGlobalizado == fiscal::tiSim ? "SIM" : "NÃO";
  c.caixa2->Caption.clear();
  const std::string obs = rtl::Trim(cte.infCTeNorm().infGlobalizado().xObs);
  if (ide.indGlobalizado == fiscal::tiSim && !obs.empty())
    c.caixa2->Caption = cte.infCTeNorm().infGlobalizado().xObs;
}

void TfrmDACTeRLRetrato::ProtocoloEContingencia() {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const int status = cte.procCTe().cStat;
  auto protocoloNormal = [&] {
    c.consulta->Visible = true;
    c.barrasContingencia->SetCaption("");
    c.barrasContingencia->Visible = false;
    c.protocoloLegenda->Caption = LegendaProtocolo(status, "Nº PROTOCOLO");
    const std::string& compartilhado = ProtocoloCompartilhado();
    if (!compartilhado.empty()) {
      c.protocolo->Caption = compartilhado;
    } else {
      c.protocolo->Caption = cte.procCTe().nProt + "   ";
      if (cte.procCTe().dhRecbto != 0)
        c.protocolo->Caption += rtl::DateTimeToStr(cte.procCTe().dhRecbto);
    }
  };
  auto contingencia = [&] {
    c.consulta->Visible = false;
    const std::string chave = cte::TZefoCTe::GerarChaveContingencia(cte);
    c.barrasContingencia->SetCaption(
        fiscal::ExtrairDigitos(chave).size() % 2 == 0 && fiscal::TextoEhNumerico(chave) ? chave
                                                                                        : "");
    c.barrasContingencia->Visible = true;
    c.protocoloLegenda->Caption = "DADOS DO CT-E";
    c.protocolo->Caption = fiscal::AgruparChaveAcesso(chave);
  };
  switch (cte.ide().tpEmis) {
    case fiscal::teContingencia:
    case fiscal::teFSDA:
      if (Confirmado(status))
        protocoloNormal();
      else
        contingencia();
      break;
    case fiscal::teDPEC:
      contingencia();
      break;
    case fiscal::teSVCAN:
    case fiscal::teOffLine:
      c.consulta->Visible = true;
      c.barrasContingencia->SetCaption("");
      c.barrasContingencia->Visible = false;
      c.protocoloLegenda->Caption = "Nº PROTOCOLO";
      c.protocolo->Caption.clear();
      break;
    default:
      protocoloNormal();
      break;
  }
  // Without the contingency barcode the protocol moves up into the room it leaves.
  const bool barras = c.barrasContingencia->Visible;
  c.protocoloDivisor->Top = (barras ? 163 : 141) - 0.5;
  c.protocoloLegenda->Top = barras ? 164 : 144;
  c.protocolo->Top = barras ? 172 : 157;
  c.protocolo->Font.Size = barras ? 9 : 10;
}

namespace {

void PreencherParte(TParte& p, const std::string& nome, const fiscal::TEndereco& e,
                    const std::string& cnpjcpf, const std::string& ie, const std::string& fone,
                    bool umaLinha) {
  p.nome->Caption = nome;
  if (umaLinha) {
    p.endereco1->Caption = EnderecoUmaLinha(e);
  } else {
    p.endereco1->Caption = Logradouro(e);
    p.endereco2->Caption = ComplementoBairro(e);
  }
  p.municipio->Caption = MunicipioUF(e);
  p.cep->Caption = Cep(e.CEP);
  p.cnpj->Caption = fiscal::MascararCNPJOuCPF(cnpjcpf);
  p.ie->Caption = ie;
  p.pais->Caption = e.xPais;
  p.fone->Caption = fiscal::MascararTelefone(fone, "");
}

}  // namespace

void TfrmDACTeRLRetrato::rlb_03_DadosDACTeBeforePrint(TBand& band, bool& PrintIt) {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const fiscal::TIde& ide = cte.ide();
  band.Enabled = Modelo() != 67;
  if (!band.Enabled) band.Height = 0;
  PrintIt = band.Enabled && PrimeiraPagina();
  if (!PrimeiraPagina()) return;

  c.cfop->Caption = rtl::FormatFloat("0000", ide.CFOP) + " - " + ide.natOp;
  c.origem->Caption = Trajeto(ide.xMunIni, ide.UFIni, ide.cMunIni);
  c.destino->Caption = Trajeto(ide.xMunFim, ide.UFFim, ide.cMunFim);
  const auto& rem = cte.rem();
  const auto& dest = cte.dest();
  const auto& exped = cte.exped();
  const auto& receb = cte.receb();
  for (TParte* p : {&c.rem, &c.dest, &c.exped, &c.receb, &c.toma}) p->Limpar();
  PreencherParte(c.rem, rem.xNome, rem.enderReme(), rem.CNPJCPF, rem.IE, rem.fone, false);
  PreencherParte(c.dest, dest.xNome, dest.enderDest(), dest.CNPJCPF, dest.IE, dest.fone, false);
  if (!exped.xNome.empty())
    PreencherParte(c.exped, exped.xNome, exped.enderExped(), exped.CNPJCPF, exped.IE, exped.fone,
                   false);
  if (!receb.xNome.empty())
    PreencherParte(c.receb, receb.xNome, receb.enderReceb(), receb.CNPJCPF, receb.IE, receb.fone,
                   false);
  const auto& toma4 = ide.toma4();
  if (toma4.xNome.empty()) {
    switch (ide.toma03().Toma) {
      case fiscal::tmRemetente:
        PreencherParte(c.toma, rem.xNome, rem.enderReme(), rem.CNPJCPF, rem.IE, rem.fone, true);
        break;
      case fiscal::tmExpedidor:
        PreencherParte(c.toma, exped.xNome, exped.enderExped(), exped.CNPJCPF, exped.IE, exped.fone,
                       true);
        break;
      case fiscal::tmRecebedor:
        PreencherParte(c.toma, receb.xNome, receb.enderReceb(), receb.CNPJCPF, receb.IE, receb.fone,
                       true);
        break;
      case fiscal::tmDestinatario:
        PreencherParte(c.toma, dest.xNome, dest.enderDest(), dest.CNPJCPF, dest.IE, dest.fone,
                       true);
        break;
      default:
        break;
    }
  } else {
    PreencherParte(c.toma, toma4.xNome, toma4.enderToma(), toma4.CNPJCPF, toma4.IE, toma4.fone,
                   true);
  }

  // The cargo, insurance, value and tax boxes of the bands below are filled here too, for
  // every model.
  const auto& norm = cte.infCTeNorm();
  const auto& carga = norm.infCarga();
  c.proPred->Caption = carga.proPred;
  c.outCat->Caption = carga.xOutCat;
  c.vCarga->Caption = fiscal::FormatarComMascaraPadrao(5, carga.vCarga);
  for (TMemo* m : c.qColuna) m->Lines.clear();
  for (int i = 0; i < carga.infQ().Count(); ++i) {
    const auto& q = carga.infQ().Items(i);
    const std::string medida = rtl::AnsiUpperCase(rtl::Trim(q.tpMed));
    auto peso = [&](double valor) {
      int coluna = 2;
      if (medida == "PESO BRUTO")
        coluna = 0;
      else if (medida == "PESO BASE DE CALCULO" || medida == "PESO BC")
        coluna = 1;
      c.qColuna[coluna]->Lines.push_back(fiscal::FormatarComMascaraPadrao(7, valor));
    };
    switch (q.cUnid) {
      case fiscal::uM3:
        c.qColuna[3]->Lines.push_back(fiscal::FormatarComMascaraPadrao(7, q.qCarga));
        break;
      case fiscal::uKG:
        peso(q.qCarga);
        break;
      case fiscal::uTON:
        peso(q.qCarga * 1000);
        break;
      default:
        c.qColuna[4]->Lines.push_back(q.tpMed);
        c.qColuna[4]->Lines.push_back(fiscal::FormatarComMascaraPadrao(7, q.qCarga) + " " +
                                      fiscal::UnidMedParaSigla(q.cUnid));
        break;
    }
  }
  const bool v3 = Versao3();
  c.seguroPainel->Visible = !v3;
  for (int i = 0; i < 5; ++i) {
    static constexpr double kLeft3[5] = {5, 154, 304, 449, 600};
    static constexpr double kLeft2[5] = {5, 86, 166, 246, 328};
    const double l = v3 ? kLeft3[i] : kLeft2[i];
    const double w = v3 ? 136 : 78;
    c.qLegenda[i]->Left = c.qColuna[i]->Left = l;
    c.qLegenda[i]->Width = c.qColuna[i]->Width = w;
    if (c.qDivisor[i]) c.qDivisor[i]->Left = l - 3.5;
  }
  for (TMemo* m : c.seguro) m->Lines.clear();
  if (!v3) {
    for (int i = 0; i < norm.seg().Count(); ++i) {
      const auto& s = norm.seg().Items(i);
      c.seguro[0]->Lines.push_back(s.xSeg);
      c.seguro[1]->Lines.push_back(fiscal::RspSegParaDescricao(s.respSeg));
      c.seguro[2]->Lines.push_back(s.nApol);
      c.seguro[3]->Lines.push_back(s.nAver);
    }
    AlinharColunas({c.seguro[0], c.seguro[1], c.seguro[2], c.seguro[3]});
  }
}

void TfrmDACTeRLRetrato::rlb_03_DadosDACTe_OSBeforePrint(TBand& band, bool& PrintIt) {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const fiscal::TIde& ide = cte.ide();
  band.Enabled = Modelo() == 67;
  PrintIt = band.Enabled && PrimeiraPagina();
  if (!PrintIt) return;
  c.inicioOS->Caption = Trajeto(ide.xMunIni, ide.UFIni, ide.cMunIni);
  c.terminoOS->Caption = Trajeto(ide.xMunFim, ide.UFFim, ide.cMunFim);
  std::string percurso;
  for (int i = 0; i < ide.infPercurso().Count(); ++i)
    percurso += (i ? " - " : "") + ide.infPercurso().Items(i).UFPer;
  c.percursoOS->Caption = percurso;
  const fiscal::TToma& t = cte.toma();
  c.tomaOS.Limpar();
  PreencherParte(c.tomaOS, t.xNome, t.enderToma(), t.CNPJCPF, t.IE, t.fone, true);
}

void TfrmDACTeRLRetrato::rlb_04_DadosNotaFiscalBeforePrint(TBand& band, bool& PrintIt) {
  const auto tipo = Documento().ide().tpCTe;
  band.Enabled = (tipo == fiscal::tcNormal || tipo == fiscal::tcSubstituto) && Modelo() != 67;
  if (!band.Enabled) band.Height = 0;
  PrintIt = band.Enabled && PrimeiraPagina();
  if (!PrintIt) return;
  // Each quantity column, and the insurers' list when it shows, takes the lines it needs at its
  // size, no higher than a sheet holds under its header, and the band grows with the tallest.
  TControles& c = *c_;
  const double maximo = AbaixoDoCabecalho(RLCTe(), *c.rlb_02_Cabecalho) - 90 + 52;
  double lista = 52;
  for (TMemo* m : c.qColuna) {
    AjustarLista({m}, 8, 52, maximo);
    lista = std::max(lista, m->Height);
  }
  if (c.seguroPainel->Visible) {
    AjustarLista({c.seguro[0], c.seguro[1], c.seguro[2], c.seguro[3]}, 7, 44, maximo - 8);
    lista = std::max(lista, c.seguro[0]->Height + 8);
  }
  c.cargaDesenho.Crescer(90, lista - 52);
  c.seguroDesenho.Crescer(66, lista - 52);
  for (TMemo* m : c.qColuna) m->Height = lista;
  for (TMemo* m : c.seguro) m->Height = lista - 8;
  band.Height = 90 + lista - 52;
}

void TfrmDACTeRLRetrato::rlb_05_ComplementoBeforePrint(TBand& band, bool& PrintIt) {
  const fiscal::TCTe& cte = Documento();
  band.Enabled = cte.ide().tpCTe == fiscal::tcComplemento;
  if (!band.Enabled) band.Height = 0;
  PrintIt = band.Enabled && PrimeiraPagina();
  if (!PrintIt) return;
  c_->compChave->Caption = cte.infCteComp().chave;
  c_->compValor->Caption = fiscal::FormatarComMascaraPadrao(3, cte.vPrest().vTPrest);
}

void TfrmDACTeRLRetrato::rlb_06_ProdutosPerigososBeforePrint(TBand& band, bool& PrintIt) {
  const auto& peri = Documento().infCTeNorm().peri();
  band.Enabled = band.Visible = peri.Count() > 0;
  if (!band.Enabled) band.Height = 0;
  PrintIt = band.Enabled && PrimeiraPagina();
  if (!PrintIt) return;
  for (TMemo* m : c_->peri) m->Lines.clear();
  for (int i = 0; i < peri.Count(); ++i) {
    const auto& p = peri.Items(i);
    const std::string* valores[5] = {&p.nONU, &p.xNomeAE, &p.xClaRisco, &p.grEmb, &p.qTotProd};
    for (int k = 0; k < 5; ++k) c_->peri[k]->Lines.push_back(*valores[k]);
  }
  // A long name keeps the number, class and quantity of the next product on the next's line.
  // Under its title and captions, the list takes no more than a sheet holds under its header.
  AjustarLista({c_->peri[0], c_->peri[1], c_->peri[2], c_->peri[3], c_->peri[4]}, 8, 55,
               AbaixoDoCabecalho(RLCTe(), *c_->rlb_02_Cabecalho) - 26 - 2);
}

void TfrmDACTeRLRetrato::rlb_CTeOS_PrestacaoServicoBeforePrint(TBand& band, bool& PrintIt) {
  band.Enabled = Modelo() == 67;
  if (!band.Enabled) {
    band.Height = 0;
    PrintIt = false;
    return;
  }
  const auto& servico = Documento().infCTeNorm().infServico();
  std::string linha = "  ";
  if (servico.qCarga != 0) linha += fiscal::FormatarComMascaraPadrao(7, servico.qCarga);
  linha += fiscal::Espacos(25) + servico.xDescServ;
  c_->servico->Lines = {linha};
  // As high as the description takes, no higher than a sheet holds under its header: a longer
  // one is set smaller, and cut at the foot of its box, rather than running off the sheet.
  AjustarLista({c_->servico}, 8, 49, AbaixoDoCabecalho(RLCTe(), *c_->rlb_02_Cabecalho) - 26 - 2);
}

void TfrmDACTeRLRetrato::rlb_06_ValorPrestacaoBeforePrint(TBand& band, bool& PrintIt) {
  PrintIt = PrimeiraPagina();
  if (!PrintIt) return;
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  for (int i = 0; i < 3; ++i) {
    c.compNome[i]->Lines.clear();
    c.compValorCol[i]->Lines.clear();
  }
  const auto& comps = cte.vPrest().Comp();
  // Three column pairs; past four rows the components box grows and the tax boxes move down.
  for (int i = 0; i < comps.Count(); ++i) {
    c.compNome[i % 3]->Lines.push_back(comps.Items(i).xNome);
    c.compValorCol[i % 3]->Lines.push_back(
        fiscal::FormatarComMascaraPadrao(3, comps.Items(i).vComp));
  }
  // No higher than a sheet holds under its header: a longer list is set smaller, and cut at the
  // foot of its box, rather than running off the sheet.
  const double base = Modelo() == 67 ? 144 : 117;
  const double extra =
      std::min(AlturaExtra(*c.compNome[0], (comps.Count() + 2) / 3, 46),
               std::max(0.0, AbaixoDoCabecalho(RLCTe(), *c.rlb_02_Cabecalho) - base));
  c.valoresDesenho.Crescer(70, extra);
  // A name that wraps keeps its value, and the components beside it, on its first line.
  AlinharColunas({c.compNome[0], c.compValorCol[0], c.compNome[1], c.compValorCol[1], c.compNome[2],
                  c.compValorCol[2]});
  band.Height = base + extra;
  c.vTPrest->Caption = fiscal::FormatarComMascaraPadrao(4, cte.vPrest().vTPrest);
  c.vRec->Caption = fiscal::FormatarComMascaraPadrao(4, cte.vPrest().vRec);

  const auto& icms = cte.imp().ICMS();
  c.situTrib->Caption = fiscal::CSTIcmsParaDescricao(icms.SituTrib);
  // Which values each situation shows; the others stay empty.
  struct {
    const double *reducao = nullptr, *base = nullptr, *aliquota = nullptr, *valor = nullptr,
                 *st = nullptr;
    int mascaraValor = 2;
  } t;
  switch (icms.SituTrib) {
    case fiscal::cst00:
      t = {nullptr, &icms.ICMS00().vBC, &icms.ICMS00().pICMS, &icms.ICMS00().vICMS, nullptr, 0};
      break;
    case fiscal::cst20:
      t = {&icms.ICMS20().pRedBC,
           &icms.ICMS20().vBC,
           &icms.ICMS20().pICMS,
           &icms.ICMS20().vICMS,
           nullptr,
           0};
      break;
    case fiscal::cst60:
      t = {nullptr, &icms.ICMS60().vBCSTRet, &icms.ICMS60().pICMSSTRet, nullptr,
           &icms.ICMS60().vICMSSTRet};
      break;
    case fiscal::cst90:
      t = {&icms.ICMS90().pRedBC, &icms.ICMS90().vBC, &icms.ICMS90().pICMS, &icms.ICMS90().vICMS};
      break;
    case fiscal::cstICMSOutraUF:
      t = {&icms.ICMSOutraUF().pRedBCOutraUF, &icms.ICMSOutraUF().vBCOutraUF,
           &icms.ICMSOutraUF().pICMSOutraUF, &icms.ICMSOutraUF().vICMSOutraUF};
      break;
    default:
      break;
  }
  auto mascara = fiscal::FormatarComMascaraPadrao;
  auto texto = [&](const double* valor, int indice) {
    return valor ? mascara(indice, *valor) : std::string();
  };
  c.reducao->Caption = texto(t.reducao, 0);
  c.baseCalculo->Caption = texto(t.base, 2);
  c.aliquota->Caption = texto(t.aliquota, 0);
  c.valorICMS->Caption = texto(t.valor, t.mascaraValor);
  c.icmsST->Caption = texto(t.st, 2);
  const auto& fed = cte.imp().infTribFed();
  const double federais[5] = {fed.vPIS, fed.vCOFINS, fed.vIR, fed.vINSS, fed.vCSLL};
  for (int i = 0; i < 5; ++i) c.federal[i]->Caption = mascara(4, federais[i]);
}

void TfrmDACTeRLRetrato::rlb_07_HeaderItensBeforePrint(TBand& band, bool& PrintIt) {
  TControles& c = *c_;
  const auto tipo = Documento().ide().tpCTe;
  band.Enabled =
      (tipo == fiscal::tcNormal || tipo == fiscal::tcComplemento || tipo == fiscal::tcSubstituto) &&
      Modelo() != 67;
  if (!band.Enabled) {
    band.Height = 0;
    band.AutoExpand = false;
    PrintIt = false;
    return;
  }
  size_t usadas[2] = {0, 0};
  for (auto& lado : c.docLinhas)
    for (TLinhaDoc& linha : lado)
      linha.tipo->Visible = linha.cnpjcpf->Visible = linha.documento->Visible = false;
  report::TClientDataSet& cds = cdsDocumentos();
  const bool primeira = PrimeiraPagina();
  if (primeira) {
    proximaLinha_ = 0;
  } else if (proximaLinha_ >= cds.RecordCount()) {
    PrintIt = false;
    return;
  }
  // Move to the row to continue from.
  cds.First();
  for (int i = 0; i < proximaLinha_ && !cds.Eof(); ++i) cds.Next();
  int listadas = 0;
  while (!cds.Eof()) {
    for (int lado = 1; lado <= 2; ++lado) {
      const std::string s = std::to_string(lado);
      const std::string tipoDoc = cds.FieldByName("TIPO_" + s).AsString();
      if (tipoDoc.empty()) continue;
      auto& linhas = c.docLinhas[lado - 1];
      if (usadas[lado - 1] >= linhas.size()) continue;
      // Each field under its caption; an access key without series and number takes the room
      // of both.
      TLinhaDoc& linha = linhas[usadas[lado - 1]++];
      const std::string documento = cds.FieldByName("DOCUMENTO_" + s).AsString();
      linha.tipo->Caption = tipoDoc;
      linha.cnpjcpf->Caption = cds.FieldByName("CNPJCPF_" + s).AsString();
      linha.cnpjcpf->Width = rtl::Trim(documento).empty() ? 278 : 170;
      linha.documento->Caption = documento;
      linha.tipo->Visible = linha.cnpjcpf->Visible = linha.documento->Visible = true;
    }
    cds.Next();
    ++proximaLinha_;
    ++listadas;
    if (!primeira) ++linhas_;
    if (primeira && listadas >= kLinhasPagina1) break;
    if (!primeira && linhas_ > kLinhasContinuacao) break;
  }
  if (primeira) linhasPagina1_ = listadas;
  // Each half is as high as its lines; the divider follows the higher one.
  const double conteudo =
      std::max(50.0, kAlturaLinhaDoc * static_cast<double>(std::max(usadas[0], usadas[1])));
  band.AutoExpand = true;
  c.docDivisor->Height = std::max(68.0, conteudo + 27 + 2 - 13);
}

void TfrmDACTeRLRetrato::rlb_07_HeaderItensAfterPrint(TBand&) {
  TControles& c = *c_;
  const bool restam = proximaLinha_ < cdsDocumentos().RecordCount();
  if (PrimeiraPagina()) {
    // Rows left after page 1 go on a continuation page of their own.
    if (restam) RLCTe().NewPage();
    return;
  }
  if (linhas_ > kLinhasContinuacao && restam) {
    linhas_ = 0;
    c.docDivisor->Height = 68;
    RLCTe().NewPage();
  }
}

void TfrmDACTeRLRetrato::rlb_Fluxo_CargaBeforePrint(TBand& band, bool& PrintIt) {
  const fiscal::TCTe& cte = Documento();
  band.Enabled = Versao3() && Modelo() != 67 && cte.ide().modal == fiscal::mdAereo;
  if (!band.Enabled) {
    band.Height = 0;
    PrintIt = false;
    return;
  }
  const auto& fluxo = cte.Compl().fluxo();
  c_->fluxoOrigem->Caption = fluxo.xOrig;
  c_->fluxoPassagem->Lines.clear();
  for (int i = 0; i < fluxo.pass().Count(); ++i)
    c_->fluxoPassagem->Lines.push_back(fluxo.pass().Items(i).xPass);
  c_->fluxoDestino->Caption = fluxo.xDest;
  // The stops take the room they need, up to what a sheet holds under its header; the three
  // boxes grow with them.
  AjustarLista({c_->fluxoPassagem}, 8, 19,
               AbaixoDoCabecalho(RLCTe(), *c_->rlb_02_Cabecalho) - 24 - 1);
  c_->fluxoDesenho.Crescer(44, c_->fluxoPassagem->Height - 19);
}

void TfrmDACTeRLRetrato::rlb_06_VeiculosNovosBeforePrint(TBand& band, bool& PrintIt) {
  const auto& veic = Documento().infCTeNorm().veicNovos();
  band.Enabled = band.Visible = veic.Count() > 0;
  if (!band.Enabled) band.Height = 0;
  PrintIt = band.Enabled && PrimeiraPagina();
  if (!PrintIt) return;
  for (TMemo* m : c_->veic) m->Lines.clear();
  for (int i = 0; i < veic.Count(); ++i) {
    const auto& v = veic.Items(i);
    c_->veic[0]->Lines.push_back(v.chassi);
    c_->veic[1]->Lines.push_back(v.cCor + " - " + v.xCor);
    c_->veic[2]->Lines.push_back(v.cMod);
    c_->veic[3]->Lines.push_back(fiscal::NumeroParaTexto(v.vUnit, ','));
    c_->veic[4]->Lines.push_back(fiscal::NumeroParaTexto(v.vFrete, ','));
  }
  AjustarLista({c_->veic[0], c_->veic[1], c_->veic[2], c_->veic[3], c_->veic[4]}, 8, 70,
               AbaixoDoCabecalho(RLCTe(), *c_->rlb_02_Cabecalho) - 25 - 3);
}

void TfrmDACTeRLRetrato::rlb_09_ObsBeforePrint(TBand& band, bool& PrintIt) {
  PrintIt = PrimeiraPagina();
  if (!PrintIt) return;
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const int status = cte.procCTe().cStat;
  const auto tpEmis = cte.ide().tpEmis;
  std::vector<std::string> linhas = Linhas(TrocarBR(cte.Compl().xObs));
  if ((tpEmis == fiscal::teContingencia || tpEmis == fiscal::teDPEC || tpEmis == fiscal::teFSDA) &&
      !Confirmado(status))
    linhas.push_back("DACTE em Contingência - Impresso em decorrência de problemas técnicos.");
  if (tpEmis == fiscal::teDPEC && FEPECEnviado)
    linhas.push_back("EPEC regularmente recebida pela Receita Federal do Brasil");
  c.obs->Lines = QuebrarPontoEVirgula(linhas);

  const std::string marca = Marca();
  c.marca->Caption = marca;
  c.marca->Visible = !marca.empty();

  // As high as its lines, no less than the status mark needs under the title, and no higher
  // than a sheet holds under the header that heads it: a longer text is set smaller, and cut
  // at the foot of its box, rather than running off the sheet.
  const double box = std::min(std::max(50.0, std::ceil(AlturaTexto(*c.obs)) + 15 + 3),
                              AbaixoDoCabecalho(RLCTe(), *c.rlb_02_Cabecalho));
  c.obsMoldura->Height = box;
  c.obs->Height = box - 15;
  band.Height = box;
  c.marca->Top = (box - c.marca->Height) / 2 + 4;
}

std::string TfrmDACTeRLRetrato::Marca() const {
  return MarcaDeStatus(true);
}

void TfrmDACTeRLRetrato::rlb_MarcaBeforePrint(TBand&, bool& PrintIt) {
  const int pagina = RLCTe().PageNumber();
  const std::string marca = Marca();
  PrintIt = !marca.empty() && paginaCabecalho_ == pagina && paginaMarca_ != pagina;
  c_->marcaFolha->Caption = PrintIt ? marca : "";
}

void TfrmDACTeRLRetrato::rlb_Dados_SeguradoraBeforePrint(TBand& band, bool& PrintIt) {
  const fiscal::TCTe& cte = Documento();
  band.Enabled = Modelo() == 67 || cte.ide().modal == fiscal::mdMultimodal;
  if (!band.Enabled) {
    band.Height = 0;
    PrintIt = false;
    return;
  }
  static constexpr const char* kResponsavel[] = {"Remetente",    "Expedidor", "Recebedor",
                                                 "Destinatário", "Emitente",  "Tomador"};
  for (TMemo* m : c_->segViagem) m->Lines.clear();
  const auto& seg = cte.infCTeNorm().seg();
  for (int i = 0; i < seg.Count(); ++i) {
    const auto& s = seg.Items(i);
    const int r = static_cast<int>(s.respSeg);
    c_->segViagem[0]->Lines.push_back(r >= 0 && r < 6 ? kResponsavel[r] : "");
    c_->segViagem[1]->Lines.push_back(s.xSeg);
    c_->segViagem[2]->Lines.push_back(s.nApol);
  }
  AjustarLista({c_->segViagem[0], c_->segViagem[1], c_->segViagem[2]}, 8, 18,
               AbaixoDoCabecalho(RLCTe(), *c_->rlb_02_Cabecalho) - 24 - 2);
}

void TfrmDACTeRLRetrato::rlb_10_ModRodFracionadoBeforePrint(TBand& band, bool& PrintIt) {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  band.Enabled = cte.ide().tpCTe == fiscal::tcNormal && cte.ide().modal == fiscal::mdRodoviario;
  if (!band.Enabled) {
    band.Height = 0;
    PrintIt = false;
    return;
  }
  PrintIt = PrimeiraPagina();
  if (!PrintIt) return;
  const auto& rodo = cte.infCTeNorm().rodo();
  c.rlb_11_ModRodLot104->Enabled = false;
  c.rntrc->Caption = rodo.RNTRC;
  c.ciot->Caption = rodo.CIOT;
  c.dataPrevista->Caption.clear();
  if (Versao3()) {
    c.rodTitulo->Caption = "DADOS ESPECÍFICOS DO MODAL RODOVIÁRIO";
    for (TLabel* lb : {c.ciotLegenda, c.ciot, c.lotacaoLegenda, c.lotacao}) {
      lb->Caption.clear();
      lb->Visible = false;
    }
    c.ciotDivisor->Visible = c.lotacaoDivisor->Visible = false;
    const rtl::TDateTime previsto = cte.Compl().Entrega().comData().dProg;
    if (previsto > 0) c.dataPrevista->Caption = fiscal::DataParaTexto(previsto, "DD/MM/YYYY");
    if (Modelo() == 67) modalRodoviarioMod67();
    return;
  }
  if (rodo.lota == fiscal::ltSim) {
    c.rodTitulo->Caption = "DADOS ESPECÍFICOS DO MODAL RODOVIÁRIO - LOTAÇÃO";
    c.lotacao->Caption = "SIM";
    // The older arrangement would serve only a layout of generation 103.
    if (GeracaoCompartilhada() != 103) c.rlb_11_ModRodLot104->Enabled = true;
  } else {
    c.rodTitulo->Caption = "DADOS ESPECÍFICOS DO MODAL RODOVIÁRIO - CARGA FRACIONADA";
    c.lotacao->Caption = "NÃO";
  }
  if (rodo.dPrev > 0) c.dataPrevista->Caption = fiscal::DataParaTexto(rodo.dPrev, "DD/MM/YYYY");
}

void TfrmDACTeRLRetrato::modalRodoviarioMod67() {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  const auto& os = cte.infCTeNorm().rodoOS();
  const auto& prop = os.veic().prop();
  std::string taf = os.TAF, registro = os.NroRegEstadual, cnpjcpf = cte.emit().CNPJ;
  if (!prop.TAF.empty() || !prop.NroRegEstadual.empty()) {
    taf = prop.TAF;
    registro = prop.NroRegEstadual;
    cnpjcpf = prop.CNPJCPF;
  }
  // Five boxes across the band.
  c.rntrcLegenda->Caption = "TERMO AUTORIZAÇÃO DE FRETAMENTO";
  c.rntrc->Caption = taf;
  c.ciotLegenda->Caption = "Nº DE REGISTRO ESTADUAL";
  c.ciot->Caption = registro;
  c.ciotLegenda->Visible = c.ciot->Visible = c.ciotDivisor->Visible = true;
  c.ciotLegenda->Left = c.ciot->Left = 154;
  c.ciotDivisor->Left = 148 - 0.5;
  c.lotacaoLegenda->Caption = "PLACA DO VEÍCULO";
  c.lotacao->Caption = os.veic().placa;
  c.lotacaoLegenda->Visible = c.lotacao->Visible = c.lotacaoDivisor->Visible = true;
  c.lotacaoLegenda->Left = c.lotacao->Left = 301;
  c.lotacaoLegenda->Width = c.lotacao->Width = 140;
  c.lotacaoDivisor->Left = 296 - 0.5;
  c.dataPrevistaLegenda->Caption = "RENAVAM DO VEÍCULO";
  c.dataPrevista->Caption = os.veic().RENAVAM;
  c.dataPrevistaLegenda->Left = c.dataPrevista->Left = 449;
  c.dataPrevistaLegenda->Width = c.dataPrevista->Width = 140;
  c.dataPrevistaDivisor->Left = 444 - 0.5;
  c.legislacao->Visible = false;
  c.legislacao->Width = 70;
  c.cnpjOSLegenda->Visible = c.cnpjOS->Visible = true;
  c.cnpjOS->Caption = cnpjcpf;
  c.legislacaoDivisor->Left = 592 - 0.5;
}

void TfrmDACTeRLRetrato::rlb_11_ModRodLot104BeforePrint(TBand& band, bool& PrintIt) {
  PrintIt = band.Enabled && PrimeiraPagina();
  if (!PrintIt) return;
  TControles& c = *c_;
  const auto& rodo = Documento().infCTeNorm().rodo();
  for (TMemo* m :
       {c.veicTipo, c.veicPlaca, c.veicUF, c.veicRNTRC, c.pedForn, c.pedCompra, c.pedResp})
    m->Lines.clear();
  for (int i = 0; i < rodo.veic().Count(); ++i) {
    const auto& v = rodo.veic().Items(i);
    c.veicTipo->Lines.push_back(v.tpVeic == fiscal::tvTracao ? "Tração" : "Reboque");
    c.veicPlaca->Lines.push_back(v.placa);
    c.veicUF->Lines.push_back(v.UF);
    c.veicRNTRC->Lines.push_back(v.Prop().RNTRC);
  }
  for (int i = 0; i < rodo.valePed().Count(); ++i) {
    const auto& p = rodo.valePed().Items(i);
    c.pedForn->Lines.push_back(fiscal::MascararCNPJ(p.CNPJForn));
    c.pedCompra->Lines.push_back(p.nCompra);
    c.pedResp->Lines.push_back(fiscal::MascararCNPJ(p.CNPJPg));
  }
  // Both lists take the rows they need, the driver and seal boxes moving down under them, no
  // higher than a sheet holds under its header.
  const double maximo = AbaixoDoCabecalho(RLCTe(), *c.rlb_02_Cabecalho) - 107;
  AjustarLista({c.veicTipo, c.veicPlaca, c.veicUF, c.veicRNTRC}, 8, 48, maximo + 48);
  AjustarLista({c.pedForn, c.pedCompra, c.pedResp}, 8, 48, maximo + 48);
  const double lista = std::max(c.veicTipo->Height, c.pedForn->Height);
  c.lotacaoDesenho.Crescer(72, lista - 48);
  for (TMemo* m :
       {c.veicTipo, c.veicPlaca, c.veicUF, c.veicRNTRC, c.pedForn, c.pedCompra, c.pedResp})
    m->Height = lista;
  band.Height = 107 + lista - 48;
  c.motoNome->Caption.clear();
  c.motoCPF->Caption.clear();
  if (rodo.moto().Count() > 0) {
    c.motoNome->Caption = rodo.moto().Items(0).xNome;
    c.motoCPF->Caption = fiscal::MascararCPF(rodo.moto().Items(0).CPF);
  }
  std::string lacres;
  for (int i = 0; i < rodo.lacRodo().Count(); ++i) lacres += rodo.lacRodo().Items(i).nLacre + "/";
  c.lacres->Caption = lacres;
}

void TfrmDACTeRLRetrato::rlb_11_ModRodLot104AfterPrint(TBand&) {
  // The list of documents goes on on a page of its own; page 1 showed its first rows.
  if (PrimeiraPagina() && proximaLinha_ < cdsDocumentos().RecordCount()) RLCTe().NewPage();
}

void TfrmDACTeRLRetrato::rlb_12_ModAereoBeforePrint(TBand& band, bool& PrintIt) {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  band.Enabled = cte.ide().tpCTe == fiscal::tcNormal && cte.ide().modal == fiscal::mdAereo;
  PrintIt = band.Enabled && PrimeiraPagina();
  if (!PrintIt) return;
  const auto& aereo = cte.infCTeNorm().aereo();
  c.caracSer->Caption = cte.Compl().xCaracSer;
  c.caracAd->Caption = cte.Compl().xCaracAd;
  c.nOCA->Caption = aereo.nOCA;
  c.trecho->Caption.clear();
  c.tarifaCL->Caption = aereo.tarifa().CL;
  c.tarifaCodigo->Caption = aereo.tarifa().cTar;
  c.tarifaValor->Caption = rtl::FormatFloat("###,###,##0.00", aereo.tarifa().vTar);
  c.contaCorrente->Caption = aereo.IdT;
  // No number (zero) is a document without a waybill.
  c.minuta->Caption = aereo.nMinu > 0 ? rtl::FormatFloat("0000000000", aereo.nMinu) : "";
  c.lojaAgente->Caption = aereo.xLAgEmi;
  c.retira->Caption = cte.ide().retira == fiscal::rtSim ? "SIM" : "NÃO";
  c.detRetira->Caption = cte.ide().xDetRetira;
}

void TfrmDACTeRLRetrato::rlb_13_ModAquaviarioBeforePrint(TBand& band, bool& PrintIt) {
  TControles& c = *c_;
  const fiscal::TCTe& cte = Documento();
  band.Enabled = cte.ide().tpCTe == fiscal::tcNormal && cte.ide().modal == fiscal::mdAquaviario;
  PrintIt = band.Enabled && PrimeiraPagina();
  if (!PrintIt) return;
  const auto& aquav = cte.infCTeNorm().aquav();
  c.prtEmb->Caption = aquav.prtEmb;
  c.prtDest->Caption = aquav.prtDest;
  c.navio->Caption = aquav.xNavio;
  c.vBCAFRMM->Caption = rtl::FormatFloat("###,###,##0.00", aquav.vPrest);
  c.vAFRMM->Caption = rtl::FormatFloat("###,###,##0.00", aquav.vAFRMM);
  c.tpNav->Caption = aquav.tpNavAusente                  ? ""
                     : aquav.tpNav == fiscal::tnInterior ? "INTERIOR"
                                                         : "CABOTAGEM";
  static constexpr const char* kDirecao[] = {"NORTE", "LESTE", "SUL", "OESTE"};
  const int d = static_cast<int>(aquav.direc);
  c.direcao->Caption = d >= 0 && d < 4 ? kDirecao[d] : "";
  std::string balsas;
  for (int i = 0; i < aquav.balsa().Count(); ++i)
    balsas += (i ? "/" : "") + aquav.balsa().Items(i).xBalsa;
  c.balsas->Caption = balsas;
  c.conteineres->Caption.clear();
}

void TfrmDACTeRLRetrato::rlb_14_ModFerroviarioBeforePrint(TBand& band, bool& PrintIt) {
  const fiscal::TCTe& cte = Documento();
  band.Enabled = cte.ide().tpCTe == fiscal::tcNormal && cte.ide().modal == fiscal::mdFerroviario;
  PrintIt = band.Enabled && PrimeiraPagina();
}

void TfrmDACTeRLRetrato::rlb_15_ModDutoviarioBeforePrint(TBand& band, bool& PrintIt) {
  const fiscal::TCTe& cte = Documento();
  band.Enabled = cte.ide().tpCTe == fiscal::tcNormal && cte.ide().modal == fiscal::mdDutoviario;
  PrintIt = band.Enabled && PrimeiraPagina();
}

void TfrmDACTeRLRetrato::rlb_16_DadosExcEmitenteBeforePrint(TBand& band, bool& PrintIt) {
  PrintIt = PrimeiraPagina();
  if (!PrintIt) return;
  const fiscal::TCTe& cte = Documento();
  std::vector<std::string> uso;
  for (int i = 0; i < cte.Compl().ObsCont().Count(); ++i) {
    const auto& o = cte.Compl().ObsCont().Items(i);
    for (auto& l : Linhas(TrocarBR(o.xCampo + ": " + o.xTexto))) uso.push_back(std::move(l));
  }
  c_->usoEmissor->Lines = QuebrarPontoEVirgula(uso);
  std::vector<std::string> fisco = Linhas(TrocarBR(cte.imp().infAdFisco));
  for (int i = 0; i < cte.Compl().ObsFisco().Count(); ++i) {
    const auto& o = cte.Compl().ObsFisco().Items(i);
    for (auto& l : Linhas(TrocarBR(o.xCampo + ": " + o.xTexto))) fisco.push_back(std::move(l));
  }
  c_->reservadoFisco->Lines = QuebrarPontoEVirgula(fisco);
  // As high as the longer of the two, no lower than a few lines and no higher than a sheet holds:
  // every field the issuer or the authority wrote is printed.
  const double texto = std::max(AlturaTexto(*c_->usoEmissor), AlturaTexto(*c_->reservadoFisco));
  const double altura =
      std::clamp(std::ceil(texto) + 11 + 3, 40.0,
                 std::max(70.0, AbaixoDoCabecalho(RLCTe(), *c_->rlb_02_Cabecalho)));
  band.Height = altura;
  for (report::TControl* moldura : c_->reservadosMolduras) moldura->Height = altura;
  c_->usoEmissor->Height = c_->reservadoFisco->Height = altura - 13;
}

void TfrmDACTeRLRetrato::rlb_17_SistemaBeforePrint(TBand&, bool& PrintIt) {
  PrintIt = PrimeiraPagina();
  if (!PrintIt) return;
  c_->dataHoraImpressao->Caption =
      FImprimeHoraSaida ? "DATA E HORA DA IMPRESSÃO: " + rtl::DateTimeToStr(rtl::Now()) : "";
  c_->sistema->Caption = !FSistema.empty() || !FUsuario.empty() ? FSistema + " - " + FUsuario : "";
}

void TfrmDACTeRLRetrato::rlb_18_ReciboBeforePrint(TBand& band, bool& PrintIt) {
  const fiscal::TCTe& cte = Documento();
  const bool ativo = TipoComRecibo(cte.ide().tpCTe) && cte.ide().modal != fiscal::mdAereo &&
                     FPosRecibo == fiscal::prRodape;
  PrintIt = ativo && PrimeiraPagina();
  band.Height = PrintIt ? 97 : 0;
  if (!PrintIt) return;
  PreencherRecibo(c_->reciboRodape, cte, false);
  c_->reciboRodape.resumo->Caption = FResumoCanhoto ? TextoResumoCanhoto() : "";
}

}  // namespace reports
