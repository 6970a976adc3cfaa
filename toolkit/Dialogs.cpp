/*
 * Routes every message box through toolkit::showMessageBox. That function counts the open boxes,
 * fills in the unattended close time when a request sets none, tells the observer, and then either
 * hands the request to the installed handler or builds a real QMessageBox. The handler and the
 * observer live in function-local statics. The set functions swap them and return the old one, so
 * MessageBoxWatch and MessageBoxRecorder can chain to it and put it back when they are destroyed.
 * MessageDlg, ShowMessage and MessageDlgTimed build requests with the standard caption and default
 * button before entering the seam.
 */
#include "toolkit/Dialogs.h"

#include "toolkit/Forms.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>

namespace toolkit {

// Keeps a terminate request waiting while the box is open.
class MessageBoxScope {
public:
    // Held around exec() only; the destructor's leave call pairs with this enter even when exec()
    // throws and the stack unwinds.
    MessageBoxScope() { Application->enterMessageBox(); }
    ~MessageBoxScope() { Application->leaveMessageBox(); }
};

namespace {

// An empty handler here means showMessageBox builds a real box.
MessageBoxHandler &handlerSlot()
{
    static MessageBoxHandler handler;
    return handler;
}

MessageBoxObserver &observerSlot()
{
    static MessageBoxObserver observer;
    return observer;
}

struct ButtonMap {
    TMsgDlgBtn button;
    QMessageBox::StandardButton standard;
};

// The table order is the order buttons are added and the order defaultButtonOf falls back through,
// so mbAbort | mbRetry defaults to Abort.
constexpr ButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes},       {mbNo, QMessageBox::No},       {mbOK, QMessageBox::Ok},
    {mbCancel, QMessageBox::Cancel}, {mbAbort, QMessageBox::Abort}, {mbRetry, QMessageBox::Retry},
    {mbIgnore, QMessageBox::Ignore},
};

QMessageBox::Icon iconOf(TMsgDlgType kind)
{
    switch (kind) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}

int showRealBox(const MessageBoxRequest &request)
{
    // An empty set is treated as OK alone, as boxRequest does.
    TMsgDlgButtons buttons = request.buttons ? request.buttons : TMsgDlgButtons(mbOK);
    // Ending for the session: nobody is there to answer.
    if (Application->SessionEnding())
        return resultOf(escapeButtonOf(buttons));
    QMessageBox box;
    box.setWindowTitle(request.caption);
    box.setIcon(iconOf(request.kind));
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(request.text));
    for (const ButtonMap &m : kButtons)
        if (buttons & m.button)
            box.addButton(m.standard);
    for (const ButtonMap &m : kButtons) {
        // The requested default is ignored unless that button is in the set.
        if (m.button == request.defaultButton && (buttons & m.button))
            box.setDefaultButton(m.standard);
        // escapeButtonOf always names a button of a non-empty set, so box.button() finds it here.
        if (m.button == escapeButtonOf(buttons))
            box.setEscapeButton(box.button(m.standard));
    }
    // The box is the connection's context, so the connection ends with the box; ending the session
    // answers the box as Escape would.
    QObject::connect(Application.get(), &TApplication::sessionEnding, &box, [&box] {
        if (QAbstractButton *escape = box.escapeButton())
            escape->click();
    });
    QTimer closing;
    // Only a positive time starts the one-shot timer: 30000 ms clicks the escape button after 30
    // s.
    if (request.closeAfter.count() > 0) {
        closing.setSingleShot(true);
        QObject::connect(&closing, &QTimer::timeout, &box, [&box] {
            if (QAbstractButton *escape = box.escapeButton())
                escape->click();
        });
        closing.start(request.closeAfter);
    }
    // Opened just before exec, so a terminate request waits only while this box's own event loop
    // runs.
    MessageBoxScope scope;
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    for (const ButtonMap &m : kButtons)
        if (clicked && clicked == box.button(m.standard))
            return resultOf(m.button);
    // With no standard button clicked, the box is answered as by Escape.
    return resultOf(escapeButtonOf(buttons));
}

} // namespace

// Cancel beats No, and No beats OK. For mbYesNoCancel, Escape means Cancel; for mbYesNo it means
// No. A set with none of the three, such as mbAbort | mbRetry, falls to its default button, here
// Abort.
TMsgDlgBtn escapeButtonOf(TMsgDlgButtons buttons)
{
    for (TMsgDlgBtn b : {mbCancel, mbNo, mbOK})
        if (buttons & b)
            return b;
    return defaultButtonOf(buttons);
}

QString captionFor(TMsgDlgType kind)
{
    switch (kind) {
    case mtWarning: return QStringLiteral("Aviso");
    case mtError: return QStringLiteral("Erro");
    case mtInformation: return QStringLiteral("Informação");
    case mtConfirmation: return QStringLiteral("Confirmação");
    case mtCustom: break;
    }
    return QString();
}

