// TIFF through libtiff, into PictureRows without a raster of the whole
// picture: 8-bit grey, grey with alpha, RGB and RGBA whose samples lie
// together in strips go straight from libtiff's scanlines; everything else
// through libtiff's RGBA conversion (every photometric and bit depth it
// knows), fed one scanline at a time where the samples lie together, or
// one strip or row of tiles at a time otherwise, within a memory bound.
// Strips and tiles that the data do not hold, that decompress to more than
// max_decoded_bytes in all, or whose coded bytes together are more than
// twice the data (strips that share their bytes cost each their decoding),
// are refused before anything is read. So is, before libtiff reads it, a
// directory whose values take more bytes than the data have (libtiff reads
// them all, each on its own), and data of a compression whose work is not
// bounded here: only none, LZW, deflate, PackBits, JPEG and CCITT's are
// read. libtiff reads the data a strip or tile at a time (a large strip by
// parts, line by line), through the decoders' reader; uncompressed strips
// read by rows by the size of their rows, whatever their byte counts say.
#include "decoding.hpp"
#include "tiff_directory.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <tiffio.h>

namespace sorvalix::images::detail {

namespace {

// What one strip or row of tiles may take when it is converted whole: its
// samples and its RGBA raster. Also the largest single allocation libtiff
// may make.
constexpr uint64_t kTiffBandMemory = uint64_t(128) << 20;

// libtiff's messages of one reading, kept for the error text.
struct TiffMessages {
    std::string last_error;
};

int tiff_error_handler(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* m = static_cast<TiffMessages*>(user);
    char buf[512];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    m->last_error = module && *module ? std::string(module) + ": " + buf : std::string(buf);
    return 1;  // handled: nothing goes to standard error
}

int tiff_warning_handler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptions {
    TIFFOpenOptions* opts;
    explicit TiffOptions(TiffMessages& messages) : opts(TIFFOpenOptionsAlloc()) {
        TIFFOpenOptionsSetErrorHandlerExtR(opts, tiff_error_handler, &messages);
        TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_warning_handler, nullptr);
        TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kTiffBandMemory));
    }
    ~TiffOptions() { TIFFOpenOptionsFree(opts); }
    TiffOptions(const TiffOptions&) = delete;
    TiffOptions& operator=(const TiffOptions&) = delete;
};

ImageCodecError tiff_failure(const TiffMessages& m) { return unreadable(ImageFormat::Tiff, m.last_error); }

// The data as libtiff's client interface reads them, not mapped.
tmsize_t data_read(thandle_t h, void* buf, tmsize_t size) {
    if (size <= 0) return 0;
    return tmsize_t(static_cast<DataReader*>(h)->read(static_cast<uint8_t*>(buf), size_t(size)));
}
tmsize_t data_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t data_seek(thandle_t h, toff_t off, int whence) {
    auto* d = static_cast<DataReader*>(h);
    switch (whence) {
        case SEEK_SET: d->seek(off); break;
        case SEEK_CUR: d->seek(d->position() + off); break;
        case SEEK_END: d->seek(d->size() + off); break;
        default: return toff_t(-1);
    }
    return d->position();
}
int data_close(thandle_t) { return 0; }
toff_t data_size(thandle_t h) { return static_cast<DataReader*>(h)->size(); }
int data_map(thandle_t, void**, toff_t*) { return 0; }
void data_unmap(thandle_t, void*, toff_t) {}

// Units of work (DataReader::spend) for each strip or tile whose place is
// checked; per 16 bytes a strip or tile decompresses to (at least one); per
// 32 of its coded bytes; and per strip or tile of JPEG data, its 8 × 8
// blocks of samples times its scans, times the work of a block as for a
// JPEG file, and its coded bytes in place of the 32 (libjpeg decodes
// Huffman codes at about 100 MB/s, arithmetic coded ones at about 7 MB/s),
// beside one unit per 4 KB of its data walked to count them. Measured,
// each unit takes about the same time or less. What a strip's coded bytes
// may cost beyond that (up to 80 ms a MB of deflate blocks that hold
// nothing) is bounded by their sum: at most kTiffCodedPerDataSize times the
// data's size.
constexpr uint64_t kTiffCheckWork = 32;
constexpr uint64_t kTiffBytesPerUnit = 16;
constexpr uint64_t kTiffCodedBytesPerUnit = 32;
constexpr uint64_t kTiffBlockWork = 1;
constexpr uint64_t kTiffProgressiveBlockWork = 2;
constexpr uint64_t kTiffArithmeticBlockWork = 4;
constexpr uint64_t kTiffHuffmanBytesPerUnit = 8;
constexpr uint64_t kTiffArithmeticByteWork = 8;
constexpr uint64_t kTiffWalkedBytesPerUnit = 4096;
// In valid data each strip or tile has bytes of its own, so their sum is
// below the data's size; twice leaves room for a writer that lets strips of
// the same content share their bytes.
constexpr uint64_t kTiffCodedPerDataSize = 2;

