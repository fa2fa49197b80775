// The printer component and the layouts it reaches (compact DACTE, event and inutilização
// reports), read back from their PDFs by poppler and zbar. Each PDF is made once and checked for
// several things.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cte/Conhecimentos.h"
#include "cte/Inutilizacao.h"
#include "cte/ZefoCTe.h"
#include "dfe/ZefoDFe.h"
#include "dfe/ZefoMail.h"
#include "fiscal/TextUtil.h"
#include "platform/report/Printer.h"
#include "reports/CTeDAEventoRL.h"
#include "reports/DACTeRLRetratoA5.h"
#include "reports/ZefoCTeDACTeRL.h"
#include "tests/reports/DocumentosTeste.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/TestSupport.h"

namespace reports {
namespace {

using testsupport::Quote;
using testsupport::RunCommand;

// First and last page are the same, so text of other pages can't satisfy a check. The -layout
// switch keeps columns side by side as printed. The exit status isn't looked at: a PDF that can't
// be read shows up as text without the expected words.
std::string Pagina(const std::string& pdf, int pagina) {
  const std::string p = std::to_string(pagina);
  return RunCommand("pdftotext -layout -f " + p + " -l " + p + " " + Quote(pdf) + " -",
                    testsupport::Stderr::Discard)
      .output;
}

// Skips the six characters of "Pages:" and lets stoi pass over the blanks before the number. The
// result is -1 when pdfinfo printed no such line, which no expected page count equals.
int Paginas(const std::string& pdf) {
  auto r = RunCommand("pdfinfo " + Quote(pdf), testsupport::Stderr::Discard);
  const size_t pos = r.output.find("Pages:");
  return pos == std::string::npos ? -1 : std::stoi(r.output.substr(pos + 6));
}

// Draws page 1 at 200 dpi and reads its Code 128 bars, with the other symbologies turned off. With
// -singlefile pdftoppm adds just ".png" to the name given, hence the suffix in the second command.
// The image stays in the folder as barras.png, so a test that counts the files there must not call
// this first.
std::string Barras(const testsupport::ScratchDir& pasta, const std::string& pdf) {
  const std::string png = pasta / "barras";
  return RunCommand("pdftoppm -png -r 200 -f 1 -l 1 -singlefile " + Quote(pdf) + " " + Quote(png) +
                        " && zbarimg --raw -q -Sdisable -Scode128.enable " + Quote(png + ".png"),
                    testsupport::Stderr::Discard)
      .output;
}

bool Contem(const std::string& texto, const std::string& trecho) {
  return texto.find(trecho) != std::string::npos;
}

// A component with a linked printer that writes its PDFs to a scratch folder.
struct Bancada {
  // Declared first and therefore destroyed last: the folder outlasts the component and the printer
  // that work with it.
  testsupport::ScratchDir pasta;
  std::unique_ptr<cte::TZefoCTe> componente = dfe::CriarComponente<cte::TZefoCTe>();
  TZefoCTeDACTeRL impressora;
  Bancada() {
    // With this link a print called with nullptr finds the component's documents and events, and
    // the component's own print methods reach this printer.
    componente->SetDACTE(&impressora);
    impressora.SetPathPDF(pasta.File(""));
    // The report foot joins the two with " - ", which is why tests look for "TrelmCTe - OPERADOR".
    impressora.Sistema = "TrelmCTe";
    impressora.Usuario = "OPERADOR";
  }
  // Returns the document held by the component, so a test's later changes are what gets printed.
  // Two calls give two documents with the same key, and hence the same PDF name, until one is
  // renumbered.
  fiscal::TCTe& Carregar() {
    fiscal::TCTe& cte = componente->Conhecimentos().Add().CTe();
    teste::PreencherRodoviario(cte);
    return cte;
  }
  // Follows the document's present key: after a change of number or emission form, AtualizarChave
  // must run before this is asked.
  std::string PdfDe(const fiscal::TCTe& cte) const {
    return pasta / (teste::Chave(cte) + "-cte.pdf");
  }
};

// The component's mail of its first event, sent to a local SMTP server: its attachments as
// python3's e-mail parser reads them, each its name, a tab and its first five bytes.
std::vector<std::string> AnexosDoEmailDoEvento(cte::TZefoCTe& componente) {
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor(testsupport::SmtpServerArgs(caixa.Path()));
  dfe::TZefoMail mail;
  mail.Host = "127.0.0.1";
  // The server picks its port, so the mail settings can be filled only once it is running.
  mail.Port = std::to_string(servidor.Port());
  mail.From = "cte@transportes.example";
  componente.SetMAIL(&mail);
  componente.EnviarEmailEvento("destino@cliente.example", "Cancelamento do CT-e 123");
  // Stopped before the mailbox is read, so the server has finished with the message file when
  // Python opens it.
  servidor.Stop();
  // The script gets the path of the first message, 1.eml, on its standard input. A PDF attachment
  // comes back as its name, a tab and "%PDF-".
  return testsupport::Lines(testsupport::RunPython(R"PY(
import sys, email
from email import policy
msg = email.message_from_binary_file(open(sys.stdin.read().strip(), "rb"), policy=policy.default)
for part in msg.iter_attachments():
    print(part.get_filename() + "\t" + part.get_payload(decode=True)[:5].decode("latin-1"))
)PY",
                                                   caixa.File("1.eml")));
}

// The compact layout puts two documents in a record, so nine of them need five records: four full
// ones on page 1 and a half-filled one on page 2.
TEST(DACTeA5, NoveDocumentosEmDuasPaginasComResumoNoFim) {
  Bancada b;
  fiscal::TCTe& cte = b.Carregar();
  teste::SomenteNFe(cte, 9);
  b.impressora.TamanhoPapel = fiscal::tpA5;
  // With the stub at the foot, it belongs after the last document and so must be missing from page
  // 1.
  b.impressora.PosCanhoto = fiscal::prRodape;
  b.impressora.ImprimirDACTEPDF(nullptr);
  const std::string pdf = b.PdfDe(cte);
  // Stops the test here when the count is wrong, since the checks below read both pages.
  ASSERT_EQ(Paginas(pdf), 2);
  const std::string p1 = Pagina(pdf, 1), p2 = Pagina(pdf, 2);
  // The heading and the issuer's box are repeated on each page, unlike the summary checked further
  // down.
  for (const std::string& p : {p1, p2}) {
    EXPECT_TRUE(Contem(p, "DACTE")) << p;
    EXPECT_TRUE(Contem(p, "CNPJ/CPF EMITENTE")) << p;
  }
  EXPECT_TRUE(Contem(p1, "01/02")) << p1;
  EXPECT_TRUE(Contem(p2, "02/02")) << p2;
  // Eight documents on page 1, the ninth on page 2.
  EXPECT_TRUE(Contem(p1, "NF-E 000001008")) << p1;
  EXPECT_FALSE(Contem(p1, "NF-E 000001009")) << p1;
  EXPECT_TRUE(Contem(p2, "NF-E 000001009")) << p2;
  // The foot stub and the footer once, after the last line.
  for (const char* resumo : {"DATA E HORA DA IMPRESSÃO", "N° 000.000.123", "TrelmCTe - OPERADOR"}) {
    EXPECT_FALSE(Contem(p1, resumo)) << resumo;
    EXPECT_TRUE(Contem(p2, resumo)) << resumo;
  }
  EXPECT_TRUE(Contem(p1, "SÉRIE 001") || Contem(p1, "001")) << p1;
  // A search and not a comparison, because zbarimg ends its output with a line break.
  EXPECT_TRUE(Contem(Barras(b.pasta, pdf), teste::Chave(cte)));
}

TEST(DACTeA5, PapelEscolheOLayoutEDPECMostraRegistro) {
  Bancada b;
  fiscal::TCTe& cte = b.Carregar();
  cte.ide().tpEmis = fiscal::teDPEC;
  // The emission form is a digit of the key, and the key names the PDF that is read back below.
  teste::AtualizarChave(cte);
  struct Caso {
    fiscal::TpcnTamanhoPapel papel;
    bool compacto;
  };
  // Both papers print the same document to the same file name, so the second PDF replaces the
  // first and each is read before the next is made. Comparing with caso.compacto checks presence
  // for one paper and absence for the other in one statement.
  for (const Caso& caso : {Caso{fiscal::tpA5, true}, Caso{fiscal::tpA4_2vias, false}}) {
    b.impressora.TamanhoPapel = caso.papel;
    b.impressora.ImprimirDACTEPDF(&cte);
    const std::string texto = Pagina(b.PdfDe(cte), 1);
    // Only the compact layout captions its list of documents once per line.
    EXPECT_EQ(Contem(texto, "NÚMERO DE REGISTRO DPEC"), caso.compacto) << texto;
    EXPECT_EQ(Contem(texto, "DPEC regularmente recebida pela Receita Federal do Brasil"),
              caso.compacto)
        << texto;
    // The reverse of the two checks above: this heading belongs to the A4 layout, so it must be
    // missing on A5.
    EXPECT_EQ(Contem(texto, "DOCUMENTOS ORIGINÁRIOS"), !caso.compacto) << texto;
  }
}

TEST(DACTeA5, ImprimeUmTrabalhoPorDocumentoELogoIlegivelFalha) {
  Bancada b;
  b.Carregar();
  b.Carregar();
  b.impressora.TamanhoPapel = fiscal::tpA5;
  // Preview and dialog are off so that the jobs go straight to the recording sink, with no window
  // to answer.
  b.impressora.MostrarPreview = false;
  b.impressora.PrintDialog = false;
  // The raw pointer is kept to read the jobs, while SetPrintSink takes ownership. It is valid
  // until the previous sink is put back at the end of the test.
  auto* sink = new report::TRecordingSink;
  auto anterior = report::SetPrintSink(std::unique_ptr<report::IPrintSink>(sink));
  b.impressora.ImprimirDACTE(nullptr);
  EXPECT_EQ(sink->Jobs.size(), 2u);
  // One PDF per loaded document, each named by its own key.
  b.componente->Conhecimentos().Items(1).CTe().ide().nCT = 124;
  // Both documents were filled alike and share number 123. Without a new number and key, the
  // second PDF would replace the first and the loop below would look at one file twice.
  teste::AtualizarChave(b.componente->Conhecimentos().Items(1).CTe());
  b.impressora.ImprimirDACTEPDF(nullptr);
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(std::filesystem::exists(b.PdfDe(b.componente->Conhecimentos().Items(i).CTe())));
  // The file exists but holds plain text, so the failure comes from reading the image and not from
  // a missing path.
  b.impressora.Logo = b.pasta / "nao-e-imagem.png";
  testsupport::WriteFile(b.impressora.Logo, "texto");
  EXPECT_ANY_THROW(b.impressora.ImprimirDACTE(nullptr));
  // Still the two jobs from before: the unreadable logo stops the print before a job reaches the
  // sink.
  EXPECT_EQ(sink->Jobs.size(), 2u);
  // Drops the recording sink, so the pointer to it must not be used after this line.
  report::SetPrintSink(std::move(anterior));
}

TEST(DACTeA5, ModalTipoEStatusDecidemAsBandas) {
  testsupport::ScratchDir pasta;
  struct Caso {
    const char* nome;
    // Takes a function of the document builder or a lambda, and is applied to a freshly filled
    // document for each case.
    std::function<void(fiscal::TCTe&)> preparar;
    // Texts that page 1 must show and texts that it must not.
    std::vector<std::string> presentes, ausentes;
  };
  const Caso casos[] = {
      {"aereo: canhoto aereo e rodape do modal",
       teste::TornarAereo,
       {"EXPEDIDOR / REMETENTE", "INFORMAÇÕES ESPECÍFICAS DO MODAL AÉREO", "57712345678"},
       {"CHEGADA DATA/HORA"}},
      {"complemento: sem canhoto, carga nem linhas",
       teste::TornarComplemento,
       {"DACTE", "CFOP - NATUREZA DA OPERAÇÃO"},
       {"DECLARO QUE RECEBI", "CHEGADA DATA/HORA", "PRODUTO PREDOMINANTE", "NF-E 000001001",
        "CHAVE DO CT-E COMPLEMENTADO"}},
      {"cancelado: so o status 101 marca",
       [](fiscal::TCTe& c) { c.procCTe().cStat = 101; },
       {"CT-e CANCELADO", "PROTOCOLO DE HOMOLOGAÇÃO DE CANCELAMENTO"},
       {}},
  };
  // Calls the form's SavePDF directly with the A5 factory, without a component or printer. Each
  // case starts from a new document, so changes don't add up, and writes over the same a5.pdf once
  // the earlier one has been read.
  for (const Caso& caso : casos) {
    auto cte = teste::CTeRodoviario();
    caso.preparar(*cte);
    const std::string pdf = pasta / "a5.pdf";
    TfrmDACTeRL::SavePDF(&TfrmDACTeRLRetratoA5::Criar, nullptr, pdf, cte.get(), "", "", false,
                         false, "", false, "", false, 1, "", "", "", 0.8, 0.8, 0.6, 0.51,
                         fiscal::prCabecalho, false, false);
    const std::string texto = Pagina(pdf, 1);
    for (const auto& t : caso.presentes) EXPECT_TRUE(Contem(texto, t)) << caso.nome << ": " << t;
    for (const auto& t : caso.ausentes) EXPECT_FALSE(Contem(texto, t)) << caso.nome << ": " << t;
  }
}

TEST(DACTeA5, NFCeECFeSATOcupamMeiaLinhaVazia) {
  auto cte = teste::CTeRodoviario();
  // With 0 the lists are emptied, so the three documents added below are the only ones the form
  // loads.
  teste::SomenteNFe(*cte, 0);
  for (auto tipo : {fiscal::tdNFCe, fiscal::tdCFeSAT, fiscal::tdDeclaracao}) {
    // The three get the same key and number; the type alone decides what the form writes for each.
    auto& o = cte->infCTeNorm().infDoc().infOutros().Add();
    o.tpDoc = tipo;
    o.descOutros = "35240312345678000195650010000012341100000010";
    o.nDoc = "77";
  }
  // The form is filled by hand and its loading step called directly, without printing. It holds a
  // plain pointer to the document, which is declared first and so outlives it.
  auto form = TfrmDACTeRLRetratoA5::Criar(nullptr);
  form->FCTe = cte.get();
  form->CarregarDocumentos();
  report::TClientDataSet& cds = form->cdsDocumentos();
  // Three documents at two per record make two records: the NFC-e and CF-e SAT share the first,
  // and the declaration starts the second.
  ASSERT_EQ(cds.RecordCount(), 2);
  // Both halves of the first record are taken but blank. An NFC-e or CF-e SAT uses up its place
  // although it has a key and a number.
  cds.First();
  for (const char* campo :
       {"TIPO_1", "CNPJCPF_1", "DOCUMENTO_1", "TIPO_2", "CNPJCPF_2", "DOCUMENTO_2"})
    EXPECT_EQ(cds.FieldByName(campo).AsString(), "") << campo;
  cds.Next();
  EXPECT_EQ(cds.FieldByName("TIPO_1").AsString(), "DECLAR");
  EXPECT_EQ(cds.FieldByName("DOCUMENTO_1").AsString(), "Declaração Doc.: 77");
}

// Events and inutilização are built by hand, as a processed file would fill them.
cte::TInfEventoCollectionItem& Evento(cte::TZefoCTe& c, fiscal::TpcnTpEvento tipo,
                                      const std::string& chave) {
  auto& e = c.EventoCTe().Evento.Add();
  // The digits of the Id name the PDF: six of the type, 44 of the key and the sequence 01. Types
  // other than the correction letter get 110111 here, so a test that wants another code in the
  // name must set the Id itself.
  e.InfEvento.Id = "ID" + std::string(tipo == fiscal::teCCe ? "110110" : "110111") + chave + "01";
  e.InfEvento.tpAmb = fiscal::taProducao;
  e.InfEvento.chCTe = chave;
  // The issuer's CNPJ sits at positions 7 to 20 of the key: a key starting 35240312345678000195
  // gives 12345678000195. A key shorter than six characters would make substr throw.
  e.InfEvento.CNPJ = chave.substr(6, 14);
  e.InfEvento.dhEvento = rtl::EncodeDateTime(2024, 3, 6, 9, 0, 0, 0);
  e.InfEvento.tpEvento = tipo;
  e.InfEvento.nSeqEvento = 1;
  e.InfEvento.detEvento().nProt = "135240000012345";
  e.InfEvento.detEvento().xJust = "Erro na digitação do valor";
  // The reports show status and reason together, as in "135 - Evento registrado". The receiving
  // authority is left unset here; tests that need a given one call SetcOrgao.
  e.RetInfEvento.cStat = 135;
  e.RetInfEvento.xMotivo = "Evento registrado e vinculado a CT-e";
  e.RetInfEvento.nProt = "135240000099999";
  e.RetInfEvento.dhRegEvento = rtl::EncodeDateTime(2024, 3, 6, 9, 0, 5, 0);
  return e;
}

TEST(RelatorioEvento, CancelamentoSemECartaComODocumento) {
  Bancada b;
  // A key of 44 threes matches no loaded CT-e, so this event has to be printed from its own data
  // alone.
  const std::string semDocumento = std::string(44, '3');
  Evento(*b.componente, fiscal::teCancelamento, semDocumento);
  fiscal::TCTe& cte = b.Carregar();
  auto& cce = Evento(*b.componente, fiscal::teCCe, teste::Chave(cte));
  for (int i = 0; i < 3; ++i) {
    // Three different field names and values, so that a row left out or printed twice in place of
    // another is noticed.
    auto& k = cce.InfEvento.detEvento().infCorrecao().Add();
    k.grupoAlterado = "ide";
    k.campoAlterado = "campo" + std::to_string(i);
    k.valorAlterado = "valor" + std::to_string(i);
    k.nroItemAlterado = i;
  }
  b.componente->ImprimirEventoPDF();

  const std::string cancel = b.pasta / ("110111" + semDocumento + "01-procEventoCTe.pdf");
  const std::string texto = Pagina(cancel, 1);
  for (const char* t : {"CANCELAMENTO", "DESCRIÇÃO", "Motivo do Cancelamento", "135 - Evento",
                        "TrelmCTe - OPERADOR"})
    EXPECT_TRUE(Contem(texto, t)) << t << "\n" << texto;
  // These boxes take their content from the CT-e or belong to the letter, so a cancellation
  // without its document must not show them.
  for (const char* t : {"EMITENTE", "TOMADOR DO SERVIÇO", "Chave de acesso", "CORREÇÃO"})
    EXPECT_FALSE(Contem(texto, t)) << t;
  // Default margins: 0.8 cm at the top, so the first text sits 8 mm (22.7 pt) down.
  auto bbox = RunCommand("pdftotext -bbox " + Quote(cancel) + " -", testsupport::Stderr::Discard);
  // The first yMin in the output is that of the first word on the page; the six characters skipped
  // are yMin=" itself.
  const size_t y = bbox.output.find("yMin=\"");
  ASSERT_NE(y, std::string::npos);
  // 8 mm / 25.4 * 72 is about 22.7 pt. The tolerance of 8 pt accepts a first word from roughly
  // 14.7 to 30.7 pt, which leaves room for the space above the letters.
  EXPECT_NEAR(std::stod(bbox.output.substr(y + 6)), 8 / 25.4 * 72, 8.0);

  const std::string carta = b.pasta / ("110110" + teste::Chave(cte) + "01-procEventoCTe.pdf");
  const std::string tc = Pagina(carta, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Contem(tc, "campo" + std::to_string(i))) << tc;
    EXPECT_TRUE(Contem(tc, "valor" + std::to_string(i))) << tc;
  }
  EXPECT_TRUE(Contem(tc, "CONDIÇÕES DE USO")) << tc;
  EXPECT_TRUE(Contem(tc, "EMITENTE")) << tc;
  // The bars of an event report hold the key of the CT-e it refers to, not the digits of the
  // event's Id.
  EXPECT_TRUE(Contem(Barras(b.pasta, carta), teste::Chave(cte)));
}

