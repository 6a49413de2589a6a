// The exceptions of the Lotus code that carry an errinfo: the catcher takes
// the record out and owns it; the exception never frees it.
#pragma once

#include <stdexcept>
#include <string>

#include "messages/msgrec.h"

// The record's rendered text in the "C" locale, empty for none.
std::string lotus_errinfo_text(const errinfo *record);

class runtime_errinfo : public std::runtime_error {
public:
    explicit runtime_errinfo(errinfo *record)
        : std::runtime_error(lotus_errinfo_text(record)), record_(record)
    {}
    errinfo *get_errinfo() const { return record_; }

private:
    errinfo *record_;
};

class logic_errinfo : public std::logic_error {
public:
    explicit logic_errinfo(errinfo *record)
        : std::logic_error(lotus_errinfo_text(record)), record_(record)
    {}
    errinfo *get_errinfo() const { return record_; }

private:
    errinfo *record_;
};
