// What a TIFF may make its decoding do: only the compressions whose work is
// bounded are read, a directory may not read more than the data hold,
// strips and tiles may not share their bytes beyond a little, and the strip
// tables libtiff mends on opening are mended.
#include "picture_files.hpp"
#include "test_pictures.hpp"

#include <sorvalix/images.hpp>

#include "decoding.hpp"
#include "tiff_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

using namespace sorvalix::images;
using Kind = sorvalix::ImageCodecError::Kind;
using Bytes = std::vector<uint8_t>;
using vestrel::sim::SharedBlob;

const SizeFor kKey = [](uint32_t, uint32_t) { return std::pair<uint32_t, uint32_t>(72, 72); };

// Data in memory that remember how far into them anything was read.
class Watched final : public PictureData {
public:
    explicit Watched(const Bytes& bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    ImageResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        const size_t n = offset < bytes_.size() ? std::min(out.size(), size_t(bytes_.size() - offset)) : 0;
        std::copy_n(bytes_.begin() + ptrdiff_t(offset), n, out.begin());
        if (n > 0) furthest = std::max<uint64_t>(furthest, offset + n);
        return n;
    }
    uint64_t furthest = 0;

private:
    const Bytes& bytes_;
};

// The first offset of a strip or tile in classic little-endian TIFF data
// whose offsets entry holds it (one strip).
uint32_t first_strip_at(const Bytes& tiff) {
    const uint32_t directory = uint32_t(tiff[4] | tiff[5] << 8 | tiff[6] << 16 | tiff[7] << 24);
    const unsigned entries = tiff[directory] | tiff[directory + 1] << 8;
    for (unsigned i = 0; i < entries; ++i) {
        const uint8_t* e = tiff.data() + directory + 2 + i * 12;
        const unsigned tag = e[0] | e[1] << 8;
        if (tag == 273 || tag == 324) return uint32_t(e[8] | e[9] << 8 | e[10] << 16 | e[11] << 24);
    }
    return 0;
}

// Compressions whose work is not bounded here are refused, named, before
// libtiff reads a byte of their data: among them JBIG, whose library ends
// the program when a stream declares more pixels than it can allocate for
// (here 4294967280 × 4294967280), and old-style JPEG, which libtiff would
// read into as it opens the data.
TEST(TiffCompressions, OnlyThoseWhoseWorkIsBoundedAreRead) {
    const Bytes strip(64, 0x5A);
    const struct {
        uint16_t compression;
        const char* name;
        Bytes strip;
    } refused[] = {
        {34661, "JBIG", vestrel::sim::jbig_stream(4294967280u, 4294967280u)},
        {34661, "JBIG", vestrel::sim::jbig_stream(50000, 50000)},
        {6, "altem JPEG (vor TIFF 6.0)", strip},
        {9, "JBIG (T.85)", strip},
        {10, "JBIG (T.43)", strip},
        {32766, "NeXT-RLE", strip},
        {32771, "CCITT RLEW", strip},
        {32809, "ThunderScan", strip},
        {32908, "PixarFilm", strip},
        {32909, "PixarLog", strip},
        {34676, "SGI LogLuv", strip},
        {34712, "JPEG 2000", strip},
        {34887, "LERC", strip},
        {34925, "LZMA", strip},
        {50000, "Zstandard", strip},
        {50001, "WebP", strip},
        {50002, "JPEG XL", strip},
        {4711, "dem Verfahren 4711", strip},
    };
    for (const auto& row : refused) {
        for (const uint16_t photometric : {uint16_t(6), uint16_t(1)}) {
            // The strip lies beyond what one reading of the decoders' buffer
            // takes in.
            const Bytes data =
                vestrel::sim::tiff_compressed_with(row.compression, photometric, 8, row.strip, 128 << 10);
            for (const bool whole : {true, false}) {
                Watched watched(data);
                const auto decoded = decode_image_for(watched, ImageFormat::Tiff, whole ? SizeFor{} : kKey);
                ASSERT_FALSE(decoded.ok()) << row.name;
                EXPECT_EQ(decoded.error().kind, Kind::Unsupported) << row.name;
                EXPECT_EQ(decoded.error().message,
                          "die TIFF-Daten sind mit " + std::string(row.name) +
                              " komprimiert – gelesen werden nur unkomprimierte und mit LZW, Deflate, PackBits, "
                              "JPEG oder CCITT komprimierte TIFF-Bilder")
                    << row.name;
                EXPECT_LT(watched.furthest, first_strip_at(data)) << row.name;
            }
        }
    }
}

