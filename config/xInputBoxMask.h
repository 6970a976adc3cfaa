#pragma once
// The key entry dialog: the operator types the deciphering key here when
// config.ini holds none. Whoever shows it reads EditChave once it closes,
// whichever way it was closed.

#include "toolkit/Buttons.h"
#include "toolkit/ExtCtrls.h"
#include "toolkit/Forms.h"
#include "toolkit/Mask.h"
#include "toolkit/StdCtrls.h"

#include <QPointer>

class TImputBoxMask : public TForm {
    Q_OBJECT
public:
    explicit TImputBoxMask(QObject *Owner);

    QPointer<TPanel> Panel1;
    QPointer<TLabel> Label1;
    QPointer<TMaskEdit> EditChave;
    QPointer<TBitBtn> BitBtn1;

protected:
    void InitializeComponents() override;
};

// The instance created at start-up; nothing shows it.
extern TImputBoxMask *ImputBoxMask;
