// Pictures as everyday tools write them, decoded and compared pixel by pixel
// with a decode of the same file by the format's reference: Pillow, tiffcp
// and cjpeg write every coding and layout they write by default, in a
// temporary folder, from a small picture of gradients and edges and from a
// larger one that is decoded shrunk as well. The references are libtiff's
// RGBA reading, libpng's simplified reading and libjpeg; for BMP Pillow's own
// decode.
#include <sorvalix/images.hpp>

#include "picture_files.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sorvalix::images;
using vestrel::sim::block_means;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Debian's Python, which has Pillow (python3-pil); another python3 on the
// PATH may lack it.
#ifdef __APPLE__
constexpr const char* kPython = "python3";
#else
constexpr const char* kPython = "/usr/bin/python3";
#endif

enum class Maker { Pillow, Tool };

// One everyday file: made by a Pillow statement (the RGBA source is `im`,
// its RGB form `rgb`, its grey forms `grey` and `grey16`, its CMYK form
// `cmyk()`, the file to write `out`) or by a tool's command line ({out} is
// the file to write; the tool reads one of the files of kToolSources).
struct Everyday {
    const char* name;  // also the file's name
    ImageFormat format;
    Maker maker;
    const char* recipe;
    // Colours of this file that our decoder may give a level off the
    // reference, and why (see the rows).
    int tolerance = 0;
};

// Differences allowed, each for a reason of its own:
// - 16-bit samples: we keep the high byte, libpng's simplified reading
//   rounds (v · 255 / 65535).
constexpr int kSixteenBits = 1;

