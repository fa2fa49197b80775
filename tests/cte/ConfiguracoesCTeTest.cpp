/*
 * Exercises the configuration object a test component owns: its defaults, its trip through an ini
 * section, its two ways of being copied and the folders its getters work out. The tests build a
 * Componente, change settings through Conf() and compare either the settings or a path under that
 * component's scratch folder. MudarTudo and ExpectTudoMudado are a pair shared by the ini and copy
 * tests: one sets the values at the source, the other expects them at the destination, where a
 * setting lost on the way shows the destination's default. In the folder tests the settings have
 * to be in place before the getter is called.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "CTeTeste.h"
#include "cte/ConfiguracoesCTe.h"
#include "fiscal/FiscalEnums.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/IniFile.h"
#include "tests/support/PythonOracle.h"

namespace cte {
namespace {

using teste::Componente;

// SetModeloDF is the one call made; the numeric code and the document name must follow from it: 57
// and "CTe" for moCTe, 67 and "CTeOS" for moCTeOS.
TEST(ConfiguracoesCTe, DefaultsAndTheModelCodeFollowingTheModel) {
  Componente c;
  TConfiguracoesCTe& conf = c.Conf();
  EXPECT_EQ(conf.Geral().ModeloDF(), fiscal::moCTe);
  EXPECT_EQ(conf.Geral().ModeloDFCodigo(), 57);
  EXPECT_EQ(conf.Geral().VersaoDF(), fiscal::ve200);
  EXPECT_EQ(conf.SessaoIni(), "CTe");
  EXPECT_EQ(conf.WebServices().ResourceName, "ZefoCTeServicos");
  EXPECT_FALSE(conf.Arquivos().EmissaoPathCTe);
  EXPECT_FALSE(conf.Arquivos().SalvarApenasCTeProcessados);
  EXPECT_TRUE(conf.Arquivos().DownloadCTe().PathDownload.empty());
  EXPECT_EQ(c.cte->GetNomeModeloDFe(), "CTe");

  conf.Geral().SetModeloDF(fiscal::moCTeOS);
  EXPECT_EQ(conf.Geral().ModeloDFCodigo(), 67);
  EXPECT_EQ(c.cte->GetNomeModeloDFe(), "CTeOS");
}

// The section stores enum ordinals, not model codes: ModeloDF=1 is moCTeOS, whose code is 67.
// Reading must bring the code along with the model.
TEST(ConfiguracoesCTe, ModelFromTheIniSectionSetsTheCodeAndBadOrdinalsAreIgnored) {
  Componente c;
  rtl::TMemIniFile ini;
  ini.SetText("[CTe]\nModeloDF=1\nVersaoDF=7\n");
  c.Conf().LerIni(ini);
  EXPECT_EQ(c.Conf().Geral().ModeloDF(), fiscal::moCTeOS);
  EXPECT_EQ(c.Conf().Geral().ModeloDFCodigo(), 67);
  // An ordinal naming no version keeps the current one.
  EXPECT_EQ(c.Conf().Geral().VersaoDF(), fiscal::ve200);
}

// A setting added here needs its twin in ExpectTudoMudado and, if it is saved, in the key list and
// expected text of the Python check. The paths hang from base, so a caller can recognise its own
// values.
void MudarTudo(TConfiguracoesCTe& conf, const std::string& base) {
  conf.Geral().SetModeloDF(fiscal::moCTeOS);
  conf.Geral().SetVersaoDF(fiscal::ve300);
  TArquivosConfCTe& a = conf.Arquivos();
  a.SalvarApenasCTeProcessados = true;
  a.EmissaoPathCTe = true;
  a.NormatizarMunicipios = true;
  a.PathCTe = base + "/cte";
  a.PathInu = base + "/inu";
  a.PathEvento = base + "/evento";
  a.PathArquivoMunicipios = base + "/mun";
  a.DownloadCTe().PathDownload = base + "/down";
  a.DownloadCTe().SepararPorNome = true;
}

// Uses EXPECT rather than ASSERT, so one run reports each setting that was lost. The code 67 is
// checked although MudarTudo does not set it directly.
void ExpectTudoMudado(const TConfiguracoesCTe& conf, const std::string& base) {
  EXPECT_EQ(conf.Geral().ModeloDF(), fiscal::moCTeOS);
  EXPECT_EQ(conf.Geral().ModeloDFCodigo(), 67);
  EXPECT_EQ(conf.Geral().VersaoDF(), fiscal::ve300);
  const TArquivosConfCTe& a = conf.Arquivos();
  EXPECT_TRUE(a.SalvarApenasCTeProcessados);
  EXPECT_TRUE(a.EmissaoPathCTe);
  EXPECT_TRUE(a.NormatizarMunicipios);
  EXPECT_EQ(a.PathCTe, base + "/cte");
  EXPECT_EQ(a.PathInu, base + "/inu");
  EXPECT_EQ(a.PathEvento, base + "/evento");
  EXPECT_EQ(a.PathArquivoMunicipios, base + "/mun");
  EXPECT_EQ(a.DownloadCTe().PathDownload, base + "/down");
  EXPECT_TRUE(a.DownloadCTe().SepararPorNome);
}

// Two readers judge the saved file. The class's own LerIni shows that writing and reading agree;
// configparser pins the key names and raw text, so a key misspelled alike in both directions still
// fails.
TEST(ConfiguracoesCTe, GravarIniReadsBackAndPythonConfigparserSeesTheKeys) {
  Componente origem;
  const std::string base = "/dados";
  MudarTudo(origem.Conf(), base);
  const std::string arquivo = origem.pasta.File("conf.ini");
  {
    // The ini is held in memory until UpdateFile writes it out, so that call must come before the
    // same path is opened again below.
    rtl::TMemIniFile ini(arquivo);
    origem.Conf().GravarIni(ini);
    ini.UpdateFile();
  }
  // A second component is used because origem already holds the expected values and would pass
  // without reading anything.
  Componente destino;
  rtl::TMemIniFile lido(arquivo);
  destino.Conf().LerIni(lido);
  ExpectTudoMudado(destino.Conf(), base);

  // optionxform = str keeps the case of the keys, which configparser would otherwise lower, and
  // interpolation=None leaves a percent sign in a value alone. A missing key raises KeyError in
  // the script, so the printed text cannot match.
  const std::string saida = testsupport::RunPython(
      "import configparser, sys\n"
      "c = configparser.ConfigParser(interpolation=None)\n"
      "c.optionxform = str\n"
      "c.read(sys.stdin.read().strip(), encoding='utf-8')\n"
      "s = c['CTe']\n"
      "for k in ['ModeloDF', 'VersaoDF', 'SalvarApenasCTeProcessados', 'EmissaoPathCTe',\n"
      "          'NormatizarMunicipios', 'PathCTe', 'PathInu', 'PathEvento',\n"
      "          'PathArquivoMunicipios', 'Download.PathDownload', 'Download.SepararPorNome']:\n"
      "    print(k + '=' + s[k])\n",
      arquivo);
  // Flags are written as 1 and enums as ordinals: ModeloDF=1 stands for moCTeOS and VersaoDF=1 for
  // ve300.
  EXPECT_EQ(saida,
            "ModeloDF=1\nVersaoDF=1\nSalvarApenasCTeProcessados=1\nEmissaoPathCTe=1\n"
            "NormatizarMunicipios=1\nPathCTe=/dados/cte\nPathInu=/dados/inu\n"
            "PathEvento=/dados/evento\nPathArquivoMunicipios=/dados/mun\n"
            "Download.PathDownload=/dados/down\nDownload.SepararPorNome=1\n");
}

TEST(ConfiguracoesCTe, TheCTeCopyCarriesTheAdditionsAndTheBaseCopyDoesNot) {
  Componente origem;
  MudarTudo(origem.Conf(), "/x");
  // Serves as the witness that the base copy ran at all. Without it, the expectations of unchanged
  // CT-e settings would also hold for an Assign that did nothing.
  origem.Conf().Arquivos().SepararPorAno = true;

  Componente pelaBase;
  // Going through a base reference makes the call find Assign in dfe::TConfiguracoes, which does
  // not know the model, the version or the CT-e paths.
  dfe::TConfiguracoes& base = pelaBase.Conf();
  base.Assign(static_cast<const dfe::TConfiguracoes&>(origem.Conf()));
  EXPECT_TRUE(pelaBase.Conf().Arquivos().SepararPorAno);  // a base setting travels
  EXPECT_EQ(pelaBase.Conf().Geral().ModeloDF(), fiscal::moCTe);
  EXPECT_EQ(pelaBase.Conf().Geral().VersaoDF(), fiscal::ve200);
  EXPECT_TRUE(pelaBase.Conf().Arquivos().PathCTe.empty());
  EXPECT_TRUE(pelaBase.Conf().Arquivos().DownloadCTe().PathDownload.empty());

  Componente pelaCTe;
  pelaCTe.Conf().Assign(origem.Conf());
  ExpectTudoMudado(pelaCTe.Conf(), "/x");
  EXPECT_TRUE(pelaCTe.Conf().Arquivos().SepararPorAno);
}

// Each case starts from a fresh component: the folder order is fixed by the first GetPath.
TEST(ConfiguracoesCTe, FolderGettersEdgeTable) {
  const rtl::TDateTime hoje = rtl::Now();
  int ano = 0, mes = 0, dia = 0;
  rtl::DecodeDate(hoje, ano, mes, dia);
  // Lies in the previous year, so a getter that used today's date instead of its argument would
  // name a different folder.
  const rtl::TDateTime anoPassado = rtl::EncodeDate(ano - 1, 6, 15);
  // Taken from the library's own table, so the event case checks where the name stands in the
  // path, not how it is spelled.
  const std::string nomeCanc = fiscal::TpEventoParaNome(fiscal::teCancelamento);

  // One row: preparar changes the new configuration, obter calls a single getter, and its result
  // is compared with esperadoRelativo joined to the scratch folder.
  struct Caso {
    const char* nome;
    std::function<void(TConfiguracoesCTe&)> preparar;
    std::function<std::string(TArquivosConfCTe&)> obter;
    std::string esperadoRelativo;  // under the scratch "docs" folder
  };
  const Caso casos[] = {
      {"model 67 with the literal",
       [](TConfiguracoesCTe& c) { c.Arquivos().AdicionarLiteral = true; },
       [](TArquivosConfCTe& a) { return a.GetPathCTe(0, "", 67); }, "docs/CTeOS"},
      {"model 57 with the literal",
       [](TConfiguracoesCTe& c) { c.Arquivos().AdicionarLiteral = true; },
       [](TArquivosConfCTe& a) { return a.GetPathCTe(0, "", 57); }, "docs/CTe"},
      {"model 0 follows the component",
       [](TConfiguracoesCTe& c) {
         c.Arquivos().AdicionarLiteral = true;
         c.Geral().SetModeloDF(fiscal::moCTeOS);
       },
       [](TArquivosConfCTe& a) { return a.GetPathCTe(0, "", 0); }, "docs/CTeOS"},
      {"unknown model has no literal",
       [](TConfiguracoesCTe& c) { c.Arquivos().AdicionarLiteral = true; },
       [](TArquivosConfCTe& a) { return a.GetPathCTe(0, "", 99); }, "docs"},
      {"model folder and CNPJ",
       [](TConfiguracoesCTe& c) {
         // The CNPJ folder comes before the model's, and the punctuation is dropped:
         // 11.222.333/0001-81 becomes 11222333000181.
         c.Arquivos().SepararPorModelo = true;
         c.Arquivos().SepararPorCNPJ = true;
       },
       [](TArquivosConfCTe& a) { return a.GetPathCTe(0, "11.222.333/0001-81", 67); },
       "docs/11222333000181/CTeOS"},
      {"inutilização of last year", [](TConfiguracoesCTe& c) { c.Arquivos().SepararPorAno = true; },
       [&](TArquivosConfCTe& a) { return a.GetPathInu(anoPassado); },
       "docs/" + std::to_string(ano - 1)},
      {"inutilização literal", [](TConfiguracoesCTe& c) { c.Arquivos().AdicionarLiteral = true; },
       [](TArquivosConfCTe& a) { return a.GetPathInu(0); }, "docs/Inu"},
      {"event kind after the literal",
       [](TConfiguracoesCTe& c) { c.Arquivos().AdicionarLiteral = true; },
       [](TArquivosConfCTe& a) { return a.GetPathEvento(fiscal::teCancelamento); },
       "docs/Evento/" + nomeCanc},
      {"event without the literal", [](TConfiguracoesCTe&) {},
       [](TArquivosConfCTe& a) { return a.GetPathEvento(fiscal::teCancelamento); }, "docs"},
      {"download by sender name",
       [](TConfiguracoesCTe& c) {
         // Blanks, "&", dots and the slash are removed from the sender's name, so "Transportes A &
         // B Ltda. ../x" is the single folder TransportesABLtdax and adds no further level.
         c.Arquivos().DownloadCTe().SepararPorNome = true;
         c.Arquivos().AdicionarLiteral = true;
       },
       [](TArquivosConfCTe& a) { return a.GetPathDownload("Transportes A & B Ltda. ../x"); },
       "docs/TransportesABLtdax/Down"},
      {"download with an empty name",
       [](TConfiguracoesCTe& c) { c.Arquivos().DownloadCTe().SepararPorNome = true; },
       [](TArquivosConfCTe& a) { return a.GetPathDownload(""); }, "docs"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    teste::Componente c;
    caso.preparar(c.Conf());
    const std::string obtido = caso.obter(c.Conf().Arquivos());
    // Whether a trailing separator follows is the base builder's business.
    const auto semBarra = [](std::filesystem::path p) {
      // lexically_normal works on the text alone, without touching the disk. The size test in the
      // loop keeps a bare "/" from being emptied.
      std::string t = p.lexically_normal().string();
      while (t.size() > 1 && t.back() == '/') t.pop_back();
      return t;
    };
    EXPECT_EQ(semBarra(obtido), semBarra(c.pasta.Path() / caso.esperadoRelativo));
    // The folder must exist when the getter returns; naming it is not enough.
    EXPECT_TRUE(std::filesystem::is_directory(obtido));
  }
}

// The first call finds PathDownload empty and stores PathSalvar in it. When the saving folder
// later changes to "outra", the second call finds a value already there and keeps it, so the two
// differ.
TEST(ConfiguracoesCTe, AnEmptyDownloadFolderBecomesTheSavingFolderAndIsKept) {
  Componente c;
  TArquivosConfCTe& a = c.Conf().Arquivos();
  a.GetPathDownload("Nome");
  EXPECT_EQ(a.DownloadCTe().PathDownload, a.PathSalvar());
  a.SetPathSalvar(c.pasta.File("outra"));
  a.GetPathDownload("Nome");
  EXPECT_NE(a.DownloadCTe().PathDownload, a.PathSalvar());
}

}  // namespace
}  // namespace cte
