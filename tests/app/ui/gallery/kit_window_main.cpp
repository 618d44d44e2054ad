// A window showing the kit sheet, driven by the real window system: the interaction test moves
// the pointer and clicks with xdotool and reads what came out. The view is rebuilt and laid out
// anew on every event and every 100 ms (the accept label counts the ticks), as the window's view
// passes do. Usage: ui_kit_window <output file>. Each emitted message appends "message <kind>";
// after every layout the file "<output file>.buttons" holds one line "<kind> x y" per enabled
// button in view, at its centre (window coordinates).
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <QWheelEvent>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/palette.hpp"
#include "app/ui/kit/pointer.hpp"
#include "app/ui/qt/painter.hpp"
#include "app/ui/qt/text_layout.hpp"
#include "app/ui/gallery/kit_sheet.hpp"

namespace {

using namespace zanur::ui;

constexpr float pixels_per_wheel_step = 40;

class KitWindow : public QRasterWindow {
public:
    explicit KitWindow(std::string output) : output_(std::move(output)) {
        setTitle("Zanur kit");
        resize(576, 560);  // shorter than the sheet: its body scrolls
        connect(&ticker_, &QTimer::timeout, this, [this] {
            ++ticks_;
            rebuild();
        });
        ticker_.start(100);
        rebuild();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        qt::paint_tree(painter, tree_, layout_, pointer_);
    }
    void resizeEvent(QResizeEvent*) override { rebuild(); }
    void mouseMoveEvent(QMouseEvent* e) override {
        pointer_.moved(pointer_at(*e), tree_, layout_);
        rebuild();
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) pointer_.pressed(pointer_at(*e), tree_, layout_);
        rebuild();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return;
        rebuild();  // a view pass between press and release, as a tick would make
        if (const auto message = pointer_.released(pointer_at(*e), tree_, layout_)) {
            std::ofstream(output_, std::ios::app) << "message " << message->index() << "\n";
        }
        rebuild();
    }
    void wheelEvent(QWheelEvent* e) override {
        const float steps = static_cast<float>(e->angleDelta().y()) / 120;
        pointer_.wheel(at(e->position()), -steps * pixels_per_wheel_step, tree_, layout_);
        rebuild();
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Leave) {
            pointer_.left();
            rebuild();
        }
        return QRasterWindow::event(e);
    }

private:
    static kit::Point at(QPointF p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }
    static kit::PointerAt pointer_at(const QSinglePointEvent& e) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return {at(e.position()), at(e.globalPosition()), std::chrono::duration_cast<std::chrono::milliseconds>(now)};
    }

    void rebuild() {
        tree_ = zanur::test::kit_sheet(kit::light_palette(2), " " + std::to_string(ticks_ % 10));
        layout_ = kit::layout(tree_, {static_cast<float>(width()), static_cast<float>(height())}, qt::QtTextMeasurer{});
        write_buttons();
        update();
    }

    // The enabled buttons the pointer can reach now, found the way a click finds them: the
    // centre of the points of a 4-pixel grid that hit each one.
    void write_buttons() {
        std::map<kit::ElementPath, QRect> hits;
        for (int y = 2; y < height(); y += 4) {
            for (int x = 2; x < width(); x += 4) {
                if (const auto path = kit::button_at({float(x), float(y)}, tree_, layout_, pointer_.scrolls())) {
                    hits[*path] |= QRect(x, y, 1, 1);
                }
            }
        }
        std::ofstream out(output_ + ".buttons.tmp");
        for (const auto& [path, area] : hits) {
            const auto* button = std::get_if<kit::Button>(&kit::element_at(tree_, path)->node);
            out << button->on_press->index() << " " << area.center().x() << " " << area.center().y() << "\n";
        }
        out.close();
        std::rename((output_ + ".buttons.tmp").c_str(), (output_ + ".buttons").c_str());
    }

    std::string output_;
    QTimer ticker_;
    int ticks_ = 0;
    kit::Element tree_;
    kit::Node layout_;
    kit::Pointer pointer_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    KitWindow window(argv[1]);
    window.show();
    return QGuiApplication::exec();
}
