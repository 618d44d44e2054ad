#include "platform/process/tree_kill.hpp"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>

namespace zanur::platform::process {

namespace {

// The fields after the command name of /proc/<pid>/stat: state, parent, group.
std::optional<ProcessRow> read_stat_row(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    // The command name is in parentheses and may itself hold spaces or parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    ProcessRow row;
    row.pid = pid;
    if (!(rest >> state >> row.parent >> row.group)) return std::nullopt;
    return row;
}

constexpr int tree_kill_rounds = 8;

}  // namespace

std::vector<ProcessRow> read_process_table() {
    std::vector<ProcessRow> rows;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t pid = 0;
        const auto [p, e] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (e != std::errc() || p != name.data() + name.size() || pid <= 0) continue;
        if (auto row = read_stat_row(pid)) rows.push_back(*row);
    }
    return rows;
}

std::vector<pid_t> tree_members(const std::vector<ProcessRow>& table, pid_t root, pid_t group) {
    std::unordered_multimap<pid_t, pid_t> children;
    for (const auto& r : table) children.emplace(r.parent, r.pid);
    std::set<pid_t> found;
    std::vector<pid_t> todo{root};
    for (const auto& r : table)
        if (r.group == group) todo.push_back(r.pid);
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        if (p <= 1 || !found.insert(p).second) continue;
        const auto [b, e] = children.equal_range(p);
        for (auto it = b; it != e; ++it) todo.push_back(it->second);
    }
    return {found.begin(), found.end()};
}

std::size_t kill_tree(pid_t root, pid_t group) {
    std::size_t sent = 0;
    std::set<pid_t> killed;
    for (int round = 0; round < tree_kill_rounds; ++round) {
        // The table is read before anything is killed: a killed parent would hand its
        // children to init, and the tree would lose them.
        const auto members = tree_members(read_process_table(), root, group);
        if (round == 0 && group > 1 && ::killpg(group, SIGKILL) == 0) ++sent;
        bool fresh = false;
        for (const pid_t p : members) {
            if (!killed.insert(p).second) continue;
            fresh = true;
            if (::kill(p, SIGKILL) == 0) ++sent;
        }
        if (!fresh) break;
    }
    return sent;
}

}  // namespace zanur::platform::process
