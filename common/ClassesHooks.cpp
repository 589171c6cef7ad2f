/*
 * Finds or creates named attribute children: Get looks among the owner's direct children by object
 * name and checks the class through the meta-object; when no child has that name, it builds an
 * instance through the class's invokable constructor, names it, and only then hands it to the
 * owner.
 */
#include "common/ClassesHooks.h"

#include "common/Errors.h"

#include <memory>

namespace {

// Component names are identifiers: a letter or underscore, then letters, digits, underscores.
bool IsComponentName(const QByteArray& AName) {
    if (AName.isEmpty())
        return false;
    const auto isLetter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    // The first character may not be a digit: "_a1" passes, "1a" fails.
    if (!isLetter(AName.front()))
        return false;
    for (const char c : AName)
        if (!isLetter(c) && !(c >= '0' && c <= '9'))
            return false;
    return true;
}

void SetComponentName(QObject* AComponent, const QByteArray& AName) {
    if (!IsComponentName(AName))
        throw Exception(QStringLiteral("Component name \"%1\" is not a valid component name")
                            .arg(QString::fromLatin1(AName)));
    AComponent->setObjectName(QString::fromLatin1(AName));
}

} // namespace

TCustomAttr::TCustomAttr(QObject* AOwner) : QObject(AOwner) {}

TCustomAttr* TCustomAttr::Get(QObject* AOwner, const QByteArray& AName, const QMetaObject& AType) {
    QObject* existing =
        AOwner->findChild<QObject*>(QString::fromLatin1(AName), Qt::FindDirectChildrenOnly);
    // A child of that name whose class is neither AType nor derived from it raises instead of
    // being returned.
    if (existing) {
        if (!AType.cast(existing))
            throw Exception(QStringLiteral("Component \"%1\" is not a %2")
                                .arg(QString::fromLatin1(AName), QLatin1String(AType.className())));
        return static_cast<TCustomAttr*>(existing);
    }
    // Created without an owner first, so that a failure to name it frees it at once.
    std::unique_ptr<QObject> created(AType.newInstance(Q_ARG(QObject*, nullptr)));
    auto* attribute = qobject_cast<TCustomAttr*>(created.get());
    VIGILON_ASSERT(attribute, QStringLiteral("Not an attribute class"));
    SetComponentName(attribute, AName);
    attribute->setParent(AOwner);
    // Once parented, the attribute is freed by its owner, so the smart pointer lets go of it.
    created.release();
    return attribute;
}

TStringAttr::TStringAttr(QObject* AOwner) : TCustomAttr(AOwner) {}

TCardinalAttr::TCardinalAttr(QObject* AOwner) : TCustomAttr(AOwner) {}
