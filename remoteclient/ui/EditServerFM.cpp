/*
 * Server editor dialog. CreateControls builds the fields through the editor helpers, and SetItem
 * loads them from a server row; only bbOkClick writes them into the row's TCheckServerSettings and
 * refreshes the row. Check now sends a report request carrying the pin through RunDialogRequest
 * and shows the outcome in LabelMessage. A response flagged CertificateChanged leads to a
 * handshake on a worker thread; if a key was read, the trust button appears and copies that pin
 * into the read-only field for OK to store. Every message of the current check is kept in FDetails
 * for Show details.
 */
#include "remoteclient/ui/EditServerFM.h"

#include "common/Errors.h"
#include "common/ui/LinkLabel.h"
#include "common/ui/MessageDialogFM.h"
#include "remoteclient/core/CheckSettings.h"
#include "remoteclient/core/HttpRequests.h"
#include "remoteclient/core/RemoteClientMonitor.h"
#include "remoteclient/core/ServiceReport.h"
#include "remoteclient/ui/DialogRequest.h"
#include "remoteclient/ui/EditorSupport.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <thread>

namespace {

// The text colour of the editor's labels and the background colour of its entry fields.
const QColor LabelColor(66, 72, 80);
const QColor EditBackground(237, 245, 255);
constexpr int URLWidth = 350;

// A pin from its start: "sha256//" tells what it is.
void ShowPin(QLineEdit* AEdit, const QString& APin) {
    AEdit->setText(APin);
    AEdit->setCursorPosition(0);
}

// An entry field at the URL width with a light blue base and black text, used for every text field
// of this editor.
QLineEdit* NewBlueEdit(const char* AName, QWidget* AParent) {
    QLineEdit* edit = NewEdit(AName, AParent, URLWidth);
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, EditBackground);
    palette.setColor(QPalette::Text, Qt::black);
    edit->setPalette(palette);
    return edit;
}

} // namespace

TfmEditServer::TfmEditServer(QWidget* AParent) : QDialog(AParent) {
    setObjectName(QStringLiteral("fmEditServer"));
    setWindowTitle(QStringLiteral("Edit server"));
    setFont(PixelFont(QStringLiteral("Tahoma"), 13));
    CreateControls();
    setFixedSize(520, 420);
}

void TfmEditServer::CreateControls() {
    const auto [client, fields] = NewEditorFrame(this, cbActive, bbOk, bbCancel);

    editURL = NewBlueEdit("editURL", client);
    bbOpenURL = NewButton("bbOpenURL", QStringLiteral("&Navigate"), client);
    AddField(fields, NewLabel("LabelURL", QStringLiteral("Server URL to check:"), client), editURL,
             bbOpenURL);
    editUsername = NewBlueEdit("editUsername", client);
    AddField(fields, NewLabel("sLabel1", QStringLiteral("Username:"), client), editUsername);
    editPassword = NewBlueEdit("editPassword", client);
    bbCheckCode = NewButton("bbCheckCode", QStringLiteral("&Check now"), client);
    AddField(fields, NewLabel("LabelPassword", QStringLiteral("Password:"), client), editPassword,
             bbCheckCode);
    editMinutes = NewMinutesBox(client);
    AddField(fields, NewLabel("LabelMinites", QStringLiteral("Check interval, minutes:"), client),
             editMinutes);
    editPinnedPublicKey = NewBlueEdit("editPinnedPublicKey", client);
    // The pin is changed only by the trust button, never typed.
    editPinnedPublicKey->setReadOnly(true);
    editPinnedPublicKey->setPlaceholderText(QStringLiteral("None yet"));
    bbTrustCertificate =
        NewButton("bbTrustCertificate", QStringLiteral("Trust the new certificate"), client);
    // Hidden until a certificate change with a readable new key makes it visible.
    bbTrustCertificate->hide();
    AddField(fields, NewLabel("LabelPinnedPublicKey", QStringLiteral("Pinned key:"), client),
             editPinnedPublicKey, bbTrustCertificate);
    fields->addStretch(1);

    auto* messageRow = new QHBoxLayout;
    LabelMessage = NewLabel("LabelMessage", QString(), client);
    // Plain text makes a message containing < or & show literally.
    LabelMessage->setTextFormat(Qt::PlainText);
    LabelMessage->setWordWrap(true);
    LabelMessage->hide();
    LabelShowDetails = new TLinkLabel(QStringLiteral("Show details"), LabelColor, client);
    LabelShowDetails->setObjectName(QStringLiteral("LabelShowDetails"));
    LabelShowDetails->hide();
    messageRow->addWidget(LabelMessage, 1);
    messageRow->addWidget(LabelShowDetails, 0, Qt::AlignRight | Qt::AlignVCenter);
    fields->addLayout(messageRow);
    // Colours every label under client at this point, LabelMessage included; ShowCheckMessage
    // later sets that label's text to white.
    SetLabelColor(client, LabelColor);

    // The pin field and the trust button are not part of this chain.
    SetTabOrder({cbActive, editURL, bbOpenURL, editUsername, editPassword, bbCheckCode, editMinutes,
                 LabelShowDetails, bbOk, bbCancel});

    connect(bbOk, &QPushButton::clicked, this, &TfmEditServer::bbOkClick);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bbOpenURL, &QPushButton::clicked, this, &TfmEditServer::bbOpenURLClick);
    connect(bbCheckCode, &QPushButton::clicked, this, &TfmEditServer::bbCheckCodeClick);
    connect(bbTrustCertificate, &QPushButton::clicked, this,
            &TfmEditServer::bbTrustCertificateClick);
    connect(LabelShowDetails, &QPushButton::clicked, this, &TfmEditServer::LabelShowDetailsClick);
}

