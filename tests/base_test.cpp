// __OCBase: class name, destruction through the base, and the flag setters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "framework/orvaneframework.h"
#ifdef ZQ_PLUGIN_LINKED_IN
#include "plugin/keepline.h"
#endif

namespace {

// Counts destructions in an int that belongs to the test, because the object can't be asked
// anything once it has been deleted. The pointer is borrowed, so the int must outlive the object.
struct Tracked : __OCBase {
    explicit Tracked(int* destroyed) : _destroyed(destroyed) {}
    // The override compiles only while the base destructor is virtual, so losing that would break
    // the build before the test could run.
    ~Tracked() override { ++*_destroyed; }
    const char* ClassName() override { return "Tracked"; }
    int* _destroyed;
};

}  // namespace

TEST(Base, AnswersItsClassNameAndDestroysThroughTheBase) {
    __OCBase base;
    EXPECT_STREQ(base.ClassName(), "__OCBase");
    int destroyed = 0;
    // Held as a base pointer on purpose: both the name and the destruction must then be found by
    // virtual dispatch, as they are for code that knows only __OCBase.
    __OCBase* object = new Tracked(&destroyed);
    EXPECT_STREQ(object->ClassName(), "Tracked");
    delete object;
    // Exactly 1 shows that the derived destructor ran, and ran once.
    EXPECT_EQ(destroyed, 1);
}

// With state true the mask bits are set, with false they are cleared, and the other bits keep
// their values. Clearing 0x8001 in 0xFFFF gives 0x7FFE, which covers both ends of the word.
// Setting a bit that is already set, or clearing one that is already clear, changes nothing, and
// an empty mask leaves 0x1234 alone for either state.
TEST(Base, Set16BitFlagChangesOnlyTheMaskBits) {
    struct Case {
        uint16_t word, mask;
        bool state;
        uint16_t result;
    } cases[] = {
        {0x0001, 0x0004, true, 0x0005},  {0x0005, 0x0004, false, 0x0001}, {0x0005, 0x0004, true, 0x0005},
        {0x0001, 0x0004, false, 0x0001}, {0xFFFF, 0x8001, false, 0x7FFE}, {0x0000, 0xFFFF, true, 0xFFFF},
        {0x1234, 0x0000, true, 0x1234},
    };
    for (const Case& c : cases) {
        // The setter writes through the pointer, so it works on a copy; the row keeps its starting
        // value for the failure message.
        uint16_t word = c.word;
        __OCBase::Set16BitFlag(&word, c.mask, c.state);
        EXPECT_EQ(word, c.result) << std::hex << c.word << " " << c.mask << " " << c.state;
    }
}

// The same rule at 32 bits. Clearing 0x80 in 0x40000080 leaves 0x40000000, and clearing 0x80000001
// in a word of all ones leaves 0x7FFFFFFE, so the top bit is handled like the others.
TEST(Base, Set32BitFlagChangesOnlyTheMaskBits) {
    struct Case {
        uint32_t word, mask;
        bool state;
        uint32_t result;
    } cases[] = {
        {0x40000080u, 0x00000080u, false, 0x40000000u},
        {0x00000000u, 0x40000000u, true, 0x40000000u},
        {0xFFFFFFFFu, 0x80000001u, false, 0x7FFFFFFEu},
        {0x12345678u, 0x00000000u, false, 0x12345678u},
    };
    for (const Case& c : cases) {
        uint32_t word = c.word;
        __OCBase::Set32BitFlag(&word, c.mask, c.state);
        EXPECT_EQ(word, c.result) << std::hex << c.word << " " << c.mask << " " << c.state;
    }
}

