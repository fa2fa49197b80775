#include "fiscal/Decompress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "tests/fiscal/TestFiles.h"

namespace fiscal {
namespace {

using test::ReadBytes;
using test::ScratchDir;

struct Fixture {
  std::string name;
  std::string packed;
  std::string plain;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::stringstream MemoryStream(const std::string& bytes = {}) {
  return std::stringstream(bytes, std::ios::in | std::ios::out | std::ios::binary);
}

// Fixtures come from python3's gzip, zlib and zipfile and the gzip and zip commands, made once
// for the whole suite.
class DecompressFixtures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<ScratchDir>();
    std::string out;
    const int rc = test::RunCommand(
        "/usr/bin/python3 " +
            test::Quote(std::string(TRELM_TEST_DIR) + "/make_compressed_fixtures.py") + " " +
            test::Quote(dir_->Path().string()),
        &out);
    ASSERT_EQ(rc, 0) << out;
    std::istringstream manifest(ReadBytes(dir_->Path() / "manifest.txt"));
    std::string packed, plain;
    while (manifest >> packed >> plain)
      fixtures_.push_back(
          {packed, ReadBytes(dir_->Path() / packed), ReadBytes(dir_->Path() / plain)});
  }
  static void TearDownTestSuite() {
    fixtures_.clear();
    dir_.reset();
  }
  static std::string File(const std::string& name) { return ReadBytes(dir_->Path() / name); }

  static std::vector<Fixture> Select(const std::string& tail) {
    std::vector<Fixture> out;
    for (const auto& f : fixtures_)
      if (EndsWith(f.name, tail)) out.push_back(f);
    return out;
  }

