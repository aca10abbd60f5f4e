// What the picture decoders share: their error texts, the checks made before
// any pixel is allocated, DataReader, through which they read their data,
// and PictureRows, which takes a picture's pixels as a decoder hands them
// over, whole or shrunk on the way, so that no decoder holds a whole picture
// it is to make much smaller.
#pragma once

#include "sorvalix/images.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sorvalix::images::detail {

using Kind = ImageCodecError::Kind;

inline ImageCodecError codec_error(Kind kind, std::string message) { return ImageCodecError{kind, std::move(message)}; }

// "PNG", "JPEG", "BMP", "TIFF".
const char* format_name(ImageFormat format);

// A picture without pixels, one of more than max_image_pixels, or one with
// a side longer than max_image_side.
std::optional<ImageCodecError> check_size(uint64_t width, uint64_t height);

// Whether the data begin as the format's data do; the refusal otherwise.
bool has_signature(std::span<const uint8_t> data, ImageFormat format);
ImageCodecError wrong_signature(ImageFormat format);

// "die {format}-Daten lassen sich nicht lesen ({why})", the codec's text for
// damaged data, with the decoding library's own words or ours.
ImageCodecError unreadable(ImageFormat format, const std::string& why);

// "die {format}-Daten sind zu kurz für ein Bild von {w} × {h} Pixeln": the
// data cannot hold what their header declares.
ImageCodecError too_short(ImageFormat format, uint32_t width, uint32_t height);

// "das Lesen des Bilds wurde abgebrochen" (Io): its user stopped it.
ImageCodecError stopped_error();

// "das Bild braucht zum Lesen mehr Arbeit, als für ein Bild erlaubt ist"
// (Limits): its decoding used up its work budget.
ImageCodecError too_much_work();

// The refusal of a PNG or TIFF picture whose data would decompress to more
// than max_decoded_bytes, as `bytes` would: "die {format}-Daten entpacken
// sich zu {n} MB – mehr als {limit} MB werden nicht gelesen" (Limits), n
// rounded up; bytes UINT64_MAX (a size too large to count) as "mehr als
// 17592186044415 MB".
ImageCodecError too_much_to_unpack(ImageFormat format, uint64_t bytes);

// The shrink for decoding a picture of width × height for `target` (none:
// whole): 8, 4 or 2 as far as at least three times the target remains each
// way (sides rounded up), else 1.
uint32_t shrink_for(uint32_t width, uint32_t height, std::pair<uint32_t, uint32_t> target);
uint32_t shrink_for(uint32_t width, uint32_t height, const SizeFor* target);

// "das Bild braucht zum Lesen mehr Rechenzeit, als für ein Bild erlaubt
// ist" (Limits): its decoding used up its processor time.
ImageCodecError too_much_time();

// The processor time the calling thread has used so far.
std::chrono::nanoseconds thread_cpu_time();

// Picture data read through a buffer, front to back as the decoders mostly
// go: small reads come out of the buffer, large ones go straight to where
// they are wanted. The first failure of the reading is kept (the decoding
// then ends with it), and the data end there; so do they where they turn
// out shorter than their size said (a file cut while it is read), where
// the data say the decoding is to stop (its failure is then stopped_error),
// where the decoding has spent its work budget (too_much_work), where the
// thread that made the reader has used more than `cpu_budget` of processor
// time since (too_much_time), and where a decoder found a reason to end
// it (fail).
class DataReader {
public:
    explicit DataReader(PictureData& data, uint64_t work_budget = default_work_budget,
                        std::chrono::nanoseconds cpu_budget = no_cpu_budget);

    uint64_t size() const { return size_; }
    uint64_t position() const { return pos_; }
    void seek(uint64_t pos) { pos_ = std::min(pos, size_); }

    // Copies up to n bytes from the position on into `out` and moves past
    // them: how many, fewer only where the data end.
    size_t read(uint8_t* out, size_t n);
    // The bytes from the position on that one buffer holds, and moves past
    // them: empty where the data end. They stay until the next call.
    std::span<const uint8_t> next();

    // The bytes read from the data so far (a buffer's worth counts whole
    // once it is read; passing over bytes reads none).
    uint64_t bytes_read() const { return bytes_read_; }

    // False, and the data end with stopped_error as their failure, once the
    // data say the decoding is to stop; decoders ask at every row.
    bool keep_going();
    // keep_going(), after counting `units` of work done or about to be
    // done: false, and the data end with too_much_work as their failure,
    // once the work of the decoding passes its budget.
    bool spend(uint64_t units);
    uint64_t work_done() const { return work_; }
    uint64_t work_budget() const { return budget_; }
    // Ends the data with `why` as their failure, unless they failed before.
    void fail(ImageCodecError why);

