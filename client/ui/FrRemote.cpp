/*
 * Settings page for the service's remote control: BuildControls lays out a grid of controls bound
 * to service keys through the frame's helpers, with generate and browse buttons and two links. The
 * management link is rebuilt from the first up, non-loopback IPv4 address, the port and the SSL
 * box after loading and whenever the port or the box changes; clicking it copies it with a short
 * blink. Each time the address differs from the last one recorded it joins a short history, which
 * the destructor writes to a file. File and folder dialogs are reached only through the
 * FileChooser and FolderChooser members.
 */
#include "client/ui/FrRemote.h"

#include "client/core/Credentials.h"
#include "common/ui/LinkLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>

namespace {

// The watcher keeps at most this many addresses.
constexpr int AddressHistoryLength = 25;
// How long the management link stays hidden after it has been copied.
constexpr int LinkBlinkMs = 100;

QString ChooseFile(QWidget* AParent) {
    // The file must exist; no filter; the process's current folder stays as it is.
    return QFileDialog::getOpenFileName(AParent);
}

QString ChooseFolder(QWidget* AParent) {
    // Starts at the file system root; the chosen folder is returned as the dialog gives it, or
    // empty when cancelled.
    return QFileDialog::getExistingDirectory(AParent, QString(), QDir::rootPath());
}

// Waits while the window goes on painting.
void Pause(int AMilliseconds) {
    // The timer is parented to the loop, so quit reaches only this loop; excluding user input
    // keeps clicks and keys from being handled during the wait, while paint and timer events still
    // run.
    QEventLoop loop;
    QTimer::singleShot(AMilliseconds, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

} // namespace

const QString TFrRemote::CertificateToolSearchAddress =
    QStringLiteral("https://duckduckgo.com/?q=Certwright+certificate+tool");

QString FormatManagementLink(const QString& AAddress, int APort, bool AUseSSL) {
    return QStringLiteral("%1://%2:%3")
        .arg(AUseSSL ? QStringLiteral("https") : QStringLiteral("http"), AAddress)
        .arg(APort);
}

QString FirstLocalAddress() {
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    // Interfaces come in the order Qt reports them; the first one that is up, not loopback and has
    // an IPv4 address wins, so a machine with several adapters shows only one. Returns empty when
    // no such address exists.
    for (const QNetworkInterface& networkInterface : interfaces) {
        const auto flags = networkInterface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries)
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback())
                return entry.ip().toString();
    }
    return QString();
}

TFrRemote::TFrRemote(QWidget* AParent)
    : TSettingsPageFrame(TSettingsPage::Remote, AParent), FileChooser(ChooseFile),
      FolderChooser(ChooseFolder) {
    setObjectName(QStringLiteral("FrRemote"));
    BuildControls();
}

TFrRemote::~TFrRemote() {
    // The watcher's history file, replaced whole; the file is never read.
    QSaveFile history(QStringLiteral("iphist.dat"));
    if (history.open(QIODevice::WriteOnly)) {
        for (const QString& address : std::as_const(FAddressHistory))
            history.write(address.toLatin1() + '\n');
        history.commit();
    }
}

TLinkLabel* TFrRemote::NewLink(const QString& AObjectName, const QString& AText) {
    auto* link = new TLinkLabel(AText, palette().color(QPalette::Link), this);
    link->setObjectName(AObjectName);
    return link;
}

QPushButton* TFrRemote::NewButton(const QString& AObjectName, const QString& AText) {
    auto* button = new QPushButton(AText, this);
    button->setObjectName(AObjectName);
    return button;
}

void TFrRemote::AddRow(int ARow, const QString& ALabelName, const QString& ALabelText,
                       QWidget* AEdit, QPushButton* AButton) {
    QLabel* label = NewLabel(ALabelName, ALabelText);
    // The buddy lets the label's mnemonic move focus to the edit; the button, when given, goes in
    // the third column.
    label->setBuddy(AEdit);
    Grid()->addWidget(label, ARow, 0);
    Grid()->addWidget(AEdit, ARow, 1);
    if (AButton != nullptr)
        Grid()->addWidget(AButton, ARow, 2);
}

