/*
 * Supplies what the picture decoders share: size and signature checks, error texts, a metered
 * reader and a collector of rows. A decoder pulls bytes through DataReader, which buffers a
 * PictureData and watches for a stop, the work budget and the processor time. It hands its pixels
 * to PictureRows, which keeps them whole or sums them into square cells, and finish then yields
 * the picture. When reading fails, the reader records the reason and cuts its size at the current
 * position, so a decoder just sees the data end. Whoever runs the decoder must therefore ask the
 * reader for a failure afterwards.
 */
#include "decoding.hpp"

#include <algorithm>
#include <bit>
#include <ctime>

namespace sorvalix::images::detail {

const char* format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Bmp: return "BMP";
        case ImageFormat::Tiff: return "TIFF";
    }
    return "?";
}

// Gives nullopt for an acceptable size. Sides that fit 32 bits cannot make the 64-bit product
// wrap.
std::optional<ImageCodecError> check_size(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) {
        return codec_error(Kind::Decoding, "das Bild hat keine Pixel");
    }
    if (width * height > max_image_pixels) {
        // The limit is written out in this text but decided by max_image_pixels, so the two must
        // change together.
        return codec_error(Kind::Limits, fmt::format("das Bild hat {} × {} Pixel – mehr als 50 Millionen "
                                                     "Pixel werden nicht gelesen",
                                                     width, height));
    }
    // A long, thin picture can pass the pixel count and still have too long a side.
    if (width > max_image_side || height > max_image_side) {
        return codec_error(Kind::Limits, fmt::format("das Bild hat {} × {} Pixel – Seiten von mehr als {} Pixeln "
                                                     "werden nicht gelesen",
                                                     width, height, max_image_side));
    }
    return std::nullopt;
}

// Data shorter than the signature do not match, rather than being an error.
bool has_signature(std::span<const uint8_t> head, ImageFormat format) {
    auto starts = [&](std::initializer_list<uint8_t> sig) {
        return head.size() >= sig.size() && std::equal(sig.begin(), sig.end(), head.begin());
    };
    switch (format) {
        case ImageFormat::Png: return starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});
        case ImageFormat::Jpeg: return starts({0xFF, 0xD8, 0xFF});
        case ImageFormat::Bmp: return starts({'B', 'M'});
        // Either byte order (II little-endian, MM big-endian), each with the version number 42 of
        // classic TIFF or 43 of BigTIFF.
        case ImageFormat::Tiff:
            return starts({'I', 'I', 0x2A, 0x00}) || starts({'M', 'M', 0x00, 0x2A}) ||
                   starts({'I', 'I', 0x2B, 0x00}) || starts({'M', 'M', 0x00, 0x2B});
    }
    return false;
}

ImageCodecError wrong_signature(ImageFormat format) {
    return codec_error(Kind::Decoding, fmt::format("die Daten sind kein {}-Bild", format_name(format)));
}

ImageCodecError unreadable(ImageFormat format, const std::string& why) {
    return codec_error(Kind::Decoding, fmt::format("die {}-Daten lassen sich nicht lesen ({})", format_name(format),
                                                   why.empty() ? "unbekannter Fehler" : why));
}

ImageCodecError too_short(ImageFormat format, uint32_t width, uint32_t height) {
    return codec_error(Kind::Decoding, fmt::format("die {}-Daten sind zu kurz für ein Bild von {} × {} Pixeln",
                                                   format_name(format), width, height));
}

ImageCodecError stopped_error() { return codec_error(Kind::Io, "das Lesen des Bilds wurde abgebrochen"); }

ImageCodecError too_much_work() {
    return codec_error(Kind::Limits, "das Bild braucht zum Lesen mehr Arbeit, als für ein Bild erlaubt ist");
}

ImageCodecError too_much_time() {
    return codec_error(Kind::Limits, "das Bild braucht zum Lesen mehr Rechenzeit, als für ein Bild erlaubt ist");
}