// Host entries are 146 bytes, so every other entry's flag word sits on a
// 2-byte boundary; the setters must neither fault nor touch the bytes
// around the word.
TEST(Base, FlagSettersWorkOnWordsAtTwoByteBoundaries) {
    // The alignment is what gives the offsets meaning: from a 4-byte boundary, record + 2 is
    // certain to miss the next one. Without alignas the array might start where record + 2 happens
    // to be aligned for 32 bits, and the test would prove nothing.
    alignas(4) unsigned char record[12];
    // Fills the record with a marker byte, so that a write outside the two words shows up in the
    // last check.
    std::memset(record, 0xEE, sizeof record);
    const uint32_t word = 0x40000080u;
    // Copied in with memcpy, since a plain 32-bit store at this offset would itself be a
    // misaligned access. The results are read back the same way.
    std::memcpy(record + 2, &word, 4);
    __OCBase::Set32BitFlag(reinterpret_cast<uint32_t*>(record + 2), 0x80u, false);
    uint32_t after;
    std::memcpy(&after, record + 2, 4);
    EXPECT_EQ(after, 0x40000000u);
    const uint16_t half = 0x0001;
    // The 16-bit word goes to bytes 7 and 8. That is an odd address, which is stricter than the
    // two-byte case, and it leaves byte 6 as a gap between the two words.
    std::memcpy(record + 7, &half, 2);
    __OCBase::Set16BitFlag(reinterpret_cast<uint16_t*>(record + 7), 0x0004, true);
    uint16_t halfAfter;
    std::memcpy(&halfAfter, record + 7, 2);
    EXPECT_EQ(halfAfter, 0x0005);
    // These are the bytes outside 2 to 5 and 7 to 8. Byte 6 is the most telling, because a write
    // running past the first word or starting too early for the second would land there.
    for (int i : {0, 1, 6, 9, 10, 11}) EXPECT_EQ(record[i], 0xEE) << i;
}

// --- class names of the whole tree ------------------------------------------

namespace {

// The least that makes an abstract class of the tree concrete. None of them
// answers a class name of its own, so each answers the name that its base
// gives.
template <class Base> struct Record : Base {
    using Base::Base;
    // The class name test constructs an object, asks its name and destroys it, so zero and null
    // answers are enough here. A test that loads or saves through these types would need real
    // ones.
    uint32_t Tag() override { return 0; }
    int32_t DataSize() override { return 0; }
    void* Allocate() override { return nullptr; }
    __OCBaseData* CreateObject(unsigned long) override { return nullptr; }
    bool LoadFirst() override { return false; }
};
// Builds on Record and adds the note hooks that a detail keyed by a note ID needs. It inherits the
// constructors of Record, which in turn inherits those of its base, so the version argument passes
// through both layers.
struct NoteRecord : Record<__OCEntryDetailNoteID> {
    using Record::Record;
    void _SetNoteID(short) override {}
    bool _MatchesNoteID(void*, short) override { return false; }
    void _SetNoteEntryFlag(OCNote*, bool) override {}
};
// Constructors are inherited because the bases differ: the entry detail collection takes its note
// entry, while the other collections here are made without arguments.
template <class Base> struct Elements : Base {
    using Base::Base;
    __OCBaseData* CreateElement(unsigned long) override { return nullptr; }
};
// No constructors are inherited, as the bases used with it are made without arguments.
template <class Base> struct Visiting : Base {
    int ForEach(OCIteratorHandler*) override { return 0; }
    __OCBase* FindFirst(OCIteratorHandler*) override { return nullptr; }
};
template <class Base> struct RecordBrowsing : Base {
    __OCBaseData* CreateAnObject() override { return nullptr; }
};
// Leaves ForEach to the region base and fills in just the search and the cell step. It expects the
// name __OCBrowserBase, since neither it nor its direct base answers one.
struct RegionBrowsing : __OCBrowserRegionBase {
    __OCBase* FindFirst(OCIteratorHandler*) override { return nullptr; }
    bool RegionIterateCellHandler(OCCell*, OCIteratorHandler*, OCMusicRegion*) override { return false; }
};

}  // namespace

