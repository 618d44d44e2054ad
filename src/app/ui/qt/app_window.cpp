#include "app/ui/qt/app_window.hpp"

#include <QClipboard>
#include <QCursor>
#include <QExposeEvent>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QRasterWindow>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/engine_launcher.hpp"
#include "app/service_checks.hpp"
#include "app/ui/canvas/programs.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/qt/button_probe.hpp"
#include "app/ui/qt/offscreen.hpp"
#include "app/ui/qt/painter.hpp"
#include "app/ui/qt/text_layout.hpp"
#include "app/ui/qt/tooltip.hpp"
#include "app/ui/views/views.hpp"
#include "app/window_program/update_hooks.hpp"
#include "app/window_program/window_program.hpp"

namespace zanur::ui::qt {

namespace {

// How long the pointer rests on an icon before its name shows.
constexpr int tooltip_delay_ms = 600;
// Qt's largest window side.
constexpr int max_window_side = (1 << 24) - 1;

// Messages that threads hand back to the main loop; dropped once the window is gone.
struct Mailbox {
    std::mutex lock;
    std::deque<UiMessage> messages;
};

kit::Point at(QPointF p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }

// The window's clock, which times its pointer events and its changes alike.
std::chrono::milliseconds window_clock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

kit::PointerAt pointer_at(const QSinglePointEvent& e) { return {at(e.position()), at(e.globalPosition()), window_clock()}; }

// A resting pointer moves no farther than the system's double-click distance.
kit::RestRule system_rest_rule() {
    return {static_cast<float>(QGuiApplication::styleHints()->mouseDoubleClickDistance())};
}

bool palette_is_dark() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
}

// The editing key a key press means in a text input; arrows follow the reading direction.
std::optional<kit::EditKey> edit_key(const QKeyEvent& e, bool right_to_left) {
    if (e.matches(QKeySequence::SelectAll)) return kit::EditKey::SelectAll;
    switch (e.key()) {
        case Qt::Key_Left: return right_to_left ? kit::EditKey::Next : kit::EditKey::Previous;
        case Qt::Key_Right: return right_to_left ? kit::EditKey::Previous : kit::EditKey::Next;
        case Qt::Key_Home: return kit::EditKey::Start;
        case Qt::Key_End: return kit::EditKey::End;
        case Qt::Key_Backspace: return kit::EditKey::DeleteBefore;
        case Qt::Key_Delete: return kit::EditKey::DeleteAfter;
        default: return std::nullopt;
    }
}

class AppWindow final : public QRasterWindow, public window_program::WindowOps {
public:
    AppWindow(window_program::WindowState state, std::optional<std::string> probe_file)
        : state_(std::move(state)), probe_file_(std::move(probe_file)), mailbox_(std::make_shared<Mailbox>()) {
        setTitle(QString::fromStdString(window_program::title_of(state_)));
        setFlag(Qt::FramelessWindowHint, true);
        const auto settings = window_program::clone_window_settings(state_);
        pin_size(QSize(static_cast<int>(settings.size.width), static_cast<int>(settings.size.height)));
        keep_inside_screen();
        connect(this, &QWindow::screenChanged, this, [this](QScreen* display) {
            watch_free_area(display);
            keep_inside_screen();
        });
        watch_free_area(screen());
        connect(&ticker_, &QTimer::timeout, this, [this] { deliver(msg::Tick{std::chrono::steady_clock::now()}); });
        ticker_.start(static_cast<int>(window_program::tick_period.count()));
        connect(&update_timer_, &QTimer::timeout, this, [this] { deliver(msg::CheckForUpdates{}); });
        update_timer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(window_program::update_check_period));
        connect(&mail_timer_, &QTimer::timeout, this, [this] { drain_mailbox(); });
        mail_timer_.start(50);
        tooltip_timer_.setSingleShot(true);
        connect(&tooltip_timer_, &QTimer::timeout, this, [this] {
            tooltip_rest_.rested();
            update();
        });
        // A held control's second is over: drawn pressable again.
        held_timer_.setSingleShot(true);
        connect(&held_timer_, &QTimer::timeout, this, [this] { rebuild(); });
        window_program::start_tasks(state_, *this, palette_is_dark());
        flush();
        rebuild();
    }

