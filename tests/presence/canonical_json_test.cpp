#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "presence/canonical_json.hpp"
#include "presence/tool_runner.hpp"

namespace zanur::canonical_json {
namespace {

std::string canon(const Value& v) {
    std::string out;
    auto r = write(v, out);
    EXPECT_TRUE(r.ok());
    return out;
}

std::string reparse(std::string_view text) {
    auto v = parse(text);
    if (!v) return "error: " + std::string(display_text(v.error()));
    return canon(*v);
}

TEST(CanonicalJsonWrite, SortsKeysByBytesAndWritesNoWhitespace) {
    EXPECT_EQ(reparse(R"({"b":1,"a":[true,null,"x"]})"), R"({"a":[true,null,"x"],"b":1})");
    EXPECT_EQ(reparse(R"({"v":1,"ts":2,"t":"x"})"), R"({"t":"x","ts":2,"v":1})");
    EXPECT_EQ(reparse(R"({"a":0,"Z":0,"é":0,"z":0,"aa":0})"), R"({"Z":0,"a":0,"aa":0,"z":0,"é":0})");
    EXPECT_EQ(reparse(" { \"k\" : [ 1 , { } , [ ] ] } \r\n\t"), R"({"k":[1,{},[]]})");
    // Nested objects are sorted too, not only the top level.
    EXPECT_EQ(reparse(R"([{"y":{"b":2,"a":1},"x":0}])"), R"([{"x":0,"y":{"a":1,"b":2}}])");
}

TEST(CanonicalJsonWrite, EscapesOnlyWhatTheFormNeeds) {
    const std::string s = std::string("\n\t\x01\x1b/\xc3\xa9\"\\\b\f\r\x7f") + '\0';
    EXPECT_EQ(canon(Value(s)), "\"\\n\\t\\u0001\\u001b/\xc3\xa9\\\"\\\\\\b\\f\\r\x7f\\u0000\"");
    // Escapes that the writer never produces come back as plain characters.
    EXPECT_EQ(reparse(R"("\u0041\/\u00e9\ud83d\ude00")"), "\"A/\xc3\xa9\xf0\x9f\x98\x80\"");
}

TEST(CanonicalJsonWrite, IntegerRange) {
    EXPECT_EQ(canon(Value(9007199254740991LL)), "9007199254740991");
    EXPECT_EQ(canon(Value(-9007199254740991LL)), "-9007199254740991");
    EXPECT_EQ(canon(Value(0)), "0");
    for (const Value& bad : {Value(9007199254740992LL), Value(-9007199254740992LL), Value(1.0), Value(0.5),
                             Value(18446744073709551615ULL), Value(INT64_MIN)}) {
        std::string out = "prefix";
        auto r = write(Value(Array{Value(1), bad}), out);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), CanonicalError::Number);
    }
}

struct ParseCase {
    std::string text;
    std::optional<CanonicalError> error;  // nothing: the text is read
};

TEST(CanonicalJsonParse, RefusesWhatHasNoCanonicalForm) {
    const std::string nine_arrays = std::string(9, '[') + "1" + std::string(9, ']');
    const std::string eight_arrays = std::string(8, '[') + "1" + std::string(8, ']');
    const std::vector<ParseCase> cases = {
        {"9007199254740991", {}},
        {"-9007199254740991", {}},
        {"9007199254740992", CanonicalError::Number},
        {"-9007199254740992", CanonicalError::Number},
        {"1.0", CanonicalError::Number},
        {"1e2", CanonicalError::Number},
        {"-0", CanonicalError::Number},
        {"18446744073709551616", CanonicalError::Number},
        {"[1,{\"a\":[2.5]}]", CanonicalError::Number},
        {"01", CanonicalError::Json},
        {"+1", CanonicalError::Json},
        {"1.", CanonicalError::Json},
        {".5", CanonicalError::Json},
        {"1e", CanonicalError::Json},
        {"-", CanonicalError::Json},
        {"{} x", CanonicalError::Json},
        {" \t{}\r\n ", {}},
        {"", CanonicalError::Json},
        {"{\"a\":1,}", CanonicalError::Json},
        {"[1,]", CanonicalError::Json},
        {"{'a':1}", CanonicalError::Json},
        {"\"\x01\"", CanonicalError::Json},
        {"\"\\x\"", CanonicalError::Json},
        {"\"\\ud800\"", CanonicalError::Json},
        {"\"\\udc00\"", CanonicalError::Json},
        {"\"\xc3\"", CanonicalError::Json},
        {"\"\xc0\xaf\"", CanonicalError::Json},
        {"\"\xed\xa0\x80\"", CanonicalError::Json},
        {"\"\xf4\x90\x80\x80\"", CanonicalError::Json},
        {"nul", CanonicalError::Json},
        {"True", CanonicalError::Json},
        {"{\"a\" 1}", CanonicalError::Json},
        {"\xef\xbb\xbf{}", CanonicalError::Json},
        {eight_arrays, {}},
        {nine_arrays, CanonicalError::TooDeep},
        {std::string(7, '[') + "{\"a\":1}" + std::string(7, ']'), {}},
        {std::string(8, '[') + "{\"a\":1}" + std::string(8, ']'), CanonicalError::TooDeep},
        // Depth beyond the reader's own limit is still refused.
        {std::string(100000, '['), CanonicalError::Json},
        {std::string(300, '[') + std::string(300, ']'), CanonicalError::Json},
        {"{\"a\":1,\"a\":2}", CanonicalError::DuplicateKey},
        {"{\"a\":1,\"\\u0061\":2}", CanonicalError::DuplicateKey},
        {"{\"a\":{\"a\":1}}", {}},
        {"[{\"a\":1},{\"a\":1}]", {}},
        // Text order decides between a repeated key and excess depth; both beat a float.
        {"{\"a\":1.5,\"a\":2}", CanonicalError::DuplicateKey},
        {"{\"a\":1,\"a\":" + nine_arrays + "}", CanonicalError::DuplicateKey},
        {"{\"b\":[[[[[[[[[1]]]]]]]]],\"b\":1}", CanonicalError::TooDeep},
        // Any syntax error wins, wherever it stands.
        {"{\"a\":1,\"a\":2,}", CanonicalError::Json},
        {"[1.5,01]", CanonicalError::Json},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        SCOPED_TRACE(c.text.substr(0, 60));
        if (c.error) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r.ok()) << display_text(r.error());
        }
    }
}

