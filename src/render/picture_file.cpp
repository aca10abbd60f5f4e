#include "render/picture_file.hpp"

#include "core/regular_file.hpp"

#include <fmt/format.h>

#include <span>

namespace vestrel::render {

namespace im = sorvalix::images;

namespace {

// The file decoded by `decode` (the codec's reading of the bytes in the
// format the extension names).
template <class Decode>
auto read_and_decode(const std::filesystem::path& path, Decode decode) -> decltype(decode(
    std::span<const uint8_t>{}, im::ImageFormat::Png)) {
    const auto format = im::image_format_of(path);
    if (!format) return format.error();
    const auto bytes = read_regular_file(path, kPictureFileLimit);
    if (!bytes) {
        return sorvalix::ImageCodecError{sorvalix::ImageCodecError::Kind::Io, fmt::format("{:#}", bytes.error())};
    }
    return decode(std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()), *format);
}

}  // namespace

im::ImageResult<im::Image> read_picture_file(const std::filesystem::path& path) {
    return read_and_decode(path, [](std::span<const uint8_t> data, im::ImageFormat format) {
        return im::decode_image(data, format);
    });
}

im::ImageResult<im::DecodedPicture> read_picture_file_for(const std::filesystem::path& path,
                                                          const im::SizeFor& target) {
    return read_and_decode(path, [&](std::span<const uint8_t> data, im::ImageFormat format) {
        return im::decode_image_for(data, format, target);
    });
}

}  // namespace vestrel::render
