/*
 * Exercises the small shared helpers: path and character functions, whitespace trimming, boolean
 * and GUID text, printf-style checks and formatting, switches in the program arguments, per-user
 * folders under XDG rules, and an interface object whose reference count never frees it. ScopedEnv
 * sets or clears one environment variable for a block and puts the old state back. MessageOf runs
 * an action and returns the message of the expected exception type.
 */
#include "common/LiteTools.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Sets an environment variable for the scope and restores the previous state after.
class ScopedEnv {
public:
    ScopedEnv(const char* AName, const std::optional<QByteArray>& AValue)
        : FName(AName), FHad(qEnvironmentVariableIsSet(AName)), FOld(qgetenv(AName)) {
        if (AValue)
            qputenv(AName, *AValue);
        else
            qunsetenv(AName);
    }
    ~ScopedEnv() {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    const char* FName;
    // Needed beside FOld because qgetenv gives an empty array both for an unset variable and for
    // one set to empty; the destructor uses it to unset rather than set empty.
    bool FHad;
    QByteArray FOld;
};

// Returns a fixed marker text when nothing is thrown, so a comparison with the expected message
// fails visibly; an exception of another type leaves the function and fails the test through
// gtest.
template <class E> QString MessageOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const E& e) {
        return e.Message();
    }
    return QStringLiteral("<no exception>");
}

} // namespace

TEST(TextHelpers, PathSplitting) {
    struct Case {
        QString Text, LastItem, Parent;
    };
    // Both slash kinds separate items and the last one decides, so "a/b\\c" splits at the
    // backslash; a leading separator leaves an empty parent, a trailing one an empty last item.
    const Case cases[] = {
        {"a/b\\c", "c", "a/b"},
        {"a\\b/c", "c", "a\\b"},
        {"abc", "abc", ""},
        {"/root", "root", ""},
        {"dir/", "", "dir"},
        {"", "", ""},
        {"x\\y\\z.txt", "z.txt", "x\\y"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractLastPathItem(c.Text), c.LastItem) << c.Text.toStdString();
        EXPECT_EQ(ExtractParentPath(c.Text), c.Parent) << c.Text.toStdString();
    }
    // Only one trailing separator is removed, so "a//" keeps a slash.
    EXPECT_EQ(ExcludeTrailingSlash("a//"), "a/");
    EXPECT_EQ(ExcludeTrailingSlash("a\\"), "a");
    EXPECT_EQ(ExcludeTrailingSlash("a"), "a");
    EXPECT_EQ(ExcludeTrailingSlash(""), "");
}

TEST(TextHelpers, CharactersAndTrimming) {
    EXPECT_EQ(CountChar(u'\r', "one\r\ntwo\r\nthree"), 2);
    EXPECT_EQ(CountChar(u'x', ""), 0);
    // Positions count from 1, the last "b" of "abcb" being 4; 0 means the character is absent.
    EXPECT_EQ(LastCharPos(u'b', "abcb"), 4);
    EXPECT_EQ(LastCharPos(u'z', "abcb"), 0);

    EXPECT_EQ(TrimIfSpaced(" \tvalue\t"), "value");
    EXPECT_EQ(TrimIfSpaced("\tvalue\t "), "value");
    // Tabs alone at both ends do not count as spacing, so nothing is trimmed; a space at either
    // end, as in the two cases above, trims the tabs as well.
    EXPECT_EQ(TrimIfSpaced("\tvalue\t"), "\tvalue\t");
    EXPECT_EQ(TrimIfSpaced("   "), "");
    EXPECT_EQ(TrimIfSpaced(""), "");
    EXPECT_EQ(ChooseStr(true, "yes", "no"), "yes");
    EXPECT_EQ(ChooseStr(false, "yes", "no"), "no");
}

