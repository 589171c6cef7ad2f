// Saving a whole file so that it is never seen half-written.
#pragma once

#include <QByteArrayView>
#include <QFileDevice>
#include <QString>

// Replaces the file APath by ABytes so that, whenever the program or the machine stops, the file
// is either the previous one or the new one, whole: a temporary file in the same folder gets the
// bytes (every write checked) and APermissions, is flushed to disk and renamed over APath, and
// the folder is flushed so that the rename itself is kept. The folder must exist.
// On failure raises Exception "Cannot create file "<path>". <reason>"; the previous file is then
// untouched and the temporary file removed.
void SaveFileAtomically(const QString& APath, QByteArrayView ABytes,
                        QFileDevice::Permissions APermissions);
