/*
 * Checks the listing of audio outputs on two levels. A table compares single rows from output_row
 * with literal text; the fixture tests then run cmd_outputs against in-memory audio hardware and a
 * configuration file in a temporary folder, and read the printed text back from a memory stream.
 * The fixture builds its expected rows with output_row itself, so the column layout is proved by
 * the table alone, while the fixture proves marks, order and errors.
 */
#include "app/commands.hpp"
#include "audio/audio_objects.hpp"
#include "audio/core_audio_backend.hpp"
#include "audio/in_memory_audio_hardware.hpp"

#include "app_test_util.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace vestrel::app {
namespace {

using vestrel::testing::TempDir;
using vestrel::testing::write_file;

// Rows are built by position, so the two flags must keep their order: the first prints "*", the
// second "↻".
struct RowCase {
    bool is_default;
    bool in_cycle;
    std::string name;
    // No value stands for a device without volume control, which prints a text instead of a
    // percentage.
    std::optional<float> volume;
    std::string row;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class OutputRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(OutputRow, Formats) {
    const RowCase& c = GetParam();
    EXPECT_EQ(output_row(c.is_default, c.in_cycle, c.name, c.volume), c.row);
}

const std::string k30(30, ' ');

// Names are padded to 40 characters: "Lautsprecher" has 12 and gets 28 blanks, "Kopfhörer" has 9
// and gets 31. The percentage is a whole number, so 0.254 shows as 25.
INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputRow,
    ::testing::Values(
        RowCase{true, true, "Lautsprecher", 0.5f, " *↻ Lautsprecher" + std::string(28, ' ') + "  50 %"},
        RowCase{false, false, "Astro", 1.0f, "    Astro" + std::string(35, ' ') + " 100 %"},
        RowCase{false, true, "Null", 0.0f, "  ↻ Null" + std::string(36, ' ') + "   0 %"},
        RowCase{true, false, "HDMI", std::nullopt, " *  HDMI" + std::string(36, ' ') + " keine Lautstärkeregelung"},
        // Padded by characters: "ü" and "↻" count once.
        RowCase{false, false, "Kopfhörer", 0.07f, "    Kopfhörer" + std::string(31, ' ') + "   7 %"},
        // A longer name is not cut.
        RowCase{false, false, std::string(45, 'n'), 0.254f, "    " + std::string(45, 'n') + "  25 %"}));

class Outputs : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path config = dir.path() / "config.toml";
    // Shared with the backend below, so devices that a test adds here show up in the listing. It
    // must be declared before the backend, which is built from it.
    std::shared_ptr<audio::InMemoryAudioHardware> hw = std::make_shared<audio::InMemoryAudioHardware>();
    audio::CoreAudioBackend backend{hw};
    // The stream keeps the addresses of these two and updates them, so they are declared before
    // it.
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = ::open_memstream(&buf, &len);

    // Closing comes first because the stream still uses the buffer; the buffer then belongs to the
    // caller and is freed.
    ~Outputs() override {
        std::fclose(out);
        std::free(buf);
    }
    // The device gets one output stream, and its volume is set only when one is given.
    void output(uint32_t id, std::string name, std::optional<float> volume) {
        hw->add_device(id, std::move(name));
        hw->set_streams(id, audio::scope::kOutput, 1);
        if (volume) hw->set_main_volume(id, audio::scope::kOutput, *volume);
    }
    std::string printed() {
        // Buffer and length are current only after a flush.
        std::fflush(out);
        return std::string(buf, len);
    }
    std::string row(bool d, bool c, std::string_view name, std::optional<float> v) {
        return output_row(d, c, name, v) + "\n";
    }
};

const std::string kHeader = "Audio-Ausgabegeräte (* = aktiv, ↻ = in der Wechsel-Liste der Config):\n\n";

// The configuration names "hdmi" first, yet the rows follow the order in which the devices were
// added. Matching ignores case and accepts a part of the name: "lautsprecher" finds "MacBook
// Pro-Lautsprecher".
TEST_F(Outputs, MarksDefaultAndCycleDevicesInBackendOrder) {
    output(7, "MacBook Pro-Lautsprecher", 0.5f);
    output(8, "Astro A50", std::nullopt);
    output(9, "HDMI", 0.25f);
    hw->set_default(audio::selector::kDefaultOutput, 8);
    write_file(config, "[[audio.outputs]]\nmatch = \"hdmi\"\n\n[[audio.outputs]]\nmatch = \"lautsprecher\"\n");
    ASSERT_TRUE(cmd_outputs(config, backend, out).ok());
    EXPECT_EQ(printed(), kHeader + row(false, true, "MacBook Pro-Lautsprecher", 0.5f) +
                             row(true, false, "Astro A50", std::nullopt) + row(false, true, "HDMI", 0.25f));
}

// The file loads but lists no outputs, which puts both devices in the cycle.
TEST_F(Outputs, EmptyCycleListMarksEveryDevice) {
    output(7, "A", 0.5f);
    output(8, "B", 0.5f);
    write_file(config, "brightness = 10\n");
    ASSERT_TRUE(cmd_outputs(config, backend, out).ok());
    EXPECT_EQ(printed(), kHeader + row(false, true, "A", 0.5f) + row(false, true, "B", 0.5f));
}

// A brightness of 101 makes loading fail. Unlike an empty list this marks no device, and the
// command still succeeds.
TEST_F(Outputs, ConfigurationThatFailsMarksNothing) {
    output(7, "A", 0.5f);
    write_file(config, "brightness = 101\n");
    ASSERT_TRUE(cmd_outputs(config, backend, out).ok());
    EXPECT_EQ(printed(), kHeader + row(false, false, "A", 0.5f));
    std::filesystem::remove(config);
    ASSERT_TRUE(cmd_outputs(config, backend, out).ok());
}

// The empty output shows that the error comes before the header is printed.
TEST_F(Outputs, NoDevicesIsAnError) {
    auto st = cmd_outputs(config, backend, out);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().full(), "keine Audio-Ausgabegeräte gefunden");
    EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace vestrel::app
