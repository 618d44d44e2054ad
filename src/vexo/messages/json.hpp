// The JSON layer of the session messages: strict reading of a received payload into an
// object, a compact writer for the host's own messages, Base64, and value probes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "common/result.hpp"
#include "vexo/error.hpp"

namespace zanur::vexo::messages {

using Bytes = std::vector<std::uint8_t>;

// Nesting allowed in a received JSON text: deeper than any message we understand, small
// enough that a hostile payload cannot exhaust the stack or memory.
inline constexpr std::size_t json_max_depth = 64;

// The fixed texts of the JSON layer (carried by VexoError::protocol).
inline constexpr std::string_view kInvalidUtf8 = "UTF-8 invalide";
inline constexpr std::string_view kInvalidJson = "JSON invalide";
inline constexpr std::string_view kObjectExpected = "corps JSON attendu";
inline constexpr std::string_view kNotSerialisable = "JSON non sérialisable";

// A received payload as a JSON object: UTF-8 check, then one JSON value followed only by
// space, tab, line feed or carriage return, then the value must be an object. A key that
// occurs twice keeps its later value.
Result<boost::json::object, VexoError> parse_json_object(std::span<const std::uint8_t> payload);

// Standard RFC 4648 alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Both alphabets ("+/" and "-_") may be mixed; the length must be a multiple of four and
// padding may only end the last group. Any fault gives no value.
std::optional<Bytes> base64_decode(std::string_view text);

// Value probes. A number keeps its kind: integers are those written without fraction or
// exponent; non-negative ones up to 2^64-1, negative ones down to -2^63.
const boost::json::value* member(const boost::json::object& object, std::string_view key);
std::optional<std::uint64_t> as_unsigned(const boost::json::value* v);
std::optional<std::int64_t> as_signed(const boost::json::value* v);
std::optional<double> as_number(const boost::json::value* v);   // any number kind
std::optional<bool> as_bool(const boost::json::value* v);
std::optional<std::string_view> as_string(const boost::json::value* v);
bool is_true(const boost::json::value* v);                       // only the literal true
bool is_absent_or_null(const boost::json::value* v);

// Compact JSON writer for the host's messages: members come out in the order they are
// written, no white space, strings escaped as JSON requires (non-ASCII kept as UTF-8),
// integers in decimal, floats in their shortest round-trip form with a fraction part.
class JsonWriter {
public:
    JsonWriter();

    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& u64(std::uint64_t v);
    JsonWriter& i64(std::int64_t v);
    JsonWriter& boolean(bool v);
    JsonWriter& null();
    JsonWriter& f64(double v);   // not finite: null
    JsonWriter& value(const boost::json::value& v);   // a received value, members in their order

    // The bytes, or "JSON non sérialisable" when a text was not UTF-8 or the nesting is
    // unbalanced: a message that would not read back is never produced.
    Result<Bytes, VexoError> finish() &&;

private:
    void before_value();
    void write_escaped(std::string_view text);

    Bytes out_;
    std::vector<bool> first_;   // per open container: no member written yet
    bool after_key_ = false;
    bool failed_ = false;
};

}  // namespace zanur::vexo::messages
