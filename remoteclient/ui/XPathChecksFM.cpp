/*
 * Builds the XPath check dialog and runs a check on demand. The page at the URL is downloaded with
 * the stored user name and password and shown raw. CheckXPath then evaluates the expression
 * against it, and its result and match flag fill the real-response box and the check box. The
 * three XML boxes come from one helper, so they share font, lexer, scrolling and line-end mode. An
 * event filter on the expression box turns a released Enter into a check and keeps Enter away from
 * the default button. Failures land in the real-response box with the match box cleared.
 */
#include "remoteclient/ui/XPathChecksFM.h"

#include "common/Errors.h"
#include "remoteclient/core/HttpRequests.h"
#include "remoteclient/core/XPathResponse.h"
#include "remoteclient/ui/DialogRequest.h"
#include "remoteclient/ui/EditorSupport.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <Qsci/qscilexerxml.h>
#include <Qsci/qsciscintilla.h>

namespace {

// An XML text box with highlighting, in a monospaced font.
QsciScintilla* NewXMLBox(const char* AName, const QString& AAccessibleName, int AHeight,
                         bool AReadOnly, QWidget* AParent) {
    auto* box = new QsciScintilla(AParent);
    box->setObjectName(QLatin1String(AName));
    box->setAccessibleName(AAccessibleName);
    box->setUtf8(true);
    // Scintilla sizes its fonts in points: 13 pixels at 96 dots per inch.
    QFont font = PixelFont(QStringLiteral("Courier New"), 13, true);
    // 13 * 72 / 96 = 9.75 points, which replaces the size PixelFont set.
    font.setPointSizeF(13 * 72.0 / 96.0);
    // Fonts go on the lexer as well as on the box, because once a lexer is installed the text is
    // styled with the lexer's fonts; the lexer is parented to the box and goes with it.
    auto* lexer = new QsciLexerXML(box);
    lexer->setDefaultFont(font);
    lexer->setFont(font);
    box->setLexer(lexer);
    box->setFont(font);
    box->setMarginWidth(1, 0);
    box->setWrapMode(QsciScintilla::WrapNone);
    // The horizontal scroll bar only when a line is wider than the box.
    box->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTH, 1);
    box->SendScintilla(QsciScintilla::SCI_SETSCROLLWIDTHTRACKING, true);
    box->setReadOnly(AReadOnly);
    // Typed and pasted line ends are CR LF, as the real response writes them, so that a real
    // response copied into the awaited answer compares equal.
    box->setEolMode(QsciScintilla::EolWindows);
    // Each minimum height also serves as its stretch factor in the form.
    box->setMinimumHeight(AHeight);
    return box;
}

} // namespace

TfmXPathChecks::TfmXPathChecks(QWidget* AOwner) : QDialog(AOwner) {
    setObjectName(QStringLiteral("fmXPathChecks"));
    setWindowTitle(QStringLiteral("Do XPath checks"));
    setFont(PixelFont(QStringLiteral("Tahoma"), 11));
    setSizeGripEnabled(true);
    CreateControls();
    // Sized after the controls exist, so the layout fills the 604 by 588 window at once.
    resize(604, 588);
}

