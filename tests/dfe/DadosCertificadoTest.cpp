/*
 * Checks how certificate data is derived from the subject and issuer names, and how a list holds
 * such data. Setting a name stores it unchanged and fills in the company name and CNPJ, or the
 * certification authority, from its CN part. The derivation runs when the name changes, so a value
 * set by hand survives setting the same name again until Clear empties the object. The ordinals of
 * the SSL enumerations are pinned as well, since reordering them would change the meaning of
 * stored settings.
 */
#include <gtest/gtest.h>

#include "dfe/DadosCertificado.h"
#include "dfe/SSLTypes.h"
#include "platform/rtl/Exception.h"

namespace dfe {
namespace {

// Configuration files store these ordinals.
TEST(SSLTypes, OrdinalsAreTheStoredOnes) {
  EXPECT_EQ(libCustom, 5);
  EXPECT_EQ(cryWinCrypt, 3);
  EXPECT_EQ(httpOpenSSL, 3);
  EXPECT_EQ(httpIndy, 4);
  EXPECT_EQ(xsLibXml2, 4);
  EXPECT_EQ(tpcA3, 2);
  EXPECT_EQ(dgstSHA256, 6);
  EXPECT_EQ(dgstSHA512, 7);
  EXPECT_EQ(outBinary, 2);
  EXPECT_EQ(slSmartCard, 4);
  EXPECT_EQ(LT_SSHv2, 6);
}

TEST(DadosCertificado, SubjectDerivesCompanyNameAndCNPJ) {
  // The CNPJ must be 14 digits with correct check digits. The formatted number is cut to
  // "11.222.333/000", which is 14 characters but not a number, so the CNPJ stays empty while the
  // name is kept.
  struct Caso {
    const char* subject;
    const char* razaoSocial;
    const char* cnpj;
  } casos[] = {
      {"C=BR, O=ICP-Brasil, CN=TRANSPORTES TESTE LTDA:11222333000181, OU=A1",
       "TRANSPORTES TESTE LTDA", "11222333000181"},
      // Only the first 14 characters after ":" count: a formatted number is cut short.
      {"CN=EMPRESA:11.222.333/0001-81", "EMPRESA", ""},
      {"CN=EMPRESA:11222333000181", "EMPRESA", "11222333000181"},
      // Wrong check digits: no CNPJ, the name stays.
      {"CN=EMPRESA LTDA:11222333000180, C=BR", "EMPRESA LTDA", ""},
      // A person's certificate: 11 digits are no CNPJ.
      {"CN=FULANO DE TAL:52998224725", "FULANO DE TAL", ""},
      // Without ":" the name ends at "," or at the end, not trimmed.
      {"C=BR, CN= EMPRESA SEM NUMERO , O=X", " EMPRESA SEM NUMERO ", ""},
      {"C=BR, CN=ÚLTIMA PARTE", "ÚLTIMA PARTE", ""},
      {"C=BR, O=Sem nome comum", "", ""},
  };
  for (const auto& c : casos) {
    TDadosCertificado d;
    d.SetSubjectName(c.subject);
    EXPECT_EQ(d.SubjectName(), c.subject);
    EXPECT_EQ(d.RazaoSocial(), c.razaoSocial) << c.subject;
    EXPECT_EQ(d.CNPJ(), c.cnpj) << c.subject;
  }
}

TEST(DadosCertificado, IssuerDerivesTheCertificationAuthority) {
  // The name ends at "RFB" if that occurs, otherwise at the comma or the end, and is then trimmed,
  // unlike the company name: "AC TESTE RFB v5" gives "AC TESTE". Without a CN the result is empty.
  struct Caso {
    const char* issuer;
    const char* certificadora;
  } casos[] = {
      {"C=BR, O=ICP-Brasil, CN=AC TESTE RFB v5", "AC TESTE"},
      {"CN=AC SOLUTI Multipla v5, O=ICP-Brasil", "AC SOLUTI Multipla v5"},
      {"C=BR, CN=  AC FINAL  ", "AC FINAL"},
      {"C=BR, O=ICP-Brasil", ""},
  };
  for (const auto& c : casos) {
    TDadosCertificado d;
    d.SetIssuerName(c.issuer);
    EXPECT_EQ(d.Certificadora(), c.certificadora) << c.issuer;
  }
}

TEST(DadosCertificado, DerivesOnlyOnChangeAndClearEmptiesEverything) {
  TDadosCertificado d;
  d.SetSubjectName("CN=EMPRESA:11222333000181");
  // Overrides the derived name; setting an identical subject afterwards must not derive again and
  // overwrite it.
  d.SetRazaoSocial("OUTRA");
  d.SetSubjectName("CN=EMPRESA:11222333000181");
  EXPECT_EQ(d.RazaoSocial(), "OUTRA");

  d.SetIssuerName("CN=AC X RFB");
  d.SetThumbPrint("AB");
  d.SetNumeroSerie("01");
  d.SetDataVenc(45000.5);
  d.SetTipo(tpcA3);
  d.SetDERBase64("MII=");
  d.Clear();
  EXPECT_EQ(d.SubjectName(), "");
  EXPECT_EQ(d.RazaoSocial(), "");
  EXPECT_EQ(d.CNPJ(), "");
  EXPECT_EQ(d.IssuerName(), "");
  EXPECT_EQ(d.Certificadora(), "");
  EXPECT_EQ(d.ThumbPrint(), "");
  EXPECT_EQ(d.NumeroSerie(), "");
  EXPECT_EQ(d.DataVenc(), 0);
  EXPECT_EQ(d.Tipo(), tpcDesconhecido);
  EXPECT_EQ(d.DERBase64(), "");
  // After Clear the same subject counts as a change again.
  d.SetSubjectName("CN=EMPRESA:11222333000181");
  EXPECT_EQ(d.CNPJ(), "11222333000181");
}

TEST(ListaCertificados, OwnsItsItemsAndChecksIndexes) {
  TListaCertificados lista;
  // New returns a reference to an item the list already owns, so it can be filled in place.
  lista.New().SetNumeroSerie("01");
  auto item = std::make_unique<TDadosCertificado>();
  item->SetNumeroSerie("02");
  // The list takes over the pointer and returns the item's position, here 1 after the item made by
  // New.
  EXPECT_EQ(lista.Add(std::move(item)), 1);
  ASSERT_EQ(lista.Count(), 2);
  EXPECT_EQ(lista[0].NumeroSerie(), "01");
  EXPECT_EQ(lista[1].NumeroSerie(), "02");
  // With two items the valid indexes are 0 and 1; the count itself and a negative index both raise
  // an error.
  EXPECT_THROW(lista[2], rtl::EListError);
  EXPECT_THROW(lista[-1], rtl::EListError);
  lista.Clear();
  EXPECT_EQ(lista.Count(), 0);
}

}  // namespace
}  // namespace dfe
