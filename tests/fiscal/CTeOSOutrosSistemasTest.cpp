// CT-e OS documents as other systems write them (the namespace inherited from the envelope,
// attributes in other orders and quotes, prefixed signatures, accented and 4-byte characters,
// optional groups absent or repeated to their maximum), read field by field.
#include <gtest/gtest.h>

#include <string>

#include "fiscal/CTeR.h"
#include "fiscal/CTeW.h"
#include "platform/rtl/DateTime.h"
#include "tests/fiscal/CTeOSOutrosSistemas.h"
#include "tests/fiscal/CTeWTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fiscal {
namespace {

// Adds a date and a time of day into one value; with the time left out the result is midnight,
// which suits fields that hold only a date, such as dEmi.
rtl::TDateTime DH(int ano, int mes, int dia, int hora = 0, int min = 0, int seg = 0) {
  return rtl::EncodeDate(ano, mes, dia) + rtl::EncodeTime(hora, min, seg, 0);
}

using namespace test;

TEST(CTeOSOutrosSistemas, EveryFieldOfAProcessedCTeOSWithItsGroupsRepeated) {
  // Four forms times three counts give twelve readings. The count 12 goes past the cap of 10 on
  // ObsCont, ObsFisco and autXML and stays below the 25 of infPercurso. Counts above 30 would not
  // work here, as n is also the day of June in the last dVenc.
  for (const auto& forma : kFormasOS)
    for (const int n : {1, 3, 12}) {
      SCOPED_TRACE(std::string(forma.nome) + ", repeated " + N(n) + " times");
      // The model is new in each round, so the counts checked below cannot include items from an
      // earlier reading.
      TCTe cte;
      TCTeR leitor(cte);
      leitor.Leitor().Arquivo = forma.forma(CTeOSProcessado(n));
      ASSERT_TRUE(leitor.LerXml());

      EXPECT_EQ(cte.infCTe().Id, "CTe" + std::string(kChaveOS));
      EXPECT_DOUBLE_EQ(cte.infCTe().versao, 3.0);
      const TIde& ide = cte.ide();
      EXPECT_EQ(ide.modelo, 67);
      EXPECT_EQ(ide.nCT, 77);
      EXPECT_EQ(ide.natOp, "Transporte de passageiros – fretamento");
      // The text says 07:45 at -03:00 and 07:45 is expected back: the local time is kept, not
      // moved to UTC.
      EXPECT_DOUBLE_EQ(ide.dhEmi, DH(2024, 5, 20, 7, 45, 0));
      EXPECT_EQ(ide.tpAmb, taProducao);
      EXPECT_EQ(ide.tpCTe, tcNormal);
      EXPECT_EQ(ide.tpServ, tsTranspPessoas);
      EXPECT_EQ(ide.modal, mdRodoviario);
      EXPECT_EQ(ide.indIEToma, inContribuinte);
      EXPECT_EQ(ide.xMunEnv, "São Paulo");
      EXPECT_EQ(ide.xMunFim, "Brasília");
      EXPECT_EQ(ide.UFFim, "DF");
      ASSERT_EQ(ide.infPercurso().Count(), std::min(n, 25));
      // Odd items are written as MG and even ones as GO, so the first is MG for every n.
      EXPECT_EQ(ide.infPercurso()[0].UFPer, "MG");

      const TCompl& compl_ = cte.Compl();
      EXPECT_EQ(compl_.xCaracAd, "Ônibus leito");
      EXPECT_EQ(compl_.xEmi, "Zé 𝄞");
      EXPECT_EQ(compl_.xObs, "Viagem de ida & volta – 40 lugares");
      // Both counts must hold before the loop, which indexes the two lists with the count of
      // ObsCont alone.
      ASSERT_EQ(compl_.ObsCont().Count(), std::min(n, 10));
      ASSERT_EQ(compl_.ObsFisco().Count(), std::min(n, 10));
      for (int i = 0; i < compl_.ObsCont().Count(); ++i) {
        EXPECT_EQ(compl_.ObsCont()[i].xCampo, "Campo" + N(i + 1));
        EXPECT_EQ(compl_.ObsCont()[i].xTexto, "Texto " + N(i + 1) + " ç");
        EXPECT_EQ(compl_.ObsFisco()[i].xCampo, "Fisco" + N(i + 1));
      }

      EXPECT_EQ(cte.emit().xNome, "Viação Águia Ltda");
      EXPECT_EQ(cte.emit().enderEmit().fone, "1133334444");

      const TToma& toma = cte.toma();
      EXPECT_EQ(toma.CNPJCPF, "12345678909");
      EXPECT_EQ(toma.IE, "ISENTO");
      EXPECT_EQ(toma.xNome, "João da Conceição 😀");
      // The taker's phone stands beside its address, while the issuer's, checked above, is inside
      // enderEmit.
      EXPECT_EQ(toma.fone, "6133332222");
      EXPECT_EQ(toma.email, "joao@example.com");
      EXPECT_EQ(toma.enderToma().xMun, "Brasília");
      EXPECT_EQ(toma.enderToma().CEP, 70355000);
      EXPECT_EQ(toma.enderToma().cPais, 1058);

      EXPECT_DOUBLE_EQ(cte.vPrest().vTPrest, 12500.0);
      EXPECT_DOUBLE_EQ(cte.vPrest().vRec, 12000.0);
      ASSERT_EQ(cte.vPrest().Comp().Count(), n);
      // Item i is written as i followed by ".50", so with n = 12 the last one is 12.50.
      EXPECT_DOUBLE_EQ(cte.vPrest().Comp()[n - 1].vComp, n + 0.5);
      EXPECT_EQ(cte.imp().ICMS().SituTrib, cst00);
      EXPECT_DOUBLE_EQ(cte.imp().ICMS().ICMS00().vICMS, 1500.0);
      EXPECT_DOUBLE_EQ(cte.imp().vTotTrib, 2100.0);
      EXPECT_DOUBLE_EQ(cte.imp().infTribFed().vCOFINS, 375.0);

      const TInfCTeNorm& norm = cte.infCTeNorm();
      EXPECT_EQ(norm.infServico().xDescServ, "Fretamento eventual");
      EXPECT_DOUBLE_EQ(norm.infServico().qCarga, 40.0);
      ASSERT_EQ(norm.infDocRef().Count(), n);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(norm.infDocRef()[i].nDoc, N(901 + i));
        EXPECT_EQ(norm.infDocRef()[i].serie, N(i + 1));
        // The day is written as "1" and the last digit of the item's number: item 9 gives day 19,
        // item 10 gives day 10 and item 12 gives day 12.
        EXPECT_DOUBLE_EQ(norm.infDocRef()[i].dEmi, DH(2024, 5, 10 + (i + 1) % 10));
        EXPECT_DOUBLE_EQ(norm.infDocRef()[i].vDoc, (i + 1) * 100.0);
      }
      ASSERT_EQ(norm.seg().Count(), n);
      for (int i = 0; i < n; ++i) {
        // The text counts from 1 and the list from 0, so the parity turns round: index 0 is item
        // 1, written with code 4.
        EXPECT_EQ(norm.seg()[i].respSeg, i % 2 ? rsTomadorServico : rsEmitenteCTe);
        EXPECT_EQ(norm.seg()[i].xSeg, "Seguradora " + N(i + 1));
        EXPECT_EQ(norm.seg()[i].nApol, "AP-" + N(i + 1));
      }
      const TRodoOS& rodo = norm.rodoOS();
      EXPECT_EQ(rodo.TAF, "123456789012");
      // The text has this number only inside prop. It must stay empty here, which shows that a
      // nested group's field is not taken for the outer one; prop.TAF below checks the opposite
      // direction.
      EXPECT_EQ(rodo.NroRegEstadual, "");
      EXPECT_EQ(rodo.veic().placa, "ABC1D23");
      EXPECT_EQ(rodo.veic().RENAVAM, "12345678901");
      // The owner's UF, MG, comes earlier in the text than the vehicle's own, so taking the first
      // UF found inside veic would give the wrong state.
      EXPECT_EQ(rodo.veic().UF, "SP");
      const TPropOS& prop = rodo.veic().prop();
      EXPECT_EQ(prop.CNPJCPF, "99888777000100");
      EXPECT_EQ(prop.TAF, "");
      // With 25 digits this is too long for a 64-bit integer, so it has to stay text.
      EXPECT_EQ(prop.NroRegEstadual, "3100000000000000000000001");
      EXPECT_EQ(prop.xNome, "Locadora Três Irmãos");
      EXPECT_EQ(prop.IE, "0623079040081");
      EXPECT_EQ(prop.UF, "MG");
      EXPECT_EQ(prop.tpProp, tpOutros);
      EXPECT_EQ(norm.cobr().fat().nFat, "F-77");
      EXPECT_DOUBLE_EQ(norm.cobr().fat().vLiq, 12000.0);
      ASSERT_EQ(norm.cobr().dup().Count(), n);
      EXPECT_EQ(norm.cobr().dup()[n - 1].nDup, N(n) + "/" + N(n));
      EXPECT_DOUBLE_EQ(norm.cobr().dup()[n - 1].dVenc, DH(2024, 6, n));

      ASSERT_EQ(cte.autXML().Count(), std::min(n, 10));
      // The last item written is the one compared: for n = 12 that is index 9, the end of the
      // table.
      EXPECT_EQ(cte.autXML()[std::min(n, 10) - 1].CNPJCPF, kAutorizadosOS[std::min(n, 10) - 1]);

      EXPECT_EQ(cte.signature().URI, "#CTe" + std::string(kChaveOS));
      EXPECT_EQ(cte.procCTe().nProt, "135240000007777");
      EXPECT_EQ(cte.procCTe().cStat, 100);
      EXPECT_EQ(cte.procCTe().chCTe, kChaveOS);
      EXPECT_DOUBLE_EQ(cte.procCTe().dhRecbto, DH(2024, 5, 20, 7, 46, 1));
    }
}

