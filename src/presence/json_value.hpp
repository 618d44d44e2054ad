// The JSON value tree of the presence protocol: integers are kept apart from other numbers,
// and objects keep their members in the order they were read or added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zanur::canonical_json {

class Value;

using Array = std::vector<Value>;

// Members in insertion order. Keys are unique in every object that the reader returns;
// the writer sorts them by their bytes.
class Object {
public:
    using Member = std::pair<std::string, Value>;

    Object() = default;
    Object(std::initializer_list<Member> members);

    // The value under `key`, or nullptr.
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Sets `key` to `value`, replacing an existing member of that name.
    void set(std::string key, Value value);
    // Removes the member named `key`; false when there was none.
    bool erase(std::string_view key);

    std::size_t size() const;
    bool empty() const;
    std::vector<Member>::const_iterator begin() const;
    std::vector<Member>::const_iterator end() const;
    const std::vector<Member>& members() const { return members_; }

    // Adds a member without looking for one of the same name (the reader checks first).
    void append(std::string key, Value value);

    friend bool operator==(const Object& a, const Object& b);

private:
    std::vector<Member> members_;
};

// One JSON value. Integers that fit a signed 64-bit integer are held as `std::int64_t`;
// larger positive integers as `std::uint64_t`; every other number as `double`.
class Value {
public:
    using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string,
                                 Array, Object>;

    Value() : v_(nullptr) {}
    Value(std::nullptr_t) : v_(nullptr) {}
    Value(bool b) : v_(b) {}
    Value(int i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(long long i) : v_(static_cast<std::int64_t>(i)) {}
    Value(unsigned long i) { set_unsigned(i); }
    Value(unsigned long long i) { set_unsigned(i); }
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Array a) : v_(std::move(a)) {}
    Value(Object o) : v_(std::move(o)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_string() const { return std::holds_alternative<std::string>(v_); }
    bool is_array() const { return std::holds_alternative<Array>(v_); }
    bool is_object() const { return std::holds_alternative<Object>(v_); }
    // An integer number, whatever its size.
    bool is_integer() const {
        return std::holds_alternative<std::int64_t>(v_) || std::holds_alternative<std::uint64_t>(v_);
    }
    bool is_number() const { return is_integer() || std::holds_alternative<double>(v_); }

    const bool* as_bool() const { return std::get_if<bool>(&v_); }
    const std::int64_t* as_int() const { return std::get_if<std::int64_t>(&v_); }
    const std::string* as_string() const { return std::get_if<std::string>(&v_); }
    const Array* as_array() const { return std::get_if<Array>(&v_); }
    Array* as_array() { return std::get_if<Array>(&v_); }
    const Object* as_object() const { return std::get_if<Object>(&v_); }
    Object* as_object() { return std::get_if<Object>(&v_); }

    const Storage& storage() const { return v_; }

    friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

private:
    void set_unsigned(unsigned long long i) {
        if (i <= static_cast<unsigned long long>(INT64_MAX))
            v_ = static_cast<std::int64_t>(i);
        else
            v_ = static_cast<std::uint64_t>(i);
    }

    Storage v_;
};

// Defined here, where Value is complete.
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Object::Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Object::Member>::const_iterator Object::end() const { return members_.end(); }

}  // namespace zanur::canonical_json
