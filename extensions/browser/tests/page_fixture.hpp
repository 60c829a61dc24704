#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "extensions/browser/src/browsers.hpp"
#include "extensions/browser/src/discovery.hpp"
#include "extensions/browser/src/page.hpp"
#include "extensions/browser/tests/temp_folder.hpp"

// A headless chromium shared by the tests of one program, and loopback servers of fixture pages.
namespace browser::testing {

using namespace std::chrono_literals;
using nlohmann::json;

// Serves the pages it is given on 127.0.0.1 at a port of its own.
class Site {
  public:
    Site() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            auto found = pages_.find(request.path);
            if (found == pages_.end()) {
                response.status = 404;
                return;
            }
            response.set_content(found->second, "text/html; charset=utf-8");
        });
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~Site() {
        server_.stop();
        thread_.join();
    }

    void add(const std::string& path, std::string html) {
        std::lock_guard lock(mutex_);
        pages_[path] = std::move(html);
    }
    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }
    int port() const { return port_; }

  private:
    httplib::Server server_;
    std::mutex mutex_;
    std::map<std::string, std::string> pages_;
    std::thread thread_;
    int port_ = 0;
};

// A loopback server of the routes a test sets up before `start`, among them long polls that
// stay pending until the server stops.
class RouteServer {
  public:
    RouteServer(const RouteServer&) = delete;
    RouteServer& operator=(const RouteServer&) = delete;
    ~RouteServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string url(std::string_view path) const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }

  protected:
    RouteServer() { port_ = server_.bind_to_any_port("127.0.0.1"); }

    // A route whose requests answer "late" once the server stops, or after `longest`.
    void pending(const std::string& path, std::chrono::seconds longest) {
        server_.Get(path, [this, longest](const httplib::Request&, httplib::Response& response) {
            std::unique_lock lock(mutex_);
            released_.wait_for(lock, longest, [this] { return stopping_; });
            response.set_content("late", "text/plain");
        });
    }
    // Serves the routes set up so far.
    void start() {
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }

    httplib::Server server_;

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::thread thread_;
    int port_ = 0;
};

// The error of a result, or a text that tells a success apart from every error.
template <class T>
std::string failure(const std::expected<T, std::string>& result) {
    return result ? std::string("no failure") : result.error();
}

class PageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto program = discovery::on_path("chromium");
        ASSERT_TRUE(program) << "chromium is not installed (scripts/install-deps installs it)";
        profiles_ = new TempFolder();
        handle_ = new Browsers(Browsers::with_options(
            {.executable = *program, .profile_root = profiles_->path(), .startup = 60s}));
        auto started = handle_->shared()->browser(browser::Control());
        ASSERT_TRUE(started) << started.error();
        running_ = started->running;
        site_ = new Site();
        other_ = new Site();
    }
    static void TearDownTestSuite() {
        running_.reset();
        if (handle_) handle_->close();
        delete handle_;
        delete site_;
        delete other_;
        delete profiles_;
        handle_ = nullptr;
        site_ = other_ = nullptr;
        profiles_ = nullptr;
    }

    void SetUp() override {
        if (!running_) GTEST_SKIP() << "no browser";
    }

    // A new tab, acquired.
    static page::Page open() {
        auto number = running_->open_tab(page::Clock::now() + 30s, browser::Control());
        EXPECT_TRUE(number) << number.error();
        auto page = page::Page::acquire(running_, number.value_or(0), browser::Control());
        if (!page) throw std::runtime_error(page.error());
        return std::move(*page);
    }

    // Navigates and waits for the load event of the new document.
    static void navigate(page::Page& page, const std::string& url) {
        auto before = page.tab([](state::Tab& tab) { return tab.navigations; }).value();
        auto sent = page.call("Page.navigate", {{"url", url}});
        ASSERT_TRUE(sent) << sent.error();
        auto number = page.number();
        bool loaded = running_->state->wait(
            page::Clock::now() + 30s,
            [&](state::Inner& inner) -> std::optional<bool> {
                state::Tab* tab = inner.tab(number);
                if (tab && tab->navigations > before && !tab->loading &&
                    tab->lifecycle.contains("load"))
                    return true;
                return std::nullopt;
            },
            false);
        ASSERT_TRUE(loaded) << "the page did not load " << url;
    }

    // A tab showing the page, acquired.
    static page::Page show(const std::string& path, std::string html) {
        site_->add(path, std::move(html));
        auto page = open();
        navigate(page, site_->url(path));
        return page;
    }

    // The value of an expression in the page's own world.
    static json evaluate(page::Page& page, const std::string& expression) {
        auto reply =
            page.call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}});
        EXPECT_TRUE(reply) << reply.error();
        if (!reply) return nullptr;
        EXPECT_FALSE(reply->contains("exceptionDetails")) << reply->dump();
        return (*reply)["result"].value("value", json());
    }

    static inline TempFolder* profiles_ = nullptr;
    static inline Browsers* handle_ = nullptr;
    static inline std::shared_ptr<browser::Running> running_;
    static inline Site* site_ = nullptr;
    static inline Site* other_ = nullptr;
};

}  // namespace browser::testing
