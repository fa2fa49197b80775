/*
 * Builds one filled-in road CT-e in memory and turns it into the variants that the report tests
 * print. CTeRodoviario creates a document and hands it to PreencherRodoviario, which fills the
 * identification and issuer, lets AtualizarChave derive the Id from them, and copies that key into
 * the protocol through Chave. The functions that change the kind then edit the same document in
 * place and leave the groups they don't touch as they were. A change to a field that goes into the
 * key needs AtualizarChave before Chave is read again.
 */
#include "tests/reports/DocumentosTeste.h"

#include "fiscal/DFeUtil.h"
#include "fiscal/TextUtil.h"

namespace reports::teste {

namespace {

// The number, complement and country are the same in each address filled here, so addresses differ
// by street, district, municipality and postal code.
void Endereco(fiscal::TEndereco& e, const std::string& rua, const std::string& bairro,
              const std::string& municipio, int cMun, int cep) {
  e.xLgr = rua;
  e.nro = "100";
  e.xCpl = "SALA 2";
  e.xBairro = bairro;
  e.cMun = cMun;
  e.xMun = municipio;
  e.CEP = cep;
  e.UF = "SP";
  e.cPais = 1058;
  e.xPais = "BRASIL";
}

}  // namespace

// The prefix is 26 characters long and its last 0 is already the first digit of the nine-digit
// number. For i = 1 the padded part is 00001001, so positions 26 to 34 read 000001001. One digit,
// eight digits of 10000000 + i and a constant last 0 bring the key to 44.
std::string ChaveNFe(int i) {
  // State, year and month, issuer, model 55, series 1, the number in positions 26 to 34.
  return "35240312345678000195550010" + fiscal::InteiroComZeros(1000 + i, 8) + "1" +
         fiscal::InteiroComZeros(10000000 + i, 8) + "0";
}

// The "CTe" prefix of the Id holds no digit, so dropping the non-digits leaves the bare key.
std::string Chave(const fiscal::TCTe& cte) {
  return fiscal::ExtrairDigitos(cte.infCTe().Id);
}

// Needs state, series, issue date, number, emission form, model and the issuer's CNPJ to be set
// already. The code passed as 12345678 is fixed, so two documents that agree in those fields get
// the same key. The emission form goes in as its enum position plus one.
void AtualizarChave(fiscal::TCTe& cte) {
  const auto& ide = cte.ide();
  cte.infCTe().Id =
      "CTe" + fiscal::ComporChaveAcesso(ide.cUF, cte.emit().CNPJ, ide.serie, ide.dhEmi, ide.nCT,
                                        static_cast<int>(ide.tpEmis) + 1, 12345678, ide.modelo);
}

std::unique_ptr<fiscal::TCTe> CTeRodoviario() {
  auto cte = std::make_unique<fiscal::TCTe>();
  PreencherRodoviario(*cte);
  return cte;
}

// Meant for a fresh document: the lists are added to and never emptied here, so a second call on
// the same document would double its components, quantities and transported documents.
void PreencherRodoviario(fiscal::TCTe& c) {
  c.infCTe().versao = 3.00;
  auto& ide = c.ide();
  ide.cUF = 35;
  ide.CFOP = 5353;
  ide.natOp = "PRESTACAO DE SERVICO DE TRANSPORTE";
  ide.modelo = 57;
  ide.serie = 1;
  ide.nCT = 123;
  ide.dhEmi = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
  ide.tpEmis = fiscal::teNormal;
  ide.tpAmb = fiscal::taProducao;
  ide.tpCTe = fiscal::tcNormal;
  ide.modal = fiscal::mdRodoviario;
  ide.tpServ = fiscal::tsNormal;
  ide.cMunIni = 3550308;
  ide.xMunIni = "SAO PAULO";
  ide.UFIni = "SP";
  ide.cMunFim = 3304557;
  ide.xMunFim = "RIO DE JANEIRO";
  ide.UFFim = "RJ";
  ide.indGlobalizado = fiscal::tiNao;
  ide.toma03().Toma = fiscal::tmRemetente;

  auto& emit = c.emit();
  emit.CNPJ = "12345678000195";
  emit.IE = "111222333444";
  emit.xNome = "TRANSPORTADORA MODELO LTDA";
  auto& ee = emit.enderEmit();
  ee.xLgr = "RUA DAS CARGAS";
  ee.nro = "0";
  ee.xBairro = "CENTRO";
  ee.cMun = 3550308;
  ee.xMun = "SAO PAULO";
  ee.CEP = 1001000;
  ee.UF = "SP";
  ee.fone = "1133334444";

  c.rem().xNome = "REMETENTE INDUSTRIA SA";
  c.rem().CNPJCPF = "11222333000181";
  c.rem().IE = "123456789012";
  c.rem().fone = "1122223333";
  Endereco(c.rem().enderReme(), "AV INDUSTRIAL", "DISTRITO", "CAMPINAS", 3509502, 13000000);
  c.dest().xNome = "DESTINATARIO COMERCIO LTDA";
  c.dest().CNPJCPF = "33444555000172";
  c.dest().IE = "ISENTO";
  c.dest().ISUF = "123456789";
  Endereco(c.dest().enderDest(), "RUA DO PORTO", "CAIS", "RIO DE JANEIRO", 3304557, 20000000);
  c.exped().xNome = "EXPEDIDOR LOGISTICA LTDA";
  c.exped().CNPJCPF = "12345678909";
  Endereco(c.exped().enderExped(), "RUA DO ARMAZEM", "GALPOES", "JUNDIAI", 3525904, 13200000);
  c.receb().xNome = "RECEBEDOR ARMAZENS SA";
  c.receb().CNPJCPF = "44555666000190";
  Endereco(c.receb().enderReceb(), "RUA DA DOCA", "SAUDE", "RIO DE JANEIRO", 3304557, 20080000);

  auto& vp = c.vPrest();
  vp.vTPrest = 1234.56;
  vp.vRec = 1234.56;
  // Gives COMP01 with 10.25 up to COMP13 with 130.25. They add up to 913.25, which is independent
  // of the total of 1234.56 set above.
  for (int i = 1; i <= 13; ++i) {
    auto& comp = vp.Comp().Add();
    comp.xNome = "COMP" + fiscal::InteiroComZeros(i, 2);
    comp.vComp = i * 10.0 + 0.25;
  }
  auto& icms = c.imp().ICMS();
  icms.SituTrib = fiscal::cst00;
  icms.ICMS00().vBC = 1234.56;
  icms.ICMS00().pICMS = 12;
  // 12 % of 1234.56 is 148.1472, rounded to 148.15.
  icms.ICMS00().vICMS = 148.15;
  c.imp().infAdFisco = "FISCO LINHA 1;FISCO LINHA 2";

  auto& norm = c.infCTeNorm();
  auto& carga = norm.infCarga();
  carga.vCarga = 98765.43;
  carga.proPred = "PECAS AUTOMOTIVAS";
  carga.xOutCat = "CAIXAS PALETIZADAS";
  // Tons shown as kilograms, a weight of the tax base, a volume and litres.
  const struct {
    fiscal::TUnidMed unidade;
    const char* medida;
    double quantidade;
  } quantidades[] = {{fiscal::uTON, " Peso Bruto ", 2.5},
                     {fiscal::uKG, "PESO BC", 2600},
                     {fiscal::uM3, "CUBAGEM", 12.75},
                     {fiscal::uLITROS, "TAMBORES", 200}};
  for (const auto& item : quantidades) {
    auto& q = carga.infQ().Add();
    q.cUnid = item.unidade;
    q.tpMed = item.medida;
    q.qCarga = item.quantidade;
  }
  auto& docs = norm.infDoc();
  for (int i = 1; i <= 2; ++i) {
    auto& nf = docs.infNF().Add();
    nf.serie = "1";
    nf.nDoc = std::to_string(4560 + i);
  }
  docs.infNFe().Add().chave = ChaveNFe(1);
  auto& ant = norm.docAnt().emiDocAnt().Add();
  ant.CNPJCPF = "55666777000105";
  ant.xNome = "TRANSPORTADORA ANTERIOR";
  // The digits after the state and month in this key repeat the CNPJ of the previous carrier set
  // above.
  ant.idDocAnt().Add().idDocAntEle().Add().chCTe = "35240355666777000105570010000009991123456789";
  norm.seg().Add();
  norm.seg().Items(0).xSeg = "SEGURADORA BOA VIAGEM";
  norm.seg().Items(0).nApol = "APOLICE-77";
  norm.seg().Items(0).nAver = "AVERB-88";
  norm.seg().Items(0).respSeg = fiscal::rsEmitenteCTe;
  norm.rodo().RNTRC = "12345678";
  c.Compl().Entrega().comData().dProg = rtl::EncodeDate(2024, 3, 9);
  c.Compl().xObs = "PRIMEIRA OBSERVACAO;SEGUNDA OBSERVACAO";
  auto& oc = c.Compl().ObsCont().Add();
  oc.xCampo = "PEDIDO";
  oc.xTexto = "PED-42";

  // Has to come after the identification and issuer are filled, and before the protocol below
  // copies the key.
  AtualizarChave(c);
  auto& proc = c.procCTe();
  proc.tpAmb = fiscal::taProducao;
  proc.cStat = 100;
  proc.xMotivo = "Autorizado o uso do CT-e";
  proc.nProt = "135240000012345";
  proc.dhRecbto = rtl::EncodeDateTime(2024, 3, 5, 14, 8, 0, 0);
  // A copy of the key as it is now: a later AtualizarChave rewrites the Id and leaves this field
  // alone.
  proc.chCTe = Chave(c);
}

// The modal isn't part of the key, so the Id stays valid. The road group filled earlier remains in
// the document.
void TornarAereo(fiscal::TCTe& c) {
  c.ide().modal = fiscal::mdAereo;
  c.ide().retira = fiscal::rtSim;
  c.ide().xDetRetira = "RETIRAR NO TERMINAL 2";
  c.Compl().xCaracSer = "ENTREGA EXPRESSA";
  c.Compl().xCaracAd = "CARGA FRAGIL";
  c.Compl().fluxo().xOrig = "GRU";
  c.Compl().fluxo().pass().Add().xPass = "BSB";
  c.Compl().fluxo().xDest = "GIG";
  auto& a = c.infCTeNorm().aereo();
  a.nMinu = 123;
  a.nOCA = "57712345678";
  a.IdT = "CC-9";
  a.xLAgEmi = "LOJA AEROPORTO";
  a.tarifa().CL = "G";
  a.tarifa().cTar = "T01";
  a.tarifa().vTar = 1500.5;
}

void TornarAquaviario(fiscal::TCTe& c) {
  c.ide().modal = fiscal::mdAquaviario;
  auto& a = c.infCTeNorm().aquav();
  a.prtEmb = "SANTOS";
  a.prtDest = "MANAUS";
  a.xNavio = "NAVIO ESPERANCA";
  a.vPrest = 5000;
  a.vAFRMM = 1250.75;
  a.tpNav = fiscal::tnCabotagem;
  a.direc = fiscal::drNorte;
  a.balsa().Add().xBalsa = "BALSA1";
  a.balsa().Add().xBalsa = "BALSA2";
}

void TornarFerroviario(fiscal::TCTe& c) {
  c.ide().modal = fiscal::mdFerroviario;
}

void TornarDutoviario(fiscal::TCTe& c) {
  c.ide().modal = fiscal::mdDutoviario;
}

void TornarMultimodal(fiscal::TCTe& c) {
  c.ide().modal = fiscal::mdMultimodal;
}

void TornarCTeOS(fiscal::TCTe& c) {
  // The model is part of the key, which is why this change ends with AtualizarChave.
  c.ide().modelo = 67;
  c.ide().infPercurso().Add().UFPer = "MG";
  c.ide().infPercurso().Add().UFPer = "ES";
  auto& t = c.toma();
  t.xNome = "TOMADOR DO FRETAMENTO LTDA";
  t.CNPJCPF = "66777888000122";
  t.IE = "998877";
  Endereco(t.enderToma(), "RUA DO TURISMO", "JARDIM", "SANTOS", 3548500, 11000000);
  c.infCTeNorm().infServico().xDescServ = "TRANSPORTE DE PASSAGEIROS";
  c.infCTeNorm().infServico().qCarga = 0;
  c.infCTeNorm().rodoOS().TAF = "TAF123456789";
  c.infCTeNorm().rodoOS().NroRegEstadual = "REG987";
  c.infCTeNorm().rodoOS().veic().placa = "ABC1D23";
  c.infCTeNorm().rodoOS().veic().RENAVAM = "123456789";
  auto& fed = c.imp().infTribFed();
  fed.vPIS = 11.11;
  fed.vCOFINS = 22.22;
  fed.vIR = 33.33;
  fed.vINSS = 44.44;
  fed.vCSLL = 55.55;
  AtualizarChave(c);
}

// The layout version doesn't enter the key either, so the Id stays that of the 3.00 document.
void TornarRodoviario200Lotacao(fiscal::TCTe& c) {
  c.infCTe().versao = 2.00;
  auto& r = c.infCTeNorm().rodo();
  r.lota = fiscal::ltSim;
  r.CIOT = "CIOT-555";
  r.dPrev = rtl::EncodeDate(2024, 3, 8);
  auto& v1 = r.veic().Add();
  v1.tpVeic = fiscal::tvTracao;
  v1.placa = "TRA1234";
  v1.UF = "SP";
  v1.Prop().RNTRC = "RNTRC-T";
  auto& v2 = r.veic().Add();
  v2.tpVeic = fiscal::tvReboque;
  v2.placa = "REB5678";
  v2.UF = "PR";
  auto& p = r.valePed().Add();
  p.CNPJForn = "11222333000181";
  p.nCompra = "COMPRA-1";
  p.CNPJPg = "12345678000195";
  auto& m = r.moto().Add();
  m.xNome = "JOSE MOTORISTA";
  m.CPF = "12345678909";
  for (const char* lacre : {"L001", "L002", "L003"}) r.lacRodo().Add().nLacre = lacre;
}

// The normal group, with its cargo and NF-e, stays filled, so a report has to go by the CT-e type
// to leave them out. The complemented key carries number 100, not this document's 123.
void TornarComplemento(fiscal::TCTe& c) {
  c.ide().tpCTe = fiscal::tcComplemento;
  c.infCteComp().chave = "35240312345678000195570010000001001123456780";
}

void TornarSubstituto(fiscal::TCTe& c) {
  c.ide().tpCTe = fiscal::tcSubstituto;
  c.infCTeNorm().infCteSub().chCte = "35240312345678000195570010000000991123456781";
}

// The Id, the environment and the key in the protocol group are kept, so the document can still be
// named by its key.
void SemProtocolo(fiscal::TCTe& c) {
  auto& proc = c.procCTe();
  proc.cStat = 0;
  proc.xMotivo.clear();
  proc.nProt.clear();
  proc.dhRecbto = 0;
}

// Also empties the previous-carrier documents. With n = 0 the loop adds nothing and the document
// is left without any of these; with n = 9 the numbers run from 1001 to 1009.
void SomenteNFe(fiscal::TCTe& c, int n) {
  auto& docs = c.infCTeNorm().infDoc();
  docs.infNF().Clear();
  docs.infOutros().Clear();
  docs.infNFe().Clear();
  c.infCTeNorm().docAnt().emiDocAnt().Clear();
  for (int i = 1; i <= n; ++i) docs.infNFe().Add().chave = ChaveNFe(i);
}

}  // namespace reports::teste