// The directory as it is read before libtiff reads it, in both byte orders
// and as BigTIFF: the compression, and the bytes of the values apart from
// the directory as far as they lie within the data.
TEST(TiffDirectoryReading, NamesCompressionStripsAndValueBytes) {
    const auto le = [](Bytes& b, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    const auto be = [](Bytes& b, uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    };
    // Entries: compression 34925; 500 strip offsets at 100; an unknown
    // tag of 300 bytes at 200, of which 100 lie beyond the data (300 bytes
    // in all); an ASCII of 4 bytes, held in the entry.
    for (const bool big_endian : {false, true}) {
        for (const bool bigtiff : {false, true}) {
            const auto put = [&](Bytes& b, uint64_t v, int n) { big_endian ? be(b, v, n) : le(b, v, n); };
            Bytes b = big_endian ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
            put(b, bigtiff ? 43 : 42, 2);
            if (bigtiff) put(b, 8, 2), put(b, 0, 2), put(b, 16, 8);
            else put(b, 8, 4);
            const int count = bigtiff ? 8 : 4, value = bigtiff ? 8 : 4;
            put(b, 4, bigtiff ? 8 : 2);
            const auto entry = [&](uint16_t tag, uint16_t type, uint64_t n, uint64_t v, int v_bytes) {
                put(b, tag, 2), put(b, type, 2), put(b, n, count);
                put(b, v, v_bytes);
                for (int i = v_bytes; i < value; ++i) b.push_back(0);
            };
            entry(259, 3, 1, 34925, 2);
            entry(273, 4, 500, 100, value);
            entry(40000, 7, 300, 200, value);
            entry(40001, 2, 4, 0x61626300, 4);
            b.resize(300, 0);
            Watched data(b);
            sorvalix::images::detail::DataReader reader(data);
            const auto directory = sorvalix::images::detail::read_tiff_directory(reader);
            ASSERT_TRUE(directory.has_value()) << big_endian << bigtiff;
            // The strip offsets: 500 × 4 bytes at 100, as far as the data
            // go (200 bytes); the unknown tag: 100 bytes.
            EXPECT_EQ(*directory, (sorvalix::images::detail::TiffDirectory{34925, 200 + 100}))
                << big_endian << bigtiff;
        }
    }
}

// libtiff reads every value of a directory as it opens the data, each on
// its own however many entries point at the same bytes: values that take
// more bytes than the data have are refused before it reads any (here 100
// unknown tags of 256 KB at one blob, 25 MB from 258 KB). One such tag, as
// large as its blob, is read.
TEST(TiffDirectoryValues, MayNotTakeMoreBytesThanTheData) {
    const Bytes many = vestrel::sim::tiff_large_unknown_tags(100, 256 << 10);
    for (const bool whole : {true, false}) {
        Watched watched(many);
        const auto decoded = decode_image_for(watched, ImageFormat::Tiff, whole ? SizeFor{} : kKey);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().kind, Kind::Limits);
        EXPECT_EQ(decoded.error().message, "die Werte im Verzeichnis der TIFF-Daten brauchen zusammen mehr Bytes, "
                                           "als die Datei hat – so etwas wird nicht gelesen");
        EXPECT_LT(watched.furthest, many.size() - (128 << 10));
    }
    const auto one = decode_image(vestrel::sim::tiff_large_unknown_tags(1, 64 << 10), ImageFormat::Tiff);
    ASSERT_TRUE(one.ok()) << one.error().display();
    EXPECT_EQ(one->width, 8u);
    EXPECT_EQ(one->pixels, Bytes(64, 0x40));
}