// CR LF is replaced first so that it becomes one break: "a\r\nb" gives "a\nb", whereas replacing
// lone CR first would give "a\n\nb".
QString displayText(const QString &text)
{
    QString shown = text;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

// An empty set, or one without any button in the table, gives mbOK.
TMsgDlgBtn defaultButtonOf(TMsgDlgButtons buttons)
{
    if (buttons & mbOK)
        return mbOK;
    if (buttons & mbYes)
        return mbYes;
    for (const ButtonMap &m : kButtons)
        if (buttons & m.button)
            return m.button;
    return mbOK;
}

// A combined mask or any other value outside the enum gives mrNone.
TModalResult resultOf(TMsgDlgBtn button)
{
    switch (button) {
    case mbYes: return mrYes;
    case mbNo: return mrNo;
    case mbOK: return mrOk;
    case mbCancel: return mrCancel;
    case mbAbort: return mrAbort;
    case mbRetry: return mrRetry;
    case mbIgnore: return mrIgnore;
    }
    return mrNone;
}

namespace {
// Counts nested showMessageBox calls, including those answered by a handler.
int g_boxesShown = 0;
std::chrono::milliseconds g_unattended{0};
} // namespace

void setUnattendedBoxes(std::chrono::milliseconds closeAfter)
{
    g_unattended = closeAfter;
}

std::chrono::milliseconds unattendedBoxes()
{
    return g_unattended;
}

int showMessageBox(const MessageBoxRequest &given)
{
    // Keeps messageBoxShown true during the handler or the box, and drops the count again when
    // either throws.
    struct Shown {
        Shown() { ++g_boxesShown; }
        ~Shown() { --g_boxesShown; }
    } shown;
    MessageBoxRequest request = given;
    // A request's own positive time wins over the unattended setting.
    if (request.closeAfter.count() <= 0)
        request.closeAfter = g_unattended;
    // The observer hears the request before the handler or the real box does.
    if (const MessageBoxObserver &observer = observerSlot())
        observer(request);
    if (const MessageBoxHandler &handler = handlerSlot())
        return handler(request);
    return showRealBox(request);
}

bool messageBoxShown()
{
    return g_boxesShown > 0;
}

MessageBoxObserver setMessageBoxObserver(MessageBoxObserver observer)
{
    MessageBoxObserver previous = std::move(observerSlot());
    observerSlot() = std::move(observer);
    return previous;
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler)
{
    MessageBoxHandler previous = std::move(handlerSlot());
    handlerSlot() = std::move(handler);
    return previous;
}

QStringList textsShownWhile(const std::function<void()> &action)
{
    QStringList texts;
    // The watch is restored when it leaves scope at the return, so boxes after action are not
    // collected.
    const MessageBoxWatch watch([&texts](const MessageBoxRequest &request) { texts << request.text; });
    action();
    return texts;
}

MessageBoxWatch::MessageBoxWatch(std::function<void(const MessageBoxRequest &)> seen)
{
    // The lambda reads m_previous only when a box is shown, by which time it is assigned. The
    // lambda captures this, which is why copying is deleted. It tells seen first, then chains to
    // the earlier handler, or to a real box when there is none.
    m_previous = setMessageBoxHandler([this, seen = std::move(seen)](const MessageBoxRequest &request) {
        seen(request);
        return m_previous ? m_previous(request) : showRealBox(request);
    });
}

MessageBoxWatch::~MessageBoxWatch()
{
    // Restoring is right only when handlers installed later have already been removed, as with
    // nested scopes.
    setMessageBoxHandler(std::move(m_previous));
}

MessageBoxRecorder::MessageBoxRecorder()
{
    // Nothing is chained, so recorded boxes never reach an earlier handler or the screen.
    m_previous = setMessageBoxHandler([this](const MessageBoxRequest &request) { return record(request); });
}

MessageBoxRecorder::~MessageBoxRecorder()
{
    setMessageBoxHandler(std::move(m_previous));
}

QStringList MessageBoxRecorder::texts() const
{
    QStringList result;
    for (const MessageBoxRequest &box : m_boxes)
        result << box.text;
    return result;
}

int MessageBoxRecorder::record(const MessageBoxRequest &request)
{
    // Stored before whileShown runs, so boxes() already includes it. Answers are taken first in,
    // first out: after answer({mrYes, mrNo}), the first two boxes get Yes and No, and later ones
    // get their default, mrOk for an OK box.
    m_boxes.push_back(request);
    if (whileShown)
        whileShown(request);
    if (!m_answers.empty()) {
        const int result = m_answers.front();
        m_answers.pop_front();
        return result;
    }
    return resultOf(request.defaultButton);
}

} // namespace toolkit

namespace {

toolkit::MessageBoxRequest boxRequest(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons)
{
    toolkit::MessageBoxRequest request;
    request.kind = DlgType;
    // mtCustom takes the application title; the default button follows the set, so mbYesNo
    // defaults to Yes.
    request.caption = DlgType == mtCustom ? Application->Title() : toolkit::captionFor(DlgType);
    request.text = Msg;
    request.buttons = Buttons ? Buttons : TMsgDlgButtons(mbOK);
    request.defaultButton = toolkit::defaultButtonOf(request.buttons);
    return request;
}

} // namespace

int MessageDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx)
{
    Q_UNUSED(HelpCtx);
    return toolkit::showMessageBox(boxRequest(Msg, DlgType, Buttons));
}

void ShowMessage(const QString &Msg)
{
    MessageDlg(Msg, mtCustom, mbOK);
}

void MessageDlgTimed(const QString &Msg, TMsgDlgType DlgType, std::chrono::milliseconds closeAfter)
{
    toolkit::MessageBoxRequest request = boxRequest(Msg, DlgType, mbOK);
    // Zero or negative falls back to the unattended time in showMessageBox.
    request.closeAfter = closeAfter;
    toolkit::showMessageBox(request);
}
