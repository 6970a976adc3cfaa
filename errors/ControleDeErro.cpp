// The application-wide exception filter: Firebird errors are translated,
// the grids' and the dataset layer's index-range messages are dropped, and
// everything else is shown as it is.

#include "config/U_SGBD.h"
#include "data/IBErrors.h"
#include "toolkit/Dialogs.h"

#include <array>

namespace {

// Compared whole and case-sensitively.
const std::array<QString, 4> TextosSilenciados = {
    QStringLiteral("Indice de grade fora de faixa"),
    QStringLiteral("Grid index out range"),
    QStringLiteral("Grid index out of range"),
    QStringLiteral("XSQLDA index out of range"),
};

} // namespace

void TSGBD::ControleDeErroException(QObject *, Exception &E)
{
    if (auto *erroFirebird = dynamic_cast<EIBInterBaseError *>(&E)) {
        Erro(*erroFirebird);
        return;
    }
    for (const QString &silenciado : TextosSilenciados)
        if (E.Message == silenciado)
            return;
    MessageDlg(E.Message, mtWarning, mbOK, 0);
}
