// Secure channel costs on the host: one handshake with and without stretching the password
// at the protocol's iteration count, and sealed-record throughput for 1 KiB and 64 KiB records.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "common/clock.hpp"
#include "vexo/channel/auth.hpp"
#include "vexo/channel/curve.hpp"
#include "vexo/channel/handshake.hpp"
#include "vexo/channel/labels.hpp"
#include "vexo/channel/records.hpp"

namespace {

using namespace zanur;
using namespace zanur::vexo;
using namespace zanur::vexo::channel;
using Bytes = std::vector<std::uint8_t>;

SecretKey filled(std::uint8_t v) {
    SecretKey k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = v;
    return k;
}

Bytes client_hello() {
    const PublicKey pub = channel::x25519_public(filled(0x21));
    Bytes hello = {1};
    hello.insert(hello.end(), pub.begin(), pub.end());
    hello.insert(hello.end(), 32, 0x55);
    return hello;
}

// ClientHello in, ServerHello out, the controller's proof checked.
void handshake(const std::shared_ptr<const HostIdentity>& id, std::shared_ptr<const PasswordVerifier> verifier,
               const Bytes& hello, RandomSource& random) {
    HandshakeState state;
    state.identity = id;
    state.verifier = std::move(verifier);
    auto server_hello = channel::accept_client_hello(state, hello, random);
    const SecretKey proof =
        channel::hmac_sha256_parts(state.verifier->key, {bytes_of(channel::labels::client_proof), state.transcript});
    Bytes body = {0};
    body.insert(body.end(), proof.data(), proof.data() + proof.size());
    auto outcome = channel::check_auth(state, body);
    benchmark::DoNotOptimize(server_hello);
    if (!outcome || !outcome->accepted) std::abort();
}

void BM_HostHandshake(benchmark::State& st) {
    OsRandom random;
    const auto id = std::make_shared<const HostIdentity>(channel::host_identity_from_seed(filled(7)));
    const auto verifier = std::make_shared<const PasswordVerifier>(*channel::make_verifier(bytes_of("pw"), random));
    const Bytes hello = client_hello();
    for (auto _ : st) handshake(id, verifier, hello, random);
}
BENCHMARK(BM_HostHandshake)->Unit(benchmark::kMicrosecond);

void BM_HostHandshakeWithPbkdf2(benchmark::State& st) {
    OsRandom random;
    const auto id = std::make_shared<const HostIdentity>(channel::host_identity_from_seed(filled(7)));
    const Bytes hello = client_hello();
    for (auto _ : st) {
        auto verifier = std::make_shared<const PasswordVerifier>(
            *channel::make_verifier(bytes_of("pw"), random, default_pbkdf2_iterations));
        handshake(id, verifier, hello, random);
    }
}
BENCHMARK(BM_HostHandshakeWithPbkdf2)->Unit(benchmark::kMillisecond);

void BM_Seal(benchmark::State& st) {
    ChannelKeys keys;
    keys.send_key = filled(3);
    const Bytes plain(static_cast<std::size_t>(st.range(0)), 0x42);
    for (auto _ : st) {
        auto sealed = channel::seal(keys, plain);
        benchmark::DoNotOptimize(sealed);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_Seal)->Arg(1024)->Arg(64 * 1024);

void BM_Open(benchmark::State& st) {
    ChannelKeys sender, receiver;
    sender.send_key = filled(3);
    receiver.receive_key = filled(3);
    const Bytes plain(static_cast<std::size_t>(st.range(0)), 0x42);
    const Bytes sealed = *channel::seal(sender, plain);
    for (auto _ : st) {
        receiver.receive_counter = 0;  // the same record again, as if it were the next one
        auto opened = channel::open(receiver, sealed);
        if (!opened) std::abort();
        benchmark::DoNotOptimize(opened);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * st.range(0));
}
BENCHMARK(BM_Open)->Arg(1024)->Arg(64 * 1024);

}  // namespace