void TFrRemote::BuildControls() {
    GroupBox(QStringLiteral("gbRemote"), QStringLiteral("&Remote control"));
    QGridLayout* grid = Grid();
    int row = 0;
    // Each hint spans all three columns and takes its own row, advancing the shared row counter.
    const auto hint = [&](const QString& name, const QString& text) {
        grid->addWidget(NewLabel(name, text), row++, 0, 1, 3);
    };

    cbEnableRemoteControl =
        NewCheckBox(TServiceKey::RemoteEnabled, QStringLiteral("cbEnableRemoteControl"),
                    QStringLiteral("Enable remote control"));
    grid->addWidget(cbEnableRemoteControl, row++, 0, 1, 3);

    editPort = NewSpinBox(TServiceKey::RemotePort, QStringLiteral("editPort"), 1);
    AddRow(row++, QStringLiteral("LabelPort"), QStringLiteral("Port to listen to:"), editPort,
           nullptr);
    // Every port change rebuilds the management link, which also re-reads the local address.
    connect(editPort, &QSpinBox::valueChanged, this, &TFrRemote::editPortChange);
    hint(QStringLiteral("LabelPortHint"),
         QStringLiteral("* Port number for HTTP(s) server. Don't forget to open it in the Windows "
                        "firewall."));

    LabelManagementLink = NewLink(QStringLiteral("LabelManagementLink"), QStringLiteral("..."));
    connect(LabelManagementLink, &QPushButton::clicked, this, &TFrRemote::LabelManagementLinkClick);
    grid->addWidget(LabelManagementLink, row++, 0, 1, 3);
    auto* openInBrowser =
        NewLink(QStringLiteral("LabelOpenInBrowser"), QStringLiteral("Open in the browser"));
    connect(openInBrowser, &QPushButton::clicked, this, &TFrRemote::LabelOpenInBrowserClick);
    grid->addWidget(openInBrowser, row++, 0, 1, 3);

    EditUserName = NewEdit(TServiceKey::RemoteLogin, QStringLiteral("EditUserName"));
    QPushButton* generateUserName =
        NewButton(QStringLiteral("bbGenerateUserName"), QStringLiteral("&Generate"));
    connect(generateUserName, &QPushButton::clicked, this, &TFrRemote::bbGenerateUserNameClick);
    AddRow(row++, QStringLiteral("LabelUserName"), QStringLiteral("User name:"), EditUserName,
           generateUserName);
    hint(QStringLiteral("LabelUserNameHint"),
         QStringLiteral("* Name of generic user, able to control this service remotely."));

    EditPassword = NewEdit(TServiceKey::RemotePassword, QStringLiteral("EditPassword"));
    QPushButton* generatePassword =
        NewButton(QStringLiteral("bbGeneratePassword"), QStringLiteral("&Generate"));
    connect(generatePassword, &QPushButton::clicked, this, &TFrRemote::bbGeneratePasswordClick);
    AddRow(row++, QStringLiteral("LabelPassword"), QStringLiteral("Password:"), EditPassword,
           generatePassword);
    hint(QStringLiteral("LabelPasswordHint"),
         QStringLiteral("* Please, use hard to predict password."));

    cbUseSSL = NewCheckBox(TServiceKey::RemoteUseSSL, QStringLiteral("cbUseSSL"),
                           QStringLiteral("Use SSL"));
    // The link shows the scheme that matches the box at once.
    connect(cbUseSSL, &QCheckBox::toggled, this, &TFrRemote::UpdateManagementLink);
    grid->addWidget(cbUseSSL, row++, 0, 1, 3);
    hint(QStringLiteral("LabelUseSSLHint"),
         QStringLiteral("* Connect to this service using HTTPS instead of HTTP."));

    editRootCertFile = NewEdit(TServiceKey::RemoteRootCertFile, QStringLiteral("editRootCertFile"));
    QPushButton* rootCertBrowse =
        NewButton(QStringLiteral("bbRootCertFileBrowse"), QStringLiteral("&Browse"));
    // The lambdas pass the edit to fill, so the three certificate and key rows share BrowseFile.
    connect(rootCertBrowse, &QPushButton::clicked, this, [this] { BrowseFile(editRootCertFile); });
    AddRow(row++, QStringLiteral("LabelRootCertFile"),
           QStringLiteral("Root server certificate file:"), editRootCertFile, rootCertBrowse);
    auto* certificateHint =
        NewLink(QStringLiteral("LabelRootCertFileHint"),
                QStringLiteral("* You can use free Certwright to create generic certificate."));
    connect(certificateHint, &QPushButton::clicked, this, &TFrRemote::LabelRootCertFileHintClick);
    grid->addWidget(certificateHint, row++, 0, 1, 3);

    editCertFile = NewEdit(TServiceKey::RemoteCertFile, QStringLiteral("editCertFile"));
    QPushButton* certBrowse =
        NewButton(QStringLiteral("bbCertFileBrowse"), QStringLiteral("&Browse"));
    connect(certBrowse, &QPushButton::clicked, this, [this] { BrowseFile(editCertFile); });
    AddRow(row++, QStringLiteral("LabelCertFile"), QStringLiteral("Server certificate file:"),
           editCertFile, certBrowse);

    editKeyFile = NewEdit(TServiceKey::RemoteKeyFile, QStringLiteral("editKeyFile"));
    QPushButton* keyBrowse =
        NewButton(QStringLiteral("bbKeyFileBrowse"), QStringLiteral("&Browse"));
    connect(keyBrowse, &QPushButton::clicked, this, [this] { BrowseFile(editKeyFile); });
    AddRow(row++, QStringLiteral("LabelKeyFile"), QStringLiteral("* Server key file:"), editKeyFile,
           keyBrowse);

    editPagesFolder = NewEdit(TServiceKey::RemotePagesFolder, QStringLiteral("editPagesFolder"));
    QPushButton* folderBrowse =
        NewButton(QStringLiteral("bbTemplatesFolderBrowse"), QStringLiteral("&Browse"));
    connect(folderBrowse, &QPushButton::clicked, this, &TFrRemote::bbTemplatesFolderBrowseClick);
    AddRow(row++, QStringLiteral("LabelPagesFolder"), QStringLiteral("Page templates folder:"),
           editPagesFolder, folderBrowse);
    hint(QStringLiteral("LabelPagesFolderHint"),
         QStringLiteral("* Can be both full and relative path."));
}

