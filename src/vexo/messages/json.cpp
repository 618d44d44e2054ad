#include "vexo/messages/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>

#include "common/text.hpp"

namespace zanur::vexo::messages {

namespace json = boost::json;

Result<json::object, VexoError> parse_json_object(std::span<const std::uint8_t> payload) {
    if (!text::is_utf8(payload)) return err(VexoError::protocol(kInvalidUtf8));
    json::parse_options options;
    options.max_depth = json_max_depth;
    boost::system::error_code ec;
    json::value v = json::parse(
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()), ec, {}, options);
    if (ec) return err(VexoError::protocol(kInvalidJson));
    if (!v.is_object()) return err(VexoError::protocol(kObjectExpected));
    return std::move(v.get_object());
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of a Base64 character in either alphabet; -1 for anything else ("=" included).
constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> t{};
    for (auto& x : t) x = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    t['-'] = 62;
    t['_'] = 63;
    return t;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t g = 0; g < text.size(); g += 4) {
        const bool last = g + 4 == text.size();
        int pad = 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[g + k];
            if (c == '=') {
                // Padding only at the end of the last group, at most twice, never before data.
                if (!last || k < 2) return std::nullopt;
                ++pad;
                v <<= 6;
                continue;
            }
            if (pad > 0) return std::nullopt;
            const std::int8_t d = kDecode[static_cast<unsigned char>(c)];
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

const json::value* member(const json::object& object, std::string_view key) {
    return object.if_contains(key);
}

std::optional<std::uint64_t> as_unsigned(const json::value* v) {
    if (!v) return std::nullopt;
    if (v->is_uint64()) return v->get_uint64();
    if (v->is_int64() && v->get_int64() >= 0) return static_cast<std::uint64_t>(v->get_int64());
    return std::nullopt;
}

std::optional<std::int64_t> as_signed(const json::value* v) {
    if (!v) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v->get_uint64());
    return std::nullopt;
}

std::optional<double> as_number(const json::value* v) {
    if (!v) return std::nullopt;
    if (v->is_double()) return v->get_double();
    if (v->is_int64()) return static_cast<double>(v->get_int64());
    if (v->is_uint64()) return static_cast<double>(v->get_uint64());
    return std::nullopt;
}

std::optional<bool> as_bool(const json::value* v) {
    if (v && v->is_bool()) return v->get_bool();
    return std::nullopt;
}

std::optional<std::string_view> as_string(const json::value* v) {
    if (v && v->is_string()) return std::string_view(v->get_string());
    return std::nullopt;
}

bool is_true(const json::value* v) { return v && v->is_bool() && v->get_bool(); }

bool is_absent_or_null(const json::value* v) { return !v || v->is_null(); }

// ---- writer ----

JsonWriter::JsonWriter() { out_.reserve(128); }

void JsonWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_.push_back(',');
        first_.back() = false;
    }
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_.push_back('{');
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    if (first_.empty() || after_key_) failed_ = true;
    else first_.pop_back();
    out_.push_back('}');
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_.push_back('[');
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    if (first_.empty() || after_key_) failed_ = true;
    else first_.pop_back();
    out_.push_back(']');
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    if (after_key_) failed_ = true;
    before_value();
    write_escaped(name);
    out_.push_back(':');
    after_key_ = true;
    return *this;
}

void JsonWriter::write_escaped(std::string_view text) {
    if (!text::is_utf8(text)) failed_ = true;
    text::append_json_string(out_, text);
}

JsonWriter& JsonWriter::string(std::string_view text) {
    before_value();
    write_escaped(text);
    return *this;
}

namespace {
template <class T>
void append_integer(Bytes& out, T v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out.insert(out.end(), buf, end);
}
void append_text(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }
}  // namespace

JsonWriter& JsonWriter::u64(std::uint64_t v) {
    before_value();
    append_integer(out_, v);
    return *this;
}

JsonWriter& JsonWriter::i64(std::int64_t v) {
    before_value();
    append_integer(out_, v);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
    before_value();
    append_text(out_, v ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null() {
    before_value();
    append_text(out_, "null");
    return *this;
}

JsonWriter& JsonWriter::f64(double v) {
    before_value();
    if (!std::isfinite(v)) {
        append_text(out_, "null");
        return *this;
    }
    char buf[40];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc{}) {
        failed_ = true;
        return *this;
    }
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    append_text(out_, text);
    // A float always shows it is one: 1920 is written 1920.0.
    if (text.find_first_of(".e") == std::string_view::npos) append_text(out_, ".0");
    return *this;
}

JsonWriter& JsonWriter::value(const json::value& v) {
    switch (v.kind()) {
        case json::kind::null: return null();
        case json::kind::bool_: return boolean(v.get_bool());
        case json::kind::int64: return i64(v.get_int64());
        case json::kind::uint64: return u64(v.get_uint64());
        case json::kind::double_: return f64(v.get_double());
        case json::kind::string: return string(v.get_string());
        case json::kind::array:
            begin_array();
            for (const auto& e : v.get_array()) value(e);
            return end_array();
        case json::kind::object:
            begin_object();
            for (const auto& m : v.get_object()) {
                key(m.key());
                value(m.value());
            }
            return end_object();
    }
    return *this;
}

Result<Bytes, VexoError> JsonWriter::finish() && {
    if (failed_ || !first_.empty() || after_key_ || out_.empty())
        return err(VexoError::protocol(kNotSerialisable));
    return std::move(out_);
}

}  // namespace zanur::vexo::messages
