// The DACTE report base and the A4 form from the inside: the documents dataset, the summary
// line, the print operation through the print seam, the logo, the protocol override, the
// growing observations and the continuation pages of the list of documents.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "fiscal/DFeUtil.h"
#include "fiscal/TextUtil.h"
#include "platform/report/Printer.h"
#include "platform/report/Render.h"
#include "reports/DACTeRLRetrato.h"
#include "reports/DACTeRLRetratoA5.h"
#include "tests/reports/DocumentosTeste.h"
#include "tests/support/TestSupport.h"

namespace reports {
namespace {

using Linha = std::array<std::string, 6>;

// Criar hands back a base-class owner, so release() passes the raw pointer on and the cast gives a
// new owner of the concrete type, with exactly one owner throughout. The cast holds because this
// Criar makes a TfrmDACTeRLRetrato. The form keeps only the address of the document, so the CT-e
// must outlive the form.
std::unique_ptr<TfrmDACTeRLRetrato> Form(const fiscal::TCTe& cte) {
  auto base = TfrmDACTeRLRetrato::Criar(nullptr);
  std::unique_ptr<TfrmDACTeRLRetrato> form(static_cast<TfrmDACTeRLRetrato*>(base.release()));
  form->FCTe = &cte;
  return form;
}

// Loads the dataset directly, without preparing the report, and copies each record into plain
// strings. The copy matters: the form, and the dataset with it, is gone when this function
// returns.
std::vector<Linha> Documentos(const fiscal::TCTe& cte) {
  auto form = Form(cte);
  form->CarregarDocumentos();
  report::TClientDataSet& cds = form->cdsDocumentos();
  std::vector<Linha> linhas;
  for (cds.First(); !cds.Eof(); cds.Next()) {
    Linha l;
    const char* campos[6] = {"TIPO_1", "CNPJCPF_1", "DOCUMENTO_1",
                             "TIPO_2", "CNPJCPF_2", "DOCUMENTO_2"};
    for (int i = 0; i < 6; ++i) l[i] = cds.FieldByName(campos[i]).AsString();
    linhas.push_back(l);
  }
  return linhas;
}

// The texts a prepared page shows, one per line.
std::string TextosDaPagina(const report::TReport& r, int pagina) {
  // Pages are numbered from 1 here and at() throws when the page does not exist. The line break
  // after each text lets a test match the end of a text with "X\n", or a whole text with "\nX\n".
  std::string textos;
  for (const auto& item : r.Pages().at(pagina - 1).Items)
    if (const auto* t = std::get_if<report::TTextItem>(&item)) textos += t->Text + "\n";
  return textos;
}

// Counts on the first page only, so the report must be prepared first; at(0) throws on a report
// without pages.
int Imagens(const report::TReport& r) {
  int n = 0;
  for (const auto& item : r.Pages().at(0).Items)
    n += std::holds_alternative<report::TImageItem>(item);
  return n;
}

bool Contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

// In a 44-digit access key the document number is digits 26 to 34: here 000001234, which the
// expected rows show after the document kind. The CT-e key below carries 000000999 in the same
// place.
const std::string kChaveNFe = "35240312345678000195550010000012341100000010";
const std::string kChaveCTe = "35240355666777000105570010000009991123456789";

// Each case edits a fresh road CT-e and lists the complete dataset expected from it. A record
// holds two documents side by side, so an odd count leaves the last three fields empty: five NF-e
// give 2 + 2 + 1, that is three records.
TEST(DocumentosDoDACTe, RowsOfTwoEntriesInTheOrderOfTheDocumentKinds) {
  struct Caso {
    const char* nome;
    std::function<void(fiscal::TCTe&)> preparar;
    std::vector<Linha> esperado;
  };
  const std::string grupo = fiscal::AgruparChaveAcesso(kChaveNFe);
  const std::string nfe = "NF-E 000001001";
  // Asking for zero NF-e empties the list of documents, so the expected rows of a case hold just
  // what the case adds itself.
  auto somente = [](fiscal::TCTe& c) { teste::SomenteNFe(c, 0); };
  const Caso casos[] = {
      {"cinco NF-e: duas linhas cheias e uma com a entrada da esquerda",
       [](fiscal::TCTe& c) { teste::SomenteNFe(c, 5); },
       {{nfe, "3524 0312 3456 7800 0195 5500 1000 0010 0111 0000 0010", "", "NF-E 000001002",
         fiscal::AgruparChaveAcesso(teste::ChaveNFe(2)), ""},
        {"NF-E 000001003", fiscal::AgruparChaveAcesso(teste::ChaveNFe(3)), "", "NF-E 000001004",
         fiscal::AgruparChaveAcesso(teste::ChaveNFe(4)), ""},
        {"NF-E 000001005", fiscal::AgruparChaveAcesso(teste::ChaveNFe(5)), "", "", "", ""}}},
      {"NF, NF, NF-e e um CT-e anterior eletronico",
       [](fiscal::TCTe&) {},
       {{"NF", "11.222.333/0001-81", "1-4561", "NF", "11.222.333/0001-81", "1-4562"},
        {nfe, fiscal::AgruparChaveAcesso(teste::ChaveNFe(1)), "", "CT-E",
         fiscal::AgruparChaveAcesso(kChaveCTe), ""}}},
      {"versao 2.00 le a chave antiga do documento anterior",
       [&](fiscal::TCTe& c) {
         somente(c);
         // The version picks the key field. Both fields are filled with different keys, and only
         // the one in chave may appear in the row; if chCTe were read, the NF-e key would show up
         // instead.
         c.infCTe().versao = 2.00;
         auto& ele = c.infCTeNorm().docAnt().emiDocAnt().Add().idDocAnt().Add().idDocAntEle();
         ele.Add().chave = kChaveCTe;
         ele.Items(0).chCTe = kChaveNFe;
       },
       {{"CT-E", fiscal::AgruparChaveAcesso(kChaveCTe), "", "", "", ""}}},
      {"papel antes de eletronico em cada emitente, BL sem tipo",
       [&](fiscal::TCTe& c) {
         somente(c);
         auto& emi = c.infCTeNorm().docAnt().emiDocAnt().Add();
         emi.CNPJCPF = "12345678909";
         auto& g1 = emi.idDocAnt().Add();
         // The electronic document is added first, and the second paper one sits in another group,
         // on purpose. The expected rows put both paper documents of the issuer, 2-88 and 1-77,
         // ahead of the CT-e, so neither insertion order nor grouping decides the order.
         g1.idDocAntEle().Add().chCTe = kChaveCTe;
         auto& bl = g1.idDocAntPap().Add();
         // A BL leaves the kind column empty but still prints the issuer's number and "2-88", the
         // series and the document number joined by a hyphen.
         bl.tpDoc = fiscal::daBL;
         bl.serie = "2";
         bl.nDoc = 88;
         auto& ctrc = emi.idDocAnt().Add().idDocAntPap().Add();
         ctrc.tpDoc = fiscal::daCTRC;
         ctrc.serie = "1";
         ctrc.nDoc = 77;
       },
       {{"", "123.456.789-09", "2-88", "CTRC", "123.456.789-09", "1-77"},
        {"CT-E", fiscal::AgruparChaveAcesso(kChaveCTe), "", "", "", ""}}},
      {"outros documentos: declaracao, duto, CF-e SAT, NFC-e e outros cortado em 20",
       [&](fiscal::TCTe& c) {
         somente(c);
         auto& o = c.infCTeNorm().infDoc().infOutros();
         // An NFC-e takes its key from descOutros with the blanks around it removed, so both NFC-e
         // entries show number 000001234. Their label follows the column, NFC-E on the right and
         // NFC-e on the left, so adding an item before them changes the expected text. The last
         // description is trimmed and then cut to 20 characters, "RECIBO DE ENTREGA DE".
         const struct {
           fiscal::TpcteTipoDocumento tipo;
           std::string desc, n;
         } itens[] = {{fiscal::tdDeclaracao, "", "D1"},
                      {fiscal::tdDutoviario, "", "P2"},
                      {fiscal::tdCFeSAT, "", "S3"},
                      {fiscal::tdNFCe, "  " + kChaveNFe + " ", ""},
                      {fiscal::tdNFCe, kChaveNFe, ""},
                      {fiscal::tdOutros, "  RECIBO DE ENTREGA DE MERCADORIA ", "9"}};
         for (const auto& i : itens) {
           auto& item = o.Add();
           item.tpDoc = i.tipo;
           item.descOutros = i.desc;
           item.nDoc = i.n;
         }
       },
       {{"DECLAR", "11.222.333/0001-81", "Declaração Doc.: D1", "DUTO", "11.222.333/0001-81",
         "Dutoviário Doc.: P2"},
        {"CF-e SAT ", "11.222.333/0001-81", "CF-e SAT.: S3", "NFC-E 000001234", grupo, ""},
        {"NFC-e 000001234", grupo, "", "Outros", "11.222.333/0001-81",
         "RECIBO DE ENTREGA DE Doc.: 9"}}},
      {"textos curtos dao o que ha, sem excecao",
       [&](fiscal::TCTe& c) {
         somente(c);
         // This key has 28 digits, so only three are left from digit 26 on and the row shows "NF-E
         // 000". The five-digit NFC-e key below has none there, which leaves the label with
         // nothing after it.
         c.infCTeNorm().infDoc().infNFe().Add().chave = "3524031234567800019555001000";
         auto& o = c.infCTeNorm().infDoc().infOutros().Add();
         o.tpDoc = fiscal::tdNFCe;
         o.descOutros = "12345";
         auto& p = c.infCTeNorm().infDoc().infOutros().Add();
         p.tpDoc = fiscal::tdOutros;
         p.descOutros = "CURTO";
         p.nDoc = "1";
       },
       {{"NF-E 000", fiscal::AgruparChaveAcesso("3524031234567800019555001000"), "", "NFC-E ",
         fiscal::AgruparChaveAcesso("12345"), ""},
        {"Outros", "11.222.333/0001-81", "CURTO Doc.: 1", "", "", ""}}},
      {"campos maiores que a largura sao cortados",
       [&](fiscal::TCTe& c) {
         somente(c);
         auto& nf = c.infCTeNorm().infDoc().infNF().Add();
         nf.serie = "1";
         // The text would be "1-" and 40 nines; the expected value keeps "1-" and 31 of them, 33
         // characters in all.
         nf.nDoc = std::string(40, '9');
       },
       {{"NF", "11.222.333/0001-81", "1-" + std::string(31, '9'), "", "", ""}}},
  };
  // Every case gets its own document, so what one case adds cannot leak into the next.
  for (const auto& caso : casos) {
    auto cte = teste::CTeRodoviario();
    caso.preparar(*cte);
    EXPECT_EQ(Documentos(*cte), caso.esperado) << caso.nome;
  }
}

// The road document has four entries (NF, NF, NF-e and CT-e), hence two records. Loading again,
// directly or through Prepare, must not append them a second time, or the printed list would
// repeat its documents.
TEST(DocumentosDoDACTe, LoadedOncePerForm) {
  auto cte = teste::CTeRodoviario();
  auto form = Form(*cte);
  form->CarregarDocumentos();
  form->CarregarDocumentos();
  EXPECT_EQ(form->cdsDocumentos().RecordCount(), 2);
  form->RLCTe().Prepare();
  form->RLCTe().Prepare();
  EXPECT_EQ(form->cdsDocumentos().RecordCount(), 2);
}

TEST(ResumoDoCanhoto, NamesTheTakerByItsKind) {
  // The kind selects which party's name is printed. A name in toma4 wins over the kind, as the
  // last case shows with tmRemetente, and tmOutros without that name leaves the taker blank while
  // the rest of the line stays.
  struct {
    fiscal::TpcteTomador toma;
    const char* toma4;
    const char* tomador;
  } casos[] = {
      {fiscal::tmRemetente, "", "REMETENTE INDUSTRIA SA"},
      {fiscal::tmExpedidor, "", "EXPEDIDOR LOGISTICA LTDA"},
      {fiscal::tmRecebedor, "", "RECEBEDOR ARMAZENS SA"},
      {fiscal::tmDestinatario, "", "DESTINATARIO COMERCIO LTDA"},
      {fiscal::tmOutros, "", ""},
      {fiscal::tmRemetente, "OUTRO TOMADOR", "OUTRO TOMADOR"},
  };
  for (const auto& caso : casos) {
    auto cte = teste::CTeRodoviario();
    cte->ide().toma03().Toma = caso.toma;
    cte->ide().toma4().xNome = caso.toma4;
    // The third decimal is there to show the rounding to cents: 1234567.891 prints as
    // 1.234.567,89, with dots between the thousands.
    cte->vPrest().vRec = 1234567.891;
    auto form = Form(*cte);
    EXPECT_EQ(form->TextoResumoCanhoto(),
              std::string("EMIT: TRANSPORTADORA MODELO LTDA - EMISSÃO: 05/03/2024  -  TOMADOR: ") +
                  caso.tomador + " - VALOR A RECEBER: R$ 1.234.567,89");
  }
}

// A CT-e OS has no sender, dispatcher, receiver or consignee to name: its summary names the
// taker of its own group, whatever the 3-form kind left in the model says.
TEST(ResumoDoCanhoto, ACTeOSNamesItsOwnTaker) {
  // The expected line is the same for all three kinds, which proves that the kind has no say once
  // the document is a CT-e OS.
  for (const auto toma : {fiscal::tmRemetente, fiscal::tmDestinatario, fiscal::tmOutros}) {
    auto cte = teste::CTeRodoviario();
    teste::TornarCTeOS(*cte);
    cte->ide().toma03().Toma = toma;
    cte->vPrest().vRec = 80;
    auto form = Form(*cte);
    EXPECT_EQ(form->TextoResumoCanhoto(),
              "EMIT: TRANSPORTADORA MODELO LTDA - EMISSÃO: 05/03/2024  -  TOMADOR: TOMADOR DO "
              "FRETAMENTO LTDA - VALOR A RECEBER: R$ 80,00");
  }
}

// The print seam with a recording sink for the length of a test; the process's printer choice
// is put back afterwards.
class ComImpressora : public ::testing::Test {
 protected:
  void SetUp() override {
    escolha_ = report::Printer();
    // SetPrintSink returns the sink it replaces. The fixture owns that one until TearDown gives it
    // back.
    anterior_ = report::SetPrintSink(std::make_unique<report::TRecordingSink>());
  }
  void TearDown() override {
    // The returned recording sink is not kept and is destroyed here, so no reference obtained from
    // Sink() may be used after this point.
    report::SetPrintSink(std::move(anterior_));
    report::Printer() = escolha_;
  }
  // The cast holds only between SetUp and TearDown, while the installed sink is the recording one.
  report::TRecordingSink& Sink() {
    return static_cast<report::TRecordingSink&>(report::GetPrintSink());
  }
  // Fixes every setting the printing tests do not vary, and passes the factory instead of a form,
  // so the print operation builds its own form. The arguments are positional and many share a
  // type: swapping two of them can still compile.
  void Imprimir(const fiscal::TCTe& cte, int copias, const std::string& impressora, bool preview,
                bool dialogo, const std::string& logo = "") {
    TfrmDACTeRL::Imprimir(&TfrmDACTeRLRetrato::Criar, nullptr, &cte, logo, "", false, false, "",
                          false, "", copias, "", "", "", preview, false, 0.8, 0.8, 0.6, 0.51,
                          impressora, fiscal::prCabecalho, false, false, dialogo);
  }

