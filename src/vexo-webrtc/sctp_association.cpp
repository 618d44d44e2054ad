#include "vexo-webrtc/sctp_association.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include <arpa/inet.h>
#include <usrsctp.h>

#include "common/runtime_library.hpp"

namespace zanur::webrtc {
namespace {

constexpr std::uint32_t ppid_binary = 53;
constexpr std::uint32_t ppid_binary_empty = 57;

// usrsctp keeps process-wide state and calls back into whichever association a packet or
// timer belongs to: every call into it holds this lock, and the hooks run under it.
std::recursive_mutex& library_lock() {
    static std::recursive_mutex lock;
    return lock;
}

int output_hook(void* address, void* buffer, std::size_t length, std::uint8_t, std::uint8_t) {
    static_cast<SctpAssociation*>(address)->queue_packet(buffer, length);
    return 0;
}

// Messages and notifications arrive through this hook, inside the call that fed the packet or
// advanced the timers; usrsctp hands over the buffer, which is ours to free.
int receive_hook(struct socket*, union sctp_sockstore, void* data, std::size_t length, struct sctp_rcvinfo info,
                 int flags, void* ulp_info) {
    if (ulp_info && data) static_cast<SctpAssociation*>(ulp_info)->on_receive(data, length, info.rcv_sid, info.rcv_ppid, flags);
    std::free(data);
    return 1;
}

int send_space_hook(struct socket*, std::uint32_t free_bytes, void* ulp_info) {
    if (ulp_info) static_cast<SctpAssociation*>(ulp_info)->note_free_space(free_bytes);
    return 0;
}

// Every usrsctp function the associations call, one list for the table and its lookup.
#define ZANUR_USRSCTP_ENTRIES(X)                                                                            \
    X(usrsctp_init_nothreads) X(usrsctp_sysctl_set_sctp_ecn_enable)                                         \
    X(usrsctp_sysctl_set_sctp_delayed_sack_time_default) X(usrsctp_sysctl_set_sctp_blackhole)              \
    X(usrsctp_get_stat) X(usrsctp_register_address) X(usrsctp_deregister_address) X(usrsctp_socket)        \
    X(usrsctp_set_non_blocking) X(usrsctp_setsockopt) X(usrsctp_getsockopt) X(usrsctp_bind)                \
    X(usrsctp_connect) X(usrsctp_close) X(usrsctp_conninput) X(usrsctp_handle_timers) X(usrsctp_sendv)

struct Usrsctp {
#define ZANUR_USRSCTP_MEMBER(name) decltype(&::name) name = nullptr;
    ZANUR_USRSCTP_ENTRIES(ZANUR_USRSCTP_MEMBER)
#undef ZANUR_USRSCTP_MEMBER
};

// The library is opened by the first association (an idle host runs no data channel).
std::optional<Usrsctp> open_usrsctp() {
    RuntimeLibrary library(ZANUR_USRSCTP_LIBRARY);
    Usrsctp u;
    bool ok = true;
#define ZANUR_USRSCTP_BIND(name) ok = library.bind(u.name, ZANUR_SYMBOL_NAME(name)) && ok;
    ZANUR_USRSCTP_ENTRIES(ZANUR_USRSCTP_BIND)
#undef ZANUR_USRSCTP_BIND
    if (!ok) return std::nullopt;
    return u;
}

// The library's timers are shared by every association: each caller advances them by the time
// since the last caller did. Without the library (`sctp` empty) no association gets a socket.
struct Library {
    std::optional<Usrsctp> sctp;
    std::chrono::steady_clock::time_point last_timers{};
};

Library& library() {
    static Library lib = [] {
        Library l{open_usrsctp(), std::chrono::steady_clock::now()};
        if (l.sctp) {
            l.sctp->usrsctp_init_nothreads(0, output_hook, nullptr);
            l.sctp->usrsctp_sysctl_set_sctp_ecn_enable(0);
            l.sctp->usrsctp_sysctl_set_sctp_delayed_sack_time_default(20);
            l.sctp->usrsctp_sysctl_set_sctp_blackhole(2);
        }
        return l;
    }();
    return lib;
}

// The entries, where an association has a socket (so the library is open).
const Usrsctp& sctp() { return *library().sctp; }

sockaddr_conn conn_address(void* owner, std::uint16_t port) {
    sockaddr_conn a{};
    a.sconn_family = AF_CONN;
    a.sconn_port = htons(port);
    a.sconn_addr = owner;
    return a;
}

}  // namespace

std::uint64_t sctp_retransmission_timeouts() {
    std::lock_guard lock(library_lock());
    if (!library().sctp) return 0;
    sctpstat stat{};
    sctp().usrsctp_get_stat(&stat);
    return stat.sctps_timodata;
}

SctpAssociation::SctpAssociation(std::uint16_t local_port, std::uint16_t remote_port)
    : local_port_(local_port), remote_port_(remote_port) {
    std::lock_guard lock(library_lock());
    if (!library().sctp) return;  // no socket: the association is not valid()
    sctp().usrsctp_register_address(this);
    socket_ = sctp().usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, receive_hook, send_space_hook, 1, this);
    if (!socket_) return;
    sctp().usrsctp_set_non_blocking(socket_, 1);
    linger lg{1, 0};
    sctp().usrsctp_setsockopt(socket_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    const int size = static_cast<int>(send_buffer_);
    sctp().usrsctp_setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sctp().usrsctp_setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // The buffered amount is counted against the size the library really gave the send buffer.
    int actual = 0;
    socklen_t actual_len = sizeof actual;
    if (sctp().usrsctp_getsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &actual, &actual_len) == 0 && actual > 0) {
        send_buffer_ = static_cast<std::size_t>(actual);
    }

