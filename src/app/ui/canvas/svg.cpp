#include "app/ui/canvas/svg.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zanur::ui::canvas {

namespace {

std::string number(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", static_cast<double>(v));
    return buf;
}

std::string point(Point p) { return number(p.x) + "," + number(p.y); }

int channel(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

std::string colour_text(Colour c) {
    return "rgb(" + std::to_string(channel(c.r)) + "," + std::to_string(channel(c.g)) + "," + std::to_string(channel(c.b)) + ")";
}

std::string path_data(const Path& path) {
    std::string d;
    for (const Segment& s : path.segments) {
        if (const auto* m = std::get_if<MoveTo>(&s)) d += "M" + point(m->to) + " ";
        else if (const auto* l = std::get_if<LineTo>(&s)) d += "L" + point(l->to) + " ";
        else if (const auto* q = std::get_if<QuadTo>(&s)) d += "Q" + point(q->control) + " " + point(q->to) + " ";
        else if (const auto* c = std::get_if<CubicTo>(&s))
            d += "C" + point(c->control1) + " " + point(c->control2) + " " + point(c->to) + " ";
        else d += "Z ";
    }
    return d;
}

std::string paint(const char* property, Colour c) {
    return std::string(property) + "=\"" + colour_text(c) + "\" " + property + "-opacity=\"" + number(c.a) + "\"";
}

}  // namespace

std::string to_svg(const Geometry& geometry, Size size, float pixel_scale) {
    std::string body;
    std::string defs;
    int open_groups = 0;
    int gradients = 0;
    for (const DrawOp& op : geometry) {
        if (const auto* scale = std::get_if<ScaleFrame>(&op)) {
            body += "<g transform=\"scale(" + number(scale->factor) + ")\">\n";
            ++open_groups;
        } else if (const auto* rect = std::get_if<FillRect>(&op)) {
            body += "<rect x=\"" + number(rect->origin.x) + "\" y=\"" + number(rect->origin.y) + "\" width=\"" +
                    number(rect->size.width) + "\" height=\"" + number(rect->size.height) + "\" " +
                    paint("fill", rect->colour) + "/>\n";
        } else if (const auto* fill = std::get_if<FillPath>(&op)) {
            std::string fill_attr;
            if (const auto* colour = std::get_if<Colour>(&fill->fill)) {
                fill_attr = paint("fill", *colour);
            } else {
                const auto& g = std::get<LinearGradient>(fill->fill);
                const std::string id = "g" + std::to_string(gradients++);
                defs += "<linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" + number(g.start.x) +
                        "\" y1=\"" + number(g.start.y) + "\" x2=\"" + number(g.end.x) + "\" y2=\"" + number(g.end.y) + "\">";
                for (const GradientStop& stop : g.stops) {
                    defs += "<stop offset=\"" + number(stop.offset) + "\" stop-color=\"" + colour_text(stop.colour) +
                            "\" stop-opacity=\"" + number(stop.colour.a) + "\"/>";
                }
                defs += "</linearGradient>\n";
                fill_attr = "fill=\"url(#" + id + ")\"";
            }
            body += "<path d=\"" + path_data(fill->path) + "\" " + fill_attr + " stroke=\"none\"/>\n";
        } else {
            const auto& stroke = std::get<StrokePath>(op);
            const Stroke& s = stroke.stroke;
            body += "<path d=\"" + path_data(stroke.path) + "\" fill=\"none\" " + paint("stroke", s.colour) +
                    " stroke-width=\"" + number(s.width) + "\" stroke-linecap=\"" +
                    (s.cap == LineCap::Round ? "round" : "butt") + "\" stroke-linejoin=\"" +
                    (s.join == LineJoin::Round ? "round" : "miter") + "\"/>\n";
        }
    }
    for (; open_groups > 0; --open_groups) body += "</g>\n";
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(size.width * pixel_scale) + "\" height=\"" +
           number(size.height * pixel_scale) + "\" viewBox=\"0 0 " + number(size.width) + " " + number(size.height) + "\">\n<defs>" +
           defs + "</defs>\n" + body + "</svg>\n";
}

}  // namespace zanur::ui::canvas