TEST(TextHelpers, BooleanTexts) {
    struct Case {
        QString Text;
        bool Default, Expected;
    };
    // The control characters are one letter-case bit away from "0" and "1".
    const Case cases[] = {
        {"t", false, true},    {"0", true, false},     {" True", false, false},
        {" True", true, true}, {"FALSE", true, false}, {"tRuE", false, true},
        {"1", false, true},    {"f", true, false},     {"yes", false, false},
        {"yes", true, true},   {"", true, true},       {"True ", false, false},
        {"\x10", true, true},  {"\x11", false, false},
    };
    // Recognised words are "true", "false", "t", "f", "1" and "0" in any letter case; anything
    // else, including a word with a leading or trailing space and the empty text, gives the
    // default.
    for (const Case& c : cases)
        EXPECT_EQ(TextToBoolDef(c.Text, c.Default), c.Expected) << c.Text.toStdString();
    EXPECT_EQ(BoolToText(true), "True");
    EXPECT_EQ(BoolToText(false), "False");
}

TEST(TextHelpers, GuidTexts) {
    const QString braced = NewGUIDString();
    // The braced form holds 32 upper-case hex digits in groups of eight, four, four, four and
    // twelve, joined by hyphens.
    EXPECT_TRUE(QRegularExpression("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$")
                    .match(braced)
                    .hasMatch())
        << braced.toStdString();
    const QString compact = NewCompactGUID();
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(compact).hasMatch())
        << compact.toStdString();
    // Two calls must differ, so the compact form is not a fixed value.
    EXPECT_NE(NewCompactGUID(), compact);
}

TEST(TextHelpers, WideCharOrNil) {
    // A null QString gives a null pointer, while a non-empty text gives its characters followed by
    // a zero terminator.
    EXPECT_EQ(PWideCharOrNil(QString()), nullptr);
    const QString text = "ab";
    const char16_t* chars = PWideCharOrNil(text);
    ASSERT_NE(chars, nullptr);
    EXPECT_EQ(chars[0], u'a');
    EXPECT_EQ(chars[2], u'\0');
}

TEST(Checks, RaiseCheckErrorWithMessage) {
    EXPECT_NO_THROW(Check(true, "unused"));
    EXPECT_EQ(MessageOf<ECheckError>([] { Check(false, "Broken"); }), "Broken");
    EXPECT_NO_THROW(CheckFmt(true, "%d", 1));
    EXPECT_EQ(MessageOf<ECheckError>([] {
                  // Arguments are checked against the format: %d takes 4, %u an unsigned 3, %s a
                  // QByteArray, and %% writes one percent sign.
                  CheckFmt(false, "Awaiting %d but found %u in %s (100%%)", 4, 3u,
                           QByteArray("414"));
              }),
              "Awaiting 4 but found 3 in 414 (100%)");
}

TEST(Checks, FormatRejectsMismatchedArguments) {
    const auto invalid = [](const QString& format) {
        return QStringLiteral("Format \"%1\" invalid or incompatible with argument").arg(format);
    };
    // Each mismatch raises Exception naming the whole format: too few or too many arguments, a
    // string for %d, the unknown directive %q, and a lone % at the end.
    EXPECT_EQ(MessageOf<Exception>([] { FormatText("%d and %d", 1); }), invalid("%d and %d"));
    EXPECT_EQ(MessageOf<Exception>([] { FormatText("%d", 1, 2); }), invalid("%d"));
    EXPECT_EQ(MessageOf<Exception>([] { FormatText("%d", "text"); }), invalid("%d"));
    EXPECT_EQ(MessageOf<Exception>([] { FormatText("%q", 1); }), invalid("%q"));
    EXPECT_EQ(MessageOf<Exception>([] { FormatText("50%", 1); }), invalid("50%"));
    // %s accepts single characters of both char16_t and char, and %d accepts a long long.
    EXPECT_EQ(FormatText("%s=%s", u'x', 'y'), "x=y");
    EXPECT_EQ(FormatText("%d", -7ll), "-7");
}