// Cells hold the interval, user name and password, in that order. A missing cell leaves the
// control's default, and the pin comes from the row's settings object rather than from the cells.
void TfmEditServer::SetItem(TServerListRow* AItem) {
    FItem = AItem;
    cbActive->setChecked(AItem->Checked());
    editURL->setText(AItem->Caption());
    const QStringList& cells = AItem->Cells();
    // IntervalFromCell gives 1 for a cell that is not a number.
    if (cells.size() > 0)
        editMinutes->setValue(IntervalFromCell(cells[0]));
    if (cells.size() > 1)
        editUsername->setText(cells[1]);
    if (cells.size() > 2)
        editPassword->setText(cells[2]);
    if (const TCheckServerSettings* settings = AItem->Object())
        ShowPin(editPinnedPublicKey, settings->PinnedPublicKey());
}

TModalResult TfmEditServer::ShowModal() {
    return exec() == QDialog::Accepted ? TModalResult::mrOk : TModalResult::mrCancel;
}

void TfmEditServer::bbOkClick() {
    // Requires SetItem to have been called first with a row that owns settings.
    VIGILON_ASSERT(FItem && FItem->Object(), QStringLiteral("The server editor has no item"));
    TCheckServerSettings& settings = *FItem->Object();
    settings.SetActive(cbActive->isChecked());
    settings.SetURL(editURL->text());
    settings.SetTimeIntervalMinutes(editMinutes->value());
    settings.SetUsername(editUsername->text());
    settings.SetPassword(editPassword->text());
    // Stores the pin as shown, which is the offered one if the trust button was pressed.
    settings.SetPinnedPublicKey(editPinnedPublicKey->text());
    FillServerListRow(*FItem, settings);
    accept();
}

void TfmEditServer::bbOpenURLClick() {
    QDesktopServices::openUrl(QUrl(editURL->text(), QUrl::TolerantMode));
}

void TfmEditServer::bbCheckCodeClick() {
    // Details and the link are reset so that Show details covers only this check.
    FDetails.clear();
    LabelShowDetails->hide();
    const QString url = editURL->text();
    const QString userName = editUsername->text();
    const QString password = editPassword->text();
    TRequestOptions options;
    // The request carries the pin currently in the field, not the stored one, so a key just
    // trusted is used before OK.
    options.PinnedPublicKey = editPinnedPublicKey->text().toLatin1();
    const std::optional<THttpResponse> response =
        RunDialogRequest(this, bbCheckCode,
                         {TRequestKind::Report, JoinServiceURL(url, QStringLiteral("Report")),
                          userName, password, options});
    // No response means the dialog was closed or destroyed during the wait, and nothing on this
    // may be touched then.
    if (!response)
        return;
    if (response->CertificateChanged) {
        ShowCertificateChanged(url);
        return;
    }
    // EvaluateReportProbe decides the text, the colour and whether the details link appears.
    const TReportProbe probe = EvaluateReportProbe(*response);
    ShowMessage(probe.Text, probe.Success ? CheckSuccessColor : CheckFailureColor);
    LabelShowDetails->setVisible(probe.ShowDetails);
}

// Reads the key the server presents now (a handshake only, off the GUI thread) and offers to
// trust it, showing both pins so that the operator can compare them out of band.
void TfmEditServer::ShowCertificateChanged(const QString& AURL) {
    // Written by the reader thread and read only after the join.
    std::optional<QByteArray> presented;
    {
        TBusyScope busy(bbCheckCode);
        QEventLoop loop;
        // The reader captures the loop and presented by reference; both stay alive until the join
        // below.
        std::thread reader([&] {
            presented = ReadServerPublicKeyPin(AURL);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        // Windows keep painting while user input is held back, and the busy scope keeps Check now
        // disabled.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // The loop can end before the thread has returned from invokeMethod; the join makes sure
        // it has finished before presented is read and the loop goes away.
        reader.join();
    }
    // An unread key leaves FOfferedPin empty, which shows "(not readable)" and keeps the trust
    // button hidden.
    FOfferedPin = presented ? QString::fromLatin1(*presented) : QString();
    const QString text =
        QStringLiteral("Certificate changed\nPinned: %1\nServer now: %2")
            .arg(editPinnedPublicKey->text(),
                 FOfferedPin.isEmpty() ? QStringLiteral("(not readable)") : FOfferedPin);
    FDetails.append(text);
    ShowCheckMessage(LabelMessage, text, CheckFailureColor);
    bbTrustCertificate->setVisible(!FOfferedPin.isEmpty());
}

void TfmEditServer::bbTrustCertificateClick() {
    // Only the field changes here; the settings take the new pin on OK.
    ShowPin(editPinnedPublicKey, FOfferedPin);
    bbTrustCertificate->hide();
}

void TfmEditServer::ShowMessage(const QString& AText, const QColor& AColor) {
    FDetails.append(AText);
    ShowCheckMessage(LabelMessage, AText, AColor);
}

void TfmEditServer::LabelShowDetailsClick() {
    // Puts each message on its own line, the last one followed by a newline too.
    QString text;
    for (const QString& line : FDetails)
        text += line + QLatin1Char('\n');
    ShowMessageDialog(this, TMsgDlgType::mtCustom, {TMsgDlgBtn::mbOK}, QString(),
                      QStringLiteral("Details"), text);
}
