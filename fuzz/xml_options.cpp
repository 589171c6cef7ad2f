// The XML settings store: any bytes loaded from a stream, then a sequence of operations decoded
// from the input (set, delete, create by path, list (lines, child names and child values), save
// to a stream and load again, clear).
// The operations work below one top-level element, "Fuzz", whose expected content is kept in a
// plain tree; every read and delete, in any letter case, must agree with that tree, and so must
// the store after each save and reload. Whatever the loaded document holds, nothing may break.

#include "fuzz/FuzzSupport.h"

#include "common/Errors.h"
#include "common/XMLTools.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace {

const QString Sandbox = QStringLiteral("Fuzz");

// Distinct names, so that a letter-case variant of a path names one element.
const QStringList ValidNames = {QStringLiteral("a"),   QStringLiteral("Item1"),
                                QStringLiteral("x.y"), QStringLiteral("_z"),
                                QStringLiteral("Äb"),  QStringLiteral("URL")};
const QStringList InvalidNames = {QString(), QStringLiteral("1a"), QStringLiteral("a b")};

const QStringList ValuePieces = {
    QStringLiteral(" "),      QStringLiteral("\r\n"), QStringLiteral("<"),
    QStringLiteral("&amp;"),  QStringLiteral("]]>"),  QStringLiteral("\t"),
    QStringLiteral("\x01"),   QStringLiteral("\""),   QStringLiteral("True"),
    QStringLiteral("Привет"), QStringLiteral("😀"),
};

// What the sandbox must hold: an element's own text (written by SetValue, always before its
// children) and its child elements in creation order.
struct TModelNode {
    QString Name;
    QString Text;
    std::vector<std::unique_ptr<TModelNode>> Children;

    TModelNode* Child(const QString& AName) const {
        for (const auto& child : Children)
            if (child->Name == AName)
                return child.get();
        return nullptr;
    }
    // All text below the element, in document order.
    QString AllText() const {
        QString text = Text;
        for (const auto& child : Children)
            text += child->AllText();
        return text;
    }
};

QString PathOf(const QStringList& ASegments) {
    return Sandbox + u'/' + ASegments.join(u'/');
}

// One segment per letter in the other case, at random.
QString CaseVariant(const QString& APath, FuzzedDataProvider& AData) {
    QString variant = APath;
    for (QChar& c : variant)
        if (AData.ConsumeBool())
            c = c.isUpper() ? c.toLower() : c.toUpper();
    return variant;
}

class THarness {
public:
    THarness(const QByteArray& ABytes, FuzzedDataProvider& AData)
        : FData(AData), FStore(std::make_shared<TXMLOptions>(
                            QDir(Folder().path()).filePath(QStringLiteral("never-written.xml")))) {
        QBuffer input;
        input.setData(ABytes);
        input.open(QIODevice::ReadOnly);
        FStore->LoadFromStream(input);
        // Whatever the document held under the sandbox's name (in any case) goes.
        for (int i = 0; i < 1000 && FStore->ValueExists(Sandbox); ++i)
            FStore->DeleteItem(Sandbox);
        FUZZ_CHECK(!FStore->ValueExists(Sandbox), QStringLiteral("the sandbox cannot be deleted"));
        FuzzTrace(QStringLiteral("loaded %1").arg(Printable(QString::fromUtf8(ABytes))));
        FModel.Name = Sandbox;
    }

    bool HasRoot() {
        try {
            FStore->CreateNodeByPath(Sandbox);
            return true;
        } catch (const Exception&) {
            return false;
        }
    }

    void CheckWritesFailWithoutRoot() {
        bool refused = false;
        try {
            FStore->SetValue(Sandbox + QStringLiteral("/a"), QStringLiteral("x"));
        } catch (const Exception&) {
            refused = true;
        }
        FUZZ_CHECK(refused, QStringLiteral("a write without a root element was accepted"));
        FUZZ_CHECK(!FStore->ValueExists(Sandbox + QStringLiteral("/a")),
                   QStringLiteral("a refused write left an element"));
    }

