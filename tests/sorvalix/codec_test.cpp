// Reading pictures: formats by a file name's extension, the four decoders, the
// size limit checked before decoding, the error kinds, and JPEG decoded
// shrunk for a picture that is to be made much smaller.
#include "picture_files.hpp"
#include "test_pictures.hpp"

#include <sorvalix/images.hpp>

#include "decoding.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>

namespace {

using namespace sorvalix::images;
using vestrel::sim::block_means;
using Kind = sorvalix::ImageCodecError::Kind;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes png_of(const Image& img) { return vestrel::sim::png_file(img, false); }

void put_be32(Bytes& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}
void put_le16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
}
void put_le32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Only the headers, claiming the given size.
Bytes png_header(uint32_t w, uint32_t h) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    put_be32(b, 13);
    b.insert(b.end(), {'I', 'H', 'D', 'R'});
    put_be32(b, w);
    put_be32(b, h);
    b.insert(b.end(), {8, 2, 0, 0, 0});
    put_be32(b, 0);  // CRC, not checked by the reader
    return b;
}

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

void put_chunk(Bytes& b, const char* type, const Bytes& data) {
    put_be32(b, uint32_t(data.size()));
    const size_t from = b.size();
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), data.begin(), data.end());
    put_be32(b, crc32(b.data() + from, b.size() - from));
}

// An 8-bit palette PNG (RGB entries) with a transparency chunk (one alpha
// per entry), its rows stored uncompressed.
Bytes palette_png(uint32_t w, uint32_t h, const Bytes& palette, const Bytes& alphas, const Bytes& indices) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    put_be32(header, w);
    put_be32(header, h);
    header.insert(header.end(), {8, 3, 0, 0, 0});
    put_chunk(b, "IHDR", header);
    put_chunk(b, "PLTE", palette);
    put_chunk(b, "tRNS", alphas);
    Bytes raw;
    for (uint32_t y = 0; y < h; ++y) {
        raw.push_back(0);  // no filter
        raw.insert(raw.end(), indices.begin() + y * w, indices.begin() + (y + 1) * w);
    }
    Bytes z = {0x78, 0x01, 0x01};  // zlib header, one final stored block
    put_le16(z, uint16_t(raw.size()));
    put_le16(z, uint16_t(~raw.size()));
    z.insert(z.end(), raw.begin(), raw.end());
    uint32_t a = 1, s = 0;
    for (uint8_t v : raw) a = (a + v) % 65521, s = (s + a) % 65521;
    put_be32(z, (s << 16) | a);
    put_chunk(b, "IDAT", z);
    put_chunk(b, "IEND", {});
    return b;
}

Bytes bmp_header(uint32_t w, uint32_t h) {
    Bytes b = {'B', 'M'};
    put_le32(b, 54);
    put_le32(b, 0);
    put_le32(b, 54);
    put_le32(b, 40);
    put_le32(b, w);
    put_le32(b, h);
    put_le16(b, 1);
    put_le16(b, 24);
    for (int i = 0; i < 6; ++i) put_le32(b, 0);
    return b;
}

Bytes jpeg_header(uint16_t w, uint16_t h) {
    return {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w),
            0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
}

struct TiffEntry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
};

