// Benchmarks that run the stand-in server on port 111: a mount and network
// namespace of the process's own, whose /etc/services names that port.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "testutil/child_proc.h"
#include "testutil/qvrsimd_proc.h"
#include "testutil/testfiles.h"

namespace benchnet {

// Whether the process now runs in such namespaces with its loopback up.
// Call before any thread starts (unshare refuses a threaded process).
inline bool enter_private_net()
{
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    const std::string dir = testutil::make_temp_dir("benchnet");
    const std::string svc = dir + "/services";
    std::ofstream(svc) << qvrsimd_test::kPort111Services;
    const bool ok = mount(svc.c_str(), "/etc/services", nullptr, MS_BIND, nullptr) == 0 &&
                    testproc::loopback_up();
    testutil::remove_tree(dir);
    return ok;
}

// Starts the stand-in on port 111 with its standard error (the refused
// RPCSEC_GSS credentials it reports) appended to err_file, not the console.
inline bool start_quiet(qvrsimd_test::Proc &server, const std::string &err_file,
                        const std::vector<std::string> &options)
{
    const int saved = dup(2);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err >= 0)
        dup2(err, 2);
    const bool started = server.start(options, 111);
    if (saved >= 0) {
        dup2(saved, 2);
        close(saved);
    }
    if (err >= 0)
        close(err);
    return started;
}

}  // namespace benchnet