void TfmXPathChecks::CreateControls() {
    auto* form = new QVBoxLayout(this);
    labURLToCheck = NewLabel("labURLToCheck", QString(), this);
    // Plain text, so a URL containing markup characters is shown exactly as given.
    labURLToCheck->setTextFormat(Qt::PlainText);
    labURLToCheck->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addWidget(labURLToCheck);

    QLabel* xpathLabel = NewLabel("LabEdXPathLabel", QStringLiteral("XPath to make:"), this);
    LabEdXPath = NewEdit("LabEdXPath", this);
    xpathLabel->setBuddy(LabEdXPath);
    // Lets eventFilter see Enter in the expression box before the dialog handles it.
    LabEdXPath->installEventFilter(this);
    form->addWidget(xpathLabel);
    form->addWidget(LabEdXPath);

    QLabel* awaitingLabel = NewLabel("sLabel1", QStringLiteral("Awaiting response:"), this);
    EdAwaitingResponse =
        NewXMLBox("EdAwaitingResponse", QStringLiteral("Awaiting response"), 121, false, this);
    awaitingLabel->setBuddy(EdAwaitingResponse);
    form->addWidget(awaitingLabel);
    // The stretch factors 121, 140 and 140 share any extra height among the three boxes in
    // proportion to their minimum heights.
    form->addWidget(EdAwaitingResponse, 121);

    auto* realRow = new QHBoxLayout;
    QLabel* realLabel = NewLabel("sLabel2", QStringLiteral("Real response:"), this);
    cbResponseMatch = new QCheckBox(QStringLiteral("Response match"), this);
    cbResponseMatch->setObjectName(QStringLiteral("cbResponseMatch"));
    // Read-only: it shows the outcome of the last check.
    cbResponseMatch->setAttribute(Qt::WA_TransparentForMouseEvents);
    cbResponseMatch->setFocusPolicy(Qt::NoFocus);
    realRow->addWidget(realLabel);
    realRow->addSpacing(12);
    realRow->addWidget(cbResponseMatch);
    realRow->addStretch(1);
    form->addLayout(realRow);
    EdRealResponse = NewXMLBox("EdRealResponse", QStringLiteral("Real response"), 140, true, this);
    realLabel->setBuddy(EdRealResponse);
    form->addWidget(EdRealResponse, 140);

    QLabel* rawLabel = NewLabel("labRawResponse", QStringLiteral("Raw response:"), this);
    edRawResponse = NewXMLBox("edRawResponse", QStringLiteral("Raw response"), 140, true, this);
    rawLabel->setBuddy(edRawResponse);
    form->addWidget(rawLabel);
    form->addWidget(edRawResponse, 140);

    auto* bottom = new QHBoxLayout;
    bbCheckCode = NewButton("bbCheckCode", QStringLiteral("&Make check now"), this);
    bottom->addWidget(bbCheckCode);
    bottom->addStretch(1);
    AddOkCancel(bottom, bbOk, bbCancel, this);
    form->addLayout(bottom);

    connect(bbOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(bbCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(bbCheckCode, &QPushButton::clicked, this, &TfmXPathChecks::bbCheckCodeClick);
}

QString TfmXPathChecks::URL() const {
    // The URL is kept only as the label text, so this returns whatever SetURL last set.
    return labURLToCheck->text();
}

void TfmXPathChecks::SetURL(const QString& AURL) {
    labURLToCheck->setText(AURL);
}

QString TfmXPathChecks::XPath() const {
    return LabEdXPath->text();
}

void TfmXPathChecks::SetXPath(const QString& AXPath) {
    LabEdXPath->setText(AXPath);
}

QString TfmXPathChecks::AwaitingResponse() const {
    return EdAwaitingResponse->text();
}

void TfmXPathChecks::SetAwaitingResponse(const QString& AText) {
    EdAwaitingResponse->setText(AText);
}

bool TfmXPathChecks::eventFilter(QObject* AWatched, QEvent* AEvent) {
    // Both press and release of Enter are taken here. The check runs on the release, and only
    // after a press was seen in this box, so an Enter pressed elsewhere and released here does
    // nothing.
    if (AWatched == LabEdXPath &&
        (AEvent->type() == QEvent::KeyPress || AEvent->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(AEvent);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (AEvent->type() == QEvent::KeyPress) {
                FEnterPressedInXPath = true;
            } else if (FEnterPressedInXPath && !key->isAutoRepeat()) {
                FEnterPressedInXPath = false;
                LabEdXPathKeyUp(key->key(), key->modifiers());
            }
            // Consumed here: the dialog's default button never sees it.
            return true;
        }
    }
    return QDialog::eventFilter(AWatched, AEvent);
}

void TfmXPathChecks::LabEdXPathKeyUp(int AKey, Qt::KeyboardModifiers AShift) {
    Q_UNUSED(AKey);
    // Shift+Enter and Ctrl+Enter do nothing; a plain Enter, or Enter with Alt, runs the check.
    if (!(AShift & (Qt::ShiftModifier | Qt::ControlModifier)))
        bbCheckCodeClick();
}

void TfmXPathChecks::bbCheckCodeClick() {
    const QString url = URL();
    const QString userName = FUserName;
    const QString password = FPassword;
    // The button is handed to the request; an empty result leaves every box as it was.
    const std::optional<THttpResponse> response = RunDialogRequest(
        this, bbCheckCode, {TRequestKind::Download, url, userName, password, TRequestOptions{}});
    if (!response)
        return;
    // A response that did not open shows "Bad response" with no match, and the raw box keeps its
    // previous text.
    if (!response->Opened()) {
        ShowRealResponse(QStringLiteral("Bad response"), false);
        return;
    }
    // The body is decoded in the local 8-bit encoding, and the raw box shows the same text the
    // expression is evaluated on.
    const QString page = QString::fromLocal8Bit(response->Body);
    edRawResponse->setText(page);
    try {
        // CheckXPath may throw; its message then fills the real-response box and the match box is
        // cleared.
        const TXPathOutcome outcome =
            CheckXPath(page, LabEdXPath->text(), EdAwaitingResponse->text());
        ShowRealResponse(outcome.RealResponse, outcome.Matches);
    } catch (const std::exception& error) {
        ShowRealResponse(ExceptionMessage(error), false);
    }
}

void TfmXPathChecks::ShowRealResponse(const QString& AText, bool AMatches) {
    // Used for results and failures alike; the match box always takes AMatches.
    EdRealResponse->setText(AText);
    cbResponseMatch->setChecked(AMatches);
}