// With its document every block of the report is printed, and it still is one page whose foot
// carries the system and the user.
TEST(RelatorioEvento, ComODocumentoCabeNumaPagina) {
  Bancada b;
  fiscal::TCTe& cte = b.Carregar();
  const struct {
    fiscal::TpcnTpEvento tipo;
    const char* codigo;
    const char* titulo;
  } casos[] = {{fiscal::teCCe, "110110", "CARTA DE CORREÇÃO ELETRÔNICA"},
               {fiscal::teCancelamento, "110111", "CANCELAMENTO"},
               {fiscal::teEPEC, "110113", "EPEC"},
               {fiscal::tePrestDesacordo, "610110", "PRESTAÇÃO DE SERVIÇO EM DESACORDO"}};
  for (const auto& caso : casos) {
    auto& e = Evento(*b.componente, caso.tipo, teste::Chave(cte));
    // Evento would give the last three types the same 110111, and so the same file name. With its
    // own code each of the four events keeps a PDF of its own.
    e.InfEvento.Id = "ID" + std::string(caso.codigo) + teste::Chave(cte) + "01";
    e.InfEvento.tpAmb = fiscal::taHomologacao;
  }
  // Item 0 is the correction letter, the first one added by the loop, and the only event here with
  // a correction to list.
  auto& k = b.componente->EventoCTe().Evento.Items(0).InfEvento.detEvento().infCorrecao().Add();
  k.grupoAlterado = "ide";
  k.campoAlterado = "xObs";
  k.valorAlterado = "Observação corrigida";
  b.componente->ImprimirEventoPDF();
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.codigo);
    const std::string pdf =
        b.pasta / (std::string(caso.codigo) + teste::Chave(cte) + "01-procEventoCTe.pdf");
    // One page even with the issuer, taker and event blocks all present.
    EXPECT_EQ(Paginas(pdf), 1);
    const std::string texto = Pagina(pdf, 1);
    for (const char* t : {caso.titulo, "EMITENTE", "TOMADOR DO SERVIÇO", "TrelmCTe - OPERADOR"})
      EXPECT_TRUE(Contem(texto, t)) << t << "\n" << texto;
  }
}

