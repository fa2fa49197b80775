// Mailing a document through the mail component to the SMTP test server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CTeTeste.h"
#include "cte/Conhecimentos.h"
#include "cte/EventoCTe.h"
#include "cte/ZefoCTe.h"
#include "dfe/ZefoMail.h"
#include "fiscal/TextUtil.h"
#include "tests/fiscal/CTeWExemplos.h"
#include "tests/support/PythonOracle.h"

namespace cte {
namespace {

// The attachments of a received message as "name<TAB>hex of the bytes" lines, by python3's
// email parser.
constexpr char kAnexos[] = R"PY(
import sys, email
from email import policy
msg = email.message_from_binary_file(open(sys.stdin.read().strip(), "rb"), policy=policy.default)
for part in msg.iter_attachments():
    print(part.get_filename() + "\t" + part.get_payload(decode=True).hex())
)PY";

TEST(EnviarEmail, DeliversTheDocumentByteForByteAndStatusReturnsToIdle) {
  teste::Componente comp;
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor(testsupport::SmtpServerArgs(caixa.Path()));
  auto mail = std::make_unique<dfe::TZefoMail>();
  mail->Host = "127.0.0.1";
  mail->Port = std::to_string(servidor.Port());
  mail->From = "cte@transportes.example";
  comp.cte->SetMAIL(mail.get());

  Conhecimento& c = comp.cte->Conhecimentos().Add();
  fiscal::test::PreencherCTeRodo(c.CTe());
  c.CTe().emit().xNome = "TRANSPORTES ÇÃO";  // bytes beyond ASCII must travel unchanged
  c.GerarXML();
  std::vector<fiscal::TStatusZefoCTe> vistos;
  comp.cte->OnStatusChange = [&] { vistos.push_back(comp.cte->Status()); };
  rtl::TStringList mensagem;
  mensagem.Add("<b>Segue o CT-e</b>");
  c.EnviarEmail("destino@cliente.example", "CT-e 123", &mensagem, true);
  EXPECT_EQ(vistos, (std::vector{fiscal::stCTeEmail, fiscal::stCTeIdle}));
  servidor.Stop();

  const std::string eml = caixa.File("1.eml");
  ASSERT_TRUE(std::filesystem::exists(eml));
  const auto linhas = testsupport::Lines(testsupport::RunPython(kAnexos, eml));
  ASSERT_EQ(linhas.size(), 1u);  // no printer: no PDF
  const std::string esperado = c.NumID() + "-cte.xml\t";
  ASSERT_EQ(linhas[0].rfind(esperado, 0), 0u) << linhas[0];
  std::string bytes;
  const std::string hex = linhas[0].substr(esperado.size());
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  EXPECT_EQ(bytes, c.XMLOriginal());

  // With a printer, its PDF goes too, named after the key in the printer's folder.
  class ImpressoraPDF : public TZefoCTeDACTEClass {
   public:
    void ImprimirDACTEPDF(fiscal::TCTe* cte) override {
      testsupport::WriteFile(PathPDF() + fiscal::ExtrairDigitos(cte->infCTe().Id) + "-cte.pdf",
                             "%PDF-1.4 teste");
    }
  } impressora;
  impressora.SetPathPDF(caixa.File("pdf"));
  std::filesystem::create_directories(impressora.PathPDF());
  comp.cte->SetDACTE(&impressora);
  testsupport::ScratchDir caixa2;
  testsupport::LocalServer servidor2(testsupport::SmtpServerArgs(caixa2.Path()));
  mail->Port = std::to_string(servidor2.Port());
  c.EnviarEmail("destino@cliente.example", "CT-e 123", &mensagem, true);
  servidor2.Stop();
  const auto com = testsupport::Lines(testsupport::RunPython(kAnexos, caixa2.File("1.eml")));
  ASSERT_EQ(com.size(), 2u);
  EXPECT_EQ(com[1], c.NumID() + "-cte.pdf\t" + "255044462d312e34207465737465");

  // Freeing the mail component clears the link.
  mail.reset();
  EXPECT_EQ(comp.cte->MAIL(), nullptr);
  EXPECT_THROW(c.EnviarEmail("destino@cliente.example", "CT-e"), EZefoCTeException);
}

// A component mailing through the local server into `caixa`, with a road CT-e made and one
// event, for the tests of the PDFs a send attaches.
struct EnvioComEvento {
  teste::Componente comp;
  testsupport::ScratchDir caixa;
  testsupport::LocalServer servidor{testsupport::SmtpServerArgs(caixa.Path())};
  dfe::TZefoMail mail;
  Conhecimento& c;
  EnvioComEvento() : c(comp.cte->Conhecimentos().Add()) {
    mail.Host = "127.0.0.1";
    mail.Port = std::to_string(servidor.Port());
    mail.From = "cte@transportes.example";
    comp.cte->SetMAIL(&mail);
    fiscal::test::PreencherCTeRodo(c.CTe());
    c.GerarXML();
    comp.cte->EventoCTe().Evento.Add().InfEvento.Id = "ID1101113520";
  }
  // The names of the messages the server received, in order.
  std::vector<std::string> Mensagens() const {
    std::vector<std::string> nomes;
    for (const auto& e : std::filesystem::directory_iterator(caixa.Path()))
      if (e.path().extension() == ".eml") nomes.push_back(e.path().filename());
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }
};

// The PDF is attached as the printer wrote it: a link put under its name once it is written (the
// PDF folder may be shared) is refused, for the document and for an event, and nothing goes out
// rather than the file the link names.
TEST(EnviarEmail, APdfReplacedByALinkIsNotMailed) {
  EnvioComEvento envio;
  auto& [comp, caixa, servidor, mail, c] = envio;
  testsupport::ScratchDir fora;
  testsupport::WriteFile(fora / "segredo.txt", "segredo");

  // Writes the PDF, then puts a link to a file elsewhere in its place.
  class ImpressoraTrocada : public TZefoCTeDACTEClass {
   public:
    std::string segredo;
    void ImprimirDACTEPDF(fiscal::TCTe* cte) override {
      Trocar(fiscal::ExtrairDigitos(cte->infCTe().Id) + "-cte.pdf");
    }
    void ImprimirEVENTOPDF(fiscal::TCTe*) override {
      Trocar(fiscal::ExtrairDigitos(ZefoCTE()->EventoCTe().Evento.Items(0).InfEvento.Id) +
             "-procEventoCTe.pdf");
    }
    void Trocar(const std::string& nome) {
      const std::string pdf = PathPDF() + nome;
      testsupport::WriteFile(pdf, "%PDF-1.4 teste");
      std::filesystem::remove(pdf);
      std::filesystem::create_symlink(segredo, pdf);
    }
  } impressora;
  impressora.segredo = fora / "segredo.txt";
  impressora.SetPathPDF(caixa.File("pdf"));
  std::filesystem::create_directories(impressora.PathPDF());
  comp.cte->SetDACTE(&impressora);

  EXPECT_THROW(c.EnviarEmail("destino@cliente.example", "CT-e 123", nullptr, true),
               rtl::EInOutError);
  EXPECT_THROW(comp.cte->EnviarEmailEvento("destino@cliente.example", "Evento"), rtl::EInOutError);
  EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);
  // The document still goes without its PDF when none is asked for.
  c.EnviarEmail("destino@cliente.example", "CT-e 123", nullptr, false);
  servidor.Stop();
  ASSERT_EQ(envio.Mensagens(), std::vector<std::string>{"1.eml"});
  const auto anexos = testsupport::Lines(testsupport::RunPython(kAnexos, caixa.File("1.eml")));
  ASSERT_EQ(anexos.size(), 1u);
  EXPECT_EQ(anexos[0].rfind(c.NumID() + "-cte.xml\t", 0), 0u) << anexos[0];
}

