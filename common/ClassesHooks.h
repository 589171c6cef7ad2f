// Named attribute components: small objects that carry one value for the component that owns
// them, found again by their name among its children. Any QObject can carry them; the message
// dialog keeps the data of its Help button in them.
#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>

// The base of all attributes. Its object name is the attribute's name; its owner is its parent.
class TCustomAttr : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TCustomAttr(QObject* AOwner = nullptr);

    // The owner's child named AName, when it is an attribute of the class AType (or derived from
    // it); otherwise a new attribute of class AType, owned by AOwner and named AName. A name that
    // is not an identifier cannot be given: the new attribute is freed and Exception raised. A
    // child of that name that is not of class AType raises Exception too.
    static TCustomAttr* Get(QObject* AOwner, const QByteArray& AName, const QMetaObject& AType);

protected:
    template <class TAttr> static TAttr* GetAs(QObject* AOwner, const QByteArray& AName) {
        return static_cast<TAttr*>(Get(AOwner, AName, TAttr::staticMetaObject));
    }
};

// An attribute holding an 8-bit text.
class TStringAttr : public TCustomAttr {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TStringAttr(QObject* AOwner = nullptr);
    static TStringAttr* Get(QObject* AOwner, const QByteArray& AName) {
        return GetAs<TStringAttr>(AOwner, AName);
    }

    QByteArray Value;
};

// An attribute holding an unsigned 32-bit number.
class TCardinalAttr : public TCustomAttr {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TCardinalAttr(QObject* AOwner = nullptr);
    static TCardinalAttr* Get(QObject* AOwner, const QByteArray& AName) {
        return GetAs<TCardinalAttr>(AOwner, AName);
    }

    quint32 Value = 0;
};
