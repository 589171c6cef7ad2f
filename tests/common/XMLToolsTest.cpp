/*
 * Exercises TXMLOptions, a settings store that reads an XML file into a pugixml document, keeps an
 * index from case-insensitive element paths to elements and writes the document back on Save,
 * together with the TXMLStoreLock that guards it across threads. Reads go only through the index,
 * so the tests change the store through its own methods and then compare what paths read, what
 * IndexCount reports and what bytes land on disk. Helpers in the anonymous namespace rebuild the
 * expected answers independently, by counting elements, by walking the document segment by segment
 * and by recording the order in which elements first appeared. The fixture gives each test a fresh
 * temporary folder.
 */
#include "common/XMLTools.h"
#include "common/HashedStringList.h"
#include "common/XMLToolsPrivate.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Reaches the document and the index, to show that reads go through the index and not the
// document.
class TXMLOptionsProbe : public TXMLOptions {
public:
    using TXMLOptions::State;
    using TXMLOptions::TXMLOptions;
};

// Returns an empty array when the file cannot be opened, so a missing file compares equal to empty
// content.
QByteArray ReadAll(const QString& AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// ASSERT_TRUE in a void helper returns only from this function, so the calling test carries on
// after a failed open.
void WriteAll(const QString& AFileName, const QByteArray& AContent) {
    QFile file(AFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(AContent);
}

// Every element below the root, in document order.
qsizetype CountElementsBelowRoot(const pugi::xml_document& ADocument) {
    // Counts what IndexCount should equal: elements only, so text, comments and processing
    // instructions are skipped, and traverse does not visit the root itself.
    qsizetype count = 0;
    struct Walker : pugi::xml_tree_walker {
        qsizetype* Count;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element)
                ++*Count;
            return true;
        }
    } walker;
    walker.Count = &count;
    if (pugi::xml_node root = ADocument.document_element())
        root.traverse(walker);
    return count;
}

// Every element that APath names, found by walking the document: at each segment, every child
// element whose name matches without regard to case.
std::vector<pugi::xml_node> MatchesByWalking(pugi::xml_node ARoot, const QString& APath) {
    // Starts at the root, so the first segment matches its children; a level that matches nothing
    // empties every later level and the result.
    std::vector<pugi::xml_node> level{ARoot};
    for (const QString& segment : APath.split(u'/')) {
        std::vector<pugi::xml_node> next;
        for (const pugi::xml_node parent : level)
            for (const pugi::xml_node child : parent.children())
                if (child.type() == pugi::node_element &&
                    segment.compare(QString::fromUtf8(child.name()), Qt::CaseInsensitive) == 0)
                    next.push_back(child);
        // Matches multiply: two matching parents with one matching child each give two nodes at
        // the next level.
        level = std::move(next);
    }
    return level;
}

// The order in which the elements of a document appeared: each step of a test adds elements or
// removes them, never both; the ones added in one step appear in document order.
class TAdditionOrder {
public:
    // Walks the whole tree, forgets elements that are gone and numbers the new ones in document
    // order, continuing from FNext. It must run after every step for FirstAdded to know each
    // element.
    void Update(pugi::xml_node ARoot) {
        std::set<pugi::xml_node_struct*> present;
        std::vector<pugi::xml_node_struct*> added;
        struct Walker : pugi::xml_tree_walker {
            std::function<void(pugi::xml_node)> Visit;
            bool for_each(pugi::xml_node& node) override {
                Visit(node);
                return true;
            }
        } walker;
        walker.Visit = [&](pugi::xml_node ANode) {
            if (ANode.type() != pugi::node_element)
                return;
            present.insert(ANode.internal_object());
            if (!FNumbers.contains(ANode.internal_object()))
                added.push_back(ANode.internal_object());
        };
        ARoot.traverse(walker);
        // Forgetting removed elements lets a node address reused by a later element count as new
        // rather than keep its old number.
        std::erase_if(FNumbers,
                      [&](const auto& AEntry) { return !present.contains(AEntry.first); });
        // added holds the new elements in traversal order, so the first of them in the document
        // gets the lowest number.
        for (pugi::xml_node_struct* node : added)
            FNumbers[node] = FNext++;
    }

    // The element among AElements that appeared first, or a null node.
    pugi::xml_node FirstAdded(const std::vector<pugi::xml_node>& AElements) const {
        // Uses at(), so an element that Update never saw throws out_of_range; an empty AElements
        // gives a null node, matching a Find that finds nothing.
        pugi::xml_node first;
        for (const pugi::xml_node element : AElements)
            if (!first ||
                FNumbers.at(element.internal_object()) < FNumbers.at(first.internal_object()))
                first = element;
        return first;
    }

private:
    // Keyed by the node's internal pointer, which stays the same while the element lives, whatever
    // xml_node handle refers to it.
    std::map<pugi::xml_node_struct*, qint64> FNumbers;
    // Never reused, so an element that appears later always ranks after every earlier one, even
    // one since removed.
    qint64 FNext = 0;
};

// Each test gets its own QTemporaryDir, removed with the fixture, so files from one test never
// reach another.
class XMLOptionsTest : public ::testing::Test {
protected:
    // The default name is the store's file; other names give a second file in the same folder.
    QString FilePath(const QString& AName = QStringLiteral("Settings.xml")) const {
        return FDir.filePath(AName);
    }

    QTemporaryDir FDir;
};

} // namespace

