// Resizing straight into a turned picture, for the key-image conversion.
#pragma once

#include "sorvalix/images.hpp"

namespace sorvalix::images {

// The picture resized to exactly width × height (Lanczos3, as resize_exact)
// and turned by quarter_turns quarter turns clockwise (counted modulo 4), in
// one go: the pixels of resize_exact followed by rotate90, rotate180 or
// rotate270, without the extra copies. An empty picture or size gives an
// empty picture.
Image resize_turned(const Image& image, uint32_t width, uint32_t height, unsigned quarter_turns);

}  // namespace sorvalix::images