// A little-endian TIFF of these entries, `data` after them; the first value
// of a strip or tile offset entry (273, 324) is set to where the data begin.
Bytes tiff_bytes(std::vector<TiffEntry> entries, const Bytes& data) {
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    const uint32_t ifd = 8;
    const uint32_t after_ifd = ifd + 2 + uint32_t(entries.size()) * 12 + 4;
    // Values longer than four bytes go after the directory, then the data.
    Bytes extra;
    std::vector<uint32_t> offsets(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t bytes = entries[i].values.size() * (entries[i].type == 3 ? 2 : 4);
        if (bytes > 4) {
            offsets[i] = after_ifd + uint32_t(extra.size());
            for (uint32_t v : entries[i].values) entries[i].type == 3 ? put_le16(extra, uint16_t(v)) : put_le32(extra, v);
        }
    }
    const uint32_t data_at = after_ifd + uint32_t(extra.size());
    Bytes b = {'I', 'I', 0x2A, 0x00};
    put_le32(b, ifd);
    put_le16(b, uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        TiffEntry& e = entries[i];
        if (e.tag == 273 || e.tag == 324) e.values = {data_at};
        put_le16(b, e.tag);
        put_le16(b, e.type);
        put_le32(b, uint32_t(e.values.size()));
        if (offsets[i]) {
            put_le32(b, offsets[i]);
        } else {
            Bytes inline_value;
            for (uint32_t v : e.values) e.type == 3 ? put_le16(inline_value, uint16_t(v)) : put_le32(inline_value, v);
            inline_value.resize(4, 0);
            b.insert(b.end(), inline_value.begin(), inline_value.end());
        }
    }
    put_le32(b, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A little-endian TIFF with one uncompressed strip of 8-bit samples.
Bytes tiff_of(uint32_t w, uint32_t h, uint16_t samples, const Bytes& pixels, bool alpha = false,
              uint32_t extra_type = 2) {
    const uint16_t photometric = samples >= 3 ? 2 : 1;
    std::vector<TiffEntry> entries = {
        {256, 4, {w}},
        {257, 4, {h}},
        {258, 3, std::vector<uint32_t>(samples, 8)},
        {259, 3, {1}},
        {262, 3, {photometric}},
        {273, 4, {0}},  // strip offset, set by tiff_bytes
        {277, 3, {samples}},
        {278, 4, {h}},
        {279, 4, {uint32_t(pixels.size())}},
    };
    if (alpha || extra_type != 2) entries.push_back({338, 3, {extra_type}});
    return tiff_bytes(std::move(entries), pixels);
}

// JPEG data of a grey picture (one channel), or of CMYK pixels (four
// channels, written as Adobe writes them), with libjpeg's defaults.
Bytes jpeg_of(uint32_t w, uint32_t h, const Bytes& pixels, J_COLOR_SPACE space, int quality) {
    const int channels = space == JCS_CMYK ? 4 : 1;
    vestrel::sim::JpegCoding coding;
    coding.quality = quality;
    return vestrel::sim::jpeg_file(
        w, h, channels, [&](uint32_t y) { return pixels.data() + size_t(y) * w * channels; }, coding);
}

Bytes file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The largest difference of one channel between two pictures of one size.
int largest_difference(const Image& a, const Image& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.layout, b.layout);
    if (a.pixels.size() != b.pixels.size()) return 256;
    int most = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) most = std::max(most, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return most;
}

// Picture data decoded in the format its file name names.
ImageResult<Image> decode_named(const fs::path& name, const Bytes& data) {
    auto format = image_format_of(name);
    if (!format) return format.error();
    return decode_image(data, *format);
}

TEST(Formats, TheExtensionNamesTheFormat) {
    const std::pair<const char*, std::optional<ImageFormat>> table[] = {
        {"a.png", ImageFormat::Png},  {"A.PNG", ImageFormat::Png},   {"x.jpg", ImageFormat::Jpeg},
        {"x.JpEg", ImageFormat::Jpeg}, {"b.bmp", ImageFormat::Bmp},  {"c.tif", ImageFormat::Tiff},
        {"c.TIFF", ImageFormat::Tiff}, {"dir.png/x", std::nullopt},  {"noext", std::nullopt},
        {"x.txt", std::nullopt},       {".png", std::nullopt},       {"x.png.gz", std::nullopt},
        {"x.", std::nullopt},          {"x.pngx", std::nullopt},
    };
    for (const auto& [name, format] : table) EXPECT_EQ(format_from_extension(name), format) << name;
}

TEST(Codec, EachFormatIsRead) {
    const Image pic = vestrel::sim::quadrant_picture(16, 12, vestrel::sim::red, vestrel::sim::green,
                                                     vestrel::sim::blue, vestrel::sim::white);
    auto png = decode_named("p.png", png_of(pic));
    ASSERT_TRUE(png.ok()) << png.error().display();
    EXPECT_EQ(*png, pic);

    auto bmp = decode_named("p.BMP", encode_bmp(pic).value());
    ASSERT_TRUE(bmp.ok()) << bmp.error().display();
    EXPECT_EQ(*bmp, pic);

    auto jpeg = decode_named("p.jpeg", encode_jpeg(pic, 95).value());
    ASSERT_TRUE(jpeg.ok()) << jpeg.error().display();
    EXPECT_EQ(jpeg->width, 16u);
    EXPECT_TRUE(vestrel::sim::near_colour(vestrel::sim::pixel_at(to_rgb8(*jpeg), 2, 2), vestrel::sim::red, 40));

    auto tiff = decode_named("p.tif", tiff_of(16, 12, 3, pic.pixels));
    ASSERT_TRUE(tiff.ok()) << tiff.error().display();
    EXPECT_EQ(*tiff, pic);
}

TEST(Codec, LayoutsOfTheFileAreKept) {
    Image grey = Image::blank(3, 2, PixelLayout::L8);
    grey.pixels = {0, 50, 100, 150, 200, 250};
    auto png = decode_named("g.png", png_of(grey));
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(*png, grey);

    Image rgba = Image::blank(2, 1, PixelLayout::Rgba8);
    rgba.pixels = {200, 100, 50, 128, 5, 6, 7, 255};
    auto png_alpha = decode_image(png_of(rgba), ImageFormat::Png);
    ASSERT_TRUE(png_alpha.ok());
    EXPECT_EQ(*png_alpha, rgba);

    // A palette with transparency comes as RGBA.
    auto palette = decode_image(palette_png(3, 1, {255, 0, 0, 0, 0, 255}, {255, 0}, {0, 1, 0}), ImageFormat::Png);
    ASSERT_TRUE(palette.ok()) << palette.error().display();
    EXPECT_EQ(palette->layout, PixelLayout::Rgba8);
    EXPECT_EQ(palette->pixels, (Bytes{255, 0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255}));

    // TIFF: plain grey stays grey, an unassociated alpha sample comes as it
    // is; an associated one comes as RGBA without the alpha multiplied in
    // (up to rounding).
    auto tiff_grey = decode_image(tiff_of(3, 2, 1, grey.pixels), ImageFormat::Tiff);
    ASSERT_TRUE(tiff_grey.ok()) << tiff_grey.error().display();
    EXPECT_EQ(*tiff_grey, grey);
    auto tiff_alpha = decode_image(tiff_of(2, 1, 4, rgba.pixels, true), ImageFormat::Tiff);
    ASSERT_TRUE(tiff_alpha.ok()) << tiff_alpha.error().display();
    EXPECT_EQ(*tiff_alpha, rgba);
    Bytes premultiplied = rgba.pixels;
    for (size_t i = 0; i < 3; ++i) premultiplied[i] = uint8_t((premultiplied[i] * 128 + 127) / 255);
    auto tiff_associated = decode_image(tiff_of(2, 1, 4, premultiplied, false, 1), ImageFormat::Tiff);
    ASSERT_TRUE(tiff_associated.ok()) << tiff_associated.error().display();
    EXPECT_EQ(tiff_associated->layout, PixelLayout::Rgba8);
    ASSERT_EQ(tiff_associated->pixels.size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(tiff_associated->pixels[i], rgba.pixels[i], 2) << i;
}

// JPEG: grey stays one channel; CMYK as Adobe writes it comes as RGB, each
// colour times the black.
TEST(Codec, GreyAndCmykJpegs) {
    auto grey = decode_image(jpeg_of(8, 8, Bytes(64, 90), JCS_GRAYSCALE, 100), ImageFormat::Jpeg);
    ASSERT_TRUE(grey.ok()) << grey.error().display();
    EXPECT_EQ(grey->layout, PixelLayout::L8);
    for (uint8_t v : grey->pixels) EXPECT_NEAR(v, 90, 1);

    Bytes cmyk;
    for (int i = 0; i < 64; ++i) cmyk.insert(cmyk.end(), {200, 100, 50, 128});
    auto rgb = decode_image(jpeg_of(8, 8, cmyk, JCS_CMYK, 100), ImageFormat::Jpeg);
    ASSERT_TRUE(rgb.ok()) << rgb.error().display();
    EXPECT_EQ(rgb->layout, PixelLayout::Rgb8);
    EXPECT_TRUE(vestrel::sim::near_colour(vestrel::sim::pixel_at(*rgb, 3, 3), {100, 50, 25}, 2));
}

// A JPEG that is to be made much smaller decodes shrunk by 8, 4 or 2, as far
// as that leaves at least three times the target each way (sides rounded up),
// and resized from there it looks as the whole picture resized: no channel
// of any pixel differs by more than kShrunkTolerance levels of 255 (this
// picture differs by 2 at most). Other formats shrink by the same rule.
TEST(Codec, JpegDecodesShrunkForItsTarget) {
    constexpr int kShrunkTolerance = 4;
    const Image photo = vestrel::sim::photo_picture(1203, 901);
    const Bytes jpeg = encode_jpeg(photo, 90).value();
    const Image whole = decode_image(jpeg, ImageFormat::Jpeg).value();
    using Size = std::pair<uint32_t, uint32_t>;
    const struct {
        Size target;
        uint32_t shrink;
        Size decoded;
    } table[] = {
        {{40, 30}, 8, {151, 113}},
        {{50, 38}, 4, {301, 226}},    // 1/8 leaves 113 rows, fewer than 3 × 38
        {{90, 60}, 4, {301, 226}},
        {{124, 93}, 2, {602, 451}},
        {{201, 100}, 1, {1203, 901}}, // 1/2 leaves 602 columns, fewer than 3 × 201
        {{500, 400}, 1, {1203, 901}},
        {{0, 0}, 8, {151, 113}},      // nothing to draw: the least
    };
    for (const auto& row : table) {
        const auto [tw, th] = row.target;
        auto decoded = decode_image_for(jpeg, ImageFormat::Jpeg, [&](uint32_t w, uint32_t h) {
            EXPECT_EQ(w, 1203u);
            EXPECT_EQ(h, 901u);
            return row.target;
        });
        ASSERT_TRUE(decoded.ok()) << decoded.error().display();
        EXPECT_EQ(decoded->full_width, 1203u);
        EXPECT_EQ(decoded->full_height, 901u);
        EXPECT_EQ(decoded->shrink, row.shrink) << tw << " x " << th;
        EXPECT_EQ(decode_shrink_for(ImageFormat::Jpeg, 1203, 901, row.target), row.shrink) << tw << " x " << th;
        EXPECT_EQ(Size(decoded->image.width, decoded->image.height), row.decoded) << tw << " x " << th;
        if (row.shrink == 1) {
            EXPECT_EQ(decoded->image, whole);
        }
        if (tw == 0) continue;
        const int diff = largest_difference(resize_decoded(*decoded, tw, th), resize_exact(whole, tw, th));
        EXPECT_LE(diff, kShrunkTolerance) << tw << " x " << th;
        // Filled to a cut of the other orientation, as resize_cover fills it.
        const int cover = largest_difference(resize_cover_decoded(*decoded, th, tw), resize_cover(whole, th, tw));
        EXPECT_LE(cover, kShrunkTolerance) << th << " x " << tw << " cut";
    }

    for (const ImageFormat other : {ImageFormat::Png, ImageFormat::Bmp, ImageFormat::Tiff}) {
        for (const auto& row : table) EXPECT_EQ(decode_shrink_for(other, 1203, 901, row.target), row.shrink);
    }
}

// Grey and CMYK photos shrink as colour ones do: grey stays one channel,
// CMYK comes out as RGB, and resized from there each looks as its whole
// picture resized, at an odd size whose last block row and column are short.
TEST(Codec, GreyAndCmykJpegsDecodeShrunkForTheirTarget) {
    constexpr int kShrunkTolerance = 4;
    const Image photo = vestrel::sim::photo_picture(1001, 999);
    Bytes grey, cmyk;
    for (size_t i = 0; i < photo.pixels.size(); i += 3) {
        const uint8_t r = photo.pixels[i], g = photo.pixels[i + 1], b = photo.pixels[i + 2];
        grey.push_back(uint8_t((r * 77 + g * 150 + b * 29) >> 8));
        cmyk.insert(cmyk.end(), {r, g, b, 255});  // as Adobe writes it: 255 is no black
    }
    const struct {
        const char* name;
        Bytes jpeg;
        PixelLayout layout;
    } table[] = {
        {"grey", jpeg_of(1001, 999, grey, JCS_GRAYSCALE, 90), PixelLayout::L8},
        {"cmyk", jpeg_of(1001, 999, cmyk, JCS_CMYK, 90), PixelLayout::Rgb8},
    };
    using Size = std::pair<uint32_t, uint32_t>;
    for (const auto& row : table) {
        const Image whole = decode_image(row.jpeg, ImageFormat::Jpeg).value();
        ASSERT_EQ(whole.layout, row.layout) << row.name;
        for (const Size& target : {Size(40, 30), Size(90, 60), Size(124, 93)}) {
            auto decoded = decode_image_for(row.jpeg, ImageFormat::Jpeg, [&](uint32_t, uint32_t) { return target; });
            ASSERT_TRUE(decoded.ok()) << row.name << ": " << decoded.error().display();
            EXPECT_GT(decoded->shrink, 1u) << row.name;
            EXPECT_EQ(decoded->image.layout, row.layout) << row.name;
            const auto [tw, th] = target;
            EXPECT_LE(largest_difference(resize_decoded(*decoded, tw, th), resize_exact(whole, tw, th)),
                      kShrunkTolerance)
                << row.name << " " << tw << " x " << th;
            EXPECT_LE(largest_difference(resize_cover_decoded(*decoded, th, tw), resize_cover(whole, th, tw)),
                      kShrunkTolerance)
                << row.name << " " << th << " x " << tw << " cut";
        }
    }
}

TEST(Codec, PicturesOfMoreThanFiftyMillionPixelsAreRefusedUnread) {
    struct Row {
        const char* name;
        Bytes data;
        ImageFormat format;
    };
    const Row over[] = {
        {"big.png", png_header(10000, 5001), ImageFormat::Png},
        {"big.bmp", bmp_header(20000, 20000), ImageFormat::Bmp},
        {"big.jpg", jpeg_header(10000, 10000), ImageFormat::Jpeg},
        {"big.tif", tiff_of(60000, 60000, 1, Bytes(16, 0)), ImageFormat::Tiff},
    };
    for (const Row& r : over) {
        auto named = decode_named(r.name, r.data);
        ASSERT_FALSE(named.ok()) << r.name;
        EXPECT_EQ(named.error().kind, Kind::Limits) << r.name << ": " << named.error().display();
        auto mem = decode_image(r.data, r.format);
        ASSERT_FALSE(mem.ok());
        EXPECT_EQ(mem.error().kind, Kind::Limits) << r.name;
    }
    const auto e = decode_image(png_header(10000, 5001), ImageFormat::Png).error();
    EXPECT_EQ(e.message, "das Bild hat 10000 × 5001 Pixel – mehr als 50 Millionen Pixel werden nicht gelesen");
    // Exactly fifty million pass the check (and then fail on the missing data).
    auto at_limit = decode_image(png_header(10000, 5000), ImageFormat::Png);
    ASSERT_FALSE(at_limit.ok());
    EXPECT_EQ(at_limit.error().kind, Kind::Decoding);
}

// So are pictures with a side longer than 65535 pixels, however few pixels
// they have: a PNG of one column and fifty million rows (a few hundred
// kilobytes) would take half a minute and a gigabyte.
TEST(Codec, PicturesWithASideOfMoreThan65535PixelsAreRefusedUnread) {
    struct Row {
        const char* name;
        Bytes data;
        ImageFormat format;
        std::string refusal;  // empty: passes the check, and fails on the missing data
    };
    const std::string tall = "das Bild hat 1 × 50000000 Pixel – Seiten von mehr als 65535 Pixeln werden nicht gelesen";
    const std::string wide = "das Bild hat 65536 × 2 Pixel – Seiten von mehr als 65535 Pixeln werden nicht gelesen";
    const Row table[] = {
        {"PNG of 1 × 50000000", png_header(1, 50'000'000), ImageFormat::Png, tall},
        {"PNG of 65536 × 2", png_header(65536, 2), ImageFormat::Png, wide},
        {"PNG of 65535 × 2", png_header(65535, 2), ImageFormat::Png, ""},
        {"BMP of 1 × 50000000", bmp_header(1, 50'000'000), ImageFormat::Bmp, tall},
        {"BMP of 65535 × 2", bmp_header(65535, 2), ImageFormat::Bmp, ""},
        {"TIFF of 65536 × 2", tiff_of(65536, 2, 1, Bytes(16, 0)), ImageFormat::Tiff, wide},
        {"TIFF of 2 × 65535", tiff_of(2, 65535, 1, Bytes(16, 0)), ImageFormat::Tiff, ""},
    };
    for (const Row& r : table) {
        const auto decoded = decode_image(r.data, r.format);
        ASSERT_FALSE(decoded.ok()) << r.name;
        const sorvalix::ImageCodecError& error = decoded.error();
        if (r.refusal.empty()) {
            EXPECT_EQ(error.kind, Kind::Decoding) << r.name << ": " << error.display();
            continue;
        }
        EXPECT_EQ(error.kind, Kind::Limits) << r.name << ": " << error.display();
        EXPECT_EQ(error.message, r.refusal) << r.name;
    }
}

TEST(Codec, ErrorKindsOfUnreadablePictures) {
    struct Row {
        fs::path name;
        Bytes data;
        Kind kind;
        std::string message;  // empty: not checked
    };
    const Image pic = vestrel::sim::solid_picture(4, 4, vestrel::sim::red);
    const Bytes png = png_of(pic);
    const Bytes bmp = bmp_header(16, 16);
    const Row table[] = {
        {"a.txt", {'h', 'i', '\n'}, Kind::Unsupported, "die Endung „.txt“ nennt kein Bildformat"},
        {"plain", {'h', 'i'}, Kind::Unsupported, "der Dateiname hat keine Endung, die ein Bildformat nennt"},
        {"jpeg-inside.png", encode_jpeg(pic, 90).value(), Kind::Decoding, "die Daten sind kein PNG-Bild"},
        {"png-inside.tif", png, Kind::Decoding, "die Daten sind kein TIFF-Bild"},
        {"empty.bmp", {}, Kind::Decoding, "die Daten sind kein BMP-Bild"},
        {"cut.png", Bytes(png.begin(), png.begin() + 40), Kind::Decoding, ""},
        {"cut.jpg", jpeg_header(16, 16), Kind::Decoding, ""},
        {"cut.bmp", Bytes(bmp.begin(), bmp.begin() + 12), Kind::Decoding, ""},
        {"cut.tif", Bytes{'I', 'I', 0x2A, 0x00, 0xFF, 0xFF, 0, 0}, Kind::Decoding, ""},
        // A Huffman table declaring more codes than a table holds.
        {"dht.jpg", file_bytes(fs::path(VESTREL_TEST_PICTURES) / "dht-more-than-256-codes.jpg"), Kind::Decoding,
         "die JPEG-Daten lassen sich nicht lesen (Bogus Huffman table definition)"},
    };
    for (const Row& r : table) {
        auto res = decode_named(r.name, r.data);
        ASSERT_FALSE(res.ok()) << r.name;
        EXPECT_EQ(res.error().kind, r.kind) << r.name << ": " << res.error().display();
        if (!r.message.empty()) {
            EXPECT_EQ(res.error().message, r.message) << r.name;
        }
    }
}

using Size = std::pair<uint32_t, uint32_t>;

ImageResult<DecodedPicture> decode_for(const Bytes& data, ImageFormat format, Size target) {
    return decode_image_for(data, format, [target](uint32_t, uint32_t) { return target; });
}

// The error of decoding the data whole, or for a key picture of 72 × 72.
std::optional<sorvalix::ImageCodecError> decode_error(const Bytes& data, ImageFormat format, bool whole) {
    if (whole) {
        auto decoded = decode_image(data, format);
        if (decoded.ok()) return std::nullopt;
        return decoded.error();
    }
    auto decoded = decode_for(data, format, {72, 72});
    if (decoded.ok()) return std::nullopt;
    return decoded.error();
}

// Every format and layout decodes whole to its pixels and, for a target it
// is four times larger than (and more), shrunk by 4: each pixel the mean of
// the 4 × 4 it stands for, the last column and row of fewer. Alpha is
// averaged as a channel of its own.
TEST(Codec, EveryFormatShrinksByTheMeanOfItsPixels) {
    const Image rgb = vestrel::sim::numbered_picture(37, 23);
    Image rgba = to_rgba8(rgb);
    for (size_t i = 3; i < rgba.pixels.size(); i += 4) rgba.pixels[i] = uint8_t(i * 7);
    using vestrel::sim::TiffLayout;
    const struct {
        const char* name;
        Bytes data;
        ImageFormat format;
        Image picture;
    } table[] = {
        {"PNG", png_of(rgba), ImageFormat::Png, rgba},
        {"PNG interlaced", vestrel::sim::png_file(rgba, true), ImageFormat::Png, rgba},
        {"PNG grey interlaced", vestrel::sim::png_file(to_rgb8(rgb), true), ImageFormat::Png, rgb},
        {"BMP", encode_bmp(rgb).value(), ImageFormat::Bmp, rgb},
        {"TIFF in strips of 5 rows", vestrel::sim::tiff_file(rgb, TiffLayout{.rows_per_strip = 5}), ImageFormat::Tiff,
         rgb},
        {"TIFF in one compressed strip", vestrel::sim::tiff_file(rgb, TiffLayout{.compression = 8}), ImageFormat::Tiff,
         rgb},
        {"TIFF in tiles", vestrel::sim::tiff_file(rgb, TiffLayout{.tiled = true}), ImageFormat::Tiff, rgb},
        {"TIFF in tiles with their samples apart", vestrel::sim::tiff_file(rgb, TiffLayout{.tiled = true, .separate = true}),
         ImageFormat::Tiff, rgb},
        {"TIFF with its samples apart", vestrel::sim::tiff_file(rgb, TiffLayout{.rows_per_strip = 4, .separate = true}),
         ImageFormat::Tiff, rgb},
        {"TIFF with alpha", vestrel::sim::tiff_file(to_rgba8(rgb), TiffLayout{.rows_per_strip = 8}), ImageFormat::Tiff,
         to_rgba8(rgb)},
        {"TIFF stored from the bottom", vestrel::sim::tiff_file(rgb, TiffLayout{.orientation = 4}), ImageFormat::Tiff,
         rgb},
        {"TIFF stored mirrored", vestrel::sim::tiff_file(rgb, TiffLayout{.orientation = 2}), ImageFormat::Tiff, rgb},
    };
    for (const auto& row : table) {
        auto whole = decode_image(row.data, row.format);
        ASSERT_TRUE(whole.ok()) << row.name << ": " << whole.error().display();
        EXPECT_EQ(*whole, row.picture) << row.name;
        // 37 × 23 at 1/4 is 10 × 6, three times the target and more.
        auto shrunk = decode_for(row.data, row.format, {3, 2});
        ASSERT_TRUE(shrunk.ok()) << row.name << ": " << shrunk.error().display();
        EXPECT_EQ(shrunk->shrink, 4u) << row.name;
        EXPECT_EQ(shrunk->full_width, 37u) << row.name;
        EXPECT_EQ(shrunk->full_height, 23u) << row.name;
        EXPECT_EQ(shrunk->image, block_means(row.picture, 4)) << row.name;
    }
}

// A large picture of any format decoded for a small target, and resized
// from there, looks as the whole picture resized.
TEST(Codec, LargePicturesOfEveryFormatDecodeShrunkLikeTheirWholeResize) {
    constexpr int kShrunkTolerance = 4;
    const Image photo = vestrel::sim::photo_picture(1203, 901);
    const struct {
        const char* name;
        Bytes data;
        ImageFormat format;
    } table[] = {
        {"PNG", png_of(photo), ImageFormat::Png},
        {"PNG interlaced", vestrel::sim::png_file(photo, true), ImageFormat::Png},
        {"BMP", encode_bmp(photo).value(), ImageFormat::Bmp},
        {"TIFF", vestrel::sim::tiff_file(photo, vestrel::sim::TiffLayout{.rows_per_strip = 16}), ImageFormat::Tiff},
    };
    for (const auto& row : table) {
        auto decoded = decode_for(row.data, row.format, {40, 30});
        ASSERT_TRUE(decoded.ok()) << row.name << ": " << decoded.error().display();
        EXPECT_EQ(decoded->shrink, 8u) << row.name;
        EXPECT_EQ(Size(decoded->image.width, decoded->image.height), Size(151, 113)) << row.name;
        EXPECT_LE(largest_difference(resize_decoded(*decoded, 40, 30), resize_exact(photo, 40, 30)), kShrunkTolerance)
            << row.name;
        EXPECT_LE(largest_difference(resize_cover_decoded(*decoded, 30, 40), resize_cover(photo, 30, 40)),
                  kShrunkTolerance)
            << row.name << " cut";
    }
}

// Picture data read a part at a time, as picture files are: of the bytes
// only the first `readable` can be read; a reading beyond them fails with
// the system's words `failure` or, without, finds the data ending there (a
// file cut while it is read).
class PartlyReadable final : public PictureData {
public:
    PartlyReadable(const Bytes& bytes, uint64_t readable, std::optional<std::string> failure)
        : bytes_(bytes), readable_(readable), failure_(std::move(failure)) {}
    uint64_t size() const override { return bytes_.size(); }
    ImageResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        const uint64_t end = std::min<uint64_t>(offset + out.size(), bytes_.size());
        if (end > readable_ && failure_) return sorvalix::ImageCodecError{Kind::Io, *failure_};
        const uint64_t stop = std::min(end, readable_);
        const size_t n = offset < stop ? size_t(stop - offset) : 0;
        std::copy_n(bytes_.begin() + ptrdiff_t(offset), n, out.begin());
        return n;
    }

private:
    const Bytes& bytes_;
    uint64_t readable_;
    std::optional<std::string> failure_;
};

// Data read a part at a time decode as they do in memory. A reading that
// fails on the way ends the decoding with its error, whatever the decoder
// made of the data so far (libjpeg, say, decodes a cut picture as far as it
// goes); data that end before their size are data cut off there.
TEST(Codec, DataReadAPartAtATime) {
    const Image photo = vestrel::sim::photo_picture(601, 451);
    const struct {
        const char* name;
        Bytes data;
        ImageFormat format;
    } table[] = {
        {"PNG", png_of(photo), ImageFormat::Png},
        {"PNG interlaced", vestrel::sim::png_file(photo, true), ImageFormat::Png},
        {"JPEG", encode_jpeg(photo, 100).value(), ImageFormat::Jpeg},
        {"BMP", encode_bmp(photo).value(), ImageFormat::Bmp},
        {"TIFF", vestrel::sim::tiff_file(photo, vestrel::sim::TiffLayout{.rows_per_strip = 16}), ImageFormat::Tiff},
        {"TIFF in tiles", vestrel::sim::tiff_file(photo, vestrel::sim::TiffLayout{.tiled = true}), ImageFormat::Tiff},
    };
    const auto target = [](uint32_t, uint32_t) { return Size(40, 30); };
    for (const auto& row : table) {
        // Larger than the decoders' buffer, so that they fail halfway.
        ASSERT_GT(row.data.size(), 2u << 16) << row.name;
        const auto in_memory = decode_for(row.data, row.format, {40, 30});
        ASSERT_TRUE(in_memory.ok()) << row.name << ": " << in_memory.error().display();
        PartlyReadable whole(row.data, row.data.size(), std::nullopt);
        const auto read = decode_image_for(whole, row.format, target);
        ASSERT_TRUE(read.ok()) << row.name << ": " << read.error().display();
        EXPECT_EQ(read->image, in_memory->image) << row.name;

        const uint64_t half = row.data.size() / 2;
        PartlyReadable failing(row.data, half, "Eingabe-/Ausgabefehler");
        const auto failed = decode_image_for(failing, row.format, target);
        ASSERT_FALSE(failed.ok()) << row.name;
        EXPECT_EQ(failed.error().kind, Kind::Io) << row.name;
        EXPECT_EQ(failed.error().message, "Eingabe-/Ausgabefehler") << row.name;

        PartlyReadable cut(row.data, half, std::nullopt);
        const Bytes first_half(row.data.begin(), row.data.begin() + ptrdiff_t(half));
        const auto short_read = decode_image_for(cut, row.format, target);
        const auto short_data = decode_for(first_half, row.format, {40, 30});
        EXPECT_EQ(short_read.ok(), short_data.ok()) << row.name;
        if (short_read.ok() && short_data.ok()) {
            EXPECT_EQ(short_read->image, short_data->image) << row.name;
        }
    }
}

// Data that cannot hold the picture their header declares are refused with
// that reason before the picture's pixels are allocated, whole and for a
// key: the committed files of a few bytes declaring pictures up to 7000 ×
// 7000, and files one byte short of their last row.
TEST(Codec, DataTooShortForTheirPictureAreRefused) {
    const fs::path pictures(VESTREL_TEST_PICTURES);
    const Image small = vestrel::sim::numbered_picture(3, 2);
    Bytes bmp = encode_bmp(small).value();
    bmp.pop_back();
    Bytes tiff = tiff_of(3, 2, 3, small.pixels);
    tiff.pop_back();
    const struct {
        const char* name;
        Bytes data;
        ImageFormat format;
        std::string message;
    } table[] = {
        {"idat-empty-first.png", file_bytes(pictures / "idat-empty-first.png"), ImageFormat::Png,
         "die PNG-Daten sind zu kurz für ein Bild von 300 × 200 Pixeln"},
        {"idat-length-2gb.png", file_bytes(pictures / "idat-length-2gb.png"), ImageFormat::Png,
         "die PNG-Daten sind zu kurz für ein Bild von 21 × 13 Pixeln"},
        {"bmp-7000-no-pixels.bmp", file_bytes(pictures / "bmp-7000-no-pixels.bmp"), ImageFormat::Bmp,
         "die BMP-Daten sind zu kurz für ein Bild von 7000 × 7000 Pixeln"},
        {"tiff-7000-no-strip.tif", file_bytes(pictures / "tiff-7000-no-strip.tif"), ImageFormat::Tiff,
         "die TIFF-Daten sind zu kurz für ein Bild von 7000 × 7000 Pixeln"},
        {"BMP a byte short", bmp, ImageFormat::Bmp, "die BMP-Daten sind zu kurz für ein Bild von 3 × 2 Pixeln"},
        {"TIFF a byte short", tiff, ImageFormat::Tiff, "die TIFF-Daten sind zu kurz für ein Bild von 3 × 2 Pixeln"},
    };
    for (const auto& row : table) {
        ASSERT_FALSE(row.data.empty()) << row.name;
        for (const bool whole : {true, false}) {
            const auto error = decode_error(row.data, row.format, whole);
            ASSERT_TRUE(error) << row.name;
            EXPECT_EQ(error->kind, Kind::Decoding) << row.name;
            EXPECT_EQ(error->message, row.message) << row.name;
        }
    }
}

// A PNG's compressed data are inflated only as far as its rows need: here
// 16 × 16 rows are followed by 32 MB of zeros, which end in a block no
// inflater takes, or are cut off with the file halfway through them.
TEST(Codec, APngIsInflatedNoFurtherThanItsLastRow) {
    const Image plain = decode_image(vestrel::sim::png_bomb(0, false), ImageFormat::Png).value();
    ASSERT_EQ(plain.width, 16u);
    EXPECT_EQ(vestrel::sim::pixel_at(plain, 5, 9), (vestrel::sim::Rgb{80, 144, 200}));
    Bytes cut = vestrel::sim::png_bomb(32u << 20, false);
    cut.resize(cut.size() / 2);
    const struct {
        const char* name;
        Bytes data;
    } table[] = {
        {"a broken end", vestrel::sim::png_bomb(32u << 20, true)},
        {"cut off", cut},
    };
    for (const auto& row : table) {
        auto whole = decode_image(row.data, ImageFormat::Png);
        ASSERT_TRUE(whole.ok()) << row.name << ": " << whole.error().display();
        EXPECT_EQ(*whole, plain) << row.name;
        auto shrunk = decode_for(row.data, ImageFormat::Png, {2, 2});
        ASSERT_TRUE(shrunk.ok()) << row.name << ": " << shrunk.error().display();
        EXPECT_EQ(shrunk->image, block_means(plain, 2)) << row.name;
    }
}

// A progressive JPEG whose scans walk its blocks more than 8 times over,
// or that has more than 1000 scans, is refused, whatever its size; so is
// one whose coefficients would take more than 200 MB. Real progressive
// pictures are well within all three. Too many scans are found before
// libjpeg reads one, let alone allocates for them.
TEST(Codec, ProgressiveJpegsAreBoundedInWorkAndMemory) {
    const std::string scans = "das JPEG-Bild hat zu viele Scans – mehr als 1000 Scans oder 8 Durchgänge durch das "
                              "Bild werden nicht gelesen";
    const struct {
        const char* name;
        Bytes data;
        std::string refusal;  // empty: decoded
        bool whole_too;       // also decoded whole (not a 7000 × 7000 picture)
    } table[] = {
        {"2000 × 2000, 1000 empty scans", vestrel::sim::many_scan_jpeg(2000, 2000, 1000), scans, true},
        {"16 × 16, 1000 empty scans", vestrel::sim::many_scan_jpeg(16, 16, 1000), scans, true},
        {"7000 × 7000 in full colour", vestrel::sim::many_scan_jpeg(7000, 7000, 0, false),
         "das JPEG-Bild braucht zum Lesen mehr als 200 MB Speicher", true},
        {"7000 × 7000 in full colour, 1000 empty scans", vestrel::sim::many_scan_jpeg(7000, 7000, 1000, false), scans,
         true},
        {"16 × 16 as written", vestrel::sim::many_scan_jpeg(16, 16, 0), "", true},
        {"16 × 16 with 980 empty scans more", vestrel::sim::many_scan_jpeg(16, 16, 980), "", true},
        {"7000 × 7000 with its colours halved", vestrel::sim::many_scan_jpeg(7000, 7000, 0), "", false},
    };
    for (const auto& row : table) {
        for (const bool whole : {true, false}) {
            if (whole && !row.whole_too) continue;
            const auto error = decode_error(row.data, ImageFormat::Jpeg, whole);
            if (row.refusal.empty()) {
                EXPECT_FALSE(error) << row.name << ": " << error->display();
                continue;
            }
            ASSERT_TRUE(error) << row.name;
            EXPECT_EQ(error->kind, Kind::Limits) << row.name;
            EXPECT_EQ(error->message, row.refusal) << row.name;
        }
    }
}

// A photo written progressively (libjpeg's usual ten scans) decodes as the
// same photo written at once does.
TEST(Codec, AProgressivePhotoDecodesAsItsBaselineTwin) {
    const Image photo = vestrel::sim::photo_picture(1203, 901);
    const auto write = [&](bool progressive) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = photo.width;
        cinfo.image_height = photo.height;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, 90, TRUE);
        if (progressive) jpeg_simple_progression(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < photo.height) {
            JSAMPROW row = const_cast<uint8_t*>(photo.pixel(0, cinfo.next_scanline));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        Bytes out(buffer, buffer + size);
        std::free(buffer);
        return out;
    };
    const Bytes baseline = write(false), progressive = write(true);
    EXPECT_EQ(decode_image(progressive, ImageFormat::Jpeg).value(), decode_image(baseline, ImageFormat::Jpeg).value());
    EXPECT_EQ(decode_for(progressive, ImageFormat::Jpeg, {40, 30}).value().image,
              decode_for(baseline, ImageFormat::Jpeg, {40, 30}).value().image);
}