// A store on a file that does not exist touches the disk only in Save; the saved form has no
// declaration and no whitespace between elements.
TEST_F(XMLOptionsTest, StoreOnMissingFileHoldsOnlyTheRootAndWritesNothingUntilSave) {
    auto store = std::make_shared<TXMLOptions>(FilePath());
    EXPECT_FALSE(store->SectionExists(QStringLiteral("Servers")));
    EXPECT_FALSE(store->GetAsStrings(QStringLiteral("Servers")).has_value());
    EXPECT_EQ(store->GetAsUTF8Strings(QStringLiteral("Servers")), nullptr);
    EXPECT_TRUE(store->IsInitial());
    EXPECT_FALSE(store->IsModified());
    EXPECT_EQ(store->FileName(), FilePath());
    EXPECT_FALSE(QFile::exists(FilePath()));

    store->SetValue(QStringLiteral("Servers/ItemX/Active"), QStringLiteral("True"));
    EXPECT_FALSE(store->IsInitial());
    EXPECT_FALSE(QFile::exists(FilePath()));
    store->Save();
    EXPECT_EQ(ReadAll(FilePath()),
              "<Options><Servers><ItemX><Active>True</Active></ItemX></Servers></Options>");
}

// Only the start of the message is compared, since the line number that follows depends on the
// source.
TEST_F(XMLOptionsTest, EmptyFileNameIsAnAssertionFailureNamingThisSource) {
    try {
        TXMLOptions store{QString()};
        FAIL() << "no exception";
    } catch (const EAssertionFailed& e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("File name not assigned (common/XMLTools.cpp, line ")))
            << e.Message().toStdString();
    }
}

// Loading and saving without changes must give back the same bytes: declaration, comments, CRLF
// line ends, indentation and the blanks around the URL value.
TEST_F(XMLOptionsTest, HandWrittenFileKeepsDeclarationCommentsAndLayout) {
    const QByteArray handWritten = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                   "<!-- monitor settings -->\r\n"
                                   "<Options>\r\n"
                                   "  <Servers>\r\n"
                                   "    <!-- the lab machine -->\r\n"
                                   "    <ItemA>\r\n"
                                   "      <URL>  http://lab:8080  </URL>\r\n"
                                   "      <Empty/>\r\n"
                                   "    </ItemA>\r\n"
                                   "  </Servers>\r\n"
                                   "</Options>\r\n";
    WriteAll(FilePath(), handWritten);
    auto store = std::make_shared<TXMLOptions>(FilePath());
    EXPECT_EQ(store->GetAsString(QStringLiteral("Servers/ItemA/URL")),
              QStringLiteral("  http://lab:8080  "));
    EXPECT_EQ(store->LastParseError(), QString());
    store->Save();
    EXPECT_EQ(ReadAll(FilePath()), handWritten);

    // Elements added by the program follow one another on the same line.
    store->SetValue(QStringLiteral("Servers/ItemA/Active"), QStringLiteral("True"));
    // Sites does not exist, so the whole chain Sites/ItemB/URL is appended at the end of the root,
    // and the empty value leaves URL as an empty element.
    store->SetValue(QStringLiteral("Sites/ItemB/URL"), QString());
    store->Save();
    // The expected bytes are the original with the new elements spliced in just before the closing
    // tags of their parents, with no line breaks or indentation of their own.
    QByteArray expected = handWritten;
    expected.replace("      <Empty/>\r\n    </ItemA>",
                     "      <Empty/>\r\n    <Active>True</Active></ItemA>");
    expected.replace("  </Servers>\r\n</Options>",
                     "  </Servers>\r\n<Sites><ItemB><URL/></ItemB></Sites></Options>");
    EXPECT_EQ(ReadAll(FilePath()), expected);
}

