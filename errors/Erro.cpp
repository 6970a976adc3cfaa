// Firebird error translation (placeholder until the translation lands).

#include "config/U_SGBD.h"
#include "data/IBErrors.h"
#include "toolkit/Dialogs.h"

void TSGBD::Erro(EIBInterBaseError &E)
{
    MessageDlg(E.Message, mtWarning, mbOK, 0);
}
