/*
 * Runs the once-a-day counter reset for a command-line caller. It first checks that the
 * configuration can be read and used without an operator. It then redirects every message box to
 * the error output, creates the connection and data modules, lists the counters and calls
 * ResetCounters with the once-a-day limit. The outcome becomes one output line, one audit entry
 * and an exit code. The box redirector is declared before the application object, so it is
 * destroyed after it, and boxes raised while the modules are released still reach the error
 * output.
 */
#include "app/UnattendedReset.h"

#include "app/AuditTrail.h"
#include "app/CounterList.h"
#include "app/TicketRequest.h"
#include "config/IniFiles.h"
#include "config/U_SGBD.h"
#include "data/ARQUIVOS.h"
#include "data/IBErrors.h"
#include "toolkit/Dialogs.h"
#include "toolkit/Forms.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace {

const QString kProgram = QStringLiteral("guiche-zerar: ");

// While it lives, every box goes to the error output instead of the screen
// and is answered with the button that closing it stands for. The last text
// is kept for the audit line.
class BoxesToErrorOutput {
public:
    // Replaces the message box handler, keeping the previous one. Each box's text is stored as the
    // last and printed under its caption, or under the application's title when the caption is
    // empty, with continuation lines indented. The box is answered with escapeButtonOf's choice
    // among its buttons, or among OK alone when it names none.
    explicit BoxesToErrorOutput(const std::function<void(const QString &)> &err)
    {
        m_previous = toolkit::setMessageBoxHandler([this, err](const toolkit::MessageBoxRequest &box) {
            m_last = box.text;
            const QString caption = box.caption.isEmpty() ? Application->Title() : box.caption;
            err(kProgram + QStringLiteral("[%1] ").arg(caption) +
                toolkit::displayText(box.text).replace(QLatin1Char('\n'), QStringLiteral("\n    ")));
            return toolkit::resultOf(toolkit::escapeButtonOf(box.buttons ? box.buttons : TMsgDlgButtons(mbOK)));
        });
    }
    // Puts the previous handler back, so boxes shown after this object ends behave as before.
    ~BoxesToErrorOutput() { toolkit::setMessageBoxHandler(std::move(m_previous)); }
    BoxesToErrorOutput(const BoxesToErrorOutput &) = delete;
    BoxesToErrorOutput &operator=(const BoxesToErrorOutput &) = delete;

    // Returns the stored text and clears it, so the next call sees only boxes shown after this
    // one.
    QString takeLast() { return std::exchange(m_last, QString()); }

private:
    toolkit::MessageBoxHandler m_previous;
    QString m_last;
};

// The file as the administrator knows it: the link's target.
QString shownPath(const QFileInfo &file)
{
    return file.isSymLink() ? file.symLinkTarget() : file.absoluteFilePath();
}

// Why this configuration cannot be used here; empty when it can.
QString configurationProblem(const QString &path)
{
    const QFileInfo file(path);
    // isFile is false both for a missing path and for a directory, so both get the does-not-exist
    // message.
    if (!file.isFile())
        return QStringLiteral("o arquivo de configuração %1 não existe: sem ele nenhum banco é aberto")
            .arg(shownPath(file));
    QFile reading(path);
    // The file is actually opened, so the message carries the system's own reason for refusing it.
    if (!reading.open(QIODevice::ReadOnly))
        return QStringLiteral("não foi possível ler %1 (%2): rode como root ou como um usuário do grupo dono "
                              "do arquivo (guiche)")
            .arg(shownPath(file), reading.errorString());
    // A configuration whose credentials need a key typed at the screen is refused before any
    // module is created.
    if (PedeChaveAoOperador(TIniFile(path)))
        return QStringLiteral("%1 tem credenciais cifradas (cripto=S ou T) sem a chave gravada (chave= vazio): o "
                              "guichê pede a chave a quem está na tela, e aqui não há ninguém; grave a chave "
                              "cifrada com guiche-cripto --chave em chave=")
            .arg(shownPath(file));
    return QString();
}

// The error that ended a step (call inside a catch block): Firebird's with
// its code, anything else as its message. A server's error is first
// translated as the kiosk translates it, its boxes going to the error output.
QString currentError(TApplication *application = nullptr)
{
    // This rethrows the exception being handled. With no active exception, throw ends the program
    // through std::terminate, so this function must be called only from inside a catch block.
    try {
        throw;
    } catch (const EIBInterBaseError &e) {
        // The kiosk's translated box is shown only for a server error and only when an application
        // is given. That box goes to the error output through BoxesToErrorOutput.
        if (application)
            application->HandleException(nullptr);
        return QStringLiteral("erro %1 do Firebird: %2").arg(e.IBErrorCode()).arg(e.Message);
    } catch (const EIBError &e) {
        return QStringLiteral("erro %1 do Firebird: %2").arg(e.IBErrorCode()).arg(e.Message);
    } catch (...) {
        return ExceptionMessage(std::current_exception());
    }
}

} // namespace