TEST(RelatorioInutilizacao, FaixaProtocoloEAmbienteDoPedido) {
  Bancada b;
  cte::TinutCTe& inut = b.componente->InutCTe();
  // The request and the reply are given different environments on purpose of the check below: the
  // report must show the notice for homologação, which comes from the request.
  inut.tpAmb = fiscal::taHomologacao;
  inut.RetInutCTe.tpAmb = fiscal::taProducao;
  inut.RetInutCTe.cUF = 35;
  inut.RetInutCTe.ano = 24;
  inut.RetInutCTe.Modelo = 57;
  inut.RetInutCTe.Serie = 1;
  inut.RetInutCTe.nCTIni = 10;
  inut.RetInutCTe.nCTFin = 20;
  inut.RetInutCTe.cStat = 102;
  inut.RetInutCTe.xMotivo = "Inutilização de número homologado";
  inut.RetInutCTe.nProt = "135240000077777";
  inut.RetInutCTe.dhRecbto = rtl::EncodeDateTime(2024, 3, 7, 10, 30, 0, 0);
  inut.RetInutCTe.xJust = "Numeração pulada por falha do sistema";
  // Holds the clock at a fixed moment until the end of the test, so the printing time can be
  // compared to the second.
  testsupport::ScopedClock relogio(rtl::EncodeDateTime(2026, 1, 2, 3, 4, 5, 0));
  // An identifier from a hostile file: only its digits name the PDF.
  struct Caso {
    const char* id;
    const char* nome;
  };
  for (const Caso& caso : {Caso{"ID35241234567800019957001000000010000000020",
                                "35241234567800019957001000000010000000020"},
                           Caso{"id35../../x", "35"}}) {
    // The same request is printed under both identifiers. From the second, the letters, dots and
    // slashes drop out and 35 remains, so the file lands directly in the folder.
    inut.ID = caso.id;
    b.componente->ImprimirInutilizacaoPDF();
    const std::string pdf = b.pasta / (std::string(caso.nome) + "-procInutCTe.pdf");
    ASSERT_TRUE(std::filesystem::exists(pdf)) << pdf;
    const std::string texto = Pagina(pdf, 1);
    // The range comes from nCTIni and nCTFin, 10 and 20, and the protocol is followed by its
    // receipt time in day, month, year order.
    for (const char* t : {"10 a 20", "135240000077777 07/03/2024 10:30:00",
                          "HOMOLOGAÇÃO - SEM VALOR FISCAL", "102 - Inutilização",
                          "TrelmCTe - OPERADOR", "DATA E HORA DA IMPRESSÃO: 02/01/2026 03:04:05"})
      EXPECT_TRUE(Contem(texto, t)) << t << "\n" << texto;
  }
}

