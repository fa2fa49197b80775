#!/usr/bin/python3
"""Tests of the tax-authority simulator: its checks and answers without TLS (the logic class),
then the program on its TLS listener. Messages are signed by the xmlsec1 command and answers
judged by xmllint against the official schemas.

Needs TRELM_SHARED_DIR (the folder holding schemas/PL_CTe_300a); skipped without it, failed
without it under CI=true.
"""
import base64
import gzip
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ET

AQUI = os.path.dirname(os.path.abspath(__file__))
SUPORTE = os.path.dirname(AQUI)
sys.path.insert(0, SUPORTE)
import sefaz_simulador as sim  # noqa: E402

SCHEMAS = os.path.join(os.environ.get("TRELM_SHARED_DIR", ""), "schemas", "PL_CTe_300a")
CTE_SEM_ASSINATURA = os.path.join(SUPORTE, "..", "dfe", "fixtures", "cte-unsigned.xml")
CTEOS = os.path.join(SUPORTE, "..", "fiscal", "fixtures", "cter", "cteos300_rodoos.xml")
CHAVE = "35180511222333000181570010000001231123456781"
NS = sim.NS_CTE
PKI = None  # folder with ca.crt/ca.key, cli.crt/cli.key (signing and TLS client), srv.*


def setUpModule():
    global PKI
    if not os.path.isdir(SCHEMAS):
        if os.environ.get("CI") == "true":
            raise RuntimeError("official schemas not found at %s (CI=true)" % SCHEMAS)
        raise unittest.SkipTest("official schemas not found at %s; skipped" % SCHEMAS)
    PKI = tempfile.mkdtemp(prefix="sefaz-pki-")
    env = dict(os.environ, OPENSSL_CONF="/dev/null")
    passos = [
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 "
        "-subj '/CN=AC Teste' -addext basicConstraints=critical,CA:true",
        "openssl req -newkey rsa:2048 -nodes -keyout cli.key -out cli.csr "
        "-subj '/CN=TRANSPORTES TESTE LTDA:11222333000181'",
        "openssl x509 -req -in cli.csr -CA ca.crt -CAkey ca.key -set_serial 0x77 -days 30 "
        "-out cli.crt",
        "openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj '/CN=127.0.0.1'",
        "printf 'subjectAltName=IP:127.0.0.1\\n' > srv.ext && openssl x509 -req -in srv.csr "
        "-CA ca.crt -CAkey ca.key -set_serial 0x78 -days 30 -extfile srv.ext -out srv.crt",
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout estranho.key -out estranho.crt "
        "-days 30 -subj '/CN=Estranho:11222333000181'",
    ]
    for p in passos:
        subprocess.run(p, shell=True, cwd=PKI, env=env, check=True, capture_output=True)


def tearDownModule():
    if PKI:
        shutil.rmtree(PKI, ignore_errors=True)


def pki(nome):
    return os.path.join(PKI, nome)


# ---- messages ----

MODELO_ASSINATURA = (
    '<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>'
    '<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
    '<SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/>'
    '<Reference URI="#%s"><Transforms>'
    '<Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
    '<Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms>'
    '<DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/><DigestValue/>'
    '</Reference></SignedInfo><SignatureValue/><KeyInfo><X509Data/></KeyInfo></Signature>')


def assinar(xml, raiz, elemento, cert="cli"):
    """xml signed by the xmlsec1 command: the signature of `elemento`'s Id before </raiz>."""
    ident = re.search(r'<%s[^>]* Id="([^"]+)"' % elemento, xml).group(1)
    modelo = xml.replace("</%s>" % raiz, MODELO_ASSINATURA % ident + "</%s>" % raiz)
    r = subprocess.run(["xmlsec1", "--sign", "--privkey-pem",
                        "%s,%s" % (pki(cert + ".key"), pki(cert + ".crt")),
                        "--id-attr:Id", elemento, "/dev/stdin"],
                       input=modelo.encode(), capture_output=True, check=True)
    return r.stdout.decode().replace('<?xml version="1.0"?>\n', "")


def cte_assinado(chave=CHAVE, **kw):
    with open(CTE_SEM_ASSINATURA, encoding="utf-8") as f:
        xml = f.read().replace(CHAVE, chave).strip()
    return assinar(xml, "CTe", "infCte", **kw)


