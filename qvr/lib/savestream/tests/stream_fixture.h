// Save streams in a temporary file for the section tests: writing files
// through the data writer, reading them back through the recover engine,
// and the message numbers posted meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "messages/msglog.h"
#include "messages/msgrec.h"
#include "qvr/lib/savestream/asdf.h"
#include "qvr/lib/savestream/asdf_chain.h"
#include "qvr/lib/savestream/asdf_recover.h"
#include "qvr/lib/savestream/asdf_save.h"
#include "qvr/lib/savestream/asm_seam.h"
#include "rpc/lib/clnt/clnt_tcp.h"
#include "rpc/lib/xdr/xdr_stream.h"
#include "testutil/testfiles.h"

namespace sftest {

// What is written to standard error while one of these lives (messages go
// there when no log is open).
struct posted {
    std::string path = testutil::make_temp_dir("sfposted") + "/stderr";
    int saved = -1;
    posted()
    {
        std::fflush(stderr);
        saved = dup(2);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
    }
    ~posted()
    {
        restore();
        testutil::remove_tree(path.substr(0, path.rfind('/')));
    }
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, 2);
        ::close(saved);
        saved = -1;
    }
    bool has(const std::string &text) { return all().find(text) != std::string::npos; }
    std::string all()
    {
        std::fflush(stderr);
        return testutil::read_file(path);
    }
};

inline void write_bytes(const std::string &path, const std::string &bytes)
{
    FILE *fp = std::fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

// A chain from descriptors, first wrapping innermost.
struct chain {
    std::vector<asdf_wrapper> links;
    explicit chain(const std::vector<const asdf_wrapper *> &ws)
    {
        for (const asdf_wrapper *w : ws)
            links.push_back(*w);
        for (size_t i = 0; i < links.size(); i++)
            links[i].next = i + 1 < links.size() ? &links[i + 1] : nullptr;
    }
    asdf_wrapper *head() { return links.empty() ? nullptr : &links[0]; }
};

// Writes files as save-file data into a stream file and reads them back.
struct stream_file {
    std::string dir = testutil::make_temp_dir("sfstream");
    std::string path = dir + "/stream";
    FILE *fp = nullptr;
    XDR x{};

    ~stream_file()
    {
        close();
        testutil::remove_tree(dir);
        Quit = 0;
    }
    void open(xdr_op op)
    {
        close();
        fp = std::fopen(path.c_str(), op == XDR_ENCODE ? "wb" : "rb");
        ASSERT_NE(fp, nullptr);
        xdrstdio_create(&x, fp, op);
    }
    void close()
    {
        if (fp) {
            XDR_DESTROY(&x);
            std::fclose(fp);
            fp = nullptr;
        }
    }
    // The end of a file's sections in either form.
    void end_file(bool bucketless)
    {
        if (bucketless) {
            asdf_hdr end{0, 0};
            ASSERT_TRUE(xdr_asdf_hdr(&x, &end));
        } else {
            bool_t more = 0;
            ASSERT_TRUE(__qjmo_xdr_bool(&x, &more));
        }
    }
    // Saves the file at src; the writer's status.
    int save(const std::string &src, asdf_wrapper *wrappers, bool bucketless, bool holey = true)
    {
        int fd = ::open(src.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << src;
        fhandle_t f;
        fhandle_init(&f, fd);
        fstat(fd, &f.st);
        f.bucketless = bucketless;
        f.regular = 1;
        f.holey = holey;
        asm_t *a = get_asm_t_varp();
        a->xdrs = &x;
        asm_module_t module{wrappers, nullptr, 0};
        asm_entry_t e{src.c_str(), a, &module};
        asdf_save_data(&e, nullptr, &f);
        end_file(bucketless);
        fhandle_end(&f);
        ::close(fd);
        return f.status;
    }
    // Recovers (mode 'r') or verifies (other) the next file into dst.
    fhandle_t recover(const std::string &dst, bool bucketless, char mode = 'r',
                      int stop_on_warning = 0)
    {
        int fd = mode == 'r' ? ::open(dst.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)
                             : ::open(dst.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << dst;
        fhandle_t f;
        fhandle_init(&f, fd);
        f.bucketless = bucketless;
        asm_t *a = get_asm_t_varp();
        a->xdrs = &x;
        a->mode = mode;
        a->stop_on_warning = stop_on_warning;
        asm_entry_t e{dst.c_str(), a, nullptr};
        asdf_recover(a, &e, nullptr, &f);
        a->mode = 'r';
        a->stop_on_warning = 0;
        fhandle_end(&f);
        ::close(fd);
        return f;
    }
};

inline struct stat stat_of(const std::string &path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

}  // namespace sftest