// A TIFF whose one tile (6000 × 6000) would take more than 128 MB to convert
// is refused before anything is read.
TEST(Codec, TiffTilesTooLargeToConvertAreRefused) {
    const Bytes data = tiff_bytes({{256, 4, {6000}},
                                   {257, 4, {6000}},
                                   {258, 3, {8, 8, 8}},
                                   {259, 3, {8}},
                                   {262, 3, {2}},
                                   {277, 3, {3}},
                                   {322, 4, {6000}},
                                   {323, 4, {6000}},
                                   {324, 4, {0}},
                                   {325, 4, {16}}},
                                  Bytes(16, 0));
    auto decoded = decode_for(data, ImageFormat::Tiff, {72, 72});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, Kind::Limits);
    EXPECT_EQ(decoded.error().message,
              "die Streifen oder Kacheln des TIFF-Bilds brauchen zum Lesen mehr als 128 MB Speicher");
}

// Pictures whose data decompress to more than 256 MB are refused before
// anything is decompressed or allocated, whole and for a key: a TIFF row of
// 65535 pixels of 65535 samples (4 GiB), 4096 tiles of 4096 × 16 sharing one
// deflate stream, 16-bit RGBA of 7071 × 7071 sharing one stream in strips
// (TIFF), the same as a PNG whose IDAT holds zeros in place of a stream,
// and a TIFF whose tiles decompress to more bytes than 64 bits count.
TEST(Codec, PicturesThatDecompressToMoreThan256MbAreRefused) {
    const fs::path pictures(VESTREL_TEST_PICTURES);
    const struct {
        const char* name;
        Bytes data;
        ImageFormat format;
        std::string message;
    } table[] = {
        {"tiff-65535-samples.tif", file_bytes(pictures / "tiff-65535-samples.tif"), ImageFormat::Tiff,
         "die TIFF-Daten entpacken sich zu 8192 MB – mehr als 256 MB werden nicht gelesen"},
        {"TIFF tiles sharing a stream", vestrel::sim::tiff_tile_bomb(4096), ImageFormat::Tiff,
         "die TIFF-Daten entpacken sich zu 768 MB – mehr als 256 MB werden nicht gelesen"},
        {"16-bit TIFF strips sharing a stream", vestrel::sim::tiff_deflate_bomb(7071, 7071, 4), ImageFormat::Tiff,
         "die TIFF-Daten entpacken sich zu 382 MB – mehr als 256 MB werden nicht gelesen"},
        {"16-bit PNG", vestrel::sim::png16_bomb(7071, 7071, true), ImageFormat::Png,
         "die PNG-Daten entpacken sich zu 382 MB – mehr als 256 MB werden nicht gelesen"},
        {"TIFF tiles of 2^30 × 2^30", vestrel::sim::tiff_too_large_to_count(), ImageFormat::Tiff,
         "die TIFF-Daten entpacken sich zu mehr als 17592186044415 MB – mehr als 256 MB werden nicht gelesen"},
    };
    for (const auto& row : table) {
        ASSERT_FALSE(row.data.empty()) << row.name;
        for (const bool whole : {true, false}) {
            const auto error = decode_error(row.data, row.format, whole);
            ASSERT_TRUE(error) << row.name;
            EXPECT_EQ(error->kind, Kind::Limits) << row.name;
            EXPECT_EQ(error->message, row.message) << row.name;
        }
    }
    // Within the bound: a 16-bit PNG of a tenth of that area is read.
    const Bytes small = vestrel::sim::png16_bomb(2236, 2236, false);
    const auto decoded = decode_for(small, ImageFormat::Png, {72, 72});
    ASSERT_TRUE(decoded.ok()) << decoded.error().display();
    EXPECT_EQ(decoded->full_width, 2236u);
}

