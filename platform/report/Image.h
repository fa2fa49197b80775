// Images for reports: BMP, JPEG and PNG decoded through gdk-pixbuf into immutable bitmaps.
// Image bytes come from settings and files and are hostile: the kind is taken from the magic
// bytes (no other decoder is reached), the byte count and the declared size are bounded before
// any pixel memory is allocated, and every failure raises EImageError.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/Exception.h"

typedef struct _cairo_surface cairo_surface_t;

namespace report {

// An image that cannot be decoded: truncated, of an unknown kind, or of an absurd size.
class EImageError : public rtl::Exception {
 public:
  using rtl::Exception::Exception;
};

constexpr size_t kMaxImageBytes = 32u << 20;
constexpr int kMaxImageSide = 10000;               // pixels per side
constexpr long long kMaxImagePixels = 16LL << 20;  // 64 MiB of 32-bit pixels

// A decoded image, never changed after decoding; shared by every page that shows it.
// Safe to read from several threads.
class TBitmap {
 public:
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The cairo image surface (premultiplied ARGB); owned by the bitmap.
  cairo_surface_t* Surface() const { return surface_; }

  // Decodes BMP, JPEG or PNG bytes (a byte string). Raises EImageError.
  static std::shared_ptr<const TBitmap> Decode(std::string_view bytes);
  // Reads and decodes a file. Raises EImageError (a missing or unreadable file included).
  static std::shared_ptr<const TBitmap> LoadFromFile(const std::string& fileName);

 private:
  TBitmap(cairo_surface_t* surface, int width, int height)
      : surface_(surface), width_(width), height_(height) {}
  cairo_surface_t* surface_;
  int width_, height_;
};

}  // namespace report
