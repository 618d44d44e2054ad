#include "app/ui/kit/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zanur::ui::kit {

Rect intersection(const Rect& a, const Rect& b) {
    const float x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const float right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    return {x, y, std::max(right - x, 0.0f), std::max(bottom - y, 0.0f)};
}

bool wholly_inside(const Rect& inner, const Rect& outer) {
    constexpr float slack = 0.5f;
    return inner.x >= outer.x - slack && inner.y >= outer.y - slack &&
           inner.x + inner.width <= outer.x + outer.width + slack &&
           inner.y + inner.height <= outer.y + outer.height + slack;
}

namespace {

constexpr float unbounded = std::numeric_limits<float>::infinity();

// The space an element may take. An axis is compressed inside a parent that shrinks to its
// content: there a filling element takes its content's size, as nothing is left to fill.
// `least`: the element is measured at the least height it can be shown at, where each scroll area
// takes its least height (Scroll::least_height).
struct Limits {
    Size min;
    Size max;
    bool compress_width = false;
    bool compress_height = false;
    bool least = false;
};

Node place(const Element& element, Limits limits, const TextMeasurer& measurer);

bool fills(Length length, bool content_fills) {
    return length.kind == Length::Kind::Fill || (length.kind == Length::Kind::Content && content_fills);
}

// "Follows the content" made concrete for one element.
Length concrete(Length length, bool content_fills) {
    if (length.kind != Length::Kind::Content) return length;
    return content_fills ? Length::fill() : Length::shrink();
}

float clamp_to(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// Fixed lengths pin the limits to their value; a shrinking length compresses its axis.
Limits pinned(Limits limits, Length width, Length height) {
    if (width.kind == Length::Kind::Shrink) limits.compress_width = true;
    if (height.kind == Length::Kind::Shrink) limits.compress_height = true;
    if (width.kind == Length::Kind::Fixed) {
        limits.compress_width = false;
        const float w = clamp_to(width.value, limits.min.width, limits.max.width);
        limits.min.width = limits.max.width = w;
    }
    if (height.kind == Length::Kind::Fixed) {
        limits.compress_height = false;
        const float h = clamp_to(height.value, limits.min.height, limits.max.height);
        limits.min.height = limits.max.height = h;
    }
    return limits;
}

float resolve_axis(Length length, float lo, float hi, float content, bool compressed) {
    switch (length.kind) {
    case Length::Kind::Fill:
        if (std::isfinite(hi) && !compressed) return hi;
        break;
    case Length::Kind::Fixed: return clamp_to(length.value, lo, hi);
    case Length::Kind::Shrink:
    case Length::Kind::Content: break;
    }
    return clamp_to(content, lo, hi);
}

Size resolve(Limits limits, Length width, Length height, Size content) {
    return {resolve_axis(width, limits.min.width, limits.max.width, content.width, limits.compress_width),
            resolve_axis(height, limits.min.height, limits.max.height, content.height, limits.compress_height)};
}

float aligned(Align align, float free_space) {
    switch (align) {
    case Align::Start: break;
    case Align::Centre: return free_space / 2;
    case Align::End: return free_space;
    }
    return 0;
}

// A container or a button: one child inside a padding, aligned in the space left.
Node place_boxed(const Element& child, Length width, Length height, Padding padding, Align align_x, Align align_y,
                 Limits limits, const TextMeasurer& measurer) {
    const FillHint hint = fill_hint(child);
    const Length w = concrete(width, hint.width);
    const Length h = concrete(height, hint.height);
    const Limits outer = pinned(limits, w, h);
    const float pad_x = padding.left + padding.right, pad_y = padding.top + padding.bottom;
    const Limits inner{{0, 0},
                       {std::max(outer.max.width - pad_x, 0.0f), std::max(outer.max.height - pad_y, 0.0f)},
                       outer.compress_width,
                       outer.compress_height,
                       outer.least};
    Node content = place(child, inner, measurer);
    const Size size = resolve(outer, w, h, {content.bounds.width + pad_x, content.bounds.height + pad_y});
    content.bounds.x = padding.left + aligned(align_x, size.width - pad_x - content.bounds.width);
    content.bounds.y = padding.top + aligned(align_y, size.height - pad_y - content.bounds.height);
    Node node;
    node.bounds = {0, 0, size.width, size.height};
    node.children.push_back(std::move(content));
    return node;
}

// Rows and columns share one routine; `horizontal` picks the main axis.
struct Axis {
    bool horizontal;
    float main(Size s) const { return horizontal ? s.width : s.height; }
    float cross(Size s) const { return horizontal ? s.height : s.width; }
    Size make(float main_v, float cross_v) const { return horizontal ? Size{main_v, cross_v} : Size{cross_v, main_v}; }
    bool main_fills(FillHint h) const { return horizontal ? h.width : h.height; }
    bool cross_fills(FillHint h) const { return horizontal ? h.height : h.width; }
    Limits limits(Size min, Size max, bool compress_main, bool compress_cross, bool least) const {
        return horizontal ? Limits{min, max, compress_main, compress_cross, least}
                          : Limits{min, max, compress_cross, compress_main, least};
    }
};

// The filling children's shares of `free` along the main axis: equal shares, but where two or
// more fill, each first gets the least it can be shown at (a chat history its three lines) and
// they share what is left; when even that does not fit, their least sizes shrink alike.
std::vector<float> fill_shares(const std::vector<Element>& children, const std::vector<FillHint>& hints, Axis axis,
                               float room, float max_cross, const TextMeasurer& measurer) {
    std::vector<float> shares(children.size(), 0);
    std::vector<std::size_t> filling;
    for (std::size_t i = 0; i < children.size(); ++i)
        if (axis.main_fills(hints[i])) filling.push_back(i);
    if (filling.empty()) return shares;
    const float count = static_cast<float>(filling.size());
    std::vector<float> least(children.size(), 0);
    float all_least = 0;
    if (filling.size() > 1) {
        for (std::size_t i : filling) {
            const Limits measuring = axis.limits({0, 0}, axis.make(unbounded, max_cross), true, false, true);
            const Node at_least = place(children[i], measuring, measurer);
            least[i] = axis.main({at_least.bounds.width, at_least.bounds.height});
            all_least += least[i];
        }
    }
    for (std::size_t i : filling) {
        shares[i] = all_least <= room ? least[i] + (room - all_least) / count : least[i] * room / all_least;
    }
    return shares;
}

Node place_flex(const std::vector<Element>& children, float spacing, Align cross_align, Axis axis, Limits limits,
                const TextMeasurer& measurer) {
    const float max_main = axis.main(limits.max);
    const float max_cross = axis.cross(limits.max);
    const float gaps = children.empty() ? 0 : spacing * static_cast<float>(children.size() - 1);
    const bool compress_main = axis.horizontal ? limits.compress_width : limits.compress_height;
    const bool compress_cross = axis.horizontal ? limits.compress_height : limits.compress_width;
    std::vector<Node> nodes(children.size());
    std::vector<FillHint> hints;
    for (const Element& child : children) {
        FillHint h = fill_hint(child);
        // Nothing to share along a compressed axis: filling children take their content's size.
        if (compress_main) (axis.horizontal ? h.width : h.height) = false;
        if (compress_cross) (axis.horizontal ? h.height : h.width) = false;
        hints.push_back(h);
    }
    bool any_main_fill = false, any_cross_fill = false;
    for (const FillHint& h : hints) {
        any_main_fill |= axis.main_fills(h);
        any_cross_fill |= axis.cross_fills(h);
    }

    // Children that keep their own size along the main axis first, then the filling ones share
    // what is left equally.
    float used = 0;
    float cross = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (axis.main_fills(hints[i])) continue;
        const float room = std::max(max_main - used - gaps, 0.0f);
        const float cross_room = axis.cross_fills(hints[i]) && !std::isfinite(max_cross) ? unbounded : max_cross;
        nodes[i] = place(children[i], axis.limits({0, 0}, axis.make(room, cross_room), compress_main, compress_cross, limits.least), measurer);
        used += axis.main({nodes[i].bounds.width, nodes[i].bounds.height});
        if (!axis.cross_fills(hints[i])) cross = std::max(cross, axis.cross({nodes[i].bounds.width, nodes[i].bounds.height}));
    }
    const float room = std::isfinite(max_main) ? std::max(max_main - used - gaps, 0.0f) : 0;
    const std::vector<float> shares = fill_shares(children, hints, axis, room, max_cross, measurer);
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!axis.main_fills(hints[i])) continue;
        nodes[i] = place(children[i],
                         axis.limits(axis.make(shares[i], 0), axis.make(shares[i], max_cross), false, compress_cross, limits.least),
                         measurer);
        used += axis.main({nodes[i].bounds.width, nodes[i].bounds.height});
        if (!axis.cross_fills(hints[i])) cross = std::max(cross, axis.cross({nodes[i].bounds.width, nodes[i].bounds.height}));
    }
    // The cross size: all the room when a child fills across, else the largest child; children
    // that fill across are then laid out again at that size.
    if (any_cross_fill && std::isfinite(max_cross)) cross = max_cross;
    cross = clamp_to(cross, axis.cross(limits.min), max_cross);
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!axis.cross_fills(hints[i])) continue;
        const float main_v = axis.main({nodes[i].bounds.width, nodes[i].bounds.height});
        nodes[i] = place(children[i],
                         axis.limits(axis.make(main_v, cross), axis.make(main_v, cross), compress_main, false, limits.least),
                         measurer);
    }

    float offset = 0;
    for (Node& node : nodes) {
        const Size s{node.bounds.width, node.bounds.height};
        const float across = aligned(cross_align, cross - axis.cross(s));
        if (axis.horizontal) {
            node.bounds.x = offset;
            node.bounds.y = across;
        } else {
            node.bounds.x = across;
            node.bounds.y = offset;
        }
        offset += axis.main(s) + spacing;
    }
    const float total = used + gaps;
    const Length main_len = any_main_fill ? Length::fill() : Length::shrink();
    const Length cross_len = any_cross_fill ? Length::fill() : Length::shrink();
    const Size size = axis.horizontal ? resolve(limits, main_len, cross_len, axis.make(total, cross))
                                      : resolve(limits, cross_len, main_len, axis.make(total, cross));
    Node node;
    node.bounds = {0, 0, size.width, size.height};
    node.children = std::move(nodes);
    return node;
}

