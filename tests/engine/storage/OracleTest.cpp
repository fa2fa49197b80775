// An independent reader of the database file, python3 with struct: it reads the head, every
// page header and the free-space maps of files written here, plain and under each of the eight
// ciphers, and what it finds must agree with what the engine holds.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/engine/storage/DiskTestSupport.h"
#include "tests/support/PythonOracle.h"
#include "tests/support/TestSupport.h"

namespace disktest {
namespace {

// Input: the file name, then "value <page> <value>" lines. Output: one line per finding.
constexpr const char* kReader = R"PY(
import struct, sys
lines = sys.stdin.read().split("\n")
path = lines[0]
values = {}
for l in lines[1:]:
    if l.startswith("value "):
        _, n, v = l.split()
        values[int(n)] = int(v)
data = open(path, "rb").read()
(sig, hsize, version, psize, extent, total, last, state, wcs, enc) = struct.unpack_from("<16shdHHiiiBB", data, 0)
(csize, alg, cmode) = struct.unpack_from("<hBB", data, 76)
block = data[80:336]
(ccrc,) = struct.unpack_from("<I", data, 336)
(lsize,) = struct.unpack_from("<h", data, 356)
(objid,) = struct.unpack_from("<i", data, 376)
print("head", sig.decode(), hsize, repr(version), psize, extent, total, last, state, wcs, enc,
      csize, alg, cmode, lsize, objid, int(any(block)), int(ccrc != 0))
print("length", len(data) == 380 + total * psize)
table = []
for i in range(256):
    c = i
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    table.append(c)
def crc(b):
    c = 0
    for x in b:
        c = table[(c ^ x) & 0xFF] ^ (c >> 8)
    return c
D = psize - 40
P, E = D * 8, D * 4 * extent
def system(n):
    return n % P == 0 or n % E == 0 or (n >= 1 and (n - 1) % P == 0 and (n - 1) % E == 0)
def page(n):
    return data[380 + n * psize: 380 + (n + 1) * psize]
used = []
for k in range(0, total, P):
    bits = page(k)[40:]
    for n in range(k, min(total, k + P)):
        if bits[(n - k) // 8] >> ((n - k) % 8) & 1:
            used.append(n)
print("used", *used)
codes = []
for k in range(0, (total + E - 1) // E):
    eam = k * E + 1 if (k * E) % P == 0 else k * E
    bits = page(eam)[40:]
    for x in range(0, min(D * 4, (total - k * E + extent - 1) // extent)):
        code = bits[x // 4] >> (2 * (x % 4)) & 3
        if code:
            codes.append("%d:%d" % (k * D * 4 + x, code))
print("eam", *codes)
for n in sorted(values):
    p = page(n)
    (psig, pstate, ptype, nxt, pcrc, crct, hasht, ciph, mac, obj) = struct.unpack_from("<4siHiIBBBBi", p, 0)
    v = values[n]
    plain = bytes(((v * 7 + i) & 0xFF) for i in range(D))
    plain = v.to_bytes(8, "little") + plain[8:D - 8] + v.to_bytes(8, "little")
    stored = p[40:]
    print("page", n, psig.decode(), pstate, ptype, nxt, ciph, obj, int(stored == plain),
          int(pcrc == crc(plain)) if enc else int(pcrc == 0))
)PY";

TEST(OracleTest, APythonReaderAgreesWithHeadsPagesAndMapsUnderEveryCipher) {
  testsupport::ScratchDir dir;
  files::TPosixFileSystem fs;
  for (int alg = -1; alg <= 7; ++alg) {
    SCOPED_TRACE(alg);
    const std::string name = dir / ("db" + std::to_string(alg + 1) + ".qdb");
    qor::TQorPassword pw;
    if (alg >= 0) pw = {"senha", static_cast<qor::TQorCryptoAlgorithm>(alg)};
    CreateDb(fs, name, pw, 512, 4);
    auto o = OpenDb(fs, name, pw);
    std::map<int32_t, uint64_t> values;
    for (int i = 0; i < 70; ++i) values[AddValue(*o.pm, Session(1), 300 + i)] = 300 + i;
    o.pm->ApplyChanges(Session(1));
    // Some released, some changed, so that the maps have holes and full extents.
    int i = 0;
    for (auto it = values.begin(); it != values.end(); ++i) {
      if (i % 5 == 1) {
        o.pm->RemovePage(Session(1), No(it->first));
        it = values.erase(it);
      } else {
        if (i % 3 == 0) SetValue(*o.pm, Session(1), it->first, it->second += 1000);
        ++it;
      }
    }
    o.pm->ApplyChanges(Session(1));
    o.pm->GetNextObjectID(0, 0);
    std::string input = name + "\n";
    for (const auto& [n, v] : values)
      input += "value " + std::to_string(n) + " " + std::to_string(v) + "\n";
    const auto lines = testsupport::Lines(testsupport::RunPython(kReader, input));
    ASSERT_GE(lines.size(), 4u + values.size());
    const auto& h = o.pm->DBHeader();
    std::ostringstream head;
    head << "head QOR0VELTDATABASE 76 7.8 512 4 " << h.TotalPageCount << " " << h.LastUsedPageNo
         << " 2 2 " << (alg >= 0 ? 255 : 0) << " 280 " << (alg >= 0 ? alg : 0) << " 0 20 1 "
         << (alg >= 0 ? "1 1" : "0 0");
    EXPECT_EQ(lines[0], head.str());
    EXPECT_EQ(lines[1], "length True");
    // The maps: every page kept is in use, with the maps themselves, and nothing else.
    std::string used = "used";
    auto* fsm = o.pm->FreeSpaceManager();
    std::set<int32_t> inUse;
    for (int32_t n = 0; n < h.TotalPageCount; ++n)
      if (values.count(n) || fsm->IsSystemPage(n)) {
        used += " " + std::to_string(n);
        inUse.insert(n);
      }
    EXPECT_EQ(lines[2], used);
    // Extent codes: 3 exactly for full extents; an extent with a page in use is never 0.
    std::istringstream eam(lines[3].substr(3));
    std::map<int32_t, int> codes;
    std::string item;
    while (eam >> item) codes[std::stoi(item)] = std::stoi(item.substr(item.find(':') + 1));
    for (int32_t x = 0; x * 4 < h.TotalPageCount; ++x) {
      int count = 0, all = 0;
      for (int32_t n = x * 4; n < x * 4 + 4 && n < h.TotalPageCount; ++n, ++all)
        count += int(inUse.count(n));
      const int code = codes.count(x) ? codes[x] : 0;
      EXPECT_EQ(code == 3, count == all) << "extent " << x;
      if (count > 0) {
        EXPECT_NE(code, 0) << "extent " << x;
      }
    }
    // Page headers: signature, state, type, chain end, cipher, owner; data enciphered exactly
    // when there is a password, with the checksum of the plain data.
    size_t line = 4;
    for (const auto& [n, v] : values) {
      std::ostringstream p;
      p << "page " << n << " QORP " << o.pm->InternalReadPageStateNo(n) << " 10 -1 "
        << (alg >= 0 ? alg : 0) << " -1 " << (alg >= 0 ? 0 : 1) << " 1";
      EXPECT_EQ(lines[line++], p.str());
    }
    o.pm->Close();
  }
}

}  // namespace
}  // namespace disktest
