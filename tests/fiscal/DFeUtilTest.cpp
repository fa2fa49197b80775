/*
 * Tests the helpers that build a signature template, find the reference URI in a document, compose
 * and group access keys, look up municipalities in text files and load INI data. Most expectations
 * are literal strings, but xmllint judges well-formedness and /usr/bin/python3 recomputes check
 * digits, so both programs must be installed for the tests to pass. Scratch files go to the
 * temporary folder with the process id in their names, which keeps processes running at the same
 * time apart. The key tests also replace the random generator shared by the process, through a
 * guard that puts the former one back.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fiscal/DFeException.h"
#include "fiscal/DFeUtil.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/IniFile.h"
#include "platform/xml/Documento.h"

namespace fiscal {
namespace {

namespace fs = std::filesystem;

// Runs xmllint --noout over the text; true when it is well-formed.
bool XmlBemFormado(const std::string& xml) {
  const fs::path arquivo =
      fs::temp_directory_path() / ("dfeutil-" + std::to_string(::getpid()) + ".xml");
  {
    // The inner block closes the stream, so the text is flushed to disk before xmllint opens the
    // file.
    std::ofstream out(arquivo, std::ios::binary);
    out << xml;
  }
  const std::string cmd = "xmllint --noout '" + arquivo.string() + "' 2>/dev/null";
  // The status is zero only when the shell ran xmllint and it exited with 0, so a machine without
  // xmllint gives false for well-formed text too.
  const int rc = std::system(cmd.c_str());
  fs::remove(arquivo);
  return rc == 0;
}

TEST(MontarModeloAssinatura, Sha1TemplateIsExactAndWellFormed) {
  const std::string s =
      MontarModeloAssinatura("CTe35180512345678000195570010000001231123456782", true, "", dgstSHA1);
  EXPECT_EQ(
      s,
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\" />"
      "<Reference URI=\"#CTe35180512345678000195570010000001231123456782\"><Transforms>"
      "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\" />"
      "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\" />"
      "</Transforms><DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\" />"
      "<DigestValue></DigestValue></Reference></SignedInfo><SignatureValue></SignatureValue>"
      "<KeyInfo><X509Data><X509Certificate></X509Certificate></X509Data></KeyInfo>"
      "</Signature>");
  EXPECT_TRUE(XmlBemFormado(s));
}

// Builds the template once with SHA-1 as the reference, then checks that each other digest differs
// from it in exactly two URIs, the signature method and the digest method.
TEST(MontarModeloAssinatura, OtherDigestsChangeOnlyTheAlgorithms) {
  struct Caso {
    TSSLDgst digest;
    const char* assinatura;
    const char* resumo;
  };
  const Caso casos[] = {
      {dgstSHA256, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256",
       "http://www.w3.org/2001/04/xmlenc#sha256"},
      {dgstSHA512, "http://www.w3.org/2001/04/xmldsig-more#rsa-sha512",
       "http://www.w3.org/2001/04/xmlenc#sha512"},
  };
  const std::string sha1 = MontarModeloAssinatura("ID1", false, " Id=\"S1\"", dgstSHA1);
  for (const Caso& c : casos) {
    const std::string s = MontarModeloAssinatura("ID1", false, " Id=\"S1\"", c.digest);
    EXPECT_TRUE(XmlBemFormado(s)) << s;
    EXPECT_NE(s.find(std::string("<SignatureMethod Algorithm=\"") + c.assinatura + "\" />"),
              std::string::npos);
    EXPECT_NE(s.find(std::string("<DigestMethod Algorithm=\"") + c.resumo + "\" />"),
              std::string::npos);
    // Puts the SHA-1 URIs back into a copy. If the result equals the SHA-1 template, nothing else
    // in the text depends on the digest.
    std::string comoSha1 = s;
    comoSha1.replace(comoSha1.find(c.assinatura), strlen(c.assinatura),
                     "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
    comoSha1.replace(comoSha1.find(c.resumo), strlen(c.resumo),
                     "http://www.w3.org/2000/09/xmldsig#sha1");
    EXPECT_EQ(comoSha1, sha1);
  }
  // The third argument goes into the start tag as it stands, right after xmlns, so the caller
  // supplies the leading space of " Id=\"S1\"".
  EXPECT_NE(sha1.find("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S1\">"),
            std::string::npos);
  // With false as the second argument KeyInfo stays but is empty; the X509Data block appears only
  // in the template built with true.
  EXPECT_NE(sha1.find("<KeyInfo></KeyInfo>"), std::string::npos);
}

TEST(MontarModeloAssinatura, EmptyUriGivesEmptyReference) {
  const std::string s = MontarModeloAssinatura("", true, "", dgstSHA256);
  // An empty identifier must give URI="" with no "#" before the closing quote, unlike the
  // "#CTe..." form of the first test.
  EXPECT_NE(s.find("<Reference URI=\"\">"), std::string::npos);
  EXPECT_TRUE(XmlBemFormado(s));
}

TEST(MontarModeloAssinatura, DigestsWithoutIdentifiersRaise) {
  for (TSSLDgst d : {dgstMD2, dgstMD4, dgstMD5, dgstRMD160, dgstSHA}) {
    EXPECT_THROW(MontarModeloAssinatura("X", true, "", d), EZefoDFeException) << d;
  }
  // The loop above has already required dgstMD5 to throw, so this block only compares the message,
  // which names the digest.
  try {
    MontarModeloAssinatura("X", true, "", dgstMD5);
  } catch (const EZefoDFeException& e) {
    EXPECT_STREQ(e.what(), "Digest dgstMD5 não suportado no modelo de assinatura");
  }
}

TEST(ContemAssinatura, IgnoresCase) {
  EXPECT_TRUE(ContemAssinatura("<a><SIGNATURE xmlns=\"x\"/></a>"));
  // The tag is never closed here, so the search has to work on plain text that would not parse as
  // XML. "<Sign/>" shows that a shorter name does not count.
  EXPECT_TRUE(ContemAssinatura("<a><Signature>"));
  EXPECT_FALSE(ContemAssinatura("<a><Sign/></a>"));
}

TEST(ObterURIReferencia, Cases) {
  struct Caso {
    const char* xml;
    const char* atributo;
    const char* esperado;
  };
  // An empty attribute name acts as "Id". A missing attribute and an empty value both give an
  // empty string, not an error.
  const Caso casos[] = {
      {"<CTe><infCte versao=\"3.00\" Id=\"CTe123\">", "", "CTe123"},
      {"<CTe><infCte versao=\"3.00\" Id=\"CTe123\">", "Id", "CTe123"},
      {"<evento><infEvento Id=\"ID1101\">", "", "ID1101"},
      {"<inutCTe><infInut ID=\"X\">", "", ""},  // case-sensitive name
      {"<CTe><infCte versao=\"3.00\">", "", ""},
      {"<a Id=\"\"/>", "", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(ObterURIReferencia(c.xml, c.atributo), c.esperado) << c.xml;

  // Once the attribute is found, broken quoting raises instead of giving an empty result: a
  // missing closing quote and a missing opening quote have different messages.
  try {
    ObterURIReferencia("<a Id=\"abc>", "");
    ADD_FAILURE();
  } catch (const EZefoDFeException& e) {
    EXPECT_STREQ(e.what(), "Não encontrei inicio do URI: aspas final");
  }
  try {
    ObterURIReferencia("<a Id=abc>", "");
    ADD_FAILURE();
  } catch (const EZefoDFeException& e) {
    EXPECT_STREQ(e.what(), "Não encontrei inicio do URI: aspas inicial");
  }
}

// A date and time are added as a day count plus a fraction of a day, so adding whole numbers to
// this constant moves it by days. Keys use only its year and month, as "1805".
const rtl::TDateTime kMaio2018 = rtl::EncodeDate(2018, 5, 10) + rtl::EncodeTime(14, 30, 0, 0);

TEST(ComporChaveAcesso, WorkedExampleAndFields) {
  struct Caso {
    const char* documento;
    int serie, numero, tipoEmissao, codigo, modelo;
    // Null when only the length is checked in the loop; the digits of that case are compared
    // separately below.
    const char* chave;
  };
  // The first two cases differ only in the punctuation of the document number and must give the
  // same key, so the mask is dropped before the fields are laid out.
  const Caso casos[] = {
      {"12345678000195", 1, 123, 1, 12345678, 57, "35180512345678000195570010000001231123456782"},
      {"12.345.678/0001-95", 1, 123, 1, 12345678, 57,
       "35180512345678000195570010000001231123456782"},
      // A CPF issuer is followed by three zeros; too long fields keep their first digits.
      {"529.982.247-25", 1000, 1234567890, 5, 7, 67, nullptr},
  };
  for (const Caso& c : casos) {
    const std::string chave = ComporChaveAcesso(35, c.documento, c.serie, kMaio2018, c.numero,
                                                c.tipoEmissao, c.codigo, c.modelo);
    ASSERT_EQ(chave.size(), 44u);
    if (c.chave != nullptr) {
      EXPECT_EQ(chave, c.chave);
    }
  }
  const std::string cpf =
      ComporChaveAcesso(35, "529.982.247-25", 1000, kMaio2018, 1234567890, 5, 7, 67);
  // The 43 digits before the check digit read 35, 1805, 52998224725000, 67, 100, 123456789, 5 and
  // 00000007. Series 1000 has become 100, number 1234567890 has lost its last digit, and code 7 is
  // padded to eight digits.
  EXPECT_EQ(cpf.substr(0, 43), "3518055299822472500067100123456789500000007");
}

// The check digit of many keys, verified by a modulo-11 computation in python3.
TEST(ComporChaveAcesso, CheckDigitAgreesWithAnIndependentComputation) {
  const fs::path arquivo =
      fs::temp_directory_path() / ("chaves-" + std::to_string(::getpid()) + ".txt");
  {
    std::ofstream out(arquivo);
    // The multipliers vary every field across 200 keys. The code starts at 1 because 0 would ask
    // for a random one, and the keys would then differ between runs.
    for (int i = 0; i < 200; ++i)
      out << ComporChaveAcesso(11 + i % 43, std::to_string(10000000000000LL + i * 7919LL), i % 999,
                               kMaio2018 + i * 31, i * 104729, 1 + i % 9, 1 + i * 4099,
                               i % 2 ? 57 : 67)
          << "\n";
  }
  // Weights run 2 to 9 from the right and start again. For the key ending in 123456782 above, the
  // weighted sum is 691, the remainder by 11 is 9 and the check digit is 11 - 9 = 2. Remainders 0
  // and 1 give 0, as 11 - r would need two digits.
  const std::string script =
      "import sys\n"
      "bad = 0\n"
      "for k in open(sys.argv[1]).read().split():\n"
      "    s = sum(int(d) * (2 + i % 8) for i, d in enumerate(reversed(k[:43])))\n"
      "    r = s % 11\n"
      "    bad += len(k) != 44 or int(k[43]) != (0 if r < 2 else 11 - r)\n"
      "sys.exit(1 if bad else 0)\n";
  const fs::path py = fs::temp_directory_path() / ("chaves-" + std::to_string(::getpid()) + ".py");
  {
    std::ofstream out(py);
    out << script;
  }
  const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + arquivo.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  fs::remove(arquivo);
  fs::remove(py);
}

// A generator that answers a fixed sequence, then the last value again.
class SequenciaAleatoria : public rtl::IRandom {
 public:
  // The list must hold at least one value, because Random indexes up to size() - 1.
  explicit SequenciaAleatoria(std::vector<uint32_t> valores) : valores_(std::move(valores)) {}
  uint32_t Random(uint32_t range) override {
    faixa = range;
    const uint32_t v = valores_[std::min(i_, valores_.size() - 1)];
    ++i_;
    return v;
  }
  double RandomFloat() override { return 0; }
  // The range asked for in the latest call, kept so that a test can check the limit the caller
  // passed.
  uint32_t faixa = 0;

 private:
  std::vector<uint32_t> valores_;
  size_t i_ = 0;
};

// Installs a generator for the life of the object and restores the former one on destruction, even
// when a test leaves early through a failed ASSERT or an exception.
class RandomSubstituto {
 public:
  explicit RandomSubstituto(std::unique_ptr<rtl::IRandom> r)
      : anterior_(rtl::SetRandom(std::move(r))) {}
  ~RandomSubstituto() { rtl::SetRandom(std::move(anterior_)); }

 private:
  std::unique_ptr<rtl::IRandom> anterior_;
};

std::string CodigoNumerico(int codigo) {
  // The eight code digits start at offset 35, after 2 + 4 + 14 + 2 + 3 + 9 + 1 digits.
  return ComporChaveAcesso(35, "12345678000195", 1, kMaio2018, 123, 1, codigo, 57).substr(35, 8);
}

TEST(ComporChaveAcesso, NumericCodes) {
  // -2 asks for a code of zeros outright, while 0 and -1 ask for a drawn one and -3 is refused.
  EXPECT_EQ(CodigoNumerico(-2), "00000000");
  EXPECT_EQ(CodigoNumerico(42), "00000042");
  try {
    CodigoNumerico(-3);
    ADD_FAILURE();
  } catch (const EZefoDFeException& e) {
    EXPECT_STREQ(e.what(), "Código Numérico inválido, Chave não Gerada");
  }
  {
    // A drawn 0 is drawn again.
    auto seq = std::make_unique<SequenciaAleatoria>(std::vector<uint32_t>{0, 0, 99999998});
    // Ownership moves to the guard on the next line, so this raw pointer is valid only while the
    // guard lives and its generator stays installed.
    SequenciaAleatoria* s = seq.get();
    RandomSubstituto r(std::move(seq));
    EXPECT_EQ(CodigoNumerico(-1), "99999998");
    EXPECT_EQ(s->faixa, 99999999u);
  }
  {
    // A fixed seed makes the 10000 draws repeatable. They alternate between 0 and -1, since both
    // ways of asking for a random code must avoid eight zeros.
    RandomSubstituto r(std::make_unique<rtl::LcgRandom>(20180510));
    for (int i = 0; i < 10000; ++i) {
      const std::string codigo = CodigoNumerico(i % 2 == 0 ? 0 : -1);
      ASSERT_NE(codigo, "00000000") << i;
    }
  }
}

TEST(AgruparChaveAcesso, BlocksOfFour) {
  const std::string agrupada =
      AgruparChaveAcesso("CTe35180512345678000195570010000001231123456782");
  // The letters are dropped and the 44 digits form 11 blocks joined by 10 spaces, hence the size
  // of 54.
  EXPECT_EQ(agrupada, "3518 0512 3456 7800 0195 5700 1000 0001 2311 2345 6782");
  EXPECT_EQ(agrupada.size(), 54u);
  // Characters that are not digits are skipped before grouping and the last block may be short;
  // text without digits gives an empty string.
  EXPECT_EQ(AgruparChaveAcesso("12345678-9"), "1234 5678 9");
  EXPECT_EQ(AgruparChaveAcesso("abc"), "");
}

class MunicipiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pasta_ = fs::temp_directory_path() / ("mun-" + std::to_string(::getpid()));
    fs::create_directories(pasta_);
    // Windows-1252 bytes, as such files are usually written, and a name in lower case.
    std::ofstream out(pasta_ / "munibge-uf35.txt", std::ios::binary);
    // Each line is a seven-digit code, a space and the name. The order matters: São Paulo comes
    // before São Roque, which decides the search for "Sao" in a later test.
    out << "3509502 Campinas\r\n3550308 S\xE3o Paulo\r\n3550605 S\xC3O ROQUE\r\n"
           "3501608 Americana\r\n";
  }
  void TearDown() override { fs::remove_all(pasta_); }
  fs::path pasta_;
};

TEST_F(MunicipiosTest, NameOfACode) {
  // The state letters SP select the file numbered 35, and the name comes back as UTF-8 although
  // the file holds single-byte characters.
  EXPECT_EQ(LerNomeMunicipioIBGE("SP", 3550308, pasta_.string()), "São Paulo");
  EXPECT_EQ(LerNomeMunicipioIBGE("SP", 3509502, pasta_.string() + "/"), "Campinas");
  // An unknown code, a state without a file and a missing folder all give an empty name and raise
  // nothing.
  EXPECT_EQ(LerNomeMunicipioIBGE("SP", 1234567, pasta_.string()), "");
  EXPECT_EQ(LerNomeMunicipioIBGE("RJ", 3550308, pasta_.string()), "");
  EXPECT_EQ(LerNomeMunicipioIBGE("SP", 3550308, (pasta_ / "nada").string()), "");
}

TEST_F(MunicipiosTest, CodeOfAName) {
  struct Caso {
    const char* nome;
    int codigo;
  };
  // Names match without regard to case or accents, and only from their beginning, so "Paulo" does
  // not find São Paulo. Not found is 0.
  const Caso casos[] = {
      {"SAO PAULO", 3550308}, {"são paulo", 3550308}, {"São Roque", 3550605},
      {"Sao", 3550308},  // the first name that begins with it
      {"Campinas", 3509502},  {"Paulo", 0},           {"Santos", 0},
  };
  for (const Caso& c : casos)
    EXPECT_EQ(LerCodigoMunicipioIBGE(c.nome, "SP", pasta_.string()), c.codigo) << c.nome;
  EXPECT_EQ(LerCodigoMunicipioIBGE("Campinas", "MG", pasta_.string()), 0);
}

TEST_F(MunicipiosTest, FilePastItsBoundIsRefusedNamingIt) {
  // A state's list is tens of kilobytes; one past a mebibyte (sparse, taking no disk) is no such
  // list and was read whole however large.
  const fs::path arquivo = pasta_ / "munibge-uf35.txt";
  // Growing the file keeps the four entries at its start, so only the size can cause the refusal.
  fs::resize_file(arquivo, (std::uintmax_t{1} << 20) + 1);
  const std::function<void()> leituras[] = {
      [&] { LerNomeMunicipioIBGE("SP", 3550308, pasta_.string()); },
      [&] { LerCodigoMunicipioIBGE("Campinas", "SP", pasta_.string()); },
  };
  for (const auto& ler : leituras) {
    try {
      ler();
      ADD_FAILURE() << "no exception";
    } catch (const rtl::EInOutError& e) {
      EXPECT_NE(std::string(e.what()).find(arquivo.string()), std::string::npos) << e.what();
    }
  }
  // At the bound it is still read.
  fs::resize_file(arquivo, std::uintmax_t{1} << 20);
  // The entries are still at the start of the file, followed by a long run of zero bytes that must
  // not disturb either lookup.
  EXPECT_EQ(LerNomeMunicipioIBGE("SP", 3509502, pasta_.string()), "Campinas");
  EXPECT_EQ(LerCodigoMunicipioIBGE("Campinas", "SP", pasta_.string()), 3509502);
}

TEST(CarregarIniDeArquivoOuTexto, TextWithEscapesOrFile) {
  rtl::TMemIniFile ini;
  // "\xE3" and "\x20" become one byte each, while "\x4" has a single hexadecimal digit and stays
  // as written.
  CarregarIniDeArquivoOuTexto("[Emit]\nxNome=Jo\\xE3o\\x20Silva\nCNPJ=1\\x4", ini);
  EXPECT_EQ(ini.ReadString("Emit", "xNome", ""), "João Silva");  // a Windows-1252 byte
  EXPECT_EQ(ini.ReadString("Emit", "CNPJ", ""), "1\\x4");        // not an escape
  // The decoded bytes C3 A3 already form valid UTF-8 and are kept as one letter, whereas the lone
  // E3 above had to be converted.
  CarregarIniDeArquivoOuTexto("[Emit]\nxNome=S\\xC3\\xA3o", ini);
  EXPECT_EQ(ini.ReadString("Emit", "xNome", ""), "São");  // UTF-8 bytes

  const fs::path arquivo =
      fs::temp_directory_path() / ("ini-" + std::to_string(::getpid()) + ".ini");
  {
    std::ofstream out(arquivo, std::ios::binary);
    out << "[ide]\r\nnCT=12\r\n";
  }
  rtl::TMemIniFile deArquivo;
  CarregarIniDeArquivoOuTexto(arquivo.string(), deArquivo);
  EXPECT_EQ(deArquivo.ReadInteger("ide", "nCT", 0), 12);
  // A file past the bound of a document's XML (sparse, taking no disk) is refused naming it, the
  // form read before kept; it was read whole however large.
  fs::resize_file(arquivo, xml::kTamanhoMaximoXml + 1);
  try {
    CarregarIniDeArquivoOuTexto(arquivo.string(), deArquivo);
    ADD_FAILURE() << "no exception";
  } catch (const rtl::EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find(arquivo.string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(deArquivo.ReadInteger("ide", "nCT", 0), 12);
  fs::resize_file(arquivo, xml::kTamanhoMaximoXml);
  rtl::TMemIniFile noLimite;
  // Loaded into a new object, so the 12 can only come from this read and not from an earlier one.
  CarregarIniDeArquivoOuTexto(arquivo.string(), noLimite);
  EXPECT_EQ(noLimite.ReadInteger("ide", "nCT", 0), 12);
  fs::remove(arquivo);

  // A name of no file is taken as INI text.
  rtl::TMemIniFile vazio;
  CarregarIniDeArquivoOuTexto(arquivo.string(), vazio);
  // The file is gone, so the path itself is parsed as INI text; it has no section header and
  // therefore yields no sections.
  EXPECT_TRUE(vazio.ReadSections().empty());
}

}  // namespace
}  // namespace fiscal