// Read and written again, the document keeps every group and still follows the layout's schema.
TEST(CTeOSOutrosSistemas, ADocumentReadIsWrittenAgainWithinTheSchema) {
  namespace fs = std::filesystem;
  const fs::path pasta = fs::path(TRELM_SHARED_DIR) / "schemas" / "PL_CTe_300a";
  TRELM_REQUIRE_SHARED(pasta, "official schema folder");
  for (const int n : {1, 3}) {
    SCOPED_TRACE("repeated " + N(n) + " times");
    TCTe cte;
    TCTeR leitor(cte);
    leitor.Leitor().Arquivo = CTeOSProcessado(n);
    ASSERT_TRUE(leitor.LerXml());
    // The signature's values are replaced before writing. The checks below look at the form of the
    // document against the schema, and none compares the signature with the signed content.
    cte.signature().DigestValue = "ZHVtbXlkaWdlc3R2YWx1ZTEyMzQ1Njc=";
    cte.signature().SignatureValue = "ZHVtbXlzaWduYXR1cmV2YWx1ZQ==";
    cte.signature().X509Certificate = "ZHVtbXljZXJ0aWZpY2F0ZQ==";
    test::FusoFixo fuso;
    TCTeW escritor(cte);
    const bool ok = escritor.GerarXml();
    // The writer's alerts are gathered to be shown if the writing fails; the schema check still
    // runs in that case, since the expectation does not end the test.
    std::string alertas;
    for (int i = 0; i < escritor.Gerador().ListaDeAlertas.Count(); ++i)
      alertas += escritor.Gerador().ListaDeAlertas[i] + "\n";
    EXPECT_TRUE(ok) << alertas;
    const std::string xml = escritor.Gerador().ArquivoFormatoXML;
    // Writing must leave the Id that was read as it was.
    EXPECT_EQ(cte.infCTe().Id, "CTe" + std::string(kChaveOS));
    std::string saida;
    // xmllint ends with 0 when the document is valid; what it prints goes to saida for the failure
    // message.
    EXPECT_EQ(
        test::Xmllint("--schema " + testsupport::Quote((pasta / "procCTeOS_v3.00.xsd").string()),
                      xml, &saida),
        0)
        << saida << "\n"
        << xml;
    // The road transport group is also cut out and checked alone against its own schema.
    std::string modal = test::Elemento(xml, "rodoOS");
    ASSERT_FALSE(modal.empty());
    // "<rodoOS" has 7 characters, so the declaration lands right after the element's name. Cut
    // from its parents, the group no longer inherits their namespace and would not match the
    // schema. The text must not be empty here, as inserting at 7 would then throw.
    modal.insert(7, " xmlns=\"http://www.portalfiscal.inf.br/cte\"");
    EXPECT_EQ(test::Xmllint("--schema " + testsupport::Quote(
                                              (pasta / "cteModalRodoviarioOS_v3.00.xsd").string()),
                            modal, &saida),
              0)
        << saida << "\n"
        << modal;
  }
}

}  // namespace
}  // namespace fiscal