  static inline std::unique_ptr<ScratchDir> dir_;
  static inline std::vector<Fixture> fixtures_;
};

// Runs a Python script with the folder as its argument; a failure shows what it wrote.
void RunPython(const std::string& script, const std::string& folder) {
  std::string out;
  ASSERT_EQ(test::RunCommand(
                "/usr/bin/python3 -c " + test::Quote(script) + " " + test::Quote(folder), &out),
            0)
      << out;
}

TEST_F(DecompressFixtures, EveryFixtureUnpacksByteIdentical) {
  ASSERT_GE(fixtures_.size(), 100u);
  for (const auto& f : fixtures_) {
    SCOPED_TRACE(f.name);
    std::string got;
    ASSERT_NO_THROW(got = DescompactarTexto(f.packed));
    EXPECT_TRUE(got == f.plain) << got.size() << " bytes instead of " << f.plain.size();
  }
}

TEST_F(DecompressFixtures, GZipReportsItsTrailerCheckAndRewindsBothStreams) {
  // 78 DA and 78 01 streams are inflated with their header (the inflater checks their Adler-32)
  // but carry no trailer this routine reads, so it answers false for them.
  const struct {
    const char* tail;
    bool checked;
  } kinds[] = {{".gz", true}, {".z9c", true}, {".zda", false}, {".z01", false}};
  for (const auto& kind : kinds) {
    for (const auto& f : Select(kind.tail)) {
      SCOPED_TRACE(f.name);
      auto source = MemoryStream(f.packed);
      source.seekg(3);
      auto target = MemoryStream();
      EXPECT_EQ(DescompactarGZip(source, target), kind.checked);
      EXPECT_TRUE(target.str() == f.plain);
      EXPECT_EQ(source.tellg(), 0);
      EXPECT_EQ(target.tellg(), 0);
      EXPECT_EQ(target.tellp(), 0);
    }
  }
}

// A memory target used before, for a longer document: it holds the new document alone, not the
// new bytes followed by the end of the old ones, whichever road unpacks it.
TEST_F(DecompressFixtures, AMemoryTargetUsedBeforeHoldsOnlyTheNewDocument) {
  const std::string antigo(200000, 'V');
  for (const char* tail : {".gz", ".z9c", ".zda", ".deflated.zip", ".stored.zip"}) {
    for (const auto& f : Select(tail)) {
      if (f.plain.size() >= antigo.size()) continue;
      SCOPED_TRACE(f.name);
      auto fluxo = MemoryStream();
      fluxo << antigo;
      auto source = MemoryStream(f.packed);
      DescompactarFluxo(source, fluxo);
      EXPECT_TRUE(fluxo.str() == f.plain) << fluxo.str().size() << " bytes";
      // The routine of its own kind, likewise.
      auto alvo = MemoryStream(antigo);
      auto source2 = MemoryStream(f.packed);
      if (DetectarCompactacao(source2) == compZip)
        EXPECT_TRUE(ExtrairPrimeiroArquivoZip(source2, alvo));
      else
        (void)DescompactarGZip(source2, alvo);
      EXPECT_TRUE(alvo.str() == f.plain) << alvo.str().size() << " bytes";
      EXPECT_EQ(alvo.tellg(), 0);
    }
  }
}

TEST_F(DecompressFixtures, FlippedTrailerByteRaises) {
  // gzip: CRC-32 and ISIZE in the last 8 bytes; 78 9C: Adler-32 in the last 4. The routine that
  // reports the check still hands the bytes on; the text entry refuses them.
  const struct {
    const char* tail;
    size_t trailer;
  } kinds[] = {{".gz", 8}, {".z9c", 4}};
  for (const auto& kind : kinds) {
    for (const auto& f : Select(kind.tail)) {
      for (size_t k = 1; k <= kind.trailer; ++k) {
        SCOPED_TRACE(f.name + " byte -" + std::to_string(k));
        std::string bad = f.packed;
        bad[bad.size() - k] ^= 0x40;
        EXPECT_THROW(DescompactarTexto(bad), EZDecompressionError);
        auto source = MemoryStream(bad);
        auto target = MemoryStream();
        EXPECT_FALSE(DescompactarGZip(source, target));
        EXPECT_TRUE(target.str() == f.plain);
      }
    }
  }
  // A zlib stream read with its header: the inflater's own check raises.
  for (const auto& f : Select(".zda")) {
    SCOPED_TRACE(f.name);
    std::string bad = f.packed;
    bad.back() ^= 0x01;
    EXPECT_THROW(DescompactarTexto(bad), EZDecompressionError);
  }
}

TEST_F(DecompressFixtures, EveryTruncationRaises) {
  // Small fixtures are cut at every length; the large ones around the header, the trailer and
  // the middle. Under the sanitizers this also shows nothing is read past the payload.
  std::mt19937 rng(7);
  for (const auto& f : fixtures_) {
    std::vector<size_t> cuts;
    if (f.packed.size() <= 600) {
      for (size_t n = 0; n < f.packed.size(); ++n) cuts.push_back(n);
    } else {
      for (size_t n = 0; n < 40; ++n) cuts.push_back(n);
      for (size_t n = 1; n <= 30; ++n) cuts.push_back(f.packed.size() - n);
      for (int n = 0; n < 20; ++n) cuts.push_back(rng() % f.packed.size());
    }
    for (size_t n : cuts) {
      SCOPED_TRACE(f.name + " cut to " + std::to_string(n));
      EXPECT_THROW(DescompactarTexto(f.packed.substr(0, n)), rtl::Exception);
    }
  }
}

TEST_F(DecompressFixtures, DamagedPayloadsNeverCrash) {
  // Random byte flips anywhere: the result may be an error or (for a flip the formats cannot
  // notice, such as in a gzip name) the right bytes, never a crash or an out-of-range read.
  std::mt19937 rng(11);
  for (const auto& f : fixtures_) {
    if (f.packed.size() > 4000) continue;
    for (int round = 0; round < 60; ++round) {
      std::string bad = f.packed;
      const int flips = 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] ^= static_cast<char>(1 + rng() % 255);
      try {
        EXPECT_TRUE(DescompactarTexto(bad) == f.plain) << f.name << ": damage passed unnoticed";
      } catch (const rtl::Exception&) {
      }
    }
  }
}

