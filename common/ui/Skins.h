#pragma once

// The two built-in skins of both windowed programs, as application-wide Qt style sheets.
// A skin is chosen by name; skins as a whole can be switched off (the plain platform style shows)
// and on again, which keeps the chosen name.
//
// The sheets never style list items (::item): row colours of the status tables come from their
// models and must show under every skin.

#include <QString>
#include <QStringList>

namespace Skins {

inline const QString Office2010Blue = QStringLiteral("Office2010 Blue (internal)");
inline const QString SnowLeopard = QStringLiteral("Snow Leopard (internal)");

// The names of the built-in skins, the default one first.
QStringList SkinNames();

// The style sheet of a skin; empty for a name that is not built in.
QString SkinStyleSheet(const QString& AName);

// Chooses the skin by name (an unknown name raises) and applies it when skins are active.
void SetActiveSkin(const QString& AName);
QString ActiveSkin();

// Switches skinning off (plain style) or on (the active skin) for the whole application.
void SetSkinsActive(bool AActive);
bool SkinsActive();

} // namespace Skins
