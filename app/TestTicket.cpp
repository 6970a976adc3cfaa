/*
 * Runs the test-ticket command. It sends every message box to the error output, answered by its
 * escape button, and reads printing settings and credentials from config.ini beside the
 * executable. The company table is opened, read only, just when the credentials need no operator
 * key. It then checks the default printer, prints the test ticket and follows the job. Each
 * failure is written to err with the program prefix and returns TestTicketNotPrinted; only a
 * followed job that succeeds returns TestTicketPrinted. A missing config or a database failure
 * only warns, and the run goes on with default settings and a blank company name.
 */
#include "app/TestTicket.h"

#include "app/xPacSenha.h"
#include "config/IniFiles.h"
#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "data/IBErrors.h"
#include "report/JobFollow.h"
#include "report/Printers.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

// Starts every line written to err, so each can be told apart from other output.
const QString kProgram = QStringLiteral("guiche-teste-impressora: ");

// The form a print took, as an administrator reads it.
QString pathOf(const TRasterForm &form)
{
    // A None form, and any kind the switch does not return for, is described as PDF.
    switch (form.kind()) {
    case TRasterForm::EscPos: {
        const TEscPosSettings &s = *form.escPos();
        return QStringLiteral("ESC/POS, %1 dpi, %2 pontos de largura, imagem %3, %4")
            .arg(s.dpi)
            .arg(s.dots)
            .arg(escpos::imageName(s.image), escpos::cutName(s.cut));
    }
    case TRasterForm::CupsRaster:
        return QStringLiteral("raster CUPS, %1 dpi, para o driver da fila (o corte é o do driver)").arg(form.dpiX());
    case TRasterForm::PwgRaster: return QStringLiteral("raster PWG, %1 dpi").arg(form.dpiX());
    case TRasterForm::None: break;
    }
    return QStringLiteral("PDF, para o driver da fila (o corte é o do driver)");
}

// The error that ended a step (inside a catch block).
QString currentError()
{
    try {
        // Rethrows the exception being handled, so this must be called from inside a catch block;
        // Firebird errors get their code and message, any other goes through ExceptionMessage.
        throw;
    } catch (const EIBError &e) {
        return QStringLiteral("erro %1 do Firebird: %2").arg(e.IBErrorCode()).arg(e.Message);
    } catch (...) {
        return ExceptionMessage(std::current_exception());
    }
}

} // namespace

int RunTestTicket(const TTestTicketOutput &output)
{
    // Nobody answers a box here: each goes to the error output, closed.
    const toolkit::MessageBoxHandler previous =
        toolkit::setMessageBoxHandler([&output](const toolkit::MessageBoxRequest &box) {
            // Newlines become spaces, so each box gives exactly one line of error output.
            output.err(kProgram + toolkit::displayText(box.text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
            // Answered with the escape button of the box's buttons, or of OK when none are given.
            return toolkit::resultOf(toolkit::escapeButtonOf(box.buttons ? box.buttons : TMsgDlgButtons(mbOK)));
        });
    // Restores the earlier handler on every return path; it refers to previous, which is declared
    // before it and so outlives it.
    struct Restore {
        const toolkit::MessageBoxHandler &previous;
        ~Restore() { toolkit::setMessageBoxHandler(previous); }
    } restore{previous};

    const QString path = ExeFolder() + QStringLiteral("config.ini");
    TSGBD::TImpressao impressao;
    bool database = false;
    // Settings are read only from a regular file that opens for reading; otherwise impressao keeps
    // its default values.
    if (QFile readable(path); QFileInfo(path).isFile() && readable.open(QIODevice::ReadOnly)) {
        const TIniFile config(path);
        QStringList avisos;
        impressao = LerImpressao(config, avisos);
        for (const QString &aviso : avisos)
            output.err(kProgram + aviso);
        // The kiosk's session asks for the key at the screen; nobody is here.
        database = !PedeChaveAoOperador(config);
        if (!database)
            output.err(kProgram + QStringLiteral("credenciais cifradas sem chave= em %1: o nome da empresa fica em branco")
                                      .arg(path));
    } else {
        output.err(kProgram + QStringLiteral("sem %1 legível: valem os padrões (impressao=automatico, ESC/POS a 203 "
                                             "dpi e 576 pontos), e o nome da empresa fica em branco")
                                  .arg(path));
    }

    TApplication application;
    if (database) {
        // Read only: the company's name, as the ticket shows it.
        try {
            // SGBD is created before Dados, and Fatura is checked before the company table is
            // opened.
            application.CreateForm(SGBD);
            application.CreateForm(Dados);
            if (!SGBD->Fatura)
                throw Exception(QStringLiteral("fatura vazio ou ausente em [sgbd]"));
            Dados->Empresas->Open();
        } catch (...) {
            output.err(kProgram + QStringLiteral("o banco não respondeu (%1): o nome da empresa fica em branco")
                                      .arg(currentError()));
            // On any failure both forms are deleted and the run continues without the database.
            delete Dados;
            delete SGBD;
        }
    }
    application.CreateForm(PacSenha);
    PacSenha->ShowProgress = false;
    PacSenha->UsePrintingSettings(impressao);

    // Checked as a press checks it.
    const TPrinterState state = TReport::DefaultPrinterState();
    // The same check a press makes, done before anything is printed.
    if (!state.Ready()) {
        output.err(kProgram + state.problem);
        return TestTicketNotPrinted;
    }
    TPrintJob job;
    try {
        job = PacSenha->PrintTestTicket();
    } catch (...) {
        output.err(kProgram + currentError());
        return TestTicketNotPrinted;
    }
    // A job with no problem but id 0 is still treated as nothing sent.
    if (!job.problem.isEmpty() || job.id == 0) {
        output.err(kProgram + (job.problem.isEmpty() ? QStringLiteral("nada foi enviado à impressora") : job.problem));
        return TestTicketNotPrinted;
    }
    output.out(QStringLiteral("bilhete de teste enviado à impressora %1, trabalho %2: %3")
                   .arg(job.printer)
                   .arg(job.id)
                   .arg(pathOf(PacSenha->LastPrintForm())));
    // Followed as a ticket is: a job given up on is cancelled only while
    // nothing of it can have reached the printer.
    const printers::TFollowResult followed = printers::followJob(job, {}, [] { return true; });
    // A follow that does not succeed also returns TestTicketNotPrinted, even though the job was
    // already accepted by the queue.
    if (!followed.Succeeded()) {
        output.err(kProgram + followed.problem);
        return TestTicketNotPrinted;
    }
    output.out(QStringLiteral("impresso: confira na impressora o bilhete com \"TESTE\" no lugar do número"));
    return TestTicketPrinted;
}
