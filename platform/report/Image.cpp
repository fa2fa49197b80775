#include "platform/report/Image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <fstream>

namespace report {
namespace {

struct GObjectFree {
  void operator()(void* object) const { g_object_unref(object); }
};
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, GObjectFree>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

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

}  // namespace

TBitmap::~TBitmap() {
  cairo_surface_destroy(surface_);
}

std::shared_ptr<const TBitmap> TBitmap::Decode(std::string_view bytes) {
  if (bytes.empty()) Fail("vazia");
  if (bytes.size() > kMaxImageBytes) Fail("grande demais");
  const char* kind = KindOf(bytes);
  if (!kind) Fail("formato desconhecido");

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
  std::ifstream in(fileName, std::ios::binary);
  if (!in) Fail("arquivo não encontrado: " + fileName);
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) Fail("arquivo ilegível: " + fileName);
  if (static_cast<unsigned long long>(size) > kMaxImageBytes) Fail("grande demais");
  std::string bytes(static_cast<size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) Fail("arquivo ilegível: " + fileName);
  return Decode(bytes);
}

}  // namespace report
