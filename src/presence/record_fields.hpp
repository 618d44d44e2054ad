// Internal: the field list of every presence record and the readers and writers of each value
// kind, shared by the message encoder and decoder. Not for use outside this module.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "presence/base64url.hpp"
#include "presence/canonical_json.hpp"
#include "presence/identifiers.hpp"
#include "presence/messages.hpp"

namespace zanur::presence::fields {

using canonical_json::Array;
using canonical_json::Object;
using canonical_json::Value;

// How a text field is checked on reading.
struct AsText {};
struct AsDeviceId {};
struct AsShortId {};

template <class T>
concept Enumeration = std::is_enum_v<T>;

template <class T>
concept Width = std::same_as<T, std::uint8_t> || std::same_as<T, std::uint16_t> || std::same_as<T, std::uint32_t> ||
                std::same_as<T, std::uint64_t>;

template <class T>
concept Record = std::same_as<T, Addr> || std::same_as<T, RelayInfo> || std::same_as<T, RelayQuota> ||
                 std::same_as<T, WolIface>;

// ---- field lists, in declaration order ----

template <class V> void describe(V& v, Addr& m) {
    v.required("kind", m.kind);
    v.required("ip", m.ip);
    v.required("port", m.port);
}
template <class V> void describe(V& v, Welcome& m) {
    v.required("v", m.v);
    v.required("server_nonce", m.server_nonce);
    v.required("server_time", m.server_time);
    v.required("observed_ip", m.observed_ip);
    v.required("versions", m.versions);
    v.required("max_frame", m.max_frame);
    v.required("ping_interval", m.ping_interval);
}
template <class V> void describe(V& v, Hello& m) {
    v.required("v", m.v);
    v.required("id", m.id, AsDeviceId{});
    v.required("pk", m.pk);
    v.required("ver", m.ver);
    v.required("caps", m.caps);
    v.required("addrs", m.addrs);
    v.required("server_nonce", m.server_nonce);
    v.required("ts", m.ts);
    v.required("sig", m.sig);
}
template <class V> void describe(V& v, Presence& m) {
    v.required("v", m.v);
    v.required("seq", m.seq);
    v.required("state", m.state);
    v.required("addrs", m.addrs);
    v.required("ts", m.ts);
}
template <class V> void describe(V& v, PresenceAck& m) {
    v.required("v", m.v);
    v.required("seq", m.seq);
    v.required("ttl", m.ttl);
}
template <class V> void describe(V& v, ConnectRequest& m) {
    v.required("v", m.v);
    v.required("req_id", m.req_id);
    v.required("target", m.target, AsShortId{});
    v.required("from_id", m.from_id, AsDeviceId{});
    v.required("from_pk", m.from_pk);
    v.required("addrs", m.addrs);
    v.required("nonce", m.nonce);
    v.required("ts", m.ts);
    v.optional("ticket", m.ticket);
    v.optional("host_bind", m.host_bind);
    v.flag("resume", m.resume);
    v.required("sig", m.sig);
    v.optional("srv", m.srv);
}
template <class V> void describe(V& v, ConnectReady& m) {
    v.required("v", m.v);
    v.required("req_id", m.req_id);
    v.required("session_id", m.session_id);
    v.required("addrs", m.addrs);
    v.optional("host_pk", m.host_pk);
    v.optional("srv", m.srv);
}
template <class V> void describe(V& v, ConnectFailed& m) {
    v.required("v", m.v);
    v.required("req_id", m.req_id);
    v.required("code", m.code);
}
template <class V> void describe(V& v, AcceptPath& m) {
    v.required("v", m.v);
    v.required("req_id", m.req_id);
    v.required("session_id", m.session_id);
    v.required("addrs", m.addrs);
    v.required("ts", m.ts);
}
template <class V> void describe(V& v, Busy& m) {
    v.required("v", m.v);
    v.required("req_id", m.req_id);
    v.required("reason", m.reason);
}
template <class V> void describe(V& v, Addresses& m) {
    v.required("v", m.v);
    v.required("session_id", m.session_id);
    v.required("addrs", m.addrs);
    v.required("ts", m.ts);
    v.optional("punch_at_ms", m.punch_at_ms);
}
template <class V> void describe(V& v, RelayAllocate& m) {
    v.required("v", m.v);
    v.required("session_id", m.session_id);
    v.optional("region", m.region);
    v.list("avoid", m.avoid);
}
template <class V> void describe(V& v, RelayQuota& m) {
    v.required("max_packets_per_s", m.max_packets_per_s);
    v.required("max_bytes_per_s", m.max_bytes_per_s);
}
template <class V> void describe(V& v, RelayInfo& m) {
    v.required("region", m.region);
    v.required("relay_id", m.relay_id);
    v.list("udp", m.udp);
    v.list("tcp", m.tcp);
    v.list("ws", m.ws);
    v.optional("quota", m.quota);
}
template <class V> void describe(V& v, RelayGrant& m) {
    v.required("v", m.v);
    v.required("session_id", m.session_id);
    v.required("token", m.token);
    v.required("relays", m.relays);
    v.required("expires_at", m.expires_at);
}
template <class V> void describe(V& v, Bye& m) {
    v.required("v", m.v);
    v.required("reason", m.reason);
}
template <class V> void describe(V& v, Ping& m) {
    v.required("v", m.v);
    v.required("seq", m.seq);
    v.required("ts", m.ts);
}
template <class V> void describe(V& v, Pong& m) {
    v.required("v", m.v);
    v.required("seq", m.seq);
}
template <class V> void describe(V& v, ErrorMsg& m) {
    v.required("v", m.v);
    v.required("code", m.code);
    v.optional("ref", m.ref);
    v.optional("retry_after", m.retry_after);
}
template <class V> void describe(V& v, WolIface& m) {
    v.optional("mac", m.mac);
    v.required("net", m.net);
    v.required("kind", m.kind);
}
template <class V> void describe(V& v, WolInfo& m) {
    v.required("v", m.v);
    v.required("ifaces", m.ifaces);
}
template <class V> void describe(V& v, WolWake& m) {
    v.required("v", m.v);
    v.required("order_id", m.order_id);
    v.required("macs", m.macs);
}
template <class V> void describe(V& v, TempCodeRequest& m) {
    v.required("v", m.v);
    v.flag("keep", m.keep);
}
template <class V> void describe(V& v, TempCode& m) {
    v.required("v", m.v);
    v.required("code", m.code, AsShortId{});
    v.required("ttl", m.ttl);
}
template <class V> void describe(V& v, TempCodeRevoke& m) { v.required("v", m.v); }

// ---- readers: false when the JSON value is not of the kind ----

template <Width U>
bool read(const Value& j, U& out, AsText = {}) {
    const std::int64_t* i = j.as_int();
    if (!i || *i < 0) return false;
    constexpr std::uint64_t width_max = std::numeric_limits<U>::max();
    constexpr std::uint64_t limit = width_max < static_cast<std::uint64_t>(canonical_json::max_safe_integer)
                                        ? width_max
                                        : static_cast<std::uint64_t>(canonical_json::max_safe_integer);
    if (static_cast<std::uint64_t>(*i) > limit) return false;
    out = static_cast<U>(*i);
    return true;
}

inline bool read(const Value& j, std::string& out, AsText = {}) {
    const std::string* s = j.as_string();
    if (!s) return false;
    out = *s;
    return true;
}

inline bool read(const Value& j, std::string& out, AsDeviceId) {
    const std::string* s = j.as_string();
    if (!s) return false;
    auto id = parse_device_id(*s);
    if (!id) return false;
    out = std::move(*id);
    return true;
}

inline bool read(const Value& j, std::string& out, AsShortId) {
    const std::string* s = j.as_string();
    if (!s) return false;
    auto id = parse_short_id(*s);
    if (!id) return false;
    out = std::move(*id);
    return true;
}

template <std::size_t N>
bool read(const Value& j, std::array<std::uint8_t, N>& out, AsText = {}) {
    const std::string* s = j.as_string();
    if (!s) return false;
    auto bytes = base64url_decode(*s);
    if (!bytes || bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return true;
}

inline bool read(const Value& j, IpAddr& out, AsText = {}) {
    const std::string* s = j.as_string();
    if (!s) return false;
    auto ip = ip_from_text(*s);
    if (!ip) return false;
    out = *ip;
    return true;
}

template <Enumeration E>
bool read(const Value& j, E& out, AsText = {}) {
    auto e = from_wire<E>(j);
    if (!e) return false;
    out = *e;
    return true;
}

inline bool read(const Value& j, Value& out, AsText = {}) {
    out = j;
    return true;
}

template <Record R>
bool read(const Value& j, R& out, AsText = {});

template <class T, class Tag = AsText>
bool read(const Value& j, std::vector<T>& out, Tag tag = {}) {
    const Array* a = j.as_array();
    if (!a) return false;
    std::vector<T> items;
    items.reserve(a->size());
    for (const Value& element : *a) {
        T item{};
        if (!read(element, item, tag)) return false;
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
}

// Reads the fields of a record from an object; members that are no field are ignored.
class Reader {
public:
    explicit Reader(const Object& obj) : obj_(obj) {}
    bool ok() const { return ok_; }

    template <class T, class Tag = AsText>
    void required(std::string_view key, T& field, Tag tag = {}) {
        if (!ok_) return;
        const Value* j = obj_.find(key);
        // Null is a value of the wrong type for a required field.
        if (!j || j->is_null() || !read(*j, field, tag)) ok_ = false;
    }

    template <class T, class Tag = AsText>
    void optional(std::string_view key, std::optional<T>& field, Tag tag = {}) {
        if (!ok_) return;
        const Value* j = obj_.find(key);
        if (!j || j->is_null()) {
            field.reset();
            return;
        }
        T value{};
        if (!read(*j, value, tag)) {
            ok_ = false;
            return;
        }
        field = std::move(value);
    }

    void flag(std::string_view key, bool& field) {
        if (!ok_) return;
        const Value* j = obj_.find(key);
        if (!j) {
            field = false;
            return;
        }
        const bool* b = j->as_bool();
        if (!b) {
            ok_ = false;
            return;
        }
        field = *b;
    }

    template <class T, class Tag = AsText>
    void list(std::string_view key, std::vector<T>& field, Tag tag = {}) {
        if (!ok_) return;
        const Value* j = obj_.find(key);
        if (!j) {
            field.clear();
            return;
        }
        if (!read(*j, field, tag)) ok_ = false;
    }

private:
    const Object& obj_;
    bool ok_ = true;
};

// A record is read from an object only; the array form is not accepted.
template <Record R>
bool read(const Value& j, R& out, AsText) {
    const Object* o = j.as_object();
    if (!o) return false;
    R record{};
    Reader reader(*o);
    describe(reader, record);
    if (!reader.ok()) return false;
    out = std::move(record);
    return true;
}

// ---- writers ----

template <Width U>
Value write(const U& value, AsText = {}) {
    return Value(static_cast<unsigned long long>(value));
}
inline Value write(const std::string& value, AsText = {}) { return Value(value); }
inline Value write(const std::string& value, AsDeviceId) { return Value(value); }
inline Value write(const std::string& value, AsShortId) { return Value(value); }
template <std::size_t N>
Value write(const std::array<std::uint8_t, N>& value, AsText = {}) {
    return Value(base64url_encode(value));
}
inline Value write(const IpAddr& value, AsText = {}) { return Value(ip_to_text(value)); }
template <Enumeration E>
Value write(const E& value, AsText = {}) {
    return to_wire(value);
}
inline Value write(const Value& value, AsText = {}) { return value; }
template <Record R>
Value write(const R& value, AsText = {});
template <class T, class Tag = AsText>
Value write(const std::vector<T>& values, Tag tag = {}) {
    Array a;
    a.reserve(values.size());
    for (const T& v : values) a.push_back(write(v, tag));
    return Value(std::move(a));
}

// Adds the fields of a record to an object by their presence rules; never writes null.
class Writer {
public:
    explicit Writer(Object& obj) : obj_(obj) {}

    template <class T, class Tag = AsText>
    void required(std::string_view key, const T& field, Tag tag = {}) {
        obj_.set(std::string(key), write(field, tag));
    }
    template <class T, class Tag = AsText>
    void optional(std::string_view key, const std::optional<T>& field, Tag tag = {}) {
        if (!field) return;
        if constexpr (std::same_as<T, Value>) {
            if (field->is_null()) return;  // a held null means nothing, as it does on reading
        }
        obj_.set(std::string(key), write(*field, tag));
    }
    void flag(std::string_view key, const bool& field) {
        if (field) obj_.set(std::string(key), Value(true));
    }
    template <class T, class Tag = AsText>
    void list(std::string_view key, const std::vector<T>& field, Tag tag = {}) {
        if (!field.empty()) obj_.set(std::string(key), write(field, tag));
    }

private:
    Object& obj_;
};

template <Record R>
Value write(const R& value, AsText) {
    Object o;
    Writer writer(o);
    describe(writer, const_cast<R&>(value));
    return Value(std::move(o));
}

}  // namespace zanur::presence::fields
