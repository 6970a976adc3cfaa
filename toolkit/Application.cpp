// The application object: which one is current, the modules it creates and
// releases, the title, the program's whole life (Execute), which form is
// active, and message boxes. The event loop and its quit protocol are in
// ApplicationLoop.cpp, exceptions in ExceptionDispatch.cpp.

#include "toolkit/FormsInternal.h"

#include "toolkit/Dialogs.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <algorithm>

namespace {

// The current application: each TApplication becomes it on construction and hands it back to its
// predecessor when destroyed.
TApplication *g_current = nullptr;

} // namespace

TApplication *toolkit::detail::currentApplication()
{
    return g_current;
}

const ApplicationHandle Application;

TApplication *ApplicationHandle::get() const
{
    // With no current object, one is constructed; its constructor stores itself in g_current, so
    // the result of new need not be kept.
    if (!g_current)
        new TApplication; // the default object, kept for the whole process
    return g_current;
}

TApplication::TApplication(QObject *parent) : QObject(parent), m_previous(g_current)
{
    g_current = this;
    // A module's failing creation handler goes to the exception hook too.
    TDataModule::CreationFailureHook() = [](QObject *sender) { toolkit::reportException(sender); };
    // Only a GUI application gets the filter that eventFilter uses for dialog keys and for
    // blocking input after termination; closing the last window no longer quits, so only a
    // terminate request ends the loop in Run.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        app->installEventFilter(this);
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
}

TApplication::~TApplication()
{
    // Modules are deleted while g_current still points here, so their destructors see this object
    // as current.
    ReleaseModules();
    if (m_translator)
        QCoreApplication::removeTranslator(m_translator);
    if (g_current == this)
        g_current = m_previous;
}

void TApplication::Initialize()
{
    // The translator is made once; if the Qt base translation fails to load, it is kept but never
    // installed.
    if (!m_translator) {
        m_translator = new QTranslator(this);
        if (m_translator->load(QStringLiteral("qtbase_pt_BR"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(m_translator);
    }
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // Removing and reinstalling makes this filter the most recently installed one, which Qt
        // runs first.
        app->removeEventFilter(this);
        app->installEventFilter(this);
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
}

QString TApplication::TitleFromFileName(const QString &fileName)
{
    // Keeps the last path part, cuts it at its first dot, then lowercases all but the first
    // character: "/opt/app/MEUPROG.exe" becomes "Meuprog", while a name starting with a dot gives
    // an empty title.
    QString name = fileName.mid(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const int stop = name.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        name.truncate(stop);
    if (name.isEmpty())
        return name;
    // The first character stays as it is, even outside the basic plane.
    const int first = (name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate()) ? 2 : 1;
    return name.left(first) + name.mid(first).toLower();
}

QString TApplication::ExeName() const
{
    return QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
}

QString TApplication::Title() const
{
    return TitleFromFileName(ExeName());
}

void TApplication::setMainFormIfFirst(TForm *form)
{
    if (m_mainForm || !form)
        return;
    m_mainForm = form;
    form->winId(); // its window exists from now on, hidden until Run
}

void TApplication::adoptModule(QObject *module, std::function<void()> emptyReference)
{
    m_modules.push_back(Module{module, emptyReference});
    connect(module, &QObject::destroyed, this, [emptyReference] {
        if (emptyReference)
            emptyReference();
    });
}

void TApplication::discardModule(QObject *module)
{
    // The record goes first, so ReleaseModules never deletes this module again.
    m_modules.erase(
        std::remove_if(m_modules.begin(), m_modules.end(), [module](const Module &m) { return m.object == module; }),
        m_modules.end());
    delete module;
}

void TApplication::ReleaseModules()
{
    // Ending makes eventFilter block focus, activation and painting on windows being torn down,
    // and makes formActivated ignore them; with no modules the state goes straight to Ended.
    if (!m_modules.empty() && m_state != State::Ended)
        m_state = State::Ending;
    while (!m_modules.empty()) {
        // Newest first; popping before the delete keeps the list consistent if a destructor
        // changes it.
        Module module = m_modules.back();
        m_modules.pop_back();
        delete module.object.data();
        if (module.emptyReference)
            module.emptyReference();
    }
    m_state = State::Ended;
}

int TApplication::Execute(const std::function<void()> &createModules)
{
    try {
        if (createModules)
            createModules();
    } catch (...) {
        // A failing createModules is shown in an error box and Run is never entered; Ended is set
        // before the box so no form activation runs, and a failure of the box itself is swallowed.
        const QString text = ExceptionMessage(std::current_exception());
        m_state = State::Ended;
        try {
            MessageDlg(text, mtError, mbOK);
        } catch (...) {
        }
        return 1;
    }
    Run();
    ReleaseModules();
    return 0;
}

void TApplication::formActivated(TForm *form)
{
    // Nothing activates during release, and activating the active form again does not fire
    // OnActivate twice.
    if (!form || m_state == State::Ending || m_state == State::Ended)
        return;
    if (m_activeForm == form)
        return;
    m_activeForm = form;
    toolkit::fire(form->OnActivate, form);
}

void TApplication::formHidden(TForm *form)
{
    if (m_activeForm == form)
        m_activeForm = nullptr;
}

int TApplication::MessageBox(const QString &Text, const QString &Caption, int Flags)
{
    toolkit::MessageBoxRequest request;
    // The icon sits in the 0xF0 bits and the buttons in the 0x0F bits; an unknown icon gives a
    // custom box, and an unknown button set gives a plain OK box.
    switch (Flags & 0xF0) {
    case MB_ICONERROR: request.kind = mtError; break;
    case MB_ICONQUESTION: request.kind = mtConfirmation; break;
    case MB_ICONWARNING: request.kind = mtWarning; break;
    case MB_ICONINFORMATION: request.kind = mtInformation; break;
    default: request.kind = mtCustom; break;
    }
    request.caption = Caption.isEmpty() ? Title() : Caption;
    request.text = Text;
    TMsgDlgBtn order[2] = {mbOK, mbOK};
    switch (Flags & 0xF) {
    case MB_OKCANCEL:
        request.buttons = mbOKCancel;
        order[1] = mbCancel;
        break;
    case MB_YESNO:
        request.buttons = mbYesNo;
        order[0] = mbYes;
        order[1] = mbNo;
        break;
    default: request.buttons = mbOK; break;
    }
    // order holds the first and second button, and MB_DEFBUTTON2 picks the second, so MB_YESNO |
    // MB_DEFBUTTON2 makes No the default, while an OK-only box has OK either way.
    request.defaultButton = (Flags & MB_DEFBUTTON2) ? order[1] : order[0];
    return toolkit::showMessageBox(request);
}