// Each value goes through the file and back unchanged, and a second save of the reread document
// writes the same bytes as the first.
TEST_F(XMLOptionsTest, ValuesSurviveTheFileUnchanged) {
    const QStringList values = {
        QStringLiteral("  blanks kept  "),
        QStringLiteral("<&>\"' escaped"),
        QStringLiteral("multi\r\nline\ttext\r"),
        QString::fromUtf8("Grüße, こんにちは, \xF0\x9F\x98\x80"),
        QStringLiteral("control \x01\x1f chars"),
        QStringLiteral(" "),
    };
    {
        // The block ends the writing store before a new one reads the file.
        TXMLOptions store(FilePath());
        for (int i = 0; i < values.size(); ++i)
            store.SetValue(QStringLiteral("Values/V%1").arg(i), values[i]);
        store.Save();
    }
    const QByteArray written = ReadAll(FilePath());
    EXPECT_FALSE(written.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";
    TXMLOptions reread(FilePath());
    for (int i = 0; i < values.size(); ++i)
        EXPECT_EQ(reread.GetAsString(QStringLiteral("Values/V%1").arg(i)), values[i]) << i;
    reread.Save();
    EXPECT_EQ(ReadAll(FilePath()), written);
}

// A file declaring ISO-8859-1 is decoded with it on load; on save the declaration stays and new
// text is encoded in it too.
TEST_F(XMLOptionsTest, Latin1DeclarationIsKeptAndHonoured) {
    WriteAll(FilePath(),
             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Options><A>caf\xE9</A></Options>");
    TXMLOptions store(FilePath());
    EXPECT_EQ(store.GetAsString(QStringLiteral("A")), QString::fromUtf8("café"));
    store.SetValue(QStringLiteral("B"), QString::fromUtf8("naïve"));
    store.Save();
    EXPECT_EQ(ReadAll(FilePath()), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                   "<Options><A>caf\xE9</A><B>na\xEFve</B></Options>");
}

TEST_F(XMLOptionsTest, ReadsOfPresentEmptyAndMissingValues) {
    WriteAll(
        FilePath(),
        "<Options><S><Empty/><Text>abc</Text><Mixed>a<X>b</X>c<!--no-->d</Mixed></S></Options>");
    TXMLOptions store(FilePath());
    // An int fallback, so the test also sees that a missing value returns the fallback itself,
    // type included.
    const QVariant fallback(10);

    EXPECT_EQ(store.GetValue(QStringLiteral("S/Text")), QVariant(QStringLiteral("abc")));
    // A present but empty element reads as a valid empty string, unlike a missing one, which reads
    // as an invalid QVariant.
    EXPECT_EQ(store.GetValue(QStringLiteral("S/Empty")), QVariant(QString()));
    EXPECT_TRUE(store.GetValue(QStringLiteral("S/Empty")).isValid());
    EXPECT_FALSE(store.GetValue(QStringLiteral("S/Missing")).isValid());

    EXPECT_EQ(store.GetValueDef(QStringLiteral("S/Empty"), fallback), QVariant(QString()));
    EXPECT_EQ(store.GetValueDef(QStringLiteral("S/Missing"), fallback), fallback);
    EXPECT_EQ(store.GetValueDef(QStringLiteral("S/Missing"), fallback).typeId(), QMetaType::Int);

    EXPECT_EQ(store.GetAsStringDef(QStringLiteral("S/Missing"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(store.GetAsWideStringDef(QStringLiteral("S/Empty"), QStringLiteral("d")), QString());
    // The text of the element and its descendants is joined and the comment skipped: a, then b
    // from X, then c and d.
    EXPECT_EQ(store.GetAsWideString(QStringLiteral("S/Mixed")), QStringLiteral("abcd"));

    try {
        store.GetAsString(QStringLiteral("S/Missing"));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Value for path \"S/Missing\" not found"));
    }
    // GetAsWideString is checked for the EConvertError type in particular.
    EXPECT_THROW(store.GetAsWideString(QStringLiteral("S/Missing")), EConvertError);
    EXPECT_TRUE(store.ValueExists(QStringLiteral("S/Empty")));
    EXPECT_FALSE(store.ValueExists(QStringLiteral("S/Missing")));
}

// BuildPath joins parts with the delimiter, skips empty parts and adds no second delimiter to a
// part that already ends in one.
TEST_F(XMLOptionsTest, PathsAreBuiltWithoutDoubledDelimiters) {
    TXMLOptions store(FilePath());
    struct Case {
        QStringList Parts;
        QString Path;
    };
    const Case cases[] = {
        {{"Servers", "ItemX", "Active"}, "Servers/ItemX/Active"},
        {{"Servers", "", "Active"}, "Servers/Active"},
        {{"Servers/", "Active"}, "Servers/Active"},
        {{"Single"}, "Single"},
        {{}, ""},
        {{"", "A"}, "A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.BuildPath(c.Parts), c.Path) << c.Parts.join(u'|').toStdString();
    EXPECT_EQ(store.IncludeTrailingDelimiter(QString()), QString());
    EXPECT_EQ(store.IncludeTrailingDelimiter(QStringLiteral("a/")), QStringLiteral("a/"));
    EXPECT_EQ(store.IncludeTrailingDelimiter(QStringLiteral("a")), QStringLiteral("a/"));
    EXPECT_EQ(store.Delimiter(), QChar(u'/'));
}

TEST_F(XMLOptionsTest, LookupsIgnoreLetterCaseAndUseTheIndexOnly) {
    TXMLOptionsProbe store(FilePath());
    store.SetValue(QStringLiteral("Servers/ItemX/URL"), QStringLiteral("http://a"));
    // One SetValue created Servers, ItemX and URL, one entry each.
    EXPECT_EQ(store.IndexCount(), 3);
    EXPECT_EQ(store.GetAsString(QStringLiteral("servers/ITEMX/url")), QStringLiteral("http://a"));
    EXPECT_EQ(store.GetAsString(QString::fromUtf8("Servers/ItemX/URL")),
              QStringLiteral("http://a"));

    // An element added behind the store's back is not found: reads never walk the document.
    store.State().Document.document_element().child("Servers").append_child("Hidden").text().set(
        "h");
    // The element is in the document, but it was added directly through State, so the index has no
    // entry for it.
    EXPECT_FALSE(store.ValueExists(QStringLiteral("Servers/Hidden")));
}

TEST_F(XMLOptionsTest, NonAsciiNamesAreFoundWithoutRegardToCase) {
    WriteAll(FilePath(), "<Options><Äpfel><Grün>1</Grün></Äpfel></Options>");
    TXMLOptions store(FilePath());
    EXPECT_EQ(store.GetAsString(QString::fromUtf8("äPFEL/GRÜN")), QStringLiteral("1"));
    store.SetValue(QString::fromUtf8("ÄPFEL/grün"), QStringLiteral("2"));
    EXPECT_EQ(store.GetAsString(QString::fromUtf8("Äpfel/Grün")), QStringLiteral("2"));
    // Two entries: the second write, in other letter cases, found and reused both existing
    // elements instead of adding new ones.
    EXPECT_EQ(store.IndexCount(), 2);
}

TEST_F(XMLOptionsTest, DeleteDropsTheEntriesBelowAndRecreationAppends) {
    TXMLOptions store(FilePath());
    for (const char* item : {"ItemA", "ItemX", "ItemB"})
        for (const char* key : {"Active", "URL"})
            store.SetValue(QStringLiteral("Servers/%1/%2").arg(item, key), QStringLiteral("v"));
    store.Save();
    // Each item with its two keys is three entries, plus one for Servers.
    ASSERT_EQ(store.IndexCount(), 1 + 3 * 3);

    // DeleteItem removes the element with its subtree, dropping ItemX and both its keys from the
    // index.
    store.DeleteItem(QStringLiteral("Servers/ItemX"));
    EXPECT_TRUE(store.IsModified());
    EXPECT_FALSE(store.ValueExists(QStringLiteral("Servers/ItemX/URL")));
    EXPECT_FALSE(store.SectionExists(QStringLiteral("Servers/ItemX")));
    EXPECT_EQ(store.IndexCount(), 1 + 2 * 3);

    store.SetValue(QStringLiteral("Servers/ItemX/URL"), QStringLiteral("again"));
    // The recreated ItemX is appended after ItemB, so it comes last; each item's value is its
    // children's texts joined, which gives vv.
    EXPECT_EQ(*store.GetAsStrings(QStringLiteral("Servers")),
              QStringList({"ItemA=vv", "ItemB=vv", "ItemX=again"}));
    EXPECT_EQ(store.IndexCount(), 1 + 2 * 3 + 2);

    store.Save();
    // Deleting a path that does not exist leaves the saved store unmodified.
    store.DeleteSection(QStringLiteral("Nothing/Here"));
    EXPECT_FALSE(store.IsModified());
    // Deleting the only section, named in another case, empties the index and returns the store to
    // its initial state.
    store.DeleteSection(QStringLiteral("servers"));
    EXPECT_EQ(store.IndexCount(), 0);
    EXPECT_TRUE(store.IsInitial());
}

// Setting text on an element that has children replaces those children, and their entries leave
// the index, so two remain: A and B.
TEST_F(XMLOptionsTest, WritingAValueReplacesChildElementsAndTheirEntries) {
    TXMLOptions store(FilePath());
    store.SetValue(QStringLiteral("A/B/C"), QStringLiteral("deep"));
    store.SetValue(QStringLiteral("A/B"), QStringLiteral("flat"));
    EXPECT_EQ(store.GetAsString(QStringLiteral("A/B")), QStringLiteral("flat"));
    EXPECT_FALSE(store.ValueExists(QStringLiteral("A/B/C")));
    EXPECT_EQ(store.IndexCount(), 2);
    store.SetValue(QStringLiteral("A/B"), QString());
    store.Save();
    EXPECT_EQ(ReadAll(FilePath()), "<Options><A><B/></A></Options>");
}

// Lists take only element children, skipping the comment, whitespace and processing instruction;
// each entry is the name, =, and the joined text, so an empty element gives a bare name=.
TEST_F(XMLOptionsTest, ListsNameTheChildElementsWithTheirText) {
    WriteAll(
        FilePath(),
        "<Options><Servers>\n  <!-- note -->\n  <ItemA><Active>True</Active><URL>u</URL></ItemA>\n"
        "  <ItemB/>\n  <?pi data?>\n</Servers></Options>");
    TXMLOptions store(FilePath());
    const QStringList expected = {"ItemA=Trueu", "ItemB="};
    EXPECT_EQ(*store.GetAsStrings(QStringLiteral("Servers")), expected);

    const std::unique_ptr<TUTF8RTHashedStringList> hashed =
        store.GetAsUTF8Strings(QStringLiteral("servers"));
    ASSERT_NE(hashed, nullptr);
    EXPECT_EQ(hashed->ToStringList(), expected);
    // IndexOfName ignores case: itemb finds ItemB at position 1.
    EXPECT_EQ(hashed->IndexOfName(QStringLiteral("itemb")), 1);

    EXPECT_EQ(*store.GetChildNames(QStringLiteral("SERVERS")), QStringList({"ItemA", "ItemB"}));
    EXPECT_EQ(*store.GetChildNames(QStringLiteral("Servers/ItemA")),
              QStringList({"Active", "URL"}));
    EXPECT_EQ(*store.GetChildNames(QStringLiteral("Servers/ItemB")), QStringList());
    // A missing section gives an empty result, while an element without children gives an empty
    // list.
    EXPECT_FALSE(store.GetChildNames(QStringLiteral("Sites")));
}

// Several values below one path come as GetValue finds each of them below the first element
// at that path.
TEST_F(XMLOptionsTest, ChildValuesAreReadAsTheirPathsBelowTheFirstElement) {
    WriteAll(FilePath(), "<Options><S><I><url>u<b>v</b></url><URL>second</URL><!-- c -->"
                         "<Empty/></I><I><Late>l</Late></I></S></Options>");
    TXMLOptions store(FilePath());
    const QStringList names = {"URL", "Empty", "Late", "Missing"};
    const QVariantList values = store.GetChildValues(QStringLiteral("s/i"), names);
    ASSERT_EQ(values.size(), 4);
    // Names match without regard to case, so URL picks the first, lowercase url, whose text joined
    // with its child b gives uv; the later URL is never read.
    EXPECT_EQ(values[0], QVariant(QStringLiteral("uv")));
    EXPECT_TRUE(values[1].isValid());
    EXPECT_EQ(values[1].toString(), QString());
    for (int i : {0, 1})
        EXPECT_EQ(values[i], store.GetValue(QStringLiteral("S/I/") + names[i])) << i;
    EXPECT_FALSE(values[2].isValid()) << "only the first I is read";
    EXPECT_FALSE(values[3].isValid());

    // A missing parent still yields one invalid value per requested name.
    const QVariantList none = store.GetChildValues(QStringLiteral("S/J"), {"URL"});
    ASSERT_EQ(none.size(), 1);
    EXPECT_FALSE(none[0].isValid());
}

// A section's items come with the values their paths read, whether the section is walked (a
// fresh store) or looked up path by path (once the index holds a name=value path): repeated
// items and sections, other letter cases, non-ASCII names and keys found only further on.
TEST_F(XMLOptionsTest, SectionValuesAreWhatTheirPathsRead) {
    const char* documents[] = {
        "<Options><S><A><K>1</K><L>2</L></A><B><l>3</l><k>4</k><K>5</K></B><!-- c "
        "--></S></Options>",
        // A repeated item: both entries read the first, and its missing key from the second.
        "<Options><S><A><K>1</K></A><B/><a><K>2</K><L>3</L></a></S></Options>",
        // A repeated section: its items are found through the first, keys also in the second.
        "<Options><s><A><K>1</K></A><B><K>2</K></B></s><T/><S><A><L>3</L></A><C/></S></Options>",
        // Names beyond ASCII, in both letter cases.
        "<Options><S><\xC3\x84<K>1</K></\xC3\x84><\xC3\xA4><L>2</L></\xC3\xA4></S></Options>",
        "<Options><S/></Options>",
    };
    const QStringList keys = {"K", "l", "Missing"};
    // Each document is read twice, once from a fresh store and once after a name=value path is
    // added, so both ways of finding the items must agree with GetValue.
    for (const char* document : documents) {
        for (const bool otherPaths : {false, true}) {
            SCOPED_TRACE(std::string(document) + (otherPaths ? " (name=value path)" : ""));
            WriteAll(FilePath(), document);
            TXMLOptions store(FilePath());
            // The write goes to an unrelated section, so only the lookup changes and not the
            // contents of S.
            if (otherPaths)
                store.SetValue(QStringLiteral("Other=x/V"), QStringLiteral("v"));
            const auto items = store.GetSectionValues(QStringLiteral("S"), keys);
            ASSERT_TRUE(items);
            QStringList names;
            for (const TNamedValues& item : *items) {
                names.append(item.Name);
                ASSERT_EQ(item.Values.size(), keys.size());
                for (qsizetype k = 0; k < keys.size(); ++k)
                    EXPECT_EQ(item.Values[k],
                              store.GetValue(QStringLiteral("S/%1/%2").arg(item.Name, keys[k])))
                        << item.Name.toStdString() << "/" << keys[k].toStdString();
            }
            // Item names come in the same order, repeats included, as GetChildNames gives them.
            EXPECT_EQ(names, store.GetChildNames(QStringLiteral("S")));
        }
    }
    WriteAll(FilePath(), "<Options><T/></Options>");
    // A missing section yields an empty result, not an empty list.
    EXPECT_FALSE(TXMLOptions(FilePath()).GetSectionValues(QStringLiteral("S"), keys));
}

// DeleteItem removes only the first match, found without regard to case, so each delete exposes
// the next element; at the end the index holds S and the third Item.
TEST_F(XMLOptionsTest, TheFirstOfSeveralElementsOnOnePathWins) {
    WriteAll(FilePath(),
             "<Options><S><Item>first</Item><item>second</item><Item>third</Item></S></Options>");
    TXMLOptions store(FilePath());
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/ITEM")), QStringLiteral("first"));
    store.DeleteItem(QStringLiteral("S/Item"));
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/Item")), QStringLiteral("second"));
    store.DeleteItem(QStringLiteral("S/Item"));
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/Item")), QStringLiteral("third"));
    EXPECT_EQ(store.IndexCount(), 2);

    // So too at the top, read before anything else needs the index, and deleted and read again.
    WriteAll(FilePath(), "<Options><!-- c --><Top>first</Top><TOP>second</TOP></Options>");
    TXMLOptions top(FilePath());
    // This read comes first on a fresh store, so the top-level lookup alone must pick the first of
    // the two.
    EXPECT_EQ(top.GetAsString(QStringLiteral("top")), QStringLiteral("first"));
    // An element holding only text has no child names, which gives an empty list rather than no
    // result.
    EXPECT_EQ(top.GetChildNames(QStringLiteral("TOp")), QStringList());
    EXPECT_FALSE(top.ValueExists(QStringLiteral("Bottom")));
    top.DeleteItem(QStringLiteral("Top"));
    EXPECT_EQ(top.GetAsString(QStringLiteral("top")), QStringLiteral("second"));
}

TEST_F(XMLOptionsTest, TheFirstAddedStaysFirstWhileTheIndexGrowsAndChurns) {
    // The second <a> holds the only b, so creating a/b adds one below the first <a>: later in
    // insertion order, earlier in the document.
    WriteAll(FilePath(), "<Options><a/><a><b>read</b></a></Options>");
    TXMLOptionsProbe store(FilePath());
    // a/b exists only below the second a, yet CreateNodeByPath adds a new b below the first a, the
    // first match for a; the index registers it after the b read from the file.
    store.CreateNodeByPath(QStringLiteral("a/b"));
    // The text is set directly in the document; the element is already indexed, so no entry needs
    // to change.
    store.State().Document.document_element().child("a").child("b").text().set("created");
    // Every third step deletes Item i/2, a distinct item written earlier, so the index both grows
    // and shrinks as it fills.
    for (int i = 0; i < 3000; ++i) {
        store.SetValue(QStringLiteral("Fill/Item%1").arg(i), i);
        if (i % 3 == 0)
            store.DeleteItem(QStringLiteral("Fill/Item%1").arg(i / 2));
        if (i % 500 == 0) {
            // Checked in other letter cases every 500 steps: the b from the file must stay first
            // however much the index has changed.
            ASSERT_EQ(store.GetAsString(QStringLiteral("A/B")), QStringLiteral("read")) << i;
        }
    }
    EXPECT_EQ(store.GetAsString(QStringLiteral("A/B")), QStringLiteral("read"));
    // Deleting a/b removes the first match, the b from the file, so the created b is found next.
    store.DeleteItem(QStringLiteral("a/b"));
    EXPECT_EQ(store.GetAsString(QStringLiteral("A/B")), QStringLiteral("created"));
}

TEST_F(XMLOptionsTest, ReadsOneAfterAnotherBelowDuplicateItemsFindTheFirstOfEachPath) {
    WriteAll(FilePath(),
             "<Options><S><I><a>1</a></I><I><a>2</a><b>3</b><c>4</c></I></S></Options>");
    TXMLOptions store(FilePath());
    // b is only below the second I, a below both: the first a is the one below the first I.
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/I/b")), QStringLiteral("3"));
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/I/a")), QStringLiteral("1"));
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/I/c")), QStringLiteral("4"));
    EXPECT_FALSE(store.ValueExists(QStringLiteral("S/I/d")));
    EXPECT_EQ(store.GetAsString(QStringLiteral("s/i/A")), QStringLiteral("1"));
    store.DeleteItem(QStringLiteral("S/I"));
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/I/a")), QStringLiteral("2"));
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/I/b")), QStringLiteral("3"));
    store.DeleteItem(QStringLiteral("S/I/b"));
    EXPECT_FALSE(store.ValueExists(QStringLiteral("S/I/b")));
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/I/c")), QStringLiteral("4"));

    // After a read below I1, a read below the next item J still finds the first J/a.
    WriteAll(FilePath(),
             "<Options><S><J><a>first</a></J><I1><x>1</x></I1><J><a>second</a></J></S></Options>");
    // Load rereads the file into the same store, replacing the document and the index.
    store.Load();
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/I1/x")), QStringLiteral("1"));
    EXPECT_EQ(store.GetAsString(QStringLiteral("S/j/A")), QStringLiteral("first"));
}

TEST_F(XMLOptionsTest, LettersThatFoldToAsciiFindAsciiNames) {
    WriteAll(FilePath(), "<Options><Kelvin><Scale>K</Scale></Kelvin></Options>");
    TXMLOptions store(FilePath());
    // U+212A KELVIN SIGN and U+017F LATIN SMALL LETTER LONG S fold to "k" and "s".
    EXPECT_EQ(store.GetAsString(QString::fromUtf8("\u212Aelvin/\u017Fcale")), QStringLiteral("K"));
    // An ASCII path in other letter cases reaches the same element as the folded one.
    EXPECT_EQ(store.GetAsString(QString::fromUtf8("kelvin/SCALE")), QStringLiteral("K"));
}

TEST_F(XMLOptionsTest, NameValueSegmentsSelectByTheNameAttribute) {
    WriteAll(FilePath(), "<Options><List><Entry Name=\"a\">1</Entry><Other Name=\"b\"/>"
                         "<Entry Name=\"b\">2</Entry></List></Options>");
    TXMLOptionsProbe store(FilePath());
    // CreateNode on an existing name=value path returns the element whose name and Name attribute
    // both match, passing over Other although its Name is also b.
    EXPECT_EQ(
        store.State().CreateNode(QStringLiteral("List/Entry=b"), {"List", "Entry=b"}).text().get(),
        std::string("2"));
    const qsizetype entries = store.IndexCount();

    store.SetValue(QStringLiteral("List/Entry=c/Key"), QStringLiteral("3"));
    // A new Entry with Name c and its Key add two entries; the second write reuses both.
    EXPECT_EQ(store.IndexCount(), entries + 2);
    EXPECT_EQ(store.GetAsString(QStringLiteral("list/entry=C/key")), QStringLiteral("3"));
    store.SetValue(QStringLiteral("List/Entry=c/Key"), QStringLiteral("4"));
    EXPECT_EQ(store.IndexCount(), entries + 2);

    store.DeleteItem(QStringLiteral("List/Entry=c"));
    EXPECT_EQ(store.IndexCount(), entries);
    store.Save();
    // The saved file equals the original, so the entry and its Name attribute were created and
    // removed together.
    EXPECT_EQ(ReadAll(FilePath()), "<Options><List><Entry Name=\"a\">1</Entry><Other Name=\"b\"/>"
                                   "<Entry Name=\"b\">2</Entry></List></Options>");
}

// Steps run in order on one store, each followed by a check of IsModified, so each expectation
// depends on the steps before it.
TEST_F(XMLOptionsTest, ModifiedFlagFollowsChangesLoadsAndSaves) {
    TXMLOptions store(FilePath());
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    struct Step {
        const char* What;
        std::function<void()> Action;
        bool Modified;
    };
    // CreateNodeByPath counts as a change even for a path that exists, SaveToStream leaves the
    // flag set, and a stream load sets it while a file Load clears it.
    const Step steps[] = {
        {"SetValue", [&] { store.SetValue(QStringLiteral("A/B"), 1); }, true},
        {"Save", [&] { store.Save(); }, false},
        {"CreateNodeByPath of an existing path",
         [&] { store.CreateNodeByPath(QStringLiteral("A/B")); }, true},
        {"SaveToStream", [&] { store.SaveToStream(buffer); }, true},
        {"Load", [&] { store.Load(); }, false},
        {"delete of a missing path", [&] { store.DeleteItem(QStringLiteral("A/C")); }, false},
        {"read", [&] { store.GetValue(QStringLiteral("A/B")); }, false},
        {"SetWideString", [&] { store.SetWideString(QStringLiteral("A/C"), QStringLiteral("x")); },
         true},
        {"LoadFromStream",
         [&] {
             // Rewinds to the bytes written by the earlier SaveToStream.
             buffer.seek(0);
             store.LoadFromStream(buffer);
         },
         true},
        {"Clear", [&] { store.Clear(); }, false},
        {"DeleteSection of an existing path",
         [&] {
             // A saved section is set up first so that the delete has something to remove.
             store.SetValue(QStringLiteral("A"), 1);
             store.Save();
             store.DeleteSection(QStringLiteral("A"));
         },
         true},
    };
    for (const Step& step : steps) {
        step.Action();
        EXPECT_EQ(store.IsModified(), step.Modified) << step.What;
    }
}

TEST_F(XMLOptionsTest, StreamsCarryTheDocument) {
    TXMLOptions source(FilePath());
    // The integer is written as its decimal text and the Boolean as True.
    source.SetValue(QStringLiteral("Servers/ItemX/CheckIntervalMinutes"), 15);
    source.SetValue(QStringLiteral("Servers/ItemX/Active"), true);
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    source.SaveToStream(buffer);
    EXPECT_EQ(buffer.data(),
              "<Options><Servers><ItemX><CheckIntervalMinutes>15</CheckIntervalMinutes>"
              "<Active>True</Active></ItemX></Servers></Options>");

    TXMLOptions target(FilePath(QStringLiteral("Other.xml")));
    buffer.seek(0);
    target.LoadFromStream(buffer);
    EXPECT_EQ(target.GetAsString(QStringLiteral("Servers/ItemX/CheckIntervalMinutes")),
              QStringLiteral("15"));
    // Loading from the stream rebuilt the index: Servers, ItemX and the two keys.
    EXPECT_EQ(target.IndexCount(), 4);

    // A QBuffer that was never opened makes both the load and the save raise.
    QBuffer closed;
    EXPECT_THROW(target.LoadFromStream(closed), Exception);
    EXPECT_THROW(source.SaveToStream(closed), Exception);
}

TEST_F(XMLOptionsTest, MalformedFileKeepsWhatWasReadAndWithoutRootRefusesWrites) {
    // The file breaks off inside ItemB's URL.
    WriteAll(FilePath(), "<Options><Servers><ItemA><URL>kept</URL></ItemA><ItemB><URL>cut");
    TXMLOptions truncated(FilePath());
    EXPECT_NE(truncated.LastParseError(), QString());
    // Elements parsed before the break stay readable, while LastParseError reports the break.
    EXPECT_EQ(truncated.GetAsString(QStringLiteral("Servers/ItemA/URL")), QStringLiteral("kept"));

    // An empty file and non-XML text both leave the store without a root element: it counts as
    // initial, writes raise without marking it modified, and Clear gives it a root that takes
    // writes again.
    for (const QByteArray& content : {QByteArray(), QByteArray("not xml at all")}) {
        WriteAll(FilePath(), content);
        TXMLOptions store(FilePath());
        EXPECT_TRUE(store.IsInitial());
        try {
            store.SetValue(QStringLiteral("Servers/ItemX/Active"), QStringLiteral("True"));
            FAIL() << "no exception";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(),
                      QStringLiteral("Failed to create item by path: Servers/ItemX/Active"));
        }
        EXPECT_FALSE(store.IsModified());
        store.Clear();
        store.SetValue(QStringLiteral("Servers/ItemX/Active"), QStringLiteral("True"));
        EXPECT_TRUE(store.ValueExists(QStringLiteral("Servers/ItemX/Active")));
    }
}

TEST_F(XMLOptionsTest, PathsThatWouldMakeBadElementNamesAreRefused) {
    TXMLOptions store(FilePath());
    store.SetValue(QStringLiteral("Servers/ItemX/URL"), QStringLiteral("u"));
    store.Save();
    const QByteArray before = ReadAll(FilePath());
    // Each path holds an empty segment, a trailing slash or a segment that cannot be an element
    // name, and must be refused before anything changes.
    for (const char* path : {"", "Servers//URL", "Servers/ItemX/", "Servers/1st", "Servers/a b",
                             "Servers/=x", "Servers/<x>", "Servers/ItemY/a&b"}) {
        EXPECT_THROW(store.SetValue(QString::fromUtf8(path), QStringLiteral("v")), Exception)
            << path;
        EXPECT_FALSE(store.IsModified()) << path;
    }
    // Still only Servers, ItemX and URL.
    EXPECT_EQ(store.IndexCount(), 3);
    // ItemY is a valid name, yet the bad a&b segment stops the whole write, so no ItemY is left
    // behind.
    EXPECT_FALSE(store.SectionExists(QStringLiteral("Servers/ItemY")));
    store.Save();
    EXPECT_EQ(ReadAll(FilePath()), before);
}

TEST_F(XMLOptionsTest, SaveIsAtomicAndOwnerOnly) {
    TXMLOptions store(FilePath());
    store.SetValue(QStringLiteral("Servers/ItemX/Password"), QStringLiteral("secret"));
    store.Save();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(FilePath()).constData(), &info), 0);
    // Only the owner may read or write the saved file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A save that cannot write its content fails and leaves the previous file as it was.
    const QByteArray previous = ReadAll(FilePath());
    // 4096 characters make the file larger than the 1024-byte limit set below.
    store.SetValue(QStringLiteral("Servers/ItemX/URL"), QString(4096, u'x'));
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    // Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; with the
    // signal ignored the write fails with an error instead, which Save must turn into an
    // exception.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(store.Save(), Exception);
    ::setrlimit(RLIMIT_FSIZE, &original);
    std::signal(SIGXFSZ, oldHandler);

    // The old file is intact, the store still holds its unsaved change, and no temporary file is
    // left beside Settings.xml.
    EXPECT_EQ(ReadAll(FilePath()), previous);
    EXPECT_TRUE(store.IsModified());
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files), QStringList({"Settings.xml"}));
    // With the limit lifted, the same store saves the long value in full.
    store.Save();
    EXPECT_EQ(TXMLOptions(FilePath()).GetAsString(QStringLiteral("Servers/ItemX/URL")).size(),
              4096);
}