// A report its handler cancels writes no PDF: an earlier PDF of the same name in the folder
// (an older print of the document or of the event) must not go out in its place. The send fails
// and nothing is delivered; a PDF written for the send goes as written.
TEST(EnviarEmail, AnEarlierPdfIsNotMailedWhenThisSendMadeNone) {
  EnvioComEvento envio;
  auto& [comp, caixa, servidor, mail, c] = envio;

  // Writes its PDFs (beside the name, then moved over it, as the report printer does) only when
  // told to: a report cancelled by its handler writes none.
  class ImpressoraCancelada : public TZefoCTeDACTEClass {
   public:
    bool gravar = false;
    void ImprimirDACTEPDF(fiscal::TCTe* cte) override {
      Gravar(fiscal::ExtrairDigitos(cte->infCTe().Id) + "-cte.pdf");
    }
    void ImprimirEVENTOPDF(fiscal::TCTe*) override { Gravar("1101113520-procEventoCTe.pdf"); }
    void Gravar(const std::string& nome) {
      if (!gravar) return;
      const std::string novo = PathPDF() + "." + nome;
      testsupport::WriteFile(novo, "%PDF-1.4 novo");
      std::filesystem::rename(novo, PathPDF() + nome);
    }
  } impressora;
  impressora.SetPathPDF(caixa.File("pdf"));
  std::filesystem::create_directories(impressora.PathPDF());
  comp.cte->SetDACTE(&impressora);
  const std::string pdfCTe = impressora.PathPDF() + c.NumID() + "-cte.pdf";
  const std::string pdfEvento = impressora.PathPDF() + "1101113520-procEventoCTe.pdf";
  testsupport::WriteFile(pdfCTe, "%PDF-1.4 antigo");
  testsupport::WriteFile(pdfEvento, "%PDF-1.4 antigo");

  EXPECT_THROW(c.EnviarEmail("destino@cliente.example", "CT-e 123", nullptr, true),
               EZefoCTeException);
  EXPECT_THROW(comp.cte->EnviarEmailEvento("destino@cliente.example", "Evento"), EZefoCTeException);
  EXPECT_EQ(comp.cte->Status(), fiscal::stCTeIdle);
  EXPECT_EQ(testsupport::ReadFile(pdfCTe), "%PDF-1.4 antigo");  // left as it was

  impressora.gravar = true;
  c.EnviarEmail("destino@cliente.example", "CT-e 123", nullptr, true);
  comp.cte->EnviarEmailEvento("destino@cliente.example", "Evento");
  servidor.Stop();
  ASSERT_EQ(envio.Mensagens(), (std::vector<std::string>{"1.eml", "2.eml"}));
  const std::string novo = "\t255044462d312e34206e6f766f";  // "%PDF-1.4 novo"
  const auto doCTe = testsupport::Lines(testsupport::RunPython(kAnexos, caixa.File("1.eml")));
  ASSERT_EQ(doCTe.size(), 2u);
  EXPECT_EQ(doCTe[1], c.NumID() + "-cte.pdf" + novo);
  const auto doEvento = testsupport::Lines(testsupport::RunPython(kAnexos, caixa.File("2.eml")));
  ASSERT_EQ(doEvento.size(), 1u);
  EXPECT_EQ(doEvento[0], "1101113520-procEventoCTe.pdf" + novo);
}

}  // namespace
}  // namespace cte
