// Picture files kept between draws: decoded once, read again when the file
// changes, failures remembered the same way, memory bounded, one cache for
// many threads.
#include "render/picture_cache.hpp"
#include "render/renderer.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vestrel::render {
namespace {

using test::dejavu;
using test::Px;
using test::pixel;

constexpr config::Rgb kBlack{0, 0, 0};
constexpr config::Rgb kWhite{255, 255, 255};

KeyFace picture_face(const std::filesystem::path& icon, std::string label = "Bild",
                     std::optional<float> level = std::nullopt) {
    KeyFace f = KeyFace::make(kWhite, kBlack, std::move(label), "gear", level);
    f.icon = icon;
    return f;
}

// A picture with detail, so that decoding and resizing show in its pixels.
test::Picture gradient(uint32_t w, uint32_t h, uint8_t blue) {
    test::Picture p = test::Picture::blank(w, h, sorvalix::images::PixelLayout::Rgba8);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* px = p.pixel(x, y);
            px[0] = static_cast<uint8_t>(x * 255 / std::max(1u, w - 1));
            px[1] = static_cast<uint8_t>(y * 255 / std::max(1u, h - 1));
            px[2] = blue;
            px[3] = static_cast<uint8_t>((x + y) % 3 == 0 ? 128 : 255);
        }
    }
    return p;
}

RgbImage draw(const KeyFace& f, PictureCache& cache) { return render_key_image(f, dejavu(), cache); }

std::string drawn_with_notes(const KeyFace& f, PictureCache& cache, RgbImage* out = nullptr) {
    testing::internal::CaptureStderr();
    RgbImage img = draw(f, cache);
    if (out) *out = std::move(img);
    return testing::internal::GetCapturedStderr();
}

TEST(PictureCache, DecodesAFileOncePerSizeAndDrawsTheSame) {
    const auto path = test::temp_dir() / "cache-once.png";
    test::write_png(path, gradient(90, 60, 40));
    PictureCache cache;
    PictureCache other;

    const RgbImage first = draw(picture_face(path), cache);
    EXPECT_EQ(cache.decodes(), 1u);
    EXPECT_EQ(draw(picture_face(path), cache), first);
    EXPECT_EQ(draw(picture_face(path), cache), first);
    EXPECT_EQ(cache.decodes(), 1u);
    // The kept picture gives the same pixels as a fresh decoding.
    EXPECT_EQ(draw(picture_face(path), other), first);

    // Other box sizes (no label; a level bar) come from the kept original.
    const RgbImage alone = draw(picture_face(path, ""), cache);
    const RgbImage with_level = draw(picture_face(path, "Bild", 0.5f), cache);
    EXPECT_EQ(cache.decodes(), 1u);
    EXPECT_EQ(alone, draw(picture_face(path, ""), other));
    EXPECT_EQ(with_level, draw(picture_face(path, "Bild", 0.5f), other));
    EXPECT_NE(alone, first);
    const auto usage = cache.usage();
    EXPECT_EQ(usage.files, 1u);
    EXPECT_EQ(usage.pictures, 4u);  // the original and three sizes
}

// A file is known by its path, size and modification time: a change of either
// reads it again.
TEST(PictureCache, AChangedFileIsReadAgain) {
    const auto path = test::temp_dir() / "cache-change.png";
    PictureCache cache;
    test::write_png(path, test::solid_rgba(40, 40, 200, 0, 0, 255));
    EXPECT_EQ(pixel(draw(picture_face(path), cache), 72, 40), (Px{200, 0, 0}));
    const auto written = std::filesystem::last_write_time(path);

    // The same size in bytes, another time.
    test::write_png(path, test::solid_rgba(40, 40, 0, 0, 200, 255));
    std::filesystem::last_write_time(path, written + std::chrono::seconds(2));
    EXPECT_EQ(pixel(draw(picture_face(path), cache), 72, 40), (Px{0, 0, 200}));
    EXPECT_EQ(cache.decodes(), 2u);

    // Another size in bytes, the time set back to what the cache saw.
    test::write_png(path, gradient(40, 40, 90));
    std::filesystem::last_write_time(path, written + std::chrono::seconds(2));
    EXPECT_NE(pixel(draw(picture_face(path), cache), 72, 40), (Px{0, 0, 200}));
    EXPECT_EQ(cache.decodes(), 3u);
    EXPECT_EQ(cache.usage().files, 1u);  // the old forms are gone
}

