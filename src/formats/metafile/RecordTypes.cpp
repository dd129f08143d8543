#include "formats/metafile/RecordTypes.h"

#include "formats/metafile/EmfPlusRecords.h"

namespace kx::metafile {

#define KX_RECORD_NAME(name, number, family)                                                       \
    case name:                                                                                     \
        return #name;

const char* emfRecordName(std::uint32_t type) {
    switch (type) { KX_EMF_RECORDS(KX_RECORD_NAME) }
    return nullptr;
}

const char* wmfRecordName(std::uint16_t function) {
    switch (function) { KX_WMF_RECORDS(KX_RECORD_NAME) }
    return nullptr;
}

namespace emfplus {

#define KX_EMFPLUS_RECORD_NAME(name, number, family)                                               \
    case number:                                                                                   \
        return #name;

const char* recordName(std::uint16_t type) {
    switch (type) { KX_EMFPLUS_RECORDS(KX_EMFPLUS_RECORD_NAME) }
    return nullptr;
}

#undef KX_EMFPLUS_RECORD_NAME

} // namespace emfplus

#undef KX_RECORD_NAME

} // namespace kx::metafile
