// Picture files as the program reads them: the extension decides the format
// before the file is looked at, only regular files of a sane size are read,
// and nothing stays open.
#include "render/picture_file.hpp"
#include "pipe_without_writer.hpp"
#include "process_resources.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace vestrel::render {
namespace {

namespace fs = std::filesystem;
using Kind = sorvalix::ImageCodecError::Kind;

using vestrel::test::open_descriptors;

// Read at the file's own size: nothing shrunk.
auto read_whole(const fs::path& path) {
    return read_picture_file_for(path, [](uint32_t w, uint32_t h) { return std::pair(w, h); });
}

TEST(ReadPictureFile, EachFormatByItsExtension) {
    const test::Picture pic = test::solid_rgba(5, 3, 200, 100, 50, 255);
    const fs::path dir = test::temp_dir() / "formats";
    fs::create_directories(dir);
    test::write_png(dir / "a.PNG", pic);
    test::write_bmp(dir / "a.bmp", pic);
    test::write_tiff(dir / "a.tif", pic);
    test::write_jpeg(dir / "a.jpeg", pic, 95);
    for (const char* name : {"a.PNG", "a.bmp", "a.tif", "a.jpeg"}) {
        auto read = read_whole(dir / name);
        ASSERT_TRUE(read.ok()) << name << ": " << read.error().display();
        ASSERT_EQ(read->image.width, 5u) << name;
        ASSERT_EQ(read->image.height, 3u) << name;
        const sorvalix::images::Image rgb = sorvalix::images::to_rgb8(std::move(read->image));
        const uint8_t* px = rgb.pixel(2, 1);
        EXPECT_NEAR(px[0], 200, 6) << name;
        EXPECT_NEAR(px[1], 100, 6) << name;
        EXPECT_NEAR(px[2], 50, 6) << name;
    }
}

TEST(ReadPictureFile, ErrorKindsAndTexts) {
    const fs::path dir = test::temp_dir() / "unreadable";
    fs::create_directories(dir / "folder.png");
    const vestrel::test::PipeWithoutWriter pipe(dir / "pipe.png");
    fs::create_symlink("/dev/null", dir / "device.bmp");  // refused as /dev/zero is
    test::write_bytes(dir / "huge.tif", {});
    fs::resize_file(dir / "huge.tif", kPictureFileLimit + 1);  // sparse: nothing is written
    test::write_bytes(dir / "text.png", {'h', 'i'});
    struct Row {
        fs::path path;
        Kind kind;
        std::string message;
    };
    const Row table[] = {
        {dir / "missing.png", Kind::Io, "No such file or directory"},
        {dir / "missing.txt", Kind::Unsupported, "die Endung „.txt“ nennt kein Bildformat"},  // before the file
        {dir / "folder.png", Kind::Io, "Is a directory"},
        {dir / "pipe.png", Kind::Io, "keine normale Datei, sondern eine benannte Pipe"},
        {dir / "device.bmp", Kind::Io, "keine normale Datei, sondern ein Gerät"},
        {dir / "huge.tif", Kind::Io, "die Datei ist größer als 256 MB"},
        {dir / "text.png", Kind::Decoding, "die Daten sind kein PNG-Bild"},
    };
    const size_t before = open_descriptors();
    for (const Row& r : table) {
        auto read = read_whole(r.path);
        ASSERT_FALSE(read.ok()) << r.path;
        EXPECT_EQ(read.error().kind, r.kind) << r.path;
        EXPECT_EQ(read.error().message, r.message) << r.path;
    }
    EXPECT_EQ(open_descriptors(), before);
}

// The decoding of a file has the processor time it is given, and the
// program's budget where none is given: a photo that takes more than a
// nanosecond is refused, and read with the program's budget.
TEST(ReadPictureFile, TheDecodingHasItsProcessorTime) {
    const fs::path dir = test::temp_dir() / "processor-time";
    fs::create_directories(dir);
    const test::Picture pic = test::solid_rgba(600, 400, 200, 100, 50, 255);
    test::write_png(dir / "a.png", pic);
    const auto key = [](uint32_t, uint32_t) { return std::pair<uint32_t, uint32_t>(72, 72); };
    const auto refused = read_picture_file_for(dir / "a.png", key, nullptr, std::chrono::nanoseconds(1));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, Kind::Limits);
    EXPECT_EQ(refused.error().message, "das Bild braucht zum Lesen mehr Rechenzeit, als für ein Bild erlaubt ist");
    const auto read = read_picture_file_for(dir / "a.png", key);
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(read->full_width, 600u);
}

}  // namespace
}  // namespace vestrel::render
