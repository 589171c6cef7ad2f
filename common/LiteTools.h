// Small text helpers, check-and-raise, program arguments, user folders and the interface base
// whose reference count never frees the object.
#pragma once

#include "common/Errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>

// ---------------------------------------------------------------------------------------------
// Root object and interfaces

// Root of the library's plain objects; lists that own objects free them through it.
class TObject {
public:
    virtual ~TObject() = default;
};

// Root of the library's interfaces. Interfaces derive from it virtually, so that an object
// implementing several of them still has one IInterface. A counted reference to an interface
// is a std::shared_ptr.
class IInterface {
public:
    virtual ~IInterface() = default;
};

using IInterfacePtr = std::shared_ptr<IInterface>;

// Reaches the object behind an interface.
class IInternalObject : public virtual IInterface {
public:
    virtual TObject* GetInternalObject() = 0;
};

// Result codes of TSkipRefObject::QueryInterface.
constexpr qint32 S_OK = 0;
constexpr qint32 E_NOINTERFACE = static_cast<qint32>(0x80004002u);

// Base of interface objects that their owner frees explicitly. Interface references handed
// out by it are counted, but releasing the last one never frees the object: holders must drop
// their references before the owner frees it.
class TSkipRefObject : public TObject, public virtual IInternalObject {
public:
    TSkipRefObject() = default;
    TSkipRefObject(const TSkipRefObject&) = delete;
    TSkipRefObject& operator=(const TSkipRefObject&) = delete;

    // Both return the new count.
    qint32 AddRef() { return ++FRefCount; }
    qint32 Release() { return --FRefCount; }
    qint32 RefCount() const { return FRefCount.load(); }

    TObject* GetInternalObject() override { return this; }

    // A counted reference to interface I of this object, or nullptr when it has none. Dropping
    // the last copy of the returned pointer releases the reference; it never frees the object.
    template <class I> std::shared_ptr<I> AsInterface() {
        I* face = dynamic_cast<I*>(this);
        if (!face)
            return nullptr;
        AddRef();
        return std::shared_ptr<I>(face, [this](I*) { Release(); });
    }

    // S_OK with a counted reference in AInterface, or E_NOINTERFACE with AInterface emptied.
    template <class I> qint32 QueryInterface(std::shared_ptr<I>& AInterface) {
        AInterface = AsInterface<I>();
        return AInterface ? S_OK : E_NOINTERFACE;
    }

private:
    std::atomic<qint32> FRefCount{0};
};

// Holds a list's change notifications back (BeginUpdate ... EndUpdate) for its lifetime, also
// when an exception passes.
template <class TList> class TUpdateScope {
public:
    explicit TUpdateScope(TList& AList) : FList(AList) { FList.BeginUpdate(); }
    ~TUpdateScope() { FList.EndUpdate(); }
    TUpdateScope(const TUpdateScope&) = delete;
    TUpdateScope& operator=(const TUpdateScope&) = delete;

private:
    TList& FList;
};

// ---------------------------------------------------------------------------------------------
// Checks

// An expected failure reported by Check/CheckFmt.
class ECheckError : public Exception {
public:
    using Exception::Exception;
};

namespace LiteToolsDetail {
struct FormatArg {
    QString Text;
    bool IsNumber = false;
};
FormatArg ToFormatArg(const QString& AValue);
FormatArg ToFormatArg(const QByteArray& AValue);
FormatArg ToFormatArg(const char* AValue);
FormatArg ToFormatArg(QChar AValue);
FormatArg ToFormatArg(char AValue);
inline FormatArg ToFormatArg(char16_t AValue) {
    return ToFormatArg(QChar(AValue));
}
FormatArg ToFormatArg(long long AValue);
FormatArg ToFormatArg(unsigned long long AValue);
inline FormatArg ToFormatArg(int AValue) {
    return ToFormatArg(static_cast<long long>(AValue));
}
inline FormatArg ToFormatArg(long AValue) {
    return ToFormatArg(static_cast<long long>(AValue));
}
inline FormatArg ToFormatArg(unsigned AValue) {
    return ToFormatArg(static_cast<unsigned long long>(AValue));
}
inline FormatArg ToFormatArg(unsigned long AValue) {
    return ToFormatArg(static_cast<unsigned long long>(AValue));
}
QString FormatArgs(const QString& AFormat, const QList<FormatArg>& AArgs);
} // namespace LiteToolsDetail

