#include "app/Modules.h"

#include "app/AuditTrail.h"
#include "app/xGuiche.h"
#include "app/xPacSenha.h"
#include "config/U_SGBD.h"
#include "config/xInputBoxMask.h"
#include "data/ARQUIVOS.h"
#include "toolkit/Forms.h"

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
    return Application->Execute(CreateModules);
}
