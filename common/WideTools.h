// Hexadecimal, UTF-8 and byte encoders, percent-decoding, the reference-counted string objects
// and the self-check both programs run on the encoders before their first window.
#pragma once

#include "common/LiteTools.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// ---------------------------------------------------------------------------------------------
// Encoders. Hexadecimal digits are upper-case. 8-bit texts are in the locale's encoding.
// A text is hex-like when every character is a digit "0".."9" or a letter "A".."Z".

// The digit of 0..15; any other value raises Exception "Failed to make HEX from <value>".
char HexDigitOf(int AValue);
// The value of an upper-case digit; anything else raises Exception
// "Failed to extract HEX from <character>. Extracted: <value>".
int HexDigitValue(QChar AChar);
quint8 HexPairToByte(QChar AHigh, QChar ALow);

// Two digits per byte, high half first.
QByteArray AnsiToHex(const QByteArray& AText);
// A text that is not hex-like comes back unchanged; otherwise each pair of digits becomes a
// byte (an odd last character is ignored).
QByteArray HexToAnsi(const QByteArray& AHex);
// The UTF-8 bytes of the text as digits.
QString StringToUTF8Hex(const QString& AText);
// As HexToAnsi, the bytes then read as UTF-8.
QString UTF8HexToString(const QByteArray& AHex);
QByteArray MemToHex(const void* AData, qsizetype ASize);
// Raises ECheckError "Wrong memory size: Awaiting <size> but found <length/2> in string <hex>"
// when the text does not hold exactly ASize bytes. Writes nothing unless all of it decodes.
void HexToMem(const QByteArray& AHex, void* AData, qsizetype ASize);
QByteArray StringToUTF8Bytes(const QString& AText);
QString UTF8BytesToString(const QByteArray& ABytes);

// Sum of all bytes, wrapping at 2^32. Two independent implementations that the self-check
// compares: a byte-by-byte loop and one that adds eight bytes at a time.
quint32 ByteSumPlain(const void* AData, qsizetype ASize);
quint32 ByteSumTuned(const void* AData, qsizetype ASize);
inline quint32 ByteSum(const void* AData, qsizetype ASize) {
    return ByteSumTuned(AData, ASize);
}

// Percent-decoding: "%XY" is the byte XY, "%uXXXX" the UTF-16 code unit XXXX (a surrogate pair
// in two escapes makes one character), "+" a blank, other characters stand for themselves; the
// bytes are read as UTF-8 up to the first zero byte. A "%" without two hexadecimal digits (or
// "%u" without four) raises Exception "'<digits>' is not a valid integer value".
QString URLDecode(const QString& AText);

// ---------------------------------------------------------------------------------------------
// String objects

class IUnicodeString;
using IUnicodeStringPtr = std::shared_ptr<IUnicodeString>;

// A string of UTF-16 code units behind an interface; positions are 1-based.
class IUnicodeString : public virtual IInterface {
public:
    // The units up to the first zero unit.
    virtual QString GetWideString() const = 0;
    virtual void SetWideString(const QString& ASource) = 0;
    // The zero-terminated units, or nullptr for the empty string.
    virtual const char16_t* GetPWideChar() const = 0;
    virtual void SetPWideChar(const char16_t* ASource) = 0;
    // Equal under the locale's collation, case ignored; nullptr compares as the empty string.
    virtual bool SameText(const IUnicodeStringPtr& ACompareTo) const = 0;
    virtual int Length() const = 0;
    virtual bool IsEmpty() const = 0;
    // A new length gets a fresh buffer of zero units: the previous content is not kept.
    virtual void SetLength(int ALength) = 0;
    virtual IUnicodeStringPtr GetLeft(int ALength) const = 0;
    // APos of 0 or less raises Exception "String range is [1..<length>] instead of [<pos>,
    // <length asked>]"; a range past the end is shortened, one starting past it is empty.
    virtual IUnicodeStringPtr GetMid(int APos, int ALength) const = 0;
    virtual IUnicodeStringPtr GetMid(int APos) const = 0;
    // Asking for more units than there are gives the whole string.
    virtual IUnicodeStringPtr GetRight(int ALength) const = 0;
};