TEST(RelatorioEvento, GTVTituladoPelaPropriaDescricaoSemCondicoesNemCorrecao) {
  Bancada b;
  // With no system name the foot begins at the separator, so " - OPERADOR" is expected below.
  b.impressora.Sistema.clear();
  auto& gtv = Evento(*b.componente, fiscal::teGTV, std::string(44, '5'));
  // Replaces the 110111 that Evento writes for this type, because the PDF is looked for under
  // 110170.
  gtv.InfEvento.Id = "ID110170" + std::string(44, '5') + "01";
  b.impressora.ImprimirEVENTOPDF(nullptr);
  const std::string texto =
      Pagina(b.pasta / ("110170" + std::string(44, '5') + "01-procEventoCTe.pdf"), 1);
  for (const char* t : {"INFORMACOES DA GTV", "CONSULTE A AUTENTICIDADE DO EVENTO",
                        "Informacoes da GTV", " - OPERADOR"})
    EXPECT_TRUE(Contem(texto, t)) << t << "\n" << texto;
  // The line break after CORREÇÃO limits that check to the word at the end of a line, as a box
  // caption would stand. Both spellings of the conditions heading are ruled out.
  for (const char* t :
       {"CARTA DE CORREÇÃO", "CONDIÇÕES DE USO", "CONDICÕES DE USO", "CORREÇÃO\n", "ITEM"})
    EXPECT_FALSE(Contem(texto, t)) << t;
}