TEST_F(DecompressFixtures, ZipArchivesThatCannotBeReadRaise) {
  const std::string single = File("single.zip");
  auto patched = [&](size_t offsetFromEnd, uint32_t value, int bytes) {
    std::string z = single;
    for (int i = 0; i < bytes; ++i)
      z[z.size() - offsetFromEnd + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return z;
  };
  // The end-of-central-directory record is the last 22 bytes (no comment) and the central
  // entry the 46 + name bytes before it.
  const size_t centralFromEnd = 22 + 46 + 5;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no entries", File("no-entries.zip")},
      {"bzip2 method", File("bzip2.zip")},
      {"zero entry count", patched(22 - 10, 0, 2)},
      {"directory offset past the end", patched(22 - 16, 0x7FFFFFF0, 4)},
      {"local offset past the end", patched(centralFromEnd - 42, 0x7FFFFFF0, 4)},
      {"packed size past the end", patched(centralFromEnd - 20, 0x7FFFFFF0, 4)},
      {"wrong CRC", patched(centralFromEnd - 16, 0x12345678, 4)},
      {"wrong size", patched(centralFromEnd - 24, 12, 4)},
      {"encrypted flag", patched(centralFromEnd - 8, 1, 2)},
      {"zip64 marker", patched(centralFromEnd - 20, 0xFFFFFFFF, 4)},
  };
  ASSERT_EQ(DescompactarTexto(single).size(), 83700u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(DescompactarTexto(c.bytes), EZDecompressionError);
  }
  // A stored entry whose data was altered fails the CRC-32 of the directory.
  for (const auto& f : Select(".stored.zip")) {
    if (f.plain.size() < 100) continue;
    std::string bad = f.packed;
    bad[30 + 12 + 50] ^= 0x20;  // inside the data, after the header and "primeiro.xml"
    EXPECT_THROW(DescompactarTexto(bad), EZDecompressionError) << f.name;
  }
}

TEST(Decompress, DetectsKindFromTheFirstBytesAndRestoresThePosition) {
  const struct {
    std::string head;
    int kind;
  } cases[] = {
      {std::string("\x1F\x8B\x08\x00", 4), compGZip},
      {std::string("\x1F\x8B\x08\x1E", 4), compGZip},
      {std::string("\x1F\x8B\x07\x00", 4), compNenhuma},  // method other than deflate
      {std::string("\x78\x9C\x01\x02", 4), compZLib},
      {std::string("\x78\xDA\x01\x02", 4), compNenhuma},
      {std::string("\x78\x01\x01\x02", 4), compNenhuma},
      {std::string("PK\x03\x04", 4), compZip},
      {std::string("PK\x05\x06", 4), compNenhuma},
      {"<xml", compNenhuma},
  };
  for (const auto& c : cases) {
    auto s = MemoryStream(c.head + "tail");
    s.seekg(5);
    EXPECT_EQ(DetectarCompactacao(s), c.kind) << c.head;
    EXPECT_EQ(s.tellg(), 5);
  }
  for (const std::string shortOne : {"", "\x1F", "\x1F\x8B\x08"}) {
    auto s = MemoryStream(shortOne);
    EXPECT_THROW(DetectarCompactacao(s), rtl::EInOutError);
    EXPECT_THROW(DescompactarTexto(shortOne), rtl::EInOutError);
  }
}

TEST(Decompress, ChecksumsMatchKnownValuesAndPython) {
  EXPECT_EQ(CRC32DosBytes("123456789"), 0xCBF43926u);
  EXPECT_EQ(Adler32DosBytes(1, "Wikipedia"), 0x11E60398u);
  EXPECT_EQ(CRC32DosBytes(""), 0u);
  EXPECT_EQ(Adler32DosBytes(1, ""), 1u);

  // Long enough for many Adler-32 blocks, and full of 0xFF bytes, the worst case for the sums.
  std::mt19937 rng(3);
  std::string data(200000, '\xFF');
  for (size_t i = 100000; i < data.size(); ++i) data[i] = static_cast<char>(rng());
  ScratchDir dir;
  test::WriteBytes(dir.Path() / "data", data);
  std::string out;
  ASSERT_EQ(
      test::RunCommand("/usr/bin/python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb')."
                       "read(); print(zlib.crc32(d), zlib.adler32(d), zlib.crc32(d[777:5000]),"
                       " zlib.adler32(d[777:]))\" " +
                           test::Quote(dir / "data"),
                       &out),
      0)
      << out;
  std::istringstream py(out);
  uint32_t crc, adler, crcPart, adlerPart;
  py >> crc >> adler >> crcPart >> adlerPart;
  EXPECT_EQ(CRC32DosBytes(data), crc);
  EXPECT_EQ(Adler32DosBytes(1, data), adler);
  // Carried on from a running value, it matches a single pass.
  EXPECT_EQ(Adler32DosBytes(Adler32DosBytes(1, data.substr(0, 12345)), data.substr(12345)), adler);

  // Stream forms: from the current position, to an end position or a count, position restored.
  auto s = MemoryStream(data);
  EXPECT_EQ(CRC32DoFluxo(&s), crc);
  s.seekg(777);
  EXPECT_EQ(CRC32DoFluxo(&s, 5000), crcPart);
  EXPECT_EQ(s.tellg(), 777);
  EXPECT_EQ(Adler32DoFluxo(1, &s), adlerPart);
  EXPECT_EQ(s.tellg(), 777);
  EXPECT_EQ(Adler32DoFluxo(1, &s, 4223), Adler32DosBytes(1, data.substr(777, 4223)));
  // A count beyond the stream stops at its end.
  EXPECT_EQ(Adler32DoFluxo(1, &s, INT64_MAX), adlerPart);
  EXPECT_EQ(CRC32DoFluxo(&s, INT64_MAX), CRC32DosBytes(data.substr(777)));
  EXPECT_EQ(CRC32DoFluxo(nullptr), 0u);
  EXPECT_EQ(Adler32DoFluxo(1, nullptr), 1u);
}

