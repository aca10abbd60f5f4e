// The boot image: its two forms, the quality steps, and the transfer.
#include "deck/boot_logo.hpp"
#include "deck_fixture.hpp"

#include <sorvalix/state.hpp>

#include <algorithm>
#include <map>

namespace vestrel::deck {
namespace {

using sorvalix::images::Image;
using sorvalix::images::ImageFormat;
using sorvalix::images::ImageResult;
using Bytes = std::vector<uint8_t>;

// The tests follow a picture on its way to the device. It is scaled, cut and turned to 240 × 320,
// then becomes either raw RGB565 pixels or a JPEG whose quality is lowered until it is small
// enough. The first half checks these steps on pictures alone, with a scripted encoder where exact
// sizes matter. The second half uploads to simulated devices, whose recorded writes are checked
// both byte by byte and as decoded events. Which form is sent depends on the connected model.
TEST(BootLogo, Rgb565IsLowByteFirst) {
    struct Row {
        sim::Rgb colour;
        std::array<uint8_t, 2> bytes;
    };
    // The last row has just the lowest kept bit of each channel: 0x08 >> 3, 0x04 >> 2 and 0x08 >>
    // 3 are each 1, which gives 1 << 11 | 1 << 5 | 1 = 0x0821, sent as 21 08. It would show
    // swapped channels or a wrong shift that full colours can hide.
    const Row table[] = {
        {sim::red, {0x00, 0xF8}}, {sim::green, {0xE0, 0x07}}, {sim::blue, {0x1F, 0x00}},
        {sim::white, {0xFF, 0xFF}}, {sim::black, {0x00, 0x00}}, {{0x08, 0x04, 0x08}, {0x21, 0x08}},
    };
    for (const Row& r : table) EXPECT_EQ(rgb565(r.colour[0], r.colour[1], r.colour[2]), r.bytes);
}

TEST(BootLogo, ThePictureFillsThreeTwentyByTwoFortyAndIsTurned) {
    // 640 × 480 scales without cut; its top-left corner ends at the top-right.
    const Image pic = sim::quadrant_picture(640, 480, sim::red, sim::green, sim::blue, sim::white);
    const Image out = prepare_boot_logo(pic);
    ASSERT_EQ(out.width, 240u);
    ASSERT_EQ(out.height, 320u);
    EXPECT_EQ(out.layout, sorvalix::images::PixelLayout::Rgb8);
    // A quarter turn clockwise takes (x, y) of the 320 × 240 picture to (239 - y, x). Top-left red
    // goes from (0, 0) to (239, 0), top-right green from (319, 0) to (239, 319), bottom-left blue
    // from (0, 239) to (0, 0).
    EXPECT_EQ(sim::pixel_at(out, 239, 0), sim::red);
    EXPECT_EQ(sim::pixel_at(out, 239, 319), sim::green);
    EXPECT_EQ(sim::pixel_at(out, 0, 0), sim::blue);
    EXPECT_EQ(sim::pixel_at(out, 0, 319), sim::white);
}

TEST(BootLogo, RawPixelsAreTheTurnedPictureInRgb565) {
    const Image pic = sim::quadrant_picture(320, 240, sim::red, sim::green, sim::blue, sim::white);
    const Bytes raw = boot_logo_pixels(pic);
    // 240 × 320 pixels of two bytes each.
    ASSERT_EQ(raw.size(), 153'600u);
    // A row is 240 pixels wide because the data is already turned: (239, 0) is found at bytes 478
    // and 479.
    auto at = [&](uint32_t x, uint32_t y) { return std::array<uint8_t, 2>{raw[(y * 240 + x) * 2], raw[(y * 240 + x) * 2 + 1]}; };
    EXPECT_EQ(at(239, 0), (std::array<uint8_t, 2>{0x00, 0xF8}));  // red, top-right
    EXPECT_EQ(at(0, 0), (std::array<uint8_t, 2>{0x1F, 0x00}));    // blue
    EXPECT_EQ(at(0, 319), (std::array<uint8_t, 2>{0xFF, 0xFF}));  // white
    // Even an empty picture gives data of the fixed size.
    EXPECT_EQ(boot_logo_pixels(Image{}).size(), 153'600u);
}

TEST(BootLogo, ThinPicturesFillTheBootImageToo) {
    // 1 × 400,000 covers 320 × 240 only at 320 × 128,000,000 pixels; only
    // the cut is made, in both forms.
    for (auto [w, h] : {std::pair{1u, 400'000u}, {400'000u, 1u}}) {
        const Image thin = sim::solid_picture(w, h, sim::green);
        const Bytes raw = boot_logo_pixels(thin);
        ASSERT_EQ(raw.size(), 153'600u);
        // Every pixel has to be green; a part that the picture did not cover would show here in
        // another colour.
        for (size_t i = 0; i < raw.size(); i += 2) {
            ASSERT_EQ(raw[i], 0xE0) << w << "×" << h << " at " << i;
            ASSERT_EQ(raw[i + 1], 0x07) << w << "×" << h << " at " << i;
        }
        auto jpeg = encode_boot_logo(thin);
        ASSERT_TRUE(jpeg.ok()) << fmt::format("{:#}", jpeg.error());
        auto img = sorvalix::images::decode_image(*jpeg, ImageFormat::Jpeg);
        ASSERT_TRUE(img.ok());
        // JPEG changes colours slightly, so only the size is compared in this form.
        EXPECT_EQ(img->width, 240u);
        EXPECT_EQ(img->height, 320u);
    }
}

// An encoder that answers with data of a size per quality and counts its tries.
using Sizes = std::map<int, size_t>;

// The map scripts the encoder: a listed quality gives data of that size, a missing one gives an
// error. The function from encoder() points back to this object, which has to outlive it.
struct SizedEncoder {
    explicit SizedEncoder(std::map<int, size_t> s) : sizes(std::move(s)) {}
    std::map<int, size_t> sizes;
    std::vector<int> tries;
    JpegEncoder encoder() {
        return [this](const Image&, int quality) -> ImageResult<Bytes> {
            tries.push_back(quality);
            auto it = sizes.find(quality);
            if (it == sizes.end()) return sorvalix::ImageCodecError{sorvalix::ImageCodecError::Kind::Encoding, "kaputt"};
            // Each byte holds the quality, so the returned data tells which try it came from.
            return Bytes(it->second, uint8_t(quality));
        };
    }
};

TEST(BootLogo, QualityStepsDownUntilTheJpegIsSmallEnough) {
    const Image prepared = prepare_boot_logo(sim::solid_picture(320, 240, sim::red));
    {
        // 59,999 bytes are accepted at the first try, so no lower quality is tried.
        SizedEncoder e(Sizes{{90, 59'999}});
        auto r = encode_prepared_boot_logo(prepared, e.encoder());
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->size(), 59'999u);
        EXPECT_EQ(e.tries, (std::vector<int>{90}));
    }
    {
        // Exactly 60,000 bytes are still too many: 80 is refused and 70 is the first that fits.
        SizedEncoder e(Sizes{{90, 70'000}, {80, 60'000}, {70, 12'000}});
        auto r = encode_prepared_boot_logo(prepared, e.encoder());
        ASSERT_TRUE(r.ok());
        EXPECT_EQ((*r)[0], 70);
        EXPECT_EQ(e.tries, (std::vector<int>{90, 80, 70}));
    }
    {
        // 30 is the last step. Its 60,000 bytes are too many as well, and the result is an error
        // and not the smallest try.
        SizedEncoder e(Sizes{{90, 90'000}, {80, 90'000}, {70, 90'000}, {60, 90'000}, {50, 90'000}, {40, 90'000}, {30, 60'000}});
        auto r = encode_prepared_boot_logo(prepared, e.encoder());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(fmt::format("{:#}", r.error()),
                  "das Bild ist selbst stark komprimiert zu groß – nimm ein ruhigeres Motiv");
        EXPECT_EQ(e.tries, (std::vector<int>{90, 80, 70, 60, 50, 40, 30}));
    }
    {
        // An encoder error ends the search at once; 70 is not tried after it.
        SizedEncoder e(Sizes{{90, 80'000}});  // fails at 80
        auto r = encode_prepared_boot_logo(prepared, e.encoder());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(fmt::format("{:#}", r.error()), "Bild ließ sich nicht umwandeln: kaputt");
        EXPECT_EQ(e.tries, (std::vector<int>{90, 80}));
    }
}

TEST(BootLogo, TheRealEncoderGivesAJpegOfTheTurnedSize) {
    // Twice as wide as high, so filling 320 × 240 takes a scale to 480 × 240 and a cut of 160
    // columns.
    const Image pic = sim::quadrant_picture(1000, 500, sim::red, sim::green, sim::blue, sim::white);
    auto jpeg = encode_boot_logo(pic);
    ASSERT_TRUE(jpeg.ok());
    EXPECT_LT(jpeg->size(), boot_logo_jpeg_limit);
    auto img = sorvalix::images::decode_image(*jpeg, ImageFormat::Jpeg);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, 240u);
    EXPECT_EQ(img->height, 320u);
    // An empty picture is an error in this form, while the raw form gives data of the full size
    // for it.
    auto empty = encode_boot_logo(Image{});
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(fmt::format("{:#}", empty.error()), "Bild ließ sich nicht umwandeln: das Bild ist leer");
}

using BootUploadTest = DeckTest;

TEST_F(BootUploadTest, JpegFormSendsLogDataReportsAndStpWithoutWaking) {
    Deck deck = connect(sim::akp03e());
    const Image pic = sim::quadrant_picture(320, 240, sim::red, sim::green, sim::blue, sim::white);
    auto sent = set_boot_logo(deck, pic);
    ASSERT_TRUE(sent.ok()) << fmt::format("{:#}", sent.error());
    const auto log = sim->wire(1024);
    ASSERT_TRUE(log.problems.empty()) << ::testing::PrintToString(log.problems);
    ASSERT_EQ(log.events.size(), 2u);
    const auto& boot = log.events[0];
    EXPECT_EQ(boot.kind, sim::WireEvent::Kind::BootImage);
    EXPECT_EQ(boot.data.size(), *sent);
    // Encoding the same picture again has to give the same bytes for this comparison to hold.
    EXPECT_EQ(boot.data, encode_boot_logo(pic).value());
    // The result counts payload bytes, and this division rounds up, since a partly filled last
    // report counts as one.
    EXPECT_EQ(boot.data_reports, (*sent + 1023) / 1024);
    EXPECT_EQ(log.events[1].text, "STP");
    // An upload as the first operation after connecting must not set off the wake-up that other
    // commands begin with.
    EXPECT_FALSE(deck.connection.display_woken);
}

TEST_F(BootUploadTest, RawFormOnMiraboxAndMarsGaming) {
    for (uint16_t vendor : {uint16_t(0x6602), uint16_t(0x0B00)}) {
        auto backend = sim::SimBackend::create();
        sim::SimDevice d = sim::mirabox_n3();
        d.vendor_id = vendor;
        // Each vendor id is paired with a product id that the search knows; otherwise no device
        // would be found.
        d.product_id = vendor == 0x0B00 ? 0x1001 : 0x1002;
        backend->add(d);
        auto found = find_supported_device(backend);
        ASSERT_TRUE(found.ok() && found->has_value());
        auto deck = connect_device(**found);
        ASSERT_TRUE(deck.ok());
        const Image pic = sim::solid_picture(320, 240, sim::green);
        auto sent = set_boot_logo(*deck, pic);
        ASSERT_TRUE(sent.ok());
        EXPECT_EQ(*sent, 153'600u);
        const auto writes = backend->writes();
        // 153,600 / 1024 is exactly 150, so no report is partly filled.
        ASSERT_EQ(writes.size(), 151u);  // LOG and 150 data reports, no STP
        // The four bytes after the name are the length with the high byte first: 00 02 58 00 is
        // 153,600.
        EXPECT_EQ(std::vector<uint8_t>(writes[0].begin() + 6, writes[0].begin() + 14),
                  (std::vector<uint8_t>{'L', 'O', 'G', 0x00, 0x02, 0x58, 0x00, 0x01}));
        const auto log = backend->wire(1024);
        ASSERT_TRUE(log.problems.empty());
        ASSERT_EQ(log.events.size(), 1u);
        EXPECT_EQ(log.events[0].data_reports, 150u);
        EXPECT_EQ(log.events[0].data, boot_logo_pixels(pic));
    }
}

TEST_F(BootUploadTest, ChunkArithmeticOfAJpegJustBelowTheLimit) {
    Deck deck = connect(sim::akp03e_rev2());
    Bytes data(59'999);
    // The values run from 1 to 251, so a zero can only be padding. As 251 does not divide 1024,
    // neighbouring reports differ, and a swapped or repeated one would be noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i % 251 + 1);
    auto sent = upload_boot_logo(deck, data, false);
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(*sent, 59'999u);
    const auto w = sim->writes();
    // 58 full reports hold 59,392 bytes and the 59th takes the other 607. LOG before and STP after
    // them make 61 writes.
    ASSERT_EQ(w.size(), 1u + 59 + 1);
    EXPECT_EQ(std::vector<uint8_t>(w[0].begin() + 6, w[0].begin() + 14),
              (std::vector<uint8_t>{'L', 'O', 'G', 0x00, 0x00, 0xEA, 0x5F, 0x01}));
    // 1024 bytes of payload behind one leading byte.
    for (const auto& r : w) EXPECT_EQ(r.size(), 1025u);
    // Index 0 is LOG, so 59 is the last data report. Its payload starts at byte 1, and what
    // follows the 607 bytes has to be zero.
    const auto& last = w[59];
    EXPECT_TRUE(std::equal(data.end() - 607, data.end(), last.begin() + 1));
    EXPECT_TRUE(std::all_of(last.begin() + 1 + 607, last.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(sim->wire(1024).texts(), (Texts{"LOG 00 00 ea 5f 01", "STP"}));
}

TEST_F(BootUploadTest, ProtocolOneModelsCannotTakeABootImage) {
    // Written by hand in place of a search result, so the simulated AKP03E is connected as a
    // protocol 1 model. It is static because the found device only points to it.
    static constexpr SupportedDevice old{"Altes Modell", 1, 0x0300, 0x1002};
    id = sim->add(sim::akp03e());
    FoundDevice found{sim->info(id), &old};
    auto deck = connect_device(found);
    ASSERT_TRUE(deck.ok());
    auto r = set_boot_logo(*deck, sim::solid_picture(320, 240, sim::red));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fmt::format("{:#}", r.error()), "bei diesem Modell lässt sich das Startbild nicht setzen");
    // The model is refused before the first report goes out.
    EXPECT_TRUE(sim->writes().empty());
}

TEST_F(BootUploadTest, AnUnencodablePictureSendsNothing) {
    Deck deck = connect(sim::akp03e());
    auto r = set_boot_logo(deck, Image{});
    ASSERT_FALSE(r.ok());
    // The picture is encoded before anything is sent, so an error there leaves the device
    // untouched.
    EXPECT_TRUE(sim->writes().empty());
}

TEST_F(BootUploadTest, AFailedWriteEndsTheUploadWithTheUsbError) {
    Deck deck = connect(sim::akp03e());
    sim->fail_write_at(3);
    auto r = set_boot_logo(deck, sim::solid_picture(320, 240, sim::red));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(fmt::format("{:#}", r.error()),
              R"(USB-Kommunikation fehlgeschlagen: HidError(HidLayerError { message: "sim: write failed" }))");
    // LOG and the first data report went through. Nothing more is recorded after the failed third
    // write, so no STP closes the broken upload.
    EXPECT_EQ(sim->writes().size(), 2u);  // what was sent stays sent
}

TEST_F(BootUploadTest, TheSimulatedDeviceCanAcknowledgeTheBootImage) {
    struct Row {
        sim::SimDevice (*device)();
        bool ack;
    };
    // The acknowledgement is tried with the JPEG form and with the raw form; the last row shows
    // that an upload also succeeds without one.
    for (const Row& row : {Row{sim::akp03e, true}, Row{sim::mirabox_n3, true}, Row{sim::akp03e, false}}) {
        auto backend = sim::SimBackend::create();
        backend->set_boot_ack(row.ack);
        backend->add(row.device());
        auto found = find_supported_device(backend);
        ASSERT_TRUE(found.ok() && found->has_value());
        auto deck = connect_device(**found);
        ASSERT_TRUE(deck.ok());
        // This callback answers every input with an error, yet the raw read below has to succeed.
        auto reader = deck->connection.get_reader([](uint8_t, uint8_t) -> sorvalix::Result<sorvalix::state::RawInput> {
            return sorvalix::SorvalixError(sorvalix::SorvalixError::Kind::BadData);
        });
        ASSERT_TRUE(set_boot_logo(*deck, sim::solid_picture(320, 240, sim::red)).ok());
        // With no time to wait, the acknowledgement must already be there when the upload returns,
        // and the upload must have left it unread.
        auto report = sorvalix::state::read_input_timeout(*reader, std::chrono::milliseconds(0));
        ASSERT_TRUE(report.ok());
        if (row.ack) {
            ASSERT_TRUE(report->has_value());
            // Only the first seven bytes are compared; the rest of the report is left open.
            EXPECT_EQ(Bytes((*report)->begin(), (*report)->begin() + 7), sim::boot_ack_report());
        } else {
            EXPECT_FALSE(report->has_value());
        }
    }
}

}  // namespace
}  // namespace vestrel::deck