def cteos_assinado():
    """The reader's CT-e OS sample, signed anew here, without the group the current schema
    package no longer has and with a state registration number of the modal's form."""
    with open(CTEOS, encoding="utf-8") as f:
        xml = f.read()
    xml = re.sub(r"<Signature.*</Signature>|<\?xml[^>]*>|<indAlteraToma>[^<]*</indAlteraToma>",
                 "", xml, flags=re.S)
    xml = re.sub(r"<NroRegEstadual>[^<]*</NroRegEstadual>",
                 "<NroRegEstadual>%s</NroRegEstadual>" % ("7" * 25), xml)
    return assinar(re.sub(r">\s+<", "><", xml.strip()), "CTeOS", "infCte")


def envi_cte(*ctes, lote="1"):
    return '<enviCTe xmlns="%s" versao="3.00"><idLote>%s</idLote>%s</enviCTe>' % (
        NS, lote, "".join(ctes))


def cons_stat(tpamb="2"):
    return ('<consStatServCte xmlns="%s" versao="3.00"><tpAmb>%s</tpAmb><xServ>STATUS</xServ>'
            '</consStatServCte>' % (NS, tpamb))


def cons_reci(nrec):
    return ('<consReciCTe xmlns="%s" versao="3.00"><tpAmb>2</tpAmb><nRec>%s</nRec>'
            '</consReciCTe>' % (NS, nrec))


def cons_sit(chave=CHAVE):
    return ('<consSitCTe xmlns="%s" versao="3.00"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ>'
            '<chCTe>%s</chCTe></consSitCTe>' % (NS, chave))


def inut_cte(ini=5, fim=9):
    ident = "ID35%s%s%03d%09d%09d" % ("11222333000181", "57", 1, ini, fim)
    xml = ('<inutCTe xmlns="%s" versao="3.00"><infInut Id="%s"><tpAmb>2</tpAmb>'
           '<xServ>INUTILIZAR</xServ><cUF>35</cUF><ano>18</ano><CNPJ>11222333000181</CNPJ>'
           '<mod>57</mod><serie>1</serie><nCTIni>%d</nCTIni><nCTFin>%d</nCTFin>'
           '<xJust>Numeracao pulada por falha do sistema</xJust></infInut></inutCTe>'
           % (NS, ident, ini, fim))
    return assinar(xml, "inutCTe", "infInut")


def evento_cancelamento(chave=CHAVE, nprot="350000000000001", seq=1):
    ident = "ID110111%s%02d" % (chave, seq)
    xml = ('<eventoCTe xmlns="%s" versao="3.00"><infEvento Id="%s"><cOrgao>35</cOrgao>'
           '<tpAmb>2</tpAmb><CNPJ>11222333000181</CNPJ><chCTe>%s</chCTe>'
           '<dhEvento>2018-05-10T11:00:00-03:00</dhEvento><tpEvento>110111</tpEvento>'
           '<nSeqEvento>%d</nSeqEvento><detEvento versaoEvento="3.00"><evCancCTe>'
           '<descEvento>Cancelamento</descEvento><nProt>%s</nProt>'
           '<xJust>Cancelamento pedido pelo tomador</xJust></evCancCTe></detEvento>'
           '</infEvento></eventoCTe>' % (NS, ident, chave, seq, nprot))
    return assinar(xml, "eventoCTe", "infEvento")


def dist_dfe(ult="000000000000000"):
    return ('<distDFeInt xmlns="%s" versao="1.00"><tpAmb>2</tpAmb><cUFAutor>35</cUFAutor>'
            '<CNPJ>11222333000181</CNPJ><distNSU><ultNSU>%s</ultNSU></distNSU></distDFeInt>'
            % (NS, ult))


def cons_cad(cnpj="11222333000181"):
    return ('<ConsCad xmlns="%s" versao="2.00"><infCons><xServ>CONS-CAD</xServ><UF>SP</UF>'
            '<CNPJ>%s</CNPJ></infCons></ConsCad>' % (sim.NS_NFE, cnpj))


def servico(nome):
    return next(s for s in sim.SERVICOS if s.nome == nome)