    // WindowOps
    void drag() override { startSystemMove(); }
    void minimise() override { showMinimized(); }
    void close() override { QRasterWindow::close(); }
    void restore_if_minimised() override {
        if (!(windowStates() & Qt::WindowMinimized)) return;
        // A window manager gives the keyboard to a window it maps again unless the window takes
        // none: so it says until it is back on screen (exposeEvent).
        setFlag(Qt::WindowDoesNotAcceptFocus, true);
        restoring_without_keyboard_ = true;
        showNormal();
        raise();
    }
    void write_clipboard(const std::string& text) override {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    }
    void exit_loop() override { QGuiApplication::quit(); }
    void post(UiMessage message) override { pending_.push_back(std::move(message)); }
    void spawn(std::function<UiMessage()> work) override {
        std::thread([work = std::move(work), send = thread_sender()] { send(work()); }).detach();
    }
    std::function<void(UiMessage)> thread_sender() override {
        return [box = std::weak_ptr<Mailbox>(mailbox_)](UiMessage message) {
            if (const auto mailbox = box.lock()) {
                std::lock_guard guard(mailbox->lock);
                mailbox->messages.push_back(std::move(message));
            }
        };
    }
    void place(const window_program::PlacementRequest& request, const std::shared_ptr<window_program::SavedPlacement>& saved) override {
        QScreen* display = screen();
        if (!display) return;
        const QRect area = display->availableGeometry();
        const window_program::ScreenPoint current{x() - area.x(), y() - area.y()};
        std::optional<window_program::ScreenPoint> remembered;
        {
            std::lock_guard guard(saved->lock);
            remembered = saved->position;
        }
        // The dock grows for what it shows, as far as the free area lets it.
        window_program::PlacementRequest grown = request;
        grown.size = window_size_in(state_.ui, size_of(area), QtTextMeasurer{});
        const window_program::PlacementPlan plan = window_program::plan_placement(grown, current, size_of(area), remembered);
        if (plan.remember_position) {
            std::lock_guard guard(saved->lock);
            saved->position = current;
        }
        if (plan.always_on_top) setFlag(Qt::WindowStaysOnTopHint, *plan.always_on_top);
        if (plan.resize) pin_size(QSize(static_cast<int>(plan.resize->width), static_cast<int>(plan.resize->height)));
        if (plan.move_to) setPosition(area.x() + plan.move_to->x, area.y() + plan.move_to->y);
        if (!isVisible()) return;
        show();
    }

    ~AppWindow() override {
        // The backend stops before the window's resources go.
        state_.app.reset();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paint_tree(painter, tree_, layout_, pointer_);
        // Looked up on each paint: the name follows the button (a copy icon that says it copied).
        if (const auto& shown_at = tooltip_rest_.shown_at()) {
            if (const auto tip = tooltip_at(*shown_at, tree_, layout_, pointer_.scrolls()))
                paint_tooltip(painter, *tip, {static_cast<float>(width()), static_cast<float>(height())});
        }
    }
    void resizeEvent(QResizeEvent*) override { rebuild(); }
    void exposeEvent(QExposeEvent* e) override {
        // Mapped again without the keyboard: from now on the window takes it as usual (a click).
        if (restoring_without_keyboard_ && isExposed()) {
            restoring_without_keyboard_ = false;
            setFlag(Qt::WindowDoesNotAcceptFocus, false);
        }
        QRasterWindow::exposeEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        wait_for_rest(tooltip_rest_.moved(at(e->position())));
        pointer_on_screen_ = e->globalPosition();
        if (auto message = pointer_.moved(pointer_at(*e), tree_, layout_)) deliver(std::move(*message));
        setCursor(pointer_.over_hand_area(tree_, layout_) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        show_held_anew();
        update();
    }
    void mousePressEvent(QMouseEvent* e) override {
        tooltip_rest_.pressed();
        wait_for_rest(false);
        pointer_on_screen_ = e->globalPosition();
        if (e->button() != Qt::LeftButton) return;
        if (auto message = pointer_.pressed(pointer_at(*e), tree_, layout_)) deliver(std::move(*message));
        show_held_anew();
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        wait_for_rest(tooltip_rest_.released(at(e->position())));
        pointer_on_screen_ = e->globalPosition();
        if (e->button() != Qt::LeftButton) return;
        if (auto message = pointer_.released(pointer_at(*e), tree_, layout_)) deliver(std::move(*message));
        show_held_anew();
        update();
    }
    void wheelEvent(QWheelEvent* e) override {
        wait_for_rest(tooltip_rest_.wheeled(at(e->position())));
        pointer_on_screen_ = e->globalPosition();
        const float steps = static_cast<float>(e->angleDelta().y()) / 120;
        pointer_.wheel(at(e->position()), -steps * kit::wheel_step, tree_, layout_);
        rebuild();
    }
    void keyPressEvent(QKeyEvent* e) override {
        const kit::Input* input = pointer_.focused_input(tree_);
        if (!input) return;
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            if (input->on_submit) deliver(*input->on_submit);
            return;
        }
        if (!input->on_change) return;
        const kit::EditCursor cursor = pointer_.edit_cursor(input->value);
        std::optional<kit::Edited> result;
        if (const auto key = edit_key(*e, input->align_end)) {
            result = kit::apply_key(input->value, cursor, *key, e->modifiers().testFlag(Qt::ShiftModifier));
        } else {
            const QString typed = e->text();
            if (typed.isEmpty() || !typed.at(0).isPrint()) return;
            result = kit::insert_text(input->value, cursor, typed.toStdString());
        }
        const bool changed = result->value != input->value;
        pointer_.edited(*result);
        if (changed) {
            deliver(input->on_change(std::move(result->value)));
        } else {
            update();
        }
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Leave) {
            tooltip_rest_.left();
            wait_for_rest(false);
            pointer_on_screen_.reset();
            pointer_.left();
            show_held_anew();
            update();
        }
        if (e->type() == QEvent::ApplicationPaletteChange || e->type() == QEvent::ThemeChange) {
            deliver(msg::SystemThemeChanged{palette_is_dark()});
        }
        return QRasterWindow::event(e);
    }

