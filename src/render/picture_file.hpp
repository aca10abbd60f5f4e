// Picture files as the program reads them: key pictures, the boot image and
// the `logo` command's picture. The format is the one the file name's
// extension names; the file, a regular one of at most kPictureFileLimit
// bytes (a named pipe or a device is refused at once), is decoded by the
// device library's image codec, which reads it a part at a time: a large
// picture file never stands whole in memory.
#pragma once

#include "sorvalix/images.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace vestrel::render {

// The largest picture file read: generous, above an uncompressed picture of
// the codec's 50 million pixels.
inline constexpr uint64_t kPictureFileLimit = uint64_t(256) << 20;

// The picture, to be resized to the size `target` gives for its full size,
// decoded by the codec's decode_image_for (a large picture shrunk on the way),
// with the file's own size beside it; or the codec's error: the extension's
// refusal (Unsupported), the reading's cause as Io (the system's text, a file
// that is no regular one, one that is too large), or the decoder's error.
// Once `stop` is set the decoding ends at its next row or reading with the
// codec's "das Lesen des Bilds wurde abgebrochen" (Io). Beside the codec's
// work budget the decoding may take `cpu_budget` of the calling thread's
// processor time (a net under data whose work the codec does not foresee);
// past it, it ends with the codec's refusal for too much processor time.
sorvalix::images::ImageResult<sorvalix::images::DecodedPicture> read_picture_file_for(
    const std::filesystem::path& path, const sorvalix::images::SizeFor& target,
    const std::atomic<bool>* stop = nullptr,
    std::chrono::nanoseconds cpu_budget = sorvalix::images::default_cpu_budget);

}  // namespace vestrel::render
