/*
 * Ties the clef definition record held inside each object to the base class's loading and cloning
 * by supplying its tag, size and address.
 */
#include "framework/scoredata/clefdef.h"

const char* OCClefDef::ClassName() { return "OCClefDef"; }

uint32_t OCClefDef::Tag() { return 0x67626366u; }  // 'gbcf'

int32_t OCClefDef::DataSize() { return sizeof _clefdef; }

void* OCClefDef::Allocate() { return &_clefdef; }

__OCBaseData* OCClefDef::CreateObject(unsigned long version) { return new OCClefDef(version); }

void OCClefDef::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_clefdef); }