TEST(ProgramArgs, ReadsSwitchAndValue) {
    struct Case {
        QStringList Arguments;
        QByteArray Expected;
    };
    // Switch names match regardless of case, the value is the argument right after the switch, a
    // repeated switch gives its last value, and without the switch the default comes back.
    const Case cases[] = {
        {{"prog", "Hide", "TRUE"}, "TRUE"},
        {{"prog", "hide", "yes"}, "yes"},
        {{"prog"}, "false"},
        {{"prog", "Other", "1"}, "false"},
        {{"prog", "Hide", "1", "HIDE", "0"}, "0"},
        // The program path is never taken for a switch.
        {{"Hide", "x"}, "false"},
    };
    for (const Case& c : cases) {
        ScopedProgramArguments arguments(c.Arguments);
        EXPECT_EQ(GetParamValueDef("Hide", "false"), c.Expected)
            << c.Arguments.join(' ').toStdString();
    }
    ScopedProgramArguments arguments({"prog", "Hide", "TRUE"});
    // The value comes back as bytes, so it is decoded with the local 8-bit codec before being read
    // as a boolean.
    EXPECT_TRUE(TextToBoolDef(QString::fromLocal8Bit(GetParamValueDef("Hide", "false")), false));
    EXPECT_TRUE(IsParamPresent("hIDE"));
    // Presence is tested against every argument after the program path, values included, so "TRUE"
    // counts; "Hid" fails because the whole argument must match.
    EXPECT_TRUE(IsParamPresent("true"));
    EXPECT_FALSE(IsParamPresent("prog"));
    EXPECT_FALSE(IsParamPresent("Hid"));
}

TEST(ProgramArgs, SwitchWithoutValueFails) {
    ScopedProgramArguments arguments({"prog", "Hide"});
    EXPECT_TRUE(IsParamPresent("Hide"));
    // A switch in last position has no value, which raises Exception even when a default is given;
    // a missing switch raises the same wording through GetParamValue.
    EXPECT_EQ(MessageOf<Exception>([] { GetParamValueDef("Hide", "false"); }),
              "Parameter name \"Hide\" not found in application path");
    EXPECT_EQ(MessageOf<Exception>([] { GetParamValue("Missing"); }),
              "Parameter name \"Missing\" not found in application path");
}

TEST(ProgramArgs, OverrideIsScoped) {
    // Overrides nest: leaving each scope brings back the arguments active before it, down to the
    // real ones.
    const QStringList real = ProgramArguments();
    {
        ScopedProgramArguments outer({"prog", "A"});
        {
            ScopedProgramArguments inner({"prog", "B"});
            EXPECT_TRUE(IsParamPresent("B"));
        }
        EXPECT_TRUE(IsParamPresent("A"));
    }
    EXPECT_EQ(ProgramArguments(), real);
}

TEST(UserFolders, RoamingFolderFollowsXdgRules) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // HOME points at a fresh temporary directory, so the expected paths are known and the user's
    // own configuration is untouched.
    ScopedEnv homeEnv("HOME", home.path().toLocal8Bit());
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        // Without XDG_CONFIG_HOME the folder is HOME plus "/.config"; the folder path has no
        // trailing slash, while GetAppDataFolder adds one.
        EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), home.path() + "/.config");
        EXPECT_EQ(GetAppDataFolder(), home.path() + "/.config/");
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", QByteArray("/srv/conf/"));
        // A trailing slash in the variable is dropped by GetSpecialFolderPath and kept once by
        // GetAppDataFolder.
        EXPECT_EQ(GetSpecialFolderPath(CSIDL_APPDATA), "/srv/conf");
        EXPECT_EQ(GetAppDataFolder(), "/srv/conf/");
    }
    {
        // A relative value is not a base directory and is ignored.
        ScopedEnv xdg("XDG_CONFIG_HOME", QByteArray("relative/conf"));
        EXPECT_EQ(GetAppDataFolder(), home.path() + "/.config/");
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
        // Local application data falls back to HOME plus "/.local/share" when XDG_DATA_HOME is
        // unset; CSIDL_PERSONAL is HOME itself.
        EXPECT_EQ(GetSpecialFolderPath(CSIDL_LOCAL_APPDATA), home.path() + "/.local/share");
    }
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_PERSONAL), home.path());
}