// The alternatives not chosen get an empty node of no size: nothing of them is drawn or found.
Node place_first_that_fits(const FirstThatFits& e, Limits limits, const TextMeasurer& measurer) {
    constexpr float slack = 0.5f;
    std::size_t chosen = e.alternatives.empty() ? 0 : e.alternatives.size() - 1;
    for (std::size_t i = 0; i + 1 < e.alternatives.size(); ++i) {
        // Measured as a scroll area measures its content: unbounded along the axis, where what
        // would fill takes its content's size; along the height, at the least height it can be
        // shown at (a scroll area at its least height, else whole).
        Limits free = limits;
        if (e.axis == FirstThatFits::Axis::Width) {
            free.min.width = 0;
            free.max.width = unbounded;
            free.compress_width = true;
        } else {
            free.min.height = 0;
            free.max.height = unbounded;
            free.compress_height = true;
            free.least = true;
        }
        const Node natural = place(e.alternatives[i], free, measurer);
        const bool fits = e.axis == FirstThatFits::Axis::Width ? natural.bounds.width <= limits.max.width + slack
                                                               : natural.bounds.height <= limits.max.height + slack;
        if (fits) {
            chosen = i;
            break;
        }
    }
    Node node;
    node.children.resize(e.alternatives.size());
    if (e.alternatives.empty()) return node;
    node.children[chosen] = place(e.alternatives[chosen], limits, measurer);
    node.bounds = {0, 0, node.children[chosen].bounds.width, node.children[chosen].bounds.height};
    return node;
}