// An event whose code the event table lacks (a delivery proof, say) is no correction letter;
// printed, it is titled by its own description and code, without the letter's conditions of use
// or corrections box.
TEST(RelatorioEvento, EventoDeCodigoDesconhecidoNaoSaiComoCartaDeCorrecao) {
  // A key of one repeated digit can't contain 110110 by chance, so finding that code below would
  // mean the event was shown as a letter.
  const std::string chave = std::string(44, '7');
  const struct {
    const char* nome;
    // Goes into the reply part of the XML as it stands. When it is empty, the title has to come
    // from descEvento in the event itself.
    std::string xEvento;
    std::string titulo;
  } casos[] = {
      {"with the authority's description", "<xEvento>Comprovante de Entrega</xEvento>",
       "COMPROVANTE DE ENTREGA"},
      {"with the event's own description only", "", "COMPROVANTE DE ENTREGA DO CT-E"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Bancada b;
    const std::string xml =
        "<procEventoCTe versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento Id=\"ID110180" +
        chave + "01\"><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>11222333000181</CNPJ><chCTe>" +
        chave +
        "</chCTe><dhEvento>2024-03-06T09:00:00-03:00</dhEvento><tpEvento>110180</tpEvento>"
        "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evCECTe><descEvento>"
        "Comprovante de Entrega do CT-e</descEvento><nProt>135240000012345</nProt>"
        "</evCECTe></detEvento></infEvento></eventoCTe><retEventoCTe versao=\"3.00\">"
        "<infEvento><tpAmb>1</tpAmb><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento "
        "registrado e vinculado a CT-e</xMotivo><chCTe>" +
        chave + "</chCTe><tpEvento>110180</tpEvento>" + caso.xEvento +
        "<nSeqEvento>1</nSeqEvento><dhRegEvento>2024-03-06T09:00:05-03:00</dhRegEvento>"
        "<nProt>135240000099999</nProt></infEvento></retEventoCTe></procEventoCTe>";
    // Goes through the real reader and not through Evento, since the point is how a code missing
    // from the table survives being read and then printed.
    b.componente->EventoCTe().LerXMLFromString(xml);
    // Without this a failed read would leave nothing to print, and the text checks would fail for
    // a less obvious reason.
    ASSERT_EQ(b.componente->EventoCTe().Evento.Count(), 1);
    b.impressora.ImprimirEVENTOPDF(nullptr);
    const std::string texto = Pagina(b.pasta / ("110180" + chave + "01-procEventoCTe.pdf"), 1);
    for (const std::string& t :
         {caso.titulo, std::string("110180"), std::string("Comprovante de Entrega do CT-e"),
          std::string("CONSULTE A AUTENTICIDADE DO EVENTO")})
      EXPECT_TRUE(Contem(texto, t)) << t << "\n" << texto;
    // The plain text of the letter's description is ruled out along with its headings, and so is
    // its code 110110.
    for (const char* t : {"CARTA DE CORREÇÃO", "CC-e", "Carta de Correcao", "CONDIÇÕES DE USO",
                          "CORREÇÃO\n", "ITEM", "110110"})
      EXPECT_FALSE(Contem(texto, t)) << t << "\n" << texto;
  }
}

// An event of a type not known here prints the code it carried, with or without its Id, and the
// description it carries; never a correction letter's.
TEST(RelatorioEvento, EventoDeTipoNaoConhecidoMostraOCodigoLidoComOuSemId) {
  const std::string chave = std::string(44, '6');
  // Both rounds expect the same page; they differ in whether infEvento has an Id attribute at all.
  for (const bool comId : {true, false}) {
    SCOPED_TRACE(comId ? "with its Id" : "without an Id");
    Bancada b;
    const std::string xml =
        "<procEventoCTe versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento" +
        std::string(comId ? " Id=\"ID999999" + chave + "01\"" : "") +
        "><cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>11222333000181</CNPJ><chCTe>" + chave +
        "</chCTe><dhEvento>2024-03-06T09:00:00-03:00</dhEvento><tpEvento>999999</tpEvento>"
        "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evNovo><descEvento>"
        "Evento Novo</descEvento></evNovo></detEvento></infEvento></eventoCTe>"
        "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>1</tpAmb><cOrgao>35</cOrgao>"
        "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chCTe>" +
        chave +
        "</chCTe><tpEvento>999999</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>"
        "2024-03-06T09:00:05-03:00</dhRegEvento><nProt>135240000099999</nProt></infEvento>"
        "</retEventoCTe></procEventoCTe>";
    b.componente->EventoCTe().LerXMLFromString(xml);
    ASSERT_EQ(b.componente->EventoCTe().Evento.Count(), 1);
    b.impressora.ImprimirEVENTOPDF(nullptr);
    std::string pdf;
    // Looks for the start of the name and not the whole of it, because the name of an event
    // without Id may go on after the sequence. Code, key and sequence 01 must lead in both rounds.
    for (const auto& f : std::filesystem::directory_iterator(std::string(b.pasta.File(""))))
      if (f.path().filename().string().starts_with("999999" + chave + "01"))
        pdf = f.path().string();
    ASSERT_FALSE(pdf.empty());
    const std::string texto = Pagina(pdf, 1);
    // The title is the carried description in capitals, while the description itself is printed as
    // it was written.
    for (const char* t : {"EVENTO NOVO", "999999", "Evento Novo", "135 - Evento registrado"})
      EXPECT_TRUE(Contem(texto, t)) << t << "\n" << texto;
    for (const char* t : {"CARTA DE CORREÇÃO", "CC-e", "Carta de Correcao", "CONDIÇÕES DE USO",
                          "CORREÇÃO\n", "110110"})
      EXPECT_FALSE(Contem(texto, t)) << t << "\n" << texto;
  }
}

// An event of another system that names no type (the field missing, empty or blank) and has
// no Id is no correction letter either: printed, it is titled by the description it carries,
// without the letter's title, conditions of use or corrections box.
TEST(RelatorioEvento, EventoSemTipoNaoSaiComoCartaDeCorrecao) {
  const std::string chave = std::string(44, '5');
  // Four ways of giving no type: the element left out, empty, self-closed, and filled with blanks.
  // Each round has a new Bancada, so the folder holds just that round's PDF.
  for (const char* tipo : {"", "<tpEvento></tpEvento>", "<tpEvento/>", "<tpEvento>  </tpEvento>"}) {
    SCOPED_TRACE(tipo);
    Bancada b;
    const std::string xml =
        "<procEventoCTe versao=\"3.00\"><eventoCTe versao=\"3.00\"><infEvento><cOrgao>35"
        "</cOrgao><tpAmb>1</tpAmb><CNPJ>11222333000181</CNPJ><chCTe>" +
        chave + "</chCTe><dhEvento>2024-03-06T09:00:00-03:00</dhEvento>" + tipo +
        "<nSeqEvento>1</nSeqEvento><detEvento versaoEvento=\"3.00\"><evNovo><descEvento>"
        "Evento Novo</descEvento></evNovo></detEvento></infEvento></eventoCTe>"
        "<retEventoCTe versao=\"3.00\"><infEvento><tpAmb>1</tpAmb><cOrgao>35</cOrgao>"
        "<cStat>135</cStat><xMotivo>Evento registrado</xMotivo><chCTe>" +
        chave +
        "</chCTe><nSeqEvento>1</nSeqEvento><dhRegEvento>2024-03-06T09:00:05-03:00"
        "</dhRegEvento><nProt>135240000099998</nProt></infEvento></retEventoCTe>"
        "</procEventoCTe>";
    b.componente->EventoCTe().LerXMLFromString(xml);
    ASSERT_EQ(b.componente->EventoCTe().Evento.Count(), 1);
    b.impressora.ImprimirEVENTOPDF(nullptr);
    std::string pdf;
    // With neither Id nor type there is no code to expect at the start of the name, so the file is
    // found by its ending.
    for (const auto& f : std::filesystem::directory_iterator(std::string(b.pasta.File(""))))
      if (f.path().string().ends_with("-procEventoCTe.pdf")) pdf = f.path().string();
    ASSERT_FALSE(pdf.empty());
    const std::string texto = Pagina(pdf, 1);
    // No event code is looked for here, as the XML carries none; 110110 is ruled out below, since
    // the event must not borrow the letter's.
    for (const char* t : {"EVENTO NOVO", "Evento Novo", "135 - Evento registrado"})
      EXPECT_TRUE(Contem(texto, t)) << t << "\n" << texto;
    for (const char* t : {"CARTA DE CORREÇÃO", "CC-e", "Carta de Correcao", "CONDIÇÕES DE USO",
                          "CORREÇÃO\n", "110110"})
      EXPECT_FALSE(Contem(texto, t)) << t << "\n" << texto;
  }
}

TEST(RelatorioEvento, PdfsNaoSaoGravadosAtravesDeLinksDeixadosNaPasta) {
  Bancada b;
  fiscal::TCTe& cte = b.Carregar();
  auto& evento = Evento(*b.componente, fiscal::teCancelamento, teste::Chave(cte));
  evento.InfEvento.Id = "ID110111" + teste::Chave(cte) + "01";
  const std::string pdfEvento = b.pasta / ("110111" + teste::Chave(cte) + "01-procEventoCTe.pdf");
  testsupport::ScratchDir fora;
  // The two links cover two cases: one leads to a file that exists and must keep its content, the
  // other to a name that must not come into being.
  testsupport::WriteFile(fora / "dacte", "intocado");
  std::filesystem::create_symlink(fora / "dacte", b.PdfDe(cte));
  std::filesystem::create_symlink(fora / "evento", pdfEvento);
  b.impressora.ImprimirDACTEPDF(nullptr);
  b.impressora.ImprimirEVENTOPDF(nullptr);
  EXPECT_TRUE(testsupport::ReadFile(fora / "dacte") == "intocado");
  EXPECT_FALSE(std::filesystem::exists(fora / "evento"));
  for (const std::string& pdf : {b.PdfDe(cte), pdfEvento}) {
    // symlink_status looks at the entry itself and doesn't follow it, so a link left in place
    // would fail here even if it led to a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(pdf))) << pdf;
    EXPECT_EQ(Paginas(pdf), 1) << pdf;
  }
}

// A print sink that runs a step of the test at the first page a report finishes, while its PDF
// is being made.
class SinkComPasso : public report::TRecordingSink {
 public:
  explicit SinkComPasso(std::function<void()> passo) : passo_(std::move(passo)) {}
  void Progress(const std::string&, int) override {
    // std::exchange empties the member before the step runs, so the step runs once however many
    // pages report progress.
    if (passo_) std::exchange(passo_, nullptr)();
  }

 private:
  std::function<void()> passo_;
};

struct SinkInstalado {
  // Installs the sink and keeps the one it replaces; the destructor puts that one back, also when
  // the test leaves the scope early.
  explicit SinkInstalado(std::function<void()> passo)
      : anterior(report::SetPrintSink(std::make_unique<SinkComPasso>(std::move(passo)))) {}
  ~SinkInstalado() { report::SetPrintSink(std::move(anterior)); }
  std::unique_ptr<report::IPrintSink> anterior;
};

// The PDF's name is freed and the PDF made some time later: a link put under the name meanwhile
// had the PDF replace the file it named, or made one where it pointed, outside the folder.
TEST(DACTeA5, UmLinkPostoNoNomeEnquantoOPdfEhFeitoNaoEhSeguido) {
  for (const bool existe : {true, false}) {
    SCOPED_TRACE(existe ? "link to a file" : "link to nothing");
    Bancada b;
    fiscal::TCTe& cte = b.Carregar();
    testsupport::ScratchDir fora;
    if (existe) testsupport::WriteFile(fora / "alvo", "intocado");
    // The step hangs on the sink's Progress call, so the status display is turned on for this
    // print.
    b.impressora.MostrarStatus = true;
    {
      // The inner block ends the sink's life right after the print, so the step can't run during
      // the checks. Creating the link fails if the name is taken, so the step relies on the name
      // being free while the PDF is made.
      SinkInstalado sink([&] { std::filesystem::create_symlink(fora / "alvo", b.PdfDe(cte)); });
      b.impressora.ImprimirDACTEPDF(nullptr);
    }
    if (existe)
      EXPECT_TRUE(testsupport::ReadFile(fora / "alvo") == "intocado");
    else
      EXPECT_FALSE(std::filesystem::exists(fora / "alvo"));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(b.PdfDe(cte))));
    EXPECT_EQ(Paginas(b.PdfDe(cte)), 1);
    // Nothing of the making is left in the folder.
    std::vector<std::string> nomes;
    for (const auto& entrada : std::filesystem::directory_iterator(b.pasta.Path()))
      nomes.push_back(entrada.path().filename().string());
    // Compares the whole listing, so a leftover working file would fail the test as surely as a
    // missing PDF.
    EXPECT_EQ(nomes, std::vector<std::string>{teste::Chave(cte) + "-cte.pdf"});
  }
}

