// The site editor: whether a site is watched, its URL (date placeholders allowed), the check
// interval, the text to search for, the XPath check (edited in its own dialog) and the login.
// Navigate, Check now and the XPath dialog use the URL with its placeholders expanded; the URL
// is stored as typed. Values reach the row and its settings only on OK.
#pragma once

#include "remoteclient/core/MonitorHost.h"

#include <QDialog>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TLinkLabel;

class TfmEditSite : public QDialog, public ISiteEditor {
    Q_OBJECT
public:
    explicit TfmEditSite(QWidget* AParent = nullptr);

    TSiteListRow* Item() const { return FItem; }
    // Stores the row and fills the dialog from its checked flag, caption and cells.
    void SetItem(TSiteListRow* AItem) override;
    TModalResult ShowModal() override;

    const QString& XPathToCheck() const { return FXPathToCheck; }
    const QString& AwaitingXMLResponse() const { return FAwaitingXMLResponse; }

    void bbOkClick();
    void bbOpenURLClick();
    void bbCheckCodeClick();
    void LabelXPathClick();

private:
    void CreateControls();

    TSiteListRow* FItem = nullptr;
    QString FXPathToCheck;
    QString FAwaitingXMLResponse;

    QCheckBox* cbActive = nullptr;
    QLineEdit* editURL = nullptr;
    QPushButton* bbOpenURL = nullptr;
    QSpinBox* editMinutes = nullptr;
    QLineEdit* editCode = nullptr;
    QPushButton* bbCheckCode = nullptr;
    TLinkLabel* LabelXPath = nullptr;
    QLabel* LabelMessage = nullptr;
    QGroupBox* sGroupBox1 = nullptr;
    QLineEdit* editUsername = nullptr;
    QLineEdit* editPassword = nullptr;
    QPushButton* bbOk = nullptr;
    QPushButton* bbCancel = nullptr;
};