ImageCodecError tiff_old_lzw_refused() {
    return codec_error(Kind::Unsupported, "die TIFF-Daten sind mit LZW in der Bitfolge von vor TIFF 5.0 komprimiert – "
                                          "so etwas wird nicht gelesen");
}

ImageCodecError too_many_directory_values() {
    return codec_error(Kind::Limits, "die Werte im Verzeichnis der TIFF-Daten brauchen zusammen mehr Bytes, als die "
                                     "Datei hat – so etwas wird nicht gelesen");
}

ImageCodecError shared_strile_bytes() {
    return codec_error(Kind::Limits, fmt::format("die Streifen oder Kacheln des TIFF-Bilds verweisen zusammen auf "
                                                 "mehr als {}-mal so viele Bytes, wie die Datei hat – so etwas wird "
                                                 "nicht gelesen",
                                                 kTiffCodedPerDataSize));
}

// The rows of one strip, as the directory says, within 1 and the
// picture's height.
uint32_t strip_rows(TIFF* tif) {
    uint32_t height = 0, rows = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    return std::clamp<uint32_t>(rows, 1, std::max<uint32_t>(1, height));
}

// Whether the picture's strips are read a row at a time by Scanlines, so
// that an uncompressed one is read by the size of its rows: strips whose
// samples lie together, not subsampled. Others libtiff reads as their byte
// counts say.
bool read_by_rows(TIFF* tif) {
    uint16_t compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG, samples = 1, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t subsampling_x = 1, subsampling_y = 1;
    if (photometric == PHOTOMETRIC_YCBCR) {
        TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subsampling_x, &subsampling_y);
    }
    return !TIFFIsTiled(tif) && (planar == PLANARCONFIG_CONTIG || samples == 1) && subsampling_x == 1 &&
           subsampling_y == 1;
}

// Where one strip or tile of the data lies, read as data of their own.
class StrileData final : public PictureData {
public:
    StrileData(PictureData& data, uint64_t offset, uint64_t size) : data_(data), offset_(offset), size_(size) {}
    uint64_t size() const override { return size_; }
    ImageResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        if (offset >= size_) return size_t(0);
        return data_.read_at(offset_ + offset, out.first(size_t(std::min<uint64_t>(out.size(), size_ - offset))));
    }
    bool stopped() const override { return data_.stopped(); }

private:
    PictureData& data_;
    uint64_t offset_, size_;
};

