/*
 * Checks the operating-system error exception: built from errno or from a D-Bus error, it keeps an
 * errno code and a message made by filling the translatable format with the code and a text. The
 * text is the system's strerror, or the other side's message when one was sent. Further tests
 * cover the placeholder filler, the mapping from D-Bus error names to errno values, and that a
 * loaded language file changes the message.
 */
#include "client/core/WinTools.h"
#include "common/LangTools.h"

#include <QFile>
#include <QTemporaryDir>

#include <QDBusError>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

TEST(WinTools, ErrorMessageIsTheTranslatableTextFilledWithCodeAndSystemMessage) {
    // The default constructor takes its code from errno, so errno is set just before; ENOENT is 2,
    // the number in the expected text.
    errno = ENOENT;
    const ELastWin32Error fromErrno;
    EXPECT_EQ(fromErrno.ErrorCode(), ENOENT);
    EXPECT_EQ(fromErrno.Message(), QStringLiteral("Win32 error code 2 message \"%1\" occured")
                                       .arg(QString::fromLocal8Bit(std::strerror(ENOENT))));

    const ELastWin32Error fromDBus(
        QDBusError(QDBusError::AccessDenied, QStringLiteral("Access denied")));
    // AccessDenied becomes EACCES (13), and the D-Bus message, not strerror, goes into the quotes.
    EXPECT_EQ(fromDBus.ErrorCode(), EACCES);
    EXPECT_EQ(fromDBus.Message(),
              QStringLiteral("Win32 error code 13 message \"Access denied\" occured"));
    // Caught as the operating-system error and as the library's base exception.
    EXPECT_THROW(throw ELastWin32Error(EPERM, QString()), EOSError);
    EXPECT_THROW(throw ELastWin32Error(EPERM, QString()), Exception);
}

TEST(WinTools, FormatFillsEachPlaceholderOnce) {
    const QString format = QStringLiteral("Win32 error code %d message \"%s\" occured");
    // Only the first %d and %s are replaced, and the inserted message is not scanned again, so its
    // own "100% sure, %s %d" comes out unchanged.
    EXPECT_EQ(FormatOSErrorText(format, 5, QStringLiteral("100% sure, %s %d")),
              QStringLiteral("Win32 error code 5 message \"100% sure, %s %d\" occured"));
    // Traced: %s gives "m", %d gives "-1", %% becomes a single %, the unknown %x and the trailing
    // lone % are left as they are.
    EXPECT_EQ(FormatOSErrorText(QStringLiteral("%s: %d%% (%x) %"), -1, QStringLiteral("m")),
              QStringLiteral("m: -1% (%x) %"));
}

TEST(WinTools, DBusErrorNamesMapToErrnoValues) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"org.freedesktop.DBus.Error.AccessDenied", EACCES},
        {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", EACCES},
        {"org.freedesktop.systemd1.NoSuchUnit", ENOENT},
        {"org.freedesktop.DBus.Error.ServiceUnknown", EHOSTUNREACH},
        {"org.freedesktop.DBus.Error.NoReply", ETIMEDOUT},
        {"org.freedesktop.systemd1.UnitMasked", ESHUTDOWN},
        {"System.Error.EPERM", EPERM},
        {"System.Error.ENOTANERRNO", EIO},
        {"org.example.Unknown", EIO},
    };
    // A "System.Error." name takes the errno of that name; an unknown errno name there and any
    // unknown name elsewhere both fall back to EIO.
    for (const auto& [name, code] : cases)
        EXPECT_EQ(ErrorCodeOfDBusError(QString::fromLatin1(name)), code) << name;

    // Without a message from the other side, the system's text for the code is used.
    const ELastWin32Error silent(QDBusError(QDBusError::AccessDenied, QString()));
    EXPECT_TRUE(silent.Message().contains(QString::fromLocal8Bit(std::strerror(EACCES))));
}

TEST(WinTools, ErrorMessageFollowsTheCurrentLanguage) {
    QTemporaryDir folder;
    const QString languageFile = folder.filePath(QStringLiteral("test.xml"));
    QFile file(languageFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<LanguageData NativeName="Test"><Strings>)"
               R"(<S ID="WinTools_OSErrorOccured">Fehler %d: %s  </S>)"
               R"(</Strings><Components/></LanguageData>)");
    file.close();

    // The file's format ends in two spaces, yet the expected message has none, so the trailing
    // spaces do not reach the output.
    LocaleManager().LoadLocale(languageFile);
    EXPECT_EQ(ELastWin32Error(ENOENT, QStringLiteral("weg")).Message(),
              QStringLiteral("Fehler 2: weg"));
    // Going back to the default locale before the release brings back the built-in English format,
    // as the next check shows.
    LocaleManager().LoadDefaultLocale();
    EXPECT_EQ(ELastWin32Error(ENOENT, QStringLiteral("weg")).Message(),
              QStringLiteral("Win32 error code 2 message \"weg\" occured"));
    ReleaseLocaleManager();
}
