#include "platform/report/Image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/Handle.h"

namespace report {
namespace {

using LoaderPtr = rtl::CHandle<GdkPixbufLoader, [](GdkPixbufLoader* p) { g_object_unref(p); }>;
using ErrorPtr = rtl::CHandle<GError, g_error_free>;

// Only these decoders are reached; the kind is told by the first bytes, never by a name.
const char* KindOf(std::string_view bytes) {
  if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
    return "png";
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xFF\xD8\xFF") return "jpeg";
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "BM") return "bmp";
  return nullptr;
}

bool SizeAcceptable(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// Called by the decoder once the header is read, before it allocates the pixels: an absurd size
// is answered with a zero size, which tells the decoder to stop without allocating.
void OnSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer refused) {
  if (!SizeAcceptable(width, height)) {
    *static_cast<bool*>(refused) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

[[noreturn]] void Fail(const std::string& reason) {
  throw EImageError("Imagem inválida: " + reason);
}

uint32_t Le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

uint32_t Be32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// The decoders accept a cut PNG or JPEG and paint the missing rows, so a truncated logo would
// print as half a picture; the checks below refuse what does not reach its end marker.

// PNG: the signature, then chunks of length (u32, big-endian), type (4), data, CRC (4), up to a
// whole IEND chunk.
void CheckPngComplete(std::string_view b) {
  size_t at = 8;
  while (at + 12 <= b.size()) {
    const uint64_t length = Be32(b, at);
    if (length > 0x7FFFFFFF || at + 12 + length > b.size()) break;
    if (b.substr(at + 4, 4) == "IEND") return;
    at += 12 + length;
  }
  Fail("dados incompletos");
}

// JPEG: SOI, then marker segments (0xFF, code, big-endian length counting itself); after each
// start of scan, entropy-coded bytes up to the next marker that is neither a stuffed 0xFF00 nor
// a restart marker; complete once the end-of-image marker is reached.
void CheckJpegComplete(std::string_view b) {
  auto byte = [&b](size_t i) { return static_cast<unsigned char>(b[i]); };
  size_t at = 2;
  while (at + 1 < b.size()) {
    if (byte(at) != 0xFF) break;
    const unsigned char code = byte(at + 1);
    if (code == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (code == 0xD9) return;
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {  // markers without a length
      at += 2;
      continue;
    }
    if (at + 3 >= b.size()) break;
    const size_t length = static_cast<size_t>(byte(at + 2)) << 8 | byte(at + 3);
    if (length < 2) break;
    at += 2 + length;
    if (code != 0xDA) continue;
    while (at + 1 < b.size() && !(byte(at) == 0xFF && byte(at + 1) != 0 &&
                                  !(byte(at + 1) >= 0xD0 && byte(at + 1) <= 0xD7)))
      ++at;
  }
  Fail("dados incompletos");
}

uint32_t Le16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// The BMP decoder fills a short file's missing rows silently, so a cut file would pass for a
// whole one. The file header's size and, for uncompressed pixels, the pixel offset plus the rows
// that the header declares must be present.
//   offset 2: file size (u32)   10: pixel offset (u32)   14: info header size (u32, in the file)
//   info headers of 40 bytes or more: 18: width (s32)   22: height (s32, negative = top-down)
//     28: bits per pixel (u16)   30: compression (u32; 0 = none, 3 = bit fields)
//     46: colours in the palette (u32, 4 bytes each after the info header, in the file)
//   the old 12-byte header: 18: width (u16)   20: height (u16)   24: bits per pixel (u16);
//     never compressed
void CheckBmpComplete(std::string_view b) {
  if (b.size() < 26) Fail("dados incompletos");
  const uint64_t fileSize = Le32(b, 2);
  if (fileSize > b.size()) Fail("dados incompletos");
  const uint32_t header = Le32(b, 14);
  // The decoder takes memory for the info header as declared before it reads any of it: one
  // the file cannot hold (four gigabytes in a file of sixty bytes) is refused here, whatever
  // the rest of the header says.
  if (header > b.size() - 14) Fail("dados incompletos");
  int64_t width = 0, height = 0;
  unsigned bits = 0;
  if (header == 12) {
    width = Le16(b, 18);
    height = Le16(b, 20);
    bits = Le16(b, 24);
  } else {
    if (b.size() < 54) Fail("dados incompletos");
    if (header < 40) return;  // other old headers: left to the decoder
    width = static_cast<int32_t>(Le32(b, 18));
    height = static_cast<int32_t>(Le32(b, 22));
    bits = Le16(b, 28);
    // The decoder takes memory for the palette as declared too, before it reads any of it.
    if (uint64_t{Le32(b, 46)} * 4 > b.size() - 14 - header) Fail("dados incompletos");
    const uint32_t compression = Le32(b, 30);
    if (compression != 0 && compression != 3) return;
  }
  if (!SizeAcceptable(width, height < 0 ? -height : height) || bits == 0 || bits > 32)
    Fail("dimensões fora do limite");
  const uint64_t row = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  const uint64_t needed = Le32(b, 10) + row * static_cast<uint64_t>(height < 0 ? -height : height);
  if (needed > b.size()) Fail("dados incompletos");
}

}  // namespace

TBitmap::~TBitmap() {
  cairo_surface_destroy(surface_);
}

std::shared_ptr<const TBitmap> TBitmap::Decode(std::string_view bytes) {
  if (bytes.empty()) Fail("vazia");
  if (bytes.size() > kMaxImageBytes) Fail("grande demais");
  const char* kind = KindOf(bytes);
  if (!kind) Fail("formato desconhecido");
  if (std::strcmp(kind, "bmp") == 0) CheckBmpComplete(bytes);
  if (std::strcmp(kind, "png") == 0) CheckPngComplete(bytes);
  if (std::strcmp(kind, "jpeg") == 0) CheckJpegComplete(bytes);

  GError* raw = nullptr;
  LoaderPtr loader(gdk_pixbuf_loader_new_with_type(kind, &raw));
  ErrorPtr error(raw);
  if (!loader) Fail(error ? error->message : "sem decodificador");
  bool refused = false;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(OnSizePrepared), &refused);

  const auto* data = reinterpret_cast<const guchar*>(bytes.data());
  bool written = gdk_pixbuf_loader_write(loader.get(), data, bytes.size(), &raw);
  error.reset(raw);
  raw = nullptr;
  // Close always, so the decoder releases what it holds; its verdict counts only if the
  // bytes were accepted.
  bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
  if (raw) error.reset(raw);
  if (refused) Fail("dimensões fora do limite");
  if (!written || !closed) Fail(error ? error->message : "dados corrompidos");

  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!pixbuf) Fail("dados incompletos");
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (!SizeAcceptable(width, height)) Fail("dimensões fora do limite");
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels != (alpha ? 4 : 3))
    Fail("formato de pixel não suportado");

  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    Fail("memória insuficiente");
  }
  std::shared_ptr<const TBitmap> bitmap(new TBitmap(surface, width, height));
  cairo_surface_flush(surface);
  unsigned char* out = cairo_image_surface_get_data(surface);
  const int outStride = cairo_image_surface_get_stride(surface);
  const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
  const int inStride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    const guchar* src = in + static_cast<size_t>(y) * inStride;
    auto* dst = reinterpret_cast<uint32_t*>(out + static_cast<size_t>(y) * outStride);
    for (int x = 0; x < width; ++x, src += channels) {
      const uint32_t a = alpha ? src[3] : 255;
      // Cairo keeps colour premultiplied by alpha.
      const uint32_t r = (src[0] * a + 127) / 255, g = (src[1] * a + 127) / 255,
                     b = (src[2] * a + 127) / 255;
      dst[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  cairo_surface_mark_dirty(surface);
  return bitmap;
}

std::shared_ptr<const TBitmap> TBitmap::LoadFromFile(const std::string& fileName) {
  // Opened without waiting and checked to be a plain file before anything is read: a logo
  // setting that names a folder was refused as "too big", and one that names a pipe or a device
  // hung the print waiting for a writer or read without end.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    Fail((errno == ENOENT ? "arquivo não encontrado: " : "arquivo ilegível: ") + fileName);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info;
  if (::fstat(fd, &info) != 0) Fail("arquivo ilegível: " + fileName);
  if (!S_ISREG(info.st_mode)) Fail("não é um arquivo: " + fileName);
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > kMaxImageBytes)
    Fail("grande demais");
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("arquivo ilegível: " + fileName);
    got += static_cast<size_t>(n);
  }
  return Decode(bytes);
}

}  // namespace report
