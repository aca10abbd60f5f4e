// Key-image conversion by a KeyImageFormat.
#include "resize.hpp"

namespace sorvalix::images {

Result<std::vector<uint8_t>> convert_image_with_format_impl(const KeyImageFormat& format, Image image) {
    if (format.encoding == 0) return std::vector<uint8_t>{};
    // Every step below works on each channel alone, so converting to RGB
    // first gives the same pixels as converting last, with less work. The
    // turn comes with the resize, which writes the turned picture directly.
    const unsigned turns = format.rotation <= 3 ? format.rotation : 0;
    Image rgb = resize_turned(to_rgb8(std::move(image)), format.width, format.height, turns);
    if (format.mirror == 1 || format.mirror == 3) rgb = flip_horizontal(rgb);
    if (format.mirror == 2 || format.mirror == 3) rgb = flip_vertical(rgb);
    auto encoded = format.encoding == 1 ? encode_bmp(rgb) : encode_jpeg(rgb, 90);
    if (!encoded) return SorvalixError::image(std::move(encoded).error());
    return std::move(encoded).value();
}

}  // namespace sorvalix::images
