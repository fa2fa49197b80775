/*
 * Checks schema validation through TDFeSSL against the verdicts of the xmllint command, once with
 * each of two signing libraries. SetUp picks the library from the test parameter, and the shared
 * ssl object then serves the Validar calls of that test. ConferirComXmllint compares verdicts
 * document by document and also checks the form of the message. The other tests cover documents
 * and schemas that cannot be read, an external entity, and a schema file rewritten between two
 * calls.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <vector>

#include "TestSupport.h"
#include "dfe/DFeSSL.h"

namespace dfe {
namespace {

using teste::Aspas;
using teste::Executar;
using teste::Fixture;
using teste::GravarArquivo;
using teste::LerArquivo;
using teste::ValidoParaXmllint;

// "<code> - <message>" as the validation reports an invalid document.
bool MensagemDeErroDaBiblioteca(const std::string& msg) {
  size_t p = msg.find(" - ");
  // A separator at position 0 means there is no code. For "12 - x", p is 2 and the size 6 exceeds
  // 5, so it passes; "12 - " has size 5 and fails.
  if (p == std::string::npos || p == 0) return false;
  // The cast keeps bytes above 127 from reaching isdigit as negative numbers, for which its
  // behaviour is undefined.
  for (size_t i = 0; i < p; ++i)
    if (!std::isdigit(static_cast<unsigned char>(msg[i]))) return false;
  return msg.size() > p + 3;
}

class Validation : public ::testing::TestWithParam<TSSLXmlSignLib> {
 protected:
  void SetUp() override {
    ssl.SetSSLCryptLib(cryOpenSSL);
    ssl.SetSSLXmlSignLib(GetParam());
  }
  // Every document must get the same answer as from xmllint.
  void ConferirComXmllint(const std::vector<std::pair<std::string, std::string>>& documentos,
                          const std::string& schema) {
    for (const auto& [nome, xml] : documentos) {
      // The starting "x" proves that a valid document clears the message: a call that left msg
      // alone would fail the comparison with "" below.
      std::string msg = "x";
      bool valido = ssl.Validar(xml, schema, msg);
      EXPECT_EQ(valido, ValidoParaXmllint(xml, schema)) << nome << ": " << msg;
      if (valido)
        EXPECT_EQ(msg, "") << nome;
      else
        EXPECT_TRUE(MensagemDeErroDaBiblioteca(msg)) << nome << ": " << msg;
    }
  }
  TDFeSSL ssl;
};

TEST_P(Validation, AgreesWithXmllintOnAnOwnSchema) {
  ConferirComXmllint(teste::DocumentosPedido(), Fixture("pedido.xsd"));
}

TEST_P(Validation, AgreesWithXmllintOnTheOfficialCTeSchema) {
  const std::string schema = std::string(TRELM_SHARED_DIR) + "/schemas/PL_CTe_300/cte_v3.00.xsd";
  TRELM_REQUIRE_SHARED(schema, "official CT-e schemas");

  ssl.SetArquivoPFX(teste::ArquivoPki("ee_cn_aes.pfx"));
  ssl.SetSenha("senha123");
  const std::string semAssinatura = LerArquivo(Fixture("cte-unsigned.xml"));
  const std::string assinado = ssl.Assinar(semAssinatura, "CTe", "infCte");
  ConferirComXmllint(teste::DocumentosCTe(assinado, semAssinatura), schema);
}

TEST_P(Validation, FailuresOfTheDocumentAndOfTheSchema) {
  const bool libxml2 = GetParam() == xsLibXml2;
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  // Two kinds of bad schema: this one is not well-formed XML, the next is well formed but its root
  // is no schema. The first gives one message under both libraries, the second a message of each
  // library's own.
  GravarArquivo(pasta + "/quebrado.xsd", "<xs:schema");
  GravarArquivo(pasta + "/naoschema.xsd", "<a>não é um schema</a>");
  std::string msg;

  EXPECT_FALSE(ssl.Validar("<pedido><aberto>", Fixture("pedido.xsd"), msg));
  EXPECT_EQ(msg,
            libxml2 ? "Erro: Falha ao interpretar o XML \"xmlParseDoc\"" : "Erro: unable to parse");
  EXPECT_FALSE(ssl.Validar("<a/>", pasta + "/quebrado.xsd", msg));
  EXPECT_EQ(msg, "Erro: Schema não pode ser carregado ou está corrompido");
  EXPECT_FALSE(ssl.Validar("<a/>", pasta + "/naoschema.xsd", msg));
  EXPECT_EQ(msg, libxml2 ? "Erro: Schema inválido" : "Error: the schema itself is not valid");

  // An external entity in the document is neither loaded nor reported.
  GravarArquivo(pasta + "/segredo.txt", "SEGREDO");
  std::string xxe = "<!DOCTYPE pedido [<!ENTITY x SYSTEM \"file://" + pasta +
                    "/segredo.txt\">]><pedido xmlns=\"urn:trelm:pedido\">&x;</pedido>";
  EXPECT_FALSE(ssl.Validar(xxe, Fixture("pedido.xsd"), msg));
  // A refusal alone would not show that the entity stayed unread, so the message is searched for
  // the content of the file it points to.
  EXPECT_EQ(msg.find("SEGREDO"), std::string::npos) << msg;
}

// A compiled schema is reused until its file changes.
TEST_P(Validation, AChangedSchemaFileIsReadAgain) {
  testsupport::ScratchDir scratch;
  const std::string pasta = scratch.Path().string();
  const std::string schema = pasta + "/s.xsd";
  // Rewrites the same path with one element v of the given type, without a target namespace, so
  // the documents need none.
  auto escrever = [&](const std::string& tipo) {
    GravarArquivo(schema,
                  "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                  "<xs:element name=\"v\" type=\"xs:" +
                      tipo + "\"/></xs:schema>");
  };
  std::string msg;
  escrever("string");
  EXPECT_TRUE(ssl.Validar("<v>abc</v>", schema, msg)) << msg;
  // The repeated call covers reuse of the schema while its file is unchanged.
  EXPECT_TRUE(ssl.Validar("<v>abc</v>", schema, msg)) << msg;
  // "abc" is a string but no integer, and the last check shows that the new type is in force.
  // "integer" is also one letter longer than "string", so the file's size changes with its
  // content.
  escrever("integer");
  EXPECT_FALSE(ssl.Validar("<v>abc</v>", schema, msg));
  EXPECT_TRUE(ssl.Validar("<v>12</v>", schema, msg)) << msg;
}

INSTANTIATE_TEST_SUITE_P(Both, Validation, ::testing::Values(xsLibXml2, xsXmlSec),
                         [](const auto& info) {
                           // The names must be unique and alphanumeric, as googletest builds the
                           // full test names from them.
                           return std::string(info.param == xsLibXml2 ? "LibXml2" : "XmlSec");
                         });

}  // namespace
}  // namespace dfe