const Everyday kEveryday[] = {
    // Pillow's PNG in each of its modes.
    {"pil-rgb.png", ImageFormat::Png, Maker::Pillow, "rgb.save(out)"},
    {"pil-rgba.png", ImageFormat::Png, Maker::Pillow, "im.save(out)"},
    {"pil-grey.png", ImageFormat::Png, Maker::Pillow, "grey.save(out)"},
    {"pil-grey-alpha.png", ImageFormat::Png, Maker::Pillow, "im.convert('LA').save(out)"},
    {"pil-palette.png", ImageFormat::Png, Maker::Pillow, "rgb.quantize(64).save(out)"},
    {"pil-palette-transparent.png", ImageFormat::Png, Maker::Pillow, "rgb.quantize(64).save(out, transparency=3)"},
    {"pil-1bit.png", ImageFormat::Png, Maker::Pillow, "rgb.convert('1').save(out)"},
    {"pil-16bit.png", ImageFormat::Png, Maker::Pillow, "grey16.save(out)", kSixteenBits},
    // Pillow's JPEG.
    {"pil-baseline.jpg", ImageFormat::Jpeg, Maker::Pillow, "rgb.save(out)"},
    {"pil-progressive.jpg", ImageFormat::Jpeg, Maker::Pillow, "rgb.save(out, progressive=True)"},
    {"pil-grey.jpg", ImageFormat::Jpeg, Maker::Pillow, "grey.save(out)"},
    {"pil-cmyk.jpg", ImageFormat::Jpeg, Maker::Pillow, "cmyk().save(out)"},
    {"pil-4-4-4.jpg", ImageFormat::Jpeg, Maker::Pillow, "rgb.save(out, quality=95, subsampling=0)"},
    // Pillow's BMP: 24 and 32 bits, a palette of 8 bits, grey, 1 bit.
    {"pil-24bit.bmp", ImageFormat::Bmp, Maker::Pillow, "rgb.save(out)"},
    {"pil-32bit.bmp", ImageFormat::Bmp, Maker::Pillow, "im.save(out)"},
    {"pil-palette.bmp", ImageFormat::Bmp, Maker::Pillow, "rgb.quantize(64).save(out)"},
    {"pil-grey.bmp", ImageFormat::Bmp, Maker::Pillow, "grey.save(out)"},
    {"pil-1bit.bmp", ImageFormat::Bmp, Maker::Pillow, "rgb.convert('1').save(out)"},
    // Pillow's TIFF in its compressions and modes.
    {"pil-raw.tif", ImageFormat::Tiff, Maker::Pillow, "rgb.save(out)"},
    {"pil-lzw.tif", ImageFormat::Tiff, Maker::Pillow, "rgb.save(out, compression='tiff_lzw')"},
    {"pil-deflate.tif", ImageFormat::Tiff, Maker::Pillow, "rgb.save(out, compression='tiff_adobe_deflate')"},
    {"pil-packbits.tif", ImageFormat::Tiff, Maker::Pillow, "rgb.save(out, compression='packbits')"},
    {"pil-jpeg.tif", ImageFormat::Tiff, Maker::Pillow, "rgb.save(out, compression='jpeg')"},
    {"pil-rgba.tif", ImageFormat::Tiff, Maker::Pillow, "im.save(out)"},
    {"pil-rgba-deflate.tif", ImageFormat::Tiff, Maker::Pillow, "im.save(out, compression='tiff_adobe_deflate')"},
    {"pil-grey.tif", ImageFormat::Tiff, Maker::Pillow, "grey.save(out)"},
    {"pil-grey-lzw.tif", ImageFormat::Tiff, Maker::Pillow, "grey.save(out, compression='tiff_lzw')"},
    {"pil-grey-jpeg.tif", ImageFormat::Tiff, Maker::Pillow, "grey.save(out, compression='jpeg')"},
    {"pil-grey-alpha.tif", ImageFormat::Tiff, Maker::Pillow, "im.convert('LA').save(out)"},
    {"pil-cmyk.tif", ImageFormat::Tiff, Maker::Pillow, "cmyk().save(out)"},
    {"pil-cmyk-lzw.tif", ImageFormat::Tiff, Maker::Pillow, "cmyk().save(out, compression='tiff_lzw')"},
    {"pil-palette.tif", ImageFormat::Tiff, Maker::Pillow, "rgb.quantize(64).save(out)"},
    {"pil-1bit.tif", ImageFormat::Tiff, Maker::Pillow, "rgb.convert('1').save(out)"},
    {"pil-1bit-group4.tif", ImageFormat::Tiff, Maker::Pillow, "rgb.convert('1').save(out, compression='group4')"},
    {"pil-1bit-group3.tif", ImageFormat::Tiff, Maker::Pillow, "rgb.convert('1').save(out, compression='group3')"},
    {"pil-1bit-ccitt.tif", ImageFormat::Tiff, Maker::Pillow, "rgb.convert('1').save(out, compression='tiff_ccitt')"},
    {"pil-16bit.tif", ImageFormat::Tiff, Maker::Pillow, "grey16.convert('I;16').save(out)"},
    {"pil-16bit-deflate.tif", ImageFormat::Tiff, Maker::Pillow,
     "grey16.convert('I;16').save(out, compression='tiff_adobe_deflate')"},
    // libtiff's tiffcp: its compressions with their default settings (JPEG:
    // YCbCr, 2 × 2 subsampling), predictors, tiles and planes apart.
    {"tiffcp-jpeg-r64.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -c jpeg -r 64 rgb.tif {out}"},
    {"tiffcp-jpeg-r16.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -c jpeg -r 16 rgb.tif {out}"},
    {"tiffcp-jpeg-grey.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -c jpeg -r 16 grey.tif {out}"},
    {"tiffcp-lzw.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -c lzw rgb.tif {out}"},
    {"tiffcp-zip.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -c zip rgb.tif {out}"},
    {"tiffcp-packbits.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -c packbits rgb.tif {out}"},
    {"tiffcp-lzw-predictor.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -c lzw:2 rgb.tif {out}"},
    {"tiffcp-zip-predictor.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -c zip:2 rgb.tif {out}"},
    {"tiffcp-zip-predictor-rgba.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -c zip:2 rgba.tif {out}"},
    {"tiffcp-tiles.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -t rgb.tif {out}"},
    {"tiffcp-tiles-jpeg.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -t -c jpeg rgb.tif {out}"},
    {"tiffcp-tiles-rgba-lzw.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -t -c lzw rgba.tif {out}"},
    {"tiffcp-tiles-16bit-predictor.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -t -c zip:2 grey16.tif {out}"},
    {"tiffcp-tiles-grey-alpha.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -t grey-alpha.tif {out}"},
    {"tiffcp-separate-grey-alpha.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -p separate grey-alpha.tif {out}"},
    {"tiffcp-separate.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -p separate rgb.tif {out}"},
    {"tiffcp-separate-rgba-zip.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -p separate -c zip rgba.tif {out}"},
    {"tiffcp-separate-tiles.tif", ImageFormat::Tiff, Maker::Tool, "tiffcp -p separate -t -c lzw:2 rgb.tif {out}"},
    // libjpeg-turbo's cjpeg.
    {"cjpeg.jpg", ImageFormat::Jpeg, Maker::Tool, "cjpeg -outfile {out} rgb.ppm"},
    {"cjpeg-arithmetic.jpg", ImageFormat::Jpeg, Maker::Tool, "cjpeg -arithmetic -outfile {out} rgb.ppm"},
    {"cjpeg-restart.jpg", ImageFormat::Jpeg, Maker::Tool, "cjpeg -restart 1 -outfile {out} rgb.ppm"},
    {"cjpeg-progressive.jpg", ImageFormat::Jpeg, Maker::Tool, "cjpeg -progressive -outfile {out} rgb.ppm"},
    {"cjpeg-arithmetic-progressive.jpg", ImageFormat::Jpeg, Maker::Tool,
     "cjpeg -arithmetic -progressive -outfile {out} rgb.ppm"},
    {"cjpeg-grayscale.jpg", ImageFormat::Jpeg, Maker::Tool, "cjpeg -grayscale -outfile {out} rgb.ppm"},
    {"cjpeg-grey.jpg", ImageFormat::Jpeg, Maker::Tool, "cjpeg -outfile {out} grey.pgm"},
};

