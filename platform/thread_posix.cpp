#include "platform/thread.hpp"

#include <pthread.h>

#include <string>

namespace platform::thread {

void set_name(std::string_view name) {
    std::string kept(name.substr(0, 15));
    pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace platform::thread