int RunUnattendedReset(bool allCounters, const TResetOutput &output)
{
    // Every early failure prints its reason and a no-counter-zeroed line, records both in the
    // audit, and gives exit code 3.
    const auto notStarted = [&output](const QString &reason) {
        output.err(kProgram + reason);
        output.err(kProgram + QStringLiteral("nenhum guichê foi zerado"));
        audit::resetNotStarted(reason);
        return ResetNotStarted;
    };
    // This check runs before any module exists, so a bad configuration ends the run without a
    // connection attempt.
    if (const QString problem = configurationProblem(ExeFolder() + QStringLiteral("config.ini")); !problem.isEmpty())
        return notStarted(problem);

    BoxesToErrorOutput boxes(output.err);
    // The modules are released with it, in reverse order, their attachment
    // closed and their transaction rolled back (every reset is committed).
    TApplication application;
    try {
        application.CreateForm(SGBD);
        application.CreateForm(Dados);
    } catch (...) {
        return notStarted(currentError());
    }
    // The modules were created, but without the Fatura connection nothing below can run.
    if (!SGBD->Fatura)
        return notStarted(QStringLiteral("a conexão fatura não foi montada: fatura vazio ou ausente em [sgbd] "
                                         "do config.ini, ou o motivo na mensagem acima"));

    try {
        ListCounters(!allCounters);
    } catch (...) {
        return notStarted(currentError(&application));
    }

    const QString list = allCounters ? QStringLiteral("todos os guichês") : QStringLiteral("guichês ativos");
    TResetOutcome outcome;
    // What this run zeroed and what it found zeroed earlier today, after the count.
    const auto summary = [&] {
        const QString lists = audit::resetLists(outcome);
        return QStringLiteral("%1 de %2 guichês zerados (%3)")
                   .arg(QString::number(outcome.reset()), QString::number(outcome.listed), list) +
               (lists.isEmpty() ? QString() : QStringLiteral("; ") + lists);
    };
    try {
        ResetCounters(outcome, TResetLimit::OncePerDay);
    } catch (...) {
        const QString error = currentError(&application);
        // This is checked first: an uncertain commit ends with exit 1 even when nothing was
        // zeroed, because a rerun settles it through the day's record.
        if (outcome.commitUncertain) {
            const QString uncertain =
                audit::counterName(*outcome.commitUncertain) +
                QStringLiteral(": a conexão com o banco caiu durante a gravação do zeramento; o servidor pode tê-lo "
                               "gravado ou não: rode guiche-zerar de novo, que não zera outra vez o que já foi "
                               "zerado hoje (%1)")
                    .arg(error);
            output.err(kProgram + summary() + QStringLiteral("; parou no ") + uncertain);
            audit::countersResetByCommand(allCounters, outcome, uncertain);
            return ResetCountersLeft;
        }
        // Nothing was zeroed by this run, so the run counts as not started (exit 3). Counters
        // already zeroed earlier today are named.
        if (outcome.zeroed.empty()) {
            const QString earlier = audit::zeroedEarlier(outcome);
            return notStarted(error +
                              (earlier.isEmpty() ? QString() : QStringLiteral("; já zerados hoje: ") + earlier));
        }
        output.err(kProgram + summary() + QStringLiteral("; os outros mantêm seus números: ") + error);
        audit::countersResetByCommand(allCounters, outcome, error);
        return ResetCountersLeft;
    }

    // ResetCounters sets stoppedAt without throwing, for a counter held through the whole wait.
    if (outcome.stoppedAt) {
        // The machine that holds it, when the monitoring tables still show it.
        boxes.takeLast();
        if (outcome.lockError)
            SGBD->MostrarTrava(*outcome.lockError);
        const QString holder = boxes.takeLast();
        const QString stoppedAt = audit::counterName(*outcome.stoppedAt);
        // Counts the counters after the held one. For example, 10 listed, 4 zeroed and 2 zeroed
        // earlier give 10 - 4 - 2 - 1 = 3.
        const int following = outcome.listed - outcome.reset() - int(outcome.earlier.size()) - 1;
        output.err(kProgram + QStringLiteral("%1; o %2 ficou ocupado por outra conexão durante toda a espera "
                                             "(%3 ms): %4")
                                  .arg(summary(), stoppedAt,
                                       QString::number(std::chrono::milliseconds(SGBD->EsperaPorTrava).count()),
                                       following == 0 ? QStringLiteral("ele mantém seu número")
                                       : following == 1
                                           ? QStringLiteral("ele e o seguinte da lista mantêm seus números")
                                           : QStringLiteral("ele e os %1 seguintes da lista mantêm seus "
                                                            "números")
                                                 .arg(following)));
        audit::countersResetByCommand(allCounters, outcome,
                                      stoppedAt + QStringLiteral(": ocupado por outra conexão") +
                                          (holder.isEmpty() ? QString() : QStringLiteral(": ") + holder));
        return ResetCountersLeft;
    }
    audit::countersResetByCommand(allCounters, outcome);
    // Mentioned only when some counter was found held and was freed within the wait.
    const QString waited = outcome.wait.held > 0
                               ? QStringLiteral("; esperou por guichê ocupado (%1 ms)").arg(outcome.wait.waited.count())
                               : QString();
    // Every listed counter was zeroed earlier today and none by this run, giving exit 4. An empty
    // list skips this branch, because earlier is empty then.
    if (outcome.zeroed.empty() && !outcome.earlier.empty()) {
        output.out(kProgram +
                   QStringLiteral("nada a zerar (%1): todos os guichês da lista já foram zerados hoje: %2")
                       .arg(list, audit::zeroedEarlier(outcome)) +
                   waited);
        return ResetAlreadyDone;
    }
    // Counters that left the list meanwhile (switched off, deleted) are not
    // the reset's to zero.
    const int gone = outcome.listed - outcome.reset() - int(outcome.earlier.size());
    output.out(kProgram + summary() +
               (gone > 0 ? QStringLiteral("; %1 saíram da lista durante o zeramento").arg(gone) : QString()) + waited);
    return ResetDone;
}
