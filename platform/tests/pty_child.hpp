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
    ChildEnd wait();
    void resize(unsigned short columns, unsigned short rows);

  private:
    int master_ = -1;
    int slave_ = -1;  // held open so the settings outlive the child
    int pid_ = -1;
    std::string slave_path_;
    std::string initial_;
};

}  // namespace platform::tests