// Freed when its last reference goes. Its content is not locked.
class TUnicodeString : public TObject, public IUnicodeString {
public:
    TUnicodeString() = default;

    static IUnicodeStringPtr FromAnsiString(const QByteArray& ASource);
    static IUnicodeStringPtr FromPAnsiChar(const char* ASource);
    static IUnicodeStringPtr FromWideString(const QString& ASource);
    static IUnicodeStringPtr FromPWideChar(const char16_t* ASource);
    // The texts joined without separator.
    static IUnicodeStringPtr FromAnsiStrings(const QList<QByteArray>& ASources);
    static IUnicodeStringPtr FromWideStrings(const QStringList& ASources);
    // The library empty value; CreateLibraryEmptyValue must have run.
    static IUnicodeStringPtr Empty();

    QString GetWideString() const override;
    void SetWideString(const QString& ASource) override;
    const char16_t* GetPWideChar() const override;
    void SetPWideChar(const char16_t* ASource) override;
    bool SameText(const IUnicodeStringPtr& ACompareTo) const override;
    int Length() const override { return FLength; }
    bool IsEmpty() const override { return FLength == 0; }
    void SetLength(int ALength) override;
    IUnicodeStringPtr GetLeft(int ALength) const override;
    IUnicodeStringPtr GetMid(int APos, int ALength) const override;
    IUnicodeStringPtr GetMid(int APos) const override;
    IUnicodeStringPtr GetRight(int ALength) const override;

    QString AsWideString() const { return GetWideString(); }
    void SetAsWideString(const QString& AValue) { SetWideString(AValue); }

protected:
    // Replaces the content with ALength units from ASource, bypassing the virtual setters.
    void StoreUnits(const char16_t* ASource, int ALength);

private:
    std::unique_ptr<char16_t[]> FBuffer; // FLength units and a zero; absent when empty
    int FLength = 0;
};

// A change to a constant string.
class EUnicodeConstant : public Exception {
public:
    using Exception::Exception;
};

// A string fixed at creation; every setter raises EUnicodeConstant.
class TConstantUnicodeString : public TUnicodeString {
public:
    explicit TConstantUnicodeString(const QString& AText);

    void SetWideString(const QString& ASource) override;
    void SetPWideChar(const char16_t* ASource) override;
    void SetLength(int ALength) override;
};

// The shared empty constant behind TUnicodeString::Empty(), made once at program start and
// released at program end. Creating it again keeps the existing one.
void CreateLibraryEmptyValue();
void ReleaseLibraryEmptyValue();

// ---------------------------------------------------------------------------------------------
// Start-up self-check

// The encoders the self-check exercises; the defaults are the library's own.
struct TSelfCheckEncoders {
    std::function<quint32(const void*, qsizetype)> ByteSumPlain = ::ByteSumPlain;
    std::function<quint32(const void*, qsizetype)> ByteSumTuned = ::ByteSumTuned;
    std::function<QByteArray(const QByteArray&)> AnsiToHex = ::AnsiToHex;
    std::function<QByteArray(const QByteArray&)> HexToAnsi = ::HexToAnsi;
    std::function<QString(const QString&)> StringToUTF8Hex = ::StringToUTF8Hex;
    std::function<QString(const QByteArray&)> UTF8HexToString = ::UTF8HexToString;
    std::function<QByteArray(const QString&)> StringToUTF8Bytes = ::StringToUTF8Bytes;
    std::function<QString(const QByteArray&)> UTF8BytesToString = ::UTF8BytesToString;
    std::function<QByteArray(const void*, qsizetype)> MemToHex = ::MemToHex;
    std::function<void(const QByteArray&, void*, qsizetype)> HexToMem = ::HexToMem;
    std::function<QString(const QString&)> URLDecode = ::URLDecode;
};

// Runs the encoder checks: the two byte sums agree on random data; hexadecimal, UTF-8 hex,
// UTF-8 byte and memory hex round trips give their input back; known URLs decode as expected.
// A failing check raises EAssertionFailed; the programs call it before any window exists.
void RunStartupSelfCheck();
void RunStartupSelfCheckWith(const TSelfCheckEncoders& AEncoders);