// Counts the calling thread only, so time spent waiting is left out and differences make sense
// only within one thread: a DataReader with a time budget belongs on the thread that built it. If
// the clock fails each time, the elapsed time stays 0 and the budget does not take effect.
std::chrono::nanoseconds thread_cpu_time() {
    timespec t{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return std::chrono::nanoseconds(0);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

ImageCodecError too_much_to_unpack(ImageFormat format, uint64_t bytes) {
    // Rounded up, without an addition that could wrap; the largest size
    // stands for one too large to count.
    constexpr uint64_t kMb = uint64_t(1) << 20;
    // 1048577 bytes are 1 whole MB and a remainder, shown as 2 MB.
    const std::string size = bytes == UINT64_MAX ? fmt::format("mehr als {} MB", UINT64_MAX / kMb)
                                                 : fmt::format("{} MB", bytes / kMb + (bytes % kMb != 0));
    return codec_error(Kind::Limits, fmt::format("die {}-Daten entpacken sich zu {} – mehr als {} MB werden "
                                                 "nicht gelesen",
                                                 format_name(format), size, max_decoded_bytes >> 20));
}

namespace {

// Reads that the buffer serves; larger ones go straight to their place.
constexpr size_t kReadBuffer = size_t(64) << 10;
// The longest signature (PNG's).
constexpr size_t kSignatureBytes = 8;
// How often the reader looks at a clock: every so many askings or units of
// work; and how often at the thread's processor time.
constexpr unsigned kClockEveryAsking = 16;
constexpr uint64_t kClockEveryUnits = 16384;
constexpr std::chrono::milliseconds kProcessorTimeEvery{10};

}  // namespace

DataReader::DataReader(PictureData& data, uint64_t work_budget, std::chrono::nanoseconds cpu_budget)
    : data_(data), size_(data.size()), buffer_(kReadBuffer), budget_(work_budget), cpu_budget_(cpu_budget) {
    // Without a time budget no clock is read, here or in out_of_time.
    if (cpu_budget_ != no_cpu_budget) {
        cpu_start_ = thread_cpu_time();
        cpu_looked_at_ = std::chrono::steady_clock::now();
    }
}

// The unread rest of the buffer, or nothing when the position lies outside it. With 65536 bytes
// buffered from 65536 and the position at 70000, it skips 4464 and returns 61072.
std::span<const uint8_t> DataReader::buffered() const {
    if (pos_ < buffer_at_ || pos_ >= buffer_at_ + buffer_len_) return {};
    const size_t from = size_t(pos_ - buffer_at_);
    return {buffer_.data() + from, buffer_len_ - from};
}

void DataReader::fail(ImageCodecError why) {
    stopped_ = true;
    // The first reason stays; later ones are dropped.
    if (!failure_) failure_ = std::move(why);
    // Makes every later read look like the end of the data, so decoders need no separate path for
    // a stop.
    size_ = pos_;
}

bool DataReader::out_of_time(uint64_t units) {
    if (cpu_budget_ == no_cpu_budget) return false;
    units_since_ += units;
    // First gate: only the 16th asking, or 16384 units gathered sooner, leads to a clock at all.
    if (++asked_ < kClockEveryAsking && units_since_ < kClockEveryUnits) return false;
    asked_ = 0, units_since_ = 0;
    const auto now = std::chrono::steady_clock::now();
    // Second gate: the processor time is looked at every 10 ms at most often, or at the budget's
    // own interval if that is shorter. A budget of 2 ms would otherwise go unchecked until 10 ms
    // had passed.
    if (now - cpu_looked_at_ < std::min<std::chrono::nanoseconds>(kProcessorTimeEvery, cpu_budget_)) return false;
    cpu_looked_at_ = now;
    if (thread_cpu_time() - cpu_start_ <= cpu_budget_) return false;
    fail(too_much_time());
    return true;
}

// Asks the source for a stop on each call, but not again once stopped: the reader does not resume.
bool DataReader::going(uint64_t units) {
    if (stopped_) return false;
    if (data_.stopped()) {
        fail(stopped_error());
        return false;
    }
    return !out_of_time(units);
}

// Adds no units but still counts as an asking towards the clock.
bool DataReader::keep_going() { return going(0); }

// Decoders call this before a piece of work and give up when it returns false. A BMP row of 9000
// bytes, for example, costs 9000 / 64 + 1 = 141 units.
bool DataReader::spend(uint64_t units) {
    if (!going(units)) return false;
    // Sticks at the largest value instead of wrapping, which would make a spent budget look
    // unused. Reaching the budget exactly is still allowed.
    work_ = units > UINT64_MAX - work_ ? UINT64_MAX : work_ + units;
    if (work_ <= budget_) return true;
    fail(too_much_work());
    return false;
}

bool DataReader::fill() {
    // The old window is given up first, so a failed fill leaves an empty buffer and not stale
    // bytes.
    buffer_at_ = pos_;
    buffer_len_ = 0;
    if (failure_ || pos_ >= size_ || !keep_going()) return false;
    const size_t want = size_t(std::min<uint64_t>(buffer_.size(), size_ - pos_));
    auto got = data_.read_at(pos_, std::span(buffer_.data(), want));
    if (!got) {
        failure_ = std::move(got).error();
        size_ = pos_;
        return false;
    }
    // Does not trust a count larger than what was asked for.
    buffer_len_ = std::min(*got, want);
    bytes_read_ += buffer_len_;
    // A short answer is taken as the end of the data, so a PictureData must fill the whole span
    // unless it has no more.
    if (buffer_len_ < want) size_ = pos_ + buffer_len_;
    return buffer_len_ > 0;
}

// Returns fewer than n bytes only at the end of the data or on a failure; failure() tells which.
size_t DataReader::read(uint8_t* out, size_t n) {
    size_t done = 0;
    while (done < n) {
        std::span<const uint8_t> have = buffered();
        if (have.empty()) {
            // A rest smaller than the buffer goes through it. For 1048576 bytes from position 54,
            // with the first 65536 buffered, 65482 are copied and the other 983094 are read
            // directly.
            if (n - done < buffer_.size()) {
                if (!fill()) break;
                continue;
            }
            // A large read: straight into its place.
            if (failure_ || pos_ >= size_ || !keep_going()) break;
            // Bypasses fill, so the limit to size_, the error handling and the short-read rule are
            // repeated here.
            const size_t want = size_t(std::min<uint64_t>(n - done, size_ - pos_));
            auto got = data_.read_at(pos_, std::span(out + done, want));
            if (!got) {
                failure_ = std::move(got).error();
                size_ = pos_;
                break;
            }
            const size_t k = std::min(*got, want);
            bytes_read_ += k;
            pos_ += k;
            done += k;
            if (k < want) {
                size_ = pos_;
                break;
            }
            continue;
        }
        const size_t k = std::min(have.size(), n - done);
        std::copy_n(have.data(), k, out + done);
        pos_ += k;
        done += k;
    }
    return done;
}

// Hands out the buffer's unread part without copying and moves past it. The span points into the
// buffer and holds only until the next fill; an empty one means the end or a failure.
std::span<const uint8_t> DataReader::next() {
    std::span<const uint8_t> have = buffered();
    if (have.empty() && fill()) have = buffered();
    pos_ += have.size();
    return have;
}

// Rewinds before and after, so the decoder starts at byte 0. The result is shorter than 8 bytes
// when the data are.
std::vector<uint8_t> signature_bytes(DataReader& reader) {
    std::vector<uint8_t> head(kSignatureBytes);
    reader.seek(0);
    head.resize(reader.read(head.data(), head.size()));
    reader.seek(0);
    return head;
}

// The strongest of 8, 4 and 2 that leaves at least three times the target on both sides, with
// sizes rounded up as in PictureRows. For 4000 × 3000 and a target of 400 × 300 only 2 does: 2000
// × 1500 covers 1200 × 900, while 4 leaves a width of 1000.
uint32_t shrink_for(uint32_t width, uint32_t height, std::pair<uint32_t, uint32_t> target) {
    for (uint32_t s : {8u, 4u, 2u}) {
        const uint64_t w = (uint64_t(width) + s - 1) / s, h = (uint64_t(height) + s - 1) / s;
        if (w >= 3 * uint64_t(target.first) && h >= 3 * uint64_t(target.second)) return s;
    }
    return 1;
}

uint32_t shrink_for(uint32_t width, uint32_t height, const SizeFor* target) {
    return target && *target ? shrink_for(width, height, (*target)(width, height)) : 1;
}

PictureRows::PictureRows(uint32_t width, uint32_t height, PixelLayout layout, uint32_t shrink)
    : width_(width), height_(height), layout_(layout), channels_(channels(layout)), shrink_(shrink) {
    // Shifts stand in for divisions by shrink from here on, so shrink must be a power of two;
    // shrink_for returns 1, 2, 4 or 8.
    shift_ = unsigned(std::countr_zero(shrink_));
    if (shrink_ <= 1) {
        whole_ = Image::blank(width, height, layout);
        return;
    }
    // Rounded up so that a partial cell at the edge keeps its pixels: a width of 1001 at shrink 8
    // gives 126 cells, the last one a single pixel wide.
    small_width_ = (width + shrink_ - 1) >> shift_;
    small_height_ = (height + shrink_ - 1) >> shift_;
    // 16 bits suffice up to a shrink of 8 if each pixel is added once: 64 × 255 = 16320.
    sums_.assign(size_t(small_width_) * small_height_ * channels_, 0);
    columns_.assign(size_t(width) * channels_, 0);
}

namespace {

// Adds `count` pixels of N channels at columns x0, x0 + step, … (below
// `width`) to the sums of their cells.
template <unsigned N>
void add_to_sums(uint16_t* sums, const uint8_t* p, uint32_t x0, uint32_t step, uint32_t count, uint32_t width,
                 unsigned shift) {
    // In 64 bits because the product could exceed 32. The caller has ruled out a count of 0 and an
    // x0 beyond the width, on which both this and the clipping below rely.
    const uint64_t last = uint64_t(x0) + uint64_t(step) * (count - 1);
    // Drops pixels beyond the right edge: with width 10, x0 4 and step 8, a count of 2 would reach
    // column 12 and becomes 1.
    if (last >= width) count = uint32_t((width - 1 - x0) / step + 1);
    for (uint32_t i = 0, x = x0; i < count; ++i, x += step, p += N) {
        uint16_t* cell = sums + size_t(x >> shift) * N;
        for (unsigned c = 0; c < N; ++c) cell[c] = uint16_t(cell[c] + p[c]);
    }
}

// Adds the column sums of a row of N-channel pixels to the sums of their
// cells.
template <unsigned N>
void add_columns(uint16_t* sums, const uint16_t* columns, uint32_t width, unsigned shift) {
    for (uint32_t x = 0; x < width; ++x, columns += N) {
        uint16_t* cell = sums + size_t(x >> shift) * N;
        for (unsigned c = 0; c < N; ++c) cell[c] = uint16_t(cell[c] + columns[c]);
    }
}

}  // namespace

void PictureRows::flush_columns() {
    // Nothing is pending before the first whole row or right after a flush.
    if (!columns_cell_row_) return;
    uint16_t* sums = sums_.data() + size_t(*columns_cell_row_) * small_width_ * channels_;
    switch (channels_) {
        case 1: add_columns<1>(sums, columns_.data(), width_, shift_); break;
        case 2: add_columns<2>(sums, columns_.data(), width_, shift_); break;
        case 3: add_columns<3>(sums, columns_.data(), width_, shift_); break;
        default: add_columns<4>(sums, columns_.data(), width_, shift_); break;
    }
    // The next row of cells must start from zero, or it would take over these sums.
    std::fill(columns_.begin(), columns_.end(), 0);
    columns_cell_row_.reset();
}

// Takes a row, or every step-th pixel of one from x0 on, in any order of rows; what falls outside
// the picture is ignored. The pixels lie packed, channels_ bytes each.
void PictureRows::add(uint32_t y, const uint8_t* pixels, uint32_t x0, uint32_t step, uint32_t count) {
    if (y >= height_ || count == 0) return;
    const unsigned n = channels_;
    if (shrink_ <= 1) {
        uint8_t* out = row(y);
        if (step == 1) {
            if (x0 >= width_) return;
            count = std::min(count, width_ - x0);
            std::copy(pixels, pixels + size_t(count) * n, out + size_t(x0) * n);
            return;
        }
        for (uint32_t i = 0, x = x0; i < count && x < width_; ++i, x += step) {
            std::copy(pixels + size_t(i) * n, pixels + size_t(i + 1) * n, out + size_t(x) * n);
        }
        return;
    }
    if (x0 >= width_) return;
    if (x0 == 0 && step == 1 && count >= width_) {
        // A whole row: onto the column sums of its row of cells (at most
        // shrink rows of 255 each, well within 16 bits).
        const uint32_t cell_row = y >> shift_;
        // Also true for the first row, as an empty optional equals no number. Rows may jump
        // between cell rows, since a flush adds to the sums, but neighbouring rows save flushes.
        if (columns_cell_row_ != cell_row) {
            flush_columns();
            columns_cell_row_ = cell_row;
        }
        uint16_t* columns = columns_.data();
        const size_t values = size_t(width_) * n;
        for (size_t i = 0; i < values; ++i) columns[i] = uint16_t(columns[i] + pixels[i]);
        return;
    }
    // Partial rows skip the column sums and go straight to the cells; both ways add to the same
    // totals.
    uint16_t* sums = sums_.data() + size_t(y >> shift_) * small_width_ * n;
    switch (n) {
        case 1: add_to_sums<1>(sums, pixels, x0, step, count, width_, shift_); break;
        case 2: add_to_sums<2>(sums, pixels, x0, step, count, width_, shift_); break;
        case 3: add_to_sums<3>(sums, pixels, x0, step, count, width_, shift_); break;
        default: add_to_sums<4>(sums, pixels, x0, step, count, width_, shift_); break;
    }
}

// Uses up the object, so it comes once, after the last add. A pixel that was not added counts as 0
// in its cell's average.
DecodedPicture PictureRows::finish() && {
    DecodedPicture out;
    out.full_width = width_;
    out.full_height = height_;
    out.shrink = std::max(1u, shrink_);
    if (shrink_ <= 1) {
        out.image = std::move(whole_);
        return out;
    }
    // The last row of cells is still waiting in the column sums.
    flush_columns();
    out.image = Image::blank(small_width_, small_height_, layout_);
    const unsigned n = channels_;
    for (uint32_t cy = 0; cy < small_height_; ++cy) {
        // Cells at the bottom and right edges hold fewer pixels and are divided by their real
        // count; dividing by the full one would darken the edges.
        const uint32_t rows = std::min(shrink_, height_ - (cy << shift_));
        for (uint32_t cx = 0; cx < small_width_; ++cx) {
            const uint32_t count = rows * std::min(shrink_, width_ - (cx << shift_));
            const size_t at = (size_t(cy) * small_width_ + cx) * n;
            // Half the count is added to round to nearest: a sum of 8191 over 64 pixels gives 128,
            // where plain division gives 127.
            for (unsigned c = 0; c < n; ++c) out.image.pixels[at + c] = uint8_t((sums_[at + c] + count / 2) / count);
        }
    }
    // Swapping with an empty vector releases the memory at once, which clear() would not.
    std::vector<uint16_t>().swap(sums_);
    std::vector<uint16_t>().swap(columns_);
    return out;
}

}  // namespace sorvalix::images::detail