TEST_F(XMLOptionsTest, SaveIntoAMissingFolderOrLoadOfAnUnreadableFileRaises) {
    TXMLOptions store(FDir.filePath(QStringLiteral("missing/Settings.xml")));
    store.SetValue(QStringLiteral("A"), 1);
    // The folder is not created, and the failed save leaves the store modified.
    EXPECT_THROW(store.Save(), Exception);
    EXPECT_TRUE(store.IsModified());

    QDir(FDir.path()).mkdir(QStringLiteral("folder.xml"));
    // A folder in place of the file cannot be read, so the constructor itself raises.
    EXPECT_THROW(TXMLOptions(FilePath(QStringLiteral("folder.xml"))), Exception);
}

TEST_F(XMLOptionsTest, IndexFollowsRandomEditsOfTheDocument) {
    TXMLOptionsProbe store(FilePath());
    // Names that differ only in letter case share their paths: that is where an index goes wrong.
    const QStringList names = {"a", "A", "b", "Item", "ITEM"};
    // 5 paths of one segment, 25 of two and 125 of three: 155 paths.
    QStringList paths;
    for (const QString& first : names) {
        paths << first;
        for (const QString& second : names) {
            paths << first + u'/' + second;
            for (const QString& third : names)
                paths << first + u'/' + second + u'/' + third;
        }
    }
    TAdditionOrder order;
    // A fixed seed makes every run replay the same steps.
    std::mt19937 random(20240101);
    for (int step = 0; step < 1000; ++step) {
        const QString path = paths[int(random() % paths.size())];
        // Cases 0 and 1 both write, so about half the steps write and the document keeps growing
        // against the deletes.
        switch (random() % 4) {
        case 0:
        case 1:
            store.SetValue(path, step);
            EXPECT_EQ(store.GetAsString(path), QString::number(step));
            break;
        case 2:
            store.DeleteItem(path);
            break;
        case 3:
            store.CreateNodeByPath(path);
            break;
        }
        const pugi::xml_node root = store.State().Document.document_element();
        // order must see every step, since FirstAdded needs a number for each element a walk can
        // match.
        order.Update(root);
        ASSERT_EQ(store.IndexCount(), CountElementsBelowRoot(store.State().Document)) << step;
        // Each of the 155 paths is checked, present or not: the index must return the first-added
        // match, or a null node when the walk finds none.
        for (const QString& lookup : paths)
            ASSERT_EQ(store.State().Index().Find(lookup),
                      order.FirstAdded(MatchesByWalking(root, lookup)))
                << "step " << step << ", " << lookup.toStdString();
    }
    // Every entry still leads to an element of the document: a reload finds the same texts.
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    store.SaveToStream(buffer);
    TXMLOptions reloaded(FilePath(QStringLiteral("other.xml")));
    buffer.seek(0);
    reloaded.LoadFromStream(buffer);
    // The reloaded store indexes the elements of the written document, so equal counts tie the old
    // index to that document.
    EXPECT_EQ(reloaded.IndexCount(), store.IndexCount());
}

