// Evaluations in a child process: the helper executable, its answers, its crashes and its
// deadline.

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/process.hpp"

#include "extensions/exec/protocol.hpp"
#include "extensions/exec/sandbox.hpp"
#include "extensions/exec/tests/printing.hpp"

namespace exec::sandbox {
namespace {

using testing::AnyOf;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The settings most tests start from: the real helper and ten seconds, while the memory, stack and
// output limits keep the defaults of `Exec`.
Exec limits(std::uint64_t timeout_ms = 10'000) {
    Exec limits;
    limits.timeout = core::Duration::from_millis(timeout_ms);
    limits.helper = KORVEL_EXEC_HELPER;
    return limits;
}

// Unwraps the evaluation for tests that expect one. When `evaluate` itself fails, the test is
// marked as failed and an empty evaluation is returned, so the caller's comparisons go on without
// touching a missing value.
Evaluation run(const std::string& code, const nlohmann::json& input = nullptr,
               const Exec& with = limits()) {
    auto evaluation = evaluate(code, input, with);
    EXPECT_TRUE(evaluation) << evaluation.error().message();
    return evaluation ? *evaluation : Evaluation{};
}

// A stand-in helper: a shell script in a fresh folder.
class FakeHelper : public testing::Test {
  protected:
    void SetUp() override {
        // The random number and the test's name keep tests that run at the same time out of each
        // other's folder.
        folder_ = std::filesystem::temp_directory_path() /
                  ("exec_isolated_" + std::to_string(std::random_device{}()) + "_" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Writes the script as an executable and gives limits that name it as the helper. A second
    // call in the same test would overwrite the first script.
    Exec helper(const std::string& script, std::uint64_t timeout_ms = 10'000) {
        auto path = folder_ / "helper.sh";
        // `cat` drains the request before the script acts, so the parent is not left writing to a
        // pipe whose reader has gone. The temporary stream closes at the end of this statement, so
        // the file is complete and no longer open for writing when it is started.
        std::ofstream(path) << "#!/bin/sh\ncat >/dev/null\n" << script << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        Exec with = limits(timeout_ms);
        with.helper = path;
        return with;
    }

    std::filesystem::path folder_;
};

TEST(Isolated, EvaluatesInTheHelper) {
    // The console writes an object as JSON and a string bare, with a space between them, hence
    // `{"a":1} x`. The input reaches the script as a global, and 21 * 2 gives 42.
    auto evaluation = run("console.log({a: 1}, 'x'); input.n * 2", {{"n", 21}});
    EXPECT_EQ(evaluation, (Evaluation{"{\"a\":1} x\n", std::nullopt, 42, false, false}));

    auto failed = run("console.log('é'.repeat(3)); throw new Error('x')");
    EXPECT_EQ(failed.output, "ééé\n");
    // Stack lines follow the message, so only the start of the error is compared.
    EXPECT_THAT(*failed.error, StartsWith("Error: x\n"));
    EXPECT_EQ(failed.value, std::nullopt);

    EXPECT_EQ(run("await Promise.resolve(42)").value, 42);
    // `null` has a JSON form and comes back as a JSON null; `undefined` has none and leaves
    // `value` empty.
    EXPECT_EQ(run("null").value, nlohmann::json(nullptr));
    EXPECT_EQ(run("undefined").value, std::nullopt);
    // a value nested as deep as the reader accepts still crosses over
    EXPECT_EQ(run("let a = 0; for (let i = 0; i < 127; i++) a = [a]; a").value.has_value(), true);
}

// Turning the final value into text may take more than the memory limit: the answer that
// carries it still fits in what the parent reads.
TEST(Isolated, TakesALargeResultOfASmallMemoryLimit) {
    // `toJSON` runs only while the final value is turned into text, after the memory limit has
    // been widened by `result_room`, 64 MiB. So a string of 15 MiB fits although the script itself
    // had 1 MiB, and its text stays under `max_result`, 16 MiB.
    Exec with = limits();
    with.memory_limit = 1 << 20;
    auto evaluation = run("({toJSON() { return 'x'.repeat(15 << 20) }})", nullptr, with);
    EXPECT_EQ(evaluation.error, std::nullopt);
    EXPECT_EQ(evaluation.value, std::string(15 << 20, 'x'));
}

TEST(Isolated, KeepsTheOutputCapAndItsFlag) {
    Exec with = limits();
    with.output_cap = 10;
    // The eight letters leave two bytes of the cap of ten. The euro sign takes three in UTF-8, so
    // it is dropped whole, together with the newline after it, rather than cut in the middle.
    auto evaluation = run("console.log('aaaaaaaa€'); 1", nullptr, with);
    EXPECT_EQ(evaluation.output, "aaaaaaaa");
    EXPECT_TRUE(evaluation.output_truncated);
}

TEST(Isolated, StopsScriptsAtTheirDeadline) {
    // The first script loops in ordinary code. The second spends its time inside one regular
    // expression: the final `b` keeps `$` from matching, so the nested repeats are tried in
    // exponentially many ways. The deadline has to reach both.
    for (std::string code :
         {"console.log('before'); while (true) {}", "/(a+)+$/.test('a'.repeat(40) + 'b')"}) {
        auto start = std::chrono::steady_clock::now();
        auto evaluation = run(code, nullptr, limits(100));
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(evaluation.error, "timed out after 100 ms") << code;
        EXPECT_TRUE(evaluation.timed_out);
        EXPECT_EQ(evaluation.value, std::nullopt);
        EXPECT_GE(took, std::chrono::milliseconds(100));
        // The parent kills a child only a second after the timeout, here at 1100 ms, so an end
        // before 1000 ms cannot be its doing.
        EXPECT_LT(took, std::chrono::milliseconds(1000)) << "the child stops itself";
    }
}

// Local time is the user's: the child loads the time zone (TZ's, or the system's without it)
// before its filter forbids opening the zone's file.
TEST(Isolated, LocalTimeIsTheUsersLocalTime) {
    const std::string code =
        "let d = new Date(0); [d.getTimezoneOffset(), d.getHours(), d.getMinutes(), "
        "new Date(2024, 0, 1).getTime(), d.toString(), new Date(2024, 6, 1, 12).getDate()]";
    auto zone = platform::env::get("TZ");
    // The same date outside the sandbox, in the zone that this process started with.
    auto outside = evaluate_here(code, "null", limits());
    // Without TZ the child falls back to the system's zone; the next run names a zone, whose
    // results are known numbers.
    platform::env::set("TZ", std::nullopt);
    auto system = run(code);
    platform::env::set("TZ", "Asia/Kolkata");
    auto kolkata = run(code);
    // Put back before the first check, since a failed ASSERT leaves the test at once and later
    // tests would inherit the zone.
    platform::env::set("TZ", zone);

    EXPECT_EQ(kolkata.error, std::nullopt);
    // Kolkata is 5:30 ahead of UTC, so the offset is -330 minutes and the epoch falls at 05:30.
    // Local midnight of 1 January 2024 comes 19800 seconds before the UTC one: 1704067200 - 19800
    // = 1704047400, in milliseconds 1704047400000.
    EXPECT_EQ(kolkata.value, nlohmann::json::parse(R"(
        [-330, 5, 30, 1704047400000, "Thu Jan 01 1970 05:30:00 GMT+0530", 1])"));
    EXPECT_EQ(system.error, std::nullopt);
    ASSERT_TRUE(outside);
    // The two agree only if this process also started without TZ; otherwise `outside` was computed
    // in TZ's zone and `system` in the system's.
    if (!zone) {
        EXPECT_EQ(system.value, outside->value);
    }
}

TEST(Isolated, ReachingTheMemoryLimitIsAnError) {
    // The first script reaches the limit with ever larger single strings, the second with a great
    // many small objects.
    for (std::string code : {"let s = 'x'; while (true) s = s + s",
                             "let a = []; while (true) a.push({n: a.length})"}) {
        auto evaluation = run("console.log('start'); " + code);
        EXPECT_THAT(*evaluation.error, StartsWith("InternalError: out of memory")) << code;
        // Text written before the failure is kept beside the error.
        EXPECT_EQ(evaluation.output, "start\n");
        EXPECT_FALSE(evaluation.timed_out);
    }
}

// Scripts that allocate up to and past the memory limit in many ways each end with a report:
// a value, an out-of-memory error, or a crash of the child described as one.
TEST(Isolated, ScriptsPastTheMemoryLimitNeverTakeTheCallerDown) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "under the address sanitizer's allocator these scripts run past their time "
                    "limit before they reach the memory limit";
#endif
    constexpr std::uint64_t mib = 1 << 20;
    // A script and the memory limits, in bytes, to run it under.
    struct Growth {
        std::string code;
        std::vector<std::uint64_t> limits;
    };
    // Most run under small limits, which they reach sooner; a few under the tool's own.
    const std::vector<std::uint64_t> small = {2 * mib, 4 * mib, 8 * mib};
    const std::vector<std::uint64_t> all = {2 * mib, 4 * mib, 8 * mib, 64 * mib};
    const std::vector<Growth> growths = {
        {"let s = 'x'; while (true) s = s + s", all},
        {"let s = ''; while (true) s += 'x'.repeat(1000)", all},
        {"let s = ''; for (let i = 0; ; i++) s += i", small},
        {"let a = []; while (true) a.push('x'.repeat(1000) + a.length)", all},
        {"let a = []; for (let i = 0; ; i++) a.push(String(i).padStart(64, '0'))", small},
        {"'x'.repeat(1 << 28)", all},
        {"let a = []; while (true) a.push([a.length, {k: a.length}])", all},
        {"let o = {}; for (let i = 0; ; i++) o['k' + i] = {v: i, w: [i]}", all},
        {"let a = []; for (let i = 0; ; i++) a[i * 2] = {i}", small},
        {"let a = []; while (true) a.push(() => a.length)", small},
        {"let a = []; while (true) a.push(new Error('e' + a.length))", small},
        {"let a = []; while (true) a.push(new ArrayBuffer(1 << 20))", small},
        {"let a = []; while (true) a.push(new Array(100000).fill(1.5))", small},
        {"let a = [1]; while (true) a = a.concat(a)", small},
        {"JSON.stringify(Array.from({length: 1e8}, (_, i) => i))", small},
        {"let m = new Map(); for (let i = 0; ; i++) m.set(i, 'v' + i)", small},
        {"let s = new Set(); for (let i = 0; ; i++) s.add('v' + i)", small},
        {"let a = []; while (true) a.push(JSON.stringify({x: a.length}))", small},
        // up to the limit, not past it
        {"let a = []; for (let i = 0; i < 10000; i++) a.push({i}); a.length", all},
    };
    struct Job {
        std::string code;
        std::uint64_t memory;
    };
    std::vector<Job> jobs;
    // One pass over the table gives 64 jobs: seven scripts under four limits and twelve under
    // three. So 200 jobs are three full passes and the first eight of a fourth, where the inner
    // check stops adding.
    while (jobs.size() < 200)
        for (const auto& growth : growths)
            for (auto limit : growth.limits)
                if (jobs.size() < 200) jobs.push_back({growth.code, limit});

    // Has its full size before the threads start and is not resized, so each worker can write its
    // own element without a lock. A job that no worker took would still read "not run".
    std::vector<core::Result<Evaluation>> results(jobs.size(), core::fail("not run"));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            // `next++` gives each index to one worker. A worker leaves at its first index past the
            // end, so the counter passes the number of jobs harmlessly.
            for (std::size_t job; (job = next++) < jobs.size();) {
                Exec with = limits();
                with.memory_limit = jobs[job].memory;
                results[job] = evaluate(jobs[job].code, nullptr, with);
            }
        });
    // The results may be read only after this: joining is what makes the workers' writes visible
    // here.
    for (auto& worker : workers)
        worker.join();

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto& job = jobs[i];
        ASSERT_TRUE(results[i]) << job.code << ": " << results[i].error().message();
        const Evaluation& evaluation = *results[i];
        EXPECT_FALSE(evaluation.timed_out) << job.code;
        // Just the last script of the table stops by itself, and its value is the length 10000. If
        // it runs out of memory instead, the checks below accept that too.
        if (evaluation.value) {
            EXPECT_EQ(evaluation.value, 10000) << job.code;
            continue;
        }
        ASSERT_TRUE(evaluation.error) << job.code;
        // Either the engine noticed the failed allocation and threw, or the child died of a signal
        // and the parent described the death. A child that merely exits with a status is not
        // accepted.
        EXPECT_THAT(*evaluation.error, AnyOf(StartsWith("InternalError: out of memory"),
                                             StartsWith("the JavaScript engine crashed (signal")))
            << job.code << " with " << job.memory;
    }
}

// The helper's messages for one request, each with the time it came after the request.
std::vector<std::pair<protocol::Message, std::chrono::milliseconds>> converse(
    const std::string& code, std::uint64_t timeout_ms) {
    namespace process = platform::process;
    // Speaks the protocol to the helper directly. `evaluate` folds the messages into one
    // evaluation, which would hide how many there were and when each came.
    process::Command command;
    command.program = KORVEL_EXEC_HELPER;
    command.arguments = {std::string(protocol::child_argument)};
    command.input = process::Stdio::Pipe;
    command.output = process::Stdio::Pipe;
    auto child = process::Child::spawn(command);
    EXPECT_TRUE(child);
    if (!child) return {};
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(10);
    // The sizes follow the order of `Request`: 64 MiB of memory, 1 MiB of stack and 1 MiB of
    // console text.
    EXPECT_TRUE(
        child->input->write(protocol::write({code, "null", 64 << 20, 1 << 20, 1 << 20, 0,
                                             static_cast<std::uint32_t>(timeout_ms * 1'000'000)}),
                            deadline));
    // The request has no terminator of its own, so the end of the input is what marks it as
    // complete.
    child->input->close();
    std::vector<std::pair<protocol::Message, std::chrono::milliseconds>> messages;
    std::string pending;
    std::array<char, 4096> buffer;
    for (;;) {
        auto got = child->output->read(buffer, deadline);
        if (!got || *got == 0) break;
        pending.append(buffer.data(), *got);
        // One read may bring part of a line or several lines. Whole lines are taken off the front
        // of `pending`, and an unfinished one waits for the next read.
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
            auto message = protocol::read_message(std::string_view(pending).substr(0, end));
            EXPECT_TRUE(message) << pending.substr(0, end);
            if (message)
                messages.emplace_back(std::move(*message),
                                      std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start));
            // Erased only after parsing and reporting, because both look at the line through
            // `pending` itself.
            pending.erase(0, end + 1);
        }
    }
    // Running into the deadline is still an answer, so the helper is expected to exit with status
    // 0 and no signal in that case as well.
    EXPECT_EQ(child->wait(deadline), (process::ExitStatus{0, std::nullopt}));
    return messages;
}

