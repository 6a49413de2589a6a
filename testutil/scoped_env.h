// Process-wide settings a case changes and must leave as it found them for
// the next case of the same process: environment variables, the working
// directory, the C locale, a global switch.
#pragma once

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "liblocal/proc/qjuser.h"

extern char **environ;

namespace testutil {

// Puts the named variables back (set or unset) when it goes.
class ScopedEnv {
public:
    ScopedEnv(std::initializer_list<const char *> names)
    {
        for (const char *n : names) {
            const char *v = std::getenv(n);
            saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    ~ScopedEnv()
    {
        for (const auto &[name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Puts the whole environment back as it found it, for code that exports
// names a case cannot list (every parameter of a run): what was added goes,
// what was changed or removed comes back. It goes through qj_putenv, so the
// portability layer's copy that its spawned children get follows too.
class ScopedEnviron {
public:
    ScopedEnviron() : saved_(entries()) {}
    ~ScopedEnviron()
    {
        for (const auto &[name, value] : entries())
            if (!saved_.count(name))
                qj_putenv(name.c_str());  // a name alone removes it
        for (const auto &[name, value] : saved_) {
            const char *now = std::getenv(name.c_str());
            if (!now || value != now)
                qj_putenv2((name + "=" + value).c_str());  // the environment keeps its own copy
        }
    }
    ScopedEnviron(const ScopedEnviron &) = delete;
    ScopedEnviron &operator=(const ScopedEnviron &) = delete;

private:
    // The environment by name; an entry without "=" is none.
    static std::map<std::string, std::string> entries()
    {
        std::map<std::string, std::string> out;
        for (char **e = environ; e && *e; ++e)
            if (const char *eq = std::strchr(*e, '='))
                out.emplace(std::string(*e, static_cast<size_t>(eq - *e)), eq + 1);
        return out;
    }
    std::map<std::string, std::string> saved_;
};

// Goes back to the working directory it found.
class ScopedCwd {
public:
    ScopedCwd()
    {
        char buf[4096];
        if (getcwd(buf, sizeof buf))
            dir_ = buf;
    }
    ~ScopedCwd()
    {
        if (!dir_.empty() && chdir(dir_.c_str()) != 0) {
        }
    }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

private:
    std::string dir_;
};

// Puts back every category of the C locale it found.
class ScopedLocale {
public:
    ScopedLocale()
    {
        if (const char *l = std::setlocale(LC_ALL, nullptr))
            locale_ = l;
    }
    ~ScopedLocale()
    {
        if (!locale_.empty())
            std::setlocale(LC_ALL, locale_.c_str());
    }
    ScopedLocale(const ScopedLocale &) = delete;
    ScopedLocale &operator=(const ScopedLocale &) = delete;

private:
    std::string locale_;
};

// Puts a global variable (a debug level, a switch) back to the value it found.
template <typename T>
class ScopedValue {
public:
    explicit ScopedValue(T &variable) : variable_(variable), saved_(variable) {}
    ~ScopedValue() { variable_ = saved_; }
    ScopedValue(const ScopedValue &) = delete;
    ScopedValue &operator=(const ScopedValue &) = delete;

private:
    T &variable_;
    T saved_;
};

}  // namespace testutil