// Payloads of a few hundred kilobytes that unpack to 65 MiB of zeros (made by python3's gzip,
// zlib and zipfile), against the default limit of 64 MiB: each is refused while inflating, and a
// zip whose directory states a false size stops at that size. The limit is the caller's choice.
TEST(Decompress, UnpackedSizeIsLimited) {
  ScratchDir dir;
  const std::string script = R"(
import gzip, io, sys, zipfile, zlib
d = sys.argv[1]
bloco = bytes(1 << 20)
def grande(escrever):
    for _ in range(65):
        escrever(bloco)
with gzip.open(d + '/bomba.gz', 'wb', compresslevel=1) as f:
    grande(f.write)
z = zlib.compressobj(1)
with open(d + '/bomba.zlib', 'wb') as f:
    grande(lambda b: f.write(z.compress(b)))
    f.write(z.flush())
with zipfile.ZipFile(d + '/bomba.zip', 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as arq:
    with arq.open('doc.xml', 'w') as f:
        grande(f.write)
with zipfile.ZipFile(d + '/pequeno.zip', 'w', zipfile.ZIP_DEFLATED) as arq:
    arq.writestr('doc.xml', bytes(2 << 20))
with open(d + '/pequeno.gz', 'wb') as f:
    f.write(gzip.compress(bytes(2 << 20)))
)";
  ASSERT_NO_FATAL_FAILURE(RunPython(script, dir.Path().string()));
  const std::string limite = "Erro ao descompactar: conteúdo maior que o limite de " +
                             std::to_string(kLimiteDescompactado) + " bytes";
  const std::string naoConfere = "Arquivo zip corrompido: CRC-32 ou tamanho não confere";
  const std::string zip = ReadBytes(dir.Path() / "bomba.zip");
  // The central directory's sizes (no comment, one entry named doc.xml; zipfile may add a
  // zip64 extra field for a size it did not know beforehand, which this test then skips).
  std::string mentiroso = zip;
  const size_t central = zip.size() - 22 - 46 - 7;
  ASSERT_EQ(zip.compare(central, 4, "PK\x01\x02"), 0);
  for (int i = 0; i < 4; ++i) mentiroso[central + 24 + i] = i == 0 ? 10 : 0;
  const struct {
    const char* nome;
    std::string bytes;
    std::string mensagem;
  } casos[] = {
      {"gzip", ReadBytes(dir.Path() / "bomba.gz"), limite},
      {"zlib", ReadBytes(dir.Path() / "bomba.zlib"), limite},
      {"zip stating its size", zip, limite},
      {"zip stating 10 bytes", mentiroso, naoConfere},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_LT(c.bytes.size(), 1u << 20);
    try {
      DescompactarTexto(c.bytes);
      ADD_FAILURE() << "unpacked";
    } catch (const EZDecompressionError& e) {
      EXPECT_EQ(std::string(e.what()), c.mensagem);
    }
  }
  for (const char* nome : {"pequeno.zip", "pequeno.gz"}) {
    SCOPED_TRACE(nome);
    const std::string bytes = ReadBytes(dir.Path() / nome);
    EXPECT_EQ(DescompactarTexto(bytes).size(), 2u << 20);
    EXPECT_EQ(DescompactarTexto(bytes, 2u << 20).size(), 2u << 20);
    EXPECT_THROW(DescompactarTexto(bytes, (2u << 20) - 1), EZDecompressionError);
  }
}