    void Run() {
        while (FData.remaining_bytes() > 0) {
            switch (FData.ConsumeIntegralInRange(0, 6)) {
            case 0:
            case 1:
                Set();
                break;
            case 2:
                Delete();
                break;
            case 3:
                Create();
                break;
            case 4:
                List();
                break;
            case 5:
                SaveAndReload();
                break;
            default:
                FuzzTrace(QStringLiteral("Clear()"));
                FStore->Clear();
                FModel.Children.clear();
                FModel.Text.clear();
                FStore->CreateNodeByPath(Sandbox);
                break;
            }
            CheckAll(FModel, QStringList());
        }
        SaveAndReload();
        CheckAll(FModel, QStringList());
    }

private:
    static QTemporaryDir& Folder() {
        static QTemporaryDir folder;
        return folder;
    }

    QStringList ConsumeSegments(bool AAllowInvalid) {
        QStringList segments;
        const int count = FData.ConsumeIntegralInRange(1, 3);
        for (int i = 0; i < count; ++i) {
            if (AAllowInvalid && FData.ConsumeIntegralInRange(0, 15) == 0)
                segments.append(FData.PickValueInArray<QString>(
                    {InvalidNames[0], InvalidNames[1], InvalidNames[2]}));
            else
                segments.append(
                    ValidNames[FData.ConsumeIntegralInRange<qsizetype>(0, ValidNames.size() - 1)]);
        }
        return segments;
    }

    static bool AllValid(const QStringList& ASegments) {
        for (const QString& segment : ASegments)
            if (InvalidNames.contains(segment))
                return false;
        return true;
    }

    TModelNode* Find(const QStringList& ASegments) {
        TModelNode* node = &FModel;
        for (const QString& segment : ASegments)
            if (!(node = node->Child(segment)))
                return nullptr;
        return node;
    }

    TModelNode* CreateInModel(const QStringList& ASegments) {
        TModelNode* node = &FModel;
        for (const QString& segment : ASegments) {
            TModelNode* child = node->Child(segment);
            if (!child) {
                node->Children.push_back(std::make_unique<TModelNode>());
                child = node->Children.back().get();
                child->Name = segment;
            }
            node = child;
        }
        return node;
    }

    void Set() {
        const QStringList segments = ConsumeSegments(true);
        // XML holds no zero character, and a lone surrogate has no UTF-8 form.
        QString value = Utf8RoundTrip(ConsumePieces(FData, ValuePieces, 6));
        value.remove(QChar(0));
        const QString path = PathOf(segments);
        if (!AllValid(segments)) {
            bool refused = false;
            try {
                FStore->SetValue(path, value);
            } catch (const Exception&) {
                refused = true;
            }
            FUZZ_CHECK(refused, QStringLiteral("an invalid name was accepted in %1").arg(path));
            return;
        }
        // Written as created: an element is looked up in any case, but a missing one is matched
        // by its exact name, so a path in other letters would create a sibling.
        FuzzTrace(QStringLiteral("SetValue(%1, %2)").arg(path, Printable(value)));
        FStore->SetValue(path, value);
        TModelNode* node = Find(segments) ? Find(segments) : CreateInModel(segments);
        node->Text = value;
        node->Children.clear();
    }

    void Delete() {
        const QStringList segments = ConsumeSegments(true);
        const QString deleted = CaseVariant(PathOf(segments), FData);
        FuzzTrace(QStringLiteral("DeleteItem(%1)").arg(deleted));
        FStore->DeleteItem(deleted);
        if (!Find(segments))
            return;
        auto& siblings = Find(segments.mid(0, segments.size() - 1))->Children;
        for (auto i = siblings.begin(); i != siblings.end(); ++i)
            if ((*i)->Name == segments.last()) {
                siblings.erase(i);
                break;
            }
    }

    void Create() {
        const QStringList segments = ConsumeSegments(false);
        FuzzTrace(QStringLiteral("CreateNodeByPath(%1)").arg(PathOf(segments)));
        FStore->CreateNodeByPath(PathOf(segments));
        CreateInModel(segments);
    }

    void List() {
        const QStringList segments = FData.ConsumeBool() ? QStringList() : ConsumeSegments(false);
        const QString path = segments.isEmpty() ? Sandbox : PathOf(segments);
        const std::optional<QStringList> lines = FStore->GetAsStrings(CaseVariant(path, FData));
        const TModelNode* node = Find(segments);
        FUZZ_CHECK(lines.has_value() == (node != nullptr),
                   QStringLiteral("listing of %1").arg(path));
        if (!node)
            return;
        QStringList expected;
        for (const auto& child : node->Children)
            expected.append(child->Name + u'=' + child->AllText());
        FUZZ_CHECK(*lines == expected,
                   QStringLiteral("listing of %1: %2, expected %3")
                       .arg(path, Printable(lines->join(u'|')), Printable(expected.join(u'|'))));
        ListNamesAndValues(path, *node);
    }

