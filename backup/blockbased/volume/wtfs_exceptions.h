// The volume layer's exceptions: the base carries the message, each subclass
// builds its message from its fields when it is made. No state beyond the
// objects; what() stays valid as long as the object.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>

class WTFSException : public std::exception {
public:
    explicit WTFSException(std::string message) : message_(std::move(message)) {}
    ~WTFSException() override = default;
    const char *what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The detail text only shapes the message; it is not kept.
class WTFSInvalidPathException : public WTFSException {
public:
    WTFSInvalidPathException(const std::string &path, const std::string &detail, int error);
    int error;
    std::string path;
};

class WTFSMountException : public WTFSException {
public:
    WTFSMountException(const std::string &volume, const std::string &mount_path, int error);
    std::string volume;
    int error;
    std::string path;
};

class WTFSUnmountException : public WTFSException {
public:
    WTFSUnmountException(const std::string &path, int error);
    int error;
    std::string path;
};

class WTFSUnsupportedFileSystemException : public WTFSException {
public:
    explicit WTFSUnsupportedFileSystemException(const std::string &volume);
    std::string volume;
};

// Boost.Format's rendering of a "%1%" text with the given arguments; empty
// when the text does not take them.
std::string WtfsFormat(const std::string &format, std::initializer_list<std::string> args);