def envelope(nome, mensagem, cuf="35", versao="3.00", prefixo="soap12", cabecalho=True,
             ns_cabecalho=None):
    s = servico(nome)
    cab = ""
    if cabecalho and s.cabecalho:
        cab = ('<%s:Header><%s xmlns="%s"><cUF>%s</cUF><versaoDados>%s</versaoDados></%s>'
               '</%s:Header>' % (prefixo, s.cabecalho, ns_cabecalho or s.namespace, cuf, versao,
                                 s.cabecalho, prefixo))
    return ('<?xml version="1.0" encoding="UTF-8"?><%s:Envelope '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:%s="%s">%s<%s:Body>'
            '<%s xmlns="%s">%s</%s></%s:Body></%s:Envelope>'
            % (prefixo, prefixo, sim.NS_SOAP12, cab, prefixo, s.corpo, s.namespace, mensagem,
               s.corpo, prefixo, prefixo))


def content_type(nome):
    return 'application/soap+xml; charset=utf-8; action="%s"' % servico(nome).acao


def resultado(resposta, nome):
    """The answer message inside the SOAP answer's result element, as text."""
    corpo = resposta.body.decode("utf-8")
    el = servico(nome).resultado
    m = re.search(r"<%s[^>]*>(.*)</%s>" % (el, el), corpo, re.S)
    return m.group(1) if m else None


def cstat(mensagem):
    return int(re.search(r"<cStat>(\d+)</cStat>", mensagem).group(1))


def valida(teste, mensagem, schema):
    # The consultation's events are a strict wildcard: its schema alone declares no element
    # to put there, so a driver schema brings in the processed event's declaration beside it.
    pasta = tempfile.mkdtemp(prefix="sefaz-xsd-")
    try:
        driver = os.path.join(pasta, "driver.xsd")
        with open(driver, "w") as f:
            f.write('<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                    'targetNamespace="%s" elementFormDefault="qualified">%s</xs:schema>' % (
                        NS, "".join('<xs:include schemaLocation="file://%s"/>' % os.path.join(
                            SCHEMAS, s) for s in (schema, "procEventoCTe_v3.00.xsd")
                                    if s != "procEventoCTe_v3.00.xsd" or "retConsSit" in schema)))
        r = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", driver, "-"],
                           input=mensagem.encode(), capture_output=True)
    finally:
        shutil.rmtree(pasta, ignore_errors=True)
    teste.assertEqual(r.returncode, 0, r.stderr.decode() + mensagem)


