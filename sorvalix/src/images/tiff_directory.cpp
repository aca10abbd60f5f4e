#include "tiff_directory.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace sorvalix::images::detail {

namespace {

// libtiff reads no directory of more entries.
constexpr uint64_t kMostEntries = 4096;

constexpr uint16_t kCompression = 259;

// The bytes of one value of a TIFF field type; 0 for a type libtiff does
// not know (it reads no value of such an entry).
uint64_t type_size(uint16_t type) {
    switch (type) {
        case 1:   // BYTE
        case 2:   // ASCII
        case 6:   // SBYTE
        case 7:   // UNDEFINED
            return 1;
        case 3:   // SHORT
        case 8:   // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
        case 16:  // LONG8
        case 17:  // SLONG8
        case 18:  // IFD8
            return 8;
        default: return 0;
    }
}

// Whether libtiff reads a value of the type as an integer (a compression,
// say): signed or not, of 8, 16, 32 or 64 bits.
bool is_integer(uint16_t type) {
    return type == 1 || type == 3 || type == 4 || type == 6 || type == 8 || type == 9 || type == 16 || type == 17;
}

// Bytes read in the data's byte order.
class Fields {
public:
    explicit Fields(bool big_endian) : big_(big_endian) {}
    uint64_t get(const uint8_t* p, unsigned n) const {
        uint64_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= uint64_t(p[big_ ? n - 1 - i : i]) << (8 * i);
        return v;
    }

private:
    bool big_;
};

// Reads exactly n bytes at `at`; false where the data end first.
bool read_exactly(DataReader& data, uint64_t at, uint8_t* out, size_t n) {
    if (at > data.size() || n > data.size() - at) return false;
    data.seek(at);
    return data.read(out, n) == n;
}

}  // namespace

std::optional<TiffDirectory> read_tiff_directory(DataReader& data) {
    std::array<uint8_t, 16> head{};
    if (!read_exactly(data, 0, head.data(), 8)) return std::nullopt;
    const bool big_endian = head[0] == 'M';
    const Fields fields(big_endian);
    const bool bigtiff = fields.get(head.data() + 2, 2) == 43;
    uint64_t directory_at = 0;
    if (bigtiff) {
        if (!read_exactly(data, 8, head.data() + 8, 8)) return std::nullopt;
        directory_at = fields.get(head.data() + 8, 8);
    } else {
        directory_at = fields.get(head.data() + 4, 4);
    }
    const unsigned count_bytes = bigtiff ? 8 : 2, entry_bytes = bigtiff ? 20 : 12, inline_bytes = bigtiff ? 8 : 4;
    uint8_t count_field[8];
    if (!read_exactly(data, directory_at, count_field, count_bytes)) return std::nullopt;
    const uint64_t entries = fields.get(count_field, count_bytes);
    if (entries > kMostEntries) return std::nullopt;
    std::vector<uint8_t> directory(size_t(entries) * entry_bytes);
    if (!read_exactly(data, directory_at + count_bytes, directory.data(), directory.size())) return std::nullopt;

    TiffDirectory found;
    bool compression_seen = false;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* e = directory.data() + i * entry_bytes;
        const auto tag = uint16_t(fields.get(e, 2));
        const auto type = uint16_t(fields.get(e + 2, 2));
        const uint64_t count = fields.get(e + 4, bigtiff ? 8 : 4);
        const uint8_t* value = e + (bigtiff ? 12 : 8);
        const uint64_t size = type_size(type);
        const bool apart = size != 0 && count > inline_bytes / size;
        const uint64_t value_at = apart ? fields.get(value, inline_bytes) : 0;
        if (apart && value_at < data.size()) {
            // As far as the value lies within the data (a count too large
            // to multiply lies beyond them).
            const uint64_t within = data.size() - value_at;
            const uint64_t bytes = count > within / size ? within : count * size;
            found.value_bytes += bytes;
        }
        if (tag == kCompression && !compression_seen && is_integer(type) && count >= 1) {
            compression_seen = true;
            const unsigned n = unsigned(size);
            if (!apart) {
                found.compression = fields.get(value, n);
            } else {
                uint8_t first[8];
                if (read_exactly(data, value_at, first, n)) found.compression = fields.get(first, n);
            }
        }
    }
    return found;
}

bool tiff_compression_read(uint64_t compression) {
    switch (compression) {
        case 1:      // none
        case 2:      // CCITT modified Huffman
        case 3:      // CCITT group 3
        case 4:      // CCITT group 4
        case 5:      // LZW
        case 7:      // JPEG
        case 8:      // deflate
        case 32773:  // PackBits
        case 32946:  // deflate, its older number
            return true;
        default: return false;
    }
}

std::string tiff_compression_name(uint64_t compression) {
    switch (compression) {
        case 6: return "altem JPEG (vor TIFF 6.0)";
        case 9: return "JBIG (T.85)";
        case 10: return "JBIG (T.43)";
        case 32766: return "NeXT-RLE";
        case 32771: return "CCITT RLEW";
        case 32809: return "ThunderScan";
        case 32895:
        case 32896:
        case 32897:
        case 32898: return "IT8";
        case 32908: return "PixarFilm";
        case 32909: return "PixarLog";
        case 32947: return "Kodak DCS";
        case 34661: return "JBIG";
        case 34676:
        case 34677: return "SGI LogLuv";
        case 34712: return "JPEG 2000";
        case 34887: return "LERC";
        case 34925: return "LZMA";
        case 50000: return "Zstandard";
        case 50001: return "WebP";
        case 50002: return "JPEG XL";
        default: return fmt::format("dem Verfahren {}", compression);
    }
}

ImageCodecError tiff_compression_refused(const std::string& name) {
    return codec_error(Kind::Unsupported, fmt::format("die TIFF-Daten sind mit {} komprimiert – gelesen werden nur "
                                                      "unkomprimierte und mit LZW, Deflate, PackBits, JPEG oder "
                                                      "CCITT komprimierte TIFF-Bilder",
                                                      name));
}

}  // namespace sorvalix::images::detail
