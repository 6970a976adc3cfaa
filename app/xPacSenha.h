#pragma once
// The paper ticket: one band on a small custom page for the 80 mm receipt
// roll, printed straight to the default printer for every ticket request.
// The company name heads it; the counter's short name and number come from
// the counter dataset's current record at the moment of printing.

#include "config/U_SGBD.h"
#include "report/Report.h"

#include <QPointer>

#include <optional>

// A report label that can be switched off for a print; the ticket request
// sets it on or off before every print.
class TSwitchableLabel : public TReportLabel {
    Q_OBJECT
public:
    explicit TSwitchableLabel(TReportBand *Parent) : TReportLabel(Parent) {}
    void setEnabled(bool on) { Enabled = on; }
    bool isEnabled() const { return Enabled; }
};

class TPacSenha : public TReport {
    Q_OBJECT
public:
    // Allocation only; Create() (or TApplication::CreateForm) builds it.
    explicit TPacSenha(QObject *Owner);
    ~TPacSenha() override;

    void Create();
    bool Created() const { return m_created; }

    QPointer<TReportBand> DetailBand1;
    QPointer<TReportDateTime> QRSysData1;
    QPointer<TReportFieldText> QRDBText3;
    QPointer<TReportLabel> QRLabel5;
    QPointer<TReportFieldText> QRDBText5;
    QPointer<TReportFieldText> QRDBText1;
    QPointer<TReportLabel> QRLabel1;
    // "Prioridade": printed only while enabled.
    QPointer<TSwitchableLabel> w_Prioridade;
    QPointer<TReportLabel> QRLabel2;

    // Opens the company dataset (nothing if it is open) and lets the print go on.
    void QuickRepBeforePrint(TReport *Sender, bool &PrintReport);
    // The band always prints.
    void DetailBand1BeforePrint(TReportBand *Sender, bool &PrintBand);

    // One ticket on the default printer; nothing without a printer or while
    // a print is under way.
    using TReport::IsPrinting;
    using TReport::Print;

    // The ticket of an issued number: the counter's short name and the
    // number as the request issued them, whatever the counter list shows by
    // now. Held: the job waits in its queue until it is released. jobName,
    // when given, names the job in the queue instead of the report's title.
    TPrintJob PrintTicket(const QString &apelido, int numero, bool prioridade, bool held, const QString &jobName = {});
    // A ticket that issues nothing, for trying a printer: "TESTE" where the
    // number goes, no counter, sent as a ticket is (not held).
    TPrintJob PrintTestTicket();

    // How the ticket reaches the printer, as config.ini says. Every print
    // takes the connection module's (SGBD->Impressao) when there is one.
    void UsePrintingSettings(const TSGBD::TImpressao &impressao);

private:
    void InitializeComponents();
    // Points the data-bound texts and the driving dataset at the shared data
    // module. Only what is still unbound is set: the report may be created
    // before the data module, or outlive one that is replaced.
    void bindToDados();

    struct Issued {
        QString apelido;
        QString numero;
    };
    // Set while PrintTicket prints.
    std::optional<Issued> m_issued;
    TPrintJob printIssued(const Issued &issued, bool prioridade, bool held, const QString &jobName);
    bool m_created = false;
};

extern TPacSenha *PacSenha;
