#pragma once

#include <cstddef>
#include <optional>
#include <string>

// What the operating system says about itself.
namespace platform::os {

struct Version {
    std::string release;  // the kernel's release, such as "6.1.0-18-amd64"
    std::string machine;  // the hardware name, such as "x86_64"
};

// None when the system does not answer.
std::optional<Version> version();

// This process's identifier.
int process_id();

// Whether this process runs with the administrator's rights (as root).
bool elevated();

// Whether this process can open no further file: its table of descriptors, or the system's,
// is full.
bool descriptors_exhausted();

// How many descriptors this process may hold open at once (its soft limit); none when unlimited.
std::optional<std::size_t> descriptor_limit();

// Sets the mask of permission bits that file and folder creation leaves out; the mask before.
unsigned set_umask(unsigned mask);

}  // namespace platform::os
