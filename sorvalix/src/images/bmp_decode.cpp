// BMP, read here: the uncompressed forms (1, 4 and 8 bits with a palette;
// 16 and 32 bits with colour masks, the default ones or given; 24 bits),
// after the Windows and OS/2 headers, rows from the bottom or from the top.
// The data must hold every row the header declares before a pixel is
// allocated; the rows are read a block at a time and go into PictureRows
// one at a time. Compressed forms (RLE, embedded JPEG or PNG) are refused.
#include "decoding.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>

namespace sorvalix::images::detail {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

ImageCodecError bmp_unreadable(const std::string& why) { return unreadable(ImageFormat::Bmp, why); }

// One colour mask: where its bits lie and how to scale them to 8 bits
// (looked up for masks of up to 12 bits).
struct Mask {
    uint32_t mask = 0;
    unsigned shift = 0;
    uint32_t top = 0;  // the largest value under the mask
    std::vector<uint8_t> scaled;

    explicit Mask(uint32_t m = 0) : mask(m) {
        if (m == 0) return;
        shift = unsigned(std::countr_zero(m));
        top = m >> shift;
        if (top != 255 && top < 4096) {
            scaled.resize(top + 1);
            for (uint32_t v = 0; v <= top; ++v) scaled[v] = uint8_t((v * 255 + top / 2) / top);
        }
    }
    uint8_t of(uint32_t pixel) const {
        const uint32_t v = (pixel & mask) >> shift;
        if (top == 255) return uint8_t(v);
        if (!scaled.empty()) return scaled[v];
        return top == 0 ? 0 : uint8_t((uint64_t(v) * 255 + top / 2) / top);
    }
};

struct BmpHeader {
    uint32_t width = 0, height = 0;
    bool top_down = false;
    unsigned bits = 0;
    uint32_t offset = 0;     // of the pixels
    uint32_t stride = 0;     // bytes per row
    std::array<Mask, 4> masks;  // red, green, blue, alpha (16 and 32 bits)
    std::vector<std::array<uint8_t, 3>> palette;  // RGB (up to 8 bits)
};

// The most a header takes: the file's and the longest info header, three
// masks after a short one, and a palette of 256 entries.
constexpr size_t kHeadBytes = 14 + 124 + 12 + 256 * 4;

// The header from the data's first bytes (`data`, at most kHeadBytes of
// them) and the size of the whole data.
ImageResult<BmpHeader> read_bmp_header(std::span<const uint8_t> data, uint64_t total) {
    if (data.size() < 18) return bmp_unreadable("der Kopf ist unvollständig");
    const uint8_t* d = data.data();
    BmpHeader h;
    h.offset = le32(d + 10);
    const uint32_t size = le32(d + 14);
    if (size != 12 && size != 40 && size != 56 && size != 108 && size != 124) {
        return bmp_unreadable(fmt::format("unbekannter Kopf von {} Bytes", size));
    }
    if (data.size() < 14 + uint64_t(size)) return bmp_unreadable("der Kopf ist unvollständig");
    const uint8_t* info = d + 14;
    int64_t width = 0, height = 0;
    unsigned planes = 0, compression = 0, colours = 0;
    if (size == 12) {
        width = le16(info + 4), height = le16(info + 6);
        planes = le16(info + 8), h.bits = le16(info + 10);
    } else {
        width = int32_t(le32(info + 4)), height = int32_t(le32(info + 8));
        planes = le16(info + 12), h.bits = le16(info + 14);
        compression = le32(info + 16), colours = le32(info + 32);
    }
    if (planes != 1) return bmp_unreadable(fmt::format("{} Ebenen statt einer", planes));
    if (height < 0) h.top_down = true, height = -height;
    if (width <= 0 || height == 0) return codec_error(Kind::Decoding, "das Bild hat keine Pixel");
    if (auto e = check_size(uint64_t(width), uint64_t(height))) return *e;
    h.width = uint32_t(width), h.height = uint32_t(height);
    const unsigned bits = h.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return bmp_unreadable(fmt::format("{} Bit je Pixel werden nicht gelesen", bits));
    }
    if (compression == 1 || compression == 2) return bmp_unreadable("RLE-komprimierte Bilder werden nicht gelesen");
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) {
        return bmp_unreadable(fmt::format("die Kompression {} wird nicht gelesen", compression));
    }

    // Masks follow a 40-byte header, are part of the longer ones, and are
    // the defaults without compression 3.
    uint64_t after = 14 + uint64_t(size);
    if (bits == 16 || bits == 32) {
        if (compression == 3) {
            const uint8_t* m = info + 40;
            if (size == 40) {
                if (data.size() < after + 12) return bmp_unreadable("der Kopf ist unvollständig");
                m = d + after;
                after += 12;
            }
            h.masks = {Mask(le32(m)), Mask(le32(m + 4)), Mask(le32(m + 8)), Mask(size >= 56 ? le32(m + 12) : 0)};
            if (h.masks[0].mask == 0 && h.masks[1].mask == 0 && h.masks[2].mask == 0) {
                return bmp_unreadable("die Farbmasken sind leer");
            }
        } else if (bits == 16) {
            h.masks = {Mask(0x7C00), Mask(0x03E0), Mask(0x001F), Mask(0)};
        } else {
            h.masks = {Mask(0x00FF0000), Mask(0x0000FF00), Mask(0x000000FF), Mask(0xFF000000)};
        }
    }
    if (bits <= 8) {
        const uint32_t entries = colours == 0 || colours > (1u << bits) ? (1u << bits) : colours;
        const unsigned entry = size == 12 ? 3 : 4;
        if (data.size() < after + uint64_t(entries) * entry) return bmp_unreadable("die Farbtabelle ist unvollständig");
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* e = d + after + uint64_t(i) * entry;
            h.palette.push_back({e[2], e[1], e[0]});
        }
        after += uint64_t(entries) * entry;
    }
    if (h.offset < after) return bmp_unreadable("die Pixel beginnen im Kopf");
    const uint64_t stride = (uint64_t(h.width) * bits + 31) / 32 * 4;
    if (uint64_t(h.offset) + stride * h.height > total) return too_short(ImageFormat::Bmp, h.width, h.height);
    h.stride = uint32_t(stride);
    return h;
}

