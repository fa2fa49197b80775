#!/usr/bin/env python3
"""A stand-in for the integration program: takes command documents from an input folder and
writes its answers into an output folder.

usage: integrador.py INPUT OUTPUT [--so-renovados]

It reads only names ending in ".xml" and reports on standard output, one line each:
  LIDO <name> <1 when the document was whole, else 0>
  RESPONDIDO <session>
Answers are written in two pieces with a pause between them, as a writer that holds no lock on
the file would. With --so-renovados it leaves alone every command not yet written again under
a renewed name (one more "-" and the time after the session).

The test-support fixture expects a server: the first line is the port of a listening socket on
127.0.0.1, which serves nothing. Stopped by SIGTERM.
"""
import os
import signal
import socket
import sys
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape


def answer(root):
    session = root.findtext('Identificador/Valor')
    metodo = root.find('Componente/Metodo')
    nome = metodo.get('Nome')
    params = [(p.findtext('Nome') or '', p.findtext('Valor') or '')
              for p in metodo.findall('Parametros/Parametro')]
    if nome == 'EnviarPagamento':
        valores = dict(params)
        body = ('<IntegradorResposta><Codigo>AP</Codigo><Valor>Pagamento recebido</Valor>'
                '</IntegradorResposta>'
                '<IDPagamento>%d</IDPagamento><Mensagem>%s</Mensagem>'
                '<StatusPagamento>%s</StatusPagamento>' % (
                    int(session) + 1, escape(valores.get('ValorTotalVenda', '')),
                    escape(valores.get('ChaveRequisicao', ''))))
    else:
        campos = [root.find('Componente').get('Nome'), nome] + ['%s=%s' % p for p in params]
        body = '<Resposta><retorno>%s</retorno></Resposta>' % escape('|'.join(campos))
    text = ('<?xml version="1.0" encoding="UTF-8"?><Integrador><Identificador><Valor>%s</Valor>'
            '</Identificador>%s</Integrador>' % (session, body))
    return session, text.encode('utf-8')


def main():
    entrada, saida = sys.argv[1], sys.argv[2]
    so_renovados = '--so-renovados' in sys.argv
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    sock = socket.socket()
    sock.bind(('127.0.0.1', 0))
    sock.listen(4)
    print(sock.getsockname()[1], flush=True)
    while True:
        time.sleep(0.005)
        for nome in sorted(os.listdir(entrada)):
            if not nome.endswith('.xml'):
                continue
            if so_renovados and nome.count('-') < 3:
                continue
            caminho = os.path.join(entrada, nome)
            try:
                with open(caminho, 'rb') as f:
                    dados = f.read()
            except OSError:
                continue
            try:
                root = ET.fromstring(dados.decode('cp1252'))
                inteiro = 1
            except ET.ParseError:
                root = None
                inteiro = 0
            print('LIDO %s %d' % (nome, inteiro), flush=True)
            os.remove(caminho)
            if root is None:
                continue
            session, texto = answer(root)
            destino = os.path.join(saida, 'resposta-%s.xml' % session)
            meio = len(texto) // 2
            with open(destino, 'wb') as f:
                f.write(texto[:meio])
                f.flush()
                time.sleep(0.3)
                f.write(texto[meio:])
            print('RESPONDIDO %s' % session, flush=True)


if __name__ == '__main__':
    main()
