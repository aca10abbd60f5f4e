// The first directory of TIFF data as this library reads it before libtiff
// does: the compression it names, and how many bytes its values take where
// they lie apart from it. libtiff
// reads every value of a directory when it opens the data (an unknown tag's
// too) and sets up the codec the compression names, so what it may not do
// is decided from these first.
#pragma once

#include "decoding.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sorvalix::images::detail {

struct TiffDirectory {
    // The first value of the directory's first Compression entry of an
    // integer type, as libtiff takes it (it opens no data whose first such
    // entry it cannot read); 1 (none) without one.
    uint64_t compression = 1;
    // The bytes of the values that lie apart from the directory, each as
    // far as it lies within the data: what libtiff reads of them.
    uint64_t value_bytes = 0;

    bool operator==(const TiffDirectory&) const = default;
};

// The first directory of classic or BigTIFF data, in either byte order;
// none where the header or the directory cannot be read whole (libtiff then
// gives its own reason) or where it has more entries than libtiff reads
// (4096).
std::optional<TiffDirectory> read_tiff_directory(DataReader& data);

// Whether the picture's strips and tiles are read in this compression: none,
// LZW, deflate (either number), PackBits, JPEG, or one of CCITT's three
// codings of 1-bit pictures (modified Huffman, group 3, group 4).
bool tiff_compression_read(uint64_t compression);

// The name of a compression as the refusal puts it: "JBIG", "LZMA", "altem
// JPEG (vor TIFF 6.0)" …, or "dem Verfahren {n}" for one without a name.
std::string tiff_compression_name(uint64_t compression);

// The refusal of a compression that is not read: "die TIFF-Daten sind mit
// {name} komprimiert – gelesen werden nur unkomprimierte und mit LZW,
// Deflate, PackBits, JPEG oder CCITT komprimierte TIFF-Bilder"
// (Unsupported).
ImageCodecError tiff_compression_refused(const std::string& name);

}  // namespace sorvalix::images::detail
