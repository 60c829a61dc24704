#pragma once

// A download endpoint on 127.0.0.1 for tests: it serves files by name from a table that a test
// may change while it runs, answers 404 for anything else, and can redirect.

#include <httplib.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "bin/update/checksum.hpp"

namespace release {

struct Answer {
    int status = 200;
    std::string body;
    std::string location;  // for a redirect
};

class Server {
  public:
    Server() {
        server_.Get(R"(/(.*))", [this](const httplib::Request& request, httplib::Response& out) {
            std::lock_guard lock(mutex_);
            ++requests_;
            auto found = answers_.find(request.path);
            if (found == answers_.end()) {
                out.status = 404;
                return;
            }
            out.status = found->second.status;
            if (!found->second.location.empty()) out.set_header("Location", found->second.location);
            out.set_content(found->second.body, "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Server() {
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void answer(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[path] = std::move(answer);
    }
    // Publishes a build under `/d`: the file and its information.
    static std::string sha256(const std::string& bytes) {
        korvel::update::checksum::Sha256 digest;
        digest.update(bytes);
        return digest.finish();
    }
    void publish(const std::string& version, const std::string& body,
                 std::string name = "korvel-linux-x86_64") {
        publish_as(version, sha256(body), body, std::move(name));
    }
    void publish_as(const std::string& version, const std::string& sha256, const std::string& body,
                    std::string name = "korvel-linux-x86_64") {
        answer("/d/" + name, {200, body});
        answer("/d/" + name + ".info",
               {200, R"({"version":")" + version + R"(","sha256":")" + sha256 + R"("})"});
    }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    int requests_ = 0;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace release