// A picture that cannot be used is noted on every draw, also after it was
// drawn from the cache before, but decoded once while the file stays the
// same; once it is usable again it is drawn. A missing file is looked for
// again on every draw.
TEST(PictureCache, UnusableFilesAreNotedOnEveryDrawAndReadOnce) {
    const auto path = test::temp_dir() / "cache-broken.png";
    PictureCache cache;
    const RgbImage without = draw(KeyFace::make(kWhite, kBlack, "Bild", "gear", std::nullopt), cache);

    test::write_png(path, gradient(30, 30, 10));
    const RgbImage good = draw(picture_face(path), cache);
    EXPECT_NE(good, without);

    const std::string broken_note = "Hinweis: Icon " + path.string() + " nicht ladbar (die Daten sind kein PNG-Bild)\n";
    test::write_bytes(path, {'k', 'e', 'i', 'n', ' ', 'B', 'i', 'l', 'd'});
    RgbImage img;
    EXPECT_EQ(drawn_with_notes(picture_face(path), cache, &img), broken_note);
    EXPECT_EQ(img, without);
    EXPECT_EQ(drawn_with_notes(picture_face(path), cache, &img), broken_note);
    EXPECT_EQ(img, without);
    EXPECT_EQ(cache.decodes(), 2u);

    std::filesystem::remove(path);
    const std::string missing_note =
        "Hinweis: Icon " + path.string() + " nicht ladbar (No such file or directory)\n";
    EXPECT_EQ(drawn_with_notes(picture_face(path), cache, &img), missing_note);
    EXPECT_EQ(drawn_with_notes(picture_face(path), cache, &img), missing_note);
    EXPECT_EQ(img, without);
    EXPECT_EQ(cache.decodes(), 4u);

    test::write_png(path, gradient(30, 30, 10));
    EXPECT_EQ(drawn_with_notes(picture_face(path), cache, &img), "");
    EXPECT_EQ(img, good);
}

// A cache whose decodings were stopped (the program quits) still gives the
// pictures it keeps; every other is refused as stopped and noted, and, as
// the refusal says nothing about the file, read again by each draw.
TEST(PictureCache, AStoppedCacheDecodesNothingAndRemembersNoRefusal) {
    const auto kept = test::temp_dir() / "cache-stopped-kept.png";
    const auto other = test::temp_dir() / "cache-stopped-other.png";
    test::write_png(kept, gradient(40, 30, 20));
    test::write_png(other, gradient(30, 40, 90));
    PictureCache cache;
    RgbImage before;
    EXPECT_EQ(drawn_with_notes(picture_face(kept), cache, &before), "");
    const RgbImage without = draw(KeyFace::make(kWhite, kBlack, "Bild", "gear", std::nullopt), cache);

    cache.stop_decoding();
    RgbImage img;
    EXPECT_EQ(drawn_with_notes(picture_face(kept), cache, &img), "");
    EXPECT_EQ(img, before);
    const std::string note =
        "Hinweis: Icon " + other.string() + " nicht ladbar (das Lesen des Bilds wurde abgebrochen)\n";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(drawn_with_notes(picture_face(other), cache, &img), note);
        EXPECT_EQ(img, without);
    }
    EXPECT_EQ(cache.decodes(), 3u);
    EXPECT_EQ(cache.usage().files, 1u);
}

