/*
 * Opens a picture file under a size limit and hands it to the image codec through a small adapter
 * that reads by offset. The format is settled before the file is opened, and failures of opening
 * or reading become Io errors in the codec's own error type.
 */
#include "render/picture_file.hpp"

#include "core/regular_file.hpp"

#include <fmt/format.h>

#include <utility>

namespace vestrel::render {

namespace {

namespace im = sorvalix::images;

sorvalix::ImageCodecError io_failure(const Error& e) {
    return sorvalix::ImageCodecError{sorvalix::ImageCodecError::Kind::Io, fmt::format("{:#}", e)};
}

// An open picture file, read where the decoder asks: no more of it stands
// in memory than the decoder's buffer.
class FileData final : public im::PictureData {
public:
    FileData(SizedFile file, const std::atomic<bool>* stop) : file_(std::move(file)), stop_(stop) {}
    uint64_t size() const override { return file_.size; }
    im::ImageResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        auto n = read_file_at(file_.handle, offset, out.data(), out.size());
        if (!n) return io_failure(n.error());
        return *n;
    }
    // Relaxed order is enough: the flag stands alone and guards no other data. Without a flag this
    // never asks for a stop.
    bool stopped() const override { return stop_ && stop_->load(std::memory_order_relaxed); }

private:
    SizedFile file_;
    // Not owned: it must outlive the decoding.
    const std::atomic<bool>* stop_;
};

}  // namespace

im::ImageResult<im::DecodedPicture> read_picture_file_for(const std::filesystem::path& path,
                                                          const im::SizeFor& target, const std::atomic<bool>* stop,
                                                          std::chrono::nanoseconds cpu_budget) {
    const auto format = im::image_format_of(path);
    if (!format) return format.error();
    auto file = open_regular_file_within(path, kPictureFileLimit);
    if (!file) return io_failure(file.error());
    // Keeps the file open until the decoding below has returned.
    FileData data(std::move(file).value(), stop);
    return im::decode_image_for(data, *format, target, im::default_work_budget, cpu_budget);
}

}  // namespace vestrel::render
