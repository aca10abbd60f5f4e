#include "render/picture_file.hpp"

#include "core/regular_file.hpp"

#include <fmt/format.h>

#include <span>

namespace vestrel::render {

namespace im = sorvalix::images;

im::ImageResult<im::DecodedPicture> read_picture_file_for(const std::filesystem::path& path,
                                                          const im::SizeFor& target) {
    const auto format = im::image_format_of(path);
    if (!format) return format.error();
    const auto bytes = read_regular_file(path, kPictureFileLimit);
    if (!bytes) {
        return sorvalix::ImageCodecError{sorvalix::ImageCodecError::Kind::Io, fmt::format("{:#}", bytes.error())};
    }
    return im::decode_image_for(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), *format,
                                target);
}

}  // namespace vestrel::render
