#include <algorithm>
#include "common/text.hpp"
#include <variant>
#include <vector>

#include "presence/canonical_json.hpp"

namespace zanur::canonical_json {

std::string_view display_text(CanonicalError e) {
    switch (e) {
        case CanonicalError::Json: return "json";
        case CanonicalError::DuplicateKey: return "duplicate key";
        case CanonicalError::Number: return "number";
        case CanonicalError::TooDeep: return "too deep";
    }
    return "json";
}

namespace {

void write_string(std::string_view s, std::string& out) { text::append_json_string(out, s); }

void write_integer(std::int64_t i, std::string& out) {
    char buf[24];
    char* p = buf + sizeof buf;
    std::uint64_t mag = i < 0 ? static_cast<std::uint64_t>(-(i + 1)) + 1 : static_cast<std::uint64_t>(i);
    do {
        *--p = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag != 0);
    if (i < 0) *--p = '-';
    out.append(p, buf + sizeof buf);
}

Result<void, CanonicalError> write_value(const Value& value, std::string& out) {
    const auto& st = value.storage();
    if (std::holds_alternative<std::nullptr_t>(st)) {
        out += "null";
    } else if (const bool* b = std::get_if<bool>(&st)) {
        out += *b ? "true" : "false";
    } else if (const std::int64_t* i = std::get_if<std::int64_t>(&st)) {
        if (*i > max_safe_integer || *i < -max_safe_integer) return err(CanonicalError::Number);
        write_integer(*i, out);
    } else if (std::holds_alternative<std::uint64_t>(st) || std::holds_alternative<double>(st)) {
        return err(CanonicalError::Number);
    } else if (const std::string* s = std::get_if<std::string>(&st)) {
        write_string(*s, out);
    } else if (const Array* a = std::get_if<Array>(&st)) {
        out.push_back('[');
        bool first = true;
        for (const Value& element : *a) {
            if (!first) out.push_back(',');
            first = false;
            if (auto r = write_value(element, out); !r) return r;
        }
        out.push_back(']');
    } else if (const Object* o = std::get_if<Object>(&st)) {
        // Sort references to the members: std::string's operator< compares bytes as unsigned
        // char (char_traits<char>::lt), which is UTF-8 byte order and also code point order.
        std::vector<const Object::Member*> order;
        order.reserve(o->size());
        for (const auto& m : *o) order.push_back(&m);
        std::sort(order.begin(), order.end(),
                  [](const Object::Member* a, const Object::Member* b) { return a->first < b->first; });
        out.push_back('{');
        bool first = true;
        for (const Object::Member* m : order) {
            if (!first) out.push_back(',');
            first = false;
            write_string(m->first, out);
            out.push_back(':');
            if (auto r = write_value(m->second, out); !r) return r;
        }
        out.push_back('}');
    }
    return {};
}

}  // namespace

Result<void, CanonicalError> write(const Value& value, std::string& out) { return write_value(value, out); }

}  // namespace zanur::canonical_json