    sctp_assoc_value reset{};
    reset.assoc_id = SCTP_ALL_ASSOC;
    reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
    sctp().usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, &reset, sizeof reset);
    const int on = 1;
    sctp().usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_NODELAY, &on, sizeof on);
    sctp().usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, &on, sizeof on);
    for (std::uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SENDER_DRY_EVENT, SCTP_SHUTDOWN_EVENT}) {
        sctp_event ev{};
        ev.se_assoc_id = SCTP_ALL_ASSOC;
        ev.se_type = type;
        ev.se_on = 1;
        sctp().usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_EVENT, &ev, sizeof ev);
    }
    sctp_initmsg init{};
    init.sinit_num_ostreams = 1024;
    init.sinit_max_instreams = 1024;
    sctp().usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_INITMSG, &init, sizeof init);
    auto local = conn_address(this, local_port_);
    if (sctp().usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        sctp().usrsctp_close(socket_);
        socket_ = nullptr;
    }
}

SctpAssociation::~SctpAssociation() {
    std::lock_guard lock(library_lock());
    if (!library().sctp) return;
    if (socket_) sctp().usrsctp_close(socket_);
    sctp().usrsctp_deregister_address(this);
}

void SctpAssociation::connect() {
    std::lock_guard lock(library_lock());
    if (!socket_) return;
    auto remote = conn_address(this, remote_port_);
    // Non-blocking: EINPROGRESS is the normal answer.
    sctp().usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    // A path MTU that fits inside DTLS and UDP on any path, with discovery off.
    sctp_paddrparams params{};
    std::memcpy(&params.spp_address, &remote, sizeof remote);
    params.spp_flags = SPP_PMTUD_DISABLE;
    params.spp_pathmtu = 1200;
    sctp().usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, &params, sizeof params);
}

void SctpAssociation::handle_packet(std::span<const std::uint8_t> packet) {
    std::lock_guard lock(library_lock());
    if (!socket_) return;
    sctp().usrsctp_conninput(this, packet.data(), packet.size(), 0);
}

void SctpAssociation::handle_timers(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(library_lock());
    Library& lib = library();
    if (lib.sctp && now > lib.last_timers) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lib.last_timers);
        if (elapsed.count() > 0) {
            sctp().usrsctp_handle_timers(static_cast<std::uint32_t>(elapsed.count()));
            lib.last_timers += elapsed;
        }
    }
}

