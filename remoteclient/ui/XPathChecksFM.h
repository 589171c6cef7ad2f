// The XPath check dialog: the operator writes an XPath expression and the awaited answer,
// fetches the page, and sees the raw page, the nodes the expression selects (written as the
// site check writes them) and whether they match the awaited answer.
#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QsciScintilla;

class TfmXPathChecks : public QDialog {
    Q_OBJECT
public:
    explicit TfmXPathChecks(QWidget* AOwner = nullptr);

    // The URL that is checked, shown at the top.
    QString URL() const;
    void SetURL(const QString& AURL);
    const QString& UserName() const { return FUserName; }
    void SetUserName(const QString& AUserName) { FUserName = AUserName; }
    const QString& Password() const { return FPassword; }
    void SetPassword(const QString& APassword) { FPassword = APassword; }

    QString XPath() const;
    void SetXPath(const QString& AXPath);
    QString AwaitingResponse() const;
    void SetAwaitingResponse(const QString& AText);

    // Make check now: fetch the page and evaluate the expression on it.
    void bbCheckCodeClick();

protected:
    // Enter in the expression box runs the check (released without Shift or Ctrl) and never
    // presses the default button.
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void CreateControls();
    void LabEdXPathKeyUp(int AKey, Qt::KeyboardModifiers AShift);
    void ShowRealResponse(const QString& AText, bool AMatches);

    QString FUserName;
    QString FPassword;
    bool FEnterPressedInXPath = false;

    QLabel* labURLToCheck = nullptr;
    QLineEdit* LabEdXPath = nullptr;
    QsciScintilla* EdAwaitingResponse = nullptr;
    QsciScintilla* EdRealResponse = nullptr;
    QCheckBox* cbResponseMatch = nullptr;
    QsciScintilla* edRawResponse = nullptr;
    QPushButton* bbCheckCode = nullptr;
    QPushButton* bbOk = nullptr;
    QPushButton* bbCancel = nullptr;
};
