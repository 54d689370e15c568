#pragma once
// An exFAT volume through its FUSE driver on a loop device, as removable media are mounted
// here: names ignore letter case, and there are no modes, no extended attributes and no
// unnamed files. Needs root, /dev/fuse, exfatprogs and exfat-fuse; Mounted() says whether
// it could be had, Why() why not.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace tresolin::testing {

class ExFatVolume {
public:
    // The image and the mount point are made inside `folder`.
    explicit ExFatVolume(const std::string& folder) {
        if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 ||
            std::system("command -v mkfs.exfat mount.exfat-fuse losetup >/dev/null") != 0) {
            why_ = "needs root, /dev/fuse, exfatprogs and exfat-fuse";
            return;
        }
        const std::string image = folder + "/volume.img";
        const std::string mount = folder + "/volume";
        const std::string deviceFile = folder + "/device";
        const std::string commands =
            "mkdir -p " + mount + " && truncate -s 16M " + image + " && mkfs.exfat " + image +
            " >/dev/null && losetup -f --show " + image + " > " + deviceFile +
            " && mount.exfat-fuse $(cat " + deviceFile + ") " + mount;
        const int status = std::system(commands.c_str());
        std::getline(std::ifstream(deviceFile), device_);
        if (status != 0) {
            why_ = "no exFAT volume could be mounted";
            return;
        }
        mount_ = mount;
    }
    ~ExFatVolume() {
        if (!mount_.empty() && std::system(("umount " + mount_).c_str()) != 0) {
            // Last resort in a destructor: nothing left to do if this fails too.
            [[maybe_unused]] const int lazy = std::system(("umount -l " + mount_).c_str());
        }
        if (!device_.empty()) {
            [[maybe_unused]] const int detached =
                std::system(("losetup -d " + device_ + " 2>/dev/null").c_str());
        }
    }
    ExFatVolume(const ExFatVolume&) = delete;
    ExFatVolume& operator=(const ExFatVolume&) = delete;

    bool Mounted() const { return !mount_.empty(); }
    const std::string& Why() const { return why_; }
    const std::string& Path() const { return mount_; }

private:
    std::string mount_;
    std::string device_;
    std::string why_;
};

}  // namespace tresolin::testing