TEST(Isolated, ConsoleTextReachesTheParentWhileTheScriptRuns) {
    auto messages = converse("console.log('early'); for (;;) {}", 500);
    // The console text and the final answer. A notice would have come first and made a third.
    ASSERT_EQ(messages.size(), 2u);
    auto* early = std::get_if<protocol::Output>(&messages[0].first);
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->text, "early\n");
    // The script never ends by itself, so text held back until the end would not arrive before 500
    // ms.
    EXPECT_LT(messages[0].second, std::chrono::milliseconds(400)) << "sent before the deadline";
    EXPECT_TRUE(std::holds_alternative<protocol::Finished>(messages[1].first));
}

TEST(Isolated, ConsoleTextTravelsInPieces) {
    auto messages = converse("for (let i = 0; i < 20000; i++) console.log(i)", 10'000);
    std::string output;
    std::size_t pieces = 0;
    for (const auto& [message, _] : messages) {
        if (auto* piece = std::get_if<protocol::Output>(&message)) {
            output += piece->text;
            ++pieces;
        }
    }
    // The numbers and their newlines come to 108,890 bytes, under the request's cap of 1 MiB, so
    // nothing may be missing.
    std::string expected;
    for (int i = 0; i < 20000; ++i)
        expected += std::to_string(i) + "\n";
    EXPECT_EQ(output, expected);
    // Fewer than 2000 messages for 20000 calls means more than ten lines in a message on average:
    // the helper gathers text instead of sending each line alone.
    EXPECT_LT(pieces, 2000u);
}

TEST(Isolated, FailsWhenTheHelperCannotStart) {
    Exec with = limits();
    with.helper = "/nonexistent/helper";
    // Without a helper no script ran, so `evaluate` itself fails instead of giving an evaluation
    // with an error.
    auto evaluation = evaluate("1", nullptr, with);
    ASSERT_FALSE(evaluation);
    EXPECT_EQ(evaluation.error().message(),
              "failed to create the JavaScript runtime: cannot start \"/nonexistent/helper\": No "
              "such file or directory");
}

TEST_F(FakeHelper, ACrashKeepsTheOutputDeliveredSoFar) {
    // `$$` is the shell's own process id, so the helper kills itself after one valid line. `printf
    // '%s\n'` passes the JSON on unchanged, while some shells' `echo` would turn the escaped `\n`
    // inside the string into a real newline and break the line.
    auto evaluation =
        evaluate("1", nullptr,
                 helper(R"(printf '%s\n' '{"type":"output","text":"partial\n"}'; kill -SEGV $$)"));
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(*evaluation,
              (Evaluation{"partial\n", "the JavaScript engine crashed (signal SIGSEGV)",
                          std::nullopt, false, false}));
}

TEST_F(FakeHelper, AnExitWithoutAnAnswerIsACrash) {
    // A normal exit counts as a crash when neither a finished nor a failed message came before it.
    // There is no signal to name, so the error gives the status.
    auto evaluation = evaluate("1", nullptr, helper("exit 3"));
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(evaluation->error, "the JavaScript engine crashed (exit status 3)");
}

TEST_F(FakeHelper, AGarbledAnswerIsACrash) {
    // The sleep outlasts the timeout of ten seconds. Had the parent waited for the helper to end,
    // the error would have been the timeout, so this shows that it gives up at the bad line.
    auto evaluation = evaluate("1", nullptr, helper("echo 'not json'; sleep 30"));
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(evaluation->error, "the JavaScript engine crashed (it sent an invalid answer)");
}

TEST_F(FakeHelper, AWarningAfterTheFirstMessageIsAGarbledAnswer) {
    // A notice counts only as the first message. The capture shows that this late one is not
    // passed on to the user before the answer is refused.
    testing::internal::CaptureStderr();
    auto evaluation = evaluate(
        "1", nullptr,
        helper(R"(echo '{"type":"output","text":"x"}'; echo '{"type":"notice","message":"no"}')"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(evaluation->error, "the JavaScript engine crashed (it sent an invalid answer)");
}

TEST_F(FakeHelper, AChildThatOverstaysIsKilledAfterAGrace) {
    auto start = std::chrono::steady_clock::now();
    // `exec` puts `sleep` in the shell's place, so the process that the parent kills is the
    // sleeper itself and none is left holding the output pipe.
    auto evaluation = evaluate(
        "1", nullptr, helper(R"(echo '{"type":"output","text":"so far"}'; exec sleep 30)", 100));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(*evaluation,
              (Evaluation{"so far", "timed out after 100 ms", std::nullopt, false, true}));
    // The timeout of 100 ms plus the grace of one second. The upper bound lies far below the 30
    // seconds of the sleep, so the child cannot have ended by itself.
    EXPECT_GE(took, std::chrono::milliseconds(1100));
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(FakeHelper, PassesOnTheFailureToMakeTheEngine) {
    // A failed message makes `evaluate` fail with that text; an error inside a finished message
    // would belong to the evaluation instead.
    auto evaluation = evaluate(
        "1", nullptr,
        helper(
            R"(echo '{"type":"failed","message":"failed to create the JavaScript context: x"}')"));
    ASSERT_FALSE(evaluation);
    EXPECT_EQ(evaluation.error().message(), "failed to create the JavaScript context: x");
}

TEST_F(FakeHelper, TakesAnAnswerThatCameBeforeACrash) {
    // The finished message settles the evaluation, and the signal after it changes nothing. The
    // value travels as JSON text in a string, so "[1]" arrives as an array with one element.
    auto evaluation = evaluate(
        "1", nullptr,
        helper(R"(echo '{"type":"finished","value":"[1]","timedOut":false}'; kill -ABRT $$)"));
    ASSERT_TRUE(evaluation);
    EXPECT_EQ(*evaluation,
              (Evaluation{"", std::nullopt, nlohmann::json::parse("[1]"), false, false}));
}

}  // namespace
}  // namespace exec::sandbox

namespace exec::sandbox {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Lets the test of a shell's limits leave out the one on address space.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// A file that cannot be opened gives an empty text, which suits polling /proc, where a process may
// vanish between two reads.
std::string file_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The process id of this process's child that runs the helper's hidden entry, once there is one.
std::optional<std::string> sandbox_child() {
    // Linux lists a child under the thread that started it, and `observe_child` starts it on a
    // second thread, so the lists of all threads are searched.
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
        std::istringstream children(file_text(task.path() / "children"));
        // A child that has not yet executed the helper still shows this process's command line.
        // Looking for the hidden argument passes over it until it has.
        for (std::string pid; children >> pid;)
            if (file_text("/proc/" + pid + "/cmdline").find(protocol::child_argument) !=
                std::string::npos)
                return pid;
    }
    return std::nullopt;
}

std::string stopped_by_the_sandbox() {
    return "the sandbox stopped the JavaScript engine: it made a system call that the sandbox "
           "does not allow";
}

// What /proc shows of the confined child while it runs an endless script, read once its filter
// is in place; the evaluation ends at its timeout.
struct Observed {
    // Empty when no child turned up within the three seconds of searching.
    std::optional<std::string> pid;
    std::string status;
    // Not empty from the start, so that a child that was never seen cannot pass for one with an
    // empty environment.
    std::string environment = "unread";
    std::string limits;
    // Written by the thread that runs the evaluation; read it only after that thread has been
    // joined.
    std::optional<core::Result<Evaluation>> evaluation;
};

// Whether the program ran to a successful end.
bool succeeds(platform::process::Command command) {
    // The tests start command line tools this way, and their output would clutter the test's own.
    // False also covers a program that could not be started.
    command.input = platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Null;
    command.error = platform::process::Stdio::Null;
    auto child = platform::process::Child::spawn(command);
    if (!child) return false;
    auto status = child->wait();
    return status && status->success();
}

// Evaluates on a second thread while this one watches the child through /proc. `meanwhile` gets
// the child's process id after the wait for the filter and has to finish before the evaluation's
// timeout, as the child is gone after that.
Observed observe_child(const Exec& with = limits(4000),
                       const std::function<void(const std::string& pid)>& meanwhile = {}) {
    Observed observed;
    std::thread call([&] { observed.evaluation = evaluate("while (true) {}", nullptr, with); });
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
         !(observed.pid = sandbox_child()) && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (observed.pid) {
        // the child confines itself once it runs: a moment to get there
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
             (observed.status = file_text("/proc/" + *observed.pid + "/status"))
                     .find("Seccomp:\t2") == std::string::npos &&
             std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Read while the script still loops: once the child has ended, these files no longer show
        // its environment and limits.
        observed.environment = file_text("/proc/" + *observed.pid + "/environ");
        observed.limits = file_text("/proc/" + *observed.pid + "/limits");
        if (meanwhile) meanwhile(*observed.pid);
    }
    // Waits out the timeout. The thread writes into the local `observed`, so it must end before
    // this function returns.
    call.join();
    return observed;
}

TEST(Confined, TheChildRunsFilteredLimitedAndWithTheTimeZoneAlone) {
    auto zone = platform::env::get("TZ");
    // A made-up variable that would appear in the child's environment if the parent passed its own
    // on.
    platform::env::set("KORVEL_CONFINED_TEST_KEY", "sk-not-for-scripts");
    platform::env::set("TZ", "Asia/Kolkata");
    auto observed = observe_child();
    platform::env::set("KORVEL_CONFINED_TEST_KEY", std::nullopt);
    platform::env::set("TZ", zone);
    ASSERT_TRUE(observed.pid) << "no child ran the hidden entry";
    EXPECT_THAT(observed.status, HasSubstr("\nSeccomp:\t2\n"));
    EXPECT_THAT(observed.status, HasSubstr("\nNoNewPrivs:\t1\n"));
    // Entries in `environ` end with a zero byte. The explicit length 16 keeps it: 15 characters of
    // text and the terminator, which a plain literal would lose.
    EXPECT_EQ(observed.environment, std::string("TZ=Asia/Kolkata\0", 16))
        << "the child sees none of korvel's environment but its time zone";
    // Each pattern holds the soft limit and then the hard one; with both at the same value the
    // child cannot raise its own again. Three open files are just the standard streams.
    const std::regex expected[] = {
        std::regex(R"(Max file size +0 +0 )"), std::regex(R"(Max processes +0 +0 )"),
        // the sanitizers' runtimes need a few pipes of their own
        std::regex(R"(Max open files +(3 +3|16 +16) )"), std::regex(R"(Max cpu time +75 +75 )")};
    for (const auto& limit : expected)
        EXPECT_TRUE(std::regex_search(observed.limits, limit)) << observed.limits;
    ASSERT_TRUE(observed.evaluation && *observed.evaluation);
    EXPECT_EQ((*observed.evaluation)->error, "timed out after 4000 ms");
}

// A shell's lower limits are kept: each of the child's limits is the lower of its own and the
// one it was started with, which only privilege could raise.
TEST(Confined, TheChildKeepsTheLowerLimitsOfAShell) {
    auto folder = std::filesystem::temp_directory_path() /
                  ("exec_limited_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    auto script = folder / "limited.sh";
    {
        // The inner scope closes the script before it is made executable and run.
        std::ofstream out(script);
        out << "#!/bin/sh\n";
        // the sanitizers' runtimes reserve far more address space than such a limit allows
        if (!sanitized) out << "ulimit -v 3000000\n";
        // Fifty seconds lies below the 75 that the child otherwise ends up with. `exec` keeps the
        // process and its limits, and `"$@"` hands on the hidden argument, by which
        // `sandbox_child` also finds the child.
        out << "ulimit -t 50\nexec '" << KORVEL_EXEC_HELPER << "' \"$@\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    Exec with = limits(3000);
    with.helper = script;

    // Run first to show that a script still works under the lower limits, and not merely that they
    // are in place.
    auto evaluation = run("6 * 7", nullptr, with);
    auto observed = observe_child(with);
    std::filesystem::remove_all(folder);

    EXPECT_EQ(evaluation, (Evaluation{"", std::nullopt, 42, false, false}));
    ASSERT_TRUE(observed.pid);
    EXPECT_TRUE(std::regex_search(observed.limits, std::regex(R"(Max cpu time +50 +50 )")))
        << observed.limits;
    if (!sanitized) {
        // `ulimit -v` counts in units of 1024 bytes, and 3000000 * 1024 = 3072000000.
        EXPECT_TRUE(std::regex_search(observed.limits,
                                      std::regex(R"(Max address space +3072000000 +3072000000 )")))
            << observed.limits;
    }
}

bool running_as_root() {
    // The first number after "Uid:" is the real user id, and the tab after the 0 keeps it a whole
    // number.
    return file_text("/proc/self/status").find("\nUid:\t0\t") != std::string::npos;
}

// Started as root, the child runs as a user and group of no account, each run its own, without
// capabilities: no other process, nobody's included, may signal it.
TEST(Confined, TheChildLeavesRootForAUserOfNoAccount) {
    if (!running_as_root()) GTEST_SKIP() << "needs root";
    // Stays empty if the callback never ran, so the comparison below needs an attempt that was
    // really made.
    std::optional<bool> signalled;
    auto observed = observe_child(limits(4000), [&](const std::string& pid) {
        // `kill -0` sends no signal and only asks whether one would be allowed. `setpriv` first
        // switches to 65534, the usual id of nobody, without extra groups.
        signalled = succeeds(
            {"setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "kill", "-0", pid}});
    });
    ASSERT_TRUE(observed.pid) << "no child ran the hidden entry";
    // The four columns are the real, effective, saved and filesystem ids. The back reference
    // demands that all are equal, because a saved id of 0 would let the child become root again.
    std::smatch uid, gid;
    ASSERT_TRUE(
        std::regex_search(observed.status, uid, std::regex("\nUid:\t([0-9]+)\t\\1\t\\1\t\\1\n")))
        << observed.status;
    ASSERT_TRUE(
        std::regex_search(observed.status, gid, std::regex("\nGid:\t([0-9]+)\t\\1\t\\1\t\\1\n")))
        << observed.status;
    // Besides root, the shared id 65534 is ruled out: any other process running under it could
    // signal the child.
    for (const auto& id : {uid[1].str(), gid[1].str()}) {
        EXPECT_NE(id, "0");
        EXPECT_NE(id, "65534");
    }
    // `getent` succeeds only for an id that the system knows, so its failure means that no account
    // or group has this one.
    EXPECT_FALSE(succeeds({"getent", {"passwd", uid[1].str()}})) << uid[1];
    EXPECT_FALSE(succeeds({"getent", {"group", gid[1].str()}})) << gid[1];
    EXPECT_EQ(signalled, std::optional<bool>(false)) << "nobody could signal the child";
    // The bounding and ambient sets are checked with the others, so that executing another program
    // could not bring a capability back.
    for (std::string line :
         {"CapInh:\t0000000000000000", "CapPrm:\t0000000000000000", "CapEff:\t0000000000000000",
          "CapBnd:\t0000000000000000", "CapAmb:\t0000000000000000"})
        EXPECT_THAT(observed.status, HasSubstr("\n" + line + "\n"));
    EXPECT_TRUE(std::regex_search(observed.status, std::regex("\nGroups:\t *\n")))
        << "no supplementary groups";
    EXPECT_THAT(observed.status, HasSubstr("\nSeccomp:\t2\n"));
    ASSERT_TRUE(observed.evaluation && *observed.evaluation);
    EXPECT_EQ((*observed.evaluation)->error, "timed out after 4000 ms");

    // The next run draws another.
    auto next = observe_child(limits(1000));
    ASSERT_TRUE(next.pid);
    // The tabs on both sides compare whole numbers: an id that merely begins with the earlier
    // digits does not count as the same.
    EXPECT_THAT(next.status, Not(HasSubstr("\nUid:\t" + uid[1].str() + "\t")));
}

// Where the child cannot leave root (a user namespace that maps root alone), it says so, once,
// and evaluates all the same.
TEST(Confined, AChildThatCannotLeaveRootSaysSoOnce) {
    namespace process = platform::process;
    // Tries out whether this system allows the namespace at all. Where it does not, the wrapper
    // script below could never start the helper.
    auto probe = process::Child::spawn(
        {.program = "unshare", .arguments = {"--user", "--map-root-user", "true"}});
    if (!probe || probe->wait() != process::ExitStatus{0, std::nullopt})
        GTEST_SKIP() << "no user namespaces here";
    auto folder = std::filesystem::temp_directory_path() /
                  ("exec_namespaced_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    auto script = folder / "namespaced.sh";
    // Inside the namespace only root's id is mapped, so there is no other user for the child to
    // switch to. `exec` again leaves the helper in the process that the parent started.
    std::ofstream(script) << "#!/bin/sh\nexec unshare --user --map-root-user '"
                          << KORVEL_EXEC_HELPER << "' \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    Exec with = limits();
    with.helper = script;

    // One capture spans both runs: each child reports that it stays root, but the parent writes
    // just the first such warning.
    testing::internal::CaptureStderr();
    auto first = run("6 * 7", nullptr, with);
    auto second = run("input + 1", 1, with);
    auto warnings = testing::internal::GetCapturedStderr();
    std::filesystem::remove_all(folder);

    EXPECT_EQ(first, (Evaluation{"", std::nullopt, 42, false, false}));
    EXPECT_EQ(second, (Evaluation{"", std::nullopt, 2, false, false}));
    // Compared as a whole, so a second copy of the warning or any other text on standard error
    // fails the test.
    EXPECT_EQ(warnings,
              "Warning: the JavaScript sandbox runs scripts as root: it cannot switch to an "
              "unprivileged user (Operation not permitted)\n");
}

TEST(Confined, ACallOutsideTheFilterEndsTheChildAndIsReportedAsSuch) {
    struct Case {
        std::string attempt;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"open", stopped_by_the_sandbox()},
        {"socket", stopped_by_the_sandbox()},
        {"fork", stopped_by_the_sandbox()},
        // the confined stand-in still reads its request and answers
        {"nothing", "nothing tried"},
    };
    Exec with = limits();
    // This helper takes the script's text as the name of the attempt and evaluates no JavaScript.
    with.helper = KORVEL_EXEC_ESCAPE;
    for (const auto& c : cases) {
        auto evaluation = evaluate(c.attempt, nullptr, with);
        ASSERT_TRUE(evaluation) << evaluation.error().message();
        // An attempt that got through would show its own outcome here, such as "opened" or "made a
        // socket".
        EXPECT_EQ(evaluation->error, c.error) << c.attempt;
    }
}

}  // namespace
}  // namespace exec::sandbox
