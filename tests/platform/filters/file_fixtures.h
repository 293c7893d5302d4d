// Places for the file tests to write to: a fresh directory, a changed current
// directory, a tiny file system that fills up, and a thread that lacks root's right to
// ignore file permissions.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/tiny_disk.h"

namespace filters_test {

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "filters-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Changes the process's current directory for the life of the object.
class CurrentDirectory {
public:
    explicit CurrentDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~CurrentDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }

private:
    std::filesystem::path previous_;
};

// A tmpfs of the given size in a scratch directory (tests/support/tiny_disk.h).
class TinyDisk {
public:
    explicit TinyDisk(std::size_t bytes) : disk_(dir_.Path(), bytes) {}
    bool Mounted() const { return disk_.Mounted(); }
    const std::string& Failure() const { return disk_.Failure(); }
    std::string operator/(const std::string& name) const { return disk_ / name; }

private:
    ScratchDir dir_;
    support::TinyDisk disk_;
};

// Root opens any file: while this lives, the calling thread (capabilities are per
// thread) runs without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so permissions hold.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        if (::geteuid() != 0) {
            active_ = true;
            return;
        }
        header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        reduced[0].effective &= ~dropped;
        changed_ = ::syscall(SYS_capset, &header_, reduced) == 0;
        active_ = changed_;
    }
    ~WithoutPermissionOverride() {
        if (changed_) ::syscall(SYS_capset, &header_, saved_);
    }
    // Whether permissions now apply to this thread.
    bool Active() const { return active_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool changed_ = false;
    bool active_ = false;
};

}  // namespace filters_test