private:
    static ui::WindowSize size_of(const QRect& area) {
        return {static_cast<float>(area.width()), static_cast<float>(area.height())};
    }

    // Not resizable by the user: the limits pin the size.
    void pin_size(QSize size) {
        setMinimumSize(QSize(0, 0));
        setMaximumSize(QSize(max_window_side, max_window_side));
        resize(size);
        setMinimumSize(size);
        setMaximumSize(size);
    }

    // The window never extends beyond its monitor's free area (the monitor without its panels):
    // at the start, whenever that area changes and whenever what the dock shows changes its
    // height, the current form is fitted into it.
    void keep_inside_screen() {
        QScreen* display = screen();
        if (!display) return;
        const QRect area = display->availableGeometry();
        const window_program::ScreenPoint current{x() - area.x(), y() - area.y()};
        const window_program::Fit fit =
            window_program::fit_inside(window_size_in(state_.ui, size_of(area), QtTextMeasurer{}), current, size_of(area));
        const QSize fitted(static_cast<int>(fit.size.width), static_cast<int>(fit.size.height));
        if (fitted != size()) pin_size(fitted);
        if (fit.position != current) setPosition(area.x() + fit.position.x, area.y() + fit.position.y);
    }

    void watch_free_area(QScreen* display) {
        disconnect(free_area_watch_);
        if (display) free_area_watch_ = connect(display, &QScreen::availableGeometryChanged, this, [this] { keep_inside_screen(); });
    }

    // Times the wait for the pointer to rest where `starts`, else stops it; a name shown went.
    void wait_for_rest(bool starts) {
        if (starts) tooltip_timer_.start(tooltip_delay_ms);
        else tooltip_timer_.stop();
        update();
    }

    void deliver(UiMessage message) {
        pending_.push_back(std::move(message));
        flush();
    }

    void flush() {
        if (delivering_ || pending_.empty()) return;
        delivering_ = true;
        while (!pending_.empty()) {
            UiMessage next = std::move(pending_.front());
            pending_.pop_front();
            window_program::gui_update(state_, std::move(next), *this);
        }
        delivering_ = false;
        if (ui::window_layout(state_.ui) != ui::WindowLayout::Normal) keep_inside_screen();
        rebuild();
    }

    void drain_mailbox() {
        std::deque<UiMessage> arrived;
        {
            std::lock_guard guard(mailbox_->lock);
            arrived.swap(mailbox_->messages);
        }
        for (UiMessage& m : arrived) pending_.push_back(std::move(m));
        flush();
    }

    void rebuild() {
        tree_ = main_view(state_.ui);
        pointer_.view_rebuilt(tree_);
        layout_ = kit::layout(tree_, {static_cast<float>(width()), static_cast<float>(height())}, QtTextMeasurer{});
        pointer_.keep_focus(tree_, layout_);
        show_under_resting_pointer();
        // What the pointer holds back is drawn so: only colours change, the layout stands.
        held_shown_ = pointer_.held(window_clock());
        if (held_shown_) kit::show_held(tree_, *held_shown_, palette_of(state_.ui));
        time_held();
        if (probe_file_) write_button_probe(*probe_file_, tree_, layout_, pointer_.scrolls());
        update();
    }

    // After a pointer event: a control came under the pointer or a held one was released by a
    // move, and the view draws it anew.
    void show_held_anew() {
        if (pointer_.held(window_clock()) != held_shown_) rebuild();
        else time_held();
    }

    // Wakes the window when the control held now takes presses by time alone.
    void time_held() {
        const auto until = held_shown_ ? pointer_.held_until() : std::nullopt;
        if (!until) {
            held_timer_.stop();
            return;
        }
        const auto left = std::max(*until - window_clock(), std::chrono::milliseconds(0));
        held_timer_.start(static_cast<int>(left.count()) + 1);
    }

    // Whatever a new layout, or the window moved or grown, puts under a pointer that has not
    // moved came there at rest. A pointer outside the window is looked for only where the window
    // changed its place or size, as that is how it comes under one.
    void show_under_resting_pointer() {
        std::optional<QPointF> on_screen = pointer_on_screen_;
        if (!on_screen && geometry() != shown_geometry_) {
            const QPointF outside = QCursor::pos(screen());
            if (geometry().contains(outside.toPoint())) on_screen = outside;
        }
        shown_geometry_ = geometry();
        if (on_screen) pointer_.view_shown({at(mapFromGlobal(*on_screen)), at(*on_screen), window_clock()}, tree_, layout_);
    }

    window_program::WindowState state_;
    std::optional<std::string> probe_file_;
    std::shared_ptr<Mailbox> mailbox_;
    std::deque<UiMessage> pending_;
    bool delivering_ = false;
    bool restoring_without_keyboard_ = false;  // restored from minimised, not yet back on screen
    QTimer ticker_;
    QTimer update_timer_;
    QTimer mail_timer_;
    QTimer tooltip_timer_;
    QTimer held_timer_;
    TooltipRest tooltip_rest_;
    kit::Element tree_;
    kit::Node layout_;
    kit::Pointer pointer_{system_rest_rule()};
    std::optional<UiMessage> held_shown_;  // the control the tree draws as held back
    std::optional<QPointF> pointer_on_screen_;  // where the last pointer event over the window was
    QRect shown_geometry_;                      // where the window stood at the last layout
    QMetaObject::Connection free_area_watch_;
};

