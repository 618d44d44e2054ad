// Anonymous enrolment: a nonce from the service, a fresh Ed25519 key that signs it, and the
// device id and short id the service gives the key.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "net-client/http_post.hpp"
#include "rendezvous/api_client.hpp"

namespace zanur::rendezvous {

// Opens the signed text of an enrolment proof, followed by one zero byte and the nonce.
inline constexpr std::string_view enrol_proof_tag = "zanur-enrol-proof-v1";

// Ed25519 over the tag, 0x00 and `data`.
presence::Bytes64 sign_proof(const presence::Bytes32& seed, std::span<const std::uint8_t> data);

// The error of an answer whose status is outside 200-299.
EnrollError service_error(std::uint16_t status, const net_client::HttpHeaders& headers,
                          const boost::json::value& body);

// POSTs to api_base + path; the answer's JSON (null when the body is no JSON) for a 2xx status.
boost::asio::awaitable<Result<boost::json::value, EnrollError>> post_json(const ApiClient& client,
                                                                          const std::string& path,
                                                                          const std::string& body,
                                                                          const net_client::HttpHeaders& extra);

// One nonce request and one enrolment request, with a new key and a new idempotency key.
boost::asio::awaitable<Result<DeviceIdentity, EnrollError>> enroll_anonymous(const ApiClient& client, RandomSource& random,
                                                                             const std::string& platform,
                                                                             const std::string& label,
                                                                             const std::string& agent_version);

}  // namespace zanur::rendezvous
