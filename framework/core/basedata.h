// Record objects: __OCBaseData mirrors one host record (its bytes, its key,
// and the calls that load, save, create, delete and step through records of
// its type), and the intermediate classes say which variant of the key their
// records use and how the first and next record of a type are found.
#pragma once

#include <cstdint>

#include "binding/hostrecords.h"
#include "binding/orvanepdk.h"
#include "framework/core/base.h"

class OCCell;

// Base of every object that mirrors one host record.
//
// Storage is the class's choice. Fixed-size records embed their bytes in
// the object: Allocate() answers that member and nothing is allocated.
// Dynamic-size records ask the host for the size of the record under the
// current key and hold a heap block of that size, which they free.
//
// Invariants: _loadedsize > 0 exactly when the object holds a record that
// was loaded or cloned, and only then may it be saved; _datablock is null
// or the storage that Allocate() answered.
class __OCBaseData : public __OCBase {
public:
    explicit __OCBaseData(unsigned long version);
    // A copy would share or point into the original's record bytes; records
    // are copied with CreateClone and CloneFrom.
    __OCBaseData(const __OCBaseData&) = delete;
    __OCBaseData& operator=(const __OCBaseData&) = delete;

    const char* ClassName() override;
    void DebugDump() override;

    // The record's tag.
    virtual uint32_t Tag() = 0;
    // The record's size in bytes.
    virtual int32_t DataSize() = 0;
    // Storage for the record bytes.
    virtual void* Allocate() = 0;
    // Releases what Allocate obtained (nothing for fixed-size records).
    virtual void Deallocate();
    virtual bool IsDynamicSize();
    // A new, empty object of the same class; the caller owns it.
    virtual __OCBaseData* CreateObject(unsigned long version) = 0;
    // Copies the record bytes of source, an object of the same class; with
    // the object itself as source it changes nothing. The default serves
    // dynamic-size records: a loaded source's bytes are copied into a fresh
    // heap block, and the block this object held is released through
    // Deallocate; an unloaded source copies nothing.
    virtual void CloneMemoryFrom(__OCBaseData* source);
    ~__OCBaseData() override = default;
    // Writes the record under the current key; refused (false, no host
    // call) for an object that was never loaded.
    virtual bool Save();
    virtual bool LoadFirst() = 0;
    // Moves the key to the next record of the tag and loads it.
    virtual bool LoadNext();

    // Loads the record stored under the current key: a dynamic-size record
    // into a fresh block, a fixed-size one into the storage Allocate()
    // answers at this call.
    bool LoadDataBlock();
    // Makes this object a copy of source: version, key, custom tag, bytes.
    // A clone onto itself changes nothing.
    void CloneFrom(__OCBaseData* source);
    // A new object of the same class holding a copy; the caller owns it.
    __OCBaseData* CreateClone();
    // Releases the record bytes and marks the object unloaded.
    void ClearData();
    // Deletes the record under the current key from the document; the
    // object's own bytes and loaded state stay as they are.
    bool DeleteData();

    // A tag that replaces the class's own where the class honours it.
    uint32_t _customtag = 0;
    void* _datablock = nullptr;
    int32_t _loadedsize = 0;
    uint32_t _version;
    EDataID _dataid;

protected:
    // CloneMemoryFrom of fixed-size classes: DataSize() bytes of the
    // source's embedded record into own, which becomes the data block; the
    // clone counts as loaded whether or not the source was. Nothing happens
    // when the source is this object.
    void _CloneFixedFrom(__OCBaseData* source, void* own);
};

// Records keyed by the other variant (cmper, inci).
class __OCOther : public __OCBaseData {
public:
    using __OCBaseData::__OCBaseData;
    const char* ClassName() override;
};

// Other records with incidence 0 only, numbered by cmper from 1.
class __OCNoInciOther : public __OCOther {
public:
    using __OCOther::__OCOther;
    const char* ClassName() override;
    void DebugDump() override;
    // Loads item number 1.
    bool LoadFirst() override;
    virtual bool Load(unsigned short cmper);
    // Saves under another item number; refused for an unloaded object.
    virtual bool SaveAs(unsigned short cmper);
    // Creates a new record from this object's bytes; the host writes the
    // new key (cmper 0xFFFF asks for a new number) into _dataid.
    virtual bool SaveNew();
    virtual unsigned long GetItemNo();
};

// Other records with incidences, gathered per item number by collections,
// not by first/next stepping.
class __OCInciOther : public __OCOther {
public:
    using __OCOther::__OCOther;
    // Answers false without calling the host.
    bool LoadFirst() override;
    virtual bool Load(unsigned short cmper, short inci);
};

// Document-wide records numbered from 0.
class __OCGlobals : public __OCBaseData {
public:
    using __OCBaseData::__OCBaseData;
    const char* ClassName() override;
    bool LoadFirst() override;
    // Sets bytes 0-1 of the key (the rest keep their values) and loads.
    bool Load(short number);
};

// Records of one measure x staff cell, numbered by incidence from 0.
// _cell must be set by the creator before loading; it is not owned.
class __OCCellDetail : public __OCBaseData {
public:
    using __OCBaseData::__OCBaseData;
    const char* ClassName() override;
    void DebugDump() override;
    // Loads incidence 0 of the cell's staff and measure.
    bool LoadFirst() override;
    // Loads the next incidence; on failure the key keeps the last one found.
    bool LoadNext() override;

    OCCell* _cell = nullptr;
};

// Other records loaded by item number and incidence.
class __OCInci : public __OCBaseData {
public:
    using __OCBaseData::__OCBaseData;
    const char* ClassName() override;
    bool Load(unsigned short cmper, short inci);
};
