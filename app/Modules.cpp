#include "app/Modules.h"

#include "config/U_SGBD.h"
#include "config/xInputBoxMask.h"
#include "data/ARQUIVOS.h"
#include "toolkit/Forms.h"

namespace {

// Stands in for the counter window until it exists, so the kiosk starts,
// shows a main window and ends when that window is closed.
class TPlaceholderWindow : public TForm {
public:
    using TForm::TForm;

protected:
    void InitializeComponents() override
    {
        setCaption(QStringLiteral("Selecionar Guiche"));
        setBorderStyle(bsDialog);
        setClientWidth(696);
        setClientHeight(744);
        setLeft(0);
        setTop(108);
    }
};

TPlaceholderWindow *Placeholder = nullptr;

} // namespace

void CreateModules()
{
    // 1. Guiche (TGuiche): the counter window, the first form, hence the main window.
    Application->CreateForm(Placeholder);
    // 2. SGBD (TSGBD): the connection module; its creation handler loads the configuration.
    Application->CreateForm(SGBD);
    // 3. Dados (TDados): the shared data module, bound to SGBD's Fatura.
    Application->CreateForm(Dados);
    // 4. ImputBoxMask (TImputBoxMask): the key entry dialog, created hidden.
    Application->CreateForm(ImputBoxMask);
    // 5. PacSenha (TPacSenha): the ticket report, created hidden.
}

int RunKiosk()
{
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    return Application->Execute(CreateModules);
}
