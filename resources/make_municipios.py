#!/usr/bin/env python3
"""Writes the built-in municipality list (Municipios.csv, UTF-8, LF line ends) from the IBGE
list of the 5,570 municipalities (tab-separated: cMun, cUF, UF, xMun, one header line).

    python3 resources/make_municipios.py <municipios-ibge.tsv> > resources/Municipios.csv

The columns are those of the workstation's table TABELA_MUNC and of its import command:
CODMUNCIBGE, MUNC, GRAFIA_ALTERNATIVA (empty), GRAFIA_SEM_ACENTO (the name without its accents,
in capitals) and CODUF. The list is product data: it is generated once and committed; run this
again only when the IBGE list changes.
"""
import csv
import io
import sys
import unicodedata


def sem_acento(nome):
    decomposto = unicodedata.normalize("NFD", nome)
    return "".join(c for c in decomposto if not unicodedata.combining(c)).upper()


def main():
    with open(sys.argv[1], encoding="utf-8", newline="") as f:
        linhas = list(csv.reader(f, delimiter="\t"))
    if linhas[0] != ["cMun", "cUF", "UF", "xMun"]:
        sys.exit("unexpected header: %r" % (linhas[0],))
    saida = io.StringIO()
    w = csv.writer(saida, lineterminator="\n")
    w.writerow(["CODMUNCIBGE", "MUNC", "GRAFIA_ALTERNATIVA", "GRAFIA_SEM_ACENTO", "CODUF"])
    codigos = set()
    for cmun, cuf, _uf, nome in linhas[1:]:
        if len(cmun) != 7 or not cmun.isdigit() or cmun[:2] != cuf or cmun in codigos:
            sys.exit("bad line: %s" % cmun)
        codigos.add(cmun)
        w.writerow([cmun, nome, "", sem_acento(nome), cuf])
    sys.stdout.buffer.write(saida.getvalue().encode("utf-8"))


if __name__ == "__main__":
    main()
