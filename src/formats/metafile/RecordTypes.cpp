/*
 * Turns record numbers into families and names through switches built from the record lists, one
 * case for each row. A number listed twice in one list is a duplicate case label and does not
 * compile. The switches have no default: an unlisted number falls through to the return below,
 * Ignored for a family and null for a name.
 */
#include "formats/metafile/RecordTypes.h"

#include "formats/metafile/EmfPlusRecords.h"

namespace kx::metafile {

// One lookup for the three lists: a record's number to its name.
#define KX_RECORD_NAME(name, number, family)                                                       \
    case number:                                                                                   \
        return #name;

RecordFamily emfRecordFamily(std::uint32_t type) {
    switch (type) {
#define KX_RECORD_FAMILY(name, number, family)                                                     \
    case number:                                                                                   \
        return RecordFamily::family;
        KX_EMF_RECORDS(KX_RECORD_FAMILY)
#undef KX_RECORD_FAMILY
    }
    return RecordFamily::Ignored;
}

const char* emfRecordName(std::uint32_t type) {
    switch (type) { KX_EMF_RECORDS(KX_RECORD_NAME) }
    return nullptr;
}

const char* wmfRecordName(std::uint16_t function) {
    switch (function) { KX_WMF_RECORDS(KX_RECORD_NAME) }
    return nullptr;
}

const char* emfplus::recordName(std::uint16_t type) {
    switch (type) { KX_EMFPLUS_RECORDS(KX_RECORD_NAME) }
    return nullptr;
}

#undef KX_RECORD_NAME

} // namespace kx::metafile