// Spends the work of reading strip or tile `strile` (`rows` rows of
// `columns` pixels of `samples` samples): what it decompresses to, or, of
// JPEG data, their blocks times their scans. False once the decoding is to
// end.
bool spend_on_strile(TIFF* tif, DataReader& data, uint32_t strile, uint64_t columns, uint64_t rows,
                    uint64_t samples) {
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const uint64_t bytes = uint64_t(TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFVStripSize64(tif, uint32_t(rows)));
    uint64_t units = bytes / kTiffBytesPerUnit + 1;
    int error = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, strile, &error);
    const uint64_t count = TIFFGetStrileByteCountWithErr(tif, strile, &error);
    if (error || offset > data.size()) return data.keep_going();
    // Uncompressed strips read by rows are read by the size of their rows
    // (see Scanlines).
    const uint64_t coded = compression == COMPRESSION_NONE && read_by_rows(tif)
                               ? std::min(bytes, data.size() - offset)
                               : std::min(count, data.size() - offset);
    if (compression != COMPRESSION_JPEG) units += coded / kTiffCodedBytesPerUnit;
    if (compression == COMPRESSION_LZW && coded >= 2) {
        // libtiff decodes LZW codes in the bit order of before TIFF 5.0 where
        // a strip begins so; each code that clears its table there costs a
        // whole table, far more than its bits.
        uint8_t first[2] = {};
        auto got = data.source().read_at(offset, first);
        if (!got) {
            data.fail(std::move(got).error());
            return false;
        }
        if (*got == 2 && first[0] == 0 && (first[1] & 1) != 0) {
            data.fail(tiff_old_lzw_refused());
            return false;
        }
    }
    if (compression == COMPRESSION_JPEG) {
        StrileData strile_data(data.source(), offset, coded);
        // One more scan than libtiff lets libjpeg read is enough to tell.
        DataReader walk(strile_data);
        const JpegScans scans = count_jpeg_scans(walk, 100);
        if (walk.failure()) return data.keep_going();
        const uint64_t blocks = (columns + 7) / 8 * ((rows + 7) / 8) * samples;
        const uint64_t each = scans.arithmetic ? kTiffArithmeticBlockWork
                              : scans.scans > 1 ? kTiffProgressiveBlockWork
                                                : kTiffBlockWork;
        units += walk.bytes_read() / kTiffWalkedBytesPerUnit + blocks * uint64_t(std::max(1, scans.scans)) * each +
                 (scans.arithmetic ? coded * kTiffArithmeticByteWork : coded / kTiffHuffmanBytesPerUnit);
    }
    return data.spend(units);
}

// Spends the work of the strip that holds row y, sample 0, unless it is
// `*last`, the strip spent last; false once the decoding is to end.
bool spend_on_strip_of_row(TIFF* tif, DataReader& data, uint32_t y, uint32_t width, uint32_t height,
                           uint16_t samples, uint32_t* last) {
    const uint32_t strip = TIFFComputeStrip(tif, y, 0);
    if (strip == *last) return data.keep_going();
    *last = strip;
    const uint32_t rows_per_strip = strip_rows(tif);
    const uint32_t first = y / rows_per_strip * rows_per_strip;
    return spend_on_strile(tif, data, strip, width, std::min(rows_per_strip, height - first), samples);
}

// Whether every strip or tile lies within the data, and an uncompressed
// one holds all its bytes; the sum of their coded bytes to `coded`. An
// uncompressed strip read by rows is read by the size of its rows from its
// offset, whatever its byte count says (see Scanlines): those bytes it must
// hold. Each strip or tile checked is spent from the work budget; false too
// when the decoding is to end.
bool holds_its_strips(TIFF* tif, DataReader& data, uint64_t& coded) {
    const uint64_t size = data.size();
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const uint32_t rows_per_strip = strip_rows(tif);
    const bool by_rows = read_by_rows(tif);
    // Samples apart, each sample has strips of its own, one after another.
    const uint64_t strips_per_plane = (uint64_t(height) + rows_per_strip - 1) / rows_per_strip;
    for (uint32_t i = 0; i < count; ++i) {
        if (!data.spend(kTiffCheckWork)) return false;
        int error = 0;
        const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &error);
        const uint64_t bytes = TIFFGetStrileByteCountWithErr(tif, i, &error);
        if (error || offset > size) return false;
        uint64_t read = bytes;
        if (compression == COMPRESSION_NONE) {
            uint64_t needed = 0;
            if (tiled) {
                needed = uint64_t(TIFFTileSize64(tif));
            } else {
                const uint64_t strip = i % std::max<uint64_t>(1, strips_per_plane);
                const uint64_t first = uint64_t(strip) * rows_per_strip;
                const uint32_t rows =
                    first >= height ? 0 : uint32_t(std::min<uint64_t>(rows_per_strip, height - first));
                needed = uint64_t(TIFFVStripSize64(tif, rows));
            }
            if (by_rows) {
                read = needed;
            } else if (bytes < needed) {
                return false;
            }
        }
        if (read > size - offset) return false;
        coded = read > UINT64_MAX - coded ? UINT64_MAX : coded + read;
    }
    return true;
}

// The bytes the strips or tiles decompress to, each read once.
uint64_t decompressed_size(TIFF* tif) {
    const bool tiled = TIFFIsTiled(tif);
    const uint64_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const uint64_t each = uint64_t(tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif));
    if (count != 0 && each > UINT64_MAX / count) return UINT64_MAX;
    return count * each;
}

