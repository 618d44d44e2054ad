// Ending a whole process tree: the process group of a child and every process descended from
// it, also those that moved to a group of their own while their parent was still alive.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace zanur::platform::process {

// One row of the system's process table.
struct ProcessRow {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
};

// The system's process table as /proc shows it now (rows that vanish while it is read are left out).
std::vector<ProcessRow> read_process_table();

// The processes of `table` to end with `root`: `root` itself, the members of `group`, and every
// descendant of any of them. Pure, so it can be checked on a made-up table.
std::vector<pid_t> tree_members(const std::vector<ProcessRow>& table, pid_t root, pid_t group);

// Sends SIGKILL to the group and to the tree until a fresh look finds nothing left to kill
// (a bounded number of rounds, for processes forked meanwhile). The count of kills sent.
std::size_t kill_tree(pid_t root, pid_t group);

}  // namespace zanur::platform::process
