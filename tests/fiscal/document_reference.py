"""Reference cases for the document-number validator.

Prints one line per case: KIND NUMBER EXPECTED. CPF and CNPJ are judged by python-stdnum,
GTIN by stdnum's EAN module; PIS, RENAVAM, CNH and the access-key digit follow their published
rules, written here on their own. EXPECTED is 1 (valid) or 0, or the digit for CHAVE.
"""

import random

from stdnum import ean
from stdnum.br import cnpj, cpf


def pis_valid(n):
    if len(n) != 11 or not n.isdigit():
        return False
    total = sum(int(d) * w for d, w in zip(n[:10], (3, 2, 9, 8, 7, 6, 5, 4, 3, 2)))
    dv = 11 - total % 11
    return int(n[10]) == (0 if dv >= 10 else dv)


def renavam_valid(n):
    if len(n) != 11 or not n.isdigit():
        return False
    body = n[:10][::-1]
    total = sum(int(d) * w for d, w in zip(body, (2, 3, 4, 5, 6, 7, 8, 9, 2, 3)))
    dv = total * 10 % 11
    return int(n[10]) == (0 if dv == 10 else dv)


def cnh_valid(n):
    if len(n) != 11 or not n.isdigit() or len(set(n)) == 1:
        return False
    digits = [int(d) for d in n]
    dv1 = sum(d * w for d, w in zip(digits, range(9, 0, -1))) % 11
    discount = 0
    if dv1 == 10:
        dv1, discount = 0, 2
    dv2 = (sum(d * w for d, w in zip(digits, range(1, 10))) - discount) % 11
    if dv2 == 10:
        dv2 = 0
    return digits[9] == dv1 and digits[10] == dv2


def key_digit(body):
    weights = [2, 3, 4, 5, 6, 7, 8, 9]
    total = sum(int(d) * weights[i % 8] for i, d in enumerate(reversed(body)))
    r = total % 11
    return 0 if r < 2 else 11 - r


rng = random.Random(2024)


def digits(count):
    return "".join(rng.choice("0123456789") for _ in range(count))


def mutations(number):
    """Every single-digit change of the number."""
    out = []
    for i, c in enumerate(number):
        for d in "0123456789":
            if d != c:
                out.append(number[:i] + d + number[i + 1:])
    return out


def emit(kind, number, ok):
    print(kind, number, 1 if ok else 0)


def valid_by_search(size, check):
    """A valid number found by completing random bodies with every possible tail."""
    while True:
        body = digits(size - 2)
        for tail in range(100):
            n = body + "%02d" % tail
            if check(n):
                return n


cases = []
for _ in range(300):
    cases.append(("CPF", valid_by_search(11, cpf.is_valid)))
    cases.append(("CNPJ", valid_by_search(14, cnpj.is_valid)))
    for size in (8, 12, 13, 14):
        g = digits(size - 1)
        cases.append(("GTIN", g + ean.calc_check_digit(g)))
    cases.append(("PIS", valid_by_search(11, pis_valid)))
    cases.append(("RENAVAM", valid_by_search(11, renavam_valid)))
    cases.append(("CNH", valid_by_search(11, cnh_valid)))

for kind, n in list(cases[:600]):
    for m in rng.sample(mutations(n), 4):
        cases.append((kind, m))
for kind, n in list(cases[600:1800]):
    cases.append((kind, rng.choice(mutations(n))))
for _ in range(300):
    cases.append(("CPF", digits(11)))
    cases.append(("CNPJ", digits(14)))
    cases.append(("PIS", digits(11)))
    cases.append(("RENAVAM", digits(11)))
    cases.append(("CNH", digits(11)))
    cases.append(("GTIN", digits(rng.choice((8, 12, 13, 14)))))
for kind, size in (("CPF", 11), ("CNPJ", 14), ("PIS", 11), ("RENAVAM", 11), ("CNH", 11),
                   ("GTIN", 13)):
    for wrong in (size - 1, size + 1):
        cases.append((kind, digits(wrong)))
    cases.append((kind, digits(size - 1) + "A"))
for size in (7, 9, 10, 11, 15):
    cases.append(("GTIN", digits(size)))
# Repeated digits: only CNH's published rule turns them away among these.
for d in "0123456789":
    cases.append(("CNH", d * 11))
# Formatted numbers: both sides drop the separators.
cases.append(("CPF", "529.982.247-25"))
cases.append(("CPF", "529.982.247-52"))
cases.append(("CNPJ", "11.222.333/0001-81"))
cases.append(("CNPJ", "11.222.333/0001-18"))

judges = {"CPF": cpf.is_valid, "CNPJ": cnpj.is_valid, "GTIN": ean.is_valid, "PIS": pis_valid,
          "RENAVAM": renavam_valid, "CNH": cnh_valid}
for kind, n in cases:
    emit(kind, n, judges[kind](n))

for _ in range(300):
    body = digits(43)
    print("CHAVE", body, key_digit(body))
