// Filling browse entries from index records: the Windows attributes, the XBSA
// object descriptors of the application name spaces with their opaque data, the
// MEDITECH records with their metadata, and the Exchange classification.
//
// Runs on the browsing thread. Texts and decoded data are copied into the entry's
// data record, which owns them; the record and its attributes stay the caller's.
#pragma once

#include <cstdint>

#include "qvr/browser/engine/browse_entry.h"

struct saverec;
struct uca;
struct qxbsa_objectdescriptor_s;

// The fill result of a record whose attribute type no handler knows.
constexpr uint32_t FILL_UNKNOWN_TYPE = 0x92051800u;

// Fills the entry from Windows attributes (kept bits of the attribute and flag
// words are replaced). 0; FILL_UNKNOWN_TYPE when the entry holds a UNIX record.
uint32_t nt_fillentry(const saverec *sr, const uca *attrs, browse_entry *ep);
// Fills the entry from an XBSA object descriptor: size, name space (kept when the
// descriptor's would need another kind of data record), SQL Server copy id and
// object text, and the decoded SQL Server or Exchange item data of its opaque bytes
// (left absent when they do not decode). 0, or FILL_UNKNOWN_TYPE for a missing part.
uint32_t bsa_fillentry(const saverec *sr, const qxbsa_objectdescriptor_s *desc, browse_entry *ep);
// Fills a MEDITECH entry from its record: kind, size, times and, for an object, the
// metadata decoded from the record's attributes (absent when they do not decode,
// with message 103558). 0, or FILL_UNKNOWN_TYPE for a missing argument.
uint32_t medi_fillentry(const saverec *sr, const uca *attrs, browse_entry *ep);

// The Exchange application type of the entry from its name and its parent's type;
// a private mailbox container also gets E_HIDDEN.
void exch_classify(browse_entry *ep, const qxbsa_objectdescriptor_s *desc);