// The refusal names the size rounded up to whole MB, also for a size too
// large to count (a TIFF's strips times their size past 64 bits), which
// does not wrap round to a small one.
TEST(Codec, TheRefusalToUnpackNamesATruthfulSize) {
    const struct {
        uint64_t bytes;
        const char* size;
    } table[] = {
        {(uint64_t(300) << 20), "300 MB"},
        {(uint64_t(300) << 20) + 1, "301 MB"},
        {UINT64_MAX - 1, "17592186044416 MB"},
        {UINT64_MAX, "mehr als 17592186044415 MB"},
    };
    for (const auto& row : table) {
        const auto error = sorvalix::images::detail::too_much_to_unpack(ImageFormat::Tiff, row.bytes);
        EXPECT_EQ(error.kind, Kind::Limits);
        EXPECT_EQ(error.message, std::string("die TIFF-Daten entpacken sich zu ") + row.size +
                                     " – mehr als 256 MB werden nicht gelesen");
    }
}

// libjpeg reads at most 2 MB of a picture's arithmetic-coded data (which
// it decodes at a few MB a second): noise of 900 × 900 at quality 100 with
// arithmetic coding is refused, in one scan and progressive, while the data
// are read; a smaller one decodes to the pixels of its Huffman twin.
// Progressive Huffman-coded data are bounded as those in one scan are (their
// scans are bounded in walks and count): noise of 2100 × 2100 at quality
// 100, 11 MB, is read.
TEST(Codec, ArithmeticCodedAndProgressiveJpegsAreBoundedInTheirData) {
    const std::string arithmetic =
        "das arithmetisch kodierte JPEG-Bild hat mehr als 2 MB Bilddaten – so viel wird nicht gelesen";
    const struct {
        const char* name;
        Bytes data;
    } table[] = {
        {"arithmetic, one scan", vestrel::sim::noise_jpeg(900, 900, true, false)},
        {"arithmetic, progressive", vestrel::sim::noise_jpeg(900, 900, true, true)},
    };
    for (const auto& row : table) {
        ASSERT_GT(row.data.size(), uint64_t(2) << 20) << row.name;
        const auto error = decode_error(row.data, ImageFormat::Jpeg, false);
        ASSERT_TRUE(error) << row.name;
        EXPECT_EQ(error->kind, Kind::Limits) << row.name;
        EXPECT_EQ(error->message, arithmetic) << row.name;
    }
    const Bytes progressive = vestrel::sim::noise_jpeg(2100, 2100, false, true);
    ASSERT_GT(progressive.size(), uint64_t(10) << 20);
    EXPECT_FALSE(decode_error(progressive, ImageFormat::Jpeg, false));
    for (const bool progressive : {false, true}) {
        const auto arithmetic = decode_image(vestrel::sim::noise_jpeg(300, 200, true, progressive), ImageFormat::Jpeg);
        const auto huffman = decode_image(vestrel::sim::noise_jpeg(300, 200, false, progressive), ImageFormat::Jpeg);
        ASSERT_TRUE(arithmetic.ok()) << arithmetic.error().display();
        ASSERT_TRUE(huffman.ok()) << huffman.error().display();
        EXPECT_EQ(*arithmetic, *huffman) << progressive;
    }
}