// The items of a scroll area's content: the children of the column it holds (through the
// containers that pad it) that take room, else the whole content: where the first one starts and
// ends, the height of the tallest one and where the last one ends.
struct Items {
    float first_top = 0;
    float first_bottom = 0;
    float tallest = 0;
    float last_bottom = 0;
};

Items items_of(const Element& element, const Node& node) {
    if (const auto* c = std::get_if<Container>(&element.node); c && !node.children.empty()) {
        Items inner = items_of(c->content.front(), node.children.front());
        const float y = node.children.front().bounds.y;
        inner.first_top += y;
        inner.first_bottom += y;
        inner.last_bottom += y;
        return inner;
    }
    Items items;
    if (const auto* column = std::get_if<Column>(&element.node)) {
        for (std::size_t i = 0; i < column->children.size() && i < node.children.size(); ++i) {
            const Rect& child = node.children[i].bounds;
            if (child.height <= 0 || std::holds_alternative<Space>(column->children[i].node)) continue;
            if (items.tallest == 0) {
                items.first_top = child.y;
                items.first_bottom = child.y + child.height;
            }
            items.tallest = std::max(items.tallest, child.height);
            items.last_bottom = child.y + child.height;
        }
        return items;
    }
    return {0, node.bounds.height, node.bounds.height, node.bounds.height};
}