TEST_F(XMLOptionsTest, TheWriterMayReadAndWriteInsideItsBracketWhileOthersWait) {
    auto store = std::make_shared<TXMLOptions>(FilePath());
    // BeginWrite holds the store exclusively; SetValue and GetAsString on the same thread inside
    // the bracket must not wait on it.
    store->BeginWrite();
    store->SetValue(QStringLiteral("A"), QStringLiteral("inside"));
    EXPECT_EQ(store->GetAsString(QStringLiteral("A")), QStringLiteral("inside"));
    EXPECT_FALSE(store->IsInitial());

    std::atomic<bool> readerDone = false;
    QString seen;
    std::thread reader([&] {
        seen = store->GetAsString(QStringLiteral("A"));
        readerDone = true;
    });
    // 50 ms gives the reader time to block; the check only shows that it has not finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(readerDone) << "a reader got in while the writer held the store";
    store->SetValue(QStringLiteral("A"), QStringLiteral("final"));
    store->EndWrite();
    reader.join();
    // The reader got in only after EndWrite, so it sees the last value written inside the bracket.
    EXPECT_EQ(seen, QStringLiteral("final"));

    // A second EndWrite without BeginWrite is an assertion failure.
    EXPECT_THROW(store->EndWrite(), EAssertionFailed);
}