// Whether each mask takes a whole byte of the pixel: the bytes are then the
// channels, with no scaling.
bool byte_masks(const BmpHeader& h, bool alpha) {
    for (unsigned c = 0; c < (alpha ? 4u : 3u); ++c) {
        const Mask& m = h.masks[c];
        if (m.top != 255 || m.shift % 8 != 0 || m.shift / 8 >= h.bits / 8) return false;
    }
    return true;
}

// Pixels of `step` bytes whose channels are the bytes r, g, b (and a) of
// each into RGB or RGBA; whether an alpha byte is not 0. Written out for
// the usual orders, so that the compiler turns the loop into shuffles.
template <bool Alpha>
bool pick_bytes(const uint8_t* src, uint8_t* out, uint32_t w, unsigned step, unsigned r, unsigned g, unsigned b,
                unsigned a) {
    const auto loop = [&](auto step_c, auto r_c, auto g_c, auto b_c, auto a_c) {
        uint8_t seen = 0;
        for (uint32_t x = 0; x < w; ++x, src += step_c, out += Alpha ? 4 : 3) {
            out[0] = src[r_c], out[1] = src[g_c], out[2] = src[b_c];
            if constexpr (Alpha) {
                out[3] = src[a_c];
                seen |= src[a_c];
            }
        }
        return seen != 0;
    };
    using C = std::integral_constant<unsigned, 0>;
    if (step == 4 && r == 2 && g == 1 && b == 0 && a == 3) {
        return loop(std::integral_constant<unsigned, 4>{}, std::integral_constant<unsigned, 2>{},
                    std::integral_constant<unsigned, 1>{}, C{}, std::integral_constant<unsigned, 3>{});
    }
    return loop(step, r, g, b, a);
}

