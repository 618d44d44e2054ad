// One DTLS 1.2 connection over OpenSSL, fed and drained through memory: datagrams in, datagrams
// out, application data both ways. The far side's certificate must hash to the fingerprint its
// offer announced, or the connection fails: that check is what ties the connection to the
// signalling the session protected.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "vexo-webrtc/crypto_provider.hpp"

struct ssl_st;
struct ssl_ctx_st;

namespace zanur::webrtc {

enum class DtlsRole { Client, Server };

struct ExpectedFingerprint {
    std::string algorithm;  // "sha-256", "sha-1", "sha-384", "sha-512"
    Bytes digest;
};

class DtlsTransport {
public:
    // mtu: 1,150 unless given. An error text when OpenSSL refuses the configuration.
    static Result<std::unique_ptr<DtlsTransport>, std::string> create(const DtlsCertificate& certificate,
                                                                      DtlsRole role, ExpectedFingerprint expected,
                                                                      std::optional<std::size_t> mtu = std::nullopt);
    ~DtlsTransport();
    DtlsTransport(const DtlsTransport&) = delete;
    DtlsTransport& operator=(const DtlsTransport&) = delete;

    std::string_view debug_name() const { return "DtlsSession"; }
    DtlsRole role() const { return role_; }
    // The client sends its first flight; the server waits for it.
    void start();
    void handle_datagram(std::span<const std::uint8_t> datagram);
    void handle_timeout();
    // How long until the retransmission timer wants handle_timeout, while it runs.
    std::optional<std::chrono::milliseconds> timeout_in() const;
    bool send(std::span<const std::uint8_t> data);

    std::optional<Bytes> pop_datagram();
    std::optional<Bytes> pop_application_data();

    bool is_active() const { return established_ && !failed_ && !closed_; }
    bool established() const { return established_; }
    bool failed() const { return failed_; }
    bool closed_by_peer() const { return closed_; }
    const std::string& error() const { return error_; }
    // 0xFEFD for DTLS 1.2 once known.
    std::optional<std::uint16_t> version() const;

    // What the BIO hands OpenSSL and takes from it.
    std::deque<Bytes> incoming;
    std::deque<Bytes> outgoing;
    std::size_t mtu = 1150;

private:
    DtlsTransport(DtlsRole role, ExpectedFingerprint expected);
    void drive();
    void fail(std::string text);

    DtlsRole role_;
    ExpectedFingerprint expected_;
    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    std::deque<Bytes> application_;
    bool started_ = false;
    bool established_ = false;
    bool failed_ = false;
    bool closed_ = false;
    std::string error_;
};

}  // namespace zanur::webrtc