// Where the first `count` items of a scroll area's content end (see items_of).
float bottom_of_first_items(const Element& element, const Node& node, std::size_t count) {
    if (const auto* c = std::get_if<Container>(&element.node); c && !node.children.empty())
        return node.children.front().bounds.y + bottom_of_first_items(c->content.front(), node.children.front(), count);
    const auto* column = std::get_if<Column>(&element.node);
    if (!column) return node.bounds.height;
    float bottom = 0;
    for (std::size_t i = 0; i < column->children.size() && i < node.children.size() && count > 0; ++i) {
        const Rect& child = node.children[i].bounds;
        if (child.height <= 0 || std::holds_alternative<Space>(column->children[i].node)) continue;
        bottom = child.y + child.height;
        --count;
    }
    return bottom;
}

// The least height of an area that keeps its content within reach (Scroll::within_reach): all but
// two wheel steps of it, its first item whole as it opens, and room to show each item whole.
float within_reach_height(const Scroll& area, const Node& content) {
    const float whole = content.bounds.height;
    const Items items = items_of(area.content.front(), content);
    return std::min(whole, std::max({whole - 2 * wheel_step, items.first_bottom, items.tallest}));
}

// The least height of an area with a least height of its own (Scroll::least_height), raised to
// show each item whole where it asks for that (Scroll::items_whole_up_to).
float own_least_height(const Scroll& area, const Node& content) {
    float least = area.least_height.value_or(0);
    if (area.items_whole_up_to) {
        const Items items = items_of(area.content.front(), content);
        // The padding around the items, which a view of the first or the last one shows too.
        const float padding = content.bounds.height - items.last_bottom + items.first_top;
        if (items.tallest <= *area.items_whole_up_to) least = std::max(least, items.tallest + padding);
    }
    if (area.opens_showing > 0) least = std::max(least, bottom_of_first_items(area.content.front(), content, area.opens_showing));
    return least;
}