// A failure is remembered until the file changes: its contents and time,
// its permissions (an unreadable file made readable), or the file itself
// (another file renamed to its name, of the same size and time).
TEST(PictureCache, AFailureIsRememberedUntilTheFileChanges) {
    const auto dir = test::temp_dir() / "cache-failure";
    std::filesystem::create_directories(dir);
    const auto path = dir / "bild.bmp";
    const std::vector<unsigned char> header = test::read_bytes(VESTREL_TEST_PICTURES "/bmp-7000-no-pixels.bmp");
    test::write_bytes(path, header);
    PictureCache cache;
    const std::string short_note =
        "Hinweis: Icon " + path.string() + " nicht ladbar (die BMP-Daten sind zu kurz für ein Bild von 7000 × 7000 Pixeln)\n";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(drawn_with_notes(picture_face(path), cache), short_note);
    EXPECT_EQ(cache.decodes(), 1u);
    EXPECT_EQ(cache.usage().files, 1u);

    // Written again, the same bytes, another time: read again.
    test::write_bytes(path, header);
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(3));
    EXPECT_EQ(drawn_with_notes(picture_face(path), cache), short_note);
    EXPECT_EQ(drawn_with_notes(picture_face(path), cache), short_note);
    EXPECT_EQ(cache.decodes(), 2u);

    // Another file of the same size and time takes its name.
    const auto other = dir / "anderes.bmp";
    test::write_bytes(other, header);
    std::filesystem::last_write_time(other, std::filesystem::last_write_time(path));
    std::filesystem::rename(other, path);
    EXPECT_EQ(drawn_with_notes(picture_face(path), cache), short_note);
    EXPECT_EQ(cache.decodes(), 3u);

    // Its permissions changed, as when an unreadable file is made readable:
    // read again.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read);
    EXPECT_EQ(drawn_with_notes(picture_face(path), cache), short_note);
    EXPECT_EQ(drawn_with_notes(picture_face(path), cache), short_note);
    EXPECT_EQ(cache.decodes(), 4u);
}

// A large photo is decoded once for every size of a key, as it is shrunk by
// 8 for each: 4800 × 4800 gives 600 × 600 in RGB, 1.1 MB, kept beside the
// sizes drawn.
TEST(PictureCache, ALargePhotoIsDecodedOnceForEverySizeOfTheKey) {
    const auto path = test::temp_dir() / "cache-large.jpg";
    test::write_jpeg(path, gradient(4800, 4800, 10), 80);
    PictureCache cache;
    const KeyFace faces[] = {picture_face(path, ""), picture_face(path), picture_face(path, "Bild", 0.5f),
                             picture_face(path, "", 0.5f)};
    std::vector<RgbImage> drawn;
    for (const KeyFace& f : faces) drawn.push_back(draw(f, cache));
    EXPECT_EQ(cache.decodes(), 1u);
    EXPECT_EQ(cache.usage().pictures, 5u);  // the decoded picture and four sizes
    for (size_t i = 0; i < std::size(faces); ++i) {
        PictureCache fresh;
        EXPECT_EQ(draw(faces[i], fresh), drawn[i]) << i;
    }
}

// A photo is decoded shrunk for the key (by 8 here: 375 × 282 for 124 × 93,
// 99 × 74 and 86 × 65) and kept so: every size of the key comes from that one
// decoding, each as a fresh decoding for it would draw it.
TEST(PictureCache, APhotoIsDecodedShrunkOnceForEverySizeOfTheKey) {
    const auto path = test::temp_dir() / "cache-photo.jpg";
    test::write_jpeg(path, gradient(3000, 2250, 90), 90);
    PictureCache cache;
    const RgbImage alone = draw(picture_face(path, ""), cache);
    const RgbImage labelled = draw(picture_face(path), cache);
    const RgbImage with_level = draw(picture_face(path, "Bild", 0.5f), cache);
    EXPECT_EQ(cache.decodes(), 1u);
    const auto usage = cache.usage();
    EXPECT_EQ(usage.pictures, 4u);  // the shrunk picture and three sizes
    EXPECT_LT(usage.bytes, size_t(375 * 282 * 3 + 3 * 124 * 93 * 4 + 8192));

    for (const auto& [face, drawn] : {std::pair{picture_face(path, ""), alone}, std::pair{picture_face(path), labelled},
                                      std::pair{picture_face(path, "Bild", 0.5f), with_level}}) {
        PictureCache fresh;
        EXPECT_EQ(draw(face, fresh), drawn);
    }
}