// A JPEG whose valid frame header (8448 × 4864) is followed by a second one
// declaring 40863 × 40863 is refused for what libjpeg found, not for the
// size of the header it refused.
TEST(Codec, AJpegWithASecondFrameHeaderIsRefusedForIt) {
    const Bytes data = file_bytes(fs::path(VESTREL_TEST_PICTURES) / "jpeg-second-frame-header.jpg");
    ASSERT_FALSE(data.empty());
    for (const bool whole : {true, false}) {
        const auto error = decode_error(data, ImageFormat::Jpeg, whole);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, Kind::Decoding);
        EXPECT_EQ(error->message, "die JPEG-Daten lassen sich nicht lesen (Invalid JPEG file structure: two SOF "
                                  "markers)");
    }
}

// Data that say the decoding is to stop once it has read past their middle:
// every decoder ends with "das Lesen des Bilds wurde abgebrochen" (Io),
// whatever it made of the rows so far.
class StoppingHalfway final : public PictureData {
public:
    explicit StoppingHalfway(const Bytes& bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    ImageResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        const size_t n = offset < bytes_.size() ? std::min(out.size(), size_t(bytes_.size() - offset)) : 0;
        std::copy_n(bytes_.begin() + ptrdiff_t(offset), n, out.begin());
        if (offset + n > bytes_.size() / 2) past_middle_ = true;
        return n;
    }
    bool stopped() const override { return past_middle_; }

private:
    const Bytes& bytes_;
    bool past_middle_ = false;
};

