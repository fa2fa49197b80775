#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "fiscal/DFeException.h"
#include "fiscal/DFeUtil.h"

namespace fiscal {
namespace {

namespace fs = std::filesystem;

// Runs xmllint --noout over the text; true when it is well-formed.
bool XmlBemFormado(const std::string& xml) {
  const fs::path arquivo =
      fs::temp_directory_path() / ("dfeutil-" + std::to_string(::getpid()) + ".xml");
  {
    std::ofstream out(arquivo, std::ios::binary);
    out << xml;
  }
  const std::string cmd = "xmllint --noout '" + arquivo.string() + "' 2>/dev/null";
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
    std::string comoSha1 = s;
    comoSha1.replace(comoSha1.find(c.assinatura), strlen(c.assinatura),
                     "http://www.w3.org/2000/09/xmldsig#rsa-sha1");
    comoSha1.replace(comoSha1.find(c.resumo), strlen(c.resumo),
                     "http://www.w3.org/2000/09/xmldsig#sha1");
    EXPECT_EQ(comoSha1, sha1);
  }
  EXPECT_NE(sha1.find("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\" Id=\"S1\">"),
            std::string::npos);
  EXPECT_NE(sha1.find("<KeyInfo></KeyInfo>"), std::string::npos);
}

TEST(MontarModeloAssinatura, EmptyUriGivesEmptyReference) {
  const std::string s = MontarModeloAssinatura("", true, "", dgstSHA256);
  EXPECT_NE(s.find("<Reference URI=\"\">"), std::string::npos);
  EXPECT_TRUE(XmlBemFormado(s));
}

TEST(MontarModeloAssinatura, DigestsWithoutIdentifiersRaise) {
  for (TSSLDgst d : {dgstMD2, dgstMD4, dgstMD5, dgstRMD160, dgstSHA}) {
    EXPECT_THROW(MontarModeloAssinatura("X", true, "", d), EZefoDFeException) << d;
  }
  try {
    MontarModeloAssinatura("X", true, "", dgstMD5);
  } catch (const EZefoDFeException& e) {
    EXPECT_STREQ(e.what(), "Digest dgstMD5 não suportado no modelo de assinatura");
  }
}

TEST(ContemAssinatura, IgnoresCase) {
  EXPECT_TRUE(ContemAssinatura("<a><SIGNATURE xmlns=\"x\"/></a>"));
  EXPECT_TRUE(ContemAssinatura("<a><Signature>"));
  EXPECT_FALSE(ContemAssinatura("<a><Sign/></a>"));
}

TEST(ObterURIReferencia, Cases) {
  struct Caso {
    const char* xml;
    const char* atributo;
    const char* esperado;
  };
  const Caso casos[] = {
      {"<CTe><infCte versao=\"3.00\" Id=\"CTe123\">", "", "CTe123"},
      {"<CTe><infCte versao=\"3.00\" Id=\"CTe123\">", "Id", "CTe123"},
      {"<evento><infEvento Id=\"ID1101\">", "", "ID1101"},
      {"<inutCTe><infInut ID=\"X\">", "", ""},  // case-sensitive name
      {"<CTe><infCte versao=\"3.00\">", "", ""},
      {"<a Id=\"\"/>", "", ""},
  };
  for (const Caso& c : casos) EXPECT_EQ(ObterURIReferencia(c.xml, c.atributo), c.esperado) << c.xml;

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

}  // namespace
}  // namespace fiscal
