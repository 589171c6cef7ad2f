// Generated user names and passwords: lengths, alphabets, and every character reachable.
#include "client/core/Credentials.h"

#include <QSet>
#include <gtest/gtest.h>

TEST(Credentials, AlphabetsAreTheDocumentedOnes) {
    EXPECT_EQ(UserNameAlphabet.size(), 62);
    ASSERT_EQ(PasswordAlphabet.size(), 87);
    EXPECT_TRUE(PasswordAlphabet.startsWith(UserNameAlphabet));
    EXPECT_EQ(PasswordAlphabet.mid(62), QStringLiteral("!@#$%^&*()_+-=;'\",./<>?`~"));
}

TEST(Credentials, TextsHaveEveryLengthAndEveryCharacterOfTheirAlphabetOnly) {
    struct Case {
        const char* Name;
        QString (*Generate)();
        const QString& Alphabet;
    };
    const Case cases[] = {{"user name", GenerateUserName, UserNameAlphabet},
                          {"password", GeneratePassword, PasswordAlphabet}};
    for (const Case& c : cases) {
        QSet<qsizetype> lengths;
        QSet<QChar> seen;
        for (int i = 0; i < 4000; ++i) {
            const QString text = c.Generate();
            lengths.insert(text.size());
            for (QChar character : text) {
                ASSERT_TRUE(c.Alphabet.contains(character)) << c.Name << ": " << text.toStdString();
                seen.insert(character);
            }
        }
        EXPECT_EQ(lengths, QSet<qsizetype>({8, 9, 10, 11})) << c.Name;
        // 38000 draws: a character that never shows is one the pick cannot reach.
        EXPECT_EQ(seen.size(), c.Alphabet.size()) << c.Name;
    }
}

TEST(Credentials, TwoTextsMadeAtOnceDiffer) {
    // A generator seeded from a clock would give the same text twice within one tick.
    EXPECT_NE(GeneratePassword(), GeneratePassword());
    EXPECT_NE(GenerateUserName(), GenerateUserName());
}