// Least recently used pictures go first; the cache never holds more than its
// limit, and a decoded picture too large to keep keeps only its resized
// forms.
TEST(PictureCache, StaysWithinItsMemoryLimit) {
    // A 64 x 64 picture drawn without label at 124 x 124: 16 KiB decoded and
    // 60 KiB resized, so a limit of 160 KiB holds two files.
    constexpr size_t kLimit = 160 * 1024;
    PictureCache cache(kLimit);
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 5; ++i) {
        paths.push_back(test::temp_dir() / fmt::format("cache-limit-{}.png", i));
        test::write_png(paths.back(), gradient(64, 64, static_cast<uint8_t>(40 * i)));
    }
    for (const auto& p : paths) {
        draw(picture_face(p, ""), cache);
        EXPECT_LE(cache.usage().bytes, kLimit);
    }
    EXPECT_EQ(cache.decodes(), 5u);
    EXPECT_EQ(cache.usage().files, 2u);
    draw(picture_face(paths[4], ""), cache);  // still kept
    EXPECT_EQ(cache.decodes(), 5u);
    draw(picture_face(paths[0], ""), cache);  // long gone
    EXPECT_EQ(cache.decodes(), 6u);
    draw(picture_face(paths[4], ""), cache);  // used more recently than 3
    EXPECT_EQ(cache.decodes(), 6u);
    draw(picture_face(paths[3], ""), cache);
    EXPECT_EQ(cache.decodes(), 7u);

    // 1100 x 1000 decoded whole is 4.4 MB: only the form drawn stays, and
    // another size is decoded again.
    PictureCache roomy;
    const auto big = test::temp_dir() / "cache-big.png";
    test::write_png(big, gradient(1100, 1000, 10));
    const auto whole = [](uint32_t w, uint32_t h) { return std::pair(w, h); };
    ASSERT_TRUE(roomy.fitted(big, whole).ok());
    EXPECT_EQ(roomy.usage().pictures, 1u);
    EXPECT_LT(roomy.usage().bytes, size_t(1100 * 1000 * 4 + 4096));
    ASSERT_TRUE(roomy.fitted(big, whole).ok());
    EXPECT_EQ(roomy.decodes(), 1u);
    ASSERT_TRUE(roomy.fitted(big, [](uint32_t, uint32_t) { return std::pair(1000u, 900u); }).ok());
    EXPECT_EQ(roomy.decodes(), 2u);

    // A picture larger than the whole limit is drawn but not kept.
    PictureCache tiny(1024);
    const RgbImage drawn = draw(picture_face(paths[1], ""), tiny);
    EXPECT_EQ(drawn, draw(picture_face(paths[1], ""), cache));
    EXPECT_EQ(tiny.usage().files, 0u);
    EXPECT_EQ(tiny.usage().bytes, 0u);
}

// The engine and the window draw at the same time from the shared cache:
// every thread gets the pixels of a draw alone, while files are added and
// let go of under a small limit.
TEST(PictureCache, ThreadsShareOneCache) {
    std::vector<KeyFace> faces;
    for (int i = 0; i < 4; ++i) {
        const auto path = test::temp_dir() / fmt::format("cache-threads-{}.png", i);
        test::write_png(path, gradient(50 + 10 * i, 40, static_cast<uint8_t>(60 * i)));
        faces.push_back(picture_face(path, i % 2 ? "Bild" : ""));
    }
    std::vector<RgbImage> alone;
    for (const KeyFace& f : faces) {
        PictureCache own;
        alone.push_back(draw(f, own));
    }
    PictureCache shared(150 * 1024);  // room for about two files
    std::atomic<int> differing{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < 30; ++i) {
                const size_t k = (i * (t + 1)) % faces.size();
                if (render_key_image(faces[k], dejavu(), shared) != alone[k]) ++differing;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(differing.load(), 0);
    EXPECT_LE(shared.usage().bytes, size_t(150 * 1024));
}

// The renderer without a cache of its own uses the shared one.
TEST(PictureCache, TheRendererKeepsPicturesInTheSharedCache) {
    const auto path = test::temp_dir() / "cache-shared.png";
    test::write_png(path, gradient(33, 33, 77));
    const uint64_t before = shared_picture_cache().decodes();
    const RgbImage first = render_key_image(picture_face(path), dejavu());
    const RgbImage second = render_key_image(picture_face(path), dejavu());
    EXPECT_EQ(first, second);
    EXPECT_EQ(shared_picture_cache().decodes(), before + 1);
}

}  // namespace
}  // namespace vestrel::render