// The two pictures, and the target the larger one is decoded shrunk for
// (by 4: 300 / 4 and 200 / 4 still hold three times 16).
struct Size {
    uint32_t width, height;
};
constexpr Size kSmall{37, 23}, kLarge{300, 200};
constexpr std::pair<uint32_t, uint32_t> kShrinkTarget{16, 16};

// The source picture: colour gradients across and down, a checkerboard of
// hard edges and a diagonal line, and an alpha that fades from opaque to
// nothing, with a band that is fully transparent.
Image source_picture(Size s) {
    Image img = Image::blank(s.width, s.height, PixelLayout::Rgba8);
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            uint8_t* p = img.pixel(x, y);
            const bool check = ((x / 5) + (y / 4)) % 2 == 0;
            p[0] = uint8_t(x * 255 / (s.width - 1));
            p[1] = uint8_t(check ? 235 - y * 200 / (s.height - 1) : 18);
            p[2] = uint8_t(x == y || x == y + 1 ? 255 : check ? 40 : 160 + (x * 7 + y * 3) % 60);
            const uint32_t fade = x * 255 / (s.width - 1);
            p[3] = uint8_t(x % 11 == 10 ? 0 : 255 - fade * (y + 1) / s.height);
        }
    }
    return img;
}

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A command run through the shell in `dir`; its failure with what it said.
std::optional<std::string> run(const fs::path& dir, const std::string& command) {
    const fs::path said = dir / "said.txt";
    const std::string line = "cd '" + dir.string() + "' && " + command + " >'" + said.string() + "' 2>&1";
    const int status = std::system(line.c_str());
    if (status == 0) return std::nullopt;
    const Bytes text = read_bytes(said);
    return "„" + command + "“ failed (" + std::to_string(status) + "): " + std::string(text.begin(), text.end());
}

// Whether a program is on the PATH.
bool on_path(const std::string& program) {
    return std::system(("command -v '" + program + "' >/dev/null 2>&1").c_str()) == 0;
}

// The uncompressed files of the picture that the tools start from, and the
// Pillow statement that writes each.
struct ToolSource {
    const char* file;
    const char* statement;
};
const ToolSource kToolSources[] = {
    {"rgb.tif", "rgb.save(out)"},   {"rgba.tif", "im.save(out)"},
    {"grey.tif", "grey.save(out)"}, {"grey-alpha.tif", "im.convert('LA').save(out)"},
    {"rgb.ppm", "rgb.save(out)"},   {"grey.pgm", "grey.save(out)"},
    {"grey16.tif", "grey16.convert('I;16').save(out)"},
};

