#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/process.hpp"

// What a process tree holds of TCP, read from /proc: for checking that the browser serves no one.
namespace browser::testing {

// The process and every process that descends from it or joined its group.
inline std::set<int> process_tree(int root) {
    struct Entry {
        int pid, parent, group;
    };
    std::vector<Entry> entries;
    std::error_code error;
    for (const auto& folder : std::filesystem::directory_iterator("/proc", error)) {
        auto name = folder.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(folder.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        Entry entry{std::stoi(name), 0, 0};
        fields >> state >> entry.parent >> entry.group;
        entries.push_back(entry);
    }
    std::set<int> tree = {root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : entries)
            if ((tree.contains(entry.parent) || entry.group == root) &&
                tree.insert(entry.pid).second)
                grew = true;
    }
    return tree;
}

struct TcpSocket {
    std::string local;  // address:port in the table's hexadecimal
    unsigned port = 0;
    bool listening = false;
};

// The TCP sockets (IPv4 and IPv6) that the processes hold, as their network namespace sees them.
inline std::vector<TcpSocket> tcp_sockets(const std::set<int>& pids) {
    std::set<std::string> inodes;
    for (int pid : pids) {
        std::error_code error;
        for (const auto& fd :
             std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
            auto target = std::filesystem::read_symlink(fd.path(), error).string();
            if (target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::vector<TcpSocket> sockets;
    for (const auto* table : {"tcp", "tcp6"}) {
        std::ifstream lines(fmt::format("/proc/{}/net/{}", *pids.begin(), table));
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (!inodes.contains(inode)) continue;
            auto port = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
            sockets.push_back({local, static_cast<unsigned>(port), state == "0A"});
        }
    }
    return sockets;
}

// The ports among `ports` that user 65534 can connect to on 127.0.0.1 or ::1.
inline std::set<unsigned> reachable_by_nobody(const std::set<unsigned>& ports) {
    std::string list;
    for (unsigned port : ports)
        list += fmt::format(" {}", port);
    auto child = platform::process::Child::spawn(
        {.program = "setpriv",
         .arguments = {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash", "-c",
                       "for port in" + list +
                           "; do for host in 127.0.0.1 ::1; do "
                           "if (exec 3<>/dev/tcp/$host/$port) 2>/dev/null; then echo $port; fi; "
                           "done; done"},
         .output = platform::process::Stdio::Pipe});
    std::set<unsigned> reached;
    if (!child) {
        ADD_FAILURE() << "cannot start setpriv: " << child.error().message();
        return reached;
    }
    std::string text, buffer(4096, '\0');
    while (auto n = child->output->read(
               std::span(buffer), platform::process::Clock::now() + std::chrono::seconds(30))) {
        if (*n == 0) break;
        text.append(buffer, 0, *n);
    }
    EXPECT_TRUE(child->wait().value_or(platform::process::ExitStatus{}).success());
    std::istringstream words(text);
    for (unsigned port; words >> port;)
        reached.insert(port);
    return reached;
}

}  // namespace browser::testing
