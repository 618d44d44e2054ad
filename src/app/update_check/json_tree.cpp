#include "app/update_check/json_tree.hpp"

#include <algorithm>
#include <set>

#include <boost/json/basic_parser_impl.hpp>

namespace zanur::update_check {

namespace json = boost::json;

const JsonNode* JsonNode::find(std::string_view key) const {
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return &children[i];
    return nullptr;
}

bool JsonNode::has_repeated_key() const {
    std::set<std::string_view> seen;
    for (const auto& k : keys)
        if (!seen.insert(k).second) return true;
    return false;
}

namespace {

// Builds the tree from the parser's events; the open arrays and objects are on a stack.
struct TreeBuilder {
    std::vector<JsonNode> stack;
    std::vector<std::string> pending_key;  // per open object: the key of the next value
    std::string text;                      // a string or key read in parts
    JsonNode root;
    bool done = false;

    void add(JsonNode node) {
        if (stack.empty()) {
            root = std::move(node);
            done = true;
            return;
        }
        JsonNode& parent = stack.back();
        if (parent.kind == JsonNode::Kind::Object) {
            parent.keys.push_back(std::move(pending_key.back()));
            pending_key.back().clear();
        }
        parent.children.push_back(std::move(node));
    }
    static JsonNode of(JsonNode::Kind kind) {
        JsonNode n;
        n.kind = kind;
        return n;
    }
};

struct Handler {
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    TreeBuilder b;
    using ec_t = boost::system::error_code;

    bool on_document_begin(ec_t&) { return true; }
    bool on_document_end(ec_t&) { return true; }
    bool on_array_begin(ec_t&) {
        b.stack.push_back(TreeBuilder::of(JsonNode::Kind::Array));
        return true;
    }
    bool on_array_end(std::size_t, ec_t&) {
        JsonNode n = std::move(b.stack.back());
        b.stack.pop_back();
        b.add(std::move(n));
        return true;
    }
    bool on_object_begin(ec_t&) {
        b.stack.push_back(TreeBuilder::of(JsonNode::Kind::Object));
        b.pending_key.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, ec_t&) {
        JsonNode n = std::move(b.stack.back());
        b.stack.pop_back();
        b.pending_key.pop_back();
        b.add(std::move(n));
        return true;
    }
    bool on_string_part(std::string_view s, std::size_t, ec_t&) {
        b.text += s;
        return true;
    }
    bool on_string(std::string_view s, std::size_t, ec_t&) {
        JsonNode n = TreeBuilder::of(JsonNode::Kind::String);
        n.text = std::move(b.text) + std::string(s);
        b.text.clear();
        b.add(std::move(n));
        return true;
    }
    bool on_key_part(std::string_view s, std::size_t, ec_t&) {
        b.text += s;
        return true;
    }
    bool on_key(std::string_view s, std::size_t, ec_t&) {
        b.pending_key.back() = std::move(b.text) + std::string(s);
        b.text.clear();
        return true;
    }
    bool on_number_part(std::string_view, ec_t&) { return true; }
    bool on_int64(std::int64_t v, std::string_view, ec_t&) {
        if (v >= 0) {
            JsonNode n = TreeBuilder::of(JsonNode::Kind::Unsigned);
            n.number = static_cast<std::uint64_t>(v);
            b.add(std::move(n));
        } else {
            b.add(TreeBuilder::of(JsonNode::Kind::Negative));
        }
        return true;
    }
    bool on_uint64(std::uint64_t v, std::string_view, ec_t&) {
        JsonNode n = TreeBuilder::of(JsonNode::Kind::Unsigned);
        n.number = v;
        b.add(std::move(n));
        return true;
    }
    bool on_double(double, std::string_view, ec_t&) {
        b.add(TreeBuilder::of(JsonNode::Kind::Other));
        return true;
    }
    bool on_bool(bool v, ec_t&) {
        JsonNode n = TreeBuilder::of(JsonNode::Kind::Bool);
        n.boolean = v;
        b.add(std::move(n));
        return true;
    }
    bool on_null(ec_t&) {
        b.add(TreeBuilder::of(JsonNode::Kind::Null));
        return true;
    }
    bool on_comment_part(std::string_view, ec_t&) { return true; }
    bool on_comment(std::string_view, ec_t&) { return true; }
};

}  // namespace

Result<JsonNode, std::string> parse_json_tree(std::string_view text) {
    json::basic_parser<Handler> parser{json::parse_options{}};
    boost::system::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) return err(ec.message());
    if (used < text.size()) return err(std::string("texte après la valeur JSON"));
    if (!parser.handler().b.done) return err(std::string("texte JSON incomplet"));
    return std::move(parser.handler().b.root);
}

}  // namespace zanur::update_check
