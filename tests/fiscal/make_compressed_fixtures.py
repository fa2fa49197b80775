"""Writes compressed fixtures and their expected contents into the folder given as argument.

Every fixture is listed in manifest.txt as "<compressed file> <expected file>", so the C++ test
needs no knowledge of how each one was made.
"""
import gzip
import io
import os
import random
import struct
import subprocess
import sys
import zipfile
import zlib

out = sys.argv[1]
manifest = []


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def add(name, packed, plain):
    write(name, packed)
    write(name + ".plain", plain)
    manifest.append((name, name + ".plain"))


rng = random.Random(20240601)
text = ("<cteProc versao=\"3.00\"><CTe><infCte>Transporte rodoviário de carga</infCte></CTe>"
        "</cteProc>\n").encode("utf-8") * 900
noise = bytes(rng.getrandbits(8) for _ in range(70000))
payloads = {
    "empty": b"",
    "one": b"A",
    "text": text,
    "noise": noise,
    "exact65535": (text + noise)[:65535],
    "over65535": (noise + text)[:65536],
}


def raw_deflate(data, level=6):
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def gzip_member(data, flags, extra=b"", name=b"", comment=b"", hcrc=None):
    header = struct.pack("<BBBBIBB", 0x1F, 0x8B, 8, flags, 1700000000, 0, 3)
    if flags & 0x04:
        header += struct.pack("<H", len(extra)) + extra
    if flags & 0x08:
        header += name + b"\0"
    if flags & 0x10:
        header += comment + b"\0"
    if flags & 0x02:
        # The reader does not check the header CRC: a wrong one must be accepted too.
        header += struct.pack("<H", hcrc if hcrc is not None else zlib.crc32(header) & 0xFFFF)
    trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xFFFFFFFF)
    return header + raw_deflate(data) + trailer


class Unseekable(io.RawIOBase):
    """Forces zipfile to write a data descriptor after each entry."""

    def __init__(self):
        self.buf = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.buf += b
        return len(b)


for key, data in payloads.items():
    add(f"{key}.gz", gzip.compress(data), data)
    add(f"{key}.z9c", zlib.compress(data, 6), data)
    add(f"{key}.zda", zlib.compress(data, 9), data)
    add(f"{key}.z01", zlib.compress(data, 1), data)
    for flags in (0x04, 0x08, 0x10, 0x02, 0x1E):
        add(f"{key}.flags{flags:02x}.gz",
            gzip_member(data, flags, extra=b"AP\x04\x00abcd", name=b"nota_fiscal.xml",
                        comment=b"coment\xe1rio"), data)
    add(f"{key}.badhcrc.gz", gzip_member(data, 0x02, hcrc=0xBEEF), data)
    # A name holding a byte that looks like a header field must not confuse the reader.
    add(f"{key}.oddname.gz", gzip_member(data, 0x08, name=b"\x1f\x8b\x08x"), data)

    for method, tag in ((zipfile.ZIP_DEFLATED, "deflated"), (zipfile.ZIP_STORED, "stored")):
        b = io.BytesIO()
        with zipfile.ZipFile(b, "w", method) as z:
            z.writestr("primeiro.xml", data)
            z.writestr("segundo.xml", b"second entry must not be taken")
        add(f"{key}.{tag}.zip", b.getvalue(), data)
        u = Unseekable()
        with zipfile.ZipFile(u, "w", method) as z:
            with z.open("primeiro.xml", "w") as f:
                f.write(data)
            z.writestr("segundo.xml", b"second entry must not be taken")
        assert bytes(u.buf[6:8]) == b"\x08\x00", "data descriptor flag expected"
        add(f"{key}.{tag}.descriptor.zip", bytes(u.buf), data)

    # The command-line tools, as a second opinion on the formats.
    src = os.path.join(out, f"{key}.src")
    write(f"{key}.src", data)
    add(f"{key}.cmd.gz", subprocess.run(["gzip", "-c", "-9", src], check=True,
                                        capture_output=True).stdout, data)
    add(f"{key}.cmd-n.gz", subprocess.run(["gzip", "-c", "-n", src], check=True,
                                          capture_output=True).stdout, data)
    # zip writing to a pipe streams the entry with a data descriptor.
    zipped = subprocess.run(["zip", "-q", "-", "-"], input=data, check=True,
                            capture_output=True).stdout
    add(f"{key}.cmd.zip", zipped, data)
    os.remove(src)

with open(os.path.join(out, "manifest.txt"), "w") as f:
    for name, plain in manifest:
        f.write(f"{name} {plain}\n")

# Archives that must be refused.
b = io.BytesIO()
zipfile.ZipFile(b, "w").close()
write("no-entries.zip", b.getvalue())
b = io.BytesIO()
with zipfile.ZipFile(b, "w", zipfile.ZIP_BZIP2) as z:
    z.writestr("a.xml", text)
write("bzip2.zip", b.getvalue())
b = io.BytesIO()
with zipfile.ZipFile(b, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("a.xml", text)
write("single.zip", b.getvalue())
