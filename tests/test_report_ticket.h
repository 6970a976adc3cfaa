/*
 * Builds the fixtures the report tests share: a Receipt whose report has one band of labels, field
 * texts and a date-time element, and a BillingData that fills a temporary database and binds three
 * data sets to it. A Receipt may be given BillingData's companies and counters so its field texts
 * read their columns; without them those fields have no data set. runTool returns a command's
 * standard output, which the print tests use to inspect the written PDF.
 */
#pragma once
// A receipt laid out like the kiosk's ticket (80 mm roll, one band), shared
// by the report tests, and a small billing database to feed it.

#include "data/IBCustomDataSet.h"
#include "data/IBDatabase.h"
#include "report/Report.h"
#include "support/TempDatabase.h"

#include <QDir>
#include <QProcess>
#include <QString>

#include <memory>

namespace reporttest {

// Sets position and size in one call, in the same units as the report's page.
inline void place(TReportElement *e, double left, double top, double width, double height)
{
    e->Left = left;
    e->Top = top;
    e->Width = width;
    e->Height = height;
}

// Bold defaults to true, so only callers passing false get regular weight. The colour stays
// default-constructed unless one is given.
inline TReportFont font(const char *name, double size, bool bold = true, QColor color = {})
{
    TReportFont f;
    f.Name = QString::fromLatin1(name);
    f.Size = size;
    f.Bold = bold;
    f.Color = color;
    return f;
}

struct Receipt {
    // Held through a unique_ptr, so a Receipt cannot be copied. The element pointers below let
    // tests reach fields and handlers directly.
    std::unique_ptr<TReport> report = std::make_unique<TReport>();
    TReportBand *band = nullptr;
    TReportDateTime *moment = nullptr;
    TReportFieldText *company = nullptr;
    TReportLabel *dash = nullptr;
    TReportFieldText *number = nullptr;
    TReportFieldText *counter = nullptr;
    TReportLabel *senha = nullptr;
    TReportLabel *priority = nullptr;
    TReportLabel *heading = nullptr;

    explicit Receipt(const QString &title, TDataSet *companies = nullptr, TDataSet *counters = nullptr)
    {
        TReport &r = *report;
        r.ReportTitle = title;
        // The first two values are the page's width and height; the print test reads them back as
        // 799 × 333 tenths of a millimetre.
        r.Page = {79.9042, 33.3375, 1.0, 4.0, 3.0, 3.0};
        r.Font = font("Arial", 10, false);
        // Off by default; tests that check the progress window turn it on.
        r.ShowProgress = false;

        band = new TReportBand(&r);
        band->Height = 28.05;
        band->Width = 73.82;

        moment = new TReportDateTime(band);
        place(moment, 0.00, 23.02, 73.03, 4.50);
        moment->Alignment = taCenter;

        company = new TReportFieldText(band);
        place(company, 0.00, 0.53, 72.50, 4.50);
        company->Font = font("Arial Narrow", 8);
        company->Alignment = taCenter;
        // May be null, in which case this field has no data set to read.
        company->DataSet = companies;
        company->DataField = QStringLiteral("RAZAOSOCIAL");

        dash = new TReportLabel(band);
        place(dash, 42.86, 7.14, 4.50, 11.11);
        dash->Font = font("Arial", 26, true, Qt::black);
        dash->Caption = QStringLiteral("-");
        dash->Transparent = true;

        number = new TReportFieldText(band);
        place(number, 47.63, 9.26, 21.17, 6.09);
        number->Font = font("Arial", 14);
        number->AutoStretch = true;
        number->DataSet = counters;
        number->DataField = QStringLiteral("NUMERO");

        counter = new TReportFieldText(band);
        place(counter, 29.10, 9.53, 12.96, 7.41);
        counter->Font = font("Arial", 14);
        counter->Alignment = taRightJustify;
        counter->AutoStretch = true;
        counter->DataSet = counters;
        counter->DataField = QStringLiteral("APELIDO");

        senha = new TReportLabel(band);
        place(senha, 7.14, 8.73, 21.17, 7.94);
        senha->Font = font("Arial", 18);
        senha->Alignment = taCenter;
        senha->AutoSize = true;
        senha->Caption = QStringLiteral("Senha:");

        priority = new TReportLabel(band);
        place(priority, 20.90, 15.61, 31.75, 7.94);
        priority->Font = font("Arial", 18);
        priority->Alignment = taCenter;
        priority->AutoSize = true;
        priority->Caption = QStringLiteral("Prioridade");

        heading = new TReportLabel(band);
        place(heading, 7.41, 4.50, 60.59, 5.29);
        heading->Font = font("Arial", 12);
        heading->AutoSize = true;
        heading->Caption = QStringLiteral("SENHA PARA ATENDIMENTO");
    }
};

// A billing database with one company and a few counters, opened embedded.
struct BillingData {
    testsupport::TempDatabase file;
    TIBDatabase database;
    TIBTransaction transaction;
    TIBDataSet companies;
    TIBDataSet counters;
    TIBDataSet patients;

