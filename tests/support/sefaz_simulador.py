#!/usr/bin/python3
"""A local stand-in for the tax authority's CT-e web services, for tests.

The logic (class Simulador) does not depend on the transport: tratar() takes the content type,
the SOAP action header and the body of one POST and returns an https_server.Response-like
Resposta. Run as a program it plugs that logic into the listener of https_server.py (TLS 1.2+,
client certificate required against --ca) and adds:

  --pasta DIR      working folder given by the test: the control port is written to
                   DIR/controle.porta, the decision log (one JSON object per request) to
                   DIR/registro.jsonl
  --schemas DIR    the official schema package (PL_CTe_300a)
  --ca-assinatura  CA that issued the signing certificates (defaults to --ca)

Every request is checked in this order, each failure answered by a rejection of its own and
logged: content type (application/soap+xml, UTF-8), well-formed XML without DOCTYPE, SOAP 1.2
envelope with one prefix bound to the SOAP 1.2 namespace on Envelope, Header and Body, the
service (by the body element's namespace) and its action, the header element and namespace,
cUF, versaoDados against the message's versao, the message by `xmllint --schema` (each CT-e's
modal and each event's detail against their own schemas; the registry and distribution
messages, which have no schema in the package, by their fields), and every signature by the
`xmlsec1` command against the signing CA.

State: batches and receipts, protocols by access key (with the document's DigestValue),
events, voided number ranges and a distribution queue by NSU.

Control channel (plain HTTP on 127.0.0.1, JSON bodies):
  POST /estado   merges settings: tMed, xObs, dhRetorno, verAplic, tpAmb (refuses the other
                 environment), cUF (the only state served), cadastros {CNPJ: {...}}, negados
                 [chave] (documents denied, 302, when their batch is processed); and primes
                 state: protocolos {chave: {cStat, xMotivo, nProt, digVal, cancelamento:
                 "antigo" (answered with the old retCancCTe), eventos [{tpEvento, nSeqEvento,
                 valor or xJust, declaracao (the namespace's declaration on procEventoCTe as
                 written, another system's form)}] (processed events of the consultation)}},
                 inutilizadas [{CNPJ, mod, serie, ano, ini, fim}], distribuicao [{"schema": ...,
                 "xml": ...}]
                 appended to the queue
  POST /falhas   one fault or a list, used once each in order by the first request of their
                 service ("servico", any when absent):
                   {"tipo": "cStat", "cStat": 108, "xMotivo": "..."}   answer with that status
                   {"tipo": "processando", "n": 3}   the batch's next 3 receipt queries get 105
                   {"tipo": "atraso", "segundos": 2}  answer late (the answer itself is normal)
                   {"tipo": "http500"}   HTTP 500 with a SOAP fault
                   {"tipo": "queda"}     close the connection without answering
                   {"tipo": "sem_resultado"}  a SOAP answer without the result element
                   {"tipo": "html"}      an HTML page with status 200
                   {"tipo": "resultado_vazio"}  the result element present and empty
                   {"tipo": "corpo_vazio"}  status 200 with an empty body
                   {"tipo": "duplicidade", "cStat": 539, "xMotivo": "..."}  a document
                                         already authorized is refused with that status and
                                         text (204 otherwise); "{chave}" in the text is its key
                   {"tipo": "resposta_perdida"}  the request is carried out (a batch also
                                         processed at once), then the connection drops
                                         without the answer
                   {"tipo": "digval_errado"}  protocols carry another digest value
                   {"tipo": "nrec", "nRec": "..."}  the batch's receipt number as given
                   {"tipo": "tMed", "tMed": -1}  the status answer's tMed as given
                   {"tipo": "protocolos", "lista": [{"doc": 0, "cStat": 302}, ...]}  the
                     batch's receipt answers exactly these protocols (see
                     _protocolos_roteirizados)
                   {"tipo": "outro_recibo", "nRec": "..."}  the next receipt answer names that
                     receipt number instead of the one asked
                   {"tipo": "outro_contribuinte", "UF": "..", "CNPJ": "..."}  the registry's
                     answer echoes that state and identification (IE, CNPJ or CPF) as asked
  GET  /estado   the state: batches, protocols, events, voided ranges, queue
"""
import base64
import datetime
import gzip
import http.server
import io
import json
import os
import re
import socketserver
import subprocess
import sys
import threading
import xml.etree.ElementTree as ET
import zipfile
import zlib

NS_SOAP12 = "http://www.w3.org/2003/05/soap-envelope"
NS_CTE = "http://www.portalfiscal.inf.br/cte"
NS_NFE = "http://www.portalfiscal.inf.br/nfe"
NS_DS = "http://www.w3.org/2000/09/xmldsig#"
VER_APLIC = "SIMULADOR-1.0"
# Requests above this size are refused before any parsing (the reception's own limit is 500 KB).
MAX_PEDIDO = 2 * 1024 * 1024
# Documents of the distribution queue per answer, as the national service does.
MAX_DOCS_DIST = 50
# Status codes of a cancelled document.
CANCELADOS = (101, 151, 155)
# Faults of the answer's content, beside the transport's.
FALHAS_RESPOSTA = ("resultado_vazio", "corpo_vazio")
UFS = {11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31, 32, 33, 35, 41, 42,
       43, 50, 51, 52, 53}


class Servico:
    def __init__(self, nome, operacao, resultado, raiz, schema, cabecalho="cteCabecMsg",
                 corpo="cteDadosMsg", ns=NS_CTE, assinado=None, acao=None):
        self.nome = nome
        self.namespace = ns + "/wsdl/" + nome
        # The registry's action is its namespace alone, without an operation.
        self.acao = acao or (self.namespace + "/" + operacao)
        self.resultado = resultado
        self.raiz = raiz
        self.schema = schema
        self.cabecalho = cabecalho
        self.corpo = corpo
        self.ns_mensagem = ns
        # Element whose Id the message's signatures reference; None: not signed.
        self.assinado = assinado


SERVICOS = [
    Servico("CteStatusServico", "cteStatusServicoCT", "cteStatusServicoCTResult",
            "consStatServCte", "consStatServCTe_v3.00.xsd"),
    Servico("CteRecepcao", "cteRecepcaoLote", "cteRecepcaoLoteResult", "enviCTe",
            "enviCTe_v3.00.xsd", assinado="infCte"),
    Servico("CteRecepcaoOS", "cteOSRecepcao", "cteOSRecepcaoResult", "CTeOS",
            "cteOS_v3.00.xsd", assinado="infCte"),
    Servico("CteRetRecepcao", "cteRetRecepcao", "cteRetRecepcaoResult", "consReciCTe",
            "consReciCTe_v3.00.xsd"),
    Servico("CteConsulta", "cteConsultaCT", "cteConsultaCTResult", "consSitCTe",
            "consSitCTe_v3.00.xsd"),
    Servico("CteInutilizacao", "cteInutilizacaoCT", "cteInutilizacaoCTResult", "inutCTe",
            "inutCTe_v3.00.xsd", assinado="infInut"),
    Servico("CteRecepcaoEvento", "cteRecepcaoEvento", "cteRecepcaoEventoResult", "eventoCTe",
            "eventoCTe_v3.00.xsd", assinado="infEvento"),
    Servico("CTeDistribuicaoDFe", "cteDistDFeInteresse", "cteDistDFeInteresseResult",
            "distDFeInt", None, cabecalho=None, corpo="cteDistDFeInteresse"),
    Servico("CadConsultaCadastro2", "consultaCadastro2", "consultaCadastro2Result", "ConsCad",
            None, cabecalho="nfeCabecMsg", corpo="nfeDadosMsg", ns=NS_NFE,
            acao=NS_NFE + "/wsdl/CadConsultaCadastro2"),
]
POR_NAMESPACE = {s.namespace: s for s in SERVICOS}

