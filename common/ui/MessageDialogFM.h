// The library's own message box: a text beside an image chosen by the dialog type, a row of
// buttons chosen from a set, and an optional Help button that opens a page of the HTML help.
// ShowMessageDialog creates, shows and frees one dialog per call.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <initializer_list>

class QLabel;
class QPushButton;
class QWidget;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum class TMsgDlgBtn {
    mbYes,
    mbNo,
    mbOK,
    mbCancel,
    mbAbort,
    mbRetry,
    mbIgnore,
    mbAll,
    mbNoToAll,
    mbYesToAll,
    mbHelp,
    mbClose
};

// A set of dialog buttons.
class TMsgDlgButtons {
public:
    constexpr TMsgDlgButtons() = default;
    constexpr TMsgDlgButtons(std::initializer_list<TMsgDlgBtn> AButtons) {
        for (const TMsgDlgBtn button : AButtons)
            Include(button);
    }
    constexpr bool Contains(TMsgDlgBtn AButton) const { return (FBits & Bit(AButton)) != 0; }
    constexpr void Include(TMsgDlgBtn AButton) { FBits |= Bit(AButton); }
    constexpr bool IsEmpty() const { return FBits == 0; }

private:
    static constexpr unsigned Bit(TMsgDlgBtn AButton) { return 1u << unsigned(AButton); }
    unsigned FBits = 0;
};

// The modal results the dialog returns.
namespace MessageDialogResult {
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
constexpr int mrAll = 12;
constexpr int mrNoToAll = 13;
constexpr int mrYesToAll = 14;
} // namespace MessageDialogResult

class TfmMessageDlg : public QDialog {
    Q_OBJECT
public:
    // Creates the dialog with every button shown and translates its texts.
    explicit TfmMessageDlg(QWidget* AOwner = nullptr);

    // Lays the dialog out for a message: the image of the type, the buttons of the set (the
    // others hidden and the row centred), the caption (the application's name when empty), the
    // text, and the dialog's size from the text.
    void Prepare(QWidget* AParent, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                 const QString& AText, const QString& ACaption, const QString& HelpPage);

    // The width of the button row with every button shown, taken right after creation.
    int InitialPanelButtonsWidth() const { return FInitialPanelButtonsWidth; }

    // Closing the dialog other than by a button answers "cancel".
    void reject() override;

public slots:
    void sbCloseClick();

protected:
    // Brings the dialog to the front when it is shown.
    void showEvent(QShowEvent* AEvent) override;

private:
    void CreatePanels();
    void CreateButtons();
    void PackButtons();
    QLabel* ImageOf(TMsgDlgType DlgType) const;
    int TextLinesWhenWrapped(const QString& AText, int AWidth) const;
    void sbHelpClick();

    QWidget* PanelMessage = nullptr;
    QWidget* PanelImages = nullptr;
    QLabel* ImageInfo = nullptr;
    QLabel* ImageExclamation = nullptr;
    QLabel* ImageQuestion = nullptr;
    QWidget* PanelRight = nullptr;
    QWidget* PanelCenter = nullptr;
    QLabel* LabelCaption = nullptr;
    QWidget* PanelBottom = nullptr;
    QWidget* PanelButtons = nullptr;
    int FInitialPanelButtonsWidth = 0;
};

// Shows a message modally and returns the modal result of the button pressed (mrCancel when the
// dialog is closed otherwise). An empty button set shows one "Close" button (answering mrOk); a
// help page adds the Help button. The dialog is centred on AParent, else on the main window.
int ShowMessageDialog(QWidget* AParent, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
                      const QString& HelpPage, const QString& ACaption, const QString& AText);

// Where the help pages are: a folder of HTML pages and the extension of a page file.
struct THelpSettings {
    // Empty means the folder "help" beside the program.
    QString Folder;
    QString PageExtension = QStringLiteral(".html");
};
const THelpSettings& HelpSettings();
void SetHelpSettings(const THelpSettings& ASettings);

// Opens a help page in the default browser: the page file in the help folder, with the page
// extension added unless the page already ends with it (in any letter case). AWinHandle is the
// window the help was asked for from.
void ShowHelpPage(quint32 AWinHandle, const QByteArray& AHelpLink);