Node place(const Element& element, Limits limits, const TextMeasurer& measurer) {
    return std::visit(
        [&](const auto& e) -> Node {
            using T = std::decay_t<decltype(e)>;
            Node node;
            if constexpr (std::is_same_v<T, Space>) {
                const Limits l = pinned(limits, e.width, e.height);
                const Size s = resolve(l, e.width, e.height, {0, 0});
                node.bounds = {0, 0, s.width, s.height};
            } else if constexpr (std::is_same_v<T, Text>) {
                const Size measured = measurer.measure(e, limits.max.width);
                node.bounds = {0, 0, clamp_to(measured.width, limits.min.width, limits.max.width),
                               clamp_to(measured.height, limits.min.height, limits.max.height)};
            } else if constexpr (std::is_same_v<T, Container>) {
                Limits capped = limits;
                capped.max.width = std::min(capped.max.width, e.max_width);
                capped.min.width = std::min(capped.min.width, capped.max.width);
                node = place_boxed(e.content.front(), e.width, e.height, e.padding, e.align_x, e.align_y, capped, measurer);
            } else if constexpr (std::is_same_v<T, Stack>) {
                float w = limits.min.width, h = limits.min.height;
                for (const Element& layer : e.layers) {
                    node.children.push_back(place(layer, limits, measurer));
                    w = std::max(w, node.children.back().bounds.width);
                    h = std::max(h, node.children.back().bounds.height);
                }
                node.bounds = {0, 0, w, h};
            } else if constexpr (std::is_same_v<T, FirstThatFits>) {
                node = place_first_that_fits(e, limits, measurer);
            } else if constexpr (std::is_same_v<T, MouseArea>) {
                node = place_boxed(e.content.front(), Length::content(), Length::content(), {}, Align::Start, Align::Start,
                                   limits, measurer);
            } else if constexpr (std::is_same_v<T, Input>) {
                const float h = e.size * line_height_factor + e.padding.top + e.padding.bottom;
                const Limits l = pinned(limits, Length::fill(), Length::fixed(h));
                const Size s = resolve(l, Length::fill(), Length::fixed(h), {e.padding.left + e.padding.right, h});
                node.bounds = {0, 0, s.width, s.height};
            } else if constexpr (std::is_same_v<T, Button>) {
                node = place_boxed(e.content.front(), e.width, e.height, e.padding, Align::Start, Align::Start, limits,
                                   measurer);
            } else if constexpr (std::is_same_v<T, Row>) {
                node = place_flex(e.children, e.spacing, e.align_y, Axis{true}, limits, measurer);
            } else if constexpr (std::is_same_v<T, Column>) {
                node = place_flex(e.children, e.spacing, e.align_x, Axis{false}, limits, measurer);
            } else if constexpr (std::is_same_v<T, Canvas>) {
                const Limits l = pinned(limits, e.width, e.height);
                const Size s = resolve(l, e.width, e.height, {0, 0});
                node.bounds = {0, 0, s.width, s.height};
            } else {
                static_assert(std::is_same_v<T, Scroll>);
                const Limits l = pinned(limits, e.width, e.height);
                Node content = place(e.content.front(), {{0, 0}, {l.max.width, unbounded}, l.compress_width, true}, measurer);
                Size s = resolve(l, e.width, e.height, {content.bounds.width, content.bounds.height});
                if (l.least && e.height.kind != Length::Kind::Fixed) {
                    if (e.within_reach) s.height = clamp_to(within_reach_height(e, content), l.min.height, l.max.height);
                    else if (e.least_height || e.items_whole_up_to || e.opens_showing > 0)
                        s.height = clamp_to(own_least_height(e, content), l.min.height, l.max.height);
                }
                node.bounds = {0, 0, s.width, s.height};
                node.children.push_back(std::move(content));
            }
            return node;
        },
        element.node);
}

}  // namespace

FillHint fill_hint(const Element& element) {
    return std::visit(
        [](const auto& e) -> FillHint {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, Text>) {
                return {};
            } else if constexpr (std::is_same_v<T, MouseArea>) {
                return fill_hint(e.content.front());
            } else if constexpr (std::is_same_v<T, Input>) {
                return {true, false};
            } else if constexpr (std::is_same_v<T, Container> || std::is_same_v<T, Button>) {
                const FillHint inner = fill_hint(e.content.front());
                return {fills(e.width, inner.width), fills(e.height, inner.height)};
            } else if constexpr (std::is_same_v<T, Stack> || std::is_same_v<T, FirstThatFits>) {
                FillHint any;
                const auto& parts = [&]() -> const std::vector<Element>& {
                    if constexpr (std::is_same_v<T, Stack>) return e.layers;
                    else return e.alternatives;
                }();
                for (const Element& layer : parts) {
                    const FillHint h = fill_hint(layer);
                    any.width |= h.width;
                    any.height |= h.height;
                }
                return any;
            } else if constexpr (std::is_same_v<T, Row> || std::is_same_v<T, Column>) {
                FillHint any;
                for (const Element& child : e.children) {
                    const FillHint h = fill_hint(child);
                    any.width |= h.width;
                    any.height |= h.height;
                }
                return any;
            } else {
                return {fills(e.width, false), fills(e.height, false)};
            }
        },
        element.node);
}

Node layout(const Element& root, Size window, const TextMeasurer& measurer) {
    return place(root, {{0, 0}, window}, measurer);
}

float least_height(const Element& element, float width, const TextMeasurer& measurer) {
    return place(element, {{width, 0}, {width, unbounded}, false, true, true}, measurer).bounds.height;
}

}  // namespace zanur::ui::kit
