// What the signature fuzz targets and tests share: a small CT-e with accented text and an empty
// element, what the tag reader makes of a text, and how a finding is reported.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "fiscal/CTe.h"
#include "fiscal/CTeR.h"
#include "fiscal/CTeW.h"

namespace ctedeteste {

constexpr char kCTe[] =
    "<CTe xmlns=\"http://www.portalfiscal.inf.br/cte\"><infCte versao=\"3.00\" "
    "Id=\"CTe35180511222333000181570010000001231123456781\"><ide><cUF>35</cUF><cCT>12345678</cCT>"
    "<CFOP>5353</CFOP><natOp>PRESTAÇÃO</natOp><mod>57</mod><serie>1</serie><nCT>123</nCT>"
    "<dhEmi>2018-05-10T10:00:00-03:00</dhEmi><tpImp>1</tpImp><tpEmis>1</tpEmis><cDV>1</cDV>"
    "<tpAmb>2</tpAmb><tpCTe>0</tpCTe><procEmi>0</procEmi><verProc>1</verProc>"
    "<cMunEnv>3550308</cMunEnv><xMunEnv>SÃO PAULO</xMunEnv><UFEnv>SP</UFEnv><modal>01</modal>"
    "<tpServ>0</tpServ><cMunIni>3550308</cMunIni><xMunIni>BRASÍLIA</xMunIni><UFIni>SP</UFIni>"
    "<cMunFim>3304557</cMunFim><xMunFim>RIO</xMunFim><UFFim>RJ</UFFim><retira>1</retira>"
    "<indIEToma>1</indIEToma><toma3><toma>0</toma></toma3></ide><compl><xCaracAd></xCaracAd>"
    "<xObs>frágil &amp; nº 2 € 𝄞 &lt;3&gt;</xObs></compl><emit><CNPJ>11222333000181</CNPJ>"
    "<xNome>TESTE</xNome></emit><vPrest><vTPrest>1500.00</vTPrest><vRec>1500.00</vRec>"
    "</vPrest><infCTeNorm><infModal versaoModal=\"3.00\"><rodo><RNTRC>12345678</RNTRC></rodo>"
    "</infModal></infCTeNorm></infCte></CTe>";

// A fuzz target's finding: what and the text, then the abort libFuzzer reports.
[[noreturn]] inline void Falha(const char* o_que, const std::string& detalhe = "") {
  std::fprintf(stderr, "%s %s\n", o_que, detalhe.c_str());
  std::abort();
}

// The reader's values, written back by the writer: from "<infCte" through "</infCte>". Equal
// texts, equal values; a text the reader refuses gives "(unreadable)" and the reason.
inline std::string Lido(const std::string& xml) {
  try {
    fiscal::TCTe cte;
    fiscal::TCTeR leitor(cte);
    leitor.Leitor().Arquivo = xml;
    leitor.LerXml();
    fiscal::TCTeW escritor(cte);
    escritor.GerarXml();
    const std::string& s = escritor.Gerador().ArquivoFormatoXML;
    const size_t a = s.find("<infCte"), b = s.find("</infCte>");
    return a == std::string::npos || b == std::string::npos ? s : s.substr(a, b + 9 - a);
  } catch (const std::exception& e) {
    return std::string("(unreadable) ") + e.what();
  }
}

}  // namespace ctedeteste