TEST(DACTeA5, PdfSobreUmaFilaNaPastaFalhaSemEscreverNela) {
  Bancada b;
  fiscal::TCTe& cte = b.Carregar();
  const std::string fila = b.PdfDe(cte);
  // A named pipe takes the place of the PDF before the print, so the printer meets an entry that
  // is neither a regular file nor a link.
  ASSERT_EQ(mkfifo(fila.c_str(), 0600), 0);
  // A reader on the pipe, with room for a whole PDF, so that a writer does not wait.
  const int leitor = ::open(fila.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(leitor, 0);
  // Asks for a pipe of 1 MiB, so that a PDF written into it would fit and show in the read below
  // instead of blocking the test.
  fcntl(leitor, F_SETPIPE_SZ, 1 << 20);
  EXPECT_THROW(b.impressora.ImprimirDACTEPDF(nullptr), rtl::EInOutError);
  char lido[64];
  // 0 means no writer and -1 means nothing to read; either way not one byte of a PDF went into the
  // pipe.
  EXPECT_LE(::read(leitor, lido, sizeof lido), 0);
  ::close(leitor);
  // The pipe must survive too: the print fails without replacing it.
  EXPECT_TRUE(std::filesystem::is_fifo(fila));
}

// A PDF printed again keeps the permissions and group of the one it replaces: one kept private
// (a customer's bill of lading) became readable by every user of the machine, and one the users
// of a group share left their group.
TEST(DACTeA5, UmPdfImpressoDeNovoMantemAsPermissoesEOGrupoDoAnterior) {
  Bancada b;
  fiscal::TCTe& cte = b.Carregar();
  const std::string pdf = b.PdfDe(cte);
  // A group other than the default one, so that a PDF made anew with the usual group is told apart
  // from one that took over the old group.
  const gid_t grupo = testsupport::OtherGroup();
  // The first print creates the file whose permissions and group are then changed in the loop.
  b.impressora.ImprimirDACTEPDF(nullptr);
  for (const mode_t modo : {0600, 0660, 0640}) {
    // The trace shows the mode in decimal: 0600 appears as 384, 0660 as 432 and 0640 as 416.
    SCOPED_TRACE(modo);
    // An owner of -1 leaves the owner as it is and changes just the group.
    ASSERT_EQ(::chown(pdf.c_str(), static_cast<uid_t>(-1), grupo), 0);
    ASSERT_EQ(::chmod(pdf.c_str(), modo), 0);
    b.impressora.ImprimirDACTEPDF(nullptr);
    struct stat st {};
    // lstat describes the entry itself, so a link under the name would fail the regular-file
    // check.
    ASSERT_EQ(::lstat(pdf.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask keeps the permission and special bits and removes the file type that st_mode also
    // holds.
    EXPECT_EQ(st.st_mode & 07777, modo);
    EXPECT_EQ(st.st_gid, grupo);
    EXPECT_EQ(Paginas(pdf), 1);
  }
  // Counts the entries of the folder: after four prints there is one PDF and no leftover.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(b.pasta.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(RelatorioEvento, EnviarEmailEventoEntregaOPdfDoEvento) {
  Bancada b;
  fiscal::TCTe& cte = b.Carregar();
  const auto& evento = Evento(*b.componente, fiscal::teCancelamento, teste::Chave(cte));
  // No PDF is printed beforehand, so sending the mail has to produce the one it attaches.
  const auto anexos = AnexosDoEmailDoEvento(*b.componente);
  ASSERT_EQ(anexos.size(), 1u);
  EXPECT_EQ(anexos[0], fiscal::ExtrairDigitos(evento.InfEvento.Id) + "-procEventoCTe.pdf\t%PDF-");
}

// Events read from other systems' files may come without an Id: each still gets a PDF of its
// own (they all went to "-procEventoCTe.pdf", the last overwriting the others), the mail of the
// first finds its PDF, and an event with an Id keeps the name of its Id's digits.
TEST(RelatorioEvento, EventosSemIdNaoDividemOMesmoPdf) {
  Bancada b;
  fiscal::TCTe& cte = b.Carregar();
  const std::string chave = teste::Chave(cte);
  const std::string outra = std::string(44, '3');
  struct Caso {
    const char* nome;
    fiscal::TpcnTpEvento tipo;
    std::string chave;
    std::string id;
    std::string descricao;
  } casos[] = {
      {"cancellation without Id", fiscal::teCancelamento, chave, "", ""},
      {"letter without Id", fiscal::teCCe, chave, "", ""},
      {"cancellation of another key without Id", fiscal::teCancelamento, outra, "", ""},
      // An unknown type is read as a letter: the same key, type and sequence as the one above.
      {"unknown type without Id", fiscal::teCCe, chave, "", "Comprovante de Entrega do CT-e"},
      {"Id with no digit", fiscal::teCancelamento, outra, "ID", "Outro"},
      {"letter with Id", fiscal::teCCe, chave, "ID110110" + chave + "01", ""},
  };
  for (const Caso& c : casos) {
    auto& e = Evento(*b.componente, c.tipo, c.chave);
    // Overwrites the Id that Evento composed, with an empty text in most cases.
    e.InfEvento.Id = c.id;
    if (!c.descricao.empty()) e.InfEvento.detEvento().descEvento = c.descricao;
  }
  b.componente->ImprimirEventoPDF();
  std::set<std::string> pdfs;
  for (const auto& f : std::filesystem::directory_iterator(b.pasta.Path())) {
    const std::string nome = f.path().filename().string();
    pdfs.insert(nome);
    EXPECT_EQ(Paginas(f.path().string()), 1) << nome;
    EXPECT_TRUE(nome.ends_with("-procEventoCTe.pdf")) << nome;
    EXPECT_NE(nome, "-procEventoCTe.pdf");
  }
  // As many names as events means that none replaced another, including the letters that agree in
  // key, type and sequence.
  EXPECT_EQ(pdfs.size(), std::size(casos));
  EXPECT_EQ(pdfs.count("110110" + chave + "01-procEventoCTe.pdf"), 1u);
  // Printed again, each event takes the same name.
  b.componente->ImprimirEventoPDF();
  std::set<std::string> deNovo;
  for (const auto& f : std::filesystem::directory_iterator(b.pasta.Path()))
    deNovo.insert(f.path().filename().string());
  // A name that changed between prints would leave extra files, since the first ones are still in
  // the folder.
  EXPECT_EQ(deNovo, pdfs);

  // The mail of an event without Id attaches that event's PDF.
  for (const auto& f : std::filesystem::directory_iterator(b.pasta.Path()))
    std::filesystem::remove(f.path());
  // Only the first event, a cancellation without Id, is kept, because the mail goes out for the
  // first event. Deleting from the end leaves its index unchanged.
  auto& eventos = b.componente->EventoCTe().Evento;
  while (eventos.Count() > 1) eventos.Delete(eventos.Count() - 1);
  const auto anexos = AnexosDoEmailDoEvento(*b.componente);
  std::vector<std::string> feitos;
  for (const auto& f : std::filesystem::directory_iterator(b.pasta.Path()))
    feitos.push_back(f.path().filename().string());
  ASSERT_EQ(feitos.size(), 1u);
  // The name made for the mail must be one of those from the full print, so it can't depend on the
  // other events in the list.
  EXPECT_TRUE(pdfs.count(feitos[0])) << feitos[0];
  EXPECT_EQ(anexos, std::vector<std::string>{feitos[0] + "\t%PDF-"});
}

// Events of types the table gives a code but no description (read from other systems' files),
// and one without a receiving authority whose key names no state: each is printed with what
// it carries instead of failing the whole print.
TEST(RelatorioEvento, EventoDeTipoSemDescricaoOuSemOrgaoEhImpresso) {
  Bancada b;
  const std::string chave = std::string(44, '5');
  const struct {
    fiscal::TpcnTpEvento tipo;
    const char* codigo;
    const char* descricao;
  } casos[] = {
      {fiscal::teNaoEmbarque, "110115", "Nao Embarque"},
      {fiscal::teMDFeAutorizadoComCTe, "610614", "MDF-e Autorizado com CT-e"},
      {fiscal::tePedProrrog1, "111500", "Pedido de Prorrogacao"},
  };
  for (const auto& c : casos) {
    auto& e = Evento(*b.componente, c.tipo, chave);
    e.InfEvento.Id = "ID" + std::string(c.codigo) + chave + "01";
    // An authority set explicitly, so it doesn't have to be worked out from a key of fives; 91 is
    // looked for on the page.
    e.InfEvento.SetcOrgao(91);
    e.InfEvento.detEvento().descEvento = c.descricao;
  }
  // The key starts with letters where the state's two digits belong, so no authority can be
  // derived from it.
  auto& semOrgao = Evento(*b.componente, fiscal::teCancelamento, "XX" + std::string(42, '6'));
  // Given by hand with 44 digits, because the XX of the key would drop out of the file name and
  // shorten it.
  semOrgao.InfEvento.Id = "ID110111" + std::string(44, '6') + "01";
  // Confirms that reading the authority does throw for this event; otherwise the print below would
  // prove nothing about coping with it.
  ASSERT_THROW(semOrgao.InfEvento.cOrgao(), cte::EventoException);
  ASSERT_NO_THROW(b.componente->ImprimirEventoPDF());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.codigo);
    const std::string pdf = b.pasta / (std::string(c.codigo) + chave + "01-procEventoCTe.pdf");
    const std::string texto = Pagina(pdf, 1);
    for (const std::string& t : {std::string(c.codigo), std::string(c.descricao), std::string("91"),
                                 std::string("135 - Evento")})
      EXPECT_TRUE(Contem(texto, t)) << t << "\n" << texto;
  }
  const std::string texto =
      Pagina(b.pasta / ("110111" + std::string(44, '6') + "01-procEventoCTe.pdf"), 1);
  EXPECT_TRUE(Contem(texto, "Motivo do Cancelamento")) << texto;
}

// An EPEC goes to the contingency service of its key's state: a key whose state none covers
// has no authority, and the report leaves the field blank rather than print "0".
TEST(RelatorioEvento, EPECSemServicoDeContingenciaImprimeOrgaoEmBranco) {
  Bancada b;
  const struct {
    const char* uf;
    const char* orgao;
  } casos[] = {{"35", "43"}, {"31", "35"}, {"99", ""}, {"10", ""}};
  // Evento writes 110111 into the Id for this type, which is why the files below are looked for
  // under that code. The keys differ in their first two digits, so each event has its own PDF.
  for (const auto& c : casos) Evento(*b.componente, fiscal::teEPEC, c.uf + std::string(42, '7'));
  ASSERT_NO_THROW(b.componente->ImprimirEventoPDF());
  for (const auto& c : casos) {
    SCOPED_TRACE(c.uf);
    const std::string texto =
        Pagina(b.pasta / ("110111" + (c.uf + std::string(42, '7')) + "01-procEventoCTe.pdf"), 1);
    // The value is the first word of the line under the field's caption, before the
    // environment's.
    const size_t rotulo = texto.find("ORGÃO");
    ASSERT_NE(rotulo, std::string::npos) << texto;
    const size_t linha = texto.find('\n', rotulo);
    ASSERT_NE(linha, std::string::npos);
    // Cuts out the one line after the caption; reading a word from it skips the blanks that
    // -layout puts in front.
    std::istringstream abaixo(texto.substr(linha + 1, texto.find('\n', linha + 1) - linha - 1));
    std::string primeira;
    abaixo >> primeira;
    // An empty expected value means a blank field. The first word is then missing or belongs to
    // the environment next to it, so it must not be a number.
    if (*c.orgao)
      EXPECT_EQ(primeira, c.orgao) << texto;
    else
      EXPECT_TRUE(primeira.empty() || !fiscal::TextoEhNumerico(primeira)) << texto;
  }
}

TEST(ImpressoraDACTe, SemComponenteEventoEInutilizacaoFalham) {
  // No component is linked here. Events and inutilização are read from one, so printing them with
  // nullptr raises an error, while a DACTE print without documents simply ends.
  TZefoCTeDACTeRL impressora;
  EXPECT_THROW(impressora.ImprimirEVENTOPDF(nullptr), cte::EZefoCTeException);
  EXPECT_THROW(impressora.ImprimirINUTILIZACAO(nullptr), cte::EZefoCTeException);
  impressora.ImprimirDACTE(nullptr);  // nothing loaded, nothing printed
}

}  // namespace
}  // namespace reports
