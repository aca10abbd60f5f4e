// Key-image conversion by a KeyImageFormat.
#include "sorvalix/images.hpp"

namespace sorvalix::images {

Result<std::vector<uint8_t>> convert_image_with_format_impl(const KeyImageFormat& format, Image image) {
    if (format.encoding == 0) return std::vector<uint8_t>{};
    // Every step below works on each channel alone, so converting to RGB
    // first gives the same pixels as converting last, with less work.
    Image rgb = resize_exact(to_rgb8(std::move(image)), format.width, format.height);
    switch (format.rotation) {
        case 1: rgb = rotate90(rgb); break;
        case 2: rgb = rotate180(rgb); break;
        case 3: rgb = rotate270(rgb); break;
        default: break;
    }
    if (format.mirror == 1 || format.mirror == 3) rgb = flip_horizontal(rgb);
    if (format.mirror == 2 || format.mirror == 3) rgb = flip_vertical(rgb);
    auto encoded = format.encoding == 1 ? encode_bmp(rgb) : encode_jpeg(rgb, 90);
    if (!encoded) return SorvalixError::image(std::move(encoded).error());
    return std::move(encoded).value();
}

}  // namespace sorvalix::images
