// libFuzzer target of the report images: any bytes as a logo file, decoded. Only EImageError may
// come out; a bitmap decoded is within the size bounds and holds a surface.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/report/Image.h"

namespace {

using fuzzcheck::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  try {
    const auto bitmap =
        report::TBitmap::Decode(std::string_view(reinterpret_cast<const char*>(data), size));
    Check(bitmap != nullptr && bitmap->Surface() != nullptr, "a decoded image has a surface");
    Check(bitmap->Width() > 0 && bitmap->Width() <= report::kMaxImageSide && bitmap->Height() > 0 &&
              bitmap->Height() <= report::kMaxImageSide &&
              static_cast<long long>(bitmap->Width()) * bitmap->Height() <= report::kMaxImagePixels,
          "a decoded image is within the bounds");
  } catch (const report::EImageError&) {
  }
  return 0;
}