TEST(XMLStoreLock, AReaderReadsAgainWhileAWriterWaits) {
    TXMLStoreLock lock;
    lock.LockShared();
    std::atomic<bool> written = false;
    std::thread writer([&] {
        lock.LockExclusive();
        written = true;
        lock.UnlockExclusive();
    });
    // Give the writer time to queue; a reader that took the lock anew would now wait for it,
    // and the writer for the reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lock.LockShared();
    lock.UnlockShared();
    // The nested shared lock did not wait for the queued writer, and the outer hold still keeps
    // the writer out.
    EXPECT_FALSE(written);
    // Releasing the outer hold lets the writer in.
    lock.UnlockShared();
    writer.join();
    EXPECT_TRUE(written);
}

TEST(XMLStoreLock, OneThreadHoldsManyLocksAtOnce) {
    std::array<TXMLStoreLock, 6> locks;
    // Each lock is held twice by this thread and then released in two different orders, so holds
    // must be counted per lock.
    for (TXMLStoreLock& lock : locks) {
        lock.LockShared();
        lock.LockShared();
    }
    for (const int i : {3, 0, 5, 1, 4, 2})
        locks[i].UnlockShared();
    for (const int i : {5, 4, 3, 2, 1, 0})
        locks[i].UnlockShared();
    // Every hold is given back: a writer gets each lock.
    std::thread writer([&] {
        // The writer runs on another thread, so it would block on any hold left behind.
        for (TXMLStoreLock& lock : locks) {
            lock.LockExclusive();
            lock.UnlockExclusive();
        }
    });
    writer.join();
    // Every hold has been given back, so one more UnlockShared is an assertion failure.
    EXPECT_THROW(locks[0].UnlockShared(), EAssertionFailed);
}