// The layout in which the picture's scanlines are our pixels as they are:
// 8-bit grey or RGB, with or without an unassociated alpha, the samples
// together in strips, rows and columns in one of the four plain
// orientations; none otherwise.
std::optional<PixelLayout> direct_layout(TIFF* tif) {
    uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    if (TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return std::nullopt;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    uint16_t extra = 0;
    uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    if (bits != 8 || format != SAMPLEFORMAT_UINT || orientation < ORIENTATION_TOPLEFT ||
        orientation > ORIENTATION_BOTLEFT || (planar != PLANARCONFIG_CONTIG && samples != 1)) {
        return std::nullopt;
    }
    const unsigned colours = photometric == PHOTOMETRIC_MINISBLACK ? 1 : photometric == PHOTOMETRIC_RGB ? 3 : 0;
    if (colours == 0 || samples != colours + extra || extra > 1) return std::nullopt;
    if (extra == 1 && (!extra_types || extra_types[0] != EXTRASAMPLE_UNASSALPHA)) return std::nullopt;
    if (colours == 1) return extra ? PixelLayout::La8 : PixelLayout::L8;
    return extra ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
}

// libtiff's RGBA value as our pixel: colours without the alpha multiplied
// in. libtiff hands them multiplied (`multiplied`), except grey with an
// alpha kept apart, which it passes on as stored; our pictures keep them
// apart.
inline void put_pixel(uint32_t p, uint8_t* d, bool alpha, bool multiplied) {
    uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
    if (alpha) {
        const uint32_t a = TIFFGetA(p);
        if (multiplied && a > 0 && a < 255) {
            r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
        }
        d[3] = static_cast<uint8_t>(a);
    }
    d[0] = static_cast<uint8_t>(r), d[1] = static_cast<uint8_t>(g), d[2] = static_cast<uint8_t>(b);
}

// The conversion of one reading: libtiff's RGBA image state, with the rows
// in the file's order (libtiff flips nothing); the orientation is applied
// while they go into `rows`.
struct TiffConversion {
    TIFFRGBAImage img{};
    bool begun = false;
    ~TiffConversion() {
        if (begun) TIFFRGBAImageEnd(&img);
    }
};

// One row of libtiff's RGBA values, file row `file_row`, into `rows`.
void add_tiff_row(PictureRows& rows, const uint32_t* raster, uint32_t file_row, bool flip_x, bool flip_y,
                  bool multiplied, std::vector<uint8_t>& line) {
    const uint32_t w = rows.width();
    uint8_t* d = line.data();
    if (rows.layout() == PixelLayout::Rgba8) {
        for (uint32_t x = 0; x < w; ++x) put_pixel(raster[flip_x ? w - 1 - x : x], d + size_t(x) * 4, true, multiplied);
    } else if (flip_x) {
        for (uint32_t x = 0; x < w; ++x) put_pixel(raster[w - 1 - x], d + size_t(x) * 3, false, false);
    } else {
        for (uint32_t x = 0; x < w; ++x, d += 3) {
            const uint32_t p = raster[x];
            d[0] = uint8_t(TIFFGetR(p)), d[1] = uint8_t(TIFFGetG(p)), d[2] = uint8_t(TIFFGetB(p));
        }
    }
    rows.add_row(flip_y ? rows.height() - 1 - file_row : file_row, line.data());
}

// Whether libtiff's conversion hands the colours multiplied by the alpha:
// always, but for grey with an alpha kept apart.
bool multiplies_alpha(const TIFFRGBAImage& img) {
    const bool grey = img.photometric == PHOTOMETRIC_MINISBLACK || img.photometric == PHOTOMETRIC_MINISWHITE;
    return !(grey && img.alpha == EXTRASAMPLE_UNASSALPHA);
}

// Why a decoding ended early: the reader's failure.
ImageCodecError ended(const DataReader& data) { return data.failure() ? *data.failure() : stopped_error(); }

ImageCodecError too_large_striles() {
    return codec_error(Kind::Limits, fmt::format("die Streifen oder Kacheln des TIFF-Bilds brauchen zum Lesen mehr "
                                                 "als {} MB Speicher",
                                                 kTiffBandMemory >> 20));
}

// How the rows of a picture stored in an orientation are put in place:
// columns from right to left, rows from bottom to top.
struct Flips {
    bool x = false;
    bool y = false;
};

Flips flips_of(uint16_t orientation) {
    return {orientation == ORIENTATION_TOPRIGHT || orientation == ORIENTATION_BOTRIGHT ||
                orientation == ORIENTATION_RIGHTTOP || orientation == ORIENTATION_RIGHTBOT,
            orientation == ORIENTATION_BOTRIGHT || orientation == ORIENTATION_BOTLEFT ||
                orientation == ORIENTATION_RIGHTBOT || orientation == ORIENTATION_LEFTBOT};
}

// The rows of a picture whose samples lie together in strips, one at a
// time. Uncompressed strips are read a strip at a time by the size of their
// rows from their offset, as libtiff reads an uncompressed strip whole
// (its byte count, which some writers get wrong, plays no part); others
// through libtiff's decoding of scanlines.
class Scanlines {
public:
    explicit Scanlines(TIFF* tif)
        : tif_(tif), rows_per_strip_(strip_rows(tif)), line_bytes_(uint64_t(TIFFScanlineSize64(tif))) {
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        uncompressed_ = compression == COMPRESSION_NONE;
    }
    // The memory a strip needs here: none for compressed ones.
    uint64_t strip_bytes() const { return uncompressed_ ? uint64_t(TIFFStripSize64(tif_)) : 0; }
    // Row y's samples into `out` (a scanline's size); false where they
    // cannot be read.
    bool read(uint32_t y, uint8_t* out) {
        if (!uncompressed_) return TIFFReadScanline(tif_, out, y, 0) >= 0;
        const uint32_t strip = TIFFComputeStrip(tif_, y, 0);
        if (strip != strip_at_) {
            strip_at_ = strip;
            strip_.resize(size_t(strip_bytes()));
            const tmsize_t got = TIFFReadEncodedStrip(tif_, strip, strip_.data(), tmsize_t(strip_.size()));
            strip_read_ = got > 0 ? uint64_t(got) : 0;
        }
        const uint64_t at = uint64_t(y % rows_per_strip_) * line_bytes_;
        if (at + line_bytes_ > strip_read_) return false;
        std::copy_n(strip_.data() + at, size_t(line_bytes_), out);
        return true;
    }

private:
    TIFF* tif_;
    uint32_t rows_per_strip_;
    uint64_t line_bytes_;
    bool uncompressed_ = false;
    std::vector<uint8_t> strip_;
    uint32_t strip_at_ = UINT32_MAX;
    uint64_t strip_read_ = 0;
};

// Straight from the scanlines, each row as it is, its columns turned where
// the orientation says so.
ImageResult<DecodedPicture> read_direct(TIFF* tif, DataReader& data, const TiffMessages& messages,
                                        PixelLayout layout, uint32_t w, uint32_t h, const SizeFor* target) {
    const uint64_t scanline = uint64_t(TIFFScanlineSize64(tif));
    Scanlines lines(tif);
    if (scanline + lines.strip_bytes() > kTiffBandMemory) return too_large_striles();
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    const Flips flips = flips_of(orientation);
    const unsigned n = channels(layout);
    PictureRows rows(w, h, layout, shrink_for(w, h, target));
    std::vector<uint8_t> samples(std::max<size_t>(size_t(scanline), size_t(w) * n));
    std::vector<uint8_t> turned(flips.x ? size_t(w) * n : 0);
    uint16_t samples_per_pixel = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
    uint32_t failed = 0, last_strip = UINT32_MAX;
    for (uint32_t y = 0; y < h; ++y) {
        if (!spend_on_strip_of_row(tif, data, y, w, h, samples_per_pixel, &last_strip)) return ended(data);
        if (!lines.read(y, samples.data())) {
            ++failed;
            std::fill(samples.begin(), samples.end(), 0);
        }
        const uint8_t* row = samples.data();
        if (flips.x) {
            for (uint32_t x = 0; x < w; ++x) {
                std::copy_n(samples.data() + size_t(w - 1 - x) * n, n, turned.data() + size_t(x) * n);
            }
            row = turned.data();
        }
        rows.add_row(flips.y ? h - 1 - y : y, row);
    }
    if (failed == h) return tiff_failure(messages);
    return std::move(rows).finish();
}

// A scanline's samples at a time, converted to RGBA by libtiff's own step.
// Its size is asked once the conversion has begun: beginning it may have
// changed it (a JPEG-compressed YCbCr picture is then read as RGB, three
// bytes a pixel, where its subsampled scanline was fewer).
ImageResult<DecodedPicture> read_by_scanline(TIFF* tif, DataReader& data, const TiffMessages& messages,
                                             TIFFRGBAImage& img, PictureRows rows, Flips flips) {
    const uint32_t w = rows.width(), h = rows.height();
    const uint64_t line_bytes = uint64_t(TIFFScanlineSize64(tif));
    Scanlines lines(tif);
    if (line_bytes + lines.strip_bytes() + uint64_t(w) * 4 > kTiffBandMemory) return too_large_striles();
    std::vector<uint8_t> samples(static_cast<size_t>(line_bytes));
    std::vector<uint32_t> raster(w);
    std::vector<uint8_t> line(size_t(w) * channels(rows.layout()));
    const bool multiplied = multiplies_alpha(img);
    uint32_t failed = 0, last_strip = UINT32_MAX;
    for (uint32_t y = 0; y < h; ++y) {
        if (!spend_on_strip_of_row(tif, data, y, w, h, img.samplesperpixel, &last_strip)) return ended(data);
        if (!lines.read(y, samples.data())) {
            // A damaged strip leaves its rows empty, as far as the rest can
            // be read.
            ++failed;
            std::fill(raster.begin(), raster.end(), 0);
        } else {
            img.put.contig(&img, raster.data(), 0, y, w, 1, 0, 0, samples.data());
        }
        add_tiff_row(rows, raster.data(), y, flips.x, flips.y, multiplied, line);
    }
    if (failed == h) return tiff_failure(messages);
    return std::move(rows).finish();
}

// A strip, or a row of tiles, at a time, converted by libtiff. An
// uncompressed tile is read into `tile_samples`, which must outlive the
// open file.
ImageResult<DecodedPicture> read_by_band(TIFF* tif, DataReader& data, const TiffMessages& messages,
                                         TIFFRGBAImage& img, PictureRows rows, Flips flips,
                                         std::vector<uint8_t>& tile_samples) {
    const uint32_t w = rows.width(), h = rows.height();
    uint32_t band = 0;
    uint64_t samples = 0;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
        samples = uint64_t(TIFFTileRowSize64(tif)) * band;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
        samples = uint64_t(TIFFStripSize64(tif));
    }
    band = std::clamp<uint32_t>(band, 1, h);
    if (samples + uint64_t(w) * band * 4 > kTiffBandMemory) return too_large_striles();
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tif) && compression == COMPRESSION_NONE) {
        // Without mapping, libtiff 4.5 refuses an uncompressed tile unless
        // the buffer it reads the tile into has exactly the tile's size (its
        // own it rounds up to whole kilobytes): it gets one of that size.
        tile_samples.resize(size_t(TIFFTileSize64(tif)));
        TIFFReadBufferSetup(tif, tile_samples.data(), tmsize_t(tile_samples.size()));
    }
    std::vector<uint32_t> raster(size_t(w) * band);
    std::vector<uint8_t> line(size_t(w) * channels(rows.layout()));
    const bool multiplied = multiplies_alpha(img);
    // libtiff's conversion reads the planes of at most four samples apart.
    const uint16_t planes = img.isContig ? 1 : std::min<uint16_t>(img.samplesperpixel, 4);
    const uint16_t samples_each = img.isContig ? img.samplesperpixel : 1;
    uint32_t tile_width = w;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    tile_width = std::max<uint32_t>(tile_width, 1);
    for (uint32_t y0 = 0; y0 < h; y0 += band) {
        const uint32_t count = std::min(band, h - y0);
        for (uint16_t s = 0; s < planes; ++s) {
            if (!TIFFIsTiled(tif)) {
                if (!spend_on_strile(tif, data, TIFFComputeStrip(tif, y0, s), w, count, samples_each)) {
                    return ended(data);
                }
                continue;
            }
            for (uint32_t x = 0; x < w; x += tile_width) {
                if (!spend_on_strile(tif, data, TIFFComputeTile(tif, x, y0, 0, s), tile_width, band, samples_each)) {
                    return ended(data);
                }
            }
        }
        img.row_offset = int(y0);
        img.col_offset = 0;
        if (!TIFFRGBAImageGet(&img, raster.data(), w, count)) return tiff_failure(messages);
        for (uint32_t i = 0; i < count; ++i) {
            add_tiff_row(rows, raster.data() + size_t(i) * w, y0 + i, flips.x, flips.y, multiplied, line);
        }
    }
    return std::move(rows).finish();
}

}  // namespace

