// The gallery: draws every icon and variant, the logo, the title-bar glyphs, the backdrop and the
// kit sheet in English and Arabic (light and dark) into PNG files, and writes the canvas pictures
// as SVG beside them, so that a person can look at them and a test can rasterise the SVG with an
// independent renderer and compare. Usage: ui_gallery <output folder> (Qt's offscreen platform
// is used unless QT_QPA_PLATFORM says otherwise).
#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/ui/canvas/programs.hpp"
#include "app/ui/canvas/svg.hpp"
#include "app/ui/kit/palette.hpp"
#include "app/ui/qt/offscreen.hpp"
#include "app/ui/gallery/kit_sheet.hpp"

namespace {

using namespace zanur::ui;
namespace fs = std::filesystem;

constexpr const char* icon_names[] = {"copy",     "chevron", "arrow",   "alert",  "check", "star", "stop",   "pause", "settings",
                                      "lock",     "refresh", "screen",  "send",   "globe", "chat", "dock",   "control"};
static_assert(std::size(icon_names) == kit::icon_kind_count);

bool has_variants(kit::IconKind kind) {
    return kind == kit::IconKind::Chevron || kind == kit::IconKind::Arrow || kind == kit::IconKind::Star ||
           kind == kit::IconKind::Send || kind == kit::IconKind::Pause || kind == kit::IconKind::Control;
}

// `scale` enlarges small pictures (the 10-pixel title-bar glyphs) so that the comparison sees
// their shape rather than how each renderer anti-aliases a one-pixel line.
bool write_picture(const fs::path& folder, const std::string& name, const canvas::Geometry& geometry, canvas::Size size,
                   float scale = 1) {
    std::ofstream(folder / (name + ".svg")) << canvas::to_svg(geometry, size, scale);
    return qt::render_geometry(geometry, size, scale).save(QString::fromStdString((folder / (name + ".png")).string()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const fs::path folder = argv[1];
    fs::create_directories(folder);
    bool ok = true;

    const canvas::Colour ink = canvas::rgb(0x0f1623);
    for (int k = 0; k < kit::icon_kind_count; ++k) {
        const auto kind = static_cast<kit::IconKind>(k);
        for (std::uint8_t variant = 0; variant < (has_variants(kind) ? 2 : 1); ++variant) {
            const canvas::Size size{40, 40};
            const std::string name = std::string("icon-") + icon_names[k] + "-" + std::to_string(variant);
            ok &= write_picture(folder, name, icon::draw({ink, kind, variant}, size), size);
        }
    }
    ok &= write_picture(folder, "logo", logo::draw({canvas::rgb(0xf5b335), ink}, {64, 64}), {64, 64});
    ok &= write_picture(folder, "title-minimise", title_bar_glyph::draw(kit::TitleGlyph::Minimise, {10, 10}), {10, 10}, 4);
    ok &= write_picture(folder, "title-close", title_bar_glyph::draw(kit::TitleGlyph::Close, {10, 10}), {10, 10}, 4);
    const canvas::Size bar{576, 46};
    ok &= write_picture(folder, "backdrop", backdrop::draw({canvas::rgb(0xf5b335), 138, false}, bar), bar);
    ok &= write_picture(folder, "backdrop-mirrored", backdrop::draw({canvas::rgb(0xf5b335), 92, true}, bar), bar);
    ok &= write_picture(folder, "backdrop-narrow", backdrop::draw({canvas::rgb(0xf5b335), 138, false}, {500, 46}), {500, 46});

    struct Sheet {
        const char* name;
        Language language;
        bool dark;
    };
    const Sheet sheets[] = {{"kit-en-light", 2, false}, {"kit-en-dark", 2, true}, {"kit-ar-light", 0, false}, {"kit-ar-dark", 0, true}};
    for (const Sheet& sheet : sheets) {
        const kit::Palette palette = kit::palette_for(sheet.dark, sheet.language);
        const QImage image = qt::render_image(zanur::test::kit_sheet(palette), {576, 1100}, kit::Pointer{});
        ok &= image.save(QString::fromStdString((folder / (std::string(sheet.name) + ".png")).string()));
    }
    if (!ok) std::fprintf(stderr, "ui_gallery: a picture could not be written to %s\n", folder.c_str());
    return ok ? 0 : 1;
}