// A 78 9C stream ends with the Adler-32 of its data right after the compressed bytes, where zlib
// itself reads it. python3's zlib says which streams are sound; bytes after the Adler-32 are
// refused here as any bytes nothing vouches for.
TEST(Decompress, ZlibCheckValueIsReadRightAfterTheCompressedData) {
  ScratchDir dir;
  const std::string script = R"(
import sys, zlib
d = sys.argv[1]
texto = 'Conhecimento de transporte eletrônico 🚚\n'.encode() * 30
z = zlib.compress(texto, 6)
assert z[:2] == b'\x78\x9c'
casos = {
    'inteiro': z,
    'vazio': zlib.compress(b'', 6),
    'lixo-antes-do-adler': z[:-4] + b'JUNK' + z[-4:],
    'um-byte-antes-do-adler': z[:-4] + b'\0' + z[-4:],
    'adler-repetido': z + z[-4:],
    'lixo-depois': z + b'xyz',
    'sem-adler': z[:-4],
}
with open(d + '/lista.txt', 'w') as lista:
    for nome, dados in casos.items():
        open(d + '/' + nome + '.z', 'wb').write(dados)
        obj = zlib.decompressobj()
        try:
            obj.decompress(dados)
            sobra = len(obj.unused_data)
            lista.write(nome + (' erro\n' if not obj.eof else ' ok\n' if sobra == 0 else ' sobra\n'))
        except zlib.error:
            lista.write(nome + ' erro\n')
open(d + '/texto', 'wb').write(texto)
)";
  ASSERT_NO_FATAL_FAILURE(RunPython(script, dir.Path().string()));
  const std::string texto = ReadBytes(dir.Path() / "texto");
  std::istringstream lista(ReadBytes(dir.Path() / "lista.txt"));
  std::string nome, resultado;
  int casos = 0, erros = 0;
  while (lista >> nome >> resultado) {
    SCOPED_TRACE(nome + " " + resultado);
    ++casos;
    const std::string packed = ReadBytes(dir.Path() / (nome + ".z"));
    if (resultado == "ok") {
      std::string got;
      ASSERT_NO_THROW(got = DescompactarTexto(packed));
      EXPECT_TRUE(got == (nome == "vazio" ? std::string() : texto));
      auto source = MemoryStream(packed);
      auto target = MemoryStream();
      EXPECT_TRUE(DescompactarGZip(source, target));
      continue;
    }
    erros += resultado == "erro";
    EXPECT_THROW(DescompactarTexto(packed), EZDecompressionError);
    auto source = MemoryStream(packed);
    auto target = MemoryStream();
    try {
      EXPECT_FALSE(DescompactarGZip(source, target));
    } catch (const EZDecompressionError&) {
    }
  }
  EXPECT_EQ(casos, 7);
  EXPECT_EQ(erros, 3);
}

// A zlib stream of another header (78 DA, 78 01) is checked by the inflater itself; bytes after it
// (a second stream, as a 78 9C payload of two would be refused) are vouched for by nothing and
// are refused, not dropped. python3's zlib says where each first stream ends.
TEST(Decompress, BytesAfterAZlibStreamOfAnotherHeaderAreRefused) {
  ScratchDir dir;
  const std::string script = R"(
import sys, zlib
d = sys.argv[1]
a = 'Conhecimento de transporte 🚚 primeiro\n'.encode() * 20
b = '<b>segundo</b>'.encode()
casos = {
    'so-um-da': zlib.compress(a, 9),
    'so-um-01': zlib.compress(a, 1),
    'dois-da': zlib.compress(a, 9) + zlib.compress(b, 9),
    'da-e-9c': zlib.compress(a, 9) + zlib.compress(b, 6),
    'lixo-depois-01': zlib.compress(a, 1) + b'xyz',
    'zeros-depois-da': zlib.compress(a, 9) + bytes(4),
}
with open(d + '/lista.txt', 'w') as lista:
    for nome, dados in casos.items():
        open(d + '/' + nome + '.z', 'wb').write(dados)
        obj = zlib.decompressobj()
        obj.decompress(dados)
        lista.write('%s %d\n' % (nome, len(obj.unused_data)))
open(d + '/texto', 'wb').write(a)
)";
  ASSERT_NO_FATAL_FAILURE(RunPython(script, dir.Path().string()));
  const std::string texto = ReadBytes(dir.Path() / "texto");
  std::istringstream lista(ReadBytes(dir.Path() / "lista.txt"));
  std::string nome;
  size_t sobra = 0;
  int casos = 0;
  while (lista >> nome >> sobra) {
    SCOPED_TRACE(nome);
    ++casos;
    const std::string packed = ReadBytes(dir.Path() / (nome + ".z"));
    if (sobra == 0)
      EXPECT_TRUE(DescompactarTexto(packed) == texto);
    else
      EXPECT_THROW(DescompactarTexto(packed), EZDecompressionError);
    // The routine that reports the check hands on the first stream and answers false, as for
    // any stream of these headers.
    auto source = MemoryStream(packed);
    auto target = MemoryStream();
    EXPECT_FALSE(DescompactarGZip(source, target));
    EXPECT_TRUE(target.str() == texto);
  }
  EXPECT_EQ(casos, 6);
}

