#include "app/Modules.h"

#include "app/AuditTrail.h"
#include "app/xGuiche.h"
#include "app/xPacSenha.h"
#include "config/U_SGBD.h"
#include "config/xInputBoxMask.h"
#include "data/ARQUIVOS.h"
#include "toolkit/Forms.h"
#include "toolkit/SystemdNotify.h"

#include <QTimer>

#include <chrono>
#include <thread>

namespace {

// Start-up, or the end of a start-up that failed (its error box): the window
// has not been shown.
bool beforeTheWindow()
{
    const TApplication::State state = Application->state();
    return state == TApplication::State::Starting || state == TApplication::State::Ended;
}

// Test hook of tests/test_watchdog.cpp, never set in a kiosk:
// GUICHE_TEST_BLOCK_LOOP=AFTER_MS:FOR_MS holds the event loop's thread for
// FOR_MS ms, AFTER_MS ms into start-up, as a handler stuck in a library call
// would.
void holdTheLoopForTest()
{
    const QStringList spec = qEnvironmentVariable("GUICHE_TEST_BLOCK_LOOP").split(QLatin1Char(':'));
    if (spec.size() != 2)
        return;
    const auto after = std::chrono::milliseconds(spec[0].toLongLong());
    const auto hold = std::chrono::milliseconds(spec[1].toLongLong());
    QTimer::singleShot(after, Application.get(), [hold] { std::this_thread::sleep_for(hold); });
}

} // namespace

StartupJournal::StartupJournal()
    : m_boxes([](const toolkit::MessageBoxRequest &box) {
          if (beforeTheWindow())
              audit::startupBox(box.caption, box.text);
      })
{
    m_shown = QObject::connect(Application.get(), &TApplication::modalFormShown, [](TForm *form) {
        if (beforeTheWindow())
            audit::startupDialogWaiting(form->Caption());
    });
    m_closed = QObject::connect(Application.get(), &TApplication::modalFormClosed, [](TForm *form, int result) {
        if (beforeTheWindow())
            audit::startupDialogClosed(form->Caption(), result == mrOk);
    });
}

StartupJournal::~StartupJournal()
{
    QObject::disconnect(m_shown);
    QObject::disconnect(m_closed);
}

void CreateModules()
{
    // 1. Guiche (TGuiche): the counter window, the first form, hence the main window.
    Application->CreateForm(Guiche);
    // 2. SGBD (TSGBD): the connection module; its creation handler loads the configuration.
    Application->CreateForm(SGBD);
    // Nobody may be at the screen to read a box: a value config.ini had
    // wrong goes to the audit trail, its default taken.
    if (SGBD)
        for (const QString &aviso : SGBD->AvisosDeConfiguracao)
            audit::configurationWarning(aviso);
    // 3. Dados (TDados): the shared data module, bound to SGBD's Fatura.
    Application->CreateForm(Dados);
    // 4. ImputBoxMask (TImputBoxMask): the key entry dialog, created hidden.
    Application->CreateForm(ImputBoxMask);
    // 5. PacSenha (TPacSenha): the ticket report, created hidden.
    Application->CreateForm(PacSenha);
    // A kiosk configured to start locked never shows its unlocked window,
    // after a crash or a reboot neither.
    if (Guiche && SGBD && SGBD->QuiosqueTravado)
        Guiche->LockAtStart();
}

int RunKiosk()
{
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    // Started, before anything that can wait (a box, the key dialog, the
    // first call to the database server): systemd stops a service that is
    // still starting when its start time-out ends. From here on the
    // watchdog is fed while the event loop runs.
    toolkit::notifySystemd("READY=1");
    const toolkit::WatchdogPings pings;
    holdTheLoopForTest();
    const StartupJournal journal;
    return Application->Execute(CreateModules);
}