    // An empty name inserts no EMPRESAS row, so the companies query then returns no rows.
    explicit BillingData(const QString &companyName = QStringLiteral("Hospital São Lucas de Itaúna"))
    {
        // isql reads its input through the C library's locale, which must
        // exist: with an uninstalled one (pt_BR here) accents are dropped.
        QString rows = QStringLiteral("INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES (1, "
                                      "'Recepção Geral', 1, 'REC', 41, 'S');\n"
                                      "INSERT INTO GUICHE (INDICE, NOME, GUICHE, APELIDO, NUMERO, ATIVO) VALUES (2, "
                                      "'Internação', 2, 'INT', 7, 'S');\n");
        if (!companyName.isEmpty())
            rows += QStringLiteral("INSERT INTO EMPRESAS (RAZAOSOCIAL, CODIGO) VALUES ('%1', 1);\n").arg(companyName);
        // Saves LC_ALL so the script's C.UTF-8 setting is confined to file.exec.
        const QByteArray lcAll = qgetenv("LC_ALL");
        qputenv("LC_ALL", "C.UTF-8");
        file.exec(rows);
        // A null result means the variable was unset before, so it is removed again rather than
        // set to an empty value.
        if (lcAll.isNull())
            qunsetenv("LC_ALL");
        else
            qputenv("LC_ALL", lcAll);
        database.setDatabaseName(file.path());
        database.Params().Add(QStringLiteral("user_name=SYSDBA"));
        database.Params().Add(QStringLiteral("lc_ctype=ISO8859_1"));
        database.setLoginPrompt(false);
        transaction.setDefaultDatabase(&database);
        transaction.Params().setText(QStringLiteral("read_committed\nrec_version\nnowait"));
        database.setDefaultTransaction(&transaction);
        // All three data sets share the one database and, through it, its default transaction.
        for (TIBDataSet *set : {&companies, &counters, &patients})
            set->setDatabase(&database);
        companies.setObjectName(QStringLiteral("Empresas"));
        companies.SelectSQL()->setText(
            QStringLiteral("SELECT RAZAOSOCIAL FROM EMPRESAS WHERE CODIGO = 1 OR CODIGO IS NULL"));
        counters.setObjectName(QStringLiteral("GUICHE"));
        counters.SelectSQL()->setText(
            QStringLiteral("SELECT INDICE, GUICHE, APELIDO, NUMERO FROM GUICHE ORDER BY INDICE"));
        patients.setObjectName(QStringLiteral("Paciente"));
        patients.SelectSQL()->setText(QStringLiteral("SELECT CODIGOPAC, A_NOME FROM PACIENTE"));
    }
    // Closes the data sets first, then commits any transaction still active, then closes the
    // database.
    ~BillingData()
    {
        for (TIBDataSet *set : {&companies, &counters, &patients})
            set->Close();
        if (transaction.Active())
            transaction.Commit();
        database.Close();
    }
};

// Output of a command-line tool, or an empty string when it fails.
inline QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits up to 60 seconds. A timeout, a failed start or a nonzero exit code all give an empty
    // string, which callers treat as failure.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace reporttest