// Fills a format in the style "%s"/"%d": each "%s", "%d" or "%u" takes the next argument in
// order, "%%" is a percent sign. "%d"/"%u" need an integer argument; "%s" takes any of
// integers, QString, QByteArray (locale 8-bit), QChar, char, char16_t or const char* (UTF-8). A
// missing, incompatible or left-over argument, or an unknown placeholder, raises Exception "Format
// "<format>" invalid or incompatible with argument".
template <class... Args> QString FormatText(const QString& AFormat, const Args&... AArgs) {
    return LiteToolsDetail::FormatArgs(AFormat, {LiteToolsDetail::ToFormatArg(AArgs)...});
}

// Raises ECheckError with AMessage unless ACondition holds.
void Check(bool ACondition, const QString& AMessage);

// As Check, the message made by FormatText; it is formatted only on failure.
template <class... Args>
void CheckFmt(bool ACondition, const QString& AFormat, const Args&... AArgs) {
    if (!ACondition)
        throw ECheckError(FormatText(AFormat, AArgs...));
}

// ---------------------------------------------------------------------------------------------
// Text helpers (positions are 1-based, 0 means "not found")

// Drops one trailing "\" or "/".
QString ExcludeTrailingSlash(const QString& AText);
// The part after the last "\" or "/", or the whole text when there is none.
QString ExtractLastPathItem(const QString& AText);
// The part before the last "\" or "/", or the empty text when there is none.
QString ExtractParentPath(const QString& AText);
int LastCharPos(QChar AChar, const QString& AText);
int CountChar(QChar AChar, const QString& AText);
// Trims characters 0..32 from both ends, but only when the text starts or ends with a blank.
QString TrimIfSpaced(const QString& AText);
QString ChooseStr(bool AFlag, const QString& ATrue, const QString& AFalse);
// "False"/"0"/"F" give false, "True"/"1"/"T" true (any case); anything else the default.
bool TextToBoolDef(const QString& AText, bool ADefault);
QString BoolToText(bool AValue);
// A new GUID in braced upper-case form, e.g. "{0F1E...}" (38 characters).
QString NewGUIDString();
// A new GUID as 32 upper-case hexadecimal digits.
QString NewCompactGUID();
// The text's zero-terminated characters, or nullptr for the empty text. Valid while AText lives.
const char16_t* PWideCharOrNil(const QString& AText);

// Locale-aware upper-casing and case-ignoring comparison used wherever texts are compared
// "without regard to case".
QString LocaleUpperCase(const QString& AText);
int LocaleCompareText(const QString& A, const QString& B);
inline bool LocaleSameText(const QString& A, const QString& B) {
    return LocaleCompareText(A, B) == 0;
}

// Grows a list that is full to count * 2 + 1 slots.
template <class TList> void EnsureListCapacity(TList& AList) {
    if (AList.Count() >= AList.Capacity())
        AList.SetCapacity(AList.Count() * 2 + 1);
}

// ---------------------------------------------------------------------------------------------
// Program arguments

// The arguments the helpers below read, program path first: QCoreApplication::arguments()
// unless a ScopedProgramArguments is alive.
QStringList ProgramArguments();

// Makes the argument helpers read AArguments (program path first) for its lifetime.
class ScopedProgramArguments {
public:
    explicit ScopedProgramArguments(QStringList AArguments);
    ~ScopedProgramArguments();
    ScopedProgramArguments(const ScopedProgramArguments&) = delete;
    ScopedProgramArguments& operator=(const ScopedProgramArguments&) = delete;

private:
    std::optional<QStringList> FPrevious;
};

// Whether an argument equals AName, ignoring ASCII letter case.
bool IsParamPresent(const QByteArray& AName);
// The argument after the last one equal to AName; raises Exception
// "Parameter name "<name>" not found in application path" when there is none.
QByteArray GetParamValue(const QByteArray& AName);
QByteArray GetParamValueDef(const QByteArray& AName, const QByteArray& ADefault);

// ---------------------------------------------------------------------------------------------
// User folders and the administrator test

constexpr int CSIDL_PERSONAL = 5;       // the home folder
constexpr int CSIDL_APPDATA = 26;       // roaming application data: $XDG_CONFIG_HOME
constexpr int CSIDL_LOCAL_APPDATA = 28; // local application data: $XDG_DATA_HOME

// The folder's path without a trailing delimiter; raises ECheckError "Failed to find folder
// path" when it cannot be determined or AFolder is not one of the CSIDL_ values above.
QString GetSpecialFolderPath(int AFolder);
// The roaming application-data folder with a trailing "/".
QString GetAppDataFolder();

// Whether the program runs with administrator rights (effective user id 0).
bool IsUserAnAdmin();