QString TFrRemote::GenerateUserName() {
    return ::GenerateUserName();
}

QString TFrRemote::GeneratePassword() {
    return ::GeneratePassword();
}

QString TFrRemote::GeneratedDefault(TServiceKey AKey) {
    // Made at every load, also when the key is present and the text is not used.
    if (AKey == TServiceKey::RemoteLogin)
        return GenerateUserName();
    if (AKey == TServiceKey::RemotePassword)
        return GeneratePassword();
    // Keys other than the login and password get no generated default.
    return QString();
}

void TFrRemote::Loaded() {
    // Once loading is done, the link is rebuilt so it shows the loaded port and SSL setting rather
    // than the values the controls had when built.
    UpdateManagementLink();
}

QString TFrRemote::CurrentLocalAddress() {
    const QString address = FirstLocalAddress();
    // value() on an empty list returns an empty string, which never equals a non-empty address, so
    // the first address is always added; afterwards only a change from the last entry is recorded,
    // so A, B, A keeps three entries, and a 26th entry pushes out the oldest.
    if (!address.isEmpty() && FAddressHistory.value(FAddressHistory.size() - 1) != address) {
        FAddressHistory.append(address);
        while (FAddressHistory.size() > AddressHistoryLength)
            FAddressHistory.removeFirst();
    }
    return address;
}

QString TFrRemote::GetManagementLink() {
    // Each call asks for the current address, so every refresh, copy and browser open can add to
    // the history.
    return FormatManagementLink(CurrentLocalAddress(), SpinBoxValue(editPort, 0),
                                cbUseSSL->isChecked());
}

void TFrRemote::UpdateManagementLink() {
    const QString text =
        QStringLiteral("IP Link: %1 (copy into clipboard)").arg(GetManagementLink());
    LabelManagementLink->setText(text);
    LabelManagementLink->setAccessibleName(text);
}

void TFrRemote::bbGenerateUserNameClick() {
    EditUserName->setText(GenerateUserName());
}

void TFrRemote::bbGeneratePasswordClick() {
    EditPassword->setText(GeneratePassword());
}

void TFrRemote::editPortChange() {
    UpdateManagementLink();
}

void TFrRemote::LabelManagementLinkClick() {
    // The label's short disappearance is the only sign that the link was copied.
    LabelManagementLink->hide();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The link is built anew here, so it can differ from the label's text if the address changed
    // since the last update.
    QApplication::clipboard()->setText(GetManagementLink());
    Pause(LinkBlinkMs);
    LabelManagementLink->show();
}

void TFrRemote::LabelOpenInBrowserClick() {
    QDesktopServices::openUrl(QUrl(GetManagementLink()));
}

void TFrRemote::LabelRootCertFileHintClick() {
    QDesktopServices::openUrl(QUrl(CertificateToolSearchAddress));
}

void TFrRemote::BrowseFile(QWidget* AEdit) {
    // An empty path means the dialog was cancelled and leaves the edit untouched; a chosen path is
    // stored absolute. The cast takes AEdit to be a QLineEdit; each caller passes an edit made by
    // NewEdit.
    const QString path = FileChooser(this);
    if (!path.isEmpty())
        static_cast<QLineEdit*>(AEdit)->setText(QFileInfo(path).absoluteFilePath());
}

void TFrRemote::bbTemplatesFolderBrowseClick() {
    // Unlike BrowseFile, the folder is not made absolute; an empty result from a cancelled dialog
    // keeps the current text.
    const QString path = FolderChooser(this);
    if (!path.isEmpty())
        editPagesFolder->setText(path);
}
