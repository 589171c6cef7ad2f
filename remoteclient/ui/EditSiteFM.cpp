/*
 * Site editor dialog. CreateControls builds the fields, and SetItem loads them from a site row;
 * only bbOkClick writes them into the row's TCheckSiteSettings and refreshes the row. The XPath
 * expression and the awaited answer have no field here. They live in FXPathToCheck and
 * FAwaitingXMLResponse, are edited through TfmXPathChecks opened from the link label, and are
 * taken back only when that dialog is accepted. Check now downloads the page through
 * RunDialogRequest and reports only whether the search text is present, not the XPath result.
 */
#include "remoteclient/ui/EditSiteFM.h"

#include "common/Errors.h"
#include "common/ui/LinkLabel.h"
#include "remoteclient/core/CheckSettings.h"
#include "remoteclient/core/DatePlaceholders.h"
#include "remoteclient/core/HttpRequests.h"
#include "remoteclient/core/RemoteClientMonitor.h"
#include "remoteclient/core/XPathResponse.h"
#include "remoteclient/ui/DialogRequest.h"
#include "remoteclient/ui/EditorSupport.h"
#include "remoteclient/ui/XPathChecksFM.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// The fixed width of the URL and search text fields.
constexpr int URLWidth = 350;
}

TfmEditSite::TfmEditSite(QWidget* AParent) : QDialog(AParent) {
    setObjectName(QStringLiteral("fmEditSite"));
    setWindowTitle(QStringLiteral("Edit site"));
    setFont(PixelFont(QStringLiteral("Tahoma"), 13));
    CreateControls();
    setFixedSize(465, 426);
}

void TfmEditSite::CreateControls() {
    const auto [client, fields] = NewEditorFrame(this, cbActive, bbOk, bbCancel);

    editURL = NewEdit("editURL", client, URLWidth);
    bbOpenURL = NewButton("bbOpenURL", QStringLiteral("&Navigate"), client);
    AddField(fields, NewLabel("LabelURL", QStringLiteral("URL to check:"), client), editURL,
             bbOpenURL);
    editMinutes = NewMinutesBox(client);
    AddField(fields, NewLabel("LabelMinites", QStringLiteral("Check inteval, minutes:"), client),
             editMinutes);

    // The search text's label with the XPath link beside it.
    auto* codeLabels = new QHBoxLayout;
    QLabel* labelCode = NewLabel("LabelCode", QStringLiteral("Search for this string:"), client);
    // Given the palette's window text colour, so the link matches the plain text around it.
    LabelXPath = new TLinkLabel(QStringLiteral("Also use XML parser and do XPath checks"),
                                palette().color(QPalette::WindowText), client);
    LabelXPath->setObjectName(QStringLiteral("LabelXPath"));
    codeLabels->addWidget(labelCode);
    codeLabels->addStretch(1);
    codeLabels->addWidget(LabelXPath);
    fields->addLayout(codeLabels);
    editCode = NewEdit("editCode", client, URLWidth);
    // The buddy is set by hand because this label and field are placed without AddField.
    labelCode->setBuddy(editCode);
    bbCheckCode = NewButton("bbCheckCode", QStringLiteral("&Check now"), client);
    auto* codeRow = new QHBoxLayout;
    codeRow->addWidget(editCode);
    codeRow->addWidget(bbCheckCode);
    codeRow->addStretch(1);
    fields->addLayout(codeRow);

    // Plain text makes a message containing < or & show literally.
    LabelMessage = NewLabel("LabelMessage", QString(), client);
    LabelMessage->setTextFormat(Qt::PlainText);
    LabelMessage->hide();
    fields->addWidget(LabelMessage);
    fields->addStretch(1);

    // The login fields sit in a group box with a form layout instead of AddField rows, so their
    // buddies are set below.
    sGroupBox1 = new QGroupBox(QStringLiteral("Basic authorization"), client);
    sGroupBox1->setObjectName(QStringLiteral("sGroupBox1"));
    auto* login = new QFormLayout(sGroupBox1);
    editUsername = NewEdit("editUsername", sGroupBox1);
    editPassword = NewEdit("editPassword", sGroupBox1);
    QLabel* userLabel = NewLabel("sLabel1", QStringLiteral("Username:"), sGroupBox1);
    QLabel* passwordLabel = NewLabel("LabelPassword", QStringLiteral("Password:"), sGroupBox1);
    userLabel->setBuddy(editUsername);
    passwordLabel->setBuddy(editPassword);
    login->addRow(userLabel, editUsername);
    login->addRow(passwordLabel, editPassword);
    fields->addWidget(sGroupBox1);

    // Inside the group box the password comes before the user name.
    SetTabOrder({cbActive, editURL, bbOpenURL, editMinutes, editCode, bbCheckCode, editPassword,
                 editUsername, bbOk, bbCancel, LabelXPath});

    connect(bbOk, &QPushButton::clicked, this, &TfmEditSite::bbOkClick);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bbOpenURL, &QPushButton::clicked, this, &TfmEditSite::bbOpenURLClick);
    connect(bbCheckCode, &QPushButton::clicked, this, &TfmEditSite::bbCheckCodeClick);
    connect(LabelXPath, &QPushButton::clicked, this, &TfmEditSite::LabelXPathClick);
}

