// The printer contract's own behaviour: its defaults, the PDF folder it reports and the
// two-way link with a CT-e component.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/rtl/DataRoot.h"
#include "tests/cte/CTeTeste.h"

namespace cte {
namespace {

using teste::Componente;

// Pins what a freshly built printer holds before any setter runs, so a changed default shows up
// here and not in the output of callers that set nothing.
TEST(DACTEClass, DefaultsOfTheSettings) {
  TZefoCTeDACTEClass p;
  EXPECT_EQ(p.ZefoCTE(), nullptr);
  EXPECT_TRUE(p.MostrarPreview);
  EXPECT_TRUE(p.MostrarStatus);
  EXPECT_EQ(p.NumCopias, 1);
  EXPECT_EQ(p.TipoDACTE, fiscal::tiSemGeracao);
  EXPECT_EQ(p.TamanhoPapel, fiscal::tpA4);
  EXPECT_EQ(p.PosCanhoto, fiscal::prCabecalho);
  EXPECT_DOUBLE_EQ(p.MargemInferior, 0.8);
  EXPECT_DOUBLE_EQ(p.MargemSuperior, 0.8);
  // The left and right margins differ on purpose of the check (0.6 against 0.51), so they cannot
  // be merged into one value.
  EXPECT_DOUBLE_EQ(p.MargemEsquerda, 0.6);
  EXPECT_DOUBLE_EQ(p.MargemDireita, 0.51);
  for (bool b : {p.UsarSeparadorPathPDF, p.ImprimirHoraSaida, p.ExpandirLogoMarca, p.CTeCancelada,
                 p.ExibirResumoCanhoto, p.EPECEnviado, p.ImprimirDescPorc})
    EXPECT_FALSE(b);
  // Pointers spare copying the strings; a failure here does not say which member was filled.
  for (const std::string* s :
       {&p.Logo, &p.Sistema, &p.Usuario, &p.Impressora, &p.ImprimirHoraSaida_Hora, &p.Fax, &p.Site,
        &p.Email, &p.ProtocoloCTE})
    EXPECT_TRUE(s->empty());
}

TEST(DACTEClass, PathPDFIsTrimmedAndEndsWithOneSeparator) {
  // "pdf/" is appended directly, so the expected values count on this folder already ending with a
  // separator.
  const std::string exe = rtl::PastaDoExecutavel();
  struct {
    const char* gravado;
    std::string lido;
  } casos[] = {
      {"", exe + "pdf/"},
      {"   ", exe + "pdf/"},
      {"  /tmp/pdfs  ", "/tmp/pdfs/"},
      {"/tmp/pdfs/", "/tmp/pdfs/"},
  };
  for (const auto& caso : casos) {
    // A new printer for each case, so that no case passes on the path left by the one before.
    TZefoCTeDACTEClass p;
    p.SetPathPDF(caso.gravado);
    EXPECT_EQ(p.PathPDF(), caso.lido) << "'" << caso.gravado << "'";
  }
}

TEST(DACTEClass, PathPDFAddsTheFoldersOfTheFirstLoadedDocumentOnlyWhenAsked) {
  Componente c;
  TZefoCTeDACTEClass p;
  p.SetZefoCTE(c.cte.get());
  const std::string base = c.pasta.File("pdf");
  p.SetPathPDF(base);
  // The folder switches live in the component's configuration, so the printer can reach them only
  // through the link made above.
  auto& arquivos = c.Conf().Arquivos();
  arquivos.SepararPorCNPJ = true;
  arquivos.SepararPorAno = true;
  arquivos.SetSepararPorMes(true);
  arquivos.AdicionarLiteral = true;

  // Separation off, or on without a document: the plain folder.
  EXPECT_EQ(p.PathPDF(), base + "/");
  p.UsarSeparadorPathPDF = true;
  EXPECT_EQ(p.PathPDF(), base + "/");

  // Kept as a reference: each later change to the document must show in the next PathPDF call,
  // which therefore cannot reuse an earlier result.
  fiscal::TCTe& doc = c.cte->Conhecimentos().Add().CTe();
  doc.ide().modelo = 67;
  // Only the digits may reach the folder name; the "/" of the written form would otherwise add a
  // folder level.
  doc.emit().CNPJ = "12.345.678/0001-95";
  doc.ide().dhEmi = rtl::EncodeDateTime(2019, 7, 14, 10, 0, 0, 0);
  // Without EmissaoPathCTe the date is today's.
  {
    // The clock stands in March 2024 while the document was issued in July 2019, so the folder
    // shows which of the two dates was used.
    testsupport::ScopedClock relogio(rtl::EncodeDateTime(2024, 3, 5, 12, 0, 0, 0));
    EXPECT_EQ(p.PathPDF(), base + "/12345678000195/2024/03/CTeOS/");
  }
  arquivos.EmissaoPathCTe = true;
  const std::string pasta = p.PathPDF();
  EXPECT_EQ(pasta, base + "/12345678000195/2019/07/CTeOS/");
  // Nothing else in the test makes this folder, so reading the path has to create it.
  EXPECT_TRUE(std::filesystem::is_directory(pasta));

  // The literal follows the model: 57 "CTe", 0 the component's, others none.
  doc.ide().modelo = 57;
  EXPECT_EQ(p.PathPDF(), base + "/12345678000195/2019/07/CTe/");
  doc.ide().modelo = 0;
  EXPECT_EQ(p.PathPDF(), base + "/12345678000195/2019/07/" + c.cte->GetNomeModeloDFe() + "/");
  doc.ide().modelo = 99;
  EXPECT_EQ(p.PathPDF(), base + "/12345678000195/2019/07/");
}

TEST(DACTEClass, LinkRefusesOtherComponentsAndMovesBetweenComponents) {
  Componente a, b;
  TZefoCTeDACTEClass p;
  p.SetZefoCTE(a.cte.get());
  EXPECT_EQ(a.cte->DACTE(), &p);

  TZefoCTeDACTEClass outro;
  // A refusal must throw: ADD_FAILURE is reached only when the setter returns, and the checks
  // after the block require the earlier link to be untouched.
  try {
    p.SetZefoCTE(&outro);
    ADD_FAILURE() << "a printer is not a CT-e component";
  } catch (const rtl::Exception& e) {
    EXPECT_STREQ(e.what(), "DACTE deve ser do tipo TZefoCTE");
  }
  EXPECT_EQ(p.ZefoCTE(), a.cte.get());
  EXPECT_EQ(a.cte->DACTE(), &p);

  p.SetZefoCTE(b.cte.get());
  EXPECT_EQ(a.cte->DACTE(), nullptr);
  EXPECT_EQ(b.cte->DACTE(), &p);
  // The same move made from the component's side: b must let go of the printer, or two components
  // would hold it at once.
  a.cte->SetDACTE(&p);
  EXPECT_EQ(b.cte->DACTE(), nullptr);
  EXPECT_EQ(p.ZefoCTE(), a.cte.get());
}

TEST(DACTEClass, OnlyTheLinkedComponentGoingAwayClearsTheLink) {
  TZefoCTeDACTEClass p;
  // Held by pointer so that the test can choose the moment at which the linked component is
  // destroyed.
  auto a = std::make_unique<Componente>();
  {
    // Another component of the same class goes away: the link stays.
    Componente b;
    p.SetZefoCTE(a->cte.get());
  }
  EXPECT_EQ(p.ZefoCTE(), a->cte.get());
  a.reset();
  EXPECT_EQ(p.ZefoCTE(), nullptr);
  // Reading the folder after the component went must not reach it.
  p.UsarSeparadorPathPDF = true;
  // No path was set, so the default folder is expected even with the separation switched on.
  EXPECT_EQ(p.PathPDF(), rtl::PastaDoExecutavel() + "pdf/");
}

}  // namespace
}  // namespace cte
