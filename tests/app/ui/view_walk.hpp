// Reads a view's element tree the way a person reads the window: its texts in tree order, its
// buttons with their message kinds (enabled or not), and, once laid out, where each button is.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"
#include "kit/fake_measurer.hpp"

namespace zanur::test {

struct ViewWalk {
    std::vector<std::string> texts;
    std::vector<std::size_t> enabled;   // message kinds of enabled buttons and mouse-area presses
    std::vector<std::size_t> disabled;  // buttons without a message: their first text
    std::vector<std::string> disabled_labels;
    // Copies, not pointers: a walk is often made over a view that dies with the walk's
    // constructor call.
    std::vector<ui::kit::Input> inputs;

    explicit ViewWalk(const ui::kit::Element& root) { visit(root); }

    bool has_text(const std::string& t) const { return std::find(texts.begin(), texts.end(), t) != texts.end(); }
    bool has_text_containing(const std::string& part) const {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }
    std::size_t count(std::size_t kind) const { return static_cast<std::size_t>(std::count(enabled.begin(), enabled.end(), kind)); }

private:
    void visit(const ui::kit::Element& e) {
        if (const auto* t = std::get_if<ui::kit::Text>(&e.node)) texts.push_back(t->text);
        if (const auto* b = std::get_if<ui::kit::Button>(&e.node)) {
            if (b->on_press) enabled.push_back(b->on_press->index());
            else {
                const ViewWalk inner(b->content.front());
                disabled_labels.push_back(inner.texts.empty() ? "" : inner.texts.front());
            }
        }
        if (const auto* m = std::get_if<ui::kit::MouseArea>(&e.node); m && m->on_press) enabled.push_back(m->on_press->index());
        if (const auto* i = std::get_if<ui::kit::Input>(&e.node)) inputs.push_back(*i);
        // Of a choice of forms, the first one: the form shown when the room allows (the layout
        // tests read the others where the room is smaller).
        if (const auto* choice = std::get_if<ui::kit::FirstThatFits>(&e.node)) {
            if (!choice->alternatives.empty()) visit(choice->alternatives.front());
            return;
        }
        for (const auto& child : ui::kit::children_of(e)) visit(child);
    }
};

// The window-coordinate centre of every enabled button, by message kind (first one wins), laid out
// at `size` with the fake measurer (scroll areas at their start).
inline std::map<std::size_t, ui::kit::Point> button_centres(const ui::kit::Element& root, ui::kit::Size size) {
    const ui::kit::Node layout = ui::kit::layout(root, size, FakeMeasurer{});
    std::map<std::size_t, ui::kit::Point> out;
    struct Walk {
        std::map<std::size_t, ui::kit::Point>& out;
        void visit(const ui::kit::Element& e, const ui::kit::Node& n, ui::kit::Point origin) {
            const ui::kit::Point at{origin.x + n.bounds.x, origin.y + n.bounds.y};
            if (const auto* b = std::get_if<ui::kit::Button>(&e.node); b && b->on_press) {
                out.emplace(b->on_press->index(), ui::kit::Point{at.x + n.bounds.width / 2, at.y + n.bounds.height / 2});
            }
            const auto children = ui::kit::children_of(e);
            for (std::size_t i = 0; i < children.size() && i < n.children.size(); ++i) visit(children[i], n.children[i], at);
        }
    } walk{out};
    walk.visit(root, layout, {0, 0});
    return out;
}

// The window-coordinate top-left corner of every text, by content (first one wins).
inline std::map<std::string, ui::kit::Point> text_corners(const ui::kit::Element& root, ui::kit::Size size) {
    const ui::kit::Node layout = ui::kit::layout(root, size, FakeMeasurer{});
    std::map<std::string, ui::kit::Point> out;
    struct Walk {
        std::map<std::string, ui::kit::Point>& out;
        void visit(const ui::kit::Element& e, const ui::kit::Node& n, ui::kit::Point origin) {
            const ui::kit::Point at{origin.x + n.bounds.x, origin.y + n.bounds.y};
            if (const auto* t = std::get_if<ui::kit::Text>(&e.node)) out.emplace(t->text, at);
            const auto children = ui::kit::children_of(e);
            for (std::size_t i = 0; i < children.size() && i < n.children.size(); ++i) visit(children[i], n.children[i], at);
        }
    } walk{out};
    walk.visit(root, layout, {0, 0});
    return out;
}

}  // namespace zanur::test
