// Answers of other authorities whose date and time fields are written in another form than the
// layout's: the answer is still read, with its status, numbers and protocol, and the time as well
// as it can be made out (none when it cannot). An answer that lost all that for one odd time
// turned a batch received, a range voided or a cancellation registered into a failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cte/Consulta.h"
#include "cte/DistribuicaoDFe.h"
#include "cte/Inutilizacao.h"
#include "cte/Recepcao.h"
#include "cte/RetEventoCTe.h"
#include "platform/rtl/DateTime.h"
#include "tests/support/TestSupport.h"

namespace cte {
namespace {
namespace datas_resposta {

// Starts with a blank because it is pasted straight after an element's name, as in "<retEnviCte" +
// kNS.
constexpr char kNS[] = " xmlns=\"http://www.portalfiscal.inf.br/cte\"";
// The 44-digit key. ProcEvento puts it between "ID110111" and "01" to form the event's Id, from
// which the expected file name of the last reader is made.
constexpr char kChave[] = "35261211222333000181570010000000101000000107";

// What a reader made of an answer: its status and number, and its time.
struct Lido {
  // Status and numbers are joined by "|", as in "103|351000000000001", so a single comparison
  // covers them all.
  std::string campos;  // "falhou" when the answer was not read
  // Stays 0 when the reading fails, which is also the value expected of an unreadable time; only
  // campos tells the two apart.
  rtl::TDateTime data = 0;
};

// A document packed as the distribution service sends it, by python3's gzip.
std::string EmGzipBase64(const std::string& documento) {
  // The quoted 'FIM' keeps the shell from expanding anything in the document. The here-document
  // ends with a line break, so the packed bytes are the document plus one "\n", and the document
  // must have no line that is just FIM.
  const auto py = testsupport::RunCommand(
      "/usr/bin/python3 -c 'import base64,gzip,sys; sys.stdout.write(base64.b64encode("
      "gzip.compress(sys.stdin.buffer.read())).decode())' <<'FIM'\n" +
      documento + "\nFIM");
  // EXPECT and not ASSERT, since an ASSERT cannot be used in a function that returns a value;
  // after a failure the output is still returned and the reading tests fail in turn.
  EXPECT_EQ(py.status, 0) << py.output;
  return py.output;
}

// A processed cancellation as the authority distributes it, its times being `data`.
std::string ProcEvento(const std::string& data) {
  // Two protocols on purpose: the one ending in 1 belongs to the document being cancelled, the one
  // ending in 9 to the registration of the event. The distribution reader expects the second, so
  // taking the first nProt found would fail.
  return std::string("<procEventoCTe") + kNS + " versao=\"3.00\"><eventoCTe versao=\"3.00\">" +
         "<infEvento Id=\"ID110111" + kChave + "01\"><cOrgao>35</cOrgao><tpAmb>2</tpAmb>" +
         "<CNPJ>11222333000181</CNPJ><chCTe>" + kChave + "</chCTe><dhEvento>" + data +
         "</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><detEvento "
         "versaoEvento=\"3.00\"><evCancCTe><descEvento>Cancelamento</descEvento><nProt>"
         "135260000000001</nProt><xJust>Erro na digitação do valor</xJust></evCancCTe>"
         "</detEvento></infEvento></eventoCTe><retEventoCTe versao=\"3.00\"><infEvento>"
         "<tpAmb>2</tpAmb><verAplic>SP</verAplic><cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>"
         "Evento registrado</xMotivo><chCTe>" +
         kChave + "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><dhRegEvento>" +
         data +
         "</dhRegEvento><nProt>135260000000009</nProt></infEvento></retEventoCTe>"
         "</procEventoCTe>";
}

// Crosses five readers with five ways of writing the time, 25 readings in all. Only the time may
// vary between the forms; the other fields must come out the same for each reader.
TEST(DatasResposta, EveryAnswerIsReadWhateverTheFormOfItsTime) {
  const rtl::TDateTime dia = rtl::EncodeDate(2026, 12, 12);
  // The hour as written: the "-03:00" of the first form is not applied, so 10:20:30 stays
  // 10:20:30.
  const rtl::TDateTime hora = rtl::EncodeDateTime(2026, 12, 12, 10, 20, 30, 0);
  const struct {
    const char* texto;
    // What can be made out of the text: a time without seconds ("10:20-03:00") is expected to give
    // the day alone, at midnight, and a word such as "ontem" gives 0.
    rtl::TDateTime valor;
  } formas[] = {
      {"2026-12-12T10:20:30-03:00", hora},
      {"12/12/2026 10:20:30", hora},
      {"12/12/2026", dia},
      {"2026-12-12T10:20-03:00", dia},
      {"ontem", 0},
  };
  // Packed once, outside the loops, because each packing starts a Python process. Its own times
  // keep the layout's form; in the distribution case only dhResp varies.
  const std::string distribuido = EmGzipBase64(ProcEvento("2026-12-12T10:20:30-03:00"));
  struct Leitura {
    const char* nome;
    std::function<Lido(const std::string&)> ler;
    // One value for all the forms of the time, since no form may cost the answer its status or
    // numbers.
    std::string esperado;
  } leituras[] = {
      {"batch received",
       [](const std::string& data) {
         // Each reader builds its object anew, so nothing read from one form can remain for the
         // next.
         TretEnvCTe r;
         r.Leitor.Arquivo = std::string("<retEnviCte") + kNS +
                            " versao=\"3.00\"><tpAmb>2</tpAmb><cUF>35</cUF><verAplic>SP</verAplic>"
                            "<cStat>103</cStat><xMotivo>Lote recebido</xMotivo><infRec><nRec>"
                            "351000000000001</nRec><dhRecbto>" +
                            data + "</dhRecbto><tMed>1</tMed></infRec></retEnviCte>";
         if (!r.LerXml()) return Lido{"falhou"};
         // The status stands at the top of the answer, while the receipt number and the time come
         // from its infRec group.
         return Lido{std::to_string(r.cStat) + "|" + r.infRec.nRec, r.infRec.dhRecbto};
       },
       "103|351000000000001"},
      {"range voided",
       [](const std::string& data) {
         TRetInutCTe r;
         r.Leitor.Arquivo = std::string("<retInutCTe") + kNS +
                            " versao=\"3.00\"><infInut><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                            "<cStat>102</cStat><xMotivo>Inutilizado</xMotivo><cUF>35</cUF><ano>26"
                            "</ano><CNPJ>11222333000181</CNPJ><mod>57</mod><serie>1</serie>"
                            "<nCTIni>10</nCTIni><nCTFin>20</nCTFin><dhRecbto>" +
                            data +
                            "</dhRecbto><nProt>135260000000002</nProt></infInut></retInutCTe>";
         if (!r.LerXml()) return Lido{"falhou"};
         // Here the fields lie inside infInut in the XML but are read from the answer object
         // itself.
         return Lido{std::to_string(r.cStat) + "|" + r.nProt, r.dhRecbto};
       },
       "102|135260000000002"},
      {"event registered",
       [](const std::string& data) {
         TRetEventoCTe r;
         r.Leitor.Arquivo = std::string("<retEventoCTe") + kNS +
                            " versao=\"3.00\"><infEvento><tpAmb>2</tpAmb><verAplic>SP</verAplic>"
                            "<cOrgao>35</cOrgao><cStat>135</cStat><xMotivo>Evento registrado"
                            "</xMotivo><chCTe>" +
                            kChave +
                            "</chCTe><tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento>"
                            "<dhRegEvento>" +
                            data +
                            "</dhRegEvento><nProt>135260000000003</nProt></infEvento>"
                            "</retEventoCTe>";
         // The count is tested before item 0 is touched: an answer read without its event counts
         // as a failure and is never indexed.
         if (!r.LerXml() || r.retEvento.Count() != 1) return Lido{"falhou"};
         const TRetInfEvento& i = r.retEvento[0].RetInfEvento();
         return Lido{std::to_string(i.cStat) + "|" + i.nProt, i.dhRegEvento};
       },
       "135|135260000000003"},
      {"document cancelled the old way",
       [](const std::string& data) {
         // The cancellation comes as a retCancCTe group inside the answer to a status query, not
         // as an event.
         TRetConsSitCTe r;
         r.Leitor.Arquivo = std::string("<retConsSitCTe") + kNS +
                            " versao=\"3.00\"><tpAmb>2</tpAmb><verAplic>SP</verAplic><cStat>101"
                            "</cStat><xMotivo>Cancelamento homologado</xMotivo><cUF>35</cUF>"
                            "<retCancCTe versao=\"3.00\"><infCanc Id=\"ID135260000000004\"><tpAmb>2"
                            "</tpAmb><verAplic>SP</verAplic><cStat>101</cStat><xMotivo>"
                            "Cancelamento homologado</xMotivo><cUF>35</cUF><chCTe>" +
                            kChave + "</chCTe><dhRecbto>" + data +
                            "</dhRecbto><nProt>135260000000004</nProt></infCanc></retCancCTe>"
                            "</retConsSitCTe>";
         if (!r.LerXml()) return Lido{"falhou"};
         // Both levels carry status 101, so it is the protocol and the time that show the nested
         // group was read.
         return Lido{std::to_string(r.cStat) + "|" + r.retCancCTe().nProt, r.retCancCTe().dhRecbto};
       },
       "101|135260000000004"},
      {"documents distributed",
       [&distribuido](const std::string& data) {
         TRetDistDFeInt r;
         r.Leitor.Arquivo = std::string("<retDistDFeInt") + kNS +
                            " versao=\"1.00\"><tpAmb>2</tpAmb><verAplic>AN</verAplic><cStat>138"
                            "</cStat><xMotivo>Documento localizado</xMotivo><dhResp>" +
                            data +
                            "</dhResp><ultNSU>000000000000001</ultNSU><maxNSU>000000000000001"
                            "</maxNSU><loteDistDFeInt><docZip NSU=\"000000000000001\" "
                            "schema=\"procEventoCTe_v3.00.xsd\">" +
                            distribuido + "</docZip></loteDistDFeInt></retDistDFeInt>";
         if (!r.LerXml() || r.docZip.Count() != 1) return Lido{"falhou"};
         // The documents of the answer are read with it.
         const TdocZipCollectionItem& d = r.docZip.Items(0);
         // The item's Erro is part of the text, so a document that could not be read changes the
         // result. Expected empty, it leaves the "||" in
         // "138|000000000000001||135260000000009|...". The last part is the event's Id without
         // "ID", followed by "-procEventoCTe.xml".
         return Lido{std::to_string(r.cStat) + "|" + r.ultNSU + "|" + d.Erro + "|" +
                         d.procEvento.RetinfEvento.nProt + "|" + NomeArquivoDistribuicao(d),
                     r.dhResp};
       },
       std::string("138|000000000000001||135260000000009|110111") + kChave +
           "01-procEventoCTe.xml"},
  };
  for (const Leitura& l : leituras) {
    for (const auto& f : formas) {
      // Names the reader and the form in a failure, for example "range voided / ontem", as the
      // checks below are shared by all the pairs.
      SCOPED_TRACE(std::string(l.nome) + " / " + f.texto);
      const Lido lido = l.ler(f.texto);
      EXPECT_EQ(lido.campos, l.esperado);
      // With TDateTime counting days, 1e-6 is about 0.09 s: it absorbs floating-point rounding,
      // yet a result one second off still fails.
      EXPECT_NEAR(lido.data, f.valor, 1e-6);
    }
  }
}

}  // namespace datas_resposta
}  // namespace
}  // namespace cte
