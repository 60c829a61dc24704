#pragma once

// A thread that keeps swapping a folder for a link, for tests of reads and writes that race it.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

namespace platform::tests {

// While it lives, `folder` and the link `link` (to somewhere else) take each other's place over
// and over, `folder` being moved aside to `folder.real` meanwhile. Each state lasts up to 200 µs,
// about as long as a call, so that many calls see the folder change between their resolving
// and their opening. At its end the folder is back in place.
class FolderSwapper {
  public:
    FolderSwapper(std::filesystem::path folder, std::filesystem::path link)
        : thread_([folder = std::move(folder), link = std::move(link), this] {
              std::mt19937 random(7);
              auto hold = [&] {
                  auto until =
                      std::chrono::steady_clock::now() +
                      std::chrono::microseconds(std::uniform_int_distribution(0, 200)(random));
                  while (std::chrono::steady_clock::now() < until) {
                  }
              };
              auto real = folder;
              real += ".real";
              std::error_code ignored;
              while (!done_) {
                  std::filesystem::rename(folder, real, ignored);
                  std::filesystem::rename(link, folder, ignored);
                  hold();
                  std::filesystem::rename(folder, link, ignored);
                  std::filesystem::rename(real, folder, ignored);
                  hold();
              }
          }) {}
    ~FolderSwapper() {
        done_ = true;
        thread_.join();
    }
    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

  private:
    std::atomic<bool> done_ = false;
    std::thread thread_;
};

}  // namespace platform::tests