TEST(UserFolders, UnknownFolderFails) {
    // An unknown folder id raises ECheckError instead of returning an empty path.
    EXPECT_EQ(MessageOf<ECheckError>([] { GetSpecialFolderPath(999); }),
              "Failed to find folder path");
}

TEST(UserFolders, AdministratorIsEffectiveRoot) {
    // Administrator here means an effective user id of 0.
    EXPECT_EQ(IsUserAnAdmin(), geteuid() == 0);
}

namespace {

class IProbe : public virtual IInterface {
public:
    virtual int Value() = 0;
};
class IUnrelated : public virtual IInterface {
public:
    virtual void Nothing() = 0;
};

// The destructor sets the caller's flag, so tests can see whether reference counting ever deleted
// the object.
class TProbe : public TSkipRefObject, public IProbe {
public:
    explicit TProbe(bool* ADestroyed) : FDestroyed(ADestroyed) {}
    ~TProbe() override { *FDestroyed = true; }
    int Value() override { return 42; }

private:
    bool* FDestroyed;
};

} // namespace

TEST(SkipRefObject, CountingNeverFreesTheObject) {
    bool destroyed = false;
    auto* probe = new TProbe(&destroyed);
    // The count starts at 0 and may go below it; releasing never deletes the object, which is left
    // to the explicit delete.
    EXPECT_EQ(probe->RefCount(), 0);
    EXPECT_EQ(probe->AddRef(), 1);
    EXPECT_EQ(probe->Release(), 0);
    EXPECT_EQ(probe->Release(), -1);
    EXPECT_FALSE(destroyed);
    {
        // AsInterface takes one counted reference for all its shared_ptr copies and releases it
        // when the last copy goes: -1 becomes 0 and then -1 again.
        std::shared_ptr<IProbe> face = probe->AsInterface<IProbe>();
        ASSERT_TRUE(face);
        EXPECT_EQ(face->Value(), 42);
        EXPECT_EQ(probe->RefCount(), 0);
        std::shared_ptr<IInterface> copy = face;
        EXPECT_EQ(probe->RefCount(), 0); // copies share the one counted reference
    }
    EXPECT_EQ(probe->RefCount(), -1);
    EXPECT_FALSE(destroyed);
    delete probe;
    EXPECT_TRUE(destroyed);
}

TEST(SkipRefObject, QueryInterfaceAndInternalObject) {
    bool destroyed = false;
    TProbe probe(&destroyed);
    std::shared_ptr<IProbe> face;
    EXPECT_EQ(probe.QueryInterface(face), S_OK);
    ASSERT_TRUE(face);
    // QueryInterface fills the pointer and takes one reference, from 0 to 1.
    EXPECT_EQ(probe.RefCount(), 1);
    std::shared_ptr<IUnrelated> other;
    // An interface the object does not implement returns E_NOINTERFACE and leaves the pointer
    // empty.
    EXPECT_EQ(probe.QueryInterface(other), E_NOINTERFACE);
    EXPECT_FALSE(other);
    EXPECT_EQ(E_NOINTERFACE, static_cast<qint32>(0x80004002u));

    std::shared_ptr<IInternalObject> internal = probe.AsInterface<IInternalObject>();
    // GetInternalObject returns the object itself as a TObject pointer, from which a dynamic_cast
    // recovers the concrete class.
    EXPECT_EQ(internal->GetInternalObject(), static_cast<TObject*>(&probe));
    EXPECT_EQ(dynamic_cast<TProbe*>(internal->GetInternalObject()), &probe);
    face.reset();
    internal.reset();
    // Dropping both interfaces brings the count back to 0, one release each.
    EXPECT_EQ(probe.RefCount(), 0);
}
