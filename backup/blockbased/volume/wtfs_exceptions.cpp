// The messages of the volume layer's exceptions.
#include "backup/blockbased/volume/wtfs_exceptions.h"

#include <boost/format.hpp>

namespace {

// Builds each exception's text before the object's own fields exist: the constructors hand their
// parameters to a helper here, and the finished string goes to the WTFSException base. An error of
// 0 means no code is known and leaves the error suffix out. The remaining texts go through
// WtfsFormat, which other code calls directly to fill numbered placeholders.
std::string invalid_path_text(const std::string &path, const std::string &detail, int error)
{
    std::string text = detail.empty() ? "Error accessing [" + path + "]"
                                      : "Path [" + path + "]" + detail;
    if (error != 0)
        text += " Error:" + std::to_string(error);
    return text;
}

std::string mount_text(const std::string &volume, const std::string &path, int error)
{
    std::string text = "Unable to mount volume " + volume;
    if (!path.empty())
        text += "to path " + path;
    if (error != 0)
        text += " Error:" + std::to_string(error);
    return text;
}

std::string unmount_text(const std::string &path, int error)
{
    std::string text = "Unable to unmount path " + path;
    if (error != 0)
        text += ".Error:" + std::to_string(error);
    return text;
}

}  // namespace

WTFSInvalidPathException::WTFSInvalidPathException(const std::string &p, const std::string &detail,
                                                   int e)
    : WTFSException(invalid_path_text(p, detail, e)), error(e), path(p)
{}

WTFSMountException::WTFSMountException(const std::string &v, const std::string &mount_path, int e)
    : WTFSException(mount_text(v, mount_path, e)), volume(v), error(e), path(mount_path)
{}

WTFSUnmountException::WTFSUnmountException(const std::string &p, int e)
    : WTFSException(unmount_text(p, e)), error(e), path(p)
{}

WTFSUnsupportedFileSystemException::WTFSUnsupportedFileSystemException(const std::string &v)
    : WTFSException(WtfsFormat("Unsupported file system on volume %1%", {v})), volume(v)
{}

std::string WtfsFormat(const std::string &format, std::initializer_list<std::string> args)
{
    // Boost.Format throws at three points: the constructor on a malformed text, % on a surplus
    // argument, and str() on a missing one. "%1% of %2%" with one argument gets as far as str()
    // and yields the empty string.
    try {
        boost::format f(format);
        for (const std::string &a : args)
            f % a;
        return f.str();
    } catch (const boost::io::format_error &) {
        return std::string();
    }
}