// The start of the Python that writes files with Pillow: the source picture
// in its forms, and `reference`, which writes Pillow's decode of a file
// beside it (as raw RGBA, NAME.rgba).
constexpr const char* kPillowPrelude =
    "import sys\n"
    "from PIL import Image\n"
    "w, h = int(sys.argv[1]), int(sys.argv[2])\n"
    "im = Image.frombytes('RGBA', (w, h), open('source.rgba', 'rb').read())\n"
    "rgb = im.convert('RGB')\n"
    "grey = im.convert('L')\n"
    // 16-bit grey with every level used, not the 8-bit one widened.
    "grey16 = Image.new('I', (w, h))\n"
    "grey16.putdata([v * 257 + (i * 97) % 257 for i, v in enumerate(grey.getdata())])\n"
    // CMYK with black in it (Pillow's own conversion leaves black out).
    "def cmyk():\n"
    "    def ink(p):\n"
    "        k = 255 - max(p)\n"
    "        return tuple((255 - c - k) * 255 // (255 - k) if k < 255 else 0 for c in p) + (k,)\n"
    "    out = Image.new('CMYK', (w, h))\n"
    "    out.putdata([ink(p) for p in rgb.getdata()])\n"
    "    return out\n"
    "def reference(out):\n"
    "    with Image.open(out) as f:\n"
    "        f = f.convert('RGBA')\n"
    // Pillow writes RGBA as a 32-bit BMP with the alpha in the fourth byte
    // but reads that byte as padding; the alpha it wrote is the reference
    // there.
    "        if out == 'pil-32bit.bmp':\n"
    "            f.putalpha(im.getchannel('A'))\n"
    "        open(out + '.rgba', 'wb').write(f.tobytes())\n";

// An everyday file, or why it could not be made: "missing: …" where a tool
// is not installed.
struct Made {
    fs::path path;
    std::string trouble;
};

// Makes the file of a row for a picture of the size in the empty folder
// `dir`, beside the sources it is made from.
Made everyday_file(const fs::path& dir, const Everyday& row, Size s) {
    const Image src = source_picture(s);
    std::ofstream(dir / "source.rgba", std::ios::binary)
        .write(reinterpret_cast<const char*>(src.pixels.data()), std::streamsize(src.pixels.size()));
    // What Pillow is to write: the row's file, or the sources its tool
    // reads.
    std::string pillow;
    const auto write = [&](const std::string& out, const std::string& statement) {
        pillow += "out = '" + out + "'\n" + statement + "\n";
    };
    if (row.maker == Maker::Pillow) {
        write(row.name, row.recipe);
        if (row.format == ImageFormat::Bmp) pillow += "reference(out)\n";
    } else {
        for (const ToolSource& t : kToolSources) {
            if (std::string(row.recipe).find(std::string(" ") + t.file) != std::string::npos) {
                write(t.file, t.statement);
            }
        }
    }
    if (!pillow.empty()) {
        std::ofstream(dir / "make.py") << kPillowPrelude << pillow;
        if (auto e = run(dir, std::string(kPython) + " make.py " + std::to_string(s.width) + " " +
                                  std::to_string(s.height))) {
            if (std::system((std::string(kPython) + " -c 'import PIL' >/dev/null 2>&1").c_str()) != 0) {
                return {{}, "missing: " + std::string(kPython) + " with Pillow"};
            }
            return {{}, *e};
        }
    }
    if (row.maker == Maker::Tool) {
        std::string command = row.recipe;
        const std::string tool = command.substr(0, command.find(' '));
        if (!on_path(tool)) return {{}, "missing: " + tool};
        command.replace(command.find("{out}"), 5, row.name);
        if (auto e = run(dir, command)) return {{}, *e};
    }
    return {dir / row.name, {}};
}

// The reference decodes, as RGBA with 8 bits per channel, its colours
// multiplied by alpha only where said.
struct Reference {
    Image rgba;
    bool premultiplied = false;
    std::string failure;
};

int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Reference tiff_reference(const fs::path& path) {
    Reference ref;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetWarningHandlerExtR(opts, tiff_quiet, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return {{}, false, "libtiff cannot open it"};
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(size_t(w) * h);
    if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
        TIFFClose(tif);
        return {{}, false, "libtiff cannot read it"};
    }
    uint16_t extra = 0, photometric = 0;
    uint16_t* types = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra, &types);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool associated = extra > 0 && types[0] == EXTRASAMPLE_ASSOCALPHA;
    TIFFClose(tif);
    ref.rgba = Image::blank(w, h, PixelLayout::Rgba8);
    for (size_t i = 0; i < raster.size(); ++i) {
        uint8_t* p = ref.rgba.pixels.data() + i * 4;
        p[0] = uint8_t(TIFFGetR(raster[i])), p[1] = uint8_t(TIFFGetG(raster[i]));
        p[2] = uint8_t(TIFFGetB(raster[i])), p[3] = uint8_t(TIFFGetA(raster[i]));
    }
    // libtiff multiplies an alpha kept apart into the colours, except grey's;
    // one stored multiplied it leaves so.
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    ref.premultiplied = extra > 0 && (!grey || associated);
    return ref;
}