QIcon window_icon() {
    const QImage mark = render_geometry(logo::draw(kit::Logo{canvas::rgb(0xf5b335), canvas::rgb(0x0f1623)}, {64, 64}),
                                        {64, 64});
    return QIcon(QPixmap::fromImage(mark));
}

}  // namespace

app::WindowResult run_window(const app::BootOptions& options, update_check::UpdateSource updates) {
    const auto read_env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    if (!app::display_available(read_env)) return app::window_without_display(options);
    static int argc = 1;
    static char name[] = "zanur-support";
    static char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    window_program::WindowBootConfig config;
    config.options = options;
    config.updates = window_program::update_hooks(std::move(updates), options.executable_path);
    // The service's own command line does the installation ("--service setup").
    config.service_setup = [] {
        const std::vector<std::string> setup{"setup"};
        return app::system_checks().dispatch_cli(setup) == 0;
    };
    QFont font;
    QStringList families;
    for (const auto& f : config.window.fonts) families << QString::fromStdString(f);
    font.setFamilies(families);
    font.setPixelSize(static_cast<int>(config.window.default_text_size));
    if (!config.window.antialiasing) font.setStyleStrategy(QFont::NoAntialias);
    QGuiApplication::setFont(font);
    QGuiApplication::setWindowIcon(window_icon());

    window_program::BootEnvironment env;
    env.make_app = [](settings::StoreHandle store) -> std::unique_ptr<app::AppDriver> {
        return app::app_new(std::move(store), std::nullopt, app::system_environment());
    };
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.system_language = [] { return app::detect_system_language(); };
    env.clock = std::make_shared<SystemClock>();

    std::optional<std::string> probe;
    if (const char* p = std::getenv("ZANUR_UI_PROBE"); p && *p) probe = p;
    AppWindow window(window_program::boot_app(std::move(config), env), probe);
    window.show();
    QGuiApplication::exec();
    return {};
}

}  // namespace zanur::ui::qt
