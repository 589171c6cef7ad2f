// The server editor: whether a server is watched, its base URL, login, password and check
// interval, with Navigate (open the URL in the browser) and Check now (one report request
// whose outcome is shown in the dialog only), and the server's pinned key with "Trust the new
// certificate" after a check met another key. Values reach the row and its settings only on OK.
#pragma once

#include "remoteclient/core/MonitorHost.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TLinkLabel;

class TfmEditServer : public QDialog, public IServerEditor {
    Q_OBJECT
public:
    explicit TfmEditServer(QWidget* AParent = nullptr);

    TServerListRow* Item() const { return FItem; }
    // Stores the row and fills the controls from its checked flag, caption and cells.
    void SetItem(TServerListRow* AItem) override;
    TModalResult ShowModal() override;

    // The messages of the last check, shown by "Show details".
    const QStringList& Details() const { return FDetails; }

    void bbOkClick();
    void bbOpenURLClick();
    void bbCheckCodeClick();
    void bbTrustCertificateClick();
    void LabelShowDetailsClick();

private:
    void CreateControls();
    void ShowCertificateChanged(const QString& AURL);
    void ShowMessage(const QString& AText, const QColor& AColor);

    TServerListRow* FItem = nullptr;
    QStringList FDetails;

    QCheckBox* cbActive = nullptr;
    QLineEdit* editURL = nullptr;
    QPushButton* bbOpenURL = nullptr;
    QLineEdit* editUsername = nullptr;
    QLineEdit* editPassword = nullptr;
    QPushButton* bbCheckCode = nullptr;
    QSpinBox* editMinutes = nullptr;
    // The server's pinned key, and the key it presented after a "Certificate changed".
    QLineEdit* editPinnedPublicKey = nullptr;
    QPushButton* bbTrustCertificate = nullptr;
    QString FOfferedPin;
    QLabel* LabelMessage = nullptr;
    TLinkLabel* LabelShowDetails = nullptr;
    QPushButton* bbOk = nullptr;
    QPushButton* bbCancel = nullptr;
};