// A 601 × 451 photo in every format and the TIFF layouts, each decoder's
// every way of reading, for the tests of how a decoding ends.
struct FormatRow {
    const char* name;
    Bytes data;
    ImageFormat format;
};
std::vector<FormatRow> photo_in_every_format() {
    const Image photo = vestrel::sim::photo_picture(601, 451);
    Image grey = Image::blank(601, 451, PixelLayout::L8);
    for (size_t i = 0; i < grey.pixels.size(); ++i) grey.pixels[i] = photo.pixels[i * 3];
    using vestrel::sim::TiffLayout;
    std::vector<FormatRow> rows;
    rows.push_back({"PNG", png_of(photo), ImageFormat::Png});
    rows.push_back({"PNG interlaced", vestrel::sim::png_file(photo, true), ImageFormat::Png});
    rows.push_back({"JPEG", encode_jpeg(photo, 100).value(), ImageFormat::Jpeg});
    rows.push_back({"JPEG progressive", vestrel::sim::noise_jpeg(601, 451, false, true), ImageFormat::Jpeg});
    rows.push_back({"BMP", encode_bmp(photo).value(), ImageFormat::Bmp});
    rows.push_back({"TIFF RGB", vestrel::sim::tiff_file(photo, TiffLayout{.rows_per_strip = 16}), ImageFormat::Tiff});
    rows.push_back({"TIFF grey, compressed", vestrel::sim::tiff_file(grey, TiffLayout{.compression = 8}),
                    ImageFormat::Tiff});
    rows.push_back({"TIFF in tiles", vestrel::sim::tiff_file(photo, TiffLayout{.tiled = true}), ImageFormat::Tiff});
    rows.push_back({"TIFF JPEG in tiles", vestrel::sim::tiff_file(photo, TiffLayout{.tiled = true, .compression = 7}),
                    ImageFormat::Tiff});
    rows.push_back({"TIFF samples apart", vestrel::sim::tiff_file(photo, TiffLayout{.separate = true}),
                    ImageFormat::Tiff});
    return rows;
}

TEST(Codec, ADecodingEndsWhenItsDataSayStop) {
    for (const auto& row : photo_in_every_format()) {
        for (const bool whole : {true, false}) {
            StoppingHalfway data(row.data);
            const auto decoded = whole ? decode_image_for(data, row.format, SizeFor{})
                                       : decode_image_for(data, row.format,
                                                          [](uint32_t, uint32_t) { return Size(40, 30); });
            ASSERT_FALSE(decoded.ok()) << row.name;
            EXPECT_EQ(decoded.error().kind, Kind::Io) << row.name;
            EXPECT_EQ(decoded.error().message, "das Lesen des Bilds wurde abgebrochen") << row.name;
        }
    }
}

