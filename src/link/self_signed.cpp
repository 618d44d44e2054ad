#include "link/self_signed.hpp"

#include <memory>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace zanur::link {

namespace {

template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Number = std::unique_ptr<BIGNUM, Freer<BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;
using KeyInfo = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Freer<PKCS8_PRIV_KEY_INFO_free>>;

// The DER bytes of `object` through its i2d function; empty when it cannot be encoded.
template <class T>
std::vector<std::uint8_t> der_of(T* object, int (*encode)(const T*, unsigned char**)) {
    const int length = encode(object, nullptr);
    if (length <= 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    unsigned char* p = bytes.data();
    if (encode(object, &p) != length) return {};
    return bytes;
}

bool set_serial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // a positive serial number
    Number serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
    return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool set_names(X509* cert, const std::string& name) {
    X509_NAME* subject = X509_get_subject_name(cert);
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()),
                                   -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert, subject) != 1)
        return false;
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    const std::string alt_name = "DNS:" + name;
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alt_name.c_str()));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

}  // namespace

Result<SelfSigned, std::string> make_self_signed(std::string_view name) {
    auto fail = [] { return err(std::string("génération du certificat : échec")); };
    Key key(EVP_EC_gen("P-256"));
    Certificate cert(X509_new());
    if (!key || !cert) return fail();
    constexpr long hour = 3600;
    constexpr long ten_years = 10L * 365 * 24 * hour;
    if (X509_set_version(cert.get(), X509_VERSION_3) != 1 || !set_serial(cert.get()) ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -hour) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), ten_years) || !set_names(cert.get(), std::string(name)) ||
        X509_set_pubkey(cert.get(), key.get()) != 1 || X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return fail();
    SelfSigned out;
    out.certificate_der = der_of<X509>(cert.get(), i2d_X509);
    KeyInfo info(EVP_PKEY2PKCS8(key.get()));
    if (info) out.private_key_der = der_of<PKCS8_PRIV_KEY_INFO>(info.get(), i2d_PKCS8_PRIV_KEY_INFO);
    if (out.certificate_der.empty() || out.private_key_der.empty()) return fail();
    return out;
}

}  // namespace zanur::link