 private:
  report::TPrinterChoice escolha_;
  std::unique_ptr<report::IPrintSink> anterior_;
};

TEST_F(ComImpressora, OneJobWithThePrinterAndAtLeastOneCopy) {
  auto cte = teste::CTeRodoviario();
  // The cases run in this order against one shared printer choice. The second expects "Laser-1"
  // only because the first one selected it, so moving or removing a case changes what the next
  // should see. Copies of 0 and -5 are both raised to 1.
  struct {
    int copias;
    const char* impressora;
    bool preview;
    int copiasEsperadas;
    const char* impressoraEsperada;
  } casos[] = {
      {0, "Laser-1", false, 1, "Laser-1"},
      {-5, "", false, 1, "Laser-1"},  // an empty name keeps the printer chosen before
      {3, "Jato-2", false, 3, "Jato-2"},
      {0, "Laser-1", true, 1, "Laser-1"},
  };
  for (const auto& caso : casos) {
    // Emptied for each case, so that a size of 1 means one job per call and Jobs[0] is the job
    // just made.
    Sink().Jobs.clear();
    Imprimir(*cte, caso.copias, caso.impressora, caso.preview, false);
    ASSERT_EQ(Sink().Jobs.size(), 1u);
    const report::TPrintJob& job = Sink().Jobs[0];
    EXPECT_EQ(job.Title, "CT-e: 000.000.123");
    EXPECT_EQ(job.Pages, 1);
    EXPECT_EQ(report::Printer().Copies, caso.copiasEsperadas);
    EXPECT_EQ(report::Printer().PrinterName, caso.impressoraEsperada);
    // A preview is checked by its kind alone; its copies and printer name were already checked on
    // the shared printer choice above.
    if (caso.preview) {
      EXPECT_EQ(job.JobKind, report::TPrintJob::Kind::Preview);
    } else {
      EXPECT_EQ(job.JobKind, report::TPrintJob::Kind::Print);
      EXPECT_EQ(job.Copies, caso.copiasEsperadas);
      EXPECT_EQ(job.PrinterName, caso.impressoraEsperada);
    }
  }
  // The counter adds up over the whole test. It is still 0 after four calls without a dialog, so
  // the value 1 further down belongs to the one call that asks for it.
  EXPECT_EQ(Sink().DialogCalls, 0);

  // A print dialog the operator cancels prints nothing.
  Sink().Jobs.clear();
  Sink().DialogAccepts = false;
  Imprimir(*cte, 1, "", false, true);
  EXPECT_EQ(Sink().DialogCalls, 1);
  EXPECT_TRUE(Sink().Jobs.empty());
}

TEST_F(ComImpressora, AnUnreadableLogoLeavesTheBoxEmptyAndPrintingGoesOn) {
  testsupport::ScratchDir pasta;
  // A small real picture, drawn by the report layer itself.
  report::TPage quadro{40, 30, {}};
  // The rectangle spans 30 by 20 inside a page of 40 by 30, so the image has both a margin and a
  // filled area.
  quadro.Add(report::TRectItem{{5, 5, 30, 20}, 1, true, 0x204080, 0x204080});
  const std::string png = pasta / "logo.png";
  report::SavePageToPNG(quadro, png, 96);
  // The same picture is kept as a file and as the bytes of that file, because the logo setting
  // accepts either a path or the image data itself.
  const std::string bytes = testsupport::ReadFile(png);

  auto cte = teste::CTeRodoviario();
  // A logo that is missing, is plain text, or has only a PNG signature followed by rubbish gives
  // no image and no exception. The signature case shows that recognising the first bytes is not
  // enough: the picture must really decode.
  struct {
    std::string logo;
    bool expandir;
    int imagens;
  } casos[] = {
      {"", false, 0},
      {"isto nao e uma imagem", false, 0},
      {pasta / "nao-existe.png", false, 0},
      {"\x89PNG\r\n\x1a\n truncado", false, 0},
      {png, false, 1},
      {bytes, false, 1},
      {png, true, 1},
  };
  for (const auto& caso : casos) {
    auto form = Form(*cte);
    form->FLogo = caso.logo;
    form->FExpandirLogoMarca = caso.expandir;
    form->RLCTe().Prepare();
    // The message shows at most 40 characters, since one of the logos is a whole image in binary
    // form.
    EXPECT_EQ(Imagens(form->RLCTe()), caso.imagens) << caso.logo.substr(0, 40);
    // The issuer's name is hidden only when the logo is stretched over its box.
    EXPECT_EQ(Contem(TextosDaPagina(form->RLCTe(), 1), "TRANSPORTADORA MODELO LTDA"),
              !caso.expandir);
  }
  Sink().Jobs.clear();
  // The loop above only prepares the report. This call sends a bad logo through the complete print
  // operation and expects its job to reach the sink.
  Imprimir(*cte, 1, "", false, false, "isto nao e uma imagem");
  EXPECT_EQ(Sink().Jobs.size(), 1u);
}

TEST(DACTeRetratoPagina, HeaderTextsFollowTheDocumentAndTheSettings) {
  auto cte = teste::CTeRodoviario();
  // Builds and prepares a new form on each call but reads the same document by reference, so edits
  // made to the CT-e between two calls show in the next result. The optional function changes form
  // settings before Prepare; set later, they would miss the page.
  auto textos = [&](const std::function<void(TfrmDACTeRLRetrato&)>& ajustar = {}) {
    auto form = Form(*cte);
    if (ajustar) ajustar(*form);
    form->RLCTe().Prepare();
    return TextosDaPagina(form->RLCTe(), 1);
  };
  // An issuer number "0" or none prints the street alone, with no separator left hanging.
  EXPECT_TRUE(Contem(textos(), "RUA DAS CARGAS\n"));
  cte->emit().enderEmit().nro = "";
  // The line break in the search text requires the address line to end right after the street,
  // which a trailing comma or number would prevent.
  EXPECT_TRUE(Contem(textos(), "RUA DAS CARGAS\n"));
  EXPECT_FALSE(Contem(textos(), "RUA DAS CARGAS,"));

  // A protocol given to the layout replaces the document's own until it is emptied.
  TfrmDACTeRLRetrato::ProtocoloCTe("999888777 EXTERNO");
  std::string t = textos();
  TfrmDACTeRLRetrato::ProtocoloCTe("");
  EXPECT_TRUE(Contem(t, "999888777 EXTERNO"));
  EXPECT_FALSE(Contem(t, "135240000012345"));
  EXPECT_TRUE(Contem(textos(), "135240000012345   05/03/2024 14:08:00"));

  // A protocol without a receipt time ends with the three blanks.
  cte->procCTe().dhRecbto = 0;
  EXPECT_TRUE(Contem(textos(), "135240000012345   \n"));

  // The print time only when asked; the system and user line when either is set.
  {
    // The clock is fixed only inside this block. The page must be prepared here for the print time
    // to be 01/04/2024 09:30:00; the text is kept in a variable declared outside.
    testsupport::ScopedClock relogio(rtl::EncodeDateTime(2024, 4, 1, 9, 30, 0, 0));
    t = textos([](TfrmDACTeRLRetrato& f) {
      f.FImprimeHoraSaida = true;
      f.FUsuario = "ANA";
    });
  }
  EXPECT_TRUE(Contem(t, "DATA E HORA DA IMPRESSÃO: 01/04/2024 09:30:00"));
  // The system name is empty here, yet the separator stays in front of the user. With both empty
  // the line disappears altogether, separator included, as the last check below requires.
  EXPECT_TRUE(Contem(t, "\n - ANA\n"));
  t = textos();
  EXPECT_FALSE(Contem(t, "DATA E HORA DA IMPRESSÃO"));
  EXPECT_FALSE(Contem(t, " - \n"));
}

TEST(DACTeRetratoPagina, TaxBoxesFollowTheTaxSituation) {
  // The expected amounts follow from base and rate: 900 at 17% is 153, 1000 at 12.5% is 125, 800
  // at 18% is 144 and 700 at 19% is 133. Each group has its own figures, so a value on the page
  // tells which group it was read from.
  struct {
    fiscal::TpcnCSTIcms situacao;
    std::vector<std::string> presentes, ausentes;
  } casos[] = {
      {fiscal::cst00, {"1.234,56", "12,00", "148,15"}, {"7,00"}},
      {fiscal::cst20, {"7,00", "900,00", "17,00", "153,00"}, {"148,15"}},
      {fiscal::cst60, {"1.000,00", "12,50", "125,00"}, {"148,15"}},
      {fiscal::cst90, {"5,00", "800,00", "18,00", "144,00"}, {"148,15"}},
      {fiscal::cstICMSOutraUF, {"3,00", "700,00", "19,00", "133,00"}, {"148,15"}},
      {fiscal::cst40, {"40 - ICMS ISENÇÃO"}, {"148,15", "900,00"}},
  };
  for (const auto& caso : casos) {
    auto cte = teste::CTeRodoviario();
    auto& icms = cte->imp().ICMS();
    // All the groups below are filled in every case, and this field alone decides which one is
    // printed. The figures of cst00 come from the document as the helper built it.
    icms.SituTrib = caso.situacao;
    icms.ICMS20().pRedBC = 7;
    icms.ICMS20().vBC = 900;
    icms.ICMS20().pICMS = 17;
    icms.ICMS20().vICMS = 153;
    icms.ICMS60().vBCSTRet = 1000;
    icms.ICMS60().pICMSSTRet = 12.5;
    icms.ICMS60().vICMSSTRet = 125;
    icms.ICMS90().pRedBC = 5;
    icms.ICMS90().vBC = 800;
    icms.ICMS90().pICMS = 18;
    icms.ICMS90().vICMS = 144;
    icms.ICMSOutraUF().pRedBCOutraUF = 3;
    icms.ICMSOutraUF().vBCOutraUF = 700;
    icms.ICMSOutraUF().pICMSOutraUF = 19;
    icms.ICMSOutraUF().vICMSOutraUF = 133;
    auto form = Form(*cte);
    form->RLCTe().Prepare();
    const std::string t = TextosDaPagina(form->RLCTe(), 1);
    for (const auto& s : caso.presentes) EXPECT_TRUE(Contem(t, s + "\n")) << s;
    // An absent value is searched as a whole text, with a line break on both sides. Looking for
    // "7,00" with only the break after it would also hit "17,00".
    for (const auto& s : caso.ausentes) EXPECT_FALSE(Contem(t, "\n" + s + "\n")) << s;
  }
}

TEST(DACTeRetratoPagina, ObservationsSplitAtSemicolonsAndLineBreaksAndTheBoxGrows) {
  auto cte = teste::CTeRodoviario();
  // Mixes the three separators, the semicolon and <br> in lower and upper case; each one must
  // start a new line and vanish from the text.
  cte->Compl().xObs = "UM;DOIS<br>TRES<BR>QUATRO;CINCO;SEIS";
  auto form = Form(*cte);
  form->RLCTe().Prepare();
  const std::string t = TextosDaPagina(form->RLCTe(), 1);
  EXPECT_TRUE(Contem(t, "UM\nDOIS\nTRES\nQUATRO\nCINCO\nSEIS\n"));
  // Six lines of 8 px text under the 13 px title: the band grows past its 50 px minimum.
  const double seis = form->Banda("rlb_09_Obs")->PrintHeight();
  EXPECT_GE(seis, 6 * 8 + 13);
  EXPECT_GT(seis, 50);

  cte->Compl().xObs = "CURTA";
  auto curta = Form(*cte);
  curta->RLCTe().Prepare();
  // One line needs 8 + 13 = 21 px, well under the minimum, so the band must stay at exactly 50.
  EXPECT_DOUBLE_EQ(curta->Banda("rlb_09_Obs")->PrintHeight(), 50);
}

// A cancelled, homologation or unsent document says so on every sheet, whichever sheet its
// observations went to, and once on each: observations that fit keep the one mark in their box.
TEST(DACTeRetratoPagina, EverySheetCarriesTheStatusMarkWhereverTheObservationsGo) {
  auto cancelado = [](fiscal::TCTe& c) { c.procCTe().cStat = 101; };
  const struct {
    const char* nome;
    std::function<void(fiscal::TCTe&)> preparar;
    std::string marca;
  } casos[] = {
      {"cancelado", cancelado, "CT-e CANCELADO"},
      {"homologacao", [](fiscal::TCTe& c) { c.ide().tpAmb = fiscal::taHomologacao; },
       "AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"},
      {"nao enviado", teste::SemProtocolo, "CT-E NÃO ENVIADO PARA SEFAZ"},
      {"CT-e OS cancelado",
       [&](fiscal::TCTe& c) {
         teste::TornarCTeOS(c);
         cancelado(c);
       },
       "CT-e CANCELADO"},
  };
  // Counts how often a text occurs, moving on one character after each hit. The tests need the
  // exact count, since a mark printed twice is as wrong as a missing one.
  auto vezes = [](const std::string& texto, const std::string& parte) {
    int n = 0;
    for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
    return n;
  };
  for (const auto& caso : casos) {
    // Two lines fit in the box on page 1, while 40 and 120 send the observations to further
    // sheets. The page count is checked against this first, so a layout change cannot quietly turn
    // the long cases into single-page ones.
    for (int linhas : {2, 40, 120}) {
      auto cte = teste::CTeRodoviario();
      caso.preparar(*cte);
      std::string obs;
      for (int i = 1; i <= linhas; ++i)
        obs += "OBSERVACAO NUMERO " + std::to_string(i) + " SOBRE A ENTREGA DA CARGA NO DESTINO;";
      cte->Compl().xObs = obs;
      auto form = Form(*cte);
      form->RLCTe().Prepare();
      const int paginas = static_cast<int>(form->RLCTe().Pages().size());
      EXPECT_EQ(paginas > 1, linhas > 2) << caso.nome << " " << linhas;
      for (int p = 1; p <= paginas; ++p)
        EXPECT_EQ(vezes(TextosDaPagina(form->RLCTe(), p), caso.marca + "\n"), 1)
            << caso.nome << ", " << linhas << " lines, page " << p;
    }
  }
  // The compact layout: the sheets the list of documents goes on to, and a page 1 whose
  // observations a very long list of value components pushed to the next sheet.
  auto muitosComponentes = [](fiscal::TCTe& c) {
    for (int i = 0; i < 300; ++i) {
      auto& comp = c.vPrest().Comp().Add();
      comp.xNome = "C" + std::to_string(i);
      comp.vComp = i;
    }
  };
  for (const auto& preparar : std::vector<std::function<void(fiscal::TCTe&)>>{
           [](fiscal::TCTe& c) { teste::SomenteNFe(c, 40); }, muitosComponentes}) {
    auto cte = teste::CTeRodoviario();
    cancelado(*cte);
    preparar(*cte);
    // No cast is needed here: the document pointer and the report are reached through the base
    // class that Criar returns.
    auto form = TfrmDACTeRLRetratoA5::Criar(nullptr);
    form->FCTe = cte.get();
    form->RLCTe().Prepare();
    const int paginas = static_cast<int>(form->RLCTe().Pages().size());
    EXPECT_GT(paginas, 1);
    for (int p = 1; p <= paginas; ++p)
      EXPECT_EQ(vezes(TextosDaPagina(form->RLCTe(), p), "CT-e CANCELADO\n"), 1)
          << "compact, page " << p;
  }
  // An authorised document carries no mark, however many sheets it takes.
  auto cte = teste::CTeRodoviario();
  // Page 1 holds eight documents, so nine are the smallest number that forces a second sheet.
  teste::SomenteNFe(*cte, 9);
  auto form = Form(*cte);
  form->RLCTe().Prepare();
  // This has to stop the test on failure, because reading page 2 of a one-page report would throw.
  ASSERT_EQ(form->RLCTe().Pages().size(), 2u);
  EXPECT_EQ(TextosDaPagina(form->RLCTe(), 2).find("CANCELADO"), std::string::npos);
}

// ---- the list of documents over several pages ------------------------------------------------

struct PdfInfo {
  int paginas = 0;
  std::string titulo, palavras;
};

PdfInfo Informacoes(const std::string& pdf) {
  auto r =
      testsupport::RunCommand("pdfinfo " + testsupport::Quote(pdf), testsupport::Stderr::Discard);
  PdfInfo info;
  // Returns what follows the name and its colon up to the end of that line, trimmed: "Pages:   2"
  // gives "2". A field the tool did not print gives an empty string.
  auto campo = [&](const std::string& nome) {
    const size_t p = r.output.find(nome + ":");
    if (p == std::string::npos) return std::string();
    const size_t fim = r.output.find('\n', p);
    return rtl::Trim(r.output.substr(p + nome.size() + 1, fim - p - nome.size() - 1));
  };
  // The leading zero keeps stoi from throwing on an empty field: "0" reads as no pages, and "02"
  // still reads as 2.
  info.paginas = std::stoi("0" + campo("Pages"));
  info.titulo = campo("Title");
  info.palavras = campo("Keywords");
  return info;
}

// The first and the last page are the same, so only that page is extracted, and the final "-"
// sends the text to standard output, where it is captured. Without the pdftotext tool there is no
// text to compare.
std::string TextoPdf(const std::string& pdf, int pagina) {
  const std::string p = std::to_string(pagina);
  return testsupport::RunCommand(
             "pdftotext -layout -f " + p + " -l " + p + " " + testsupport::Quote(pdf) + " -",
             testsupport::Stderr::Discard)
      .output;
}

// Fixes all settings except the document and the target file, so differences in page count between
// the tests come from the document. The receipt stub is at the head, which the counts of documents
// per page take for granted.
void Exportar(const fiscal::TCTe& cte, const std::string& arquivo) {
  TfrmDACTeRL::SavePDF(&TfrmDACTeRLRetrato::Criar, nullptr, arquivo, &cte, "", "", false, false, "",
                       false, "", false, 1, "", "", "", 0.8, 0.8, 0.6, 0.51, fiscal::prCabecalho,
                       false, false);
}

// The label of the i-th NF-e that SomenteNFe creates: 9 gives 1000 + 9, padded to nine digits,
// "NF-E 000001009".
std::string NumeroNFe(int i) {
  return "NF-E " + fiscal::InteiroComZeros(1000 + i, 9);
}

TEST(DACTeContinuacao, NineDocumentsGiveTwoPagesWithTheNinthOnTheSecond) {
  testsupport::ScratchDir pasta;
  // Both road variants must have room for the same eight documents on page 1. The ninth is then
  // alone on the second sheet, and each half of the test checks that it is on one page and not on
  // the other.
  for (bool lotacao200 : {false, true}) {
    auto cte = teste::CTeRodoviario();
    if (lotacao200) teste::TornarRodoviario200Lotacao(*cte);
    teste::SomenteNFe(*cte, 9);
    const std::string pdf = pasta / "nove.pdf";
    Exportar(*cte, pdf);
    const PdfInfo info = Informacoes(pdf);
    EXPECT_EQ(info.paginas, 2) << lotacao200;
    EXPECT_EQ(info.titulo, "DACTE - Conhecimento nº 000.000.123");
    EXPECT_EQ(info.palavras,
              "Número:000.000.123; Data de emissão: 05/03/2024; Destinatário: DESTINATARIO "
              "COMERCIO LTDA; CNPJ: 33444555000172");
    const std::string p1 = TextoPdf(pdf, 1), p2 = TextoPdf(pdf, 2);
    EXPECT_TRUE(Contem(p1, NumeroNFe(8)));
    EXPECT_FALSE(Contem(p1, NumeroNFe(9)));
    EXPECT_TRUE(Contem(p2, NumeroNFe(9)));
    EXPECT_FALSE(Contem(p2, NumeroNFe(8)));
    // The continuation page carries the header and the list, nothing of page 1's other bands.
    EXPECT_TRUE(Contem(p2, "DOCUMENTOS ORIGINÁRIOS"));
    EXPECT_TRUE(Contem(p2, "3524 0312 3456 7800"));
    // The sheet counter, page two of two: the total must already be known when the pages are
    // drawn.
    EXPECT_TRUE(Contem(p2, "02/02"));
    EXPECT_FALSE(Contem(p2, "OBSERVAÇÕES"));
    EXPECT_FALSE(Contem(p2, "PRODUTO PREDOMINANTE"));
  }
}

TEST(DACTeContinuacao, LongListsGoOnPageAfterPageEachDocumentOnce) {
  testsupport::ScratchDir pasta;
  auto cte = teste::CTeRodoviario();
  // Eight on page 1, 142 (71 rows) on page 2, the last ten on page 3.
  const int total = 8 + 142 + 10;
  teste::SomenteNFe(*cte, total);
  const std::string pdf = pasta / "longo.pdf";
  Exportar(*cte, pdf);
  ASSERT_EQ(Informacoes(pdf).paginas, 3);
  const std::string paginas[3] = {TextoPdf(pdf, 1), TextoPdf(pdf, 2), TextoPdf(pdf, 3)};
  for (int i = 1; i <= total; ++i) {
    // The limits are running totals: 8 on the first page, 8 + 142 = 150 up to the second, and the
    // remaining ten on the third.
    const int esperada = i <= 8 ? 0 : i <= 150 ? 1 : 2;
    for (int p = 0; p < 3; ++p) {
      const std::string& t = paginas[p];
      // All numbers have nine digits, so none is the beginning of another and a hit always means
      // this very document. Searching again from the next character shows that it is not listed
      // twice on the page.
      const size_t pos = t.find(NumeroNFe(i));
      EXPECT_EQ(pos != std::string::npos, p == esperada) << i << " page " << p + 1;
      if (pos != std::string::npos) {
        EXPECT_EQ(t.find(NumeroNFe(i), pos + 1), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace reports

namespace reports {
namespace {

// Which stub prints where, read from the bands the report placed on page 1.
// A compact DACTE whose list of value components pushes the boxes under it to the next sheet
// still prints its observations and the tax authority's notes, once, with the status mark, and
// every sheet says what the document is.
TEST(DACTeCompactoPagina, ObservationsAndStatusMarkFollowBoxesPushedToTheNextSheet) {
  auto vezes = [](const std::string& texto, const std::string& parte) {
    int n = 0;
    for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) ++n;
    return n;
  };
  // These components are added to those the document already has. The different lengths move the
  // break between the sheets, so the boxes below land in different places.
  for (int componentes : {300, 450, 600, 900}) {
    auto cte = teste::CTeRodoviario();
    cte->procCTe().cStat = 101;
    cte->Compl().xObs = "ENTREGAR NA DOCA SETE";
    auto& fisco = cte->Compl().ObsFisco().Add();
    fisco.xCampo = "REGIME";
    fisco.xTexto = "ESPECIAL DO FISCO";
    for (int i = 0; i < componentes; ++i) {
      auto& comp = cte->vPrest().Comp().Add();
      comp.xNome = "C" + std::to_string(i);
      comp.vComp = i;
    }
    testsupport::ScratchDir pasta;
    const std::string pdf = pasta / "dacte.pdf";
    auto form = TfrmDACTeRLRetratoA5::Criar(nullptr);
    form->FCTe = cte.get();
    form->RLCTe().Prepare();
    // The text is read back from a written PDF and not from the prepared items, so the counts are
    // of what really reached the file.
    report::SavePagesToPDF(form->RLCTe().Pages(), pdf, {});
    const int paginas = static_cast<int>(form->RLCTe().Pages().size());
    EXPECT_GT(paginas, 1) << componentes;
    // Added up over all sheets, because the sheet these boxes land on depends on the number of
    // components. A total of 1 rules out both a lost and a repeated text, while the mark is
    // counted sheet by sheet.
    int obs = 0, notas = 0;
    for (int p = 1; p <= paginas; ++p) {
      const std::string texto = TextoPdf(pdf, p);
      obs += vezes(texto, "ENTREGAR NA DOCA SETE");
      notas += vezes(texto, "REGIME: ESPECIAL DO FISCO");
      EXPECT_EQ(vezes(texto, "CT-e CANCELADO"), 1) << componentes << " components, page " << p;
    }
    EXPECT_EQ(obs, 1) << componentes << " components";
    EXPECT_EQ(notas, 1) << componentes << " components";
  }
}

// The value components print at their full size while their box can grow to hold them; a list
// longer than a sheet holds is set smaller in a box that stays on the sheet.
TEST(DACTeCompactoPagina, ValueComponentsKeepTheirSizeAndTheirBoxStaysOnTheSheet) {
  // Up to 150 components the box grows and the text stays at 7 px; at 600 and 900 the text is set
  // at 5.5 px instead.
  const struct {
    int componentes;
    double tamanho;  // px
  } casos[] = {{3, 7}, {21, 7}, {150, 7}, {600, 5.5}, {900, 5.5}};
  for (const auto& caso : casos) {
    auto cte = teste::CTeRodoviario();
    auto& comps = cte->vPrest().Comp();
    // The document's own components must go first, otherwise component 1 would not open the first
    // column and the numbering below would not match.
    comps.Clear();
    for (int i = 1; i <= caso.componentes; ++i) {
      auto& comp = comps.Add();
      comp.xNome = "COMPONENTE " + std::to_string(i);
      comp.vComp = i;
    }
    auto form = TfrmDACTeRLRetratoA5::Criar(nullptr);
    form->FCTe = cte.get();
    report::TReport& r = form->RLCTe();
    r.Prepare();
    double tamanho = 0;
    bool ultimo = false;
    // The first column holds the components 1, 4, 7, ...
    const int k = caso.componentes - (caso.componentes - 1) % 3;
    const std::string fim = "COMPONENTE " + std::to_string(k) + "\n";
    // Finds the text of the first column by its first entry. The line break keeps "COMPONENTE 10"
    // from matching, and the comparison with the whole text covers a column of one line. A break
    // is added before looking for the last entry, as nothing follows it in the text.
    for (const auto& pagina : r.Pages())
      for (const auto& item : pagina.Items)
        if (const auto* t = std::get_if<report::TTextItem>(&item))
          if (Contem(t->Text, "COMPONENTE 1\n") || t->Text == "COMPONENTE 1") {
            tamanho = t->Font.Size;
            ultimo = Contem(t->Text + "\n", fim);
          }
    EXPECT_DOUBLE_EQ(tamanho, caso.tamanho) << caso.componentes << " components";
    if (caso.componentes <= 150) EXPECT_TRUE(ultimo) << caso.componentes << " components";
    // The height left for bands on one sheet, in pixels: the margins are in millimetres and are
    // converted before they are subtracted.
    const double corpo = r.PageHeightPx() - report::MmToPx(r.Margins.TopMargin) -
                         report::MmToPx(r.Margins.BottomMargin);
    const auto& a5 = static_cast<const TfrmDACTeRLRetratoA5&>(*form);
    EXPECT_LE(a5.Banda("rlb_06_ValorPrestacao")->PrintHeight(), corpo)
        << caso.componentes << " components";
  }
}

TEST(DACTeRetratoPagina, ReceiptStubsFollowTheModalAndThePosition) {
  // For an air document the position makes no difference: both air rows expect the same stub at
  // the head and none at the foot. For the road document the position moves the stub.
  struct {
    bool aereo;
    fiscal::TPosRecibo posicao;
    bool topo, aereoTopo, rodape;
  } casos[] = {
      {false, fiscal::prCabecalho, true, false, false},
      {false, fiscal::prRodape, false, false, true},
      {true, fiscal::prCabecalho, false, true, false},
      {true, fiscal::prRodape, false, true, false},
  };
  const std::string resumo = "EMIT: TRANSPORTADORA MODELO LTDA";
  for (const auto& caso : casos) {
    auto cte = teste::CTeRodoviario();
    if (caso.aereo) teste::TornarAereo(*cte);
    auto form = Form(*cte);
    form->FPosRecibo = caso.posicao;
    // The summary is switched on in every case, so its absence in three of them is due to the stub
    // and not to the setting.
    form->FResumoCanhoto = true;
    form->RLCTe().Prepare();
    // Texts of all sheets are joined, so the checks do not depend on the sheet the foot stub falls
    // on.
    std::string textos;
    for (size_t p = 1; p <= form->RLCTe().Pages().size(); ++p)
      textos += TextosDaPagina(form->RLCTe(), static_cast<int>(p));
    const bool assinatura = Contem(textos, "ASSINATURA / CARIMBO");
    EXPECT_EQ(assinatura, caso.topo || caso.rodape);
    EXPECT_EQ(Contem(textos, "DESTINATÁRIO / RECEBEDOR"), caso.aereoTopo);
    // The summary shows only in the stub at the foot.
    EXPECT_EQ(Contem(textos, resumo), caso.rodape);
    // A stub that is not used must give up its space: the band has height 0 unless the stub prints
    // at the foot, where it takes 97 px.
    EXPECT_EQ(form->Banda("rlb_18_Recibo")->Height, caso.rodape ? 97 : 0);
  }
}

TEST(DACTeRetratoPagina, ADocumentWithoutAProperKeyStillPrintsAndNoDocumentIsRefused) {
  auto cte = teste::CTeRodoviario();
  // Far shorter than the 44 digits of an access key, so whatever is derived from the key has too
  // little to work on, and the page must still come out.
  cte->infCTe().Id = "CTe123";
  auto form = Form(*cte);
  form->RLCTe().Prepare();
  EXPECT_TRUE(Contem(TextosDaPagina(form->RLCTe(), 1), "TRANSPORTADORA MODELO LTDA"));
  testsupport::ScratchDir pasta;
  EXPECT_THROW(TfrmDACTeRL::SavePDF(&TfrmDACTeRLRetrato::Criar, nullptr, pasta / "x.pdf", nullptr,
                                    "", "", false, false, "", false, "", false, 1, "", "", "", 0.8,
                                    0.8, 0.6, 0.51, fiscal::prCabecalho, false, false),
               rtl::EArgumentException);
  // A refused call must leave no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(pasta / "x.pdf"));
  // A folder that cannot take the file reaches the caller as the report layer raised it.
  EXPECT_THROW(TfrmDACTeRL::SavePDF(&TfrmDACTeRLRetrato::Criar, nullptr, pasta / "nao/x.pdf",
                                    cte.get(), "", "", false, false, "", false, "", false, 1, "",
                                    "", "", 0.8, 0.8, 0.6, 0.51, fiscal::prCabecalho, false, false),
               rtl::EInOutError);
}

}  // namespace
}  // namespace reports

namespace reports {
namespace {

// Joins the texts of every sheet, for checks that do not care where a box lands. A new form is
// built on each call, so a test can change the document and simply print again.
std::string TodasAsPaginas(const fiscal::TCTe& cte) {
  auto form = Form(cte);
  form->RLCTe().Prepare();
  std::string textos;
  for (size_t p = 1; p <= form->RLCTe().Pages().size(); ++p)
    textos += TextosDaPagina(form->RLCTe(), static_cast<int>(p));
  return textos;
}

TEST(DACTeRetratoPagina, DangerousGoodsAndNewVehiclesListOneLinePerItem) {
  auto cte = teste::CTeRodoviario();
  // Taken before any product is added: without items the box does not print, not even its title.
  // This makes the check for the title further down meaningful.
  EXPECT_FALSE(Contem(TodasAsPaginas(*cte), "INFORMAÇÕES SOBRE OS PRODUTOS PERIGOSOS"));
  auto& norm = cte->infCTeNorm();
  // Two products are needed to see the lines: each column shows its values one below the other, so
  // the numbers read "1203\n1863\n" and equal values such as "II" are repeated.
  for (const char* onu : {"1203", "1863"}) {
    auto& p = norm.peri().Add();
    p.nONU = onu;
    p.xNomeAE = std::string("PRODUTO ") + onu;
    p.xClaRisco = "3";
    p.grEmb = "II";
    p.qTotProd = "200 L";
  }
  auto& v = norm.veicNovos().Add();
  v.chassi = "9BWZZZ377VT004251";
  v.cCor = "01";
  v.xCor = "BRANCO";
  v.cMod = "MOD-X";
  // The vehicle values print without thousands separators or padded decimals: 85000.5 becomes
  // "85000,5" and 1200 stays "1200".
  v.vUnit = 85000.5;
  v.vFrete = 1200;
  const std::string t = TodasAsPaginas(*cte);
  for (const char* s :
       {"INFORMAÇÕES SOBRE OS PRODUTOS PERIGOSOS", "1203\n1863\n", "PRODUTO 1203\nPRODUTO 1863\n",
        "II\nII\n", "200 L\n200 L\n", "INFORMAÇÕES SOBRE OS VEÍCULOS NOVOS TRANSPORTADOS",
        "9BWZZZ377VT004251\n", "01 - BRANCO\n", "MOD-X\n", "85000,5\n", "1200\n"})
    EXPECT_TRUE(Contem(t, s)) << s;
}

TEST(DACTeRetratoPagina, ServiceOfACTeOSAndItsVehicleOwner) {
  auto cte = teste::CTeRodoviario();
  teste::TornarCTeOS(*cte);
  std::string t = TodasAsPaginas(*cte);
  // Quantity 0 prints the blanks and the description only; the road service's own data.
  EXPECT_TRUE(Contem(t, "  " + std::string(25, ' ') + "TRANSPORTE DE PASSAGEIROS\n"));
  EXPECT_TRUE(Contem(t, "TAF123456789\n"));
  EXPECT_TRUE(Contem(t, "12345678000195\n"));

  auto& servico = cte->infCTeNorm().infServico();
  // A quantity other than zero prints with four decimals after the two leading blanks, "12,5000",
  // and the same 25 blanks still separate it from the description.
  servico.qCarga = 12.5;
  auto& prop = cte->infCTeNorm().rodoOS().veic().prop();
  prop.NroRegEstadual = "REG-PROP";
  prop.CNPJCPF = "98765432000198";
  t = TodasAsPaginas(*cte);
  EXPECT_TRUE(Contem(t, "  12,5000" + std::string(25, ' ') + "TRANSPORTE DE PASSAGEIROS\n"));
  // An owner with a registration number gives its own data, its empty TAF included.
  EXPECT_TRUE(Contem(t, "REG-PROP\n"));
  EXPECT_TRUE(Contem(t, "98765432000198\n"));
  EXPECT_FALSE(Contem(t, "TAF123456789"));
}

TEST(DACTeRetratoPagina, GlobalisedDocumentShowsItsIndicatorAndNote) {
  auto cte = teste::CTeRodoviario();
  cte->ide().indGlobalizado = fiscal::tiSim;
  cte->infCTeNorm().infGlobalizado().xObs = "VARIOS REMETENTES";
  std::string t = TodasAsPaginas(*cte);
  EXPECT_TRUE(Contem(t, "SIM\n"));
  EXPECT_TRUE(Contem(t, "VARIOS REMETENTES\n"));
  // A note of blanks only counts as no note. The search for a text ending in three blanks works
  // because this document's protocol has a receipt time; without one, the protocol line itself
  // would end that way and match.
  cte->infCTeNorm().infGlobalizado().xObs = "   ";
  EXPECT_FALSE(Contem(TodasAsPaginas(*cte), "   \n"));
}

}  // namespace
}  // namespace reports
