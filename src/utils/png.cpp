/*
 * Turns an Image into PNG bytes and PNG bytes into an RGBA Image, both in memory over libpng. Each
 * direction first checks its input, then creates the libpng structs under a guard and runs the
 * libpng calls inside step functions that return false after an error. The error text travels from
 * onError through an ErrorSink owned by the calling function to fail(), which builds the PngError.
 * Encoding needs one step; decoding needs two, because the pixel buffer can be sized only after
 * the header has been read.
 */
#include "utils/png.hpp"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <new>

// libpng reports errors by longjmp to the frame that called setjmp. Those
// frames (the detail_png::*Step functions) hold no C++ objects with
// destructors, and every buffer they touch is owned by the calling function,
// so a jump never skips a destructor. Callbacks never let a C++ exception
// travel through libpng's C frames.

namespace vd::utils {

// The width is widened before the multiplication so the product is not formed in 32 bits, where
// 65536 x 65536 would wrap to 0. The pixels start as zero bytes.
Image::Image(std::uint32_t w, std::uint32_t h, PixelFormat f)
    : width(w), height(h), format(f), pixels(static_cast<std::size_t>(w) * h * static_cast<std::size_t>(f)) {}

namespace detail_png {

// A fixed array lets onError store its text without allocating, so nothing can throw inside
// libpng's frames. An empty first byte means that no error was reported.
struct ErrorSink {
  char message[256] = {};
};

// libpng requires that an error handler does not return. The jump lands in the setjmp of the step
// that is running, and that step then returns false. Longer messages are cut to 255 characters.
void onError(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  if (sink != nullptr) std::snprintf(sink->message, sizeof sink->message, "%s", msg != nullptr ? msg : "error");
  png_longjmp(png, 1);
}

// Dropped on purpose of the signature: without a handler of our own, libpng would print warnings
// to standard error.
void onWarning(png_structp, png_const_charp) {}

struct WriteState {
  std::vector<std::uint8_t>* out = nullptr;
};

// Appends each piece libpng produces to the caller's vector. A failed insert is only noted in the
// handler, and png_error is called after it has ended, because a longjmp out of a catch block
// would skip the end of the exception's lifetime.
void onWrite(png_structp png, png_bytep data, std::size_t length) {
  auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
  bool ok = true;
  try {
    state->out->insert(state->out->end(), data, data + length);
  } catch (...) {
    ok = false;
  }
  if (!ok) png_error(png, "out of memory");
}

// The bytes are already in the vector. Passing no flush function would select libpng's default,
// which treats the io pointer as a FILE*.
void onFlush(png_structp) {}

struct ReadState {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
};

void onRead(png_structp png, png_bytep out, std::size_t length) {
  auto* state = static_cast<ReadState*>(png_get_io_ptr(png));
  // pos never exceeds size, so the subtraction cannot wrap, while pos + length could. With size
  // 100 and pos 90, a request for 20 bytes is more than the 10 left and ends the decoding.
  if (length > state->size - state->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, state->data + state->pos, length);
  state->pos += length;
}

int colourType(PixelFormat format) {
  switch (format) {
    case PixelFormat::Grey: return PNG_COLOR_TYPE_GRAY;
    case PixelFormat::RGB: return PNG_COLOR_TYPE_RGB;
    case PixelFormat::RGBA: return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  // Reached only by an enum value outside the three named ones; EncodePng turns it into an error
  // before libpng is involved.
  return -1;
}

// The setjmp has to sit in a frame that is still active when onError jumps, so all the writing
// calls are made from here. No local changes after setjmp, which keeps the parameters valid on the
// second return.
bool writeStep(png_structp png, png_infop info, std::uint32_t width, std::uint32_t height, int colour_type,
               png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, colour_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

struct HeaderInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

bool readHeaderStep(png_structp png, png_infop info, const PngDecodeLimits* limits, HeaderInfo* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  // The limits must be in place before png_read_info, which checks the size while parsing the
  // header. The chunk limit caps what a single chunk may make libpng allocate, here 8 MiB.
  png_set_user_limits(png, limits->max_width, limits->max_height);
  png_set_chunk_malloc_max(png, 8u * 1024u * 1024u);
  png_read_info(png, info);

  // These describe the pixels as stored in the file. The transformations below are chosen from
  // them so that every input ends as 8-bit RGBA: a 1-bit grey sample of 1 without tRNS becomes
  // 255, then 255, 255, 255, then gains an alpha of 255.
  const png_byte colour = png_get_color_type(png, info);
  const png_byte depth = png_get_bit_depth(png, info);
  const bool has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  if (depth == 16) png_set_scale_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (has_trns) png_set_tRNS_to_alpha(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Opaque alpha is added only where neither an alpha channel nor a tRNS chunk supplies one;
  // otherwise the file's own transparency is kept.
  if ((colour & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the transformations to the info struct, so the row size read below is that of the
  // output and not of the file. Interlace handling has to be requested before this call.
  png_read_update_info(png, info);

  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  // DecodePng allocates four bytes per pixel, so a longer row would be written past its end. A
  // width of 100 must give exactly 400 bytes.
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(out->width) * 4) png_error(png, "unexpected row layout");
  return true;
}

// Needs one row pointer for each line of the height readHeaderStep reported. Reading on to the end
// of the file makes damage after the pixel data an error too.
bool readRowsStep(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// Joins the stage and libpng's text, as in "png: encode: out of memory" when onWrite could not
// grow its vector.
std::unexpected<PngError> fail(const char* what, const ErrorSink& sink) {
  std::string message = std::string("png: ") + what;
  if (sink.message[0] != '\0') message += std::string(": ") + sink.message;
  return std::unexpected(PngError{std::move(message)});
}

// Frees the structs on every way out of EncodePng. info is still null when its creation failed,
// and then only the png struct is released.
struct WriteGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~WriteGuard() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

struct ReadGuard {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadGuard() {
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

}  // namespace detail_png

std::expected<std::vector<std::uint8_t>, PngError> EncodePng(const Image& image) {
  namespace d = detail_png;
  const int colour_type = d::colourType(image.format);
  if (colour_type < 0) return std::unexpected(PngError{"png: unknown pixel format"});
  if (image.width == 0 || image.height == 0) return std::unexpected(PngError{"png: empty image"});
  if (image.width > PNG_USER_WIDTH_MAX || image.height > PNG_USER_HEIGHT_MAX)
    return std::unexpected(PngError{"png: image too large"});
  // libpng reads a full stride from each row pointer, so a short buffer would be read past its
  // end. A 2 x 3 RGB image has a stride of 6 and must hold 18 bytes.
  if (image.pixels.size() != image.stride() * image.height)
    return std::unexpected(PngError{"png: pixel buffer does not match the image size"});

  try {
    std::vector<png_bytep> rows(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
      rows[y] = const_cast<png_bytep>(image.pixels.data() + y * image.stride());  // libpng only reads them

    std::vector<std::uint8_t> out;
    // Only a starting capacity, which onWrite may outgrow. A 512 x 512 RGB image has 786432 bytes
    // and reserves 197632.
    out.reserve(image.pixels.size() / 4 + 1024);
    d::WriteState state{&out};
    d::ErrorSink sink;

    d::WriteGuard guard;
    guard.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, d::onError, d::onWarning);
    if (guard.png == nullptr) return std::unexpected(PngError{"png: cannot create encoder"});
    guard.info = png_create_info_struct(guard.png);
    if (guard.info == nullptr) return std::unexpected(PngError{"png: cannot create encoder"});
    png_set_write_fn(guard.png, &state, d::onWrite, d::onFlush);

    if (!d::writeStep(guard.png, guard.info, image.width, image.height, colour_type, rows.data()))
      return d::fail("encode", sink);
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(PngError{"png: out of memory"});
  }
}

std::expected<Image, PngError> DecodePng(std::span<const std::uint8_t> data, const PngDecodeLimits& limits) {
  namespace d = detail_png;
  // The length is tested first because png_sig_cmp reads eight bytes.
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return std::unexpected(PngError{"png: not a PNG image"});

  try {
    // Reading starts at 0 again, since libpng has not been told that the signature was already
    // consumed and expects to read it itself.
    d::ReadState state{data.data(), data.size(), 0};
    d::ErrorSink sink;
    d::ReadGuard guard;
    guard.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, d::onError, d::onWarning);
    if (guard.png == nullptr) return std::unexpected(PngError{"png: cannot create decoder"});
    guard.info = png_create_info_struct(guard.png);
    if (guard.info == nullptr) return std::unexpected(PngError{"png: cannot create decoder"});
    png_set_read_fn(guard.png, &state, d::onRead);

    d::HeaderInfo header;
    if (!d::readHeaderStep(guard.png, guard.info, &limits, &header)) return d::fail("decode", sink);
    // Checked before the pixels are allocated. With the default limits, 16384 x 16384 passes both
    // side limits but its 268435456 pixels exceed the 67108864 allowed.
    if (static_cast<std::size_t>(header.width) * header.height > limits.max_pixels)
      return std::unexpected(PngError{"png: image too large"});

    Image image(header.width, header.height, PixelFormat::RGBA);
    std::vector<png_bytep> rows(header.height);
    // The pointers lead straight into image.pixels, which must not be resized until the rows have
    // been read.
    for (std::uint32_t y = 0; y < header.height; ++y) rows[y] = image.pixels.data() + y * image.stride();
    if (!d::readRowsStep(guard.png, guard.info, rows.data())) return d::fail("decode", sink);
    return image;
  } catch (const std::bad_alloc&) {
    return std::unexpected(PngError{"png: out of memory"});
  }
}

}  // namespace vd::utils
