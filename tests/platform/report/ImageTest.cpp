// Hostile image bytes: made by tools nobody here wrote (pdftoppm, python3), then truncated and
// mutated. Every failure must be an EImageError; nothing may crash or read out of bounds (the
// tests run under AddressSanitizer).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <random>
#include <sstream>

#include "platform/report/Image.h"
#include "platform/report/Report.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace report;
using testsupport::Quote;
using testsupport::RunCommand;

using testsupport::ReadFile;

// A 40 x 30 BMP of 24 bits written with python's struct module, a BMP whose header claims
// 60000 x 60000 pixels, and a PNG whose header claims 9000 x 9000 pixels with valid checksums.
const char* kFixtureScript = R"(
import struct, sys, zlib
def bmp(name, w, h):
    data = bytearray(1024)
    if w * h <= 10000:
        data = bytearray()
        row = (w * 3 + 3) // 4 * 4
        for y in range(h):
            line = bytearray()
            for x in range(w):
                line += bytes(((x * 6) % 256, (y * 8) % 256, 128))
            data += line.ljust(row, b'\0')
    header = struct.pack('<2sIHHI', b'BM', 54 + len(data), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    open(name, 'wb').write(header + info + bytes(data))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
def os2(name, w, h, bits, rows):
    palette = bytes((0, 0, 0, 255, 255, 255)) if bits == 1 else b''
    row = (w * bits + 31) // 32 * 4
    data = bytes((x * 37 + y * 11) % 256 for y in range(rows) for x in range(row))
    header = struct.pack('<2sIHHI', b'BM', 26 + len(palette) + len(data), 0, 0, 26 + len(palette))
    open(name, 'wb').write(header + struct.pack('<IHHHH', 12, w, h, 1, bits) + palette + data)
os2(sys.argv[1] + '/logo-os2.bmp', 12, 10, 24, 10)
os2(sys.argv[1] + '/tiny-os2.bmp', 2, 2, 1, 2)
os2(sys.argv[1] + '/rowless-os2.bmp', 12, 10, 24, 3)
bmp(sys.argv[1] + '/logo.bmp', 40, 30)
bmp(sys.argv[1] + '/huge.bmp', 60000, 60000)
ihdr = struct.pack('>IIBBBBB', 9000, 9000, 8, 2, 0, 0, 0)
idat = zlib.compress(b'\0' * 1000)
open(sys.argv[1] + '/huge.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) +
    chunk(b'IDAT', idat) + chunk(b'IEND', b''))
)";

class ImageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::ScratchDir();
    // A small page with text and rules, rasterised by poppler into PNG and JPEG.
    TReport r;
    r.PageSetup.PaperSize = TPaperSize::fpCustom;
    r.PageSetup.PaperWidth = 40;
    r.PageSetup.PaperHeight = 30;
    r.Margins = {2, 2, 2, 2};
    TBand& band = r.AddBand(TBandType::btTitle, "b", 60);
    band.Borders.SetAll(true);
    band.Add<TLabel>(4, 4, 100, 20).Caption = "Logo";
    TPDFFilter pdf;
    pdf.FileName = *dir_ / "logo.pdf";
    pdf.FilterPages(r);
    ASSERT_EQ(RunCommand("pdftoppm -r 72 -png -singlefile " + Quote(pdf.FileName) + " " +
                         Quote(*dir_ / "logo"))
                  .status,
              0);
    ASSERT_EQ(RunCommand("pdftoppm -r 72 -jpeg -singlefile " + Quote(pdf.FileName) + " " +
                         Quote(*dir_ / "logo"))
                  .status,
              0);
    ASSERT_EQ(RunCommand("python3 -c " + Quote(kFixtureScript) + " " + Quote(dir_->Path())).status,
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static testsupport::ScratchDir* dir_;
};
testsupport::ScratchDir* ImageTest::dir_ = nullptr;

struct Kind {
  const char* file;
  int width, height;
};
const Kind kKinds[] = {
    {"logo.png", 114, 86}, {"logo.jpg", 114, 86}, {"logo.bmp", 40, 30}, {"logo-os2.bmp", 12, 10}};

TEST_F(ImageTest, DecodesEachKindAtItsSize) {
  for (const Kind& k : kKinds) {
    const std::string bytes = ReadFile(*dir_ / k.file);
    ASSERT_FALSE(bytes.empty()) << k.file;
    auto bitmap = TBitmap::Decode(bytes);
    EXPECT_EQ(bitmap->Width(), k.width) << k.file;
    EXPECT_EQ(bitmap->Height(), k.height) << k.file;
    EXPECT_EQ(TBitmap::LoadFromFile(*dir_ / k.file)->Width(), k.width) << k.file;
  }
}

