-- The workstation's database: the eleven tables of the document being edited, the registry of
-- persons and companies and the municipality table, as the program's first start makes them.
-- Read by the workstation cycle's test, which runs it on the database file and on SQLite alike:
-- one statement per ";", no ";" inside a statement.

CREATE TABLE InfCargaCTe (CodUnidMed VARCHAR(2), TipoMedida VARCHAR(20), Qtde DOUBLE);

CREATE TABLE InfNF (
  nRoma VARCHAR(20), nPed VARCHAR(20), [mod] VARCHAR(2), Serie VARCHAR(3), nDoc VARCHAR(20),
  dEmi DATE, vBC DOUBLE, vIcms DOUBLE, vBCST DOUBLE, vST DOUBLE, vProd DOUBLE, vNF DOUBLE,
  nCFOP INTEGER, nPeso DOUBLE, PIN VARCHAR(9), dPrev DATE);

CREATE TABLE InfNFe (Chave VARCHAR(44), PIN VARCHAR(9), dPrev DATE);

CREATE TABLE InfOutros (
  tpDoc VARCHAR(2), DescOutros VARCHAR(100), nDoc VARCHAR(20), dEmi DATE, VDocFisc DOUBLE,
  dPrev DATE);

CREATE TABLE DocAnt (
  CNPJCPF VARCHAR(20), TIPODOC VARCHAR(4), IE VARCHAR(20), UF VARCHAR(2),
  RazaoSocial VARCHAR(60));

-- DocAnt2 follows the current DocAnt row by CNPJCPF through this index.
CREATE TABLE DocAnt2 (
  CNPJCPF VARCHAR(20), Chave VARCHAR(44), TipoDoc VARCHAR(2), Serie VARCHAR(3),
  SubSerie VARCHAR(2), NumrDoc INTEGER, DtEmissao DATE);
CREATE INDEX IdxDocAnt2CNPJCPF ON DocAnt2 (CNPJCPF);

CREATE TABLE SeguroCarga (
  Resp VARCHAR(1), Seguradora VARCHAR(30), Apolice VARCHAR(20), Averbacao VARCHAR(20),
  VlrCarga DOUBLE);

CREATE TABLE ProdPerig (
  nONU VARCHAR(4), xNomeAE VARCHAR(150), xClaRisco VARCHAR(40), grEmb VARCHAR(6),
  qTotProd VARCHAR(20), qVolTipo VARCHAR(60), PontoFulgor VARCHAR(6));

CREATE TABLE VeicNovos (
  Chassi VARCHAR(17), cCor VARCHAR(4), xCor VARCHAR(40), cMod VARCHAR(6), vUnit DOUBLE,
  vFrete DOUBLE);

CREATE TABLE Dup (nDup VARCHAR(60), dVenc DATE, vDup DOUBLE);

CREATE TABLE Moto (CPF VARCHAR(11), Nome VARCHAR(60));

CREATE TABLE CADPFPJ (
  CNPJCPF VARCHAR(20), TipoDoc VARCHAR(4), IE VARCHAR(20), Isento VARCHAR(1),
  Suframa VARCHAR(9), RazaoSocial VARCHAR(60), NomeFantasia VARCHAR(60),
  Logradouro VARCHAR(60), Numero VARCHAR(60), Complemento VARCHAR(60), Bairro VARCHAR(60),
  Cep VARCHAR(8), Telefone VARCHAR(14), Celular VARCHAR(14), Pais VARCHAR(60), cPais VARCHAR(4),
  UF VARCHAR(2), Municipio VARCHAR(60), cMunicipio VARCHAR(7), Email VARCHAR(120));
CREATE INDEX IdxCadPFPJRazaoSocial ON CADPFPJ (RazaoSocial);

CREATE TABLE TABELA_MUNC (
  CODMUNCIBGE VARCHAR(7), MUNC VARCHAR(60), GRAFIA_ALTERNATIVA VARCHAR(60),
  GRAFIA_SEM_ACENTO VARCHAR(60), CODUF VARCHAR(2), PRIMARY KEY (CODMUNCIBGE));
CREATE INDEX IdxTabelaMuncGrafiaMunc ON TABELA_MUNC (GRAFIA_ALTERNATIVA, MUNC);
