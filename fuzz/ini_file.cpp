// The service settings file: any bytes read into the in-memory INI store, written back and read
// again give the same sections, keys, values and encoding. Values written by the settings pages
// (any text without a line break) read back as written, trimmed as the format trims them.

#include "fuzz/FuzzSupport.h"

#include "common/Errors.h"
#include "settings/MemIniFile.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QPair>
#include <QTemporaryDir>

namespace {

const QStringList Pieces = {
    QStringLiteral("["),      QStringLiteral("]"),      QStringLiteral("="),
    QStringLiteral(";"),      QStringLiteral("\r\n"),   QStringLiteral("\n"),
    QStringLiteral("\r"),     QStringLiteral(" "),      QStringLiteral("\t"),
    QStringLiteral("Remote"), QStringLiteral("REMOTE"), QStringLiteral("Port"),
    QStringLiteral("0x0EA1"), QStringLiteral("$FF"),    QStringLiteral("True"),
    QStringLiteral("\u00a0"), QStringLiteral("\u2028"), QStringLiteral("\ufeff"),
};

const char* const Sections[] = {"Remote", "Memory", "Behaviour", "remote"};
const char* const Keys[] = {"Enabled", "Port", "Login", "Password", "PagesFolder", "CheckBytes"};

const char* const ByteOrderMarks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};

QString FilePath() {
    static QTemporaryDir folder;
    return QDir(folder.path()).filePath(QStringLiteral("HarrowfieldVigilon.ini"));
}

void WriteBytes(const QByteArray& ABytes) {
    QFile file(FilePath());
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                   file.write(ABytes) == ABytes.size(),
               QStringLiteral("cannot write the input file"));
}

// Writes the store and reads it again; the two must not differ.
void CheckRoundTrip(const TMemIniFile& AStore) {
    try {
        AStore.UpdateFile();
    } catch (const Exception&) {
        // A text the file's encoding cannot hold is refused; the store is unchanged.
        return;
    }
    const TMemIniFile reread(FilePath());
    FUZZ_CHECK(reread.Encoding() == AStore.Encoding(), QStringLiteral("encoding changed"));
    FUZZ_CHECK(reread.Text() == AStore.Text(),
               QStringLiteral("%1 read back as %2")
                   .arg(Printable(AStore.Text()), Printable(reread.Text())));
    FUZZ_CHECK(reread.ReadSections() == AStore.ReadSections(), QStringLiteral("sections"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    FuzzedDataProvider data(AData, ASize);
    QByteArray bytes;
    if (data.ConsumeBool()) {
        // Structured text in one of the encodings the store knows.
        const int encoding = data.ConsumeIntegralInRange(0, 3);
        const QString text = ConsumePieces(data, Pieces, 64);
        bytes = ByteOrderMarks[encoding];
        if (encoding < 2) {
            bytes += text.toUtf8();
        } else {
            for (const QChar c : text) {
                const char16_t unit = c.unicode();
                const char low = char(unit & 0xFF), high = char(unit >> 8);
                bytes += encoding == 2 ? QByteArray{low, high} : QByteArray{high, low};
            }
        }
    } else {
        const std::string raw = data.ConsumeRandomLengthString(4096);
        bytes = QByteArray(raw.data(), qsizetype(raw.size()));
    }
    WriteBytes(bytes);

    TMemIniFile store(FilePath());
    CheckRoundTrip(store);

    // The pages write known keys with values as typed; the file keeps them trimmed.
    QMap<QPair<QString, QString>, QString> written;
    while (data.remaining_bytes() > 0) {
        const QString section = QString::fromLatin1(data.PickValueInArray(Sections));
        const QString key = QString::fromLatin1(data.PickValueInArray(Keys));
        const QString value = ConsumePieces(data, Pieces, 6);
        try {
            store.WriteString(section, key, value);
        } catch (const Exception&) {
            FUZZ_CHECK(value.contains(u'\r') || value.contains(u'\n'),
                       QStringLiteral("%1 was refused").arg(Printable(value)));
            continue;
        }
        FUZZ_CHECK(store.ReadString(section, key, QString()) == value,
                   QStringLiteral("%1 read as %2")
                       .arg(Printable(value), Printable(store.ReadString(section, key, {}))));
        written[{section.toLower(), key.toLower()}] = value;
    }
    try {
        store.UpdateFile();
    } catch (const Exception&) {
        return 0;
    }
    const TMemIniFile reread(FilePath());
    for (auto i = written.cbegin(); i != written.cend(); ++i) {
        const QString value = reread.ReadString(i.key().first, i.key().second, QString());
        FUZZ_CHECK(
            value == i.value().trimmed(),
            QStringLiteral("%1 came back as %2").arg(Printable(i.value()), Printable(value)));
    }
    CheckRoundTrip(reread);
    return 0;
}