MODAIS = {"rodo": "cteModalRodoviario_v3.00.xsd", "rodoOS": "cteModalRodoviarioOS_v3.00.xsd",
          "aereo": "cteModalAereo_v3.00.xsd", "aquav": "cteModalAquaviario_v3.00.xsd",
          "duto": "cteModalDutoviario_v3.00.xsd", "ferrov": "cteModalFerroviario_v3.00.xsd",
          "multimodal": "cteMultiModal_v3.00.xsd"}
EVENTOS = {"evCancCTe": "evCancCTe_v3.00.xsd", "evCCeCTe": "evCCeCTe_v3.00.xsd",
           "evEPECCTe": "evEPECCTe_v3.00.xsd", "evRegMultimodal": "evRegMultimodal_v3.00.xsd",
           "evPrestDesacordo": "evPrestDesacordo_v3.00.xsd", "evGTV": "evGTV_v3.00.xsd",
           "evCECTe": "evCECTe_v3.00.xsd", "evCancCECTe": "evCancCECTe_v3.00.xsd"}
NOMES_EVENTO = {"110111": "Cancelamento", "110110": "Carta de Correcao",
                "110113": "EPEC", "110160": "Registro Multimodal",
                "610110": "Prestacao do Servico em Desacordo", "110170": "Informacoes da GTV"}

# Rejections of the checks: name -> (cStat, xMotivo).
REJEICOES = {
    "cabecalho": (242, "Rejeição: Elemento cteCabecMsg inexistente no SOAP Header"),
    "cUF": (409, "Rejeição: Campo cUF inexistente ou inválido no elemento cteCabecMsg do SOAP Header"),
    "uf_nao_atendida": (410, "Rejeição: UF informada no campo cUF não é atendida pelo Web Service"),
    "versaoDados": (239, "Rejeição: Cabeçalho - Versão do arquivo XML não suportada"),
    "mensagem": (244, "Rejeição: Falha na descompactação ou elemento da área de dados inesperado"),
    "schema": (215, "Rejeição: Falha no schema XML"),
    "assinatura": (297, "Rejeição: Assinatura difere do calculado"),
    "ambiente": (252, "Rejeição: Ambiente informado diverge do Ambiente de recebimento"),
    "campos": (225, "Rejeição: Falha no Schema XML do documento"),
}


class Resposta:
    """What the listener sends: status, body (bytes), content type, delay, drop."""

    def __init__(self, status=200, body=b"", content_type="application/soap+xml; charset=utf-8",
                 delay=0.0, drop=False):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.content_type = content_type
        self.delay = delay
        self.drop = drop


class Rejeicao(Exception):
    """A check failed: answered as the service's message with that status."""

    def __init__(self, nome, detalhe=""):
        super().__init__(nome)
        self.nome = nome
        self.detalhe = detalhe


class Falha(Exception):
    """A check failed before the service is known: answered as a SOAP fault."""

    def __init__(self, nome, texto, status=500, codigo="soap:Sender"):
        super().__init__(texto)
        self.nome = nome
        self.texto = texto
        self.status = status
        self.codigo = codigo


