#include <charconv>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/text.hpp"
#include "presence/canonical_json.hpp"

namespace zanur::canonical_json {

namespace {

// Beyond this nesting the text is refused as not JSON at all, which keeps the recursion
// bounded on hostile input; between max_depth and this limit it is TooDeep.
constexpr int hard_nesting_limit = 256;

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<Value, CanonicalError> run() {
        skip_ws();
        std::optional<Value> v = parse_value(0);
        if (!v) return err(CanonicalError::Json);
        skip_ws();
        if (pos_ != s_.size()) return err(CanonicalError::Json);
        // Repeated keys and depth are judged in text order, before any number.
        if (structural_) return err(*structural_);
        if (bad_number_) return err(CanonicalError::Number);
        return std::move(*v);
    }

private:
    bool at_end() const { return pos_ >= s_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(s_[pos_]); }

    void skip_ws() {
        while (!at_end()) {
            const unsigned char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    void note_structural(CanonicalError e) {
        if (!structural_) structural_ = e;
    }

    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    std::optional<Value> parse_value(int depth) {
        if (at_end()) return std::nullopt;
        switch (peek()) {
            case '{': return parse_object(depth);
            case '[': return parse_array(depth);
            case '"': {
                auto s = parse_string();
                if (!s) return std::nullopt;
                return Value(std::move(*s));
            }
            case 't':
                if (literal("true")) return Value(true);
                return std::nullopt;
            case 'f':
                if (literal("false")) return Value(false);
                return std::nullopt;
            case 'n':
                if (literal("null")) return Value(nullptr);
                return std::nullopt;
            default: return parse_number();
        }
    }

    bool enter_container(int depth) {
        if (depth >= hard_nesting_limit) return false;
        if (depth > max_depth - 1) note_structural(CanonicalError::TooDeep);
        return true;
    }

    std::optional<Value> parse_array(int depth) {
        if (!enter_container(depth)) return std::nullopt;
        ++pos_;  // '['
        Array items;
        skip_ws();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return Value(std::move(items));
        }
        for (;;) {
            skip_ws();
            auto v = parse_value(depth + 1);
            if (!v) return std::nullopt;
            items.push_back(std::move(*v));
            skip_ws();
            if (at_end()) return std::nullopt;
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return Value(std::move(items));
            }
            return std::nullopt;
        }
    }

    std::optional<Value> parse_object(int depth) {
        if (!enter_container(depth)) return std::nullopt;
        ++pos_;  // '{'
        Object obj;
        // Small objects are searched directly; larger ones through a set of their keys.
        std::unordered_set<std::string> seen;
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return Value(std::move(obj));
        }
        for (;;) {
            skip_ws();
            if (at_end() || peek() != '"') return std::nullopt;
            auto key = parse_string();
            if (!key) return std::nullopt;
            bool repeated;
            if (obj.size() < 16) {
                repeated = obj.contains(*key);
            } else {
                if (seen.empty())
                    for (const auto& m : obj) seen.insert(m.first);
                repeated = !seen.insert(*key).second;
            }
            if (repeated) note_structural(CanonicalError::DuplicateKey);
            skip_ws();
            if (at_end() || peek() != ':') return std::nullopt;
            ++pos_;
            skip_ws();
            auto v = parse_value(depth + 1);
            if (!v) return std::nullopt;
            if (!repeated) obj.append(std::move(*key), std::move(*v));
            skip_ws();
            if (at_end()) return std::nullopt;
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return Value(std::move(obj));
            }
            return std::nullopt;
        }
    }

    std::optional<unsigned> read_hex4() {
        if (s_.size() - pos_ < 4) return std::nullopt;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int d = text::hex_digit_value(s_[pos_ + i]);
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<unsigned>(d);
        }
        pos_ += 4;
        return v;
    }

    // Length of the well-formed UTF-8 sequence starting at pos_ (Unicode table 3-7), or 0.
    std::size_t utf8_sequence() const {
        const std::size_t left = s_.size() - pos_;
        auto b = [&](std::size_t i) { return static_cast<unsigned char>(s_[pos_ + i]); };
        const unsigned char c0 = b(0);
        auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
            return i < left && b(i) >= lo && b(i) <= hi;
        };
        if (c0 >= 0xC2 && c0 <= 0xDF) return cont(1) ? 2 : 0;
        if (c0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
        if ((c0 >= 0xE1 && c0 <= 0xEC) || c0 == 0xEE || c0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
        if (c0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
        if (c0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
        if (c0 >= 0xF1 && c0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
        if (c0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
        return 0;
    }

    std::optional<std::string> parse_string() {
        ++pos_;  // opening quote
        std::string out;
        for (;;) {
            if (at_end()) return std::nullopt;
            const unsigned char c = peek();
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) return std::nullopt;
            if (c == '\\') {
                ++pos_;
                if (at_end()) return std::nullopt;
                const unsigned char e = peek();
                ++pos_;
                switch (e) {
                    case '"': out.push_back('"'); break;
                    case '\\': out.push_back('\\'); break;
                    case '/': out.push_back('/'); break;
                    case 'b': out.push_back('\b'); break;
                    case 'f': out.push_back('\f'); break;
                    case 'n': out.push_back('\n'); break;
                    case 'r': out.push_back('\r'); break;
                    case 't': out.push_back('\t'); break;
                    case 'u': {
                        auto u = read_hex4();
                        if (!u) return std::nullopt;
                        unsigned cp = *u;
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            // A high surrogate must be followed by an escaped low one.
                            if (s_.substr(pos_, 2) != "\\u") return std::nullopt;
                            pos_ += 2;
                            auto lo = read_hex4();
                            if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
                        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                            return std::nullopt;  // a lone low surrogate names no character
                        }
                        text::append_utf8(out, cp);
                        break;
                    }
                    default: return std::nullopt;
                }
                continue;
            }
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            const std::size_t n = utf8_sequence();
            if (n == 0) return std::nullopt;
            out.append(s_.substr(pos_, n));
            pos_ += n;
        }
    }

    static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

    std::optional<Value> parse_number() {
        const std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        if (at_end() || !is_digit(peek())) return std::nullopt;
        if (peek() == '0') {
            ++pos_;
            if (!at_end() && is_digit(peek())) return std::nullopt;  // leading zero
        } else {
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        bool integral = true;
        if (!at_end() && peek() == '.') {
            integral = false;
            ++pos_;
            if (at_end() || !is_digit(peek())) return std::nullopt;
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integral = false;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (at_end() || !is_digit(peek())) return std::nullopt;
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        const std::string_view token = s_.substr(start, pos_ - start);
        const char* first = token.data();
        const char* last = token.data() + token.size();
        if (integral && token != "-0") {
            if (negative) {
                std::int64_t i = 0;
                auto [p, ec] = std::from_chars(first, last, i);
                if (ec == std::errc() && p == last) {
                    if (i < -max_safe_integer) bad_number_ = true;
                    return Value(i);
                }
            } else {
                std::uint64_t u = 0;
                auto [p, ec] = std::from_chars(first, last, u);
                if (ec == std::errc() && p == last) {
                    if (u > static_cast<std::uint64_t>(max_safe_integer)) bad_number_ = true;
                    return Value(static_cast<unsigned long long>(u));
                }
            }
        }
        // Fractions, exponents, "-0" and integers beyond 64 bits are non-integers.
        bad_number_ = true;
        double d = 0;
        std::from_chars(first, last, d);
        return Value(d);
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::optional<CanonicalError> structural_;
    bool bad_number_ = false;
};

}  // namespace

Result<Value, CanonicalError> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace zanur::canonical_json