// Files whose work far outgrows their size, one of each coding, are refused
// once their decoding has used up its work budget, whole and for a key: here
// a small budget, which everyday pictures of every format stay well within.
// The JPEG-compressed TIFFs are read with the budget a decoding has unless
// it is given one.
TEST(Codec, EveryCodingsWorkEndsWithItsBudget) {
    constexpr uint64_t kBudget = 100'000;
    const std::string refusal = "das Bild braucht zum Lesen mehr Arbeit, als für ein Bild erlaubt ist";
    const struct {
        const char* name;
        Bytes data;
        ImageFormat format;
        bool within_default;  // decoded with the default budget
    } worst[] = {
        {"JPEG-TIFF strips, each a stream of 99 arithmetic scans",
         vestrel::sim::tiff_jpeg_strip_bomb(256, 16, 64, 99, true, true), ImageFormat::Tiff, true},
        {"JPEG-TIFF strips, each a dense arithmetic scan",
         vestrel::sim::tiff_jpeg_strip_bomb(256, 16, 442, 1, true, true), ImageFormat::Tiff, true},
        {"JPEG-TIFF, 8 wide strips, each a dense arithmetic scan",
         vestrel::sim::tiff_jpeg_strip_bomb(2048, 16, 8, 1, true, true), ImageFormat::Tiff, true},
        {"JPEG-TIFF strips, each a stream of 99 Huffman scans",
         vestrel::sim::tiff_jpeg_strip_bomb(256, 16, 64, 99, false, true), ImageFormat::Tiff, true},
        {"arithmetic progressive JPEG of one dense block", vestrel::sim::repeated_block_jpeg(1024, 1024),
         ImageFormat::Jpeg, true},
        {"TIFF with a strip per row and sample", vestrel::sim::tiff_strip_per_sample(4096, 256), ImageFormat::Tiff,
         false},
        {"PNG of empty unknown chunks", vestrel::sim::png_unknown_chunks(1 << 20, 0), ImageFormat::Png, true},
        {"PNG with a byte to an IDAT chunk", vestrel::sim::png_one_byte_chunks(600, 600), ImageFormat::Png, true},
        {"BMP of 2000 × 2000", encode_bmp(vestrel::sim::solid_picture(2000, 2000, {1, 2, 3})).value(),
         ImageFormat::Bmp, true},
    };
    const auto key = [](uint32_t, uint32_t) { return Size(72, 72); };
    for (const auto& row : worst) {
        for (const bool whole : {true, false}) {
            const auto decoded = whole ? decode_image_for(row.data, row.format, SizeFor{}, kBudget)
                                       : decode_image_for(row.data, row.format, key, kBudget);
            ASSERT_FALSE(decoded.ok()) << row.name;
            EXPECT_EQ(decoded.error().kind, Kind::Limits) << row.name;
            EXPECT_EQ(decoded.error().message, refusal) << row.name;
        }
        if (row.within_default) {
            const auto decoded = decode_image_for(row.data, row.format, key);
            EXPECT_TRUE(decoded.ok()) << row.name << ": " << decoded.error().display();
        }
    }

    const Image photo = vestrel::sim::photo_picture(300, 200);
    const struct {
        const char* name;
        Bytes data;
        ImageFormat format;
    } everyday[] = {
        {"PNG", png_of(photo), ImageFormat::Png},
        {"PNG interlaced", vestrel::sim::png_file(photo, true), ImageFormat::Png},
        {"JPEG", encode_jpeg(photo, 90).value(), ImageFormat::Jpeg},
        {"JPEG progressive", vestrel::sim::jpeg_file(
                                 300, 200, 3, [&](uint32_t y) { return photo.pixel(0, y); },
                                 vestrel::sim::JpegCoding{.progressive = true}),
         ImageFormat::Jpeg},
        {"JPEG arithmetic progressive", vestrel::sim::jpeg_file(
                                            300, 200, 3, [&](uint32_t y) { return photo.pixel(0, y); },
                                            vestrel::sim::JpegCoding{.arithmetic = true, .progressive = true}),
         ImageFormat::Jpeg},
        {"BMP", encode_bmp(photo).value(), ImageFormat::Bmp},
        {"TIFF deflate", vestrel::sim::tiff_file(photo, vestrel::sim::TiffLayout{.rows_per_strip = 16, .compression = 8}),
         ImageFormat::Tiff},
        {"TIFF JPEG", vestrel::sim::tiff_file(photo, vestrel::sim::TiffLayout{.rows_per_strip = 16, .compression = 7}),
         ImageFormat::Tiff},
        {"TIFF in tiles", vestrel::sim::tiff_file(photo, vestrel::sim::TiffLayout{.tiled = true}), ImageFormat::Tiff},
    };
    for (const auto& row : everyday) {
        const auto decoded = decode_image_for(row.data, row.format, SizeFor{}, kBudget);
        ASSERT_TRUE(decoded.ok()) << row.name << ": " << decoded.error().display();
        EXPECT_EQ(decoded->image.width, 300u) << row.name;
    }
}

// The costliest valid pictures of each coding within the size bounds are
// read within the work budget: at a 32nd of 50 million pixels (1531 × 1020),
// each within a 32nd of the budget (the work grows with the pixels). A
// grainy photo (most detail a coder meets in a photo) at quality 100 with
// its colours whole, as JPEG, progressive JPEG, JPEG-compressed TIFF in RGB
// (whose coded bytes weigh the most), and PNG and TIFF in the other
// compressions. The 50-million-pixel pictures themselves are read in the
// worst-picture bench.
TEST(Codec, TheCostliestValidPicturesStayWithinTheirShareOfTheBudget) {
    const Image photo = vestrel::sim::grainy_photo_picture(1531, 1020, 8);
    const auto rows = [&](uint32_t y) { return photo.pixel(0, y); };
    const auto tiff = [&](uint16_t compression, bool tiled = false) {
        return vestrel::sim::tiff_file(photo, vestrel::sim::TiffLayout{.tiled = tiled,
                                                                       .rows_per_strip = tiled ? 0u : 16u,
                                                                       .compression = compression,
                                                                       .jpeg_quality = 100});
    };
    const struct {
        const char* name;
        Bytes data;
        ImageFormat format;
    } table[] = {
        {"JPEG", vestrel::sim::jpeg_file(1531, 1020, 3, rows, {.quality = 100, .subsampled = false}),
         ImageFormat::Jpeg},
        {"JPEG progressive",
         vestrel::sim::jpeg_file(1531, 1020, 3, rows, {.quality = 100, .subsampled = false, .progressive = true}),
         ImageFormat::Jpeg},
        {"JPEG-compressed TIFF in RGB", tiff(7), ImageFormat::Tiff},
        {"PNG", png_of(photo), ImageFormat::Png},
        {"TIFF deflate", tiff(8), ImageFormat::Tiff},
        {"TIFF deflate in tiles", tiff(8, true), ImageFormat::Tiff},
        {"TIFF LZW", tiff(5), ImageFormat::Tiff},
        {"TIFF PackBits", tiff(32773), ImageFormat::Tiff},
    };
    const auto key = [](uint32_t, uint32_t) { return Size(72, 72); };
    for (const auto& row : table) {
        const auto decoded = decode_image_for(row.data, row.format, key, default_work_budget / 32);
        ASSERT_TRUE(decoded.ok()) << row.name << ": " << decoded.error().display();
        EXPECT_EQ(decoded->full_width, 1531u) << row.name;
    }
}

// Beside its units a decoding may be given processor time, which it spends
// on its thread: each format's decoding ends once it has used it up (here
// a nanosecond, too little for any), and is read without it.
TEST(Codec, ADecodingEndsWhenItsProcessorTimeIsSpent) {
    const auto key = [](uint32_t, uint32_t) { return Size(72, 72); };
    for (const auto& row : photo_in_every_format()) {
        for (const bool whole : {true, false}) {
            const auto decoded = whole ? decode_image_for(row.data, row.format, SizeFor{}, default_work_budget,
                                                          std::chrono::nanoseconds(1))
                                       : decode_image_for(row.data, row.format, key, default_work_budget,
                                                          std::chrono::nanoseconds(1));
            ASSERT_FALSE(decoded.ok()) << row.name;
            EXPECT_EQ(decoded.error().kind, Kind::Limits) << row.name;
            EXPECT_EQ(decoded.error().message, "das Bild braucht zum Lesen mehr Rechenzeit, als für ein Bild erlaubt "
                                               "ist")
                << row.name;
        }
        const auto decoded = decode_image_for(row.data, row.format, key);
        EXPECT_TRUE(decoded.ok()) << row.name << ": " << decoded.error().display();
    }
}

// Data that say the decoding is to stop from the 100000th time they are asked
// on, as a user's stop comes while the decoding goes on; and how far into
// them the decoding read.
class StoppingWhenAsked final : public PictureData {
public:
    explicit StoppingWhenAsked(const Bytes& bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    ImageResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
        const size_t n = offset < bytes_.size() ? std::min(out.size(), size_t(bytes_.size() - offset)) : 0;
        std::copy_n(bytes_.begin() + ptrdiff_t(offset), n, out.begin());
        furthest = std::max<uint64_t>(furthest, offset + n);
        return n;
    }
    bool stopped() const override { return ++asked_ >= 100000; }
    uint64_t furthest = 0;

private:
    const Bytes& bytes_;
    mutable int asked_ = 0;
};

// A stop asked while a TIFF's million strips are checked (8 MB of tables)
// ends the decoding there: the check asks at every strip, so the stop comes
// before the rest of the tables is read.
TEST(Codec, AStopEndsTheCheckOfATiffsStrips) {
    const Bytes data = vestrel::sim::tiff_strip_per_sample(4096, 256);
    StoppingWhenAsked stopping(data);
    const auto decoded = decode_image_for(stopping, ImageFormat::Tiff, SizeFor{});
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().kind, Kind::Io) << decoded.error().display();
    EXPECT_EQ(decoded.error().message, "das Lesen des Bilds wurde abgebrochen");
    EXPECT_LT(stopping.furthest, data.size() / 8 * 5);
}