    const std::optional<ImageCodecError>& failure() const { return failure_; }
    // The data read, for a second reader of its own.
    PictureData& source() const { return data_; }

private:
    // The buffered bytes from the position on, none when it lies outside.
    std::span<const uint8_t> buffered() const;
    // Fills the buffer from the position on; false where nothing is left.
    bool fill();
    // Whether the processor time is spent, after `units` of work: asked at
    // every `keep_going` and `spend`, it looks at a clock only every 16th
    // time or 16384 units, and at the thread's processor time (a system
    // call, 1.5 µs on a virtual machine) only once 10 ms have passed since it
    // last did (the thread cannot have used more).
    bool out_of_time(uint64_t units);
    // keep_going, with `units` of work done or about to be done.
    bool going(uint64_t units);

    PictureData& data_;
    uint64_t size_;
    uint64_t pos_ = 0;
    std::vector<uint8_t> buffer_;
    uint64_t buffer_at_ = 0;
    size_t buffer_len_ = 0;
    uint64_t bytes_read_ = 0;
    bool stopped_ = false;
    uint64_t work_ = 0;
    uint64_t budget_;
    std::chrono::nanoseconds cpu_budget_;
    std::chrono::nanoseconds cpu_start_{};
    std::chrono::steady_clock::time_point cpu_looked_at_{};
    unsigned asked_ = 0;
    uint64_t units_since_ = 0;
    std::optional<ImageCodecError> failure_;
};

// The scans of JPEG data before their end of picture, counted as libjpeg
// meets them (markers after any bytes that are none: fill bytes, a scan's
// coded data, stuffed zeros and restart markers; each marker with a length
// passed over whole), up to most + 1; and whether a frame header among them
// is one of arithmetic coding. One reading of the data from their start.
struct JpegScans {
    int scans = 0;
    bool arithmetic = false;
};
JpegScans count_jpeg_scans(DataReader& data, int most);

// The first bytes of the data, as many as the formats' signatures have (or
// fewer, when the data are shorter), for has_signature.
std::vector<uint8_t> signature_bytes(DataReader& reader);

// A picture's pixels as its decoder hands them over, in any order, each
// exactly once. Whole (shrink 1) they are kept as they come; shrunk, each
// pixel of the result is the rounded mean of the shrink × shrink pixels it
// stands for (fewer at the right and bottom edges), which is what
// DecodedPicture promises. Shrunk, it holds only sums of the small picture
// (two bytes a channel), never the whole one, and the sums of the whole rows
// of one row of cells so far, column by column: a whole row is added to
// those at once, and they go into the cells' sums when a row of another row
// of cells comes, or at the end.
class PictureRows {
public:
    PictureRows(uint32_t width, uint32_t height, PixelLayout layout, uint32_t shrink);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    uint32_t shrink() const { return shrink_; }
    PixelLayout layout() const { return layout_; }

    // Whole only: row y of the picture, for a decoder to write into.
    uint8_t* row(uint32_t y) { return whole_.pixels.data() + size_t(y) * width_ * channels_; }

    // `count` pixels of row y in the layout, at columns x0, x0 + step, …
    void add(uint32_t y, const uint8_t* pixels, uint32_t x0, uint32_t step, uint32_t count);
    void add_row(uint32_t y, const uint8_t* pixels) { add(y, pixels, 0, 1, width_); }

    // The picture so far, with the full size it stands for.
    DecodedPicture finish() &&;

private:
    uint32_t width_, height_;
    PixelLayout layout_;
    unsigned channels_;
    uint32_t shrink_;
    unsigned shift_ = 0;  // shrink = 1 << shift_
    uint32_t small_width_ = 0, small_height_ = 0;
    // Adds the column sums to their cells and empties them.
    void flush_columns();

    Image whole_;                 // shrink 1
    std::vector<uint16_t> sums_;  // shrunk: per pixel of the small picture and channel
    std::vector<uint16_t> columns_;  // shrunk: per pixel of a row and channel
    std::optional<uint32_t> columns_cell_row_;  // the row of cells they belong to
};

// The decoders, each for its format's data; `target` none decodes whole.
// A failure of the reading may leave them with any result: the caller
// returns the reader's failure instead.
ImageResult<DecodedPicture> decode_png(DataReader& data, const SizeFor* target);
ImageResult<DecodedPicture> decode_jpeg(DataReader& data, const SizeFor* target);
ImageResult<DecodedPicture> decode_bmp(DataReader& data, const SizeFor* target);
ImageResult<DecodedPicture> decode_tiff(DataReader& data, const SizeFor* target);

}  // namespace sorvalix::images::detail