    // The names of the element's children, and the values of the children named in any case.
    void ListNamesAndValues(const QString& APath, const TModelNode& ANode) {
        QStringList expectedNames;
        for (const auto& child : ANode.Children)
            expectedNames.append(child->Name);
        const std::optional<QStringList> names = FStore->GetChildNames(CaseVariant(APath, FData));
        FUZZ_CHECK(names == expectedNames,
                   QStringLiteral("child names of %1: %2, expected %3")
                       .arg(APath, Printable(names.value_or(QStringList()).join(u'|')),
                            Printable(expectedNames.join(u'|'))));
        QStringList asked;
        for (const QString& name : ValidNames)
            asked.append(CaseVariant(name, FData));
        const QVariantList values = FStore->GetChildValues(CaseVariant(APath, FData), asked);
        CheckValues(APath, ANode, asked, values);
        // The same keys of every child, read as a section.
        const auto items = FStore->GetSectionValues(CaseVariant(APath, FData), asked);
        FUZZ_CHECK(items && items->size() == size_t(ANode.Children.size()),
                   QStringLiteral("items of %1").arg(APath));
        for (size_t i = 0; i < items->size(); ++i) {
            const TModelNode& child = *ANode.Children[i];
            FUZZ_CHECK((*items)[i].Name == child.Name,
                       QStringLiteral("item %1 of %2: %3").arg(i).arg(APath, (*items)[i].Name));
            CheckValues(APath + u'/' + child.Name, child, asked, (*items)[i].Values);
        }
    }

    // AValues: the values of the children of ANode named by AAsked (ValidNames in any case).
    void CheckValues(const QString& APath, const TModelNode& ANode, const QStringList& AAsked,
                     const QVariantList& AValues) {
        FUZZ_CHECK(AValues.size() == AAsked.size(), QStringLiteral("values of %1").arg(APath));
        for (qsizetype i = 0; i < AAsked.size(); ++i) {
            const TModelNode* child = ANode.Child(ValidNames[i]);
            FUZZ_CHECK(AValues[i].isValid() == (child != nullptr) &&
                           (!child || AValues[i].toString() == child->AllText()),
                       QStringLiteral("value of %1/%2: %3")
                           .arg(APath, AAsked[i], Printable(AValues[i].toString())));
        }
    }

    void SaveAndReload() {
        QBuffer saved;
        saved.open(QIODevice::WriteOnly);
        FStore->SaveToStream(saved);
        saved.close();
        FuzzTrace(QStringLiteral("saved and loaded again: %1")
                      .arg(Printable(QString::fromUtf8(saved.data()))));
        saved.open(QIODevice::ReadOnly);
        FStore->LoadFromStream(saved);
    }

    void CheckAll(const TModelNode& ANode, const QStringList& ASegments) {
        const QString path = ASegments.isEmpty() ? Sandbox : PathOf(ASegments);
        const QString lookup = CaseVariant(path, FData);
        FUZZ_CHECK(FStore->ValueExists(lookup), QStringLiteral("%1 is missing").arg(lookup));
        const QString text = FStore->GetAsStringDef(lookup, QStringLiteral("<absent>"));
        FUZZ_CHECK(text == ANode.AllText(),
                   QStringLiteral("%1 reads %2, expected %3")
                       .arg(lookup, Printable(text), Printable(ANode.AllText())));
        for (const auto& child : ANode.Children)
            CheckAll(*child, ASegments + QStringList(child->Name));
    }

    FuzzedDataProvider& FData;
    std::shared_ptr<TXMLOptions> FStore;
    TModelNode FModel;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider data(AData, ASize);
    const std::string document = data.ConsumeRandomLengthString(8192);
    THarness harness(QByteArray(document.data(), qsizetype(document.size())), data);
    if (!harness.HasRoot()) {
        harness.CheckWritesFailWithoutRoot();
        return 0;
    }
    harness.Run();
    return 0;
}
