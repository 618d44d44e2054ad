// The gallery run as a person would look at it: ui_gallery writes a PNG of every icon and
// variant, the logo, the title-bar glyphs, the backdrop and the kit sheets (kept under the build
// folder as test artefacts), and the SVG of every canvas picture; rsvg-convert draws the SVG
// independently and ImageMagick's compare must find the two pictures alike.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zanur::test {
namespace {

namespace fs = std::filesystem;

const fs::path gallery_root = fs::path(ZANUR_BINARY_DIR) / "test-artifacts" / "ui-gallery";

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Runs a shell command and returns its exit status and its output (both streams).
std::pair<int, std::string> run_command(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The share of pixels that differ by more than a quarter of the range between two pictures,
// both laid on a mid-grey ground first (so that dark ink and white glyphs both show, and
// transparency counts).
double picture_difference(const fs::path& a, const fs::path& b) {
    const fs::path flat_a = a.string() + ".flat.png", flat_b = b.string() + ".flat.png";
    for (const auto& [from, to] : {std::pair{a, flat_a}, std::pair{b, flat_b}}) {
        const auto [status, output] = run_command("convert " + quoted(from) + " -background gray50 -flatten " + quoted(to));
        EXPECT_EQ(status, 0) << output;
    }
    const auto [status, output] = run_command("compare -metric AE -fuzz 25% " + quoted(flat_a) + " " + quoted(flat_b) + " null:");
    const auto [size_status, size] = run_command("identify -format '%w %h' " + quoted(flat_a));
    int w = 0, h = 0;
    if (status > 1 || size_status != 0 || std::sscanf(size.c_str(), "%d %d", &w, &h) != 2 || w * h == 0) {
        ADD_FAILURE() << "compare failed: " << output << size;
        return 1;
    }
    return std::atof(output.c_str()) / (w * h);
}

// Each test draws the gallery into a folder of its own (the tests may run at the same time).
class Gallery : public ::testing::Test {
protected:
    void SetUp() override {
        gallery_folder = gallery_root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(gallery_folder);
        const fs::path program = fs::path(ZANUR_BINARY_DIR) / "tests" / "app" / "ui_gallery";
        const auto [status, output] = run_command("QT_QPA_PLATFORM=offscreen " + quoted(program) + " " + quoted(gallery_folder));
        gallery_status = status;
        gallery_output = output;
    }
    fs::path gallery_folder;
    int gallery_status = -1;
    std::string gallery_output;

    // Rasterises `name`.svg at the PNG's size next to it, as `name`.rsvg.png.
    fs::path rasterise(const std::string& name) {
        const fs::path png = gallery_folder / (name + ".rsvg.png");
        const auto [status, output] =
            run_command("rsvg-convert -o " + quoted(png) + " " + quoted(gallery_folder / (name + ".svg")));
        EXPECT_EQ(status, 0) << output;
        return png;
    }
};

TEST_F(Gallery, WritesEveryPicture) {
    ASSERT_EQ(gallery_status, 0) << gallery_output;
    std::vector<std::string> names = {"logo", "title-minimise", "title-close", "backdrop", "backdrop-mirrored",
                                      "backdrop-narrow", "kit-en-light", "kit-en-dark", "kit-ar-light", "kit-ar-dark"};
    for (const char* icon : {"copy", "alert", "check", "stop", "settings", "lock", "refresh", "screen", "globe", "chat", "dock"})
        names.push_back(std::string("icon-") + icon + "-0");
    for (const char* icon : {"chevron", "arrow", "star", "send", "pause", "control"})
        for (const char* v : {"-0", "-1"}) names.push_back(std::string("icon-") + icon + v);
    for (const std::string& name : names) {
        const fs::path png = gallery_folder / (name + ".png");
        ASSERT_TRUE(fs::exists(png)) << png;
        EXPECT_GT(fs::file_size(png), 80u) << png;
    }
}

TEST_F(Gallery, CanvasPicturesMatchAnIndependentRasteriser) {
    ASSERT_EQ(gallery_status, 0) << gallery_output;
    std::size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(gallery_folder)) {
        if (entry.path().extension() != ".svg") continue;
        const std::string name = entry.path().stem().string();
        const double difference = picture_difference(gallery_folder / (name + ".png"), rasterise(name));
        EXPECT_LT(difference, 0.005) << name;
        ++compared;
    }
    EXPECT_EQ(compared, 23u + 6u);  // 23 icon pictures, the logo, two glyphs, three backdrops
}

TEST_F(Gallery, TheComparisonTellsDifferentPicturesApart) {
    ASSERT_EQ(gallery_status, 0) << gallery_output;
    const struct {
        const char* drawn;
        const char* other;
    } pairs[] = {{"icon-chevron-0", "icon-chevron-1"}, {"icon-star-0", "icon-star-1"}, {"backdrop", "backdrop-mirrored"}};
    for (const auto& pair : pairs) {
        EXPECT_GT(picture_difference(gallery_folder / (std::string(pair.drawn) + ".png"), rasterise(pair.other)), 0.05)
            << pair.drawn << " vs " << pair.other;
    }
}

}  // namespace
}  // namespace zanur::test
