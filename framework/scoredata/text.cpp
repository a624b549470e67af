/*
 * Reads and writes the host's texts: raw texts, the text blocks that point to them, and text
 * expression definitions that point to text blocks. Finding a text is a chain of loads, from an ID
 * to a text block and from its raw text ID to the characters; a break in the chain gives an empty
 * string, not null. Raw texts and expression definitions vary in size, so the host is asked for
 * the size under the current key before a heap block is made, which means that tag and key must be
 * set first. The strings returned belong to the caller.
 */
#include "framework/scoredata/text.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/core/ocstring.h"

namespace {

constexpr uint32_t TAG_RAWTEXT = 0x7478626Cu;             // 'txbl'
constexpr uint32_t TAG_EXPRESSION_RAWTEXT = 0x74787870u;  // 'txxp'
constexpr uint32_t TAG_TEXTBLOCK = 0x534F5458u;           // 'SOTX'
constexpr uint32_t TAG_TEXTEXPRDEF = 0x534F4454u;         // 'SODT'

// The size of the record under tag and key, as the host reports it to a
// load without a buffer; 0 when it has none.
int32_t HostRecordSize(uint32_t tag, EDataID* id) {
    int32_t size = 0;
    // The null buffer makes this a size query only; a missing record and a negative size both come
    // out as 0.
    if (OX_LoadEData(tag, id, nullptr, &size, PDK_VERSION_PARAMETER) == 0) return 0;
    return size > 0 ? size : 0;
}

// A zeroed heap block of size bytes; null for a size of 0 or less. Zeroed
// so that bytes the host did not fill read as the end of a text.
void* NewBlock(int32_t size) { return size > 0 ? std::calloc(static_cast<size_t>(size), 1) : nullptr; }

// The zero-terminated text at the start of count bytes, ending at the last
// byte when no terminator comes first.
std::string TextWithin(const void* bytes, int32_t count) {
    if (bytes == nullptr || count <= 0) return std::string();
    const char* chars = static_cast<const char*>(bytes);
    const void* zero = std::memchr(chars, 0, static_cast<size_t>(count));
    // The count bounds the search, so a text without terminator is not read past its block: four
    // bytes 'a', 'b', 0, 'x' give "ab", and so do the two bytes 'a', 'b'.
    size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - chars) : static_cast<size_t>(count);
    return std::string(chars, length);
}

OCString* NewString(const std::string& text) {
    OCString* string = new OCString();
    if (!text.empty()) string->SetCString(text.c_str());
    return string;
}

}  // namespace

// --- OCRawText --------------------------------------------------------------

const char* OCRawText::ClassName() { return "OCRawText"; }

// A nonzero _customtag redirects size query, load and save alike, so it has to be set before the
// first of them.
uint32_t OCRawText::Tag() { return _customtag != 0 ? _customtag : TAG_RAWTEXT; }

// Asks the host at every call, so the answer describes the stored record under the current key,
// not the block held here; _blocksize has that length.
int32_t OCRawText::DataSize() { return HostRecordSize(Tag(), &_dataid); }

void* OCRawText::Allocate() {
    int32_t size = DataSize();
    // The earlier pointer is overwritten, not freed, so Deallocate has to come before a second
    // Allocate.
    _datablock = NewBlock(size);
    _blocksize = _datablock != nullptr ? size : 0;
    return _datablock;
}

void OCRawText::Deallocate() {
    std::free(_datablock);
    // Clearing the pointer makes a repeated call harmless, as free ignores null. _loadedsize is
    // left alone.
    _datablock = nullptr;
    _blocksize = 0;
}

bool OCRawText::IsDynamicSize() { return true; }

__OCBaseData* OCRawText::CreateObject(unsigned long) { return nullptr; }

void OCRawText::CloneMemoryFrom(__OCBaseData* source) {
    if (source == nullptr || source == this || source->_loadedsize <= 0 || source->_datablock == nullptr) return;
    auto* text = dynamic_cast<OCRawText*>(source);
    // After SetText the block no longer has the loaded size. A text loaded with 10 bytes and then
    // set to "Hi" holds 3, and copying 10 would read past its end.
    int32_t count = text != nullptr ? text->_blocksize : source->_loadedsize;
    void* block = NewBlock(count);
    if (block == nullptr) return;
    std::memcpy(block, source->_datablock, static_cast<size_t>(count));
    // The old block goes only once the copy exists, so an unusable source or a failed allocation
    // leaves this object as it was.
    Deallocate();
    _datablock = block;
    _blocksize = count;
    _loadedsize = source->_loadedsize;
}

// The base destructor could no longer reach this class's Deallocate, so the block is freed here.
OCRawText::~OCRawText() { Deallocate(); }

bool OCRawText::Save() {
    if (_loadedsize <= 0) return false;
    // Passes _blocksize because SetText may have changed the length since the load.
    return OX_SaveEData(Tag(), &_dataid, _datablock, _blocksize, _version) != 0;
}

bool OCRawText::LoadFirst() { return false; }

bool OCRawText::Load(short number) {
    // The key is unsigned, so a number of -1 becomes 65535.
    _dataid.other.cmper = static_cast<uint16_t>(number);
    return LoadDataBlock();
}

bool OCRawText::SaveAs(short number) {
    // The object keeps the new key afterwards, even if Save answers false.
    _dataid.other.cmper = static_cast<uint16_t>(number);
    return Save();
}

// Replaces only the block: _loadedsize keeps its value, so Save and CreateString still depend on
// an earlier load or clone. The text must not be null.
void OCRawText::SetText(OCString* text) {
    Deallocate();
    const char* chars = text->GetCString();
    // The terminator is stored too: "Hi" takes 3 bytes.
    int32_t size = static_cast<int32_t>(std::strlen(chars)) + 1;
    _datablock = NewBlock(size);
    if (_datablock == nullptr) return;
    std::memcpy(_datablock, chars, static_cast<size_t>(size));
    _blocksize = size;
}

