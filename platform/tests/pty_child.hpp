#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

// For tests: a forked child whose standard streams are the slave side of a fresh pseudo-terminal
// (its controlling terminal), with the master side held here.
namespace platform::tests {

struct ChildEnd {
    int code = -1;   // exit code, or -1
    int signal = 0;  // the signal that ended it, or 0
};

class PtyChild {
  public:
    // Forks and runs `body` in the child, whose return value becomes its exit code.
    PtyChild(unsigned short columns, unsigned short rows, std::function<int()> body);
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;
    ~PtyChild();

    // Reads what the child wrote until `marker` has arrived (included) or the time is up.
    std::string read_until(std::string_view marker, std::chrono::milliseconds timeout);
    // Everything written so far that has not been read.
    std::string drain();
    void write(std::string_view bytes);
    // The terminal's settings through `stty -F <slave> <option>`: "-g" or "-a".
    std::string stty(std::string_view option) const;
    // `stty -g` as it was before the child started.
    const std::string& initial_settings() const { return initial_; }
    void kill(int signal);
    // Waits for the child to end, reading what it writes meanwhile (kept for the next read), so
    // that a child writing more than the terminal holds does not wait for a reader forever.
    ChildEnd wait();
    void resize(unsigned short columns, unsigned short rows);

  private:
    int master_ = -1;
    int slave_ = -1;  // held open so the settings outlive the child
    int pid_ = -1;
    std::string slave_path_;
    std::string initial_;
    std::string held_;  // read while waiting, not yet returned by a read
    // Appends what the child wrote to `got`, waiting at most `timeout`: false at its end or time.
    bool read_some(std::string& got, int timeout_ms);
};

}  // namespace platform::tests