class Logica(unittest.TestCase):
    def setUp(self):
        self.pasta = tempfile.mkdtemp(prefix="sefaz-sim-")
        self.sim = sim.Simulador(SCHEMAS, pki("ca.crt"), os.path.join(self.pasta, "r.jsonl"))

    def tearDown(self):
        self.sim.registro.close()
        shutil.rmtree(self.pasta, ignore_errors=True)

    def pedir(self, nome, mensagem, ct=None, acao="", **kw):
        return self.sim.tratar(content_type(nome) if ct is None else ct, acao,
                               envelope(nome, mensagem, **kw).encode())

    def registro(self):
        with open(os.path.join(self.pasta, "r.jsonl"), encoding="utf-8") as f:
            return [json.loads(l) for l in f]

    def test_checagens_do_envelope_e_do_cabecalho(self):
        status_ok = ("CteStatusServico", cons_stat())
        acao_soap11 = 'application/soap+xml; charset=utf-8'
        casos = [
            # (name, request change, HTTP status, fault or rejection name, cStat)
            ("content type", dict(ct="text/xml; charset=utf-8"), 415, "content_type", None),
            ("charset", dict(ct="application/soap+xml; charset=iso-8859-1"), 415, "charset",
             None),
            ("action", dict(ct=acao_soap11 + '; action="urn:outra"'), 500, "acao", None),
            ("action no cabeçalho SOAPAction", dict(ct=acao_soap11,
                                                    acao=servico("CteStatusServico").acao),
             200, None, 107),
            ("sem cabeçalho", dict(cabecalho=False), 200, "cabecalho", 242),
            ("cabeçalho de outro namespace", dict(ns_cabecalho="urn:outro"), 200, "cabecalho",
             242),
            ("cUF inválido", dict(cuf="99"), 200, "cUF", 409),
            ("cUF vazio", dict(cuf=""), 200, "cUF", 409),
            ("versaoDados diferente", dict(versao="2.00"), 200, "versaoDados", 239),
            ("prefixo soap", dict(prefixo="soap"), 200, None, 107),
        ]
        for nome, mudanca, http, falha, esperado in casos:
            with self.subTest(nome):
                r = self.pedir(*status_ok, **mudanca)
                self.assertEqual(r.status, http, r.body)
                reg = self.registro()[-1]
                self.assertEqual(reg.get("falha") or reg.get("rejeicao"), falha, reg)
                if esperado:
                    m = resultado(r, "CteStatusServico")
                    self.assertEqual(cstat(m), esperado)
                    valida(self, m, "retConsStatServCTe_v3.00.xsd")

    def test_envelopes_recusados(self):
        s = servico("CteStatusServico")
        bom = envelope("CteStatusServico", cons_stat())
        casos = [
            ("SOAP 1.1", bom.replace(sim.NS_SOAP12, "http://schemas.xmlsoap.org/soap/envelope/"),
             "envelope"),
            ("prefixos misturados", bom.replace("<soap12:Body>", "<s:Body xmlns:s=\"%s\">"
                                                % sim.NS_SOAP12).replace("</soap12:Body>",
                                                                         "</s:Body>"),
             "prefixo"),
            ("mal formado", bom[:-5], "xml"),
            ("DOCTYPE", bom.replace("<soap12:Envelope", '<!DOCTYPE x [<!ENTITY a "b">]>'
                                                        "<soap12:Envelope"), "xml"),
            ("serviço desconhecido", bom.replace(s.namespace, s.namespace + "X"), "servico"),
        ]
        for nome, corpo, falha in casos:
            with self.subTest(nome):
                r = self.sim.tratar(content_type("CteStatusServico"), "", corpo.encode())
                self.assertEqual(r.status, 500)
                self.assertIn(b"<soap:Fault>", r.body)
                self.assertEqual(self.registro()[-1]["falha"], falha)

    def test_status_e_mensagem_fora_do_schema(self):
        r = self.pedir("CteStatusServico", cons_stat())
        m = resultado(r, "CteStatusServico")
        self.assertEqual(cstat(m), 107)
        self.assertIn("<cUF>35</cUF>", m)
        valida(self, m, "retConsStatServCTe_v3.00.xsd")
        for nome, mensagem in [
                ("xServ errado", cons_stat().replace("STATUS", "STATUS2")),
                ("tpAmb 3", cons_stat("3")),
                ("sem namespace", cons_stat().replace(' xmlns="%s"' % NS, ""))]:
            with self.subTest(nome):
                m = resultado(self.pedir("CteStatusServico", mensagem), "CteStatusServico")
                self.assertIn(cstat(m), (215, 244))
                valida(self, m, "retConsStatServCTe_v3.00.xsd")

    def test_lote_recibo_consulta_evento_e_inutilizacao(self):
        cte = cte_assinado()
        digest = re.search(r"<DigestValue>([^<]+)</DigestValue>", cte).group(1)
        self.sim.controlar("/falhas", "POST", json.dumps({"tipo": "processando", "n": 2}))
        ret = resultado(self.pedir("CteRecepcao", envi_cte(cte)), "CteRecepcao")
        self.assertEqual(cstat(ret), 103, ret)
        valida(self, ret, "retEnviCTe_v3.00.xsd")
        nrec = re.search(r"<nRec>(\d+)</nRec>", ret).group(1)

        respostas = [resultado(self.pedir("CteRetRecepcao", cons_reci(nrec)), "CteRetRecepcao")
                     for _ in range(3)]
        self.assertEqual([cstat(r) for r in respostas], [105, 105, 104])
        for r in respostas:
            valida(self, r, "retConsReciCTe_v3.00.xsd")
        prot = respostas[-1]
        self.assertIn("<chCTe>%s</chCTe>" % CHAVE, prot)
        self.assertIn("<digVal>%s</digVal>" % digest, prot)
        self.assertEqual(cstat(prot.split("<protCTe")[1]), 100)
        nprot = re.search(r"<nProt>(\d+)</nProt>", prot).group(1)

        casos = [
            ("recibo desconhecido", "CteRetRecepcao", cons_reci("351234567890123"), 106,
             "retConsReciCTe_v3.00.xsd"),
            ("consulta autorizado", "CteConsulta", cons_sit(), 100, "retConsSitCTe_v3.00.xsd"),
            ("consulta sem protocolo", "CteConsulta", cons_sit(CHAVE[:-1] + "0"), 217,
             "retConsSitCTe_v3.00.xsd"),
            ("cancelamento", "CteRecepcaoEvento", evento_cancelamento(nprot=nprot), 135,
             "retEventoCTe_v3.00.xsd"),
            ("cancelamento repetido", "CteRecepcaoEvento", evento_cancelamento(nprot=nprot), 631,
             "retEventoCTe_v3.00.xsd"),
            ("consulta cancelado", "CteConsulta", cons_sit(), 101, "retConsSitCTe_v3.00.xsd"),
            ("inutilização", "CteInutilizacao", inut_cte(5, 9), 102, "retInutCTe_v3.00.xsd"),
            ("faixa já inutilizada", "CteInutilizacao", inut_cte(9, 12), 256,
             "retInutCTe_v3.00.xsd"),
            ("lote com chave repetida", "CteRecepcao", envi_cte(cte, lote="2"), 103,
             "retEnviCTe_v3.00.xsd"),
        ]
        for nome, serv, mensagem, esperado, schema in casos:
            with self.subTest(nome):
                m = resultado(self.pedir(serv, mensagem), serv)
                self.assertEqual(cstat(m), esperado, m)
                valida(self, m, schema)
        # The cancelled document's consultation carries the processed event.
        m = resultado(self.pedir("CteConsulta", cons_sit()), "CteConsulta")
        self.assertIn("<procEventoCTe", m)
        # A second batch with the same key: its protocol says duplicate.
        nrec2 = self.sim.lotes and sorted(self.sim.lotes)[-1]
        m = resultado(self.pedir("CteRetRecepcao", cons_reci(nrec2)), "CteRetRecepcao")
        self.assertEqual(cstat(m.split("<protCTe")[1]), 204)
        estado = self.sim.controlar("/estado", "GET", b"")
        self.assertEqual(estado["protocolos"][CHAVE]["cStat"], 101)
        self.assertEqual(len(estado["inutilizadas"]), 1)

    def test_assinaturas_recusadas(self):
        cte = cte_assinado()
        casos = [
            ("conteúdo alterado", "CteRecepcao",
             envi_cte(cte.replace("<nCT>123</nCT>", "<nCT>124</nCT>"))),
            ("valor da assinatura alterado", "CteRecepcao", envi_cte(re.sub(
                r"<SignatureValue>(.)", lambda m: "<SignatureValue>" +
                ("B" if m.group(1) != "B" else "C"), cte))),
            ("certificado de fora da AC", "CteRecepcao", envi_cte(cte_assinado(cert="estranho"))),
            ("segundo documento alterado", "CteRecepcao",
             envi_cte(cte, cte_assinado(CHAVE[:-1] + "0").replace("<nCT>123</nCT>",
                                                                  "<nCT>125</nCT>"))),
            ("inutilização alterada", "CteInutilizacao",
             inut_cte().replace("<nCTFin>9</nCTFin>", "<nCTFin>8</nCTFin>")),
        ]
        for nome, serv, mensagem in casos:
            with self.subTest(nome):
                m = resultado(self.pedir(serv, mensagem), serv)
                self.assertEqual(cstat(m), 297, m)
                self.assertEqual(self.registro()[-1]["rejeicao"], "assinatura")
        with self.subTest("lote sem assinatura"):
            with open(CTE_SEM_ASSINATURA, encoding="utf-8") as f:
                m = resultado(self.pedir("CteRecepcao", envi_cte(f.read().strip())),
                              "CteRecepcao")
            self.assertIn(cstat(m), (215, 297))

    def test_estado_preparado_pelo_controle(self):
        outra = CHAVE[:-1] + "9"
        self.sim.controlar("/estado", "POST", json.dumps({
            "protocolos": {outra: {"digVal": "ooWGid/dEUWoFR8Im7TSP/TWEuw="},
                           CHAVE: {"cStat": 101, "xMotivo": "Cancelamento de CT-e homologado"}},
            "inutilizadas": [{"CNPJ": "11222333000181", "mod": "57", "serie": "1", "ano": "18",
                              "ini": 1, "fim": 5}]}))
        casos = [("protocolo preparado", "CteConsulta", cons_sit(outra), 100),
                 ("cancelado preparado", "CteConsulta", cons_sit(), 101),
                 ("faixa preparada", "CteInutilizacao", inut_cte(5, 9), 256)]
        for nome, serv, mensagem, esperado in casos:
            with self.subTest(nome):
                m = resultado(self.pedir(serv, mensagem), serv)
                self.assertEqual(cstat(m), esperado, m)
        self.assertIn("<digVal>ooWGid/dEUWoFR8Im7TSP/TWEuw=</digVal>",
                      resultado(self.pedir("CteConsulta", cons_sit(outra)), "CteConsulta"))

    def test_consulta_com_eventos_cancelamento_antigo_e_negado(self):
        outra, terceira = CHAVE[:-1] + "9", CHAVE[:-1] + "8"
        self.sim.controlar("/estado", "POST", json.dumps({"protocolos": {
            CHAVE: {"eventos": [{"tpEvento": "110110", "valor": "Novo"},
                                {"tpEvento": "110111", "nSeqEvento": 1, "xJust": "Erro"}]},
            outra: {"cStat": 101, "xMotivo": "Cancelamento de CT-e homologado",
                    "cancelamento": "antigo"}}}))
        m = resultado(self.pedir("CteConsulta", cons_sit()), "CteConsulta")
        # Cancelled by its event: the root says so, the protocol stays the authorisation's.
        self.assertEqual(cstat(m), 101, m)
        self.assertIn("<cStat>100</cStat>", m)
        self.assertEqual(m.count('<procEventoCTe versao="3.00"><procEventoCTe xmlns='), 2, m)
        self.assertIn("<valorAlterado>Novo</valorAlterado>", m)
        self.assertIn("<xJust>Erro</xJust>", m)
        m = resultado(self.pedir("CteConsulta", cons_sit(outra)), "CteConsulta")
        self.assertEqual(cstat(m), 101, m)
        self.assertIn('<retCancCTe versao="2.00"><infCanc Id="ID', m)
        self.assertIn("<nProt>%s</nProt></infCanc>" % self.sim.protocolos[outra]["nProtCanc"], m)
        # A document told to be denied gets 302 when its batch is processed.
        self.sim.controlar("/estado", "POST", json.dumps({"negados": [terceira]}))
        self.assertEqual(self.sim._autorizar({"chave": terceira, "digVal": ""}, "2").count(
            "<cStat>302</cStat>"), 1)
        self.assertEqual(self.sim.protocolos[terceira]["cStat"], 302)

    def test_cteos_autorizado_na_recepcao(self):
        os_ = cteos_assinado()
        m = resultado(self.pedir("CteRecepcaoOS", os_), "CteRecepcaoOS")
        self.assertEqual(cstat(m), 100, m)
        self.assertIn("<protCTe", m)
        valida(self, m, "retCTeOS_v3.00.xsd")
        chave = re.search(r'Id="CTe(\d{44})"', os_).group(1)
        self.assertEqual(self.sim.protocolos[chave]["cStat"], 100)

    def test_modal_fora_do_schema(self):
        cte = cte_assinado()
        rntrc = re.search(r"<RNTRC>[^<]*</RNTRC>", cte).group(0)
        ruim = assinar(cte.split("<Signature")[0].replace(rntrc, "<RNTRC>ABC</RNTRC>") + "</CTe>",
                       "CTe", "infCte")
        m = resultado(self.pedir("CteRecepcao", envi_cte(ruim)), "CteRecepcao")
        self.assertEqual(cstat(m), 215)
        self.assertIn("RNTRC", self.registro()[-1]["detalhe"])

    def test_rejeicoes_de_cada_servico_passam_no_schema(self):
        schemas = {"CteStatusServico": "retConsStatServCTe_v3.00.xsd",
                   "CteRecepcao": "retEnviCTe_v3.00.xsd", "CteRecepcaoOS": "retCTeOS_v3.00.xsd",
                   "CteRetRecepcao": "retConsReciCTe_v3.00.xsd",
                   "CteConsulta": "retConsSitCTe_v3.00.xsd",
                   "CteInutilizacao": "retInutCTe_v3.00.xsd",
                   "CteRecepcaoEvento": "retEventoCTe_v3.00.xsd"}
        for nome, schema in schemas.items():
            with self.subTest(nome):
                m = resultado(self.pedir(nome, "<x/>"), nome)
                self.assertEqual(cstat(m), 244, m)
                valida(self, m, schema)

    def test_falhas_roteirizadas(self):
        casos = [
            ({"tipo": "cStat", "cStat": 108, "xMotivo": "Serviço Paralisado Momentaneamente"},
             200, "application/soap+xml", b"<cStat>108</cStat>"),
            ({"tipo": "tMed", "tMed": -1}, 200, "application/soap+xml", b"<tMed>-1</tMed>"),
            ({"tipo": "http500"}, 500, "application/soap+xml", b"<soap:Fault>"),
            ({"tipo": "html"}, 200, "text/html", b"<html>"),
            ({"tipo": "sem_resultado"}, 200, "application/soap+xml", b"<soap:Body/>"),
            ({"tipo": "queda"}, None, None, None),
            ({"tipo": "atraso", "segundos": 2.5}, 200, "application/soap+xml",
             b"<cStat>107</cStat>"),
        ]
        for falha, http, tipo, trecho in casos:
            with self.subTest(falha["tipo"]):
                self.sim.controlar("/falhas", "POST", json.dumps(falha))
                r = self.pedir("CteStatusServico", cons_stat())
                if http is None:
                    self.assertTrue(r.drop)
                    continue
                self.assertEqual(r.status, http)
                self.assertTrue(r.content_type.startswith(tipo))
                self.assertIn(trecho, r.body)
                if falha["tipo"] == "atraso":
                    self.assertEqual(r.delay, 2.5)
                # Used once: the next answer is the normal one.
                self.assertIn(b"<cStat>107</cStat>", self.pedir("CteStatusServico",
                                                                cons_stat()).body)
        with self.subTest("falha de outro serviço espera o seu"):
            self.sim.controlar("/falhas", "POST", json.dumps({"tipo": "http500",
                                                              "servico": "CteConsulta"}))
            self.assertEqual(self.pedir("CteStatusServico", cons_stat()).status, 200)
            self.assertEqual(self.pedir("CteConsulta", cons_sit()).status, 500)

    def test_recibo_hostil_e_digval_errado(self):
        cte = cte_assinado()
        self.sim.controlar("/falhas", "POST", json.dumps([
            {"tipo": "nrec", "nRec": "../../../etc/passwd"}, {"tipo": "digval_errado"}]))
        ret = resultado(self.pedir("CteRecepcao", envi_cte(cte)), "CteRecepcao")
        self.assertIn("<nRec>../../../etc/passwd</nRec>", ret)
        self.sim.lotes["351234567890123"] = self.sim.lotes.pop("../../../etc/passwd")
        prot = resultado(self.pedir("CteRetRecepcao", cons_reci("351234567890123")),
                         "CteRetRecepcao")
        digest = re.search(r"<DigestValue>([^<]+)</DigestValue>", cte).group(1)
        digval = re.search(r"<digVal>([^<]+)</digVal>", prot).group(1)
        self.assertNotEqual(digval, digest)
        self.assertEqual(len(base64.b64decode(digval)), len(base64.b64decode(digest)))
        valida(self, prot, "retConsReciCTe_v3.00.xsd")

    def test_distribuicao_e_cadastro_por_campos(self):
        self.sim.controlar("/estado", "POST", json.dumps({
            "distribuicao": [{"schema": "procCTe_v3.00.xsd", "xml": "<cteProc/>"}] * 3,
            "cadastros": {"11222333000181": {"IE": "111111111111", "CNPJ": "11222333000181",
                                             "UF": "SP", "cSit": "1", "xNome": "TESTE"}}}))
        m = resultado(self.pedir("CTeDistribuicaoDFe", dist_dfe()), "CTeDistribuicaoDFe")
        self.assertEqual(cstat(m), 138)
        docs = ET.fromstring(m).iter("{%s}docZip" % NS)
        self.assertEqual([(d.get("NSU"), gzip.decompress(base64.b64decode(d.text)))
                          for d in docs],
                         [("%015d" % i, b"<cteProc/>") for i in (1, 2, 3)])
        m = resultado(self.pedir("CTeDistribuicaoDFe", dist_dfe("%015d" % 3)),
                      "CTeDistribuicaoDFe")
        self.assertEqual(cstat(m), 137)
        for cnpj, esperado in (("11222333000181", 111), ("11444777000161", 259)):
            m = resultado(self.pedir("CadConsultaCadastro2", cons_cad(cnpj), versao="2.00"),
                          "CadConsultaCadastro2")
            self.assertEqual(cstat(m), esperado, m)
        for nome, serv, mensagem in [
                ("ultNSU curto", "CTeDistribuicaoDFe", dist_dfe("12")),
                ("versão do cadastro", "CadConsultaCadastro2",
                 cons_cad().replace('versao="2.00"', 'versao="3.00"'))]:
            with self.subTest(nome):
                m = resultado(self.pedir(serv, mensagem, versao="2.00" if "Cad" in serv
                                         else "3.00"), serv)
                self.assertIn(cstat(m), (225, 239))