def esc(texto):
    return (str(texto).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def agora():
    return datetime.datetime.now(datetime.timezone(datetime.timedelta(hours=-3))).replace(
        microsecond=0)


def data_hora(dt=None):
    return (dt or agora()).isoformat()


def local(tag):
    return tag.rsplit("}", 1)[-1]


def filho(elemento, nome):
    """The first child of that local name, whatever its namespace."""
    for c in elemento:
        if local(c.tag) == nome:
            return c
    return None


def texto(elemento, caminho, padrao=""):
    """Text of a descendant reached by local names ("a/b")."""
    e = elemento
    for parte in caminho.split("/"):
        e = filho(e, parte) if e is not None else None
    return (e.text or "").strip() if e is not None else padrao


def fatia(bruto, nome, todas=False):
    """The element `nome` cut out of the raw text as sent (first to last of its own tags), so
    that signatures are checked over the bytes the client signed. Elements of that name must
    not nest, which holds for the messages' roots and their documents."""
    abre = re.compile(rb"<(?:[A-Za-z_][\w.-]*:)?" + nome.encode() + rb"[\s>/]")
    fecha = re.compile(rb"</(?:[A-Za-z_][\w.-]*:)?" + nome.encode() + rb"\s*>")
    partes, pos = [], 0
    while True:
        a = abre.search(bruto, pos)
        if not a:
            break
        f = fecha.search(bruto, a.end())
        if not f:
            break
        partes.append(bruto[a.start():f.end()])
        pos = f.end()
        if not todas:
            break
    return partes if todas else (partes[0] if partes else None)


class Simulador:
    def __init__(self, schemas, ca_assinatura, registro=None):
        self.schemas = schemas
        self.ca = ca_assinatura
        self.registro = open(registro, "a", encoding="utf-8") if registro else None
        self.trava = threading.Lock()
        self.n = 0
        self.falhas = []
        self.config = {"tMed": 1}
        self.lotes = {}         # nRec -> {"idLote", "cUF", "tpAmb", "documentos", "processando"}
        self.protocolos = {}    # chave -> {"nProt", "digVal", "cStat", "xMotivo", "dhRecbto", "xml"}
        self.eventos = {}       # chave -> [{"tpEvento", "nSeqEvento", "nProt", "xml"}]
        self.inutilizadas = []  # {"CNPJ", "mod", "serie", "ano", "ini", "fim", "nProt"}
        self.fila = []          # distribution queue: {"NSU", "schema", "xml"}
        self.sequencia = 0

    # ---- control ----

    def controlar(self, caminho, metodo, corpo):
        with self.trava:
            if metodo == "GET" and caminho == "/estado":
                return {"lotes": self.lotes, "protocolos": {
                    k: {c: v for c, v in p.items() if c != "xml"} for k, p in self.protocolos.items()},
                    "eventos": {k: [{c: v for c, v in e.items() if c != "xml"} for e in lista]
                                for k, lista in self.eventos.items()},
                    "inutilizadas": self.inutilizadas,
                    "fila": [{"NSU": d["NSU"], "schema": d["schema"]} for d in self.fila]}
            dados = json.loads(corpo or b"{}")
            if metodo == "POST" and caminho == "/estado":
                for d in dados.pop("distribuicao", []):
                    self._enfileirar(d["schema"], d.get("xml", ""), d.get("compactacao", "gzip"),
                                     d.get("docZip"))
                for chave, p in dados.pop("protocolos", {}).items():
                    eventos = p.pop("eventos", [])
                    p = dict({"cStat": 100, "xMotivo": "Autorizado o uso do CT-e",
                              "nProt": self._numero(chave[:2]), "digVal": ""}, **p)
                    p["xml"] = self._protocolo(chave, "2", p["digVal"], p["cStat"], p["xMotivo"],
                                               p["nProt"])
                    self.protocolos[chave] = p
                    for e in eventos:
                        self._evento_primado(chave, p, e)
                self.inutilizadas.extend(dados.pop("inutilizadas", []))
                self.config.update(dados)
                return {"ok": True}
            if metodo == "POST" and caminho == "/falhas":
                self.falhas.extend(dados if isinstance(dados, list) else [dados])
                return {"ok": True, "pendentes": len(self.falhas)}
        raise KeyError(caminho)

    def _enfileirar(self, schema, xml, compactacao="gzip", doczip=None):
        nsu = "%015d" % (len(self.fila) + 1)
        self.fila.append({"NSU": nsu, "schema": schema, "xml": xml, "compactacao": compactacao,
                          "docZip": doczip})

    @staticmethod
    def _compactar(d):
        """The docZip text of a queued document: its UTF-8 bytes packed as asked, or the text
        the test gave as it stands (hostile payloads)."""
        if d.get("docZip") is not None:
            return d["docZip"]
        dados = d["xml"].encode("utf-8")
        tipo = d.get("compactacao", "gzip")
        if tipo == "zlib":
            dados = zlib.compress(dados)
        elif tipo == "zip":
            saida = io.BytesIO()
            with zipfile.ZipFile(saida, "w", zipfile.ZIP_DEFLATED) as z:
                z.writestr("doc.xml", dados)
            dados = saida.getvalue()
        elif tipo == "bomba":
            # A small payload that unpacks far beyond any document.
            dados = gzip.compress(b"<cteProc>" + b" " * (16 << 20))
        else:
            dados = gzip.compress(dados)
        return base64.b64encode(dados).decode()

    def _falha(self, servico, tipos):
        """Takes the first pending fault of one of these kinds for the service."""
        for i, f in enumerate(self.falhas):
            if f.get("tipo") in tipos and f.get("servico") in (None, servico.nome):
                return self.falhas.pop(i)
        return None

    def _log(self, registro):
        if self.registro:
            self.registro.write(json.dumps(registro, ensure_ascii=False) + "\n")
            self.registro.flush()

    # ---- one request ----

    def tratar(self, content_type, soap_action, corpo):
        with self.trava:
            self.n += 1
            reg = {"n": self.n}
            try:
                resposta = self._tratar(content_type or "", soap_action or "", corpo, reg)
            except Falha as f:
                reg.update({"resultado": "falha", "falha": f.nome, "detalhe": f.texto})
                resposta = Resposta(f.status, self._fault(f.codigo, f.texto))
            self._log(reg)
            return resposta

    def _tratar(self, content_type, soap_action, corpo, reg):
        if len(corpo) > MAX_PEDIDO:
            raise Falha("tamanho", "Mensagem maior que o limite", 413)
        tipo, _, params = content_type.partition(";")
        parametros = dict(p.strip().split("=", 1) for p in params.split(";") if "=" in p)
        parametros = {k.lower(): v.strip('"') for k, v in parametros.items()}
        if tipo.strip().lower() != "application/soap+xml":
            raise Falha("content_type", "Content-Type não suportado: " + content_type, 415)
        if parametros.get("charset", "utf-8").lower() != "utf-8":
            raise Falha("charset", "Codificação não suportada: " + content_type, 415)
        acao = parametros.get("action") or soap_action.strip('"')

        if b"<!DOCTYPE" in corpo.upper() or b"<!ENTITY" in corpo.upper():
            raise Falha("xml", "DOCTYPE não permitido")
        try:
            raiz = ET.fromstring(corpo)
        except ET.ParseError as e:
            raise Falha("xml", "XML mal formado: %s" % e)
        if raiz.tag != "{%s}Envelope" % NS_SOAP12:
            raise Falha("envelope", "Envelope SOAP 1.2 esperado: " + raiz.tag, 500,
                        "soap:VersionMismatch")
        prefixos = {m.group(2).decode() for m in re.finditer(
            rb"<(/?)([A-Za-z_][\w.-]*):(?:Envelope|Header|Body)[\s>/]", corpo)}
        declarado = re.search(rb"xmlns:([A-Za-z_][\w.-]*)=\"" + re.escape(NS_SOAP12.encode()),
                              corpo)
        if len(prefixos) != 1 or not declarado or declarado.group(1).decode() not in prefixos:
            raise Falha("prefixo", "Envelope, Header e Body devem usar um prefixo do SOAP 1.2")
        body = filho(raiz, "Body")
        if body is None or len(body) != 1:
            raise Falha("body", "Body com um elemento esperado")
        ns_corpo = body[0].tag[1:].split("}")[0] if body[0].tag.startswith("{") else ""
        servico = POR_NAMESPACE.get(ns_corpo)
        if servico is None or local(body[0].tag) != servico.corpo:
            raise Falha("servico", "Serviço desconhecido: " + body[0].tag)
        reg["servico"] = servico.nome
        if acao != servico.acao:
            raise Falha("acao", "Action não reconhecida: " + acao)

        falha = self._falha(servico, ("atraso",))
        atraso = float(falha.get("segundos", 1)) if falha else 0.0
        falha = self._falha(servico, ("http500", "queda", "sem_resultado", "html") +
                            FALHAS_RESPOSTA)
        if falha:
            reg.update({"resultado": "falha_roteirizada", "falha": falha["tipo"]})
            return self._falha_transporte(falha["tipo"], servico, atraso)

        try:
            cabecalho = self._conferir_cabecalho(servico, raiz)
            bruto, mensagem = self._mensagem(servico, body[0], corpo)
            reg["mensagem"] = local(mensagem.tag)
            if cabecalho is not None and cabecalho["versaoDados"] != mensagem.get("versao"):
                raise Rejeicao("versaoDados", "versaoDados %s, versao %s" % (
                    cabecalho["versaoDados"], mensagem.get("versao")))
            self._validar(servico, bruto, mensagem)
            self._conferir_assinaturas(servico, bruto)
            tpamb = texto(mensagem, "tpAmb") or texto(mensagem, "infInut/tpAmb") or \
                texto(mensagem, "infEvento/tpAmb")
            if "tpAmb" in self.config and tpamb and tpamb != str(self.config["tpAmb"]):
                raise Rejeicao("ambiente", "tpAmb " + tpamb)
            cuf = cabecalho["cUF"] if cabecalho else str(self.config.get("cUF", 35))
            resposta = getattr(self, "_" + servico.nome)(mensagem, bruto, cuf, tpamb or "2", reg)
        except Rejeicao as r:
            reg.update({"resultado": "rejeicao", "rejeicao": r.nome, "detalhe": r.detalhe})
            cstat, motivo = REJEICOES[r.nome]
            resposta = self._rejeicao(servico, cstat, motivo, reg)
        reg.setdefault("resultado", "atendido")
        m = re.search(r"<cStat>(\d+)</cStat>", resposta)
        if m:
            reg["cStat"] = int(m.group(1))
        return self._perder_se_roteirizado(
            servico, reg, Resposta(200, self._envelope(servico, resposta), delay=atraso))

    def _conferir_cabecalho(self, servico, raiz):
        if servico.cabecalho is None:
            return None
        header = filho(raiz, "Header")
        cab = filho(header, servico.cabecalho) if header is not None else None
        if cab is None or cab.tag != "{%s}%s" % (servico.namespace, servico.cabecalho):
            raise Rejeicao("cabecalho", "cabeçalho ausente ou de outro namespace")
        cuf = texto(cab, "cUF")
        if not cuf.isdigit() or int(cuf) not in UFS:
            raise Rejeicao("cUF", "cUF " + cuf)
        if "cUF" in self.config and int(cuf) != int(self.config["cUF"]):
            raise Rejeicao("uf_nao_atendida", "cUF " + cuf)
        return {"cUF": cuf, "versaoDados": texto(cab, "versaoDados")}

    def _mensagem(self, servico, elemento_corpo, corpo):
        mensagem = None
        for e in elemento_corpo.iter():
            if local(e.tag) == servico.raiz:
                mensagem = e
                break
        bruto = fatia(corpo, servico.raiz)
        if mensagem is None or bruto is None or mensagem.tag != "{%s}%s" % (
                servico.ns_mensagem, servico.raiz):
            raise Rejeicao("mensagem", "mensagem %s esperada" % servico.raiz)
        return bruto, mensagem

    # ---- oracles ----

    def _xmllint(self, bruto, schema):
        r = subprocess.run(["xmllint", "--noout", "--nonet", "--schema",
                            os.path.join(self.schemas, schema), "-"],
                           input=bruto, capture_output=True, timeout=60)
        if r.returncode != 0:
            raise Rejeicao("schema", r.stderr.decode("utf-8", "replace")[-2000:])

    def _validar(self, servico, bruto, mensagem):
        if servico.schema is None:
            self._conferir_campos(servico, mensagem)
            return
        self._xmllint(bruto, servico.schema)
        ET.register_namespace("", NS_CTE)
        ET.register_namespace("ds", NS_DS)
        for modal in mensagem.iter("{%s}infModal" % NS_CTE):
            for m in modal:
                if local(m.tag) not in MODAIS:
                    raise Rejeicao("schema", "modal desconhecido: " + m.tag)
                self._xmllint(ET.tostring(m), MODAIS[local(m.tag)])
        for det in mensagem.iter("{%s}detEvento" % NS_CTE):
            for ev in det:
                if local(ev.tag) not in EVENTOS:
                    raise Rejeicao("schema", "evento desconhecido: " + ev.tag)
                self._xmllint(ET.tostring(ev), EVENTOS[local(ev.tag)])

    def _conferir_campos(self, servico, m):
        """The registry and distribution messages, which have no schema here."""
        erros = []
        if servico.raiz == "distDFeInt":
            if m.get("versao") != "1.00":
                erros.append("versao")
            if texto(m, "tpAmb") not in ("1", "2"):
                erros.append("tpAmb")
            if not texto(m, "cUFAutor").isdigit() or int(texto(m, "cUFAutor")) not in UFS:
                erros.append("cUFAutor")
            doc = texto(m, "CNPJ") or texto(m, "CPF")
            if not re.fullmatch(r"\d{14}|\d{11}", doc):
                erros.append("CNPJ/CPF")
            ult, nsu = texto(m, "distNSU/ultNSU", None), texto(m, "consNSU/NSU", None)
            if (ult is None) == (nsu is None) or not re.fullmatch(r"\d{15}", ult or nsu or ""):
                erros.append("distNSU/consNSU")
        else:
            if m.get("versao") != "2.00":
                erros.append("versao")
            if texto(m, "infCons/xServ") != "CONS-CAD":
                erros.append("xServ")
            if not re.fullmatch(r"[A-Z]{2}", texto(m, "infCons/UF")):
                erros.append("UF")
            chaves = [texto(m, "infCons/" + c) for c in ("CNPJ", "CPF", "IE")]
            if sum(1 for c in chaves if c) != 1:
                erros.append("CNPJ/CPF/IE")
        if erros:
            raise Rejeicao("campos", ", ".join(erros))

    def _conferir_assinaturas(self, servico, bruto):
        if not servico.assinado:
            return
        documentos = fatia(bruto, "CTe", todas=True) if servico.raiz == "enviCTe" else [bruto]
        if not documentos:
            raise Rejeicao("assinatura", "sem documento assinado")
        for doc in documentos:
            if b"Signature" not in doc:
                raise Rejeicao("assinatura", "documento sem assinatura")
            r = subprocess.run(["xmlsec1", "--verify", "--trusted-pem", self.ca,
                                "--id-attr:Id", servico.assinado, "/dev/stdin"],
                               input=doc, capture_output=True, timeout=60)
            if r.returncode != 0:
                raise Rejeicao("assinatura", r.stderr.decode("utf-8", "replace")[-2000:])

    # ---- answers ----

    def _envelope(self, servico, mensagem):
        return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s" '
                'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
                'xmlns:xsd="http://www.w3.org/2001/XMLSchema"><soap:Body><%s xmlns="%s">%s</%s>'
                '</soap:Body></soap:Envelope>' % (NS_SOAP12, servico.resultado, servico.namespace,
                                                  mensagem, servico.resultado))

    def _fault(self, codigo, texto_):
        return ('<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s">'
                '<soap:Body><soap:Fault><soap:Code><soap:Value>%s</soap:Value></soap:Code>'
                '<soap:Reason><soap:Text xml:lang="pt-BR">%s</soap:Text></soap:Reason>'
                '</soap:Fault></soap:Body></soap:Envelope>' % (NS_SOAP12, codigo, esc(texto_)))

    def _falha_transporte(self, tipo, servico, atraso):
        if tipo in FALHAS_RESPOSTA:
            return self._resposta_defeituosa(tipo, servico, atraso)
        if tipo == "queda":
            return Resposta(drop=True, delay=atraso)
        if tipo == "http500":
            return Resposta(500, self._fault("soap:Receiver", "Erro interno do servidor"),
                            delay=atraso)
        if tipo == "html":
            return Resposta(200, "<html><head><title>Manutenção</title></head><body>"
                                 "<h1>Serviço em manutenção</h1></body></html>",
                            "text/html; charset=utf-8", delay=atraso)
        return Resposta(200, '<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s">'
                             '<soap:Body/></soap:Envelope>' % NS_SOAP12, delay=atraso)

    def _duplicidade(self, chave):
        """The refusal of a document already authorized: 204, or the scripted one."""
        f = None
        for i, falha in enumerate(self.falhas):
            if falha.get("tipo") == "duplicidade":
                f = self.falhas.pop(i)
                break
        if not f:
            return 204, "Rejeição: Duplicidade de CT-e"
        return int(f.get("cStat", 539)), f.get("xMotivo", "").replace("{chave}", chave)

    def _resposta_defeituosa(self, tipo, servico, atraso):
        if tipo == "corpo_vazio":
            return Resposta(200, b"", delay=atraso)
        return Resposta(200, '<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="%s">'
                             '<soap:Body><%s xmlns="%s"></%s></soap:Body></soap:Envelope>'
                        % (NS_SOAP12, servico.resultado, servico.namespace, servico.resultado),
                        delay=atraso)

    def _perder_se_roteirizado(self, servico, reg, resposta):
        """The request was carried out; with a pending "resposta_perdida" its answer is lost.
        A batch is then processed at once, as the authority does on its own."""
        if not self._falha(servico, ("resposta_perdida",)):
            return resposta
        lote = self.lotes.get(reg.get("nRec"))
        for doc in (lote["documentos"] if lote else []):
            if "protocolo" not in doc:
                doc["protocolo"] = self._autorizar(doc, lote["tpAmb"])
        reg["falha"] = "resposta_perdida"
        return Resposta(drop=True, delay=resposta.delay)

    def _status_roteirizado(self, servico, cstat, motivo):
        f = self._falha(servico, ("cStat",))
        if f:
            return int(f["cStat"]), f.get("xMotivo", "Rejeição roteirizada")
        return cstat, motivo

    def _rejeicao(self, servico, cstat, motivo, reg):
        """The service's own answer message carrying a rejection."""
        cuf = str(self.config.get("cUF", 35))
        comum = "<tpAmb>2</tpAmb><verAplic>%s</verAplic>" % VER_APLIC
        if servico.nome == "CteStatusServico":
            return ('<retConsStatServCte xmlns="%s" versao="3.00">%s<cStat>%d</cStat>'
                    '<xMotivo>%s</xMotivo><cUF>%s</cUF><dhRecbto>%s</dhRecbto>'
                    '</retConsStatServCte>' % (NS_CTE, comum, cstat, esc(motivo), cuf, data_hora()))
        if servico.nome == "CteRecepcao":
            return ('<retEnviCte xmlns="%s" versao="3.00"><tpAmb>2</tpAmb><cUF>%s</cUF>'
                    '<verAplic>%s</verAplic><cStat>%d</cStat><xMotivo>%s</xMotivo></retEnviCte>'
                    % (NS_CTE, cuf, VER_APLIC, cstat, esc(motivo)))
        if servico.nome == "CteRecepcaoOS":
            return ('<retCTeOS xmlns="%s" versao="3.00"><tpAmb>2</tpAmb><cUF>%s</cUF>'
                    '<verAplic>%s</verAplic><cStat>%d</cStat><xMotivo>%s</xMotivo></retCTeOS>'
                    % (NS_CTE, cuf, VER_APLIC, cstat, esc(motivo)))
        if servico.nome == "CteRetRecepcao":
            return ('<retConsReciCTe xmlns="%s" versao="3.00">%s<nRec>%s</nRec><cStat>%d</cStat>'
                    '<xMotivo>%s</xMotivo><cUF>%s</cUF></retConsReciCTe>'
                    % (NS_CTE, comum, "0" * 15, cstat, esc(motivo), cuf))
        if servico.nome == "CteConsulta":
            return ('<retConsSitCTe xmlns="%s" versao="3.00">%s<cStat>%d</cStat>'
                    '<xMotivo>%s</xMotivo><cUF>%s</cUF></retConsSitCTe>'
                    % (NS_CTE, comum, cstat, esc(motivo), cuf))
        if servico.nome == "CteInutilizacao":
            return ('<retInutCTe xmlns="%s" versao="3.00"><infInut>%s<cStat>%d</cStat>'
                    '<xMotivo>%s</xMotivo><cUF>%s</cUF></infInut></retInutCTe>'
                    % (NS_CTE, comum, cstat, esc(motivo), cuf))
        if servico.nome == "CteRecepcaoEvento":
            return ('<retEventoCTe xmlns="%s" versao="3.00"><infEvento>%s<cOrgao>%s</cOrgao>'
                    '<cStat>%d</cStat><xMotivo>%s</xMotivo></infEvento></retEventoCTe>'
                    % (NS_CTE, comum, cuf, cstat, esc(motivo)))
        if servico.nome == "CTeDistribuicaoDFe":
            return ('<retDistDFeInt xmlns="%s" versao="1.00">%s<cStat>%d</cStat>'
                    '<xMotivo>%s</xMotivo><dhResp>%s</dhResp></retDistDFeInt>'
                    % (NS_CTE, comum, cstat, esc(motivo), data_hora()))
        return ('<retConsCad xmlns="%s" versao="2.00"><infCons><verAplic>%s</verAplic>'
                '<cStat>%d</cStat><xMotivo>%s</xMotivo><UF>SP</UF><dhCons>%s</dhCons>'
                '<cUF>%s</cUF></infCons></retConsCad>'
                % (NS_NFE, VER_APLIC, cstat, esc(motivo), data_hora(), cuf))

    def _numero(self, cuf):
        self.sequencia += 1
        return "%02d%013d" % (int(cuf) % 100, self.sequencia)

    def _protocolo(self, chave, tpamb, digval, cstat, motivo, nprot):
        # The document's digest is answered as sent, unless a fault asks for another one.
        return ('<protCTe versao="3.00"><infProt Id="CTe%s"><tpAmb>%s</tpAmb>'
                '<verAplic>%s</verAplic><chCTe>%s</chCTe><dhRecbto>%s</dhRecbto>'
                '<nProt>%s</nProt><digVal>%s</digVal><cStat>%d</cStat><xMotivo>%s</xMotivo>'
                '</infProt></protCTe>' % (nprot, tpamb, VER_APLIC, chave, data_hora(), nprot,
                                          digval, cstat, esc(motivo)))

    def _documentos(self, bruto, servico):
        """Key and digest of each signed CT-e of a batch (or of the one CT-e OS)."""
        docs = fatia(bruto, "CTe", todas=True) if servico.raiz == "enviCTe" else [bruto]
        saida = []
        for d in docs:
            doc = ET.fromstring(d)
            inf = filho(doc, "infCte")
            chave = (inf.get("Id") or "")[3:] if inf is not None else ""
            digest = ""
            for e in doc.iter("{%s}DigestValue" % NS_DS):
                digest = (e.text or "").strip()
            saida.append({"chave": chave, "digVal": digest})
        return saida

    @staticmethod
    def _digval(digval, errado):
        """The digest as sent, or one of the same size that differs, when a fault asks so."""
        if not errado:
            return digval
        bruto = bytearray(base64.b64decode(digval or "AAAA"))
        bruto[0] ^= 0xFF
        return base64.b64encode(bytes(bruto)).decode()

    def _autorizar(self, doc, tpamb, digval_errado=False):
        """The protocol of one document: 100 (302 when denied), or 204 for a key already
        authorised."""
        chave = doc["chave"]
        if chave in self.protocolos:
            cstat, motivo = self._duplicidade(chave)
            return self._protocolo(chave, tpamb, doc["digVal"], cstat, motivo,
                                   self._numero(chave[:2]))
        nprot = self._numero(chave[:2])
        digval = self._digval(doc["digVal"], digval_errado)
        cstat, motivo = 100, "Autorizado o uso do CT-e"
        if chave in self.config.get("negados", []):
            cstat, motivo = 302, "Uso Denegado: Irregularidade fiscal do remetente"
        xml = self._protocolo(chave, tpamb, digval, cstat, motivo, nprot)
        self.protocolos[chave] = {"nProt": nprot, "digVal": doc["digVal"], "cStat": cstat,
                                  "xMotivo": motivo, "xml": xml}
        return xml

    def _CteStatusServico(self, m, bruto, cuf, tpamb, reg):
        cstat, motivo = self._status_roteirizado(SERVICOS[0], 107, "Serviço em Operação")
        f = self._falha(SERVICOS[0], ("tMed",))
        tmed = f["tMed"] if f else self.config.get("tMed", 1)
        extra = ""
        if self.config.get("dhRetorno"):
            extra += "<dhRetorno>%s</dhRetorno>" % esc(self.config["dhRetorno"])
        if self.config.get("xObs"):
            extra += "<xObs>%s</xObs>" % esc(self.config["xObs"])
        return ('<retConsStatServCte xmlns="%s" versao="3.00"><tpAmb>%s</tpAmb>'
                '<verAplic>%s</verAplic><cStat>%d</cStat><xMotivo>%s</xMotivo><cUF>%s</cUF>'
                '<dhRecbto>%s</dhRecbto><tMed>%s</tMed>%s</retConsStatServCte>'
                % (NS_CTE, tpamb, esc(self.config.get("verAplic", VER_APLIC)), cstat, esc(motivo),
                   cuf, data_hora(), tmed, extra))

    def _CteRecepcao(self, m, bruto, cuf, tpamb, reg):
        servico = SERVICOS[1]
        cstat, motivo = self._status_roteirizado(servico, 103, "Lote recebido com sucesso")
        if cstat != 103:
            return self._rejeicao(servico, cstat, motivo, reg)
        f = self._falha(servico, ("nrec",))
        nrec = f["nRec"] if f else self._numero(cuf)
        p = self._falha(servico, ("processando",))
        self.lotes[nrec] = {"idLote": texto(m, "idLote"), "cUF": cuf, "tpAmb": tpamb,
                            "documentos": self._documentos(bruto, servico),
                            "processando": int(p.get("n", 1)) if p else 0,
                            # Told at reception, shown in the protocols of the receipt.
                            "digval_errado": bool(self._falha(servico, ("digval_errado",)))}
        reg["nRec"] = nrec
        return ('<retEnviCte xmlns="%s" versao="3.00"><tpAmb>%s</tpAmb><cUF>%s</cUF>'
                '<verAplic>%s</verAplic><cStat>103</cStat><xMotivo>%s</xMotivo><infRec>'
                '<nRec>%s</nRec><dhRecbto>%s</dhRecbto><tMed>%s</tMed></infRec></retEnviCte>'
                % (NS_CTE, tpamb, cuf, VER_APLIC, esc(motivo), esc(nrec), data_hora(),
                   max(0, min(9999, int(self.config.get("tMed", 1))))))

    def _CteRecepcaoOS(self, m, bruto, cuf, tpamb, reg):
        """The CT-e OS is answered at once with its protocol."""
        servico = SERVICOS[2]
        cstat, motivo = self._status_roteirizado(servico, 100, "Autorizado o uso do CT-e")
        prot = ""
        if cstat == 100:
            errado = bool(self._falha(servico, ("digval_errado",)))
            prot = self._autorizar(self._documentos(bruto, servico)[0], tpamb, errado)
        return ('<retCTeOS xmlns="%s" versao="3.00"><tpAmb>%s</tpAmb><cUF>%s</cUF>'
                '<verAplic>%s</verAplic><cStat>%d</cStat><xMotivo>%s</xMotivo>%s</retCTeOS>'
                % (NS_CTE, tpamb, cuf, VER_APLIC, cstat, esc(motivo), prot))

    def _CteRetRecepcao(self, m, bruto, cuf, tpamb, reg):
        servico = SERVICOS[3]
        nrec = texto(m, "nRec")
        lote = self.lotes.get(nrec)
        cstat, motivo = self._status_roteirizado(servico, 104, "Lote processado")
        protocolos = ""
        if lote is None and cstat == 104:
            cstat, motivo = 106, "Lote não localizado"
        elif cstat == 104 and lote["processando"] > 0:
            lote["processando"] -= 1
            cstat, motivo = 105, "Lote em processamento"
        elif cstat == 104 and self._protocolos_roteirizados(servico, lote, tpamb) is not None:
            protocolos = lote["roteirizados"]
        elif cstat == 104:
            errado = lote.pop("digval_errado", False) or bool(
                self._falha(servico, ("digval_errado",)))
            for doc in lote["documentos"]:
                # A batch asked again answers the protocols it got the first time.
                if "protocolo" not in doc:
                    doc["protocolo"] = self._autorizar(doc, tpamb, errado)
                protocolos += doc["protocolo"]
        outro = self._falha(servico, ("outro_recibo",))
        if outro:
            nrec = outro.get("nRec", nrec)
        return ('<retConsReciCTe xmlns="%s" versao="3.00"><tpAmb>%s</tpAmb><verAplic>%s</verAplic>'
                '<nRec>%s</nRec><cStat>%d</cStat><xMotivo>%s</xMotivo><cUF>%s</cUF>%s'
                '</retConsReciCTe>' % (NS_CTE, tpamb, VER_APLIC, esc(nrec), cstat, esc(motivo),
                                       cuf, protocolos))

    def _protocolos_roteirizados(self, servico, lote, tpamb):
        """The protocols a "protocolos" fault scripts for a batch, kept in the batch; None
        without one. Each entry: {"doc": i (the batch's i-th document), "cStat": 100,
        "prefixo": "", "sufixo": "", "tpAmb": the request's} (the key written between prefix
        and suffix), or {"chCTe": "..."} for a key of its own."""
        f = self._falha(servico, ("protocolos",))
        if not f:
            return lote.get("roteirizados")
        saida = ""
        for p in f["lista"]:
            doc = lote["documentos"][p["doc"]] if "doc" in p else {"chave": "", "digVal": ""}
            chave = p.get("chCTe", p.get("prefixo", "") + doc["chave"] + p.get("sufixo", ""))
            cstat = int(p.get("cStat", 100))
            motivo = "Autorizado o uso do CT-e" if cstat == 100 else "Uso Denegado"
            saida += self._protocolo(esc(chave), str(p.get("tpAmb", tpamb)), doc["digVal"],
                                     cstat, motivo, self._numero(lote["cUF"]))
        lote["roteirizados"] = saida
        return saida

    def _CteConsulta(self, m, bruto, cuf, tpamb, reg):
        servico = SERVICOS[4]
        chave = texto(m, "chCTe")
        p = self.protocolos.get(chave)
        cstat, motivo = (p["cStat"], p["xMotivo"]) if p else (217, "Rejeição: CT-e não consta na "
                                                                   "base de dados da SEFAZ")
        cstat, motivo = self._status_roteirizado(servico, cstat, motivo)
        corpo = ""
        if p:
            errado = bool(self._falha(servico, ("digval_errado",)))
            # A cancelled document still answers its authorisation; a denied one its denial.
            pstat, pmotivo = (100, "Autorizado o uso do CT-e") if p["cStat"] in CANCELADOS \
                else (p["cStat"], p["xMotivo"])
            corpo = self._protocolo(chave, tpamb, self._digval(p["digVal"], errado), pstat,
                                    pmotivo, p["nProt"])
            if p.get("cancelamento") == "antigo":
                # The stand-alone cancellation of the old layouts.
                corpo += ('<retCancCTe versao="2.00"><infCanc Id="ID%s"><tpAmb>%s</tpAmb>'
                          '<verAplic>%s</verAplic><cStat>101</cStat><xMotivo>%s</xMotivo>'
                          '<cUF>%s</cUF><chCTe>%s</chCTe><dhRecbto>%s</dhRecbto>'
                          '<nProt>%s</nProt></infCanc></retCancCTe>'
                          % (p.setdefault("nProtCanc", self._numero(cuf)), tpamb, VER_APLIC,
                             esc(p["xMotivo"]), cuf, chave, data_hora(), p["nProtCanc"]))
            for e in self.eventos.get(chave, []):
                corpo += '<procEventoCTe versao="3.00">%s</procEventoCTe>' % e["xml"]
        return ('<retConsSitCTe xmlns="%s" versao="3.00"><tpAmb>%s</tpAmb><verAplic>%s</verAplic>'
                '<cStat>%d</cStat><xMotivo>%s</xMotivo><cUF>%s</cUF>%s</retConsSitCTe>'
                % (NS_CTE, tpamb, VER_APLIC, cstat, esc(motivo), cuf, corpo))

    def _evento_primado(self, chave, p, e):
        """A processed event of a primed document, as the consultation answers it: a
        correction letter (110110, text in "valor") or a cancellation (110111, "xJust")."""
        tp = str(e.get("tpEvento", "110110"))
        seq = str(e.get("nSeqEvento", 1))
        cuf = chave[:2]
        if tp == "110111":
            det = ("<evCancCTe><descEvento>Cancelamento</descEvento><nProt>%s</nProt>"
                   "<xJust>%s</xJust></evCancCTe>" % (p["nProt"], esc(e.get("xJust", "Erro"))))
            p.update({"cStat": 101, "xMotivo": "Cancelamento de CT-e homologado"})
        else:
            det = ("<evCCeCTe><descEvento>Carta de Correcao</descEvento><infCorrecao>"
                   "<grupoAlterado>compl</grupoAlterado><campoAlterado>xObs</campoAlterado>"
                   "<valorAlterado>%s</valorAlterado></infCorrecao><xCondUso>A Carta de Correcao"
                   "</xCondUso></evCCeCTe>" % esc(e.get("valor", "Corrigido")))
        nprot = self._numero(cuf)
        declaracao = e.get("declaracao", 'xmlns="%s"' % NS_CTE)
        xml = ('<procEventoCTe %s versao="3.00"><eventoCTe versao="3.00"><infEvento '
               'Id="ID%s%s%02d"><cOrgao>%s</cOrgao><tpAmb>2</tpAmb><CNPJ>%s</CNPJ>'
               '<chCTe>%s</chCTe><dhEvento>%s</dhEvento><tpEvento>%s</tpEvento>'
               '<nSeqEvento>%s</nSeqEvento><detEvento versaoEvento="3.00">%s</detEvento>'
               '</infEvento></eventoCTe><retEventoCTe versao="3.00"><infEvento><tpAmb>2</tpAmb>'
               '<verAplic>%s</verAplic><cOrgao>%s</cOrgao><cStat>135</cStat>'
               '<xMotivo>Evento registrado e vinculado a CT-e</xMotivo><chCTe>%s</chCTe>'
               '<tpEvento>%s</tpEvento><xEvento>%s</xEvento><nSeqEvento>%s</nSeqEvento>'
               '<dhRegEvento>%s</dhRegEvento><nProt>%s</nProt></infEvento></retEventoCTe>'
               '</procEventoCTe>'
               % (declaracao, tp, chave, int(seq), cuf, chave[6:20], chave, data_hora(), tp, seq,
                  det,
                  VER_APLIC, cuf, chave, tp, NOMES_EVENTO.get(tp, "Evento"), seq, data_hora(),
                  nprot))
        self.eventos.setdefault(chave, []).append(
            {"tpEvento": tp, "nSeqEvento": seq, "nProt": nprot, "xml": xml})

    def _CteInutilizacao(self, m, bruto, cuf, tpamb, reg):
        servico = SERVICOS[5]
        inf = filho(m, "infInut")
        faixa = {c: texto(inf, c) for c in ("CNPJ", "mod", "serie", "ano")}
        ini, fim = int(texto(inf, "nCTIni")), int(texto(inf, "nCTFin"))
        cstat, motivo = 102, "Inutilização de número homologado"
        if ini > fim:
            cstat, motivo = 453, "Rejeição: Ano de inutilização não pode ser superior ao Ano atual"
        for u in self.inutilizadas:
            if all(u[c] == v for c, v in faixa.items()) and not (fim < u["ini"] or ini > u["fim"]):
                cstat, motivo = 256, ("Rejeição: Uma numeração da faixa já está inutilizada na "
                                      "Base de dados da SEFAZ")
        cstat, motivo = self._status_roteirizado(servico, cstat, motivo)
        extra = ""
        if cstat == 102:
            nprot = self._numero(cuf)
            self.inutilizadas.append(dict(faixa, ini=ini, fim=fim, nProt=nprot))
            extra = ("<ano>%s</ano><CNPJ>%s</CNPJ><mod>%s</mod><serie>%s</serie>"
                     "<nCTIni>%d</nCTIni><nCTFin>%d</nCTFin><dhRecbto>%s</dhRecbto>"
                     "<nProt>%s</nProt>" % (faixa["ano"], faixa["CNPJ"], faixa["mod"],
                                            faixa["serie"], ini, fim, data_hora(), nprot))
        return ('<retInutCTe xmlns="%s" versao="3.00"><infInut><tpAmb>%s</tpAmb>'
                '<verAplic>%s</verAplic><cStat>%d</cStat><xMotivo>%s</xMotivo><cUF>%s</cUF>%s'
                '</infInut></retInutCTe>' % (NS_CTE, tpamb, VER_APLIC, cstat, esc(motivo), cuf,
                                             extra))

    def _CteRecepcaoEvento(self, m, bruto, cuf, tpamb, reg):
        servico = SERVICOS[6]
        inf = filho(m, "infEvento")
        chave, tp, seq = texto(inf, "chCTe"), texto(inf, "tpEvento"), texto(inf, "nSeqEvento")
        corgao = texto(inf, "cOrgao")
        p = self.protocolos.get(chave)
        duplicado = any(e["tpEvento"] == tp and e["nSeqEvento"] == seq
                        for e in self.eventos.get(chave, []))
        if p is None and tp == "110113" and not duplicado:
            # An EPEC comes before the CT-e reaches the authority.
            cstat, motivo = 136, "Evento registrado, mas não vinculado a CT-e"
        elif p is None:
            cstat, motivo = 217, "Rejeição: CT-e não consta na base de dados da SEFAZ"
        elif duplicado:
            cstat, motivo = 631, "Rejeição: Duplicidade de evento"
        elif p["cStat"] == 101 and tp == "110111":
            cstat, motivo = 218, "Rejeição: CT-e já está cancelado na base de dados da SEFAZ"
        else:
            cstat, motivo = 135, "Evento registrado e vinculado a CT-e"
        cstat, motivo = self._status_roteirizado(servico, cstat, motivo)
        extra = ""
        if cstat in (134, 135, 136):
            nprot = self._numero(cuf)
            extra = ("<chCTe>%s</chCTe><tpEvento>%s</tpEvento><xEvento>%s</xEvento>"
                     "<nSeqEvento>%s</nSeqEvento><dhRegEvento>%s</dhRegEvento><nProt>%s</nProt>"
                     % (chave, tp, NOMES_EVENTO.get(tp, "Evento"), seq, data_hora(), nprot))
        ret = ('<retEventoCTe xmlns="%s" versao="3.00"><infEvento><tpAmb>%s</tpAmb>'
               '<verAplic>%s</verAplic><cOrgao>%s</cOrgao><cStat>%d</cStat>'
               '<xMotivo>%s</xMotivo>%s</infEvento></retEventoCTe>'
               % (NS_CTE, tpamb, VER_APLIC, corgao, cstat, esc(motivo), extra))
        if extra:
            evento = bruto.decode("utf-8")
            proc = ('<procEventoCTe xmlns="%s" versao="3.00">%s%s</procEventoCTe>'
                    % (NS_CTE, re.sub(r'^<eventoCTe xmlns="[^"]*"', "<eventoCTe", evento),
                       ret.replace(' xmlns="%s"' % NS_CTE, "")))
            # The consultation answer holds each processed event as the one element of a
            # procEventoCTe of its own, as its schema's wildcard allows.
            self.eventos.setdefault(chave, []).append(
                {"tpEvento": tp, "nSeqEvento": seq, "nProt": nprot, "xml": proc})
            if tp == "110111":
                p.update({"cStat": 101, "xMotivo": "Cancelamento de CT-e homologado"})
            self._enfileirar("procEventoCTe_v3.00.xsd",
                             '<?xml version="1.0" encoding="UTF-8"?>' + proc)
        return ret

    def _CTeDistribuicaoDFe(self, m, bruto, cuf, tpamb, reg):
        servico = SERVICOS[7]
        ult = texto(m, "distNSU/ultNSU", None)
        if ult is not None:
            docs = [d for d in self.fila if d["NSU"] > ult][:MAX_DOCS_DIST]
        else:
            docs = [d for d in self.fila if d["NSU"] == texto(m, "consNSU/NSU")]
        cstat, motivo = (138, "Documento(s) localizado(s)") if docs else (
            137, "Nenhum documento localizado")
        cstat, motivo = self._status_roteirizado(servico, cstat, motivo)
        maior = self.fila[-1]["NSU"] if self.fila else "0" * 15
        ultimo = docs[-1]["NSU"] if docs else (ult if ult is not None else maior)
        lote = ""
        if docs:
            lote = "<loteDistDFeInt>" + "".join(
                '<docZip NSU="%s" schema="%s">%s</docZip>' % (
                    d["NSU"], esc(d["schema"]), self._compactar(d))
                for d in docs) + "</loteDistDFeInt>"
        return ('<retDistDFeInt xmlns="%s" versao="1.00"><tpAmb>%s</tpAmb><verAplic>%s</verAplic>'
                '<cStat>%d</cStat><xMotivo>%s</xMotivo><dhResp>%s</dhResp><ultNSU>%s</ultNSU>'
                '<maxNSU>%s</maxNSU>%s</retDistDFeInt>'
                % (NS_CTE, tpamb, VER_APLIC, cstat, esc(motivo), data_hora(), ultimo, maior, lote))

    def _CadConsultaCadastro2(self, m, bruto, cuf, tpamb, reg):
        servico = SERVICOS[8]
        uf = texto(m, "infCons/UF")
        chave = texto(m, "infCons/CNPJ") or texto(m, "infCons/CPF") or texto(m, "infCons/IE")
        cad = self.config.get("cadastros", {}).get(chave)
        cstat, motivo = (111, "Consulta cadastro com uma ocorrência") if cad else (
            259, "Rejeição: CNPJ da consulta não cadastrado como contribuinte na UF")
        cstat, motivo = self._status_roteirizado(servico, cstat, motivo)
        inf = ""
        if cad and cstat in (111, 112):
            inf = "<infCad>" + "".join("<%s>%s</%s>" % (k, esc(v), k) for k, v in cad.items()) \
                + "</infCad>"
        # The identification the answer echoes: none, unless a fault gives one.
        eco = ""
        outro = self._falha(servico, ("outro_contribuinte",))
        if outro:
            uf = outro.get("UF", uf)
            eco = "".join("<%s>%s</%s>" % (c, esc(outro[c]), c) for c in ("IE", "CNPJ", "CPF")
                          if c in outro)
        return ('<retConsCad xmlns="%s" versao="2.00"><infCons><verAplic>%s</verAplic>'
                '<cStat>%d</cStat><xMotivo>%s</xMotivo><UF>%s</UF>%s<dhCons>%s</dhCons>'
                '<cUF>%s</cUF>%s</infCons></retConsCad>'
                % (NS_NFE, VER_APLIC, cstat, esc(motivo), esc(uf), eco, data_hora(), cuf, inf))


