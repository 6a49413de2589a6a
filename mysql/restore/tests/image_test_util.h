// What the image recovery tests share: a disk held in memory as a seekable
// stream, VHDX images of it made by the block-based backup's writer (a full
// image, and incrementals of changed ranges), and a system root with a mount
// table and mount/umount stand-ins that log their arguments and keep the
// table as the real programs would.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <utility>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/blockbased/image/image_attrs.h"
#include "backup/blockbased/image/stream.h"
#include "backup/blockbased/image/utilities.h"
#include "backup/blockbased/image/vhdx_write.h"
#include "liblocal/core/qjsyspaths.h"
#include "testutil/testfiles.h"

namespace imagetest {

constexpr int64_t kMiB = 1048576;

// A disk's bytes; reads advance, reads past the end return what is left.
class VectorStream : public Stream {
public:
    explicit VectorStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    bool CanRead() override { return true; }
    void SetPosition(int64_t p) override { position_ = p; }
    int64_t GetPosition() override { return position_; }
    int64_t GetLength() override { return static_cast<int64_t>(bytes_.size()); }
    bool CanSeek() override { return true; }
    bool CanWrite() override { return false; }
    void Flush() override {}
    int32_t Read(uint8_t *buffer, int32_t offset, int32_t count) override
    {
        ++reads;
        const int64_t size = static_cast<int64_t>(bytes_.size());
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, size - position_));
        if (n > 0)
            std::memcpy(buffer + offset, bytes_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return static_cast<int32_t>(n);
    }
    int64_t Seek(int64_t o, int32_t) override { return position_ = o; }
    void SetLength(int64_t) override {}
    void Write(const uint8_t *, int32_t, int32_t) override {}
    std::vector<uint8_t> &Bytes() { return bytes_; }
    int reads = 0;

private:
    std::vector<uint8_t> bytes_;
    int64_t position_ = 0;
};

inline ExtentList L(std::initializer_list<std::pair<int64_t, int64_t>> pairs)
{
    ExtentList out;
    for (auto [s, n] : pairs)
        out.push_back(StreamExtent{s, n, 0, 0});
    return out;
}

// The image's first header's file write identifier, braced: what names it
// to its child.
inline std::string guid_of(const std::vector<uint8_t> &image)
{
    Guid g = Utilities::ReadGuid(image.data(), 65536 + 16);
    char text[128];
    Utilities::GuidToString(g, text);
    return std::string("{") + text + "}";
}

inline uint8_t pattern(int64_t p, uint8_t salt)
{
    return static_cast<uint8_t>(((p * 131) ^ (p >> 9) ^ (p >> 17)) + salt);
}

// Pattern bytes (with salt) over the ranges, zeros elsewhere.
inline void paint(std::vector<uint8_t> &disk, const ExtentList &ranges, uint8_t salt)
{
    for (const StreamExtent &e : ranges)
        for (int64_t p = e.start; p < e.start + e.length; ++p)
            disk[static_cast<size_t>(p)] = pattern(p, salt);
}

inline std::vector<uint8_t> read_all(Stream &s)
{
    std::vector<uint8_t> out(static_cast<size_t>(s.GetLength()));
    s.SetPosition(0);
    size_t done = 0;
    while (done < out.size()) {
        const int32_t want = static_cast<int32_t>(std::min<size_t>(4 * kMiB, out.size() - done));
        const uint32_t got = s.ReadFully(out.data() + done, 0, want);
        if (got == 0)
            break;
        done += got;
    }
    out.resize(done);
    return out;
}

// The writer's image of the disk's bytes inside `ranges`: a dynamic (full)
// image, or with a parent GUID a differencing one.
inline std::vector<uint8_t> make_image(const std::vector<uint8_t> &disk, const ExtentList &ranges,
                                       const std::string &parent_guid = "")
{
    VectorStream source(disk);
    SparseWrapperStream sparse(&source, ranges);
    VhdxImageBuilder images;
    images.SetSource(&sparse);
    ImageAttributes attrs;
    std::unique_ptr<DiskImageFilePlan> plan;
    if (parent_guid.empty()) {
        plan.reset(images.CreateImagePlan(L"", attrs));
    } else {
        std::wstring parent(parent_guid.begin(), parent_guid.end());
        plan.reset(images.CreateDifferencingImagePlan({{L"parent_linkage", parent},
                                                       {L"relative_path", L"base.vhdx"}},
                                                      attrs));
    }
    std::unique_ptr<BuiltStream> image(plan->builder->Build());
    return read_all(*image);
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::string text = testutil::read_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A system root whose /etc/mtab mounts `device` on `mount_point`, with
// /bin/umount and /bin/mount stand-ins logging to root/calls.
class SysRoot {
public:
    explicit SysRoot(const std::string &dir) : SysRoot(dir + "/root", true) {}
    // The stand-ins in an existing root; own: make it the system root, and
    // forget it again at the end.
    SysRoot(const std::string &root, bool own) : root_(root), own_(own)
    {
        for (const char *d : {"", "/etc", "/bin"})
            mkdir((root_ + d).c_str(), 0755);
        script("umount", "echo \"umount $*\" >> \"$R/calls\"\n"
                         "[ -f \"$R/umount_status\" ] && exit $(cat \"$R/umount_status\")\n"
                         "[ -f \"$R/umount_keeps\" ] && exit 0\n"
                         "awk -v m=\"$1\" '$2 != m' \"$R/etc/mtab\" > \"$R/etc/mtab.new\"\n"
                         "mv \"$R/etc/mtab.new\" \"$R/etc/mtab\"\n");
        script("mount", "echo \"mount $*\" >> \"$R/calls\"\n"
                        "[ -f \"$R/mount_status\" ] && exit $(cat \"$R/mount_status\")\n"
                        "for last; do :; done\n"
                        "echo \"remounted $last\" >> \"$R/etc/mtab\"\n");
        if (own_)
            qj_set_sysroot(root_);
    }
    ~SysRoot()
    {
        if (own_)
            qj_set_sysroot("");
    }
    void mtab(const std::string &text) { std::ofstream(root_ + "/etc/mtab") << text; }
    std::string calls() const { return testutil::read_file(root_ + "/calls"); }
    // Forgets the calls and the stand-ins' rule files.
    void clear()
    {
        for (const char *f : {"/calls", "/umount_status", "/umount_keeps", "/mount_status"})
            unlink((root_ + f).c_str());
    }
    void put(const std::string &name, const std::string &text)
    {
        std::ofstream(root_ + "/" + name) << text;
    }

private:
    void script(const std::string &name, const std::string &body)
    {
        const std::string path = root_ + "/bin/" + name;
        std::ofstream(path) << "#!/bin/sh\nR='" << root_ << "'\n" << body;
        chmod(path.c_str(), 0755);
    }
    std::string root_;
    bool own_ = true;
};

}  // namespace imagetest
