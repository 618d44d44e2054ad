#include "vexo/messages/files.hpp"

#include <gtest/gtest.h>

#include "vexo/messages/json_check_support.hpp"

namespace zanur::vexo::messages::files {
namespace {

using testing::bytes_of;
using testing::text_of;
namespace rq = request;

std::string decode_error(std::uint8_t code, std::string_view json) {
    auto r = decode_request(code, bytes_of(json));
    if (r) return "ok";
    EXPECT_EQ(r.error().kind, VexoErrorKind::Protocol);
    return std::string(r.error().text);
}

TEST(DecodeFileRequest, EachRequestKind) {
    struct Case {
        std::uint8_t code;
        std::string_view json;
        FileRequest want;
    };
    const Case cases[] = {
        {64, R"({"id":0,"path":"/"})", rq::List{0, "/"}},
        {64, R"({"id":4294967295,"path":"/C:/x","extra":[1]})", rq::List{4294967295u, "/C:/x"}},
        {65, R"({"id":1,"path":"/f","offset":2147483647,"length":131072})", rq::Read{1, "/f", 2147483647, 131072}},
        {66, R"({"id":2,"path":"/f","size":0})", rq::Write{2, "/f", 0, false, std::nullopt}},
        {66, R"({"id":2,"path":"/f","size":2147483647,"overwrite":true,"resumeFrom":10})",
         rq::Write{2, "/f", 2147483647, true, 10}},
        {66, R"({"id":2,"path":"/f","size":5,"overwrite":"yes","resumeFrom":null})",
         rq::Write{2, "/f", 5, false, std::nullopt}},
        {68, R"({"id":9})", rq::WriteEnd{9}},
        {69, R"({"id":3,"path":"/d","name":"n","op":"mkdir"})", rq::Op{3, "/d", "n", rq::FileOp::Mkdir, ""}},
        {69, R"({"id":3,"path":"/d","name":"n","op":"delete","newName":"ignored"})",
         rq::Op{3, "/d", "n", rq::FileOp::Delete, ""}},
        {69, R"({"id":3,"path":"/d","name":"n","op":"rename","newName":"m"})",
         rq::Op{3, "/d", "n", rq::FileOp::Rename, "m"}},
    };
    for (const auto& c : cases) {
        auto r = decode_request(c.code, bytes_of(c.json));
        ASSERT_TRUE(r) << c.json << ": " << r.error().text;
        EXPECT_EQ(*r, c.want) << c.json;
    }
}

TEST(DecodeFileRequest, RefusalsInDecodingOrder) {
    struct Case {
        std::uint8_t code;
        std::string_view json;
        std::string_view error;
    };
    const Case cases[] = {
        {67, R"({"id":1})", "message de fichier inconnu"},
        {70, R"({"id":1})", "message de fichier inconnu"},
        {63, "\xFF", "message de fichier inconnu"},
        {64, "\xFF", "UTF-8 invalide"},
        {64, "{", "JSON invalide"},
        {64, "[]", "corps JSON attendu"},
        {64, R"({"path":"/"})", "entier invalide"},
        {64, R"({"id":4294967296,"path":"/"})", "entier invalide"},
        {64, R"({"id":"7","path":"/"})", "entier invalide"},
        {64, R"({"id":-1,"path":"/"})", "entier invalide"},
        {64, R"({"id":1.0,"path":"/"})", "entier invalide"},
        {64, R"({"id":null,"path":"/"})", "entier invalide"},
        {64, R"({"id":1})", "texte attendu"},
        {64, R"({"id":1,"path":5})", "texte attendu"},
        {65, R"({"id":1,"path":"/f","offset":0,"length":0})", "longueur nulle"},
        {65, R"({"id":1,"path":"/f","offset":0,"length":131073})", "entier invalide"},
        {65, R"({"id":1,"path":"/f","offset":2147483648,"length":1})", "entier invalide"},
        {65, R"({"id":1,"offset":0,"length":0})", "texte attendu"},   // path is read first
        {65, R"({"id":1,"path":"/f","length":1})", "entier invalide"},
        {66, R"({"id":1,"path":"/f"})", "entier invalide"},
        {66, R"({"id":1,"path":"/f","size":2147483648})", "entier invalide"},
        {66, R"({"id":1,"path":"/f","size":1,"resumeFrom":-1})", "entier invalide"},
        {66, R"({"id":1,"path":"/f","size":1,"resumeFrom":1.5})", "entier invalide"},
        {66, R"({"id":1,"path":"/f","size":1,"resumeFrom":"0"})", "entier invalide"},
        {68, R"({})", "entier invalide"},
        {69, R"({"id":1,"path":"/d","name":"n","op":"MKDIR"})", "opération inconnue"},
        {69, R"({"id":1,"path":"/d","name":"n"})", "opération inconnue"},
        {69, R"({"id":1,"path":"/d","name":"n","op":1})", "opération inconnue"},
        {69, R"({"id":1,"path":"/d","name":"n","op":"rename"})", "texte attendu"},
        {69, R"({"id":1,"path":"/d","op":"delete"})", "texte attendu"},
        {69, R"({"id":1,"name":"n","op":"delete"})", "texte attendu"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.code, c.json), c.error) << int(c.code) << " " << c.json;
}

TEST(WriteData, IdAndView) {
    const Bytes body{0, 0, 1, 0, 'a', 'b'};
    auto r = decode_write_data(body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, 256u);
    EXPECT_EQ(r->data.size(), 2u);
    EXPECT_EQ(r->data.data(), body.data() + 4);
    auto empty = decode_write_data(Bytes{0, 0, 0, 7});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->data.empty());
    EXPECT_EQ(decode_write_data(Bytes{0, 0, 0}).error(), VexoError::protocol("fsWriteData trop court"));
}

TEST(FileReplies, ExactBytesThatReadBack) {
    const std::vector<FileEntry> entries = {
        {"a \"b\".txt", false, 12, -5},
        {"Dossier é", true, 0, 1700000000000},
    };
    ListingExtras all{"/", "\\", true, "/C:/Users/ana", 2147483647};
    ListingExtras no_drives{std::nullopt, "/", false, std::nullopt, std::nullopt};
    const std::pair<Result<Bytes, VexoError>, std::string_view> cases[] = {
        {encode_ok(4), R"({"id":4,"ok":true})"},
        {encode_error(3, FileErrorCode::Quota), R"({"id":3,"ok":false,"err":"quota"})"},
        {encode_error(3, FileErrorCode::NotFound), R"({"id":3,"ok":false,"err":"notFound"})"},
        {encode_error(0, FileErrorCode::BadRequest), R"({"id":0,"ok":false,"err":"badRequest"})"},
        {encode_written(4294967295u, 18446744073709551615ull), R"({"id":4294967295,"ok":true,"w":18446744073709551615})"},
        {encode_resume_at(1, 4096), R"({"id":1,"ok":true,"resumeAt":4096})"},
        {encode_listing(5, {}, false, {}), R"({"id":5,"ok":true,"entries":[],"more":false})"},
        {encode_listing(5, entries, true, all),
         R"({"id":5,"ok":true,"entries":[{"n":"a \"b\".txt","d":false,"s":12,"m":-5},)"
         R"({"n":"Dossier é","d":true,"s":0,"m":1700000000000}],"more":true,"root":"/","sep":"\\","drives":true,)"
         R"("home":"/C:/Users/ana","maxFile":2147483647})"},
        {encode_listing(6, {}, false, no_drives), R"({"id":6,"ok":true,"entries":[],"more":false,"sep":"/"})"},
    };
    for (const auto& [r, want] : cases) {
        ASSERT_TRUE(r) << want;
        EXPECT_EQ(text_of(*r), want);
        EXPECT_EQ(testing::python_reread(*r), std::string(want));
    }
    const std::string_view texts[] = {"notFound", "alreadyExists", "invalidPath", "denied", "disabled",
                                      "tooLarge", "busy",          "badRequest",  "io",     "quota"};
    for (std::uint8_t i = 0; i < 10; ++i) EXPECT_EQ(wire_text(static_cast<FileErrorCode>(i)), texts[i]);
}

TEST(FileReplies, ListingWithANameThatIsNotUtf8IsNotSent) {
    const std::vector<FileEntry> entries = {{"bad\xFF", false, 0, 0}};
    EXPECT_EQ(encode_listing(1, entries, false, {}).error(), VexoError::protocol("JSON non sérialisable"));
}

TEST(ReadData, OffsetMustFitIn32Bits) {
    EXPECT_EQ(*encode_read_data(1, 0xFFFFFFFFu, Bytes{9}), (Bytes{0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 9}));
    EXPECT_EQ(encode_read_data(1, 4294967296ull, Bytes{}).error(), VexoError::protocol("taille hors bornes"));
}

}  // namespace
}  // namespace zanur::vexo::messages::files
