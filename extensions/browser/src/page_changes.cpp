/*
 * Builds the report of what an action changed by comparing the shared browser state with the Mark
 * taken before it. changes() first has refresh() update the tab's title and URL, then gathers
 * tabs, downloads, errors and requests under one hold of the state lock, and only after releasing
 * it closes surplus tabs and moves finished downloads. Console errors and requests are picked by
 * sequence number, tabs by number and opener, downloads by flags on their own records. outline()
 * stands apart and turns a page-script answer into lines.
 */
#include <deque>
#include <filesystem>

#include <fmt/format.h>

#include "core/result.hpp"
#include "extensions/browser/src/files.hpp"
#include "extensions/browser/src/page.hpp"

namespace browser::page {

namespace {

// Caps console errors, failed requests and opened tabs separately, so a noisy page cannot flood
// the report.
constexpr std::size_t listed{20};

// The newest `listed` of the texts, oldest first.
nlohmann::json newest(std::deque<std::string> texts) {
    // Texts arrive oldest first, so dropping from the front keeps the latest: of 25, the first 5
    // go.
    while (texts.size() > listed)
        texts.pop_front();
    return nlohmann::json(std::vector<std::string>(texts.begin(), texts.end()));
}

bool is_favicon(std::string_view url) {
    // Without a query or fragment the search gives npos and the whole URL stays;
    // "/favicon.ico?v=2" is cut to a match.
    url = url.substr(0, url.find_first_of("?#"));
    return url.ends_with("/favicon.ico");
}

nlohmann::json console_errors(const state::Tab& tab, std::uint64_t after) {
    std::deque<std::string> texts;
    for (const state::Entry& entry : tab.entries) {
        if (entry.sequence <= after || entry.level != state::Level::Error) continue;
        // The browser logs these for requests that failed_requests() reports with method and
        // reason. Keeping them would list one failure twice and bring back the favicon misses left
        // out there.
        if (entry.text.starts_with("Failed to load resource")) continue;
        texts.push_back(entry.location ? fmt::format("{} ({})", entry.text, *entry.location)
                                       : entry.text);
    }
    return newest(std::move(texts));
}

nlohmann::json failed_requests(const state::Tab& tab, std::uint64_t after) {
    std::deque<std::string> texts;
    for (const state::Request& request : tab.requests) {
        if (request.sequence <= after || is_favicon(request.url)) continue;
        // An error wins over a status. A 404 is listed, a 304 is not, and a request that has
        // neither error nor status yet is passed over.
        if (request.error)
            texts.push_back(
                fmt::format("{} {} → {}", request.method, shorten(request.url), *request.error));
        else if (request.status && *request.status >= 400)
            texts.push_back(
                fmt::format("{} {} → {}", request.method, shorten(request.url), *request.status));
    }
    return newest(std::move(texts));
}

// A completed download waiting to be moved into the workspace.
struct Arrived {
    // Index of this download's record in the report's `downloads` array, so that its path or error
    // can be added after the move.
    std::size_t entry;
    std::filesystem::path file;
    std::string name;
};

}  // namespace

std::expected<void, std::string> Page::refresh() {
    auto reply = running_->connection->call("Target.getTargetInfo", {{"targetId", target_id_}});
    if (!reply) return std::unexpected(reply.error().render());
    const nlohmann::json& info = (*reply)["targetInfo"];
    return tab([&](state::Tab& tab) {
        // A missing or oddly typed field leaves the last known title or URL in place.
        if (!info.is_object()) return;
        if (auto title = info.find("title"); title != info.end() && title->is_string())
            tab.title = title->get<std::string>();
        if (auto url = info.find("url"); url != info.end() && url->is_string())
            tab.url = url->get<std::string>();
    });
}

std::expected<nlohmann::json, std::string> Page::changes(
    const Mark& mark, const std::optional<std::filesystem::path>& workspace) {
    // Has to come before the lock below, because refresh() calls the browser and then takes the
    // state lock itself.
    TRY_VOID(refresh());
    nlohmann::json report;
    nlohmann::json downloads = nlohmann::json::array();
    std::vector<Arrived> arrived;
    nlohmann::json opened = nlohmann::json::array();
    std::vector<std::string> surplus;  // the targets of opened tabs past the listed ones
    {
        auto guard = running_->state->lock();
        // A page may open tabs without end: those past the first of a step are closed again.
        for (const state::Tab& tab : guard->tabs) {
            // With last_tab 4 and this page opening tabs 5 to 30, tabs 5 to 24 are listed and 25
            // to 30 become surplus.
            if (tab.number <= mark.last_tab || tab.opener_id != target_id_) continue;
            if (opened.size() < listed)
                opened.push_back({{"tab", tab.number}, {"url", shorten(tab.url)}});
            else
                surplus.push_back(tab.target_id);
        }
        for (state::Download& download : guard->downloads) {
            if (!download.finished()) {
                // The flags live on the shared record, so a running download is announced once,
                // and once more when it has ended.
                if (download.reported_start) continue;
                download.reported_start = true;
                downloads.push_back({{"url", shorten(download.url)},
                                     {"name", download.suggested_name},
                                     {"state", "inProgress"}});
                continue;
            }
            if (download.reported_end) continue;
            download.reported_start = download.reported_end = true;
            // The size is read before the push below, so it is the index this record is about to
            // get.
            if (download.state == "completed")
                arrived.push_back({downloads.size(), running_->downloads / download.guid,
                                   download.suggested_name});
            downloads.push_back({{"url", shorten(download.url)},
                                 {"state", download.state},
                                 {"size", download.received}});
        }
        // Looked up again under this lock, since the tab may have closed after refresh() returned.
        state::Tab* tab = guard->tab(number_);
        if (!tab) return std::unexpected(fmt::format("tab {} was closed", number_));
        report = {{"tab", tab->number}, {"url", tab->url}, {"title", tab->title}};
        // Without a new navigation the stored status belongs to the document from before the
        // action, so it stays out.
        if (tab->navigations > mark.navigations) {
            report["navigated"] = true;
            if (tab->document_status) report["status"] = *tab->document_status;
        }
        if (tab->dialog) report["dialog"] = dialog_json(*tab->dialog);
        if (auto errors = console_errors(*tab, mark.sequence); !errors.empty())
            report["consoleErrors"] = std::move(errors);
        if (auto failed = failed_requests(*tab, mark.sequence); !failed.empty())
            report["failedRequests"] = std::move(failed);
        if (!opened.empty()) report["openedTabs"] = std::move(opened);
    }
    // The lock is released by now: closing targets waits for the browser and receiving moves
    // files, which would hold up other users of the state.
    if (!surplus.empty()) {
        for (const std::string& target : surplus)
            (void)running_->connection->call("Target.closeTarget", {{"targetId", target}});
        report["openedTabsClosed"] = surplus.size();
    }
    for (const Arrived& done : arrived) {
        // A file that cannot be received marks only its own record with an error; the rest of the
        // report still goes out.
        auto path = files::receive(done.file, workspace, done.name);
        if (path)
            downloads[done.entry]["path"] = *path;
        else
            downloads[done.entry]["error"] = path.error();
    }
    if (!downloads.empty()) report["downloads"] = std::move(downloads);
    return report;
}

std::expected<Outline, std::string> Page::outline(const nlohmann::json& options) {
    auto value = TRY(script("outline", nlohmann::json::array({options})));
    Outline outline;
    // On JSON that is not an object find() gives end(), so an unexpected answer yields an empty
    // outline rather than an error.
    if (auto lines = value.find("lines"); lines != value.end() && lines->is_array())
        for (const nlohmann::json& line : *lines)
            if (line.is_string()) outline.lines.push_back(line.get<std::string>());
    if (auto truncated = value.find("truncated");
        truncated != value.end() && truncated->is_boolean())
        outline.truncated = truncated->get<bool>();
    return outline;
}

}  // namespace browser::page