ImageResult<DecodedPicture> decode_tiff(DataReader& data, const SizeFor* target) {
    if (!has_signature(signature_bytes(data), ImageFormat::Tiff)) return wrong_signature(ImageFormat::Tiff);
    // What libtiff would read and set up as it opens the data is checked
    // first; data whose directory cannot be read are left to libtiff, which
    // says why.
    const std::optional<TiffDirectory> directory = read_tiff_directory(data);
    if (data.failure()) return *data.failure();
    if (directory && !tiff_compression_read(directory->compression)) {
        return tiff_compression_refused(tiff_compression_name(directory->compression));
    }
    if (directory && directory->value_bytes > data.size()) return too_many_directory_values();
    data.seek(0);
    TiffMessages messages;
    TiffOptions options(messages);
    // The raw samples of one tile, for libtiff (see read_by_band); it lives
    // longer than the open file.
    std::vector<uint8_t> tile_samples;
    // "m": libtiff would otherwise ask to map the data. "O": the strip and
    // tile tables are read as they are asked for, not whole at the opening.
    TIFF* opened = TIFFClientOpenExt("Bilddaten", "rmO", &data, data_read, data_write, data_seek, data_close,
                                     data_size, data_map, data_unmap, options.opts);
    if (!opened) {
        if (data.failure()) return *data.failure();
        return tiff_failure(messages);
    }
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tif(opened, TIFFClose);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(opened, TIFFTAG_COMPRESSION, &compression);
    if (!tiff_compression_read(compression)) return tiff_compression_refused(tiff_compression_name(compression));
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(opened, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(opened, TIFFTAG_IMAGELENGTH, &h)) {
        return tiff_failure(messages);
    }
    if (auto e = check_size(w, h)) return *e;
    uint64_t coded = 0;
    if (!holds_its_strips(opened, data, coded)) {
        if (data.failure()) return *data.failure();
        return too_short(ImageFormat::Tiff, w, h);
    }
    if (const uint64_t bytes = decompressed_size(opened); bytes > max_decoded_bytes) {
        return too_much_to_unpack(ImageFormat::Tiff, bytes);
    }
    if (coded > data.size() && coded - data.size() > (kTiffCodedPerDataSize - 1) * data.size()) {
        return shared_strile_bytes();
    }
    if (const auto layout = direct_layout(opened)) return read_direct(opened, data, messages, *layout, w, h, target);

    TiffConversion conv;
    char why[1024] = {};
    if (!TIFFRGBAImageOK(opened, why) || !TIFFRGBAImageBegin(&conv.img, opened, 0, why)) {
        return unreadable(ImageFormat::Tiff, why[0] ? why : messages.last_error);
    }
    conv.begun = true;
    TIFFRGBAImage& img = conv.img;
    img.req_orientation = img.orientation;
    const Flips flips = flips_of(img.orientation);
    uint16_t extra = 0;
    uint16_t* extra_types = nullptr;
    TIFFGetFieldDefaulted(opened, TIFFTAG_EXTRASAMPLES, &extra, &extra_types);
    PictureRows rows(w, h, extra > 0 ? PixelLayout::Rgba8 : PixelLayout::Rgb8, shrink_for(w, h, target));
    uint16_t subsampling_x = 1, subsampling_y = 1;
    if (img.photometric == PHOTOMETRIC_YCBCR) {
        TIFFGetFieldDefaulted(opened, TIFFTAG_YCBCRSUBSAMPLING, &subsampling_x, &subsampling_y);
    }
    if (!TIFFIsTiled(opened) && img.isContig && img.put.contig != nullptr && subsampling_x == 1 &&
        subsampling_y == 1) {
        return read_by_scanline(opened, data, messages, img, std::move(rows), flips);
    }
    return read_by_band(opened, data, messages, img, std::move(rows), flips, tile_samples);
}

}  // namespace sorvalix::images::detail