TEST_F(ImageTest, EveryTruncationRaisesTheImageError) {
  for (const Kind& k : kKinds) {
    const std::string bytes = ReadFile(*dir_ / k.file);
    // Every length within the headers, then a hundred spread over the rest.
    std::vector<size_t> lengths;
    for (size_t n = 0; n < std::min<size_t>(bytes.size(), 128); ++n) lengths.push_back(n);
    for (size_t i = 0; i < 100; ++i) lengths.push_back(128 + (bytes.size() - 129) * i / 100);
    for (size_t n : lengths) {
      if (n >= bytes.size()) continue;
      EXPECT_THROW(TBitmap::Decode(std::string_view(bytes).substr(0, n)), EImageError)
          << k.file << " cut to " << n << " of " << bytes.size();
    }
  }
}

TEST_F(ImageTest, MutatedBytesDecodeOrRaiseTheImageError) {
  std::mt19937 random(20240612);
  for (const Kind& k : kKinds) {
    const std::string bytes = ReadFile(*dir_ / k.file);
    int refused = 0;
    for (int round = 0; round < 80; ++round) {
      std::string mutated = bytes;
      const int flips = 1 + round % 4;
      for (int f = 0; f < flips; ++f) {
        // Headers are where decoders take sizes and offsets from: aim half the flips there.
        const size_t span = round % 2 ? std::min<size_t>(mutated.size(), 64) : mutated.size();
        mutated[random() % span] = static_cast<char>(random());
      }
      try {
        auto bitmap = TBitmap::Decode(mutated);
        EXPECT_GT(bitmap->Width(), 0);
      } catch (const EImageError&) {
        ++refused;
      }
    }
    EXPECT_GT(refused, 0) << k.file;
  }
}

TEST_F(ImageTest, RefusesAbsurdSizesAndUnknownKinds) {
  // Refused from the header, before the decoder allocates the pixels.
  for (const char* file : {"huge.bmp", "huge.png"}) {
    try {
      TBitmap::LoadFromFile(*dir_ / file);
      ADD_FAILURE() << file << " decoded";
    } catch (const EImageError& e) {
      EXPECT_NE(std::string(e.what()).find("dimensões"), std::string::npos) << e.what();
    }
  }
  for (const std::string& bytes : {std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13),
                                   std::string("<svg/>"), std::string("BM"), std::string()})
    EXPECT_THROW(TBitmap::Decode(bytes), EImageError) << bytes;
  EXPECT_THROW(TBitmap::LoadFromFile(*dir_ / "no-such-file.png"), EImageError);
}

// A bitmap whose info header or palette is declared larger than the file is refused before the
// decoder takes memory for it, whatever compression the rest declares: sixty bytes asked for
// four gigabytes.
TEST_F(ImageTest, DeclaredPartsLargerThanTheFileAreRefused) {
  const struct {
    uint32_t header, colours;
  } cases[] = {{0xFE020000u, 0}, {0x7FFFFFFFu, 0}, {47, 0}, {40, 0xFD000000u}, {40, 2}};
  for (const auto& c : cases)
    for (const uint32_t compression : {0u, 1u, 42u}) {
      std::string b = "BM";
      const auto le32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
      };
      le32(60);  // file size
      le32(0);
      le32(54);  // pixel offset
      le32(c.header);
      le32(2);                                  // width
      le32(2);                                  // height
      b += std::string("\x01\x00\x18\x00", 4);  // planes, bits per pixel
      le32(compression);
      b.resize(46, '\0');
      le32(c.colours);
      b.resize(60, '\0');
      SCOPED_TRACE(std::to_string(c.header) + " " + std::to_string(c.colours) + " " +
                   std::to_string(compression));
      try {
        TBitmap::Decode(b);
        ADD_FAILURE() << "decoded";
      } catch (const EImageError& e) {
        EXPECT_NE(std::string(e.what()).find("incompletos"), std::string::npos) << e.what();
      }
    }
}

