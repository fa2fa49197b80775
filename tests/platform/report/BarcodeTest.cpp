// Code 128 C barcodes read back by zbarimg, from a PNG of the page and from the PDF rendered by
// pdftoppm.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/report/Barcode.h"
#include "platform/report/Report.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace report;
using testsupport::Quote;
using testsupport::RunCommand;

// 44 digits, which subset C packs as 22 pairs.
const std::string kKey44 = "35240612345678000190570010000012341000012345";
// The first 36 digits of kKey44, 18 pairs. Being its prefix, it sorts before it, which fixes the
// order the tests expect from Decoded.
const std::string kKey36 = "352406123456780001905700100000123410";

// Returns the texts of the Code 128 symbols found in the image, with all other symbologies turned
// off. They are sorted because the order in which zbarimg reports them is not part of the test.
std::vector<std::string> Decoded(const std::string& image) {
  const auto zbar = RunCommand("zbarimg --quiet --raw -Sdisable -Scode128.enable " + Quote(image),
                               testsupport::Stderr::Discard);
  EXPECT_EQ(zbar.status, 0) << image;
  const std::string& out = zbar.output;
  std::vector<std::string> codes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) codes.push_back(line);
  std::sort(codes.begin(), codes.end());
  return codes;
}

// A page with both barcodes at the sizes the document layouts give them.
class BarcodeTest : public ::testing::Test {
 protected:
  // The captions go in before Prepare, which lays out the page. The two barcodes span 10 to 42 and
  // 70 to 104 of the band's 120, so they do not touch.
  void SetUp() override {
    TBand& band = report_.AddBand(TBandType::btTitle, "rlbCodigos", 120);
    TBarcode128C& key = band.Add<TBarcode128C>(20, 10, 396, 32);
    key.SetCaption(kKey44);
    TBarcode128C& contingency = band.Add<TBarcode128C>(20, 70, 376, 34);
    contingency.SetCaption(kKey36);
    report_.Prepare();
  }
  testsupport::ScratchDir dir_;
  TReport report_;
};

TEST_F(BarcodeTest, PngAt300DpiDecodesExactly) {
  const std::string png = dir_ / "codes.png";
  // Pages are numbered from 1 here, while Pages() is indexed from 0.
  report_.SavePageToPNG(1, png, 300);
  EXPECT_EQ(Decoded(png), (std::vector<std::string>{kKey36, kKey44}));
}

TEST_F(BarcodeTest, PdfRenderedByPopplerDecodesExactly) {
  TPDFFilter filter;
  filter.FileName = dir_ / "codes.pdf";
  filter.FilterPages(report_);
  // With -singlefile, pdftoppm adds no page number to the name, so the output is exactly the
  // codes.png read below.
  ASSERT_EQ(RunCommand("pdftoppm -r 300 -gray -png -singlefile " + Quote(filter.FileName) + " " +
                       Quote(dir_ / "codes"))
                .status,
            0);
  EXPECT_EQ(Decoded(dir_ / "codes.png"), (std::vector<std::string>{kKey36, kKey44}));
}

TEST(Code128C, SymbolsCarryStartPairsCheckAndStop) {
  // Start C 105; pairs 12, 34; check (105 + 1*12 + 2*34) mod 103 = 82; stop 106.
  EXPECT_EQ(Code128CSymbols("1234"), (std::vector<int>{105, 12, 34, 82, 106}));
  // Holds the widths of bars and spaces in turn. A symbol has six of them adding up to 11 modules;
  // the stop has seven adding up to 13. For 44 digits that makes 151 widths and 277 modules.
  const std::vector<int> modules = Code128CModules(kKey44);
  int total = 0;
  for (int m : modules) total += m;
  EXPECT_EQ(total, 11 * (1 + 22 + 1) + 13);  // start, 22 pairs, check, stop
  EXPECT_EQ(modules.size(), 6u * 24 + 7);
}

TEST(Code128C, RefusesWhatSubsetCCannotCarry) {
  // Empty, odd in length, or holding something other than ASCII digits. The last one is two
  // Arabic-Indic digits, four bytes in UTF-8, so its even length alone must not let it through.
  for (const char* bad :
       {"", "123", "12a4", "12 4", "1234567890123456789012345678901234567890123", "١٢"}) {
    EXPECT_THROW(Code128CSymbols(bad), EBarcodeError) << bad;
    TBarcode128C control;
    // SetCaption accepts the empty text that Code128CSymbols refuses, so "0", of odd length, takes
    // its place.
    EXPECT_THROW(control.SetCaption(bad == std::string() ? "0" : bad), EBarcodeError) << bad;
  }
  TBarcode128C control;
  control.SetCaption("");  // an empty barcode prints nothing
  EXPECT_TRUE(control.Caption().empty());
}

}  // namespace
