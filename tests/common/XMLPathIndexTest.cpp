/*
 * Checks TXMLPathIndex, which maps slash-separated element paths to pugixml nodes. PathHash must
 * agree for paths whose segments match without regard to case, and must differ when segment
 * boundaries or order differ. Rebuild indexes every element below the root, and Find returns the
 * earliest-registered element for a path. Add and Remove keep that order and the count in step
 * with the document, and name=value paths are found only in the form they were added under.
 */
#include "common/XMLPathIndex.h"

#include <gtest/gtest.h>

namespace {

// Parses AText into ADocument and returns its root element; a failed parse is reported as a test
// failure and leaves a null root for the caller.
pugi::xml_node Parsed(pugi::xml_document& ADocument, const char* AText) {
    EXPECT_TRUE(ADocument.load_string(AText));
    return ADocument.document_element();
}

} // namespace

TEST(XMLPathIndex, PathsHashAlikeWhenTheirSegmentsMatchWithoutRegardToCase) {
    struct Case {
        QString First;
        QString Second;
        bool Alike;
    };
    const Case cases[] = {
        {"Servers/ItemX/URL", "servers/ITEMX/url", true},
        {QString::fromUtf8("Äpfel/Grün"), QString::fromUtf8("äPFEL/GRÜN"), true},
        // KELVIN SIGN and LONG S fold to "k" and "s".
        {QString::fromUtf8("\u212Aelvin/\u017Fcale"), "kelvin/scale", true},
        {"ab/c", "a/bc", false},
        {"a/b", "b/a", false},
        {"a", "a/", false},
        {"Item1", "Item2", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TXMLPathIndex::PathHash(c.First) == TXMLPathIndex::PathHash(c.Second), c.Alike)
            << c.First.toStdString() << " | " << c.Second.toStdString();
}

TEST(XMLPathIndex, FindsTheFirstAddedOfSeveralElementsOnOnePath) {
    pugi::xml_document document;
    pugi::xml_node root =
        Parsed(document, "<Options><S><I><a/></I><i><a/><b/></i></S><!--c--></Options>");
    TXMLPathIndex index;
    index.Rebuild(root);
    // Six entries: S, I, its a, i, its a and b; the root and the comment get none.
    EXPECT_EQ(index.Count(), 6);
    pugi::xml_node first = root.child("S").child("I");
    pugi::xml_node second = root.child("S").child("i");
    EXPECT_EQ(index.Find(u"s/I/A"), first.child("a"));
    EXPECT_EQ(index.Find(u"S/i/b"), second.child("b"));
    EXPECT_FALSE(index.Find(u"S/I/c"));
    EXPECT_FALSE(index.Find(u"S/I/a/x"));

    // An element added later comes after those of the rebuild, wherever it stands.
    const pugi::xml_node added = first.append_child("b");
    index.Add(u"S/I/b", added);
    EXPECT_EQ(index.Find(u"S/I/B"), second.child("b"));
    index.Remove(second);
    root.child("S").remove_child(second);
    EXPECT_EQ(index.Find(u"S/I/B"), added);
    // S, I, I/a and the added b: removing the i subtree dropped its three entries.
    EXPECT_EQ(index.Count(), 4);
    EXPECT_TRUE(index.AllPathsAreNamePaths());
}

TEST(XMLPathIndex, EntriesAddedUnderNameValuePathsAreFoundAndDropped) {
    pugi::xml_document document;
    pugi::xml_node list = Parsed(document, "<Options><L/></Options>").child("L");
    TXMLPathIndex index;
    index.Rebuild(document.document_element());
    pugi::xml_node entry = list.append_child("Entry");
    entry.append_attribute("Name").set_value("x");
    const pugi::xml_node key = entry.append_child("Key");
    index.Add(u"L/Entry=x", entry);
    index.Add(u"L/Entry=x/Key", key);

    EXPECT_EQ(index.Find(u"l/entry=X/key"), key);
    EXPECT_FALSE(index.Find(u"L/Entry=y/Key"));
    EXPECT_FALSE(index.Find(u"L/Entry/Key")) << "kept under the path it was added by only";
    EXPECT_FALSE(index.AllPathsAreNamePaths());

    index.Remove(entry);
    list.remove_child(entry);
    // Removing entry drops it together with its Key, leaving only L.
    EXPECT_EQ(index.Count(), 1);
    EXPECT_FALSE(index.Find(u"L/Entry=x/Key"));
    EXPECT_TRUE(index.AllPathsAreNamePaths());
}
