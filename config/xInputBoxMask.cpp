/*
 * Builds the key entry dialog in code: a fixed-size dialog centred on the screen, a top panel
 * holding a caption and a masked edit that hides what is typed, and an Ok button below the panel
 * that closes the dialog with an Ok result.
 */
#include "config/xInputBoxMask.h"

TImputBoxMask *ImputBoxMask = nullptr;

TImputBoxMask::TImputBoxMask(QObject *Owner) : TForm(Owner) {}

void TImputBoxMask::InitializeComponents()
{
    setCaption(QStringLiteral("Entre com a Chave"));
    setBorderStyle(bsDialog);
    setClientWidth(250);
    setClientHeight(90);
    setPosition(poScreenCenter);
    setColor(clBtnFace);
    setFont(MakeFont(QStringLiteral("System"), 11, fsBold, clWindowText));

    Panel1 = new TPanel(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setHeight(54);
    Panel1->setAlign(alTop);
    Panel1->setBevelInner(bvRaised);
    Panel1->setBevelOuter(bvLowered);
    Panel1->setColor(Color());
    Panel1->setTabOrder(0);

    Label1 = new TLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->SetBounds(8, 5, 95, 16);
    Label1->setCaption(QStringLiteral("Digite a Chave"));

    EditChave = new TMaskEdit(Panel1);
    EditChave->setObjectName(QStringLiteral("EditChave"));
    EditChave->SetBounds(8, 23, 233, 22);
    // Each typed character shows as an asterisk.
    EditChave->setPasswordChar(QLatin1Char('*'));
    EditChave->setCtl3D(false);
    EditChave->setEditMask(QString());
    EditChave->setText(QString());
    EditChave->setTabOrder(0);

    BitBtn1 = new TBitBtn(this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->SetBounds(31, 60, 184, 25);
    BitBtn1->setCaption(QStringLiteral("&Ok"));
    // A press closes the modal dialog with mrOk without any click handler.
    BitBtn1->setModalResult(mrOk);
    BitBtn1->setTabOrder(1);
}
