// The root below which every fixed system location resolves.
#include "liblocal/core/qjsyspaths.h"

#include <cstdlib>
#include <mutex>

namespace {
std::mutex root_lock;
std::string *root_value;

// Released when the program ends or the library holding it is unloaded (DB2
// loads and unloads ours per session); a later caller gets it read again.
struct Root_release {
    ~Root_release()
    {
        std::lock_guard<std::mutex> g(root_lock);
        delete root_value;
        root_value = nullptr;
    }
} root_release;

std::string &root_locked()
{
    if (!root_value) {
        const char *env = std::getenv("KRIX_SYSROOT");
        root_value = new std::string(env ? env : "");
        while (!root_value->empty() && root_value->back() == '/')
            root_value->pop_back();
    }
    return *root_value;
}
}  // namespace

const std::string &qj_sysroot()
{
    std::lock_guard<std::mutex> g(root_lock);
    return root_locked();
}

void qj_set_sysroot(std::string_view root)
{
    std::lock_guard<std::mutex> g(root_lock);
    std::string &r = root_locked();
    r.assign(root);
    while (!r.empty() && r.back() == '/')
        r.pop_back();
}

std::string qj_syspath(std::string_view absolute)
{
    std::string out = qj_sysroot();
    out.append(absolute);
    return out;
}