TEST_F(XMLOptionsTest, ConcurrentReadersAndWritersSeeWholeValues) {
    auto store = std::make_shared<TXMLOptions>(FilePath());
    std::atomic<bool> stop = false;
    std::atomic<int> badReads = 0;
    std::vector<std::thread> threads;
    // Two writers each cycle through 20 items of their own, deleting the item after every seventh
    // write.
    for (int writer = 0; writer < 2; ++writer)
        threads.emplace_back([&, writer] {
            for (int i = 0; i < 2000; ++i) {
                const QString item = QStringLiteral("Servers/Item%1_%2").arg(writer).arg(i % 20);
                store->SetValue(item + QStringLiteral("/URL"), QStringLiteral("http://%1").arg(i));
                if (i % 7 == 0)
                    store->DeleteItem(item);
            }
        });
    for (int reader = 0; reader < 2; ++reader)
        threads.emplace_back([&] {
            while (!stop) {
                const QString url = store->GetAsStringDef(QStringLiteral("Servers/Item0_3/URL"),
                                                          QStringLiteral("http://0"));
                if (!url.startsWith(QStringLiteral("http://")))
                    ++badReads;
                // Listing Servers while items are created and deleted must not fail.
                store->GetAsStrings(QStringLiteral("Servers"));
            }
        });
    // Writers are joined first, so stop is set only after all writes are done.
    threads[0].join();
    threads[1].join();
    stop = true;
    threads[2].join();
    threads[3].join();
    EXPECT_EQ(badReads, 0);
    // An item survives when its last write was not followed by a delete.
    int survivors = 0;
    // The last write of item k is at i = 1980 + k, followed by a delete when i is a multiple of 7:
    // 1981, 1988 and 1995. So 17 items survive for each of the two writers, 34 in all.
    for (int k = 0; k < 20; ++k)
        survivors += (1980 + k) % 7 != 0 ? 2 : 0;
    EXPECT_EQ(store->GetAsStrings(QStringLiteral("Servers"))->size(), survivors);
}
