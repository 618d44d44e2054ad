#include "vexo/messages/files.hpp"

#include <array>

#include "common/bytes.hpp"
#include "vexo/messages/message_code.hpp"

namespace zanur::vexo::messages::files {

namespace json = boost::json;
using messages::as_string;
using messages::as_unsigned;
using messages::JsonWriter;
using messages::member;

namespace {

constexpr std::string_view kText = "texte attendu";
constexpr std::string_view kZeroLength = "longueur nulle";
constexpr std::string_view kInteger = "entier invalide";
constexpr std::string_view kUnknownOp = "opération inconnue";
constexpr std::string_view kUnknownMessage = "message de fichier inconnu";
constexpr std::string_view kShortWriteData = "fsWriteData trop court";
constexpr std::string_view kOutOfRange = "taille hors bornes";

constexpr std::array<std::string_view, 10> kErrorTexts = {"notFound", "alreadyExists", "invalidPath", "denied",
                                                          "disabled", "tooLarge",      "busy",        "badRequest",
                                                          "io",       "quota"};

// Reading one member; the first fault becomes the decoder's error.
struct Reader {
    const json::object& o;
    std::optional<std::string_view> fault;

    std::uint64_t integer(std::string_view key, std::uint64_t max) {
        auto v = as_unsigned(member(o, key));
        if (!v || *v > max) {
            fail(kInteger);
            return 0;
        }
        return *v;
    }
    std::string text(std::string_view key) {
        auto s = as_string(member(o, key));
        if (!s) {
            fail(kText);
            return {};
        }
        return std::string(*s);
    }
    void fail(std::string_view t) {
        if (!fault) fault = t;
    }
    bool ok() const { return !fault; }
};

Result<Bytes, VexoError> reply(std::uint32_t id, bool ok, auto&& rest) {
    JsonWriter w;
    w.begin_object().key("id").u64(id).key("ok").boolean(ok);
    rest(w);
    w.end_object();
    return std::move(w).finish();
}

}  // namespace

std::string_view wire_text(FileErrorCode code) { return kErrorTexts[static_cast<std::size_t>(code) % 10]; }

Result<FileRequest, VexoError> decode_request(std::uint8_t code, std::span<const std::uint8_t> body) {
    // The write data (67) is binary: decode_write_data reads it.
    if (!is_file_request(code) || code == code_byte(MessageCode::FileWriteData))
        return err(VexoError::protocol(kUnknownMessage));
    auto parsed = messages::parse_json_object(body);
    if (!parsed) return err(parsed.error());
    Reader r{*parsed, std::nullopt};
    const auto id = static_cast<std::uint32_t>(r.integer("id", 0xFFFF'FFFFu));
    if (!r.ok()) return err(VexoError::protocol(*r.fault));

    auto done = [&](FileRequest req) -> Result<FileRequest, VexoError> {
        if (!r.ok()) return err(VexoError::protocol(*r.fault));
        return req;
    };
    switch (code) {
        case code_byte(MessageCode::FileList): {
            std::string path = r.text("path");
            return done(request::List{id, std::move(path)});
        }
        case code_byte(MessageCode::FileRead): {
            std::string path = r.ok() ? r.text("path") : std::string{};
            const std::uint64_t offset = r.ok() ? r.integer("offset", max_file_offset) : 0;
            const std::uint64_t length = r.ok() ? r.integer("length", max_read_length) : 0;
            if (r.ok() && length == 0) r.fail(kZeroLength);
            return done(request::Read{id, std::move(path), offset, static_cast<std::uint32_t>(length)});
        }
        case code_byte(MessageCode::FileWrite): {
            std::string path = r.text("path");
            const std::uint64_t size = r.ok() ? r.integer("size", max_file_offset) : 0;
            const bool overwrite = messages::is_true(member(*parsed, "overwrite"));
            std::optional<std::uint64_t> resume;
            if (r.ok() && !messages::is_absent_or_null(member(*parsed, "resumeFrom")))
                resume = r.integer("resumeFrom", max_file_offset);
            return done(request::Write{id, std::move(path), size, overwrite, resume});
        }
        case code_byte(MessageCode::FileWriteEnd):
            return done(request::WriteEnd{id});
        default: {  // MessageCode::FileOp
            std::string path = r.text("path");
            std::string name = r.ok() ? r.text("name") : std::string{};
            if (!r.ok()) return err(VexoError::protocol(*r.fault));
            const auto op = as_string(member(*parsed, "op"));
            request::Op out{id, std::move(path), std::move(name), request::FileOp::Mkdir, {}};
            if (op == "mkdir") out.op = request::FileOp::Mkdir;
            else if (op == "delete") out.op = request::FileOp::Delete;
            else if (op == "rename") {
                out.op = request::FileOp::Rename;
                out.new_name = r.text("newName");
            } else {
                r.fail(kUnknownOp);
            }
            return done(std::move(out));
        }
    }
}

Result<WriteData, VexoError> decode_write_data(std::span<const std::uint8_t> body) {
    if (body.size() < 4) return err(VexoError::protocol(kShortWriteData));
    return WriteData{big_endian::get_u32(body.data()), body.subspan(4)};
}

Result<Bytes, VexoError> encode_ok(std::uint32_t id) {
    return reply(id, true, [](JsonWriter&) {});
}

Result<Bytes, VexoError> encode_error(std::uint32_t id, FileErrorCode code) {
    return reply(id, false, [&](JsonWriter& w) { w.key("err").string(wire_text(code)); });
}

Result<Bytes, VexoError> encode_written(std::uint32_t id, std::uint64_t count) {
    return reply(id, true, [&](JsonWriter& w) { w.key("w").u64(count); });
}

Result<Bytes, VexoError> encode_resume_at(std::uint32_t id, std::uint64_t offset) {
    return reply(id, true, [&](JsonWriter& w) { w.key("resumeAt").u64(offset); });
}

Result<Bytes, VexoError> encode_listing(std::uint32_t id, std::span<const FileEntry> entries, bool more,
                                        const ListingExtras& extras) {
    return reply(id, true, [&](JsonWriter& w) {
        w.key("entries").begin_array();
        for (const FileEntry& e : entries) {
            w.begin_object().key("n").string(e.name).key("d").boolean(e.is_dir);
            w.key("s").u64(e.size).key("m").i64(e.modified_ms).end_object();
        }
        w.end_array();
        w.key("more").boolean(more);
        if (extras.root) w.key("root").string(*extras.root);
        if (extras.sep) w.key("sep").string(*extras.sep);
        if (extras.drives) w.key("drives").boolean(true);
        if (extras.home) w.key("home").string(*extras.home);
        if (extras.max_file) w.key("maxFile").u64(*extras.max_file);
    });
}

Result<Bytes, VexoError> encode_read_data(std::uint32_t id, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (offset > 0xFFFF'FFFFu) return err(VexoError::protocol(kOutOfRange));
    Bytes out;
    out.reserve(8 + data.size());
    big_endian::put_u32(out, id);
    big_endian::put_u32(out, static_cast<std::uint32_t>(offset));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace zanur::vexo::messages::files