// One file row of h.width pixels into `out` (3 or 4 channels); whether a
// pixel's alpha is not 0.
bool convert_row(const BmpHeader& h, bool alpha, bool whole_bytes, const uint8_t* src, uint8_t* out) {
    static constexpr std::array<uint8_t, 3> kBlack{0, 0, 0};
    const uint32_t w = h.width;
    bool any_alpha = false;
    if (h.bits == 24) {
        for (uint32_t x = 0; x < w; ++x, out += 3, src += 3) out[0] = src[2], out[1] = src[1], out[2] = src[0];
    } else if (whole_bytes) {
        const unsigned step = h.bits / 8, r = h.masks[0].shift / 8, g = h.masks[1].shift / 8, b = h.masks[2].shift / 8;
        const unsigned a = alpha ? h.masks[3].shift / 8 : 3;
        any_alpha = alpha ? pick_bytes<true>(src, out, w, step, r, g, b, a) : pick_bytes<false>(src, out, w, step, r, g, b, a);
    } else if (h.bits == 16 || h.bits == 32) {
        const unsigned n = alpha ? 4 : 3;
        for (uint32_t x = 0; x < w; ++x, out += n) {
            const uint32_t v = h.bits == 16 ? le16(src + x * 2) : le32(src + x * 4);
            out[0] = h.masks[0].of(v), out[1] = h.masks[1].of(v), out[2] = h.masks[2].of(v);
            if (alpha) {
                out[3] = h.masks[3].of(v);
                any_alpha = any_alpha || out[3] != 0;
            }
        }
    } else {
        for (uint32_t x = 0; x < w; ++x, out += 3) {
            const uint32_t bit = x * h.bits;
            const unsigned index = (src[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
            const auto& c = index < h.palette.size() ? h.palette[index] : kBlack;
            out[0] = c[0], out[1] = c[1], out[2] = c[2];
        }
    }
    return any_alpha;
}

// The rows read a block at a time: about this many bytes, at least one row.
constexpr size_t kRowBlock = size_t(1) << 20;

}  // namespace

ImageResult<DecodedPicture> decode_bmp(DataReader& data, const SizeFor* target) {
    if (!has_signature(signature_bytes(data), ImageFormat::Bmp)) return wrong_signature(ImageFormat::Bmp);
    std::vector<uint8_t> head(kHeadBytes);
    head.resize(data.read(head.data(), head.size()));
    auto header = read_bmp_header(head, data.size());
    if (!header) return std::move(header).error();
    const BmpHeader& h = *header;
    // Alpha comes from a mask only; when every alpha value is 0, the picture
    // (an RGB one that leaves the fourth byte empty) is opaque.
    const bool alpha = h.masks[3].mask != 0;
    const bool whole_bytes = (h.bits == 16 || h.bits == 32) && byte_masks(h, alpha);
    const PixelLayout layout = alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
    PictureRows rows(h.width, h.height, layout, shrink_for(h.width, h.height, target));
    std::vector<uint8_t> line(size_t(h.width) * (alpha ? 4 : 3));
    const uint32_t per_block = uint32_t(std::clamp<uint64_t>(kRowBlock / h.stride, 1, h.height));
    std::vector<uint8_t> block(size_t(per_block) * h.stride);
    bool any_alpha = false;
    data.seek(h.offset);
    for (uint32_t first = 0; first < h.height; first += per_block) {
        const uint32_t count = std::min(per_block, h.height - first);
        const size_t bytes = size_t(count) * h.stride;
        // Fewer only when the data shrank while they were read.
        if (data.read(block.data(), bytes) < bytes) return too_short(ImageFormat::Bmp, h.width, h.height);
        for (uint32_t i = 0; i < count; ++i) {
            // A row's work: a unit per 64 bytes (at least one).
            if (!data.spend(h.stride / 64 + 1)) return data.failure() ? *data.failure() : stopped_error();
            const uint32_t file_row = first + i;
            any_alpha |= convert_row(h, alpha, whole_bytes, block.data() + size_t(i) * h.stride, line.data());
            rows.add_row(h.top_down ? file_row : h.height - 1 - file_row, line.data());
        }
    }
    DecodedPicture out = std::move(rows).finish();
    if (alpha && !any_alpha) {
        for (size_t i = 3; i < out.image.pixels.size(); i += 4) out.image.pixels[i] = 255;
    }
    return out;
}

}  // namespace sorvalix::images::detail