// Cells hold the interval, search text, XPath, awaited answer, user name and password, in that
// order. A missing cell leaves the default, and the two XPath cells go into member fields rather
// than controls.
void TfmEditSite::SetItem(TSiteListRow* AItem) {
    FItem = AItem;
    cbActive->setChecked(AItem->Checked());
    editURL->setText(AItem->Caption());
    const QStringList& cells = AItem->Cells();
    if (cells.size() > 0)
        editMinutes->setValue(IntervalFromCell(cells[0]));
    if (cells.size() > 1)
        editCode->setText(cells[1]);
    if (cells.size() > 2)
        FXPathToCheck = cells[2];
    if (cells.size() > 3)
        FAwaitingXMLResponse = cells[3];
    if (cells.size() > 4)
        editUsername->setText(cells[4]);
    if (cells.size() > 5)
        editPassword->setText(cells[5]);
}

TModalResult TfmEditSite::ShowModal() {
    return exec() == QDialog::Accepted ? TModalResult::mrOk : TModalResult::mrCancel;
}

void TfmEditSite::bbOkClick() {
    // Requires SetItem to have been called first with a row that owns settings.
    VIGILON_ASSERT(FItem && FItem->Object(), QStringLiteral("The site editor has no item"));
    TCheckSiteSettings& settings = *FItem->Object();
    settings.SetActive(cbActive->isChecked());
    settings.SetURL(editURL->text());
    settings.SetTimeIntervalMinutes(editMinutes->value());
    settings.SetCheckCode(editCode->text());
    // These XPath values are those of the last accepted XPath dialog, or else those loaded by
    // SetItem.
    settings.SetXPathToCheck(FXPathToCheck);
    settings.SetAwaitingXMLResponse(FAwaitingXMLResponse);
    settings.SetUserName(editUsername->text());
    settings.SetPassword(editPassword->text());
    FillSiteListRow(*FItem, settings);
    accept();
}

void TfmEditSite::bbOpenURLClick() {
    // Placeholders are expanded at the moment of the click, while the field keeps them as typed.
    QDesktopServices::openUrl(QUrl(ExpandDatePlaceholders(editURL->text()), QUrl::TolerantMode));
}

void TfmEditSite::bbCheckCodeClick() {
    const QString url = editURL->text();
    const QString userName = editUsername->text();
    const QString password = editPassword->text();
    // A plain download with default options; unlike the server check, no pinned key is sent.
    const std::optional<THttpResponse> response =
        RunDialogRequest(this, bbCheckCode,
                         {TRequestKind::Download, ExpandDatePlaceholders(url), userName, password,
                          TRequestOptions{}});
    // The dialog was closed or destroyed during the wait, so nothing on this is touched.
    if (!response)
        return;
    // No page came back, so there is nothing to search.
    if (!response->Opened()) {
        ShowCheckMessage(LabelMessage, QStringLiteral("Failed to connect"), CheckFailureColor);
        return;
    }
    // The body is decoded with the local 8-bit codec before the search; an empty search text
    // always gives "Code not found".
    if (PageHoldsCode(QString::fromLocal8Bit(response->Body), editCode->text()))
        ShowCheckMessage(LabelMessage, QStringLiteral("Code found"), CheckSuccessColor);
    else
        ShowCheckMessage(LabelMessage, QStringLiteral("Code not found"), CheckFailureColor);
}

void TfmEditSite::LabelXPathClick() {
    // Guarded by QPointer because the child can be deleted during exec, for instance together with
    // this editor; the check after exec catches that case.
    QPointer<TfmXPathChecks> dialog = new TfmXPathChecks(this);
    dialog->SetURL(ExpandDatePlaceholders(editURL->text()));
    dialog->SetXPath(FXPathToCheck);
    dialog->SetAwaitingResponse(FAwaitingXMLResponse);
    dialog->SetUserName(editUsername->text());
    dialog->SetPassword(editPassword->text());
    const int result = dialog->exec();
    if (!dialog)
        return;
    // Rejecting or closing the XPath dialog leaves the editor's XPath values unchanged.
    if (result == QDialog::Accepted) {
        FXPathToCheck = dialog->XPath();
        FAwaitingXMLResponse = dialog->AwaitingResponse();
    }
    // Deleted now instead of living on as a child of the editor until the editor closes.
    delete dialog;
}
