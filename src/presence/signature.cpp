#include "presence/signature.hpp"

#include "presence/base64url.hpp"
#include "presence/canonical_json.hpp"
#include "presence/ed25519.hpp"

namespace zanur::presence {

using canonical_json::Object;
using canonical_json::Value;

namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

Result<std::string, PresenceProtoError> text_of_object(Object covered) {
    covered.erase("sig");
    covered.erase("srv");
    std::string out(presence_signature_label);
    out.push_back('\0');
    if (!canonical_json::write(Value(std::move(covered)), out)) return err(PresenceProtoError::Malformed);
    return out;
}

}  // namespace

Result<std::string, PresenceProtoError> signature_text(const Value& value) {
    const Object* obj = value.as_object();
    if (!obj) return err(PresenceProtoError::Malformed);
    return text_of_object(*obj);
}

Result<void, PresenceProtoError> sign_message(Message& message, const Bytes32& seed) {
    Hello* hello = std::get_if<Hello>(&message);
    ConnectRequest* request = std::get_if<ConnectRequest>(&message);
    if (!hello && !request) return err(PresenceProtoError::Unsupported);
    auto text = text_of_object(to_json_object(message));
    if (!text) return err(text.error());
    auto sig = ed25519::sign(seed, as_bytes(*text));
    if (!sig) return err(PresenceProtoError::Malformed);
    if (hello)
        hello->sig = *sig;
    else
        request->sig = *sig;
    return {};
}

Result<void, PresenceProtoError> verify_signature(const ParsedMessage& parsed, const Bytes32& public_key) {
    const Value* sig_value = parsed.raw.find("sig");
    if (!sig_value || !sig_value->is_string()) return err(PresenceProtoError::BadSignature);
    auto sig_bytes = base64url_decode(*sig_value->as_string());
    if (!sig_bytes || sig_bytes->size() != 64) return err(PresenceProtoError::BadSignature);
    Bytes64 sig{};
    std::copy(sig_bytes->begin(), sig_bytes->end(), sig.begin());
    auto text = text_of_object(parsed.raw);
    if (!text) return err(PresenceProtoError::BadSignature);
    if (!ed25519::verify(public_key, as_bytes(*text), sig)) return err(PresenceProtoError::BadSignature);
    return {};
}

}  // namespace zanur::presence