bool SctpAssociation::send(std::uint16_t stream, std::span<const std::uint8_t> data, bool ordered,
                           std::optional<std::uint16_t> max_retransmissions) {
    std::lock_guard lock(library_lock());
    if (!socket_ || !up_ || down_) return false;
    sctp_sendv_spa spa{};
    spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
    spa.sendv_sndinfo.snd_sid = stream;
    spa.sendv_sndinfo.snd_flags = static_cast<std::uint16_t>(SCTP_EOR | (ordered ? 0 : SCTP_UNORDERED));
    spa.sendv_sndinfo.snd_ppid = htonl(data.empty() ? ppid_binary_empty : ppid_binary);
    if (max_retransmissions) {
        spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
        spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
        spa.sendv_prinfo.pr_value = *max_retransmissions;
    }
    // An empty message travels as one zero byte with its own protocol identifier.
    static const std::uint8_t zero = 0;
    const void* bytes = data.empty() ? &zero : data.data();
    const std::size_t length = data.empty() ? 1 : data.size();
    const auto sent = sctp().usrsctp_sendv(socket_, bytes, length, nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
    if (sent < 0) return false;
    buffered_ += length;
    return true;
}

void SctpAssociation::close_stream(std::uint16_t stream) {
    std::lock_guard lock(library_lock());
    if (!socket_ || !up_) return;
    std::vector<std::uint8_t> storage(sizeof(sctp_reset_streams) + sizeof(std::uint16_t));
    auto* reset = reinterpret_cast<sctp_reset_streams*>(storage.data());
    reset->srs_assoc_id = SCTP_ALL_ASSOC;
    reset->srs_flags = SCTP_STREAM_RESET_OUTGOING;
    reset->srs_number_streams = 1;
    reset->srs_stream_list[0] = stream;
    sctp().usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, reset, static_cast<socklen_t>(storage.size()));
}

std::size_t SctpAssociation::buffered_amount() const {
    std::lock_guard lock(library_lock());
    return buffered_;
}

void SctpAssociation::queue_packet(const void* data, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    packets_.emplace_back(p, p + length);
}

void SctpAssociation::note_free_space(std::uint32_t free_bytes) {
    buffered_ = free_bytes >= send_buffer_ ? 0 : send_buffer_ - free_bytes;
}

std::optional<std::vector<std::uint8_t>> SctpAssociation::pop_packet() {
    std::lock_guard lock(library_lock());
    if (packets_.empty()) return std::nullopt;
    auto p = std::move(packets_.front());
    packets_.pop_front();
    return p;
}

std::optional<SctpEvent> SctpAssociation::pop_event() {
    std::lock_guard lock(library_lock());
    if (events_.empty()) return std::nullopt;
    auto e = std::move(events_.front());
    events_.pop_front();
    return e;
}

void SctpAssociation::on_receive(const void* data, std::size_t length, std::uint16_t stream, std::uint32_t ppid,
                                 int flags) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (flags & MSG_NOTIFICATION) {
        read_notification(bytes, length);
        return;
    }
    partial_.insert(partial_.end(), bytes, bytes + length);
    if (!(flags & MSG_EOR)) return;
    SctpMessage message{stream, std::move(partial_)};
    partial_.clear();
    const std::uint32_t id = ntohl(ppid);
    if (id == ppid_binary_empty || id == 56) message.data.clear();  // the one byte of an empty message
    events_.push_back(std::move(message));
}

void SctpAssociation::read_notification(const std::uint8_t* data, std::size_t length) {
    if (length < sizeof(std::uint16_t) * 2 + sizeof(std::uint32_t)) return;
    const auto* n = reinterpret_cast<const sctp_notification*>(data);
    switch (n->sn_header.sn_type) {
        case SCTP_ASSOC_CHANGE:
            if (n->sn_assoc_change.sac_state == SCTP_COMM_UP) {
                if (!up_) events_.push_back(SctpUp{});
                up_ = true;
            } else if (n->sn_assoc_change.sac_state == SCTP_COMM_LOST ||
                       n->sn_assoc_change.sac_state == SCTP_SHUTDOWN_COMP ||
                       n->sn_assoc_change.sac_state == SCTP_CANT_STR_ASSOC) {
                if (!down_) events_.push_back(SctpDown{});
                down_ = true;
            }
            break;
        case SCTP_SHUTDOWN_EVENT:
            if (!down_) events_.push_back(SctpDown{});
            down_ = true;
            break;
        case SCTP_SENDER_DRY_EVENT:
            buffered_ = 0;
            break;
        case SCTP_STREAM_RESET_EVENT: {
            const auto& r = n->sn_strreset_event;
            if (!(r.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN)) break;
            if (r.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) break;
            const std::size_t count = (r.strreset_length - sizeof(sctp_stream_reset_event)) / sizeof(std::uint16_t);
            for (std::size_t i = 0; i < count; ++i) events_.push_back(SctpStreamClosed{r.strreset_stream_list[i]});
            break;
        }
        default:
            break;
    }
}

}  // namespace zanur::webrtc
