/*
 * Makes thumbnails from encoded images with the stb libraries. thumbnail_of first reads only the
 * header, to refuse images that cannot be decoded, are too large or are already small enough. It
 * then decodes with the file's own channel count, resizes to fit `longest_side` while keeping the
 * aspect ratio, and re-encodes into a string through a write callback. encoded_image_type names
 * the type of such a result from its first bytes.
 */
#include "images/thumbnail.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace uvra::images {

namespace {

// Forty megapixels: any photo a phone takes, about 160 MB decoded.
constexpr long long kMaxDecodedPixels = 40'000'000;
constexpr int kJpegQuality = 85;

struct PixelsFree {
    void operator()(unsigned char* pixels) const { stbi_image_free(pixels); }
};
using Pixels = std::unique_ptr<unsigned char, PixelsFree>;

// The callback stb's writers call for each encoded chunk; `context` is the std::string passed
// alongside it.
void append_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

std::optional<std::string> thumbnail_of(std::string_view image, int longest_side) {
    // stb takes the length as an int, so larger inputs are refused before the cast below.
    if (image.empty() || image.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    const auto* data = reinterpret_cast<const stbi_uc*>(image.data());
    const int length = static_cast<int>(image.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(data, length, &width, &height, &channels) == 0) return std::nullopt;
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxDecodedPixels) return std::nullopt;
    // Equality also returns nothing: a 320×200 image asked for at 320 serves as its own thumbnail.
    if (std::max(width, height) <= longest_side) return std::nullopt;

    // Asking for 0 channels keeps the file's own count in `channels`, which later picks PNG or
    // JPEG; Pixels frees the buffer on every return.
    const Pixels pixels(stbi_load_from_memory(data, length, &width, &height, &channels, 0));
    if (!pixels) return std::nullopt;
    const double scale = static_cast<double>(longest_side) / std::max(width, height);
    // For 4000×3000 at 320, scale is 0.08, giving 320×240; for 10000×10, the height rounds to 0
    // and max lifts it to 1.
    const int out_width = std::max(1, static_cast<int>(std::lround(width * scale)));
    const int out_height = std::max(1, static_cast<int>(std::lround(height * scale)));
    std::vector<unsigned char> smaller(static_cast<size_t>(out_width) * out_height * channels);
    if (stbir_resize_uint8(pixels.get(), width, height, 0, smaller.data(), out_width, out_height, 0, channels) == 0) {
        return std::nullopt;
    }

    std::string encoded;
    // Two channels (grey and alpha) and four (RGBA) carry transparency, which JPEG cannot hold;
    // one or three channels go to JPEG at quality 85.
    const bool has_alpha = channels == 2 || channels == 4;
    const int written = has_alpha ? stbi_write_png_to_func(append_bytes, &encoded, out_width, out_height, channels,
                                                           smaller.data(), out_width * channels)
                                  : stbi_write_jpg_to_func(append_bytes, &encoded, out_width, out_height, channels,
                                                           smaller.data(), kJpegQuality);
    // A writer that reports success but appended nothing still counts as a failure.
    if (written == 0 || encoded.empty()) return std::nullopt;
    return encoded;
}

std::string_view encoded_image_type(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    return "";
}

}  // namespace uvra::images