# ---- the program ----

def _controle(simulador, pasta):
    class Controle(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _responder(self, metodo):
            tamanho = int(self.headers.get("Content-Length", "0") or "0")
            corpo = self.rfile.read(min(tamanho, MAX_PEDIDO))
            try:
                saida, status = simulador.controlar(self.path, metodo, corpo), 200
            except (KeyError, ValueError) as e:
                saida, status = {"erro": str(e)}, 400
            dados = json.dumps(saida).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(dados)))
            self.end_headers()
            self.wfile.write(dados)

        def do_GET(self):
            self._responder("GET")

        def do_POST(self):
            self._responder("POST")

    servidor = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Controle)
    servidor.daemon_threads = True
    threading.Thread(target=servidor.serve_forever, daemon=True).start()
    temporario = os.path.join(pasta, "controle.porta.tmp")
    with open(temporario, "w") as f:
        f.write("%d\n" % servidor.server_address[1])
    os.replace(temporario, os.path.join(pasta, "controle.porta"))


def main():
    # The tests leave nothing behind in the source tree.
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import https_server

    parser = https_server.argument_parser("CT-e tax-authority simulator")
    parser.add_argument("--pasta", required=True)
    parser.add_argument("--schemas", required=True)
    parser.add_argument("--ca-assinatura")
    args = parser.parse_args()
    simulador = Simulador(args.schemas, args.ca_assinatura or args.ca,
                          os.path.join(args.pasta, "registro.jsonl"))
    _controle(simulador, args.pasta)

    def tratar(pedido):
        r = simulador.tratar(pedido.header("Content-Type"), pedido.header("SOAPAction"),
                             pedido.body)
        return https_server.Response(status=r.status, body=r.body, content_type=r.content_type,
                                     delay=r.delay, drop=r.drop)

    https_server.serve(tratar, args)


if __name__ == "__main__":
    main()