// Bitmaps with the old 12-byte header: a small whole one decodes, one whose header declares
// more rows than it holds is refused rather than printed with painted rows.
TEST_F(ImageTest, OldHeaderBitmapsAreCheckedForTheirRows) {
  auto tiny = TBitmap::LoadFromFile(*dir_ / "tiny-os2.bmp");
  EXPECT_EQ(tiny->Width(), 2);
  EXPECT_EQ(tiny->Height(), 2);
  try {
    TBitmap::LoadFromFile(*dir_ / "rowless-os2.bmp");
    ADD_FAILURE() << "decoded";
  } catch (const EImageError& e) {
    EXPECT_NE(std::string(e.what()).find("incompletos"), std::string::npos) << e.what();
  }
}

// A logo setting that names no plain file is told apart from a bad picture, and nothing waits
// on a pipe that no one writes to.
TEST_F(ImageTest, APathThatIsNoFileIsReportedAsSuch) {
  testsupport::ScratchDir folder;
  const std::string pipe = folder / "logo.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {folder / "no-such-file.png", "arquivo não encontrado"},
      {folder.Path().string(), "não é um arquivo"},
      {pipe, "não é um arquivo"},
      {"/dev/zero", "não é um arquivo"},
  };
  for (const auto& c : cases) {
    try {
      TBitmap::LoadFromFile(c.path);
      ADD_FAILURE() << c.path << " decoded";
    } catch (const EImageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
    }
  }
}

TEST_F(ImageTest, AFailedLoadKeepsTheImageControlsPicture) {
  TImage image;
  image.LoadFromFile(*dir_ / "logo.bmp");
  EXPECT_THROW(image.LoadFromBytes("not an image"), EImageError);
  ASSERT_TRUE(image.Picture());
  EXPECT_EQ(image.Picture()->Width(), 40);
}

// The picture reaches the PDF once, at its own pixel size, whatever the box.
TEST_F(ImageTest, PdfCarriesThePicture) {
  TReport r;
  TBand& band = r.AddBand(TBandType::btTitle, "logo", 100);
  TImage& image = band.Add<TImage>(10, 10, 94, 62);
  image.Scaled = image.Center = true;
  image.LoadFromBytes(ReadFile(*dir_ / "logo.jpg"));
  TPDFFilter pdf;
  pdf.FileName = *dir_ / "image.pdf";
  pdf.FilterPages(r);
  const auto run = RunCommand("pdfimages -list " + Quote(pdf.FileName));
  ASSERT_EQ(run.status, 0);
  // page num type width height ...: the header, a rule, one image of 114 x 86.
  std::istringstream lines(run.output);
  std::string header, rule, line, extra;
  std::getline(lines, header);
  std::getline(lines, rule);
  ASSERT_TRUE(std::getline(lines, line)) << run.output;
  EXPECT_FALSE(std::getline(lines, extra)) << run.output;
  std::istringstream fields(line);
  int page, num, width, height;
  std::string type;
  fields >> page >> num >> type >> width >> height;
  EXPECT_EQ(width, 114);
  EXPECT_EQ(height, 86);
}

// Stretched, scaled and centred pictures land in their box.
TEST_F(ImageTest, PlacementFollowsStretchScaleAndCentre) {
  struct Case {
    bool stretch, scaled, center;
    TRectF dest;
  } cases[] = {
      {false, false, false, {10, 20, 40, 30}},  // natural size, top left
      {true, false, false, {10, 20, 200, 60}},  // the whole box
      {false, true, false, {10, 20, 80, 60}},   // fits the height, keeps 4:3
      {false, true, true, {70, 20, 80, 60}},    // and centred
      {false, false, true, {90, 35, 40, 30}},   // natural size, centred
  };
  for (const Case& c : cases) {
    TPage page;
    TEmitContext ctx{page, 1};
    TImage image;
    image.Left = 10;
    image.Top = 20;
    image.Width = 200;
    image.Height = 60;
    image.Stretch = c.stretch;
    image.Scaled = c.scaled;
    image.Center = c.center;
    image.LoadFromFile(*dir_ / "logo.bmp");
    image.Emit(ctx, 0, 0);
    ASSERT_EQ(page.Items.size(), 1u);
    const auto& item = std::get<TImageItem>(page.Items[0]);
    EXPECT_DOUBLE_EQ(item.Dest.left, c.dest.left);
    EXPECT_DOUBLE_EQ(item.Dest.top, c.dest.top);
    EXPECT_DOUBLE_EQ(item.Dest.width, c.dest.width);
    EXPECT_DOUBLE_EQ(item.Dest.height, c.dest.height);
    EXPECT_DOUBLE_EQ(item.Clip.width, 200);
  }
}

}  // namespace