// Strips or tiles that point at the same bytes cost each their decoding,
// and a walk through bytes that hold nothing costs up to 80 ms a MB: their
// coded bytes together may be at most twice the data, whatever the coding,
// checked before any is read. Each of these walks its blob for one row or
// one pixel. (Uncompressed strips are read by the size of their rows: the
// byte of each row at one blob is read, and nothing more.)
TEST(TiffSharedStrips, AreRefusedBeforeAnyIsRead) {
    const size_t blob = 256 << 10;
    const struct {
        const char* name;
        Bytes data;
    } shared[] = {
        {"PackBits", vestrel::sim::tiff_strips_at_one_blob(64, SharedBlob::PackBitsNoOps, blob)},
        {"LZW", vestrel::sim::tiff_strips_at_one_blob(64, SharedBlob::LzwClearCodes, blob)},
        {"LZW, old bit order", vestrel::sim::tiff_strips_at_one_blob(64, SharedBlob::OldLzwClearCodes, blob)},
        {"deflate", vestrel::sim::tiff_strips_at_one_blob(64, SharedBlob::EmptyDeflateBlocks, blob)},
        {"deflate in tiles", vestrel::sim::tiff_tiles_at_one_blob(40, 2, 1, SharedBlob::EmptyDeflateBlocks, blob)},
        {"PackBits in tiles", vestrel::sim::tiff_tiles_at_one_blob(40, 2, 1, SharedBlob::PackBitsNoOps, blob)},
        {"JPEG", vestrel::sim::tiff_jpeg_strip_bomb(256, 16, 16, 99, false)},
    };
    for (const auto& row : shared) {
        for (const bool whole : {true, false}) {
            Watched watched(row.data);
            const auto decoded = decode_image_for(watched, ImageFormat::Tiff, whole ? SizeFor{} : kKey);
            ASSERT_FALSE(decoded.ok()) << row.name;
            EXPECT_EQ(decoded.error().kind, Kind::Limits) << row.name;
            EXPECT_EQ(decoded.error().message, "die Streifen oder Kacheln des TIFF-Bilds verweisen zusammen auf mehr "
                                               "als 2-mal so viele Bytes, wie die Datei hat – so etwas wird nicht "
                                               "gelesen")
                << row.name;
            // The tables are read, the blob at their end is not (but for
            // the JPEG stream, smaller than one reading of the buffer).
            if (row.data.size() > blob) {
                EXPECT_LT(watched.furthest, row.data.size() - blob / 2) << row.name;
            }
        }
    }
}

// A picture whose strips of one content share their bytes (two strips of
// four rows at one blob) stays within twice the data and is read.
TEST(TiffSharedStrips, TwoAlikeAtOneBlobAreRead) {
    Image rows = Image::blank(40, 8, PixelLayout::L8);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 40; ++x) rows.pixel(x, y)[0] = uint8_t(x * 6 + y % 4);
    }
    const Bytes data = vestrel::sim::tiff_strips_alike(crop(rows, 0, 0, 40, 4), 2);
    const auto decoded = decode_image(data, ImageFormat::Tiff);
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_EQ(*decoded, rows);
}

// LZW codes in the bit order of before TIFF 5.0 cost a whole table for each
// code that clears it (0.6 s for a MB of them): such a strip is refused as
// it comes, before libtiff reads it.
TEST(TiffCompressions, LzwInTheOldBitOrderIsRefused) {
    const Bytes data = vestrel::sim::tiff_strips_at_one_blob(1, SharedBlob::OldLzwClearCodes, 4096);
    for (const bool whole : {true, false}) {
        const auto decoded = decode_image_for(data, ImageFormat::Tiff, whole ? SizeFor{} : kKey);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().kind, Kind::Unsupported);
        EXPECT_EQ(decoded.error().message, "die TIFF-Daten sind mit LZW in der Bitfolge von vor TIFF 5.0 "
                                           "komprimiert – so etwas wird nicht gelesen");
    }
}