// Every class answers its own name, except the few that answer the name of
// the nearest base that answers one.
TEST(ClassNames, EveryClassOfTheTreeAnswersItsName) {
    const unsigned long V = PDK_VERSION_PARAMETER;
    // One zeroed entry in a frame of one entry is the smallest setting from which the note classes
    // can be built. These locals are captured by reference below, so they must be declared before
    // the table and outlive the objects made from it.
    EXENTRY entry;
    std::memset(&entry, 0, sizeof entry);
    EXTGF2005a frame;
    std::memset(&frame, 0, sizeof frame);
    // The frame points at the local entry and doesn't own it; the count has to agree with the
    // single entry behind the pointer.
    frame.entries = &entry;
    frame.entryCount = 1;
    OCNoteEntry noteEntry(&entry, &frame, nullptr);

    // Holds the class being made, the name it should answer, and a factory. The first two differ
    // where a class inherits its name, so both are needed to tell which row failed.
    struct Case {
        const char* cls;
        const char* name;
        // Each lambda returns its own pointer type, which std::function converts to the base
        // pointer. The caller owns the result.
        std::function<__OCBase*()> make;
    };
    // Where the two strings differ, the class answers an inherited name: OCString answers
    // __OCBase, and __OCInciOther answers __OCOther. Giving such a class its own ClassName means
    // changing its row. The list is kept by hand, so a new class is tested only once it has a row
    // here.
    const Case cases[] = {
        // core
        {"__OCBase", "__OCBase", [] { return new __OCBase(); }},
        {"__OCBaseData", "__OCBaseData", [V] { return new Record<__OCBaseData>(V); }},
        {"__OCOther", "__OCOther", [V] { return new Record<__OCOther>(V); }},
        {"__OCNoInciOther", "__OCNoInciOther", [V] { return new Record<__OCNoInciOther>(V); }},
        {"__OCInciOther", "__OCOther", [V] { return new Record<__OCInciOther>(V); }},
        {"__OCGlobals", "__OCGlobals", [V] { return new Record<__OCGlobals>(V); }},
        {"__OCCellDetail", "__OCCellDetail", [V] { return new Record<__OCCellDetail>(V); }},
        {"__OCInci", "__OCInci", [V] { return new Record<__OCInci>(V); }},
        {"__OCIteratorBase", "__OCIteratorBase", [] { return new Visiting<__OCIteratorBase>(); }},
        {"OCIteratorHandler", "OCIteratorHandler", [] { return new OCIteratorHandler(); }},
        {"__OCCollection", "__OCCollection", [] { return new __OCCollection(); }},
        {"__OCCollectionData", "__OCCollectionData", [] { return new Elements<__OCCollectionData>(); }},
        {"__OCCollectionInciOther", "__OCCollectionInciOther", [] { return new Elements<__OCCollectionInciOther>(); }},
        {"__OCBrowserBase", "__OCBrowserBase", [] { return new Visiting<__OCBrowserBase>(); }},
        {"__OCBrowserBaseData", "__OCBrowserBaseData", [] { return new RecordBrowsing<__OCBrowserBaseData>(); }},
        {"__OCBrowserNoInciOther", "__OCBrowserNoInciOther", [] { return new RecordBrowsing<__OCBrowserNoInciOther>(); }},
        {"__OCBrowserRegionBase", "__OCBrowserBase", [] { return new RegionBrowsing(); }},
        {"OCString", "__OCBase", [] { return new OCString(); }},
        // regions
        {"OCMusicRegion", "OCMusicRegion", [] { return new OCMusicRegion(nullptr); }},
        {"OCCell", "OCCell", [] { return new OCCell(1, 1); }},
        {"OCCells", "OCCells", [] { return new OCCells(); }},
        // note entries
        {"OCNote", "OCNote", [&entry, &noteEntry] { return new OCNote(0, &entry.notes[0], &noteEntry); }},
        {"OCNoteEntry", "OCNoteEntry", [&entry, &frame] { return new OCNoteEntry(&entry, &frame, nullptr); }},
        {"__OCEntryDetail", "__OCBaseData", [V] { return new Record<__OCEntryDetail>(V); }},
        {"__OCEntryDetailNoteID", "__OCEntryDetailNoteID", [V] { return new NoteRecord(V); }},
        {"__OCCollectionEntryDetail", "__OCCollectionEntryDetail",
         [&noteEntry] { return new Elements<__OCCollectionEntryDetail>(&noteEntry); }},
        {"OCArticulation", "OCArticulation", [V] { return new OCArticulation(V); }},
        {"OCArticulations", "OCArticulations", [&noteEntry] { return new OCArticulations(&noteEntry); }},
        {"OCArticulationDef", "OCArticulationDef", [V] { return new OCArticulationDef(V); }},
        {"__OCNoteEntryCollection", "__OCCollection", [] { return new __OCNoteEntryCollection(); }},
        {"OCNoteEntryCell", "OCNoteEntryCell", [] { return new OCNoteEntryCell(1, 1); }},
        {"OCBrowserNoteEntries", "__OCBrowserBase", [] { return new OCBrowserNoteEntries(); }},
        {"OCNoteEntryLayer", "OCNoteEntryLayer", [] { return new OCNoteEntryLayer(0, 1, 1, 1); }},
        // score data
        {"OCMeasure", "OCMeasure", [V] { return new OCMeasure(V); }},
        {"OCMeasures", "OCMeasures", [] { return new OCMeasures(); }},
        {"OCBrowserMeasures", "OCBrowserMeasures", [] { return new OCBrowserMeasures(); }},
        {"OCMeasureNumberRegion", "OCMeasureNumberRegion", [V] { return new OCMeasureNumberRegion(V); }},
        {"OCStaff", "OCStaff", [V] { return new OCStaff(V); }},
        {"OCCurrentStaffSpec", "OCCurrentStaffSpec", [V] { return new OCCurrentStaffSpec(V); }},
        {"OCPage", "OCPage", [V] { return new OCPage(V); }},
        {"OCStaffSystems", "OCStaffSystems", [] { return new OCStaffSystems(); }},
        {"OCStaffListIncis", "OCStaffListIncis", [] { return new OCStaffListIncis(); }},
        {"OCKeySignature", "OCKeySignature", [V] { return new OCKeySignature(V); }},
        {"OCClefDef", "OCClefDef", [V] { return new OCClefDef(V); }},
        {"OCRawText", "OCRawText", [V] { return new OCRawText(V); }},
        {"OCTextBlock", "OCTextBlock", [V] { return new OCTextBlock(V); }},
        {"OCTextExpressionDef", "OCTextExpressionDef", [V] { return new OCTextExpressionDef(V); }},
        {"OCExpression", "OCExpression", [V] { return new OCExpression(V); }},
        {"OCExpressions", "OCExpressions", [] { return new OCExpressions(); }},
        {"OCMidiExpression", "OCMidiExpression", [V] { return new OCMidiExpression(V); }},
        {"OCStaffListElement", "OCStaffListElement", [V] { return new OCStaffListElement(V); }},
        {"OCStaffListElements", "OCStaffListElements", [] { return new OCStaffListElements(); }},
        {"OCBrowserMidiExpressions", "__OCBrowserBase", [] { return new OCBrowserMidiExpressions(); }},
#ifdef ZQ_PLUGIN_LINKED_IN
        // the command (built into the plug-in only)
        {"OCKeepLineHandler", "OCIteratorHandler", [] { return new OCKeepLineHandler(true); }},
#endif
    };
    for (const Case& c : cases) {
        // Each object is built just before its check and deleted through the base at the end of
        // the pass, so no two rows have objects alive together.
        std::unique_ptr<__OCBase> object(c.make());
        EXPECT_STREQ(object->ClassName(), c.name) << c.cls;
    }
}