Reference png_reference(const Bytes& data) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return {{}, false, image.message};
    // 16-bit samples without a gamma chunk are sRGB as the 8-bit ones are
    // (otherwise libpng takes them for linear light and converts them).
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_RGBA;
    Reference ref;
    ref.rgba = Image::blank(image.width, image.height, PixelLayout::Rgba8);
    if (!png_image_finish_read(&image, nullptr, ref.rgba.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {{}, false, image.message};
    }
    return ref;
}

struct JpegFailure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's decode at 1/scale, grey repeated in the colours, CMYK as Adobe
// writes it (every ink inverted) turned into RGB: each colour times the
// black, rounded.
Reference jpeg_reference(const Bytes& data, unsigned scale) {
    jpeg_decompress_struct cinfo{};
    JpegFailure failure{};
    cinfo.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1); };
    Reference ref;
    if (setjmp(failure.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {{}, false, "libjpeg cannot read it"};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.scale_num = 1;
    cinfo.scale_denom = scale;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    const bool adobe_inverted = cinfo.saw_Adobe_marker;
    if (cmyk) cinfo.out_color_space = JCS_CMYK;
    else if (cinfo.jpeg_color_space != JCS_GRAYSCALE) cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    ref.rgba = Image::blank(cinfo.output_width, cinfo.output_height, PixelLayout::Rgba8);
    std::vector<uint8_t> row(size_t(cinfo.output_width) * cinfo.output_components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row.data();
        const uint32_t y = cinfo.output_scanline;
        jpeg_read_scanlines(&cinfo, &r, 1);
        for (uint32_t x = 0; x < cinfo.output_width; ++x) {
            uint8_t* p = ref.rgba.pixel(x, y);
            const uint8_t* s = row.data() + size_t(x) * cinfo.output_components;
            if (cinfo.output_components == 1) {
                p[0] = p[1] = p[2] = s[0];
            } else if (cmyk) {
                for (int c = 0; c < 3; ++c) {
                    const int ink = adobe_inverted ? s[c] : 255 - s[c], black = adobe_inverted ? s[3] : 255 - s[3];
                    p[c] = uint8_t(std::lround(ink * black / 255.0));
                }
            } else {
                p[0] = s[0], p[1] = s[1], p[2] = s[2];
            }
            p[3] = 255;
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ref;
}

Reference bmp_reference(const fs::path& path, Size s) {
    Reference ref;
    ref.rgba = Image::blank(s.width, s.height, PixelLayout::Rgba8);
    const Bytes raw = read_bytes(fs::path(path.string() + ".rgba"));
    if (raw.size() != ref.rgba.pixels.size()) return {{}, false, "Pillow's decode is missing"};
    ref.rgba.pixels = raw;
    return ref;
}

// The colours multiplied by alpha and rounded, as libtiff does.
Image premultiplied(Image rgba) {
    for (size_t i = 0; i < rgba.pixels.size(); i += 4) {
        const unsigned a = rgba.pixels[i + 3];
        for (int c = 0; c < 3; ++c) rgba.pixels[i + c] = uint8_t((rgba.pixels[i + c] * a + 127) / 255);
    }
    return rgba;
}

// The first pixel where two pictures of one size and layout differ by more
// than the tolerance in a channel, and the largest difference; empty where
// none does.
std::string difference(const Image& ours, const Image& expected, int tolerance) {
    if (ours.width != expected.width || ours.height != expected.height || ours.layout != expected.layout) {
        return "size or layout differs: " + std::to_string(ours.width) + "×" + std::to_string(ours.height) +
               " layout " + std::to_string(int(ours.layout)) + ", expected " + std::to_string(expected.width) +
               "×" + std::to_string(expected.height) + " layout " + std::to_string(int(expected.layout));
    }
    const unsigned n = ours.channels();
    int largest = 0;
    std::string first;
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
        const int d = std::abs(int(ours.pixels[i]) - int(expected.pixels[i]));
        if (d <= tolerance) continue;
        largest = std::max(largest, d);
        if (first.empty()) {
            const size_t pixel = i / n;
            std::ostringstream s;
            s << "pixel (" << pixel % ours.width << ", " << pixel / ours.width << ") channel " << i % n << ": "
              << int(ours.pixels[i]) << ", expected " << int(expected.pixels[i]);
            first = s.str();
        }
    }
    if (first.empty()) return {};
    return first + "; largest difference " + std::to_string(largest);
}

struct Case {
    const Everyday* file;
    Size size;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.file->name << " of " << c.size.width << "×" << c.size.height;
}

class EverydayPictures : public ::testing::TestWithParam<Case> {};

TEST_P(EverydayPictures, DecodeAsTheirReferenceDoes) {
    const Everyday& row = *GetParam().file;
    const Size size = GetParam().size;
    // The file and its reference are read, and the test's folder is gone,
    // before our decoders run: a process the sanitizers stop there leaves
    // nothing behind.
    Bytes data;
    Reference ref;
    {
        const vestrel::test::TempFolder folder("everyday");
        const Made made = everyday_file(folder.path(), row, size);
        if (!made.trouble.empty()) {
#ifdef __APPLE__
            if (made.trouble.rfind("missing", 0) == 0) GTEST_SKIP() << made.trouble;
#endif
            FAIL() << made.trouble;
        }
        const fs::path& path = made.path;
        data = read_bytes(path);
        ASSERT_FALSE(data.empty()) << path;
        ref = row.format == ImageFormat::Tiff   ? tiff_reference(path)
              : row.format == ImageFormat::Png  ? png_reference(data)
              : row.format == ImageFormat::Jpeg ? jpeg_reference(data, 1)
                                                : bmp_reference(path, size);
    }

    // The whole picture.
    ASSERT_TRUE(ref.failure.empty()) << "the reference: " << ref.failure;
    ASSERT_EQ(ref.rgba.width, size.width);
    ASSERT_EQ(ref.rgba.height, size.height);
    auto whole = decode_image(data, row.format);
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    if (ref.premultiplied) {
        // Compared as libtiff gives them, multiplied by alpha: the colour
        // of a transparent pixel is gone there, and one under little alpha
        // is known only as far as the multiplication kept it.
        EXPECT_EQ(difference(premultiplied(to_rgba8(*whole)), ref.rgba, row.tolerance), "");
    } else {
        EXPECT_EQ(difference(to_rgba8(*whole), ref.rgba, row.tolerance), "");
    }

    // Shrunk for a small key: a JPEG in the DCT domain, as libjpeg scales
    // it; the others by the mean of the pixels of the whole decode (which
    // matched its reference above), exactly.
    auto shrunk = decode_image_for(data, row.format, [](uint32_t, uint32_t) { return kShrinkTarget; });
    ASSERT_TRUE(shrunk.ok()) << shrunk.error().message;
    const uint32_t shrink = decode_shrink_for(row.format, size.width, size.height, kShrinkTarget);
    EXPECT_EQ(shrunk->shrink, shrink);
    // The larger picture runs the decoders' shrinking paths.
    if (size.width == kLarge.width) {
        EXPECT_GT(shrink, 1u);
    }
    EXPECT_EQ(shrunk->full_width, size.width);
    EXPECT_EQ(shrunk->full_height, size.height);
    if (row.format == ImageFormat::Jpeg) {
        const Reference scaled = jpeg_reference(data, shrink);
        ASSERT_TRUE(scaled.failure.empty()) << "the reference: " << scaled.failure;
        EXPECT_EQ(difference(to_rgba8(shrunk->image), scaled.rgba, row.tolerance), "") << "at 1/" << shrink;
    } else {
        EXPECT_EQ(difference(shrunk->image, block_means(*whole, shrink), 0), "") << "at 1/" << shrink;
    }
}

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (Size s : {kSmall, kLarge}) {
        for (const Everyday& e : kEveryday) cases.push_back({&e, s});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, EverydayPictures, ::testing::ValuesIn(all_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.file->name;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name + "_" + std::to_string(info.param.size.width) + "x" +
                                    std::to_string(info.param.size.height);
                         });

}  // namespace