// Plain TIFF scanlines come in the file's own layout, exactly: 8-bit grey,
// grey with alpha, RGB and RGBA, in one strip or several, compressed or
// not, rows or columns turned by the orientation; whole and shrunk.
TEST(Codec, PlainTiffScanlinesKeepTheirLayout) {
    const Image rgb = vestrel::sim::numbered_picture(37, 23);
    const auto with_layout = [&](PixelLayout layout) {
        Image img = Image::blank(rgb.width, rgb.height, layout);
        const unsigned n = img.channels();
        for (uint32_t y = 0; y < rgb.height; ++y) {
            for (uint32_t x = 0; x < rgb.width; ++x) {
                const uint8_t* p = rgb.pixel(x, y);
                uint8_t* q = img.pixel(x, y);
                for (unsigned c = 0; c < n; ++c) q[c] = p[c % 3];
                if (n == 2 || n == 4) q[n - 1] = uint8_t(x * 7 + y);  // alpha, 0 included
            }
        }
        return img;
    };
    for (const PixelLayout layout : {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8}) {
        const Image img = with_layout(layout);
        for (const auto& tiff : {vestrel::sim::TiffLayout{}, vestrel::sim::TiffLayout{.rows_per_strip = 5},
                                 vestrel::sim::TiffLayout{.compression = 8},
                                 vestrel::sim::TiffLayout{.orientation = 2},
                                 vestrel::sim::TiffLayout{.rows_per_strip = 4, .orientation = 3},
                                 vestrel::sim::TiffLayout{.orientation = 4}}) {
            const Bytes data = vestrel::sim::tiff_file(img, tiff);
            const auto whole = decode_image(data, ImageFormat::Tiff);
            ASSERT_TRUE(whole.ok()) << whole.error().display();
            EXPECT_EQ(*whole, img) << img.channels() << " samples, orientation " << tiff.orientation;
            const auto shrunk = decode_for(data, ImageFormat::Tiff, {6, 4});
            ASSERT_TRUE(shrunk.ok()) << shrunk.error().display();
            EXPECT_EQ(shrunk->image, block_means(img, 2)) << img.channels() << " samples";
        }
    }
}

// A BMP of the given bits per pixel and header size (40, 108 or 12 for
// OS/2), compression (0 or 3, with masks: red, green, blue, alpha), palette
// (RGB), rows from the top when asked; `index` gives each pixel's bits.
Bytes bmp_file(uint32_t w, uint32_t h, unsigned bits, uint32_t header, uint32_t compression,
               const std::vector<uint32_t>& masks, const std::vector<vestrel::sim::Rgb>& palette, bool top_down,
               const std::function<uint32_t(uint32_t, uint32_t)>& value) {
    Bytes info;
    if (header == 12) {
        put_le32(info, 12), put_le16(info, uint16_t(w)), put_le16(info, uint16_t(h)), put_le16(info, 1),
            put_le16(info, uint16_t(bits));
    } else {
        put_le32(info, header), put_le32(info, w), put_le32(info, top_down ? uint32_t(-int32_t(h)) : h);
        put_le16(info, 1), put_le16(info, uint16_t(bits)), put_le32(info, compression), put_le32(info, 0);
        put_le32(info, 2835), put_le32(info, 2835), put_le32(info, uint32_t(palette.size())), put_le32(info, 0);
        if (header == 40 && compression == 3) {
            for (size_t i = 0; i < 3; ++i) put_le32(info, masks[i]);
        } else if (header >= 56) {
            for (size_t i = 0; i < 4; ++i) put_le32(info, i < masks.size() ? masks[i] : 0);
            info.resize(info.size() + (header - 56) - (header == 40 ? 0 : 0), 0);
        }
    }
    for (const auto& c : palette) {
        info.insert(info.end(), {c[2], c[1], c[0]});
        if (header != 12) info.push_back(0);
    }
    const uint32_t stride = (w * bits + 31) / 32 * 4;
    Bytes pixels(size_t(stride) * h, 0);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = pixels.data() + size_t(top_down ? y : h - 1 - y) * stride;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = value(x, y);
            if (bits < 8) {
                row[x * bits / 8] |= uint8_t(v << (8 - bits - x * bits % 8));
            } else {
                for (unsigned b = 0; b < bits / 8; ++b) row[x * bits / 8 + b] = uint8_t(v >> (8 * b));
            }
        }
    }
    Bytes b = {'B', 'M'};
    put_le32(b, uint32_t(14 + info.size() + pixels.size()));
    put_le32(b, 0);
    put_le32(b, uint32_t(14 + info.size()));
    b.insert(b.end(), info.begin(), info.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// The BMP forms: palettes of 1, 4 and 8 bits, 16 bits with the default 5-5-5
// masks or given 5-6-5 ones, 24 bits from the top, 32 bits without alpha
// (its fourth bytes all 0: opaque) and with an alpha mask, the OS/2 header;
// compressed forms are refused.
TEST(Codec, BmpFormsAreRead) {
    using vestrel::sim::Rgb;
    const std::vector<Rgb> palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // Each pixel's colour: one of the palette's, by position.
    const auto colour = [&](uint32_t x, uint32_t y) { return uint32_t((x + 2 * y) % palette.size()); };
    const auto packed = [&](unsigned r_bits, unsigned g_bits, unsigned b_bits, uint32_t alpha) {
        return [=, &palette](uint32_t x, uint32_t y) {
            const Rgb& c = palette[colour(x, y)];
            const auto part = [](uint8_t v, unsigned bits) { return uint32_t(v) >> (8 - bits); };
            return alpha | part(c[0], r_bits) << (g_bits + b_bits) | part(c[1], g_bits) << b_bits | part(c[2], b_bits);
        };
    };
    Image rgb = Image::blank(11, 5, PixelLayout::Rgb8);
    for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 11; ++x) std::copy_n(palette[colour(x, y)].begin(), 3, rgb.pixel(x, y));
    }
    Image translucent = to_rgba8(rgb);
    for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 11; ++x) translucent.pixel(x, y)[3] = uint8_t(x * 20);
    }
    const std::vector<Rgb> two = {palette[0], palette[1]};
    Image black_red = Image::blank(11, 5, PixelLayout::Rgb8);
    for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 11; ++x) black_red.pixel(x, y)[0] = (x + y) % 2 ? 255 : 0;
    }
    const struct {
        const char* name;
        Bytes data;
        Image picture;
    } table[] = {
        {"1 bit", bmp_file(11, 5, 1, 40, 0, {}, two, false, [](uint32_t x, uint32_t y) { return (x + y) % 2; }),
         black_red},
        {"4 bits", bmp_file(11, 5, 4, 40, 0, {}, palette, false, colour), rgb},
        {"8 bits", bmp_file(11, 5, 8, 40, 0, {}, palette, false, colour), rgb},
        {"16 bits 5-5-5", bmp_file(11, 5, 16, 40, 0, {}, {}, false, packed(5, 5, 5, 0)), rgb},
        {"16 bits 5-6-5", bmp_file(11, 5, 16, 40, 3, {0xF800, 0x07E0, 0x001F}, {}, false, packed(5, 6, 5, 0)), rgb},
        {"24 bits from the top", bmp_file(11, 5, 24, 40, 0, {}, {}, true, packed(8, 8, 8, 0)), rgb},
        {"32 bits, fourth bytes 0", bmp_file(11, 5, 32, 40, 0, {}, {}, false, packed(8, 8, 8, 0)), to_rgba8(rgb)},
        {"32 bits with alpha",
         bmp_file(11, 5, 32, 108, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {}, false,
                  [&](uint32_t x, uint32_t y) { return packed(8, 8, 8, 0)(x, y) | uint32_t(x * 20) << 24; }),
         translucent},
        {"OS/2 header", bmp_file(11, 5, 24, 12, 0, {}, {}, false, packed(8, 8, 8, 0)), rgb},
    };
    for (const auto& row : table) {
        auto decoded = decode_image(row.data, ImageFormat::Bmp);
        ASSERT_TRUE(decoded.ok()) << row.name << ": " << decoded.error().display();
        EXPECT_EQ(*decoded, row.picture) << row.name;
    }
    Bytes rle = bmp_file(11, 5, 8, 40, 0, {}, palette, false, colour);
    rle[14 + 16] = 1;  // the compression: RLE8
    auto refused = decode_image(rle, ImageFormat::Bmp);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "die BMP-Daten lassen sich nicht lesen (RLE-komprimierte Bilder werden nicht "
                                       "gelesen)");
}

}  // namespace
