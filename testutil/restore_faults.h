// What the restore roads' failure tests look at: the last line a program
// printed, every name a directory holds (hidden temporaries too), and a small
// file system that fills (a tmpfs, mounted inside a private run's own mount
// namespace).
#pragma once

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

namespace testutil {

// The last line of text that holds more than blanks, without its line end.
inline std::string last_line(const std::string &text)
{
    size_t end = text.size();
    while (end > 0) {
        const size_t start = text.rfind('\n', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string line = text.substr(from, end - from);
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            return line;
        if (start == std::string::npos)
            break;
        end = start;
    }
    return "";
}

// Every name in dir but "." and "..": hidden ones too; empty when dir is missing.
inline std::set<std::string> dir_names(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

// A tmpfs of bytes mounted at dir (made, mode 0755) while it lives. Only
// inside a private run: its mount namespace is the test's own, so the mount
// never reaches the host.
class SmallDisk {
public:
    SmallDisk(const std::string &dir, size_t bytes) : dir_(dir)
    {
        mkdir(dir.c_str(), 0755);
        const std::string size = "size=" + std::to_string(bytes) + ",mode=0755";
        mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return mounted_; }

private:
    std::string dir_;
    bool mounted_ = false;
};

}  // namespace testutil
