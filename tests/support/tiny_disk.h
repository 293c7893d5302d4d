// A full disk for real: a tmpfs of a few hundred kilobytes mounted on a directory, which
// needs the right to mount (root, as CI runs); a test that cannot have one cannot run
// here (MIC_CANNOT_RUN).
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/cannot_run.h"

namespace support {

class TinyDisk {
public:
    // Mounts a tmpfs of the given size on the existing directory.
    TinyDisk(std::string directory, std::size_t bytes) : directory_(std::move(directory)) {
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", directory_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (!mounted_) failure_ = "cannot mount a tmpfs on " + directory_ + ": " + std::strerror(errno);
    }
    ~TinyDisk() {
        if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;

    bool Mounted() const { return mounted_; }
    // Why it is not mounted.
    const std::string& Failure() const { return failure_; }
    std::string operator/(const std::string& name) const { return directory_ + "/" + name; }

private:
    std::string directory_;
    bool mounted_ = false;
    std::string failure_;
};

}  // namespace support
