#pragma once
// Message boxes. Every box of the program goes through one seam,
// toolkit::showMessageBox, which tests replace with MessageBoxRecorder.

#include "toolkit/Controls.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <initializer_list>
#include <vector>

// The kind of a box: its icon and caption. mtCustom is the plain box, captioned
// with the application title and without an icon.
enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

enum TMsgDlgBtn : unsigned {
    mbYes = 1,
    mbNo = 2,
    mbOK = 4,
    mbCancel = 8,
    mbAbort = 16,
    mbRetry = 32,
    mbIgnore = 64,
};
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;

// A modal, centred box of the given kind; the default button is OK when
// present, else Yes. Returns mrOk, mrCancel, mrYes or mrNo (the button's result).
// Lines of Msg are separated by a single CR.
int MessageDlg(const QString &Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons, int HelpCtx = 0);
// A plain box with the application title as caption and the one button OK.
void ShowMessage(const QString &Msg);
// A box with the one button OK that also closes by itself after closeAfter:
// for a kiosk where nobody may be there to answer it.
void MessageDlgTimed(const QString &Msg, TMsgDlgType DlgType, std::chrono::milliseconds closeAfter);

namespace toolkit {

struct MessageBoxRequest {
    TMsgDlgType kind = mtCustom;
    QString caption;
    QString text; // as given: lines separated by CR (or CR LF, or LF)
    TMsgDlgButtons buttons = mbOK;
    TMsgDlgBtn defaultButton = mbOK;
    // Above zero: the box closes by itself after this long, as if its
    // escape button had been chosen (OK for a box with OK alone).
    std::chrono::milliseconds closeAfter{0};
};

// The standard caption of a kind ("Aviso", "Erro", "Informação", "Confirmação");
// empty for mtCustom, which takes the application title.
QString captionFor(TMsgDlgType kind);
// The text as shown: CR LF, lone CR and lone LF all become line breaks.
QString displayText(const QString &text);
// The default button of a set: OK, else Yes, else the first present.
TMsgDlgBtn defaultButtonOf(TMsgDlgButtons buttons);
// The button that Escape and the close box stand for: Cancel, else No, else OK.
TMsgDlgBtn escapeButtonOf(TMsgDlgButtons buttons);
// The modal result of a button.
TModalResult resultOf(TMsgDlgBtn button);

// The seam: shows the box (or hands it to the installed handler) and returns the
// modal result of the button chosen.
int showMessageBox(const MessageBoxRequest &request);

// A box is open now (its own event loop runs timers and other events).
bool messageBoxShown();

// Where nobody may be there to answer (a kiosk in its hall): every box that
// does not set its own time closes by itself after closeAfter, answered with
// its escape button (Cancel, else No, else OK). Zero restores boxes that wait.
void setUnattendedBoxes(std::chrono::milliseconds closeAfter);
std::chrono::milliseconds unattendedBoxes();

using MessageBoxHandler = std::function<int(const MessageBoxRequest &)>;

// Hears every box as it is about to be shown, whoever shows or answers it
// (the kiosk reports the last one to the IT desk). Returns the previous one.
using MessageBoxObserver = std::function<void(const MessageBoxRequest &)>;
MessageBoxObserver setMessageBoxObserver(MessageBoxObserver observer);

// Runs action and returns the text of every box shown meanwhile; the boxes
// are shown (or handed to the installed handler) as always.
QStringList textsShownWhile(const std::function<void()> &action);
// Replaces the handler behind the seam; returns the previous one (empty: real boxes).
MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler);

// While it exists, seen is told of every box just before the box is shown
// (or handed to the handler installed before the watch), so that it can be
// noted while the box still waits. Restores that handler when destroyed.
class MessageBoxWatch {
public:
    explicit MessageBoxWatch(std::function<void(const MessageBoxRequest &)> seen);
    ~MessageBoxWatch();
    MessageBoxWatch(const MessageBoxWatch &) = delete;
    MessageBoxWatch &operator=(const MessageBoxWatch &) = delete;

private:
    MessageBoxHandler m_previous;
};

// Records every box shown while it exists and answers them: from the queue of
// answers given, else with the box's default button. Restores the previous
// handler when destroyed.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder &) = delete;
    MessageBoxRecorder &operator=(const MessageBoxRecorder &) = delete;

    void answer(int result) { m_answers.push_back(result); }
    void answer(std::initializer_list<int> results) { m_answers.insert(m_answers.end(), results); }

    const std::vector<MessageBoxRequest> &boxes() const { return m_boxes; }
    QStringList texts() const;
    void clear() { m_boxes.clear(); }

    // Runs while a box is "open", before it is answered (to act from inside a box).
    std::function<void(const MessageBoxRequest &)> whileShown;

private:
    int record(const MessageBoxRequest &request);

    std::vector<MessageBoxRequest> m_boxes;
    std::deque<int> m_answers;
    MessageBoxHandler m_previous;
};

} // namespace toolkit
