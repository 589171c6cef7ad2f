#include "client/core/Credentials.h"

#include <QRandomGenerator>
#include <random>

const QString UserNameAlphabet =
    QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
const QString PasswordAlphabet = UserNameAlphabet + QStringLiteral("!@#$%^&*()_+-=;'\",./<>?`~");

namespace {

// A uniform pick in [AFirst, ALast]. The standard distribution rejects the draws that would
// favour low values; QRandomGenerator::bounded() scales and keeps a small bias.
int UniformPick(int AFirst, int ALast) {
    std::uniform_int_distribution<int> distribution(AFirst, ALast);
    return distribution(*QRandomGenerator::system());
}

} // namespace

QString RandomCredential(const QString& AAlphabet) {
    const int length = UniformPick(MinimumCredentialLength, MaximumCredentialLength);
    QString text;
    text.reserve(length);
    for (int i = 0; i < length; ++i)
        text += AAlphabet.at(UniformPick(0, int(AAlphabet.size()) - 1));
    return text;
}

QString GenerateUserName() {
    return RandomCredential(UserNameAlphabet);
}

QString GeneratePassword() {
    return RandomCredential(PasswordAlphabet);
}