// The values of the StripByteCounts entry of classic little-endian TIFF
// data, each set to what `value` gives for strip i and its offset.
void set_strip_byte_counts(Bytes& tiff, const std::function<uint32_t(uint32_t, uint32_t)>& value) {
    const auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v |= uint32_t(tiff[at + i]) << (8 * i);
        return v;
    };
    const auto set = [&](size_t at, int n, uint32_t v) {
        for (int i = 0; i < n; ++i) tiff[at + i] = uint8_t(v >> (8 * i));
    };
    const uint32_t directory = get(4, 4);
    const unsigned entries = get(directory, 2);
    size_t offsets_at = 0, counts_at = 0;
    int offset_bytes = 4, count_bytes = 4;
    uint32_t strips = 0;
    for (unsigned i = 0; i < entries; ++i) {
        const size_t e = directory + 2 + i * 12;
        const int bytes = get(e + 2, 2) == 3 ? 2 : 4;
        const uint32_t count = get(e + 4, 4);
        const size_t at = count * bytes <= 4 ? e + 8 : get(e + 8, 4);
        if (get(e, 2) == 273) offsets_at = at, offset_bytes = bytes, strips = count;
        if (get(e, 2) == 279) counts_at = at, count_bytes = bytes;
    }
    ASSERT_NE(counts_at, 0u);
    for (uint32_t i = 0; i < strips; ++i) {
        set(counts_at + i * count_bytes, count_bytes, value(i, get(offsets_at + i * offset_bytes, offset_bytes)));
    }
}

// Uncompressed strips whose byte counts cannot be right, the way some
// writers get them wrong (equal to the offsets, too small, past the end of
// the data, all alike), are read by the size of their rows from their
// offsets, as libtiff's own reading of a whole uncompressed strip does: also
// where the last strip has fewer rows. So are a 1-pixel-wide picture's
// strips that all count the MB of one blob: a byte is read of each.
TEST(TiffStripByteCounts, WrongOnesDoNotMatter) {
    for (const uint32_t height : {48u, 49u, 50u}) {
        const Image photo = vestrel::sim::photo_picture(37, height);
        const Bytes plain = vestrel::sim::tiff_file(photo, vestrel::sim::TiffLayout{.rows_per_strip = 4});
        const uint32_t size = uint32_t(plain.size());
        const struct {
            const char* name;
            std::function<uint32_t(uint32_t, uint32_t)> value;
        } wrong[] = {
            {"equal to the offsets", [](uint32_t, uint32_t offset) { return offset; }},
            {"too small", [](uint32_t i, uint32_t) { return i + 1; }},
            {"past the end", [size](uint32_t i, uint32_t) { return size + i; }},
            {"all 1", [](uint32_t, uint32_t) { return 1u; }},
        };
        for (const auto& row : wrong) {
            SCOPED_TRACE(::testing::Message() << row.name << ", " << height << " rows");
            Bytes data = plain;
            set_strip_byte_counts(data, row.value);
            const auto whole = decode_image(data, ImageFormat::Tiff);
            ASSERT_TRUE(whole.ok()) << whole.error().display();
            EXPECT_EQ(*whole, photo);
            const auto shrunk = decode_image_for(data, ImageFormat::Tiff, [](uint32_t, uint32_t) {
                return std::pair<uint32_t, uint32_t>(6, 8);
            });
            ASSERT_TRUE(shrunk.ok()) << shrunk.error().display();
            EXPECT_EQ(shrunk->image, vestrel::sim::block_means(photo, 2));
        }
    }
    const Bytes counted_at_one_blob = vestrel::sim::tiff_strips_at_one_blob(64, SharedBlob::Uncompressed, 1 << 20);
    Watched watched(counted_at_one_blob);
    const auto decoded = decode_image_for(watched, ImageFormat::Tiff, SizeFor{});
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_EQ(decoded->image.pixels, Bytes(64, 0x55));
    EXPECT_LT(watched.furthest, counted_at_one_blob.size() - (512 << 10));
}

}  // namespace
