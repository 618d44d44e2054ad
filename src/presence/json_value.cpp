#include "presence/json_value.hpp"

namespace zanur::canonical_json {

Object::Object(std::initializer_list<Member> members) {
    for (const auto& m : members) set(m.first, m.second);
}

const Value* Object::find(std::string_view key) const {
    for (const auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

Value* Object::find(std::string_view key) {
    for (auto& m : members_)
        if (m.first == key) return &m.second;
    return nullptr;
}

void Object::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
}

bool Object::erase(std::string_view key) {
    for (auto it = members_.begin(); it != members_.end(); ++it) {
        if (it->first == key) {
            members_.erase(it);
            return true;
        }
    }
    return false;
}

void Object::append(std::string key, Value value) { members_.emplace_back(std::move(key), std::move(value)); }

// Two objects are equal when they hold the same members, whatever their order.
bool operator==(const Object& a, const Object& b) {
    if (a.size() != b.size()) return false;
    for (const auto& m : a.members_) {
        const Value* other = b.find(m.first);
        if (!other || !(*other == m.second)) return false;
    }
    return true;
}

}  // namespace zanur::canonical_json
