// What a run left behind in a test's own tree, seen as another user of the
// machine would: the files that hold a secret text (logs, dumps, env and
// command files alike) and the files that others may change. The tests of
// every library that takes a password in its options use them.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testutil {

// The regular files under root (links not followed) whose bytes hold text,
// with their modes, in name order: "path (0644)".
inline std::vector<std::string> files_holding(const std::string &root, const std::string &text)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos) {
            char mode[8];
            snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            found.push_back(it->path().string() + " (" + mode + ")");
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The regular files under root that users other than the owner and group
// may write, in name order.
inline std::vector<std::string> files_others_may_write(const std::string &root)
{
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IWOTH))
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace testutil
