// Texts as the host keeps them, in three layers of records: a raw text
// holds the characters, a text block names a raw text, and a
// text-expression definition names a text block and adds a description and
// a category. Texts leave these classes as new OCString objects that the
// caller owns; none of the Create... operations answers null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/basedata.h"

class OCString;

// The host's text block record. The library reads only rawTextID; the other
// bytes go back to the host unchanged when the block is saved.
#pragma pack(push, 1)
struct ETEXTBLOCK {
    int16_t rawTextID;  // the raw text that holds the block's characters
    uint8_t other[24];
};
#pragma pack(pop)
static_assert(sizeof(ETEXTBLOCK) == 26, "ETEXTBLOCK layout");
static_assert(offsetof(ETEXTBLOCK, rawTextID) == 0, "ETEXTBLOCK layout");

// The text-expression definition has no fixed size: its fields sit at these
// offsets of the record as loaded.
constexpr int TEXTEXPRDEF_TEXTBLOCK_AT = 0;    // unsigned 16-bit
constexpr int TEXTEXPRDEF_CATEGORY_AT = 26;    // signed 16-bit, low 14 bits
constexpr int TEXTEXPRDEF_DESCRIPTION_AT = 34;  // zero-terminated 8-bit text
constexpr uint16_t TEXTEXPRDEF_CATEGORY_MASK = 0x3FFF;

// One raw text: the characters as a zero-terminated 8-bit text, keyed by a
// signed 16-bit number in bytes 0-1 of the key (the rest stays zero). Its
// tag is _customtag when set ('txxp' for the texts of expressions), else
// 'txbl'. Read by number only: LoadFirst answers false without a host call.
//
// Ownership: the record is a heap block sized by the host for each record
// (DataSize asks the host under the current key); the object frees it when
// reloaded, when SetText replaces it, and when destroyed.
//
// Invariant: _datablock is null or holds _blocksize bytes.
//
// Rationale: Save sends the bytes the object holds (_blocksize), not the
// size of the record that the host has under the key. After SetText that is
// the new text with its terminating zero; after SaveAs under another number
// it is still this record's size, so the host never reads past the block.
//
// A raw text cannot be cloned: CreateObject answers null.
class OCRawText : public __OCBaseData {
public:
    explicit OCRawText(unsigned long version) : __OCBaseData(version) {}
    OCRawText(const OCRawText&) = delete;
    OCRawText& operator=(const OCRawText&) = delete;

    const char* ClassName() override;
    uint32_t Tag() override;
    // The size of the record under the current key as the host reports it
    // (null buffer, size 0); 0 when the host has no such record.
    int32_t DataSize() override;
    // A zeroed heap block of DataSize() bytes, which becomes _datablock;
    // null when the size is 0.
    void* Allocate() override;
    void Deallocate() override;
    bool IsDynamicSize() override;
    __OCBaseData* CreateObject(unsigned long version) override;  // null
    // Copies the bytes that a loaded source raw text holds into a fresh
    // block (the old one is freed); an unloaded source, or the object
    // itself, copies nothing.
    void CloneMemoryFrom(__OCBaseData* source) override;
    ~OCRawText() override;
    // Refused (false, no host call) for a raw text that was never loaded.
    bool Save() override;
    bool LoadFirst() override;  // false, no host call

    bool Load(short number);
    // Sets the key's number, then Save: only a loaded raw text is written.
    bool SaveAs(short number);
    // Replaces the characters with those of text (not null). The loaded
    // state stays as it was, so an unloaded raw text stays unsaveable.
    void SetText(OCString* text);
    // A new string with the characters (caller owns it); empty when no
    // record is loaded. A text without a terminator within the block ends
    // at the block's end.
    OCString* CreateString();

    int32_t _blocksize = 0;
};

// One text block, keyed by its number (other.cmper). The 26 record bytes
// live inside the object and are all zero until a load succeeds.
class OCTextBlock : public __OCNoInciOther {
public:
    explicit OCTextBlock(unsigned long version) : __OCNoInciOther(version) {}
    OCTextBlock(const OCTextBlock&) = delete;
    OCTextBlock& operator=(const OCTextBlock&) = delete;

    const char* ClassName() override;
    // The record dump with the block number, then "Raw text ID: ".
    void DebugDump() override;
    uint32_t Tag() override;      // 'SOTX'
    int32_t DataSize() override;  // 26
    void* Allocate() override;    // &_textblock
    __OCBaseData* CreateObject(unsigned long version) override;
    // Copies all 26 bytes, loaded or not; the clone counts as loaded.
    void CloneMemoryFrom(__OCBaseData* source) override;

    short GetRawTextID() const { return _textblock.rawTextID; }
    // A new string (caller owns it) with the text of raw text rawTextID
    // under 'txbl'; empty when this block is not loaded or the raw text
    // cannot be loaded.
    OCString* CreateRawTextString();

    ETEXTBLOCK _textblock = {};
};

// One text-expression definition, keyed by its number (other.cmper).
//
// Ownership: a heap block sized by the host for each record, freed when
// reloaded and when destroyed. Only the _loadedsize bytes of a loaded
// record are read: a field that lies past them reads as absent (0 or the
// empty text), and the description ends at the record's end when it has
// no terminator within it.
//
// Rationale: Save, SaveAs and SaveNew send the _loadedsize bytes that the
// object holds. Asking the host for the size under the key to be written
// would size a SaveAs by another record (the host reading past the block
// or cutting the record) and a SaveNew by none at all.
class OCTextExpressionDef : public __OCNoInciOther {
public:
    explicit OCTextExpressionDef(unsigned long version) : __OCNoInciOther(version) {}
    OCTextExpressionDef(const OCTextExpressionDef&) = delete;
    OCTextExpressionDef& operator=(const OCTextExpressionDef&) = delete;

    const char* ClassName() override;
    // The record dump with the definition number, then "Description: ",
    // "Category ID: " and "Rawstring: " (the text of CreateTextString).
    void DebugDump() override;
    uint32_t Tag() override;  // 'SODT'
    // As OCRawText::DataSize, for this tag and key.
    int32_t DataSize() override;
    void* Allocate() override;
    void Deallocate() override;
    bool IsDynamicSize() override;
    // A new, empty definition. Clones copy with the default CloneMemoryFrom:
    // a loaded source's bytes into a fresh block (the old one is freed); an
    // unloaded source copies nothing.
    __OCBaseData* CreateObject(unsigned long version) override;
    ~OCTextExpressionDef() override;
    bool Save() override;
    bool SaveNew() override;

    // 0 when no record is loaded.
    unsigned short GetTextBlockID();
    // The low 14 bits of the category word; 0 when no record is loaded.
    short GetCategoryID();
    // A new string (caller owns it) with the text of the definition's text
    // block, whose raw text is read under 'txxp'; empty when the definition
    // is not loaded or a link of the chain cannot be loaded.
    OCString* CreateTextString();

private:
    // Whether the loaded record holds 2 bytes at offset; reads them into word.
    bool _ReadWord(int offset, uint16_t* word);
};
