#include "extensions/terminal/tools/run.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "core/deadline.hpp"
#include "core/text.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/workspace.hpp"
#include "extensions/terminal/display.hpp"

namespace terminal::tools::run {

namespace {

namespace json = core::json;
namespace view = extension_common::view;
namespace parameters = extension_common::parameters;
using core::session::ToolOutcome;
using std::chrono::milliseconds;

constexpr std::string_view tool_name = "terminal";
constexpr char32_t icon = U'$';
constexpr milliseconds default_timeout{120000};

struct Parameters {
    std::string command;
    std::optional<std::uint64_t> timeoutMs;
    std::optional<std::string> workdir;
    std::map<std::string, std::string> env;
    std::optional<std::string> stdin_;
    process::Stream stdout_ = process::Stream::Capture;
    process::Stream stderr_ = process::Stream::Capture;
    std::optional<std::uint64_t> head;
    std::optional<std::uint64_t> tail;
    bool background = false;
};

constexpr auto stream = json::names<process::Stream>("enum Stream", "capture", "discard", "merge");

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("command", &Parameters::command, parameters::system_text),
    json::defaulted("timeoutMs", &Parameters::timeoutMs, parameters::lenient_optional(json::u64)),
    json::optional("workdir", &Parameters::workdir, parameters::system_text),
    json::defaulted("env", &Parameters::env, json::map_of(json::text)),
    json::optional("stdin", &Parameters::stdin_, json::text),
    json::defaulted("stdout", &Parameters::stdout_, stream),
    json::defaulted("stderr", &Parameters::stderr_, stream),
    json::defaulted("head", &Parameters::head, parameters::lenient_optional(json::u64)),
    json::defaulted("tail", &Parameters::tail, parameters::lenient_optional(json::u64)),
    json::defaulted("background", &Parameters::background, parameters::lenient(json::flag)));

core::Style dim() {
    core::Style style;
    style.dim = true;
    return style;
}

core::Span elapsed(core::Time since, std::optional<core::Time> until) {
    return core::Span::Elapsed{dim(), since, until};
}

std::optional<std::string> invalid(const Parameters& p) {
    if (core::text::trim(p.command).empty()) return "command cannot be empty";
    if (p.timeoutMs == 0u) return "timeoutMs must be greater than zero";
    if (p.head == 0u || p.tail == 0u) return "head and tail must be greater than zero";
    if (p.stdout_ == process::Stream::Merge) return "only stderr can be merged";
    if (p.stdout_ == process::Stream::Discard && p.stderr_ == process::Stream::Merge)
        return "stderr can only be merged into a captured stdout";
    if (p.workdir) {
        std::error_code error;
        if (!std::filesystem::is_directory(*p.workdir, error))
            return fmt::format("workdir `{}` is not a directory", *p.workdir);
    }
    for (const auto& [name, value] : p.env) {
        if (name.empty() || name.find('=') != std::string::npos ||
            name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
            return fmt::format("environment variable `{}` is invalid", name);
    }
    return std::nullopt;
}

process::Request request_of(Parameters p) {
    process::Request request;
    request.head = p.head;
    request.tail = p.tail;
    request.command = std::move(p.command);
    if (p.workdir) request.workdir = std::filesystem::path(*p.workdir);
    request.stdin_ = std::move(p.stdin_);
    request.env = std::move(p.env);
    request.background = p.background;
    request.stdout_ = p.stdout_;
    request.stderr_ = p.stderr_;
    return request;
}

struct Pending {
    core::Result<Parameters> parameters;
};
struct Running {
    process::Process process;
    std::optional<process::Deadline> deadline;
    milliseconds timeout;
    core::Time started;
    std::vector<output::Line> latest;
};
struct Finished {};

class Call : public core::extension::tool::ToolTask {
  public:
    Call(Pending pending, extension_common::tool::Title title, Context context)
        : state_(std::move(pending)), title_(std::move(title)), context_(std::move(context)) {
        refresh();
    }

    core::Spans render() const override { return view_; }
    void cancel() override { cancelled_ = true; }

    std::optional<ToolOutcome> advance() override {
        auto state = std::exchange(state_, Finished{});
        std::optional<ToolOutcome> outcome;
        if (auto* pending = std::get_if<Pending>(&state)) {
            outcome = first(std::move(*pending));
        } else if (auto* running = std::get_if<Running>(&state)) {
            outcome = later(std::move(*running));
        } else {
            fmt::print(stderr,
                       "internal error: entered unreachable code: an ended call is not "
                       "advanced\n");
            std::abort();
        }
        if (outcome && !std::holds_alternative<ToolOutcome::Output>(outcome->kind))
            phase_ = view::CallState::Failed;
        refresh();
        return outcome;
    }

  private:
    std::optional<ToolOutcome> first(Pending pending) {
        if (cancelled_)
            return ToolOutcome::NotRun{std::string(extension_common::tool::cancelled_reason)};
        if (!pending.parameters) return ToolOutcome::Failure{pending.parameters.error().render()};
        auto& p = *pending.parameters;
        if (auto message = invalid(p)) return ToolOutcome::Failure{*message};
        auto timeout = p.timeoutMs
                           ? std::optional<milliseconds>(core::deadline::millis(*p.timeoutMs))
                           : std::nullopt;
        if (p.background) {
            auto id = context_.jobs->start(context_.executable, request_of(std::move(p)), timeout,
                                           context_.drain);
            if (!id) return ToolOutcome::Failure{id.error().render()};
            auto status = context_.jobs->status(std::to_string(*id));
            if (!status) return ToolOutcome::Failure{status.error().render()};
            auto job = status->value("jobId", nlohmann::json());
            details_.spans = {core::Span::text(
                fmt::format("bg #{}", job.is_string() ? job.get<std::string>() : "?"), [] {
                    core::Style style;
                    style.color = core::Color::Magenta;
                    return style;
                }())};
            phase_ = view::CallState::Succeeded;
            return ToolOutcome::Output{{core::session::Content::Json{std::move(*status)}}};
        }
        auto process = process::Process::spawn(context_.executable, request_of(std::move(p)));
        if (!process) return ToolOutcome::Failure{process.error().render()};
        auto started = std::chrono::system_clock::now();
        details_.spans = {elapsed(started, std::nullopt)};
        auto limit = timeout.value_or(default_timeout);
        state_ = Running{std::move(*process), process::deadline_after(limit), limit, started, {}};
        return std::nullopt;
    }

    void show_recent(Running& running) {
        if (auto lines = running.process.output().recent()) running.latest = std::move(*lines);
        details_.rows.clear();
        for (const auto& line : running.latest)
            details_.rows.push_back(display::line(line));
    }

    std::optional<ToolOutcome> later(Running running) {
        auto step = running.process.step(running.deadline, cancelled_);
        if (step && !*step) {
            show_recent(running);
            state_ = std::move(running);
            return std::nullopt;
        }
        auto end = std::chrono::system_clock::now();
        auto output = running.process.output();
        core::Result<process::Ended> ended =
            step ? core::Result<process::Ended>(**step)
                 : core::Result<process::Ended>(std::unexpected(std::move(step).error()));
        auto exit = std::move(running.process).finish(std::move(ended), context_.drain);
        if (!exit) {
            details_.spans = {elapsed(running.started, end)};
            details_.rows.clear();
            return ToolOutcome::Failure{exit.error().render()};
        }
        nlohmann::json result = nlohmann::json::object();
        output.render(result);
        exit->render(result);
        if (exit->timed_out)
            result["hint"] = fmt::format(
                "The command timed out after {} ms; run it again with `background: true` and "
                "wait for it with `terminal_wait` if it takes longer or keeps running, such as a "
                "server.",
                running.timeout.count());
        details_.spans = view::joined({{display::exit(result)}, {elapsed(running.started, end)}});
        if (!result["success"].get<bool>()) {
            show_recent(running);
            phase_ = view::CallState::Failed;
        } else {
            details_.rows.clear();
            phase_ = view::CallState::Succeeded;
        }
        return ToolOutcome::Output{{core::session::Content::Json{std::move(result)}}};
    }

    void refresh() {
        view_ = view::call(title_.render(phase_), details_);
        if (!view_.empty())
            if (auto* text = std::get_if<core::Span::Text>(&view_.front().kind))
                text->style.bold = true;
    }

    std::variant<Pending, Running, Finished> state_;
    extension_common::tool::Title title_;
    view::Details details_;
    core::Spans view_;
    Context context_;
    bool cancelled_ = false;
    view::CallState phase_ = view::CallState::Running;
};

nlohmann::json property(std::string_view type, std::string_view description) {
    return {{"type", type}, {"description", description}};
}

}  // namespace

core::extension::tool::ToolInfo Terminal::info() const {
    auto timeout = property(
        "integer", "Timeout in milliseconds; defaults to 120000, or none in the background.");
    timeout["minimum"] = 1;
    auto env = property("object",
                        "Environment variables added to or overriding the inherited environment.");
    env["additionalProperties"] = {{"type", "string"}};
    auto out = property("string", "Whether the standard output is returned or discarded.");
    out["enum"] = {"capture", "discard"};
    out["default"] = "capture";
    auto err = property("string",
                        "Whether the standard error is returned, discarded, or merged into the "
                        "standard output in order.");
    err["enum"] = {"capture", "discard", "merge"};
    err["default"] = "capture";
    auto head = property(
        "integer", "Return only the first lines of each stream, instead of piping to `head`.");
    head["minimum"] = 1;
    auto tail = property("integer",
                         "Return only the last lines of each stream, instead of piping to `tail`; "
                         "with `head`, both ends.");
    tail["minimum"] = 1;
    auto background = property("boolean",
                               "Start the command as a background job, such as a server, and "
                               "return its job ID right away.");
    background["default"] = false;
    nlohmann::json schema = {
        {"type", "object"},
        {"properties",
         {{"command", property("string", "Bash command to execute.")},
          {"timeoutMs", timeout},
          {"workdir", property("string",
                               "Working directory for the command, relative to the workspace; "
                               "defaults to the workspace.")},
          {"env", env},
          {"stdin",
           property("string",
                    "Text written to the standard input; without it, the command reads "
                    "no input. A background job's input stays open for `terminal_input`.")},
          {"stdout", out},
          {"stderr", err},
          {"head", head},
          {"tail", tail},
          {"background", background}}},
        {"required", {"command"}},
        {"additionalProperties", false}};
    return {std::string(tool_name),
            "Runs a Bash command, when no other tool can do the task, and returns its output and "
            "exit status, or in the background returns a job ID for `terminal_status`, "
            "`terminal_wait`, `terminal_input`, and `terminal_stop`.",
            std::move(schema)};
}

std::unique_ptr<core::extension::tool::ToolTask> Terminal::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    const auto* workspace = extension_common::workspace::current(session);
    auto parsed = parameters::parse(tool_name, form, arguments);
    extension_common::tool::Title title;
    if (parsed) {
        if (workspace) {
            parsed->workdir = parsed->workdir ? (workspace->directory / *parsed->workdir).string()
                                              : workspace->directory.string();
        }
        title = extension_common::tool::Title(icon, "", display::command::command(parsed->command));
    } else {
        title = extension_common::tool::Title::from_text(icon, "Run a terminal command");
    }
    return std::make_unique<Call>(Pending{std::move(parsed)}, std::move(title), context_);
}

}  // namespace terminal::tools::run
