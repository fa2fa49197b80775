// A CT-e OS as other systems write it, for the tests of the readers, the processed document and
// the printed form: the namespace inherited from the processed document's envelope, the key's
// attribute first, a signature under the prefix "ds:", accented and 4-byte characters, optional
// groups present and the repeated ones written as often as asked (up to the layout's bounds);
// and the other forms of the same text (every element under a prefix, blanks before the end of
// the tags, attributes in single quotes with blanks around their '=').
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace fiscal::test {

inline constexpr char kChaveOS[] = "35240512345678000195670010000000771123456781";

inline const char* const kAutorizadosOS[] = {
    "00010000000172", "00010000000253", "00010000000334", "00010000000415", "00010000000504",
    "00010000000687", "00010000000768", "00010000000849", "00010000000920", "00010000001063"};

inline std::string N(int i) {
  return std::to_string(i);
}

// A processed CT-e OS of passenger transport: every repeated group written `n` times (at most
// as many as the layout allows for the bounded ones).
inline std::string CTeOSProcessado(int n) {
  std::string x =
      "<?xml version='1.0' encoding='utf-8'?>\n"
      "<cteOSProc xmlns=\"http://www.portalfiscal.inf.br/cte\" versao=\"3.00\">"
      "<CTeOS versao=\"3.00\">\n"
      "  <infCte Id=\"CTe" +
      std::string(kChaveOS) +
      "\" versao=\"3.00\">\n"
      "<ide><cUF>35</cUF><cCT>12345678</cCT><CFOP>5357</CFOP>"
      "<natOp>Transporte de passageiros – fretamento</natOp><mod>67</mod><serie>1</serie>"
      "<nCT>77</nCT><dhEmi>2024-05-20T07:45:00-03:00</dhEmi><tpImp>1</tpImp><tpEmis>1</tpEmis>"
      "<cDV>1</cDV><tpAmb>1</tpAmb><tpCTe>0</tpCTe><procEmi>0</procEmi>"
      "<verProc>Outro Sistema 9.1</verProc><cMunEnv>3550308</cMunEnv>"
      "<xMunEnv>São Paulo</xMunEnv><UFEnv>SP</UFEnv><modal>01</modal><tpServ>6</tpServ>"
      "<indIEToma>1</indIEToma><cMunIni>3550308</cMunIni><xMunIni>São Paulo</xMunIni>"
      "<UFIni>SP</UFIni><cMunFim>5300108</cMunFim><xMunFim>Brasília</xMunFim><UFFim>DF</UFFim>";
  for (int i = 1; i <= std::min(n, 25); ++i)
    x += "<infPercurso><UFPer>" + std::string(i % 2 ? "MG" : "GO") + "</UFPer></infPercurso>";
  x += "</ide>\n<compl><xCaracAd>Ônibus leito</xCaracAd><xEmi>Zé 𝄞</xEmi>"
       "<xObs>Viagem de ida &amp; volta – 40 lugares</xObs>";
  for (int i = 1; i <= std::min(n, 10); ++i)
    x += "<ObsCont xCampo='Campo" + N(i) + "'><xTexto>Texto " + N(i) + " ç</xTexto></ObsCont>";
  for (int i = 1; i <= std::min(n, 10); ++i)
    x += "<ObsFisco xCampo=\"Fisco" + N(i) + "\"><xTexto>Fisco " + N(i) + "</xTexto></ObsFisco>";
  x += "</compl>\n"
       "<emit><CNPJ>12345678000195</CNPJ><IE>111222333444</IE><xNome>Viação Águia Ltda</xNome>"
       "<enderEmit><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro><cMun>3550308</cMun>"
       "<xMun>São Paulo</xMun><CEP>01001000</CEP><UF>SP</UF><fone>1133334444</fone></enderEmit>"
       "</emit>\n"
       "<toma><CPF>12345678909</CPF><IE>ISENTO</IE><xNome>João da Conceição 😀</xNome>"
       "<fone>6133332222</fone><enderToma><xLgr>SQS 308</xLgr><nro>S/N</nro>"
       "<xBairro>Asa Sul</xBairro><cMun>5300108</cMun><xMun>Brasília</xMun><CEP>70355000</CEP>"
       "<UF>DF</UF><cPais>1058</cPais><xPais>Brasil</xPais></enderToma>"
       "<email>joao@example.com</email></toma>\n"
       "<vPrest><vTPrest>12500.00</vTPrest><vRec>12000.00</vRec>";
  for (int i = 1; i <= n; ++i)
    x += "<Comp><xNome>Componente " + N(i) + "</xNome><vComp>" + N(i) + ".50</vComp></Comp>";
  x += "</vPrest>\n"
       "<imp><ICMS><ICMS00><CST>00</CST><vBC>12500.00</vBC><pICMS>12.00</pICMS>"
       "<vICMS>1500.00</vICMS></ICMS00></ICMS><vTotTrib>2100.00</vTotTrib>"
       "<infTribFed><vPIS>81.25</vPIS><vCOFINS>375.00</vCOFINS></infTribFed></imp>\n"
       "<infCTeNorm><infServico><xDescServ>Fretamento eventual</xDescServ>"
       "<infQ><qCarga>40.0000</qCarga></infQ></infServico>";
  for (int i = 1; i <= n; ++i)
    x += "<infDocRef><nDoc>" + N(900 + i) + "</nDoc><serie>" + N(i) + "</serie><dEmi>2024-05-1" +
         N(i % 10) + "</dEmi><vDoc>" + N(i) + "00.00</vDoc></infDocRef>";
  for (int i = 1; i <= n; ++i)
    x += "<seg><respSeg>" + std::string(i % 2 ? "4" : "5") + "</respSeg><xSeg>Seguradora " + N(i) +
         "</xSeg><nApol>AP-" + N(i) + "</nApol></seg>";
  x += "<infModal versaoModal=\"3.00\"><rodoOS><TAF>123456789012</TAF><veic>"
       "<placa>ABC1D23</placa><RENAVAM>12345678901</RENAVAM><prop><CNPJ>99888777000100</CNPJ>"
       "<NroRegEstadual>3100000000000000000000001</NroRegEstadual>"
       "<xNome>Locadora Três Irmãos</xNome><IE>0623079040081</IE><UF>MG</UF><tpProp>2</tpProp>"
       "</prop><UF>SP</UF></veic><infFretamento><tpFretamento>1</tpFretamento>"
       "<dhViagem>2024-05-21T06:00:00-03:00</dhViagem></infFretamento></rodoOS></infModal>"
       "<cobr><fat><nFat>F-77</nFat><vOrig>12500.00</vOrig><vDesc>500.00</vDesc>"
       "<vLiq>12000.00</vLiq></fat>";
  for (int i = 1; i <= n; ++i)
    x += "<dup><nDup>" + N(i) + "/" + N(n) + "</nDup><dVenc>2024-06-" + (i < 10 ? "0" : "") + N(i) +
         "</dVenc><vDup>" + N(i) + "0.00</vDup></dup>";
  x += "</cobr></infCTeNorm>\n";
  for (int i = 1; i <= std::min(n, 10); ++i)
    x += "<autXML><CNPJ>" + std::string(kAutorizadosOS[i - 1]) + "</CNPJ></autXML>";
  x += "<infRespTec><CNPJ>55444333000122</CNPJ><xContato>Suporte</xContato>"
       "<email>suporte@example.com</email><fone>1130304040</fone></infRespTec>"
       "</infCte>"
       "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo>"
       "<ds:CanonicalizationMethod "
       "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><ds:SignatureMethod "
       "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><ds:Reference URI=\"#CTe" +
       std::string(kChaveOS) +
       "\"><ds:Transforms><ds:Transform "
       "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/><ds:Transform "
       "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></ds:Transforms>"
       "<ds:DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/>"
       "<ds:DigestValue>ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXM=</ds:DigestValue></ds:Reference>"
       "</ds:SignedInfo><ds:SignatureValue>c2ln</ds:SignatureValue><ds:KeyInfo><ds:X509Data>"
       "<ds:X509Certificate>Y2VydA==</ds:X509Certificate></ds:X509Data></ds:KeyInfo>"
       "</ds:Signature>"
       "</CTeOS><protCTe versao=\"3.00\"><infProt><tpAmb>1</tpAmb><verAplic>SP-CTe</verAplic>"
       "<chCTe>" +
       std::string(kChaveOS) +
       "</chCTe><dhRecbto>2024-05-20T07:46:01-03:00</dhRecbto><nProt>135240000007777</nProt>"
       "<digVal>ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXM=</digVal><cStat>100</cStat><xMotivo>Autorizado o "
       "uso do CT-e</xMotivo>"
       "</infProt></protCTe></cteOSProc>";
  return x;
}

// Every element of the CT-e namespace under the prefix "cte:", declared on the envelope.
inline std::string Prefixado(const std::string& xml) {
  std::string saida;
  for (size_t i = 0; i < xml.size(); ++i) {
    saida += xml[i];
    if (xml[i] != '<') continue;
    size_t j = i + 1;
    if (j < xml.size() && xml[j] == '/') saida += xml[j++];
    if (j < xml.size() && std::isalpha(static_cast<unsigned char>(xml[j])) &&
        xml.compare(j, 3, "ds:") != 0)
      saida += "cte:";
    i = j - 1;
  }
  const size_t ns = saida.find("xmlns=");
  return saida.replace(ns, 6, "xmlns:cte=");
}

// Blanks before the '>' of every tag, and line breaks between the elements.
inline std::string ComBrancos(const std::string& xml) {
  std::string saida;
  bool tag = false;
  for (size_t i = 0; i < xml.size(); ++i) {
    if (xml[i] == '<') tag = i + 1 < xml.size() && xml[i + 1] != '?' && xml[i + 1] != '!';
    if (xml[i] == '>' && tag && xml[i - 1] != '/') saida += " \r\n";
    saida += xml[i];
    if (xml[i] == '>' && i + 1 < xml.size() && xml[i + 1] == '<') saida += "\r\n  ";
  }
  return saida;
}

// Every attribute in single quotes with blanks around its '='.
inline std::string AtributosSoltos(const std::string& xml) {
  std::string saida = xml;
  for (size_t p = saida.find("=\""); p != std::string::npos; p = saida.find("=\"", p)) {
    saida.replace(p, 2, " =\n '");
    const size_t fecha = saida.find('"', p);
    saida[fecha] = '\'';
    p = fecha;
  }
  return saida;
}

inline std::string Identico(const std::string& xml) {
  return xml;
}

// The forms other systems write a document in, each tried by the tests of reading and of
// wrapping with the protocol.
struct FormaOS {
  const char* nome;
  std::string (*forma)(const std::string&);
};
inline const FormaOS kFormasOS[] = {{"as written", Identico},
                                    {"prefixed", Prefixado},
                                    {"with blanks", ComBrancos},
                                    {"attributes spaced out", AtributosSoltos}};

}  // namespace fiscal::test
