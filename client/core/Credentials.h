// Random user names and passwords for the service's remote control, drawn from the system's
// cryptographic random source: a name or password made at a known time cannot be guessed.
#pragma once

#include <QString>

// The 62 letters and digits of user names.
extern const QString UserNameAlphabet;
// The user-name alphabet followed by 25 marks: ! @ # $ % ^ & * ( ) _ + - = ; ' " , . / < > ? ` ~
extern const QString PasswordAlphabet;

constexpr int MinimumCredentialLength = 8;
constexpr int MaximumCredentialLength = 11;

// A text of 8 to 11 characters, each chosen uniformly from AAlphabet.
QString RandomCredential(const QString& AAlphabet);
QString GenerateUserName();
QString GeneratePassword();
