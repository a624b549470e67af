// The record calls. Version adaptation and the assembly of preference
// structures from the host's other records happen here, in front of the
// host.
#include "binding/hostcalls.h"

extern "C" {

int16_t OX_CDECL OX_LoadEData(uint32_t tag, void* dataID, void* buffer, uint32_t* size, uint32_t version) {
    return oxbind::OX_LoadEData::call(tag, dataID, buffer, size, version);
}

int16_t OX_CDECL OX_SaveEData(uint32_t tag, void* dataID, void* buffer, uint32_t* size, uint32_t version) {
    return oxbind::OX_SaveEData::call(tag, dataID, buffer, size, version);
}

int16_t OX_CDECL OX_CreateEData(uint32_t tag, void* dataID, void* buffer, uint32_t* size, uint32_t version) {
    return oxbind::OX_CreateEData::call(tag, dataID, buffer, size, version);
}

int16_t OX_CDECL OX_DeleteEData(uint32_t tag, void* dataID, uint32_t version) {
    return oxbind::OX_DeleteEData::call(tag, dataID, version);
}

int16_t OX_CDECL OX_PreviousEData(uint32_t tag, void* dataID, void* buffer, uint32_t* size, uint32_t version) {
    return oxbind::OX_PreviousEData::call(tag, dataID, buffer, size, version);
}

int16_t OX_CDECL OX_NextEData(uint32_t tag, void* dataID, void* buffer, uint32_t* size, uint32_t version) {
    return oxbind::OX_NextEData::call(tag, dataID, buffer, size, version);
}

}  // extern "C"