// gzip data of several members written one after the other, as `cat a.gz b.gz` makes it: each
// member is unpacked in turn and checked against its own trailer, the whole within the limit.
// python3's gzip.decompress says what each unpacks to, or that it cannot be read.
TEST(Decompress, GZipMembersOneAfterTheOtherUnpackInTurn) {
  ScratchDir dir;
  const std::string script = R"(
import gzip, struct, sys, zlib
d = sys.argv[1]
def membro(dados, flags=0, nome=b'', comentario=b'', extra=b''):
    h = struct.pack('<BBBBIBB', 0x1F, 0x8B, 8, flags, 0, 0, 3)
    if flags & 4: h += struct.pack('<H', len(extra)) + extra
    if flags & 8: h += nome + b'\0'
    if flags & 16: h += comentario + b'\0'
    if flags & 2: h += struct.pack('<H', zlib.crc32(h) & 0xFFFF)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return h + c.compress(dados) + c.flush() + struct.pack('<II', zlib.crc32(dados), len(dados))
texto = 'Transporte rodoviário de carga 🚚\n'.encode() * 40
a = gzip.compress(b'<a>primeiro</a>')
casos = {
    'dois': a + gzip.compress(b'<b>segundo</b>'),
    'o-mesmo-duas-vezes': a + a,
    'com-cabecalhos-e-um-vazio': membro(texto, 8, nome=b'doc.xml') + membro(b'') +
        membro(texto, 4 | 16 | 2, comentario=b'c', extra=b'xy') + gzip.compress(texto),
    'lixo-depois': a + b'xyz',
    'zeros-depois': a + bytes(8),
    'segundo-cortado': a + gzip.compress(b'<b>segundo</b>')[:12],
    'crc-do-primeiro-errado': a[:-8] + struct.pack('<I', zlib.crc32(b'x')) + a[-4:] + a,
    'tamanho-do-primeiro-errado': a[:-4] + struct.pack('<I', 99) + a,
}
with open(d + '/lista.txt', 'w') as lista:
    for nome, dados in casos.items():
        open(d + '/' + nome + '.gz', 'wb').write(dados)
        try:
            open(d + '/' + nome + '.plain', 'wb').write(gzip.decompress(dados))
            lista.write(nome + ' ok\n')
        except Exception:
            lista.write(nome + ' erro\n')
)";
  ASSERT_NO_FATAL_FAILURE(RunPython(script, dir.Path().string()));
  std::istringstream lista(ReadBytes(dir.Path() / "lista.txt"));
  std::string nome, resultado;
  int casos = 0;
  while (lista >> nome >> resultado) {
    SCOPED_TRACE(nome);
    ++casos;
    const std::string packed = ReadBytes(dir.Path() / (nome + ".gz"));
    // Python takes zero bytes after the last member as padding; they are refused here, as any
    // bytes no member vouches for.
    if (nome == "zeros-depois") {
      EXPECT_EQ(resultado, "ok");
      EXPECT_THROW(DescompactarTexto(packed), EZDecompressionError);
      continue;
    }
    if (resultado == "erro") {
      EXPECT_THROW(DescompactarTexto(packed), EZDecompressionError);
      continue;
    }
    const std::string plain = ReadBytes(dir.Path() / (nome + ".plain"));
    std::string got;
    ASSERT_NO_THROW(got = DescompactarTexto(packed));
    EXPECT_TRUE(got == plain) << got.size() << " bytes instead of " << plain.size();
    auto source = MemoryStream(packed);
    auto target = MemoryStream();
    EXPECT_TRUE(DescompactarGZip(source, target));
    EXPECT_TRUE(target.str() == plain);
    // The limit holds for the members together, not for each.
    EXPECT_NO_THROW(DescompactarTexto(packed, plain.size()));
    if (!plain.empty())
      EXPECT_THROW(DescompactarTexto(packed, plain.size() - 1), EZDecompressionError);
  }
  EXPECT_EQ(casos, 8);
}

}  // namespace
}  // namespace fiscal
