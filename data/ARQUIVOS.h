#pragma once
// The shared data module: the counters (GUICHE), the company row that heads
// every ticket (Empresas) and the newest patient (Paciente), all on the
// billing connection.

#include "data/DB.h"
#include "data/DataModule.h"
#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"

#include <QPointer>

class TDados : public TDataModule {
    Q_OBJECT
public:
    explicit TDados(QObject *Owner);
    ~TDados() override;

    QPointer<TIBDataSet> GUICHE;
    QPointer<TIntegerField> GUICHEINDICE;
    QPointer<TSmallintField> GUICHEGUICHE;
    QPointer<TIBStringField> GUICHENOME;
    QPointer<TIBStringField> GUICHEAPELIDO;
    QPointer<TSmallintField> GUICHENUMERO;
    QPointer<TIBDataSet> Empresas;
    QPointer<TIBStringField> EmpresasRAZAOSOCIAL;
    QPointer<TIBDataSet> Paciente;
    QPointer<TFloatField> PacienteCODIGOPAC;
    QPointer<TStringField> PacienteESTCIVIL;
    QPointer<TStringField> PacienteNomeTitularMilitar;
    QPointer<TStringField> PacienteSexoDescric;
    QPointer<TStringField> PacienteRacaCorDescric;
    QPointer<TIBStringField> GUICHEATIVO;

    // Refresh after post: commit the billing transaction with retaining and
    // reopen DataSet at the same row position.
    void GUICHEAfterPost(TDataSet *DataSet);

    // Before a counter is written: NUMERO and ATIVO that were not assigned
    // since Edit are taken from the row as stored now, read with a lock that
    // the post's commit ends, so that this copy of the row, read earlier,
    // never writes back over what another kiosk has stored since.
    void GUICHEBeforePost(TDataSet *DataSet);

protected:
    void InitializeComponents() override;
};

extern TDados *Dados;

// The billing database and its transaction, which every dataset of the shared
// data module works through: the connection module's Fatura and TransFatura,
// published by that module when it is created (it is created first).
struct TFaturamento {
    QPointer<TIBDatabase> Fatura;
    QPointer<TIBTransaction> TransFatura;
};
extern TFaturamento Faturamento;

// The refresh-after-post step shared by every dataset on the billing
// transaction: commit retaining, then reopen at the same position (not
// necessarily the same row).
void RefreshAfterPost(TIBTransaction *transaction, TDataSet *DataSet);

// While one lives, the refresh-after-post step on its transaction reopens
// without committing: whoever holds it commits everything posted meanwhile
// at once, or rolls it all back.
class TCommitHold {
public:
    explicit TCommitHold(TIBTransaction *transaction);
    ~TCommitHold();
    TCommitHold(const TCommitHold &) = delete;
    TCommitHold &operator=(const TCommitHold &) = delete;

    static bool Holds(const TIBTransaction *transaction);

private:
    TIBTransaction *m_transaction;
};