TEST(CanonicalJsonParse, LargeObjectsFindRepeatsToo) {
    std::string text = "{";
    for (int i = 0; i < 200; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    EXPECT_TRUE(parse(text + "\"end\":0}").ok());
    auto r = parse(text + "\"k7\":0}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), CanonicalError::DuplicateKey);
}

// Builds random JSON texts with unsorted keys, random whitespace and every escape style, so that
// an independent writer can be compared with ours on the same input.
class RandomJson {
public:
    explicit RandomJson(unsigned seed) : rng_(seed) {}

    std::string value(int depth) {
        const int pick = depth >= 4 ? pick_range(0, 4) : pick_range(0, 6);
        switch (pick) {
            case 0: return "null";
            case 1: return pick_range(0, 1) ? "true" : "false";
            case 2: {
                std::uniform_int_distribution<std::int64_t> d(-9007199254740991LL, 9007199254740991LL);
                const std::int64_t small[] = {0, -1, 1, 9007199254740991LL, -9007199254740991LL};
                return std::to_string(pick_range(0, 1) ? d(rng_) : small[pick_range(0, 4)]);
            }
            case 3:
            case 4: return string();
            case 5: {
                std::string out = "[" + ws();
                const int n = pick_range(0, 4);
                for (int i = 0; i < n; ++i) out += (i ? "," + ws() : "") + value(depth + 1) + ws();
                return out + "]";
            }
            default: {
                std::string out = "{" + ws();
                const int n = pick_range(0, 5);
                std::vector<std::string> used;
                bool first = true;
                for (int i = 0; i < n; ++i) {
                    std::string key = string();
                    // Keys must differ after unescaping; compare their parsed forms.
                    const std::string parsed = *parse(key)->as_string();
                    if (std::find(used.begin(), used.end(), parsed) != used.end()) continue;
                    used.push_back(parsed);
                    out += (first ? "" : "," + ws()) + key + ws() + ":" + ws() + value(depth + 1) + ws();
                    first = false;
                }
                return out + "}";
            }
        }
    }

private:
    int pick_range(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    std::string ws() {
        static const char* choices[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
        return choices[pick_range(0, 6)];
    }

    std::string string() {
        static const char* pieces[] = {"a", "B", "z", "t", "ts", "v", "\\\"", "\\\\", "\\/", "\\n", "\\t", "\\b",
                                       "\\f", "\\r", "\\u0001", "\\u001F", "\\u0041", "\\u00e9", "\xc3\xa9",
                                       "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\\ud83d\\ude00", "\\u20AC", "\x7f",
                                       " ", "_", "-", "0", "~", "\\u007f"};
        std::string out = "\"";
        const int n = pick_range(0, 6);
        for (int i = 0; i < n; ++i) out += pieces[pick_range(0, 29)];
        return out + "\"";
    }

    std::mt19937 rng_;
};

TEST(CanonicalJsonReference, MatchesPythonSortedCompactDump) {
    RandomJson gen(20240611);
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) texts.push_back(gen.value(0));
    std::string input;
    for (const auto& t : texts) {
        // One text per line: JSON whitespace may hold line feeds, so escape them for transport.
        std::string line;
        for (char c : t) line += (c == '\n') ? std::string("\\x0a") : std::string(1, c);
        input += line + "\n";
    }
    const std::string script =
        "import sys, json\n"
        "for line in sys.stdin.buffer.read().decode('utf-8').split('\\n')[:-1]:\n"
        "    text = line.replace('\\\\x0a', '\\n')\n"
        "    out = json.dumps(json.loads(text), sort_keys=True, separators=(',', ':'), ensure_ascii=False)\n"
        "    sys.stdout.buffer.write(out.encode('utf-8') + b'\\n')\n";
    const auto result = test::run_tool({"/usr/bin/python3", "-c", script}, input);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    std::istringstream lines(result.out);
    std::string expected;
    for (const auto& t : texts) {
        ASSERT_TRUE(std::getline(lines, expected));
        auto v = parse(t);
        ASSERT_TRUE(v.ok()) << t;
        EXPECT_EQ(canon(*v), expected) << "input: " << t;
    }
}

}  // namespace
}  // namespace zanur::canonical_json
