#include "deck/boot_logo.hpp"

#include "deck/errors.hpp"

namespace vestrel::deck {

using sorvalix::images::Image;

Image prepare_boot_logo(const Image& image) {
    // Each channel is filled alone, so filling in the picture's own layout
    // and converting the cut gives the pixels of converting first, without
    // a copy of the whole picture.
    Image filled = sorvalix::images::resize_cover(image, boot_logo_width, boot_logo_height);
    return sorvalix::images::rotate90(sorvalix::images::to_rgb8(std::move(filled)));
}

std::pair<uint32_t, uint32_t> boot_logo_fill_size(uint32_t width, uint32_t height) {
    return sorvalix::images::cover_size(width, height, boot_logo_width, boot_logo_height);
}

Image fill_boot_logo(const sorvalix::images::DecodedPicture& decoded) {
    return sorvalix::images::resize_cover_decoded(decoded, boot_logo_width, boot_logo_height);
}

Result<std::vector<uint8_t>> encode_prepared_boot_logo(const Image& prepared, const JpegEncoder& encoder) {
    for (int quality = 90; quality >= 30; quality -= 10) {
        auto jpeg = encoder(prepared, quality);
        if (!jpeg) return image_convert_error(jpeg.error());
        if (jpeg->size() < boot_logo_jpeg_limit) return std::move(jpeg).value();
    }
    return Error::msg("das Bild ist selbst stark komprimiert zu groß – nimm ein ruhigeres Motiv");
}

Result<std::vector<uint8_t>> encode_boot_logo(const Image& image) {
    return encode_prepared_boot_logo(prepare_boot_logo(image), sorvalix::images::encode_jpeg);
}

std::array<uint8_t, 2> rgb565(uint8_t r, uint8_t g, uint8_t b) {
    const uint16_t v = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    return {uint8_t(v & 0xFF), uint8_t(v >> 8)};
}

std::vector<uint8_t> boot_logo_pixels(const Image& image) {
    Image prepared = prepare_boot_logo(image);
    // An empty picture gives black pixels: the data keep their fixed size.
    if (prepared.empty()) prepared = Image::blank(boot_logo_height, boot_logo_width, sorvalix::images::PixelLayout::Rgb8);
    std::vector<uint8_t> out;
    out.reserve(boot_logo_raw_size);
    const uint8_t* p = prepared.pixels.data();
    for (size_t i = 0; i < size_t(prepared.width) * prepared.height; ++i, p += 3) {
        const auto px = rgb565(p[0], p[1], p[2]);
        out.push_back(px[0]);
        out.push_back(px[1]);
    }
    return out;
}

}  // namespace vestrel::deck