OCString* OCRawText::CreateString() {
    if (_loadedsize <= 0) return NewString(std::string());
    return NewString(TextWithin(_datablock, _blocksize));
}

// --- OCTextBlock ------------------------------------------------------------

const char* OCTextBlock::ClassName() { return "OCTextBlock"; }

void OCTextBlock::DebugDump() {
    __OCNoInciOther::DebugDump();
    DebugOutDigit("Raw text ID: ", GetRawTextID());
}

uint32_t OCTextBlock::Tag() { return TAG_TEXTBLOCK; }

int32_t OCTextBlock::DataSize() { return sizeof _textblock; }

void* OCTextBlock::Allocate() { return &_textblock; }

__OCBaseData* OCTextBlock::CreateObject(unsigned long version) { return new OCTextBlock(version); }

void OCTextBlock::CloneMemoryFrom(__OCBaseData* source) { _CloneFixedFrom(source, &_textblock); }

OCString* OCTextBlock::CreateRawTextString() {
    // A block that did not load names no raw text: its rawTextID is whatever
    // the object held before, not the host's.
    if (_loadedsize <= 0) return NewString(std::string());
    OCRawText raw(PDK_VERSION_PARAMETER);
    raw.Load(GetRawTextID());
    return raw.CreateString();
}

// --- OCTextExpressionDef ----------------------------------------------------

const char* OCTextExpressionDef::ClassName() { return "OCTextExpressionDef"; }

void OCTextExpressionDef::DebugDump() {
    __OCNoInciOther::DebugDump();
    std::string description;
    // A record that ends at or before the description prints an empty one; otherwise the text may
    // run at most to the end of the loaded bytes.
    if (_loadedsize > TEXTEXPRDEF_DESCRIPTION_AT) {
        description = TextWithin(static_cast<const char*>(_datablock) + TEXTEXPRDEF_DESCRIPTION_AT,
                                 _loadedsize - TEXTEXPRDEF_DESCRIPTION_AT);
    }
    DebugOutString("Description: ", description.c_str());
    DebugOutDigit("Category ID: ", GetCategoryID());
    OCString* text = CreateTextString();
    DebugOutString("Rawstring: ", text->GetCString());
    // CreateTextString hands over ownership, so the string is deleted here.
    delete text;
}

uint32_t OCTextExpressionDef::Tag() { return TAG_TEXTEXPRDEF; }

int32_t OCTextExpressionDef::DataSize() { return HostRecordSize(Tag(), &_dataid); }

void* OCTextExpressionDef::Allocate() {
    // No separate block size is kept, as no method here replaces the block; _loadedsize bounds the
    // reads and the saves.
    _datablock = NewBlock(DataSize());
    return _datablock;
}

void OCTextExpressionDef::Deallocate() {
    std::free(_datablock);
    _datablock = nullptr;
}

bool OCTextExpressionDef::IsDynamicSize() { return true; }

__OCBaseData* OCTextExpressionDef::CreateObject(unsigned long version) { return new OCTextExpressionDef(version); }

OCTextExpressionDef::~OCTextExpressionDef() { Deallocate(); }

bool OCTextExpressionDef::Save() {
    if (_loadedsize <= 0 || _datablock == nullptr) return false;
    return OX_SaveEData(Tag(), &_dataid, _datablock, _loadedsize, _version) != 0;
}

bool OCTextExpressionDef::SaveNew() {
    if (_loadedsize <= 0 || _datablock == nullptr) return false;
    // Set after the check, so an object without a record keeps its key; once past it, the old key
    // is gone even if the host refuses.
    _dataid.other.cmper = 0xFFFF;
    return OX_CreateEData(Tag(), &_dataid, _datablock, _loadedsize, _version) != 0;
}

bool OCTextExpressionDef::_ReadWord(int offset, uint16_t* word) {
    // Both bytes must lie within the loaded record: a word at offset 4 needs at least 6 bytes. On
    // false *word is untouched, so callers preset it to 0.
    if (_datablock == nullptr || _loadedsize < offset + 2) return false;
    std::memcpy(word, static_cast<const uint8_t*>(_datablock) + offset, sizeof *word);
    return true;
}

unsigned short OCTextExpressionDef::GetTextBlockID() {
    uint16_t word = 0;
    return _ReadWord(TEXTEXPRDEF_TEXTBLOCK_AT, &word) ? word : 0;
}

short OCTextExpressionDef::GetCategoryID() {
    uint16_t word = 0;
    // The mask drops the bits of the word that are not part of the category.
    return _ReadWord(TEXTEXPRDEF_CATEGORY_AT, &word) ? static_cast<short>(word & TEXTEXPRDEF_CATEGORY_MASK) : 0;
}

OCString* OCTextExpressionDef::CreateTextString() {
    uint16_t textBlockID = 0;
    // Reads the word directly because GetTextBlockID answers 0 both for a record that is too short
    // and for a stored 0; only the former stops here.
    if (!_ReadWord(TEXTEXPRDEF_TEXTBLOCK_AT, &textBlockID)) return NewString(std::string());
    OCTextBlock block(PDK_VERSION_PARAMETER);
    if (!block.Load(textBlockID)) return NewString(std::string());
    OCRawText raw(PDK_VERSION_PARAMETER);
    // Expression texts are stored under their own tag, so the block's CreateRawTextString, which
    // uses the default tag, cannot serve here. The tag must be set before Load.
    raw._customtag = TAG_EXPRESSION_RAWTEXT;
    raw.Load(block.GetRawTextID());
    return raw.CreateString();
}
