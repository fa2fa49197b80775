#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "CTeTeste.h"
#include "cte/CTeWebServices.h"
#include "cte/Conhecimentos.h"
#include "fiscal/DFeException.h"
#include "platform/files/FileUtil.h"
#include "platform/rtl/Exception.h"
#include "platform/xml/Documento.h"
#include "tests/fiscal/CTeWExemplos.h"

namespace cte {
namespace {

namespace fs = std::filesystem;
using teste::Componente;

// A component for the example road CT-e of the writer's tests (production, issuer in SP).
struct ComRodo : Componente {
  ComRodo() {
    Conf().WebServices().Ambiente = fiscal::taProducao;
    Conf().WebServices().SetUF("SP");
    Conf().Geral().SetVersaoDF(fiscal::ve300);
  }
  Conhecimento& Novo(int nCT = 123) {
    Conhecimento& c = cte->Conhecimentos().Add();
    fiscal::test::PreencherCTeRodo(c.CTe());
    c.CTe().ide().nCT = nCT;
    c.GerarXML();
    return c;
  }
  // The XML text of a document, processed with status cStat when nProt is given.
  std::string Texto(int nCT, const std::string& nProt = "", int cStat = 100) {
    Conhecimento& c = Novo(nCT);
    if (!nProt.empty()) {
      c.CTe().procCTe().nProt = nProt;
      c.CTe().procCTe().cStat = cStat;
      c.CTe().procCTe().xMotivo = "Autorizado o uso do CT-e";
      c.CTe().procCTe().chCTe = c.NumID();
      c.CTe().procCTe().tpAmb = fiscal::taProducao;
      c.GerarXML();
    }
    std::string xml = c.XMLOriginal();
    cte->Conhecimentos().Clear();
    return xml;
  }
};

TEST(Conhecimento, NewDocumentTakesTheComponentsPresets) {
  Componente comp;
  comp.Conf().Geral().SetModeloDF(fiscal::moCTeOS);
  comp.Conf().Geral().SetVersaoDF(fiscal::ve300);
  comp.Conf().WebServices().Ambiente = fiscal::taHomologacao;
  comp.Conf().Geral().FormaEmissao = fiscal::teFSDA;
  TZefoCTeDACTEClass impressora;
  impressora.TipoDACTE = fiscal::tiPaisagem;
  comp.cte->SetDACTE(&impressora);
  const fiscal::TCTe& c = comp.cte->Conhecimentos().Add().CTe();
  EXPECT_EQ(c.ide().modelo, 67);
  EXPECT_DOUBLE_EQ(c.infCTe().versao, 3.0);
  EXPECT_EQ(c.ide().tpAmb, fiscal::taHomologacao);
  EXPECT_EQ(c.ide().tpEmis, fiscal::teFSDA);
  EXPECT_EQ(c.ide().tpCTe, fiscal::tcNormal);
  EXPECT_EQ(c.ide().verProc, "ZefoCTe");
  EXPECT_EQ(c.ide().tpImp, fiscal::tiPaisagem);
}

TEST(Conhecimento, BusinessRuleTable) {
  const struct {
    const char* nome;
    std::function<void(ComRodo&, Conhecimento&)> mudar;
    std::vector<const char*> codigos;  // expected rejections, in order
  } casos[] = {
      {"as generated", [](ComRodo&, Conhecimento&) {}, {}},
      {"nCT changed after the key",
       [](ComRodo&, Conhecimento& c) { c.CTe().ide().nCT = 124; },
       {"502-"}},
      {"cCT changed after the key",
       [](ComRodo&, Conhecimento& c) { c.CTe().ide().cCT = 1; },
       {"502-"}},
      {"emission form changed after the key",
       [](ComRodo&, Conhecimento& c) { c.CTe().ide().tpEmis = fiscal::teFSDA; },
       {"502-"}},
      {"other environment",
       [](ComRodo& k, Conhecimento&) { k.Conf().WebServices().Ambiente = fiscal::taHomologacao; },
       {"252-"}},
      {"series 889",
       [](ComRodo&, Conhecimento& c) {
         c.CTe().ide().serie = 889;
         c.GerarXML();
       },
       {}},
      {"series 890",
       [](ComRodo&, Conhecimento& c) {
         c.CTe().ide().serie = 890;
         c.GerarXML();
       },
       {"503-"}},
      {"issuer state differs",
       [](ComRodo& k, Conhecimento&) { k.Conf().WebServices().SetUF("RJ"); },
       {"226-"}},
      {"everything at once",
       [](ComRodo& k, Conhecimento& c) {
         c.CTe().ide().serie = 890;
         k.Conf().WebServices().SetUF("RJ");
         k.Conf().WebServices().Ambiente = fiscal::taHomologacao;
       },
       {"502-", "252-", "503-", "226-"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ComRodo k;
    Conhecimento& c = k.Novo();
    caso.mudar(k, c);
    const bool ok = c.ValidarRegrasdeNegocios();
    EXPECT_EQ(ok, caso.codigos.empty()) << c.ErroRegrasdeNegocios();
    if (caso.codigos.empty()) {
      EXPECT_EQ(c.ErroRegrasdeNegocios(), "");
      continue;
    }
    const std::string& e = c.ErroRegrasdeNegocios();
    EXPECT_EQ(e.rfind("Erro(s) nas Regras de negócios do Conhecimento: " +
                          std::to_string(c.CTe().ide().nCT) + "\r\n",
                      0),
              0u)
        << e;
    size_t pos = 0;
    for (const char* codigo : caso.codigos) {
      const size_t achado = e.find(std::string("\r\n") + codigo, pos);
      EXPECT_NE(achado, std::string::npos) << codigo << " in " << e;
      pos = achado == std::string::npos ? pos : achado + 1;
    }
    std::string erros;
    EXPECT_FALSE(k.cte->Conhecimentos().ValidarRegrasdeNegocios(erros));
    EXPECT_EQ(erros, e + "\r\n");
  }
}

TEST(TConhecimentos, SeveralDocumentsInOneText) {
  ComRodo k;
  const std::string a = k.Texto(1);
  const std::string b = k.Texto(2);
  const std::string proc = k.Texto(3, "135180000000001", 100);
  ASSERT_NE(proc.find("</cteProc>"), std::string::npos);

  const struct {
    const char* nome;
    std::string texto;
    std::vector<int> nCTs;
    std::vector<bool> confirmados;
  } casos[] = {
      {"two plain, a line break between", a + "\r\n" + b, {1, 2}, {false, false}},
      {"a plain one, then a processed one", a + "\n" + proc, {1, 3}, {false, true}},
      {"a processed one, then a plain one", proc + "\n" + a, {3, 1}, {true, false}},
      {"a processed one", proc, {3}, {true}},
      {"nothing closed", a.substr(0, a.size() - 8), {}, {}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    TConhecimentos& col = k.cte->Conhecimentos();
    col.Clear();
    EXPECT_EQ(col.LoadFromString(caso.texto), !caso.nCTs.empty());
    ASSERT_EQ(col.Count(), static_cast<int>(caso.nCTs.size()));
    for (int i = 0; i < col.Count(); ++i) {
      EXPECT_EQ(col.Items(i).CTe().ide().nCT, caso.nCTs[i]);
      EXPECT_EQ(col.Items(i).Confirmado(), caso.confirmados[i]);
      EXPECT_EQ(col.Items(i).NumID().size(), 44u);
    }
  }
  TConhecimentos& col = k.cte->Conhecimentos();
  col.Clear();
  col.LoadFromString(proc);
  EXPECT_EQ(col.Items(0).CTe().procCTe().cStat, 100);
  EXPECT_EQ(col.Items(0).Msg(), "Autorizado o uso do CT-e");
  EXPECT_TRUE(col.Items(0).Processado());
  EXPECT_FALSE(col.Items(0).Cancelado());
}

// Another system's processed documents written with blanks in front of every tag's '>'
// ("<cteProc versao=\"3.00\" >", "</CTe\r\n>"), two in one text: both load whole, with their
// protocols, as their plain forms do.
TEST(TConhecimentos, TagsWithBlanksBeforeTheirEndLoadWhole) {
  ComRodo k;
  auto comBrancos = [](const std::string& xml) {
    static const char* const kBrancos[] = {" ", "\r\n", " \t "};
    std::string saida;
    size_t n = 0;
    for (size_t i = 0; i < xml.size(); ++i) {
      if (xml[i] == '>' && i > 0 && xml[i - 1] != '/' && xml[i - 1] != '?')
        saida += kBrancos[n++ % std::size(kBrancos)];
      saida += xml[i];
    }
    return saida;
  };
  const std::string simples = k.Texto(3, "135180000000003", 100) + "\n" + k.Texto(4);
  TConhecimentos& col = k.cte->Conhecimentos();
  ASSERT_TRUE(col.LoadFromString(simples));
  ASSERT_EQ(col.Count(), 2);
  std::vector<std::string> esperados;
  for (int i = 0; i < col.Count(); ++i) {
    col.Items(i).GerarXML();
    esperados.push_back(col.Items(i).XMLOriginal());
  }
  col.Clear();

  const std::string outro = comBrancos(simples);
  ASSERT_EQ(outro.find("</CTe>"), std::string::npos);
  ASSERT_TRUE(col.LoadFromString(outro));
  ASSERT_EQ(col.Count(), 2);
  EXPECT_EQ(col.Items(0).CTe().ide().nCT, 3);
  EXPECT_TRUE(col.Items(0).Confirmado());
  EXPECT_EQ(col.Items(0).CTe().procCTe().nProt, "135180000000003");
  EXPECT_EQ(col.Items(1).CTe().ide().nCT, 4);
  EXPECT_FALSE(col.Items(1).Processado());
  for (int i = 0; i < col.Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(col.Items(i).CTe().emit().xNome.empty());
    // Made again from what was read: the same documents, the protocol included.
    col.Items(i).GerarXML();
    EXPECT_EQ(col.Items(i).XMLOriginal(), esperados[static_cast<size_t>(i)]);
  }
}

// Another system's processed document with comments in front of its envelope: the document
// loads with its protocol, the whole text read.
TEST(TConhecimentos, CommentsBeforeTheEnvelopeKeepTheProtocol) {
  ComRodo k;
  const std::string proc = k.Texto(3, "135180000000001", 100);
  const size_t envelope = proc.find("<cteProc");
  ASSERT_NE(envelope, std::string::npos);
  for (const std::string& comentario :
       {std::string("<!-- gerado pelo sistema X -->"), std::string("\r\n<!--a--><!-- b -->\r\n")}) {
    SCOPED_TRACE(comentario);
    std::string texto = proc;
    texto.insert(envelope, comentario);
    TConhecimentos& col = k.cte->Conhecimentos();
    col.Clear();
    ASSERT_TRUE(col.LoadFromString(texto));
    ASSERT_EQ(col.Count(), 1);
    EXPECT_TRUE(col.Items(0).Confirmado());
    EXPECT_EQ(col.Items(0).CTe().procCTe().nProt, "135180000000001");
  }
}

TEST(TConhecimentos, ACTeOSTextLoadsWhateverTheConfiguredModel) {
  Componente os;
  os.Conf().Geral().SetModeloDF(fiscal::moCTeOS);
  Conhecimento& c = os.cte->Conhecimentos().Add();
  fiscal::test::PreencherCTeOS(c.CTe());
  c.CTe().procCTe().nProt = "135180000000009";
  c.CTe().procCTe().cStat = 100;
  const std::string texto = c.GerarXML();
  ASSERT_NE(texto.find("</cteOSProc>"), std::string::npos);

  ComRodo k;  // configured for model 57
  k.cte->Conhecimentos().LoadFromString(texto + "\n" + k.Texto(5));
  ASSERT_EQ(k.cte->Conhecimentos().Count(), 2);
  EXPECT_EQ(k.cte->Conhecimentos().Items(0).CTe().ide().modelo, 67);
  EXPECT_TRUE(k.cte->Conhecimentos().Items(0).Confirmado());
  EXPECT_EQ(k.cte->Conhecimentos().Items(1).CTe().ide().nCT, 5);
}

// Field names and texts holding quotes and markup characters, escaped as our writer and other
// systems write them (in double or single quotes), come back as they were when the text is loaded;
// so do texts that hold an escape as it stands ("&lt;", "&amp;", "&#233;" typed in), in an element
// or in a CDATA section, which are decoded once.
TEST(TConhecimentos, EscapedQuotesAndMarkupInFieldNamesAndTextsLoadAsWritten) {
  ComRodo k;
  Conhecimento& c = k.Novo(7);
  c.CTe().Compl().ObsCont().Clear();
  const struct {
    std::string campo;
    std::string texto;
  } obs[] = {
      {"Pedido \"A\"", "X"},
      {"Faixa > 10", "a < b & c > d"},
      {"Lote 'B'", "\"aspas\" e 'apostrofos'"},
      {"A &amp; B", "P&amp;G &lt;b&gt; &#233; &quot;x&quot; &#39;"},
      {"CDATA", "R&amp;D <x>"},
  };
  for (const auto& o : obs) {
    fiscal::TObsContCollectionItem& item = c.CTe().Compl().ObsCont().Add();
    item.xCampo = o.campo;
    item.xTexto = o.texto;
  }
  std::string xml = c.GerarXML();
  // Another system's single-quoted attribute with an escaped apostrophe.
  const std::string marca = "<ObsCont xCampo=\"Lote &#39;B&#39;\">";
  ASSERT_NE(xml.find(marca), std::string::npos);
  xml.replace(xml.find(marca), marca.size(), "<ObsCont xCampo='Lote &apos;B&apos;'>");
  // The same text in a CDATA section, where an escape is the characters it is made of.
  const std::string escapado = "<xTexto>R&amp;amp;D &lt;x&gt;</xTexto>";
  ASSERT_NE(xml.find(escapado), std::string::npos);
  xml.replace(xml.find(escapado), escapado.size(), "<xTexto><![CDATA[R&amp;D <x>]]></xTexto>");

  TConhecimentos& col = k.cte->Conhecimentos();
  col.Clear();
  ASSERT_TRUE(col.LoadFromString(xml));
  const fiscal::TObsContCollection& lidas = col.Items(0).CTe().Compl().ObsCont();
  ASSERT_EQ(lidas.Count(), static_cast<int>(std::size(obs)));
  for (int i = 0; i < lidas.Count(); ++i) {
    EXPECT_EQ(lidas[i].xCampo, obs[i].campo) << i;
    EXPECT_EQ(lidas[i].xTexto, obs[i].texto) << i;
  }
}

// The authority's protocol of a loaded processed document is written again as it was received,
// its escaped characters still escaped: the document made again stays well-formed.
TEST(TConhecimentos, AProcessedDocumentMadeAgainKeepsItsProtocolEscaped) {
  ComRodo k;
  Conhecimento& c = k.Novo(8);
  fiscal::TProcCTe& prot = c.CTe().procCTe();
  prot.nProt = "135180000000008";
  prot.cStat = 100;
  const std::string motivo = "Autorizado o uso do CT-e & <teste> \"ok\"";
  prot.xMotivo = motivo;
  prot.chCTe = c.NumID();
  prot.tpAmb = fiscal::taProducao;
  const std::string xml = c.GerarXML();
  const std::string escrito = "Autorizado o uso do CT-e &amp; &lt;teste&gt; &quot;ok&quot;";
  ASSERT_NE(xml.find("<xMotivo>" + escrito + "</xMotivo>"), std::string::npos);

  TConhecimentos& col = k.cte->Conhecimentos();
  col.Clear();
  ASSERT_TRUE(col.LoadFromString(xml));
  Conhecimento& lido = col.Items(0);
  EXPECT_EQ(lido.CTe().procCTe().xMotivo, motivo);
  lido.CTe().emit().xFant = "OUTRO NOME";  // made again from the model
  const std::string deNovo = lido.GerarXML();
  EXPECT_NE(deNovo.find("<xMotivo>" + escrito + "</xMotivo>"), std::string::npos);
  EXPECT_EQ(deNovo.find(" & "), std::string::npos);
}

// Another system's processed document holding an old protocol left commented out before its
// own: made again, it carries its own protocol, the one its values were read from.
TEST(TConhecimentos, AProtocolCommentedOutIsNotTheDocumentsOwn) {
  ComRodo k;
  const std::string xml = k.Texto(8, "135180000000008");
  const std::string antigo =
      "<!-- <protCTe versao=\"3.00\"><infProt><nProt>135180000000001</nProt><cStat>204</cStat>"
      "<xMotivo>Duplicidade</xMotivo></infProt></protCTe> -->";
  std::string outro = xml;
  ASSERT_NE(outro.find("<protCTe"), std::string::npos);
  outro.insert(outro.find("<protCTe"), antigo);

  TConhecimentos& col = k.cte->Conhecimentos();
  ASSERT_TRUE(col.LoadFromString(outro));
  Conhecimento& lido = col.Items(0);
  EXPECT_EQ(lido.CTe().procCTe().nProt, "135180000000008");
  EXPECT_EQ(lido.CTe().procCTe().cStat, 100);
  const std::string deNovo = lido.GerarXML();
  EXPECT_NE(deNovo.find("<nProt>135180000000008</nProt>"), std::string::npos) << deNovo;
  EXPECT_EQ(deNovo.find("135180000000001"), std::string::npos) << deNovo;
}

// Documents of another system with a comment holding the root's end tag (and '>'): a document
// ends at its own end tag, not at the one commented out, and the next one is read whole.
TEST(TConhecimentos, ARootEndTagCommentedOutDoesNotEndTheDocument) {
  ComRodo k;
  std::string primeiro = k.Texto(1);
  ASSERT_NE(primeiro.find("<ide>"), std::string::npos);
  primeiro.insert(primeiro.find("<ide>"), "<!-- a > b </CTe><CTe> -->");
  TConhecimentos& col = k.cte->Conhecimentos();
  ASSERT_TRUE(col.LoadFromString("<!-- </CTe> -->" + primeiro + "\n" + k.Texto(2)));
  ASSERT_EQ(col.Count(), 2);
  EXPECT_EQ(col.Items(0).CTe().ide().nCT, 1);
  EXPECT_EQ(col.Items(1).CTe().ide().nCT, 2);
}

TEST(TConhecimentos, FilesPastTheXmlBoundAreRefusedNamingThem) {
  ComRodo k;
  const std::string grande = k.pasta.File("grande.xml");
  testsupport::WriteFile(grande, k.Texto(1));
  // Sparse: no disk is taken for the bytes past the document.
  fs::resize_file(grande, xml::kTamanhoMaximoXml + 1);
  TConhecimentos& col = k.cte->Conhecimentos();
  k.Novo(9).SetNomeArq("/antes/9.xml");
  const std::function<void()> leituras[] = {
      [&] { col.LoadFromFile(grande); },
      [&] { LerArquivoMensagem(grande); },
  };
  for (const auto& ler : leituras) {
    try {
      ler();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EInOutError& e) {
      EXPECT_NE(std::string(e.what()).find(grande), std::string::npos) << e.what();
    }
  }
  ASSERT_EQ(col.Count(), 1);
  EXPECT_EQ(col.Items(0).NomeArq(), "/antes/9.xml");
  // At the bound the file is read (the zeros after the document are no document).
  fs::resize_file(grande, xml::kTamanhoMaximoXml);
  EXPECT_EQ(LerArquivoMensagem(grande).size(), xml::kTamanhoMaximoXml);
}

TEST(TConhecimentos, LoadFromFileNamesOnlyWhatItAdded) {
  ComRodo k;
  const std::string arquivo = k.pasta.File("dois.xml");
  testsupport::WriteFile(arquivo, k.Texto(1) + "\n" + k.Texto(2));
  std::stringstream fluxo(k.Texto(4));
  TConhecimentos& col = k.cte->Conhecimentos();
  k.Novo(9).SetNomeArq("/antes/9.xml");
  EXPECT_TRUE(col.LoadFromFile(arquivo));
  ASSERT_EQ(col.Count(), 3);
  EXPECT_EQ(col.Items(0).NomeArq(), "/antes/9.xml");
  EXPECT_EQ(col.Items(1).NomeArq(), arquivo);
  EXPECT_EQ(col.Items(2).NomeArq(), arquivo);
  EXPECT_THROW(col.LoadFromFile(k.pasta.File("falta.xml")), rtl::EInOutError);
  // A name that opens but fails when read (a folder; a file whose first page reads as an I/O
  // error) raises our error too, not the stream library's, and from a stream as well.
  EXPECT_THROW(col.LoadFromFile(k.pasta.Path().string()), rtl::EInOutError);
  if (fs::exists("/proc/self/mem"))
    EXPECT_THROW(col.LoadFromFile("/proc/self/mem"), rtl::EInOutError);
  std::ifstream pasta(k.pasta.Path(), std::ios::binary);
  ASSERT_TRUE(pasta.is_open());
  EXPECT_THROW(col.LoadFromStream(pasta), rtl::EInOutError);
  EXPECT_EQ(col.Count(), 3);

  fluxo.seekg(10);
  EXPECT_TRUE(col.LoadFromStream(fluxo));
  EXPECT_EQ(col.Items(3).CTe().ide().nCT, 4);
}

// Every prefix of a text with two documents: nothing, the documents whose end tag is there, or
// the reader's error; never a crash, never a half-read document left behind.
TEST(TConhecimentos, TruncatedTextsLoadWholeDocumentsOrRaiseTheReadersError) {
  ComRodo k;
  const std::string texto = k.Texto(1) + "\n" + k.Texto(2, "135180000000001");
  const size_t fim1 = texto.find("</CTe>") + 6;
  TConhecimentos& col = k.cte->Conhecimentos();
  std::vector<size_t> cortes = {fim1 - 1, fim1, fim1 + 1, texto.size() - 1, texto.size()};
  for (size_t n = 0; n < texto.size(); n += 41) cortes.push_back(n);
  for (size_t n : cortes) {
    col.Clear();
    try {
      col.LoadFromString(texto.substr(0, n));
    } catch (const rtl::Exception&) {
      // The reader refused a piece; whatever was read before it stays whole.
    }
    EXPECT_LE(col.Count(), n < fim1 ? 0 : 2) << n;
    for (int i = 0; i < col.Count(); ++i) EXPECT_EQ(col.Items(i).NumID().size(), 44u) << n;
  }
}

TEST(TConhecimentos, BoundsAndSavingEachDocumentUnderItsOwnName) {
  ComRodo k;
  TConhecimentos& col = k.cte->Conhecimentos();
  EXPECT_THROW(col.Items(0), rtl::EListError);
  EXPECT_THROW(col.Items(-1), rtl::EListError);
  EXPECT_THROW(col.Insert(1), rtl::EListError);
  k.Novo(1);
  k.Novo(2);
  Conhecimento* inserido = &col.Insert(0);
  EXPECT_EQ(inserido, &col.Items(0));
  col.Items(0).CTe().ide().nCT = 3;
  fiscal::test::PreencherCTeRodo(col.Items(0).CTe());
  col.Items(0).CTe().ide().nCT = 3;
  EXPECT_THROW(col.Items(3), rtl::EListError);

  // A file name given for several documents: each goes under its own name in that folder.
  const std::string pasta = k.pasta.File("saida");
  EXPECT_TRUE(col.GravarXML(pasta + "/um.xml"));
  EXPECT_FALSE(fs::exists(pasta + "/um.xml"));
  for (int i = 0; i < col.Count(); ++i) {
    const std::string nome = pasta + "/" + col.Items(i).NumID() + "-cte.xml";
    EXPECT_EQ(col.Items(i).NomeArq(), nome);
    const std::string gravado = testsupport::ReadFile(nome);
    EXPECT_NE(gravado.find("<nCT>" + std::to_string(col.Items(i).CTe().ide().nCT) + "</nCT>"),
              std::string::npos);
  }
  // One document keeps the name asked.
  col.Clear();
  k.Novo(7);
  EXPECT_TRUE(col.GravarXML(pasta + "/um.xml"));
  EXPECT_NE(testsupport::ReadFile(pasta + "/um.xml").find("<nCT>7</nCT>"), std::string::npos);
}

TEST(Conhecimento, APartyNumberTooLongForAFolderNameStillSavesInItsFolder) {
  ComRodo k;
  std::string xml = k.Texto(5);
  const size_t inicio = xml.find("<emit><CNPJ>") + 12;
  ASSERT_NE(inicio, std::string::npos + 12);
  const std::string cnpj = xml.substr(inicio, xml.find("</CNPJ>", inicio) - inicio);
  // A file of another system: the issuer's number has far more digits than any folder name holds.
  xml.replace(inicio, cnpj.size(), cnpj + std::string(300, '7'));
  TArquivosConfCTe& arquivos = k.Conf().Arquivos();
  arquivos.SepararPorCNPJ = true;
  arquivos.SetPathSalvar(k.pasta.File("docs"));
  ASSERT_TRUE(k.cte->Conhecimentos().LoadFromString(xml));
  Conhecimento& c = k.cte->Conhecimentos().Items(0);
  ASSERT_TRUE(c.GravarXML());
  // No more digits than a CNPJ has name the folder.
  EXPECT_EQ(c.NomeArq(), k.pasta.File("docs/" + cnpj + "/" + c.NumID() + "-cte.xml"));
  EXPECT_TRUE(fs::is_regular_file(c.NomeArq()));
  for (const std::string& pasta :
       {arquivos.GetPathInu(0, c.CTe().emit().CNPJ),
        arquivos.GetPathEvento(fiscal::teCancelamento, c.CTe().emit().CNPJ, 0)}) {
    EXPECT_EQ(pasta, k.pasta.File("docs/" + cnpj));
    EXPECT_TRUE(fs::is_directory(pasta));
  }
}

TEST(Conhecimento, FileNames) {
  ComRodo k;
  Conhecimento& c = k.Novo();
  EXPECT_EQ(c.CalcularNomeArquivoCompleto("/x/y/nome.xml", "/ignorada"), "/x/y/nome.xml");
  EXPECT_EQ(c.CalcularNomeArquivoCompleto("nome.xml", "/p"), "/p/nome.xml");
  const std::string padrao = c.CalcularNomeArquivoCompleto();
  EXPECT_EQ(fs::path(padrao).filename().string(), c.NumID() + "-cte.xml");
  EXPECT_EQ(padrao, files::CaminhoComBarra(k.Conf().Arquivos().GetPathCTe(0, c.CTe().emit().CNPJ)) +
                        c.NumID() + "-cte.xml");
  Conhecimento& vazio = k.cte->Conhecimentos().Add();
  try {
    vazio.CalcularNomeArquivoCompleto();
    FAIL() << "no key";
  } catch (const EZefoCTeException& e) {
    EXPECT_STREQ(e.what(), "ID Inválido. Impossível Salvar XML");
  }

  // A new key renames the file in its folder; the same key leaves the name alone.
  c.SetNomeArq(k.pasta.File("guardado/meu.xml"));
  c.GerarXML();
  EXPECT_EQ(c.NomeArq(), k.pasta.File("guardado/meu.xml"));
  c.CTe().ide().nCT = 456;
  c.GerarXML();
  EXPECT_EQ(c.NomeArq(), k.pasta.File("guardado/" + c.NumID() + "-cte.xml"));

  // GravarStream replaces what the stream held.
  std::stringstream s("lixo anterior que não pode ficar");
  EXPECT_TRUE(c.GravarStream(s));
  EXPECT_EQ(s.str(), c.XMLOriginal());

  EXPECT_THROW(c.Imprimir(), EZefoCTeException);
  EXPECT_THROW(k.cte->Conhecimentos().ImprimirPDF(), EZefoCTeException);
  try {
    c.EnviarEmail("a@b.example", "assunto");
    FAIL() << "no mail component";
  } catch (const EZefoCTeException& e) {
    EXPECT_STREQ(e.what(), "Componente ZefoMail não associado");
  }
  std::string erros;
  k.cte->Conhecimentos().Clear();
  EXPECT_FALSE(k.cte->Conhecimentos().VerificarAssinatura(erros));
  EXPECT_EQ(erros, "Nenhum CTe carregado");
}

}  // namespace
}  // namespace cte
