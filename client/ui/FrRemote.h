// The remote-control settings page: port, credentials, TLS files and page templates folder, with
// the service's management link.
#pragma once

#include "client/ui/SettingsPages.h"

#include <QStringList>
#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TLinkLabel;

class TFrRemote : public TSettingsPageFrame {
    Q_OBJECT
public:
    // Answers a browse button: the chosen path, or empty when the dialog was cancelled.
    using TPathChooser = std::function<QString(QWidget* AParent)>;

    explicit TFrRemote(QWidget* AParent = nullptr);
    // Writes the local addresses found while the page was open to "iphist.dat" in the current
    // folder.
    ~TFrRemote() override;

    QString GenerateUserName();
    QString GeneratePassword();
    // "https://<address>:<port>" ("http" without "Use SSL"), with the first non-loopback IPv4
    // address of this machine, empty when it has none.
    QString GetManagementLink();
    void UpdateManagementLink();

    // The browse buttons' dialogs; tests answer them in advance.
    TPathChooser FileChooser;
    TPathChooser FolderChooser;

    // The web page the certificate-tool hint opens.
    static const QString CertificateToolSearchAddress;

protected:
    QString GeneratedDefault(TServiceKey AKey) override;
    void Loaded() override;

private:
    void BuildControls();
    // A label, an edit box and a button in one row of the grid.
    void AddRow(int ARow, const QString& ALabelName, const QString& ALabelText, QWidget* AEdit,
                QPushButton* AButton);
    QPushButton* NewButton(const QString& AObjectName, const QString& AText);
    TLinkLabel* NewLink(const QString& AObjectName, const QString& AText);
    void bbGenerateUserNameClick();
    void bbGeneratePasswordClick();
    void editPortChange();
    void LabelManagementLinkClick();
    void LabelOpenInBrowserClick();
    void LabelRootCertFileHintClick();
    void BrowseFile(QWidget* AEdit);
    void bbTemplatesFolderBrowseClick();
    QString CurrentLocalAddress();

    QCheckBox* cbEnableRemoteControl = nullptr;
    QSpinBox* editPort = nullptr;
    TLinkLabel* LabelManagementLink = nullptr;
    QLineEdit* EditUserName = nullptr;
    QLineEdit* EditPassword = nullptr;
    QCheckBox* cbUseSSL = nullptr;
    QLineEdit* editRootCertFile = nullptr;
    QLineEdit* editCertFile = nullptr;
    QLineEdit* editKeyFile = nullptr;
    QLineEdit* editPagesFolder = nullptr;
    // The watcher's list of addresses found, the latest last.
    QStringList FAddressHistory;
};

// The management address: "https://%s:%d" or "http://%s:%d".
QString FormatManagementLink(const QString& AAddress, int APort, bool AUseSSL);
// The first IPv4 address of an interface that is up and not a loopback; empty when none.
QString FirstLocalAddress();