class Programa(unittest.TestCase):
    """The program on the shared TLS listener."""

    @classmethod
    def setUpClass(cls):
        cls.pasta = tempfile.mkdtemp(prefix="sefaz-prog-")
        cls.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(SUPORTE, "sefaz_simulador.py"), "--cert",
             pki("srv.crt"), "--key", pki("srv.key"), "--ca", pki("ca.crt"), "--pasta",
             cls.pasta, "--schemas", SCHEMAS], stdout=subprocess.PIPE)
        cls.porta = int(cls.proc.stdout.readline())
        with open(os.path.join(cls.pasta, "controle.porta")) as f:
            cls.controle = int(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(10)
        cls.proc.stdout.close()
        shutil.rmtree(cls.pasta, ignore_errors=True)

    def contexto(self, cert):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.load_verify_locations(pki("ca.crt"))
        if cert:
            ctx.load_cert_chain(pki(cert + ".crt"), pki(cert + ".key"))
        return ctx

    def post(self, cert, corpo, ct):
        with socket.create_connection(("127.0.0.1", self.porta), timeout=20) as bruto:
            with self.contexto(cert).wrap_socket(bruto, server_hostname="127.0.0.1") as s:
                s.sendall(b"POST /ws/CteStatusServico HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          b"Content-Type: " + ct.encode() + b"\r\nContent-Length: " +
                          str(len(corpo)).encode() + b"\r\nConnection: close\r\n\r\n" + corpo)
                resposta = b""
                while True:
                    parte = s.recv(65536)
                    if not parte:
                        return resposta
                    resposta += parte

    def test_tls_exige_certificado_do_cliente(self):
        corpo = envelope("CteStatusServico", cons_stat()).encode()
        ct = content_type("CteStatusServico")
        self.assertIn(b"<cStat>107</cStat>", self.post("cli", corpo, ct))
        for nome in (None, "estranho"):
            with self.subTest(nome or "sem certificado"):
                with self.assertRaises((ssl.SSLError, ConnectionError)):
                    self.post(nome, corpo, ct)

    def test_canal_de_controle(self):
        url = "http://127.0.0.1:%d" % self.controle
        pedido = urllib.request.Request(url + "/falhas", data=json.dumps(
            {"tipo": "cStat", "cStat": 109, "xMotivo": "Serviço Paralisado sem Previsão"}).encode(),
            method="POST")
        with urllib.request.urlopen(pedido, timeout=10) as r:
            self.assertEqual(json.load(r)["pendentes"], 1)
        resposta = self.post("cli", envelope("CteStatusServico", cons_stat()).encode(),
                             content_type("CteStatusServico"))
        self.assertIn(b"<cStat>109</cStat>", resposta)
        with open(os.path.join(self.pasta, "registro.jsonl"), encoding="utf-8") as f:
            self.assertEqual(json.loads(f.readlines()[-1])["cStat"], 109)


if __name__ == "__main__":
    unittest.main()
